// Functor networks: one table of functor kinds (arithmetic, comparisons and logic with 0 as true,
// Value parameters, Split, the polar forms), every colour-space kind against a direct call of its
// engine conversion, the list rules (serial, parallel, distribute, items, Type 4, Calls, cached
// constants, written Values, clones) and the refusals of cycles, forward references and hostile counts.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "color/cmm_buffer.h"
#include "color/cmm_elements.h"
#include "color/wcs/cmm_ciecam02.h"
#include "color/wcs/cmm_formulas.h"
#include "color/wcs/cmm_functor.h"
#include "tests/color/functor_kit.h"

namespace {

using Floats = std::vector<float>;

// Parsed documents stay in the base class until TearDown, but a network belongs to the test that
// builds it and is released there. build() hands back the error code and clears the pending error,
// so a later cmmFailed() speaks of the calls made after the build.
class Functors : public ftest::Networks {};

// One functor with its inputs and expected outputs. The length of out does double duty as the
// output count the functor must report, so an empty out states that the kind produces nothing.
struct KindCase {
  const char* what;
  std::string functor;  // the Functor element
  Floats in;
  Floats out;
  float tolerance;
};

std::string fn(const std::string& id, const std::string& attrs = "") {
  return "<Functor FunctorID=\"" + id + "\" " + attrs + "/>";
}

// Truth is inverted throughout: 0 means true and 1 false. The XDim of Select counts the index as
// well, so with XDim 4 and index 1 the result is the third input, 20; an index outside the choices
// gives 0. A divisor too close to 0 is replaced by 1e-6 with its sign kept, so 1 / -1e-9 gives
// -1e6. Value reads the numbers after the colon, taking a word or a missing number as 0.
// Tolerances are scaled by the expected size, so 1e-6 on 1e6 allows an error of 1.
const KindCase kKindCases[] = {
    {"select picks the input after the index", fn("Select", "XDim=\"4\""), {1, 10, 20, 30}, {20}, 0},
    {"select past the end", fn("Select", "XDim=\"4\""), {3, 10, 20, 30}, {0}, 0},
    {"select truncates toward zero", fn("Select", "XDim=\"4\""), {-0.5f, 10, 20, 30}, {10}, 0},
    {"select with a true condition takes the first", fn("Select", "XDim=\"3\""), {0, 7, 8}, {7}, 0},
    {"select with a negative index", fn("Select", "XDim=\"3\""), {-2, 7, 8}, {0}, 0},
    {"less holds: 0", fn("Less"), {1, 2}, {0}, 0},
    {"less fails: 1", fn("Less"), {2, 1}, {1}, 0},
    {"less of equals: 1", fn("Less"), {2, 2}, {1}, 0},
    {"less or equal of equals: 0", fn("LessOrEqual"), {2, 2}, {0}, 0},
    {"more holds: 0", fn("More"), {3, 2}, {0}, 0},
    {"more of equals: 1", fn("More"), {2, 2}, {1}, 0},
    {"more or equal of equals: 0", fn("MoreOrEqual"), {2, 2}, {0}, 0},
    {"more or equal fails: 1", fn("MoreOrEqual"), {1, 2}, {1}, 0},
    {"or with one true: 0", fn("Or", "XDim=\"2\""), {0, 1}, {0}, 0},
    {"or of falses: 1", fn("Or", "XDim=\"2\""), {1, 5}, {1}, 0},
    {"or of nothing: 1", fn("Or"), {}, {1}, 0},
    {"and with one false: 1", fn("And", "XDim=\"2\""), {0, 1}, {1}, 0},
    {"and of trues: 0", fn("And", "XDim=\"2\""), {0, 0}, {0}, 0},
    {"and of nothing: 0", fn("And"), {}, {0}, 0},
    {"divide", fn("Divide"), {6, 3}, {2}, 0},
    {"divide by 0", fn("Divide"), {1, 0}, {1e6f}, 1e-6f},
    {"divide by a tiny negative", fn("Divide"), {1, -1e-9f}, {-1e6f}, 1e-6f},
    {"difference", fn("Difference"), {5, 3}, {2}, 0},
    {"multiply", fn("Multiply", "XDim=\"3\""), {2, 3, 4}, {24}, 0},
    {"multiply of nothing", fn("Multiply"), {}, {1}, 0},
    {"add", fn("Add", "XDim=\"3\""), {2, 3, 4}, {9}, 0},
    {"max", fn("Max", "XDim=\"3\""), {2, 7, 4}, {7}, 0},
    {"min", fn("Min", "XDim=\"3\""), {2, -7, 4}, {-7}, 0},
    {"gamma", fn("Gamma"), {4, 0.5f}, {2}, 1e-6f},
    {"gamma of a negative base", fn("Gamma"), {-8, 1.0f / 3}, {-2}, 1e-5f},
    {"clip", fn("Clip", "XDim=\"3\""), {-5, 300, 42}, {0, 255, 42}, 0},
    {"contrast at 0", fn("Contrast"), {0, 0.3f, 0.4f}, {0}, 1e-6f},
    {"contrast at 1", fn("Contrast"), {1, 0.3f, 0.4f}, {1}, 1e-6f},
    {"contrast at the midpoint", fn("Contrast"), {0.5f, 0.5f, 1}, {0.5f}, 1e-6f},
    {"contrast of width 0", fn("Contrast"), {0.5f, 0.5f, 0}, {0.5f}, 1e-6f},
    {"contrast clamps the value", fn("Contrast"), {7, 0.2f, 0.3f}, {1}, 1e-6f},
    {"colour shift with B equal to R moves A onto T",
     fn("ColorShift"),
     {50, 20, 30, 60, 40, 90, 60, 40, 90, 70, 10, 200, 1, 1, 1, 1, 1, 1},
     {70, 10, 200, 60, 40, 90},
     2e-4f},
    {"colour shift with zero weights moves A onto T",
     fn("ColorShift"),
     {50, 20, 30, 60, 40, -400, 20, 50, 10, 70, 10, -160, 0, 0, 0, 0, 0, 0},
     {76, 8, 200, 60, 40, -400},
     2e-4f},
    {"watch copies", fn("Watch", "YDim=\"2\" Line=\"17\""), {7, 8}, {7, 8}, 0},
    {"split repeats", fn("Split", "XDim=\"2\" YDim=\"5\""), {1, 2}, {1, 2, 1, 2, 1}, 0},
    {"value with a label", fn("Value", "YDim=\"3\" Parameter=\"white: 50 0 0\""), {}, {50, 0, 0}, 0},
    {"value with two numbers", fn("Value", "YDim=\"3\" Parameter=\"c:  50   7\""), {}, {50, 7, 0}, 0},
    {"value without a colon", fn("Value", "YDim=\"3\" Parameter=\"50 7 1\""), {}, {0, 0, 0}, 0},
    {"value with a word", fn("Value", "YDim=\"3\" Parameter=\"c: 1 abc 3\""), {}, {1, 0, 3}, 0},
    {"value stops at YDim", fn("Value", "YDim=\"2\" Parameter=\"c: 1 2 3\""), {}, {1, 2}, 0},
    {"lab to lch", fn("Lab2Lch"), {50, 0, 50}, {50, 50, 90}, 2e-4f},
    {"lch to lab", fn("Lch2Lab"), {50, 50, 90}, {50, 0, 50}, 2e-4f},
    {"jab to jch in the third quadrant", fn("Jab2Jch"), {40, -10, -10}, {40, 14.142136f, 225}, 2e-3f},
    {"unknown kind produces nothing", fn("Nothing", "YDim=\"2\""), {1, 2}, {}, 0},
};

TEST_F(Functors, KindsTable) {
  for (const KindCase& c : kKindCases) {
    SCOPED_TRACE(c.what);
    cmmHandle net{};
    ASSERT_EQ(build(procedure(c.functor), &net), 0u);
    // The path {0} evaluates the first entry of the entry list by itself, with plain numbers and
    // without the Lab decoding and encoding of the root. For the unknown kind this asks for no
    // outputs, the loop below is empty, and the count check carries the row.
    const Floats y = evalAt(&net, {0}, c.in, uint32_t(c.out.size()));
    EXPECT_FALSE(cmmFailed(&ctx));
    for (size_t i = 0; i < c.out.size(); ++i) {
      const float tol = c.tolerance * std::max(1.0f, std::fabs(c.out[i]));
      EXPECT_NEAR(y[i], c.out[i], tol) << "output " << i;
    }
    uint32_t in = 0, out = 0;
    ASSERT_TRUE(cmmFunctorCounts(&net, std::vector<int32_t>{0}.data(), 1, &in, &out));
    EXPECT_EQ(out, c.out.size());
    cmmHandleRelease(&ctx, &net);
  }
}

TEST_F(Functors, KindsRowsAndCounts) {
  // Pins the order of the kind table at both of these positions as well as the id of Curve:
  // inserting a kind before them would shift the numbers. The lookup takes the name's length as
  // its second argument.
  EXPECT_STREQ(kCmmFunctorKinds[0].name, "Call");
  EXPECT_STREQ(kCmmFunctorKinds[36].name, "XYZ2Lab");
  EXPECT_EQ(cmmFunctorKindFind("Curve", 5)->id, 19u);
  EXPECT_EQ(cmmFunctorKindFind("curve", 5), nullptr);  // case-sensitive
  // Shows which attributes a kind listens to. ColorShift and PureColor have fixed widths whatever
  // the attributes say, Clip takes both counts from XDim and ignores YDim, Add always has one
  // output, and Value has YDim outputs and no inputs. The kind comes from FunctorID and not from
  // the element's name, so the Linear element counts as a Divide, while an element without an id
  // counts 0 and 0.
  struct {
    const char* functor;
    uint32_t in, out;
  } rows[] = {{"<Functor FunctorID=\"ColorShift\" XDim=\"2\" YDim=\"2\"/>", 18, 6},
              {"<Functor FunctorID=\"PureColor\"/>", 31, 6},
              {"<Functor FunctorID=\"Clip\" XDim=\"4\" YDim=\"9\"/>", 4, 4},
              {"<Functor FunctorID=\"Add\" XDim=\"5\" YDim=\"9\"/>", 5, 1},
              {"<Functor FunctorID=\"Value\" XDim=\"5\" YDim=\"4\"/>", 0, 4},
              {"<Functor FunctorID=\"XYZ2Jab\"/>", 3, 3},
              {"<Linear FunctorID=\"Divide\"/>", 2, 1},
              {"<Functor FunctorID=\"Curve\" XDim=\"2\" Size=\"3\"/>", 2, 2},
              {"<Functor/>", 0, 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.functor);
    cmmHandle net{};
    ASSERT_EQ(build(procedure(r.functor), &net), 0u);
    uint32_t in = 0, out = 0;
    ASSERT_TRUE(cmmFunctorCounts(&net, std::vector<int32_t>{0}.data(), 1, &in, &out));
    EXPECT_EQ(in, r.in);
    EXPECT_EQ(out, r.out);
    cmmHandleRelease(&ctx, &net);
  }
}

TEST_F(Functors, ColourSpaceKindsMatchTheEngine) {
  // The direct route a kind must agree with: encode plain numbers, convert, decode back. A null
  // step is skipped because sRGB is already on the engine's 0 to 255 scale. Luv, Lab and Jab share
  // one encoder and decoder, as do the polar spaces. lo and hi bound the random inputs in plain
  // units, channel by channel.
  struct Row {
    const char* kind;
    cmmFunction encode, convert, decode;
    float lo[3], hi[3];
  } rows[] = {
      {"Luv2Lch", cmmEncodeLab, cmmLabToLch, cmmDecodeLch, {0, -80, -80}, {100, 80, 80}},
      {"Lab2Lch", cmmEncodeLab, cmmLabToLch, cmmDecodeLch, {0, -80, -80}, {100, 80, 80}},
      {"Jab2Jch", cmmEncodeLab, cmmLabToLch, cmmDecodeLch, {0, -80, -80}, {100, 80, 80}},
      {"Lch2Luv", cmmEncodeLch, cmmLchToLab, cmmDecodeLab, {0, 0, 0}, {100, 90, 360}},
      {"Lch2Lab", cmmEncodeLch, cmmLchToLab, cmmDecodeLab, {0, 0, 0}, {100, 90, 360}},
      {"Jch2Jab", cmmEncodeLch, cmmLchToLab, cmmDecodeLab, {0, 0, 0}, {100, 90, 360}},
      {"Luv2XYZ", cmmEncodeLab, cmmLuvToXyz, cmmDecodeXyz, {1, -60, -60}, {100, 60, 60}},
      {"XYZ2Luv", cmmEncodeXyz, cmmXyzToLuv, cmmDecodeLab, {0.01f, 0.01f, 0.01f}, {0.95f, 1, 0.8f}},
      {"Jab2XYZ", cmmEncodeLab, cmmCam02Inverse, cmmDecodeXyz, {1, -40, -40}, {100, 40, 40}},
      {"XYZ2Jab", cmmEncodeXyz, cmmCam02Forward, cmmDecodeLab, {0.01f, 0.01f, 0.01f}, {0.95f, 1, 0.8f}},
      {"sRGB2XYZ", nullptr, cmmSrgbToXyz, cmmDecodeXyz, {0, 0, 0}, {255, 255, 255}},
      {"XYZ2sRGB", cmmEncodeXyz, cmmXyzToSrgb, nullptr, {0.01f, 0.01f, 0.01f}, {0.95f, 1, 0.8f}},
      {"Lab2XYZ", cmmEncodeLab, cmmLabToXyz, cmmDecodeXyz, {0, -80, -80}, {100, 80, 80}},
      {"XYZ2Lab", cmmEncodeXyz, cmmXyzToLab, cmmDecodeLab, {0.01f, 0.01f, 0.01f}, {0.95f, 1, 0.8f}},
  };
  std::mt19937 rng(63);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.kind);
    cmmHandle net{};
    ASSERT_EQ(build(procedure(fn(r.kind)), &net), 0u);
    for (int k = 0; k < 40; ++k) {
      Floats x(3);
      for (int i = 0; i < 3; ++i) x[i] = std::uniform_real_distribution<float>(r.lo[i], r.hi[i])(rng);
      float a[3] = {x[0], x[1], x[2]}, b[3];
      if (r.encode) r.encode(&ctx, a, a, nullptr);
      r.convert(&ctx, a, b, nullptr);
      if (r.decode) r.decode(&ctx, b, b, nullptr);
      const Floats y = evalAt(&net, {0}, x, 3);
      // Compares for equality without a tolerance, so the functor has to go through the same float
      // steps as the direct calls. A mathematically equal shortcut on either side could fail here
      // by a last bit.
      for (int i = 0; i < 3; ++i) EXPECT_EQ(y[i], b[i]) << "channel " << i << " of " << x[0] << " " << x[1];
    }
    cmmHandleRelease(&ctx, &net);
  }
  // The steps' own rules: the clamps of the decoders and the whole turns of the hue.
  const float enc[3] = {-1, 300, 128};
  float out[3];
  // The Lab decoder first clamps to 0 to 255 and then takes 128 off a and b, so 300 becomes 255 -
  // 128 = 127 and 128 becomes 0. For polar colours -63.75 * 360 / 255 is -90 degrees, which one
  // whole turn makes 270. XYZ runs at 2 / 255 per unit: 127.5 gives 1, and 400 is held at 255 and
  // gives 2.
  cmmDecodeLab(&ctx, enc, out, nullptr);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 127);
  EXPECT_EQ(out[2], 0);
  const float lch[3] = {300, 300, -63.75f};
  cmmDecodeLch(&ctx, lch, out, nullptr);
  EXPECT_EQ(out[0], 100);
  EXPECT_NEAR(out[1], 181.01933f, 1e-4);
  EXPECT_NEAR(out[2], 270, 1e-3);
  const float xyz[3] = {-3, 127.5f, 400};
  cmmDecodeXyz(&ctx, xyz, out, nullptr);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[2], 2);
}

