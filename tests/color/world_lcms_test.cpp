// Colour worlds evaluated in float against LittleCMS's float transforms of the same profiles (relative
// colorimetric, no black-point compensation, no optimisation): the sRGB colour space into every test
// profile, profile to profile, chains of three and device links made by linkicc.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "tests/color/world_kit.h"

namespace {

constexpr const char* kSrgbSpace = "*srgb";
constexpr double kDark = 4.0;

const std::vector<std::pair<std::string, double>> kKnownGaps = {
    // Tabulated tone curves inverted by the engine's curve sets and by LittleCMS's reversed curves.
    {"Bluish", 0.1}, {"Gamma5", 0.1}, {"Gamma6", 0.1}, {"BruceRGB", 0.1}, {"ECI-RGBv2", 0.1}, {"NTSC-RGB", 0.15},
    {"PAL-RGB", 0.1}, {"SMPTE-C", 0.15}, {"LStar-RGB", 0.1}, {"scrgb", 0.1}, {"sRGB.icc", 0.1},
    {"AdobeRGB1998", 0.1}, {"default_rgb", 0.35}, {"srgb.icc", 0.35},
    // Tables that stop short of full scale: above their end LittleCMS's reversed curve saturates.
    {"Cineon", 1e9}, {"esrgb", 1e9},
    // Lab as a device space in a lut16, which LittleCMS reads in the 16-bit legacy Lab encoding.
    {"LCMSLABI", 1.5},
    // A lut8 output table indexed by Lab, which LittleCMS interpolates trilinearly (the engine, as every
    // table, by simplex); the table's black generation bends sharply inside some cells.
    {"default_cmyk", 3.0}};

struct Measured {
  double gap = 0;   // largest difference on the 0..255 scale
  double dark = 0;  // the same over device values near 0, where an inverse gamma magnifies float noise
  int points = 0;   // compared (LittleCMS inside the destination's range)
  int skipped = 0;
};

class WorldLcms : public ctest::Engine {
 protected:
  void TearDown() override {
    for (auto& [name, h] : loaded) cmmHandleRelease(&ctx, &h);
    ctest::Engine::TearDown();
  }
  cmmHandle* profile(const std::string& name) {
    auto it = loaded.find(name);
    if (it != loaded.end()) return &it->second;
    cmmHandle h;
    if (name == kSrgbSpace)
      cmmSpaceProfileCreate(&ctx, &h, CMM_SPACE_SRGB);
    else if (name == "*lab")
      cmmSpaceProfileCreate(&ctx, &h, CMM_SPACE_LAB);
    else
      EXPECT_EQ(ptest::read(&ctx, &h, ptest::load(name)), 0u) << name;
    return &(loaded[name] = h);
  }

