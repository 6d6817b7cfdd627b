#include "ticket/feature_watermark.h"

#include <cmath>
#include <memory>

#include "config/cfg_base.h"
#include "foundation/opc/opc_factory.h"
#include "foundation/opc/opc_package.h"
#include "foundation/opc/opc_part.h"
#include "foundation/opc/opc_part_cache.h"
#include "foundation/opc/opc_part_types.h"
#include "foundation/stream/file_stream.h"
#include "ticket/feature_dom.h"
#include "ticket/feature_files.h"
#include "ticket/feature_overlay.h"
#include "ticket/pt_dom.h"
#include "ticket/ticket.h"
#include "ticket/watermark_font.h"
#include "platform/pal.h"

namespace {

bool sameText(const char16_t* a, const char16_t* b) {
  if (!a || !b) return false;
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

[[noreturn]] void invalid() { throw ptException{ptException::invalid}; }

constexpr const char16_t* kPlacements[11] = {u"Center",     u"Tiled",  u"Top",        u"TopRight",
                                             u"Right",      u"BottomRight", u"Bottom", u"BottomLeft",
                                             u"Left",       u"TopLeft", u"ScaleToPage"};
constexpr const char16_t* kUsages[3] = {u"AllPages", u"FirstPageOnly", u"AllExceptFirstPage"};
constexpr char16_t kDefaultFace[] = u"Brackley";

// The ScoredProperty {ns, local} of `parent`, when present, must lead through a ParameterRef to a
// ParameterInit whose Value has `type`; the hold then counts one reference on it.
void readParam(ptNode* parent, xmlNamespace* ns, const char16_t* local, uint32_t type, ptParamHold& hold) {
  ptNode* scored = ptDom::findChild(parent, ptDom::kScoredProperty, ns, local);
  if (!scored) return;
  ptNode* init = ptDom::referencedParameter(scored);
  ptNode* v = init ? ptDom::value(init) : nullptr;
  if (!v || ptDom::valueType(v) != type) invalid();
  hold.acquire(init);
}

// The string Values of a Property, joined in order (long Base64 texts come in pieces).
std::u16string joinedValues(ptNode* property) {
  std::u16string out;
  for (ptNode* c = property->firstNode(); c; c = c->nextNode())
    if (c->kind == ptNode::kindValue && ptDom::valueType(c) == ptDom::vString)
      if (const char16_t* t = ptDom::valueText(c)) out += t;
  return out;
}

// The Embedded Property under the ScoredProperty that holds `name`'s reference.
std::u16string embeddedOf(ptNode* option, xmlNamespace* orv, const char16_t* name) {
  ptNode* scored = ptDom::findChild(option, ptDom::kScoredProperty, orv, name);
  ptNode* e = scored ? ptDom::findChild(scored, ptDom::kProperty, orv, u"Embedded") : nullptr;
  return e ? joinedValues(e) : std::u16string();
}

// ScoredProperty {ns, local} -> ParameterRef to the hold's ParameterInit, appended to `option`.
ptNode* appendRef(ptNode* option, xmlNamespace* ns, const char16_t* local, const ptParamHold& hold) {
  if (!hold) return nullptr;
  ptNode* s = ptDom::newScoredProperty(ns, local);
  ptDom::append(option, s);
  ptDom::append(s, ptDom::newParameterRef(ptDom::name(hold.node())));
  return s;
}

void appendEmbedded(ptNode* scored, xmlNamespace* orv, const std::u16string& data) {
  if (!scored || data.empty()) return;
  ptNode* p = ptDom::newProperty(orv, u"Embedded");
  ptDom::append(scored, p);
  ptDom::append(p, ptDom::newString(data.c_str()));
}

int hexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

const cfgBase* configOf(ptTicket& ticket) {
  ptJobServices* services = ptJobServicesOf(ticket);
  return services ? services->jobConfig(ticket.package()) : nullptr;
}

// A part the factory makes over a temporary file holding `bytes`; null when it cannot be made.
opcPart* partFromBytes(ptTicket& ticket, const char16_t* uri, const std::vector<uint8_t>& bytes, uint32_t type) {
  opcPackage* package = ticket.package();
  opcPartFactory* factory = package ? package->cache().factory() : nullptr;
  if (!factory || bytes.empty() || bytes.size() > 0xFFFFFFFFu) return nullptr;
  cmnStream* local = nullptr;
  try {
    local = new cmnFileTempStream();
  } catch (const std::exception&) {
    return nullptr;
  }
  uint32_t moved = 0;
  opcPart* part = nullptr;
  if (local->write(bytes.data(), uint32_t(bytes.size()), moved) && moved == bytes.size() &&
      local->seek(0, cmnStream::seekBegin) == 0) {
    try {
      part = factory->createLocal(uri, local, type, package);
    } catch (const std::exception&) {
      part = nullptr;
    }
  }
  local->release();
  return part;
}

// An embedded part under its cache name: the one filed already, else decoded from the Base64 text
// (XML white space between the groups is skipped, as line-wrapped tickets carry it).
opcPart* embeddedPart(ptTicket& ticket, const std::u16string& uri, const std::u16string& text, uint32_t type) {
  opcPackage* package = ticket.package();
  if (!package) return nullptr;
  if (opcPartManaged* cached = package->cache().find(uri.c_str()))
    return (cached->type() == type || type == opcTypeImageAny) ? cached : nullptr;
  std::vector<uint8_t> bytes;
  if (!ptBase64Decode(text.data(), text.size(), bytes)) return nullptr;
  return partFromBytes(ticket, uri.c_str(), bytes, type);
}

// The part name of a watermark's embedded font or image: the same name for the same settings, so the
// part cache finds it again, and a real part URI, so the part can be written with the page that uses it
// (the prefix stands for "@wmt:" and "@wmi:" followed by the Font or File value, hex-coded).
std::u16string embeddedName(const char16_t* prefix, const std::u16string& value, const char16_t* extension) {
  std::u16string name = u"/Resources/Watermarks/";
  name += prefix;
  name += u'_';
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  for (size_t i = 0; i < value.size() && i < 64; ++i)
    for (int shift = 12; shift >= 0; shift -= 4) name.push_back(kHex[(value[i] >> shift) & 0xF]);
  if (value.size() > 64) {
    // Long values keep their length and a checksum of the rest.
    uint32_t sum = uint32_t(value.size());
    for (size_t i = 64; i < value.size(); ++i) sum = sum * 31u + value[i];
    name.push_back(u'_');
    for (int shift = 28; shift >= 0; shift -= 4) name.push_back(kHex[(sum >> shift) & 0xF]);
  }
  return name + extension;
}

// A fresh part name for a system face's subset.
std::u16string freshName() {
  GUID g{};
  CoCreateGuid(&g);
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string name = u"/Resources/Watermarks/";
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&g);
  for (size_t i = 0; i < sizeof g; ++i) name.push_back(kHex[bytes[i] >> 4]), name.push_back(kHex[bytes[i] & 0xF]);
  return name + u".ttf";
}

}  // namespace

