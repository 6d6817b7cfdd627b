// Glyphs: layout by the strike's metrics, bounds, copies, transform baking, band drawing through the job's
// glyph sources, and markup writing.
#include "markup/xaml_glyphs.h"

#include <algorithm>
#include <climits>

#include <cmath>
#include <exception>
#include <memory>

#include "fonts/faces/font.h"
#include "config/cfg_base.h"
#include "foundation/core/error_log.h"
#include "foundation/opc/opc_part.h"
#include "foundation/xml/xml_name.h"
#include "foundation/xml/xml_writer.h"
#include "markup/xaml_brush.h"
#include "markup/xaml_child_refs.h"
#include "markup/xaml_image_brush.h"
#include "markup/xaml_matrix.h"
#include "markup/xaml_path.h"
#include "markup/xaml_path_geometry.h"
#include "markup/xaml_services.h"
#include "markup/xaml_states.h"
#include "raster/color/color_mgr.h"
#include "raster/memory/bitmap_storage.h"

namespace {

const char* const kFlatten = "xamlGlyphs::glyphsFlatten";
const char* const kCtor = "xamlGlyphs::xamlGlyphs";
const char* const kRescope = "xamlGlyphs::rescope";

}  // namespace

void xamlGlyphs::FaceUse::end() noexcept {
  // Order matters: the strike is deactivated while it still exists, then deleted, and the face it
  // was made from is given back last. The exception is swallowed because letting it out of a
  // noexcept method would end the program.
  if (strike && active) {
    try {
      strike->deactivate();
    } catch (const std::exception&) {
    }
  }
  active = false;
  qzrFontStrikeDelete(strike);
  if (face) font->unrefFace(face);
}

void xamlToFontMatrix(const xamlMatrix_t& m, qzrFontMatrix_t& out) noexcept {
  out = qzrFontMatrix_t{};
  if (!m.identity) out.set(m.m11, m.m12, m.m21, m.m22, m.dx, m.dy);
}

// ---- Construction -----------------------------------------------------------------------------------

xamlGlyphs::xamlGlyphs(const xamlGlyphs& o, xamlStClone* st)
    : xamlElement(xamlIdGlyphs), m_services(o.m_services) {
  // The copy starts unmarked but inherits the placed and baked flags, so m_placements has to be
  // copied with them: a run flagged as placed is not laid out again.
  m_flags = o.m_flags & ~static_cast<uint32_t>(xamlNodeMarked);
  m_box = o.m_box;
  m_bidiLevel = o.m_bidiLevel;
  m_opacity = o.m_opacity;
  m_sideways = o.m_sideways;
  m_style = o.m_style;
  m_emSize = o.m_emSize;
  m_originX = o.m_originX;
  m_originY = o.m_originY;
  m_indices = o.m_indices;
  m_text = o.m_text;
  m_faceIndex = o.m_faceIndex;
  m_placements = o.m_placements;
  m_deviceFontName = o.m_deviceFontName;
  try {
    auto brush = [st](const char16_t* k) { return st->findBrush(k); };
    auto matrix = [st](const char16_t* k) { return st->findMatrix(k); };
    auto geometry = [st](const char16_t* k) { return st->findGeometry(k); };
    m_fill = xamlCopyChild(o.m_fill, st, brush, kCtor, "Failed to resolve fill brush; nm: %ls", true);
    m_mask = xamlCopyChild(o.m_mask, st, brush, kCtor, "Failed to resolve opacity mask; nm: %ls", true);
    m_transform =
        static_cast<xamlMatrix*>(xamlCopyChild(o.m_transform, st, matrix, kCtor, "Failed to resolve transform matrix; nm: %ls", false));
    m_clip = static_cast<xamlGeometry*>(xamlCopyChild(o.m_clip, st, geometry, kCtor, "Failed to resolve clip; nm: %ls", false));
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the children copied so far are
    // given back here. Font references are taken after the try block, so none are outstanding at
    // this point.
    xamlDropCounted(m_fill);
    xamlDropCounted(m_mask);
    xamlDeletePrivate(m_transform);
    xamlDeletePrivate(m_clip);
    throw;
  }
  m_font = o.m_font;
  m_deviceFont = o.m_deviceFont;
  if (m_font) m_font->addRef(1);
  if (m_deviceFont) m_deviceFont->addRef(1);
}

