// The device link's description blocks: 'pseq', 'desc' and 'cprt' built from small profiles and from
// Debian's, read back by a Python reader written from the block layouts; v2 and v4 descriptions as
// text (against LittleCMS's reading), hostile description tags, failing allocations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <list>

#include "tests/color/world_kit.h"

namespace {

using ptest::Tag;
using wtest::Bytes;

constexpr uint32_t kMntr = cmmSig("mntr");

Bytes descTag(const std::string& s) { return wtest::textDesc(s); }

// The words at offsets 48 to 60 are the profile header's manufacturer, model and two attribute
// words. The attributes are fixed, so each record in a 'pseq' dump must show 11223344 55667788.
Bytes profileWith(const std::vector<Tag>& tags, uint32_t manufacturer = 0, uint32_t model = 0) {
  Bytes b = wtest::profileBytes(kMntr, CMM_SPACE_GRAY, CMM_SPACE_XYZ, tags);
  ptest::put32(b, 48, manufacturer);
  ptest::put32(b, 52, model);
  ptest::put32(b, 56, 0x11223344);
  ptest::put32(b, 60, 0x55667788);
  return b;
}

// A signature tag is 12 bytes: the type 'sig ', a reserved zero word and the value itself.
Bytes techTag(uint32_t sig) {
  Bytes b;
  ptest::be32(b, cmmSig("sig "));
  ptest::be32(b, 0);
  ptest::be32(b, sig);
  return b;
}

// Fixture that owns the loaded profiles and one link state. A test loads profiles with add(),
// passes them to record(), then checks state.blocks directly, through block(), or as the text
// lines from read().
class LinkTags : public ctest::Engine {
 protected:
  // The state and the profiles are released through ctx, so this has to happen before the base
  // class tears the engine down.
  void TearDown() override {
    cmmLinkStateRelease(&ctx, &state);
    for (auto& h : profiles) cmmHandleRelease(&ctx, &h);
    ctest::Engine::TearDown();
  }
  // A failed read is reported but the handle is still returned, so the test goes on.
  cmmHandle* add(const Bytes& b) {
    profiles.emplace_back();
    EXPECT_EQ(ptest::read(&ctx, &profiles.back(), b), 0u);
    return &profiles.back();
  }
  // Records the profiles in a fresh state and finishes it.
  void record(const std::vector<cmmHandle*>& chain) {
    // Releasing first lets one test call record() repeatedly. On the first call this acts on the
    // zero-initialised state.
    cmmLinkStateRelease(&ctx, &state);
    cmmLinkStateInit(&ctx, int32_t(chain.size()), &state);
    for (cmmHandle* p : chain) {
      cmmLinkStateAddProfile(&ctx, &state, p);
      // An ASSERT here leaves only record(), not the calling test, which then runs on with an
      // unfinished state.
      ASSERT_FALSE(cmmFailed(&ctx));
    }
    cmmLinkStateFinish(&ctx, &state);
    ASSERT_FALSE(cmmFailed(&ctx));
  }
  // Returns a copy of the block's bytes. A block without data comes back as an empty vector.
  Bytes block(int which) {
    const cmmLinkTagBlock& b = state.blocks[which];
    return b.data ? Bytes(static_cast<uint8_t*>(b.data), static_cast<uint8_t*>(b.data) + b.size) : Bytes{};
  }
  // The reader's lines for the state's blocks.
  std::vector<std::string> read() {
    tsupport::TempDir dir("tovrel_link_tags_");
    std::string args;
    // The order must match the indices of state.blocks, because i selects both the name and the
    // block.
    const char* names[3] = {"desc", "pseq", "cprt"};
    std::string files[3];
    for (int i = 0; i < 3; ++i) {
      // "-" stands in the command line for a block that has no data, so the reader still gets
      // three arguments.
      files[i] = "-";
      if (!state.blocks[i].data) continue;
      files[i] = dir.file(names[i]);
      ptest::save(files[i], block(i));
    }
    // The reader takes 'pseq' first, then 'desc', then 'cprt', which differs from the block order;
    // hence files[1] before files[0].
    const std::string cmd = tsupport::python() + " " +
                            tsupport::quote(tsupport::sourceDir() + "/tests/color/link_tags_reader.py") +
                            " " + tsupport::quote(files[1]) + " " + tsupport::quote(files[0]) + " " +
                            tsupport::quote(files[2]);
    int status = 0;
    const auto out = ctest::lines(tsupport::run(cmd, &status));
    EXPECT_EQ(status, 0);
    return out;
  }
  // A list keeps its elements in place as it grows, so the pointers add() has already handed out
  // stay valid. A vector would break them.
  std::list<cmmHandle> profiles;
  cmmLinkState state{};
};

// The text is the first profile's description, " - " and the last one's. The separator goes with
// the last description: without a first it stays (" - B"), without a last it is dropped ("A").
TEST_F(LinkTags, DescriptionOfFirstAndLastProfile) {
  struct Case {
    const char* first;   // null: no 'desc'
    const char* last;
    const char* text;
  } cases[] = {{nullptr, "sRGB IEC61966-2.1", " - sRGB IEC61966-2.1"},
               {"A", "B", "A - B"},
               {"A", nullptr, "A"},
               {nullptr, nullptr, ""},
               {"", "B", " - B"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A null description leaves the tag out, while "" writes a tag with empty text; as the first
    // profile's description both give the same kind of result.
    auto tags = [](const char* d) {
      std::vector<Tag> t = {{cmmSig("kTRC"), wtest::curvGamma(1.0)}};
      if (d) t.push_back({cmmSig("desc"), descTag(d)});
      return t;
    };
    record({add(profileWith(tags(c.first))), add(profileWith(tags(c.last)))});
    const std::string text = c.text;
    // The block takes 93 bytes besides the text, so "A - B" gives 98.
    EXPECT_EQ(state.blocks[CMM_BLOCK_DESC].size, 93 + text.size());
    EXPECT_EQ(state.blocks[CMM_BLOCK_DESC].signature, cmmSig("desc"));
    const auto lines = read();
    // The reader also prints lines for the other blocks, so the description is searched for rather
    // than expected at a fixed place.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "desc " + std::to_string(text.size()) + " " + text), lines.end())
        << (lines.empty() ? "" : lines.back());
  }
}

TEST_F(LinkTags, SequenceRecordsAndCopyright) {
  Bytes dmnd = descTag("Maker Inc");
  Bytes dmdd = descTag("Model 7");
  cmmHandle* a = add(profileWith({{cmmSig("kTRC"), wtest::curvGamma(1.0)},
                                  {cmmSig("dmnd"), dmnd},
                                  {cmmSig("dmdd"), dmdd},
                                  {cmmSig("tech"), techTag(cmmSig("fscn"))}},
                                 cmmSig("ABCD"), 0x1234));
  cmmHandle* b = add(profileWith({{cmmSig("kTRC"), wtest::curvGamma(1.0)}}, cmmSig("WXYZ"), 7));
  // The same profile twice in a row must still give two records.
  record({a, b, b});
  // Without 'dmnd' or 'dmdd' a record holds 82 bytes for each.
  EXPECT_EQ(state.blocks[CMM_BLOCK_PSEQ].size, 12 + 20 + (dmnd.size() - 8) + (dmdd.size() - 8) + 2 * (20 + 82 + 82));
  const auto lines = read();
  // Signatures appear as hex: 41424344 is 'ABCD' and 6673636e is 'fscn'. A profile without 'tech'
  // shows zero. As no profile has a 'desc', the description is present but empty.
  const std::vector<std::string> want = {
      "pseq 3",
      "record 0 41424344 00001234 11223344 55667788 6673636e",
      "text 0 manufacturer Maker Inc",
      "text 0 model Model 7",
      "record 1 5758595a 00000007 11223344 55667788 00000000",
      "text 1 manufacturer absent",
      "text 1 model absent",
      "record 2 5758595a 00000007 11223344 55667788 00000000",
      "text 2 manufacturer absent",
      "text 2 model absent",
      "desc 0 ",
      std::string("cprt ") + kCmmCopyright,
  };
  EXPECT_EQ(lines, want);
  EXPECT_EQ(state.sequence, nullptr);  // the entries are freed
}

// A chain of one profile builds no sequence or description of its own: it copies that profile's
// tags if they exist and leaves the blocks empty otherwise.
TEST_F(LinkTags, OneProfileWorld) {
  // Without 'pseq' and 'desc' only the copyright.
  record({add(profileWith({{cmmSig("kTRC"), wtest::curvGamma(1.0)}}))});
  EXPECT_EQ(state.blocks[CMM_BLOCK_PSEQ].data, nullptr);
  EXPECT_EQ(state.blocks[CMM_BLOCK_DESC].data, nullptr);
  // 8 bytes of type header, the text and its terminating zero.
  EXPECT_EQ(state.blocks[CMM_BLOCK_CPRT].size, 8 + std::strlen(kCmmCopyright) + 1);
  // With them, their copies whole.
  const Bytes desc = descTag("Only me");
  // A sequence with a count of zero, which must be copied as it is and not replaced by a record
  // for this profile.
  Bytes seq = {'p', 's', 'e', 'q', 0, 0, 0, 0, 0, 0, 0, 0};
  record({add(profileWith({{cmmSig("kTRC"), wtest::curvGamma(1.0)}, {cmmSig("desc"), desc}, {cmmSig("pseq"), seq}}))});
  Bytes paddedDesc = desc;
  // The block must equal the tag at its own length, with no alignment padding added.
  EXPECT_EQ(block(CMM_BLOCK_DESC), paddedDesc);
  EXPECT_EQ(block(CMM_BLOCK_PSEQ), seq);
}

// Debian's version 2 ('desc') and version 4 ('mluc') descriptions come out as the text LittleCMS reads.
TEST_F(LinkTags, DebianDescriptionsAsText) {
  const std::vector<std::string> paths = {wtest::debianProfile("sRGB.icc"), wtest::debianProfile("colord/sRGB.icc"),
                                          wtest::debianProfile("colord/AdobeRGB1998.icc"),
                                          wtest::debianProfile("Gray.icc")};
  std::string cmd;
  // 64657363 is 'desc' in hex, the tag to read from each file.
  for (const auto& p : paths) cmd += "text " + p + " 64657363\n";
  auto theirs = ctest::lcmsOracle(cmd);
  // The loop below indexes theirs by path, so a missing answer has to stop the test here.
  ASSERT_EQ(theirs.size(), paths.size());
  for (auto& t : theirs)
    if (t.rfind("text ", 0) == 0) t = t.substr(5);
  // Neighbouring paths form the chains, so four profiles give three pairs, and the middle ones
  // serve both as first and as last.
  for (size_t i = 0; i + 1 < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    record({add(ptest::load(paths[i])), add(ptest::load(paths[i + 1]))});
    const std::string text = theirs[i] + " - " + theirs[i + 1];
    const auto lines = read();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "desc " + std::to_string(text.size()) + " " + text), lines.end())
        << text;
  }
}

