/*
 * Builds, measures, draws and writes the Path element: a geometry painted by a fill brush, a pen
 * or both. Parsing gathers the attributes in a Record, whose pointers the constructor takes over;
 * copying and cloning go through copyFrom instead. The setters replace children and clear the
 * cached content flags, and bakeTransform moves the path's transform into its children.
 * computeBounds leaves its result in m_box, which draw later uses to limit its work, so bounds
 * have to be computed first. draw accepts one brush, so a path with both fill and stroke must be
 * split before it gets there.
 */
#include "markup/xaml_path.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <new>

#include "foundation/core/error_log.h"
#include "foundation/xml/xml_name.h"
#include "foundation/xml/xml_uris.h"
#include "foundation/xml/xml_writer.h"
#include "markup/xaml_attributes.h"
#include "markup/xaml_brush.h"
#include "markup/xaml_child_refs.h"
#include "markup/xaml_image_brush.h"
#include "markup/xaml_matrix.h"
#include "markup/xaml_parse.h"
#include "markup/xaml_path_geometry.h"
#include "markup/xaml_scan.h"
#include "markup/xaml_states.h"
#include "raster/color/color_mgr.h"
#include "raster/memory/bitmap_storage.h"

namespace {

const char* const kParse = "xamlPath::Parse";
const char* const kDraw = "xamlPath::draw";
const char* const kCtor = "xamlPath::xamlPath";
const char* const kRescope = "xamlPath::rescope";

using Record = xamlPath::Record;

// The third column is the attribute's bit in the `seen` mask that Parse receives: it tests bit 20
// for Key and bit 15 for Name, so renumbering the rows means changing those tests too. The
// tolerated rows have no parser and store nothing in the Record.
const xamlAttribute_t kPathEntries[] = {
    {u"Data", -1, 0, 0, offsetof(Record, data), xamlGeometry::ParseRscRefAbbrGeomF},
    {u"Fill", -1, 1, 0, offsetof(Record, fill), xamlSolidColorBrush::ParseRscRefColor},
    {u"RenderTransform", -1, 2, 0, offsetof(Record, transform), xamlMatrix::ParseRscRefMatrix},
    {u"Clip", -1, 3, 0, offsetof(Record, clip), xamlGeometry::ParseRscRefAbbrGeomF},
    {u"Opacity", -1, 4, 0, offsetof(Record, opacity), xamlAttribute_t::ParseZeroOne},
    {u"OpacityMask", -1, 5, 0, offsetof(Record, mask), xamlAttribute_t::ParseRscRef},
    {u"Stroke", -1, 6, 0, offsetof(Record, stroke), xamlSolidColorBrush::ParseRscRefColor},
    {u"StrokeDashArray", -1, 7, 0, offsetof(Record, dashes), xamlPath::ParseDashes},
    {u"StrokeDashCap", -1, 8, 0, offsetof(Record, dashCap), xamlPath::ParseLineCap},
    {u"StrokeDashOffset", -1, 9, 0, offsetof(Record, dashOffset), xamlAttribute_t::ParseDouble},
    {u"StrokeEndLineCap", -1, 10, 0, offsetof(Record, endCap), xamlPath::ParseLineCap},
    {u"StrokeStartLineCap", -1, 11, 0, offsetof(Record, startCap), xamlPath::ParseLineCap},
    {u"StrokeLineJoin", -1, 12, 0, offsetof(Record, join), xamlPath::ParseLineJoin},
    {u"StrokeMiterLimit", -1, 13, 0, offsetof(Record, miterLimit), xamlAttribute_t::ParseGEOne},
    {u"StrokeThickness", -1, 14, 0, offsetof(Record, thickness), xamlAttribute_t::ParseGEZero},
    {u"Name", -1, 15, 0, offsetof(Record, name), xamlAttribute_t::ParseKey},
    {u"FixedPage.NavigateUri", -1, 16, xamlAttribute_t::flagTolerated, 0, nullptr},
    {u"AutomationProperties.Name", -1, 17, xamlAttribute_t::flagTolerated, 0, nullptr},
    {u"AutomationProperties.HelpText", -1, 18, xamlAttribute_t::flagTolerated, 0, nullptr},
    {u"lang", xmlNsXml, 19, 0, offsetof(Record, lang), xamlAttribute_t::ParseLang},
    {u"Key", xmlNsResourceKey, 20, 0, offsetof(Record, key), xamlAttribute_t::ParseKey},
    {u"SnapsToDevicePixels", -1, 21, 0, offsetof(Record, snaps), xamlAttribute_t::ParseBoolean},
};
const xamlAttributes_t kPathGrammar = {22, 0, kPathEntries};

// A name's position is the value stored in the pen record: ParseLineCap and ParseLineJoin save the
// index and write() looks the name up again. The order must also agree with xamlCapSquare and
// xamlJoinMiter, which strokeMargin compares with the stored values. Index 0 is the default and is
// not written.
constexpr const char16_t* kCapNames[] = {u"Flat", u"Round", u"Square", u"Triangle"};
constexpr const char16_t* kJoinNames[] = {u"Miter", u"Bevel", u"Round"};

void report(xamlStParse* ctx, const char* source, const char* format, const char16_t* value) {
  cmnErrorLog::Add(2, 1, 2, source, format, ctx->partName(), ctx->line(), value);
}

}  // namespace

uint32_t xamlElementTagWord(uint32_t kind, uint16_t f) noexcept {
  uint32_t t = kind;
  if (f & xamlContentBlackWhite) t |= 0x1000;
  if (f & xamlContentGray) t |= 0x2000;
  if (f & xamlContentColor) t |= 0x4000;
  if (f & xamlContentPageText) t |= 0x10000;
  return t;
}

// The stroke bit is added to the element word for kind 2. A stroked path with gray content and
// page text gives 2 | 0x2000 | 0x10000 | 0x8000 = 0x1A002.
uint32_t xamlPathTagWord(uint16_t f, bool stroke) noexcept {
  return xamlElementTagWord(2, f) | (stroke ? 0x8000u : 0u);
}