TEST_F(Functors, ListCounts) {
  // Type 1 is serial: an item consumes inputs from the front, puts its outputs there and leaves
  // the rest for the next item. {5, 3, 10} becomes {2, 10} after Difference and {12} after Add, so
  // the list needs 3 inputs although both items take 2. Type 2 is parallel and deals out
  // consecutive inputs: -5 goes to Clip, 1 and 2 go to Add. Type 3 distributes, so Add and
  // Multiply both see {2, 3, 4} and give 9 and 24.
  struct Row {
    const char* what;
    std::string list;
    uint32_t in, out;
    Floats x, y;
  } rows[] = {
      {"serial of two 2-to-1 functors", procedure(fn("Difference") + fn("Add", "XDim=\"2\"")), 3, 1, {5, 3, 10}, {12}},
      {"serial named Serial", "<Procedure><ObjectList Type=\"1\"><Serial>" + fn("Difference") + fn("Add", "XDim=\"2\"") +
                                  "</Serial></ObjectList></Procedure>",
       3, 1, {5, 3, 10}, {12}},
      {"parallel of a 1- and a 2-input functor", procedure(fn("Clip", "XDim=\"1\"") + fn("Add", "XDim=\"2\""), "2"), 3,
       2, {-5, 1, 2}, {0, 3}},
      {"distribute of two 3-input functors",
       procedure(fn("Add", "XDim=\"3\"") + fn("Multiply", "XDim=\"3\""), "3"), 3, 2, {2, 3, 4}, {9, 24}},
      {"serial keeps what an item leaves", procedure(fn("Clip", "XDim=\"1\"") + fn("Watch", "YDim=\"3\"")), 3, 3,
       {-5, 1, 2}, {0, 1, 2}},
      {"serial of a widening item", procedure(fn("Split", "XDim=\"1\" YDim=\"3\"") + fn("Add", "XDim=\"3\"")), 1, 1,
       {2}, {6}},
      {"a Type 4 list is skipped",
       procedure(fn("Add", "XDim=\"2\"") + "<ObjectList Type=\"4\">" + fn("Multiply", "XDim=\"9\"") + "</ObjectList>"),
       2, 1, {2, 3}, {5}},
      {"an empty list", procedure(""), 0, 0, {1, 2, 3}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    cmmHandle net{};
    ASSERT_EQ(build(r.list, &net), 0u);
    uint32_t in = 0, out = 0;
    ASSERT_TRUE(cmmFunctorCounts(&net, nullptr, 0, &in, &out));
    EXPECT_EQ(in, r.in);
    EXPECT_EQ(out, r.out);
    const Floats y = evalAt(&net, {}, r.x, uint32_t(r.y.size()));
    for (size_t i = 0; i < r.y.size(); ++i) EXPECT_EQ(y[i], r.y[i]) << i;
    cmmHandleRelease(&ctx, &net);
  }
}

TEST_F(Functors, ItemsComputeArguments) {
  // Two Values of three give the element six inputs on every evaluation.
  cmmHandle net{};
  // Three entries of a parallel list, addressed below by paths {0}, {1} and {2}. Nested items feed
  // the functor around them, and their widths override its own XDim: the last Add says XDim 0 but
  // receives two values from Watch and one from Value. With inputs 7 and 8 it sums 7 + 8 + 100 =
  // 115, and its input count is the 2 that Watch needs.
  ASSERT_EQ(build(procedure("<Functor FunctorID=\"Watch\">" + fn("Value", "YDim=\"3\" Parameter=\"a: 1 2 3\"") +
                            fn("Value", "YDim=\"3\" Parameter=\"b: 4 5 6\"") + "</Functor>" +
                            "<Functor FunctorID=\"Add\">" + fn("Value", "YDim=\"3\" Parameter=\"a: 1 2 3\"") +
                            fn("Value", "YDim=\"3\" Parameter=\"b: 4 5 6\"") + "</Functor>" +
                            "<Functor FunctorID=\"Add\" XDim=\"0\">" + fn("Watch", "YDim=\"2\"") +
                            fn("Value", "YDim=\"1\" Parameter=\"c: 100\"") + "</Functor>",
                        "2"),
                  &net),
            0u);
  uint32_t in = 0, out = 0;
  ASSERT_TRUE(cmmFunctorCounts(&net, std::vector<int32_t>{0}.data(), 1, &in, &out));
  EXPECT_EQ(in, 0u);
  EXPECT_EQ(out, 3u);  // a Watch is as wide as its last item
  ASSERT_TRUE(cmmFunctorCounts(&net, std::vector<int32_t>{2}.data(), 1, &in, &out));
  EXPECT_EQ(in, 2u);
  EXPECT_EQ(out, 1u);
  // Runs twice because a functor without inputs may be computed once and kept as a constant; the
  // second round must give the same answers as the first.
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(evalAt(&net, {0}, {}, 3), (Floats{1, 2, 3}));
    EXPECT_EQ(evalAt(&net, {1}, {}, 1), (Floats{21}));
    // The distribute of the items hands both of them the functor's inputs.
    EXPECT_EQ(evalAt(&net, {2}, {7, 8}, 1), (Floats{115}));
  }
  cmmHandleRelease(&ctx, &net);
}

