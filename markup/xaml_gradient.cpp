/*
 * Parses, holds, bakes, writes and evaluates linear and radial gradient brushes. Attributes go
 * into one plain record from which a brush is built; ParseStop reads single stops, and setStops
 * stores them with a reference on each colour profile. Before colours are looked up, sortStops has
 * to run: it leaves a sorted list from 0 to 1 in one colour space, without profiles, on which
 * colorAt, endColor and bandColor rely. colorAt also remembers its last segment in the brush, so a
 * lookup changes the brush's state.
 */
#include "markup/xaml_gradient.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>

#include "foundation/core/error_log.h"
#include "foundation/opc/opc_part.h"
#include "foundation/xml/xml_uris.h"
#include "foundation/xml/xml_writer.h"
#include "markup/xaml_attributes.h"
#include "markup/xaml_matrix.h"
#include "markup/xaml_parse.h"
#include "markup/xaml_services.h"
#include "raster/color/color_mgr.h"

namespace {

constexpr uint32_t kBuiltInPart = 0x40;

// Logs a bad attribute value. `text` has to hold %ls, %u and %ls in that order, for the part name,
// line number and value.
void fail(xamlStParse* ctx, const char* source, const char* text, const char16_t* value) {
  cmnErrorLog::Add(2, 1, 2, source, text, ctx->partName(), ctx->line(), value);
}

// Target of both grammars, which store through byte offsets, so a field's type has to match what
// its parse function writes; ParseClrIntMode and ParseSpreadMethod write a uint32_t. `mapping`
// keeps its initial value, because ParseMappingMode stores nothing.
struct Record {
  float opacity;
  const char16_t* key;
  uint32_t interp;
  uint32_t spread;
  uint32_t mapping;
  xamlNode* transform;
  xamlPoint_t a, b;  // StartPoint and EndPoint, or Center and GradientOrigin
  float rx, ry;
};

// The third column is the entry's bit number in the masks: MappingMode, StartPoint and EndPoint
// have 4, 6 and 7, hence 0x10, 0x40 and 0x80 in the required mask below. Renumbering an entry
// means changing that mask, and Key must stay 1 because parseRecord tests 0x2.
const xamlAttribute_t kLinearEntries[] = {
    {u"Opacity", -1, 0, 0, offsetof(Record, opacity), xamlAttribute_t::ParseZeroOne},
    {u"Key", xmlNsResourceKey, 1, 0, offsetof(Record, key), xamlAttribute_t::ParseKey},
    {u"ColorInterpolationMode", -1, 2, 0, offsetof(Record, interp), xamlGradientBrush::ParseClrIntMode},
    {u"SpreadMethod", -1, 3, 0, offsetof(Record, spread), xamlGradientBrush::ParseSpreadMethod},
    {u"MappingMode", -1, 4, xamlAttribute_t::flagRequired, offsetof(Record, mapping), xamlGradientBrush::ParseMappingMode},
    {u"Transform", -1, 5, 0, offsetof(Record, transform), xamlMatrix::ParseRscRefMatrix},
    {u"StartPoint", -1, 6, xamlAttribute_t::flagRequired, offsetof(Record, a), xamlAttribute_t::ParsePoint},
    {u"EndPoint", -1, 7, xamlAttribute_t::flagRequired, offsetof(Record, b), xamlAttribute_t::ParsePoint},
};
const xamlAttributes_t kLinearGrammar = {8, 0x10 | 0x40 | 0x80, kLinearEntries};

const xamlAttribute_t kRadialEntries[] = {
    {u"Opacity", -1, 0, 0, offsetof(Record, opacity), xamlAttribute_t::ParseZeroOne},
    {u"Key", xmlNsResourceKey, 1, 0, offsetof(Record, key), xamlAttribute_t::ParseKey},
    {u"ColorInterpolationMode", -1, 2, 0, offsetof(Record, interp), xamlGradientBrush::ParseClrIntMode},
    {u"SpreadMethod", -1, 3, 0, offsetof(Record, spread), xamlGradientBrush::ParseSpreadMethod},
    {u"MappingMode", -1, 4, xamlAttribute_t::flagRequired, offsetof(Record, mapping), xamlGradientBrush::ParseMappingMode},
    {u"Transform", -1, 5, 0, offsetof(Record, transform), xamlMatrix::ParseRscRefMatrix},
    {u"Center", -1, 6, xamlAttribute_t::flagRequired, offsetof(Record, a), xamlAttribute_t::ParsePoint},
    {u"GradientOrigin", -1, 7, xamlAttribute_t::flagRequired, offsetof(Record, b), xamlAttribute_t::ParsePoint},
    {u"RadiusX", -1, 8, xamlAttribute_t::flagRequired, offsetof(Record, rx), xamlAttribute_t::ParseGEZero},
    {u"RadiusY", -1, 9, xamlAttribute_t::flagRequired, offsetof(Record, ry), xamlAttribute_t::ParseGEZero},
};
const xamlAttributes_t kRadialGrammar = {10, 0x10 | 0x40 | 0x80 | 0x100 | 0x200, kRadialEntries};

struct StopRecord {
  xamlColor_t color;
  float offset;
};
const xamlAttribute_t kStopEntries[] = {
    {u"Color", -1, 0, xamlAttribute_t::flagRequired, offsetof(StopRecord, color), xamlColor_t::ParseColor},
    {u"Offset", -1, 1, xamlAttribute_t::flagRequired, offsetof(StopRecord, offset), xamlAttribute_t::ParseDouble},
};
const xamlAttributes_t kStopGrammar = {2, 0x3, kStopEntries};

// Parses the shared part and checks the key rules; the record's transform is the caller's on failure.
bool parseRecord(xamlStParse* ctx, const xmlAttributes& attributes, bool inDictionary, const xamlAttributes_t& g,
                 const char16_t* element, const char* source, Record& rec) {
  uint32_t seen = 0;
  if (!g.parse(ctx, attributes, &rec, &seen))
    throw cmnException(source, "%ls[%u]: Failed to parse element attributes", ctx->partName(), ctx->line());
  xamlCheckKeyRule(ctx, inDictionary, (seen & 0x2) != 0, source, element);
  return true;
}

// Frees a matrix only when it is the brush's own. A resource matrix is shared and left alone, and
// null is accepted.
void dropTransform(xamlNode* t) noexcept {
  if (t && !t->isResource()) delete t;
}

// ---- colour spaces ----

double srgbToLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
// Values outside 0 to 1 are clamped first, as the curve is only used on that range: 0.5 becomes
// about 0.735, and 1.8 becomes 1.
double linearToSrgb(double v) {
  v = v <= 0 ? 0 : v >= 1 ? 1 : v;
  return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}
// Logical channel j of a value as a float in its own scale (8-bit: 0..1, scRGB 16-bit: linear).
double channel(const qzrColorValue_t& v, uint32_t j) {
  // A reversed value stores its channels last to first, so with three channels logical 0 sits at
  // index 2. `j` must be below the count.
  const uint32_t n = v.count;
  const uint32_t i = (v.flags & qzrColorValue_t::flReversed) ? n - 1 - j : j;
  if (v.flags & qzrColorValue_t::flFloat) return v.channels.f[i];
  if (v.flags & qzrColorValue_t::fl8) return v.channels.u8[i] / 255.0;
  // This scale puts 0 at 4096 and 1 at 12288; a stored 0 means -0.5, and 65535 is just under 7.5.
  if (v.flags & qzrColorValue_t::flScRgb) return (int32_t(v.channels.u16[i]) - 4096) / 8192.0;
  return v.channels.u16[i] / 65535.0;
}

// Packs sRGB components in reversed order, red in u8[2]; the flag lets channel undo that.
// Components are clamped to 0..1 and rounded to nearest, so 0.5 gives floor(127.5 + 0.5) = 128.
qzrColorValue_t srgb8(double r, double g, double b, float alpha) {
  qzrColorValue_t v;
  std::memset(&v, 0, sizeof v);
  v.flags = qzrColorValue_t::fl8 | qzrColorValue_t::flReversed;
  v.count = 3;
  v.alpha = alpha;
  const double c[3] = {r, g, b};
  for (int j = 0; j < 3; ++j) {
    const double x = c[j] <= 0 ? 0 : c[j] >= 1 ? 1 : c[j];
    v.channels.u8[2 - j] = uint8_t(std::floor(x * 255 + 0.5));
  }
  return v;
}

qzrColorValue_t scrgb16(double r, double g, double b, float alpha) {
  qzrColorValue_t v;
  std::memset(&v, 0, sizeof v);
  v.flags = qzrColorValue_t::fl16 | qzrColorValue_t::flScRgb;
  v.count = 3;
  v.alpha = alpha;
  const double c[3] = {r, g, b};
  for (int j = 0; j < 3; ++j) {
    // Inverse of channel's scRGB case: 1.0 gives 8192 + 4096 = 12288. Inputs below -0.5 become 0,
    // and 7.5 or more becomes 65535. One just under 7.5 can round to 65536, which is capped below
    // because the cast would wrap it to 0.
    const double s = c[j] < -0.5 ? 0 : c[j] >= 7.5 ? 65535 : std::floor(c[j] * 8192 + 0.5) + 4096;
    v.channels.u16[j] = uint16_t(s > 65535 ? 65535 : s);
  }
  return v;
}

}  // namespace