// Frees what no path has taken over yet. The pointers are cleared because this can run twice on
// one record: the constructor calls it when the pen cannot be allocated, and the handler in Parse
// calls it again for the same exception.
void Record::release() noexcept {
  xamlDeletePrivate(data);
  xamlDeletePrivate(fill);
  xamlDeletePrivate(stroke);
  xamlDeletePrivate(transform);
  xamlDeletePrivate(clip);
  xamlDeletePrivate(mask);
  delete dashes;
  data = fill = stroke = transform = clip = mask = nullptr;
  dashes = nullptr;
}

// ---- Construction -----------------------------------------------------------------------------------

xamlPath::xamlPath(Record& r) : xamlElement(xamlIdPath) {
  // One pen attribute that differs from its default is enough to create the pen record, even with
  // no stroke brush: StrokeThickness="2" alone makes one whose brush is null. Code that wants to
  // know whether a stroke is painted must therefore ask strokeBrush(), not m_stroke.
  const bool pen = r.stroke || r.dashes || r.dashOffset != 0 || r.miterLimit != 10.0f || r.thickness != 1.0f ||
                   r.dashCap || r.endCap || r.startCap || r.join;
  if (pen) {
    m_stroke.reset(new (std::nothrow) Stroke_t());
    if (!m_stroke) {
      r.release();
      throw cmnException(kCtor, r.fill ? "Could not declare space for both stroke and fill brush pointers."
                                       : "Could not declare space for a stroke brush pointer.");
    }
    Stroke_t& s = *m_stroke;
    s.dashOffset = r.dashOffset;
    s.miterLimit = r.miterLimit;
    s.thickness = r.thickness;
    s.dashCap = r.dashCap;
    s.endLineCap = r.endCap;
    s.startLineCap = r.startCap;
    s.lineJoin = r.join;
    s.dashes.reset(r.dashes);
    s.stroke = r.stroke;
    // The pen record owns the dash list from here, so the Record must forget it or release() would
    // delete it again.
    r.dashes = nullptr;
  }
  m_data = static_cast<xamlGeometry*>(r.data);
  m_fill = r.fill;
  m_transform = static_cast<xamlMatrix*>(r.transform);
  m_clip = static_cast<xamlGeometry*>(r.clip);
  m_mask = r.mask;
  m_opacity = r.opacity;
  if (r.snaps) m_flags |= xamlPathSnaps;
  // Ownership has moved to the path. If something throws after this point, release() in Parse's
  // handler finds null pointers and does not free the children a second time.
  r.data = r.fill = r.stroke = r.transform = r.clip = r.mask = nullptr;
  // The brushes are counted and the geometries and the matrix are not. The destructor mirrors
  // this: xamlDropCounted for fill, stroke and mask, xamlDeletePrivate for the rest.
  xamlKeepCounted(m_fill);
  xamlKeepCounted(strokeBrush());
  xamlKeepCounted(m_mask);
  syncFlags();
}

// A plain copy has no state. The lookups in copyFrom dereference the state, so they may run only
// for a clone.
xamlPath::xamlPath(const xamlPath& other) : xamlElement(xamlIdPath) { copyFrom(other, nullptr); }

xamlPath::xamlPath(const xamlPath& other, xamlStClone* state) : xamlElement(xamlIdPath) {
  try {
    // A cmnException keeps its own source and message; another standard exception, such as
    // std::bad_alloc from copying the dash list, is turned into a cmnException so that callers
    // have one type to handle.
    copyFrom(other, state);
  } catch (const cmnException&) {
    throw;
  } catch (const std::exception& e) {
    throw cmnException("xamlPath::(ctor)", "Exception - %s", e.what());
  }
}

void xamlPath::copyFrom(const xamlPath& o, xamlStClone* st) {
  // The copy starts unmarked but keeps the other flags, including the cached content flags and
  // xamlPathPenWidthValid. That last one is why penWidth has to be copied along with the pen
  // below.
  m_flags = o.m_flags & ~static_cast<uint32_t>(xamlNodeMarked);
  m_box = o.m_box;
  m_opacity = o.m_opacity;
  try {
    auto geometry = [st](const char16_t* k) { return st->findGeometry(k); };
    auto brush = [st](const char16_t* k) { return st->findBrush(k); };
    auto matrix = [st](const char16_t* k) { return st->findMatrix(k); };
    m_data = static_cast<xamlGeometry*>(
        xamlCopyChild(o.m_data, st, geometry, kCtor, "Failed to resolve geometry resource; nm: %ls", false));
    m_fill = xamlCopyChild(o.m_fill, st, brush, kCtor, "Failed to resolve fill brush; nm: %ls", true);
    m_transform =
        static_cast<xamlMatrix*>(xamlCopyChild(o.m_transform, st, matrix, kCtor, "Failed to resolve transform matrix; nm: %ls", false));
    m_clip = static_cast<xamlGeometry*>(xamlCopyChild(o.m_clip, st, geometry, kCtor, "Failed to resolve clip geometry; nm: %ls", false));
    m_mask = xamlCopyChild(o.m_mask, st, brush, kCtor, "Failed to resolve opacity mask brush; nm: %ls", true);
    if (o.m_stroke) {
      m_stroke.reset(new (std::nothrow) Stroke_t());
      if (!m_stroke)
        throw cmnException(kCtor, o.m_fill ? "Could not declare space for both stroke and fill brush pointers."
                                           : "Could not declare space for a stroke brush pointer.");
      const Stroke_t& s = *o.m_stroke;
      Stroke_t& d = *m_stroke;
      d.dashOffset = s.dashOffset;
      d.miterLimit = s.miterLimit;
      d.thickness = s.thickness;
      d.penWidth = s.penWidth;
      d.dashCap = s.dashCap;
      d.endLineCap = s.endLineCap;
      d.startLineCap = s.startLineCap;
      d.lineJoin = s.lineJoin;
      // The dash list is copied in depth because each pen record deletes its own.
      if (s.dashes) d.dashes = std::make_unique<std::vector<float>>(*s.dashes);
      d.stroke = xamlCopyChild(s.stroke, st, brush, kCtor, "Failed to resolve stroke brush; nm: %ls", true);
    }
  } catch (...) {
    // The destructor does not run for a constructor that throws: what was built goes here.
    xamlDeletePrivate(m_data);
    xamlDropCounted(m_fill);
    releaseStroke();
    xamlDeletePrivate(m_transform);
    xamlDeletePrivate(m_clip);
    xamlDropCounted(m_mask);
    throw;
  }
  syncFlags();
}

