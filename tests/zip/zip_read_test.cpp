// Reading archives written by Info-ZIP's zip and python's zipfile, by the central directory and in
// sequential mode, compared member by member with `unzip -p`.
#include <algorithm>
#include <map>
#include <memory>
#include <tuple>

#include <zlib.h>

#include "tests/zip/zip_test_util.h"

using namespace ziptest;

namespace {

// unzip reads member names as wildcard patterns: '[' stands for itself only as "[[]".
std::string literal(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c == '[') out += "[[]";
        else out.push_back(c);
    }
    return out;
}

class Fixtures {
 public:
    static Fixtures& get() {
        static Fixtures f;
        return f;
    }
    std::string path(const std::string& archive) const { return dir.file(archive); }
    // Member name -> bytes, as zipinfo lists and unzip extracts them.
    const std::map<std::string, std::string>& members(const std::string& archive) {
        const std::string reference = archive == "zip_falsesig.zip" ? "zip_comment.zip" : archive;
        auto it = cache.find(reference);
        if (it != cache.end()) return it->second;
        auto& m = cache[reference];
        for (const std::string& name : lines(run("zipinfo -1 '" + path(reference) + "'")))
            m[name] = run("unzip -p '" + path(reference) + "' '" + literal(name) + "'");
        return m;
    }
    bool ok = false;

 private:
    Fixtures() {
        int status = -1;
        run(python() + " '" TOVREL_SOURCE_DIR "/tests/zip/make_fixtures.py' '" + dir.path + "'", &status);
        ok = status == 0;
    }
    TempDir dir;
    std::map<std::string, std::map<std::string, std::string>> cache;
};

const char* const kArchives[] = {
    "zip_deflated.zip", "zip_stored.zip",  "zip_fz.zip",    "zip_comment.zip",      "zip_falsesig.zip",
    "py_stored.zip",    "py_deflated.zip", "py_zip64.zip",  "py_stream.zip",        "py_stream_stored.zip",
    "py_stream_zip64.zip", "zip_stream.zip",
};

class CentralDirectory : public ::testing::TestWithParam<const char*> {};

TEST_P(CentralDirectory, MembersEqualUnzip) {
    Fixtures& f = Fixtures::get();
    ASSERT_TRUE(f.ok);
    const auto& expect = f.members(GetParam());
    ASSERT_FALSE(expect.empty());
    ActiveLog log;
    const opcZipOptions options = backingOptions(true, false);
    cmnStream* s = openFile(f.path(GetParam()));
    opcZip zip(s, opcZip::modeRead, options);
    s->release();
    std::vector<std::string> names;
    cmnHashIter<opcZipMember, const char*> it(zip.members());
    while (opcZipMember* m = it.next()) names.push_back(m->name());
    std::sort(names.begin(), names.end());
    std::vector<std::string> listedByZipinfo;
    for (const auto& e : expect) listedByZipinfo.push_back(e.first);
    EXPECT_EQ(names, listedByZipinfo);
    for (const auto& [name, bytes] : expect) {
        std::string got;
        EXPECT_TRUE(readMember(zip, name, got)) << name;
        EXPECT_TRUE(got == bytes) << name << ": " << got.size() << " vs. " << bytes.size();
        // Random access: a deflated member is first copied decoded into the backing store.
        std::string again;
        EXPECT_TRUE(readMember(zip, name, again, 9 | 4)) << name;
        EXPECT_TRUE(again == bytes) << name;
    }
    EXPECT_TRUE(zip.checkIntegrity());
    EXPECT_EQ(log.log.count(), 0u) << log.texts();
}

INSTANTIATE_TEST_SUITE_P(Writers, CentralDirectory, ::testing::ValuesIn(kArchives));

struct SequentialCase {
    const char* archive;
    bool pipe;    // forward-only pipe (members backed up) or re-readable file (members skipped)
    bool decode;  // "BackingDecode"
    bool distribute;  // "BackingDistribute"
};

class Sequential : public ::testing::TestWithParam<SequentialCase> {};