ptWatermarkServices* ptWatermarkServicesOf(ptTicket& ticket) noexcept {
  opcPackage* package = ticket.package();
  return package ? dynamic_cast<ptWatermarkServices*>(package->cache().factory()) : nullptr;
}

bool ptParseWatermarkColor(const char16_t* text, ptWatermarkColor& out) {
  if (!text) return false;
  const char16_t* p = text;
  while (isBlank(*p)) ++p;
  if (*p++ != u'#') return false;
  uint32_t digits[8];
  uint32_t n = 0;
  for (; n < 8 && hexDigit(*p) >= 0; ++p) digits[n++] = uint32_t(hexDigit(*p));
  while (isBlank(*p)) ++p;
  if (*p || (n != 6 && n != 8)) return false;
  uint32_t at = 0;
  auto byte = [&] {
    const uint32_t v = digits[at] << 4 | digits[at + 1];
    at += 2;
    return uint8_t(v);
  };
  ptWatermarkColor c;
  if (n == 8) c.alpha = float(byte() * 0.00392156862745098);
  c.r = byte();
  c.g = byte();
  c.b = byte();
  out = c;
  return true;
}

// ---- Base ------------------------------------------------------------------------------------------

ptPageWatermark* ptPageWatermark::create(ptTicket& ticket, ptNode* feature, uint32_t nsIndex, bool removeNode) {
  xmlNamespace* own = ptDom::ns(ticket, nsIndex);
  xmlNamespace* orv = ptDom::ns(ticket, ptNsOrv);
  ptNode* option = ptDom::firstChild(feature, ptDom::kOption);
  if (!option) invalid();
  std::unique_ptr<ptPageWatermark> mark;
  const bool text = ptDom::nameIs(option, own, u"Text");
  if (!text && !ptDom::nameIs(option, orv, u"Image")) throw ptException{ptException::otherNamespace};
  try {
    if (text)
      mark = std::make_unique<ptPageWatermarkText>(ticket, feature, nsIndex);
    else
      mark = std::make_unique<ptPageWatermarkImage>(ticket, feature, nsIndex);
  } catch (const ptException&) {
    throw;
  } catch (...) {
    throw ptException{ptException::copyFailed};
  }
  bool loaded = false;
  try {
    loaded = mark->load(ticket);
  } catch (...) {
    loaded = false;
  }
  if (!loaded) throw ptException{text ? ptException::invalid : ptException::otherNamespace};
  if (removeNode) ptDom::unlinkDelete(feature);
  return mark.release();
}

