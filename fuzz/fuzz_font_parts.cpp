// Font parts: random part bytes become a font block of either rip (first byte, bit 0: the font-engine
// rip), then the face count, the name rewrite and registration, every face (up to 8) and a few face
// queries and strikes.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "fonts/engine/records.h"
#include "fonts/faces/font.h"
#include "foundation/core/error_log.h"
#include "foundation/opc/opc_part_managed.h"
#include "foundation/stream/stream_mem.h"

namespace {
class Rip : public qzrFontRip {
 public:
  Rip(qzrMemMgr* m, bool engine) : qzrFontRip(m), m_engine(engine) { emboldenFraction = 0.02f; }
  float defaultEmboldenFraction() const noexcept override { return m_engine ? 0.04f : 0.0f; }
  bool takesFontsAsTheyAre() const noexcept override { return m_engine; }

 private:
  bool m_engine;
};
struct Core : opcPartManagedCoreLocal {
  using opcPartManagedCoreLocal::opcPartManagedCoreLocal;
  bool storeName(opcPartManagedShell&, char16_t*, uint32_t, uint32_t) override { return false; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  std::vector<uint8_t> image(data + 1, data + size);
  cmnErrorLog log(nullptr, 64);
  cmnErrorLog::makeActive(&log);
  {
    qzrMemMgr manager(4u << 20);
    Rip rip(&manager, data[0] & 1);
    auto* stream = new cmnStreamMem(image.data(), uint32_t(image.size()), cmnStream::accessRead, false);
    opcPartManagedShell part(u"/fuzz.ttf", 10, nullptr, new Core(stream));
    stream->release();
    qzrFont font(&rip, &part);
    try {
      font.getLogfontName(0);
    } catch (const std::exception&) {
    }
    const uint32_t faces = font.faceCount() < 8 ? font.faceCount() : 8;
    for (uint32_t i = 0; i < faces; ++i) {
      try {
        font.getLogfontName(i);
        qzrFontFace* face = font.refFace(i);
        try {
          float box[4], origin[2], advance;
          for (uint16_t g = 0; g < 4; ++g) {
            face->getGlyphBox(g, box);
            face->getGlyphWidth(g, true, false);
          }
          face->getGlyphID(u'A');
          qzrFontMatrix_t m;
          m.set(2, 0.5f, 0, 2, 0, 0);
          qzrFontStrike* s = qzrFontStrike::create(*face, rip, m, 12, data[0] >> 1 & 3, data[0] & 8, 0, false);
          pelmFontContext fc;
          s->fillFontContext(fc);
          s->getGlyphMetrics(0, advance, origin);
          s->getGdiFont();
          qzrFontStrikeDelete(s);
        } catch (const std::exception&) {
        }
        font.unrefFace(face);
      } catch (const std::exception&) {
      }
    }
  }
  cmnErrorLog::makeActive(nullptr);
  return 0;
}