TEST_P(Sequential, ReverseOrderEqualsUnzip) {
    const SequentialCase& c = GetParam();
    Fixtures& f = Fixtures::get();
    ASSERT_TRUE(f.ok);
    const auto& expect = f.members(c.archive);
    ActiveLog log;
    const opcZipOptions options = backingOptions(c.decode, c.distribute);
    cmnStream* s = c.pipe ? openPipe(f.path(c.archive)) : openRereadable(f.path(c.archive));
    opcZip zip(s, opcZip::modeRead, options);
    s->release();
    EXPECT_EQ(zip.members().count(), 0u);  // nothing read before the first request
    for (auto it = expect.rbegin(); it != expect.rend(); ++it) {
        std::string got;
        EXPECT_TRUE(readMember(zip, it->first, got)) << it->first << "\n" << log.texts();
        EXPECT_TRUE(got == it->second) << it->first << ": " << got.size() << " vs. " << it->second.size();
    }
    // A member passed over on a forward-only stream is read from the backing store; with BackingDecode
    // its data there are the decoded bytes.
    if (c.pipe) {
        const std::u16string first = wide(expect.begin()->first);
        const char16_t* names[] = {first.c_str()};
        uint32_t index = 9;
        opcZipMember* m = zip.memberFind(names, 1, &index, 9, 0);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(index, 0u);
        EXPECT_TRUE(m->isBacked());
        EXPECT_EQ(m->needsInflate(), !c.decode && m->m_method != 0);
        EXPECT_EQ(m->stream() != zip.backingStoreStream(), c.distribute);
    }
    // A name that is not there reads every remaining local header and answers none.
    const char16_t* missing[] = {u"no/such/part.xml", u"nor/this"};
    uint32_t index = 0;
    EXPECT_EQ(zip.memberOpen(missing, 2, 9, &index, -1), nullptr);
    EXPECT_EQ(index, 2u);
    EXPECT_TRUE(zip.flags() & opcZip::flagComplete);
    EXPECT_EQ(zip.members().count(), expect.size());
    EXPECT_TRUE(zip.checkIntegrity()) << log.texts();
    EXPECT_EQ(log.log.count(), 0u) << log.texts();
}

const SequentialCase kSequential[] = {
    {"py_stream.zip", true, true, false},        {"py_stream.zip", true, false, false},
    {"py_stream.zip", true, true, true},         {"py_stream.zip", false, true, false},
    {"py_stream_stored.zip", true, true, false}, {"py_stream_stored.zip", true, false, false},
    {"py_stream_stored.zip", false, false, false}, {"py_stream_zip64.zip", true, false, false},
    {"zip_deflated.zip", true, true, false},     {"zip_deflated.zip", true, false, false},
    {"zip_deflated.zip", false, true, false},    {"zip_stored.zip", true, false, false},
    {"zip_fz.zip", true, true, false},           {"py_zip64.zip", true, false, true},
    {"zip_stream.zip", true, false, false},      {"zip_stream.zip", false, true, false},
};

INSTANTIATE_TEST_SUITE_P(Streams, Sequential, ::testing::ValuesIn(kSequential),
                         [](const ::testing::TestParamInfo<SequentialCase>& i) {
                             std::string n = i.param.archive;
                             n = n.substr(0, n.find('.'));
                             return n + (i.param.pipe ? "_pipe" : "_reread") + (i.param.decode ? "_decode" : "_raw") +
                                    (i.param.distribute ? "_distribute" : "");
                         });

TEST(ZipRead, TooShortForADirectoryFailsToOpen) {
    TempDir dir;
    writeFile(dir.file("short.zip"), "PK\x05\x06 too short");
    ActiveLog log;
    cmnStream* s = openFile(dir.file("short.zip"));
    EXPECT_THROW(opcZip(s, opcZip::modeRead), cmnException);
    s->release();
    EXPECT_NE(log.texts().find("Failed to load central directory from archive stream"), std::string::npos);
}