ptPageWatermark::ptPageWatermark(ptTicket& ticket, ptNode* feature, uint32_t nsIndex)
    : ptElement(ptIdPageWatermark), m_ns(nsIndex) {
  xmlNamespace* own = ptDom::ns(ticket, nsIndex);
  xmlNamespace* orv = ptDom::ns(ticket, ptNsOrv);
  ptNode* option = ptDom::firstChild(feature, ptDom::kOption);
  if (!option) invalid();
  readParam(option, own, u"OriginWidth", ptDom::vInteger, m_originWidth);
  readParam(option, own, u"OriginHeight", ptDom::vInteger, m_originHeight);
  if (ptNode* layering = ptDom::findChild(feature, ptDom::kFeature, own, u"Layering")) {
    ptNode* o = ptDom::firstChild(layering, ptDom::kOption);
    if (!o) invalid();
    if (ptDom::name(o).ns != own) throw ptException{ptException::otherNamespace};
    if (sameText(ptDom::name(o).name, u"Underlay"))
      m_flags |= flagUnderlay;
    else if (!sameText(ptDom::name(o).name, u"Overlay"))
      invalid();
  }
  if (ptNode* placement = ptDom::findChild(feature, ptDom::kFeature, orv, u"Placement")) {
    ptNode* o = ptDom::firstChild(placement, ptDom::kOption);
    if (!o || ptDom::name(o).ns != orv) invalid();
    bool found = false;
    for (uint32_t i = 0; i < 11 && !found; ++i)
      if (sameText(ptDom::name(o).name, kPlacements[i])) m_placement = i, found = true;
    if (!found) invalid();
    readParam(o, orv, u"OffsetWidth", ptDom::vInteger, m_offsetWidth);
    readParam(o, orv, u"OffsetHeight", ptDom::vInteger, m_offsetHeight);
  }
  if (ptNode* usage = ptDom::findChild(feature, ptDom::kFeature, orv, u"Usage")) {
    ptNode* o = ptDom::firstChild(usage, ptDom::kOption);
    if (!o || ptDom::name(o).ns != orv) invalid();
    bool found = false;
    for (uint32_t i = 0; i < 3 && !found; ++i)
      if (sameText(ptDom::name(o).name, kUsages[i])) m_usage = i, found = true;
    if (!found) invalid();
  }
}

