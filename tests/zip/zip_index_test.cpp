// The member index on its own: members found by folded name through long runs of additions and
// removals (removed slots reused, the array regrown and swept), duplicates refused, piece names, which
// are answered without a search while no member is a piece, and relationship names in "_rels" folders
// that hold no member, which are answered without a search too.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/zip/zip_archive.h"

namespace {

std::string pageName(int i) { return "Documents/1/Pages/" + std::to_string(i) + ".fpage"; }

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return s;
}

opcZipMember* make(const std::string& name) { return new opcZipMember(nullptr, name.c_str(), nullptr); }

TEST(ZipIndex, FindsEveryMemberThroughAdditionsAndRemovals) {
  opcZipHash hash(64);
  std::vector<opcZipMember*> live(6000, nullptr);
  for (int i = 0; i < 6000; ++i) {
    live[i] = make(pageName(i));
    ASSERT_TRUE(hash.add(live[i])) << i;
  }
  // Every other member goes; what is left is found exactly and in capitals, the rest not at all.
  for (int i = 0; i < 6000; i += 2) {
    hash.removeMember(live[i]);
    delete live[i];
    live[i] = nullptr;
  }
  ASSERT_EQ(hash.count(), 3000u);
  for (int i = 0; i < 6000; ++i) {
    const std::string n = pageName(i);
    EXPECT_EQ(hash.find(n.c_str()), live[i]) << n;
    EXPECT_EQ(hash.find(upper(n).c_str()), live[i]) << n;
  }
  // A rolling window of additions and removals many times the array's size: removed slots fill up and
  // are swept out while the rest stays findable.
  for (int round = 0; round < 40000; ++round) {
    const int i = round % 6000;
    if (live[i]) {
      hash.removeMember(live[i]);
      delete live[i];
      live[i] = nullptr;
    } else {
      live[i] = make(pageName(i));
      ASSERT_TRUE(hash.add(live[i])) << i;
    }
  }
  uint32_t count = 0;
  for (int i = 0; i < 6000; ++i) {
    ASSERT_EQ(hash.find(pageName(i).c_str()), live[i]) << i;
    count += live[i] != nullptr;
  }
  EXPECT_EQ(hash.count(), count);
  // The buckets hold the same members as the index.
  uint32_t visited = 0;
  cmnHashIter<opcZipMember, const char*> it(hash);
  while (opcZipMember* m = it.next()) {
    EXPECT_EQ(hash.find(m->name()), m);
    ++visited;
  }
  EXPECT_EQ(visited, count);
  EXPECT_EQ(hash.find("Documents/1/Pages/6000.fpage"), nullptr);
  EXPECT_EQ(hash.find(""), nullptr);
}

TEST(ZipIndex, DuplicatesAndStrangersChangeNothing) {
  opcZipHash hash(16);
  opcZipMember* a = make("Documents/1/FixedDocument.fdoc");
  ASSERT_TRUE(hash.add(a));
  // The same name in other case is the same member: refused, and the first one stays.
  opcZipMember* twin = make("DOCUMENTS/1/fixeddocument.FDOC");
  EXPECT_FALSE(hash.add(twin));
  EXPECT_EQ(hash.count(), 1u);
  // Removing a member of that name that is not the indexed one leaves the indexed one.
  hash.removeMember(twin);
  EXPECT_EQ(hash.find("documents/1/fixeddocument.fdoc"), a);
  EXPECT_EQ(hash.count(), 1u);
  delete twin;
  hash.removeMember(a);
  EXPECT_EQ(hash.find("Documents/1/FixedDocument.fdoc"), nullptr);
  hash.removeMember(a);  // a second time: nothing left to remove
  EXPECT_EQ(hash.count(), 0u);
  delete a;
  // Added again after going: found again.
  opcZipMember* b = make("Documents/1/FixedDocument.fdoc");
  ASSERT_TRUE(hash.add(b));
  EXPECT_EQ(hash.find("Documents/1/FixedDocument.fdoc"), b);
}

TEST(ZipIndex, PieceNamesFoundOnceAPieceIsAMember) {
  opcZipHash hash(16);
  ASSERT_TRUE(hash.add(make("Documents/1/FixedDocument.fdoc")));
  const struct {
    const char* name;
    bool piece;
  } kNames[] = {
      {"Documents/1/FixedDocument.fdoc/[0].piece", true},
      {"Documents/1/FixedDocument.fdoc/[1].last.piece", true},
      {"Documents/1/FixedDocument.fdoc/[2].PIECE", true},
      {"Documents/1/FixedDocument.fdoc/[3].pieces", false},
      {"Documents/1/piece", false},
  };
  for (const auto& c : kNames) EXPECT_EQ(hash.find(c.name), nullptr) << c.name;
  std::vector<opcZipMember*> added;
  for (const auto& c : kNames) {
    added.push_back(make(c.name));
    ASSERT_TRUE(hash.add(added.back())) << c.name;
  }
  for (size_t i = 0; i < added.size(); ++i) {
    EXPECT_EQ(hash.find(kNames[i].name), added[i]) << kNames[i].name;
    EXPECT_EQ(hash.find(upper(kNames[i].name).c_str()), added[i]) << kNames[i].name;
  }
  // With the pieces gone again, the remaining members are still found and no piece is.
  for (size_t i = 0; i < added.size(); ++i) {
    if (!kNames[i].piece) continue;
    hash.removeMember(added[i]);
    delete added[i];
    added[i] = nullptr;
  }
  for (size_t i = 0; i < added.size(); ++i) EXPECT_EQ(hash.find(kNames[i].name), added[i]) << kNames[i].name;
  EXPECT_NE(hash.find("documents/1/fixeddocument.fdoc"), nullptr);
  EXPECT_EQ(hash.count(), 3u);
}

