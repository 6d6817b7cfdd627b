// Glyphs markup: the attribute grammar, the Indices grammar, FontUri and StyleSimulations values, the
// element's consistency rules, and construction from the parse record (font relationships and the
// device-font form).
#include <algorithm>
#include <cstddef>
#include <exception>
#include <memory>

#include "fonts/faces/font.h"
#include "foundation/core/error_log.h"
#include "foundation/opc/opc_part.h"
#include "foundation/xml/xml_name.h"
#include "markup/xaml_attributes.h"
#include "markup/xaml_brush.h"
#include "markup/xaml_child_refs.h"
#include "markup/xaml_glyphs.h"
#include "markup/xaml_matrix.h"
#include "markup/xaml_parse.h"
#include "markup/xaml_path_geometry.h"
#include "markup/xaml_scan.h"
#include "markup/xaml_services.h"

namespace {

const char* const kParse = "xamlGlyphs::Parse";
const char* const kIndices = "xamlGlyphs::ParseIndices";
const char* const kFontUri = "xamlGlyphs::ParseFontUri";
const char* const kCtor = "xamlGlyphs::xamlGlyphs";

using Record = xamlGlyphs::Record;

// Bits of the grammar's entries.
enum : uint32_t {
  // These repeat the third column of kGlyphsEntries. Parse tests them as 1u << bit in its seen
  // mask and the grammar builds its required mask from them, so a row's number and its constant
  // must change together.
  bitBidi = 0, bitFill = 2, bitEm = 3, bitFont = 4, bitX = 5, bitY = 6, bitSideways = 7, bitIndices = 8,
  bitText = 9, bitName = 15, bitKey = 18,
};

// Each row gives a parser and the offset of the Record field it writes through a void pointer, so
// the parser's output type must match the field exactly; nothing checks this at compile time.
// Tolerated rows have a null parser, and their values reach no field.
const xamlAttribute_t kGlyphsEntries[] = {
    {u"BidiLevel", -1, 0, 0, offsetof(Record, bidiLevel), xamlAttribute_t::ParseInteger},
    {u"CaretStops", -1, 1, xamlAttribute_t::flagTolerated, 0, nullptr},
    {u"Fill", -1, 2, 0, offsetof(Record, fill), xamlSolidColorBrush::ParseRscRefColor},
    {u"FontRenderingEmSize", -1, 3, xamlAttribute_t::flagRequired, offsetof(Record, emSize),
     xamlAttribute_t::ParseGEZero},
    {u"FontUri", -1, 4, xamlAttribute_t::flagRequired, offsetof(Record, font), xamlGlyphs::ParseFontUri},
    {u"OriginX", -1, 5, xamlAttribute_t::flagRequired, offsetof(Record, originX), xamlAttribute_t::ParseDouble},
    {u"OriginY", -1, 6, xamlAttribute_t::flagRequired, offsetof(Record, originY), xamlAttribute_t::ParseDouble},
    {u"IsSideways", -1, 7, 0, offsetof(Record, sideways), xamlAttribute_t::ParseBoolean},
    {u"Indices", -1, 8, 0, offsetof(Record, indices), xamlGlyphs::ParseIndices},
    {u"UnicodeString", -1, 9, 0, offsetof(Record, text), xamlAttribute_t::ParseKey},
    {u"StyleSimulations", -1, 10, 0, offsetof(Record, style), xamlGlyphs::ParseStyleSimulations},
    {u"RenderTransform", -1, 11, 0, offsetof(Record, transform), xamlMatrix::ParseRscRefMatrix},
    {u"Clip", -1, 12, 0, offsetof(Record, clip), xamlGeometry::ParseRscRefAbbrGeomF},
    {u"Opacity", -1, 13, 0, offsetof(Record, opacity), xamlAttribute_t::ParseZeroOne},
    {u"OpacityMask", -1, 14, 0, offsetof(Record, mask), xamlAttribute_t::ParseRscRef},
    {u"Name", -1, 15, 0, offsetof(Record, name), xamlAttribute_t::ParseKey},
    {u"FixedPage.NavigateUri", -1, 16, xamlAttribute_t::flagTolerated, 0, nullptr},
    {u"lang", xmlNsXml, 17, 0, offsetof(Record, lang), xamlAttribute_t::ParseLang},
    {u"Key", xmlNsResourceKey, 18, 0, offsetof(Record, key), xamlAttribute_t::ParseKey},
    {u"DeviceFontName", -1, 19, xamlAttribute_t::flagTolerated, 0, nullptr},
};
// The first number is the row count of the table. The mask repeats the rows marked flagRequired:
// bits 3, 4, 5 and 6, which is 0x78.
const xamlAttributes_t kGlyphsGrammar = {
    20, (1u << bitEm) | (1u << bitFont) | (1u << bitX) | (1u << bitY), kGlyphsEntries};

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The Indices scanner: one position in the text and the reports that name it.
struct IndicesScan {
  const char16_t* name;
  uint32_t line;
  const char16_t* text;
  // The next unread character; its distance from text is the offset that the messages report.
  const char16_t* p;