ptPageWatermark::ptPageWatermark(const ptPageWatermark& source, ptTicket& target)
    : ptElement(source.m_id),
      m_ns(source.m_ns),
      m_flags(source.m_flags),
      m_placement(source.m_placement),
      m_usage(source.m_usage) {
  m_originWidth.rebind(source.m_originWidth, target);
  m_originHeight.rebind(source.m_originHeight, target);
  m_offsetWidth.rebind(source.m_offsetWidth, target);
  m_offsetHeight.rebind(source.m_offsetHeight, target);
  for (int i = 0; i < 4; ++i) m_box[i] = source.m_box[i];
}

bool ptPageWatermark::apply(opcPart* page, ptTicket& ticket) const {
  ptWatermarkServices* services = ptWatermarkServicesOf(ticket);
  if (!services) return true;
  return services->applyWatermark(*this, page, ticket);
}

void ptPageWatermark::offset(int32_t& x, int32_t& y) const {
  x = m_offsetWidth ? m_offsetWidth.value() : m_originWidth ? m_originWidth.value() : 0;
  y = m_offsetHeight ? m_offsetHeight.value() : m_originHeight ? m_originHeight.value() : 0;
}

void ptPageWatermark::appendCommon(ptNode* feature, ptNode* option, xmlNamespaceTbl& table) const {
  xmlNamespace* own = ptDom::ns(table, m_ns);
  xmlNamespace* orv = ptDom::ns(table, ptNsOrv);
  appendRef(option, own, u"OriginWidth", m_originWidth);
  appendRef(option, own, u"OriginHeight", m_originHeight);
  ptNode* layering = ptDom::newFeature(own, u"Layering");
  ptDom::append(feature, layering);
  ptDom::append(layering, ptDom::newOption(own, (m_flags & flagUnderlay) ? u"Underlay" : u"Overlay"));
  ptNode* placement = ptDom::newFeature(orv, u"Placement");
  ptDom::append(feature, placement);
  ptNode* p = ptDom::newOption(orv, kPlacements[m_placement < 11 ? m_placement : placeTopLeft]);
  ptDom::append(placement, p);
  appendRef(p, orv, u"OffsetWidth", m_offsetWidth);
  appendRef(p, orv, u"OffsetHeight", m_offsetHeight);
  ptNode* usage = ptDom::newFeature(orv, u"Usage");
  ptDom::append(feature, usage);
  ptDom::append(usage, ptDom::newOption(orv, kUsages[m_usage < 3 ? m_usage : 0]));
}

// ---- Text ------------------------------------------------------------------------------------------

ptPageWatermarkTextBase::ptPageWatermarkTextBase(ptTicket& ticket, ptNode* feature, uint32_t nsIndex)
    : ptPageWatermark(ticket, feature, nsIndex) {
  xmlNamespace* own = ptDom::ns(ticket, nsIndex);
  xmlNamespace* orv = ptDom::ns(ticket, ptNsOrv);
  ptNode* option = ptDom::firstChild(feature, ptDom::kOption);
  readParam(option, own, u"FontSize", ptDom::vInteger, m_fontSize);
  readParam(option, own, u"Angle", ptDom::vInteger, m_angle);
  readParam(option, own, u"FontColor", ptDom::vString, m_fontColor);
  readParam(option, own, u"Transparency", ptDom::vInteger, m_transparency);
  readParam(option, own, u"Text", ptDom::vString, m_text);
  readParam(option, orv, u"Outline", ptDom::vInteger, m_outline);
  readParam(option, orv, u"Bold", ptDom::vInteger, m_bold);
  readParam(option, orv, u"Italic", ptDom::vInteger, m_italic);
  readParam(option, orv, u"Font", ptDom::vString, m_faceName);
  if (m_fontColor && !ptParseWatermarkColor(textOf(m_fontColor).c_str(), m_color)) invalid();
  if (m_faceName) m_embedded = embeddedOf(option, orv, u"Font");
}