xamlPath::~xamlPath() {
  xamlDeletePrivate(m_data);
  xamlDropCounted(m_fill);
  releaseStroke();
  xamlDeletePrivate(m_transform);
  xamlDeletePrivate(m_clip);
  xamlDropCounted(m_mask);
  m_data = nullptr;
  m_fill = m_mask = nullptr;
  m_transform = nullptr;
  m_clip = nullptr;
}

// The stroke flag follows the pen record and not its brush, so it is also set for a path that has
// pen attributes but nothing to paint them with.
void xamlPath::syncFlags() noexcept {
  m_flags &= ~(xamlPathHasFill | xamlPathHasStroke);
  if (m_fill) m_flags |= xamlPathHasFill;
  if (m_stroke) m_flags |= xamlPathHasStroke;
}

// Records the pen's width in pixels; once the flag is set, strokeMargin uses it in place of the
// thickness. Without a pen record the call does nothing.
void xamlPath::setPenWidth(uint32_t pixels) noexcept {
  if (!m_stroke) return;
  m_stroke->penWidth = pixels;
  m_flags |= xamlPathPenWidthValid;
}

// Returns null when there is no room for the record. setStroke then returns false without having
// taken the brush, so the brush stays with the caller.
xamlPath::Stroke_t* xamlPath::ensureStroke() {
  if (!m_stroke) m_stroke.reset(new (std::nothrow) Stroke_t());
  syncFlags();
  return m_stroke.get();
}

bool xamlPath::setFill(xamlNode* brush) {
  // Setting the brush the path already has must not drop it, or m_fill would be left pointing at a
  // brush that may be gone.
  if (brush != m_fill) xamlDropCounted(m_fill);
  m_fill = brush;
  syncFlags();
  // A new brush can change the colour and transparency content, so the cached flags are cleared
  // and contentFlags() works them out again at the next call.
  m_flags &= ~static_cast<uint32_t>(xamlNodeContentMask);
  return true;
}

bool xamlPath::setStroke(xamlNode* brush) {
  Stroke_t* s = ensureStroke();
  if (!s) return false;
  if (s->stroke != brush) xamlDropCounted(s->stroke);
  s->stroke = brush;
  m_flags &= ~static_cast<uint32_t>(xamlNodeContentMask);
  return true;
}

bool xamlPath::setStrokeThickness(xamlNode* brush, float thickness) {
  if (!setStroke(brush)) return false;
  m_stroke->thickness = thickness;
  return true;
}

void xamlPath::setData(xamlGeometry* data) {
  if (data != m_data) xamlDeletePrivate(m_data);
  m_data = data;
  m_flags &= ~static_cast<uint32_t>(xamlNodeContentMask);
}

void xamlPath::releaseFill() noexcept {
  xamlDropCounted(m_fill);
  m_fill = nullptr;
  syncFlags();
}

void xamlPath::releaseStroke() noexcept {
  if (!m_stroke) return;
  xamlDropCounted(m_stroke->stroke);
  m_stroke.reset();
  syncFlags();
}

// ---- Parsing ------------------------------------------------------------------------------------------

xamlNode* xamlPath::Parse(xamlStParse* ctx, const xmlAttributes& attributes, bool inDictionary) {
  // The grammar writes each parsed value into this record at the offset given in kPathEntries. The
  // record owns those values until a constructor takes them, and the handler below releases
  // whatever is still there.
  Record rec;
  uint32_t seen = 0;
  try {
    if (!kPathGrammar.parse(ctx, attributes, &rec, &seen))
      throw cmnException(kParse, "%ls[%u]: Failed to parse element attributes", ctx->partName(), ctx->line());
    if (rec.mask && !xamlIsBrushType(rec.mask->type()))
      cmnErrorLog::Add(2, 1, 2, kParse, "%ls[%u]: Failed to parse element attributes", ctx->partName(), ctx->line());
    // Bits 20 and 15 are Key and Name in the third column of kPathEntries. In a dictionary the
    // result is the resource form, which carries the key; elsewhere it is a plain path.
    xamlCheckElementKeyRule(ctx, inDictionary, (seen & (1u << 20)) != 0, (seen & (1u << 15)) != 0, kParse, u"Path",
                            "%ls[%u]: %ls cannot have a Key outside a resource dictionary [M4.1]");
    if (inDictionary) return new xamlPathRsc(rec, rec.key);
    return new xamlPath(rec);
  } catch (...) {
    rec.release();
    throw;
  }
}

void xamlPath::ParseDashes(xamlStParse* ctx, const char16_t* value, void* dest) {
  const size_t len = cmnWcsLen(value);
  // The densest list has one-character numbers with single spaces between them: "1 2 3" is 5
  // characters long and gives (5 + 1) / 2 = 3 entries. The scan below wants white space or the end
  // after a number, which keeps this bound true.
  const size_t worst = (len + 1) / 2;
  auto* out = new (std::nothrow) std::vector<float>();
  if (out) {
    try {
      out->reserve(worst);
    } catch (const std::exception&) {
      delete out;
      out = nullptr;
    }
  }
  if (!out)
    cmnErrorLog::Add(4, 5, 2, "xamlPath::ParseDashes", "%ls[%u]: Failed to allocate worst case space for dashes; sz: %u",
                     ctx->partName(), ctx->line(), static_cast<uint32_t>(worst));
  // Owns the list until it is handed to the record, so an exception during the scan does not leak
  // it.
  std::unique_ptr<std::vector<float>> guard(out);
  const char16_t* p = xamlSkipSpace(value);
  while (*p) {
    float v;
    const char16_t* end;
    // A number has to be followed by white space or the end of the text, so "1,2" is reported as a
    // bad format and not read as two dashes.
    if (!xamlScanNumber(p, v, end) || (*end && !xamlIsSpace(*end)))
      report(ctx, "xamlPath::ParseDashes", "%ls[%u]: Bad dash array format; val: %ls", value);
    out->push_back(v);
    p = xamlSkipSpace(end);
  }
  // Dashes and gaps come in pairs, so "4 2 1" with its 3 entries is reported. An empty value
  // passes with 0 entries; that is why users of the list test empty() as well as null.
  if (out->size() % 2)
    cmnErrorLog::Add(2, 1, 2, "xamlPath::ParseDashes", "%ls[%u]: Dash array must have even number of entries; cnt: %u",
                     ctx->partName(), ctx->line(), static_cast<uint32_t>(out->size()));
  // A list already in the slot is deleted before the new one takes its place.
  auto*& slot = *static_cast<std::vector<float>**>(dest);
  delete slot;
  slot = guard.release();
}

