// The watermark's markup: where the box goes on the page, and the Canvas of Glyphs (text) or the Path
// filled with an ImageBrush (image) that draws it. Everything is in 1/96 inch.
#include <cmath>
#include <memory>

#include "config/cfg_base.h"
#include "layout/layout.h"
#include "layout/stage_common.h"
#include "markup/xaml_brush.h"
#include "markup/xaml_canvas.h"
#include "markup/xaml_color.h"
#include "markup/xaml_factory.h"
#include "markup/xaml_glyphs.h"
#include "markup/xaml_image_brush.h"
#include "markup/xaml_matrix.h"
#include "markup/xaml_part_metrics.h"
#include "markup/xaml_path.h"
#include "markup/xaml_path_geometry.h"
#include "markup/xaml_services.h"
#include "markup/xaml_tiled_brush.h"
#include "package/page.h"
#include "ticket/feature_watermark.h"
#include "ticket/ticket.h"

namespace {

constexpr const char* kApply = "ptPageWatermark::apply";

struct Placement {
  float mw, mh;  // the media, turned for the orientation
  xpsRect_t area;
  float x, y;    // the box's top-left
  float w, h;    // the box's size (scaled for an image that fills the page)
};

int32_t micronsToPixels(int32_t microns) { return int32_t(double(microns) * 96.0 / 25400.0 + 0.5); }

Placement place(const ptPageWatermark& mark, xpsPage& page, ptTicket& ticket, bool scaleToPage) {
  Placement p{};
  page.mediaSize(p.mw, p.mh, &ticket, false);
  const uint32_t o = page.orientation(&ticket);
  p.area = xpsLayoutImageableArea(xpsLayoutConfig(&page), p.mw, p.mh, o, true, false);
  if (o == 1 || o == 3) std::swap(p.mw, p.mh);
  const float* box = mark.box();
  p.w = box[2] - box[0];
  p.h = box[3] - box[1];
  const uint32_t where = mark.placement();
  if (scaleToPage && where == ptPageWatermark::placeScaleToPage && p.w > 0 && p.h > 0) {
    const float k = std::min(p.mw / p.w, p.mh / p.h);
    p.w *= k;
    p.h *= k;
  }
  const float cx = (p.mw - p.w) / 2, cy = (p.mh - p.h) / 2;
  const xpsRect_t& r = p.area;
  switch (where) {
    case ptPageWatermark::placeTiled: p.x = 0, p.y = 0; break;
    case ptPageWatermark::placeTop: p.x = cx, p.y = r.top; break;
    case ptPageWatermark::placeTopRight: p.x = r.right - p.w, p.y = r.top; break;
    case ptPageWatermark::placeRight: p.x = r.right - p.w, p.y = cy; break;
    case ptPageWatermark::placeBottomRight: p.x = r.right - p.w, p.y = r.bottom - p.h; break;
    case ptPageWatermark::placeBottom: p.x = cx, p.y = r.bottom - p.h; break;
    case ptPageWatermark::placeBottomLeft: p.x = r.left, p.y = r.bottom - p.h; break;
    case ptPageWatermark::placeLeft: p.x = r.left, p.y = cy; break;
    case ptPageWatermark::placeTopLeft: p.x = r.left, p.y = r.top; break;
    default: p.x = cx, p.y = cy; break;  // Center and ScaleToPage
  }
  int32_t ox = 0, oy = 0;
  mark.offset(ox, oy);
  p.x += float(micronsToPixels(ox));
  p.y += float(micronsToPixels(oy));
  return p;
}

xamlColor_t markColor(const ptWatermarkColor& c, opcPart* page) {
  xamlColor_t color{};
  color.profile = xamlDefaultServices().standardProfile(page, xamlServices::profileSRgb);
  color.value = {};
  color.value.flags = qzrColorValue_t::fl8 | qzrColorValue_t::flReversed;
  color.value.count = 3;
  color.value.alpha = c.alpha;
  color.value.channels.u8[0] = c.b;
  color.value.channels.u8[1] = c.g;
  color.value.channels.u8[2] = c.r;
  return color;
}

void attach(xpsPage& page, xamlNode* node, bool underlay) {
  node->setInserted();
  if (underlay)
    page.root()->prependChild(node);
  else
    page.root()->appendChild(node);
}

bool applyText(const ptPageWatermarkTextBase& mark, xpsPage& page, ptTicket& ticket) {
  opcPart* font = mark.fontPart();
  if (!font) return true;
  const Placement p = place(mark, page, ticket, false);
  const cfgBase* config = xpsLayoutConfig(&page);
  const bool tiled = mark.placement() == ptPageWatermark::placeTiled;
  xamlFactory factory;
  std::unique_ptr<xamlNode> canvas;
  if (tiled) {
    canvas.reset(factory.createCanvas(nullptr, nullptr, 1.0f));
  } else {
    xamlMatrix_t move = xamlMatrix_t::Identity();
    move.translate(p.x, p.y);
    // The imageable area in the Canvas's own coordinates.
    const xamlRect_t clip{p.area.left - p.x, p.area.top - p.y, p.area.right - p.x, p.area.bottom - p.y};
    canvas.reset(factory.createCanvas(&move, config && config->wmZoomClip() ? &clip : nullptr, 1.0f));
  }
  if (!canvas) return false;
  xamlMatrix_t g = xamlMatrix_t::Identity();
  g.rotate(float(mark.angle()));
  g.translate(-mark.box()[0], -mark.box()[1]);
  const float em = float(mark.fontSize() * 1.3333333333333333);
  const xamlColor_t color = markColor(mark.color(), &page);
  const float opacity = float((100 - mark.transparency()) * 0.01);
  const int32_t style = mark.styleCode();
  const std::u16string text = mark.text();
  const bool split = !config || config->splitTextWatermarks();
  xamlFontMeasure measure(split ? font : nullptr);
  if (split && !measure.ok()) return false;
  auto glyphs = [&](const std::u16string& run, float x) -> xamlNode* {
    std::unique_ptr<xamlNode> brush(factory.createSolidColorBrush(color, 1.0f));
    std::unique_ptr<xamlNode> matrix(factory.createMatrix(g));
    xamlNode* node;
    if (mark.outline())
      node = new xamlGlyphsStroked(run.c_str(), font, em, brush.get(), x, mark.ascent(), opacity, style, matrix.get(),
                                   nullptr);
    else
      node = new xamlGlyphs(run.c_str(), font, em, brush.get(), x, mark.ascent(), opacity, style, matrix.get(), nullptr);
    brush.release();
    matrix.release();
    return node;
  };
  if (split) {
    float x = 0;
    for (const char16_t c : text) {
      canvas->appendChild(glyphs(std::u16string(1, c), x));
      x += measure.advance(c) * em;
    }
  } else {
    canvas->appendChild(glyphs(text, 0));
  }
  if (!page.relationAdd(font)) return false;
  if (tiled) {
    const xamlRect_t viewbox{0, 0, p.w, p.h};
    const xamlRect_t viewport{p.x, p.y, p.x + p.w, p.y + p.h};
    auto* brush = new xamlVisualBrush(1.0f, nullptr, viewbox, viewport, 1, canvas.release());
    std::unique_ptr<xamlNode> held(brush);
    std::unique_ptr<xamlNode> outer(factory.createCanvas(nullptr, nullptr, 1.0f));
    xamlPath::Record r;
    r.data = new xamlGeometry(xamlRect_t{0, 0, p.mw, p.mh});
    r.fill = held.release();
    outer->appendChild(new xamlPath(r));
    canvas = std::move(outer);
  }
  attach(page, canvas.release(), mark.underlay());
  return true;
}

bool applyImage(const ptPageWatermarkImage& mark, xpsPage& page, ptTicket& ticket) {
  opcPart* image = mark.imagePart();
  if (!image) return false;
  const Placement p = place(mark, page, ticket, true);
  const bool tiled = mark.placement() == ptPageWatermark::placeTiled;
  const float opacity = float((100 - mark.transparency()) * 0.01);
  const xamlRect_t viewbox{0, 0, mark.imageWidth(), mark.imageHeight()};
  const xamlRect_t viewport{p.x, p.y, p.x + p.w, p.y + p.h};
  xamlPath::Record r;
  r.data = new xamlGeometry(tiled ? xamlRect_t{0, 0, p.mw, p.mh} : viewport);
  r.fill = new xamlImageBrush(1.0f, nullptr, viewbox, viewport, tiled ? 1 : 0, image, nullptr);
  r.opacity = opacity;
  std::unique_ptr<xamlNode> path(new xamlPath(r));
  if (!page.relationAdd(image)) return false;
  attach(page, path.release(), mark.underlay());
  return true;
}

}  // namespace

bool xpsLayoutPageFactory::measureText(opcPart* font, const std::u16string& text, float box[4]) {
  xamlFontMeasure measure(font);
  return measure.ok() && measure.textBox(text, box);
}

bool xpsLayoutPageFactory::imageSize(opcPart* image, float& width, float& height) {
  return xamlImagePartSize(image, width, height);
}

bool xpsLayoutPageFactory::applyWatermark(const ptPageWatermark& watermark, opcPart* part, ptTicket& ticket) {
  auto* page = dynamic_cast<xpsPage*>(part);
  if (!page) return false;
  try {
    // A page read only in part would drop the watermark's font or image when the rest of its markup
    // is read (parts the markup does not name go), so the whole page is read first.
    if (!page->xamlLoad(false) || !page->root()) return false;
    if (auto* text = dynamic_cast<const ptPageWatermarkTextBase*>(&watermark)) return applyText(*text, *page, ticket);
    if (auto* image = dynamic_cast<const ptPageWatermarkImage*>(&watermark)) return applyImage(*image, *page, ticket);
    return false;
  } catch (const cmnException&) {
    return false;
  } catch (const std::exception& e) {
    xpsLayoutReportException(kApply, e.what());
    return false;
  }
}
