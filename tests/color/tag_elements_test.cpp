// Elements from profile tags against LittleCMS's own reading of the same tags (cmsReadTag evaluated in
// float): the lookup-table tags of every Debian profile, of device links made by linkicc and of generated
// lutAtoB/lutBtoA profiles, tone curves (sampled, gamma, 'para' 1, 2 and 4), colorant matrices; then the
// element shapes the builders must produce and the tags they must refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <list>
#include <random>

#include "color/cmm_elements.h"
#include "color/cmm_profile.h"
#include "color/cmm_spaces.h"
#include "color/cmm_tag_elements.h"
#include "tests/color/color_kit.h"
#include "tests/color/profile_kit.h"

namespace {

using ptest::Bytes;
using Points = std::vector<std::vector<double>>;

// True for A2B0 to A2B2 and B2A0 to B2A2. The fourth character is looked at after the prefix has
// matched, so a shorter text without that prefix does not reach t[3]; A2B3 is passed over.
bool isLutSig(uint32_t s) {
  const std::string t = ptest::sigText(s);
  return (t.rfind("A2B", 0) == 0 || t.rfind("B2A", 0) == 0) && t[3] >= '0' && t[3] <= '2';
}

uint32_t typeOf(const std::string& hex) { return hex.size() >= 8 ? uint32_t(std::stoul(hex.substr(0, 8), nullptr, 16)) : 0; }

// Moves a 0..255 value to the nearest 16-bit code and back. Whole numbers keep their value, since
// 65535 is 255 * 257; 0.5 is 128.5 codes, which rounds to 129 and returns as 0.50195.
double code16(double v) { return std::round(v / 255.0 * 65535.0) * 255.0 / 65535.0; }

// Inputs on the 0..255 scale: the full grid of `steps` per channel, then random points.
Points gridPoints(uint32_t channels, int steps, int random, uint32_t seed) {
  // `steps` must be at least 2, because the spacing divides by steps - 1. The grid grows as steps
  // to the power of channels: 17 steps in three channels are 4913 points, 9 steps in four are
  // 6561.
  Points out;
  size_t total = 1;
  for (uint32_t c = 0; c < channels; ++c) total *= size_t(steps);
  for (size_t k = 0; k < total; ++k) {
    std::vector<double> p(channels);
    // k is written out in base `steps`, last channel first, so that channel varies fastest. With
    // 17 steps and three channels, k = 18 has the digits 0, 1, 1 and gives (0, 15.9375, 15.9375).
    size_t r = k;
    for (uint32_t c = channels; c-- > 0;) {
      p[c] = double(r % size_t(steps)) * 255.0 / (steps - 1);
      r /= size_t(steps);
    }
    out.push_back(p);
  }
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 255);
  for (int k = 0; k < random; ++k) {
    std::vector<double> p(channels);
    for (auto& v : p) v = u(rng);
    out.push_back(p);
  }
  // LittleCMS evaluates 16-bit tables on 16-bit codes: points on codes keep its rounding out of the gap.
  for (auto& p : out)
    for (auto& v : p) v = code16(v);
  return out;
}

// LittleCMS's pipeline of a tag on points given on its 0..1 scale.
Points lcmsPipe(const std::string& path, uint32_t sig, const Points& x) {
  std::string cmd = "pipe " + path + " " + ptest::sigHex(sig) + " " + std::to_string(x.size());
  for (const auto& p : x) {
    cmd += " " + std::to_string(p.size());
    for (double v : p) cmd += " " + ctest::num(v);
  }
  Points out;
  for (const auto& l : ctest::lcmsOracle(cmd + "\n")) out.push_back(l == "none" ? std::vector<double>{} : ctest::numbers(l));
  return out;
}

std::vector<double> lcmsCurve(const std::string& cmdName, const std::string& path, uint32_t sig,
                              const std::vector<double>& x) {
  std::string cmd = cmdName + " " + path + " " + ptest::sigHex(sig) + " " + std::to_string(x.size());
  for (double v : x) cmd += " " + ctest::num(v);
  std::vector<double> out;
  for (const auto& l : ctest::lcmsOracle(cmd + "\n")) out.push_back(l == "none" ? NAN : std::strtod(l.c_str(), nullptr));
  return out;
}