void xamlPath::ParseLineCap(xamlStParse* ctx, const char16_t* value, void* dest) {
  // The index of the matching name is what gets stored, so "Square" becomes 2. A name not in the
  // table leaves the destination as it was and is reported.
  for (uint8_t i = 0; i < 4; ++i)
    if (cmnWcsCmp(value, kCapNames[i]) == 0) {
      *static_cast<uint8_t*>(dest) = i;
      return;
    }
  report(ctx, "xamlPath::ParseLineCap", "%ls[%u]: Unrecognized cap type; val: %ls", value);
}

void xamlPath::ParseLineJoin(xamlStParse* ctx, const char16_t* value, void* dest) {
  for (uint8_t i = 0; i < 3; ++i)
    if (cmnWcsCmp(value, kJoinNames[i]) == 0) {
      *static_cast<uint8_t*>(dest) = i;
      return;
    }
  report(ctx, "xamlPath::ParseLineJoin", "%ls[%u]: Unrecognized line join type; val: %ls", value);
}

bool xamlPath::hasProperty(uint32_t property, xamlNode* owner) {
  auto* p = static_cast<xamlPath*>(owner);
  switch (property) {
    case xamlIdPathFill: return p->m_fill != nullptr;
    case xamlIdPathStroke: return p->strokeBrush() != nullptr;
    case xamlIdPathData: return p->m_data != nullptr;
    default: return false;
  }
}

bool xamlPath::setProperty(uint32_t property, xamlNode* owner, xamlNode* value) {
  // The owner must be a path, as the cast is unchecked, and the value must not be null. On false
  // the value was not taken and still belongs to the caller; on true the path holds it.
  auto* p = static_cast<xamlPath*>(owner);
  switch (property) {
    case xamlIdPathFill:
      if (!xamlIsBrushType(value->type())) return false;
      return p->setFill(value);
    case xamlIdPathStroke:
      if (!xamlIsBrushType(value->type())) return false;
      return p->setStroke(value);
    case xamlIdPathData:
      if (value->type() != xamlIdPathGeometry) return false;
      p->setData(static_cast<xamlGeometry*>(value));
      return true;
    case xamlIdPathRenderTransform:
      if (value->type() != xamlIdMatrixTransform) return false;
      p->setRenderTransform(static_cast<xamlMatrix*>(value));
      return true;
    default:
      return false;
  }
}

// ---- Node slots -----------------------------------------------------------------------------------------

bool xamlPath::collectPageParts(xamlPartCollector* c) {
  if (m_fill && !m_fill->collectPageParts(c)) return false;
  if (xamlNode* s = strokeBrush())
    if (!s->collectPageParts(c)) return false;
  return !m_mask || m_mask->collectPageParts(c);
}

// Tells whether the geometry, under its own transform followed by `m`, is an upright rectangle
// with some area. It must be one figure with one line segment of four points, or five with the
// last equal to the first. On success `corners` holds the points with just the geometry's own
// transform applied, not `m`; they may also have been written when the answer is false.
bool xamlAxisRectangle(const xamlGeometry* d, const xamlMatrix_t& m, xamlPoint_t corners[4]) {
  if (!d || d->figureCount() != 1 || d->segmentCount() != 1) return false;
  const xamlSegment_t& s = d->segments()[0];
  if (s.kind != xamlSegLine || (s.count() != 4 && s.count() != 5) || s.firstPoint + s.count() > d->pointCount())
    return false;
  const xamlPoint_t* src = d->points() + s.firstPoint;
  if (s.count() == 5 && !xamlPointsEqual(src[0], src[4])) return false;
  const xamlMatrix_t own = d->transform() ? d->transform()->matrix() : xamlMatrix_t::Identity();
  xamlMatrix_t t = own;
  t.append(m);
  xamlPoint_t q[4];
  for (int i = 0; i < 4; ++i) {
    q[i] = corners[i] = src[i];
    if (!own.identity) own.transformPoint(corners[i]);
    if (!t.identity) t.transformPoint(q[i]);
  }
  auto eq = [](float a, float b) { return std::fabs(a - b) < xamlEpsilon; };
  // Either the first edge is horizontal or it is vertical, with the others alternating. (0,0)
  // (10,0) (10,5) (0,5) meets the first test, and the same shape turned by 90 degrees meets the
  // second. Turned by 45 degrees it meets neither.
  const bool a = eq(q[0].y, q[1].y) && eq(q[1].x, q[2].x) && eq(q[2].y, q[3].y) && eq(q[3].x, q[0].x);
  const bool b = eq(q[0].x, q[1].x) && eq(q[1].y, q[2].y) && eq(q[2].x, q[3].x) && eq(q[3].y, q[0].y);
  return (a || b) && std::fabs(q[2].x - q[0].x) > 0 && std::fabs(q[2].y - q[0].y) > 0;
}