xamlGlyphs::~xamlGlyphs() {
  xamlDropCounted(m_fill);
  xamlDropCounted(m_mask);
  xamlDeletePrivate(m_transform);
  xamlDeletePrivate(m_clip);
  if (m_font) m_font->release(1);
  if (m_deviceFont) m_deviceFont->release(1);
  m_fill = m_mask = nullptr;
  m_transform = nullptr;
  m_clip = nullptr;
  m_font = m_deviceFont = nullptr;
}

void xamlGlyphs::setFill(xamlNode* brush) {
  // Takes over the brush; setting the one already held must not drop it. The cached content flags
  // depend on the fill and are cleared so that contentFlags() works them out again.
  if (brush != m_fill) xamlDropCounted(m_fill);
  m_fill = brush;
  m_flags &= ~static_cast<uint32_t>(xamlNodeContentMask);
}

// Moves ownership to the caller. The members are nulled so that the destructor does not give back
// what was handed out. The transform and the fonts stay with the run.
void xamlGlyphs::takeProperties(xamlNode*& fill, xamlNode*& clip, xamlNode*& mask) noexcept {
  fill = m_fill;
  clip = m_clip;
  mask = m_mask;
  m_fill = m_mask = nullptr;
  m_clip = nullptr;
  m_flags &= ~static_cast<uint32_t>(xamlNodeContentMask);
}

xamlNode* xamlGlyphs::clone(xamlStClone* state) { return new xamlGlyphs(*this, state); }
xamlNode* xamlGlyphs::copy() { return new xamlGlyphs(*this, nullptr); }

xamlNode* xamlGlyphsRsc::clone(xamlStClone* state) { return new xamlGlyphsRsc(*this, state, m_key.c_str()); }
xamlNode* xamlGlyphsRsc::copy() { return new xamlGlyphsRsc(*this, nullptr, m_key.c_str()); }
xamlNode* xamlGlyphsRsc::privatize() {
  // The result is a plain run without the key. It is made before release(), so a constructor that
  // throws leaves this resource's references as they were.
  xamlNode* p = new xamlGlyphs(static_cast<const xamlGlyphs&>(*this), nullptr);
  release();
  return p;
}

// ---- Fonts --------------------------------------------------------------------------------------------

qzrFont* xamlGlyphs::font() const {
  opcPart* part = m_deviceFont ? m_deviceFont : m_font;
  return part ? m_services->fontOf(part) : nullptr;
}

qzrFontStrike* xamlGlyphs::makeStrike(qzrFontFace& face, const xamlMatrix_t& m, bool outline) const {
  qzrFontRip* rip = face.font().rip();
  if (!rip) return nullptr;
  qzrFontMatrix_t fm;
  xamlToFontMatrix(m, fm);
  return qzrFontStrike::create(face, *rip, fm, m_emSize, m_style, m_sideways, uint32_t(m_bidiLevel) & 1, outline);
}

xamlRect_t xamlGlyphs::glyphBox(qzrFontFace& face, qzrFontStrike& strike, uint16_t glyph) {
  float b[4];
  face.getGlyphBox(glyph, b);
  const float s = strike.emSize(), e = strike.emboldening();
  // The emboldening widens the scaled box on every side before the transform, so it is transformed
  // too: em 10, emboldening 0.5 and a box from 0 to 0.6 give -0.5 to 6.5. The result is relative
  // to the glyph's origin.
  float r[4] = {b[0] * s - e, b[1] * s - e, b[2] * s + e, b[3] * s + e};
  if (!strike.transform().identity) strike.transform().transformRect(r);
  return {r[0], r[1], r[2], r[3]};
}