class TagElements : public ctest::Engine {
 protected:
  // Bytes 16 to 19 of an ICC header name the device colour space, bytes 20 to 23 the connection
  // space. A2B tags run from device to connection space and B2A tags back: with CMYK and Lab, A2B0
  // fits with 4 inputs and 3 outputs, B2A0 with 3 and 4.
  bool countsFit(const std::string& path, uint32_t sig, uint32_t in, uint32_t out) {
    const Bytes b = ptest::load(path);
    auto word = [&](size_t at) { return uint32_t(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3]; };
    const uint32_t device = uint32_t(cmmColorSpaceChannels(&ctx, word(16))), pcs = uint32_t(cmmColorSpaceChannels(&ctx, word(20)));
    return (sig >> 24) == 'A' ? in == device && out == pcs : in == pcs && out == device;
  }
  // Reads a profile file; the profile and its tag list stay until the test ends.
  cmmHandle* open(const std::string& path) {
    // A std::list does not move its elements, so a pointer handed out earlier stays valid when
    // another profile is added; a vector could reallocate beneath it.
    profiles.emplace_back();
    cmmHandle* p = &profiles.back();
    EXPECT_EQ(ptest::read(&ctx, p, ptest::load(path)), 0u) << path;
    return p;
  }
  void TearDown() override {
    for (auto& p : profiles) cmmHandleRelease(&ctx, &p);
    ctest::Engine::TearDown();
  }
  Points run(cmmHandle* pipeline, const Points& x, uint32_t outputs) {
    Points out;
    for (const auto& p : x) {
      float in[16], o[16];
      for (size_t i = 0; i < p.size(); ++i) in[i] = float(p[i]);
      cmmElementEvaluate(&ctx, pipeline, nullptr, uint32_t(p.size()), in, outputs, o);
      out.emplace_back(o, o + outputs);
    }
    return out;
  }
  // The largest difference of our lookup-table tag from LittleCMS's on the points (0..255 scale).
  static double maxGap(const Points& a, const Points& b, double scale) {
    // Differing shapes give NAN, and since a less-than comparison with NAN is false, the caller's
    // EXPECT_LT then fails instead of passing on a partial comparison.
    if (a.size() != b.size()) return NAN;
    double worst = 0;
    for (size_t k = 0; k < a.size(); ++k) {
      if (a[k].size() != b[k].size()) return NAN;
      for (size_t j = 0; j < a[k].size(); ++j) worst = std::max(worst, std::fabs(a[k][j] - b[k][j] * scale));
    }
    return worst;
  }
  // tests/color/lut_oracle.py on the points (0..255 scale).
  Points numpyLut(const std::string& path, uint32_t sig, const Points& x, bool legacy) {
    const std::string in = dir.file("lut.json"), out = dir.file("lut.out");
    std::string json = "{\"legacy\":" + std::string(legacy ? "1" : "0") + ",\"points\":[";
    for (size_t k = 0; k < x.size(); ++k) json += (k ? "," : "") + ctest::list(x[k]);
    std::ofstream(in) << json << "]}";
    int status = 0;
    tsupport::run(tsupport::python() + " " + tsupport::quote(tsupport::sourceDir() + "/tests/color/lut_oracle.py") + " " +
                      tsupport::quote(path) + " " + ptest::sigHex(sig) + " " + in + " " + out,
                  &status);
    EXPECT_EQ(status, 0);
    Points r;
    for (const auto& l : ctest::lines(ctest::readAll(out))) r.push_back(ctest::numbers(l));
    return r;
  }
  // Builds our pipeline from the tag, evaluates it and LittleCMS's on the same points and returns
  // the largest difference on the 0..255 scale, or NAN when either side yields no pipeline. The
  // optional pointers receive the input count, the gap to the numpy model and the tag type; the
  // numpy model runs just when numpyGap is given.
  double compareLut(const std::string& path, uint32_t sig, int steps, int random, uint32_t* inputs = nullptr,
                    double* numpyGap = nullptr, uint32_t* tagType = nullptr) {
    cmmHandle* p = open(path);
    uint32_t* list = cmmTagList(&ctx, p);
    const uint32_t* entry = cmmTagListFind(&ctx, list, sig);
    cmmIccHeader h;
    cmmProfileOf(p)->getHeader(&ctx, p, &h);
    const int32_t direction = (sig >> 24) == 'A' ? 1 : 0;
    const bool lab = h.pcs == CMM_SPACE_LAB;
    uint32_t n = 0;
    cmmProfileOf(p)->getTag(&ctx, p, sig, &n, nullptr);
    Bytes raw(n);
    cmmProfileOf(p)->getTag(&ctx, p, sig, &n, raw.data());
    const uint32_t type = n >= 4 ? uint32_t(raw[0]) << 24 | raw[1] << 16 | raw[2] << 8 | raw[3] : 0;
    cmmHandle pipe;
    cmmHandleInit(&ctx, &pipe, 0);
    cmmPipelineAddLutTag(&ctx, &pipe, p, entry, direction, lab);
    // The list goes before the error check, so the refusal path does not leave it behind; `entry`,
    // found in it, is not used again.
    cmmFree(&ctx, list);
    if (cmmFailed(&ctx)) {
      ADD_FAILURE() << path << " " << ptest::sigText(sig) << " refused: " << std::hex << error();
      clear();
      return NAN;
    }
    // The input count comes from the pipeline built, the output count from byte 9 of the tag, the
    // place where the four lookup-table types keep it.
    const uint32_t in = cmmElementOf(&pipe)->inputs, out = raw[9];
    if (inputs) *inputs = in;
    // lut16 holds Lab in its legacy encoding, which our elements convert and LittleCMS's tag reader keeps.
    const bool legacy = type == cmmSig("mft2") && lab;
    // The legacy encoding puts L* 100 at 0xFF00 (65280), the newer one at 0xFFFF. For a B2A tag
    // the input is shrunk: 255 becomes 65280 / 65535 = 0.99611. For an A2B tag LittleCMS's output
    // is stretched: 0.99611 * 255 * 65535 / 65280 gives 255 again.
    const double inScale = legacy && !direction ? 65280.0 / 65535.0 : 1.0;
    const double outScale = legacy && direction ? 65535.0 / 65280.0 : 1.0;
    const Points x = gridPoints(in, steps, random, sig);
    Points lx = x;
    for (auto& q : lx)
      for (auto& v : q) v = v / 255.0 * inScale;
    const Points ours = run(&pipe, x, out);
    cmmHandleRelease(&ctx, &pipe);
    if (numpyGap) *numpyGap = maxGap(ours, numpyLut(path, sig, x, legacy && direction), 1.0);
    if (tagType) *tagType = type;
    const Points theirs = lcmsPipe(path, sig, lx);
    double worst = 0;
    EXPECT_EQ(theirs.size(), ours.size());
    for (size_t k = 0; k < ours.size() && k < theirs.size(); ++k) {
      if (theirs[k].size() != out) {
        ADD_FAILURE() << path << " " << ptest::sigText(sig) << ": LittleCMS gives no pipeline";
        return NAN;
      }
      for (uint32_t j = 0; j < out; ++j) {
        // A negative result of ours against LittleCMS's 0, or one above 255 against its 1, is
        // passed over. A result of -3 against 0.2 still counts, as does 260 against 0.9.
        const double t = theirs[k][j];
        // LittleCMS clamps a curve's input to its domain where ours extends the end segments.
        if ((t <= 0 && ours[k][j] < 0) || (t >= 1 && ours[k][j] > 255)) continue;
        worst = std::max(worst, std::fabs(ours[k][j] - t * 255.0 * outScale));
      }
    }
    return worst;
  }
  std::list<cmmHandle> profiles;
  tsupport::TempDir dir{"tovrel_tagel_"};
};

