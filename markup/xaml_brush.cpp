/*
 * Implements the solid colour brush in its plain and dictionary forms, from parsing and writing to
 * painting, with helpers for other brush kinds. A brush holds its colour's profile part by
 * reference count. Painting resolves that profile, converts the colour to the destination's space,
 * gets a texture from the colour manager and lays it through a coverage bitmap. Alpha, the mask
 * and the destination's ability to hold alpha decide which bitmap call does the laying. Each
 * texture goes back to the manager through a guard, even when drawing throws.
 */
#include "markup/xaml_brush.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>

#include "foundation/core/error_log.h"
#include "foundation/opc/opc_part.h"
#include "foundation/xml/xml_name.h"
#include "foundation/xml/xml_uris.h"
#include "foundation/xml/xml_writer.h"
#include "markup/xaml_attributes.h"
#include "markup/xaml_factory.h"
#include "markup/xaml_matrix.h"
#include "markup/xaml_parse.h"
#include "markup/xaml_scan.h"
#include "markup/xaml_services.h"
#include "markup/xaml_states.h"
#include "raster/color/color_mgr.h"
#include "raster/memory/bitmap_storage.h"

namespace {

const char* const kDraw = "xamlSolidColorBrush::draw";
const char* const kParse = "xamlSolidColorBrush::Parse";
const char* const kParseRef = "xamlSolidColorBrush::ParseRscRefColor";
// Parts with this flag are neither collected for a page nor listed on writing.
constexpr uint32_t kBuiltInPart = 0x40;

using Mgr = qzrColorMgr;

// For these two ids paint carries over alpha alone and converts no colour.
bool isAlphaFormat(uint32_t id) { return id == 14 || id == 15; }

// Every plane of 8, 16, 24, 32 or 48 bits a sample.
bool isDeep(const qzrPixelFormat_t& f) {
  // The count is capped so the loop stays within the plane limit. One plane of another depth is
  // enough for false: 8, 8 and 4 bits is not deep.
  const uint32_t n = f.planeCount < qzrPixelFormat_t::maxPlanes ? f.planeCount : qzrPixelFormat_t::maxPlanes;
  if (n == 0) return false;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t d = f.planes[i].bitsPerSample;
    if (d != 8 && d != 16 && d != 24 && d != 32 && d != 48) return false;
  }
  return true;
}

// The table below writes into this by byte offset, so a field's type must be the one its value
// parser stores.
struct SolidRecord {
  float opacity;
  xamlColor_t color;
  const char16_t* key;
};

const xamlAttribute_t kSolidEntries[] = {
    {u"Opacity", -1, 0, 0, offsetof(SolidRecord, opacity), xamlAttribute_t::ParseZeroOne},
    {u"Color", -1, 1, xamlAttribute_t::flagRequired, offsetof(SolidRecord, color), xamlColor_t::ParseColor},
    {u"Key", xmlNsResourceKey, 2, 0, offsetof(SolidRecord, key), xamlAttribute_t::ParseKey},
};
// The mask 0x2 is bit 1, Color. The engine tests this mask and not flagRequired, so the two must
// be kept in step.
const xamlAttributes_t kSolidGrammar = {3, 0x2, kSolidEntries};

}  // namespace

// ---- Shared brush behaviour ---------------------------------------------------------------------

xamlBrushPaintScope::xamlBrushPaintScope(xamlStDraw* state) noexcept
    : m_state(state), m_subtract((state->m_mode & xamlStDraw::modeSubtract) != 0) {
  // While the scope lives, nesting is one deeper and subtract mode is off for whatever the brush
  // draws. The destructor undoes both and sets subtract mode only if it was on before.
  ++state->m_maskNesting;
  state->m_mode &= ~xamlStDraw::modeSubtract;
}

xamlBrushPaintScope::~xamlBrushPaintScope() {
  if (m_subtract) m_state->m_mode |= xamlStDraw::modeSubtract;
  --m_state->m_maskNesting;
}