float xamlPath::strokeMargin(const xamlMatrix_t& m) {
  // The pixel width wins when it is valid, then the thickness, then 1 for a path without a pen
  // record. The vector (w, w) goes through the linear part of the matrix and half its larger side
  // is the reach of the pen: thickness 4 under a scale of 2 gives 8 and so h = 4.
  const float w = (m_flags & xamlPathPenWidthValid) && m_stroke ? float(m_stroke->penWidth)
                  : m_stroke                                     ? m_stroke->thickness
                                                                 : 1.0f;
  float vx = w, vy = w;
  if (!m.identity) {
    vx = w * m.m11 + w * m.m21;
    vy = w * m.m12 + w * m.m22;
  }
  const float h = 0.5f * std::max(std::fabs(vx), std::fabs(vy));
  float margin = h;
  const uint8_t join = m_stroke ? m_stroke->lineJoin : uint8_t(xamlJoinMiter);
  bool joins = false, rect = false;
  if (m_data) {
    const xamlFigure_t* f = m_data->figures();
    const xamlSegment_t* s = m_data->segments();
    // A mitre needs a corner. There may be one if a figure is closed or has several segments, or
    // if one segment holds more points than a single piece needs: 2 for a line, 3 for a quadratic,
    // 4 for a cubic. A line segment of 3 points has a corner, one of 2 points has none.
    for (uint32_t i = 0; i < m_data->figureCount() && !joins; ++i)
      if ((f[i].flags & xamlFigureClosed) || f[i].segmentCount > 1) joins = true;
    for (uint32_t i = 0; i < m_data->segmentCount() && !joins; ++i) {
      const uint32_t need = s[i].kind == xamlSegCubic ? 4 : s[i].kind == xamlSegQuad ? 3 : s[i].kind == xamlSegLine ? 2 : 0;
      if (need && s[i].count() > need) joins = true;
    }
    xamlPoint_t q[4];
    rect = xamlAxisRectangle(m_data, m, q);
  }
  // A mitre can reach the miter limit times half the pen width, so h = 4 with a limit of 10 gives
  // 40. An upright rectangle is exempt: its square corners extend the box by just h on each side.
  if (join == xamlJoinMiter && joins && !rect) margin = std::max(h, (m_stroke ? m_stroke->miterLimit : 10.0f) * h);
  if (m_stroke) {
    const bool square = m_stroke->startLineCap == xamlCapSquare || m_stroke->endLineCap == xamlCapSquare ||
                        (m_stroke->dashes && !m_stroke->dashes->empty() && m_stroke->dashCap == xamlCapSquare);
    // The corner of a square cap lies half a width along the line and half a width across it,
    // which on a slanted line is h times the square root of 2 from the end point.
    if (square) margin = std::max(margin, h * 1.4142135f);
  }
  return margin;
}

xamlRect_t& xamlPath::computeBounds(const xamlMatrix_t& m0, const xamlRect_t& clip, xamlRect_t& out) {
  const xamlMatrix_t m = underTransform(m0);
  xamlNode* stroke = strokeBrush();
  if (!m_data) {
    m_box = xamlRect_t::empty();
  } else {
    // The geometry is measured without the clip because the pen has still to be added: a line just
    // outside the clip can reach into it with its width. The clip is applied after the growth.
    m_data->computeBounds(m, xamlRect_t::unbounded(), m_box);
    // A flat line's box has no area but still grows by the pen.
    if (stroke && m_box.x0 <= m_box.x1 && m_box.y0 <= m_box.y1) {
      const float g = strokeMargin(m);
      m_box = {m_box.x0 - g, m_box.y0 - g, m_box.x1 + g, m_box.y1 + g};
    }
  }
  xamlRect_t limit = clip;
  if (m_clip) {
    xamlRect_t c;
    m_clip->computeBounds(m, clip, c);
    limit.intersect(c);
  }
  m_box.intersect(limit);
  if (m_mask && !m_box.isEmpty()) {
    xamlRect_t b;
    m_mask->computeBounds(m, m_box, b);
    m_box.intersect(b);
  }
  if (!m_box.isEmpty()) {
    // What is painted lies within the areas of the two brushes together, so they are united before
    // the box is cut to them. With neither brush the box is left alone, as intersecting with the
    // empty rectangle would wipe it out.
    xamlRect_t b = xamlRect_t::empty();
    if (m_fill) m_fill->computeBounds(m, m_box, b);
    if (stroke) {
      xamlRect_t s;
      stroke->computeBounds(m, m_box, s);
      b.unite(s);
    }
    if (m_fill || stroke) m_box.intersect(b);
  }
  if (stroke && !m_box.isEmpty()) {
    // A stroked box at most 3 units high or wide gets one more unit on its far side: y from 10 to
    // 11 becomes 10 to 12. This comes after the clipping, so the box may end one unit beyond the
    // clip.
    if (m_box.height() <= 3) m_box.y1 += 1;
    if (m_box.width() <= 3) m_box.x1 += 1;
  }
  out = m_box;
  return out;
}

xamlNode* xamlPath::clone(xamlStClone* state) { return new xamlPath(*this, state); }
xamlNode* xamlPath::copy() { return new xamlPath(*this); }

bool xamlPath::prepareBrushes(xamlStOptimize* state) {
  const cfgBase* config = state ? state->m_config : nullptr;
  // The list holds the addresses of the slots, not the brushes, so that a brush replaced during
  // the conversion is replaced in the path itself. The pen's slot exists only with a pen record,
  // hence the test for a null address.
  for (xamlNode** b : {&m_fill, m_stroke ? &m_stroke->stroke : nullptr, &m_mask}) {
    if (!b || !*b) continue;
    if ((*b)->type() == xamlIdVisualBrush && !(*b)->prepareBrushes(state)) return false;
    xamlImageBrush::privatizeConverting(*b, config);
  }
  return true;
}

