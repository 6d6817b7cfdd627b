/*
 * Parses, measures, writes and paints a brush that fills an area with an image, either once or as
 * a repeating, possibly mirrored tile. ParseImageUri turns the source attribute into counted and
 * marked parts, and Parse builds the plain or the dictionary form of the brush from them. When
 * painting, paint hands over to paintUntiled, which places one transformed copy of the image, or
 * to paintTiled, which runs paintPass for the mirror variants the tile mode asks for and gathers
 * their pixels in a mask. Both paths narrow the caller's coverage bitmap to what was painted.
 */
#include "markup/xaml_image_brush.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "config/cfg_base.h"
#include "foundation/core/error_log.h"
#include "foundation/opc/opc_part.h"
#include "foundation/xml/xml_uris.h"
#include "foundation/xml/xml_writer.h"
#include "image/raster_image.h"
#include "markup/image_transformed.h"
#include "markup/xaml_attributes.h"
#include "markup/xaml_matrix.h"
#include "markup/xaml_parse.h"
#include "markup/xaml_scan.h"
#include "markup/xaml_services.h"
#include "markup/xaml_tile.h"
#include "raster/color/color_mgr.h"
#include "raster/color/texture.h"
#include "raster/memory/bitmap_storage.h"

namespace {

const char* const kParse = "xamlImageBrush::Parse";
const char* const kUri = "xamlImageBrush::ParseImageUri";
const char* const kDraw = "xamlImageBrush::draw";
constexpr uint32_t kTypeProfile = 11;

// The grammar writes parsed attributes here through the byte offsets in kEntries, so a field's
// type has to match what its entry's parse function stores. Both units attributes share one field,
// and Parse does not read it back.
struct Record {
  float opacity;
  xamlNode* transform;
  xamlRect_t viewbox;
  xamlRect_t viewport;
  int32_t mode;
  uint32_t units;
  xamlImageBrush::Source source;
  const char16_t* key;
};

// Bit n stands for the entry with index n: 2 and 3 are the two boxes, 5 and 6 their units, 7 the
// image source, 0xEC together. The mask has to follow the table when entries move, and so does the
// 0x100 (bit 8, Key) that Parse tests.
constexpr uint32_t kRequired = 0x4 | 0x8 | 0x20 | 0x40 | 0x80;
const xamlAttribute_t kEntries[] = {
    {u"Opacity", -1, 0, 0, offsetof(Record, opacity), xamlAttribute_t::ParseZeroOne},
    {u"Transform", -1, 1, 0, offsetof(Record, transform), xamlMatrix::ParseRscRefMatrix},
    {u"Viewbox", -1, 2, xamlAttribute_t::flagRequired, offsetof(Record, viewbox), xamlAttribute_t::ParseBox},
    {u"Viewport", -1, 3, xamlAttribute_t::flagRequired, offsetof(Record, viewport), xamlAttribute_t::ParseBox},
    {u"TileMode", -1, 4, 0, offsetof(Record, mode), xamlTiledBrush::ParseTileMode},
    {u"ViewboxUnits", -1, 5, xamlAttribute_t::flagRequired, offsetof(Record, units), xamlTiledBrush::ParseViewUnits},
    {u"ViewportUnits", -1, 6, xamlAttribute_t::flagRequired, offsetof(Record, units), xamlTiledBrush::ParseViewUnits},
    {u"ImageSource", -1, 7, xamlAttribute_t::flagRequired, offsetof(Record, source), xamlImageBrush::ParseImageUri},
    {u"Key", xmlNsResourceKey, 8, 0, offsetof(Record, key), xamlAttribute_t::ParseKey},
};
// The 9 is the number of rows in kEntries and has to change with them.
const xamlAttributes_t kGrammar = {9, kRequired, kEntries};

template <class... A>
[[noreturn]] void fail(xamlStParse* ctx, const char* format, const A&... args) {
  // The part name and line go in front of the caller's arguments, which is why the formats given
  // to fail start with %ls[%u].
  cmnErrorLog::Add(2, 1, 2, kUri, format, ctx->partName(), ctx->line(), args...);
  throw cmnException(kUri, "%s", format);  // not reached: severity 2 throws
}

// Part types, the same four that convertsImage tells apart: 12 is JPEG, 14 PNG, 17 TIFF and 18 HD
// Photo.
bool isImageType(uint32_t t) noexcept { return t == 12 || t == 14 || t == 17 || t == 18; }

// The part named by `uri` (resolved against the part being parsed), with its relationship checked and
// one mark added.
opcPart* referenced(xamlStParse* ctx, const std::u16string& uri, bool image) {
  cmnString resolved(64);
  // With no part being parsed there is nothing to resolve against, so a null m_part fails in the
  // same way as a URI that does not resolve.
  if (!ctx->m_part || !ctx->m_part->resolvePartUri(uri.c_str(), resolved))
    fail(ctx, image ? "%ls[%u]: Failed to resolve image part name; uri: %ls"
                    : "%ls[%u]: Failed to resolve profile part name; uri: %ls",
         uri.c_str());
  xamlServices* services = ctx->m_services ? ctx->m_services : &xamlDefaultServices();
  opcPart* part = services->findPart(ctx->m_part, resolved.c_str());
  if (!part)
    fail(ctx, image ? "%ls[%u]: Failed to find referenced image part; uri: %ls"
                    : "%ls[%u]: Failed to find referenced profile part; uri: %ls",
         resolved.c_str());
  if (image && !isImageType(part->type()))
    fail(ctx, "%ls[%u]: Referenced part is not an image; uri: %ls, type: %u", part->name(), part->type());
  if (!image && part->type() != kTypeProfile)
    fail(ctx, "%ls[%u]: Referenced part is not a profile; uri: %ls, type: %u", part->name(), part->type());
  // A part without marks has not been related to anything yet. While a page is parsed that is an
  // error; elsewhere, as in a dictionary, the relationship is added to the part being parsed. The
  // mark added at the end lets a second brush naming the same part skip this block.
  if (part->markCount() == 0) {
    if (ctx->isPage())
      fail(ctx, image ? "%ls[%u]: Referenced image does not have relation to page; uri: %ls"
                      : "%ls[%u]: Referenced profile does not have relation to page; uri: %ls",
           part->name());
    if (!ctx->m_part->relationAdd(part))
      fail(ctx, image ? "%ls[%u]: Failed to add image relationship to dictionary; uri: %ls"
                      : "%ls[%u]: Failed to add profile relationship to dictionary; uri: %ls",
           part->name());
  }
  part->markAdd();
  return part;
}

const char16_t* trimEnd(const char16_t* begin, const char16_t* end) {
  while (end > begin && xamlIsSpace(end[-1])) --end;
  return end;
}

qzrRect_t rounded(const xamlRect_t& r) {
  qzrRect_t out;
  qzrRectSetRounded(out, r);
  return out;
}

bool near(float a, float b) noexcept { return std::fabs(a - b) < xamlEpsilon; }

// Tile origins as keys that sort by row, then column.
uint64_t originKey(int32_t x, int32_t y) noexcept {
  // Flipping the sign bit makes unsigned order agree with signed order: -1 becomes 0x7FFFFFFF and
  // 0 becomes 0x80000000, so -1 sorts first. With y in the high half, a plain sort of the keys
  // goes down the rows and left to right within a row. originX and originY flip the bit back.
  return uint64_t(uint32_t(y) ^ 0x80000000u) << 32 | uint64_t(uint32_t(x) ^ 0x80000000u);
}
int32_t originX(uint64_t key) noexcept { return int32_t(uint32_t(key) ^ 0x80000000u); }
int32_t originY(uint64_t key) noexcept { return int32_t(uint32_t(key >> 32) ^ 0x80000000u); }

// A plane with storage of its own (not uniform, not spans).
bool storedPlane(const qzrBitmap::Plane_t& p) noexcept {
  using P = qzrBitmap::Plane_t;
  return p.data && !(p.flags & (P::flUniform | P::flAllClear | P::flAllSet | P::flInline | P::flRowIndexed | P::flNoStorage));
}

// True when every pixel of the 1-bit plane 0 is set.
bool allOnes(const qzrBitmap& b) noexcept {
  // A false answer costs speed and not correctness: paintPass then goes through the scratch
  // coverage instead of copying whole tiles. That is why plane forms which are not plain stored
  // rows can be turned down here without looking at their pixels.
  if (b.planeCount() == 0 || !b.format || b.format->planes[0].depth() != 1) return false;
  const qzrBitmap::Plane_t& p = b.planes[0];
  if (p.isAllSet()) return true;
  if (p.isAllClear() || p.isInline() || (p.flags & (qzrBitmap::Plane_t::flRowIndexed | qzrBitmap::Plane_t::flUniform)) ||
      !p.data || p.width < b.width || p.height < b.height || b.width <= 0 || b.height <= 0)
    return false;
  // Whole bytes are compared with 0xFF and the rest of the row by its high bits, so padding past
  // the width does not count. A width of 12 gives one byte and 4 bits: the second byte shifted
  // right by 4 has to be 15.
  const int32_t bytes = b.width / 8, bits = b.width % 8;
  for (int32_t y = 0; y < b.height; ++y) {
    const uint8_t* row = p.data + std::ptrdiff_t(y) * p.stride;
    for (int32_t i = 0; i < bytes; ++i)
      if (row[i] != 0xFF) return false;
    if (bits && unsigned(row[bytes] >> (8 - bits)) != (1u << bits) - 1) return false;
  }
  return true;
}

}  // namespace

