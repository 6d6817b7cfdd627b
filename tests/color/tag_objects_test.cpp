// Tag type objects: the sizes their rules give, the layouts they write (checked byte by byte where the
// layout is fixed, and by LittleCMS parsing them under a fitting signature), reading back equal through
// cmmHandleRead, and elements shorter than their rule refused.
#include <gtest/gtest.h>

#include <cstring>

#include "color/cmm_profile.h"
#include "color/cmm_spaces.h"
#include "color/cmm_stream.h"
#include "color/cmm_tag.h"
#include "tests/color/color_kit.h"
#include "tests/color/profile_kit.h"

namespace {

using ptest::Bytes;

// Carries tags through memory in both directions: make() creates one and returns its written
// bytes, readBack() parses bytes into a tag and writes it again. Comparing the two results tests
// reader and writer against each other.
class TagObjects : public ctest::Engine {
 protected:
  // Creates a tag from its description (word 0 computed), lets `fill` set its data, and writes it.
  template <class Fill>
  Bytes make(uint32_t type, std::vector<uint32_t> words, Fill fill) {
    words.resize(std::max<size_t>(words.size(), 120), 0);
    cmmHandle tag;
    cmmTagCreate(&ctx, &tag, type, words.data());
    EXPECT_FALSE(cmmFailed(&ctx)) << ptest::sigText(type);
    if (!tag.payload) return {};
    fill(tag.payload);
    Bytes out = write(&tag, words[0]);
    cmmHandleRelease(&ctx, &tag);
    return out;
  }
  Bytes make(uint32_t type, std::vector<uint32_t> words) {
    return make(type, std::move(words), [](void*) {});
  }
  Bytes write(cmmHandle* tag, uint32_t size) {
    // The buffer is 64 bytes longer than the element, so a write that runs over by less than that
    // moves the position past `size` and is caught by the Tell check. The 0xee filling makes bytes
    // left unwritten differ from zeros.
    Bytes out(size + 64, 0xee);
    cmmHandle s;
    cmmStreamOpenMemory(&ctx, &s, uint32_t(out.size()), out.data(), 0, 0);
    cmmHandleWrite(&ctx, tag, &s);
    EXPECT_FALSE(cmmFailed(&ctx));
    EXPECT_EQ(cmmStreamTell(&ctx, &s), int64_t(size)) << "the stream stands after the element";
    cmmHandleRelease(&ctx, &s);
    out.resize(size);
    return out;
  }
  // Reads an element through a placeholder of the directory size; answers the error and the rewrite.
  uint32_t readBack(const Bytes& element, uint32_t directory, Bytes* rewritten, uint32_t* type = nullptr) {
    Bytes copy = element;
    cmmHandle s, tag;
    cmmStreamOpenMemory(&ctx, &s, uint32_t(copy.size()), copy.data(), 0, 0);
    cmmTagPlaceholder(&ctx, &tag, directory);
    cmmHandleRead(&ctx, &tag, &s);
    const uint32_t code = cmmFailed(&ctx) ? error() : 0;
    clear();
    cmmHandleRelease(&ctx, &s);
    // After a successful read the handle holds the new tag; after a refusal it should still be the
    // placeholder, which `type` lets the caller verify.
    auto* head = static_cast<cmmTagHead*>(tag.payload);
    if (type) *type = head ? head->type : 0;
    if (!code && rewritten) *rewritten = write(&tag, head->size);
    cmmHandleRelease(&ctx, &tag);
    return code;
  }
};

uint32_t s15(double v) { return uint32_t(int32_t(std::lround(v * 65536))); }

struct Made {
  uint32_t sig;  // where LittleCMS is asked to parse it
  const char* how;
  Bytes element;
};

// For the curve, 12 fixed bytes plus 3 entries of 2 make 18; for 'para' type 3, 12 plus 5
// parameters of 4 make 32.
TEST_F(TagObjects, SizesOfTheRules) {
  EXPECT_EQ(make(cmmSig("curv"), {0, 3}).size(), 18u);
  const Bytes para = make(cmmSig("para"), {0, 3});
  ASSERT_EQ(para.size(), 32u);
  EXPECT_EQ(Bytes(para.begin() + 8, para.begin() + 12), (Bytes{0, 3, 0, 0}));
  const char* text = " - sRGB IEC61966-2.1";
  const Bytes desc = make(cmmSig("desc"), {0, 20}, [&](void* p) {
    std::memcpy(static_cast<cmmTagDesc*>(p)->ascii, text, 20);
  });
  ASSERT_EQ(desc.size(), 113u);
  EXPECT_EQ(desc[11], 20);
  EXPECT_EQ(std::string(desc.begin() + 12, desc.begin() + 32), text);
  // The words are five block lengths. The table takes 8 + 5 * 8 = 48 bytes, so the blocks of 10,
  // 0, 5, 0 and 0 bytes start at 48, 58, 58, 63 and 63: an empty block does not move the next
  // offset.
  const Bytes ms10 = make(cmmSig("MS10"), {0, 10, 0, 5, 0, 0});
  ASSERT_EQ(ms10.size(), 63u);
  for (int i = 0; i < 5; ++i) {
    const uint32_t expect[5] = {48, 58, 58, 63, 63};
    EXPECT_EQ(uint32_t(ms10[8 + 8 * i + 2] << 8 | ms10[8 + 8 * i + 3]), expect[i]) << i;
  }
  // A lut16 with 3 inputs, 3 outputs, 33 grid points, 4096 input and 2 output entries: 52 + 2 * (3
  // * 4096 + 33^3 * 3 + 3 * 2) = 240262 bytes.
  uint32_t words[8] = {0, 3, 3, 33, 4096, 2};
  cmmTagSize(cmmSig("mft2"), words);
  EXPECT_EQ(words[0], 240262u);
  // The curves of a lut8 have 256 one-byte entries: 48 + 3 * 256 + 33^3 * 4 + 4 * 256 = 145588.
  uint32_t lut8[8] = {0, 3, 4, 33};
  cmmTagSize(cmmSig("mft1"), lut8);
  EXPECT_EQ(lut8[0], 145588u);
  // An unknown 'para' type leaves the size word alone.
  uint32_t odd[4] = {77, 9};
  cmmTagSize(cmmSig("para"), odd);
  EXPECT_EQ(odd[0], 77u);
  // A lutAtoB of B curves and a matrix: the curves at 32, the matrix behind them; a 3-entry curve is
  // padded to 20 bytes inside it.
  const Bytes ab = make(cmmSig("mAB "), {0, 3, 3, 1, 1, 0, 0, 0, cmmSig("curv"), 3, cmmSig("curv"), 0, cmmSig("para"), 0});
  ASSERT_EQ(ab.size(), 32u + 20 + 12 + 16 + 48);
  auto word = [&](size_t at) { return uint32_t(ab[at]) << 24 | ab[at + 1] << 16 | ab[at + 2] << 8 | ab[at + 3]; };
  // The words from 12 to 28 are the offsets of B curves, matrix, M curves, table and A curves; an
  // absent part has offset 0.
  EXPECT_EQ(word(12), 32u);
  EXPECT_EQ(word(16), 32u + 20 + 12 + 16);
  EXPECT_EQ(word(20), 0u);
  EXPECT_EQ(word(24), 0u);
  EXPECT_EQ(word(28), 0u);
  EXPECT_EQ(Bytes(ab.begin() + 50, ab.begin() + 52), (Bytes{0, 0}));
}

// The elements that LittleCMS can parse go into one profile and are put to it there; afterwards
// these and four further types are read and rewritten here.
TEST_F(TagObjects, WrittenTagsParseInLittleCmsAndReadBackEqual) {
  std::vector<Made> made;
  made.push_back({cmmSig("rTRC"), "trc", make(cmmSig("curv"), {0, 5}, [](void* p) {
                    auto* t = static_cast<cmmTagCurv*>(p);
                    for (uint32_t i = 0; i < 5; ++i) t->entries[i] = uint16_t(i * i * 4000);
                  })});
  made.push_back({cmmSig("gTRC"), "trc", make(cmmSig("para"), {0, 4}, [](void* p) {
                    auto* t = static_cast<cmmTagPara*>(p);
                    const double v[7] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045, 0, 0};
                    for (int i = 0; i < 7; ++i) t->params[i] = int32_t(s15(v[i]));
                  })});
  // A curve of one entry holds a gamma in 8.8 fixed point: 0x0233 is 2 + 51 / 256, about 2.2.
  made.push_back({cmmSig("bTRC"), "trc", make(cmmSig("curv"), {0, 1}, [](void* p) {
                    static_cast<cmmTagCurv*>(p)->entries[0] = 0x0233;
                  })});
  made.push_back({cmmSig("wtpt"), "xyz", make(cmmSig("XYZ "), {0}, [](void* p) {
                    auto* t = static_cast<cmmTagXyz*>(p);
                    t->xyz[0] = s15(0.9642), t->xyz[1] = s15(1), t->xyz[2] = s15(0.8249);
                  })});
  made.push_back({cmmSig("cprt"), "text", make(cmmSig("text"), {0, 11}, [](void* p) {
                    std::memcpy(static_cast<cmmTagBytes*>(p)->bytes, "No rights!!", 11);
                  })});
  made.push_back({cmmSig("desc"), "text", make(cmmSig("desc"), {0, 9}, [](void* p) {
                    std::memcpy(static_cast<cmmTagDesc*>(p)->ascii, "Test lut8", 9);
                  })});
  // Serves both table types: entries are two bytes wide for lut16 and one for lut8, so the
  // pointers are cast by the head's type. The curves are straight lines; with four 16-bit output
  // entries they hold 0, 21845, 43690 and 65535.
  auto fillLut = [](void* p) {
    auto* t = static_cast<cmmTagLut*>(p);
    const bool wide = t->head.type == cmmSig("mft2");
    t->matrix[0] = t->matrix[4] = t->matrix[8] = 0x10000;
    for (uint32_t i = 0; i < t->in; ++i)
      for (uint32_t k = 0; k < t->n; ++k) {
        if (wide)
          static_cast<uint16_t*>(t->inputTables[i])[k] = uint16_t(k * 65535 / (t->n - 1));
        else
          static_cast<uint8_t*>(t->inputTables[i])[k] = uint8_t(k);
      }
    for (uint32_t i = 0; i < t->out; ++i)
      for (uint32_t k = 0; k < t->m; ++k) {
        if (wide)
          static_cast<uint16_t*>(t->outputTables[i])[k] = uint16_t(k * 65535 / (t->m - 1));
        else
          static_cast<uint8_t*>(t->outputTables[i])[k] = uint8_t(k);
      }
    // Three inputs are assumed. With 5 grid points and 3 outputs there are 375 values, and k *
    // 1000 wraps at 65536: the last, 374000, is stored as 46320. The conversion to an unsigned
    // type is defined and gives the table varied contents.
    const uint32_t nodes = t->grid * t->grid * t->grid * t->out;
    for (uint32_t k = 0; k < nodes; ++k) {
      if (wide)
        static_cast<uint16_t*>(t->clut)[k] = uint16_t(k * 1000);
      else
        static_cast<uint8_t*>(t->clut)[k] = uint8_t(k * 9);
    }
  };
  made.push_back({cmmSig("A2B0"), "pipe", make(cmmSig("mft2"), {0, 3, 3, 5, 256, 4}, fillLut)});
  made.push_back({cmmSig("A2B1"), "pipe", make(cmmSig("mft1"), {0, 3, 3, 3}, fillLut)});
  auto fillAb = [](void* p) {
    auto* t = static_cast<cmmTagAb*>(p);
    // Curves are filled by type: a two-entry table becomes the straight line from 0 to 65535, and
    // 'para' gets its gamma 1.8. A 'curv' of count 0 is the identity and has no data to set.
    for (cmmTagCurveRecord* set : {t->a, t->b, t->m})
      for (int c = 0; c < 3; ++c)
        if (set[c].type == cmmSig("curv") && set[c].count == 2) {
          static_cast<uint16_t*>(set[c].data)[0] = 0;
          static_cast<uint16_t*>(set[c].data)[1] = 65535;
        } else if (set[c].type == cmmSig("para")) {
          static_cast<int32_t*>(set[c].data)[0] = int32_t(s15(1.8));
        }
    t->matrix[0] = t->matrix[4] = t->matrix[8] = 0x10000;
    // Entries 0 to 8 are the 3 by 3 part and 9 to 11 the offsets, so this adds 0.01 to the second
    // channel.
    t->matrix[10] = s15(0.01);
    // The grid is 3 by 2 by 4 with 3 outputs, 72 values. The largest, 71 * 900 = 63900 and 71 * 3
    // = 213, fit their widths without wrapping.
    for (uint32_t k = 0; k < 3u * 2 * 4 * 3; ++k) {
      if (t->precision == 2)
        static_cast<uint16_t*>(t->clut)[k] = uint16_t(k * 900);
      else
        static_cast<uint8_t*>(t->clut)[k] = uint8_t(k * 3);
    }
  };
  const uint32_t C = cmmSig("curv"), P = cmmSig("para");
  made.push_back({cmmSig("A2B2"), "pipe",
                  make(cmmSig("mAB "), {0, 3, 3, 1, 1, 1, 1, 1, C, 2, P, 0, C, 0, C, 0, C, 2, P, 0, P, 0, C, 2, C, 2,
                                        3, 2, 4, 2},
                       fillAb)});
  made.push_back({cmmSig("B2A0"), "pipe",
                  make(cmmSig("mBA "), {0, 3, 3, 1, 1, 1, 1, 1, C, 2, C, 2, C, 2, P, 0, P, 0, P, 0, C, 0, C, 2, C, 0,
                                        3, 2, 4, 1},
                       fillAb)});
  // Types LittleCMS does not take under these names: read back only.
  const Bytes data = make(cmmSig("data"), {0, 6}, [](void* p) {
    static_cast<cmmTagData*>(p)->flag = 1;
    std::memcpy(static_cast<cmmTagData*>(p)->bytes, "abcdef", 6);
  });
  const Bytes ms10 = make(cmmSig("MS10"), {0, 10, 0, 5, 0, 3}, [](void* p) {
    auto* t = static_cast<cmmTagMs10*>(p);
    std::memcpy(t->blocks[0], "0123456789", 10);
    std::memcpy(t->blocks[2], "abcde", 5);
    std::memcpy(t->blocks[4], "xyz", 3);
  });
  const Bytes ncol = make(cmmSig("ncol"), {0, 2, 4}, [](void* p) {
    auto* t = static_cast<cmmTagNcol*>(p);
    std::memcpy(t->prefix, "pre", 3);
    std::memcpy(t->colors[1][0], "second", 6);
    t->colors[1][2][3] = 200;
  });
  const Bytes other = make(cmmSig("zzzz"), {0, 5}, [](void* p) { std::memcpy(static_cast<cmmTagBytes*>(p)->bytes, "hello", 5); });