  // Every format passed here must take the name, the line, the offset and the whole text, in that
  // order, because the arguments are fixed.
  [[noreturn]] void fail(const char* format) const {
    cmnErrorLog::Add(2, 1, 2, kIndices, format, name, line, int32_t(p - text), text);
    throw cmnException(kIndices, "unreachable");  // Add throws at severity 2
  }
  // Decimal digits into a 16-bit field. Values past 65,535 are refused with the field's message at
  // their first digit: the fields are 16 bits wide and a wrapped count would slip past the checks.
  bool integer(uint16_t& out, const char* tooLarge) {
    // With no digit present, neither the position nor out changes, so the caller keeps its default
    // and decides whether a missing number is an error.
    if (!isDigit(*p)) return false;
    const char16_t* start = p;
    uint32_t v = 0;
    // All digits are consumed, but accumulation stops once v passes 65,535. The largest value
    // reached is therefore 655,359, and no length of input can wrap the 32-bit sum. For 70000, v
    // goes from 7000 to 70000 and is then refused.
    for (; isDigit(*p); ++p)
      if (v <= 65535) v = v * 10 + uint32_t(*p - u'0');
    if (v > 65535) {
      p = start;
      fail(tooLarge);
    }
    out = uint16_t(v);
    return true;
  }
  // A markup number up to the next separator; false when there is none.
  bool number(float& out) {
    // An empty field is legal at this level: in "5,,20" the advance is absent and the u-offset is
    // 20.
    if (*p == 0 || *p == u',' || *p == u';') return false;
    const char16_t* end;
    if (!xamlScanNumber(p, out, end)) fail("%ls[%u]: Parse error: expected semicolon; offset: %d;  indices: %ls");
    p = end;
    return true;
  }
};

}  // namespace

// The pointers are cleared so that a second call finds nothing left. That happens when the
// constructor releases the record before reporting an unrelated font and the handler in Parse
// releases it again.
void Record::release() noexcept {
  xamlDeletePrivate(fill);
  xamlDeletePrivate(transform);
  xamlDeletePrivate(clip);
  xamlDeletePrivate(mask);
  delete indices;
  fill = transform = clip = mask = nullptr;
  indices = nullptr;
}

// ---- Attribute values ---------------------------------------------------------------------------------