// ---- Construction -------------------------------------------------------------------------------------

xamlImageBrush::xamlImageBrush(float opacity, xamlMatrix* transform, const xamlRect_t& viewbox,
                               const xamlRect_t& viewport, int32_t tileMode, opcPart* image, opcPart* profile)
    : xamlTiledBrush(xamlIdImageBrush, opacity, transform, viewbox, viewport, tileMode),
      m_image(image),
      m_profile(profile) {
  // The brush takes a reference of its own on both parts and the destructor gives it back, so the
  // caller keeps whatever reference it had. The copying constructors do the same; leaving it out
  // there would release a part once too often.
  if (m_image) m_image->addRef(1);
  if (m_profile) m_profile->addRef(1);
}

xamlImageBrush::xamlImageBrush(const xamlImageBrush& o)
    : xamlTiledBrush(o), m_image(o.m_image), m_profile(o.m_profile), m_imageArea(o.m_imageArea) {
  if (m_image) m_image->addRef(1);
  if (m_profile) m_profile->addRef(1);
}

xamlImageBrush::xamlImageBrush(const xamlImageBrush& o, xamlStClone* state)
    : xamlTiledBrush(o, state), m_image(o.m_image), m_profile(o.m_profile), m_imageArea(o.m_imageArea) {
  if (m_image) m_image->addRef(1);
  if (m_profile) m_profile->addRef(1);
}

xamlImageBrush::~xamlImageBrush() {
  if (m_image) m_image->release(1);
  if (m_profile) m_profile->release(1);
}

bool xamlImageBrush::convertsImage(const opcPart* image, const cfgBase* config) {
  // Without an image, a configuration or the conversion switch there is nothing to convert.
  // Otherwise the answer depends on whether the configuration names a target format for this kind
  // of image.
  if (!image || !config || !config->convertImages()) return false;
  // The configuration's kinds: HD Photo 0, TIFF 1, PNG 2, JPEG 3, anything else 4.
  uint32_t kind = 4;
  switch (image->type()) {
    case 18: kind = 0; break;
    case 17: kind = 1; break;
    case 14: kind = 2; break;
    case 12: kind = 3; break;
    default: break;
  }
  return config->convertImagesFormat(kind, 0) != cfgImageFormatNone;
}

// Replaces a shared resource brush with a private copy when its image is going to be converted, so
// that the change does not reach other users of the resource. The caller's pointer is updated in
// place, and it stays as it was when privatize returns null.
void xamlImageBrush::privatizeConverting(xamlNode*& brush, const cfgBase* config) {
  if (!brush || brush->type() != xamlIdImageBrush || !brush->isResource()) return;
  if (!convertsImage(static_cast<xamlImageBrush*>(brush)->image(), config)) return;
  if (xamlNode* p = brush->privatize()) brush = p;
}