TEST_F(Functors, CallsResolveToEarlierTargets) {
  cmmHandle net{};
  // The entry list is serial. Add turns {10, 20, 30} into {30, 30}, and its Call makes that {60}.
  // The distribute list hands 60 to both Watches, giving {60, 60}. The Call to the pair takes one
  // input, doubles it and leaves the other 60 behind, which makes {60, 60, 60}. A Call has the
  // counts of its target, so path {1} reports 2 in and 1 out like the Add.
  const std::string text = procedure(fn("Add", "XDim=\"2\" InfoText=\"sum\"") + fn("Call", "InfoText=\"sum\"") +
                                     "<ObjectList Type=\"3\" InfoText=\"pair\">" + fn("Watch", "YDim=\"1\"") +
                                     fn("Watch", "YDim=\"1\"") + "</ObjectList>" + fn("Call", "InfoText=\"pair\""));
  ASSERT_EQ(build(text, &net), 0u);
  uint32_t in = 0, out = 0;
  ASSERT_TRUE(cmmFunctorCounts(&net, std::vector<int32_t>{1}.data(), 1, &in, &out));
  EXPECT_EQ(in, 2u);
  EXPECT_EQ(out, 1u);
  // 10 + 20 = 30, then 30 + 30 = 60; the pair doubles it, and its Call doubles the first of those.
  EXPECT_EQ(evalAt(&net, {}, {10, 20, 30}, 1), (Floats{60}));
  ASSERT_TRUE(cmmFunctorCounts(&net, nullptr, 0, &in, &out));
  EXPECT_EQ(in, 3u);
  EXPECT_EQ(out, 3u);
  EXPECT_EQ(evalAt(&net, {}, {10, 20, 30}, 3), (Floats{60, 60, 60}));
  cmmHandleRelease(&ctx, &net);
}