void xamlGlyphs::ParseIndicesText(const char16_t* name, uint32_t line, const char16_t* value,
                                  std::vector<xamlGlyphIndex_t>& out) {
  // Each pass of the loop turns one semicolon-separated entry into one element. "(2:1)36,50;;37"
  // gives a cluster of two code units and one glyph, 36, with advance 50; then an empty entry with
  // no flags; then glyph 37 for one code unit.
  IndicesScan s{name, line, value, value};
  // Each pass consumes at least one character or throws, so the entries cannot outnumber the code
  // units of the text; ";;;" gives exactly three. A trailing semicolon adds no entry, since the
  // loop ends at the terminator.
  const size_t limit = cmnWcsLen(value);
  uint32_t owed = 0;  // glyphs the open cluster still owes
  uint16_t lastGlyph = 0;
  out.clear();
  while (*s.p && out.size() < limit) {
    // An entry defaults to one code unit and one glyph. The glyph field carries the previous
    // entry's index, but flagGlyph stays clear, so readers must test the flag to know whether an
    // index was written.
    xamlGlyphIndex_t e{0, 1, 1, lastGlyph, 0, 0, 0};
    if (*s.p == u'(') {
      if (owed) s.fail("%ls[%u]: Parse error: nested cluster map; offset: %d; indices: %ls");
      ++s.p;
      if (!s.integer(e.codeUnits, "%ls[%u]: Parse error: missing code unit count; offset: %d; indices: %ls"))
        s.fail("%ls[%u]: Parse error: missing code unit count; offset: %d; indices: %ls");
      e.flags |= xamlGlyphIndex_t::flagCluster;
      if (*s.p == u':') {
        ++s.p;
        if (!s.integer(e.glyphCount, "%ls[%u]: Parse error: missing glyph count; offset: %d; indices: %ls"))
          s.fail("%ls[%u]: Parse error: missing glyph count; offset: %d; indices: %ls");
        e.flags |= xamlGlyphIndex_t::flagGlyphCount;
      }
      // Without a stated count the cluster owes one glyph, the default. With a count of 0 nothing
      // is owed, and the glyph index becomes optional again.
      owed = e.glyphCount;
      if (*s.p != u')') s.fail("%ls[%u]: Parse error: missing close-paren; offset: %d; indices: %ls");
      ++s.p;
    } else if (owed) {
      // The opening entry already counted all code units of the cluster, so its later glyphs
      // consume none. "(3:2)5;6" yields code units 3 and 0, which keeps the sum made in Parse at
      // 3.
      e.codeUnits = 0;
    }
    // Outside a cluster the index may be left out; while glyphs are owed it is mandatory, and each
    // one given pays off one of them.
    if (s.integer(e.glyph, "%ls[%u]: Parse error: missing glyph index; offset: %d; indices: %ls")) {
      e.flags |= xamlGlyphIndex_t::flagGlyph;
      if (owed) --owed;
    } else if (owed) {
      s.fail("%ls[%u]: Parse error: missing glyph index; offset: %d; indices: %ls");
    }
    if (*s.p == u',') {
      ++s.p;
      // The flag is set only when a number was written, which keeps an explicit advance of 0
      // distinct from an absent one.
      if (s.number(e.advance)) {
        e.flags |= xamlGlyphIndex_t::flagAdvance;
        if (e.advance < 0) s.fail("%ls[%u]: Parse error: negative advance; offset: %d; indices: %ls");
      }
      if (*s.p == u',') {
        ++s.p;
        if (s.number(e.uOffset)) e.flags |= xamlGlyphIndex_t::flagUOffset;
        if (*s.p == u',') {
          ++s.p;
          // Unlike the advance and the u-offset, the v-offset cannot be empty once its comma is
          // there, so "5,,," is refused while "5,," is accepted.
          if (!s.number(e.vOffset)) s.fail("%ls[%u]: Parse error: missing v-offset; offset: %d;  indices: %ls");
          e.flags |= xamlGlyphIndex_t::flagVOffset;
        }
      }
    }
    if (*s.p == u';')
      ++s.p;
    else if (*s.p)
      s.fail("%ls[%u]: Parse error: expected semicolon; offset: %d;  indices: %ls");
    lastGlyph = e.glyph;
    out.push_back(e);
  }
}

void xamlGlyphs::ParseIndices(xamlStParse* ctx, const char16_t* value, void* dest) {
  // The list stays in the smart pointer until parsing succeeds. A throw then frees it and leaves
  // the slot, with any earlier list, as it was.
  auto list = std::make_unique<std::vector<xamlGlyphIndex_t>>();
  ParseIndicesText(ctx->partName(), ctx->line(), value, *list);
  auto*& slot = *static_cast<std::vector<xamlGlyphIndex_t>**>(dest);
  delete slot;
  slot = list.release();
}