// Null both when there is no image part and when the part is not a raster image. areaUnder,
// contentFlags and paint test for that; paintUntiled and paintPass rely on the test paint has
// made.
qzrImage* xamlImageBrush::raster() const noexcept { return dynamic_cast<qzrImage*>(m_image); }

// Accepts a bare URI or the form {ColorConvertedBitmap image profile}. For "{ColorConvertedBitmap
// a.png p.icc}" the keyword is skipped, a.png ends at the space, p.icc ends at the brace, and both
// are looked up as parts. Dest is a Source whose two pointers are cleared first, so a bare URI
// leaves the profile null.
void xamlImageBrush::ParseImageUri(xamlStParse* ctx, const char16_t* value, void* dest) {
  auto* out = static_cast<Source*>(dest);
  out->image = out->profile = nullptr;
  const char16_t* p = xamlSkipSpace(value ? value : u"");
  const char16_t* end = p;
  while (*end) ++end;
  end = trimEnd(p, end);
  std::u16string imageUri;
  if (p < end && *p == u'{') {
    p = xamlSkipSpace(p + 1);
    static constexpr char16_t kKeyword[] = u"ColorConvertedBitmap";
    // The bound leaves out the terminator: the array has 21 elements, 20 letters are compared, and
    // the same 20 are skipped afterwards.
    for (size_t i = 0; i + 1 < sizeof kKeyword / sizeof kKeyword[0]; ++i)
      if (p + i >= end || p[i] != kKeyword[i]) fail(ctx, "%ls[%u]: Expecting ColorConvertedBitmap keyword; val: %ls", value);
    p = xamlSkipSpace(p + 20);
    const char16_t* u = p;
    while (p < end && !xamlIsSpace(*p)) ++p;
    imageUri.assign(u, p);
    if (p >= end) fail(ctx, "%ls[%u]: Unexpected end of value");
    p = xamlSkipSpace(p);
    // The profile name also ends at a closing brace, so no space is needed before it. The image
    // name ends at white space alone.
    const char16_t* q = p;
    while (p < end && !xamlIsSpace(*p) && *p != u'}') ++p;
    const std::u16string profileUri(q, p);
    p = xamlSkipSpace(p);
    if (p >= end || *p != u'}' || profileUri.empty()) fail(ctx, "%ls[%u]: Missing closing brace");
    out->profile = referenced(ctx, profileUri, false);
  } else {
    imageUri.assign(p, end);
  }
  out->image = referenced(ctx, imageUri, true);
}

xamlNode* xamlImageBrush::Parse(xamlStParse* ctx, const xmlAttributes& attributes, bool inDictionary) {
  // Defaults for the optional attributes: full opacity, no transform, tile mode 0 and no key. The
  // required ones are overwritten, or the parse fails.
  Record rec{1.0f, nullptr, {}, {}, 0, 0, {nullptr, nullptr}, nullptr};
  uint32_t seen = 0;
  if (!kGrammar.parse(ctx, attributes, &rec, &seen)) {
    // The transform may already have been parsed when a later attribute fails. An inline one is
    // deleted here, while one that came from a resource dictionary is left alone. The catch block
    // below follows the same rule.
    if (rec.transform && !rec.transform->isResource()) delete rec.transform;
    throw cmnException(kParse, "Failed to parse element attributes");
  }
  try {
    xamlCheckKeyRule(ctx, inDictionary, (seen & 0x100) != 0, kParse, u"ImageBrush");
    opcPart* profile = rec.source.profile;
    // A profile the package knows as the standard sRGB draws with the package's own standard part.
    xamlServices* services = ctx->m_services ? ctx->m_services : &xamlDefaultServices();
    if (profile && services->profileKind(profile) == xamlServices::profileSRgb) {
      opcPart* standard = services->standardProfile(ctx->m_part, xamlServices::profileSRgb);
      if (standard && standard != profile) {
        // The part being parsed now uses a different profile part from the one it named, so the
        // relationship to the replacement has to be added as well.
        if (ctx->m_part) ctx->m_part->relationAdd(standard);
        profile = standard;
      }
    }
    auto* m = static_cast<xamlMatrix*>(rec.transform);
    if (inDictionary)
      return new xamlImageBrushRsc(rec.opacity, m, rec.viewbox, rec.viewport, rec.mode, rec.source.image, profile,
                                   rec.key);
    return new xamlImageBrush(rec.opacity, m, rec.viewbox, rec.viewport, rec.mode, rec.source.image, profile);
  } catch (...) {
    if (rec.transform && !rec.transform->isResource()) delete rec.transform;
    throw;
  }
}

bool xamlImageBrush::hasProperty(uint32_t property, xamlNode* owner) {
  auto* b = dynamic_cast<xamlImageBrush*>(owner);
  return b && property == xamlIdImageBrushTransform && b->m_transform != nullptr;
}

bool xamlImageBrush::setProperty(uint32_t property, xamlNode* owner, xamlNode* value) {
  auto* b = dynamic_cast<xamlImageBrush*>(owner);
  // The property is the transform and its value has to be a matrix node; the casts that follow
  // depend on these tests. A refused call returns false and leaves the brush unchanged.
  if (!b || !value || property != xamlIdImageBrushTransform || value->type() != xamlIdMatrixTransform) return false;
  b->setTransform(static_cast<xamlMatrix*>(value));
  return true;
}

// ---- Node slots -----------------------------------------------------------------------------------------

xamlNode* xamlImageBrush::clone(xamlStClone* state) { return new xamlImageBrush(*this, state); }
xamlNode* xamlImageBrush::copy() { return new xamlImageBrush(*this); }

// Hands the brush's parts to the page collector. A part is passed on while markAdd() still reports
// less than 2, so one used by several brushes is not collected again with each of them. A refusal
// by the collector ends the walk.
bool xamlImageBrush::collectPageParts(xamlPartCollector* c) {
  for (opcPart* p : {m_image, m_profile})
    if (p && p->markAdd() < 2 && !c->collect(p)) return false;
  return true;
}

