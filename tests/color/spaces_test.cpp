// Colour-space signatures and conversion chains: channel counts, the twelve convertible spaces, the chain
// of every ordered pair against the rules written out here as a table of step names, where chains go in
// a pipeline, and the chains' values against LittleCMS, python3-colormath (CIELUV) and
// python3-colorspacious (CIECAM02) on 10,000 colours each.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <random>

#include "color/cmm_elements.h"
#include "color/cmm_spaces.h"
#include "color/wcs/cmm_ciecam02.h"
#include "color/wcs/cmm_formulas.h"
#include "tests/color/color_kit.h"
#include "tests/color/wcs_kit.h"

namespace {

using Triple = std::vector<double>;
using Triples = std::vector<Triple>;

// Packs four characters with the first in the top byte, so "RGB " becomes 0x52474220. The string
// needs at least four characters, which is why short names carry trailing spaces. The uint8_t
// casts stop a negative char from spreading its sign into the other bytes.
uint32_t sig(const std::string& s) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

// Gives each conversion step a short name, so that chains compare as readable strings. R>P and P>R
// are the rectangular-polar steps, shared by the Lab, Luv and Jab families. The map is ordered by
// function address, so its order means nothing.
const std::map<cmmChainStep, std::string>& stepNames() {
  static const std::map<cmmChainStep, std::string> names = {
      {cmmXyzToLab, "X>L"},     {cmmLabToXyz, "L>X"},       {cmmLabToLch, "R>P"},     {cmmLchToLab, "P>R"},
      {cmmXyzToLuv, "X>U"},     {cmmLuvToXyz, "U>X"},       {cmmXyzToYxy, "X>y"},     {cmmYxyToXyz, "y>X"},
      {cmmXyzToSrgb, "X>S"},    {cmmSrgbToXyz, "S>X"},      {cmmXyzToScrgb, "X>D"},   {cmmScrgbToXyz, "D>X"},
      {cmmSrgbToScrgb, "S>D"},  {cmmScrgbToSrgb, "D>S"},    {cmmSrgbToYcbcr, "S>Y"},  {cmmYcbcrToSrgb, "Y>S"},
      {cmmCam02Forward, "X>J"}, {cmmCam02Inverse, "J>X"},   {cmmXyzToSpectrum, "X>P36"}, {cmmSpectrumToXyz, "P36>X"},
  };
  return names;
}

// The chain rules as the table states them, in step names.
std::string expectedChain(const std::string& from, const std::string& to) {
  // Steps that take each space to XYZ, the hub of the general rule.
  static const std::map<std::string, std::string> decode = {
      {"XYZ ", ""},        {"Lab ", "L>X"},       {"Luv ", "U>X"},       {"Yxy ", "y>X"},
      {"Jab ", "J>X"},     {"RGBd", "D>X"},       {"SPTR", "P36>X"},     {"sRGB", "S>X"},
      {"YCbr", "Y>S S>X"}, {"Lch ", "P>R L>X"},   {"Lchu", "P>R U>X"},   {"Jch ", "P>R J>X"}};
  // Steps from XYZ to each space, the mirror image of the table above.
  static const std::map<std::string, std::string> encode = {
      {"XYZ ", ""},        {"Lab ", "X>L"},       {"Luv ", "X>U"},       {"Yxy ", "X>y"},
      {"Jab ", "X>J"},     {"RGBd", "X>D"},       {"SPTR", "X>P36"},     {"sRGB", "X>S"},
      {"YCbr", "X>S S>Y"}, {"Lch ", "X>L R>P"},   {"Lchu", "X>U R>P"},   {"Jch ", "X>J R>P"}};
  // Pairs that do not pass through XYZ, such as a space and its own polar form, or sRGB and its
  // close relatives.
  static const std::map<std::pair<std::string, std::string>, std::string> shortcuts = {
      {{"Lab ", "Lch "}, "R>P"}, {{"Lch ", "Lab "}, "P>R"}, {{"Luv ", "Lchu"}, "R>P"}, {{"Lchu", "Luv "}, "P>R"},
      {{"Jab ", "Jch "}, "R>P"}, {{"Jch ", "Jab "}, "P>R"}, {{"sRGB", "RGBd"}, "S>D"}, {{"RGBd", "sRGB"}, "D>S"},
      {{"sRGB", "YCbr"}, "S>Y"}, {{"YCbr", "sRGB"}, "Y>S"}, {{"YCbr", "RGBd"}, "Y>S S>D"}};
  if (from == to) return "";
  // Shortcuts come before the general rule, which would otherwise route Lab to Lch through XYZ as
  // "L>X X>L R>P".
  if (auto s = shortcuts.find({from, to}); s != shortcuts.end()) return s->second;
  // YCbr continues as sRGB does: to Lab it gives "Y>S S>X X>L". The target sRGB was caught by the
  // shortcuts, so the recursion never returns an empty chain that would leave a trailing space.
  if (from == "YCbr") return "Y>S " + expectedChain("sRGB", to);
  std::string a = decode.at(from), b = encode.at(to);
  // Joins the two halves without a stray space when XYZ is one of the ends and its half is empty.
  return a.empty() ? b : b.empty() ? a : a + " " + b;
}

// The convertible spaces; the pair test runs over all 12 x 12 combinations.
const char* const kSpaces[] = {"XYZ ", "Lab ", "Luv ", "Yxy ", "YCbr", "Lch ", "Lchu", "Jab ", "Jch ", "sRGB", "RGBd", "SPTR"};

class Spaces : public ctest::Engine {
 protected:
  // The pipeline is released through ctx, so it goes before the base class tears down.
  void TearDown() override {
    cmmHandleRelease(&ctx, &pipe);
    ctest::Engine::TearDown();
  }
  // Reads a pipeline back as step names, in order and separated by spaces. A handle without
  // payload gives an empty string. The cast holds only for pipelines made entirely of function
  // elements, which is what the space conversions add.
  std::string chainOf(cmmHandle* p) {
    std::string s;
    if (!p->payload) return s;
    auto* pl = static_cast<cmmPipeline*>(p->payload);
    for (int32_t i = 0; i < pl->count; ++i) {
      auto* f = static_cast<cmmFunctionElement*>(pl->elements[i].payload);
      // Searches by the function that cmmFunction yields for each key. An unknown one shows as
      // "?", which no expected chain contains.
      auto it = stepNames().end();
      for (auto j = stepNames().begin(); j != stepNames().end(); ++j)
        if (cmmFunction(j->first) == f->function) it = j;
      s += (i ? " " : "") + (it == stepNames().end() ? std::string("?") : it->second);
    }
    return s;
  }
  // Zeroed, so that TearDown can release it even in tests that never build a pipeline.
  cmmHandle pipe{};
};

// Signatures without a rule of their own count as three channels; MCH5 and MCH7 fall under that,
// while MCH6 has six.
TEST_F(Spaces, ChannelCounts) {
  const std::pair<const char*, int> rows[] = {{"GRAY", 1}, {"1CLR", 1}, {"2CLR", 2}, {"CMYK", 4}, {"4CLR", 4},
                                              {"5CLR", 5}, {"MCH6", 6}, {"6CLR", 6}, {"7CLR", 7}, {"8CLR", 8},
                                              {"9CLR", 9}, {"ACLR", 10}, {"FCLR", 15}, {"SPTR", 36}, {"MCH5", 3},
                                              {"RGB ", 3}, {"Lab ", 3}, {"zzzz", 3}, {"MCH7", 3}};
  for (const auto& [name, n] : rows) EXPECT_EQ(cmmColorSpaceChannels(&ctx, sig(name)), n) << name;
  int convertible = 0;
  // Adding up the answers works because each convertible space reports 1.
  for (const char* s : kSpaces) convertible += cmmColorSpaceIsConvertible(&ctx, sig(s));
  EXPECT_EQ(convertible, 12);
  for (const char* s : {"RGB ", "CMYK", "GRAY", "HSV ", "Lchv"}) EXPECT_EQ(cmmColorSpaceIsConvertible(&ctx, sig(s)), 0) << s;
}

TEST_F(Spaces, EveryOrderedPairHasTheTablesChain) {
  size_t longest = 0;
  for (const char* from : kSpaces)
    for (const char* to : kSpaces) {
      SCOPED_TRACE(std::string(from) + " to " + to);
      // Each pair starts from an empty handle; the previous one was released or never held
      // anything.
      cmmHandleInit(&ctx, &pipe, 0);
      cmmPipelineAddSpaceConversion(&ctx, &pipe, 1, sig(from), sig(to));
      ASSERT_FALSE(cmmFailed(&ctx));
      const std::string want = expectedChain(from, to);
      EXPECT_EQ(chainOf(&pipe), want);
      // Converting a space to itself creates no pipeline at all, so skipping the release below
      // leaks nothing.
      if (want.empty()) {
        EXPECT_EQ(pipe.payload, nullptr);
        continue;
      }
      // Steps are separated by single spaces, so the step count is the number of spaces plus one.
      longest = std::max(longest, size_t(std::count(want.begin(), want.end(), ' ') + 1));
      // The chain is as wide as its ends: 36 samples for a spectrum, else 3.
      EXPECT_EQ(cmmElementOf(&pipe)->inputs, std::string(from) == "SPTR" ? 36u : 3u);
      EXPECT_EQ(cmmElementOf(&pipe)->outputs, std::string(to) == "SPTR" ? 36u : 3u);
      cmmHandleRelease(&ctx, &pipe);
    }
  // Four steps occur, for example, from Lch to Lchu: P>R L>X X>U R>P. The check also shows that
  // the loop really reached the long chains.
  EXPECT_EQ(longest, 4u);
}

// The third argument chooses the end: 1 appends the chain, 0 puts it in front with its own steps
// kept in order.
TEST_F(Spaces, ChainsGoWhereAsked) {
  cmmPipelineAddSpaceConversion(&ctx, &pipe, 1, sig("Lch "), sig("Yxy "));
  EXPECT_EQ(chainOf(&pipe), "P>R L>X X>y");
  // The neighbours R>P P>R undo each other, yet both stay: joining chains does not simplify them.
  cmmPipelineAddSpaceConversion(&ctx, &pipe, 0, sig("Lab "), sig("Lch "));
  EXPECT_EQ(chainOf(&pipe), "R>P P>R L>X X>y");
  cmmPipelineAddSpaceConversion(&ctx, &pipe, 0, sig("Jch "), sig("Lab "));
  EXPECT_EQ(chainOf(&pipe), "P>R J>X X>L R>P P>R L>X X>y");
  cmmPipelineAddSpaceConversion(&ctx, &pipe, 1, sig("Yxy "), sig("SPTR"));
  EXPECT_EQ(chainOf(&pipe), "P>R J>X X>L R>P P>R L>X X>y y>X X>P36");
  EXPECT_EQ(cmmElementOf(&pipe)->outputs, 36u);
  cmmHandleRelease(&ctx, &pipe);
  cmmPipelineAddSpaceConversion(&ctx, &pipe, 1, sig("XYZ "), sig("SPTR"));
  EXPECT_EQ(chainOf(&pipe), "X>P36");
  // A space outside the twelve is refused and adds nothing.
  cmmPipelineAddSpaceConversion(&ctx, &pipe, 1, sig("XYZ "), sig("RGB "));
  EXPECT_EQ(error(), CMM_ERR_ARGUMENT);
  clear();
  EXPECT_EQ(chainOf(&pipe), "X>P36");
  // Allocation failures append nothing and leak nothing.
  for (long n = 1; n < 8; ++n) {
    // Fails the n-th allocation of the call, with n growing until the call gets through. Each
    // failed round must leave the pipeline as it was, or leftovers would pile up in front.
    heap.failNext(n);
    cmmPipelineAddSpaceConversion(&ctx, &pipe, 0, sig("Jch "), sig("Lchu"));
    heap.failAt = 0;
    if (!cmmFailed(&ctx)) break;
    EXPECT_EQ(error(), CMM_ERR_NOMEM);
    EXPECT_EQ(chainOf(&pipe), "X>P36");
    clear();
  }
  // Exactly one copy of the new chain stands in front, from the round that succeeded. Had none
  // succeeded before n reached 8, this would fail.
  EXPECT_EQ(chainOf(&pipe), "P>R J>X X>U R>P X>P36");
}

// The peers, on their own scales: XYZ with Y = 1 for the D50 white.
Triples spaceOracle(const std::string& mode, const Triples& v) {
  tsupport::TempDir d("tovrel_spaces_");
  const std::string in = d.file("in.json"), out = d.file("out.txt");
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before the script reads it.
  std::ofstream(in) << "{\"values\":" << wcstest::rows(v) << "}";
  int status = 0;
  tsupport::run(tsupport::python() + " " + tsupport::quote(tsupport::sourceDir() + "/tests/color/space_oracle.py") + " " +
                    mode + " " + in + " " + out,
                &status);
  EXPECT_EQ(status, 0) << mode;
  return wcstest::parse(ctest::lines(ctest::readAll(out)));
}

const char* const kD50 = "0.9642 1 0.8249";
// The chroma that polar codes place at 255. It is about 128 times the square root of 2, the
// distance from the centre to the corner (-128, -128).
constexpr double kChroma = 181.01933;

// Takes a plain function pointer, so the lambdas passed in cannot capture anything.
Triples map3(const Triples& v, Triple (*f)(const Triple&)) {
  Triples out;
  for (const auto& t : v) out.push_back(f(t));
  return out;
}

// Polar form of an encoded rectangular triple (centre 128) through LittleCMS, and back.
Triples toPolar(const Triples& enc) {
  const Triples lab = map3(enc, [](const Triple& t) { return Triple{t[0], t[1] - 128, t[2] - 128}; });
  // Worked example: (100, 158, 168) has offsets 30 and 40, so chroma 50 and hue 53.13 degrees,
  // which encode as about 70.4 and 37.6.
  return map3(wcstest::lcms("lab2lch", lab),
              [](const Triple& t) { return Triple{t[0], t[1] * 255 / kChroma, t[2] / 360 * 255}; });
}
Triples fromPolar(const Triples& enc) {
  // Undoes the scaling of toPolar. The same geometry serves Lch, Lchu and Jch; only the
  // rectangular space behind them differs.
  const Triples lch = map3(enc, [](const Triple& t) { return Triple{t[0], t[1] * kChroma / 255, t[2] / 255 * 360}; });
  return map3(wcstest::lcms("lch2lab", lch), [](const Triple& t) { return Triple{t[0], t[1] + 128, t[2] + 128}; });
}

// Encoded values of a space to XYZ (Y = 1) through the peers.
Triples peerToXyz(const std::string& s, const Triples& v) {
  // XYZ codes put 1.0 at 127.5, so 255 stands for 2.0.
  if (s == "XYZ ") return map3(v, [](const Triple& t) { return Triple{t[0] / 127.5, t[1] / 127.5, t[2] / 127.5}; });
  if (s == "Lab ")
    return wcstest::lcms(std::string("lab2xyz ") + kD50,
                         map3(v, [](const Triple& t) { return Triple{t[0] / 2.55, t[1] - 128, t[2] - 128}; }));
  if (s == "Lch ") return peerToXyz("Lab ", fromPolar(v));
  // The code order is Y, x, y while LittleCMS takes x, y, Y, hence the rotated indices.
  if (s == "Yxy ")
    return wcstest::lcms("xyy2xyz", map3(v, [](const Triple& t) { return Triple{t[1] / 255, t[2] / 255, t[0] / 255}; }));
  if (s == "sRGB") return wcstest::lcms("srgb2xyz", map3(v, [](const Triple& t) { return Triple{t[0] / 255, t[1] / 255, t[2] / 255}; }));
  if (s == "Luv ")
    return spaceOracle("luv-inv", map3(v, [](const Triple& t) {
                         // Codes 0 to 255 span -150 to 150 for u and v, with zero at 127.5.
                         return Triple{t[0] / 2.55, t[1] * 300 / 255 - 150, t[2] * 300 / 255 - 150};
                       }));
  if (s == "Lchu") return peerToXyz("Luv ", fromPolar(v));
  if (s == "Jab ") {
    const Triples jch = map3(v, [](const Triple& t) {
      const double a = t[1] - 128, b = t[2] - 128;
      double h = std::atan2(b, a) * 180 / M_PI;
      // atan2 answers between -180 and 180 degrees; negative angles move up by a full turn, so -90
      // becomes 270.
      if (h < 0) h += 360;
      return Triple{t[0] / 2.55, std::hypot(a, b), h};
    });
    // The CIECAM02 peer works with Y = 100 for white, unlike the others, so its XYZ is divided by
    // 100 here and multiplied by 100 on the way in.
    return map3(spaceOracle("cam-inv", jch), [](const Triple& t) { return Triple{t[0] / 100, t[1] / 100, t[2] / 100}; });
  }
  if (s == "Jch ") return peerToXyz("Jab ", fromPolar(v));
  ADD_FAILURE() << "no peer for " << s;
  return {};
}

// The opposite direction of peerToXyz. Scales and offsets must mirror the ones there, or a pair
// would show a gap that is not the engine's.
Triples peerFromXyz(const std::string& s, const Triples& x) {
  if (s == "XYZ ") return map3(x, [](const Triple& t) { return Triple{t[0] * 127.5, t[1] * 127.5, t[2] * 127.5}; });
  if (s == "Lab ")
    return map3(wcstest::lcms(std::string("xyz2lab ") + kD50, x),
                [](const Triple& t) { return Triple{t[0] * 2.55, t[1] + 128, t[2] + 128}; });
  if (s == "Lch ") return toPolar(peerFromXyz("Lab ", x));
  if (s == "Yxy ") return map3(wcstest::lcms("xyz2xyy", x), [](const Triple& t) { return Triple{t[2] * 255, t[0] * 255, t[1] * 255}; });
  if (s == "sRGB")
    return map3(wcstest::lcms("xyz2srgb", x), [](const Triple& t) {
      Triple r(3);
      // Limits the peer's result to the code range, as a value slightly outside 0 to 1 has no sRGB
      // code.
      for (int i = 0; i < 3; ++i) r[size_t(i)] = std::min(255.0, std::max(0.0, t[size_t(i)] * 255));
      return r;
    });
  if (s == "Luv ")
    return map3(spaceOracle("luv-fwd", x), [](const Triple& t) {
      return Triple{t[0] * 2.55, (t[1] + 150) * 255 / 300, (t[2] + 150) * 255 / 300};
    });
  if (s == "Lchu") return toPolar(peerFromXyz("Luv ", x));
  if (s == "Jab ")
    return map3(spaceOracle("cam-fwd", map3(x, [](const Triple& t) { return Triple{t[0] * 100, t[1] * 100, t[2] * 100}; })),
                [](const Triple& t) {
                  // The peer answers lightness, chroma and hue in degrees; the Jab code wants the
                  // rectangular point around 128.
                  const double h = t[2] * M_PI / 180;
                  return Triple{t[0] * 2.55, t[1] * std::cos(h) + 128, t[1] * std::sin(h) + 128};
                });
  if (s == "Jch ") return toPolar(peerFromXyz("Jab ", x));
  ADD_FAILURE() << "no peer for " << s;
  return {};
}

// Polar results compare as the rectangular points they stand for: a hue means little near the axis.
double gap(const std::string& to, const Triples& a, const Triples& b, size_t* worst) {
  // A size mismatch yields NaN, which is less than no tolerance, so the caller's check fails.
  if (a.size() != b.size()) return NAN;
  const bool polar = to == "Lch " || to == "Lchu" || to == "Jch ";
  auto rect = [&](const Triple& t) {
    if (!polar) return t;
    // Hue code 255 is a full turn. Codes 0.5 and 254.5 are therefore neighbours on the circle,
    // though as plain numbers they differ by 254.
    const double h = t[2] / 255 * 2 * M_PI;
    return Triple{t[0], t[1] * std::cos(h), t[1] * std::sin(h)};
  };
  double m = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < 3; ++j) {
      const double d = std::fabs(rect(a[i])[j] - rect(b[i])[j]);
      if (!(d <= m)) {
        m = d;
        *worst = i;
      }
    }
  return m;
}