void xamlBrush::draw(const qzrRect_t& band, xamlStDraw* state, qzrBitmap* accumulator, qzrBitmap* bandBitmap) {
  if (!accumulator || !bandBitmap) return;
  xamlBrushPaintScope scope(state);
  uint32_t tag = 0;
  // The accumulator is the coverage here: what the brush covers must be left in it.
  const uint32_t unused = state->m_mode & xamlStDraw::modeCoverageUnused;
  // The guard below puts the bit back even when paint throws, and does so before the paint scope
  // ends, as locals are destroyed in reverse order.
  state->m_mode &= ~xamlStDraw::modeCoverageUnused;
  struct Restore {
    xamlStDraw* s;
    uint32_t unused;
    ~Restore() { s->m_mode |= unused; }
  } restore{state, unused};
  paint(band, state, *accumulator, nullptr, 1.0f, *bandBitmap, &tag);
}

void xamlBrush::collectResources(TrackSet& used) {
  auto note = [&](xamlNode* n) {
    if (n && n->isResource()) trackAdd(used, n);
  };
  note(renderTransform());
  xamlNode* mask = opacityMask();
  note(mask);
  // A mask or clip can refer to further resources, so the search goes on inside it. A transform is
  // only noted itself.
  if (mask) mask->collectResources(used);
  xamlNode* c = clip();
  note(c);
  if (c) c->collectResources(used);
}

// Texture formats are swapped for the matching band formats, but for images and visuals only if
// the band's planes are deep. A visual drawn to fmtTexture gets fmtBandTagged when fmtBand has
// 8-bit planes. With 1-bit planes it gets fmtBlendTagged, provided the destination has neither an
// alpha id nor flHasAlpha.
const qzrPixelFormat_t* xamlTextureFormat(xamlBrushKind kind, const qzrColorMgr& colors, const qzrPixelFormat_t& dst) {
  auto is = [&](Mgr::Format f) { return dst.id == colors.format(f).id; };
  auto fmt = [&](Mgr::Format f) { return &colors.format(f); };
  const bool bandDeep = isDeep(colors.format(Mgr::fmtBand));
  const bool band2Deep = isDeep(colors.format(Mgr::fmtBand2));
  switch (kind) {
    case xamlBrushKind::solid:
      if (is(Mgr::fmtTexture)) return fmt(Mgr::fmtBand);
      if (is(Mgr::fmtTexture2)) return fmt(Mgr::fmtBand2);
      return &dst;
    case xamlBrushKind::image:
      if ((is(Mgr::fmtTexture) || is(Mgr::fmtBandTagged) || is(Mgr::fmtBand)) && bandDeep) return fmt(Mgr::fmtBand);
      if ((is(Mgr::fmtTexture2) || is(Mgr::fmtBand2Tagged) || is(Mgr::fmtBand2)) && band2Deep)
        return fmt(Mgr::fmtBand2);
      // Tested before flHasAlpha, so these ids keep their own format whatever their flags say.
      if (isAlphaFormat(dst.id)) return &dst;
      if (dst.flags & qzrPixelFormat_t::flHasAlpha) return fmt(Mgr::fmtBlendAlpha);
      return fmt(Mgr::fmtBlend);
    case xamlBrushKind::visual:
      if (is(Mgr::fmtTexture) && bandDeep) return fmt(Mgr::fmtBandTagged);
      if ((is(Mgr::fmtBandTagged) || is(Mgr::fmtBand)) && bandDeep) return &dst;
      if (is(Mgr::fmtTexture2) && band2Deep) return fmt(Mgr::fmtBand2Tagged);
      if ((is(Mgr::fmtBand2Tagged) || is(Mgr::fmtBand2)) && band2Deep) return &dst;
      if (isAlphaFormat(dst.id)) return &dst;
      if (dst.flags & qzrPixelFormat_t::flHasAlpha) return fmt(Mgr::fmtBlendAlphaTagged);
      return fmt(Mgr::fmtBlendTagged);
  }
  return &dst;
}

bool xamlColorRef(const xamlColor_t& color, qzrColorMgr* colors, xamlServices* services, qzrColorRef_t& out) {
  out.value = color.value;
  xamlServices& s = services ? *services : xamlDefaultServices();
  // Without a part the encoding tells: float channels came from "sc#".
  const int32_t kind = color.profile ? s.profileKind(color.profile)
                                     : (color.value.flags & qzrColorValue_t::flFloat) ? xamlServices::profileScRgb
                                                                                     : xamlServices::profileSRgb;
  if (kind == xamlServices::profileSRgb) {
    out.profileId = qzrColorProfile::idSRGB;
    return true;
  }
  if (kind == xamlServices::profileScRgb) {
    out.profileId = qzrColorProfile::idScRGB;
    return true;
  }
  // The cast gives null for a part that isn't a colour profile. That, or a null manager, leaves id
  // 0, which is answered as failure.
  auto* profile = dynamic_cast<qzrColorProfile*>(color.profile);
  out.profileId = profile && colors ? colors->addProfile(profile) : 0;
  return out.profileId != 0;
}