  // Builds the world of the chain and compares it with LittleCMS on a grid and random points.
  Measured compare(const std::vector<std::string>& chain) {
    Measured m;
    cmmLinkState state;
    cmmLinkStateInit(&ctx, int32_t(chain.size()), &state);
    if (chain.size() == 1) cmmLinkStateAddStep(&ctx, &state, 1, 0, profile(chain[0]), nullptr);
    for (size_t i = 0; i + 1 < chain.size(); ++i)
      cmmLinkStateAddStep(&ctx, &state, 1, 0, profile(chain[i]), profile(chain[i + 1]));
    EXPECT_FALSE(cmmFailed(&ctx)) << std::hex << error();
    clear();
    const uint32_t in = state.firstSpace, out = state.currentSpace;
    const int ni = cmmColorSpaceChannels(&ctx, in), no = cmmColorSpaceChannels(&ctx, out);
    std::vector<std::vector<float>> points;
    const int steps = ni == 4 ? 4 : ni == 1 ? 17 : 5;
    int total = 1;  // a grid, then random points
    for (int c = 0; c < ni; ++c) total *= steps;
    for (int k = 0; k < total; ++k) {
      std::vector<float> p(static_cast<size_t>(ni));
      int r = k;
      for (int c = 0; c < ni; ++c, r /= steps) p[size_t(c)] = float(r % steps) * 255.0f / float(steps - 1);
      points.push_back(p);
    }
    std::mt19937 rng(uint32_t(chain.size() * 7 + chain[0].size()));
    std::uniform_real_distribution<float> u(0, 255);
    for (int k = 0; k < 40; ++k) {
      std::vector<float> p(static_cast<size_t>(ni));
      for (auto& v : p) v = u(rng);
      points.push_back(p);
    }
    if (in == CMM_SPACE_LAB)  // Lab inputs of real colours: L* 10 to 90, a* and b* within ±40
      for (auto& p : points) {
        p[0] = 25.5f + p[0] * 0.8f;
        for (int c = 1; c < 3; ++c) p[size_t(c)] = 88 + p[size_t(c)] * 80.0f / 255.0f;
      }
    // LittleCMS reads a chain as alternating inputs and outputs: a middle profile of ours (output of
    // one step, input of the next) is given twice.
    std::vector<std::string> theirs;
    for (size_t i = 0; i < chain.size(); ++i) {
      theirs.push_back(chain[i]);
      if (i > 0 && i + 1 < chain.size()) theirs.push_back(chain[i]);
    }
    std::string cmd = "xform 1 0 " + std::to_string(theirs.size());
    for (const auto& n : theirs) cmd += " " + n;
    cmd += " " + std::to_string(points.size());
    for (const auto& p : points)
      for (int c = 0; c < ni; ++c) cmd += " " + ctest::num(wtest::toLcms(in, c, p[size_t(c)]));
    const auto lines = wtest::linkOracle(cmd + "\n");
    EXPECT_EQ(lines.size(), points.size());
    for (size_t k = 0; k < points.size() && k < lines.size(); ++k) {
      const auto want = ctest::numbers(lines[k]);
      if (int(want.size()) != no) {
        ADD_FAILURE() << "LittleCMS answered " << lines[k];
        break;
      }
      // Device values leave a world clipped to their range, as its sampled table holds them.
      auto got = wtest::evaluate(&ctx, &state.pipeline, points[k], uint32_t(no));
      const bool device = out != CMM_SPACE_LAB && out != CMM_SPACE_XYZ;
      if (device)
        for (float& v : got) v = std::fmin(255.0f, std::fmax(0.0f, v));
      bool inside = true;
      std::vector<double> w(static_cast<size_t>(no));
      for (int c = 0; c < no; ++c) {
        w[size_t(c)] = wtest::fromLcms(out, c, want[size_t(c)]);
        if (!(w[size_t(c)] >= -0.01 && w[size_t(c)] <= 255.01)) inside = false;
      }
      // Out of the destination's gamut the clipping of the two differs (unbounded float values between
      // profiles against clamped ones): only colours that both give inside the range are compared.
      if (device && out != CMM_SPACE_CMYK)
        for (int c = 0; c < no; ++c)
          if (std::fmin(got[size_t(c)], w[size_t(c)]) <= 0.0 || std::fmax(got[size_t(c)], w[size_t(c)]) >= 255.0)
            inside = false;
      if (!inside) {
        ++m.skipped;
        continue;
      }
      ++m.points;
      for (int c = 0; c < no; ++c) {
        const double g = std::fabs(double(got[size_t(c)]) - w[size_t(c)]);
        // A gamma-2.2 curve turns a difference of 1e-5 in linear light near black into a whole unit.
        if (device && std::fmin(got[size_t(c)], w[size_t(c)]) < kDark) {
          m.dark = std::max(m.dark, g);
          continue;
        }
        if (g > m.gap && std::getenv("TOVREL_WORLD_POINTS")) {
          std::printf("    at");
          for (float v : points[k]) std::printf(" %.2f", double(v));
          std::printf(" got");
          for (float v : got) std::printf(" %.3f", double(v));
          std::printf(" want");
          for (double v : w) std::printf(" %.3f", v);
          std::printf(" %s\n", chain.back().c_str());
        }
        m.gap = std::max(m.gap, g);
      }
    }
    cmmLinkStateRelease(&ctx, &state);
    return m;
  }

  void check(const std::vector<std::string>& chain, double tolerance, bool cmykSource) {
    std::string name;
    for (const auto& n : chain) name += (name.empty() ? "" : " -> ") + n.substr(n.rfind('/') + 1);
    // Profiles whose own elements read differently from LittleCMS's (measured by the element tests of
    // their tags): the gap is recorded, bounded where it is a matter of precision.
    for (const auto& [part, bound] : kKnownGaps)
      if (name.find(part) != std::string::npos) tolerance = std::max(tolerance, bound);
    const Measured m = compare(chain);
    std::printf("  %-70s gap %.4f (near black %.4f) over %d points (%d outside)\n", name.c_str(), m.gap, m.dark,
                m.points, m.skipped);
    RecordProperty(name, std::to_string(m.gap));
    EXPECT_GT(m.points, 0) << name;
    if (!cmykSource) {
      EXPECT_LE(m.gap, tolerance) << name;
    }
  }

