// Strokes over arbitrary pens and path data: the outline and piece strokers, the fill of their
// outlines and the thin-stroke walkers into a small band. The first line holds the pen
// ("THICKNESS MITER START END JOIN DASHCAP OFFSET DASH..."), the rest is path data; the first byte of
// the pen line's hash picks the scale and the walker's pen.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/core/error_log.h"
#include "markup/xaml_factory.h"
#include "markup/xaml_parse.h"
#include "markup/xaml_path_geometry.h"
#include "markup/xaml_states.h"
#include "markup/xaml_stroke.h"
#include "markup/xaml_stroke_raster.h"
#include "raster/memory/bitmap_storage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 16384) return 0;
  cmnErrorLog log(nullptr, 64);
  cmnErrorLog::makeActive(&log);
  const std::string all(reinterpret_cast<const char*>(data), size);
  const size_t nl = all.find('\n');
  const std::string penLine = all.substr(0, nl);
  const std::string path = nl == std::string::npos ? std::string() : all.substr(nl + 1);

  xamlStrokeProps_t pen;
  std::vector<float> dashes;
  {
    std::istringstream in(penLine);
    int v[4] = {0, 0, 0, 0};
    in >> pen.thickness >> pen.miterLimit >> v[0] >> v[1] >> v[2] >> v[3] >> pen.dashOffset;
    pen.startCap = uint8_t(v[0] & 3);
    pen.endCap = uint8_t(v[1] & 3);
    pen.lineJoin = uint8_t(v[2] % 3 < 0 ? 0 : v[2] % 3);
    pen.dashCap = uint8_t(v[3] & 3);
    float d;
    while (dashes.size() < 64 && in >> d) dashes.push_back(d);
    // Work grows with the pen's device size times the path's length: both are kept to what one run
    // of the fuzzer can draw.
    if (!std::isfinite(pen.thickness) || !(pen.thickness > 0) || pen.thickness > 64) pen.thickness = 1;
    if (!(pen.miterLimit >= 1) || !std::isfinite(pen.miterLimit)) pen.miterLimit = 10;
    pen.dashes = dashes.empty() ? nullptr : dashes.data();
    pen.dashCount = uint32_t(dashes.size());
  }
  uint32_t h = 0;
  for (char c : penLine) h = h * 31 + uint8_t(c);
  static const float kScales[4] = {1, 3.125f, 0.01f, 25};

  xamlFactory factory;
  try {
    xamlStParse ctx(&factory, nullptr, nullptr, 0, nullptr);
    std::u16string text(path.begin(), path.end());
    xamlNode* out = nullptr;
    xamlGeometry::ParseRscRefAbbrGeomF(&ctx, text.c_str(), &out);
    std::unique_ptr<xamlGeometry> g(static_cast<xamlGeometry*>(out));
    if (g) {
      const float scale = kScales[h & 3];
      xamlStOptimize opt(&factory, nullptr, nullptr, nullptr, nullptr, nullptr, xamlRect_t{0, 0, 64, 64});
      opt.m_resX = opt.m_resY = 300;
      xamlMatrix_t m;
      m.set(scale, 0, 0, scale, 0, 0);
      opt.setDeviceMatrix(m);
      opt.m_strokeHalfWidth = pen.thickness * 0.5f;
      if (g->flatten(&opt, g.get(), xamlMatrix_t::Identity())) {
        xamlGeometry outline;
        xamlStDraw st(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        const qzrRect_t band{-8, 0, 64, 48};
        if (xamlStrokeOutline(&opt, pen, scale, *g, outline) && outline.pointCount() < 400000) {
          outline.bakeTransform(m);
          qzrBitmapFeral b(st.m_maskFormat, band, true);
          outline.rasterize(band, &st, b, true);
        }
        g->bakeTransform(m);
        qzrBitmapFeral t(st.m_maskFormat, band, true);
        xamlRasterizeStroke(*g, band, (h >> 2) % 5, 300, (h & 0x10) ? 600 : 300, t, true);
      }
    }
  } catch (const cmnException&) {
  }
  cmnErrorLog::makeActive(nullptr);
  return 0;
}