// The end record's count sizes the member index ahead; a count larger than the records that fit
// before the end record is cut to those, and the archive still fails to open, its count not matching.
TEST(ZipRead, EndRecordCountIsCappedByTheDirectory) {
    TempDir dir;
    int status = -1;
    run(python() + " -c \"import zipfile; z=zipfile.ZipFile('" + dir.file("many.zip") +
            "','w'); [z.writestr('p/%d.xml' % i, 'x' * (i % 5)) for i in range(300)]; z.close()\"",
        &status);
    ASSERT_EQ(status, 0);
    const std::string base = readFile(dir.file("many.zip"));
    const size_t end = base.rfind("PK\x05\x06");
    ASSERT_NE(end, std::string::npos);
    auto le32 = [&](size_t at) {
        return uint32_t(uint8_t(base[at])) | uint32_t(uint8_t(base[at + 1])) << 8 |
               uint32_t(uint8_t(base[at + 2])) << 16 | uint32_t(uint8_t(base[at + 3])) << 24;
    };
    const uint32_t directory = le32(end + 16);
    {
        ActiveLog log;
        cmnStream* s = openFile(dir.file("many.zip"));
        opcZip zip(s, opcZip::modeRead);
        s->release();
        uint64_t records = 0;
        EXPECT_EQ(zip.centralDirLocate(&records), int64_t(directory));
        EXPECT_EQ(records, 300u);
        EXPECT_EQ(zip.members().count(), 300u);
    }
    std::string patched = base;
    patched.replace(end + 8, 4, std::string("\xFE\xFF\xFE\xFF", 4));
    writeFile(dir.file("claims.zip"), patched);
    ActiveLog log;
    cmnStream* s = openFile(dir.file("claims.zip"));
    EXPECT_THROW(opcZip(s, opcZip::modeRead), cmnException);
    s->release();
    EXPECT_NE(log.texts().find("Failed to load central directory from archive stream"), std::string::npos)
        << log.texts();
    // What the index would be sized for: the records of the least size that fit (read here without
    // loading the directory, which a stream without random access leaves alone).
    cmnStream* again = openRereadable(dir.file("claims.zip"));
    opcZip zip(again, opcZip::modeRead);
    again->release();
    uint64_t records = 0;
    EXPECT_EQ(zip.centralDirLocate(&records), int64_t(directory));
    EXPECT_EQ(records, (end - directory) / 46);
    EXPECT_LT(records, 65534u);
}

TEST(ZipRead, NamesDifferingInCaseAreDuplicates) {
    TempDir dir;
    run(python() + " -c \"import zipfile; z=zipfile.ZipFile('" + dir.file("dup.zip") +
        "','w'); z.writestr('Page.xml','a'); z.writestr('page.XML','b'); z.close()\" 2>/dev/null");
    ActiveLog log;
    cmnStream* s = openFile(dir.file("dup.zip"));
    EXPECT_THROW(opcZip(s, opcZip::modeRead), cmnException);
    s->release();
    EXPECT_NE(log.texts().find("Duplicate archive members not allowed; nm: page.XML"), std::string::npos) << log.texts();
}