TEST_F(Functors, RefusedBuilds) {
  const std::string loop = "<ObjectList Type=\"1\" InfoText=\"loop\">" + fn("Call", "InfoText=\"loop\"") + "</ObjectList>";
  // Two families of refusal. A Call can name only an entry completed before it, so a later entry,
  // the Call itself and a list that is still open around it all end in NOT_FOUND, the same as a
  // missing name. Sizes that are negative or too large end in ARGUMENT, including a curve whose
  // two numbers look moderate but multiply to 16 million points.
  struct Row {
    const char* what;
    std::string text;
    uint32_t code;
  } rows[] = {
      {"a Call without a target", procedure(fn("Call", "InfoText=\"nowhere\"")), CMM_ERR_NOT_FOUND},
      {"a Call to a Type 4 list",
       procedure("<ObjectList Type=\"4\" InfoText=\"t\"/>" + fn("Call", "InfoText=\"t\"")), CMM_ERR_NOT_FOUND},
      {"a forward reference", procedure(fn("Call", "InfoText=\"later\"") + fn("Add", "InfoText=\"later\"")),
       CMM_ERR_NOT_FOUND},
      {"a Call to the list that encloses it", procedure(loop), CMM_ERR_NOT_FOUND},
      {"a Call to itself", procedure(fn("Call", "InfoText=\"me\"")), CMM_ERR_NOT_FOUND},
      {"a root without a list", "<Procedure><ObjectList Type=\"7\"/>" + fn("Add") + "</Procedure>", CMM_ERR_NOT_FOUND},
      {"a refusal after a list was prepared",
       procedure("<ObjectList Type=\"2\">" + fn("Add", "XDim=\"2\"") + "</ObjectList>" + fn("Add", "XDim=\"-3\"")),
       CMM_ERR_ARGUMENT},
      {"a negative XDim", procedure(fn("Add", "XDim=\"-1\"")), CMM_ERR_ARGUMENT},
      {"a huge YDim", procedure(fn("Value", "YDim=\"2147483647\"")), CMM_ERR_ARGUMENT},
      {"a huge Split", procedure(fn("Split", "XDim=\"1\" YDim=\"99999999999\"")), CMM_ERR_ARGUMENT},
      {"a negative curve size", procedure(fn("Curve", "XDim=\"1\" Size=\"-5\"")), CMM_ERR_ARGUMENT},
      {"a curve of no channels", procedure(fn("Curve", "Size=\"3\"")), CMM_ERR_ARGUMENT},
      {"a huge curve", procedure(fn("Curve", "XDim=\"4000\" Size=\"4000\"")), CMM_ERR_ARGUMENT},
      {"a negative curve order", procedure(fn("Curve", "XDim=\"1\" Size=\"3\" Type=\"Spline\" Order=\"-1\"")),
       CMM_ERR_ARGUMENT},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    cmmHandle net{};
    // Expects instead of asserting, so that the loop goes on and the handle is released after a
    // mismatch too. The -1 in out is a marker that the evaluation must leave in place.
    EXPECT_EQ(build(r.text, &net), r.code);
    // What was built stays in the handle for the caller to release; it evaluates to nothing.
    float in[3] = {100, 128, 128}, out[3] = {-1, -1, -1};
    cmmElementEvaluate(&ctx, &net, nullptr, 3, in, 3, out);
    EXPECT_EQ(out[0], -1);
    EXPECT_EQ(cmmFunctorFindValue(&ctx, &net, "x"), nullptr);
    clear();
    cmmHandleRelease(&ctx, &net);
  }
}

