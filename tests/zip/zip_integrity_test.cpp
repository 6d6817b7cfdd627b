// The integrity check of sequential reading against byte-patched archives, and discarding.
#include "tests/zip/zip_test_util.h"

using namespace ziptest;

namespace {

// One archive of the table: label plus ".zip" is its file in the shared folder, message the exact
// log text expected. An empty message means that only the start of the text is compared.
struct Patched {
    std::string label, message;
};

class Integrity : public ::testing::Test {
 protected:
    // Runs once before the tests of this suite. The script writes the archives into dir and prints
    // one line for each, label and message parted by a tab.
    static void SetUpTestSuite() {
        dir = new TempDir;
        int status = -1;
        const std::string table =
            run(python() + " '" TOVREL_SOURCE_DIR "/tests/zip/make_patched.py' '" + dir->path + "'", &status);
        // A failed assertion only leaves this function, with cases still empty; the count of 10 in
        // FirstDifferenceMessages then fails.
        ASSERT_EQ(status, 0);
        for (const std::string& line : lines(table)) {
            const size_t tab = line.find('\t');
            // Without a tab, substr(0, npos) takes the whole line as the label and the message
            // stays empty.
            cases.push_back({line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1)});
        }
    }
    static void TearDownTestSuite() {
        delete dir;
        // The vector is static, so a repeated run in the same process would otherwise append to
        // the old cases and break the count of 10.
        cases.clear();
    }
    static inline TempDir* dir = nullptr;
    static inline std::vector<Patched> cases;
};

TEST_F(Integrity, FirstDifferenceMessages) {
    ASSERT_EQ(cases.size(), 10u);
    for (const Patched& c : cases) {
        for (bool pipe : {true, false}) {
            // A fresh log for each run, so that the count of 1 below covers this archive and this
            // kind of stream alone.
            ActiveLog log;
            const std::string path = dir->file(c.label + ".zip");
            cmnStream* s = pipe ? openPipe(path) : openRereadable(path);
            opcZip zip(s, opcZip::modeRead);
            s->release();
            EXPECT_FALSE(zip.checkIntegrity()) << c.label;
            ASSERT_EQ(log.log.count(), 1u) << c.label << "\n" << log.texts();
            if (c.message.empty()) {
                // rfind with position 0 can match only at the start, so a result of 0 means
                // "begins with".
                EXPECT_EQ(std::string(log.log.event(0).text).rfind("Archive member compression method mismatch", 0), 0u)
                    << c.label;
            } else {
                EXPECT_EQ(std::string(log.log.event(0).text), c.message) << c.label;
            }
            EXPECT_STREQ(log.log.event(0).source, "opcZip::checkIntegrity");
            EXPECT_EQ(log.log.event(0).facility, 13);
        }
    }
}

TEST_F(Integrity, UnpatchedPassesAndRandomAccessAnswersAtOnce) {
    ActiveLog log;
    for (int how = 0; how < 3; ++how) {
        const std::string path = dir->file("base.zip");
        cmnStream* s = how == 0 ? openPipe(path) : how == 1 ? openRereadable(path) : openFile(path);
        opcZip zip(s, opcZip::modeRead);
        s->release();
        EXPECT_TRUE(zip.checkIntegrity()) << how;
    }
    EXPECT_EQ(log.log.count(), 0u) << log.texts();
}

TEST_F(Integrity, DiscardKeepsTheRecordOnlyWhenAsked) {
    for (bool keep : {true, false}) {
        ActiveLog log;
        cmnStream* s = openPipe(dir->file("base.zip"));
        opcZip zip(s, opcZip::modeRead);
        s->release();
        const char16_t* names[] = {u"pages/2.FPAGE"};
        // Preset to a value that cannot be the answer for a single name, so the 0 below shows that
        // the call wrote it.
        uint32_t index = 5;
        EXPECT_TRUE(zip.memberDiscard(names, 1, &index, keep));
        EXPECT_EQ(index, 0u);
        const char16_t* gone[] = {u"no/such"};
        EXPECT_FALSE(zip.memberDiscard(gone, 1, &index, keep));
        // With the record dropped, two local members face three central records and the check
        // fails; with it kept, the counts agree.
        EXPECT_EQ(zip.checkIntegrity(), keep) << log.texts();
        if (!keep) {
            EXPECT_EQ(log.texts(), "Archive entry count mismatch between central directory and locals; 3 vs. 2\n");
        }
    }
}

// A member discarded with its record kept has no data stream any more: asking for it again gives no
// stream (and no crash), and the integrity check still sees its record.
TEST_F(Integrity, KeptRecordOfADiscardedMemberOpensNoStream) {
    for (bool pipe : {true, false}) {
        ActiveLog log;
        const std::string path = dir->file("base.zip");
        cmnStream* s = pipe ? openPipe(path) : openRereadable(path);
        opcZip zip(s, opcZip::modeRead);
        s->release();
        const char16_t* names[] = {u"pages/2.FPAGE"};
        uint32_t index = 5;
        ASSERT_TRUE(zip.memberDiscard(names, 1, &index, true));
        // 13 is 9 with the random access bit 4 added. Of the four runs, only 13 on the re-readable
        // file expects the backing store message.
        for (uint32_t access : {9u, 13u}) {
            // Stays empty if memberOpen returns normally, so the comparison below also demands
            // that it threw.
            std::string what;
            try {
                cmnStream* again = zip.memberOpen(names, 1, access, &index, -1);
                EXPECT_EQ(again, nullptr);
                if (again) again->release();
            } catch (const cmnException& e) {
                what = e.what();
            }
            // On the pipe the member was backed decoded on the way; on the re-readable file random access
            // would first back it up.
            EXPECT_EQ(what, access == 9 || pipe ? "opcZip::memberOpen: Could not open member stream; nm: Pages/2.fpage"
                                        : "opcZip::memberOpen: Failed to backing store member for random access; "
                                          "nm: Pages/2.fpage")
                << access;
        }
        // The kept record is still found by name, so discarding the member a second time succeeds
        // too.
        EXPECT_TRUE(zip.memberDiscard(names, 1, &index, true));
        EXPECT_TRUE(zip.checkIntegrity()) << log.texts();
    }
}

}  // namespace
