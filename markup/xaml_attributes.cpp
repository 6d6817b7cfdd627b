/*
 * Turns the attributes of a markup element into the fields of a plain record, driven by a static
 * table. The engine looks each attribute up, hands its text to the entry's value parser with the
 * address of one field (record plus offset), and gathers a bit per attribute to find duplicates
 * and missing ones. Value parsers throw on bad text and the engine turns that into false, so its
 * callers must test the result. The key-rule checks report by throwing instead. Numeric parsers
 * allow white space around a value but nothing else after it.
 */
#include "markup/xaml_attributes.h"

#include <exception>

#include "foundation/core/error_log.h"
#include "foundation/xml/xml_name.h"
#include "markup/xaml_geometry.h"
#include "markup/xaml_parse.h"
#include "markup/xaml_scan.h"

namespace {

// Every format passed here must begin with the part name and line, which are put before the
// caller's own arguments. Because this never returns, callers can use their parsed variable right
// after a failed test.
template <class... A>
[[noreturn]] void fail(xamlStParse* ctx, const char* source, const char* format, const A&... args) {
  cmnErrorLog::Add(2, 1, 2, source, format, ctx->partName(), ctx->line(), args...);
  throw cmnException(source, format, ctx->partName(), ctx->line(), args...);  // not reached: severity 2 throws
}

bool parseNumber(const char16_t* value, float& out) {
  const char16_t* end;
  if (!xamlScanNumber(xamlSkipSpace(value), out, end)) return false;
  // The scan stops at the first unit it can't use, so what follows decides: "1.5 " is a number,
  // "1.5px" is not.
  return *xamlSkipSpace(end) == 0;
}

void parseDoubleAs(xamlStParse* ctx, const char16_t* value, void* dest, const char* source) {
  // The number goes to a local first, so the destination keeps its old value when the text is bad.
  // The range-checking parsers pass their own local as destination for the same reason.
  float v;
  if (!parseNumber(value, v)) fail(ctx, source, "%ls[%u]: Invalid numeric format; val: %ls", value);
  *static_cast<float*>(dest) = v;
}

bool parsePointText(const char16_t* value, xamlPoint_t& p) {
  const char16_t* end;
  if (!xamlScanPoint(xamlSkipSpace(value), p, end)) return false;
  return *xamlSkipSpace(end) == 0;
}

}  // namespace

void xamlCheckKeyRule(xamlStParse* ctx, bool inDictionary, bool keyed, const char* source, const char16_t* element) {
  if (inDictionary && !keyed)
    cmnErrorLog::Add(2, 1, 2, source, "%ls[%u]: %ls missing resource Key attribute", ctx->partName(), ctx->line(),
                     element);
  if (!inDictionary && keyed)
    cmnErrorLog::Add(2, 1, 2, source, "%ls[%u]: %ls cannot have a Key outside a resource dictionary", ctx->partName(),
                     ctx->line(), element);
}

void xamlCheckElementKeyRule(xamlStParse* ctx, bool inDictionary, bool keyed, bool named, const char* source,
                             const char16_t* element, const char* outsideFormat) {
  // The missing key is tested first, and as that report throws, an element that breaks both rules
  // is reported for its key only.
  if (inDictionary) {
    if (!keyed)
      cmnErrorLog::Add(2, 1, 2, source, "%ls[%u]: %ls missing resource Key attribute", ctx->partName(), ctx->line(),
                       element);
    if (named)
      cmnErrorLog::Add(2, 1, 2, source, "%ls[%u]: %ls resource may not have a Name attribute [M9.10]",
                       ctx->partName(), ctx->line(), element);
  } else if (keyed) {
    cmnErrorLog::Add(2, 1, 2, source, outsideFormat, ctx->partName(), ctx->line(), element);
  }
}