TEST_F(Functors, CallChainsAreBounded) {
  // Each functor calls the one before it: evaluation would nest one level per functor.
  std::string chain = fn("Add", "XDim=\"1\" InfoText=\"f0\"");
  // All these Calls point backwards to existing targets, so the builder cannot answer NOT_FOUND;
  // the expected ARGUMENT comes from the depth of the chain.
  for (int k = 1; k < 3000; ++k)
    chain += "<Functor FunctorID=\"Watch\" YDim=\"1\" InfoText=\"f" + std::to_string(k) + "\">" +
             fn("Call", "InfoText=\"f" + std::to_string(k - 1) + "\"") + "</Functor>";
  cmmHandle net{};
  EXPECT_EQ(build(procedure(chain, "3"), &net), CMM_ERR_ARGUMENT);
  cmmHandleRelease(&ctx, &net);
  // Two Calls of the one before: the work of one colour doubles with every functor.
  std::string wide = fn("Add", "XDim=\"1\" InfoText=\"g0\"");
  // The last functor, g59, would evaluate g0 2^59 times for one colour, although the markup is
  // short and nests only 60 levels deep. A limit on depth alone would not describe this cost; the
  // total work has to be bounded too.
  for (int k = 1; k < 60; ++k)
    wide += "<Functor FunctorID=\"Add\" InfoText=\"g" + std::to_string(k) + "\">" +
            fn("Call", "InfoText=\"g" + std::to_string(k - 1) + "\"") +
            fn("Call", "InfoText=\"g" + std::to_string(k - 1) + "\"") + "</Functor>";
  EXPECT_EQ(build(procedure(wide, "3"), &net), CMM_ERR_ARGUMENT);
  cmmHandleRelease(&ctx, &net);
  // Wide vectors copied by many nested lists.
  std::string split;
  for (int k = 0; k < 64; ++k) split += fn("Split", "XDim=\"1\" YDim=\"4096\"");
  // The 64 Splits yield 64 * 4096 = 262144 values. Passing them through the 40 wrapping lists and
  // the entry list would move over ten million values per colour, with no Call involved.
  std::string nested = "<ObjectList Type=\"2\">" + split + "</ObjectList>";
  for (int k = 0; k < 40; ++k) nested = "<ObjectList Type=\"1\">" + nested + "</ObjectList>";
  EXPECT_EQ(build(procedure(nested), &net), CMM_ERR_ARGUMENT);
  cmmHandleRelease(&ctx, &net);
  // A short chain of the same shapes builds and computes.
  std::string few = fn("Add", "XDim=\"1\" InfoText=\"g0\"");
  for (int k = 1; k < 5; ++k)
    few += "<Functor FunctorID=\"Add\" InfoText=\"g" + std::to_string(k) + "\">" +
           fn("Call", "InfoText=\"g" + std::to_string(k - 1) + "\"") +
           fn("Call", "InfoText=\"g" + std::to_string(k - 1) + "\"") + "</Functor>";
  ASSERT_EQ(build(procedure(few, "3"), &net), 0u);
  // The outer list distributes, so the single input 1 reaches all five functors. g0 returns it and
  // the others add two Calls of their predecessor, which doubles the result from one to the next.
  const Floats y = evalAt(&net, {}, {1}, 5);
  EXPECT_EQ(y, (Floats{1, 2, 4, 8, 16}));
  cmmHandleRelease(&ctx, &net);
}