// ---- Layout -------------------------------------------------------------------------------------------

void xamlGlyphs::glyphsFlatten() {
  // Layout runs once and works in the run's own coordinates, so a baked run that was never placed
  // is an error. A run without a font counts as placed with no glyphs and is not tried again.
  if (m_flags & flagPlaced) return;
  if (m_flags & flagBaked) throw cmnException(kFlatten, "Cannot flatten after transforming!");
  m_placements.clear();
  FaceUse use;
  use.font = font();
  if (!use.font) {
    m_flags |= flagPlaced;
    return;
  }
  use.face = use.font->refFace(m_faceIndex);
  // The identity strike gives metrics in the run's own units; computeBounds() or bakeTransform()
  // brings in the transform later.
  use.strike = makeStrike(*use.face, xamlMatrix_t::Identity(), false);
  if (!use.strike) throw cmnException(kFlatten, "Failed to create font strike");
  qzrFontFace& face = *use.face;
  qzrFontStrike& strike = *use.strike;
  const uint32_t glyphCount = face.reader().glyphCount();
  const float em = m_emSize;
  // An odd bidi level means right-to-left. The sign applies to explicit advances and u offsets;
  // the strike's own advances are added as they come.
  const float d = (m_bidiLevel & 1) ? -1.0f : 1.0f;
  float pen = m_originX;
  // A leading {} is the markup's escape, not text, and is skipped.
  size_t c = (m_text.size() >= 2 && m_text[0] == u'{' && m_text[1] == u'}') ? 2 : 0;
  auto place = [&](uint16_t g, float u, float v, float& advance) {
    float o[2];
    strike.getGlyphMetrics(g, advance, o);
    xamlGlyphPlacement_t p;
    p.glyph = g;
    // Offsets are hundredths of the em: with em 20, u = 50 moves the glyph 10 units in the reading
    // direction, and v = 25 raises it by 5, since y grows downwards. They shift this glyph only,
    // not the pen.
    p.x = u * em * d * 0.01f + pen + o[0];
    p.y = m_originY + o[1] - v * em * 0.01f;
    p.box = glyphBox(face, strike, g);
    p.box = {p.box.x0 + p.x, p.box.y0 + p.y, p.box.x1 + p.x, p.box.y1 + p.y};
    m_placements.push_back(p);
  };
  for (const xamlGlyphIndex_t& e : m_indices) {
    float advance = 0;
    if (e.flags & xamlGlyphIndex_t::flagGlyph) {
      if (e.glyph >= glyphCount) {
        const std::u16string name = use.font->uri() ? use.font->uri() : u"";
        use.end();
        cmnErrorLog::Add(5, 1, 2, kFlatten, "[M5.4]: Glyph index 0x%04X is out of range for font %ls",
                         uint32_t(e.glyph), name.c_str());
      }
      place(e.glyph, e.uOffset, e.vOffset, advance);
    } else if (c < m_text.size()) {
      place(strike.getGlyphID(m_text[c]), e.uOffset, e.vOffset, advance);
    }
    // Past the end of the text an entry without a glyph index places nothing; its advance still counts.
    if (e.flags & xamlGlyphIndex_t::flagAdvance)
      pen = e.advance * em * d * 0.01f + pen;
    else
      pen += advance;
    // The text cursor moves by the entry's code units whatever was placed: an entry for 2 units
    // and one glyph skips both characters, and the next entry starts after them.
    c += e.codeUnits;
  }
  for (; c < m_text.size(); ++c) {
    float advance = 0;
    place(strike.getGlyphID(m_text[c]), 0, 0, advance);
    pen += advance;
  }
  use.end();
  // Set only once everything is placed: after an exception the next call clears the partial list
  // and starts over.
  m_flags |= flagPlaced;
}