void xamlPath::privatizeResources(uint32_t mask) {
  // Replaces a shared child by a private copy when its content matches the mask. The geometry is
  // also copied whenever the mask is 0xFFFF, whatever its content flags say, because bakeTransform
  // is about to change its points. If privatize() returns null the shared child stays in place.
  auto swap = [&](xamlNode*& n, bool data) {
    if (!n) return;
    if (n->isResource() && ((n->contentFlags(false) & mask) || (data && mask == 0xFFFF))) {
      if (xamlNode* p = n->privatize()) n = p;
      n->privatizeResources(mask);  // a private copy may still point at shared children
    } else {
      n->privatizeResources(mask);
    }
  };
  // A xamlGeometry pointer cannot bind to the xamlNode*& that the lambda takes, so it goes through
  // a local and is cast back.
  xamlNode* d = m_data;
  swap(d, true);
  m_data = static_cast<xamlGeometry*>(d);
  swap(m_fill, false);
  if (m_stroke) swap(m_stroke->stroke, false);
  swap(m_mask, false);
  if (m_clip && m_clip->isResource() && (mask == 0xFFFF || (m_clip->contentFlags(false) & mask)))
    if (xamlNode* p = m_clip->privatize()) {
      m_clip = static_cast<xamlGeometry*>(p);
      m_clip->privatizeResources(mask);
    }
  // A matrix has no content to compare with the mask, so a shared one is copied only when
  // everything is asked for.
  if (m_transform && m_transform->isResource() && mask == 0xFFFF)
    if (xamlNode* p = m_transform->privatize()) m_transform = static_cast<xamlMatrix*>(p);
}

bool xamlPath::isInvisible(const xamlMatrix_t& m) {
  // More than a query: a fill or stroke that cannot show is removed on the way, and the path
  // counts as invisible once it has no geometry or no brush left.
  if (xamlNode::isInvisible(m)) return true;
  if (m_fill && m_data) {
    const xamlMatrix* d = m_data->transform();
    // The fill goes if its brush is fully transparent or if the geometry's transform, alone or
    // followed by `m`, flattens the area. A scale of (1, 0) has determinant 0 and leaves nothing
    // to fill, while a stroke along the flattened outline may still show, so the stroke is judged
    // by its opacity alone.
    bool drop = m_fill->opacity() == 0.0f;
    if (d && !d->matrix().identity) {
      xamlMatrix_t dm = d->matrix();
      if (dm.determinant() == 0.0f) drop = true;
      dm.append(m);
      if (!dm.identity && dm.determinant() == 0.0f) drop = true;
    }
    if (drop) releaseFill();
  }
  if (xamlNode* s = strokeBrush())
    if (s->opacity() == 0.0f) releaseStroke();
  return !m_data || (!m_fill && !strokeBrush());
}

void xamlPath::collectSubtreeParts(xamlStWrite* state) {
  if (m_mask) m_mask->collectSubtreeParts(state);
  if (m_fill) m_fill->collectSubtreeParts(state);
  if (xamlNode* s = strokeBrush()) s->collectSubtreeParts(state);
}

void xamlPath::collectResources(TrackSet& used) {
  if (m_transform && m_transform->isResource()) trackAdd(used, m_transform);
  for (xamlNode* n : {m_mask, static_cast<xamlNode*>(m_clip), static_cast<xamlNode*>(m_data), m_fill, strokeBrush()}) {
    if (!n) continue;
    if (n->isResource()) trackAdd(used, n);
    // Private children are searched too, since a private brush can itself refer to shared
    // resources.
    n->collectResources(used);
  }
}

uint16_t xamlPath::contentFlags(bool recompute) {
  if (recompute) m_flags &= ~static_cast<uint32_t>(xamlNodeContentMask);
  // Zero doubles as "not worked out yet", so a path whose flags come out as zero is examined again
  // at each call.
  if (m_flags & xamlNodeContentMask) return static_cast<uint16_t>(m_flags & xamlNodeContentMask);
  uint16_t f = 0;
  if (m_fill) {
    f |= m_fill->contentFlags(recompute);
    if (m_fill->type() == xamlIdSolidColorBrush) f |= xamlContentSolidFill;
  }
  if (xamlNode* s = strokeBrush()) f |= s->contentFlags(recompute) | xamlContentStroke;
  if (m_mask)
    f |= m_mask->contentFlags(recompute) | xamlContentTransparency;
  else if (m_opacity != 1.0f)
    f |= xamlContentTransparency;
  if (m_data) f |= m_data->contentFlags(recompute);
  if (m_clip) f |= m_clip->contentFlags(recompute);
  // Nodes without the inserted mark count as page content; xamlElementTagWord turns this flag into
  // bit 0x10000 of the tag.
  if (!(m_flags & xamlNodeInserted)) f |= xamlContentPageText;
  setContentFlags(f);
  return f;
}

void xamlPath::addRef() {
  if (m_fill) m_fill->addRef();
  if (xamlNode* s = strokeBrush()) s->addRef();
  if (m_mask) m_mask->addRef();
}

void xamlPath::release() {
  if (m_fill) m_fill->release();
  if (xamlNode* s = strokeBrush()) s->release();
  if (m_mask) m_mask->release();
}

void xamlPath::rescope(xamlStClone* st) {
  xamlRescopeChild(st, m_data, &xamlStClone::findGeometry, kRescope, "Failed to resolve geometry resource; nm: %ls");
  xamlRescopeChild(st, m_fill, &xamlStClone::findBrush, kRescope, "Failed to resolve fill brush; nm: %ls");
  if (m_stroke)
    xamlRescopeChild(st, m_stroke->stroke, &xamlStClone::findBrush, kRescope, "Failed to resolve stroke brush; nm: %ls");
  xamlRescopeChild(st, m_transform, &xamlStClone::findMatrix, kRescope, "Failed to resolve transform matrix; nm: %ls");
  xamlRescopeChild(st, m_clip, &xamlStClone::findGeometry, kRescope, "Failed to resolve clip geometry; nm: %ls");
  xamlRescopeChild(st, m_mask, &xamlStClone::findBrush, kRescope, "Failed to resolve opacity mask brush; nm: %ls");
  // The brushes look up their own references after the path's slots have been resolved; the other
  // way round, a brush about to be replaced would be rescoped in place of its successor.
  if (m_fill) m_fill->rescope(st);
  if (xamlNode* s = strokeBrush()) s->rescope(st);
}