TEST(ZipRead, CentralRecordWithCommentAndExtraData) {
    TempDir dir;
    run(python() + " -c \"import zipfile; z=zipfile.ZipFile('" + dir.file("c.zip") +
        "','w'); i=zipfile.ZipInfo('a.txt'); i.comment=b'a file comment'; i.extra=b'\\x99\\x99\\x03\\x00xyz';"
        " z.writestr(i,'alpha'); z.writestr('b.txt','beta'); z.close()\"");
    ActiveLog log;
    cmnStream* s = openFile(dir.file("c.zip"));
    opcZip zip(s, opcZip::modeRead);
    s->release();
    const char16_t* names[] = {u"A.TXT"};
    uint32_t index = 1;
    opcZipMember* m = zip.memberFind(names, 1, &index, 9, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(index, 0u);
    ASSERT_EQ(m->m_extraLength, 7u);
    EXPECT_EQ(std::memcmp(m->m_extra.get(), "\x99\x99\x03\x00xyz", 7), 0);
    std::string a, b;
    EXPECT_TRUE(readMember(zip, "a.txt", a));
    EXPECT_TRUE(readMember(zip, "b.txt", b));
    EXPECT_EQ(a, "alpha");
    EXPECT_EQ(b, "beta");
}

TEST(ZipRead, DeflateStreamSeeks) {
    Fixtures& f = Fixtures::get();
    ASSERT_TRUE(f.ok);
    ActiveLog log;
    cmnStream* s = openFile(f.path("py_deflated.zip"));
    opcZip zip(s, opcZip::modeRead);
    s->release();
    const char16_t* names[] = {u"Resources/big.bin"};
    uint32_t index = 0;
    cmnStream* m = zip.memberOpen(names, 1, 9, &index, -1);
    ASSERT_NE(m, nullptr);
    // To the end with offset 0 succeeds before any byte was read.
    EXPECT_EQ(m->seek(0, cmnStream::seekEnd), 1'300'000);
    m->close();
    m->release();
    m = zip.memberOpen(names, 1, 9, &index, -1);
    ASSERT_NE(m, nullptr);
    char buf[1000];
    uint32_t got = 0;
    ASSERT_TRUE(m->read(buf, sizeof buf, got));
    ASSERT_EQ(got, sizeof buf);
    EXPECT_EQ(m->seek(-500, cmnStream::seekCurrent), 500);  // within the decoded bytes held
    uint32_t again = 0;
    char buf2[500];
    ASSERT_TRUE(m->read(buf2, sizeof buf2, again));
    EXPECT_EQ(std::memcmp(buf + 500, buf2, 500), 0);
    // Far ahead, and back before the buffer: refused.
    EXPECT_EQ(m->seek(900'000, cmnStream::seekBegin), -1);
    std::string rest;
    ASSERT_TRUE(drain(m, rest));
    EXPECT_EQ(m->seek(0, cmnStream::seekBegin), -1);
    m->close();
    m->release();
}

}  // namespace

namespace {

std::vector<std::string> listed(opcZip& zip) {
    std::vector<std::string> names;
    cmnHashIter<opcZipMember, const char*> it(zip.members());
    while (opcZipMember* m = it.next()) names.push_back(m->name());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ZipRead, GhostscriptXpsListsLikeZipinfo) {
    TempDir dir;
    writeFile(dir.file("in.ps"),
              "%!PS\n/Helvetica findfont 24 scalefont setfont 72 700 moveto (Hello XPS) show\n"
              "newpath 100 100 moveto 300 300 lineto stroke\n"
              "gsave 200 400 translate 64 64 scale 8 8 8 [8 0 0 8 0 0] {<00ff00ff33cc33cc>} image grestore\n"
              "showpage\n/Times-Roman findfont 30 scalefont setfont 72 600 moveto (Page two) show showpage\n");
    int status = -1;
    run("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=xpswrite -sOutputFile='" + dir.file("out.xps") + "' '" +
            dir.file("in.ps") + "' 2>&1",
        &status);
    ASSERT_EQ(status, 0);
    const std::string xps = dir.file("out.xps");
    std::vector<std::string> expect = lines(run("zipinfo -1 '" + xps + "'"));
    std::sort(expect.begin(), expect.end());
    ASSERT_GE(expect.size(), 6u);
    ActiveLog log;
    for (bool pipe : {false, true}) {
        cmnStream* s = pipe ? openPipe(xps) : openFile(xps);
        opcZip zip(s, opcZip::modeRead);
        s->release();
        if (pipe) {
            const char16_t* any[] = {u"?"};
            uint32_t index = 0;
            EXPECT_EQ(zip.memberFind(any, 1, &index, 9, -1), nullptr);
        }
        EXPECT_EQ(listed(zip), expect) << (pipe ? "sequential" : "central directory");
        for (const std::string& name : expect) {
            std::string got;
            EXPECT_TRUE(readMember(zip, name, got)) << name;
            EXPECT_TRUE(got == run("unzip -p '" + xps + "' '" + literal(name) + "'")) << name;
        }
        EXPECT_TRUE(zip.checkIntegrity());
    }
    EXPECT_EQ(log.log.count(), 0u) << log.texts();
}

// A stored member with a data descriptor, read in pieces of every awkward size: the descriptor is found
// also when it straddles two pieces, and a signature inside the data is not taken for it.
TEST(ZipRead, StoredDescriptorFoundAcrossPieces) {
    Fixtures& f = Fixtures::get();
    ASSERT_TRUE(f.ok);
    const auto& expect = f.members("py_stream_stored.zip");
    for (uint32_t piece : {1u, 3u, 15u, 16u, 17u, 23u, 4093u}) {
        ActiveLog log;
        cmnStream* s = openPipe(f.path("py_stream_stored.zip"), 4096);
        const opcZipOptions options = backingOptions(true, false);
        opcZip zip(s, opcZip::modeRead, options);
        s->release();
        const char16_t* names[] = {u"sig.bin"};
        uint32_t index = 0;
        // Backing the member up scans it through the pipe's 4,096-byte buffer, so peeks end anywhere.
        cmnStream* m = zip.memberOpen(names, 1, 9, &index, -1);
        ASSERT_NE(m, nullptr);
        std::string got;
        EXPECT_TRUE(drain(m, got, piece));
        EXPECT_TRUE(m->close());
        m->release();
        EXPECT_TRUE(got == expect.at("sig.bin")) << piece << ": " << got.size();
    }
    for (uint32_t piece : {1u, 7u, 16u, 17u, 4093u}) {
        cmnStream* s = openRereadable(f.path("py_stream_stored.zip"));
        opcZip zip(s, opcZip::modeRead);
        s->release();
        ActiveLog log;
        const char16_t* names[] = {u"sig.bin"};
        uint32_t index = 0;
        opcZipMember* member = zip._memberFind(names, 1, &index, -1);
        ASSERT_NE(member, nullptr);
        ASSERT_TRUE(member->m_flags & opcZipMember::flagDescriptor);
        cmnStream* m = member->openStream(9, false, false, true);
        ASSERT_NE(m, nullptr);
        std::string got;
        EXPECT_TRUE(drain(m, got, piece));
        EXPECT_TRUE(m->close());
        m->release();
        EXPECT_TRUE(got == expect.at("sig.bin")) << piece << ": " << got.size();
        // Read to its end, the member knows its sizes and CRC.
        EXPECT_FALSE(member->m_flags & opcZipMember::flagDescriptor);
        EXPECT_EQ(member->m_size, expect.at("sig.bin").size());
        EXPECT_EQ(member->m_crc, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(got.data()), uInt(got.size()))));
    }
}

}  // namespace

