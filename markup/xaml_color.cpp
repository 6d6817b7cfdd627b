/*
 * Turns colour attribute text into a profile part plus channel values, and such values back into
 * text. ParseColor picks one of three notations: the hexadecimal one is decoded in place, while
 * the scRGB and ContextColor ones set the channel count and hand the numbers to _ParseComps. On
 * the way out, write counts the profile reference, has format build the text in the state's shared
 * buffer and adds it as an attribute. Both directions must agree on channel order and on alpha
 * coming first. Parse errors go through report, and the code after such a call relies on it to
 * throw.
 */
#include "markup/xaml_color.h"

#include <cmath>
#include <exception>

#include "foundation/core/error_log.h"
#include "foundation/opc/opc_part.h"
#include "foundation/xml/xml_name.h"
#include "markup/xaml_geometry.h"
#include "markup/xaml_parse.h"
#include "markup/xaml_scan.h"
#include "markup/xaml_services.h"
#include "markup/xaml_states.h"

namespace {

const char* const kParseColor = "xamlColor_t::ParseColor";
const char* const kParseComps = "xamlColor_t::_ParseComps";
constexpr uint32_t kBuiltInPart = 0x40;

int hexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// Component numbers: sign, digits, fraction of at most nine digits used; no exponent.
bool scanComponent(const char16_t* text, float& value, const char16_t*& end) {
  const char16_t* p = text;
  bool neg = false;
  if (*p == u'+' || *p == u'-') neg = *p++ == u'-';
  uint32_t ip = 0;
  int sig = 0;
  bool any = false;
  for (; xamlIsDigit(*p); ++p) {
    any = true;
    const uint32_t d = static_cast<uint32_t>(*p - u'0');
    // Leading zeros do not count towards the ten-digit limit, so 000000000007 reads as 7.
    if (sig == 0 && d == 0) continue;
    ip = ip * 10u + d;
    if (++sig > 10) return false;
  }
  if (sig == 10 && ip < 1000000000u) return false;
  uint32_t fd = 0;
  int nd = 0;
  // A point needs a digit after it: .5 is read, but for "1." the scan ends before the point, which
  // _ParseComps then reports as an unexpected character.
  if (*p == u'.' && xamlIsDigit(p[1])) {
    ++p;
    any = true;
    for (; xamlIsDigit(*p); ++p)
      if (nd < 9) fd = fd * 10u + static_cast<uint32_t>(*p - u'0'), ++nd;
  }
  if (!any) return false;
  double v = static_cast<double>(ip);
  // For 2.25, ip is 2, fd is 25 and nd is 2, so v becomes 2 + 25 / 100.
  if (nd) v += static_cast<double>(fd) / std::pow(10.0, nd);
  value = static_cast<float>(neg ? -v : v);
  // Set on success alone, so a caller may pass one variable as both start and end, as _ParseComps
  // does.
  end = p;
  return true;
}

float clamp01(float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

template <class... A>
void report(xamlStParse* ctx, const char* source, const char* format, const A&... args) {
  // Part name and line go in front of the caller's arguments, so each format has to open with
  // %ls[%u].
  cmnErrorLog::Add(2, 1, 2, source, format, ctx->partName(), ctx->line(), args...);
}

}  // namespace

// The caller sets v.count to the number of colour channels. One number more than that means the
// first was alpha; otherwise alpha stays as the caller left it.
void xamlColor_t::_ParseComps(xamlStParse* ctx, const char16_t* text, bool context, qzrColorValue_t& v) {
  const uint32_t n = v.count;
  const char16_t* p = xamlSkipSpace(text);
  uint32_t read = 0;
  while (read < n && *p) {
    float f;
    if (!scanComponent(p, f, p)) report(ctx, kParseComps, "%ls[%u]: Failed to parse color component; val: %ls", text);
    // Context channels are held to 0..1, while scRGB ones may lie outside that range and are kept
    // as read.
    v.channels.f[read++] = context ? clamp01(f) : f;
    p = xamlSkipSpace(p);
    if (*p == u',')
      p = xamlSkipSpace(p + 1);
    else if (*p)
      report(ctx, kParseComps, "%ls[%u]: Unexpected characters following component value; val: %ls", text);
  }
  if (read < n)
    report(ctx, kParseComps, "%ls[%u]: Could not parse expected number of color components; cnt: %u, cmp: %u", read, n);
  if (!*p) return;
  // With n = 3, the text 0.5,1,0,0 first fills the channels with 0.5, 1, 0. The 0.5 then moves to
  // alpha, the other two shift down one place and the last 0 goes into channel 2.
  v.alpha = context ? v.channels.f[0] : clamp01(v.channels.f[0]);
  for (uint32_t i = 1; i < n; ++i) v.channels.f[i - 1] = v.channels.f[i];
  float f;
  if (!scanComponent(p, f, p)) report(ctx, kParseComps, "%ls[%u]: Unable to parse color component; val: %ls", text);
  v.channels.f[n - 1] = context ? clamp01(f) : f;
  if (*xamlSkipSpace(p))
    report(ctx, kParseComps, "%ls[%u]: Unexpected characters following last color component; val: %ls", text);
}

void xamlColor_t::ParseColor(xamlStParse* ctx, const char16_t* value, void* out) {
  xamlColor_t& c = *static_cast<xamlColor_t*>(out);
  c.profile = nullptr;
  c.value = {};
  c.value.alpha = 1.0f;
  xamlServices* services = ctx->m_services;
  const char16_t* t = xamlSkipSpace(value);

  if (t[0] == u'#') {
    c.value.flags = qzrColorValue_t::fl8 | qzrColorValue_t::flReversed;
    c.value.count = 3;
    c.profile = services->standardProfile(ctx->m_part, xamlServices::profileSRgb);
    int pairs[4] = {0, 0, 0, 0};
    const char16_t* p = t + 1;
    bool ok = true;
    // The digits may end after three pairs, hence a failure at i == 3 is accepted. A lone digit is
    // stored too, but the length test below rejects it: #1234567 has 8 characters, not 7 or 9.
    for (int i = 0; i < 4; ++i) {
      const int hi = hexValue(*p);
      if (hi < 0) {
        ok = i == 3;
        break;
      }
      ++p;
      int v = hi;
      const int lo = hexValue(*p);
      if (lo >= 0) v = v * 16 + lo, ++p;
      pairs[i] = v;
    }
    const long chars = p - t;
    if (!ok || (chars != 7 && chars != 9) || *xamlSkipSpace(p))
      report(ctx, kParseColor, "%ls[%u]: Unable to parse sRGB color from value; val: %ls", value);
    // For #80FF0000 the first pair gives alpha 128 / 255, about 0.502, and channels 2, 1 and 0 get
    // 255, 0 and 0. Red thus sits in channel 2, and format reads the channels back in that order.
    const int first = chars == 9 ? 1 : 0;
    if (chars == 9) c.value.alpha = static_cast<float>(pairs[0] * 0.00392156862745098);
    c.value.channels.u8[2] = static_cast<uint8_t>(pairs[first]);
    c.value.channels.u8[1] = static_cast<uint8_t>(pairs[first + 1]);
    c.value.channels.u8[0] = static_cast<uint8_t>(pairs[first + 2]);
    return;
  }

  if (t[0] == u's' && t[1] == u'c' && t[2] == u'#') {
    c.value.flags = qzrColorValue_t::flFloat;
    c.value.count = 3;
    c.profile = services->standardProfile(ctx->m_part, xamlServices::profileScRgb);
    _ParseComps(ctx, t + 3, false, c.value);
    return;
  }

  static constexpr char16_t kContext[] = u"ContextColor";
  // A text shorter than the keyword differs at its terminator at the latest, so the loop does not
  // read past the end, and t + 12 is used only after a full match because report throws.
  for (size_t i = 0; i < 12; ++i)
    if (t[i] != kContext[i]) {
      report(ctx, kParseColor, "%ls[%u]: Unrecognized color format; val: %ls", value);
      break;
    }
  const char16_t* p = xamlSkipSpace(t + 12);
  const char16_t* uriEnd = p;
  while (*uriEnd && !xamlIsSpace(*uriEnd)) ++uriEnd;
  if (uriEnd == p) report(ctx, kParseColor, "%ls[%u]: Missing profile part URI; val: %ls", value);
  // The state's text buffer serves as scratch space here, so its former contents are lost.
  ctx->m_text.clear();
  ctx->m_text.appendN(p, static_cast<size_t>(uriEnd - p));
  cmnString resolved(64);
  if (!ctx->m_part || !ctx->m_part->resolvePartUri(ctx->m_text.c_str(), resolved))
    report(ctx, kParseColor, "%ls[%u]: Failed to resolve profile part name; uri: %ls", t);
  opcPart* profile = services->findPart(ctx->m_part, resolved.c_str());
  if (!profile) report(ctx, kParseColor, "%ls[%u]: Failed to find referenced profile part; uri: %ls", t);
  uint32_t count = 0;
  if (!services->profileChannelCount(profile, count))
    report(ctx, kParseColor, "%ls[%u]: Failed to retrieve component count for colorspace; uri: %ls", profile->name());
  // A count of 0 would index channel -1 below: refused like one above the limit.
  if (count > kMaxChannels || count == 0)
    report(ctx, kParseColor, "%ls[%u]: Profile describes more color channels than supported; cnt: %u, max: %u", count,
           kMaxChannels);
  // An unmarked profile is taken as not yet related to the part. On a page that is an error, while
  // a dictionary gets the relation added here. The markAdd below keeps a later colour with the
  // same profile from adding it again.
  if (profile->markCount() == 0) {
    if (ctx->isPage())
      report(ctx, kParseColor, "%ls[%u]: Referenced profile does not have relation to page; uri: %ls", profile->name());
    else if (!ctx->m_part->relationAdd(profile))
      report(ctx, kParseColor, "%ls[%u]: Failed to add profile relationship to dictionary; uri: %ls", profile->name());
  }
  profile->markAdd();
  c.profile = profile;
  c.value.flags = qzrColorValue_t::flFloat;
  // Must be set before _ParseComps runs, which reads it as the number of channels to expect.
  c.value.count = static_cast<uint8_t>(count);
  _ParseComps(ctx, xamlSkipSpace(uriEnd), true, c.value);
}

namespace {

// scRgb matters for the 16-bit encoding alone, where 4096 stands for 0.0 and 12288 for 1.0, as
// (12288 - 4096) / 8192 = 1.
float channelFloat(const qzrColorValue_t& v, uint32_t i, bool scRgb) {
  if (v.flags & qzrColorValue_t::flFloat) return v.channels.f[i];
  if (v.flags & qzrColorValue_t::fl16)
    return scRgb ? static_cast<float>((static_cast<int32_t>(v.channels.u16[i]) - 4096) * (1.0 / 8192.0))
                 : static_cast<float>(v.channels.u16[i] / 65535.0);
  return static_cast<float>(v.channels.u8[i] / 255.0);
}

unsigned channelByte(const qzrColorValue_t& v, uint32_t i) {
  if (v.flags & qzrColorValue_t::fl8) return v.channels.u8[i];
  const double f = channelFloat(v, i, false);
  // Rounds to the nearest byte: 0.5 gives 127.5 + 0.5, so 128.
  return static_cast<unsigned>(f <= 0 ? 0 : f >= 1 ? 255 : std::trunc(f * 255.0 + 0.5));
}

}  // namespace

void xamlColor_t::collectSubtreeParts(xamlStWrite* st) const {
  if (!st || !(st->m_flags & xamlStWrite::flagLastRefs) || !profile || (profile->flags() & kBuiltInPart)) return;
  // Each call adds a mark, and the part is listed by the call that brings the marks up to the
  // reference count: with three references and no earlier marks, the third one. The count only
  // works if every reference is visited once in a pass.
  if (profile->markAdd() == static_cast<uint32_t>(profile->refCount())) st->listPart(profile);
}

void xamlColor_t::format(xamlStWrite* st) const {
  cmnString& out = st->m_text;
  out.clear();
  xamlServices& services = st->m_services ? *st->m_services : xamlDefaultServices();
  // Without a profile part the encoding tells: float channels came from "sc#".
  const int32_t kind = profile ? services.profileKind(profile)
                               : (value.flags & qzrColorValue_t::flFloat) ? xamlServices::profileScRgb
                                                                           : xamlServices::profileSRgb;
  // An alpha this close to 1 is left out of the two short forms, and ParseColor fills in 1 when it
  // is absent.
  const bool opaque = std::fabs(value.alpha - 1.0f) < xamlEpsilon;
  if (kind == xamlServices::profileSRgb) {
    if (opaque) {
      out.appendFormat(u"#%02X%02X%02X", channelByte(value, 2), channelByte(value, 1), channelByte(value, 0));
    } else {
      // Reverses the parser's division by 255: 128 / 255 comes back as 128 and is written as 80.
      const unsigned a = static_cast<unsigned>(std::trunc(static_cast<double>(value.alpha) * 255.0 + 0.5));
      out.appendFormat(u"#%02X%02X%02X%02X", a, channelByte(value, 2), channelByte(value, 1), channelByte(value, 0));
    }
  } else if (kind == xamlServices::profileScRgb) {
    const double r = channelFloat(value, 0, true), g = channelFloat(value, 1, true), b = channelFloat(value, 2, true);
    if (opaque)
      out.appendFormat(u"sc#%.4f,%.4f,%.4f", r, g, b);
    else
      out.appendFormat(u"sc#%.4f,%.4f,%.4f,%.4f", static_cast<double>(value.alpha), r, g, b);
  } else {
    // A null profile yields one of the two kinds above, so profile is set here. Alpha is written
    // even when it is 1, giving count + 1 numbers, which makes _ParseComps take the first as
    // alpha.
    out.appendFormat(u"ContextColor %ls ", profile->name());
    out.appendFormat(u"%.4f,", static_cast<double>(value.alpha));
    for (uint32_t i = 0; i < value.count; ++i) {
      if (i) out.appendChar(u',');
      out.appendFormat(u"%.4f", static_cast<double>(channelFloat(value, i, false)));
    }
  }
}

xmlAttribute_t* xamlColor_t::write(xamlStWrite* st, xmlAttributes& list, const char16_t* name, xmlNamespace* ns) const {
  collectSubtreeParts(st);
  format(st);
  // The text lives in m_text, which the next format call clears, so the attribute needs its own
  // copy.
  return list.add(name, ns, st->m_text.c_str(), false, true);
}