ptPageWatermarkTextBase::ptPageWatermarkTextBase(const ptPageWatermarkTextBase& source, ptTicket& target)
    : ptPageWatermark(source, target), m_embedded(source.m_embedded), m_color(source.m_color),
      m_ascent(source.m_ascent) {
  const std::pair<ptParamHold*, const ptParamHold*> holds[] = {
      {&m_angle, &source.m_angle},         {&m_fontSize, &source.m_fontSize}, {&m_text, &source.m_text},
      {&m_fontColor, &source.m_fontColor}, {&m_bold, &source.m_bold},         {&m_outline, &source.m_outline},
      {&m_italic, &source.m_italic},       {&m_faceName, &source.m_faceName}, {&m_transparency, &source.m_transparency}};
  for (const auto& [to, from] : holds) to->rebind(*from, target);
  if ((m_font = source.m_font)) m_font->addRef(1);
}

ptPageWatermarkTextBase::~ptPageWatermarkTextBase() {
  if (m_font) m_font->release(1);
}

int32_t ptPageWatermarkTextBase::intOf(const ptParamHold& hold) const { return hold ? hold.value() : 0; }

std::u16string ptPageWatermarkTextBase::textOf(const ptParamHold& hold) const {
  if (!hold) return {};
  ptNode* v = ptDom::value(hold.node());
  const char16_t* t = v && ptDom::valueType(v) == ptDom::vString ? ptDom::valueText(v) : nullptr;
  return t ? t : u"";
}

std::u16string ptPageWatermarkTextBase::text() const { return m_text ? textOf(m_text) : std::u16string(u" "); }
std::u16string ptPageWatermarkTextBase::face() const {
  return m_faceName ? textOf(m_faceName) : std::u16string(kDefaultFace);
}
int32_t ptPageWatermarkTextBase::fontSize() const {
  const int32_t s = intOf(m_fontSize);
  return s ? s : 24;
}
uint32_t ptPageWatermarkTextBase::angle() const {
  const int32_t a = intOf(m_angle);
  if (!a) return 0;
  // (360 - Angle) mod 360, kept in 0..359 for any Angle.
  const int64_t r = (360 - int64_t(a) % 360) % 360;
  return uint32_t(r < 0 ? r + 360 : r);
}
int32_t ptPageWatermarkTextBase::transparency() const { return intOf(m_transparency); }
bool ptPageWatermarkTextBase::outline() const { return intOf(m_outline) != 0; }
bool ptPageWatermarkTextBase::bold() const { return intOf(m_bold) != 0; }
bool ptPageWatermarkTextBase::italic() const { return intOf(m_italic) != 0; }

int32_t ptPageWatermarkTextBase::styleCode() const {
  const bool b = (m_flags & flagSimulateBold) || bold();
  const bool i = (m_flags & flagSimulateItalic) || italic();
  if (b) return i ? 2 : 1;
  return i ? 3 : 0;
}

bool ptPageWatermarkTextBase::fontData(ptTicket&, const std::u16string&, const std::u16string&,
                                       std::vector<uint8_t>& out, uint32_t&) {
  out.clear();
  return false;
}