// ---- Node slots ---------------------------------------------------------------------------------------

xamlRect_t& xamlGlyphs::computeBounds(const xamlMatrix_t& m0, const xamlRect_t& clip, xamlRect_t& out) {
  glyphsFlatten();
  xamlRect_t r = xamlRect_t::empty();
  for (const xamlGlyphPlacement_t& p : m_placements) r.unite(p.box);
  // Baked boxes already hold the run's own transform, and applying it again would move them twice,
  // so only m0 is used for them.
  xamlMatrix_t m = (m_flags & flagBaked) ? m0 : underTransform(m0);
  if (!m.identity && !r.isEmpty()) m.transformRect(r);
  if (m_clip) {
    xamlRect_t c;
    m_clip->computeBounds(m, clip, c);
    r.intersect(c);
  } else {
    r.intersect(clip);
  }
  // Each step narrows r and hands it on as the clip for the next, so the mask and the fill are
  // asked only about the area still left, and not at all once it is empty.
  if (m_mask && !r.isEmpty()) {
    xamlRect_t b;
    m_mask->computeBounds(m, r, b);
    r.intersect(b);
  }
  if (m_fill && !r.isEmpty()) {
    xamlRect_t b;
    m_fill->computeBounds(m, r, b);
    r.intersect(b);
  }
  // draw() frames its work with m_box, so the bounds have to be computed for the final position
  // before drawing.
  m_box = r;
  out = r;
  return out;
}

void xamlGlyphs::bakeTransform(const xamlMatrix_t& m0) {
  if (m_flags & flagBaked) return;
  glyphsFlatten();  // the last chance: placements stay in the run's own coordinates
  const xamlMatrix_t m = underTransform(m0);
  // Only the boxes move. The origins p.x and p.y stay untransformed because draw() hands them to
  // the glyph source together with the matrix stored below; moving them too would apply it twice.
  if ((m_flags & flagPlaced) && !m.identity)
    for (xamlGlyphPlacement_t& p : m_placements) m.transformRect(p.box);
  // Shared resources have to become private first: baking works on the fill, mask and clip in
  // place, and other users of the same resource would be affected as well.
  privatizeResources(0xFFFF);
  if (m_fill) m_fill->bakeTransform(m);
  if (m_mask) m_mask->bakeTransform(m);
  if (m_clip) m_clip->bakeTransform(m);
  xamlDeletePrivate(m_transform);
  m_transform = new xamlMatrix(m);
  m_flags |= flagBaked;
}

bool xamlGlyphs::collectPageParts(xamlPartCollector* c) {
  if (m_fill && !m_fill->collectPageParts(c)) return false;
  if (m_mask && !m_mask->collectPageParts(c)) return false;
  opcPart* part = m_deviceFont ? m_deviceFont : m_font;
  // Only the first mark returns 1, so a part used by several runs is collected once. Later marks
  // still count, since the last-reference test compares them with the reference count.
  if (part && part->markAdd() == 1) return c->collect(part);
  return true;
}

bool xamlGlyphs::prepareBrushes(xamlStOptimize* state) {
  const cfgBase* config = state ? state->m_config : nullptr;
  if (m_fill && m_fill->type() == xamlIdVisualBrush && !m_fill->prepareBrushes(state)) return false;
  xamlImageBrush::privatizeConverting(m_fill, config);
  if (m_mask && m_mask->type() == xamlIdVisualBrush) return m_mask->prepareBrushes(state);
  xamlImageBrush::privatizeConverting(m_mask, config);
  return true;
}