TEST_F(Functors, RootDecodesAndEncodes) {
  // The entry list's counts are 1 and 1; the root still hands it 3 values and reads 3 back.
  cmmHandle net{};
  ASSERT_EQ(build(procedure(fn("Clip", "XDim=\"1\"")), &net), 0u);
  const Floats y = evalLab(&net, 50, 10, -20);
  EXPECT_NEAR(y[0], 50, 1e-4);
  EXPECT_NEAR(y[1], 10, 1e-4);
  EXPECT_NEAR(y[2], -20, 1e-4);
  cmmHandleRelease(&ctx, &net);
  // A lightness swap through Lab2Lch and back: identity within float precision.
  ASSERT_EQ(build(procedure(fn("Lab2Lch") + fn("Lch2Lab")), &net), 0u);
  const Floats z = evalLab(&net, 40, 30, -50);
  EXPECT_NEAR(z[0], 40, 1e-3);
  EXPECT_NEAR(z[1], 30, 1e-3);
  EXPECT_NEAR(z[2], -50, 1e-3);
  cmmHandleRelease(&ctx, &net);
}

TEST_F(Functors, CurvesTakeTheirPointsFromItems) {
  struct Row {
    const char* type;
    // Read as pairs, these are the two points (0, 0) and (255, 128). Through two points all three
    // curve types are the same straight line, so one expectation serves them: 100 * 128 / 255 is
    // about 50.2. The Value supplies the four point numbers, and the Watch after it passes on the
    // input to be looked up.
    std::string points;
  } rows[] = {{"Bezier", "p: 0 0 255 128"}, {"Linear", "p: 0 0 255 128"}, {"CubicSpline", "p: 0 0 255 128"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.type);
    cmmHandle net{};
    ASSERT_EQ(build(procedure(std::string("<Functor FunctorID=\"Curve\" XDim=\"1\" Size=\"2\" Type=\"") + r.type +
                              "\">" + fn("Value", "YDim=\"4\" Parameter=\"" + r.points + "\"") +
                              fn("Watch", "YDim=\"1\"") + "</Functor>"),
                    &net),
              0u);
    EXPECT_NEAR(evalAt(&net, {0}, {100}, 1)[0], 100.0f * 128 / 255, 0.05f);
    EXPECT_NEAR(evalAt(&net, {0}, {255}, 1)[0], 128, 0.05f);
    cmmHandleRelease(&ctx, &net);
  }
  // Items that give fewer values than the points need: an error, not a read past them.
  cmmHandle net{};
  // The build succeeds because the shortage shows up only when the curve runs: the one Watch
  // provides three values, fewer than the points of a two-channel curve of Size 3 take. The -999
  // checked below is what evalAt fills its result with before the call.
  ASSERT_EQ(build(procedure("<Functor FunctorID=\"Curve\" XDim=\"2\" Size=\"3\">" + fn("Watch", "YDim=\"3\"") +
                            "</Functor>"),
                  &net),
            0u);
  const Floats y = evalAt(&net, {0}, {1, 2, 3}, 2);
  EXPECT_TRUE(cmmFailed(&ctx));
  EXPECT_EQ(error(), CMM_ERR_ARGUMENT);
  clear();
  EXPECT_EQ(y[0], -999);
  // Through the root: the outputs stay unwritten.
  float in[3] = {100, 128, 128}, out[3] = {-1, -1, -1};
  cmmElementEvaluate(&ctx, &net, nullptr, 3, in, 3, out);
  EXPECT_EQ(error(), CMM_ERR_ARGUMENT);
  EXPECT_EQ(out[0], -1);
  clear();
  cmmHandleRelease(&ctx, &net);
}