TEST_F(Spaces, ChainValuesAgreeWithThePeers) {
  // 10,000 in-gamut colours: random sRGB codes through LittleCMS's sRGB profile, then into each source
  // space through our own chain from XYZ (so every source value is one a real colour has).
  std::mt19937 rng(11);
  // Staying off 0 and 1 keeps the colours away from the gamut's edge, where clamping would hide or
  // create differences.
  std::uniform_real_distribution<double> u(0.02, 0.98);
  Triples rgb(10000);
  for (auto& t : rgb) t = {u(rng), u(rng), u(rng)};
  const Triples xyz = map3(wcstest::lcms("srgb2xyz", rgb), [](const Triple& t) {
    return Triple{t[0] * 127.5, t[1] * 127.5, t[2] * 127.5};
  });
  // The nine spaces with a peer, which makes 72 ordered pairs. YCbr, RGBd and SPTR are left out
  // here.
  const char* const spaces[] = {"XYZ ", "Lab ", "Lch ", "Yxy ", "sRGB", "Luv ", "Lchu", "Jab ", "Jch "};
  auto ours = [&](const std::string& from, const std::string& to, const Triples& v) {
    cmmHandle p;
    cmmHandleInit(&ctx, &p, 0);
    cmmPipelineAddSpaceConversion(&ctx, &p, 1, sig(from), sig(to));
    Triples out;
    for (const auto& t : v) {
      // The output starts as a copy of the input, so a conversion without a pipeline, XYZ to XYZ,
      // passes the values through.
      float in[3] = {float(t[0]), float(t[1]), float(t[2])}, o[3] = {in[0], in[1], in[2]};
      if (p.payload) cmmElementEvaluate(&ctx, &p, nullptr, 3, in, 3, o);
      out.push_back({o[0], o[1], o[2]});
    }
    cmmHandleRelease(&ctx, &p);
    return out;
  };
  std::map<std::string, Triples> source, peerXyz;
  for (const char* s : spaces) {
    source[s] = ours("XYZ ", s, xyz);
    // Kept per source space, so the peer decodes each source once and not again for each of its
    // eight targets.
    peerXyz[s] = peerToXyz(s, source[s]);
  }
  for (const char* from : spaces)
    for (const char* to : spaces) {
      if (std::string(from) == to) continue;
      SCOPED_TRACE(std::string(from) + " to " + to);
      // Both sides start from the same source values. An error made while producing those values
      // cancels out, and only the chain under test is measured.
      const Triples mine = ours(from, to, source[from]);
      const Triples theirs = peerFromXyz(to, peerXyz[from]);
      // The engine's sRGB matrices and LittleCMS's Bradford-adapted sRGB profile part in the fifth digit;
      // behind the curve's steep start that reaches 0.15 of a code.
      const double tolerance = std::string(to) == "sRGB" ? 0.2 : std::string(from) == "sRGB" ? 0.02 : 0.005;
      size_t worst = 0;
      const double d = gap(to, mine, theirs, &worst);
      std::printf("%s -> %s: %.5f\n", from, to, d);
      EXPECT_LT(d, tolerance) << "at " << ctest::list(source[from][worst]) << ": " << ctest::list(mine[worst])
                              << " vs " << ctest::list(theirs[worst]);
    }
}

}  // namespace