void xamlGlyphs::privatizeResources(uint32_t mask) {
  auto swap = [&](xamlNode*& n) {
    if (!n) return;
    // A shared brush is replaced only if its content meets the mask; 0xFFFF also takes in the
    // transform, and the clip whatever its content. If privatize() returns null the shared node
    // stays. The call after it reaches resources nested in the brush.
    if (n->isResource() && (n->contentFlags(false) & mask)) {
      if (xamlNode* p = n->privatize()) n = p;
    }
    n->privatizeResources(mask);
  };
  swap(m_fill);
  swap(m_mask);
  if (m_transform && m_transform->isResource() && mask == 0xFFFF)
    if (xamlNode* p = m_transform->privatize()) m_transform = static_cast<xamlMatrix*>(p);
  if (m_clip && m_clip->isResource() && (mask == 0xFFFF || (m_clip->contentFlags(false) & mask)))
    if (xamlNode* p = m_clip->privatize()) m_clip = static_cast<xamlGeometry*>(p);
}

bool xamlGlyphs::isInvisible(const xamlMatrix_t& m) {
  if (xamlNode::isInvisible(m)) return true;
  return m_fill && m_fill->opacity() == 0.0f;
}

void xamlGlyphs::collectSubtreeParts(xamlStWrite* state) {
  opcPart* part = m_deviceFont ? m_deviceFont : m_font;
  // Equal counts mean that no unmarked reference to the part is left. With 3 references and 2
  // marks it is not listed yet.
  if (part && uint32_t(part->refCount()) == part->markCount()) state->listPart(part);
  if (m_mask) m_mask->collectSubtreeParts(state);
  if (m_fill) m_fill->collectSubtreeParts(state);
}

void xamlGlyphs::collectResources(TrackSet& used) {
  if (m_transform && m_transform->isResource()) trackAdd(used, m_transform);
  for (xamlNode* n : {m_mask, static_cast<xamlNode*>(m_clip), m_fill}) {
    if (!n) continue;
    if (n->isResource()) trackAdd(used, n);
    n->collectResources(used);
  }
}

uint16_t xamlGlyphs::contentFlags(bool recompute) {
  // A zero cache means unknown: the text bit goes into every computed result, so a computed value
  // is not zero.
  if (!recompute && (m_flags & xamlNodeContentMask)) return static_cast<uint16_t>(m_flags & xamlNodeContentMask);
  uint16_t f = xamlContentText;
  if (m_fill) f |= m_fill->contentFlags(recompute);
  if (m_mask)
    f |= m_mask->contentFlags(recompute) | xamlContentTransparency;
  else if (m_opacity != 1.0f)
    f |= xamlContentTransparency;
  if (m_clip) f |= m_clip->contentFlags(recompute);
  if (!(m_flags & xamlNodeInserted)) f |= xamlContentPageText;
  if (m_flags & flagStroked) f |= xamlContentStroke;  // outlined text, copies included
  setContentFlags(f);
  return f;
}

void xamlGlyphs::addRef() {
  // Counts what the run shares: its font part, mask and fill, but not the transform or clip.
  // release() must undo exactly this set, with the same choice of font.
  if (opcPart* part = m_deviceFont ? m_deviceFont : m_font) part->addRef(1);
  if (m_mask) m_mask->addRef();
  if (m_fill) m_fill->addRef();
}

void xamlGlyphs::release() {
  if (opcPart* part = m_deviceFont ? m_deviceFont : m_font) part->release(1);
  if (m_mask) m_mask->release();
  if (m_fill) m_fill->release();
}

void xamlGlyphs::rescope(xamlStClone* st) {
  xamlRescopeChild(st, m_fill, &xamlStClone::findBrush, kRescope, "Failed to resolve fill brush; nm: %ls");
  xamlRescopeChild(st, m_mask, &xamlStClone::findBrush, kRescope, "Failed to resolve opacity mask; nm: %ls");
  xamlRescopeChild(st, m_transform, &xamlStClone::findMatrix, kRescope, "Failed to resolve transform matrix; nm: %ls");
  xamlRescopeChild(st, m_clip, &xamlStClone::findGeometry, kRescope, "Failed to resolve clip; nm: %ls");
  if (m_fill) m_fill->rescope(st);
  if (m_mask) m_mask->rescope(st);
}