// ---- Grammar ----------------------------------------------------------------------------------------

void xamlGradientBrush::ParseClrIntMode(xamlStParse* ctx, const char16_t* value, void* dest) {
  if (cmnWcsCmp(value, u"SRgbLinearInterpolation") == 0) {
    *static_cast<uint32_t*>(dest) = interpSRgb;
  } else if (cmnWcsCmp(value, u"ScRgbLinearInterpolation") == 0) {
    *static_cast<uint32_t*>(dest) = interpScRgb;
  } else {
    fail(ctx, "xamlGradientBrush::ParseClrIntMode", "%ls[%u]: Unrecognized interpolation mode; val: %ls", value);
  }
}

void xamlGradientBrush::ParseSpreadMethod(xamlStParse* ctx, const char16_t* value, void* dest) {
  // The index is the stored value, so this order has to match spreadPad, spreadReflect and
  // spreadRepeat.
  static const char16_t* const kNames[] = {u"Pad", u"Reflect", u"Repeat"};
  for (uint32_t i = 0; i < 3; ++i)
    if (cmnWcsCmp(value, kNames[i]) == 0) {
      *static_cast<uint32_t*>(dest) = i;
      return;
    }
  fail(ctx, "xamlGradientBrush::ParseSpreadMethod", "%ls[%u]: Unrecognized spread method type; val: %ls", value);
}