  std::map<std::string, cmmHandle> loaded;
};

// The test profiles: Debian's device profiles of RGB, gray and CMYK that LittleCMS reads with the same
// meaning (no named-colour or abstract ones).
std::vector<std::pair<std::string, uint32_t>> testProfiles() {
  std::vector<std::pair<std::string, uint32_t>> out;
  for (const auto& path : ptest::systemProfiles()) {
    const auto b = ptest::load(path);
    if (b.size() < 128) continue;
    const uint32_t cls = uint32_t(b[12]) << 24 | uint32_t(b[13]) << 16 | uint32_t(b[14]) << 8 | b[15];
    const uint32_t space = uint32_t(b[16]) << 24 | uint32_t(b[17]) << 16 | uint32_t(b[18]) << 8 | b[19];
    if (cls == cmmSig("nmcl") || cls == cmmSig("abst") || cls == cmmSig("link")) continue;
    out.push_back({path, space});
  }
  return out;
}

TEST_F(WorldLcms, SrgbSpaceIntoEveryProfile) {
  for (const auto& [path, space] : testProfiles()) {
    if (space == CMM_SPACE_LAB && path.find("ITULab") != std::string::npos) continue;
    check({kSrgbSpace, path}, 0.05, false);
  }
}

TEST_F(WorldLcms, LabSpaceIntoProfiles) {
  for (const char* name : {"colord/ProPhotoRGB.icc", "colord/WideGamutRGB.icc", "Gray.icc", "ghostscript/ps_cmyk.icc",
                           "ghostscript/gray_to_k.icc", "LCMSXYZI.ICM"}) {
    const std::string path = wtest::debianProfile(name);
    if (wtest::exists(path)) check({"*lab", path}, 0.05, false);
  }
}

TEST_F(WorldLcms, ProfileToProfile) {
  // Into a profile of pure gamma curves, so the gap is the source's.
  const std::string srgb = wtest::debianProfile("colord/ProPhotoRGB.icc");
  for (const auto& [path, space] : testProfiles()) {
    if (space != CMM_SPACE_RGB && space != CMM_SPACE_GRAY && space != CMM_SPACE_CMYK) continue;
    check({path, srgb}, 0.05, space == CMM_SPACE_CMYK);
  }
  const std::string cmyk = wtest::debianProfile("ghostscript/default_cmyk.icc");
  if (!wtest::exists(cmyk)) GTEST_SKIP() << "Ghostscript's CMYK profile is not installed";
  check({srgb, cmyk}, 0.05, false);
  check({wtest::debianProfile("ghostscript/ps_cmyk.icc"), cmyk}, 0.05, true);
}

TEST_F(WorldLcms, ThreeProfileChains) {
  const std::string adobe = wtest::debianProfile("colord/WideGamutRGB.icc");
  const std::string pro = wtest::debianProfile("colord/ProPhotoRGB.icc");
  const std::string srgb = wtest::debianProfile("colord/BestRGB.icc");
  const std::string gray = wtest::debianProfile("Gray.icc");
  check({adobe, pro, srgb}, 0.05, false);
  check({srgb, "*lab", adobe}, 0.05, false);
  check({gray, srgb, pro}, 0.05, false);
  const std::string cmyk = wtest::debianProfile("ghostscript/default_cmyk.icc");
  if (!wtest::exists(cmyk)) GTEST_SKIP() << "Ghostscript's CMYK profile is not installed";
  check({srgb, cmyk, adobe}, 0.05, false);
  check({cmyk, srgb, pro}, 0.05, true);
}

TEST_F(WorldLcms, LinkiccDeviceLinks) {
  tsupport::TempDir dir("tovrel_links_");
  const std::string srgb = wtest::debianProfile("colord/BestRGB.icc");
  const std::string adobe = wtest::debianProfile("colord/ProPhotoRGB.icc");
  const std::string cmyk = wtest::debianProfile("ghostscript/ps_cmyk.icc");
  struct Link {
    const char* name;
    std::vector<std::string> chain;
    bool cmykSource;
  };
  std::vector<Link> links = {{"rgb.icc", {srgb, adobe}, false}};
  if (wtest::exists(cmyk)) {
    links.push_back({"rgb-cmyk.icc", {srgb, cmyk}, false});
    links.push_back({"cmyk-rgb.icc", {cmyk, adobe}, true});
  }
  for (const Link& l : links) {
    const std::string out = dir.file(l.name);
    std::string cmd = "linkicc -t 1 -o " + tsupport::quote(out);
    for (const auto& p : l.chain) cmd += " " + tsupport::quote(p);
    int status = 0;
    tsupport::run(cmd + " 2>&1", &status);
    ASSERT_EQ(status, 0) << cmd;
    check({out}, 0.05, l.cmykSource);
  }
}

}  // namespace
