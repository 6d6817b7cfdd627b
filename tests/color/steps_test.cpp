// The colour world step builder over small hand-made profiles: per call, the kinds of the elements
// appended, the current space and the error; the lookup tags chosen (each tag of a test profile maps
// everything to its own constant); the flags handed on; hostile profiles and failing allocations.
#include <gtest/gtest.h>

#include <functional>
#include <fstream>
#include <optional>
#include <random>

#include "tests/color/world_kit.h"

namespace {

using ptest::Tag;
using wtest::Bytes;

// Profile classes in a profile's header: printer, monitor, scanner and device link. They steer
// some rows below, since the absolute intent skips a monitor's white point but uses a scanner's or
// a printer's.
constexpr uint32_t kPrtr = cmmSig("prtr"), kMntr = cmmSig("mntr"), kScnr = cmmSig("scnr"), kLink = cmmSig("link");

// The table ignores its input and gives v on all outputs. A world that ends in such a table
// therefore evaluates to the constant of the tag that was chosen, whatever ran before it, and that
// is how a probe tells A2B0 from A2B1.
Bytes flat(uint8_t in, uint8_t out, double v) {
  return wtest::lut8(in, out, [out, v](const std::vector<double>&) { return std::vector<double>(out, v); });
}

// Test profiles by name. Lookup tags map everything to 0.2 (…0), 0.4 (…1) or 0.6 (…2).
std::map<std::string, Bytes> profileSet() {
  // The keys are the names that the scenario rows use, so a renamed entry has to be renamed there
  // too.
  std::map<std::string, Bytes> p;
  auto rgb = wtest::rgbMatrixTags();
  auto withWhite = rgb;
  withWhite.push_back({cmmSig("wtpt"), wtest::xyzTag(0.9505, 1.0, 1.089)});
  // Built from the plain tags and not from withWhite, so rgbBlack carries a black point but no
  // white point.
  auto withBlack = rgb;
  withBlack.push_back({cmmSig("bkpt"), wtest::xyzTag(0.01, 0.01, 0.01)});
  p["rgb"] = wtest::profileBytes(kMntr, CMM_SPACE_RGB, CMM_SPACE_XYZ, withWhite);
  // Same tags as rgb with another version word. A pair of rgb and rgb2 differs in that word alone,
  // so an extra element in a perceptual world comes from the version difference.
  p["rgb2"] = wtest::profileBytes(kMntr, CMM_SPACE_RGB, CMM_SPACE_XYZ, withWhite, 0x02100000);
  p["rgbScanner"] = wtest::profileBytes(kScnr, CMM_SPACE_RGB, CMM_SPACE_XYZ, withWhite);
  p["rgbBlack"] = wtest::profileBytes(kMntr, CMM_SPACE_RGB, CMM_SPACE_XYZ, withBlack);
  // Keeping four tags drops at least the colorant at index 4, so the profile still reads but the
  // matrix cannot be built.
  p["rgbBare"] = wtest::profileBytes(kMntr, CMM_SPACE_RGB, CMM_SPACE_XYZ, {rgb[0], rgb[1], rgb[2], rgb[3]});
  p["gray"] = wtest::profileBytes(kMntr, CMM_SPACE_GRAY, CMM_SPACE_XYZ, {{cmmSig("kTRC"), wtest::curvGamma(1.8)}});
  p["grayBare"] = wtest::profileBytes(kMntr, CMM_SPACE_GRAY, CMM_SPACE_XYZ, {{cmmSig("wtpt"), wtest::xyzTag(1, 1, 1)}});
  // The last argument is the header's intent. With -1 as the intent of a call the step takes this
  // 2 and so picks A2B2. There is no white point, which is why the absolute intent gives A2B1 and
  // appends no white element.
  p["rgbLut"] = wtest::profileBytes(kPrtr, CMM_SPACE_RGB, CMM_SPACE_LAB,
                                    {{cmmSig("A2B0"), flat(3, 3, 0.2)},
                                     {cmmSig("A2B1"), flat(3, 3, 0.4)},
                                     {cmmSig("A2B2"), flat(3, 3, 0.6)}},
                                    0x04300000, 2);
  // With A2B0 alone, intents 1 and 2 both have to fall back to it, and the probe reads 51 instead
  // of 102 or 153.
  p["rgbA2B0"] = wtest::profileBytes(kPrtr, CMM_SPACE_RGB, CMM_SPACE_LAB, {{cmmSig("A2B0"), flat(3, 3, 0.2)}});
  // The widths follow the direction: A2B goes from 4 inks to 3 Lab values, B2A from 3 back to 4.
  // The white and black points are unlike those of the RGB profiles, so AdjustmentsAgainstNumpy
  // can tell which profile a point was read from.
  const std::vector<Tag> cmykTags = {{cmmSig("A2B0"), flat(4, 3, 0.2)},  {cmmSig("A2B1"), flat(4, 3, 0.4)},
                                     {cmmSig("A2B2"), flat(4, 3, 0.6)},  {cmmSig("B2A0"), flat(3, 4, 0.2)},
                                     {cmmSig("B2A1"), flat(3, 4, 0.4)},  {cmmSig("B2A2"), flat(3, 4, 0.6)},
                                     {cmmSig("wtpt"), wtest::xyzTag(0.9, 0.93, 0.78)},
                                     {cmmSig("bkpt"), wtest::xyzTag(0.02, 0.02, 0.02)}};
  p["cmyk"] = wtest::profileBytes(kPrtr, CMM_SPACE_CMYK, CMM_SPACE_LAB, cmykTags);
  p["cmyk2"] = wtest::profileBytes(kPrtr, CMM_SPACE_CMYK, CMM_SPACE_LAB, cmykTags, 0x02100000);
  // A copy of the full set, so the lookup tags are all there and the outcome depends on the flag:
  // CMM_FLAG_WCS fails with CMM_ERR_NO_WCS, and without the flag A2B1 is used as in cmyk.
  auto ms00 = cmykTags;
  ms00.push_back({cmmSig("MS00"), Bytes(16, 0)});
  p["cmykMs00"] = wtest::profileBytes(kPrtr, CMM_SPACE_CMYK, CMM_SPACE_LAB, ms00);
  p["cmykA2B0"] = wtest::profileBytes(kPrtr, CMM_SPACE_CMYK, CMM_SPACE_LAB,
                                      {{cmmSig("A2B0"), flat(4, 3, 0.2)}, {cmmSig("B2A0"), flat(3, 4, 0.2)}});
  // A readable profile with no table in either direction, used as a source and as a destination;
  // both must end in CMM_ERR_NO_TRANSFORM.
  p["cmykBare"] = wtest::profileBytes(kPrtr, CMM_SPACE_CMYK, CMM_SPACE_LAB, {{cmmSig("wtpt"), wtest::xyzTag(1, 1, 1)}});
  // A device link names its output space where other profiles name the connection space, so the
  // table is 3 wide in and 4 wide out. Its only tag holds 0.6, so the probe reads 153 even though
  // the row asks for intent 1.
  p["link"] = wtest::profileBytes(kLink, CMM_SPACE_RGB, CMM_SPACE_CMYK, {{cmmSig("A2B0"), flat(3, 4, 0.6)}});
  p["linkBare"] = wtest::profileBytes(kLink, CMM_SPACE_RGB, CMM_SPACE_CMYK, {{cmmSig("desc"), wtest::textDesc("bare")}});
  return p;
}

// One call of cmmLinkStateAddStep with its expected outcome. When error is set, the kinds, space
// and probe are not looked at, so failing rows leave them empty or 0.
struct Call {
  int32_t intent;
  uint32_t flags;
  const char* source;  // "" for none; "lab" and "srgb" are the engine's colour-space profiles
  const char* destination;
  // Compared as an exact string. Space names are four-character signatures and keep their padding,
  // hence "XYZ >Lab " with its trailing blank.
  const char* kinds;   // of the elements this call appended
  uint32_t space;      // current space afterwards (when the call succeeds)
  uint32_t error = 0;
  // Left out where the output depends on more than a constant table; the evaluation is then
  // skipped.
  std::optional<float> probe = std::nullopt;  // first output of the world on mid-grey input
};

// The calls share one link state and run in order, so a later row sees the space and the elements
// that the earlier ones left.
struct Scenario {
  const char* name;
  std::vector<Call> calls;
};

constexpr uint32_t LAB = CMM_SPACE_LAB, XYZ = CMM_SPACE_XYZ, CMYK = CMM_SPACE_CMYK, RGB = CMM_SPACE_RGB,
                   GRAY = CMM_SPACE_GRAY, SRGB = CMM_SPACE_SRGB;
// Table values on the 0 to 255 scale of the evaluation: 0.2 * 255 = 51, 0.4 * 255 = 102 and 0.6 *
// 255 = 153.
constexpr float T0 = 51, T1 = 102, T2 = 153;  // the constants of the …0, …1 and …2 tags

std::vector<Scenario> scenarios() {
  // The lookup sources already end in Lab, so a "lab" destination has nothing to convert and the
  // table is the only element.
  const char* pcsLab = "clut";
  // To read a row, take rgb into cmyk with intent 1: the curves (parallel) and the matrix lead to
  // XYZ, cmyk connects through Lab, so "XYZ >Lab " comes next, and B2A1 is the final clut.
  // Correction elements show up around this chain. One that needs the original input puts a "copy"
  // in front, such as "copy 4>8", which doubles the four inks, and its own element at the end.
  return {
      // Tag choice by intent, fallbacks and intents out of range.
      {"source perceptual", {{0, 0, "rgbLut", "lab", pcsLab, LAB, 0, T0}}},
      {"source relative", {{1, 0, "rgbLut", "lab", pcsLab, LAB, 0, T1}}},
      {"source saturation", {{2, 0, "rgbLut", "lab", pcsLab, LAB, 0, T2}}},
      {"source absolute without a white point", {{3, 0, "rgbLut", "lab", pcsLab, LAB, 0, T1}}},
      {"source default intent from its header", {{-1, 0, "rgbLut", "lab", pcsLab, LAB, 0, T2}}},
      {"intent 7 is perceptual", {{7, 0, "rgbLut", "lab", pcsLab, LAB, 0, T0}}},
      {"intent -5 is perceptual", {{-5, 0, "rgbLut", "lab", pcsLab, LAB, 0, T0}}},
      {"A2B1 missing falls back to A2B0", {{1, 0, "rgbA2B0", "lab", pcsLab, LAB, 0, T0}}},
      {"A2B2 missing falls back to A2B0", {{2, 0, "rgbA2B0", "lab", pcsLab, LAB, 0, T0}}},
      {"destination perceptual", {{0, 0, "lab", "cmyk", "clut", CMYK, 0, T0}}},
      {"destination relative", {{1, 0, "lab", "cmyk", "clut", CMYK, 0, T1}}},
      {"destination saturation", {{2, 0, "lab", "cmyk", "clut", CMYK, 0, T2}}},
      {"destination B2A1 missing", {{1, 0, "lab", "cmykA2B0", "clut", CMYK, 0, T0}}},
      {"destination only, default intent", {{-1, 0, "", "cmyk", "clut", CMYK, 0, T0}}},
      {"destination only, intent of the world", {{1, 0, "lab", "lab", "", LAB}, {-1, 0, "", "cmyk", "clut", CMYK, 0, T1}}},
      // Colour-space profiles, device links, matrix/TRC and gray.
      {"sRGB space into CMYK",
       {{1, 0, "srgb", "cmyk", "sRGB>XYZ , XYZ >Lab , clut", CMYK, 0, T1}}},
      {"matrix/TRC into Lab", {{1, 0, "rgb", "lab", "parallel, matrix, XYZ >Lab ", LAB}}},
      {"one matrix/TRC profile ends in XYZ", {{1, 0, "rgb", "", "parallel, matrix", XYZ}}},
      {"Lab into matrix/TRC", {{1, 0, "lab", "rgb", "Lab >XYZ , matrix, parallel", RGB}}},
      {"gray into Lab", {{1, 0, "gray", "lab", "curves, gray>pcs, XYZ >Lab ", LAB}}},
      {"Lab into gray", {{1, 0, "lab", "gray", "Lab >XYZ , pcs>gray, curves", GRAY}}},
      {"device link ignores its destination", {{1, 0, "link", "rgb", "clut", CMYK, 0, T2}}},
      {"device link as destination in its space does nothing",
       {{1, 0, "lab", "rgb", "Lab >XYZ , matrix, parallel", RGB}, {1, 0, "rgb", "link", "", RGB}}},
      {"three profiles through a Lab space",
       {{1, 0, "rgb", "lab", "parallel, matrix, XYZ >Lab ", LAB}, {1, 0, "lab", "cmyk", "clut", CMYK, 0, T1}}},
      {"a space profile converts the current space",
       {{1, 0, "rgb", "srgb", "parallel, matrix, XYZ >sRGB", SRGB},
        {1, 0, "lab", "cmyk", "sRGB>XYZ , XYZ >Lab , clut", CMYK, 0, T1}}},
      {"next source of another space",
       {{1, 0, "rgb", "cmyk", "parallel, matrix, XYZ >Lab , clut", CMYK},
        {1, 0, "gray", "lab", "", 0, CMM_ERR_SPACE_MISMATCH}}},
      // Connection-space adjustments.
      {"perceptual version 2 into version 4",
       {{0, 0, "rgb2", "cmyk", "parallel, matrix, black+, XYZ >Lab , clut", CMYK, 0, T0}}},
      {"perceptual version 4 into version 2",
       {{0, 0, "rgb", "cmyk2", "parallel, matrix, black-, XYZ >Lab , clut", CMYK, 0, T0}}},
      {"perceptual between version 4 profiles", {{0, 0, "rgb", "cmyk", "parallel, matrix, XYZ >Lab , clut", CMYK}}},
      {"relative between versions adds nothing", {{1, 0, "rgb2", "cmyk", "parallel, matrix, XYZ >Lab , clut", CMYK}}},
      {"black-point compensation",
       {{1, CMM_FLAG_BLACKPOINT, "rgbBlack", "cmyk", "parallel, matrix, bkpt1, bkpt0, XYZ >Lab , clut", CMYK}}},
      {"black points only with the flag", {{1, 0, "rgbBlack", "cmyk", "parallel, matrix, XYZ >Lab , clut", CMYK}}},
      {"black points only with the relative intent",
       {{0, CMM_FLAG_BLACKPOINT, "rgbBlack", "cmyk", "parallel, matrix, XYZ >Lab , clut", CMYK}}},
      {"absolute: the monitor's white is ignored, the printer's used",
       {{3, 0, "rgb", "cmyk", "parallel, matrix, white0, XYZ >Lab , clut", CMYK, 0, T1}}},
      {"absolute from a scanner",
       {{3, 0, "rgbScanner", "lab", "parallel, matrix, white1, XYZ >Lab ", LAB}}},
      {"absolute into a printer from Lab",
       {{3, 0, "lab", "cmyk", "Lab >XYZ , white0, XYZ >Lab , clut", CMYK, 0, T1}}},
      // Missing tags.
      {"RGB without its colorants", {{1, 0, "rgbBare", "lab", "", 0, CMM_ERR_NO_TRANSFORM}}},
      {"gray without kTRC", {{1, 0, "grayBare", "lab", "", 0, CMM_ERR_NO_TRANSFORM}}},
      {"CMYK without lookup tags", {{1, 0, "cmykBare", "lab", "", 0, CMM_ERR_NO_TRANSFORM}}},
      {"into CMYK without lookup tags", {{1, 0, "lab", "cmykBare", "", 0, CMM_ERR_NO_TRANSFORM}}},
      {"into RGB without colorants", {{1, 0, "lab", "rgbBare", "", 0, CMM_ERR_NO_TRANSFORM}}},
      {"into gray without kTRC", {{1, 0, "lab", "grayBare", "", 0, CMM_ERR_NO_TRANSFORM}}},
      {"device link without A2B0", {{1, 0, "linkBare", "cmyk", "", 0, CMM_ERR_NO_TRANSFORM}}},
      {"colour-model tag with its flag", {{1, CMM_FLAG_WCS, "cmykMs00", "lab", "", 0, CMM_ERR_NO_WCS}}},
      {"colour-model tag without its flag", {{1, 0, "cmykMs00", "lab", "clut", LAB, 0, T1}}},
      // Correction elements and their decided combinations.
      {"black preservation CMYK to CMYK",
       {{1, CMM_FLAG_PRESERVE_K, "cmyk", "cmyk", "copy 4>8, clut, clut, kpreserve", CMYK}}},
      {"black preservation without A2B1 uses A2B0",
       {{1, CMM_FLAG_PRESERVE_K, "cmyk", "cmykA2B0", "copy 4>8, clut, clut, kpreserve", CMYK}}},
      {"black preservation from RGB copies Lab",
       {{1, CMM_FLAG_PRESERVE_K, "rgb", "cmyk", "parallel, matrix, XYZ >Lab , copy 3>6, clut, kpreserve-lab", CMYK}}},
      {"black preservation into RGB adds nothing",
       {{1, CMM_FLAG_PRESERVE_K, "cmyk", "rgb", "clut, Lab >XYZ , matrix, parallel", RGB}}},
      {"keep-black CMYK to CMYK", {{1, CMM_FLAG_KEEPBLACK, "cmyk", "cmyk", "copy 4>8, clut, clut, keepblack", CMYK}}},
      {"keep-black from RGB adds nothing",
       {{1, CMM_FLAG_KEEPBLACK, "rgb", "cmyk", "parallel, matrix, XYZ >Lab , clut", CMYK}}},
      {"pure primaries RGB to CMYK",
       {{1, CMM_FLAG_PUREPRIMARIES, "rgb", "cmyk", "copy 3>6, parallel, matrix, XYZ >Lab , clut, pureprimaries",
         CMYK}}},
      {"pure primaries need a destination", {{1, CMM_FLAG_PUREPRIMARIES, "rgb", "", "parallel, matrix", XYZ}}},
      {"black preservation takes the copy before keep-black and pure primaries",
       {{1, CMM_FLAG_PRESERVE_K | CMM_FLAG_KEEPBLACK | CMM_FLAG_PUREPRIMARIES, "cmyk", "cmyk",
         "copy 4>8, clut, clut, kpreserve", CMYK}}},
      {"keep-black before pure primaries",
       {{1, CMM_FLAG_KEEPBLACK | CMM_FLAG_PUREPRIMARIES, "cmyk", "cmyk", "copy 4>8, clut, clut, keepblack", CMYK}}},
      {"Lab-copy black preservation before pure primaries",
       {{1, CMM_FLAG_PRESERVE_K | CMM_FLAG_PUREPRIMARIES, "rgb", "cmyk",
         "parallel, matrix, XYZ >Lab , copy 3>6, clut, kpreserve-lab", CMYK}}},
      {"pure primaries when black preservation does not apply",
       {{1, CMM_FLAG_PRESERVE_K | CMM_FLAG_PUREPRIMARIES, "cmyk", "rgb",
         "copy 4>8, clut, Lab >XYZ , matrix, parallel, pureprimaries", RGB}}},
      {"copy consumers act in the first step only",
       {{1, CMM_FLAG_PUREPRIMARIES, "rgb", "lab", "copy 3>6, parallel, matrix, XYZ >Lab , pureprimaries", LAB},
        {1, CMM_FLAG_PUREPRIMARIES, "lab", "cmyk", "clut", CMYK}}},
      {"black preservation in a later step adds nothing",
       {{1, CMM_FLAG_PRESERVE_K, "rgb", "lab", "parallel, matrix, XYZ >Lab ", LAB},
        {1, CMM_FLAG_PRESERVE_K, "lab", "cmyk", "clut", CMYK}}},
      {"neutral axis", {{1, CMM_FLAG_NEUTRAL_AXIS, "rgb", "cmyk", "parallel, matrix, XYZ >Lab , neutral, clut", CMYK}}},
      {"neutral axis in every step",
       {{1, CMM_FLAG_NEUTRAL_AXIS, "lab", "cmyk", "neutral, clut", CMYK},
        {1, CMM_FLAG_NEUTRAL_AXIS, "cmyk", "lab", "clut, neutral", LAB}}},
  };
}

// Loads the whole profile set for each test and keeps the handles in a map until TearDown. Tests
// borrow pointers into that map through named().
class Steps : public ctest::Engine {
 protected:
  void SetUp() override {
    // The base class goes first because reading the profiles needs ctx.
    ctest::Engine::SetUp();
    for (const auto& [name, bytes] : profileSet()) {
      // read fills the handle, which is then copied into the map. The map entry is the one that
      // gets released, so the local must not be released as well.
      cmmHandle h;
      ASSERT_EQ(ptest::read(&ctx, &h, bytes), 0u) << name;
      profiles[name] = h;
    }
    // Indexing creates the two entries. They come from the engine and not from bytes, and TearDown
    // releases them along with the others.
    cmmSpaceProfileCreate(&ctx, &profiles["lab"], CMM_SPACE_LAB);
    cmmSpaceProfileCreate(&ctx, &profiles["srgb"], CMM_SPACE_SRGB);
    ASSERT_FALSE(cmmFailed(&ctx));
  }
  void TearDown() override {
    // Releasing takes ctx, so the handles go before the base class is torn down.
    for (auto& [name, h] : profiles) cmmHandleRelease(&ctx, &h);
    ctest::Engine::TearDown();
  }
  // An empty name stands for a missing side of the step. at() throws on a misspelt name, where
  // operator[] would quietly add an empty handle to the map.
  cmmHandle* named(const char* name) { return *name ? &profiles.at(name) : nullptr; }
  std::map<std::string, cmmHandle> profiles;
};

TEST_F(Steps, ScenarioTable) {
  for (const Scenario& s : scenarios()) {
    SCOPED_TRACE(s.name);
    cmmLinkState state;
    cmmLinkStateInit(&ctx, int32_t(s.calls.size()) + 1, &state);
    for (size_t k = 0; k < s.calls.size(); ++k) {
      const Call& c = s.calls[k];
      SCOPED_TRACE("call " + std::to_string(k));
      // The pipeline grows from call to call. Counting first lets the kinds check below start at
      // the first element this call added.
      const int32_t before = wtest::elementCount(state.pipeline);
      // No row passes a working bit, so the flags have to come back unchanged, on failing calls
      // too.
      const uint32_t flags = cmmLinkStateAddStep(&ctx, &state, c.intent, c.flags, named(c.source), named(c.destination));
      EXPECT_EQ(flags, c.flags);
      // The code is read only when the call failed, because the context can also hold a code that
      // is mere information, as file creation does in the stream tests.
      EXPECT_EQ(cmmFailed(&ctx) ? error() : 0u, c.error);
      // Without this, the error of one call would still be pending when the next call or scenario
      // starts.
      clear();
      // A failed step ends its scenario, but the state is still released after the loop.
      if (c.error) break;
      EXPECT_EQ(wtest::kinds(&ctx, state.pipeline, before), c.kinds);
      // Turned into text first, so a mismatch prints the two space names and not two large
      // integers.
      EXPECT_EQ(ptest::sigText(state.currentSpace), ptest::sigText(c.space));
      if (c.probe) {
        // The probe runs the whole pipeline from its first element, not just this call's part, so
        // the input has as many channels as the space the world began in: 3 for RGB or Lab, 4 for
        // CMYK.
        const uint32_t n = uint32_t(cmmColorSpaceChannels(&ctx, state.firstSpace));
        const auto out = wtest::evaluate(&ctx, &state.pipeline, std::vector<float>(n, 128.0f), 4);
        // The three constants lie 51 apart, so a tolerance of 1 allows for rounding without mixing
        // up two tags.
        EXPECT_NEAR(out[0], *c.probe, 1.0f);
      }
    }
    cmmLinkStateRelease(&ctx, &state);
  }
}

TEST_F(Steps, FirstSpaceClassAndIntentOfTheState) {
  cmmLinkState state;
  cmmLinkStateInit(&ctx, 2, &state);
  // With intent -1 the step takes the intent from the header of rgbLut, which is 2, and
  // state.intent below has to hold that resolved value and not the -1.
  cmmLinkStateAddStep(&ctx, &state, -1, 0, named("rgbLut"), named("cmyk"));
  ASSERT_FALSE(cmmFailed(&ctx));
  EXPECT_EQ(state.firstSpace, RGB);
  EXPECT_EQ(state.firstClass, kPrtr);
  EXPECT_EQ(state.lastClass, kPrtr);
  EXPECT_EQ(state.intent, 2);
  cmmLinkStateRelease(&ctx, &state);
  // A world begun by its destination starts in the connection space.
  cmmLinkStateInit(&ctx, 1, &state);
  cmmLinkStateAddStep(&ctx, &state, 0, 0, nullptr, named("cmyk"));
  ASSERT_FALSE(cmmFailed(&ctx));
  // There is no source to name the first space, so it comes from the Lab side of cmyk, and the
  // first class is that of a colour-space profile instead of kPrtr.
  EXPECT_EQ(state.firstSpace, LAB);
  EXPECT_EQ(state.firstClass, cmmSig("spac"));
  cmmLinkStateRelease(&ctx, &state);
}

TEST_F(Steps, WorkingBitsAreNotHandedOn) {
  cmmLinkState state;
  cmmLinkStateInit(&ctx, 2, &state);
  // One public flag, two working bits and one further bit. The two working bits must vanish from
  // the result while 0x1000 passes through, so the step may not simply mask down to the flags it
  // acts on here.
  const uint32_t in = CMM_FLAG_PUREPRIMARIES | CMM_WORK_KEEPBLACK | CMM_WORK_NEUTRAL_AXIS | 0x1000;
  EXPECT_EQ(cmmLinkStateAddStep(&ctx, &state, 1, in, named("rgb"), named("cmyk")), CMM_FLAG_PUREPRIMARIES | 0x1000);
  EXPECT_FALSE(cmmFailed(&ctx));
  // The working bits given by a caller add no element.
  EXPECT_EQ(wtest::kinds(&ctx, state.pipeline), "copy 3>6, parallel, matrix, XYZ >Lab , clut, pureprimaries");
  cmmLinkStateRelease(&ctx, &state);
}

// Hostile tags in a world's profiles fail the step with their codes and leave nothing behind.
TEST_F(Steps, HostileProfilesFailWithTheirCodes) {
  // An ICC curve tag has 12 bytes before its 16-bit entries, so four entries take 12 + 4 * 2 = 20
  // bytes. Cut to 15, the count still says four but only one entry is whole.
  Bytes cutCurve = wtest::curvTable({1, 2, 3, 4});
  cutCurve.resize(15);
  // The lut8 header takes 48 bytes and three input tables of 256 bytes follow, up to byte 816. A
  // length of 600 ends inside those tables.
  Bytes shortLut = flat(3, 3, 0.5);
  shortLut.resize(600);
  // Byte 10 of a lut8 tag is the number of grid points per axis. A single point leaves no interval
  // to interpolate in.
  Bytes badGrid = flat(3, 3, 0.5);
  badGrid[10] = 1;
  auto rgb = wtest::rgbMatrixTags();
  auto cutTrc = rgb;
  cutTrc[1].data = cutCurve;
  // The replaced colorant leaves the matrix without an inverse. The case uses the profile as a
  // destination, because going from XYZ to RGB is the direction that inverts the matrix.
  auto singular = rgb;
  singular[4].data = wtest::xyzTag(0.4361, 0.2225, 0.0139);
  // asSource says which side the profile takes. The other side is a good one, cmyk after a source
  // and lab before a destination, so the expected code can only come from the profile under test.
  struct Case {
    const char* name;
    Bytes profile;
    bool asSource;
    uint32_t code;
  } cases[] = {
      {"truncated TRC", wtest::profileBytes(kMntr, RGB, XYZ, cutTrc), true, CMM_ERR_READ},
      {"lut8 past its tag", wtest::profileBytes(kPrtr, RGB, LAB, {{cmmSig("A2B0"), shortLut}}), true, CMM_ERR_TAG_SHORT},
      {"grid of 1", wtest::profileBytes(kPrtr, RGB, LAB, {{cmmSig("A2B1"), badGrid}}), true, CMM_ERR_TAG_TYPE},
      {"lookup tag of the wrong width", wtest::profileBytes(kPrtr, CMYK, LAB, {{cmmSig("B2A1"), flat(3, 3, 0.5)}}),
       false, CMM_ERR_TAG_TYPE},
      {"singular colorants", wtest::profileBytes(kMntr, RGB, XYZ, singular), false, CMM_ERR_SINGULAR},
      {"not a lookup table", wtest::profileBytes(kPrtr, RGB, LAB, {{cmmSig("A2B1"), wtest::xyzTag(1, 1, 1)}}), true,
       CMM_ERR_TAG_TYPE},
  };
  // Taken once the fixture's profiles are loaded, so the count returns to it only when the profile
  // and the state of a case are both gone.
  const long base = heap.live;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cmmHandle p;
    // Reading has to succeed even for these profiles. The bad tag is met only when a step builds
    // its elements from it, and that is the failure being tested.
    ASSERT_EQ(ptest::read(&ctx, &p, c.profile), 0u);
    cmmLinkState state;
    cmmLinkStateInit(&ctx, 2, &state);
    // Intent 1 looks for A2B1 or B2A1 first, and the short table stored as A2B0 is reached by the
    // fallback. The two flags ask for correction elements too, so the step fails with that work
    // requested as well.
    cmmLinkStateAddStep(&ctx, &state, 1, CMM_FLAG_PRESERVE_K | CMM_FLAG_NEUTRAL_AXIS, c.asSource ? &p : named("lab"),
                        c.asSource ? named("cmyk") : &p);
    EXPECT_EQ(cmmFailed(&ctx) ? error() : 0u, c.code);
    clear();
    // The state is released after a failed step just as after a good one. Both releases come
    // before the heap count, since either handle would still be counted as live.
    cmmLinkStateRelease(&ctx, &state);
    cmmHandleRelease(&ctx, &p);
    EXPECT_EQ(heap.live, base);
  }
}