// Adds a mark for this use of each part and lists the part once its marks equal its reference
// count, which makes this the last use in the output. This works as long as each holder of a
// reference adds its mark exactly once.
void xamlImageBrush::collectSubtreeParts(xamlStWrite* st) {
  if (!st || !(st->m_flags & xamlStWrite::flagLastRefs)) return;
  for (opcPart* p : {m_image, m_profile})
    if (p && p->markAdd() == static_cast<uint32_t>(p->refCount())) st->listPart(p);
}

void xamlImageBrush::addRef() {
  if (m_image) m_image->addRef(1);
  if (m_profile) m_profile->addRef(1);
}

void xamlImageBrush::release() {
  if (m_image) m_image->release(1);
  if (m_profile) m_profile->release(1);
}

// Gray is asked before bilevel and wins over it. An image that fails to answer keeps the false
// defaults, so it counts as colour, and as opaque unless the brush's own opacity or an alpha
// answer already received says otherwise.
uint16_t xamlImageBrush::contentFlags(bool) {
  uint16_t f = xamlContentImage;
  qzrImage* image = raster();
  bool alpha = false, gray = false, bilevel = false;
  if (image) {
    try {
      alpha = image->isAlpha();
      gray = image->isGray();
      bilevel = !gray && image->isBilevel();
    } catch (const std::exception&) {
    }
  }
  if (m_opacity != 1.0f || alpha) f |= xamlContentTransparency;
  f |= gray ? xamlContentGray : bilevel ? xamlContentBlackWhite : xamlContentColor;
  return f;
}

// Finds the device area the image really fills, which is less than the Viewport when the Viewbox
// reaches past the image. px is the Viewbox in pixels and cl the part of it that lies on the
// image. With px 0 to 200 wide, cl 0 to 100 and a Viewport 0 to 50, the image fills 0 to 25 before
// the brush matrix is applied.
xamlRect_t xamlImageBrush::areaUnder(const xamlMatrix_t& b) {
  xamlRect_t dv = m_viewport;
  b.transformRect(dv);
  qzrImage* image = raster();
  if (!image) return xamlRect_t::empty();
  qzrImageBox_t px{}, cl{};
  bool inside = false;
  try {
    inside = image->viewboxToPixels({m_viewbox.x0, m_viewbox.y0, m_viewbox.x1, m_viewbox.y1}, px, cl);
  } catch (const std::exception&) {
    return xamlRect_t::empty();
  }
  if (inside) return dv;
  if (!(cl.x0 < cl.x1 && cl.y0 < cl.y1)) return xamlRect_t::empty();
  xamlRect_t area{cl.x0, cl.y0, cl.x1, cl.y1};
  viewboxMatrix({px.x0, px.y0, px.x1, px.y1}, m_viewport, b).transformRect(area);
  return area;
}

// Tiles may reach anywhere, so a tiled brush starts unbounded and is cut to the clip, while an
// untiled one starts from the image's own area. An empty result skips the cut. The device viewport
// is stored in each case, and the final box is kept in m_box as well as returned.
xamlRect_t& xamlImageBrush::computeBounds(const xamlMatrix_t& m, const xamlRect_t& clip, xamlRect_t& out) {
  const xamlMatrix_t b = brushMatrix(m);
  m_deviceViewport = m_viewport;
  b.transformRect(m_deviceViewport);
  if (isDegenerate()) {
    out = xamlRect_t::empty();
  } else if (isTiled()) {
    out = xamlRect_t::unbounded();
  } else {
    m_imageArea = areaUnder(b);
    out = m_imageArea;
  }
  if (!out.isEmpty()) {
    // fmax and fmin return the other operand when one is NaN, so an edge that could not be
    // computed falls back to the clip's edge.
    out.x0 = std::fmax(out.x0, clip.x0);
    out.y0 = std::fmax(out.y0, clip.y0);
    out.x1 = std::fmin(out.x1, clip.x1);
    out.y1 = std::fmin(out.y1, clip.y1);
  }
  m_box = out;
  return out;
}

bool xamlImageBrush::write(xamlStWrite* st) {
  try {
    xmlNamespace* fixed = st->ns(xmlNsXps);
    xmlNamespace* keyNs = st->ns(xmlNsResourceKey);
    xmlAttributes attrs(10);
    writeShared(st, attrs);
    cmnString& text = st->m_text;
    text.clear();
    if (m_profile) {
      text.appendFormat(u"{ColorConvertedBitmap %ls %ls}", m_image ? m_image->name() : u"", m_profile->name());
    } else if (m_image) {
      text.appendFormat(u"%ls", m_image->name());
    }
    // The text is copied out of the state's shared buffer before addString gets the same state, so
    // the value does not depend on that buffer staying untouched.
    const std::u16string source(text.c_str());
    st->addString(attrs, u"ImageSource", nullptr, source.c_str());
    // Parts have to be listed before addLastRef, which writes the attribute for the ones this
    // brush uses last.
    collectSubtreeParts(st);
    st->addLastRef(attrs);
    const bool k = isResource();
    // The key's namespace is declared for the dictionary form alone, since a plain brush carries
    // no key; the null entry stands for no declaration.
    xmlNamespace* declare[2] = {fixed, k ? keyNs : nullptr};
    xmlWriter* w = st->m_writer;
    if (!w->beginElement(u"ImageBrush", fixed, std::span<xmlNamespace* const>(declare, 2), &attrs)) return false;
    return w->endElement(u"ImageBrush", fixed);
  } catch (const std::exception&) {
    return false;
  }
}

// ---- Painting ---------------------------------------------------------------------------------------------

