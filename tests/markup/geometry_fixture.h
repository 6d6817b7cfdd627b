// Helpers of the geometry, fill and clip tests: path data parsed into geometries, their arrays as
// text, and 1-bit bitmaps as rows of characters.
#pragma once

#include <string>

#include "markup/xaml_path_geometry.h"
#include "markup_test_env.h"
#include "raster/memory/bitmap_storage.h"

namespace mtest {

// "r<rule> " then per figure "f<flags>{" and per segment "<kind><flags>:" with its points "x,y ..."
// (arcs: start, radii, end and "@angle"), ";" after each, "}" after each figure.
inline std::string dumpGeometry(const xamlGeometry& g) {
  std::string out = "r" + std::to_string(g.fillRule());
  auto num = [](float v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", double(v));
    return std::string(b);
  };
  for (uint32_t i = 0; i < g.figureCount(); ++i) {
    const xamlFigure_t& f = g.figures()[i];
    out += " f" + std::to_string(f.flags) + "{";
    for (uint32_t j = f.firstSegment; j < f.firstSegment + f.segmentCount; ++j) {
      const xamlSegment_t& s = g.segments()[j];
      out += std::to_string(s.kind) + std::to_string(s.flags) + ":";
      const uint32_t n = xamlSegmentPoints(s);
      for (uint32_t k = 0; k < n; ++k) {
        const xamlPoint_t& p = g.points()[s.firstPoint + k];
        out += (k ? " " : "") + num(p.x) + "," + num(p.y);
      }
      if (s.kind == xamlSegArc) out += "@" + num(s.angle());
      out += ";";
    }
    out += "}";
  }
  return out;
}

class GeometryTest : public MarkupTest {
 protected:
  // Path data into a new geometry; null with the message (after "]: ") on failure.
  xamlGeometry* parseData(const std::string& text, bool fillPrefix, std::string* message = nullptr) {
    xamlStParse ctx(&factory, nullptr, nullptr, 0, &services);
    std::u16string w = widen(text);
    xamlNode* out = nullptr;
    try {
      if (fillPrefix) {
        xamlGeometry::ParseRscRefAbbrGeomF(&ctx, w.c_str(), &out);
      } else {
        auto* g = new xamlGeometry();
        out = g;
        try {
          xamlGeometry::ParseAbbrGeom(&ctx, w.c_str(), &out);
        } catch (...) {
          delete g;
          out = nullptr;
          throw;
        }
      }
    } catch (const cmnException&) {
      if (message) {
        std::string m = lastMessage();
        const size_t at = m.find("]: ");
        *message = at == std::string::npos ? m : m.substr(at + 3);
      }
      return nullptr;
    }
    return static_cast<xamlGeometry*>(out);
  }
};

// Rows of '#' (set) and '.' of a 1-bit plane, over the bitmap's own area.
inline std::string bitRows(const qzrBitmap& b) {
  std::string out;
  const qzrBitmap::Plane_t& p = b.planes[0];
  for (int32_t y = 0; y < b.height; ++y) {
    for (int32_t x = 0; x < b.width; ++x) {
      bool on;
      if (p.isAllSet())
        on = true;
      else if (p.isAllClear() || !p.data)
        on = false;
      else
        on = (p.data[size_t(y) * size_t(p.stride) + size_t(x >> 3)] >> (7 - (x & 7))) & 1;
      out += on ? '#' : '.';
    }
    out += '\n';
  }
  return out;
}

}  // namespace mtest