// ---- Drawing ------------------------------------------------------------------------------------------

namespace {
constexpr int32_t kHintMargin = 2;  // pixels around a placement's box that its hinted glyph may reach
int32_t widened(int32_t v, int32_t by) noexcept {
  // The sum is taken in 64 bits because the edges may already be saturated: 2147483647 + 2 clamps
  // back to 2147483647 instead of overflowing.
  return int32_t(std::clamp<int64_t>(int64_t{v} + by, INT32_MIN, INT32_MAX));
}
}  // namespace

void xamlGlyphs::draw(const qzrRect_t& band, xamlStDraw* state, qzrBitmap* accumulator, qzrBitmap* bandBitmap) {
  if (!m_fill || !bandBitmap) return;
  uint32_t tag = xamlElementTagWord(1, contentFlags(false));
  xamlElementBand frame(state);
  if (!frame.begin(band, m_box, m_clip, bandBitmap)) return;
  const qzrRect_t& o = frame.rect;
  const qzrBitmap* k = frame.outerMask;
  xamlGlyphSources* sources = m_services->glyphSources();
  FaceUse use;
  use.font = font();
  if (!use.font || !sources) return;
  use.face = use.font->refFace(m_faceIndex);

  const qzrRect_t wide{xamlAlignLeft(o.left, bandBitmap->x), o.top, o.right, o.bottom};
  std::unique_ptr<qzrBitmap> coverage;
  try {
    coverage = std::make_unique<qzrBitmapFeral>(state->m_maskFormat, wide, true);
    // Fresh storage holds anything: the glyphs OR their ink into a clear coverage.
    coverage->erase(false);
  } catch (const cmnException&) {
    cmnErrorLog::Add(7, 5, 1, "xamlGlyphs::draw", "Failed to allocate bitmap for glyphs drawing");
    return;
  }
  // Only the run's own matrix is used here; an outer transform takes effect only if
  // bakeTransform() has merged it into m_transform beforehand.
  const xamlMatrix_t m = m_transform ? m_transform->matrix() : xamlMatrix_t::Identity();
  use.strike = makeStrike(*use.face, m, false);
  if (!use.strike) return;
  use.strike->activate();
  // Set after activate() returns, so that end() does not deactivate a strike whose activation
  // threw.
  use.active = true;
  const cmnOtf& reader = use.face->reader();
  for (const xamlGlyphPlacement_t& p : m_placements) {
    // Hinting may move a glyph's edges a pixel beyond its box: a band that only such a row reaches
    // still draws the glyph, so bands put together equal the whole page.
    const qzrRect_t b{widened(xamlFloorSat(p.box.x0), -kHintMargin), widened(xamlFloorSat(p.box.y0), -kHintMargin),
                      widened(xamlCeilSat(p.box.x1), kHintMargin), widened(xamlCeilSat(p.box.y1), kHintMargin)};
    // A box whose y1 is 99.3 is widened to 102, so a band starting at 101 still draws that glyph
    // and one starting at 102 does not.
    if (!qzrRectOverlaps(b, o) || !reader.hasGlyph(p.glyph)) continue;
    xamlGlyphSource* g = sources->getGlyph(*use.strike, p.glyph);
    if (!g) continue;
    // Returns the glyph source at the end of each pass, also when draw() throws. It holds g by
    // reference because releaseGlyph() takes the pointer that way.
    struct Give {
      xamlGlyphSources* s;
      qzrFontStrike& k;
      xamlGlyphSource*& g;
      ~Give() { s->releaseGlyph(k, g); }
    } give{sources, *use.strike, g};
    g->draw(*coverage, o, state, m, {p.x, p.y});
  }
  // Applied once after all glyphs, so that the outer mask acts on the run's combined ink.
  if (k) coverage->rasterOp(*k, o, o, 0x88);
  // The state gets the face while this use still holds its own reference, which end() gives back
  // next.
  state->holdFace(use.font, use.face);
  use.end();
  if (!coverage->hasContent()) return;
  std::unique_ptr<qzrBitmap> mask;
  xamlDrawOpacityMask(m_mask, o, state, *coverage, mask);
  xamlPaintThroughCoverage(static_cast<xamlBrush*>(m_fill), o, state, *coverage, mask.get(), m_opacity, *bandBitmap,
                           &tag, accumulator, this);
}