// Absolute is the one mode accepted, so there is nothing to store and the destination stays
// unused.
void xamlGradientBrush::ParseMappingMode(xamlStParse* ctx, const char16_t* value, void*) {
  if (cmnWcsCmp(value, u"Absolute") == 0) return;
  fail(ctx, "xamlGradientBrush::ParseMappingMode", "%ls[%u]: Unrecognized mapping mode; val: %ls", value);
}

// Returns false for a bad stop, also when the parser throws a cmnException; other exceptions pass
// through. `stop` is assigned only after a full parse, so a failure leaves it as it was.
bool xamlGradientBrush::ParseStop(xamlStParse* ctx, const xmlAttributes& attributes, xamlGradientStop_t& stop) {
  StopRecord rec{{nullptr, {}}, 0};
  uint32_t seen = 0;
  try {
    if (!kStopGrammar.parse(ctx, attributes, &rec, &seen)) return false;
  } catch (const cmnException&) {
    return false;
  }
  stop.color = rec.color;
  stop.offset = rec.offset;
  return true;
}

// Builds a keyed resource brush inside a dictionary and a plain one elsewhere. Absent attributes
// keep the record's starting values, such as opacity 1. The matrix belongs to the record until a
// brush takes it, so a failed parse or key check frees it in the catch block.
xamlNode* xamlLinearGradientBrush::Parse(xamlStParse* ctx, const xmlAttributes& attributes, bool inDictionary) {
  static const char* const kSource = "xamlLinearGradientBrush::Parse";
  Record rec{1.0f, nullptr, 0, 0, 0, nullptr, {0, 0}, {0, 0}, 0, 0};
  try {
    parseRecord(ctx, attributes, inDictionary, kLinearGrammar, u"LinearGradientBrush", kSource, rec);
    auto* m = static_cast<xamlMatrix*>(rec.transform);
    if (inDictionary)
      return new xamlLinearGradientBrushRsc(rec.key, rec.spread, rec.interp, m, rec.opacity, rec.a, rec.b, ctx->m_services);
    return new xamlLinearGradientBrush(rec.spread, rec.interp, m, rec.opacity, rec.a, rec.b, ctx->m_services);
  } catch (...) {
    dropTransform(rec.transform);
    throw;
  }
}

xamlNode* xamlRadialGradientBrush::Parse(xamlStParse* ctx, const xmlAttributes& attributes, bool inDictionary) {
  static const char* const kSource = "xamlRadialGradientBrush::Parse";
  Record rec{1.0f, nullptr, 0, 0, 0, nullptr, {0, 0}, {0, 0}, 0, 0};
  try {
    parseRecord(ctx, attributes, inDictionary, kRadialGrammar, u"RadialGradientBrush", kSource, rec);
    auto* m = static_cast<xamlMatrix*>(rec.transform);
    if (inDictionary)
      return new xamlRadialGradientBrushRsc(rec.key, rec.spread, rec.interp, m, rec.opacity, rec.a, rec.b, rec.rx, rec.ry,
                                            ctx->m_services);
    return new xamlRadialGradientBrush(rec.spread, rec.interp, m, rec.opacity, rec.a, rec.b, rec.rx, rec.ry,
                                       ctx->m_services);
  } catch (...) {
    dropTransform(rec.transform);
    throw;
  }
}