namespace {

// The Zip64 end record that the end record points to cannot be read, or is something else.
TEST(ZipRead, Zip64EndRecordFailures) {
    TempDir dir;
    writeFile(dir.file("a.xml"), "<a/>");
    int status = -1;
    run("cd '" + dir.path + "' && zip -q -X -fz z.zip a.xml", &status);
    ASSERT_EQ(status, 0);
    const std::string base = readFile(dir.file("z.zip"));
    const size_t locator = base.rfind("PK\x06\x07");
    const size_t record = base.rfind("PK\x06\x06");
    ASSERT_NE(locator, std::string::npos);
    ASSERT_NE(record, std::string::npos);
    struct Case {
        const char* what;
        size_t at;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"locator points past the end", locator + 8, std::string("\xF0\xFF\xFF\x00\x00\x00\x00\x00", 8),
         "Could not read Zip64End; sz: 56, err: "},
        {"no Zip64 end record there", record, "QK\x06\x06", "Signature mismatch on Zip64End; sig: 0x06064B51"},
    };
    for (const Case& c : cases) {
        std::string patched = base;
        patched.replace(c.at, c.bytes.size(), c.bytes);
        writeFile(dir.file("p.zip"), patched);
        ActiveLog log;
        cmnStream* s = openFile(dir.file("p.zip"));
        EXPECT_THROW(opcZip(s, opcZip::modeRead), cmnException) << c.what;
        s->release();
        EXPECT_EQ(log.texts().rfind(c.message, 0), 0u) << c.what << "\n" << log.texts();
        EXPECT_NE(log.texts().find("Failed to load central directory from archive stream"), std::string::npos);
    }
}

}  // namespace

namespace {

// On a re-readable stream, a member held open for random access while later members are found.
TEST(ZipRead, RandomAccessMemberStaysUsableWhileLaterMembersAreFound) {
    Fixtures& f = Fixtures::get();
    ASSERT_TRUE(f.ok);
    const auto& expect = f.members("zip_stored.zip");
    ActiveLog log;
    cmnStream* s = openRereadable(f.path("zip_stored.zip"));
    opcZip zip(s, opcZip::modeRead);
    s->release();
    const char16_t* first[] = {u"Documents/1/Pages/1.fpage"};
    uint32_t index = 0;
    cmnStream* held = zip.memberOpen(first, 1, 9 | 4, &index, -1);
    ASSERT_NE(held, nullptr);
    std::string later;
    EXPECT_TRUE(readMember(zip, "small.txt", later));
    EXPECT_EQ(later, expect.at("small.txt"));
    EXPECT_EQ(held->seek(-10, cmnStream::seekEnd), int64_t(expect.at("Documents/1/Pages/1.fpage").size() - 10));
    EXPECT_EQ(held->seek(0, cmnStream::seekBegin), 0);
    std::string got;
    EXPECT_TRUE(drain(held, got));
    EXPECT_TRUE(got == expect.at("Documents/1/Pages/1.fpage"));
    held->close();
    held->release();
    EXPECT_TRUE(zip.checkIntegrity()) << log.texts();
    EXPECT_EQ(log.log.count(), 0u) << log.texts();
}

}  // namespace