  std::vector<ptest::Tag> tags;
  for (const Made& m : made) tags.push_back({m.sig, m.element});
  const tsupport::TempDir dir("tovrel_tagobj_");
  const std::string path = dir.file("made.icc");
  ptest::save(path, ptest::makeProfile(cmmSig("scnr"), CMM_SPACE_RGB, CMM_SPACE_LAB, tags));
  for (const Made& m : made) {
    SCOPED_TRACE(ptest::sigText(m.sig));
    std::string cmd = std::string(m.how) + " " + path + " " + ptest::sigHex(m.sig);
    // A curve is asked for one value and a pipeline for one point of three channels; what counts
    // is that the answer is not "none".
    if (std::string(m.how) == "trc") cmd += " 1 0.5";
    if (std::string(m.how) == "pipe") cmd += " 1 3 0.2 0.5 0.7";
    const auto out = ctest::lcmsOracle(cmd + "\n");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NE(out[0], "none");
    if (m.sig == cmmSig("desc")) {
      EXPECT_EQ(out[0], "text Test lut8");
    }
    if (m.sig == cmmSig("cprt")) {
      EXPECT_EQ(out[0], "text No rights!!");
    }
    if (m.sig == cmmSig("wtpt")) {
      EXPECT_EQ(out[0].substr(0, 6), "0.9642");
    }
  }
  made.push_back({0, "", data});
  made.push_back({0, "", ms10});
  made.push_back({0, "", ncol});
  made.push_back({0, "", other});
  for (const Made& m : made) {
    SCOPED_TRACE(ptest::sigText(m.sig) + " " + ptest::sigText(uint32_t(m.element[0]) << 24 | m.element[1] << 16 | m.element[2] << 8 | m.element[3]));
    Bytes again;
    uint32_t type = 0;
    EXPECT_EQ(readBack(m.element, uint32_t(m.element.size()), &again, &type), 0u);
    EXPECT_TRUE(again == m.element);
    // One byte less than the rule is refused, and the placeholder stays (types whose size is the
    // directory's have no rule to miss).
    const uint32_t t = uint32_t(m.element[0]) << 24 | m.element[1] << 16 | m.element[2] << 8 | m.element[3];
    if (t == cmmSig("text") || t == cmmSig("data") || t == cmmSig("zzzz")) continue;
    // The bytes are still complete here; just the directory size is one too small, so the refusal
    // comes from the size rule and not from the end of the stream.
    EXPECT_EQ(readBack(m.element, uint32_t(m.element.size() - 1), nullptr, &type), CMM_ERR_TAG_SHORT);
    EXPECT_EQ(type, cmmSig("none"));
  }
}