bool xamlGradientBrush::hasProperty(uint32_t property, xamlNode* owner) {
  auto* b = dynamic_cast<xamlGradientBrush*>(owner);
  if (!b) return false;
  switch (property) {
    case xamlIdLinearGradientBrushTransform:
    case xamlIdRadialGradientBrushTransform:
      return b->m_transform != nullptr;
    case xamlIdLinearGradientBrushGradientStops:
    case xamlIdRadialGradientBrushGradientStops:
      return !b->m_stops.empty();
    default:
      return false;
  }
}

// Accepts only a matrix for one of the two Transform properties; stops are refused. On true the
// brush owns `value` and later deletes it unless it is a resource; on false the caller still holds
// it. The type check is what makes the static_cast valid.
bool xamlGradientBrush::setProperty(uint32_t property, xamlNode* owner, xamlNode* value) {
  auto* b = dynamic_cast<xamlGradientBrush*>(owner);
  if (!b || !value || value->type() != xamlIdMatrixTransform) return false;
  if (property != xamlIdLinearGradientBrushTransform && property != xamlIdRadialGradientBrushTransform) return false;
  dropTransform(b->m_transform);
  b->m_transform = static_cast<xamlMatrix*>(value);
  return true;
}

// ---- Construction -----------------------------------------------------------------------------------

xamlGradientBrush::xamlGradientBrush(uint32_t type, uint32_t spread, uint32_t interp, xamlMatrix* transform,
                                     float opacity, xamlServices* services)
    : xamlBrush(type), m_spread(spread), m_interp(interp), m_transform(transform), m_opacity(opacity),
      m_services(services) {}

// If copying the matrix throws, the destructor of this half-built object does not run, so the
// catch block gives back the profile references that setStops took. Colour space and last segment
// are carried over, so a copy of a sorted brush can be looked up at once.
xamlGradientBrush::xamlGradientBrush(const xamlGradientBrush& o)
    : xamlBrush(o.type()), m_spread(o.m_spread), m_interp(o.m_interp), m_space(o.m_space), m_transform(nullptr),
      m_lastSegment(o.m_lastSegment), m_opacity(o.m_opacity), m_services(o.m_services) {
  setStops(o.m_stops.data(), uint32_t(o.m_stops.size()));
  try {
    if (o.m_transform) m_transform = static_cast<xamlMatrix*>(o.m_transform->copy());
  } catch (...) {
    releaseStops();
    throw;
  }
}

xamlGradientBrush::xamlGradientBrush(const xamlGradientBrush& o, xamlStClone* state)
    : xamlBrush(o.type()), m_spread(o.m_spread), m_interp(o.m_interp), m_space(o.m_space), m_transform(nullptr),
      m_lastSegment(o.m_lastSegment), m_opacity(o.m_opacity), m_services(o.m_services) {
  setStops(o.m_stops.data(), uint32_t(o.m_stops.size()));
  try {
    // A shared matrix is not duplicated: its key is looked up in the clone state, and a missing
    // state or key is an error. A private matrix is cloned and becomes the new brush's own.
    if (o.m_transform && o.m_transform->isResource()) {
      xamlNode* n = state ? state->findMatrix(o.m_transform->key()) : nullptr;
      if (!n)
        throw cmnException("xamlGradientBrush::xamlGradientBrush", "Failed to resolve matrix resource; nm: %ls",
                           o.m_transform->key());
      m_transform = static_cast<xamlMatrix*>(n);
    } else if (o.m_transform) {
      m_transform = static_cast<xamlMatrix*>(o.m_transform->clone(state));
    }
  } catch (...) {
    releaseStops();
    throw;
  }
}

xamlGradientBrush::~xamlGradientBrush() {
  dropTransform(m_transform);
  releaseStops();
}

void xamlGradientBrush::releaseStops() noexcept {
  for (xamlGradientStop_t& s : m_stops)
    if (s.color.profile) s.color.profile->release(1);
  m_stops.clear();
}

// Takes the new references before giving up the old ones, so a profile used by both lists keeps at
// least one throughout, and `stops` may even point into this brush's own list.
void xamlGradientBrush::setStops(const xamlGradientStop_t* stops, uint32_t count) {
  std::vector<xamlGradientStop_t> next;
  try {
    // With the room reserved, push_back cannot throw once references have been taken, so none is
    // lost.
    next.reserve(size_t(count) + 2);
  } catch (const std::bad_alloc&) {
    throw cmnException("xamlGradientBrush::setStops", "Failed to allocate gradient stops; cnt: %u", count);
  }
  for (uint32_t i = 0; i < count; ++i) {
    next.push_back(stops[i]);
    if (stops[i].color.profile) stops[i].color.profile->addRef(1);
  }
  releaseStops();
  m_stops.swap(next);
}

xamlMatrix* xamlGradientBrush::takeTransform() noexcept {
  xamlMatrix* t = m_transform;
  m_transform = nullptr;
  return t;
}