// Each way out stores the bits gathered so far if seenOut is given. After a failure the record
// still holds the values parsed before it.
bool xamlAttributes_t::parse(xamlStParse* ctx, const xmlAttributes& attributes, void* record, uint32_t* seenOut) const {
  static const char* const kSource = "xamlAttributes_t::parse";
  uint32_t seen = 0;
  for (const xmlAttribute_t& a : attributes) {
    // An attribute without a prefix matches only entries with ns -1, so the same local name with
    // and without a prefix can be two different attributes.
    const int32_t ns = a.ns ? static_cast<int32_t>(a.ns->index()) : -1;
    const xamlAttribute_t* e = nullptr;
    // The first unit screens most entries out before a whole comparison.
    const char16_t first = a.name ? a.name[0] : 0;
    for (uint32_t i = 0; i < count; ++i)
      if (entries[i].ns == ns && entries[i].name[0] == first && xamlSameName(entries[i].name, a.name)) {
        e = &entries[i];
        break;
      }
    try {
      if (!e) {
        cmnErrorLog::Add(2, 1, 1, kSource, "%ls[%u]: Unexpected attribute; nm: %ls", ctx->partName(), ctx->line(), a.name);
        if (seenOut) *seenOut = seen;
        return false;
      }
      // A tolerated attribute leaves before its bit is tested, so it may repeat, its value isn't
      // parsed, and it can't satisfy the required mask.
      if (e->flags & xamlAttribute_t::flagTolerated) continue;
      const uint32_t bit = 1u << e->bit;
      if (seen & bit) {
        cmnErrorLog::Add(2, 1, 1, kSource, "%ls[%u]: Duplicate attribute; nm: %ls", ctx->partName(), ctx->line(), a.name);
        if (seenOut) *seenOut = seen;
        return false;
      }
      if (e->parse) {
        try {
          // A null value is handed over as empty text, so value parsers needn't test for null. The
          // offset must belong to the record type the caller passes, as the address is computed
          // from raw bytes.
          e->parse(ctx, a.value ? a.value : u"", static_cast<unsigned char*>(record) + e->offset);
        } catch (const cmnException&) {
          // The value parsers above and below report before they throw, so nothing is logged again
          // here. Other exceptions, such as a failed allocation, get their log entry in the next
          // handler.
          if (seenOut) *seenOut = seen;
          return false;
        } catch (const std::exception&) {
          cmnErrorLog::Add(2, 1, 1, kSource, "%ls[%u]: Attribute parse failed; nm: %ls", ctx->partName(), ctx->line(),
                           a.name);
          if (seenOut) *seenOut = seen;
          return false;
        }
      }
      // Set only once the value has parsed, so the bits given back after a failure leave out the
      // attribute that failed.
      seen |= bit;
    } catch (const std::exception&) {  // no active log to report to
      if (seenOut) *seenOut = seen;
      return false;
    }
  }
  if (seenOut) *seenOut = seen;
  // With required 0x6 and seen 0x3, missing is 0x4 and the lowest bit is 2, so the entry with bit
  // 2 is named. Only one missing attribute is reported.
  const uint32_t missing = required & ~seen;
  if (!missing) return true;
  // The builtin is undefined for zero, which the return above has ruled out.
  const uint32_t lowest = static_cast<uint32_t>(__builtin_ctz(missing));
  const char16_t* name = u"";
  for (uint32_t i = 0; i < count; ++i)
    if (entries[i].bit == lowest) {
      name = entries[i].name;
      break;
    }
  // Reporting can throw, and the caller must still get false rather than an exception.
  try {
    cmnErrorLog::Add(2, 1, 1, kSource, "%ls[%u]: Required attribute missing; atr: %ls", ctx->partName(), ctx->line(), name);
  } catch (const std::exception&) {
  }
  return false;
}

void xamlAttribute_t::ParseBoolean(xamlStParse* ctx, const char16_t* value, void* dest) {
  uint8_t v;
  // No white space is skipped here, unlike in the numeric parsers.
  if (cmnWcsCmp(value, u"true") == 0)
    v = 1;
  else if (cmnWcsCmp(value, u"false") == 0)
    v = 0;
  else
    fail(ctx, "xamlAttribute_t::ParseBoolean", "%ls[%u]: Invalid boolean value; val: %ls", value);
  *static_cast<uint8_t*>(dest) = v;
}

