// Filling device-space image copies: render's result bitmap, plane views and coverage mask, the window
// of the image to decode, the resampling driver (or the output's own resampler), two-level alpha folded
// into the coverage, and the entry points through which image brushes obtain and give back copies.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "config/cfg_base.h"
#include "foundation/core/error_log.h"
#include "image/image_converted.h"
#include "image/resample.h"
#include "markup/image_transformed.h"
#include "markup/xaml_path_geometry.h"
#include "markup/xaml_states.h"
#include "raster/bitmap.h"
#include "raster/memory/bitmap_storage.h"
#include "raster/out.h"

namespace {

using PF = qzrPlaneFormat_t;
using Plane = qzrBitmap::Plane_t;

// These accessors accept a null state and treat it as having no output and no configuration;
// filter then answers 0, nearest neighbour.
qzrOut* outputOf(xamlStDraw* s) noexcept { return s ? s->m_output : nullptr; }
bool outputTransforms(xamlStDraw* s) noexcept { return outputOf(s) && outputOf(s)->canTransformImage(); }
const cfgBase* configOf(xamlStDraw* s) noexcept { return s ? s->m_config : nullptr; }

// Extents of rects that may hold the empty value (far edges below near ones): 0 then, never an overflow.
int32_t width(const qzrRect_t& r) noexcept {
  // The difference is taken in 64 bits: a left of INT32_MAX and a right of INT32_MIN would wrap to
  // 1 in 32 bits, but yield 0 here.
  const int64_t w = int64_t(r.right) - r.left;
  return w <= 0 ? 0 : w > INT32_MAX ? INT32_MAX : int32_t(w);
}
int32_t height(const qzrRect_t& r) noexcept {
  const int64_t h = int64_t(r.bottom) - r.top;
  return h <= 0 ? 0 : h > INT32_MAX ? INT32_MAX : int32_t(h);
}

// The image's resolution, rounded half up; 300 x 300 when it states none.
qzrSampling_t resolutionOf(qzrImage* image) {
  // Both sides must be positive; a resolution stated in one direction alone counts as none.
  xpsImageSize_t r{0, 0};
  if (image && image->getResolution(r) && r.w > 0 && r.h > 0)
    return {uint32_t(std::floor(r.w + 0.5f)), uint32_t(std::floor(r.h + 0.5f))};
  return {300, 300};
}

// The device format with the 1-bit coverage plane appended.
void appendCoverage(qzrPixelFormat_t& f) noexcept {
  if (f.planeCount >= qzrPixelFormat_t::maxPlanes) return;
  // The plane has to be the last one: makeBitmaps and fill find the coverage at index planeCount -
  // 1 of the result format.
  PF& c = f.planes[f.planeCount];
  std::memset(&c, 0, sizeof c);
  c.flags = PF::flInkOnes;
  c.bitsPerSample = 1;
  c.components = 1;
  c.hSampling = f.hBase;
  c.vSampling = f.vBase;
  ++f.planeCount;
}

// One closed, filled figure of four points.
void addQuad(std::vector<xamlFigure_t>& f, std::vector<xamlSegment_t>& s, std::vector<xamlPoint_t>& p,
             const xamlPoint_t (&q)[4]) {
  // Each record stores the index its first child is about to get, so the figure goes in before its
  // segment and the segment before its points. For a second quad the segment index is 1 and the
  // points start at 4.
  f.push_back({xamlFigureClosed | xamlFigureFilled, {}, uint32_t(s.size()), 1});
  s.push_back({xamlSegLine, 0, {}, uint32_t(p.size()), 4});
  p.insert(p.end(), q, q + 4);
}

// The span-form coverage of the figures over `rect`; the stroke mode is off while it is rasterized.
qzrBitmap* rasterize(xamlStDraw* state, std::vector<xamlFigure_t>& f, std::vector<xamlSegment_t>& s,
                     std::vector<xamlPoint_t>& p, const qzrRect_t& rect) {
  // The geometry is given raw pointers into the three vectors, which must stay unchanged while it
  // is in use. The caller owns the returned mask and has to unpin it before deleting it. A null
  // state or an empty rect gives no mask.
  if (!state || rect.isEmpty()) return nullptr;
  xamlGeometry g(uint32_t(f.size()), f.data(), uint32_t(s.size()), s.data(), uint32_t(p.size()), p.data(),
                 xamlFillEvenOdd);
  // The state belongs to the caller, so its mode is put back on both ways out, the normal one and
  // the exception.
  const uint32_t mode = state->m_mode;
  state->m_mode &= ~xamlStDraw::modeStroke;
  qzrBitmap* mask = nullptr;
  try {
    mask = g.rasterizeFill(rect, state, 0, nullptr);
  } catch (...) {
    state->m_mode = mode;
    throw;
  }
  state->m_mode = mode;
  if (mask) mask->pin();
  return mask;
}

// The corners of the clipped viewbox under m.
void corners(const xamlRect_t& r, const xamlMatrix_t& m, xamlPoint_t (&q)[4]) noexcept {
  // The corners run round the outline in order, so the quad stays a simple parallelogram when m
  // turns or shears it.
  q[0] = {r.x0, r.y0};
  q[1] = {r.x1, r.y0};
  q[2] = {r.x1, r.y1};
  q[3] = {r.x0, r.y1};
  if (!m.identity)
    for (xamlPoint_t& c : q) m.transformPoint(c);
}

bool hasAlpha(const qzrPixelFormat_t& f) noexcept { return (f.flags & qzrPixelFormat_t::flHasAlpha) != 0; }

// The three uniform plane states as flag words.
void markAllSet(Plane& p) noexcept { p.flags = (p.flags & ~0x24u) | 0x9u; }
// This and markAllSet each clear the bit the other sets, 0x4 against 0x8, so neither leaves a
// plane flagged both ways. blitOriented writes the same words.
void markAllClear(Plane& p) noexcept { p.flags = (p.flags & ~0x28u) | 0x5u; }

}  // namespace