// Every allocation of a world with all its elements may fail: the call reports it and leaks nothing.
TEST_F(Steps, AllocationFailuresLeakNothing) {
  const long base = heap.live;
  // Three sets are needed because the flags compete for one copy of the input: black preservation
  // wins over keep-black, and keep-black over pure primaries. One call with all the flags would
  // never build the elements of the losers.
  const uint32_t flagSets[] = {CMM_FLAG_KEEPBLACK | CMM_FLAG_NEUTRAL_AXIS, CMM_FLAG_PRESERVE_K,
                               CMM_FLAG_PUREPRIMARIES | CMM_FLAG_BLACKPOINT};
  for (uint32_t flags : flagSets) {
    SCOPED_TRACE(flags);
    bool succeeded = false;
    // Each round fails a later allocation, until n is larger than the number the call makes. If a
    // step allocates 40 times, rounds 1 to 40 fail and round 41 succeeds and ends the loop. The
    // limit of 2000 stops a step that never succeeds.
    for (long n = 1; n < 2000 && !succeeded; ++n) {
      cmmLinkState state;
      cmmLinkStateInit(&ctx, 2, &state);
      // Armed after the state is set up, so only allocations made by the step itself can fail.
      heap.failNext(n);
      cmmLinkStateAddStep(&ctx, &state, 1, flags, named("cmyk"), named("cmyk"));
      // Disarmed straight after the call, so a counter that was not used up cannot hit the checks,
      // the release or the next round.
      heap.failAt = 0;
      if (cmmFailed(&ctx))
        EXPECT_EQ(error(), CMM_ERR_NOMEM) << n;
      else
        succeeded = true;
      clear();
      // A step that failed halfway leaves a state that can still be released, and the release has
      // to give back whatever was built up to then.
      cmmLinkStateRelease(&ctx, &state);
      EXPECT_EQ(heap.live, base) << n;
    }
    // Without a successful round the loop ran into its limit, and the failure points beyond it
    // were not tried.
    EXPECT_TRUE(succeeded);
  }
}