namespace {

// python's listing of "name crc size" lines as name -> (crc, size).
std::map<std::string, std::pair<uint32_t, size_t>> crcListing(const std::string& listing) {
    std::map<std::string, std::pair<uint32_t, size_t>> out;
    for (const std::string& line : lines(listing)) {
        const size_t a = line.find(' '), b = line.rfind(' ');
        out[line.substr(0, a)] = {uint32_t(std::stoul(line.substr(a + 1, b - a - 1))), size_t(std::stoul(line.substr(b + 1)))};
    }
    return out;
}

// Damaged archives: the first message recorded names the damage; reading fails instead of handing out
// wrong bytes.
TEST(ZipRead, DamagedArchivesReport) {
    Fixtures& f = Fixtures::get();
    ASSERT_TRUE(f.ok);
    TempDir dir;
    const std::string stored = readFile(f.path("py_stream_stored.zip"));
    const std::string deflated = readFile(f.path("py_deflated.zip"));
    const size_t local = deflated.find("PK\x03\x04", 10);  // the second member's local header
    std::string garbled = readFile(f.path("py_stream.zip"));
    // Zeros inside the first member's deflate data: a distance then reaches before the data's start,
    // which only a decoder that keeps its window can tell.
    garbled.replace(2000, 3000, std::string(3000, '\0'));
    struct Case {
        const char* what;
        std::string bytes;
        bool pipe;
        std::string first;  // start of the first message
    } cases[] = {
        {"stored data cut short", stored.substr(0, stored.size() / 2), true, "Invalid archive data encountered"},
        {"deflate data cut short", deflated.substr(0, deflated.size() / 3), true,
         "Resources/big.bin: Failed to decompress archive data; err: -5"},
        {"local header signature", deflated.substr(0, local) + "QK" + deflated.substr(local + 2), false,
         "Archive local header signature invalid; sig: 0x04034B51"},
        // Skipping the first member (a re-readable stream) runs the skip-only decoder into the damage.
        {"deflate data garbled", garbled, false,
         "Documents/1/Pages/1.fpage: Failed to seek to end of archive member; err: 9"},
    };
    for (const Case& c : cases) {
        writeFile(dir.file("bad.zip"), c.bytes);
        ActiveLog log;
        cmnStream* s = c.pipe ? openPipe(dir.file("bad.zip"))
                              : c.bytes == garbled ? openRereadable(dir.file("bad.zip")) : openFile(dir.file("bad.zip"));
        opcZip zip(s, opcZip::modeRead);
        s->release();
        bool failed = false;
        for (const char* name : {"Resources/big.bin", "sig.bin", "small.txt"}) {
            std::string got;
            try {
                failed |= !readMember(zip, name, got);
            } catch (const cmnException&) {
                failed = true;
            }
        }
        EXPECT_TRUE(failed) << c.what;
        ASSERT_GE(log.log.count(), 1u) << c.what;
        EXPECT_EQ(std::string(log.log.event(0).text).rfind(c.first, 0), 0u) << c.what << "\n" << log.texts();
    }
}

}  // namespace

// Many small deflated members and a few large ones read through the 4 KiB buffered link the filter puts
// over its input, in archive order and then backwards: each member equals what python's zipfile wrote.
TEST(ZipRead, SmallDeflatedMembersThroughABufferedLink) {
    TempDir dir;
    const std::string path = dir.file("small.zip");
    int status = -1;
    run(python() + " -c \"import zipfile,sys,random\n"
                   "r=random.Random(5)\n"
                   "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
                   "for i in range(600):\n"
                   "  n=20000 if i%150==7 else r.randrange(0,300)\n"
                   "  z.writestr('p/%d.fpage'%i, bytes(r.randrange(32,40) for _ in range(n)))\n"
                   "z.close()\" '" + path + "'",
        &status);
    ASSERT_EQ(status, 0);
    const std::string listing = run(python() + " -c \"import zipfile,sys\n"
                                               "z=zipfile.ZipFile(sys.argv[1])\n"
                                               "for i in z.infolist(): print(i.filename, i.CRC, i.file_size)\" '" +
                                    path + "'");
    std::map<std::string, std::pair<uint32_t, size_t>> expect = crcListing(listing);
    ASSERT_EQ(expect.size(), 600u);
    ActiveLog log;
    cmnStream* file = openFile(path);
    cmnStream* buffered = new cmnStreamBuffered(file, cmnStream::accessRead, 4096);
    file->release();
    opcZip zip(buffered, opcZip::modeRead);
    buffered->release();
    for (int pass = 0; pass < 2; ++pass) {
        for (int k = 0; k < 600; ++k) {
            const std::string name = "p/" + std::to_string(pass ? 599 - k : k) + ".fpage";
            std::string got;
            ASSERT_TRUE(readMember(zip, name, got)) << name << log.texts();
            ASSERT_EQ(got.size(), expect[name].second) << name;
            EXPECT_EQ(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(got.data()), uInt(got.size()))), expect[name].first)
                << name;
        }
    }
    EXPECT_EQ(log.log.count(), 0u) << log.texts();
}