// ---- Solid colour brush ---------------------------------------------------------------------------

xamlSolidColorBrush::xamlSolidColorBrush(const xamlColor_t& color, float opacity, xamlServices* services)
    : xamlBrush(xamlIdSolidColorBrush), m_color(color), m_services(services) {
  // Opacity is folded into the colour's alpha and not passed to the base: 0.5 on an alpha of 0.5
  // is kept as 0.25.
  if (opacity != 1.0f) m_color.value.alpha *= opacity;
  // Each brush holds one reference on its profile for its whole life, given back by the
  // destructor. A copy takes its own.
  if (m_color.profile) m_color.profile->addRef(1);
}

xamlSolidColorBrush::xamlSolidColorBrush(const xamlSolidColorBrush& other)
    : xamlBrush(xamlIdSolidColorBrush), m_color(other.m_color), m_services(other.m_services) {
  if (m_color.profile) m_color.profile->addRef(1);
}

xamlSolidColorBrush::~xamlSolidColorBrush() {
  if (m_color.profile) m_color.profile->release(1);
}

xamlNode* xamlSolidColorBrush::Parse(xamlStParse* ctx, const xmlAttributes& attributes, bool inDictionary) {
  SolidRecord rec{1.0f, {nullptr, {}}, nullptr};
  uint32_t seen = 0;
  if (!kSolidGrammar.parse(ctx, attributes, &rec, &seen))
    throw cmnException(kParse, "%ls[%u]: Failed to parse element attributes", ctx->partName(), ctx->line());
  // 0x4 is the bit of Key in the table. A breach throws before a brush is made, so there is
  // nothing to free.
  xamlCheckKeyRule(ctx, inDictionary, (seen & 0x4) != 0, kParse, u"SolidColorBrush");
  if (inDictionary) return new xamlSolidColorBrushRsc(rec.color, rec.opacity, ctx->m_services, rec.key);
  return new xamlSolidColorBrush(rec.color, rec.opacity, ctx->m_services);
}

// Takes either a colour or a resource reference and stores a brush node for both. The reports here
// throw, so a failure leaves the destination as it was.
void xamlSolidColorBrush::ParseRscRefColor(xamlStParse* ctx, const char16_t* value, void* dest) {
  xamlNode*& result = *static_cast<xamlNode**>(dest);
  const char16_t* t = value;
  // The common "#RRGGBB" or "#AARRGGBB" with nothing around it is its own trimmed text: no length or copy.
  size_t len = 0;
  if (value[0] == u'#') {
    while (len < 10 && value[len]) ++len;
    // "#FF0000" ends the loop with len 7 and is used in place. Text longer than ten units, or
    // white space at the end, resets len to 0 and sends the value through the trim below.
    if (value[len] != 0 || xamlIsSpace(value[len - 1])) len = 0;
  }
  if (!len) {
    len = cmnWcsLen(value);
    t = xamlTrimSpace(value, len);
  }
  // Only a value with white space after it needs a trimmed copy.
  std::u16string copy;
  if (t[len] != 0) copy.assign(t, len), t = copy.c_str();
  if (len && t[0] == u'{') {
    std::u16string key;
    // parseStaticResourceRef accepts an empty key, so that case is refused here.
    if (!parseStaticResourceRef(t, key) || key.empty())
      cmnErrorLog::Add(2, 1, 2, kParseRef, "%ls[%u]: Invalid resource reference format; ref: %ls", ctx->partName(),
                       ctx->line(), t);
    xamlNode* b = ctx->findBrush(key.c_str());
    if (!b)
      cmnErrorLog::Add(2, 1, 2, kParseRef, "%ls[%u]: Failed to resolve named brush; nm: %ls", ctx->partName(),
                       ctx->line(), key.c_str());
    result = b;
    return;
  }
  xamlColor_t c;  // ParseColor sets every field
  xamlColor_t::ParseColor(ctx, t, &c);
  // The opacity is 1 because the colour's own alpha already carries any transparency given in the
  // text.
  xamlNode* b = ctx->m_factory ? ctx->m_factory->createSolidColorBrush(c, 1.0f) : nullptr;
  if (!b)
    cmnErrorLog::Add(2, 1, 2, kParseRef, "%ls[%u]: Failed to create brush from color; val: %ls", ctx->partName(),
                     ctx->line(), t);
  result = b;
}