// ---- render ------------------------------------------------------------------------------------------

qzrImageFacts_t qzrImageTransformed::imageFacts() {
  qzrImageFacts_t f;
  if (!m_image) return f;
  // Dimensions and format are loaded before they are read. The facts hold a pointer to the image's
  // format, not a copy, so they must not outlive the image.
  m_image->loadDim();
  m_image->loadFormat();
  f.width = uint32_t(std::max(m_image->width(), 0));
  f.height = uint32_t(std::max(m_image->height(), 0));
  f.format = &m_image->format();
  f.paletteEncoded = m_image->query();
  return f;
}

// Predicts whether fill will take the oriented blit, which needs no mask, so these conditions have
// to stay in step with the blit test there. If this said no and fill did not blit, the resampling
// branch would be skipped for want of a mask. With conversion first, the source is requested in
// the device format, hence that format is the one tested.
bool qzrImageTransformed::needsMask(xamlStDraw* state) {
  if (filter(configOf(state)) != 0 || outputTransforms(state)) return true;
  if (m_convertFirst) return !canOrient(m_deviceFormat);
  if (!m_image) return true;
  m_image->loadFormat();
  return !canOrient(m_image->format());
}

// The mask is the outline of the clipped viewbox cut to the clip, so m_clip must be in the same
// coordinates as m when this is called.
qzrBitmap* qzrImageTransformed::coverageFor(xamlStDraw* state, const xamlMatrix_t& m) {
  std::vector<xamlFigure_t> f;
  std::vector<xamlSegment_t> s;
  std::vector<xamlPoint_t> p;
  xamlPoint_t q[4];
  corners(m_clippedViewbox, m, q);
  addQuad(f, s, p, q);
  return rasterize(state, f, s, p, m_clip);
}

void qzrImageTransformed::makeBitmaps(xamlStDraw* state, const qzrSampling_t& res, qzrBitmap* result, int32_t w,
                                      int32_t h) {
  // Stored before anything else is allocated, so that the destructor can free the bitmap if a
  // later step throws.
  m_result = result;
  result->lock();
  result->pin();
  qzrPixelFormat_t::init(1, res, m_coverageFormat);
  const uint32_t last = m_resultFormat.planeCount - 1;
  // The views share the result's planes: coverage is the last one, and the device view below takes
  // those before it.
  m_coverageView = new qzrBitmapStatic(&m_coverageFormat, w, h, &result->planes[last]);
  m_coversNothing = w <= 0 || h <= 0;
  if (!m_coversNothing && needsMask(state)) {
    xamlMatrix_t m;
    imageToDevice(m);
    m_coverageMask = coverageFor(state, m);
    // A parallelogram that covers no pixel centre of the clip: the copy draws nothing.
    if (!m_coverageMask) m_coversNothing = true;
  }
  m_deviceView = new qzrBitmapStatic(&m_deviceFormat, w, h, result->planes);
  m_deviceBase = m_deviceView;
  // The requested format may lack the alpha plane that the constructor added for two-level images;
  // this view shows the copy without it.
  if (m_alphaTwoValued) m_requestedView = new qzrBitmapStatic(&m_requestedFormat, w, h, result->planes);
}