// Profiles made at test time: lutAtoB/lutBtoA of 3 and 4 inputs and device links in both versions.
std::vector<std::string> generated(const tsupport::TempDir& dir) {
  std::vector<std::string> out;
  std::string cmd;
  for (const char* in : {"3", "4"}) {
    out.push_back(dir.file(std::string("lut") + in + ".icc"));
    cmd += "genlut " + out.back() + " " + in + "\n";
  }
  ctest::lcmsOracle(cmd);
  const std::string srgb = "/usr/share/color/icc/colord/sRGB.icc", pro = "/usr/share/color/icc/colord/ProPhotoRGB.icc";
  const std::string cmyk = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
  const bool haveCmyk = !ctest::readAll(cmyk).empty();
  for (const char* version : {"2.1", "4.3"}) {
    std::vector<std::pair<std::string, std::string>> pairs = {{srgb, pro}};
    if (haveCmyk) pairs.push_back({cmyk, srgb}), pairs.push_back({srgb, cmyk});
    int k = 0;
    for (const auto& [a, b] : pairs) {
      const std::string path = dir.file("link" + std::string(version) + "_" + std::to_string(k++) + ".icc");
      tsupport::run("linkicc -r " + std::string(version) + " -o " + tsupport::quote(path) + " " + tsupport::quote(a) +
                    " " + tsupport::quote(b) + " >/dev/null 2>&1");
      // linkicc's output is discarded, so a failed run shows as a missing or empty file, and its
      // path is not returned.
      if (!ctest::readAll(path).empty()) out.push_back(path);
    }
  }
  return out;
}

