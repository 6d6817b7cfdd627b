// Faces (a font's face with its reader, every answer guarded) and strikes (one face at one size,
// transform and style, with what each font rip needs to make its glyphs).
#include <cmath>
#include <new>

#include "fonts/engine/records.h"
#include "fonts/faces/font.h"
#include "foundation/core/error_log.h"
#include "platform/pal.h"

// ---- Matrix ---------------------------------------------------------------------------------------

void qzrFontMatrix_t::set(float a, float b, float c, float d, float x, float y) noexcept {
  m11 = a, m12 = b, m21 = c, m22 = d, dx = x, dy = y;
  // The flag is recomputed from exact float comparisons, so a residue as small as 1e-7 in one term
  // keeps the full arithmetic in prepend and transformRect. Changing a member without going
  // through set would leave it stale.
  identity = a == 1 && b == 0 && c == 0 && d == 1 && x == 0 && y == 0;
}

// With row vectors this is the product o times this matrix, so o's offset also passes through this
// matrix before dx and dy are added. The arguments are worked out before set writes anything, so
// updating in place is sound.
void qzrFontMatrix_t::prepend(const qzrFontMatrix_t& o) noexcept {
  if (o.identity) return;
  if (identity) {
    *this = o;
    return;
  }
  set(o.m11 * m11 + o.m12 * m21, o.m11 * m12 + o.m12 * m22, o.m21 * m11 + o.m22 * m21, o.m21 * m12 + o.m22 * m22,
      o.dx * m11 + o.dy * m21 + dx, o.dx * m12 + o.dy * m22 + dy);
}

// All four corners are needed because a rotation or shear can make any of them the extreme. For
// example, {0, 0, 10, 10} under {0, -1, 1, 0, 0, 0} becomes {0, -10, 10, 0}. Under identity the
// rectangle returns untouched, even if its corners are not in order.
void qzrFontMatrix_t::transformRect(float r[4]) const noexcept {
  if (identity) return;
  const float xs[2] = {r[0], r[2]}, ys[2] = {r[1], r[3]};
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (float x : xs)
    for (float y : ys) {
      const float tx = x * m11 + y * m21 + dx, ty = x * m12 + y * m22 + dy;
      x0 = std::fmin(x0, tx), x1 = std::fmax(x1, tx), y0 = std::fmin(y0, ty), y1 = std::fmax(y1, ty);
    }
  r[0] = x0, r[1] = y0, r[2] = x1, r[3] = y1;
}

// ---- Face -----------------------------------------------------------------------------------------

qzrFontFace::qzrFontFace(qzrFont& font, const uint8_t* data, size_t length, const uint8_t* directory, uint32_t index)
    : m_font(font), m_reader(font.uri(), data, length, directory, 0), m_index(index) {}

// The rip is told first, while the face and its strikes are still whole. The loop rereads the back
// of the list each time because each deletion changes the vector.
qzrFontFace::~qzrFontFace() {
  m_font.rip()->forgetFace(*this);
  while (!m_strikes.empty()) {
    qzrFontStrike* s = m_strikes.back();
    delete s;  // the strike takes itself off the list
  }
}

namespace {
// The explicit throw keeps the noreturn promise even if the log call returns.
[[noreturn]] void badGlyph(const char* source, uint32_t glyph, const qzrFontFace& face) {
  cmnErrorLog::Add(9, 6, 2, source, "Caught exception referencing glyphID 0x%04X in %ls#%d; possible bad font", glyph,
                   face.font().uri(), int(face.faceIndex()));
  throw cmnException(source, "Caught exception referencing glyphID 0x%04X in %ls#%d; possible bad font", glyph,
                     face.font().uri(), int(face.faceIndex()));
}
}  // namespace

// The reader's own exception is dropped, and the report is made after the handler has ended, so
// callers see a single error naming the code, font and face.
uint16_t qzrFontFace::getGlyphID(uint16_t code) const {
  try {
    return m_reader.getGlyphID(code, true);
  } catch (...) {
  }
  cmnErrorLog::Add(9, 6, 2, "qzrFontFace::getGlyphID", "Caught exception looking up U+%04X in %ls#%d; possible bad font",
                   uint32_t(code), m_font.uri(), int(m_index));
  throw cmnException("qzrFontFace::getGlyphID", "Caught exception looking up U+%04X in %ls#%d; possible bad font",
                     uint32_t(code), m_font.uri(), int(m_index));
}

void qzrFontFace::getGlyphBox(uint16_t glyph, float box[4]) const {
  // Past the glyph count is a bad glyph reference even where the reader answers with defaults.
  if (glyph >= m_reader.glyphCount()) badGlyph("qzrFontFace::getGlyphBox", glyph, *this);
  try {
    m_reader.getGlyphBox(glyph, box);
    // Negating both y values turns the reader's y-up box into the y-down one promised to callers:
    // a top of 0.7 becomes -0.7.
    box[1] = -box[1];
    box[3] = -box[3];
    return;
  } catch (...) {
  }
  badGlyph("qzrFontFace::getGlyphBox", glyph, *this);
}