void qzrImageTransformed::render(xamlStDraw* state) {
  if (m_result) return;
  const qzrSampling_t res = resolutionOf(m_image);
  const qzrImageBox_t vb{m_viewbox.x0, m_viewbox.y0, m_viewbox.x1, m_viewbox.y1};
  qzrImageBox_t px{}, cl{};
  // The steps build on each other: place needs both pixel boxes, planConversion the device rect
  // from place, layoutClip the same rect, and makeBitmaps the size that layoutClip returns.
  const bool inside = m_image->viewboxToPixels(vb, px, cl);
  m_viewboxPixels = {px.x0, px.y0, px.x1, px.y1};
  m_clippedViewbox = {cl.x0, cl.y0, cl.x1, cl.y1};
  place(inside);
  planConversion(imageFacts(), outputTransforms(state), configOf(state));
  int32_t w = 0, h = 0;
  layoutClip(w, h);
  m_resultFormat = m_deviceFormat;
  appendCoverage(m_resultFormat);
  makeBitmaps(state, res, new qzrBitmapFeral(&m_resultFormat, std::max(w, 0), std::max(h, 0), true), w, h);
  // Comes last because makeBitmaps has just rasterized the mask against the clip in absolute
  // device coordinates. Shifting the clip earlier would put mask and clip in different spaces.
  relativeClip();
}

// Works like the base version, but in the copy's own space: the viewport's position plays no part,
// and layoutClip has already made the clip relative, so no relativeClip follows.
void qzrImageTransformedCached::render(xamlStDraw* state) {
  if (m_result) return;
  const qzrImageBox_t vb{m_viewbox.x0, m_viewbox.y0, m_viewbox.x1, m_viewbox.y1};
  qzrImageBox_t px{}, cl{};
  m_image->viewboxToPixels(vb, px, cl);
  m_viewboxPixels = {px.x0, px.y0, px.x1, px.y1};
  m_clippedViewbox = {cl.x0, cl.y0, cl.x1, cl.y1};
  place(false);
  planConversion(imageFacts(), outputTransforms(state), configOf(state));
  int32_t w = 0, h = 0;
  layoutClip(w, h);
  m_resultFormat = m_deviceFormat;
  appendCoverage(m_resultFormat);
  w = std::max(w, 0);
  h = std::max(h, 0);
  // managedResult compares the clip with the device rect, so it can be asked once layoutClip is
  // done. m_managed is a second pointer to the same bitmap, not another owner; deletion goes
  // through m_result.
  if (managedResult()) m_managed = new qzrBitmapManaged(&m_resultFormat, w, h, this, kPriority);
  qzrBitmap* result = m_managed ? static_cast<qzrBitmap*>(m_managed) : new qzrBitmapFeral(&m_resultFormat, w, h, true);
  makeBitmaps(state, {300, 300}, result, w, h);
}

