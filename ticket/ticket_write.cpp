// Writing tickets: the PrintTicket document into a stream or a package, and each node's markup.
#include <exception>
#include <unordered_set>
#include <vector>

#include "foundation/opc/opc_archive.h"
#include "foundation/opc/opc_package.h"
#include "foundation/stream/stream.h"
#include "foundation/xml/xml_namespace.h"
#include "foundation/xml/xml_uris.h"
#include "foundation/xml/xml_writer.h"
#include "ticket/ticket.h"

namespace {
xmlNamespace* psfOf(xmlWriter& w) { return w.map().table().get(xmlNsPrintSchemaFramework); }

// Element content with "&", "<" and ">" escaped (the writer puts content out as given).
bool writeEscaped(xmlWriter& writer, const char16_t* text, size_t count) {
  cmnString escaped(64);
  xmlAppendEscaped(escaped, text, count, false);
  return writer.content(escaped.data(), escaped.length());
}

// The root's declarations in order, each once (a ticket may use a great many namespaces).
struct Declarations {
  std::vector<xmlNamespace*> list;
  std::unordered_set<const xmlNamespace*> seen;
  void add(xmlNamespace* ns) {
    if (ns && seen.insert(ns).second) list.push_back(ns);
  }
};
}  // namespace

// ---- node markup ----------------------------------------------------------------------------------

bool ptNodeNamed::writeBegin(xmlWriter& writer, ptTicket&) {
  try {
    if (!name.name) return writer.beginElement(elementName(), psfOf(writer), {}, nullptr);
    cmnString qualified(64);
    if (!name.qualify(writer.map(), qualified)) return false;
    xmlAttributes attributes(1);
    attributes.add(ptKeywordTable[ptKwName], nullptr, qualified.c_str(), false, false);
    return writer.beginElement(elementName(), psfOf(writer), {}, &attributes);
  } catch (const std::exception&) {
    return false;
  }
}

bool ptNodeNamed::writeEnd(xmlWriter& writer, ptTicket&) { return writer.endElement(elementName(), psfOf(writer)); }

bool ptValue::writeBegin(xmlWriter& writer, ptTicket&) {
  try {
    xmlNamespaceTbl& table = writer.map().table();
    xmlName_t typeQName;
    typeQName.init(typeName(), table.get(xmlNsXsd), false);
    cmnString qualified(32);
    if (!typeQName.qualify(writer.map(), qualified)) return false;
    xmlAttributes attributes(1);
    attributes.add(u"type", table.get(xmlNsXsi), qualified.c_str(), false, false);
    if (!writer.beginElement(ptKeywordTable[ptKwValue], psfOf(writer), {}, &attributes)) return false;
    return writeText(writer);
  } catch (const std::exception&) {
    return false;
  }
}

bool ptValue::writeEnd(xmlWriter& writer, ptTicket&) {
  return writer.endElement(ptKeywordTable[ptKwValue], psfOf(writer));
}

bool ptValueString::writeText(xmlWriter& writer) {
  if (!text || !*text) return true;
  try {
    return writeEscaped(writer, text, cmnWcsLen(text));
  } catch (const std::exception&) {
    return false;
  }
}

bool ptValueQName::writeText(xmlWriter& writer) {
  try {
    cmnString qualified(64);
    if (!value.qualify(writer.map(), qualified)) return false;
    // The text was never checked as a name: it may hold markup characters.
    return writeEscaped(writer, qualified.data(), qualified.length());
  } catch (const std::exception&) {
    return false;
  }
}

bool ptValueInteger::writeText(xmlWriter& writer) {
  try {
    cmnString s(16);
    s.appendFormat(u"%d", value);
    return writer.content(s.data(), s.length());
  } catch (const std::exception&) {
    return false;
  }
}

bool ptValueDecimal::writeText(xmlWriter& writer) {
  try {
    cmnString s(32);
    s.appendFormat(u"%2f", static_cast<double>(value));
    return writer.content(s.data(), s.length());
  } catch (const std::exception&) {
    return false;
  }
}

// ---- the ticket -----------------------------------------------------------------------------------

bool ptTicket::writeFeatures(xmlWriter& writer, ptTicket& ticket) {
  bool result = true;
  for (ptFeatureId id = 0; id < ptFeatureCount && result; ++id)
    if (features[id]) result = features[id]->write(writer, ticket);
  for (size_t i = 0; i < exceptions.size() && result; ++i) result = exceptions[i]->write(writer, ticket);
  return result;
}

bool ptTicket::writeXml(cmnStream* stream) {
  if (!stream) return false;
  try {
    xmlNamespaceTbl& table = namespaces();
    xmlWriter writer(stream, xmlWriter::encodingUtf8, table, formattedXml(), true);
    if (declaredNamespaces.empty()) declaredNamespaces.push_back(table.get(xmlNsPrintSchemaFramework));

    // The root declares the ticket's namespaces and, after them, every other namespace its markup uses,
    // so that no name is written with a namespace the writer cannot map (inner declarations of the input
    // are not kept).
    Declarations declare;
    for (xmlNamespace* d : declaredNamespaces) declare.add(d);
    declare.add(table.get(xmlNsPrintSchemaFramework));
    bool anyValue = false;
    xmlNodeIterator it(&root, xmlNodeIterator::preOrder);
    for (xmlNode* n = it.advance(); n; n = it.advance()) {
      auto* node = static_cast<ptNode*>(n);
      if (node->kind == ptNode::kindValue) {
        anyValue = true;
        if (static_cast<ptValue*>(node)->type == ptValue::typeQName)
          declare.add(static_cast<ptValueQName*>(node)->value.ns);
      } else {
        declare.add(node->getName().ns);
      }
    }
    bool anyFeature = !exceptions.empty();
    for (ptElement* f : features) anyFeature = anyFeature || f;
    if (anyValue || anyFeature) {
      declare.add(table.get(xmlNsXsd));
      declare.add(table.get(xmlNsXsi));
    }
    if (anyFeature) {
      declare.add(table.get(xmlNsPrintSchemaKeywords));
      declare.add(table.get(xmlNsPrivateKeywords));
    }

    if (!writer.prolog()) return false;
    xmlAttributes attributes(1);
    attributes.add(ptKeywordTable[ptKwVersion], nullptr, u"1", false, false);
    if (!writer.beginElement(ptKeywordTable[ptKwPrintTicket], table.get(xmlNsPrintSchemaFramework),
                             std::span<xmlNamespace* const>(declare.list.data(), declare.list.size()), &attributes))
      return false;
    if (!root.walk(writer, *this)) return false;
    if (!writeFeatures(writer, *this)) return false;
    if (!writer.endElement(ptKeywordTable[ptKwPrintTicket], table.get(xmlNsPrintSchemaFramework))) return false;
    return writer.flush();
  } catch (...) {
    return false;
  }
}

bool ptTicket::write(opcPackage* destination) {
  bool result = true;
  if (!(m_flags & flagWritten)) {
    result = false;
    cmnStream* stream = nullptr;
    try {
      if (destination && destination->archive())
        stream = destination->archive()->partCreate(name(), false, (m_flags & flagCompress) != 0);
      if (stream) {
        result = writeXml(stream);
        if (!stream->close()) result = false;
      }
    } catch (...) {
      result = false;
    }
    if (stream) stream->release();
  }
  for (size_t i = 0; result && i < related().size(); ++i) result = related()[i]->write(destination);
  setFlags(flagWritten);
  return result;
}