// Splits the value at the first '#': the part before it is resolved against the current part's
// name, the rest is the face number, and without a '#' the face is 0. The target is written only
// after all checks have passed.
void xamlGlyphs::ParseFontUri(xamlStParse* ctx, const char16_t* value, void* dest) {
  auto& ref = *static_cast<Record::FontRef*>(dest);
  std::u16string uri(value);
  uint32_t face = 0;
  const size_t hash = uri.find(u'#');
  if (hash != std::u16string::npos) {
    const char16_t* p = uri.c_str() + hash + 1;
    uint32_t base = 10;
    // The prefix picks the base as in C: "#0x1F" is face 31, "#010" is face 8 and "#12" is face
    // 12. "#08" is invalid, because 8 is no octal digit and the loop stops on it. An empty number
    // after '#' gives face 0.
    if (p[0] == u'0' && (p[1] == u'x' || p[1] == u'X')) {
      base = 16;
      p += 2;
    } else if (p[0] == u'0') {
      base = 8;
    }
    uint64_t v = 0;
    for (; *p; ++p) {
      uint32_t d;
      if (*p >= u'0' && *p <= u'9')
        d = uint32_t(*p - u'0');
      else if (base == 16 && *p >= u'a' && *p <= u'f')
        d = uint32_t(*p - u'a' + 10);
      else if (base == 16 && *p >= u'A' && *p <= u'F')
        d = uint32_t(*p - u'A' + 10);
      else
        break;
      if (d >= base) break;
      // Saturating here keeps the 64-bit product from overflowing however many digits follow. The
      // saturated value is refused below, so 0xFFFFFFFF itself is not a usable face number.
      v = std::min<uint64_t>(v * base + d, 0xFFFFFFFFu);
    }
    if (*p || v >= 0xFFFFFFFFu)
      cmnErrorLog::Add(2, 1, 2, kFontUri, "%ls[%u]: Invalid face number; val: %ls", ctx->partName(), ctx->line(),
                       value);
    face = uint32_t(v);
    uri.resize(hash);
  }
  cmnString name{size_t(0)};
  bool resolved = false;
  // A failed resolution is only noted here, so that the report below can name the current part,
  // the line and the URI as written.
  try {
    opcPart::_resolvePartUri(ctx->partName(), uri.c_str(), name);
    resolved = true;
  } catch (const cmnException&) {
  }
  if (!resolved)
    cmnErrorLog::Add(0, 2, 2, kFontUri, "%ls[%u]: Failed to resolve font part name; uri: %ls", ctx->partName(),
                     ctx->line(), value);
  opcPart* part = ctx->m_services->findPart(ctx->m_part, name.c_str());
  // The part is dereferenced right after this test, so the code depends on Add not returning.
  if (!part)
    cmnErrorLog::Add(0, 2, 2, kFontUri, "%ls[%u]: Failed to find referenced font part; uri: %ls", ctx->partName(),
                     ctx->line(), value);
  if (part->type() != 10 && part->type() != 13)
    cmnErrorLog::Add(5, 1, 2, kFontUri, "%ls[%u]: Referenced part is not a font; uri: %ls, type: %u", ctx->partName(),
                     ctx->line(), value, part->type());
  // The part is stored without taking a reference; the run takes its own in applyDeviceFont.
  ref.part = part;
  ref.face = face;
}

void xamlGlyphs::ParseStyleSimulations(xamlStParse* ctx, const char16_t* value, void* dest) {
  // The position in this array is the stored value, so the order must match styleNone, styleBold,
  // styleBoldItalic and styleItalic.
  static constexpr const char16_t* kNames[] = {u"None", u"BoldSimulation", u"BoldItalicSimulation",
                                               u"ItalicSimulation"};
  for (int32_t i = 0; i < 4; ++i)
    if (cmnWcsCmp(value, kNames[i]) == 0) {
      *static_cast<int32_t*>(dest) = i;
      return;
    }
  cmnErrorLog::Add(2, 1, 2, "xamlGlyphs::ParseStyleSimulations", "%ls[%u]: Unrecognized simulation style; val: %ls",
                   ctx->partName(), ctx->line(), value);
}

