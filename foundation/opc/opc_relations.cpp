// Relationships parts: their names, writing them, and the attribute handlers that read them.
#include <memory>
#include <string_view>

#include "foundation/core/error_log.h"
#include "foundation/opc/opc_archive.h"
#include "foundation/opc/opc_package.h"
#include "foundation/opc/opc_part.h"
#include "foundation/stream/stream.h"
#include "foundation/xml/xml_reader.h"
#include "foundation/xml/xml_writer.h"

namespace {

void storeType(xmlReader*, const char16_t* value, void* record, void*) {
  static_cast<opcPart::RelationRecord*>(record)->type = value;
}

const xmlAttributeDef_t kRelationshipEntries[3] = {
    {u"Type", -1, 0, 0, 0, storeType},
    {u"Target", -1, 1, 0, 0, opcPart::ParseRelationPartUri},
    {u"Id", -1, 2, 0, 0, opcPart::ParseRelationID},
};

bool idChar(char16_t c) noexcept {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
         c == u'.' || c == u'_';
}

}  // namespace

const xmlAttributesDef_t opcRelationshipAttributes = {3, 0x7, kRelationshipEntries};

void opcPart::relsPartName(cmnString& out) const {
  static constexpr std::u16string_view kFolder = u"_rels/", kSuffix = u".rels";
  const char16_t* n = m_name.c_str();
  const size_t length = m_name.size();
  const size_t slash = m_name.rfind(u'/');
  const size_t folder = slash == std::u16string::npos ? 0 : slash + 1;
  out.clear();
  out.appendN(n, folder);
  out.appendN(kFolder.data(), kFolder.size());
  out.appendN(n + folder, length - folder);
  out.appendN(kSuffix.data(), kSuffix.size());
  out.c_str();
}

bool opcPart::relationsCopy(opcPart* source, uint32_t excludedType) {
  if (!source) return false;
  for (opcPart* p : source->m_related) {
    if (!p || p->type() == excludedType) continue;
    if (!relationAdd(p)) return false;
  }
  return true;
}

bool opcPart::relationsWrite(opcPackage* destination) {
  if (!destination || !destination->archive()) return false;
  const opcOptions& options = destination->options();
  if (options.noEmptyRels) {
    bool any = false;
    for (opcPart* p : m_related)
      if (p && !(p->flags() & flagNeverWrite)) any = true;
    if (!any) return true;
  }
  cmnString relsName;
  try {
    relsPartName(relsName);
  } catch (const std::exception&) {
    return false;
  }
  cmnStream* out = destination->archive()->partCreate(relsName.c_str(), false, options.compressMarkup);
  if (!out) return false;
  bool ok = false;
  try {
    xmlNamespaceTbl& table = destination->namespaces();
    xmlNamespace* ns = table.get(xmlNsRelationships);
    std::unique_ptr<xmlWriter> w(
        new xmlWriter(out, xmlWriter::encodingUtf8, table, options.formattedXml, true));
    w->setDefaultNamespace(ns);
    ok = ns && w->prolog() && w->beginElement(u"Relationships", ns, {ns});
    char16_t id[16];
    for (size_t i = 0; ok && i < m_related.size(); ++i) {
      opcPart* p = m_related[i];
      if (!p || (p->flags() & flagNeverWrite)) continue;
      const char16_t* type = p->relationType();
      if (!type) {
        ok = false;
        break;
      }
      cmnFormatW(id, 16, u"R%u", uint32_t(i));
      xmlAttributes attrs(3);
      attrs.add(u"Target", nullptr, p->name(), false, false);
      attrs.add(u"Id", nullptr, id, false, false);
      attrs.add(u"Type", nullptr, type, false, false);
      ok = w->beginElement(u"Relationship", ns, {}, &attrs) && w->endElement(u"Relationship", ns);
    }
    ok = ok && w->endElement(u"Relationships", ns);
    if (!w->close()) ok = false;
  } catch (const std::exception&) {
    ok = false;
  }
  if (!out->close()) ok = false;
  out->release();
  return ok;
}

void opcPart::ParseRelationPartUri(xmlReader* reader, const char16_t* value, void* field, void*) {
  static const char* const kSource = "opcPart::ParseRelationPartUri";
  auto* record = static_cast<RelationRecord*>(field);
  const char16_t* doc = reader && reader->name() ? reader->name() : u"";
  const uint32_t line = reader ? reader->line() : 0;
  if (!record->referencing || !record->referencing->resolvePartUri(value, record->name))
    cmnErrorLog::Add(cmnFacParts, cmnCodeMissing, cmnSevFatal, kSource, "%ls[%u]: Could not resolve part name from referencing part; uri: %ls", doc,
                     line, value ? value : u"");
  opcPackage* package = record->referencing ? record->referencing->package() : nullptr;
  uint32_t type = 0;
  if (!package || !package->partType(record->name.c_str(), type))
    cmnErrorLog::Add(cmnFacParts, cmnCodeMalformed, cmnSevFatal, kSource, "%ls[%u]: Failed to resolve content type for referenced part; uri: %ls", doc,
                     line, record->name.c_str());
  record->partType = type;
}

// Ids come from the relationships markup: keyed, so that Ids crafted to share a bucket cannot be made.
uint32_t opcPart::relIdHash(const char16_t* id) noexcept { return cmnBucketHashW(id); }

void opcPart::ParseRelationID(xmlReader* reader, const char16_t* value, void* field, void*) {
  static const char* const kSource = "opcPart::ParseRelationID";
  auto* record = static_cast<RelationRecord*>(field);
  const char16_t* doc = reader && reader->name() ? reader->name() : u"";
  const uint32_t line = reader ? reader->line() : 0;
  const char16_t* id = value ? value : u"";
  bool wellFormed = true;
  for (const char16_t* p = id; *p; ++p)
    if (!idChar(*p)) wellFormed = false;
  if (!wellFormed) cmnErrorLog::Add(cmnFacXml, cmnCodeMalformed, cmnSevFatal, kSource, "%ls[%u]: Malformed relationship Id; id: %ls", doc, line, id);
  if (!record->ids) return;
  const uint32_t h = relIdHash(id);
  if (record->ids->findHashed(h, id))
    cmnErrorLog::Add(cmnFacConformance, cmnCodeMalformed, cmnSevFatal, kSource, "%ls[%u]: Duplicate relationship Ids are not allowed; id: %ls", doc, line, id);
  record->ids->insertHashed(new RelIDNode(id), h);
}
