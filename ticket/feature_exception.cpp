#include "ticket/feature_exception.h"

#include <algorithm>
#include <string>

#include "ticket/feature_dom.h"
#include "ticket/feature_overlay.h"
#include "ticket/feature_table.h"
#include "ticket/feature_watermark.h"
#include "ticket/pt_dom.h"

namespace {

bool sameText(const char16_t* a, const char16_t* b) {
  if (!a || !b) return false;
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

constexpr const char16_t* kUsages[4] = {u"SpecifiedPages", u"NotSpecifiedPages", u"OddPages", u"EvenPages"};
constexpr const char16_t* kPositions[2] = {u"BeforeExceptionPages", u"AfterExceptionPages"};

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f'; }

// Runs a nested build or clone: ptException passes with its code, anything else becomes code 5.
template <class F>
void nested(F build) {
  try {
    build();
  } catch (const ptException&) {
    throw;
  } catch (...) {
    throw ptException{ptException::copyFailed};
  }
}

void appendNested(ptNode* feature, const ptElement* element, xmlNamespaceTbl& table) {
  if (!element) return;
  ptNode* tree = element->toFeature(table);
  if (!tree) throw ptException{ptException::copyFailed};
  ptDom::append(feature, tree);
}

template <class T>
std::unique_ptr<T> copyOf(const std::unique_ptr<T>& source, ptTicket& target) {
  return source ? std::make_unique<T>(*source, target) : nullptr;
}

}  // namespace

// ---- Base ------------------------------------------------------------------------------------------

ptDocumentException::ptDocumentException(ptTicket& ticket, ptNode* feature, ptFeatureId id, uint32_t number)
    : ptElement(id), m_number(number) {
  xmlNamespace* orv = ptDom::ns(ticket, ptNsOrv);
  ptNode* usage = ptDom::findChild(feature, ptDom::kFeature, orv, u"ExceptionUsage");
  if (!usage) throw ptException{ptException::invalid};
  ptNode* option = ptDom::firstChild(usage, ptDom::kOption);
  if (!option) throw ptException{ptException::invalid};
  if (ptDom::name(option).ns != orv) throw ptException{ptException::otherNamespace};
  bool found = false;
  for (uint32_t i = 0; i < 4 && !found; ++i)
    if (sameText(ptDom::name(option).name, kUsages[i])) m_usage = i, found = true;
  if (!found) throw ptException{ptException::invalid};
  if (m_usage == oddPages || m_usage == evenPages) return;
  ptNode* init = ptDom::referencedParameter(ptDom::findChild(option, ptDom::kScoredProperty, orv, u"Pages"));
  ptNode* v = init ? ptDom::value(init) : nullptr;
  if (!v || ptDom::valueType(v) != ptDom::vString) throw ptException{ptException::invalid};
  bool parsed = false;
  nested([&] { parsed = parsePages(ptDom::valueText(v)); });
  if (!parsed) throw ptException{ptException::invalid};
  m_param.acquire(init);
}

ptDocumentException::ptDocumentException(const ptDocumentException& source, ptTicket& target)
    : ptElement(source.m_id), m_usage(source.m_usage), m_number(source.m_number) {
  nested([&] {
    m_pages = source.m_pages;
    m_param.rebind(source.m_param, target);
  });
}

const char16_t* ptDocumentException::keyword() const {
  return m_id < ptFeatureSlots ? ptFeatureTable[m_id].keyword : u"";
}

bool ptDocumentException::appliesTo(uint32_t page) const noexcept {
  switch (m_usage) {
    case specifiedPages: return std::find(m_pages.begin(), m_pages.end(), page) != m_pages.end();
    case notSpecifiedPages: return std::find(m_pages.begin(), m_pages.end(), page) == m_pages.end();
    case oddPages: return (page & 1) != 0;
    case evenPages: return (page & 1) == 0;
    default: return false;
  }
}

bool ptDocumentException::parsePages(const char16_t* text) {
  m_pages.clear();
  std::vector<uint32_t> pages;
  const char16_t* p = text ? text : u"";
  while (isBlank(*p)) ++p;
  while (*p) {
    if (*p < u'0' || *p > u'9') return false;
    uint64_t n = 0;
    for (; *p >= u'0' && *p <= u'9'; ++p) {
      n = n * 10 + uint64_t(*p - u'0');
      if (n >= 0xFFFFFFFFull) return false;  // all ones was the conversion's error answer: refused too
    }
    pages.push_back(uint32_t(n));
    while (isBlank(*p)) ++p;
    if (*p == u',') ++p;
    while (isBlank(*p)) ++p;
  }
  m_pages.swap(pages);
  return true;
}

ptNode* ptDocumentException::baseFeature(xmlNamespaceTbl& table) const {
  xmlNamespace* orv = ptDom::ns(table, ptNsOrv);
  // The pattern's "%d" takes the number, written unsigned: numbers read back above 2^31 stay the same.
  std::u16string name(keyword());
  const size_t at = name.find(u"%d");
  std::u16string digits;
  for (uint32_t n = m_number;; n /= 10) {
    digits.insert(digits.begin(), char16_t(u'0' + n % 10));
    if (n < 10) break;
  }
  if (at != std::u16string::npos) name.replace(at, 2, digits);
  if (name.size() > 127) name.resize(127);
  ptSubtree feature(ptDom::newFeature(orv, name.c_str()));
  ptNode* usage = ptDom::newFeature(orv, u"ExceptionUsage");
  ptDom::append(feature.get(), usage);
  ptNode* option = ptDom::newOption(orv, kUsages[m_usage < 4 ? m_usage : 0]);
  ptDom::append(usage, option);
  if (m_usage == specifiedPages || m_usage == notSpecifiedPages) {
    if (!m_param) throw ptException{ptException::copyFailed};
    ptNode* scored = ptDom::newScoredProperty(orv, u"Pages");
    ptDom::append(option, scored);
    ptDom::append(scored, ptDom::newParameterRef(ptDom::name(m_param.node())));
  }
  return feature.release();
}

ptNode* ptDocumentException::featureWith(xmlNamespaceTbl& table, const ptElement* inner) const {
  try {
    ptSubtree feature(baseFeature(table));
    if (inner) {
      ptNode* own = inner->toFeature(table);
      if (!own) return nullptr;
      ptSubtree owned(own);
      feature.get()->adoptChildren(*own, false);
    }
    return feature.release();
  } catch (...) {
    return nullptr;
  }
}

// ---- Media exception -------------------------------------------------------------------------------

ptMediaException::ptMediaException(ptTicket& ticket, ptNode* feature, uint32_t number)
    : ptDocumentException(ticket, feature, ptIdDocumentMediaException, number) {
  xmlNamespace* orv = ptDom::ns(ticket, ptNsOrv);
  ptNode* type = ptDom::findChild(feature, ptDom::kFeature, orv, u"MediaType");
  ptNode* bin = ptDom::findChild(feature, ptDom::kFeature, orv, u"InputBin");
  if (!type && !bin) throw ptException{ptException::invalid};
  nested([&] {
    if (type) m_type = std::make_unique<MediaType>(ptFeatureUnknown, u"MediaType", ticket, type, ptNsOrv, false);
    if (bin) m_bin = std::make_unique<InputBin>(ptFeatureUnknown, u"InputBin", ticket, bin, ptNsOrv, false);
  });
  ptDom::unlinkDelete(feature);
}

ptMediaException::ptMediaException(const ptMediaException& source, ptTicket& target)
    : ptDocumentException(source, target) {
  nested([&] {
    m_type = copyOf(source.m_type, target);
    m_bin = copyOf(source.m_bin, target);
  });
}

ptNode* ptMediaException::toFeature(xmlNamespaceTbl& table) const {
  try {
    ptSubtree feature(baseFeature(table));
    appendNested(feature.get(), m_type.get(), table);
    appendNested(feature.get(), m_bin.get(), table);
    return feature.release();
  } catch (...) {
    return nullptr;
  }
}

// ---- Blank-sheet exception -------------------------------------------------------------------------

ptBlankException::ptBlankException(ptTicket& ticket, ptNode* feature, uint32_t number)
    : ptDocumentException(ticket, feature, ptIdDocumentBlankSheetException, number) {
  xmlNamespace* orv = ptDom::ns(ticket, ptNsOrv);
  ptNode* option = ptDom::firstChild(feature, ptDom::kOption);
  if (!option) throw ptException{ptException::invalid};
  if (ptDom::name(option).ns != orv) throw ptException{ptException::otherNamespace};
  if (sameText(ptDom::name(option).name, kPositions[afterExceptionPages]))
    m_position = afterExceptionPages;
  else if (!sameText(ptDom::name(option).name, kPositions[beforeExceptionPages]))
    throw ptException{ptException::invalid};
  ptNode* size = ptDom::findChild(feature, ptDom::kFeature, orv, u"MediaSize");
  ptNode* type = ptDom::findChild(feature, ptDom::kFeature, orv, u"MediaType");
  ptNode* bin = ptDom::findChild(feature, ptDom::kFeature, orv, u"InputBin");
  if (!size && !type && !bin) throw ptException{ptException::invalid};
  nested([&] {
    if (size) m_size = std::make_unique<MediaSize>(u"MediaSize", ticket, size, ptNsOrv, false);
    if (type) m_type = std::make_unique<MediaType>(ptFeatureUnknown, u"MediaType", ticket, type, ptNsOrv, false);
    if (bin) m_bin = std::make_unique<InputBin>(ptFeatureUnknown, u"InputBin", ticket, bin, ptNsOrv, false);
  });
  ptDom::unlinkDelete(feature);
}

ptBlankException::ptBlankException(const ptBlankException& source, ptTicket& target)
    : ptDocumentException(source, target), m_position(source.m_position) {
  nested([&] {
    m_size = copyOf(source.m_size, target);
    m_type = copyOf(source.m_type, target);
    m_bin = copyOf(source.m_bin, target);
  });
}

ptNode* ptBlankException::toFeature(xmlNamespaceTbl& table) const {
  try {
    ptSubtree feature(baseFeature(table));
    ptNode* option = ptDom::newOption(ptDom::ns(table, ptNsOrv), kPositions[m_position ? 1 : 0]);
    feature.get()->prependChild(option);
    appendNested(feature.get(), m_type.get(), table);
    appendNested(feature.get(), m_bin.get(), table);
    appendNested(feature.get(), m_size.get(), table);
    return feature.release();
  } catch (...) {
    return nullptr;
  }
}

// ---- Overlay exception -----------------------------------------------------------------------------

ptOverlayException::ptOverlayException(ptTicket& ticket, ptNode* feature, uint32_t number)
    : ptDocumentException(ticket, feature, ptIdDocumentOverlayException, number) {
  try {
    m_overlay = std::make_unique<ptDocumentOverlay>(ticket, feature);  // takes the node on success
  } catch (const ptException& e) {
    if (e.code != 0) throw;
  } catch (...) {
    throw ptException{ptException::copyFailed};
  }
}

ptOverlayException::ptOverlayException(const ptOverlayException& source, ptTicket& target)
    : ptDocumentException(source, target) {
  nested([&] {
    if (source.m_overlay) m_overlay = std::make_unique<ptDocumentOverlay>(*source.m_overlay, target);
  });
}

ptOverlayException::~ptOverlayException() = default;

ptNode* ptOverlayException::toFeature(xmlNamespaceTbl& table) const { return featureWith(table, m_overlay.get()); }

// ---- Watermark exception ---------------------------------------------------------------------------

ptWatermarkException::ptWatermarkException(ptTicket& ticket, ptNode* feature, uint32_t number)
    : ptDocumentException(ticket, feature, ptIdDocumentWatermarkException, number) {
  // The watermark's names are the print-schema ones, as under PageWatermark; it takes the node.
  nested([&] { m_watermark.reset(ptPageWatermark::create(ticket, feature, ptNsPsk, true)); });
}

ptWatermarkException::ptWatermarkException(const ptWatermarkException& source, ptTicket& target)
    : ptDocumentException(source, target) {
  nested([&] {
    if (source.m_watermark) m_watermark.reset(static_cast<ptPageWatermark*>(source.m_watermark->clone(target)));
  });
}

ptWatermarkException::~ptWatermarkException() = default;

ptNode* ptWatermarkException::toFeature(xmlNamespaceTbl& table) const {
  return featureWith(table, m_watermark.get());
}