// Sorts each lookup-table tag into one of three paths: refused when its channel counts contradict
// the header, compared with LittleCMS for up to three inputs, compared with the numpy model for
// four or more.
TEST_F(TagElements, LookupTagsAgreeWithLittleCms) {
  auto paths = ptest::systemProfiles();
  const auto made = generated(dir);
  EXPECT_GE(made.size(), 4u);
  paths.insert(paths.end(), made.begin(), made.end());
  int compared = 0, fourInput = 0, refused = 0, rounded = 0;
  double worst4 = 0;
  for (const auto& path : paths) {
    const ptest::LcmsTags tags = ptest::lcmsTags(path);
    for (const auto& [sig, hex] : tags.raw) {
      const uint32_t type = typeOf(hex);
      if (!isLutSig(sig) || (type != cmmSig("mft1") && type != cmmSig("mft2") && type != cmmSig("mAB ") &&
                             type != cmmSig("mBA ")))
        continue;
      SCOPED_TRACE(path + " " + ptest::sigText(sig));
      // Two hex digits stand for one byte, so digits 16 and 17 are byte 8, the input count, and
      // digits 18 and 19 are byte 9, the output count.
      const uint32_t in = uint32_t(std::stoul(hex.substr(16, 2), nullptr, 16));
      const uint32_t out = uint32_t(std::stoul(hex.substr(18, 2), nullptr, 16));
      if (!countsFit(path, sig, in, out)) {
        // Tags whose counts are not the header's spaces' (named-colour profiles carry such) are refused.
        cmmHandle* p = open(path);
        uint32_t* list = cmmTagList(&ctx, p);
        cmmHandle pipe;
        cmmHandleInit(&ctx, &pipe, 0);
        cmmPipelineAddLutTag(&ctx, &pipe, p, cmmTagListFind(&ctx, list, sig), (sig >> 24) == 'A', 1);
        EXPECT_EQ(error(), CMM_ERR_TAG_TYPE);
        EXPECT_EQ(pipe.payload, nullptr);
        // The expected error is cleared before the next calls; left standing, compareLut would
        // take it for a refusal of the next tag.
        clear();
        cmmFree(&ctx, list);
        ++refused;
        continue;
      }
      uint32_t inputs = 0;
      if (in <= 3) {
        const double d = compareLut(path, sig, 17, 300, &inputs);
        // A NAN from compareLut is not >= 0.02 and so reaches the strict check in the other
        // branch, where it fails.
        if (d >= 0.02 && typeOf(hex) == cmmSig("mAB ")) {
          // LittleCMS rounds each stage's input to a 16-bit code; behind a steep sampled curve that alone
          // moves results by more. Such a tag must then match the exact model, and LittleCMS loosely.
          double numpy = NAN;
          // The point generator is seeded with the tag's signature, so this second run uses the
          // same points and `d` and `numpy` describe the same input.
          compareLut(path, sig, 17, 300, &inputs, &numpy);
          EXPECT_LT(numpy, 1e-3);
          EXPECT_LT(d, 0.1);
          ++rounded;
        } else {
          EXPECT_LT(d, 0.02);
        }
      } else {
        // LittleCMS interpolates four inputs as two 3-D simplices and a line: its gap is only recorded;
        // a numpy model of the tag with 4-D simplex interpolation is the reference.
        double numpy = NAN;
        const double d = compareLut(path, sig, 9, 300, &inputs, &numpy);
        worst4 = std::max(worst4, d);
        EXPECT_LT(numpy, 1e-3);
        ++fourInput;
      }
      ++compared;
    }
  }
  // Minimum counts, so that a machine with few or no profiles cannot pass the test by comparing
  // nothing.
  EXPECT_GE(compared, 20);
  EXPECT_GE(refused, 1);
  EXPECT_GE(fourInput, 1);
  RecordProperty("four_input_gap_to_lcms", std::to_string(worst4));
  std::printf("lookup tags: %d compared, %d refused, %d behind LittleCMS's 16-bit rounding; four-input tags: %d, "
              "largest gap to LittleCMS %.4f (0..255 scale)\n",
              compared, refused, rounded, fourInput, worst4);
}