void xamlAttribute_t::ParseInteger(xamlStParse* ctx, const char16_t* value, void* dest) {
  int32_t v;
  const char16_t* end;
  if (!xamlScanInteger(xamlSkipSpace(value), v, end) || *xamlSkipSpace(end) != 0)
    fail(ctx, "xamlAttribute_t::ParseInteger", "%ls[%u]: Invalid integer numeric format; val: %ls", value);
  *static_cast<int32_t*>(dest) = v;
}

void xamlAttribute_t::ParseDouble(xamlStParse* ctx, const char16_t* value, void* dest) {
  parseDoubleAs(ctx, value, dest, "xamlAttribute_t::ParseDouble");
}

void xamlAttribute_t::ParseGEOne(xamlStParse* ctx, const char16_t* value, void* dest) {
  float v;
  parseDoubleAs(ctx, value, &v, "xamlAttribute_t::ParseGEOne");
  // The test is negated so that a NaN, which fails every comparison, is refused too. The other
  // range checks on numbers and points are written the same way.
  if (!(v >= 1.0f)) fail(ctx, "xamlAttribute_t::ParseGEOne", "%ls[%u]: Double attribute value less than 1.0; val: %ls", value);
  *static_cast<float*>(dest) = v;
}

void xamlAttribute_t::ParseGEZero(xamlStParse* ctx, const char16_t* value, void* dest) {
  float v;
  parseDoubleAs(ctx, value, &v, "xamlAttribute_t::ParseGEZero");
  if (!(v >= 0.0f))
    fail(ctx, "xamlAttribute_t::ParseGEZero", "%ls[%u]: Double attribute value less than 0.0; val: %ls", value);
  *static_cast<float*>(dest) = v;
}

void xamlAttribute_t::ParseZeroOne(xamlStParse* ctx, const char16_t* value, void* dest) {
  float v;
  parseDoubleAs(ctx, value, &v, "xamlAttribute_t::ParseZeroOne");
  if (!(v >= 0.0f && v <= 1.0f))
    fail(ctx, "xamlAttribute_t::ParseZeroOne", "%ls[%u]: Value less than 0.0 or greater than 1.0; val: %ls", value);
  *static_cast<float*>(dest) = v;
}

void xamlAttribute_t::ParsePoint(xamlStParse* ctx, const char16_t* value, void* dest) {
  xamlPoint_t p;
  if (!parsePointText(value, p)) fail(ctx, "xamlAttribute_t::ParsePoint", "%ls[%u]: Invalid point format; val: %ls", value);
  *static_cast<xamlPoint_t*>(dest) = p;
}

void xamlAttribute_t::ParsePointGEZero(xamlStParse* ctx, const char16_t* value, void* dest) {
  xamlPoint_t p;
  if (!parsePointText(value, p))
    fail(ctx, "xamlAttribute_t::ParsePointGEZero", "%ls[%u]: Invalid point format; val: %ls", value);
  if (!(p.x >= 0.0f && p.y >= 0.0f))
    fail(ctx, "xamlAttribute_t::ParsePointGEZero", "%ls[%u]: Point values out of range; val: %ls", value);
  *static_cast<xamlPoint_t*>(dest) = p;
}

