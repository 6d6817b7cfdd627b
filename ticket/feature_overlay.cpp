#include "ticket/feature_overlay.h"

#include <ctime>

#include "foundation/core/error_log.h"
#include "foundation/opc/opc_factory.h"
#include "foundation/opc/opc_package.h"
#include "foundation/opc/opc_part_cache.h"
#include "platform/pal.h"
#include "ticket/feature_dom.h"
#include "ticket/feature_files.h"
#include "ticket/pt_dom.h"
#include "ticket/ticket.h"

namespace {

bool sameText(const char16_t* a, const char16_t* b) {
  if (!a || !b) return false;
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

constexpr const char16_t* kModes[4] = {u"None", u"Create", u"Include", u"IncludeOddEven"};

[[noreturn]] void invalid() { throw ptException{ptException::invalid}; }

// The text of a string Value child of `node` (required).
std::u16string stringValue(ptNode* node) {
  ptNode* v = node ? ptDom::value(node) : nullptr;
  if (!v || ptDom::valueType(v) != ptDom::vString) invalid();
  const char16_t* t = ptDom::valueText(v);
  return t ? t : u"";
}

// The string Values of a Property, joined in order (a long Base64 text may be split over several).
std::u16string joinedValues(ptNode* property) {
  std::u16string out;
  for (ptNode* c = property->firstNode(); c; c = c->nextNode())
    if (c->kind == ptNode::kindValue && ptDom::valueType(c) == ptDom::vString)
      if (const char16_t* t = ptDom::valueText(c)) out += t;
  return out;
}

// The time values "Create" tries: the current second, then the next ones while the name is taken.
constexpr uint32_t kNameAttempts = 4096;

}  // namespace

void ptDocumentOverlay::ovlCore::release(ovlCore* core) noexcept {
  if (!core || core->m_refs == 0) return;
  if (--core->m_refs == 0) delete core;
}

ptJobServices* ptJobServicesOf(ptTicket& ticket) noexcept {
  opcPackage* package = ticket.package();
  return package ? dynamic_cast<ptJobServices*>(package->cache().factory()) : nullptr;
}

std::u16string ptDocumentOverlay::timeStem(uint64_t seconds) {
  char16_t buffer[16];
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  const uint32_t low = uint32_t(seconds);
  for (int i = 0; i < 8; ++i) buffer[i] = kHex[(low >> (28 - 4 * i)) & 0xF];
  buffer[8] = u'.';
  return std::u16string(buffer, 9);
}

void ptDocumentOverlay::readInclude(ptTicket& ticket, ptNode* sub, std::u16string& file, std::u16string& embedded) {
  xmlNamespace* orv = ptDom::ns(ticket, ptNsOrv);
  ptNode* option = sub ? ptDom::firstChild(sub, ptDom::kOption) : nullptr;
  ptNode* scored = option ? ptDom::findChild(option, ptDom::kScoredProperty, orv, u"File") : nullptr;
  if (!scored) invalid();
  file = stringValue(scored);
  if (ptNode* e = ptDom::findChild(scored, ptDom::kProperty, orv, u"Embedded")) embedded = joinedValues(e);
}

ptDocumentOverlay::ptDocumentOverlay(ptTicket& ticket, ptNode* feature) : ptElement(ptIdDocumentOverlay) {
  xmlNamespace* orv = ptDom::ns(ticket, ptNsOrv);
  ptNode* option = ptDom::firstChild(feature, ptDom::kOption);
  if (!option) invalid();
  const xmlName_t& optionName = ptDom::name(option);
  if (!optionName.name && !optionName.ns) {
    m_mode = modeInclude;
  } else {
    if (optionName.ns != orv) throw ptException{ptException::otherNamespace};
    bool found = false;
    for (uint32_t i = 0; i < 4 && !found; ++i)
      if (sameText(optionName.name, kModes[i])) m_mode = i, found = true;
    if (!found) invalid();
  }
  ptNode* nameParam = nullptr;
  try {
    if (m_mode == modeCreate) {
      m_file2 = stringValue(ptDom::findChild(option, ptDom::kScoredProperty, orv, u"Directory"));
      m_extension = stringValue(ptDom::findChild(option, ptDom::kScoredProperty, orv, u"FileExtension"));
      nameParam = ptDom::referencedParameter(ptDom::findChild(option, ptDom::kScoredProperty, orv, u"Name"));
      stringValue(nameParam);
      // The file is created with the service's rights: only inside the overlay folder, with a plain
      // extension, and never over an existing file.
      ptJobServices* services = ptJobServicesOf(ticket);
      const std::u16string folder =
          ptPrinterFolder(services ? services->jobConfig(ticket.package()) : nullptr, ptOverlayFolderValue);
      std::u16string directory;
      if (!ptPathInFolder(m_file2.c_str(), folder, directory, true) || !ptPlainExtension(m_extension.c_str())) invalid();
      if (directory.back() != u'/') directory.push_back(u'/');
      const uint64_t now = uint64_t(std::time(nullptr));
      for (uint32_t i = 0; i < kNameAttempts && m_file.empty(); ++i) {
        std::u16string candidate = directory + timeStem(now + i) + m_extension;
        if (!palFileExistsW(candidate.c_str())) m_file = candidate;
      }
      if (m_file.empty()) invalid();
    } else if (m_mode != modeNone) {
      if (m_mode == modeIncludeOddEven)
        readInclude(ticket, ptDom::findChild(feature, ptDom::kFeature, orv, u"Overlay2"), m_file2, m_embedded2);
      readInclude(ticket, ptDom::findChild(feature, ptDom::kFeature, orv, u"Overlay"), m_file, m_embedded);
      if (ptNode* layering = ptDom::findChild(feature, ptDom::kFeature, orv, u"Layering")) {
        ptNode* o = ptDom::firstChild(layering, ptDom::kOption);
        if (!o || ptDom::name(o).ns != orv) invalid();
        if (sameText(ptDom::name(o).name, u"Underlay"))
          m_flags |= flagUnderlay;
        else if (!sameText(ptDom::name(o).name, u"Overlay"))
          invalid();
      }
    }
  } catch (const ptException&) {
    throw ptException{ptException::invalid};  // every structure error of the feature is code 1
  } catch (...) {
    throw ptException{ptException::copyFailed};
  }
  if (!load(ticket)) throw ptException{ptException::otherNamespace};  // dropped, the ticket is still read
  if (nameParam) m_name.acquire(nameParam);
  ptDom::unlinkDelete(feature);
}

ptDocumentOverlay::ptDocumentOverlay(const ptDocumentOverlay& source, ptTicket& target)
    : ptElement(ptIdDocumentOverlay), m_flags(source.m_flags), m_mode(source.m_mode) {
  try {
    m_file = source.m_file;
    m_embedded = source.m_embedded;
    m_file2 = source.m_file2;
    m_embedded2 = source.m_embedded2;
    m_extension = source.m_extension;
    m_name.rebind(source.m_name, target);
  } catch (const ptException&) {
    throw;
  } catch (...) {
    throw ptException{ptException::copyFailed};
  }
  for (int i = 0; i < 2; ++i)
    if ((m_core[i] = source.m_core[i])) m_core[i]->retain();
}

ptDocumentOverlay::~ptDocumentOverlay() {
  ovlCore::release(m_core[0]);
  ovlCore::release(m_core[1]);
}

const char16_t* ptDocumentOverlay::name() const {
  if (!m_name) return u"";
  ptNode* v = ptDom::value(m_name.node());
  const char16_t* t = v && ptDom::valueType(v) == ptDom::vString ? ptDom::valueText(v) : nullptr;
  return t ? t : u"";
}

bool ptDocumentOverlay::load(ptTicket& ticket) {
  if (m_core[0] || (m_mode != modeInclude && m_mode != modeIncludeOddEven)) return true;
  ptJobServices* services = ptJobServicesOf(ticket);
  if (!services) return false;
  // Files named by the ticket are read only from the overlay folder; embedded packages must decode.
  const std::u16string folder = ptPrinterFolder(services->jobConfig(ticket.package()), ptOverlayFolderValue);
  auto build = [&](const std::u16string& file, const std::u16string& embedded) -> ovlCore* {
    std::vector<uint8_t> bytes;
    std::u16string local;
    if (!embedded.empty()) {
      if (!ptBase64Decode(embedded.data(), embedded.size(), bytes)) return nullptr;
    } else if (!ptPathInFolder(file.c_str(), folder, local)) {
      return nullptr;
    }
    return services->loadOverlay(local, embedded.empty() ? nullptr : &bytes, ticket.package());
  };
  try {
    m_core[0] = build(m_file, m_embedded);
    if (m_core[0] && m_mode == modeIncludeOddEven) m_core[1] = build(m_file2, m_embedded2);
    if (m_core[0] && (m_mode != modeIncludeOddEven || m_core[1])) return true;
  } catch (...) {
  }
  ovlCore::release(m_core[0]);
  ovlCore::release(m_core[1]);
  m_core[0] = m_core[1] = nullptr;
  return false;
}

bool ptDocumentOverlay::apply(opcPart* page, ptTicket& ticket, uint32_t pageNumber, bool shared) const {
  ovlCore* core = m_mode == modeIncludeOddEven && pageNumber % 2 == 0 ? m_core[1] : m_core[0];
  if (!core) return true;
  return core->apply(page, ticket, (m_flags & flagUnderlay) != 0, shared);
}

ptNode* ptDocumentOverlay::toFeature(xmlNamespaceTbl& table) const {
  try {
    xmlNamespace* orv = ptDom::ns(table, ptNsOrv);
    ptSubtree feature(ptDom::newFeature(orv, keyword()));
    ptNode* option = ptDom::newOption(orv, kModes[m_mode < 4 ? m_mode : 0]);
    ptDom::append(feature.get(), option);
    auto scoredString = [&](ptNode* parent, const char16_t* local, const std::u16string& text) {
      ptNode* s = ptDom::newScoredProperty(orv, local);
      ptDom::append(parent, s);
      ptDom::append(s, ptDom::newString(text.c_str()));
      return s;
    };
    if (m_mode == modeCreate) {
      scoredString(option, u"Directory", m_file2);
      scoredString(option, u"FileExtension", m_extension);
      if (!m_name) return nullptr;
      ptNode* s = ptDom::newScoredProperty(orv, u"Name");
      ptDom::append(option, s);
      ptDom::append(s, ptDom::newParameterRef(ptDom::name(m_name.node())));
    } else if (m_mode != modeNone) {
      auto sub = [&](const char16_t* local, const std::u16string& file, const std::u16string& embedded) {
        ptNode* f = ptDom::newFeature(orv, local);
        ptDom::append(feature.get(), f);
        ptNode* o = ptDom::newOption(nullptr, nullptr);
        ptDom::append(f, o);
        ptNode* s = scoredString(o, u"File", file);
        if (!embedded.empty()) {
          ptNode* p = ptDom::newProperty(orv, u"Embedded");
          ptDom::append(s, p);
          ptDom::append(p, ptDom::newString(embedded.c_str()));
        }
      };
      sub(u"Overlay", m_file, m_embedded);
      if (m_mode == modeIncludeOddEven) sub(u"Overlay2", m_file2, m_embedded2);
      ptNode* layering = ptDom::newFeature(orv, u"Layering");
      ptDom::append(feature.get(), layering);
      ptDom::append(layering, ptDom::newOption(orv, (m_flags & flagUnderlay) ? u"Underlay" : u"Overlay"));
    }
    return feature.release();
  } catch (...) {
    return nullptr;
  }
}
