// Hinting programs run through the interpreter's test harness, everything taken from the input: maxp
// limits, zone sizes, the glyph's points and contours, the CVT, stroke-font switches, a stretched
// scale, and the font, control value and glyph programs. Every run must end (the instruction budget)
// without a sanitizer report, with 0 or 3006.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tests/fonts/ttvm/harness.h"

namespace {

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : m_p(data), m_left(size) {}
  uint8_t u8() {
    if (m_left == 0) return 0;
    --m_left;
    return *m_p++;
  }
  uint16_t u16() { return static_cast<uint16_t>((u8() << 8) | u8()); }
  int16_t s16() { return static_cast<int16_t>(u16()); }
  std::vector<uint8_t> bytes(size_t n) {
    if (n > m_left) n = m_left;
    std::vector<uint8_t> v(m_p, m_p + n);
    m_p += n;
    m_left -= n;
    return v;
  }
  std::vector<uint8_t> rest() { return bytes(m_left); }

 private:
  const uint8_t* m_p;
  size_t m_left;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ttvmtest;
  Reader r(data, size);
  const uint8_t flags = r.u8();
  GlyphSetup setup;
  setup.ppem = r.u8();
  setup.limits.maxStack = r.u16() % 1024;
  setup.limits.maxStorage = r.u16() % 1024;
  setup.limits.maxFunctionDefs = r.u8();
  setup.limits.maxInstructionDefs = r.u8();
  setup.limits.maxTwilight = r.u8();
  const uint8_t stretch = r.u8();
  const int cvtCount = r.u8();
  for (int i = 0; i < cvtCount; ++i) setup.cvt.push_back(r.s16());
  const int contours = r.u8() % 33;
  setup.ends.clear();
  int points = 0;
  for (int i = 0; i < contours; ++i) {
    points += r.u8() % 32 + 1;
    setup.ends.push_back(points - 1);
  }
  setup.points.clear();
  for (int i = 0; i < points; ++i) {
    const int16_t x = r.s16(), y = r.s16();
    setup.points.push_back({x, y, (r.u8() & 1) != 0});
  }
  setup.advance = r.s16();
  const uint16_t fpgmLength = r.u16() % 4096, prepLength = r.u16() % 4096;
  const std::vector<uint8_t> fpgm = r.bytes(fpgmLength);
  const std::vector<uint8_t> prep = r.bytes(prepLength);
  const std::vector<uint8_t> glyph = r.rest();

  Harness h(setup);
  if (flags & 1) {
    h.g.squarePixels = 0;
    h.g.stretchY = 0x10000 + stretch * 256;
    h.g.strokeStretchX = 0x10000 - stretch * 128;
  }
  if (setup.limits.maxStorage > 4) {
    h.storage()[0] = (flags & 0x10) ? 3 * 64 : 2 * 64;
    h.storage()[1] = (flags & 0x20) ? 3 * 64 : 64;
    if (flags & 2) h.storage()[3] = 2;
    if (flags & 4) h.storage()[4] = 2;
  }
  h.g.transformFlags = (flags >> 6) & 3;
  const uint16_t rc = h.runAll(fpgm, prep, glyph);
  if (rc != 0 && rc != 3006) std::abort();
  // A second glyph program over the state the first left behind.
  const uint16_t again = h.runGlyphProgram(glyph);
  if (again != 0 && again != 3006) std::abort();
  return 0;
}