xamlLinearGradientBrush::xamlLinearGradientBrush(uint32_t spread, uint32_t interp, xamlMatrix* transform, float opacity,
                                                 const xamlPoint_t& start, const xamlPoint_t& end, xamlServices* s)
    : xamlGradientBrush(xamlIdLinearGradientBrush, spread, interp, transform, opacity, s), m_start(start), m_end(end) {}
xamlLinearGradientBrush::xamlLinearGradientBrush(const xamlLinearGradientBrush& o, xamlStClone* state)
    : xamlGradientBrush(o, state), m_start(o.m_start), m_end(o.m_end) {}
xamlNode* xamlLinearGradientBrush::clone(xamlStClone* state) { return new xamlLinearGradientBrush(*this, state); }
xamlNode* xamlLinearGradientBrush::copy() { return new xamlLinearGradientBrush(*this); }

xamlRadialGradientBrush::xamlRadialGradientBrush(uint32_t spread, uint32_t interp, xamlMatrix* transform, float opacity,
                                                 const xamlPoint_t& center, const xamlPoint_t& origin, float rx, float ry,
                                                 xamlServices* s)
    : xamlGradientBrush(xamlIdRadialGradientBrush, spread, interp, transform, opacity, s),
      m_center(center), m_origin(origin), m_rx(rx), m_ry(ry) {}
xamlRadialGradientBrush::xamlRadialGradientBrush(const xamlRadialGradientBrush& o, xamlStClone* state)
    : xamlGradientBrush(o, state), m_center(o.m_center), m_origin(o.m_origin), m_rx(o.m_rx), m_ry(o.m_ry) {}
xamlNode* xamlRadialGradientBrush::clone(xamlStClone* state) { return new xamlRadialGradientBrush(*this, state); }
xamlNode* xamlRadialGradientBrush::copy() { return new xamlRadialGradientBrush(*this); }

// ---- Node slots -------------------------------------------------------------------------------------

bool xamlGradientBrush::collectPageParts(xamlPartCollector* collector) {
  for (xamlGradientStop_t& s : m_stops) {
    opcPart* p = s.color.profile;
    if (!p || (p->flags() & kBuiltInPart)) continue;
    if (p->markAdd() < 2 && !collector->collect(p)) return false;
  }
  return true;
}

xamlRect_t& xamlGradientBrush::computeBounds(const xamlMatrix_t&, const xamlRect_t& clip, xamlRect_t& out) {
  // A gradient has no edge of its own, so the clip alone limits it; box() is unbounded for the
  // same reason.
  out = clip;
  return out;
}

const xamlRect_t& xamlGradientBrush::box() {
  static const xamlRect_t unbounded = xamlRect_t::unbounded();
  return unbounded;
}

xamlMatrix* xamlGradientBrush::renderTransform() { return m_transform; }

void xamlGradientBrush::privatizeResources(uint32_t mask) {
  // Only the mask 0xFFFF has an effect here. privatize returns the matrix to hold from now on, so
  // the pointer is replaced.
  if (mask == 0xFFFF && m_transform && m_transform->isResource())
    m_transform = static_cast<xamlMatrix*>(m_transform->privatize());
}

void xamlGradientBrush::collectResources(TrackSet& used) {
  xamlBrush::collectResources(used);
}

void xamlGradientBrush::collectSubtreeParts(xamlStWrite* state) {
  for (const xamlGradientStop_t& s : m_stops) s.color.collectSubtreeParts(state);
}

uint16_t xamlGradientBrush::contentFlags(bool) {
  uint16_t f = xamlContentColor;
  bool transparent = m_opacity < 1.0f;
  for (const xamlGradientStop_t& s : m_stops)
    if (std::fabs(s.color.value.alpha - 1.0f) >= xamlEpsilon) transparent = true;
  if (transparent) f |= xamlContentTransparency;
  f |= type() == xamlIdLinearGradientBrush ? xamlContentLinearGradient : xamlContentRadialGradient;
  return f;
}

// Combines the brush's transform with `m`, its own first. With a scale of 2 and then a shift of
// 10, x 3 goes to 6 and on to 16; the reverse order would give 26. The transform is dropped so
// that it is not applied twice, which means the caller has to apply the result to the geometry.
xamlMatrix_t xamlGradientBrush::takeBakeMatrix(const xamlMatrix_t& m) {
  xamlMatrix_t e = m;
  if (m_transform && !m_transform->matrix().identity) {
    e = m_transform->matrix();
    e.append(m);
  }
  dropTransform(m_transform);
  m_transform = nullptr;
  return e;
}

void xamlLinearGradientBrush::bakeTransform(const xamlMatrix_t& m) {
  const xamlMatrix_t e = takeBakeMatrix(m);
  e.transformPoint(m_start);
  e.transformPoint(m_end);
}