TEST_F(LinkTags, DescriptionTextOfHostileTags) {
  Bytes tooLong = descTag("abc");
  // Offset 8 of a 'desc' tag holds its ASCII count, here far larger than the tag.
  ptest::put32(tooLong, 8, 0xfffffff0);
  Bytes mlucPast = wtest::mluc(u"Hello");
  // In a 'mluc' tag the first record starts at byte 16, with its string length at 20 and its
  // string offset at 24.
  ptest::put32(mlucPast, 24, 0x7fffffff);
  Bytes mlucLong = wtest::mluc(u"Hello");
  ptest::put32(mlucLong, 20, 1000);
  Bytes oddMluc = wtest::mluc(u"Hi");
  // Three bytes hold one whole UTF-16 unit and a half, so only "H" may come out.
  ptest::put32(oddMluc, 20, 3);
  struct Case {
    const char* name;
    Bytes tag;
    const char* text;  // null: no description
  } cases[] = {
      {"ASCII count past the tag", tooLong, nullptr},
      {"short desc", Bytes{'d', 'e', 's', 'c', 0, 0, 0, 0, 0}, nullptr},
      {"mluc record past the tag", mlucPast, nullptr},
      {"mluc string longer than the tag", mlucLong, nullptr},
      {"mluc with no records", Bytes{'m', 'l', 'u', 'c', 0, 0, 0, 0, 0, 0, 0, 0}, nullptr},
      {"mluc odd length", oddMluc, "H"},
      {"mluc outside ASCII", wtest::mluc(u"Caf\u00e9 \u4e2d\U0001F600!"), "Caf? ?" "?!"},
      {"another type", wtest::xyzTag(1, 1, 1), nullptr},
      {"text type", Bytes{'t', 'e', 'x', 't', 0, 0, 0, 0, 'H', 'i', 0}, "Hi"},
      {"count without terminator", Bytes{'d', 'e', 's', 'c', 0, 0, 0, 0, 0, 0, 0, 2, 'O', 'K'}, "OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from 99 shows that a rejected tag sets the count to zero and does not just leave it
    // alone.
    uint32_t count = 99;
    // The returned text is zero-terminated even where the tag has no terminator, as with "OK"; the
    // count leaves the terminator out.
    char* text = cmmDescriptionText(&ctx, c.tag.data(), uint32_t(c.tag.size()), &count);
    if (!c.text) {
      EXPECT_EQ(text, nullptr);
      EXPECT_EQ(count, 0u);
    } else {
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(std::string(text), c.text);
      EXPECT_EQ(count, std::strlen(c.text));
    }
    cmmFree(&ctx, text);
  }
  // A 'dmnd' too short for its header counts as absent.
  cmmHandle* a = add(profileWith({{cmmSig("kTRC"), wtest::curvGamma(1.0)}, {cmmSig("dmnd"), Bytes{'d', 'e', 's', 'c'}},
                                  {cmmSig("desc"), tooLong}}));
  // record() asserts that no error is raised, so unreadable descriptions have to be treated as
  // missing ones: 82 bytes for each absent text and an empty 93-byte description.
  record({a, a});
  EXPECT_EQ(state.blocks[CMM_BLOCK_PSEQ].size, 12u + 2 * (20 + 82 + 82));
  EXPECT_EQ(state.blocks[CMM_BLOCK_DESC].size, 93u);
}

// Fails the first allocation, then the second and so on, until a run completes without an error.
// After each run the heap must be back at its starting level.
TEST_F(LinkTags, AllocationFailuresLeakNothing) {
  cmmHandle* a = add(profileWith({{cmmSig("kTRC"), wtest::curvGamma(1.0)},
                                  {cmmSig("dmnd"), descTag("M")},
                                  {cmmSig("desc"), wtest::mluc(u"First")}}));
  cmmHandle* b = add(profileWith({{cmmSig("kTRC"), wtest::curvGamma(1.0)}, {cmmSig("desc"), descTag("Last")}}));
  // Taken after the profiles are loaded, so their memory is part of the baseline.
  const long base = heap.live;
  bool done = false;
  for (long n = 1; n < 200 && !done; ++n) {
    cmmLinkStateInit(&ctx, 2, &state);
    // Armed after the state is initialised, so n counts allocations from the first added profile
    // on.
    heap.failNext(n);
    cmmLinkStateAddProfile(&ctx, &state, a);
    if (!cmmFailed(&ctx)) cmmLinkStateAddProfile(&ctx, &state, b);
    if (!cmmFailed(&ctx)) cmmLinkStateFinish(&ctx, &state);
    // Disarmed before the clean-up, so that a failure not yet reached cannot hit a later call.
    heap.failAt = 0;
    done = !cmmFailed(&ctx);
    clear();
    cmmLinkStateRelease(&ctx, &state);
    EXPECT_EQ(heap.live, base) << n;
  }
  // Still false if 199 allocations were not enough to get through, in which case the loop did not
  // cover every failure point.
  EXPECT_TRUE(done);
}

}  // namespace