// ---- Writing ------------------------------------------------------------------------------------------

void xamlGlyphs::AppendIndices(cmnString& out, const std::vector<xamlGlyphIndex_t>& indices) {
  // An entry is written as (units:glyphs)index,advance,u,v. A cluster of 2 units and 1 glyph with
  // index 42, advance 55, no u and v 10 gives (2:1)42,55,,10. An entry with nothing set still gets
  // its semicolon, which keeps later entries matched to their characters.
  for (size_t i = 0; i < indices.size(); ++i) {
    const xamlGlyphIndex_t& e = indices[i];
    if (i) out.appendChar(u';');
    if (e.flags & xamlGlyphIndex_t::flagCluster) {
      out.appendChar(u'(');
      out.appendInt(e.codeUnits);
      if (e.flags & xamlGlyphIndex_t::flagGlyphCount) {
        out.appendChar(u':');
        out.appendInt(e.glyphCount);
      }
      out.appendChar(u')');
    }
    if (e.flags & xamlGlyphIndex_t::flagGlyph) out.appendInt(e.glyph);
    // Absent numbers are written empty before a present one and left out at the end.
    const bool has[3] = {(e.flags & xamlGlyphIndex_t::flagAdvance) != 0, (e.flags & xamlGlyphIndex_t::flagUOffset) != 0,
                         (e.flags & xamlGlyphIndex_t::flagVOffset) != 0};
    const float value[3] = {e.advance, e.uOffset, e.vOffset};
    int last = -1;
    for (int j = 0; j < 3; ++j)
      if (has[j]) last = j;
    for (int j = 0; j <= last; ++j) {
      out.appendChar(u',');
      if (has[j]) out.appendFloat(value[j]);
    }
  }
}