// Reading streams hand their inflate state to the archive for the next member. Whatever the previous
// member left behind (two streams open at once, a stream dropped halfway, a member whose data fail to
// decode) the members read after it still decode to python's bytes.
TEST(ZipRead, InflateStateHandedOnBetweenMembers) {
    TempDir dir;
    const std::string path = dir.file("handed.zip");
    int status = -1;
    run(python() + " -c \"import zipfile,sys,random\n"
                   "r=random.Random(9)\n"
                   "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
                   "for n,k in (('a',90000),('b',5000),('bad',3000),('c',70000),('d',300)):\n"
                   "  z.writestr(n, bytes(r.randrange(32,48) for _ in range(k)))\n"
                   "z.close()\n"
                   "z=zipfile.ZipFile(sys.argv[1]); i=z.getinfo('bad'); z.close()\n"
                   "f=open(sys.argv[1],'r+b'); f.seek(i.header_offset+26); h=f.read(4)\n"
                   "f.seek(i.header_offset+30+h[0]+256*h[1]+h[2]+256*h[3]); f.write(bytes([0xff]))\n"
                   "f.close()\" '" + path + "'",
        &status);
    ASSERT_EQ(status, 0);
    const std::string listing = run(python() + " -c \"import zipfile,sys,zlib\n"
                                               "z=zipfile.ZipFile(sys.argv[1])\n"
                                               "for n in 'a','b','c','d': print(n, zlib.crc32(z.read(n)), z.getinfo(n).file_size)\" '" +
                                    path + "'");
    std::map<std::string, std::pair<uint32_t, size_t>> expect = crcListing(listing);
    ASSERT_EQ(expect.size(), 4u);
    const auto same = [&](const std::string& name, const std::string& got) {
        EXPECT_EQ(got.size(), expect[name].second) << name;
        EXPECT_EQ(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(got.data()), uInt(got.size()))), expect[name].first)
            << name;
    };
    const auto open = [](opcZip& zip, const char* name) {
        const std::u16string w = wide(name);
        const char16_t* names[] = {w.c_str()};
        uint32_t index = 0;
        return zip.memberOpen(names, 1, 9, &index, -1);
    };
    ActiveLog log;
    cmnStream* file = openFile(path);
    opcZip zip(file, opcZip::modeRead);
    file->release();
    for (int round = 0; round < 2; ++round) {
        // Two members read alternately, a few KiB at a time.
        cmnStream* a = open(zip, "a");
        cmnStream* c = open(zip, "c");
        ASSERT_TRUE(a && c);
        std::string gotA, gotC;
        std::vector<char> chunk(3000);
        for (bool moreA = true, moreC = true; moreA || moreC;) {
            for (auto [s, got, more] : {std::tie(a, gotA, moreA), std::tie(c, gotC, moreC)}) {
                if (!more) continue;
                uint32_t n = 0;
                ASSERT_TRUE(s->read(chunk.data(), uint32_t(chunk.size()), n));
                got.append(chunk.data(), n);
                more = n != 0;
            }
        }
        c->release();
        a->release();
        same("a", gotA);
        same("c", gotC);
        // One dropped after its first bytes.
        cmnStream* b = open(zip, "b");
        ASSERT_TRUE(b);
        uint32_t n = 0;
        ASSERT_TRUE(b->read(chunk.data(), 100, n));
        b->release();
        // One whose data fail to decode.
        std::string bad;
        EXPECT_FALSE(readMember(zip, "bad", bad));
        // The stream released last serves the next member: it starts at 0, neither ended nor failed.
        cmnStream* next = open(zip, "d");
        ASSERT_TRUE(next);
        EXPECT_EQ(next->tell(), 0);
        EXPECT_EQ(next->lastError(), cmnStream::errNone);
        EXPECT_FALSE(next->hasFlag(cmnStream::flagEnd | cmnStream::flagFailed));
        next->release();
        // The compressed bytes handed out raw, then the same member decoded by the same stream.
        const std::u16string wb = wide("b");
        const char16_t* names[] = {wb.c_str()};
        uint32_t index = 0;
        opcZipMember* member = zip.memberFind(names, 1, &index, 1, -1);
        ASSERT_TRUE(member);
        cmnStream* raw = member->openStream(1, false, false, false);
        ASSERT_TRUE(raw);
        std::string compressed;
        ASSERT_TRUE(drain(raw, compressed));
        EXPECT_EQ(compressed.size(), member->m_compSize);
        raw->release();
        for (const char* name : {"b", "d", "a"}) {
            std::string got;
            ASSERT_TRUE(readMember(zip, name, got)) << name << log.texts();
            same(name, got);
        }
    }
    EXPECT_NE(log.texts().find("bad: Failed to decompress archive data"), std::string::npos) << log.texts();
}