// A world's pipeline clones deep: the clone evaluates alike after the original is gone.
TEST_F(Steps, WorldPipelinesCloneWithTheirElements) {
  cmmLinkState state;
  cmmLinkStateInit(&ctx, 2, &state);
  cmmLinkStateAddStep(&ctx, &state, 1, CMM_FLAG_KEEPBLACK | CMM_FLAG_NEUTRAL_AXIS, named("cmyk"), named("cmyk"));
  ASSERT_FALSE(cmmFailed(&ctx));
  // Unequal values, so channels that were swapped in the clone's copied input would change the
  // result.
  const std::vector<float> in = {10, 200, 30, 40};
  const auto want = wtest::evaluate(&ctx, &state.pipeline, in, 4);
  cmmHandle copy;
  // The handle is put into its empty state before the clone writes to it.
  cmmHandleInit(&ctx, &copy, 0);
  cmmHandleClone(&ctx, &state.pipeline, &copy);
  ASSERT_FALSE(cmmFailed(&ctx));
  // Released before the copy is evaluated. Any element data still shared between the two would be
  // gone by the time the copy needs it.
  cmmLinkStateRelease(&ctx, &state);
  // Compared without a tolerance, as the same elements on the same input must give identical
  // floats.
  EXPECT_EQ(wtest::evaluate(&ctx, &copy, in, 4), want);
  cmmHandleRelease(&ctx, &copy);
}

}  // namespace