bool ptPageWatermarkTextBase::load(ptTicket& ticket) {
  if (m_flags & flagLoaded) return true;
  // Without the job's services (a ticket read on its own) the text cannot be measured or drawn: it
  // stays in the ticket and draws nothing, as without a font.
  if (!ptWatermarkServicesOf(ticket)) {
    m_flags |= flagLoaded;
    return true;
  }
  const std::u16string faceName = face();
  const std::u16string chars = text();
  if (!m_font) {
    if (!m_embedded.empty()) {
      m_font = embeddedPart(ticket, embeddedName(u"wmt", faceName, u".ttf"), m_embedded, opcTypeFont);
      if (!m_font) return false;
      m_font->addRef(1);
    } else {
      std::vector<uint8_t> data;
      uint32_t simulate = 0;
      if (fontData(ticket, faceName, chars, data, simulate) && !data.empty()) {
        // The system face's subset for this text: one part per watermark, never shared by name.
        if ((m_font = partFromBytes(ticket, freshName().c_str(), data, opcTypeFont))) {
          m_font->addRef(1);
          m_flags |= simulate & (flagSimulateBold | flagSimulateItalic);
        }
      }
    }
  }
  if (m_font) {
    float em[4] = {0, 0, 0, 0};
    ptWatermarkServices* services = ptWatermarkServicesOf(ticket);
    float width = -1, height = -1;
    const float s = float(fontSize());
    if (services && services->measureText(m_font, chars, em)) {
      width = (em[2] - em[0]) * s * 1.3333334f;
      height = (em[1] - em[3]) * s * 1.3333334f;
      m_ascent = em[1] * s * 1.3333334f;
    }
    if (!(width >= 0) || !(height >= 0)) return false;
    // The box turned by the text angle, as the bounding box of its corners.
    const double a = double(angle()) * 3.14159265358979323846 / 180.0;
    const double c = std::cos(a), sn = std::sin(a);
    const double xs[4] = {0, width, 0, width}, ys[4] = {0, 0, height, height};
    double l = 0, t = 0, r = 0, b = 0;
    for (int i = 0; i < 4; ++i) {
      const double x = xs[i] * c - ys[i] * sn, y = xs[i] * sn + ys[i] * c;
      if (i == 0 || x < l) l = x;
      if (i == 0 || x > r) r = x;
      if (i == 0 || y < t) t = y;
      if (i == 0 || y > b) b = y;
    }
    m_box[0] = float(l), m_box[1] = float(t), m_box[2] = float(r), m_box[3] = float(b);
  }
  m_flags |= flagLoaded;
  return true;
}

ptNode* ptPageWatermarkTextBase::toFeature(xmlNamespaceTbl& table) const {
  try {
    xmlNamespace* own = ptDom::ns(table, m_ns);
    xmlNamespace* orv = ptDom::ns(table, ptNsOrv);
    ptSubtree feature(ptDom::newFeature(own, keyword()));
    ptNode* option = ptDom::newOption(own, u"Text");
    ptDom::append(feature.get(), option);
    appendRef(option, own, u"FontSize", m_fontSize);
    appendRef(option, own, u"Angle", m_angle);
    appendRef(option, own, u"FontColor", m_fontColor);
    appendRef(option, own, u"Transparency", m_transparency);
    appendRef(option, own, u"Text", m_text);
    appendEmbedded(appendRef(option, orv, u"Font", m_faceName), orv, m_embedded);
    appendRef(option, orv, u"Outline", m_outline);
    appendRef(option, orv, u"Bold", m_bold);
    appendRef(option, orv, u"Italic", m_italic);
    appendCommon(feature.get(), option, table);
    return feature.release();
  } catch (...) {
    return nullptr;
  }
}

bool ptPageWatermarkText::fontData(ptTicket& ticket, const std::u16string& face, const std::u16string& text,
                                   std::vector<uint8_t>& out, uint32_t& flags) {
  ptWatermarkFontRequest request;
  request.face = face;
  request.fontSize = fontSize();
  request.bold = bold();
  request.italic = italic();
  request.text = text;
  request.alias = ptPrinterString(configOf(ticket), ptWatermarkFontAliasValue, ptWatermarkFontAliasDefault);
  return ptWatermarkFontData(request, out, flags);
}

// ---- Image -----------------------------------------------------------------------------------------

ptPageWatermarkImage::ptPageWatermarkImage(ptTicket& ticket, ptNode* feature, uint32_t nsIndex)
    : ptPageWatermark(ticket, feature, nsIndex) {
  xmlNamespace* orv = ptDom::ns(ticket, ptNsOrv);
  ptNode* option = ptDom::firstChild(feature, ptDom::kOption);
  readParam(option, orv, u"ScaleWidth", ptDom::vInteger, m_scaleWidth);
  readParam(option, orv, u"ScaleHeight", ptDom::vInteger, m_scaleHeight);
  readParam(option, orv, u"Transparency", ptDom::vInteger, m_transparency);
  readParam(option, orv, u"File", ptDom::vString, m_file);
  if (!m_file) invalid();
  m_embedded = embeddedOf(option, orv, u"File");
}