// ---- The element ----------------------------------------------------------------------------------------

xamlNode* xamlGlyphs::Parse(xamlStParse* ctx, const xmlAttributes& attributes, bool inDictionary) {
  // The record owns the parsed private nodes and the indices until a constructor takes them. The
  // constructor clears what it takes, so the release in the handler frees only what is still here
  // and nothing is freed twice.
  Record rec;
  uint32_t seen = 0;
  const char16_t* part = ctx->partName();
  const uint32_t line = ctx->line();
  auto fail = [&](const char* format) { cmnErrorLog::Add(2, 1, 2, kParse, format, part, line, u"Glyphs"); };
  try {
    if (!kGlyphsGrammar.parse(ctx, attributes, &rec, &seen))
      throw cmnException(kParse, "%ls[%u]: Failed to parse element attributes", part, line);
    // The mask's attribute parser is a general resource reference, so the brush type is checked
    // here before the node is used as a mask.
    if (rec.mask && !xamlIsBrushType(rec.mask->type()))
      cmnErrorLog::Add(2, 1, 2, kParse, "%ls[%u]: Failed to parse element attributes", part, line);
    const size_t entries = rec.indices ? rec.indices->size() : 0;
    if (rec.text) {
      const char16_t* t = rec.text;
      // A leading "{}" marks the text as escaped and is left out of the length. "{}{a" therefore
      // counts two code units and may begin with a brace, whereas "{a" is refused.
      const bool escaped = t[0] == u'{' && t[1] == u'}';
      if (escaped) t += 2;
      const size_t length = cmnWcsLen(t);
      if (length) {
        if (entries) {
          // Summed in 32 bits: 16-bit sums of large counts would wrap below the text length.
          uint64_t units = 0;
          for (const xamlGlyphIndex_t& e : *rec.indices) units += e.codeUnits;
          // Indices may cover fewer code units than the text has, but not more. "(2:1)36;37"
          // covers 3, so it is refused with a two-unit text and accepted with a four-unit one.
          if (units > length)
            cmnErrorLog::Add(2, 1, 2, kParse,
                             "%ls[%u]: %ls: [M5.4]: Indices map %u code units but UnicodeString only has %u code units",
                             part, line, u"Glyphs", uint32_t(units), uint32_t(length));
        }
        if (!escaped && t[0] == u'{') fail("%ls[%u]: %ls UnicodeString has un-escaped { character");
      } else if (!entries) {
        fail("%ls[%u]: %ls: [M5.2]: UnicodeString is empty, but Indices are not present");
      }
    } else if (!entries) {
      fail("%ls[%u]: %ls: [M5.2]: Neither UnicodeString nor Indices are present");
    }
    // The low bit of the level gives the direction, so levels 1 and 3 both count as right-to-left.
    if ((rec.bidiLevel & 1) && rec.sideways) fail("%ls[%u]: %ls: [M5.15]: cannot be both right-to-left and sideways");
    const bool keyed = (seen & (1u << bitKey)) != 0;
    if (inDictionary) {
      if (!keyed) fail("%ls[%u]: %ls: [M5.3]: missing resource Key attribute");
      if (seen & (1u << bitName)) fail("%ls[%u]: %ls resource may not have a Name attribute [M9.10]");
      return new xamlGlyphsRsc(rec, ctx, ctx->m_services, rec.key);
    }
    if (keyed) fail("%ls[%u]: %ls: cannot have a Key outside a resource dictionary [M5.3]");
    return new xamlGlyphs(rec, ctx, ctx->m_services);
  } catch (...) {
    rec.release();
    throw;
  }
}