qzrBitmap* qzrImageTransformedCached::coverageFor(xamlStDraw* state, const xamlMatrix_t& m) {
  const qzrRect_t& f = m_edgeWork;
  const int32_t l = f.left ? 1 : 0, t = f.top ? 1 : 0, r = f.right ? 1 : 0, b = f.bottom ? 1 : 0;
  // The mask takes in the margins, which lie just outside the clip: a left margin is the column
  // before m_clip.left.
  const qzrRect_t rect{m_clip.left - l, m_clip.top - t, m_clip.right + r, m_clip.bottom + b};
  std::vector<xamlFigure_t> fig;
  std::vector<xamlSegment_t> seg;
  std::vector<xamlPoint_t> pts;
  const float X = float(m_clip.right + r), Y = float(m_clip.bottom + b);
  // The top margin row, y from -1 to 0, gets a strip of its own that stops one pixel short at both
  // ends.
  if (t) addQuad(fig, seg, pts, {{1, -1}, {X - 1, -1}, {X - 1, 0}, {1, 0}});
  xamlPoint_t q[4];
  xamlMatrix_t mm = m;
  if (!mm.identity) {
    mm.dx = mm.dy = 0;
    mm.updateIdentity();
  }
  corners(m_clippedViewbox, mm, q);
  float x0 = q[0].x, y0 = q[0].y;
  for (const xamlPoint_t& c : q) {
    x0 = std::min(x0, c.x);
    y0 = std::min(y0, c.y);
  }
  // With the offset dropped, the quad is shifted so that its bounding box starts at 0, 0, where
  // the copy's own coordinates begin. A quad reaching from -50 to 0 across becomes 0 to 50.
  for (xamlPoint_t& c : q) c = {c.x - x0, c.y - y0};
  addQuad(fig, seg, pts, q);
  if (b) {
    addQuad(fig, seg, pts, {{1, Y - 1}, {2, Y - 1}, {2, Y}, {1, Y}});
    addQuad(fig, seg, pts, {{3, Y - 1}, {X - 1, Y - 1}, {X - 1, Y}, {3, Y}});
  }
  return rasterize(state, fig, seg, pts, rect);
}

// ---- decode window -----------------------------------------------------------------------------------

qzrRect_t qzrImageTransformed::decodeWindow() {
  m_image->loadDim();
  m_image->loadFormat();
  const int32_t iw = m_image->width(), ih = m_image->height();
  const qzrPixelFormat_t& own = m_image->format();
  const uint64_t needed = own.byteSize({iw, ih});
  const qzrMemMgr* memory = static_cast<qzrMemUser*>(m_image)->manager();
  const uint64_t budget = memory ? memory->budget() : UINT64_MAX;
  const uint64_t held = memory ? memory->held() : 0;
  // The amounts are unsigned, so a held amount above the budget has to be caught, or the
  // difference would wrap to a huge number.
  const uint64_t free = held >= budget ? 0 : budget - held;
  const bool evicted = m_image->decodedBitmap() && !m_image->decodedValid();
  // The whole image is decoded unless it exceeds the budget outright, or an earlier decode is no
  // longer valid and a new one would not fit into what is free. With a budget of 100, 80 held and
  // 30 needed, a first decode is whole, but a repeat after eviction is windowed.
  if (!(needed > budget || (evicted && needed > free))) return {0, 0, iw, ih};

  // Only what the clip needs: 32 device pixels of slack, mapped back into the image.
  xamlRect_t r{float(std::max(m_requestClip.left - 32, 0)), float(std::max(m_requestClip.top - 32, 0)),
               float(m_requestClip.right) + 32, float(m_requestClip.bottom) + 32};
  xamlMatrix_t m, inverse;
  imageToDevice(m);
  m.invert(inverse);
  // The padded clip goes back to image pixels as a bounding box, and the viewbox then limits it.
  // The original m_requestClip is used because m_clip has been made relative by now.
  inverse.transformRect(r);
  r.intersect(m_viewboxPixels);
  qzrRect_t w{int32_t(std::floor(r.x0)), int32_t(std::floor(r.y0)), int32_t(std::ceil(r.x1)), int32_t(std::ceil(r.y1))};
  // An empty window makes fill return without marking the copy as filled, so the next fill tries
  // again.
  if (r.isEmpty() || w.isEmpty()) return {0, 0, 0, 0};
  // Two pixels of filter margin; packed planes start and end on whole bytes.
  w = {std::max(w.left - 2, 0), std::max(w.top - 2, 0), w.right + 2, w.bottom + 2};
  auto align = [&w](const qzrPixelFormat_t& f) {
    for (uint32_t i = 0; i < f.planeCount && i < qzrPixelFormat_t::maxPlanes; ++i)
      if (f.planes[i].depth() < 8) {
        // Eight pixels fill whole bytes at any depth below 8: columns 13 to 21 widen to 8 to 24.
        w = {w.left & ~7, w.top & ~7, (w.right + 7) & ~7, (w.bottom + 7) & ~7};
        return;
      }
  };
  if (m_convertFirst) align(m_deviceFormat);
  align(own);
  // The far edges are limited last, because the margin and the alignment may both have pushed them
  // past the image.
  w.right = std::min(w.right, iw);
  w.bottom = std::min(w.bottom, ih);
  return w.isEmpty() ? qzrRect_t{0, 0, 0, 0} : w;
}