bool xamlGlyphs::write(xamlStWrite* st) {
  try {
    xmlNamespace* fixed = st->ns(xmlNsXps);
    xmlNamespace* keyNs = st->ns(xmlNsResourceKey);
    xmlAttributes attrs(24);
    if (m_bidiLevel != 0) st->addInteger(attrs, u"BidiLevel", nullptr, m_bidiLevel);
    // Attributes have to be complete before the element begins, so the fill, mask and clip are
    // first tried as attributes. The flags record which succeeded; the others follow as child
    // elements.
    const bool fillAttr = m_fill && m_fill->isShareable() &&
                          static_cast<xamlBrush*>(m_fill)->writeValue(st, attrs, u"Fill", nullptr) != nullptr;
    if (m_opacity != 1.0f) st->addFloat(attrs, u"Opacity", nullptr, m_opacity);
    const bool maskAttr = m_mask && m_mask->isResource();
    if (maskAttr) {
      st->addResourceRef(attrs, u"OpacityMask", nullptr, m_mask);
      // A reference does not write the mask's subtree, so its parts are collected here instead.
      if (st->m_flags & xamlStWrite::flagLastRefs) m_mask->collectSubtreeParts(st);
    }
    st->addFloat(attrs, u"FontRenderingEmSize", nullptr, m_emSize);
    st->addFloat(attrs, u"OriginX", nullptr, m_originX);
    st->addFloat(attrs, u"OriginY", nullptr, m_originY);
    if (m_sideways) st->addBoolean(attrs, u"IsSideways", nullptr, true);
    if (!m_indices.empty()) {
      cmnString text{size_t(0)};
      AppendIndices(text, m_indices);
      attrs.add(u"Indices", nullptr, text.c_str(), false, true);
    }
    if (!m_text.empty()) st->addString(attrs, u"UnicodeString", nullptr, m_text.c_str());
    // 0 is the default and stays unwritten; the upper limit keeps the table index in range.
    if (m_style != 0 && m_style < 4) {
      static constexpr const char16_t* kNames[] = {u"None", u"BoldSimulation", u"BoldItalicSimulation",
                                                   u"ItalicSimulation"};
      st->addString(attrs, u"StyleSimulations", nullptr, kNames[m_style]);
    }
    if (m_transform) {
      if (m_transform->isResource())
        st->addResourceRef(attrs, u"RenderTransform", nullptr, m_transform);
      else
        st->addMatrix(attrs, u"RenderTransform", nullptr, m_transform->matrix());
    }
    // The abbreviated syntax has no place for a transform, so a private clip that has one is
    // written as a child element.
    const bool clipAttr = m_clip && (m_clip->isResource() || (!m_clip->transform() && m_clip->isAbbreviable()));
    if (clipAttr) {
      if (m_clip->isResource()) {
        st->addResourceRef(attrs, u"Clip", nullptr, m_clip);
      } else {
        cmnString text{size_t(0)};
        // Even-odd is the default of the abbreviated syntax; F1 selects the nonzero rule.
        if (m_clip->fillRule() != xamlFillEvenOdd) text.append(u"F1 ");
        m_clip->appendAbbreviated(text);
        attrs.add(u"Clip", nullptr, text.c_str(), false, true);
      }
    }
    const char16_t* k = isResource() ? key() : nullptr;
    if (k) st->addString(attrs, u"Key", keyNs, k);
    opcPart* part = m_deviceFont ? m_deviceFont : m_font;
    if (m_deviceFont) {
      if (!m_deviceFontName.empty()) st->addString(attrs, u"DeviceFontName", nullptr, m_deviceFontName.c_str());
      st->addString(attrs, u"FontUri", nullptr, m_deviceFont->name());
    } else if (m_font) {
      cmnString uri{size_t(0)};
      uri.append(m_font->name());
      // Face 0 is implied; face 2 of a font collection is written as the suffix #2.
      if (m_faceIndex) {
        uri.appendChar(u'#');
        uri.appendFormat(u"%u", m_faceIndex);
      }
      attrs.add(u"FontUri", nullptr, uri.c_str(), false, true);
    }
    if (part && (st->m_flags & xamlStWrite::flagLastRefs) && uint32_t(part->refCount()) == part->markCount())
      st->listPart(part);
    // The private attribute only when the configuration asks for it, with its namespace declared.
    const bool lastRef = st->m_config && st->m_config->lastRef() && st->addLastRef(attrs);
    // The list belongs to the write state, which outlives this element: parts left in it would
    // carry over to elements written later.
    if (!lastRef) st->m_parts.clear();
    xmlNamespace* declare[3] = {fixed, k ? keyNs : nullptr, lastRef ? st->ns(12) : nullptr};
    xmlWriter* w = st->m_writer;
    if (!w->beginElement(u"Glyphs", fixed, std::span<xmlNamespace* const>(declare, 3), &attrs)) return false;
    auto property = [&](const char16_t* name, xamlNode* child) {
      return w->beginElement(name, fixed) && child->write(st) && w->endElement(name, fixed);
    };
    if (m_clip && !clipAttr && !property(u"Glyphs.Clip", m_clip)) return false;
    if (m_mask && !maskAttr && !property(u"Glyphs.OpacityMask", m_mask)) return false;
    if (m_fill && !fillAttr && !property(u"Glyphs.Fill", m_fill)) return false;
    return w->endElement(u"Glyphs", fixed);
  } catch (const std::exception&) {
    return false;
  }
}