bool xamlSolidColorBrush::collectPageParts(xamlPartCollector* collector) {
  opcPart* p = m_color.profile;
  if (!p || (p->flags() & kBuiltInPart)) return true;
  // Several brushes can share one profile. Only a call where markAdd answers less than 2 collects
  // it; later ones report success without collecting it again.
  if (p->markAdd() < 2) return collector->collect(p);
  return true;
}

xamlRect_t& xamlSolidColorBrush::computeBounds(const xamlMatrix_t&, const xamlRect_t& clip, xamlRect_t& out) {
  // A solid colour has no edge of its own, so it fills the whole clip and the matrix has no
  // effect.
  out = clip;
  return out;
}

xamlNode* xamlSolidColorBrush::clone(xamlStClone*) { return new xamlSolidColorBrush(*this); }
xamlNode* xamlSolidColorBrush::copy() { return new xamlSolidColorBrush(*this); }

const xamlRect_t& xamlSolidColorBrush::box() {
  static const xamlRect_t unbounded = xamlRect_t::unbounded();
  return unbounded;
}

void xamlSolidColorBrush::collectSubtreeParts(xamlStWrite* state) {
  opcPart* p = m_color.profile;
  if (!p) return;
  // The part is listed when its marks reach its reference count, that is, when every holder has
  // been met: with three references, the third brush lists it. markAdd stands first so that the
  // mark counts even when state is null.
  if (p->markAdd() == static_cast<uint32_t>(p->refCount()) && state && !(p->flags() & kBuiltInPart))
    state->listPart(p);
}

uint16_t xamlSolidColorBrush::contentFlags(bool) {
  const qzrColorValue_t& v = m_color.value;
  xamlServices& s = m_services ? *m_services : xamlDefaultServices();
  const bool srgb = !m_color.profile ? !(v.flags & qzrColorValue_t::flFloat)
                                     : s.profileKind(m_color.profile) == xamlServices::profileSRgb;
  // Only 8-bit sRGB with equal channels leaves the colour class: 128, 128, 128 is gray, 255, 255,
  // 255 is black and white, and 200, 0, 0 stays colour. Colours in other profiles stay colour even
  // when neutral.
  uint16_t f = xamlContentColor;
  if (srgb && (v.flags & qzrColorValue_t::fl8) && v.channels.u8[0] == v.channels.u8[1] &&
      v.channels.u8[1] == v.channels.u8[2])
    f = v.channels.u8[0] == 0 || v.channels.u8[0] == 255 ? xamlContentBlackWhite : xamlContentGray;
  // Negated so that a NaN alpha counts as transparent as well.
  if (!(std::fabs(v.alpha - 1.0f) < xamlEpsilon)) f |= xamlContentTransparency;
  return f;
}

// The count lives on the profile part, not on the brush, so this does nothing for a colour without
// a profile.
void xamlSolidColorBrush::addRef() {
  if (m_color.profile) m_color.profile->addRef(1);
}

void xamlSolidColorBrush::release() {
  if (m_color.profile) m_color.profile->release(1);
}

bool xamlSolidColorBrush::write(xamlStWrite* st) {
  try {
    xmlNamespace* fixed = st->ns(xmlNsXps);
    xmlNamespace* keyNs = st->ns(xmlNsResourceKey);
    xmlAttributes attrs(3);
    m_color.write(st, attrs, u"Color", nullptr);
    const char16_t* k = isResource() ? key() : nullptr;
    if (k) st->addString(attrs, u"Key", keyNs, k);
    // The key namespace is declared only when a key is written.
    xmlNamespace* declare[2] = {fixed, k ? keyNs : nullptr};
    xmlWriter* w = st->m_writer;
    return w->beginElement(u"SolidColorBrush", fixed, std::span<xmlNamespace* const>(declare, 2), &attrs) &&
           w->endElement(u"SolidColorBrush", fixed);
  } catch (const std::exception&) {
    return false;
  }
}