ptPageWatermarkImage::ptPageWatermarkImage(const ptPageWatermarkImage& source, ptTicket& target)
    : ptPageWatermark(source, target), m_embedded(source.m_embedded) {
  m_scaleWidth.rebind(source.m_scaleWidth, target);
  m_scaleHeight.rebind(source.m_scaleHeight, target);
  m_transparency.rebind(source.m_transparency, target);
  m_file.rebind(source.m_file, target);
  m_size[0] = source.m_size[0];
  m_size[1] = source.m_size[1];
  if ((m_image = source.m_image)) m_image->addRef(1);
}

ptPageWatermarkImage::~ptPageWatermarkImage() {
  if (m_image) m_image->release(1);
}

void ptPageWatermarkImage::scale(int32_t& sx, int32_t& sy) const {
  sx = m_scaleWidth ? m_scaleWidth.value() : 100;
  sy = m_scaleHeight ? m_scaleHeight.value() : 100;
}

int32_t ptPageWatermarkImage::transparency() const { return m_transparency ? m_transparency.value() : 0; }

std::u16string ptPageWatermarkImage::file() const {
  ptNode* v = m_file ? ptDom::value(m_file.node()) : nullptr;
  const char16_t* t = v && ptDom::valueType(v) == ptDom::vString ? ptDom::valueText(v) : nullptr;
  return t ? t : u"";
}

bool ptPageWatermarkImage::load(ptTicket& ticket) {
  if (m_flags & flagLoaded) return true;
  if (!m_image) {
    const std::u16string name = file();
    if (!m_embedded.empty()) {
      m_image = embeddedPart(ticket, embeddedName(u"wmi", name, u""), m_embedded, opcTypeImageAny);
    } else {
      // The file is read with the service's rights: only from inside the watermark-image folder.
      const cfgBase* config = configOf(ticket);
      std::u16string local;
      if (!ptPathInFolder(name.c_str(), ptPrinterFolder(config, ptWatermarkImageFolderValue), local)) return false;
      opcPackage* package = ticket.package();
      opcPartFactory* factory = package ? package->cache().factory() : nullptr;
      if (!factory) return false;
      cmnStream* stream = nullptr;
      try {
        stream = new cmnFileStream(local.c_str(), cmnStream::accessRead, cmnFileStream::openExisting, 0,
                                   config ? config->jobUserToken() : nullptr);
        m_image = factory->createLocal(local.c_str(), stream, opcTypeImageAny, package);
      } catch (const std::exception&) {
        m_image = nullptr;
      }
      if (stream) stream->release();
    }
    if (!m_image) return false;
    m_image->addRef(1);
  }
  ptWatermarkServices* services = ptWatermarkServicesOf(ticket);
  float w = 0, h = 0;
  if (!services || !services->imageSize(m_image, w, h)) return false;
  m_size[0] = w;
  m_size[1] = h;
  int32_t sx = 100, sy = 100;
  scale(sx, sy);
  m_flags |= flagLoaded;
  m_box[0] = m_box[1] = 0;
  m_box[2] = float(w * sx * 0.01);
  m_box[3] = float(h * sy * 0.01);
  return true;
}

ptNode* ptPageWatermarkImage::toFeature(xmlNamespaceTbl& table) const {
  try {
    xmlNamespace* own = ptDom::ns(table, m_ns);
    xmlNamespace* orv = ptDom::ns(table, ptNsOrv);
    ptSubtree feature(ptDom::newFeature(own, keyword()));
    ptNode* option = ptDom::newOption(orv, u"Image");
    ptDom::append(feature.get(), option);
    appendRef(option, orv, u"ScaleWidth", m_scaleWidth);
    appendRef(option, orv, u"ScaleHeight", m_scaleHeight);
    appendRef(option, orv, u"Transparency", m_transparency);
    appendEmbedded(appendRef(option, orv, u"File", m_file), orv, m_embedded);
    appendCommon(feature.get(), option, table);
    return feature.release();
  } catch (...) {
    return nullptr;
  }
}