TEST_F(Functors, ValuesWrittenBeforeTheFirstEvaluation) {
  // The entry list adds the constant to every channel; a second functor keeps a constant computed
  // from it.
  const std::string text = procedure(fn("Value", "InfoText=\"DstWhite\" YDim=\"3\" Parameter=\"w: 0 0 0\"") +
                                     "<ObjectList Type=\"2\">" +
                                     "<Functor FunctorID=\"Add\" XDim=\"2\"/>" +
                                     "<Functor FunctorID=\"Add\"><Functor FunctorID=\"Call\" InfoText=\"DstWhite\"/></Functor>" +
                                     "</ObjectList>");
  cmmHandle net{};
  ASSERT_EQ(build(text, &net), 0u);
  // The functor and its store belong to net, so both pointers end with its release. The writes
  // must come before the first evaluation, since that is when the constant in the second Add is
  // computed and kept.
  cmmFunctor* white = cmmFunctorFindValue(&ctx, &net, "DstWhite");
  ASSERT_NE(white, nullptr);
  EXPECT_EQ(cmmFunctorFindValue(&ctx, &net, "Other"), nullptr);
  int32_t count = 0;
  float* store = cmmFunctorStore(white, &count);
  ASSERT_EQ(count, 3);
  store[0] = 1;
  store[1] = 2;
  store[2] = 3;
  // Serial: the Value's three go in front (the store is three wide); the parallel list then adds 1 + 2
  // and sums 1 + 2 + 3 (its second functor has no inputs: a constant).
  cmmHandle clone{};
  // Cloned after the three writes and before any evaluation, so the copy starts from 1, 2, 3 and
  // computes its own constant. That is why it still answers {3, 6} after the original has moved on
  // to {102, 6}.
  cmmHandleClone(&ctx, &net, &clone);
  ASSERT_FALSE(cmmFailed(&ctx));
  EXPECT_EQ(evalAt(&net, {}, {10, 20, 30}, 2), (Floats{3, 6}));
  EXPECT_EQ(evalAt(&net, {}, {10, 20, 30}, 2), (Floats{3, 6}));
  // A later write reaches the Value, read on every evaluation, but not the constant made from it.
  store[0] = 100;
  EXPECT_EQ(evalAt(&net, {}, {10, 20, 30}, 2), (Floats{102, 6}));
  // The clone has its own store (copied before the later write) and its own Calls.
  EXPECT_EQ(evalAt(&clone, {}, {10, 20, 30}, 2), (Floats{3, 6}));
  cmmFunctor* cloneWhite = cmmFunctorFindValue(&ctx, &clone, "DstWhite");
  ASSERT_NE(cloneWhite, nullptr);
  EXPECT_NE(cloneWhite, white);
  // Releasing the original first makes the next evaluation depend on the clone alone; a Call in it
  // that still led to the original's functors would now reach released memory.
  cmmHandleRelease(&ctx, &net);
  EXPECT_EQ(evalAt(&clone, {}, {10, 20, 30}, 2), (Floats{3, 6}));
  ASSERT_NE(cmmFunctorNetworkMarkup(&clone), nullptr);
  cmmHandleRelease(&ctx, &clone);
}

TEST_F(Functors, FailedAllocationsLeaveNothing) {
  const std::string text = procedure(fn("Lab2Lch") + "<ObjectList Type=\"3\">" + fn("Add", "XDim=\"3\"") +
                                     fn("Split", "XDim=\"3\" YDim=\"4\"") + "</ObjectList>" +
                                     fn("Curve", "XDim=\"1\" Size=\"4\" Type=\"Bezier\""));
  cmmHandle* root = element(text);
  ASSERT_NE(root, nullptr);
  // Fails the k-th allocation of the build, one position further in each round. Once k exceeds
  // what the build needs it succeeds, and the round goes on to a clone with a failure planted at
  // one of its first five allocations. The markup is parsed before the loop, so the failures do
  // not hit the parser.
  for (long k = 1; k < 40; ++k) {
    heap.failNext(k);
    cmmHandle net{};
    cmmFunctorNetworkBuild(&ctx, &net, root);
    const bool failed = cmmFailed(&ctx);
    // Disarms the heap, because a countdown the build did not use up would otherwise strike a
    // later call. The failure flag is read before this and before clear(), which wipes it.
    heap.failAt = 0;
    if (failed) {
      EXPECT_EQ(error(), CMM_ERR_NOMEM) << k;
    }
    clear();
    cmmHandle copy{};
    if (!failed) {
      heap.failNext(1 + k % 5);
      cmmHandleClone(&ctx, &net, &copy);
      heap.failAt = 0;
      clear();
    }
    cmmHandleRelease(&ctx, &copy);
    cmmHandleRelease(&ctx, &net);
  }
}

}  // namespace

namespace {

// Random small networks of the arithmetic, logic and polar kinds, with nested lists, items and Calls
// to earlier entries, for the independent evaluator in functor_oracle.py.
struct Generator {
  // One generator state drives all choices, and the test later draws its colours from it as well.
  // An added or dropped draw therefore changes all networks and colours that follow.
  std::mt19937 rng;
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  float value() { return std::uniform_real_distribution<float>(-60, 60)(rng); }