// The text gives x, y, width and height, but the record receives corners: "10,20,30,40" is stored
// as 10, 20, 40, 60.
void xamlAttribute_t::ParseBox(xamlStParse* ctx, const char16_t* value, void* dest) {
  static const char* const kSource = "xamlAttribute_t::ParseBox";
  const char16_t* start = xamlSkipSpace(value);
  // Exact path: four decimals summed exactly before conversion.
  xamlDecimal_t d[4];
  const char16_t* p = start;
  bool exact = true;
  // This path wants commas, with white space allowed on both sides. Any other form only clears
  // exact and leaves the text to the float scan below.
  for (int i = 0; i < 4 && exact; ++i) {
    if (i) {
      p = xamlSkipSpace(p);
      if (*p != u',') {
        exact = false;
        break;
      }
      p = xamlSkipSpace(p + 1);
    }
    exact = xamlScanDecimal(p, d[i], p);
  }
  xamlDecimal_t x1, y1;
  // The far corners are summed as decimals and rounded once, so 0.1 and 0.2 give the float nearest
  // to 0.3. If a sum can't be formed, the float path takes over.
  if (exact && *xamlSkipSpace(p) == 0 && d[0].add(d[2], x1) && d[1].add(d[3], y1)) {
    if (d[2].m < 0 || d[3].m < 0) fail(ctx, kSource, "%ls[%u]: box width or height negative; val: %ls", value);
    *static_cast<xamlRect_t*>(dest) = {d[0].toFloat(), d[1].toFloat(), x1.toFloat(), y1.toFloat()};
    return;
  }
  float v[4];
  if (!xamlScanRect(start, v, p) || *xamlSkipSpace(p) != 0)
    fail(ctx, kSource, "%ls[%u]: Invalid rectangle format; val: %ls", value);
  if (v[2] < 0.0f || v[3] < 0.0f) fail(ctx, kSource, "%ls[%u]: box width or height negative; val: %ls", value);
  *static_cast<xamlRect_t*>(dest) = {v[0], v[1], v[0] + v[2], v[1] + v[3]};
}

void xamlAttribute_t::ParseLang(xamlStParse* ctx, const char16_t* value, void* dest) {
  // Only the text before the first hyphen is looked at: for "en-US" the loop tests two letters and
  // stops. A ninth letter fails because n is 8 by then. The pointer stored is to the attribute's
  // own text, which must outlive its use.
  int n = 0;
  const char16_t* p = value;
  for (; *p && *p != u'-'; ++p, ++n) {
    const char16_t c = *p;
    if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) || n >= 8)
      fail(ctx, "xamlAttribute_t::ParseLang", "%ls[%u]: Invalid language code; lang: %ls", value);
  }
  *static_cast<const char16_t**>(dest) = value;
}

void xamlAttribute_t::ParseRscRef(xamlStParse* ctx, const char16_t* value, void* dest) {
  static const char* const kSource = "xamlAttribute_t::ParseRscRef";
  size_t len = cmnWcsLen(value);
  const char16_t* t = xamlTrimSpace(value, len);
  // Trimming only moves the start and shortens the length, so a copy is made to get a terminator
  // at the new end.
  std::u16string trimmed(t, len), key;
  if (!parseStaticResourceRef(trimmed.c_str(), key))
    fail(ctx, kSource, "%ls[%u]: Invalid resource reference format; ref: %ls", value);
  xamlNode* n = ctx->findResource(key.c_str());
  if (!n) fail(ctx, kSource, "%ls[%u]: Failed to resolved resource; nm: %ls", key.c_str());
  *static_cast<xamlNode**>(dest) = n;
}

void xamlAttribute_t::ParseKey(xamlStParse*, const char16_t* value, void* dest) {
  *static_cast<const char16_t**>(dest) = value;
}

bool parseStaticResourceRef(const char16_t* value, std::u16string& key) {
  static constexpr char16_t kWord[] = u"{StaticResource";
  const char16_t* p = value;
  // A value shorter than the word stops the loop at its terminator, which differs from every unit
  // of the word, so nothing past the end is read.
  for (const char16_t* w = kWord; *w; ++w, ++p)
    if (*p != *w) return false;
  p = xamlSkipSpace(p);
  const size_t n = cmnWcsLen(p);
  // The brace must be the last unit, so callers trim the value first. "{StaticResource b1 }" gives
  // the key "b1 " with its space.
  if (n == 0 || p[n - 1] != u'}') return false;
  key.assign(p, n - 1);
  return true;
}
