// Path data and geometry elements over arbitrary bytes, then everything a page does with a geometry:
// bounds, a transform baked in, flattening, and both fill converters into a small band. The first
// byte chooses the form: Data/Clip text (fill-rule prefix allowed), Figures text, or a dictionary part
// of PathGeometry elements; its high bits choose the matrix baked in.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/core/error_log.h"
#include "foundation/opc/opc_part.h"
#include "foundation/stream/stream_mem.h"
#include "foundation/xml/xml_namespace.h"
#include "foundation/xml/xml_reader.h"
#include "markup/xaml_factory.h"
#include "markup/xaml_parse.h"
#include "markup/xaml_path_geometry.h"
#include "markup/xaml_resource_dictionary.h"
#include "markup/xaml_states.h"
#include "raster/memory/bitmap_storage.h"

namespace {

// Changes g in place through baking and flattening, so callers pass a geometry they no longer need
// intact. Bits 6 and 7 of choice select the matrix and bit 5 turns on the stroke: 0xA1 gives
// matrix 2 with a stroke.
void drawGeometry(xamlFactory& factory, xamlGeometry& g, uint8_t choice) {
  // Identity, a uniform scale with an offset, a rotation, and a skewed matrix with a mirrored x
  // and a very large y scale.
  static const float kMatrices[4][6] = {
      {1, 0, 0, 1, 0, 0}, {3.125f, 0, 0, 3.125f, -10, 5}, {0.8f, 0.6f, -0.6f, 0.8f, 20, -4}, {-2, 0.5f, 1, 1e6f, 0, 0}};
  const float* v = kMatrices[(choice >> 6) & 3];
  xamlMatrix_t m;
  m.set(v[0], v[1], v[2], v[3], v[4], v[5]);
  xamlRect_t box;
  // Bounds under m are taken before m is baked into the points; afterwards the identity is used,
  // since m would otherwise apply twice.
  g.computeBounds(m, xamlRect_t::unbounded(), box);
  g.bakeTransform(m);
  xamlStOptimize opt(&factory, nullptr, nullptr, nullptr, nullptr, nullptr, xamlRect_t{0, 0, 64, 64});
  opt.m_resX = opt.m_resY = 300;
  if (choice & 0x20) opt.m_strokeHalfWidth = 1.5f;
  // With a stroke the geometry is also passed as the second argument. If flatten returns false,
  // nothing is rasterized.
  if (!g.flatten(&opt, (choice & 0x20) ? &g : nullptr, xamlMatrix_t::Identity())) return;
  g.computeBounds(xamlMatrix_t::Identity(), xamlRect_t::unbounded(), box);
  xamlStDraw st(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  const qzrRect_t band{-8, 0, 64, 48};
  // The returned bitmap is owned here and may be null, hence the test before its bounds are asked
  // for.
  std::unique_ptr<qzrBitmap> cov(g.rasterizeFill(band, &st, 3, nullptr));
  qzrRect_t covered;
  if (cov) cov->contentBounds(band, covered);
  qzrBitmapFeral b(st.m_maskFormat, band, true);
  g.rasterize(band, &st, b, true);
  st.m_clips.pushClipRect(band);
  qzrRect_t r = band;
  st.m_clips.pushClip(&g, &st, &b, r);
  st.m_clips.popClip();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  cmnErrorLog log(nullptr, 64);
  cmnErrorLog::makeActive(&log);
  // The low two bits select the form: 0 is Data text, 2 a dictionary, and both 1 and 3 are Figures
  // text.
  const uint8_t choice = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  xamlFactory factory;
  try {
    if ((choice & 3) == 2) {
      xmlNamespaceTbl table;
      opcPart part(u"/g.dict", 19, nullptr);
      auto* s = new cmnStreamMem(const_cast<char*>(text.data()), static_cast<uint32_t>(text.size()),
                                 cmnStream::accessRead, false);
      xamlResourceDictionary* d = nullptr;
      // The inner try lets the release below run after a parse failure too. The reader is local to
      // it, so it is gone before the stream is released, and d stays null when parsing throws.
      try {
        xmlReader reader(part.name(), s, table, 0);
        d = factory.parseResourceDictionary(reader, &part);
      } catch (const cmnException&) {
      }
      s->release();
      if (d) {
        d->forEach([&](xamlNode* n) {
          if (n->type() == xamlIdPathGeometry) {
            // Drawn from a copy, because drawGeometry alters its argument while the node still
            // belongs to the dictionary. The cast relies on the type test above.
            xamlGeometry copy(*static_cast<xamlGeometry*>(n));
            drawGeometry(factory, copy, choice);
          }
        });
        delete d;
      }
    } else {
      std::u16string w;
      // Iterating as unsigned char keeps bytes from 0x80 up in range: 0xE9 becomes U+00E9 and is
      // not sign-extended.
      for (unsigned char c : text) w.push_back(c);
      xamlStParse ctx(&factory, nullptr, nullptr, 0, nullptr);
      xamlNode* out = nullptr;
      std::unique_ptr<xamlGeometry> g;
      try {
        if ((choice & 3) == 0) {
          // Here the parser supplies the node and g takes it over. The other form fills a geometry
          // that must already exist, so out points at g before that call.
          xamlGeometry::ParseRscRefAbbrGeomF(&ctx, w.c_str(), &out);
          g.reset(static_cast<xamlGeometry*>(out));
        } else {
          g = std::make_unique<xamlGeometry>();
          out = g.get();
          xamlGeometry::ParseAbbrGeom(&ctx, w.c_str(), &out);
        }
      } catch (const cmnException&) {
        // Drops a geometry that a failed parse may have left partly filled, so neither the round
        // trip nor the drawing sees it.
        g.reset();
      }
      if (g) {
        // Written back and read again: the same arrays.
        cmnString again{size_t(0)};
        g->appendAbbreviated(again);
        bool finite = true;
        for (uint32_t i = 0; i < g->pointCount(); ++i)
          finite = finite && std::isfinite(g->points()[i].x) && std::isfinite(g->points()[i].y);
        // A geometry without figures, or with an infinite or NaN coordinate, is left out of the
        // round trip.
        if (g->figureCount() && finite) {
          xamlGeometry h;
          xamlNode* hp = &h;
          try {
            xamlGeometry::ParseAbbrGeom(&ctx, again.c_str(), &hp);
          } catch (const cmnException&) {
            // The text was produced by appendAbbreviated from a parsed geometry, so a parser that
            // rejects it disagrees with the writer.
            __builtin_trap();
          }
          // Compares the counts of points and segments; the coordinates themselves may differ.
          if (h.pointCount() != g->pointCount() || h.segmentCount() != g->segmentCount()) __builtin_trap();
        }
        // Comes after the round trip because it modifies g, and the comparison needs the geometry
        // as parsed.
        drawGeometry(factory, *g, choice);
      }
    }
  } catch (const cmnException&) {
  } catch (const std::bad_alloc&) {
  }
  cmnErrorLog::makeActive(nullptr);
  return 0;
}