  // Makes one functor with XDim and YDim from 1 to 3, whether or not the kind uses them. About one
  // in four gets one or two nested items, but a Value gets none, and neither does a functor at
  // depth 2. A Value gets three numbers even when its YDim is smaller, so some go unread.
  std::string functor(int depth) {
    static const char* const kinds[] = {"Add",   "Multiply",    "Difference",  "Divide", "Max",     "Min",
                                        "Less",  "More",        "LessOrEqual", "MoreOrEqual", "Or",  "And",
                                        "Select", "Clip",       "Gamma",       "Contrast",    "Watch", "Split",
                                        "Value", "Lab2Lch",     "Lch2Lab",     "Nothing"};
    const std::string kind = kinds[pick(int(std::size(kinds)))];
    std::string attrs = " XDim=\"" + std::to_string(1 + pick(3)) + "\" YDim=\"" + std::to_string(1 + pick(3)) + "\"";
    if (kind == "Value") {
      attrs += " Parameter=\"v:";
      for (int k = 0; k < 3; ++k) attrs += " " + std::to_string(value());
      attrs += "\"";
    }
    std::string items;
    if (kind != "Value" && depth < 2 && pick(4) == 0)
      for (int k = 1 + pick(2); k > 0; --k) items += item(depth + 1);
    return "<Functor FunctorID=\"" + kind + "\"" + attrs + (items.empty() ? "/>" : ">" + items + "</Functor>");
  }
  // Calls functor() and itself in turn, with depth going up by one per level. From depth 2 on it
  // yields a plain functor without items, which ends the recursion. Above that, one in four is a
  // list of one to three items with a random type.
  std::string item(int depth) {
    if (depth < 2 && pick(4) == 0) {
      std::string items;
      for (int k = 1 + pick(3); k > 0; --k) items += item(depth + 1);
      return "<ObjectList Type=\"" + std::to_string(1 + pick(3)) + "\">" + items + "</ObjectList>";
    }
    return functor(depth);
  }
  std::string network() {
    std::string children;
    const int n = 1 + pick(4);
    for (int k = 0; k < n; ++k) {
      const std::string name = " InfoText=\"n" + std::to_string(k) + "\"";
      // From the second entry on, one in three refers back to an earlier index, either as a bare
      // Call or as an Add with a Call among its items. The bare Call does not carry its own
      // entry's name, as name.substr(0, 0) is empty. A later Call aimed at that index may thus
      // find no target, which is how networks that must be refused get into the mix.
      if (k > 0 && pick(3) == 0) {
        const std::string call = "<Functor FunctorID=\"Call\" InfoText=\"n" + std::to_string(pick(k)) + "\"/>";
        children += pick(2) ? "<Functor FunctorID=\"Call\"" + name.substr(0, 0) + " InfoText=\"n" +
                                  std::to_string(pick(k)) + "\"/>"
                            : "<Functor FunctorID=\"Add\"" + name + ">" + call + item(1) + "</Functor>";
        continue;
      }
      std::string one = item(0);
      // The first space follows the element's tag name for functors and lists alike, so the name
      // lands there as the first attribute.
      one.insert(one.find(' '), name);
      children += one;
    }
    return "<Procedure><ObjectList Type=\"" + std::to_string(pick(5) < 3 ? 1 : 2 + pick(2)) + "\">" + children +
           "</ObjectList></Procedure>";
  }
};

bool close(double engine, double oracle) {
  if (!std::isfinite(engine) || !std::isfinite(oracle)) return std::isfinite(engine) == std::isfinite(oracle);
  return std::fabs(engine - oracle) <= 1e-2 + 1e-3 * std::fabs(oracle);
}

TEST_F(Functors, AgreesWithAnIndependentEvaluator) {
  Generator g{std::mt19937(6301)};
  std::vector<std::string> networks;
  for (int k = 0; k < 300; ++k) networks.push_back(g.network());
  std::vector<std::vector<double>> colours;
  for (int k = 0; k < 6; ++k)
    colours.push_back({std::uniform_real_distribution<double>(0, 255)(g.rng),
                       std::uniform_real_distribution<double>(0, 255)(g.rng),
                       std::uniform_real_distribution<double>(0, 255)(g.rng)});
  // Rounds the colours to float before they are written out, so that the oracle computes from the
  // very numbers the engine receives and the input adds no difference.
  for (auto& c : colours)
    for (double& v : c) v = double(float(v));
  std::string json = "{\"networks\":[";
  for (size_t k = 0; k < networks.size(); ++k) {
    std::string escaped;
    for (char ch : networks[k]) escaped += ch == '"' ? std::string("\\\"") : std::string(1, ch);
    json += (k ? ",\"" : "\"") + escaped + "\"";
  }
  json += "],\"colours\":[";
  for (size_t k = 0; k < colours.size(); ++k) json += (k ? "," : "") + ctest::list(colours[k]);
  json += "]}";
  tsupport::TempDir d("tovrel_functor_");
  const std::string in = d.file("in.json"), out = d.file("out.txt");
  std::ofstream(in) << json;
  int status = 0;
  tsupport::run(tsupport::python() + " " + tsupport::quote(tsupport::sourceDir() + "/tests/color/functor_oracle.py") +
                    " " + tsupport::quote(in) + " " + tsupport::quote(out),
                &status);
  ASSERT_EQ(status, 0);
  const std::vector<std::string> lines = ctest::lines(ctest::readAll(out));
  // Cursor into the oracle's output, which differs in length per network: one line reading error
  // for a refused network, otherwise one line per colour, here six. Both branches must advance it
  // by the right amount, or the networks after that are compared with the wrong lines.
  size_t line = 0, built = 0;
  for (const std::string& text : networks) {
    SCOPED_TRACE(text);
    ASSERT_LT(line, lines.size());
    cmmHandle net{};
    const uint32_t code = build(text, &net);
    if (lines[line] == "error") {
      EXPECT_NE(code, 0u);
      ++line;
      cmmHandleRelease(&ctx, &net);
      continue;
    }
    ASSERT_EQ(code, 0u);
    ++built;
    for (const auto& c : colours) {
      const float x[3] = {float(c[0]), float(c[1]), float(c[2])};
      float y[3] = {0, 0, 0};
      cmmElementEvaluate(&ctx, &net, nullptr, 3, x, 3, y);
      const std::vector<double> want = ctest::numbers(lines[line++]);
      ASSERT_EQ(want.size(), 3u);
      for (int i = 0; i < 3; ++i) EXPECT_TRUE(close(y[i], want[i])) << "channel " << i << ": " << y[i] << " vs " << want[i];
    }
    cmmHandleRelease(&ctx, &net);
  }
  // Guards against a hollow pass: if most of the 300 networks were refused by both sides, the
  // value comparison would hardly run. More than 150 have to build.
  EXPECT_GT(built, networks.size() / 2);
}

}  // namespace