// ---- the resampling driver ---------------------------------------------------------------------------

void qzrImageTransformed::resample(const qzrBitmap& source, qzrBitmap& destination, qzrBitmap* coverage,
                                   xamlStDraw* state) {
  xamlMatrix_t m;
  imageToDevice(m);
  if (!m.identity) {
    // The offset leaves the matrix here; the position reaches the resampler through the clip
    // origin in sx and sy instead.
    m.dx = m.dy = 0;
    m.updateIdentity();
  }
  const bool byOutput = outputTransforms(state);
  const int32_t f = filter(configOf(state));
  // Code 1 is bicubic and 2 bilinear here, the reverse of the configuration's numbering, which
  // filter has already translated.
  const rsmpFilter kernel = f == 1 ? rsmpFilter::bicubic : f == 2 ? rsmpFilter::bilinear : rsmpFilter::nearest;
  const int32_t top = m_edgeWork.top ? 1 : 0, left = m_edgeWork.left ? 1 : 0;

  // The coverage rows of the destination's real rows (a top margin row is skipped).
  const Plane* cp = coverage && coverage->planeCount() ? &coverage->planes[0] : nullptr;
  const bool spans = cp && (cp->flags & Plane::flRowIndexed) && cp->data && !cp->isInline();
  // Row-indexed coverage starts with one 32-bit word per row, and the 16-bit span data follows
  // directly after them.
  const int32_t* rowWords = spans ? reinterpret_cast<const int32_t*>(cp->data) : nullptr;
  const uint16_t* spanArray =
      spans ? reinterpret_cast<const uint16_t*>(cp->data + 4 * size_t(std::max(cp->height, 0))) : nullptr;
  int32_t firstSpan = 0;
  if (spans && top && cp->height > 0) {
    // The word of the skipped margin row tells how many spans precede the first real row, which is
    // where sampling has to start.
    firstSpan = rowWords[0];
    ++rowWords;
  }

  const uint32_t n = std::min(source.planeCount(), destination.planeCount());
  for (uint32_t i = 0; i < n; ++i) {
    const Plane& sp = source.planes[i];
    Plane& dp = destination.planes[i];
    // Uniform planes are passed on as an inline value or as flags, without touching pixels.
    if (sp.isInline()) {
      dp.setInline(sp.inlineValue);
    } else if (sp.isAllSet()) {
      markAllSet(dp);
    } else if (sp.isAllClear() || !sp.data) {
      // Nothing stored to sample: the destination takes the plane's blank state.
      markAllClear(dp);
    } else if (spans && dp.data && !dp.isInline()) {
      const PF& pf = source.format->planes[i];
      rsmpPlane_t p;
      p.src = sp.data;
      p.srcStride = sp.stride;
      p.originX = source.x;
      p.originY = source.y;
      p.x0 = int32_t(std::floor(m_clippedViewbox.x0));
      p.y0 = int32_t(std::floor(m_clippedViewbox.y0));
      sourceSize(p.w, p.h);
      p.bits = pf.depth();
      p.channels = pf.components ? pf.components : 1;
      p.channelBits = pf.bitsPerSample / p.channels;
      p.kind = rsmpSampleKind(pf.flags);
      // The top margin row is stepped over here and therefore plays no part in sy. The left margin
      // stays within the row, so sx moves one column back instead.
      p.dst = dp.data + size_t(dp.stride) * size_t(top);
      p.dstStride = dp.stride;
      // Every column of the result, margin columns included: spans are relative to its left edge.
      p.dstW = destination.width;
      p.dstH = height(m_clip);
      p.sx = m_clip.left - left;
      p.sy = m_clip.top;
      p.devW = m_deviceBounds.width();
      p.devH = m_deviceBounds.height();
      p.identity = m.identity != 0;
      // The unit values are written out for an identity matrix, because the output's resampler
      // receives the four coefficients without the flag.
      p.m11 = m.identity ? 1 : m.m11;
      p.m12 = m.identity ? 0 : m.m12;
      p.m21 = m.identity ? 0 : m.m21;
      p.m22 = m.identity ? 1 : m.m22;
      p.rowWords = rowWords;
      p.spans = spanArray;
      p.firstSpan = firstSpan;
      bool done = false;
      if (p.w > 0 && p.h > 0 && byOutput) {
        const qzrXfMatrix_t mr{p.m11, p.m12, p.m21, p.m22};
        const qzrXfLayout_t lr{int32_t(p.bits), int32_t(p.channels), int32_t(p.channelBits),
                               int32_t(source.format->profileId), int32_t(p.kind)};
        const uint8_t* start = p.src + std::ptrdiff_t(p.y0 - p.originY) * p.srcStride +
                               (std::ptrdiff_t(p.x0 - p.originX) * std::ptrdiff_t(p.bits)) / 8;
        const qzrXfSource_t sr{start, source.x, source.y, p.srcStride, p.w, p.h, p.w, p.h};
        const qzrPoint_t bounds = xamlPoint_t{p.devW, p.devH}.roundAway();
        const qzrXfDestination_t dr{p.dst, p.sx, p.sy, p.dstStride, width(m_clip), p.dstH, bounds.x, bounds.y};
        const qzrXfCoverage_t cr{p.rowWords, p.spans, p.firstSpan};
        // The output gets the first try; if it returns false, rsmpResample does the plane. The
        // argument records are passed as addresses of locals, so they are valid just for the
        // duration of this call.
        done = outputOf(state)->imageTransform(reinterpret_cast<uintptr_t>(&mr), reinterpret_cast<uintptr_t>(&lr),
                                                reinterpret_cast<uintptr_t>(&sr), reinterpret_cast<uintptr_t>(&dr),
                                                reinterpret_cast<uintptr_t>(&cr));
      }
      if (!done && p.w > 0 && p.h > 0) rsmpResample(p, kernel);
      ++dp.writeCount;
    }
    if (sp.flags & Plane::flPremultiplied) dp.flags |= Plane::flPremultiplied;
  }
  if (m_tiled && coverage) {
    // Runs after all planes are sampled, since the margins repeat finished pixels. The mask grows
    // along with them and no longer describes the bare viewbox; the flag makes a later fill
    // rebuild it.
    rsmpExtendTileEdges(*coverage, destination, m_edgeWork, m_edgeKept);
    m_maskExtended = true;
  }
}