void xamlRadialGradientBrush::bakeTransform(const xamlMatrix_t& m) {
  xamlMatrix_t e = m;
  if (m_transform && !m_transform->matrix().identity) {
    e = m_transform->matrix();
    e.append(m);
  }
  // A quarter turn has its values in m12 and m21, with m11 and m22 at 0, so it fails this test and
  // is kept as a transform too.
  const bool axis = e.identity || (std::fabs(e.m12) < xamlEpsilon && std::fabs(e.m21) < xamlEpsilon);
  if (!axis) {
    // Radii do not follow a rotation or shear: the transform stays, holding the whole matrix, and the
    // geometry stays in the brush's own space.
    dropTransform(m_transform);
    m_transform = new xamlMatrix(e);
    return;
  }
  dropTransform(m_transform);
  m_transform = nullptr;
  e.transformPoint(m_center);
  e.transformPoint(m_origin);
  if (!e.identity) {
    // A mirroring scale is negative, and the absolute value keeps the radii from going below zero:
    // m11 of -2 turns a radius of 5 into 10. Translation affects only the two points.
    m_rx = std::fabs(e.m11 * m_rx);
    m_ry = std::fabs(e.m22 * m_ry);
  }
}

// ---- Writing ----------------------------------------------------------------------------------------

const char16_t* xamlGradientBrush::elementName() const noexcept {
  return type() == xamlIdLinearGradientBrush ? u"LinearGradientBrush" : u"RadialGradientBrush";
}

// Only a shared brush can be written as an attribute, by reference; null means that nothing was
// added to the list.
xmlAttribute_t* xamlGradientBrush::writeValue(xamlStWrite* st, xmlAttributes& list, const char16_t* name,
                                              xmlNamespace* ns) {
  if (isResource()) return st->addResourceRef(list, name, ns, this);
  return nullptr;
}

// Pad, sRGB interpolation and opacity 1 are left out as defaults, while MappingMode is written
// each time because the grammar requires it. The key and its namespace go only on a resource. A
// refusal by the writer or a standard exception gives false.
bool xamlGradientBrush::write(xamlStWrite* st) {
  try {
    xmlNamespace* fixed = st->ns(xmlNsXps);
    xmlNamespace* keyNs = st->ns(xmlNsResourceKey);
    xmlAttributes attrs(12);
    if (m_spread == spreadReflect) st->addString(attrs, u"SpreadMethod", nullptr, u"Reflect");
    if (m_spread == spreadRepeat) st->addString(attrs, u"SpreadMethod", nullptr, u"Repeat");
    st->addString(attrs, u"MappingMode", nullptr, u"Absolute");
    if (m_interp == interpScRgb) st->addString(attrs, u"ColorInterpolationMode", nullptr, u"ScRgbLinearInterpolation");
    if (m_transform) {
      if (m_transform->isResource())
        st->addResourceRef(attrs, u"Transform", nullptr, m_transform);
      else
        st->addMatrix(attrs, u"Transform", nullptr, m_transform->matrix());
    }
    if (m_opacity != 1.0f) st->addFloat(attrs, u"Opacity", nullptr, m_opacity);
    const bool k = isResource();
    if (k) st->addString(attrs, u"Key", keyNs, key());
    writeGeometry(st, attrs);
    xmlNamespace* declare[2] = {fixed, k ? keyNs : nullptr};
    xmlWriter* w = st->m_writer;
    const char16_t* name = elementName();
    const char16_t* stopsName =
        type() == xamlIdLinearGradientBrush ? u"LinearGradientBrush.GradientStops" : u"RadialGradientBrush.GradientStops";
    if (!w->beginElement(name, fixed, std::span<xmlNamespace* const>(declare, 2), &attrs)) return false;
    if (!w->beginElement(stopsName, fixed)) return false;
    for (const xamlGradientStop_t& s : m_stops) {
      xmlAttributes a(2);
      st->addFloat(a, u"Offset", nullptr, s.offset);
      s.color.write(st, a, u"Color", nullptr);
      if (!w->beginElement(u"GradientStop", fixed, std::span<xmlNamespace* const>(), &a) ||
          !w->endElement(u"GradientStop", fixed))
        return false;
    }
    return w->endElement(stopsName, fixed) && w->endElement(name, fixed);
  } catch (const std::exception&) {
    return false;
  }
}

void xamlLinearGradientBrush::writeGeometry(xamlStWrite* st, xmlAttributes& attrs) {
  st->addPoint(attrs, u"StartPoint", nullptr, m_start);
  st->addPoint(attrs, u"EndPoint", nullptr, m_end);
}

void xamlRadialGradientBrush::writeGeometry(xamlStWrite* st, xmlAttributes& attrs) {
  st->addPoint(attrs, u"Center", nullptr, m_center);
  st->addPoint(attrs, u"GradientOrigin", nullptr, m_origin);
  st->addFloat(attrs, u"RadiusX", nullptr, m_rx);
  st->addFloat(attrs, u"RadiusY", nullptr, m_ry);
}

