// The element shapes the tag builders produce from hand-made tags, and the hostile tags they refuse
// (with the engine's codes, nothing appended, nothing leaked, also when allocations fail).
#include <gtest/gtest.h>

#include <cmath>

#include "color/cmm_elements.h"
#include "color/cmm_link_state.h"
#include "color/cmm_profile.h"
#include "color/cmm_spaces.h"
#include "color/cmm_tag_elements.h"
#include "tests/color/color_kit.h"
#include "tests/color/profile_kit.h"

namespace {

using ptest::be16;
using ptest::be32;
using ptest::Bytes;

Bytes curv(const std::vector<uint16_t>& entries) {
  Bytes b;
  be32(b, cmmSig("curv"));
  be32(b, 0);
  be32(b, uint32_t(entries.size()));
  for (uint16_t e : entries) be16(b, e);
  return b;
}

Bytes para(uint16_t type, const std::vector<double>& p) {
  Bytes b;
  be32(b, cmmSig("para"));
  be32(b, 0);
  be16(b, type);
  be16(b, 0);
  for (double v : p) be32(b, uint32_t(int32_t(std::lround(v * 65536))));
  return b;
}

Bytes xyz(double x, double y, double z) {
  Bytes b;
  be32(b, cmmSig("XYZ "));
  be32(b, 0);
  for (double v : {x, y, z}) be32(b, uint32_t(int32_t(std::lround(v * 65536))));
  return b;
}

void pad4(Bytes& b) {
  while (b.size() % 4) b.push_back(0);
}

// A lutAtoB/lutBtoA tag from its parts (empty vectors: absent).
struct AB {
  uint32_t type = cmmSig("mAB ");
  uint8_t in = 3, out = 3;
  std::vector<Bytes> a, m, b;
  std::vector<uint8_t> grid;  // empty: no CLUT
  uint8_t precision = 2;
  uint64_t values = 0;        // CLUT values written (default: the grid's product × out)
  bool matrix = false;
  Bytes build() const {
    Bytes t;
    be32(t, type);
    be32(t, 0);
    t.push_back(in);
    t.push_back(out);
    be16(t, 0);
    for (int i = 0; i < 5; ++i) be32(t, 0);
    auto curves = [&](const std::vector<Bytes>& set, size_t slot) {
      if (set.empty()) return;
      ptest::put32(t, 12 + 4 * slot, uint32_t(t.size()));
      for (const Bytes& c : set) {
        t.insert(t.end(), c.begin(), c.end());
        pad4(t);
      }
    };
    curves(b, 0);
    curves(m, 2);
    curves(a, 4);
    if (matrix) {
      ptest::put32(t, 16, uint32_t(t.size()));
      for (int i = 0; i < 12; ++i) be32(t, i % 4 == 0 && i < 9 ? 0x10000 : 0);
    }
    if (!grid.empty()) {
      ptest::put32(t, 24, uint32_t(t.size()));
      uint64_t nodes = 1;
      for (int i = 0; i < 16; ++i) t.push_back(i < int(grid.size()) ? grid[size_t(i)] : 0);
      for (uint8_t g : grid) nodes *= g;
      t.push_back(precision);
      t.push_back(0), t.push_back(0), t.push_back(0);
      const uint64_t n = values ? values : nodes * out;
      for (uint64_t k = 0; k < n; ++k)
        for (int j = 0; j < precision; ++j) t.push_back(uint8_t(k * 37));
      pad4(t);
    }
    return t;
  }
};

// A lut8/lut16 tag: tables of n and m entries (identity ramps), g grid points.
Bytes mft(bool wide, uint8_t in, uint8_t out, uint8_t g, uint16_t n, uint16_t m, bool identityMatrix = true,
          uint64_t nodes = 0) {
  Bytes t;
  be32(t, wide ? cmmSig("mft2") : cmmSig("mft1"));
  be32(t, 0);
  t.push_back(in);
  t.push_back(out);
  t.push_back(g);
  t.push_back(0);
  for (int i = 0; i < 9; ++i) be32(t, i % 4 == 0 ? 0x10000 : (identityMatrix ? 0 : 0x100));
  if (wide) {
    be16(t, n);
    be16(t, m);
  } else {
    n = m = 256;
  }
  auto ramp = [&](int count, int channels) {
    for (int c = 0; c < channels; ++c)
      for (int k = 0; k < count; ++k) {
        if (wide)
          be16(t, uint16_t(count > 1 ? k * 65535 / (count - 1) : 0));
        else
          t.push_back(uint8_t(k));
      }
  };
  ramp(n, in);
  if (!nodes) {
    nodes = 1;
    for (int i = 0; i < in && g; ++i) nodes *= g;
    if (!g) nodes = 0;
  }
  for (uint64_t k = 0; k < nodes * out; ++k) {
    if (wide)
      be16(t, uint16_t(k * 97));
    else
      t.push_back(uint8_t(k * 7));
  }
  ramp(m, out);
  return t;
}

class TagShapes : public ctest::Engine {
 protected:
  void TearDown() override {
    cmmHandleRelease(&ctx, &pipe);
    cmmHandleRelease(&ctx, &profile);
    cmmFree(&ctx, list);
    ctest::Engine::TearDown();
  }
  // Makes the profile of one tag (or several) and answers the first tag's entry.
  const uint32_t* load(uint32_t cls, uint32_t space, uint32_t pcs, const std::vector<ptest::Tag>& tags) {
    cmmHandleRelease(&ctx, &profile);
    cmmHandleRelease(&ctx, &pipe);
    cmmFree(&ctx, list);
    EXPECT_EQ(ptest::read(&ctx, &profile, ptest::makeProfile(cls, space, pcs, tags)), 0u);
    list = cmmTagList(&ctx, &profile);
    return list + 1;
  }
  uint32_t lut(const std::vector<ptest::Tag>& tags, uint32_t space = CMM_SPACE_RGB, int32_t direction = 1,
               uint32_t pcs = CMM_SPACE_LAB) {
    const uint32_t* e = load(cmmSig("prtr"), space, pcs, tags);
    cmmPipelineAddLutTag(&ctx, &pipe, &profile, e, direction, pcs == CMM_SPACE_LAB);
    const uint32_t code = cmmFailed(&ctx) ? error() : 0;
    clear();
    return code;
  }
  int32_t count() {
    cmmPipeline* p = pipe.payload ? static_cast<cmmPipeline*>(pipe.payload) : nullptr;
    return p ? p->count : 0;
  }
  cmmHandle& at(int32_t i) { return cmmPipelineElements(&ctx, &pipe)[i]; }
  std::vector<float> eval(const std::vector<float>& in, uint32_t outs) {
    std::vector<float> out(outs);
    cmmElementEvaluate(&ctx, &pipe, nullptr, uint32_t(in.size()), in.data(), outs, out.data());
    return out;
  }
  cmmHandle profile{}, pipe{};
  uint32_t* list = nullptr;
};

TEST_F(TagShapes, OneEntryCurveIsAGamma) {
  const uint32_t* e = load(cmmSig("mntr"), CMM_SPACE_GRAY, CMM_SPACE_XYZ, {{cmmSig("kTRC"), curv({0x0233})}});
  cmmPipelineAddTrc(&ctx, &pipe, &profile, 1, 1, &e);
  ASSERT_FALSE(cmmFailed(&ctx));
  ASSERT_EQ(pipe.tag, CMM_OBJ_PIPELINE);
  ASSERT_EQ(count(), 1);
  auto* c = static_cast<cmmCurves*>(at(0).payload);
  EXPECT_EQ(c->kind, CMM_CURVE_GAMMA);
  EXPECT_FLOAT_EQ(static_cast<float*>(c->table.data)[0], float(563.0 / 256.0 * 255.0));
  EXPECT_NEAR(eval({128}, 1)[0], 255.0 * std::pow(128.0 / 255.0, 563.0 / 256.0), 1e-3);
}

TEST_F(TagShapes, ParametricTypesOneAndTwoFollowTheIccFormulas) {
  struct Case {
    uint16_t type;
    std::vector<double> p;
    double (*f)(double);
  };
  const Case cases[] = {
      {1, {2.0, 1.25, -0.25}, [](double x) { return x >= 0.2 ? std::pow(1.25 * x - 0.25, 2.0) : 0.0; }},
      {2, {2.0, 1.25, -0.25, 0.1}, [](double x) { return x >= 0.2 ? std::pow(1.25 * x - 0.25, 2.0) + 0.1 : 0.1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const uint32_t* e = load(cmmSig("mntr"), CMM_SPACE_GRAY, CMM_SPACE_XYZ, {{cmmSig("kTRC"), para(c.type, c.p)}});
    cmmPipelineAddTrc(&ctx, &pipe, &profile, 1, 1, &e);
    ASSERT_FALSE(cmmFailed(&ctx));
    for (float x : {0.0f, 20.0f, 50.0f, 51.0f, 128.0f, 255.0f}) EXPECT_NEAR(eval({x}, 1)[0], 255 * c.f(x / 255.0), 3e-3) << x;  // s15Fixed16 parameters
    cmmHandleRelease(&ctx, &pipe);
    // The inverse of the flat piece is its break, never a division by zero.
    cmmPipelineAddTrc(&ctx, &pipe, &profile, 0, 1, &e);
    ASSERT_FALSE(cmmFailed(&ctx));
    EXPECT_NEAR(eval({float(255 * c.f(0))}, 1)[0], 0.2 * 255, 1e-3);
    EXPECT_NEAR(eval({float(255 * c.f(0.6))}, 1)[0], 0.6 * 255, 1e-2);
  }
}

TEST_F(TagShapes, LutAtoBElementCounts) {
  AB tag;
  tag.a = {curv({0, 65535}), curv({0, 65535}), curv({0, 65535})};
  tag.grid = {2, 3, 2};
  ASSERT_EQ(lut({{cmmSig("A2B0"), tag.build()}}), 0u);
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(at(0).tag, CMM_OBJ_PIPELINE);  // three curves side by side
  EXPECT_EQ(at(1).tag, CMM_OBJ_CLUT);
  // Empty curves add nothing; a matrix with B curves is two more.
  tag.a = {curv({}), curv({}), curv({})};
  tag.matrix = true;
  tag.b = {para(0, {1.0}), para(3, {2.4, 0.9, 0.1, 0.07, 0.04}), curv({})};
  ASSERT_EQ(lut({{cmmSig("A2B0"), tag.build()}}), 0u);
  ASSERT_EQ(count(), 3);
  EXPECT_EQ(at(0).tag, CMM_OBJ_CLUT);
  EXPECT_EQ(at(1).tag, CMM_OBJ_MATRIX);
  EXPECT_EQ(cmmElementOf(&at(1))->inputs, 3u);
  EXPECT_EQ(at(2).tag, CMM_OBJ_PIPELINE);
  // A lutBtoA runs B curves, matrix, M curves, CLUT, A curves.
  AB back;
  back.type = cmmSig("mBA ");
  back.b = {curv({0, 65535}), curv({0, 65535}), curv({0, 65535})};
  back.grid = {3, 3, 3};
  back.out = 4;
  back.a = {curv({0, 65535}), curv({0, 65535}), curv({0, 65535}), curv({0, 65535})};
  ASSERT_EQ(lut({{cmmSig("B2A0"), back.build()}}, CMM_SPACE_CMYK, 0), 0u);
  ASSERT_EQ(count(), 3);
  EXPECT_EQ(at(1).tag, CMM_OBJ_CLUT);
  EXPECT_EQ(cmmElementOf(&pipe)->outputs, 4u);
}

TEST_F(TagShapes, Lut16TableOnlyGrayForm) {
  // g = 0, one input, three outputs: input curve, channel repeat, output curves.
  const uint32_t code = lut({{cmmSig("A2B0"), mft(true, 1, 3, 0, 2, 4097)}}, CMM_SPACE_GRAY, 1, CMM_SPACE_XYZ);
  ASSERT_EQ(code, 0u);
  ASSERT_EQ(count(), 3);
  EXPECT_EQ(static_cast<cmmCurves*>(at(0).payload)->samples, 2);
  EXPECT_EQ(at(1).tag, CMM_OBJ_FUNCTION);
  EXPECT_EQ(cmmElementOf(&at(1))->outputs, 3u);
  EXPECT_EQ(static_cast<cmmCurves*>(at(2).payload)->samples, 4097);
  const auto v = eval({100}, 3);
  for (float x : v) EXPECT_NEAR(x, 100, 5e-3);
}

TEST_F(TagShapes, Lut8IdentityTablesLeaveTheClut) {
  ASSERT_EQ(lut({{cmmSig("A2B0"), mft(false, 3, 3, 2, 0, 0)}}), 0u);
  ASSERT_EQ(count(), 1);
  EXPECT_EQ(at(0).tag, CMM_OBJ_CLUT);
  ASSERT_EQ(lut({{cmmSig("A2B0"), mft(false, 3, 3, 2, 0, 0, false)}}), 0u);
  ASSERT_EQ(count(), 2);
  EXPECT_EQ(at(0).tag, CMM_OBJ_MATRIX);
}

TEST_F(TagShapes, Lut16LabScalingAtTheConnectionSide) {
  const Bytes tag = mft(true, 3, 3, 2, 2, 2);
  ASSERT_EQ(lut({{cmmSig("B2A0"), tag}}, CMM_SPACE_RGB, 0), 0u);
  ASSERT_GE(count(), 1);
  auto* first = static_cast<cmmCurves*>(at(0).payload);
  ASSERT_EQ(at(0).tag, CMM_OBJ_CURVES);
  EXPECT_EQ(first->samples, 3);
  EXPECT_FLOAT_EQ(static_cast<float*>(first->table.data)[6], float(255.0 * 65280 / 65535));
  ASSERT_EQ(lut({{cmmSig("A2B0"), tag}}, CMM_SPACE_RGB, 1), 0u);
  auto* last = static_cast<cmmCurves*>(at(count() - 1).payload);
  EXPECT_FLOAT_EQ(static_cast<float*>(last->table.data)[6], float(255.0 * 65535 / 65280));
  // Without a Lab connection there is no scaling.
  ASSERT_EQ(lut({{cmmSig("B2A0"), tag}}, CMM_SPACE_RGB, 0, CMM_SPACE_XYZ), 0u);
  EXPECT_EQ(at(0).tag, CMM_OBJ_CURVES);
  EXPECT_EQ(static_cast<cmmCurves*>(at(0).payload)->samples, 2);
}

TEST_F(TagShapes, ColorantRowsAreRescaledToD50) {
  const uint32_t* e0 = load(cmmSig("mntr"), CMM_SPACE_RGB, CMM_SPACE_XYZ,
                            {{cmmSig("rXYZ"), xyz(0.44, 0.23, 0.015)},
                             {cmmSig("gXYZ"), xyz(0.39, 0.74, 0.1)},
                             {cmmSig("bXYZ"), xyz(0.15, 0.08, 0.72)}});
  const uint32_t* e[3] = {e0, e0 + 3, e0 + 6};  // Y sums to 1.05
  cmmPipelineAddColorantMatrix(&ctx, &pipe, &profile, 1, e);
  ASSERT_FALSE(cmmFailed(&ctx));
  const auto w = eval({255, 255, 255}, 3);
  EXPECT_NEAR(w[0], 122.9355f, 1e-3f);
  EXPECT_NEAR(w[1], 127.5f, 1e-4f);
  EXPECT_NEAR(w[2], 105.17474f, 1e-3f);
  cmmHandleRelease(&ctx, &pipe);
  cmmPipelineAddColorantMatrix(&ctx, &pipe, &profile, 0, e);
  ASSERT_FALSE(cmmFailed(&ctx));
  const auto rgb = eval({122.9355f, 127.5f, 105.17474f}, 3);
  for (float v : rgb) EXPECT_NEAR(v, 255, 1e-2);
}

TEST_F(TagShapes, WhiteBlackGrayAndLinkState) {
  const uint32_t* e = load(cmmSig("mntr"), CMM_SPACE_RGB, CMM_SPACE_XYZ,
                           {{cmmSig("wtpt"), xyz(0.9505, 1.0, 1.089)}, {cmmSig("bkpt"), xyz(0.01, 0.012, 0.009)}});
  const uint32_t* k = e + 3;
  cmmPipelineAddMediaWhite(&ctx, &pipe, 1, e, &profile);
  cmmPipelineAddMediaWhite(&ctx, &pipe, 0, e, &profile);
  ASSERT_FALSE(cmmFailed(&ctx));
  ASSERT_EQ(count(), 2);
  // The media white, scaled to D50 and back.
  const auto out = eval({122.9355f, 127.5f, 105.17474f}, 3);
  EXPECT_NEAR(out[0], 122.9355f, 1e-3f);
  EXPECT_NEAR(out[2], 105.17474f, 1e-3f);
  cmmHandleRelease(&ctx, &pipe);
  cmmPipelineAddMediaWhite(&ctx, &pipe, 1, e, &profile);
  const auto media = eval({122.9355f, 127.5f, 105.17474f}, 3);
  EXPECT_NEAR(media[0], 0.9505f * 127.5f, 2e-3f);
  cmmHandleRelease(&ctx, &pipe);
  // Black point: side 1 removes it, side 0 puts it back.
  cmmPipelineAddBlackPoint(&ctx, &pipe, 0, k, &profile);
  const auto lifted = eval({0, 0, 0}, 3);
  EXPECT_NEAR(lifted[1], 0.012f * 127.5f, 1e-3f);
  cmmPipelineAddBlackPoint(&ctx, &pipe, 1, k, &profile);
  const auto black = eval({30, 40, 50}, 3);
  EXPECT_NEAR(black[1], 40, 1e-3);
  cmmHandleRelease(&ctx, &pipe);

  cmmLinkState state;
  cmmLinkStateInit(&ctx, 2, &state);
  EXPECT_EQ(state.profileCount, 2);
  EXPECT_EQ(state.currentSpace, 0u);
  EXPECT_EQ(state.intent, -1);
  EXPECT_EQ(state.pipeline.payload, nullptr);
  EXPECT_EQ(state.sequence, nullptr);
  state.currentSpace = CMM_SPACE_XYZ;
  cmmPipelineAddGrayToPcs(&ctx, &state);
  cmmPipelineAddPcsToGray(&ctx, CMM_SPACE_XYZ, &state);
  state.currentSpace = CMM_SPACE_LAB;
  cmmPipelineAddGrayToPcs(&ctx, &state);
  ASSERT_FALSE(cmmFailed(&ctx));
  float g = 200, lab[3];
  cmmElementEvaluate(&ctx, &state.pipeline, nullptr, 1, &g, 3, lab);
  EXPECT_NEAR(lab[0], 200, 1e-3);
  EXPECT_EQ(lab[1], 128);
  cmmHandleRelease(&ctx, &state.pipeline);

  float in[3] = {10, 20, 30}, o[3];
  cmmPerceptualBlackAdd(&ctx, in, o, nullptr);
  cmmPerceptualBlackRemove(&ctx, o, o, nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(o[i], in[i], 0.05);
  const float zero[3] = {0, 0, 0};
  cmmPerceptualBlackAdd(&ctx, zero, o, nullptr);
  EXPECT_FLOAT_EQ(o[1], 0.4435725f);
}

struct Refused {
  const char* name;
  std::vector<ptest::Tag> tags;
  uint32_t space;
  uint32_t code;
};

std::vector<Refused> refusedCases() {
  AB zeroGrid;
  zeroGrid.grid = {2, 0, 2};
  AB oneGrid;
  oneGrid.grid = {2, 1, 2};
  AB huge;
  huge.grid = {255, 255, 255};
  huge.values = 10;
  AB wide;
  wide.in = 4;
  wide.grid = {2, 2, 2, 2};
  AB many;
  many.in = 17;
  AB noClut;
  noClut.out = 4;
  noClut.a = {curv({}), curv({}), curv({})};
  AB outside;
  outside.a = {curv({}), curv({}), curv({})};
  outside.grid = {2, 2, 2};
  Bytes outsideTag = outside.build();
  ptest::put32(outsideTag, 24, 0x7ffffff0);
  AB badCurve;
  badCurve.a = {curv({}), xyz(0, 0, 0), curv({})};
  badCurve.grid = {2, 2, 2};
  AB badPara;
  badPara.a = {curv({}), para(7, {1, 2, 3}), curv({})};
  badPara.grid = {2, 2, 2};
  Bytes truncatedCurve = curv(std::vector<uint16_t>(1000, 7));
  AB cut;
  cut.a = {truncatedCurve, curv({}), curv({})};
  cut.grid = {2, 2, 2};
  Bytes cutAb = cut.build();
  cutAb.resize(400);
  Bytes hugeCount = curv({1, 2, 3});
  ptest::put32(hugeCount, 8, 0xffffffff);
  AB hugeCurve;
  hugeCurve.a = {hugeCount, curv({}), curv({})};
  hugeCurve.grid = {2, 2, 2};
  Bytes lut8 = mft(false, 3, 3, 2, 0, 0);
  lut8.resize(600);
  return {
      {"lutAtoB grid of 0", {{cmmSig("A2B0"), zeroGrid.build()}}, CMM_SPACE_RGB, CMM_ERR_TAG_TYPE},
      {"lutAtoB grid of 1", {{cmmSig("A2B0"), oneGrid.build()}}, CMM_SPACE_RGB, CMM_ERR_TAG_TYPE},
      {"lut16 grid of 1", {{cmmSig("A2B0"), mft(true, 3, 3, 1, 2, 2)}}, CMM_SPACE_RGB, CMM_ERR_TAG_TYPE},
      {"CLUT product past the tag", {{cmmSig("A2B0"), huge.build()}}, CMM_SPACE_RGB, CMM_ERR_TAG_SHORT},
      {"lut16 CLUT product past the tag", {{cmmSig("A2B0"), mft(true, 3, 3, 255, 2, 2, true, 4)}}, CMM_SPACE_RGB,
       CMM_ERR_TAG_SHORT},
      {"lut16 CLUT product beyond 32 bits", {{cmmSig("A2B0"), mft(true, 4, 3, 255, 2, 2, true, 4)}}, CMM_SPACE_CMYK,
       CMM_ERR_TAG_SHORT},
      {"lut8 tables past the tag", {{cmmSig("A2B0"), lut8}},
       CMM_SPACE_RGB, CMM_ERR_TAG_SHORT},
      {"four inputs in an RGB profile", {{cmmSig("A2B0"), wide.build()}}, CMM_SPACE_RGB, CMM_ERR_TAG_TYPE},
      {"17 inputs", {{cmmSig("A2B0"), many.build()}}, CMM_SPACE_RGB, CMM_ERR_TAG_TYPE},
      {"channel change without a CLUT", {{cmmSig("A2B0"), noClut.build()}}, CMM_SPACE_RGB, CMM_ERR_TAG_TYPE},
      {"not a lookup table", {{cmmSig("A2B0"), xyz(1, 1, 1)}}, CMM_SPACE_RGB, CMM_ERR_TAG_TYPE},
      {"CLUT offset outside the tag", {{cmmSig("A2B0"), outsideTag}}, CMM_SPACE_RGB, CMM_ERR_READ},
      {"curve of another type", {{cmmSig("A2B0"), badCurve.build()}}, CMM_SPACE_RGB, CMM_ERR_CURVE_TYPE},
      {"parametric type 7", {{cmmSig("A2B0"), badPara.build()}}, CMM_SPACE_RGB, CMM_ERR_CURVE_TYPE},
      {"truncated curve", {{cmmSig("A2B0"), cutAb}}, CMM_SPACE_RGB, CMM_ERR_READ},
      {"curve count past the tag", {{cmmSig("A2B0"), hugeCurve.build()}}, CMM_SPACE_RGB, CMM_ERR_READ},
      {"tag too short for its counts", {{cmmSig("A2B0"), Bytes{'m', 'A', 'B', ' ', 0, 0, 0, 0, 3}}}, CMM_SPACE_RGB,
       CMM_ERR_READ},
  };
}

TEST_F(TagShapes, HostileTagsAreRefused) {
  const long base = heap.live;
  for (const Refused& c : refusedCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lut(c.tags, c.space), c.code);
    EXPECT_EQ(pipe.payload, nullptr);
    cmmHandleRelease(&ctx, &profile);
    cmmFree(&ctx, list);
    list = nullptr;
    EXPECT_EQ(heap.live, base);
  }
  // A truncated TRC, a curve type that is none and a singular colorant matrix on the output side.
  Bytes cut = curv({1, 2, 3, 4});
  cut.resize(15);
  const uint32_t* e = load(cmmSig("mntr"), CMM_SPACE_GRAY, CMM_SPACE_XYZ,
                           {{cmmSig("kTRC"), cut},
                            {cmmSig("gTRC"), xyz(1, 1, 1)}});
  cmmPipelineAddTrc(&ctx, &pipe, &profile, 1, 1, &e);
  EXPECT_EQ(error(), CMM_ERR_READ);
  clear();
  const uint32_t* g = e + 3;
  cmmPipelineAddTrc(&ctx, &pipe, &profile, 1, 1, &g);
  EXPECT_EQ(error(), CMM_ERR_CURVE_TYPE);
  clear();
  const uint32_t* s0 = load(cmmSig("mntr"), CMM_SPACE_RGB, CMM_SPACE_XYZ,
                            {{cmmSig("rXYZ"), xyz(0.4, 0.2, 0.1)},
                             {cmmSig("gXYZ"), xyz(0.4, 0.2, 0.1)},
                             {cmmSig("bXYZ"), xyz(0.1, 0.6, 0.7)}});
  const uint32_t* s[3] = {s0, s0 + 3, s0 + 6};
  cmmPipelineAddColorantMatrix(&ctx, &pipe, &profile, 0, s);
  EXPECT_EQ(error(), CMM_ERR_SINGULAR);
  EXPECT_EQ(pipe.payload, nullptr);
  clear();
}

TEST_F(TagShapes, AllocationFailuresAppendNothing) {
  AB tag;
  tag.a = {curv({0, 65535}), para(3, {2.4, 0.9, 0.1, 0.07, 0.04}), curv({0, 100, 65535})};
  tag.grid = {3, 3, 3};
  tag.matrix = true;
  tag.b = {curv({0, 65535}), curv({}), curv({7})};
  const uint32_t* e = load(cmmSig("prtr"), CMM_SPACE_RGB, CMM_SPACE_LAB, {{cmmSig("A2B0"), tag.build()}});
  // An existing pipeline keeps its one element whatever fails.
  cmmFunctionElementCreate(&ctx, &pipe, cmmLabToLegacy16, 3, 3, 0, nullptr);
  cmmHandle element = pipe;
  cmmPipelineCreate(&ctx, &pipe, 0, 0, 1, &element);
  ASSERT_FALSE(cmmFailed(&ctx));
  bool succeeded = false;
  for (long n = 1; n < 200 && !succeeded; ++n) {
    heap.failNext(n);
    cmmPipelineAddLutTag(&ctx, &pipe, &profile, e, 1, 1);
    heap.failAt = 0;
    if (!cmmFailed(&ctx)) {
      succeeded = true;
      EXPECT_EQ(count(), 1 + 4);
      break;
    }
    EXPECT_EQ(error(), CMM_ERR_NOMEM) << n;
    EXPECT_EQ(count(), 1) << n;
    clear();
  }
  EXPECT_TRUE(succeeded);
}

}  // namespace