// The owner is cast without a check, so callers must pass a Glyphs node. Unknown property numbers
// count as not set.
bool xamlGlyphs::hasProperty(uint32_t property, xamlNode* owner) {
  auto* g = static_cast<xamlGlyphs*>(owner);
  switch (property) {
    case xamlIdGlyphsFill: return g->m_fill != nullptr;
    case xamlIdGlyphsRenderTransform: return g->m_transform != nullptr;
    default: return false;
  }
}

// On false the run is unchanged and has not taken the value, which stays with the caller. The
// value must not be null, since its type is read first.
bool xamlGlyphs::setProperty(uint32_t property, xamlNode* owner, xamlNode* value) {
  auto* g = static_cast<xamlGlyphs*>(owner);
  switch (property) {
    case xamlIdGlyphsFill:
      if (!xamlIsBrushType(value->type())) return false;
      g->setFill(value);
      return true;
    case xamlIdGlyphsRenderTransform:
      if (value->type() != xamlIdMatrixTransform) return false;
      g->setRenderTransform(static_cast<xamlMatrix*>(value));
      return true;
    default:
      return false;
  }
}

// Takes over the record in stages: plain values first, then the check of the font's relation to
// the page, then the nodes, and last the font reference through applyDeviceFont. At each point
// either the record or this object is responsible for a node, never both.
xamlGlyphs::xamlGlyphs(Record& r, xamlStParse* ctx, xamlServices* services)
    : xamlElement(xamlIdGlyphs), m_services(services ? services : &xamlDefaultServices()) {
  m_bidiLevel = r.bidiLevel;
  m_opacity = r.opacity;
  m_sideways = r.sideways != 0;
  m_style = r.style;
  m_emSize = r.emSize;
  m_originX = r.originX;
  m_originY = r.originY;
  if (r.indices) m_indices = std::move(*r.indices);
  if (r.text) m_text = r.text;
  // Still uncounted here; applyDeviceFont takes the reference or switches to the device font.
  // Failure paths before that must not release it.
  m_font = r.font.part;
  m_faceIndex = r.font.face;
  // The record gives up its nodes only once nothing below can throw for them.
  if (ctx && ctx->isPage() && ctx->m_part && m_font) {
    const auto& related = ctx->m_part->related();
    // The relation is demanded only when a page is being parsed; runs from other parts skip this
    // test.
    if (std::find(related.begin(), related.end(), m_font) == related.end()) {
      r.release();
      cmnErrorLog::Add(0, 2, 2, kCtor, "%ls[%u]: Referenced font does not have relation to page; uri: %ls",
                       ctx->partName(), ctx->line(), m_font->name());
    }
  }
  m_fill = r.fill;
  m_transform = static_cast<xamlMatrix*>(r.transform);
  m_clip = static_cast<xamlGeometry*>(r.clip);
  m_mask = r.mask;
  // The entries were moved out above, so this frees only the emptied vector.
  delete r.indices;
  r.indices = nullptr;
  r.fill = r.transform = r.clip = r.mask = nullptr;
  // A resource brush is shared and needs a counted reference for this run, while a private one
  // simply becomes the run's own.
  if (m_fill && m_fill->isResource()) m_fill->addRef();
  if (m_mask && m_mask->isResource()) m_mask->addRef();
  try {
    applyDeviceFont(ctx);
  } catch (...) {
    // The destructor does not run for a constructor that throws; the font parts have no reference yet.
    m_font = m_deviceFont = nullptr;
    // Gives back the references taken above for shared brushes; the private nodes are then
    // deleted, as the record no longer holds them.
    for (xamlNode* b : {m_fill, m_mask})
      if (b && b->isResource()) b->release();
    xamlDeletePrivate(m_fill);
    xamlDeletePrivate(m_mask);
    xamlDeletePrivate(m_transform);
    xamlDeletePrivate(m_clip);
    throw;
  }
}