void xamlPath::bakeTransform(const xamlMatrix_t& m0) {
  const xamlMatrix_t m = underTransform(m0);
  // Baking changes the children in place. A resource shared with other elements would be
  // transformed for them as well, and once more for each element that bakes it, so the path takes
  // private copies first.
  privatizeResources(0xFFFF);
  if (m_data) m_data->bakeTransform(m);
  if (m_fill) m_fill->bakeTransform(m);
  if (xamlNode* s = strokeBrush()) s->bakeTransform(m);
  if (m_clip) m_clip->bakeTransform(m);
  if (m_mask) m_mask->bakeTransform(m);
  // The transform is now part of the children; keeping it would apply it twice.
  xamlDeletePrivate(m_transform);
  m_transform = nullptr;
}

// ---- Drawing ------------------------------------------------------------------------------------------

void xamlPath::draw(const qzrRect_t& band, xamlStDraw* state, qzrBitmap* accumulator, qzrBitmap* bandBitmap) {
  xamlNode* stroke = strokeBrush();
  // Coverage is built for one shape and painted with one brush, so a path with both has to be
  // split into two beforehand.
  if (m_fill && stroke) throw cmnException(kDraw, "Only a stroke or a fill brush can be passed to draw.");
  auto* brush = static_cast<xamlBrush*>(m_fill ? m_fill : stroke);
  if (!m_data || !brush || !bandBitmap) return;
  uint32_t tag = xamlPathTagWord(contentFlags(false), stroke != nullptr);
  xamlElementBand frame(state);
  if (!frame.begin(band, m_box, m_clip, bandBitmap)) return;
  // A reference into the frame: narrowing `o` further down narrows the frame's rectangle as well.
  qzrRect_t& o = frame.rect;
  const qzrBitmap* k = frame.outerMask;
  qzrRect_t wide{xamlAlignLeft(o.left, bandBitmap->x), o.top, o.right, o.bottom};

  // Coverage bitmaps that cannot be had end the drawing of this path; the page's report says so.
  std::unique_ptr<qzrBitmap> coverage;
  std::unique_ptr<qzrBitmap> mask;
  try {
    if (stroke) {
      // The stroker's seam: the geometry's rasterise slot draws the pen in stroke mode.
      state->m_mode |= xamlStDraw::modeStroke;
      // The rasteriser gets no pen argument; it finds the pen through this pointer while the
      // stroke mode is on. The guard below ends the mode on every way out, exceptions included, so
      // that a later fill is not drawn as a stroke.
      state->m_strokedPath = this;
      struct Clear {
        xamlStDraw* s;
        ~Clear() { s->m_mode &= ~xamlStDraw::modeStroke; }
      } clear{state};
      coverage = std::make_unique<qzrBitmapFeral>(state->m_maskFormat, wide, true);
      m_data->rasterize(wide, state, *coverage, true);
    } else {
      state->m_mode &= ~xamlStDraw::modeStroke;
      // A geometry already known to be a filled rectangle needs no rasterising: its overlap with
      // the band is covered completely.
      if (m_data->rectClass() == xamlRectFilled) {
        qzrRectIntersect(o, m_data->rectBounds());
        if (o.isEmpty()) return;
        coverage = std::make_unique<qzrBitmapFeral>(state->m_maskFormat, o, false);
        coverage->setFull();
      } else {
        // The converter knows the spans' bounds over `wide`; within `o` (the same rows) they only clamp.
        qzrRect_t covered;
        std::unique_ptr<qzrBitmap> spans(m_data->rasterizeFill(wide, state, o.left - wide.left, nullptr, &covered));
        if (!spans || covered.isEmpty()) return;
        // Both edges are clamped to `o`, so spans entirely beside it collapse: with `o` from 10 to
        // 20, spans from 0 to 8 become 10 to 10, which is empty and ends the drawing.
        covered.left = std::clamp(covered.left, o.left, o.right);
        covered.right = std::clamp(covered.right, o.left, o.right);
        if (covered.isEmpty()) return;
        o = covered;
        // The masks are merged into the coverage by raster operations and other brushes read it as
        // a bitmap, so in those cases the spans are copied into one first. `wide` is worked out
        // again there because `o` has just shrunk.
        if (!k && !m_mask && brush->type() == xamlIdSolidColorBrush) {
          // A solid fill paints the spans themselves (the brush falls back to a plain copy).
          coverage = std::move(spans);
        } else {
          wide = {xamlAlignLeft(o.left, bandBitmap->x), o.top, o.right, o.bottom};
          coverage = std::make_unique<qzrBitmapFeral>(spans->format, wide, true);
          coverage->rasterOp(*spans, wide, wide, 0xCC);
        }
      }
    }
    if (!coverage->hasContent()) return;
    if (k) coverage->rasterOp(*k, o, o, 0x88);
    xamlDrawOpacityMask(m_mask, o, state, *coverage, mask);
  } catch (const cmnException& e) {
    // What is missing decides, not the exception: with no coverage, or no mask although the path
    // has one, the failure is logged and this path is skipped while the page goes on. Anything
    // else is passed to the caller.
    if (!coverage || (m_mask && !mask)) {
      cmnErrorLog::Add(7, 5, 1, kDraw, "Failed to allocate bitmap for path drawing");
      return;
    }
    throw;
  }
  xamlPaintThroughCoverage(brush, o, state, *coverage, mask.get(), m_opacity, *bandBitmap, &tag, accumulator, this);
}

// ---- Writing ------------------------------------------------------------------------------------------

namespace {

bool hasFigures(xamlGeometry* g) { return g && g->figureCount() != 0; }
// A private geometry with a transform of its own needs the element form to keep it.
bool asValue(xamlGeometry* g) { return g->isResource() || (!g->transform() && g->isAbbreviable()); }

// A geometry as an attribute value: a reference, or path data with "F1 " for the non-zero rule.
void addGeometry(xamlStWrite* st, xmlAttributes& attrs, const char16_t* name, xamlGeometry* g) {
  if (g->isResource()) {
    st->addResourceRef(attrs, name, nullptr, g);
    return;
  }
  cmnString text{size_t(0)};
  if (g->fillRule() != xamlFillEvenOdd) text.append(u"F1 ");
  g->appendAbbreviated(text);
  attrs.add(name, nullptr, text.c_str(), false, true);
}

bool writeProperty(xamlStWrite* st, const char16_t* name, xamlNode* child) {
  // Stops at the first failure and then leaves the element open, so after a false the caller has
  // to give up the output.
  xmlNamespace* fixed = st->ns(xmlNsXps);
  return st->m_writer->beginElement(name, fixed) && child->write(st) && st->m_writer->endElement(name, fixed);
}

}  // namespace

