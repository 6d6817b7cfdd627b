// Writing archives, checked with `unzip -t`, `python3 -m zipfile -t` and python reading the bytes back.
#include <map>

#include "tests/zip/zip_test_util.h"

using namespace ziptest;

namespace {

const std::map<std::string, std::string>& sampleMembers() {
    static const std::map<std::string, std::string> m = {
        {"Documents/1/Pages/1.fpage", contents(200'000, 1)},
        {"Resources/big.bin", contents(700'000, 2)},
        {"empty.txt", ""},
        {"small.txt", "hello\n"},
        {"sig.bin", contents(3000, 3) + std::string("PK\x07\x08\0\0\0\0\x63\0\0\0\x63\0\0\0", 16) + contents(9000, 4)},
    };
    return m;
}

bool writeMember(opcZip& zip, const std::string& name, const std::string& bytes, bool compress, bool descriptor) {
    const std::u16string w = wide(name);
    cmnStream* s = zip.memberCreate(w.c_str(), compress, descriptor);
    if (!s) return false;
    bool ok = true;
    // Uneven pieces, so that buffer edges fall anywhere.
    for (size_t at = 0; at < bytes.size() && ok;) {
        const size_t n = std::min<size_t>(bytes.size() - at, 10'007);
        uint32_t put = 0;
        ok = s->write(bytes.data() + at, uint32_t(n), put) && put == n;
        at += n;
    }
    ok = s->close() && ok;
    s->release();
    return ok;
}

// Python reads every member back and compares it with the files under src.
std::string pythonCompare(const std::string& archive, const std::string& src) {
    return run(python() + " -c \"import zipfile,os,sys\n"
                          "z=zipfile.ZipFile('" + archive + "')\n"
                          "bad=[i.filename for i in z.infolist() if z.read(i)!=open(os.path.join('" + src +
               "',i.filename),'rb').read()]\n"
                          "print('bad', bad, len(z.infolist()))\"");
}

struct WriteCase {
    bool compress;
    bool descriptor;
};

class Write : public ::testing::TestWithParam<WriteCase> {};

TEST_P(Write, ToolsAcceptTheArchiveAndReadTheSameBytes) {
    const WriteCase c = GetParam();
    TempDir dir;
    for (const auto& [name, bytes] : sampleMembers()) {
        run("mkdir -p \"$(dirname '" + dir.file("src/" + name) + "')\"");
        writeFile(dir.file("src/" + name), bytes);
    }
    ActiveLog log;
    const std::string archive = dir.file("out.zip");
    {
        cmnStream* s = openFile(archive, cmnStream::accessRead | cmnStream::accessWrite);
        opcZip zip(s, opcZip::modeWrite);
        s->release();
        for (const auto& [name, bytes] : sampleMembers()) EXPECT_TRUE(writeMember(zip, name, bytes, c.compress, c.descriptor)) << name;
        const char comment[] = "written by the zip tests";
        EXPECT_TRUE(zip.commentSet(comment, sizeof comment - 1));
        EXPECT_TRUE(zip.close());
        const std::string once = readFile(archive);
        EXPECT_TRUE(zip.close());  // the second close writes nothing
        EXPECT_EQ(readFile(archive).size(), once.size());
    }
    int status = -1;
    const std::string unzip = run("unzip -tq '" + archive + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << unzip;
    const std::string pz = run(python() + " -m zipfile -t '" + archive + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << pz;
    EXPECT_EQ(pz.find("corrupt"), std::string::npos) << pz;
    EXPECT_EQ(pythonCompare(archive, dir.file("src")), "bad [] 5\n");
    EXPECT_EQ(run(python() + " -c \"import zipfile; print(zipfile.ZipFile('" + archive + "').comment.decode())\""),
              "written by the zip tests\n");
    // Our own reader, by the central directory and sequentially from a pipe.
    for (bool pipe : {false, true}) {
        cmnStream* s = pipe ? openPipe(archive) : openFile(archive);
        opcZip zip(s, opcZip::modeRead);
        s->release();
        for (const auto& [name, bytes] : sampleMembers()) {
            std::string got;
            EXPECT_TRUE(readMember(zip, name, got)) << name;
            EXPECT_TRUE(got == bytes) << name;
        }
        EXPECT_TRUE(zip.checkIntegrity()) << log.texts();
    }
    EXPECT_EQ(log.log.count(), 0u) << log.texts();
}

INSTANTIATE_TEST_SUITE_P(Modes, Write,
                         ::testing::Values(WriteCase{false, false}, WriteCase{true, false}, WriteCase{false, true},
                                           WriteCase{true, true}),
                         [](const ::testing::TestParamInfo<WriteCase>& i) {
                             return std::string(i.param.compress ? "deflated" : "stored") +
                                    (i.param.descriptor ? "_descriptor" : "_staged");
                         });

TEST(ZipWrite, Zip64EndRecordFrom65535Members) {
    for (uint32_t count : {65534u, 65535u}) {
        TempDir dir;
        const std::string archive = dir.file("many.zip");
        ActiveLog log;
        {
            cmnStream* s = openFile(archive, cmnStream::accessRead | cmnStream::accessWrite);
            opcZip zip(s, opcZip::modeWrite);
            s->release();
            for (uint32_t i = 0; i < count; ++i) {
                char name[32];
                std::snprintf(name, sizeof name, "m/%05u", i);
                ASSERT_TRUE(writeMember(zip, name, "x", false, true)) << name;
            }
            ASSERT_TRUE(zip.close());
        }
        const std::string out = run(python() + " -c \"import zipfile; d=open('" + archive +
                                    "','rb').read(); z=zipfile.ZipFile('" + archive +
                                    "'); print(len(z.infolist()), b'PK\\x06\\x06' in d, b'PK\\x06\\x07' in d, z.read('m/00007'))\"");
        EXPECT_EQ(out, std::to_string(count) + (count == 65535 ? " True True" : " False False") + " b'x'\n");
        cmnStream* s = openFile(archive);
        opcZip zip(s, opcZip::modeRead);
        s->release();
        EXPECT_EQ(zip.members().count(), count);
    }
}

// Our Zip64 records read by tools nobody here wrote: an archive whose members start past 4 GiB (in a
// sparse file, so the hole costs nothing) carries Zip64 offsets in its central records and a Zip64 end
// record, and python's zipfile and `unzip -t` must read it.
TEST(ZipWrite, Zip64OffsetsReadByPythonAndUnzip) {
    TempDir dir;
    const std::string archive = dir.file("far.zip");
    const int64_t start = (int64_t(4) << 30) + 1000;
    const std::string a = contents(30'000, 7), b = contents(5'000, 8);
    {
        cmnStream* s = openFile(archive, cmnStream::accessRead | cmnStream::accessWrite);
        ASSERT_EQ(s->seek(start, cmnStream::seekBegin), start);
        ActiveLog log;
        opcZip zip(s, opcZip::modeWrite);
        s->release();
        ASSERT_TRUE(writeMember(zip, "Pages/1.fpage", a, true, false)) << log.texts();
        ASSERT_TRUE(writeMember(zip, "Pages/2.fpage", b, false, true)) << log.texts();
        ASSERT_TRUE(writeMember(zip, "Pages/3.fpage", b, true, true)) << log.texts();
        ASSERT_TRUE(zip.close()) << log.texts();
    }
    writeFile(dir.file("a"), a);
    const std::string out = run(python() + " -c \"import zipfile\n"
                                "z=zipfile.ZipFile('" + archive + "')\n"
                                "print(z.testzip(), [(i.filename, i.header_offset >= 1 << 32, i.file_size) for i in z.infolist()])\n"
                                "print(z.read('Pages/1.fpage')==open('" + dir.file("a") + "','rb').read())\" 2>&1");
    EXPECT_EQ(out, "None [('Pages/1.fpage', True, 30000), ('Pages/2.fpage', True, 5000), ('Pages/3.fpage', True, 5000)]\n"
                     "True\n");
    int status = -1;
    const std::string test = run("unzip -t '" + archive + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << test;
    EXPECT_NE(test.find("No errors detected"), std::string::npos) << test;
    // And our own reader, by the central directory.
    cmnStream* s = openFile(archive);
    opcZip zip(s, opcZip::modeRead);
    s->release();
    std::string got;
    EXPECT_TRUE(readMember(zip, "Pages/1.fpage", got));
    EXPECT_EQ(got, a);
}

TEST(ZipWrite, MemberCopyRawKeepsCompressedBytes) {
    TempDir dir;
    const std::string source = dir.file("src.zip"), target = dir.file("copy.zip");
    run(python() + " -c \"import zipfile,random; r=random.Random(5); z=zipfile.ZipFile('" + source +
        "','w',zipfile.ZIP_DEFLATED,compresslevel=1)\n"
        "z.writestr('a.xml', ''.join(r.choice('abc <>') for _ in range(300000)))\n"
        "z.writestr('b.xml', 'hello'*1000); z.close()\"");
    ActiveLog log;
    {
        cmnStream* in = openFile(source);
        opcZip src(in, opcZip::modeRead);
        in->release();
        cmnStream* out = openFile(target, cmnStream::accessRead | cmnStream::accessWrite);
        opcZip dst(out, opcZip::modeWrite);
        out->release();
        EXPECT_TRUE(dst.memberCopy(&src, u"a.xml", nullptr, true, false));         // raw
        EXPECT_TRUE(dst.memberCopy(&src, u"b.xml", u"plain/b.xml", false, false));  // decoded, stored
        EXPECT_TRUE(dst.memberCopy(&src, u"b.xml", u"late/b.xml", true, true));     // raw again, descriptor ignored
        EXPECT_FALSE(dst.memberCopy(&src, u"missing.xml", nullptr, true, false));
        EXPECT_FALSE(dst.memberCopy(&src, u"b.xml", u"A.XML", true, false));  // duplicate name
        EXPECT_TRUE(dst.close());
    }
    int status = -1;
    run("unzip -tq '" + target + "'", &status);
    EXPECT_EQ(status, 0);
    // The compressed bytes of the raw copy equal the source's (compressed with another level than ours).
    const std::string check = run(
        python() + " -c \"import zipfile,struct\n"
                   "def raw(p,n):\n"
                   "  z=zipfile.ZipFile(p); i=z.getinfo(n); f=open(p,'rb'); f.seek(i.header_offset); h=f.read(30)\n"
                   "  nl,el=struct.unpack('<HH',h[26:30]); f.seek(i.header_offset+30+nl+el); return i.compress_type,f.read(i.compress_size)\n"
                   "print(raw('" + source + "','a.xml')==raw('" + target + "','a.xml'), raw('" + target +
        "','plain/b.xml')[0], zipfile.ZipFile('" + target + "').read('plain/b.xml')==b'hello'*1000)\"");
    EXPECT_EQ(check, "True 0 True\n");
}

// A sink that only counts: stands for an archive stream too large to keep.
class CountingSink : public cmnStream {
 public:
    CountingSink() : cmnStream(accessWrite) {}
    bool peek(void* b, uint32_t n, uint32_t& moved) noexcept override { return notSupported(b, n, moved); }
    bool read(void* b, uint32_t n, uint32_t& moved) noexcept override { return notSupported(b, n, moved); }
    bool write(const void* b, uint32_t n, uint32_t& moved) noexcept override {
        const auto* p = static_cast<const char*>(b);
        tail.append(p + (n > 4096 ? n - 4096 : 0), n > 4096 ? 4096 : n);
        if (tail.size() > 4096) tail.erase(0, tail.size() - 4096);
        m_position += n;
        moved = n;
        return true;
    }
    std::string tail;  // the last bytes written
    int64_t seek(int64_t offset, uint32_t origin) noexcept override {
        if (origin == seekCurrent) offset += m_position;
        if (origin == seekEnd || offset < 0) return setError(errBadArgument, false), -1;
        return m_position = offset;
    }
};

TEST(ZipWrite, DescriptorMemberOf4GiBFailsInsteadOfTruncating) {
    ActiveLog log;
    CountingSink* sink = new CountingSink;
    opcZip zip(sink, opcZip::modeWrite);
    sink->release();
    cmnStream* s = zip.memberCreate(u"huge.bin", false, true);
    ASSERT_NE(s, nullptr);
    std::vector<char> chunk(1 << 22, 'z');
    uint64_t total = 0;
    while (total < 0x1'0000'0000ull) {
        uint32_t put = 0;
        ASSERT_TRUE(s->write(chunk.data(), uint32_t(chunk.size()), put));
        total += put;
    }
    EXPECT_FALSE(s->close());
    s->release();
    EXPECT_NE(log.texts().find("Archive member too large for a data descriptor; nm: huge.bin, sz: 4294967296"),
              std::string::npos)
        << log.texts();
    // The failed member gets no central record: the Zip64 end record counts the one good member.
    sink->retain();
    cmnStream* ok = zip.memberCreate(u"after.txt", false, true);
    ASSERT_NE(ok, nullptr);
    uint32_t put = 0;
    EXPECT_TRUE(ok->write("x", 1, put));
    EXPECT_TRUE(ok->close());
    ok->release();
    EXPECT_TRUE(zip.close());
    ASSERT_GE(sink->tail.size(), 98u);
    const std::string end = sink->tail.substr(sink->tail.size() - 98);
    EXPECT_EQ(end.substr(0, 4), "PK\x06\x06");
    EXPECT_EQ(uint8_t(end[32]), 1u);
    EXPECT_EQ(end.substr(56, 4), "PK\x06\x07");
    // The good member lies beyond 4 GiB: its central record takes the offset from a Zip64 block of
    // length 28 (both sizes, the offset, the disk).
    const std::string central = sink->tail.substr(sink->tail.size() - 98 - (46 + 9 + 32), 46 + 9 + 32);
    EXPECT_EQ(central.substr(0, 4), "PK\x01\x02");
    EXPECT_EQ(central.substr(42, 4), "\xFF\xFF\xFF\xFF");
    EXPECT_EQ(central.substr(46, 9), "after.txt");
    EXPECT_EQ(central.substr(55, 4), std::string("\x01\x00\x1C\x00", 4));
    uint64_t offset = 0;
    for (int i = 7; i >= 0; --i) offset = offset << 8 | uint8_t(central[55 + 4 + 16 + i]);
    EXPECT_GT(offset, 0xFFFFFFFFull);
    sink->release();
}

TEST(ZipWrite, RefusedNamesAndModes) {
    TempDir dir;
    ActiveLog log;
    cmnStream* s = openFile(dir.file("w.zip"), cmnStream::accessRead | cmnStream::accessWrite);
    opcZip zip(s, opcZip::modeWrite);
    s->release();
    EXPECT_EQ(zip.memberCreate(u"\u4e2d.xml", true, false), nullptr);  // not 8-bit
    EXPECT_NE(log.texts().find("WideCharString could not be converted"), std::string::npos);
    std::u16string longName(300, u'a');
    EXPECT_EQ(zip.memberCreate(longName.c_str(), true, false), nullptr);  // longer than 260 bytes
    const char16_t* names[] = {u"x"};
    uint32_t index = 0;
    EXPECT_THROW(zip.memberOpen(names, 1, 9, &index, -1), cmnException);
    EXPECT_TRUE(writeMember(zip, "Same.txt", "1", true, false));
    EXPECT_FALSE(writeMember(zip, "same.TXT", "2", true, false));
    EXPECT_TRUE(zip.close());
}

// Two members written at once would share one stretch of the archive (descriptor mode writes both
// straight into it; staged members are placed where the archive stood when they were made). Whatever is
// reported written must be in the archive, whole, for unzip and python.
TEST(ZipWrite, SecondMemberWhileOneIsOpenNeverCorruptsTheArchive) {
    struct Case {
        bool descriptor, firstClosesFirst, secondEmpty;
    };
    const std::string first = contents(50'000, 7), second = contents(30'000, 8);
    for (const Case c : {Case{false, true, false}, Case{false, false, false}, Case{false, true, true},
                         Case{false, false, true}, Case{true, true, false}, Case{true, false, true}}) {
        SCOPED_TRACE(::testing::Message() << c.descriptor << c.firstClosesFirst << c.secondEmpty);
        TempDir dir;
        ActiveLog log;
        cmnStream* s = openFile(dir.file("w.zip"), cmnStream::accessRead | cmnStream::accessWrite);
        opcZip zip(s, opcZip::modeWrite);
        s->release();
        const std::string bytes[2] = {first, c.secondEmpty ? std::string() : second};
        cmnStream* open[2] = {zip.memberCreate(u"a.bin", false, c.descriptor), nullptr};
        ASSERT_NE(open[0], nullptr);
        uint32_t put = 0;
        EXPECT_TRUE(open[0]->write(bytes[0].data(), uint32_t(bytes[0].size() / 2), put));
        open[1] = zip.memberCreate(u"b.bin", false, c.descriptor);
        // A copied member would be written into the archive stream in the middle of the open one.
        run(python() + " -c \"import zipfile; zipfile.ZipFile('" + dir.file("src.zip") +
            "', 'w').writestr('s.bin', b'copied' * 100)\"");
        cmnStream* in = openFile(dir.file("src.zip"));
        opcZip src(in, opcZip::modeRead);
        in->release();
        const bool copiedEarly = zip.memberCopy(&src, u"s.bin", u"d.bin", false, c.descriptor);
        bool ok[2] = {true, open[1] != nullptr};
        if (open[1] && !bytes[1].empty()) ok[1] = open[1]->write(bytes[1].data(), uint32_t(bytes[1].size()), put);
        ok[0] = open[0]->write(bytes[0].data() + bytes[0].size() / 2, uint32_t(bytes[0].size() - bytes[0].size() / 2),
                               put) && ok[0];
        for (int i : {c.firstClosesFirst ? 0 : 1, c.firstClosesFirst ? 1 : 0}) {
            if (!open[i]) continue;
            ok[i] = open[i]->close() && ok[i];
            open[i]->release();
        }
        EXPECT_TRUE(ok[0]);
        // Members that are written one at a time still go in.
        EXPECT_TRUE(writeMember(zip, "c.bin", second, true, c.descriptor));
        const bool copied = copiedEarly || zip.memberCopy(&src, u"s.bin", u"d.bin", false, c.descriptor);
        EXPECT_TRUE(copied);
        EXPECT_TRUE(zip.close());
        writeFile(dir.file("a.bin"), bytes[0]);
        writeFile(dir.file("b.bin"), bytes[1]);
        writeFile(dir.file("c.bin"), second);
        std::string copiedBytes;
        for (int i = 0; i < 100; ++i) copiedBytes += "copied";
        writeFile(dir.file("d.bin"), copiedBytes);
        int status = -1;
        run("unzip -tq '" + dir.file("w.zip") + "' >/dev/null 2>&1", &status);
        EXPECT_EQ(status, 0);
        const std::string listed = "bad [] " + std::to_string(3 + ok[1]) + "\n";
        EXPECT_EQ(pythonCompare(dir.file("w.zip"), dir.path), listed);
    }
}

}  // namespace