// A stored member's reading stream goes back to its archive when released and serves the next stored
// member. Whatever the previous holder left it in (read to the end, dropped halfway, aborted, two open
// at once) the next member reads python's bytes from its first one.
TEST(ZipRead, StoredStreamsHandedOnBetweenMembers) {
    TempDir dir;
    const std::string path = dir.file("stored.zip");
    int status = -1;
    run(python() + " -c \"import zipfile,sys,random\n"
                   "r=random.Random(11)\n"
                   "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_STORED)\n"
                   "for n,k in (('a',9000),('b',0),('c',7000),('d',300),('e',1)):\n"
                   "  z.writestr(n, bytes(r.randrange(32,48) for _ in range(k)))\n"
                   "z.close()\" '" + path + "'",
        &status);
    ASSERT_EQ(status, 0);
    const std::string listing = run(python() + " -c \"import zipfile,sys,zlib\n"
                                               "z=zipfile.ZipFile(sys.argv[1])\n"
                                               "for n in 'abcde': print(n, zlib.crc32(z.read(n)), z.getinfo(n).file_size)\" '" +
                                    path + "'");
    std::map<std::string, std::pair<uint32_t, size_t>> expect = crcListing(listing);
    ASSERT_EQ(expect.size(), 5u);
    const auto open = [](opcZip& zip, const char* name) {
        const std::u16string w = wide(name);
        const char16_t* names[] = {w.c_str()};
        uint32_t index = 0;
        return zip.memberOpen(names, 1, 9, &index, -1);
    };
    const auto readAll = [](cmnStream* s, size_t most = SIZE_MAX) {
        std::string got;
        char chunk[1000];
        for (uint32_t n = 1; n != 0 && got.size() < most;) {
            if (!s->read(chunk, sizeof chunk, n)) return std::string("read failed");
            got.append(chunk, n);
        }
        return got;
    };
    const auto same = [&](const std::string& name, const std::string& got) {
        EXPECT_EQ(got.size(), expect[name].second) << name;
        EXPECT_EQ(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(got.data()), uInt(got.size()))), expect[name].first)
            << name;
    };
    ActiveLog log;
    cmnStream* file = openFile(path);
    opcZip zip(file, opcZip::modeRead);
    file->release();
    for (int round = 0; round < 3; ++round) {
        for (const char* n : {"a", "b", "c", "d", "e"}) {
            cmnStream* s = open(zip, n);
            ASSERT_TRUE(s) << n;
            EXPECT_EQ(s->tell(), 0) << n;
            EXPECT_FALSE(s->hasFlag(cmnStream::flagEnd | cmnStream::flagFailed)) << n;
            same(n, readAll(s));
            EXPECT_TRUE(s->hasFlag(cmnStream::flagEnd)) << n;
            s->release();
        }
        // Dropped halfway, then aborted: the next holder starts clean.
        cmnStream* half = open(zip, "a");
        ASSERT_TRUE(half);
        EXPECT_EQ(readAll(half, 2000).size(), 2000u);
        half->release();
        cmnStream* aborted = open(zip, "c");
        ASSERT_TRUE(aborted);
        aborted->abort();
        aborted->release();
        cmnStream* d = open(zip, "d");
        ASSERT_TRUE(d);
        EXPECT_EQ(d->lastError(), cmnStream::errNone);
        same("d", readAll(d));
        // Two open at once are two streams, each over its own member, read alternately.
        cmnStream* a = open(zip, "a");
        ASSERT_TRUE(a);
        EXPECT_NE(a, d);
        std::string gotA, gotD;
        uint64_t size = 0;
        ASSERT_TRUE(d->seek(0, cmnStream::seekBegin) == 0);
        char chunk[700];
        for (uint32_t na = 1, nd = 1; na || nd;) {
            ASSERT_TRUE(a->read(chunk, sizeof chunk, na));
            gotA.append(chunk, na);
            ASSERT_TRUE(d->read(chunk, sizeof chunk, nd));
            gotD.append(chunk, nd);
        }
        ASSERT_TRUE(a->size(size));
        EXPECT_EQ(size, expect["a"].second);
        same("a", gotA);
        same("d", gotD);
        d->release();
        a->release();
    }
    EXPECT_EQ(log.log.count(), 0u) << log.texts();
}