// ---- Colour lookup ----------------------------------------------------------------------------------

void xamlGradientBrush::sortStops(qzrColorMgr* colors) {
  // The copy's profile pointers carry no references of their own. m_stops keeps its stops and
  // references until the swap at the end, also when a conversion throws.
  std::vector<xamlGradientStop_t> list;
  try {
    list = m_stops;
  } catch (const std::bad_alloc&) {
    throw cmnException("xamlGradientBrush::sortStops", "could not allocate enough temp space to sort stops");
  }
  // Equal offsets keep document order.
  std::stable_sort(list.begin(), list.end(),
                   [](const xamlGradientStop_t& a, const xamlGradientStop_t& b) { return a.offset < b.offset; });
  // Of three or more stops at one offset only the first and the last remain.
  std::vector<xamlGradientStop_t> kept;
  // Two stops at one offset make a hard edge: the first ends the ramp below and the last starts
  // the ramp above, so those between would not show. Offsets 0.2, 0.5, 0.5, 0.5, 0.9 keep four
  // stops.
  for (size_t i = 0; i < list.size();) {
    size_t j = i;
    while (j + 1 < list.size() && list[j + 1].offset == list[i].offset) ++j;
    kept.push_back(list[i]);
    if (j > i) kept.push_back(list[j]);
    i = j + 1;
  }
  // The interpolation space; colours convert into its encoding.
  m_space = m_interp == interpScRgb ? spaceScRgb : spaceSRgb;
  xamlServices& services = m_services ? *m_services : xamlDefaultServices();
  for (xamlGradientStop_t& s : kept) {
    const qzrColorValue_t& v = s.color.value;
    // A profile is classed by the services. Without one, float channels mean linear scRGB and
    // integer channels mean sRGB.
    const int32_t kind = s.color.profile ? services.profileKind(s.color.profile)
                                         : (v.flags & qzrColorValue_t::flFloat) ? xamlServices::profileScRgb
                                                                                 : xamlServices::profileSRgb;
    double rgb[3];
    bool linear;
    if (kind == xamlServices::profileSRgb || kind == xamlServices::profileScRgb) {
      for (uint32_t j = 0; j < 3; ++j) rgb[j] = v.count >= 3 ? channel(v, j) : channel(v, 0);
      linear = kind == xamlServices::profileScRgb;
    } else {
      // A profile colour goes through the colour manager into sRGB.
      qzrColorRef_t src, dst;
      std::memset(&dst, 0, sizeof dst);
      dst.profileId = 1;
      dst.value = srgb8(0, 0, 0, v.alpha);
      uint32_t tag = 2;
      // Only stops whose profile is neither sRGB nor scRGB get here, so `colors` may be null when
      // there are none.
      if (!colors || !xamlColorRef(s.color, colors, m_services, src) || !colors->convertColor(src, dst, &tag))
        throw cmnException("xamlGradientBrush::sortStops", "Failed to convert gradient stop color");
      for (uint32_t j = 0; j < 3; ++j) rgb[j] = channel(dst.value, j);
      linear = false;
    }
    if (m_space == spaceScRgb) {
      if (!linear)
        for (double& c : rgb) c = srgbToLinear(c);
      s.color.value = scrgb16(rgb[0], rgb[1], rgb[2], v.alpha);
    } else {
      if (linear)
        for (double& c : rgb) c = linearToSrgb(c);
      s.color.value = srgb8(rgb[0], rgb[1], rgb[2], v.alpha);
    }
    // Only the pointer is cleared; its reference is given back by releaseStops below, which walks
    // the original m_stops.
    s.color.profile = nullptr;
  }
  // Rebuilt to run exactly from 0 to 1.
  std::vector<xamlGradientStop_t> out;
  const size_t n = kept.size();
  // Cuts a ramp at `t`. Between offsets -0.5 and 1.5, a cut at 0 lies (0 + 0.5) / 2 = 0.25 of the
  // way. The colours are already in the interpolation space, so this is the same kind of blend
  // that colorAt makes.
  auto at = [](const xamlGradientStop_t& a, const xamlGradientStop_t& b, float t) {
    xamlGradientStop_t r = a;
    const float d = b.offset - a.offset;
    r.color.value.interpolate(d != 0 ? (t - a.offset) / d : 0.0f, a.color.value, b.color.value);
    r.offset = t;
    return r;
  };
  if (n) {
    size_t i = 0;
    while (i < n && kept[i].offset < 0) ++i;
    if (i == n) {
      // Every stop lies below 0: the last one's colour everywhere.
      xamlGradientStop_t s = kept[n - 1];
      s.offset = 0;
      out.push_back(s);
      s.offset = 1;
      out.push_back(s);
    } else {
      // A stop at 0 is used as it is, and a second one there follows in the loop below. Otherwise
      // the ramp crossing 0 is cut or, with no stop below 0, the first colour is extended down to
      // it.
      if (kept[i].offset == 0) {
        out.push_back(kept[i]);
        ++i;
      } else if (i > 0) {
        out.push_back(at(kept[i - 1], kept[i], 0));
      } else {
        xamlGradientStop_t s = kept[i];
        s.offset = 0;
        out.push_back(s);
      }
      while (i < n && kept[i].offset <= 1) out.push_back(kept[i++]);
      // A ramp crossing 1 is cut there, and stops that end early have their last colour repeated
      // at 1. `i` is still 0 only if the stops all lie above 1: a lone stop at 1.5 gives its
      // colour at both 0 and 1.
      if (out.back().offset != 1) {
        if (i < n) {
          out.push_back(i > 0 ? at(kept[i - 1], kept[i], 1) : kept[i]);
          out.back().offset = 1;
        } else {
          xamlGradientStop_t s = out.back();
          s.offset = 1;
          out.push_back(s);
        }
      }
    }
  }
  releaseStops();
  m_stops.swap(out);
  m_lastSegment = 0;
}

