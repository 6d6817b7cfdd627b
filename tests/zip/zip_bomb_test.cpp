// Decompression bombs: members that decode to more than they declare, or to more than the caps allow,
// fail with a report as soon as they would pass the limit, and nothing past it is handed out or copied
// into the backing store.
#include <memory>

#include "tests/zip/zip_test_util.h"

using namespace ziptest;

namespace {

class Bombs : public ::testing::Test {
 protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        int status = -1;
        run(python() + " '" TOVREL_SOURCE_DIR "/tests/zip/make_bombs.py' '" + dir->path + "'", &status);
        made = status == 0;
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static inline TempDir* dir = nullptr;
    static inline bool made = false;
};

// Reads a member; false when reading or closing fails, or when the archive's sequential search gives
// up on it (that throws, as every fatal report of the search does).
bool readOrFail(opcZip& zip, const std::string& name, std::string& got) {
    try {
        return readMember(zip, name, got);
    } catch (const cmnException&) {
        return false;
    }
}

bool readFirst(opcZip& zip, std::string& got) { return readOrFail(zip, "Pages/1.fpage", got); }

// The bytes a member's backing copy occupies: the whole backing store of the archive.
uint64_t backingSize(opcZip& zip) {
    uint64_t size = 0;
    cmnStream* b = zip.backingStoreStream();
    if (!b || !b->size(size)) return 0;
    return size;
}

struct SourceCase {
    const char* label;
    bool pipe;    // forward-only (the member read sequentially) or by the central directory
    bool decode;  // passed-over members backed decoded or raw
};
const SourceCase kSources[] = {
    {"directory", false, true}, {"pipe_decoded", true, true}, {"pipe_raw", true, false}};

class DeclaredSize : public Bombs, public ::testing::WithParamInterface<SourceCase> {};

// 64 MiB behind a header that says 10 bytes: at most 10 bytes come out, and the stream fails.
TEST_P(DeclaredSize, StopsAtTheDeclaredSize) {
    ASSERT_TRUE(made);
    const SourceCase& c = GetParam();
    ActiveLog log;
    const std::string path = dir->file("declared.zip");
    cmnStream* s = c.pipe ? openPipe(path) : openFile(path);
    opcZip zip(s, opcZip::modeRead, backingOptions(c.decode, false));
    s->release();
    if (c.pipe) {
        // The second member is asked for first, so the bomb goes to the backing store on the way.
        std::string second;
        EXPECT_FALSE(readOrFail(zip, "Pages/2.fpage", second));
        EXPECT_LE(backingSize(zip), c.decode ? 10u : 65536u);
    }
    std::string got;
    EXPECT_FALSE(readFirst(zip, got));
    EXPECT_LE(got.size(), 10u);
    EXPECT_NE(log.texts().find("Pages/1.fpage: Decompressed archive data exceed the member size; sz: 10"),
              std::string::npos)
        << log.texts();
}

INSTANTIATE_TEST_SUITE_P(Sources, DeclaredSize, ::testing::ValuesIn(kSources),
                         [](const ::testing::TestParamInfo<SourceCase>& i) { return std::string(i.param.label); });

struct DescriptorCase {
    const char* archive;
    const char* message;
};
const DescriptorCase kDescriptors[] = {
    {"descriptor.zip", "Pages/1.fpage: Decompressed archive data exceed the size limit; sz: 1048576"},
    {"stored_descriptor.zip", "Pages/1.fpage: Archive member data exceed the size limit; sz: 1048576"},
};

class UnknownSize : public Bombs, public ::testing::WithParamInterface<DescriptorCase> {};

// A member whose size follows its data (read sequentially) stops at the configured cap.
TEST_P(UnknownSize, StopsAtTheCap) {
    ASSERT_TRUE(made);
    ActiveLog log;
    opcZipOptions options;
    options.memberSizeCap = 1 << 20;
    for (const bool pipe : {false, true}) {
        cmnStream* s = pipe ? openPipe(dir->file(GetParam().archive)) : openRereadable(dir->file(GetParam().archive));
        opcZip zip(s, opcZip::modeRead, options);
        s->release();
        std::string got;
        EXPECT_FALSE(readFirst(zip, got)) << pipe;
        EXPECT_LE(got.size(), options.memberSizeCap) << pipe;
        EXPECT_NE(log.texts().find(GetParam().message), std::string::npos) << log.texts();
    }
    // Below the cap the same archive reads in full.
    options.memberSizeCap = 16 << 20;
    cmnStream* s = openRereadable(dir->file(GetParam().archive));
    opcZip zip(s, opcZip::modeRead, options);
    s->release();
    std::string got;
    EXPECT_TRUE(readFirst(zip, got)) << log.texts();
    EXPECT_EQ(got, std::string(8 << 20, '\0'));
}

INSTANTIATE_TEST_SUITE_P(Members, UnknownSize, ::testing::ValuesIn(kDescriptors),
                         [](const ::testing::TestParamInfo<DescriptorCase>& i) {
                             std::string n = i.param.archive;
                             return n.substr(0, n.find('.'));
                         });

// The backing stores of one archive take at most the configured bytes in all: the member that would
// pass the cap is refused, and what the store holds stays within it.
TEST_F(Bombs, BackingStoreStaysWithinItsCap) {
    ASSERT_TRUE(made);
    ActiveLog log;
    for (const bool distribute : {false, true}) {
        opcZipOptions options = backingOptions(true, distribute);
        options.backingCap = (1 << 20) + (1 << 19);  // room for the first member, not the second
        cmnStream* s = openPipe(dir->file("fine.zip"));
        opcZip zip(s, opcZip::modeRead, options);
        s->release();
        std::string got;
        EXPECT_FALSE(readOrFail(zip, "c.xml", got)) << distribute;
        if (!distribute) {
            EXPECT_LE(backingSize(zip), options.backingCap);
        }
        EXPECT_NE(log.texts().find("b.bin: Archive backing store exceeds its limit; sz: 1572864"), std::string::npos)
            << log.texts();
        // The member that fitted is still there.
        std::string a;
        EXPECT_TRUE(readOrFail(zip, "a.bin", a)) << distribute << log.texts();
        EXPECT_EQ(a.size(), size_t(1) << 20);
    }
}

}  // namespace