void xamlImageBrush::paint(const qzrRect_t& r, xamlStDraw* state, const qzrBitmap& coverage, const qzrBitmap* mask,
                           float opacity, qzrBitmap& d, uint32_t* tag) {
  // The coverage is an output too: when paint returns it holds the pixels that were painted. The
  // early exits therefore erase it, as leaving it set would claim pixels nobody touched.
  auto& k = const_cast<qzrBitmap&>(coverage);
  if (!d.format || !state->m_colors || isDegenerate() || !raster()) {
    k.erase(true);
    return;
  }
  // Images are drawn as images: the tag word says so.
  uint32_t word = tag ? *tag : 0;
  // Clears the two lowest bits and sets bit 3: a word of 5 becomes 12. The painting helpers get
  // the address of this local word, so they have one to work with even when the caller passed no
  // tag.
  word = (word & ~0x3u) | 0x8u;
  if (tag) *tag = word;
  state->m_tagWord |= word;
  xamlBrushPaintScope scope(state);
  const qzrPixelFormat_t* f = xamlTextureFormat(xamlBrushKind::image, *state->m_colors, *d.format);
  // After the bake the transform holds the whole device matrix.
  const xamlMatrix_t b = m_transform ? m_transform->matrix() : xamlMatrix_t::Identity();
  if (isTiled())
    paintTiled(r, state, k, mask, opacity, d, &word, b, *f);
  else
    paintUntiled(r, state, k, mask, opacity, d, &word, b, *f);
}

namespace {

// Paints the transformed copy's colour bitmap through `cover` inside `p`: composited with the opacity
// into a destination with alpha, else stencilled at full strength.
void paintCopy(xamlStDraw* state, qzrBitmap& d, const qzrBitmap& cover, const qzrBitmap& color, const qzrRect_t& p,
               float opacity, const qzrBitmap* mask, uint32_t* tag) {
  qzrColorMgr* colors = state->m_colors;
  qzrTexture* t = colors->textureImage(color, d.format, tag);
  if (!t) throw cmnException(kDraw, "Texture creation failed");
  // Gives the texture back when the function is left, also when composite or stencil throws.
  struct Give {
    qzrColorMgr* c;
    qzrTexture* t;
    ~Give() { c->textureRelease(t); }
  } give{colors, t};
  if (d.format->flags & qzrPixelFormat_t::flHasAlpha)
    d.composite(cover, *t, p, opacity, mask);
  else
    d.stencil(cover, *t, p);
}

}  // namespace

void xamlImageBrush::paintUntiled(const qzrRect_t& r, xamlStDraw* state, qzrBitmap& k, const qzrBitmap* mask,
                                  float opacity, qzrBitmap& d, uint32_t* tag, const xamlMatrix_t& b,
                                  const qzrPixelFormat_t& f) {
  qzrImage* image = raster();
  xamlRect_t dv = m_viewport;
  b.transformRect(dv);
  m_imageArea = areaUnder(b);
  // The pixels wanted from the image: the rounded device viewport, cut to the paint rect and to
  // the area the image fills. The transformed copy is requested for this rect alone, so an empty
  // one ends the work before any image is read.
  qzrRect_t o = rounded(dv);
  qzrRectIntersect(o, r);
  if (m_imageArea.isEmpty()) o = {0, 0, 0, 0};
  else qzrRectIntersect(o, rounded(m_imageArea));
  if (o.isEmpty()) {
    k.erase(true);
    return;
  }
  qzrColorProfile* profile = dynamic_cast<qzrColorProfile*>(m_profile);
  qzrImageTransformed* t =
      qzrImageTransformedGet(image, m_viewbox, m_viewport, b, f, o, profile, tag, state);
  if (!t) throw cmnException(kDraw, "Could not reference image");
  struct Give {
    qzrImage* image;
    qzrImageTransformed* t;
    ~Give() { qzrImageTransformedRelease(image, t, false); }
  } give{image, t};
  if (t->coversNothing()) {
    k.erase(true);
    return;
  }
  xamlPoint_t off;
  t->deviceOffset(off);
  const int32_t vx = xamlRoundSat(dv.x0), vy = xamlRoundSat(dv.y0);
  // The offset counts from the viewport's device corner, and the copy starts at its own offset or
  // at the cut edge, whichever lies further in. With vx 100 and o.left 120 the cut is 20 in: an
  // offset of 0 gives x = 120, an offset of 30 gives 130.
  const int32_t x = off.x > float(o.left - vx) ? vx + xamlRoundSat(off.x) : o.left;
  const int32_t y = off.y > float(o.top - vy) ? vy + xamlRoundSat(off.y) : o.top;
  qzrBitmap& color = *t->m_deviceBase;
  qzrBitmap& cover = *t->m_coverageView;
  color.x = cover.x = x;
  color.y = cover.y = y;
  qzrRect_t p{x, y, x + cover.width, y + cover.height};
  qzrRectIntersect(p, r);
  if (p.isEmpty()) {
    k.erase(true);
    return;
  }
  // The coverage keeps what the image covers.
  k.rasterOp(cover, p, p, 0x88);
  // The combination above changed the coverage inside p alone. Outside p nothing gets painted, so
  // it has to be cleared there before k serves as the mask for paintCopy and goes back to the
  // caller.
  k.eraseOutside(p, true);
  paintCopy(state, d, k, color, p, opacity * m_opacity, mask, tag);
}

// ---- Tiles ------------------------------------------------------------------------------------------------

void xamlImageBrush::paintTiled(const qzrRect_t& r, xamlStDraw* state, qzrBitmap& k, const qzrBitmap* mask,
                                float opacity, qzrBitmap& d, uint32_t* tag, const xamlMatrix_t& b,
                                const qzrPixelFormat_t& f) {
  // Collects the pixels painted by the passes. With alpha it also keeps a later tile, or a later
  // pass, from blending over pixels that are already done, so one mask has to serve all the
  // passes.
  qzrBitmapFeral y(k.format, k.rect(), true);
  y.erase(true);
  const int32_t mode = m_tileMode;
  // Pass 1 paints the upright tiles, 2 the ones mirrored in x, 3 those mirrored in y and 4 those
  // mirrored in both. A pass that returns false could not get its tile image; the remaining passes
  // are then skipped and the coverage keeps what was painted up to there.
  if (paintPass(1, r, state, k, y, mask, opacity, d, tag, b, f)) {
    if (mode == xamlTiler::modeFlipXY) {
      if (paintPass(2, r, state, k, y, mask, opacity, d, tag, b, f) &&
          paintPass(3, r, state, k, y, mask, opacity, d, tag, b, f))
        paintPass(4, r, state, k, y, mask, opacity, d, tag, b, f);
    } else if (mode == xamlTiler::modeFlipX) {
      paintPass(2, r, state, k, y, mask, opacity, d, tag, b, f);
    } else if (mode == xamlTiler::modeFlipY) {
      paintPass(3, r, state, k, y, mask, opacity, d, tag, b, f);
    }
  }
  // The coverage keeps what the tiles painted.
  k.rasterOp(y, r, r, 0x88);
}

