// CID-keyed Type 1 fonts: the generated font's every CID draws the outline the generator meant, with
// the hinting values and subroutines of its own Font DICT; the last CID ends at the final CIDMap entry.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/fonts/type1/t1_harness.h"
#include "tests/support/temp_dir.h"

namespace {

// The generator's JSON, read with the python that wrote it into one line per value.
struct Expected {
  struct Fd {
    int blue[4];
    int stdHW, stdVW;
  };
  struct Cid {
    int fd, advance;
    std::vector<std::vector<std::pair<int, int>>> contours;
  };
  std::vector<Fd> fds;
  std::vector<Cid> cids;
};

Expected load(const std::string& json) {
  const std::string flat = tsupport::run(
      "/usr/bin/python3 -c \"import json,sys; d=json.load(open(sys.argv[1]));"
      "[print('fd', *f['blue'], f['stdHW'], f['stdVW']) for f in d['fds']];"
      "[print('cid', c['fd'], c['advance'], len(c['contours']), *[str(len(k)) + ' ' + ' '.join(str(v) for p in k for v in p) for k in c['contours']]) for c in d['cids']]\" " +
      tsupport::quote(json));
  Expected e;
  std::istringstream in(flat);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::string kind;
    l >> kind;
    if (kind == "fd") {
      Expected::Fd f{};
      l >> f.blue[0] >> f.blue[1] >> f.blue[2] >> f.blue[3] >> f.stdHW >> f.stdVW;
      e.fds.push_back(f);
    } else if (kind == "cid") {
      Expected::Cid c{};
      int n = 0;
      l >> c.fd >> c.advance >> n;
      for (int k = 0; k < n; ++k) {
        int points = 0;
        l >> points;
        std::vector<std::pair<int, int>> poly(static_cast<size_t>(points));
        for (auto& p : poly) l >> p.first >> p.second;
        c.contours.push_back(poly);
      }
      e.cids.push_back(c);
    }
  }
  return e;
}

constexpr double kPpem = 50, kDegrees = 0.5;

// A polygon in design units as the engine's outline would hold it: subpixels under the rotation.
pstest::Contour device(const std::vector<std::pair<int, int>>& poly) {
  const double a = kDegrees * 3.14159265358979323846 / 180.0, k = kPpem / 1000.0 * 16;
  const double c = std::lround(std::cos(a) * 65536.0) / 65536.0, s = std::lround(std::sin(a) * 65536.0) / 65536.0;
  pstest::Contour out;
  auto pt = [&](const std::pair<int, int>& p) {
    return std::vector<int64_t>{std::llround((c * p.first - s * p.second) * k), std::llround((s * p.first + c * p.second) * k)};
  };
  out.push_back({0, pt(poly[0])});
  for (size_t i = 1; i < poly.size(); ++i) out.push_back({1, pt(poly[i])});
  out.push_back({1, pt(poly[0])});
  return out;
}

struct CidFont : testing::Test {
  tsupport::TempDir dir;
  Expected want;
  std::vector<uint8_t> font;
  void SetUp() override {
    const std::string f = dir.path() + "/cid.t1", j = dir.path() + "/cid.json";
    int st = 0;
    tsupport::run("/usr/bin/python3 " + tsupport::quote(std::string(TOVREL_SOURCE_DIR) + "/tests/fonts/type1/make_cid_font.py") +
                      " " + tsupport::quote(f) + " " + tsupport::quote(j),
                  &st);
    ASSERT_EQ(st, 0);
    want = load(j);
    font = tsupport::readBytes(f);
    ASSERT_EQ(want.fds.size(), 3u);
    ASSERT_EQ(want.cids.size(), 7u);
  }
};

TEST_F(CidFont, EveryCidDrawsWhatTheGeneratorMeant) {
  t1test::Engine e;
  ASSERT_EQ(e.open(font, kPpem, kDegrees), 0);
  ASSERT_TRUE(e.state()->cidKeyed);
  EXPECT_EQ(e.t1()->cidCount, 7u);
  // Visit the CIDs out of order so every Font DICT change is met in both directions.
  for (uint32_t cid : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 2u, 0u, 6u}) {
    const Expected::Cid& c = want.cids[cid];
    const t1test::Glyph g = e.cidGlyph(cid);
    ASSERT_EQ(g.rc, 0) << "cid " << cid;
    EXPECT_EQ(e.t1()->currentFd, c.fd) << "cid " << cid;
    EXPECT_EQ(g.advanceDesign, c.advance) << "cid " << cid;
    // The hinting values of the CID's own Font DICT are in force.
    const Expected::Fd& f = want.fds[static_cast<size_t>(c.fd)];
    const pelmPsFont* ps = e.state();
    EXPECT_EQ(ps->stdHW, f.stdHW) << "cid " << cid;
    EXPECT_EQ(ps->stdVW, f.stdVW) << "cid " << cid;
    ASSERT_EQ(ps->blueCount, 2) << "cid " << cid;
    EXPECT_EQ(ps->blueBottom[0], f.blue[0]);
    EXPECT_EQ(ps->blueTop[1], f.blue[3]);
    // The square comes from subroutine 0 of the CID's Font DICT: its size tells which one ran.
    std::vector<pstest::Contour> expected;
    for (const auto& poly : c.contours) expected.push_back(device(poly));
    const int64_t d = pstest::distance(pstest::normalized(g.contours, 1), expected, 2);
    EXPECT_GE(d, 0) << "cid " << cid;
    EXPECT_LE(d, 2) << "cid " << cid;
  }
  // The last CID's charstring ends at the final CIDMap entry.
  ASSERT_EQ(e.selectCid(6), 0);
  EXPECT_EQ(e.t1()->csOffset + e.t1()->csLength + e.t1()->startData, font.size() - std::string("\n%%EndData\n%%EndResource\n").size());
}

TEST_F(CidFont, CidsBeyondTheCountAndCutData) {
  t1test::Engine e;
  ASSERT_EQ(e.open(font, kPpem, kDegrees), 0);
  EXPECT_EQ(e.cidGlyph(7).rc, pelmT1ErrCharStringsFull);
  EXPECT_EQ(e.cidGlyph(0xFFFFFFFF).rc, pelmT1ErrCharStringsFull);
  EXPECT_EQ(e.cidGlyph(3).rc, 0);
  // Cut at every byte: each open and glyph ends with a code.
  for (size_t n = 0; n < font.size(); ++n) {
    t1test::Engine c;
    if (c.open(std::vector<uint8_t>(font.begin(), font.begin() + static_cast<long>(n)), 20, 0.5)) continue;
    for (uint32_t cid = 0; cid < 8; ++cid) (void)c.cidGlyph(cid);
  }
}

}  // namespace