xmlAttribute_t* xamlSolidColorBrush::writeValue(xamlStWrite* st, xmlAttributes& list, const char16_t* name,
                                                xmlNamespace* ns) {
  // A resource is written as a reference to its key, while a plain brush becomes colour text in
  // the attribute and needs no element.
  if (isResource()) return st->addResourceRef(list, name, ns, this);
  return m_color.write(st, list, name, ns);
}

// There are three cases. A destination with an alpha id takes alpha alone, one without an alpha
// plane takes the straight colour and leaves alpha to the compositor, and the rest take a colour
// premultiplied by alpha.
void xamlSolidColorBrush::paint(const qzrRect_t& r, xamlStDraw* state, const qzrBitmap& coverage,
                                const qzrBitmap* mask, float opacity, qzrBitmap& dst, uint32_t* tag) {
  qzrColorMgr* colors = state->m_colors;
  if (!colors || !dst.format) throw cmnException(kDraw, "Failed to convert color");
  const qzrPixelFormat_t& df = *dst.format;
  qzrColorRef_t target;
  std::memset(&target, 0, sizeof target);
  target.profileId = df.profileId;
  // The value gets the layout of the texture's format, which can differ from the destination's,
  // before convertColor fills it.
  xamlTextureFormat(xamlBrushKind::solid, *colors, df)->initColorValue(target.value);
  target.value.alpha = 0;
  if (isAlphaFormat(df.id)) {
    target.value.alpha = m_color.value.alpha * opacity;
  } else {
    qzrColorRef_t source;
    if (!xamlColorRef(m_color, colors, m_services, source) || !colors->convertColor(source, target, tag))
      throw cmnException(kDraw, "Failed to convert color");
    // The brush's alpha is put in after the conversion. Opacity is multiplied in later, once, on
    // whichever path follows.
    target.value.alpha = m_color.value.alpha;
    // A destination without an alpha plane gets a texture without one: the alpha goes to the
    // compositor as its opacity, over the straight colour.
    if (df.alphaPlane() >= df.planeCount) {
      const float a = target.value.alpha * opacity;
      qzrTexture* t = colors->textureColor(target, &df, tag);
      if (!t) throw cmnException(kDraw, "Failed to texture color");
      struct Give {
        qzrColorMgr* c;
        qzrTexture* t;
        ~Give() { c->textureRelease(t); }
      } give{colors, t};
      // With r.left 50, a texture origin of 0 and dst.x 40, t->x is 10. In the band itself the two
      // origins are equal and cancel, leaving r.left.
      t->x = r.left + state->m_textureX - dst.x;
      t->y = r.top + state->m_textureY - dst.y;
      // The span call is tried only for opaque, unmasked paint. When it answers false, the general
      // path below does the work.
      if (a >= 1.0f && !mask && dst.stencilSpans(coverage, *t, r)) return;
      std::unique_ptr<qzrBitmap> plain;
      const qzrBitmap& c = xamlPlainCoverage(coverage, r, dst.x, plain);
      if (a < 1.0f || mask)
        dst.composite(c, *t, r, a, mask);
      else
        dst.stencil(c, *t, r);
      return;
    }
    // Alpha and opacity are combined before premultiplying, so the channels are scaled by the
    // final value: 0.5 and 0.5 scale them by 0.25.
    if (opacity < 1.0f || target.value.alpha < 1.0f) {
      target.value.alpha *= opacity;
      if (target.profileId == qzrColorProfile::idScRGB)
        target.value.premultiplyScRgb();
      else
        target.value.premultiply();
    }
  }
  qzrTexture* t = colors->textureColor(target, &df, tag);
  if (!t) throw cmnException(kDraw, "Failed to texture color");
  struct Give {
    qzrColorMgr* c;
    qzrTexture* t;
    ~Give() { c->textureRelease(t); }
  } give{colors, t};
  t->x = r.left + state->m_textureX - dst.x;
  t->y = r.top + state->m_textureY - dst.y;
  // Marks the channels as already scaled by alpha, so that they aren't taken for straight colour.
  if (target.value.flags & qzrColorValue_t::flPremultiplied) t->planes[0].flags |= qzrBitmap::Plane_t::flPremultiplied;
  if (target.value.alpha >= 1.0f && !mask && dst.stencilSpans(coverage, *t, r)) return;
  std::unique_ptr<qzrBitmap> plain;
  const qzrBitmap& c = xamlPlainCoverage(coverage, r, dst.x, plain);
  // Opacity is passed as 1 because the colour already contains it.
  if (target.value.alpha < 1.0f || mask)
    dst.composite(c, *t, r, 1.0f, mask);
  else
    dst.stencil(c, *t, r);
}