namespace {

// The connection-space adjustments a step appends against numpy's evaluation of their formulas on
// encoded XYZ, with the points read from the profiles' tags.
TEST_F(Steps, AdjustmentsAgainstNumpy) {
  struct Case {
    const char* name;
    int32_t intent;
    uint32_t flags;
    const char* source;
    const char* destination;
    const char* kind;
    // Has to repeat the numbers given in profileSet: white0 and bkpt0 use the points of cmyk,
    // white1 that of rgbScanner and bkpt1 that of rgbBlack. A change there needs the same change
    // here.
    std::vector<double> point;  // the tag's XYZ; empty for none
  } cases[] = {
      {"v2 into v4", 0, 0, "rgb2", "cmyk", "black+", {}},
      {"v4 into v2", 0, 0, "rgb", "cmyk2", "black-", {}},
      {"absolute into a printer", 3, 0, "rgb", "cmyk", "white0", {0.9, 0.93, 0.78}},
      {"absolute from a scanner", 3, 0, "rgbScanner", "lab", "white1", {0.9505, 1.0, 1.089}},
      {"source black point", 1, CMM_FLAG_BLACKPOINT, "rgbBlack", "cmyk", "bkpt1", {0.01, 0.01, 0.01}},
      {"destination black point", 1, CMM_FLAG_BLACKPOINT, "rgbBlack", "cmyk", "bkpt0", {0.02, 0.02, 0.02}},
  };
  // The fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(0, 130);
  std::vector<std::vector<float>> values;
  // Braces evaluate from left to right, so the three draws always land in the same order.
  for (int k = 0; k < 50; ++k) values.push_back({u(rng), u(rng), u(rng)});
  tsupport::TempDir dir("tovrel_steps_");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cmmLinkState state;
    cmmLinkStateInit(&ctx, 2, &state);
    cmmLinkStateAddStep(&ctx, &state, c.intent, c.flags, named(c.source), named(c.destination));
    ASSERT_FALSE(cmmFailed(&ctx));
    // Points into the pipeline's own array. It is borrowed, and stays usable only until the state
    // is released at the end of the case.
    cmmHandle* element = nullptr;
    cmmHandle* all = cmmPipelineElements(&ctx, &state.pipeline);
    for (int32_t i = 0; i < wtest::elementCount(state.pipeline); ++i)
      if (wtest::kindOf(all[i]) == c.kind) element = &all[i];
    ASSERT_NE(element, nullptr);
    // For white0 the document reads
    // {"kind":"white0","point":[0.9,0.93,0.78],"values":[[...],...]}. The two version adjustments
    // take no point and send null.
    std::string json = std::string("{\"kind\":\"") + c.kind + "\",\"point\":" +
                       (c.point.empty() ? std::string("null") : ctest::list(c.point)) + ",\"values\":[";
    for (size_t k = 0; k < values.size(); ++k) json += (k ? "," : "") + ctest::list(values[k]);
    const std::string file = dir.file("doc.json");
    // The stream is a temporary that is closed at the end of the statement, so the file is
    // complete before the script opens it. Each case overwrites the file of the one before.
    std::ofstream(file) << json << "]}";
    const auto lines = ctest::lines(tsupport::run(tsupport::python() + " " +
                                                  tsupport::quote(tsupport::sourceDir() + "/tests/color/steps_oracle.py") +
                                                  " " + tsupport::quote(file)));
    // The script prints one line per value. A script that broke off would give fewer, and the loop
    // below would index past the end.
    ASSERT_EQ(lines.size(), values.size());
    for (size_t k = 0; k < values.size(); ++k) {
      const auto want = ctest::numbers(lines[k]);
      // Runs the single element and not the pipeline, so curves, matrix and tables have no part in
      // the comparison. The tolerance below grows with the result: 0.002 near zero, about 0.2 at
      // 100.
      const auto got = wtest::evaluate(&ctx, element, values[k], 3);
      // The tags hold s15Fixed16 numbers: the points differ from the decimal ones by up to 2^-17.
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(got[size_t(j)], want[size_t(j)], 2e-3 * (1 + std::fabs(want[size_t(j)])));
    }
    cmmLinkStateRelease(&ctx, &state);
  }
}

}  // namespace
