// The band loop: the side is started on the output object, a band walks down the page, the tree
// draws into each band that has content, and each band goes to the output object.
#include "config/cfg_base.h"
#include "foundation/core/error_log.h"
#include "foundation/stream/stream.h"
#include "markup/xaml_node.h"
#include "markup/xaml_states.h"
#include "raster/memory/band.h"
#include "raster/out.h"

namespace {

const char* const kSource = "xamlNode::draw";

bool sameRect(const qzrRect_t& a, const qzrRect_t& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Pops the band's clip when drawing throws.
struct ClipGuard {
  // The pop also happens on the normal path, so the clip is gone before the band is delivered.
  qzrClip::Stack& stack;
  ~ClipGuard() { stack.popClip(); }
};

}  // namespace

void xamlNode::draw(const qzrRect_t& page, xamlStDraw* state, bool color) {
  qzrOut* out = state->m_output;
  state->m_clips.pushClipRect(page);
  if (!out->renderBegin(state->m_page, state->m_ticket, color, page))
    throw cmnException(kSource, "Failed to start side on output; err: %d", out->lastError());
  qzrBandOptions options;
  if (state->m_config) options.bandMemory = state->m_config->bandSize();
  qzrBand band(out->renderFormat, out->outputFormat, page, options, out);
  const bool hetero = out->bandCapHetero();
  const bool perBand = color && hetero;
  // An output that can't mix formats gets one format for the whole side, set before the first
  // band. One that can has it chosen band by band, but only for a colour side.
  if (!hetero) {
    if (color)
      band.toRenderFormat();
    else
      band.toOutputFormat();
  } else if (!color) {
    band.toOutputFormat();
  }
  const bool trim = out->bandCanTrim(), skip = out->bandCapSkip();
  qzrRect_t rect;
  // Both first and next return true when there is no further band, so an empty walk goes straight
  // to renderEnd.
  if (!band.first(rect)) {
    do {
      if (state->m_progress && state->m_progress->abortRequested()) throw cmnException(kSource, "Cancel detected");
      const int32_t walkBottom = rect.bottom;  // the band's unnarrowed bottom: where later bands start
      qzrRect_t extent = rect;
      uint32_t flags = 1;
      const bool wantExtent = trim || skip;
      // Starts empty so that a band without content stays empty and can be skipped. With neither
      // trim nor skip the whole rectangle counts as content.
      if (wantExtent) extent = qzrRectEmpty;
      if (perBand) flags = 0;
      if (wantExtent || perBand) contentExtent(rect, wantExtent ? &extent : nullptr, perBand ? &flags : nullptr);
      if (!skip || !extent.isEmpty()) {
        if (trim && !sameRect(extent, rect)) {
          out->bandTrimRect(extent, rect);
          band.narrow(rect);
        }
        if (perBand) {
          // Colour needs the render format. Gray without colour goes to the output format only if
          // bandCapOptGray allows it. A band with neither flag gets the output format if either
          // bandCapOptGray or bandCapOptBw allows it.
          if (flags & xamlContentColor)
            band.toRenderFormat();
          else if (out->bandCapOptGray())
            band.toOutputFormat();
          else if (flags & xamlContentGray)
            band.toRenderFormat();
          else if (out->bandCapOptBw())
            band.toOutputFormat();
          else
            band.toRenderFormat();
        }
        band.erase(false);
        {
          state->m_clips.pushClipRect(rect);
          ClipGuard guard{state->m_clips};
          state->m_remaining = {page.left, walkBottom, page.right, page.bottom};
          // Taken after any narrowing. The solid brush subtracts its target bitmap's origin from
          // this one, so the texture keeps its place on offscreen bitmaps too.
          state->m_textureX = band.x;
          state->m_textureY = band.y;
          draw(rect, state, nullptr, &band);
        }
        // An output that can't skip gets every band, blank ones included.
        if ((band.hasContent() || !skip) && !out->bandDeliver(band))
          throw cmnException(kSource, "Out module failed on band delivery; err: %d", out->lastError());
      }
    } while (!band.next(rect));
  }
  if (!out->renderEnd()) throw cmnException(kSource, "Failed to deliver side end to output; err: %d", out->lastError());
}