// ---- fill --------------------------------------------------------------------------------------------

void qzrImageTransformed::fill(uint32_t* conversion, xamlStDraw* state) {
  // The pixels are still there, so the copy needs nothing more than its storage locked and pinned
  // for the next user.
  if (m_filled) {
    m_result->lock();
    m_result->pin();
    return;
  }
  if (!m_result) render(state);
  m_result->setPriority(0);
  m_result->lock();
  m_result->pin();
  // The views see the result's planes where its storage is now.
  const uint32_t last = m_resultFormat.planeCount - 1;
  for (uint32_t i = 0; i < m_deviceFormat.planeCount; ++i) m_deviceView->setPlane(i, m_result->planes[i]);
  if (m_requestedView)
    for (uint32_t i = 0; i < m_requestedFormat.planeCount; ++i) m_requestedView->setPlane(i, m_result->planes[i]);
  m_coverageView->setPlane(0, m_result->planes[last]);
  // Coverage starts out empty, so a copy that covers nothing can return right after this and draws
  // nothing.
  m_coverageView->erase(false);
  m_deviceBase = m_deviceView;
  if (m_coversNothing) {
    m_filled = true;
    return;
  }
  const qzrRect_t window = decodeWindow();
  if (window.isEmpty()) return;
  if (m_maskExtended && m_coverageMask) {
    // A fill after a purge starts from the transformed viewbox's own coverage again.
    m_coverageMask->unpin();
    delete m_coverageMask;
    m_coverageMask = nullptr;
    xamlMatrix_t m;
    imageToDevice(m);
    m_coverageMask = coverageFor(state, m);
    m_maskExtended = false;
    if (!m_coverageMask) {
      m_coversNothing = true;
      m_filled = true;
      return;
    }
  }

  qzrColorMgr* colors = m_image->colorMgr();
  qzrImageClrCnvrted* converted = nullptr;
  qzrBitmap* source = nullptr;
  std::unique_ptr<qzrBitmapFeral> intermediate;
  // d is the bitmap the pixels go into: the device view itself, or an intermediate in the image's
  // format when colours are still to be converted.
  qzrBitmap* d = m_deviceView;
  // Returns the source by the route it came from. Clearing the pointer lets the catch block call
  // this again without releasing a directly decoded source twice.
  auto giveBack = [&]() noexcept {
    if (converted) {
      converted->put(source);
    } else if (source) {
      m_image->releaseDecoded(source);
    }
    source = nullptr;
  };
  try {
    if (m_convertFirst) {
      converted = qzrImageClrCnvrtedGet(m_image, m_deviceFormat, m_brushProfile, conversion, window);
      source = converted->get();
    } else {
      source = m_image->decoded(window);  // the held whole decode, else this window decoded
      source->pin();
      // Planes that canBlitPlanes accepts go straight to the device view, as the blit converts
      // their palettes on the way. For others, a brush profile or a differing format calls for the
      // intermediate.
      if (!canBlitPlanes(*source, m_deviceFormat) &&
          (m_brushProfile || qzrPixelFormatDiffers(*source->format, m_deviceFormat))) {
        intermediate = std::make_unique<qzrBitmapFeral>(&m_image->format(), m_deviceView->width,
                                                        m_deviceView->height, true);
        intermediate->pin();
        // The intermediate stores the image's own indices, which mean nothing without its palette.
        if (m_image->format().planeCount && (m_image->format().planes[0].flags & PF::flPaletted))
          intermediate->planes[0].palette = m_image->palette();
        d = intermediate.get();
      }
    }
    // blitOriented takes its destination from this member rather than from a parameter, so it has
    // to be set before the blit.
    m_deviceBase = d;

    // The same test as in needsMask, made here on the format the source really has.
    const bool blit = filter(configOf(state)) == 0 && canOrient(*source->format) && !outputTransforms(state);
    if (blit) {
      blitOriented(*source, m_angle, m_mirrored, conversion);
    } else if (m_coverageMask) {
      resample(*source, *d, m_coverageMask, state);
      // The mask was rasterized at the clip's position; moving its origin to 0, 0 lines it up with
      // the coverage view, and 0xCC then copies it over whole.
      m_coverageMask->x = m_coverageMask->y = 0;
      const qzrRect_t all{0, 0, m_coverageView->width, m_coverageView->height};
      m_coverageView->rasterOp(*m_coverageMask, all, all, 0xCC);
    }

    // Two-level alpha lives on in the coverage: transparent pixels are not covered.
    const qzrPixelFormat_t& df = *d->format;
    // Done before the colour conversion, while d still holds the image's alpha. The raster
    // operation 0x88 is an AND: a pixel stays covered if it was covered before and its alpha bit
    // is set. Deeper alpha is first reduced to one bit.
    if (m_image->alphaTrivial() && !m_image->alphaOpaque() && hasAlpha(df) && df.planeCount) {
      const uint32_t a = df.planeCount - 1;
      const qzrRect_t all{0, 0, m_coverageView->width, m_coverageView->height};
      if (df.planes[a].depth() == 1) {
        qzrBitmapStatic mask(&m_coverageFormat, m_coverageView->width, m_coverageView->height, &d->planes[a]);
        m_coverageView->rasterOp(mask, all, all, 0x88);
      } else {
        qzrBitmapFeral mask(&m_coverageFormat, m_coverageView->width, m_coverageView->height, true);
        d->planes[a].convert(df.planes[a], mask.planes[0], m_coverageFormat.planes[0]);
        m_coverageView->rasterOp(mask, all, all, 0x88);
      }
    }
    m_filled = true;
    if (converted) {
      giveBack();
      if (m_requestedView) d = m_requestedView;
    } else {
      giveBack();
      if (intermediate) {
        // The requested view is preferred when there is one, because the two-level alpha already
        // lives in the coverage and its plane is not wanted.
        qzrBitmap* target = m_requestedView ? static_cast<qzrBitmap*>(m_requestedView) : m_deviceView;
        intermediate->unpin();
        const bool ok = qzrImageClrCnvrted::Convert(*intermediate, *target, m_brushProfile, colors, conversion);
        intermediate.reset();
        // Unconverted pixels are never handed out.
        if (!ok) throw cmnException("qzrImageTransformed::fill", "colours not converted");
        d = target;
      }
    }
  } catch (...) {
    giveBack();
    // The intermediate is destroyed as the exception leaves this function, so m_deviceBase must
    // stop pointing at it.
    m_deviceBase = m_deviceView;
    m_result->pin();
    throw;
  }
  m_deviceBase = d;
  const qzrPixelFormat_t& df = *d->format;
  if (hasAlpha(df) && df.planeCount) {
    // The coverage already leaves out transparent pixels, so two-level alpha is made opaque to
    // keep it from counting twice. Premultiplying comes after that, so that it works with the
    // final alpha.
    if (m_image->alphaTrivial()) markAllSet(d->planes[df.planeCount - 1]);
    if (m_tiled) d->preMultAlpha();
  }
  // The coverage view's plane is the result's: keep the two records' states in step.
  constexpr uint32_t kState = Plane::flUniform | Plane::flAllClear | Plane::flAllSet;
  Plane& rc = m_result->planes[last];
  rc.flags = (rc.flags & ~kState) | (m_coverageView->planes[0].flags & kState);
}