// The screen of first pieces: a part name is let through exactly while a member is its "[0].piece" or
// "[0].last.piece" (in any case), and stops being once those members are gone again.
TEST(ZipIndex, FirstPiecesScreenPartNames) {
  opcZipHash hash(16);
  const char* kDoc = "Documents/1/FixedDocument.fdoc";
  const char* kSeq = "FixedDocumentSequence.fdseq";
  EXPECT_FALSE(hash.mayHoldFirstPieceOf(kDoc));
  opcZipMember* later = make(std::string(kDoc) + "/[1].piece");
  opcZipMember* plain = make(kSeq);
  ASSERT_TRUE(hash.add(later));
  ASSERT_TRUE(hash.add(plain));
  EXPECT_FALSE(hash.mayHoldFirstPieceOf(kDoc));  // a later piece alone opens no part
  opcZipMember* first = make(upper(kDoc) + "/[0].PIECE");
  opcZipMember* only = make(std::string(kSeq) + "/[0].Last.piece");
  ASSERT_TRUE(hash.add(first));
  ASSERT_TRUE(hash.add(only));
  EXPECT_TRUE(hash.mayHoldFirstPieceOf(kDoc));
  EXPECT_TRUE(hash.mayHoldFirstPieceOf(upper(kSeq).c_str()));
  EXPECT_FALSE(hash.mayHoldFirstPieceOf("Documents/1/FixedDocument.fdo"));
  EXPECT_FALSE(hash.mayHoldFirstPieceOf("Documents/1/_rels/FixedDocument.fdoc.rels"));
  // Names of one length and last letter: each is let through only while its own first piece is here.
  const char* kOther = "Documents/2/FixedDocument.fdoc";
  EXPECT_FALSE(hash.mayHoldFirstPieceOf(kOther));
  opcZipMember* other = make(std::string(kOther) + "/[0].piece");
  ASSERT_TRUE(hash.add(other));
  EXPECT_TRUE(hash.mayHoldFirstPieceOf(kOther));
  for (opcZipMember* m : {first, only}) {
    hash.removeMember(m);
    delete m;
  }
  EXPECT_FALSE(hash.mayHoldFirstPieceOf(kDoc));
  EXPECT_FALSE(hash.mayHoldFirstPieceOf(kSeq));
  EXPECT_TRUE(hash.mayHoldFirstPieceOf(kOther));
  hash.removeMember(other);
  delete other;
  EXPECT_FALSE(hash.mayHoldFirstPieceOf(kOther));
  EXPECT_EQ(hash.find(later->name()), later);
}

