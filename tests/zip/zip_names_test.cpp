// Member names crafted so that they all fall into one bucket: opening, finding and refusing duplicates
// must not depend on walking that bucket's chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "zip_test_util.h"

using namespace ziptest;

namespace {

constexpr uint32_t kBlocks = 15;  // 2^15 = 32,768 names

// "aa" and "b@" add the same amount to the bucket hash (97 * 33 + 97 == 98 * 33 + 64), so every name made
// of such blocks after a common prefix has the same full 32-bit hash.
std::string craftedName(uint32_t i) {
    std::string s = "p/";
    for (uint32_t b = 0; b < kBlocks; ++b) s += (i >> b) & 1 ? "b@" : "aa";
    return s;
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return s;
}

opcZipMember* findOne(opcZip& zip, const std::string& name, int32_t limit = -1) {
    const std::u16string w = wide(name);
    const char16_t* names[] = {w.c_str()};
    uint32_t index = 7;
    opcZipMember* m = zip.memberFind(names, 1, &index, opcZipMember::accessRead, limit);
    EXPECT_EQ(index, m ? 0u : 1u) << name;
    return m;
}

class CraftedNames : public ::testing::Test {
 protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        for (uint32_t i = 0; i < (1u << kBlocks); ++i) names.push_back(craftedName(i));
        cmnStream* out = openFile(dir->file("crafted.zip"), cmnStream::accessRead | cmnStream::accessWrite);
        opcZip zip(out, opcZip::modeWrite);
        out->release();
        for (const std::string& n : names) {
            const std::u16string w = wide(n);
            cmnStream* s = zip.memberCreate(w.c_str(), false, false);
            ASSERT_NE(s, nullptr) << n;
            uint32_t moved = 0;
            ASSERT_TRUE(s->write(n.data(), uint32_t(n.size()), moved));
            ASSERT_TRUE(s->close());
            s->release();
        }
        // A name equal to one already written but for case, and the same name again, are refused.
        for (const std::string& again : {upper(names[12345]), names.back()}) {
            const std::u16string w = wide(again);
            EXPECT_EQ(zip.memberCreate(w.c_str(), false, false), nullptr) << again;
        }
        ASSERT_TRUE(zip.close());
    }
    static void TearDownTestSuite() {
        delete dir;
        names.clear();
    }

    static inline TempDir* dir = nullptr;
    static inline std::vector<std::string> names;
};

TEST_F(CraftedNames, AllShareOneFullHash) {
    const uint32_t h = opcZipMember::nameHash(names[0].c_str());
    for (const std::string& n : names) ASSERT_EQ(opcZipMember::nameHash(n.c_str()), h) << n;
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    // An independent reader sees every member.
    const std::string listed =
        run(python() + " -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); n=z.namelist();"
                       " print(len(n), len(set(n)), all(z.read(x)==x.encode() for x in n))\" '" +
            dir->file("crafted.zip") + "'");
    EXPECT_EQ(listed, std::to_string(names.size()) + " " + std::to_string(names.size()) + " True\n");
}

// The member bucket hash is h = h * 33 + lower(c) from 5381, folding A-Z only, for every length (each
// tail after the four-byte steps) and for bytes around the letters and above 0x7F.
TEST(MemberNames, BucketHashIsTheByteFormula) {
    const std::string text = "Documents/1/Pages/_rels/@[`{AZaz\x7F\x80\xC1\xFF.FPAGE.rels";
    for (size_t n = 0; n <= text.size(); ++n) {
        const std::string name = text.substr(0, n);
        uint32_t h = 5381;
        for (unsigned char c : name) h = h * 33 + (c >= 'A' && c <= 'Z' ? c + 32 : c);
        EXPECT_EQ(opcZipMember::nameHash(name.c_str()), h) << n;
    }
}

TEST_F(CraftedNames, CentralDirectoryOpensAndFindsEveryMember) {
    ActiveLog log;
    cmnStream* s = openFile(dir->file("crafted.zip"));
    opcZip zip(s, opcZip::modeRead);
    s->release();
    ASSERT_EQ(zip.members().count(), names.size());
    // The buckets are as before: all members in the one chain, newest first.
    const uint32_t bucket = opcZipMember::nameHash(names[0].c_str()) & (opcZip::kBuckets - 1);
    uint32_t chain = 0;
    for (cmnHashNode<const char*>* n = zip.members().bucket(bucket); n; n = n->m_next) {
        EXPECT_EQ(static_cast<opcZipMember*>(n)->name(), names[names.size() - 1 - chain]);
        ++chain;
    }
    EXPECT_EQ(chain, names.size());
    for (const std::string& n : names) {
        opcZipMember* m = findOne(zip, n);
        ASSERT_NE(m, nullptr) << n;
        ASSERT_EQ(m->name(), n);
    }
    opcZipMember* folded = findOne(zip, upper(names[777]));
    ASSERT_NE(folded, nullptr);
    EXPECT_EQ(folded->name(), names[777]);
    // Same full hash, not a member ("`" and 0x82 add as much as "aa" too).
    std::string absent = names[0];
    absent.replace(2, 2, "`\x82");
    ASSERT_EQ(opcZipMember::nameHash(absent.c_str()), opcZipMember::nameHash(names[0].c_str()));
    EXPECT_EQ(findOne(zip, absent), nullptr);
    EXPECT_EQ(findOne(zip, "p/"), nullptr);
    std::string data;
    ASSERT_TRUE(readMember(zip, names[31000], data));
    EXPECT_EQ(data, names[31000]);

    // Several names: the first that is a member answers, with its position.
    const std::u16string missing = wide(names[1] + "b@"), present = wide(upper(names[2])), other = wide(names[3]);
    const char16_t* several[] = {missing.c_str(), present.c_str(), other.c_str()};
    uint32_t index = 0;
    opcZipMember* m = zip.memberFind(several, 3, &index, opcZipMember::accessRead, -1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->name(), names[2]);
    EXPECT_EQ(index, 1u);

    // Discarded members are gone from lookups; the rest stay found.
    const std::u16string gone = wide(names[100]);
    const char16_t* discard[] = {gone.c_str()};
    ASSERT_TRUE(zip.memberDiscard(discard, 1, &index, false));
    EXPECT_EQ(findOne(zip, names[100]), nullptr);
    EXPECT_EQ(zip.members().count(), names.size() - 1);
    EXPECT_NE(findOne(zip, names[101]), nullptr);
    EXPECT_EQ(log.log.count(), 0u) << log.texts();
}