// ---- entry points ------------------------------------------------------------------------------------

namespace {
// A format without alpha answers false at once. Otherwise isAlpha is called before alphaTrivial is
// read, and its own result is not needed.
bool alphaTwoValued(qzrImage* image) {
  image->loadFormat();
  if (!hasAlpha(image->format())) return false;
  image->isAlpha();
  return image->alphaTrivial();
}
}  // namespace

qzrImageTransformedCached* qzrImageTransformedCachedGet(qzrImage* image, const xamlRect_t& viewbox,
                                                        const xamlRect_t& viewport, const xamlMatrix_t& matrix,
                                                        const qzrPixelFormat_t& format, const qzrRect_t& clip,
                                                        const qzrRect_t& edges, qzrColorProfile* brushProfile,
                                                        uint32_t* conversion, xamlStDraw* state) {
  image->refreshProfile();
  const xamlPoint_t size{viewport.x1 - viewport.x0, viewport.y1 - viewport.y0};
  // A request without margins skips the search and gets a new copy each time.
  if (edges.left || edges.top || edges.right || edges.bottom)
    for (size_t i = 0; i < image->transformedCount(); ++i) {
      auto* c = dynamic_cast<qzrImageTransformedCached*>(image->transformedAt(i));
      if (!c || !c->matches(viewbox, size, matrix, format, edges, clip, brushProfile)) continue;
      // An idle copy may have lost its storage in the meantime. refresh finds out, and fill then
      // either repeats the work or just locks and pins.
      if (c->m_useCount == 0) {
        c->refresh();
        c->fill(conversion, state);
      } else {
        c->m_result->pin();
      }
      ++c->m_useCount;
      return c;
    }
  auto copy = std::make_unique<qzrImageTransformedCached>(image, alphaTwoValued(image), viewbox, viewport, matrix,
                                                          format, clip, edges, brushProfile);
  qzrImageTransformedCached* out = copy.get();
  // The image owns the copy from here on, and out is a plain pointer to it.
  image->adoptTransformed(std::move(copy));
  try {
    out->fill(conversion, state);
  } catch (...) {
    // A copy that failed to fill must not be found again unfilled.
    image->takeTransformed(out);
    throw;
  }
  return out;
}

qzrImageTransformed* qzrImageTransformedGet(qzrImage* image, const xamlRect_t& viewbox, const xamlRect_t& viewport,
                                            const xamlMatrix_t& matrix, const qzrPixelFormat_t& format,
                                            const qzrRect_t& clip, qzrColorProfile* brushProfile, uint32_t* conversion,
                                            xamlStDraw* state) {
  // Exceptions end in a null result here, whereas the cached variant passes them on. On success
  // the caller owns the copy and gives it back with cached set to false.
  try {
    image->refreshProfile();
    auto copy = std::make_unique<qzrImageTransformed>(image, alphaTwoValued(image), viewbox, viewport, matrix, format,
                                                      clip, brushProfile);
    copy->fill(conversion, state);
    return copy.release();
  } catch (...) {
    return nullptr;
  }
}

void qzrImageTransformedRelease(qzrImage* image, qzrImageTransformed* copy, bool cached) {
  if (!copy) return;
  if (!cached) {
    delete copy;
    return;
  }
  // The cast is unchecked, so cached must be true for cached copies alone. The copy stays with the
  // image for reuse unless release reports that it is unlikely to serve again.
  auto* c = static_cast<qzrImageTransformedCached*>(copy);
  if (c->release()) image->takeTransformed(c);
}