void qzrFontFace::getGlyphOrigin(uint16_t glyph, bool sideways, bool rightToLeft, float origin[2]) const {
  // Past the glyph count is a bad glyph reference even where the reader answers with defaults.
  if (glyph >= m_reader.glyphCount()) badGlyph("qzrFontFace::getGlyphOrigin", glyph, *this);
  try {
    m_reader.getGlyphOrigin(glyph, sideways, rightToLeft, origin);
    return;
  } catch (...) {
  }
  badGlyph("qzrFontFace::getGlyphOrigin", glyph, *this);
}

float qzrFontFace::getGlyphWidth(uint16_t glyph, bool vertical, bool rightToLeft) const {
  // Past the glyph count is a bad glyph reference even where the reader answers with defaults.
  if (glyph >= m_reader.glyphCount()) badGlyph("qzrFontFace::getGlyphWidth", glyph, *this);
  try {
    return m_reader.getGlyphWidth(glyph, vertical, rightToLeft);
  } catch (...) {
  }
  badGlyph("qzrFontFace::getGlyphWidth", glyph, *this);
}

// ---- Strike ---------------------------------------------------------------------------------------

qzrFontStrike* qzrFontStrike::create(qzrFontFace& face, qzrFontRip& rip, const qzrFontMatrix_t& renderTransform,
                                     float emSize, int32_t style, bool sideways, uint32_t rightToLeft,
                                     bool outlineWanted) noexcept {
  qzrFontStrike* s = new (std::nothrow) qzrFontStrike(face, rip);
  if (!s) return nullptr;
  try {
    face.m_strikes.push_back(s);
  } catch (...) {
    // The strike is not in the list yet, so its destructor finds nothing to erase but still calls
    // forgetStrike on the rip.
    delete s;
    return nullptr;
  }
  s->m_transform = renderTransform;
  // Dropping the offset makes the strike independent of position, and set recomputes the flag, so
  // a pure translation counts as identity.
  s->m_transform.set(renderTransform.m11, renderTransform.m12, renderTransform.m21, renderTransform.m22, 0, 0);
  s->m_emSize = emSize;
  s->m_style = style;
  s->m_sideways = sideways;
  // Only the lowest bit decides the direction: 1 and 3 are right to left, 0 and 2 are not.
  s->m_rightToLeft = (rightToLeft & 1) != 0;
  s->m_outlineWanted = outlineWanted;
  s->m_emboldening = emSize * (s->bold() ? rip.emboldenFraction : rip.defaultEmboldenFraction());
  // Prepending the shear before the rotation means a glyph point is rotated first, then sheared,
  // then put through the render transform. Swapping the two steps would slant sideways italics
  // along the wrong axis.
  if (s->italic()) s->m_transform.prepend(rip.obliqueShear);
  if (sideways) {
    qzrFontMatrix_t rotation;
    rotation.set(0, -1, 1, 0, 0, 0);
    s->m_transform.prepend(rotation);
  }
  // The transformed em square is rounded outward to whole units before the test. An em size of
  // 1023.5 under identity spans 1024 and therefore counts as large.
  float square[4] = {0, 0, emSize, emSize};
  s->m_transform.transformRect(square);
  const double width = std::ceil(double(square[2])) - std::floor(double(square[0]));
  const double height = std::ceil(double(square[3])) - std::floor(double(square[1]));
  s->m_large = width >= 1024 || height >= 1024;
  return s;
}

// Erasing itself from the face's list is what lets the loop in the face's destructor end, and it
// keeps the face from deleting the strike twice.
qzrFontStrike::~qzrFontStrike() {
  m_rip.forgetStrike(*this);
  for (auto it = m_face.m_strikes.begin(); it != m_face.m_strikes.end(); ++it)
    if (*it == this) {
      m_face.m_strikes.erase(it);
      break;
    }
  if (m_systemFont && !DeleteObject(m_systemFont)) {
    // An exception leaving a destructor would end the program, so a throwing log call is swallowed
    // here.
    try {
      cmnErrorLog::Add(9, 6, 1, "qzrFontStrike::~qzrFontStrike", "DeleteObject failed; err: %d", int(GetLastError()));
    } catch (...) {
      // No active log: the destruction goes on.
    }
  }
}

void qzrFontStrikeDelete(qzrFontStrike*& strike) noexcept {
  delete strike;
  strike = nullptr;
}

// The cast relies on qzrFont passing a qzrFontRip to its block base as the owner.
void qzrFontStrike::activate() { static_cast<qzrFontRip*>(m_face.font().owner())->activate(*this); }
void qzrFontStrike::deactivate() { static_cast<qzrFontRip*>(m_face.font().owner())->deactivate(*this); }