bool xamlPath::write(xamlStWrite* st) {
  try {
    // A path with no figures paints nothing and is left out, which counts as success. A resource
    // is written all the same, because references to its key must still find it.
    if (!isResource() && !hasFigures(m_data)) return true;
    xmlNamespace* fixed = st->ns(xmlNsXps);
    xmlNamespace* keyNs = st->ns(xmlNsResourceKey);
    xmlAttributes attrs(24);
    // Attributes have to be complete before the element is opened, and property elements can
    // follow only after that. The flags from here on remember which children went out as
    // attributes, so that the rest are written as elements and none twice.
    const bool dataAttr = m_data && asValue(m_data) && hasFigures(m_data);
    if (dataAttr) addGeometry(st, attrs, u"Data", m_data);
    const bool fillAttr = m_fill && m_fill->isShareable();
    if (fillAttr) static_cast<xamlBrush*>(m_fill)->writeValue(st, attrs, u"Fill", nullptr);
    if (m_transform) {
      if (m_transform->isResource())
        st->addResourceRef(attrs, u"RenderTransform", nullptr, m_transform);
      else
        st->addMatrix(attrs, u"RenderTransform", nullptr, m_transform->matrix());
    }
    const bool clipAttr = m_clip && asValue(m_clip) && hasFigures(m_clip);
    if (clipAttr) addGeometry(st, attrs, u"Clip", m_clip);
    if (std::fabs(m_opacity - 1.0f) >= xamlEpsilon) st->addFloat(attrs, u"Opacity", nullptr, m_opacity);
    const bool maskAttr = m_mask && m_mask->isResource();
    if (maskAttr) {
      st->addResourceRef(attrs, u"OpacityMask", nullptr, m_mask);
      if (st->m_flags & xamlStWrite::flagLastRefs) m_mask->collectSubtreeParts(st);
    }
    xamlNode* stroke = strokeBrush();
    const bool strokeAttr = stroke && stroke->isShareable();
    if (strokeAttr) static_cast<xamlBrush*>(stroke)->writeValue(st, attrs, u"Stroke", nullptr);
    if (const Stroke_t* s = m_stroke.get()) {
      if (s->thickness != 1.0f) st->addFloat(attrs, u"StrokeThickness", nullptr, s->thickness);
      if (s->startLineCap && s->startLineCap < 4) st->addString(attrs, u"StrokeStartLineCap", nullptr, kCapNames[s->startLineCap]);
      if (s->endLineCap && s->endLineCap < 4) st->addString(attrs, u"StrokeEndLineCap", nullptr, kCapNames[s->endLineCap]);
      // The miter limit matters just for mitre joins, so it is not written beside a Bevel or Round
      // join. The upper limits keep an unexpected value from indexing past the name tables.
      if (s->lineJoin && s->lineJoin < 3)
        st->addString(attrs, u"StrokeLineJoin", nullptr, kJoinNames[s->lineJoin]);
      else if (s->miterLimit != 10.0f)
        st->addFloat(attrs, u"StrokeMiterLimit", nullptr, s->miterLimit);
      // Offset and cap have no effect without dashes and are dropped with them. The list is
      // written with single spaces, as in "4 2", the form ParseDashes reads.
      if (s->dashes && !s->dashes->empty()) {
        if (s->dashOffset != 0) st->addFloat(attrs, u"StrokeDashOffset", nullptr, s->dashOffset);
        if (s->dashCap && s->dashCap < 4) st->addString(attrs, u"StrokeDashCap", nullptr, kCapNames[s->dashCap]);
        cmnString list{size_t(0)};
        for (size_t i = 0; i < s->dashes->size(); ++i) {
          if (i) list.appendChar(u' ');
          list.appendFloat((*s->dashes)[i]);
        }
        attrs.add(u"StrokeDashArray", nullptr, list.c_str(), false, true);
      }
    }
    const char16_t* k = isResource() ? key() : nullptr;
    if (k) st->addString(attrs, u"Key", keyNs, k);
    if (m_flags & xamlPathSnaps) st->addBoolean(attrs, u"SnapsToDevicePixels", nullptr, true);
    st->addLastRef(attrs);
    // The key namespace is declared only when a Key was written; otherwise its entry is null.
    xmlNamespace* declare[2] = {fixed, k ? keyNs : nullptr};
    xmlWriter* w = st->m_writer;
    if (!w->beginElement(u"Path", fixed, std::span<xmlNamespace* const>(declare, 2), &attrs)) return false;
    // A clip without figures is written as an element and not dropped like empty data, since
    // leaving it out would leave the path unclipped.
    if (m_clip && !clipAttr && !writeProperty(st, u"Path.Clip", m_clip)) return false;
    if (m_mask && !maskAttr && !writeProperty(st, u"Path.OpacityMask", m_mask)) return false;
    if (m_fill && !fillAttr && !writeProperty(st, u"Path.Fill", m_fill)) return false;
    if (stroke && !strokeAttr && !writeProperty(st, u"Path.Stroke", stroke)) return false;
    if (m_data && !dataAttr && hasFigures(m_data) && !writeProperty(st, u"Path.Data", m_data)) return false;
    return w->endElement(u"Path", fixed);
  } catch (const std::exception&) {
    return false;
  }
}

// ---- Resource form --------------------------------------------------------------------------------

xamlNode* xamlPathRsc::clone(xamlStClone* state) { return new xamlPathRsc(*this, state, m_key.c_str()); }
xamlNode* xamlPathRsc::copy() { return new xamlPathRsc(*this, m_key.c_str()); }

xamlNode* xamlPathRsc::privatize() {
  // The cast to the base selects the plain path's copy constructor, so the result has no key. The
  // copy is made before release(), which may end this object's life; the caller must go on with
  // the returned pointer.
  xamlNode* p = new xamlPath(static_cast<const xamlPath&>(*this));
  release();
  return p;
}