// Looks up the colour at `t` in the list sortStops prepared. The result tells whether the segment
// differs from the last call's, not whether a colour was found; it is also false, with `out` left
// alone, when no ramp can be found.
bool xamlGradientBrush::colorAt(float t, qzrColorValue_t& out) {
  const uint32_t count = uint32_t(m_stops.size());
  auto segment = [&](uint32_t s) {
    const bool changed = s != m_lastSegment;
    m_lastSegment = s;
    return changed;
  };
  if (!std::isfinite(t)) t = 0;
  switch (m_spread) {
    case spreadPad:
      if (count && t < 0) {
        out = m_stops[0].color.value;
        return segment(0);
      }
      // The number past the end is count - 1, one more than the last ramp's, so crossing 1 is
      // reported as a change.
      if (count && t >= 1) {
        out = m_stops[count - 1].color.value;
        return segment(count - 1);
      }
      break;
    case spreadRepeat:
      t = t - std::floor(t);
      break;
    default: {
      // Reflect runs even periods forward and odd ones backward: 2.25 gives 0.25, and 1.25 gives 1
      // + 1 - 1.25 = 0.75. Negative values mirror about 0.
      t = std::fabs(t);
      const float f = std::floor(t);
      t = std::fmod(f, 2.0f) == 0 ? t - f : f + 1 - t;
      break;
    }
  }
  if (count < 2) return false;
  // With two stops at 0, a `t` of 0 has to use the second, where the ramp starts, so the search
  // skips the zero-width pair.
  uint32_t i = (m_stops[1].offset == 0 && count > 2) ? 2 : 1;
  // At an inner hard edge, `t` equal to the shared offset stops at the first of the pair and takes
  // its colour; a larger `t` goes past both.
  for (; i < count; ++i)
    if (t <= m_stops[i].offset) break;
  // After sortStops the last offset is 1, and `t` is at most 1 here, so this catches only lists
  // that were not prepared.
  if (i >= count) return false;
  const float a = m_stops[i - 1].offset, b = m_stops[i].offset;
  out.interpolate(b != a ? (t - a) / (b - a) : 0.0f, m_stops[i - 1].color.value, m_stops[i].color.value);
  return segment(i - 1);
}

// No stops give a fully transparent colour. When two stops share offset 1, Pad continues with the
// last one, as colorAt does, while Repeat and Reflect end their ramp on the earlier one.
qzrColorValue_t xamlGradientBrush::endColor() const noexcept {
  const size_t n = m_stops.size();
  if (!n) return srgb8(0, 0, 0, 0);
  if (m_spread != spreadPad && n >= 2 && m_stops[n - 2].offset == 1) return m_stops[n - 2].color.value;
  return m_stops[n - 1].color.value;
}

// Wraps a looked-up colour for a solid brush, without a profile. `v` must be in the space
// sortStops chose, since m_space alone decides whether it is decoded: a stored 12288 becomes 1.0.
// sRGB values pass unchanged.
xamlColor_t xamlGradientBrush::bandColor(const qzrColorValue_t& v) const noexcept {
  xamlColor_t c{nullptr, v};
  if (m_space == spaceScRgb) {
    // scRGB bands are written as float channels: the solid brush reads those as scRGB.
    qzrColorValue_t f;
    std::memset(&f, 0, sizeof f);
    f.flags = qzrColorValue_t::flFloat;
    f.count = 3;
    f.alpha = v.alpha;
    for (uint32_t j = 0; j < 3; ++j) f.channels.f[j] = float(channel(v, j));
    c.value = f;
  }
  return c;
}