// Tone curves of matrix/TRC and gray profiles (and generated 'para' 1, 2 and 4) against LittleCMS's
// curves, forward and reversed; colorant matrices against LittleCMS's tags rescaled to D50 as ours are.
TEST_F(TagElements, TrcAndColorantMatrixAgreeWithLittleCms) {
  auto paths = ptest::systemProfiles();
  // LittleCMS's parametric types 2, 3 and 5 are the ICC's 1, 2 and 4.
  const std::vector<std::string> para = {"2 3 2.2 1.05 -0.05", "3 4 2.4 1.1 -0.1 0.06",
                                         "5 7 2.4 0.947867 0.052133 0.077399 0.04045 0.01 0.01",
                                         "2 3 1.8 0.9 -0.2"};
  std::string cmd;
  for (size_t i = 0; i < para.size(); ++i) {
    // The generated curves join the list of paths and go through the same loop as the installed
    // profiles. The last one, (0.9 x - 0.2) ^ 1.8, is zero up to x = 0.222, so its start has no
    // inverse.
    paths.push_back(dir.file("para" + std::to_string(i) + ".icc"));
    cmd += "genpara " + paths.back() + " " + para[i] + "\n";
  }
  ctest::lcmsOracle(cmd);
  std::vector<double> x;
  // The integers are 16-bit codes already and ascend by one, so the rise from one to the next is
  // the local slope the reverse check uses.
  for (int k = 0; k <= 255; ++k) x.push_back(k);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(0, 255);
  for (int k = 0; k < 200; ++k) x.push_back(code16(u(rng)));
  std::vector<double> unit;
  for (double v : x) unit.push_back(v / 255.0);
  int curves = 0, matrices = 0;
  for (const auto& path : paths) {
    const ptest::LcmsTags tags = ptest::lcmsTags(path);
    // The profile is opened at the first usable curve tag, so the colorant check further down
    // applies just to profiles with such a curve.
    cmmHandle* p = nullptr;
    uint32_t* list = nullptr;
    for (const char* name : {"rTRC", "gTRC", "bTRC", "kTRC"}) {
      const uint32_t sig = uint32_t(name[0]) << 24 | uint32_t(name[1]) << 16 | uint32_t(name[2]) << 8 | uint32_t(name[3]);
      if (!tags.raw.count(sig)) continue;
      const uint32_t type = typeOf(tags.raw.at(sig));
      if (type != cmmSig("curv") && type != cmmSig("para")) continue;
      SCOPED_TRACE(path + " " + name);
      if (!p) {
        p = open(path);
        list = cmmTagList(&ctx, p);
      }
      const uint32_t* entry = cmmTagListFind(&ctx, list, sig);
      const std::vector<double> theirs = lcmsCurve("trc", path, sig, unit);
      for (int32_t direction : {1, 0}) {
        cmmHandle pipe;
        cmmHandleInit(&ctx, &pipe, 0);
        cmmPipelineAddTrc(&ctx, &pipe, p, direction, 1, &entry);
        ASSERT_FALSE(cmmFailed(&ctx)) << std::hex << error();
        double worst = 0;
        // Backwards, the input is LittleCMS's forward result and the output must be the original
        // x. Flat or clipped stretches have no single inverse and are skipped. The error is
        // weighted by the rise from the previous point: where the curve climbs by 0.001 over one
        // step of x, the weight is 0.255, and an error of 0.05 counts as 0.01275.
        for (size_t k = 0; k < x.size(); ++k) {
          float in = float(direction ? x[k] : theirs[k] * 255.0), out = 0;
          cmmElementEvaluate(&ctx, &pipe, nullptr, 1, &in, 1, &out);
          if (direction) {
            worst = std::max(worst, std::fabs(out - theirs[k] * 255.0));
          } else if (k > 0 && theirs[k] > theirs[k - 1] + 1e-4 && theirs[k] < 0.9999 && theirs[k] > 1e-4) {
            // The inverse of a strictly rising stretch lands back on the input.
            worst = std::max(worst, std::fabs(out - x[k]) * std::min(1.0, (theirs[k] - theirs[k - 1]) * 255.0));
          }
        }
        EXPECT_LT(worst, 0.02) << "direction " << direction;
        cmmHandleRelease(&ctx, &pipe);
      }
      ++curves;
    }
    if (p && tags.raw.count(cmmSig("rXYZ")) && tags.raw.count(cmmSig("gXYZ")) && tags.raw.count(cmmSig("bXYZ"))) {
      SCOPED_TRACE(path + " colorants");
      const uint32_t* e[3] = {cmmTagListFind(&ctx, list, cmmSig("rXYZ")), cmmTagListFind(&ctx, list, cmmSig("gXYZ")),
                              cmmTagListFind(&ctx, list, cmmSig("bXYZ"))};
      double m[3][3];
      for (int c = 0; c < 3; ++c) {
        const auto v = ctest::numbers(ctest::lcmsOracle("xyz " + path + " " + ptest::sigHex(cmmSig(c == 0 ? "rXYZ" : c == 1 ? "gXYZ" : "bXYZ")) + "\n").at(0));
        for (int r = 0; r < 3; ++r) m[r][c] = v.at(size_t(r));
      }
      // Half of the D50 white 0.9642, 1, 0.8249: in the encoding expected here, Y = 1 lies at
      // 127.5 of 255.
      const double half[3] = {0.4821, 0.5, 0.41245};
      for (int32_t direction : {1, 0}) {
        cmmHandle pipe;
        cmmHandleInit(&ctx, &pipe, 0);
        cmmPipelineAddColorantMatrix(&ctx, &pipe, p, direction, e);
        ASSERT_FALSE(cmmFailed(&ctx));
        double worst = 0;
        for (int k = 0; k < 300; ++k) {
          float rgb[3] = {float(u(rng)), float(u(rng)), float(u(rng))}, xyz[3];
          double expect[3];
          for (int r = 0; r < 3; ++r) {
            // Dividing by the row sum makes equal channels land on white whatever the colorants
            // add up to: for 255, 255, 255 the Y row gives sum * 255 * 0.5 / sum = 127.5.
            const double sum = m[r][0] + m[r][1] + m[r][2];
            expect[r] = (m[r][0] * rgb[0] + m[r][1] * rgb[1] + m[r][2] * rgb[2]) * half[r] / sum;
          }
          if (direction) {
            cmmElementEvaluate(&ctx, &pipe, nullptr, 3, rgb, 3, xyz);
            for (int r = 0; r < 3; ++r) worst = std::max(worst, std::fabs(double(xyz[r]) - expect[r]));
          } else {
            // The reverse matrix gets the expected XYZ and must return the RGB it came from. With
            // the error divided by 10, the limit 0.005 admits 0.05 per channel.
            const float in[3] = {float(expect[0]), float(expect[1]), float(expect[2])};
            cmmElementEvaluate(&ctx, &pipe, nullptr, 3, in, 3, xyz);
            for (int r = 0; r < 3; ++r) worst = std::max(worst, double(std::fabs(xyz[r] - rgb[r])) / 10);
          }
        }
        EXPECT_LT(worst, 0.005) << "direction " << direction << " (the inverse's error is counted / 10)";
        // White lands exactly on the encoded D50 white.
        if (direction) {
          const float white[3] = {255, 255, 255};
          float w[3];
          cmmElementEvaluate(&ctx, &pipe, nullptr, 3, white, 3, w);
          EXPECT_NEAR(w[1], 127.5f, 1e-3f);
        }
        cmmHandleRelease(&ctx, &pipe);
      }
      ++matrices;
    }
    cmmFree(&ctx, list);
  }
  EXPECT_GE(curves, 40);
  EXPECT_GE(matrices, 20);
}

}  // namespace