TEST_F(CraftedNames, SequentialReadingFindsEveryMemberAndPassesTheIntegrityCheck) {
    ActiveLog log;
    cmnStream* s = openRereadable(dir->file("crafted.zip"));
    opcZip zip(s, opcZip::modeRead);
    s->release();
    // Every other name in archive order, then the rest: known members passed over on the way, and the
    // last one, which is one local header further.
    for (size_t i = 0; i < names.size(); i += 2) ASSERT_NE(findOne(zip, names[i]), nullptr) << names[i];
    for (size_t i = 1; i < names.size(); i += 2) {
        opcZipMember* m = findOne(zip, names[i], i + 1 == names.size() ? 1 : 0);
        ASSERT_NE(m, nullptr) << names[i];
        ASSERT_EQ(m->name(), names[i]);
    }
    EXPECT_TRUE(zip.checkIntegrity()) << log.texts();
    EXPECT_EQ(zip.members().count(), names.size());
}

TEST_F(CraftedNames, DuplicateAmongThemIsRefused) {
    // The last member renamed (in place, same length) to the first name in capitals, in both its local
    // header and its central record.
    std::string bytes = readFile(dir->file("crafted.zip"));
    const std::string& last = names.back();
    const std::string dup = upper(names[0]);
    ASSERT_EQ(dup.size(), last.size());
    size_t at = 0, replaced = 0;
    while ((at = bytes.find(last, at)) != std::string::npos) {
        // Skip the member's own data (its name as contents), which follows the local header's name.
        if (at >= 30 && bytes.compare(at - 30, 4, "PK\x03\x04") == 0) {
            bytes.replace(at, dup.size(), dup);
            ++replaced;
        } else if (at >= 46 && bytes.compare(at - 46, 4, "PK\x01\x02") == 0) {
            bytes.replace(at, dup.size(), dup);
            ++replaced;
        }
        at += last.size();
    }
    ASSERT_EQ(replaced, 2u);
    writeFile(dir->file("dup.zip"), bytes);
    const std::string expected = "Duplicate archive members not allowed; nm: " + dup;
    {
        ActiveLog log;
        cmnStream* s = openFile(dir->file("dup.zip"));
        EXPECT_THROW(opcZip(s, opcZip::modeRead), cmnException);
        s->release();
        EXPECT_NE(log.texts().find(expected), std::string::npos) << log.texts();
    }
    {
        ActiveLog log;
        cmnStream* s = openRereadable(dir->file("dup.zip"));
        opcZip zip(s, opcZip::modeRead);
        s->release();
        EXPECT_NE(findOne(zip, names[names.size() - 2]), nullptr);
        const char16_t* wanted[] = {u"p/none"};
        uint32_t index = 0;
        EXPECT_THROW(zip.memberFind(wanted, 1, &index, opcZipMember::accessRead, -1), cmnException);
        EXPECT_NE(log.texts().find(expected), std::string::npos) << log.texts();
    }
}

TEST_F(CraftedNames, CopyRefusesANameAlreadyPresent) {
    cmnStream* in = openFile(dir->file("crafted.zip"));
    opcZip source(in, opcZip::modeRead);
    in->release();
    cmnStream* out = openFile(dir->file("copy.zip"), cmnStream::accessRead | cmnStream::accessWrite);
    opcZip target(out, opcZip::modeWrite);
    out->release();
    for (uint32_t i : {5u, 6u, 7u}) {
        const std::u16string w = wide(names[i]);
        ASSERT_TRUE(target.memberCopy(&source, w.c_str(), nullptr, false, false)) << names[i];
    }
    const std::u16string from = wide(names[8]), clash = wide(upper(names[6]));
    EXPECT_FALSE(target.memberCopy(&source, from.c_str(), clash.c_str(), false, false));
    EXPECT_TRUE(target.memberCopy(&source, from.c_str(), nullptr, false, false));
    EXPECT_EQ(target.members().count(), 4u);
    ASSERT_TRUE(target.close());
    EXPECT_EQ(run("unzip -Z1 '" + dir->file("copy.zip") + "'"),
              names[5] + "\n" + names[6] + "\n" + names[7] + "\n" + names[8] + "\n");
}

}  // namespace
