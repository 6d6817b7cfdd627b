#include "ticket/feature_media.h"

#include "config/cfg_paper.h"
#include "ticket/feature_dom.h"

namespace {

bool sameText(const char16_t* a, const char16_t* b) {
  if (!a || !b) return false;
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

void copyName(xmlName_t& to, const xmlName_t& from) {
  if (!to.init(from.name, from.ns, true)) throw ptException{ptException::copyFailed};
}

// A length from ScoredProperty `name`: a ParameterRef to an integer ParameterInit (*param), or a direct
// integer Value. Answers false when the ScoredProperty is absent. Nothing is counted yet: a later
// failure must leave the DOM as it was.
bool readLength(ptNode* option, xmlNamespace* ns, const char16_t* name, ptNode** param, int32_t* value) {
  ptNode* scored = ptDom::findChild(option, ptDom::kScoredProperty, ns, name);
  if (!scored) return false;
  if (ptDom::firstChild(scored, ptDom::kParameterRef)) {
    ptNode* init = ptDom::referencedParameter(scored);
    ptNode* v = init ? ptDom::value(init) : nullptr;
    if (!v || ptDom::valueType(v) != ptDom::vInteger) throw ptException{ptException::invalid};
    *param = init;
    return true;
  }
  ptNode* v = ptDom::value(scored);
  if (!v || ptDom::valueType(v) != ptDom::vInteger) throw ptException{ptException::invalid};
  *value = ptDom::valueInt(v);
  return true;
}

// Option name and namespace as written: the kept name; a nameless Option stays nameless.
ptNode* optionNode(const xmlName_t& name) { return name.name ? ptDom::newOption(name) : ptDom::newOption(nullptr, nullptr); }

// Media type and input bin: an Option whose private selection Property `property` (an ORV name) is read
// by `select(value)` when its value has `type`. The feature is deleted afterwards when consumed.
template <class Select>
void readSelection(ptNode* feature, ptTicket& ticket, const char16_t* property, uint32_t type, xmlName_t& optionName,
                   bool consume, Select select) {
  ptNode* option = ptDom::firstChild(feature, ptDom::kOption);
  if (!option) throw ptException{ptException::invalid};
  try {
    if (ptNode* p = ptDom::findChild(option, ptDom::kProperty, ptDom::ns(ticket, ptNsOrv), property)) {
      ptNode* v = ptDom::value(p);
      if (v && ptDom::valueType(v) == type) select(v);
    }
    const xmlName_t& name = ptDom::name(option);
    if (name.name) copyName(optionName, name);
  } catch (const ptException&) {
    throw;
  } catch (...) {
    throw ptException{ptException::copyFailed};
  }
  if (consume) ptDom::unlinkDelete(feature);
}

// The feature of such an Option, with the selection Property when `selected`, its value made by `value()`.
template <class Value>
ptNode* selectionFeature(xmlNamespaceTbl& table, uint32_t nsIndex, const char16_t* keyword, const xmlName_t& optionName,
                         bool selected, const char16_t* property, Value value) {
  try {
    ptSubtree feature(ptDom::newFeature(ptDom::ns(table, nsIndex), keyword));
    ptNode* option = optionNode(optionName);
    ptDom::append(feature.get(), option);
    if (selected) {
      ptNode* p = ptDom::newProperty(ptDom::ns(table, ptNsOrv), property);
      ptDom::append(option, p);
      ptDom::append(p, value());
    }
    return feature.release();
  } catch (...) {
    return nullptr;
  }
}

// Both Options nameless, or named alike.
bool sameOption(const xmlName_t& a, const xmlName_t& b) { return (!a.name && !b.name) || a.equals(b); }

}  // namespace

// ---- Media size --------------------------------------------------------------------------------

ptMediaSize::ptMediaSize(const char16_t* keyword, ptTicket& ticket, ptNode* feature, uint32_t nsIndex, bool consume)
    : ptElement(24), m_keyword(keyword), m_nsIndex(nsIndex) {
  ptNode* option = ptDom::firstChild(feature, ptDom::kOption);
  if (!option) throw ptException{ptException::invalid};
  const xmlName_t& name = ptDom::name(option);
  xmlNamespace* psk = ptDom::ns(ticket, ptNsPsk);
  xmlNamespace* orv = ptDom::ns(ticket, ptNsOrv);
  xmlNamespace* own = ptDom::ns(ticket, nsIndex);
  ptNode* width = nullptr;
  ptNode* height = nullptr;
  if (name.name && name.ns == orv && own == orv && sameText(name.name, u"UsePageMediaSize")) {
    m_flags = usePageMediaSize;
  } else {
    const bool public_ = name.name && name.ns == psk;
    if (public_ && !sameText(name.name, u"CustomMediaSize")) {
      const cfgPaperSize* row = cfgPaperFindName(name.name);
      if (!row) throw ptException{ptException::invalid};
      m_size[0] = row->width * 100;
      m_size[1] = row->height * 100;
    }
    // Both lengths are optional only for public Options (table sizes or a custom size of 0 x 0).
    if (!readLength(option, own, u"MediaSizeWidth", &width, &m_size[0]) && !public_)
      throw ptException{ptException::invalid};
    if (!readLength(option, own, u"MediaSizeHeight", &height, &m_size[1]) && !public_)
      throw ptException{ptException::invalid};
  }
  if (name.name)
    copyName(m_option, name);
  else
    m_option.init(u"CustomMediaSize", psk, false);
  if (width) m_width.acquire(width);
  if (height) m_height.acquire(height);
  if (consume) ptDom::unlinkDelete(feature);
}

ptMediaSize::ptMediaSize(const char16_t* keyword, ptTicket& ticket, int32_t width, int32_t height, uint32_t nsIndex)
    : ptElement(24), m_keyword(keyword), m_nsIndex(nsIndex), m_size{width, height} {
  m_option.init(u"CustomMediaSize", ptDom::ns(ticket, ptNsPsk), false);
}

ptMediaSize::ptMediaSize(const ptMediaSize& source, ptTicket& target)
    : ptElement(24),
      m_keyword(source.m_keyword),
      m_flags(source.m_flags),
      m_nsIndex(source.m_nsIndex),
      m_size{source.m_size[0], source.m_size[1]} {
  copyName(m_option, source.m_option);
  ptDom::declare(target, m_option.ns);
  try {
    m_width.rebind(source.m_width, target, true);
    m_height.rebind(source.m_height, target, true);
  } catch (const ptException&) {
    throw;
  } catch (...) {
    throw ptException{ptException::copyFailed};
  }
}

void ptMediaSize::getSize(int32_t* width, int32_t* height) const {
  *width = m_width ? m_width.value() : m_size[0];
  *height = m_height ? m_height.value() : m_size[1];
}

ptNode* ptMediaSize::toFeature(xmlNamespaceTbl& table) const {
  try {
    xmlNamespace* own = ptDom::ns(table, m_nsIndex);
    ptSubtree feature(ptDom::newFeature(own, m_keyword));
    ptNode* option = optionNode(m_option);
    ptDom::append(feature.get(), option);
    if (!(m_flags & usePageMediaSize)) {
      const ptParamHold* params[2] = {&m_width, &m_height};
      const char16_t* names[2] = {u"MediaSizeWidth", u"MediaSizeHeight"};
      for (int i = 0; i < 2; ++i) {
        ptNode* scored = ptDom::newScoredProperty(own, names[i]);
        ptDom::append(option, scored);
        if (*params[i])
          ptDom::append(scored, ptDom::newParameterRef(ptDom::name(params[i]->node())));
        else
          ptDom::append(scored, ptDom::newInteger(m_size[i]));
      }
    }
    return feature.release();
  } catch (...) {
    return nullptr;
  }
}

// ---- Media type --------------------------------------------------------------------------------

ptMediaType::ptMediaType(ptFeatureId id, const char16_t* keyword, ptTicket& ticket, ptNode* feature,
                         uint32_t nsIndex, bool consume)
    : ptElement(id), m_keyword(keyword), m_nsIndex(nsIndex) {
  readSelection(feature, ticket, u"SelectionString", ptDom::vString, m_option, consume, [&](ptNode* v) {
    const char16_t* text = ptDom::valueText(v);
    m_selection = text ? text : u"";
    m_flags |= hasSelection;
  });
}

ptMediaType::ptMediaType(ptFeatureId id, const char16_t* keyword, ptTicket& ticket, const char16_t* selection,
                         uint32_t nsIndex)
    : ptElement(id), m_keyword(keyword), m_flags(hasSelection), m_nsIndex(nsIndex), m_selection(selection ? selection : u"") {
  m_option.init(u"Plain", ptDom::ns(ticket, ptNsPsk), false);
}

ptMediaType::ptMediaType(const ptMediaType& source, ptTicket& target)
    : ptElement(source.m_id),
      m_keyword(source.m_keyword),
      m_flags(source.m_flags),
      m_nsIndex(source.m_nsIndex),
      m_selection(source.m_selection) {
  if (source.m_option.name) copyName(m_option, source.m_option);
  ptDom::declare(target, m_option.ns);
}

bool ptMediaType::equals(const ptMediaType& other) const {
  return m_flags == other.m_flags && m_nsIndex == other.m_nsIndex && m_selection == other.m_selection &&
         sameOption(m_option, other.m_option);
}

ptNode* ptMediaType::toFeature(xmlNamespaceTbl& table) const {
  return selectionFeature(table, m_nsIndex, m_keyword, m_option, (m_flags & hasSelection) != 0, u"SelectionString",
                          [&] { return ptDom::newString(m_selection.c_str()); });
}

// ---- Input bin ---------------------------------------------------------------------------------

ptInputBin::ptInputBin(ptFeatureId id, const char16_t* keyword, ptTicket& ticket, ptNode* feature, uint32_t nsIndex,
                       bool consume)
    : ptElement(id), m_keyword(keyword), m_nsIndex(nsIndex) {
  readSelection(feature, ticket, u"SelectionIndex", ptDom::vInteger, m_option, consume, [&](ptNode* v) {
    m_index = ptDom::valueInt(v);
    m_flags |= hasSelection;
  });
}

ptInputBin::ptInputBin(ptFeatureId id, const char16_t* keyword, ptTicket& ticket, int32_t index, uint32_t nsIndex)
    : ptElement(id), m_keyword(keyword), m_flags(hasSelection), m_nsIndex(nsIndex), m_index(index) {
  m_option.init(u"UsePrinterSetting", ptDom::ns(ticket, ptNsOrv), false);
}

ptInputBin::ptInputBin(const ptInputBin& source, ptTicket& target)
    : ptElement(source.m_id),
      m_keyword(source.m_keyword),
      m_flags(source.m_flags),
      m_nsIndex(source.m_nsIndex),
      m_index(source.m_index) {
  if (source.m_option.name) copyName(m_option, source.m_option);
  ptDom::declare(target, m_option.ns);
}

bool ptInputBin::equals(const ptInputBin& other) const {
  return m_flags == other.m_flags && m_nsIndex == other.m_nsIndex && m_index == other.m_index &&
         sameOption(m_option, other.m_option);
}

ptNode* ptInputBin::toFeature(xmlNamespaceTbl& table) const {
  return selectionFeature(table, m_nsIndex, m_keyword, m_option, (m_flags & hasSelection) != 0, u"SelectionIndex",
                          [&] { return ptDom::newInteger(m_index); });
}