const qzrBitmap& xamlPlainCoverage(const qzrBitmap& coverage, const qzrRect_t& rect, int32_t originX,
                                   std::unique_ptr<qzrBitmap>& keep) {
  // Only row-indexed coverage is rewritten; otherwise the caller's bitmap is returned and keep is
  // untouched. The result may refer to *keep, so keep must live as long as the result is used.
  if (coverage.planeCount() == 0 || !(coverage.planes[0].flags & qzrBitmap::Plane_t::flRowIndexed)) return coverage;
  // Moves the left edge back to a multiple of 32 from the origin: left 70 with origin 0 gives 6,
  // so the copy starts at 64. A negative remainder is lifted into range: left -5 gives 27 and a
  // start of -32. The 64-bit type keeps the subtraction from overflowing.
  int64_t m = (int64_t(rect.left) - originX) % 32;
  if (m < 0) m += 32;
  const qzrRect_t wide{int32_t(rect.left - m), rect.top, rect.right, rect.bottom};
  keep = std::make_unique<qzrBitmapFeral>(coverage.format, wide, true);
  // 0xCC is the raster operation code for a plain source copy.
  keep->rasterOp(coverage, wide, wide, 0xCC);
  return *keep;
}

void xamlPaintOffscreen(xamlStDraw* state, qzrBitmap& dst, const qzrBitmap& coverage, const qzrBitmap& image,
                        const qzrRect_t& rect, float opacity, const qzrBitmap* mask, uint32_t* tag) {
  if (!dst.format) return;
  bool deep = true;
  // A single plane below 8 bits is enough to leave the direct composite. The image is then turned
  // into a texture in the destination's format and stencilled through the coverage.
  for (uint32_t i = 0; i < dst.format->planeCount; ++i) deep = deep && dst.format->planes[i].depth() >= 8;
  qzrColorMgr* colors = state->m_colors;
  if (deep || !colors) {
    dst.composite(coverage, image, rect, opacity, mask);
    return;
  }
  uint32_t flags = tag ? *tag : 0;
  qzrTexture* t = colors->textureImage(image, dst.format, &flags);
  if (!t) throw cmnException("xamlPaintOffscreen", "Failed to texture image");
  struct Give {
    qzrColorMgr* c;
    qzrTexture* t;
    ~Give() { c->textureRelease(t); }
  } give{colors, t};
  dst.stencil(coverage, *t, rect);
}

// ---- Resource form --------------------------------------------------------------------------------

xamlNode* xamlSolidColorBrushRsc::clone(xamlStClone*) { return new xamlSolidColorBrushRsc(*this, m_key.c_str()); }

xamlNode* xamlSolidColorBrushRsc::privatize() {
  // The copy takes its own profile reference before the resource's is released, so the count can't
  // reach zero in between.
  xamlNode* p = new xamlSolidColorBrush(*this);
  release();
  return p;
}

// ---- Opacity-mask folding -----------------------------------------------------------------------

void xamlFoldSolidOpacityMask(xamlNode* node) {
  xamlNode* mask = node ? node->opacityMask() : nullptr;
  if (!mask || mask->type() != xamlIdSolidColorBrush) return;
  const float alpha = static_cast<xamlSolidColorBrush*>(mask)->color().value.alpha;
  // A solid mask weakens every point alike, so one opacity can stand for it: a node at 0.8, a mask
  // at 0.5 and an alpha of 0.5 give 0.2.
  node->setOpacity(node->opacity() * mask->opacity() * alpha);
  // Unhooked first, so the node never points at a freed mask. A resource brush is shared and only
  // gives back a reference, while a plain one belongs to the node and is deleted.
  node->setOpacityMask(nullptr);
  if (mask->isResource())
    mask->release();
  else
    delete mask;
}