TEST_F(TagObjects, HostileElementsAreRefused) {
  // The count of live allocations before the cases; a refusal that kept memory would raise it.
  const long base = heap.live;
  struct Case {
    const char* name;
    Bytes element;
    uint32_t directory;
    uint32_t code;
  };
  auto be = [](std::initializer_list<uint32_t> words) {
    Bytes b;
    for (uint32_t w : words) ptest::be32(b, w);
    return b;
  };
  Bytes shortDesc = be({cmmSig("desc"), 0, 5});
  shortDesc.resize(90, 0);
  // Offset 32 is the end of these 32 bytes, so reading the first curve finds no data.
  Bytes hugeAb = be({cmmSig("mAB "), 0, 0x03030000, 32, 0, 0, 0, 0});
  Bytes manyAb = be({cmmSig("mAB "), 0, 0x11030000, 0, 0, 0, 0, 0});
  Bytes unicode = be({cmmSig("desc"), 0, 1, 0x41000000, 0x7fffffff});
  unicode.resize(120, 0);
  // 255 to the 16th lies near 2^128, so the table size overflows 64 bits as well. The 52 bytes are
  // the fixed part of a lut16.
  Bytes wideLut = be({cmmSig("mft2"), 0, 0x1003ff00});  // 16 inputs, 255 grid points
  wideLut.resize(52, 0);
  // The first block would end at 48 + 0x7ffffff0 = 0x80000020, above the largest signed 32-bit
  // value.
  Bytes ms10 = be({cmmSig("MS10"), 0, 48, 0x7ffffff0, 48, 0, 48, 0, 48, 0, 48, 0});
  // A curve count of 0x80000000 needs 2^32 bytes of entries, which is 0 in 32-bit arithmetic; a
  // size computed that way would come to 12 and match the 12-byte element.
  const Case cases[] = {
      {"curve count past the element", be({cmmSig("curv"), 0, 1000000}), 12, CMM_ERR_TAG_SHORT},
      {"curve count wrapping 32 bits", be({cmmSig("curv"), 0, 0x80000000}), 12, CMM_ERR_TAG_SHORT},
      {"short desc (the standard form's exact size)", shortDesc, 90, CMM_ERR_TAG_SHORT},
      {"lut16 table product past 32 bits", wideLut, 52, CMM_ERR_TAG_SHORT},
      {"lutAtoB curves outside", hugeAb, 32, CMM_ERR_READ},
      {"lutAtoB of 17 inputs", manyAb, 32, CMM_ERR_TAG_TYPE},
      {"desc Unicode count past the element", unicode, 120, CMM_ERR_TAG_SHORT},
      {"MS10 blocks past 31 bits", ms10, 0x7ffffff0, CMM_ERR_TAG_SHORT},
      {"directory size past the stream", be({cmmSig("zzzz"), 0, 1, 2}), 1000, CMM_ERR_READ},
      {"para type 9", be({cmmSig("para"), 0, 0x00090000, 1}), 16, CMM_ERR_TAG_TYPE},
      {"truncated signature", Bytes{'c', 'u'}, 12, CMM_ERR_READ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t type = 0;
    EXPECT_EQ(readBack(c.element, c.directory, nullptr, &type), c.code);
    EXPECT_EQ(type, cmmSig("none"));
    EXPECT_EQ(heap.live, base);
  }
}

}  // namespace