bool xamlImageBrush::paintPass(int32_t variant, const qzrRect_t& r, xamlStDraw* state, qzrBitmap& k,
                               qzrBitmap& accumulated, const qzrBitmap* mask, float opacity, qzrBitmap& d,
                               uint32_t* tag, const xamlMatrix_t& b, const qzrPixelFormat_t& f) {
  qzrImage* image = raster();
  const xamlRect_t& v = m_viewport;
  // The tile matrix: the mirror in Viewport space first, then the brush matrix.
  xamlMatrix_t t = xamlMatrix_t::Identity();
  // The mirror turns the tile over within its own box. For a Viewport from 10 to 30 x becomes 40 -
  // x, so 10 and 30 change places and the tile stays where it was.
  if (variant == 2) t.set(-1, 0, 0, 1, v.x0 + v.x1, 0);
  if (variant == 3) t.set(1, 0, 0, -1, 0, v.y0 + v.y1);
  if (variant == 4) t.set(-1, 0, 0, -1, v.x0 + v.x1, v.y0 + v.y1);
  t.append(b);

  // The walk reaches a tile's extent beyond the clip: a tile the clip's edge only grazes is then found
  // whatever the clip (band) is, and the rect test below keeps what meets it.
  xamlRect_t dv = m_viewport;
  b.transformRect(dv);
  // A device viewport of 30 by 20 widens the walk by 52 pixels on each side. The cap keeps the
  // conversion to int in range, and a result that is not positive and finite widens nothing.
  const float reach = std::fmin((dv.x1 - dv.x0) + (dv.y1 - dv.y0) + 2, 65536.0f);
  const int32_t g = std::isfinite(reach) && reach > 0 ? int32_t(reach) : 0;
  const qzrRect_t walk{r.left - g, r.top - g, r.right + g, r.bottom + g};
  xamlTiler walker(b, m_viewport, &walk, m_tileMode);
  // No valid tiling means nothing to paint. That is not a failure, so the result is true and later
  // passes still run.
  if (!walker.isValid()) return true;
  walker.begin(variant);

  // Seam margins: tiles overlap by a pixel where they meet.
  xamlTiler::Margins mg{1, 1, 1, 1};
  float sx, sy, shear, shear2, angle;
  t.decompose(sx, sy, shear, shear2, angle);
  const bool square = near(angle, 0) || near(angle, 90) || near(angle, 180) || near(angle, 270);
  if (std::fabs(shear) < xamlEpsilon && std::fabs(shear2) < xamlEpsilon && square) {
    mg = {0, 0, 0, 0};
    // One margin per axis closes the seams when tile edges lie along the pixel axes. Without alpha
    // a later tile overwrites an earlier one, so a tile grows to the right and its neighbour
    // covers the extra column. With alpha the earlier tile keeps its pixels, so a tile grows to
    // the left, under the one already painted. The sign of the y step picks top or bottom in the
    // same way.
    const float e2y = walker.savedPositionStep().y;
    if (!(f.flags & qzrPixelFormat_t::flHasAlpha)) {
      mg.right = 1;
      (e2y <= 0 ? mg.top : mg.bottom) = 1;
    } else {
      mg.left = 1;
      (e2y > 0 ? mg.top : mg.bottom) = 1;
    }
    qzrImageBox_t px{}, cl{};
    image->viewboxToPixels({m_viewbox.x0, m_viewbox.y0, m_viewbox.x1, m_viewbox.y1}, px, cl);
    const bool top = cl.y0 != px.y0, bottom = cl.y1 != px.y1, left = cl.x0 != px.x0, right = cl.x1 != px.x1;
    const bool neg = sx < 0;
    // A side of the Viewbox cut by the image has no neighbouring tile pixels: no margin where it lands.
    if (near(angle, 0)) {
      if (top) mg.top = 0;
      if (bottom) mg.bottom = 0;
    } else if (near(angle, 180)) {
      if (top) mg.bottom = 0;
      if (bottom) mg.top = 0;
    } else if (near(angle, 90)) {
      if (top) mg.right = 0;
      if (bottom) mg.left = 0;
    } else {
      if (top) mg.left = 0;
      if (bottom) mg.right = 0;
    }
    // Says where the Viewbox's left side lands on the device. A half turn together with a mirror
    // in x brings it back to the left, so that counts as straight; a mirror alone or a half turn
    // alone swaps the sides, and a left side cut by the image then drops the right margin.
    const bool straight = (near(angle, 0) && !neg) || (near(angle, 180) && neg);
    const bool crossed = (near(angle, 0) && neg) || (near(angle, 180) && !neg);
    const bool down = (near(angle, 90) && !neg) || (near(angle, 270) && neg);
    if (straight) {
      if (left) mg.left = 0;
      if (right) mg.right = 0;
    } else if (crossed) {
      if (left) mg.right = 0;
      if (right) mg.left = 0;
    } else if (down) {
      if (left) mg.top = 0;
      if (right) mg.bottom = 0;
    } else {
      if (left) mg.bottom = 0;
      if (right) mg.top = 0;
    }
  }

  // One transformed tile, stamped at every position.
  const qzrRect_t whole{INT_MIN / 4, INT_MIN / 4, INT_MAX / 4, INT_MAX / 4};
  const qzrRect_t edges{mg.left, mg.top, mg.right, mg.bottom};
  qzrColorProfile* profile = dynamic_cast<qzrColorProfile*>(m_profile);
  qzrImageTransformedCached* c = nullptr;
  try {
    // The rect asked for is practically unlimited, so the copy holds the entire tile and does not
    // depend on the clip. Its limits are a quarter of the int range, which leaves its width of
    // about 2^30 within an int.
    c = qzrImageTransformedCachedGet(image, m_viewbox, m_viewport, t, f, whole, edges, profile, tag, state);
  } catch (const std::exception&) {
    return false;
  }
  struct Give {
    qzrImage* image;
    qzrImageTransformedCached* c;
    ~Give() { qzrImageTransformedRelease(image, c, true); }
  } give{image, c};
  if (c->coversNothing()) return true;
  xamlPoint_t o;
  c->deviceOffset(o);
  qzrBitmap& color = *c->m_deviceBase;
  qzrBitmap& cover = *c->m_coverageView;
  const bool alpha = (d.format->flags & qzrPixelFormat_t::flHasAlpha) != 0;
  // Tiles overlap at their seams: painted in one order of their device origins, so that every band
  // gives an overlapped pixel to the same tile. Tiles whose rect misses the clip are not kept.
  std::vector<uint64_t> origins;
  xamlPoint_t p;
  // The copy's pixels reach up to a pixel past the walker's widened box (rounding): ask for one more, so
  // that a band never misses a tile that a taller clip would paint.
  const xamlTiler::Margins wide{mg.left + 1, mg.top + 1, mg.right + 1, mg.bottom + 1};
  while (walker.next(p, wide)) {
    const int32_t ox = xamlRoundSat(p.x + o.x), oy = xamlRoundSat(p.y + o.y);
    // The sums are made in 64 bits because rounded positions may sit at the end of the int range.
    // A tile that merely touches the clip is dropped: origin -16 with width 16 ends at 0 and
    // misses a clip starting there.
    if (int64_t(ox) + cover.width <= r.left || ox >= r.right || int64_t(oy) + cover.height <= r.top || oy >= r.bottom)
      continue;
    origins.push_back(originKey(ox, oy));
  }
  std::sort(origins.begin(), origins.end());
  // Different walker positions can round to the same pixel origin. Sorting has put equal keys side
  // by side, which unique needs, so such a tile is painted once.
  origins.erase(std::unique(origins.begin(), origins.end()), origins.end());
  // The tile image's texture is made once and moved to each tile's origin, so its pixels are converted to
  // the band's format once a pass rather than once a tile. Textures the output makes itself, and those
  // over planes of fewer than 8 bits (patterns keep their phase), are made again for every tile.
  qzrColorMgr* colors = state->m_colors;
  bool movable = true;
  for (uint32_t i = 0; i < d.format->planeCount && i < qzrPixelFormat_t::maxPlanes; ++i) movable = movable && d.format->planes[i].depth() >= 8;
  struct Texture {
    qzrColorMgr* colors;
    qzrTexture* t = nullptr;
    ~Texture() {
      if (t) colors->textureRelease(t);
    }
  } shared{colors};
  // The scratch coverage of one tile, made once a pass and placed at each tile's rect.
  qzrBitmapFeral x(k.format, qzrRect_t{0, 0, cover.width + 32, cover.height}, true);
  // Into a band without alpha, where both the coverage and the tile mask are whole, a tile's scratch
  // would be set over the tile's whole rect: the tile is copied through a full coverage instead, and the
  // accumulated mask is set over runs of neighbouring tiles of a row at once (only the end of the paint
  // reads it).
  const bool wholeCoverage = !alpha && k.planeCount() > 0 && k.planes[0].isAllSet();
  // Both halves are needed for the copying path: a coverage with holes, or a tile that does not
  // fill its rect, has to go through the scratch mask.
  const bool wholeTile = wholeCoverage && allOnes(cover);
  qzrBitmapFeral full(k.format, qzrRect_t{0, 0, 1, 1}, false);
  full.setFull();
  const qzrRect_t kr = k.rect();
  qzrRect_t run{0, 0, 0, 0};
  // Writes the pending run into the accumulated mask. It has to be called before that mask is read
  // or written for a single tile, and once more after the last tile.
  auto flush = [&] {
    if (!run.isEmpty()) accumulated.rasterOp(full, run, run, 0xEE);
    run = {0, 0, 0, 0};
  };
  auto texture = [&]() -> qzrTexture* {
    if (movable && !shared.t) {
      shared.t = colors->textureImage(color, d.format, tag);
      if (!shared.t) throw cmnException(kDraw, "Texture creation failed");
      // Textures of another class cannot be moved to a new origin. The first one made shows this:
      // it is released, movable is cleared, and from then on this returns null, which sends
      // callers to paintCopy for each tile.
      if (!dynamic_cast<qzrTextureStaticImage*>(shared.t)) {
        colors->textureRelease(shared.t);
        shared.t = nullptr;
        movable = false;
      }
    }
    return shared.t;
  };
  // A row of whole tiles at one step, s columns apart with s no wider than a tile, leaves on each of
  // its pixels the tile that came last there: columns 0 to s - 1 of the tile image repeated, then the
  // last tile whole. The repeat is copied once a pass into a strip, and each such row is one copy from it
  // followed by its last tile.
  std::unique_ptr<qzrBitmapFeral> strip;
  int32_t stripStep = 0, stripTiles = 0;
  // The strip is built by copying plain stored pixels, so the texture has to match the tile's size
  // and each of its planes needs storage of its own. Other textures are stamped tile by tile.
  auto stripFits = [&](const qzrTexture& t) {
    if ((d.format->flags & qzrPixelFormat_t::flMultiResolution) || t.width != cover.width || t.height != cover.height)
      return false;
    for (uint32_t i = 0; i < t.planeCount(); ++i)
      if (!storedPlane(t.planes[i])) return false;
    return true;
  };
  // The coverage is known to be set inside its own rect, so a tile that reaches past it cannot
  // take the whole copy.
  auto inCoverage = [&](const qzrRect_t& a) {
    return a.left >= kr.left && a.top >= kr.top && a.right <= kr.right && a.bottom <= kr.bottom;
  };
  auto accumulate = [&](const qzrRect_t& a) {
    // Joins rects with the same rows that touch or overlap: 0 to 16 followed by 16 to 32 becomes 0
    // to 32. A rect on other rows, or beyond a gap, first writes out the current run.
    if (!run.isEmpty() && run.top == a.top && run.bottom == a.bottom && a.left <= run.right && a.right >= run.left) {
      run.left = std::min(run.left, a.left);
      run.right = std::max(run.right, a.right);
    } else {
      flush();
      run = a;
    }
  };
  auto tileRect = [&](uint64_t key) {
    const int32_t ox = originX(key), oy = originY(key);
    qzrRect_t a{ox, oy, ox + cover.width, oy + cover.height};
    qzrRectIntersect(a, r);
    return a;
  };
  constexpr size_t kStripRow = 4;  // fewer tiles are copied one by one
  for (size_t at = 0; at < origins.size(); ++at) {
    const uint64_t key = origins[at];
    const int32_t ox = originX(key), oy = originY(key);
    qzrRect_t rr = tileRect(key);
    if (rr.isEmpty()) continue;
    color.x = cover.x = ox;
    color.y = cover.y = oy;
    if (wholeTile && inCoverage(rr)) {
      if (qzrTexture* t = texture()) {
        // The tiles of this row that follow at one step.
        size_t end = at + 1;
        int32_t step = 0;
        if (stripFits(*t)) {
          for (; end < origins.size() && originY(origins[end]) == oy; ++end) {
            const int32_t gap = originX(origins[end]) - originX(origins[end - 1]);
            // The first gap sets the step and later ones have to equal it. It may not exceed the
            // tile's width, as the strip would then paint the columns that should stay free
            // between tiles.
            if (step ? gap != step : !(gap > 0 && gap <= cover.width)) break;
            if (!inCoverage(tileRect(origins[end]))) break;
            step = gap;
          }
        }
        if (end - at >= kStripRow) {
          const int32_t before = int32_t(end - at - 1);  // the tiles before the last
          // The strip is kept from row to row and rebuilt when the step differs or it holds too
          // few tiles.
          if (!strip || step != stripStep || stripTiles < before) {
            stripStep = step;
            // Made long enough for a row across the clip, so that later rows can reuse it: a clip
            // 100 wide at step 16 gives 6 + 2 = 8 tiles, or 128 columns. The division of INT32_MAX
            // keeps that estimate times the step within an int.
            stripTiles = std::max(before, int32_t(std::min<int64_t>((int64_t(r.right) - r.left) / step + 2, INT32_MAX / step)));
            strip = std::make_unique<qzrBitmapFeral>(d.format, qzrRect_t{0, 0, stripTiles * step, cover.height}, true);
            for (int32_t i = 0; i < stripTiles; ++i) {
              t->x = i * step;
              t->y = 0;
              // The tiles are laid left to right, so where two overlap the later one stays, as it
              // would when stamping them one by one. The last is cut at the strip's end.
              strip->stencil(full, *t, qzrRect_t{i * step, 0, std::min(i * step + cover.width, stripTiles * step), cover.height});
            }
          }
          strip->x = ox;
          strip->y = oy;
          const uint64_t last = origins[end - 1];
          const qzrRect_t lr = tileRect(last);
          // The strip supplies the row up to where the last tile begins. Origins 0, 15, 30 and 45
          // with tiles 16 wide give 3 tiles before the last: the strip covers 0 to 45 and the last
          // tile 45 to 61. The head is empty when the clip starts inside the last tile.
          qzrRect_t head{rr.left, rr.top, std::min(ox + before * step, lr.left), rr.bottom};
          qzrRectIntersect(head, r);
          if (!head.isEmpty()) d.stencil(full, *strip, head);
          t->x = originX(last);
          t->y = oy;
          d.stencil(full, *t, lr);
          accumulate(qzrRect_t{rr.left, rr.top, lr.right, rr.bottom});
          // The loop's own increment then moves on to the first tile that is not part of this row.
          at = end - 1;
          continue;
        }
        t->x = ox;
        t->y = oy;
        d.stencil(full, *t, rr);
        accumulate(rr);
        continue;
      }
    }
    // The general path reads and writes the accumulated mask directly, so runs still pending have
    // to be in it first.
    flush();
    // The scratch is placed at an aligned column at or before the tile's visible left edge; the 32
    // columns it has beyond the tile's width make room for that shift.
    x.x = xamlAlignLeft(rr.left, d.x);
    x.y = rr.top;
    x.erase(true);
    if (alpha) {
      // Pixels an earlier tile painted are not painted twice.
      x.rasterOp(accumulated, rr, rr, 0x33);
      // With alpha the scratch now holds the pixels not yet painted and inside the coverage;
      // without alpha it starts as a copy of the coverage. Either way the tile's own mask is then
      // combined in, and what remains is what gets painted.
      x.rasterOp(k, rr, rr, 0x88);
    } else {
      x.rasterOp(k, rr, rr, 0xCC);
    }
    x.rasterOp(cover, rr, rr, 0x88);
    if (x.hasContent()) {
      if (qzrTexture* t = texture()) {
        t->x = ox;
        t->y = oy;
        if (alpha)
          d.composite(x, *t, rr, opacity * m_opacity, mask);
        else
          d.stencil(x, *t, rr);
      } else {
        paintCopy(state, d, x, color, rr, opacity * m_opacity, mask, tag);
      }
    }
    // Adds the tile's mask to the pixels done. This has to follow the painting, because the tile
    // would otherwise be masked out by itself.
    accumulated.rasterOp(cover, rr, rr, 0xEE);
  }
  // The last run has no successor to push it out. Without this call its tiles would be missing
  // from the mask paintTiled combines into the coverage, and would be reported as unpainted.
  flush();
  return true;
}

// ---- Resource form --------------------------------------------------------------------------------------

xamlNode* xamlImageBrushRsc::clone(xamlStClone* state) { return new xamlImageBrushRsc(*this, state, key()); }

xamlNode* xamlImageBrushRsc::privatize() {
  // The copy comes first, since it reads this brush and takes references of its own on the parts;
  // after that release() can give up the one held for the caller.
  xamlNode* p = new xamlImageBrush(*this);
  release();
  return p;
}