xamlGlyphs::xamlGlyphs(const char16_t* text, opcPart* font, float emSize, xamlNode* fill, float originX,
                       float originY, float opacity, int32_t style, xamlNode* transform, xamlServices* services)
    : xamlElement(xamlIdGlyphs), m_services(services ? services : &xamlDefaultServices()) {
  if (text) m_text = text;
  m_font = font;
  m_emSize = emSize;
  m_fill = fill;
  m_originX = originX;
  m_originY = originY;
  m_opacity = opacity;
  m_style = style;
  // Cast without a type check, so the caller must pass a matrix node or null.
  m_transform = static_cast<xamlMatrix*>(transform);
  if (m_fill && m_fill->isResource()) m_fill->addRef();
  if (m_font) m_font->addRef(1);
}

// Leaves a run that has a font with exactly one counted part: either m_deviceFont, with m_font
// null and flagDeviceFont set, or m_font itself. Without a font it does nothing.
void xamlGlyphs::applyDeviceFont(xamlStParse* ctx) {
  if (!m_font) return;
  // A relation is added only when markAdd returns 1 and there is a parse context with a part; if
  // relationAdd then refuses, that is reported as an error.
  auto relate = [&](opcPart* part) {
    if (part->markAdd() == 1 && ctx && ctx->m_part && !ctx->m_part->relationAdd(part))
      cmnErrorLog::Add(0, 5, 2, kCtor, "%ls[%u]: Failed to add font relationship to dictionary; uri: %ls",
                       ctx->partName(), ctx->line(), part->name());
  };
  const char16_t* deviceName = m_services->deviceFontName(m_font);
  if (deviceName && deviceFontEligible()) {
    // Glyphs come again from the characters; advances and offsets stay.
    for (xamlGlyphIndex_t& e : m_indices)
      e.flags &= uint16_t(~(xamlGlyphIndex_t::flagCluster | xamlGlyphIndex_t::flagGlyphCount |
                            xamlGlyphIndex_t::flagGlyph));
    // The lookup starts from the part being parsed, or from the font part when there is no parse
    // context. If it finds nothing, the run falls through and keeps its embedded font.
    if (opcPart* dev = m_services->findPart(ctx ? ctx->m_part : m_font, u"/devFont.otf")) {
      relate(dev);
      m_flags |= flagDeviceFont;
      m_deviceFontName = deviceName;
      m_deviceFont = dev;
      dev->addRef(1);
      // Cleared without a release, because no reference to the embedded font has been taken at
      // this point.
      m_font = nullptr;
      return;
    }
  }
  relate(m_font);
  m_font->addRef(1);
}

// The device font picks glyphs from characters, so the run qualifies only if the embedded face
// would pick the same ones. It must use face 0 and have text; without indices, a face that can be
// referenced is enough.
bool xamlGlyphs::deviceFontEligible() {
  if (m_faceIndex != 0 || m_text.empty()) return false;
  qzrFont* f = font();
  if (!f) return false;
  qzrFontFace* face = nullptr;
  bool ok = true;
  try {
    face = f->refFace(0);
    if (!m_indices.empty()) {
      // Entry i is compared with code unit i below, so more entries than code units would read
      // past the text.
      if (m_text.size() < m_indices.size()) ok = false;
      for (size_t i = 0; ok && i < m_indices.size(); ++i) {
        const xamlGlyphIndex_t& e = m_indices[i];
        // A stated glyph count that differs from the code units breaks the pairing of one entry to
        // one character: "(2:1)" disqualifies the run, "(1:1)" does not.
        if ((e.flags & xamlGlyphIndex_t::flagGlyphCount) && e.glyphCount != e.codeUnits) ok = false;
        // For the text "Hi" with indices "43;76", the face must map H to 43 and i to 76. Entries
        // without an index always pass, since their glyph comes from the character anyway.
        if ((e.flags & xamlGlyphIndex_t::flagGlyph) && e.glyph != face->getGlyphID(m_text[i])) ok = false;
      }
    }
  } catch (const std::exception&) {
    ok = false;  // a font that cannot be read prints as embedded
  }
  // Placed after the handler so that the face is given back on success and on failure alike; it is
  // still null if refFace itself threw.
  if (face) f->unrefFace(face);
  return ok;
}