void qzrFontStrike::getGlyphMetrics(uint16_t glyph, float& advance, float origin[2]) const {
  advance = m_face.getGlyphWidth(glyph, m_sideways, m_rightToLeft) * m_emSize;
  m_face.getGlyphOrigin(glyph, m_sideways, m_rightToLeft, origin);
  origin[0] *= m_emSize;
  origin[1] *= m_emSize;
  if (bold()) {
    const float s = m_rightToLeft ? -1.0f : 1.0f;
    advance += s * m_rip.emboldenFraction * m_emSize;
    if (!m_sideways) {
      origin[0] += m_rip.boldOffsetX * m_emSize * s;
      origin[1] += m_rip.boldOffsetY * m_emSize;
    } else {
      // These offsets are added before the axes are swapped below, so boldOffsetX ends up,
      // negated, in the returned x and boldOffsetY in the returned y.
      origin[0] += m_rip.boldOffsetY * m_emSize * s;
      origin[1] -= m_rip.boldOffsetX * m_emSize;
    }
  }
  if (m_sideways) {
    // The slant correction must use the unswapped values. With a tangent of 0.25, {3, 8} becomes
    // {3, 7.25} and is returned as {7.25, 3}.
    if (italic()) origin[1] -= m_rip.obliqueTan * origin[0];
    const float x = origin[0];
    origin[0] = origin[1];
    origin[1] = x;
  }
}

void qzrFontStrike::describeGdiFont(LOGFONTW& lf) {
  lf = LOGFONTW{};
  // A negative height asks for the em height rather than the cell height. The size is scaled by
  // 1000 and rounded, so 12.5 gives -12500.
  lf.lfHeight = -LONG(std::trunc(double(m_emSize) * 1000 + 0.5));
  lf.lfWeight = bold() ? 700 : 400;
  lf.lfCharSet = 1;
  lf.lfOutPrecision = 0;
  lf.lfClipPrecision = 0x80;
  lf.lfQuality = 3;
  // On the system text path the first call also rewrites the name tables and registers the font,
  // so it has to precede CreateFontIndirectW.
  const char16_t* name = m_face.font().getLogfontName(m_face.faceIndex());
  // Stopping at 31 characters leaves the terminating zero from the cleared structure in place.
  for (size_t i = 0; i < 31 && name[i]; ++i) lf.lfFaceName[i] = name[i];
}

HFONT qzrFontStrike::getGdiFont() {
  if (m_systemFont) return m_systemFont;
  LOGFONTW lf;
  describeGdiFont(lf);
  m_systemFont = CreateFontIndirectW(&lf);
  return m_systemFont;
}

void qzrFontStrike::fillFontContext(pelmFontContext& fc) const {
  pelmFontContextClear(&fc);
  const cmnOtf& reader = m_face.reader();
  const bool glyf = (reader.flags() & cmnOtf::flagGlyf) != 0;
  fc.ttScaleFactor = 0x10000;
  fc.scaleFactor2 = 0x10000;
  fc.scaleMode = 2;
  // The context borrows the font's storage, so it is usable only while the block stays resident.
  // The length is that of the part, without any name slots after it.
  fc.fontData = m_face.font().storage();
  fc.fontDataLength = m_face.font().partSize();
  fc.symbolSet = 0xFF11;
  fc.faceIndex = int16_t(m_face.faceIndex());
  // A wanted outline takes precedence over the large size. With the two bits added below, the
  // results are 0x2853 for outlines, 0x2851 for large strikes and 0x2850 otherwise.
  uint16_t format = 0x2800;
  if (m_outlineWanted)
    format = 0x2803;
  else if (m_large)
    format = 0x2801;
  // Non-zero crossings for every outline format: CFF glyphs overlap as glyf glyphs do.
  format |= 0x10;
  format |= 0x40;
  fc.formatWord = format;
  fc.modeFlags = (reader.flags() & cmnOtf::flagVendorFix) && glyf && !m_large ? 0x1000 : 0;
  // A fraction of 1.0 gives 16384 and 0.02 gives 328. Styles that are not bold pass 0 here,
  // whatever default fraction went into m_emboldening.
  fc.emboldenAmount = bold() ? uint16_t(std::trunc(double(m_rip.emboldenFraction) * 16383.5 + 0.5)) : 0;
  if (m_transform.identity) {
    fc.matrixXX = 256, fc.matrixXY = 0, fc.matrixYX = 0, fc.matrixYY = 256;
  } else {
    // Entries have 8 fraction bits and are cut toward zero, so 0.3 becomes 76 and -0.3 becomes
    // -76. The off-diagonal terms change sign, as they do when the y axis is flipped on both
    // sides.
    fc.matrixXX = int32_t(std::trunc(double(m_transform.m11) * 256));
    fc.matrixXY = int32_t(std::trunc(double(-m_transform.m12) * 256));
    fc.matrixYX = int32_t(std::trunc(double(-m_transform.m21) * 256));
    fc.matrixYY = int32_t(std::trunc(double(m_transform.m22) * 256));
  }
  fc.sizeX = fc.sizeY = int32_t(std::trunc(double(m_emSize) * 256));
  // Both shifts must match the factor of 256 used above: an em size of 12.5 is stored as 3200 with
  // a shift of 8.
  fc.matrixShift = fc.sizeShift = 8;
}