// Searches in the archive's order (which start from the member after the last one found), backwards
// and in strides answer what a plain scan of the members answers, for members inside and outside
// "_rels" folders, before and after members (and whole "_rels" folders) go.
TEST(ZipIndex, SearchesInAnyOrderAnswerAsAScanDoes) {
  opcZipHash hash(64);
  std::vector<opcZipMember*> members;
  std::vector<std::string> queries;
  auto add = [&](const std::string& name) {
    members.push_back(make(name));
    ASSERT_TRUE(hash.add(members.back())) << name;
  };
  add("[Content_Types].xml");
  add("_rels/.rels");
  add("_rels");  // a member named like the folder, no folder of its own
  for (int d = 1; d <= 3; ++d) {
    const std::string doc = "Documents/" + std::to_string(d);
    add(doc + "/FixedDocument.fdoc");
    if (d == 1) add(doc + "/_RELS/FixedDocument.fdoc.rels");
    if (d == 3) add(doc + "/x_rels/FixedDocument.fdoc.rels");  // not a "_rels" folder
    queries.push_back(doc + "/_rels/FixedDocument.fdoc.rels");
    queries.push_back(doc + "/x_rels/FixedDocument.fdoc.rels");
    for (int p = 1; p <= 150; ++p) {
      const std::string page = doc + "/Pages/" + std::to_string(p) + ".fpage";
      const std::string rels = doc + "/Pages/_rels/" + std::to_string(p) + ".fpage.rels";
      if (p % 7 == 0) add(rels);
      add(page);
      queries.push_back(rels);
      queries.push_back(page);
    }
  }
  for (const char* q : {"_rels/.rels", "_RELS/.RELS", "_rels", "_rels/", "/_rels/.rels", "_rels/x/.rels", ""})
    queries.push_back(q);
  for (opcZipMember* m : members) queries.push_back(m->name());
  for (size_t i = 0, n = queries.size(); i < n; i += 3) queries.push_back(upper(queries[i]));

  auto scan = [&](const std::string& name) -> opcZipMember* {
    for (opcZipMember* m : members)
      if (m && opcZipMember::nameCompare(m->name(), name.c_str()) == 0) return m;
    return nullptr;
  };
  auto check = [&](const char* when) {
    std::vector<size_t> order(queries.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    for (int pass = 0; pass < 3; ++pass) {
      if (pass == 1) std::reverse(order.begin(), order.end());
      if (pass == 2)
        for (size_t i = 0; i < order.size(); ++i) order[i] = (i * 37) % order.size();
      for (size_t i : order) ASSERT_EQ(hash.find(queries[i].c_str()), scan(queries[i])) << when << ": " << queries[i];
    }
  };
  check("all members");
  // Every third member goes, and every member of the first document's "_rels" folders.
  for (size_t i = 0; i < members.size(); ++i) {
    const std::string name = members[i]->name();
    if (i % 3 == 1 || name.rfind("Documents/1/_RELS/", 0) == 0 || name.rfind("Documents/1/Pages/_rels/", 0) == 0) {
      hash.removeMember(members[i]);
      delete members[i];
      members[i] = nullptr;
    }
  }
  check("after removals");
  // Members come back into an emptied "_rels" folder and into one that never held any.
  add("Documents/1/Pages/_rels/14.fpage.rels");
  add("Documents/1/_rels/FixedDocument.fdoc.rels");
  check("after additions");
}

std::u16string wide(const std::string& s) {
  std::u16string out;
  for (char c : s) out += char16_t(static_cast<unsigned char>(c));
  return out;
}

// The member after the one last found answers a wide name equal to its own in any letter case, and
// nothing else does: not a name one unit longer or shorter, not one whose unit above 0xFF narrows to
// the member's byte, not the name of a member further on; after a miss the cursor stays.
TEST(ZipIndex, NextMemberAnswersWideNamesAsTheSearchDoes) {
  opcZipHash hash(64);
  std::vector<opcZipMember*> members;
  for (int i = 1; i <= 40; ++i) {
    members.push_back(make(pageName(i)));
    ASSERT_TRUE(hash.add(members.back()));
  }
  members.push_back(make("Documents/1/Pages/\xC9t\xE9.fpage"));  // bytes beyond ASCII keep their case
  ASSERT_TRUE(hash.add(members.back()));
  EXPECT_EQ(hash.findNext(wide(pageName(2)).c_str()), nullptr);
  EXPECT_EQ(hash.findNext(wide(pageName(1)).c_str()), members[0]);  // the first search starts at the first member
  for (size_t i = 1; i < members.size(); ++i) {
    const std::string name = members[i]->name();
    std::u16string longer = wide(name) + u"x", shorter = wide(name.substr(0, name.size() - 1));
    std::u16string high = wide(name);
    high[high.size() - 2] = char16_t(0x100 | static_cast<unsigned char>(name[name.size() - 2]));
    for (const std::u16string& miss : {longer, shorter, high, i + 1 < members.size() ? wide(members[i + 1]->name()) : u"?"})
      EXPECT_EQ(hash.findNext(miss.c_str()), nullptr) << name;
    EXPECT_EQ(hash.findNext(wide(i % 2 ? upper(name) : name).c_str()), members[i]) << name;
  }
  EXPECT_EQ(hash.findNext(u"Documents/1/Pages/\u00C9T\u00C9.fpage"), nullptr);  // past the last member
  ASSERT_EQ(hash.find(pageName(40).c_str()), members[39]);
  EXPECT_EQ(hash.findNext(u"DOCUMENTS/1/PAGES/\u00C9T\u00C9.FPAGE"), nullptr);  // 0xC9 and 0xE9 differ
  EXPECT_EQ(hash.findNext(u"DOCUMENTS/1/PAGES/\u00C9t\u00E9.FPAGE"), members[40]);
  // A removed member leaves a gap that answers nothing.
  ASSERT_EQ(hash.find(pageName(10).c_str()), members[9]);
  hash.removeMember(members[10]);
  EXPECT_EQ(hash.findNext(wide(pageName(11)).c_str()), nullptr);
  delete members[10];
}

// An index sized ahead holds what is added to it; a size no index can have is refused.
TEST(ZipIndex, ReservedRoomHoldsTheMembers) {
  opcZipHash hash(64);
  ASSERT_TRUE(hash.reserve(5000));
  std::vector<opcZipMember*> added;
  for (int i = 0; i < 5000; ++i) {
    added.push_back(make(pageName(i)));
    ASSERT_TRUE(hash.add(added.back()));
  }
  EXPECT_TRUE(hash.reserve(100));  // less than is there: nothing to do
  for (int i = 4999; i >= 0; --i) ASSERT_EQ(hash.find(pageName(i).c_str()), added[i]) << i;
  EXPECT_FALSE(hash.reserve(SIZE_MAX));
  EXPECT_EQ(hash.find(pageName(17).c_str()), added[17]);
  EXPECT_EQ(hash.count(), 5000u);
}

}  // namespace
