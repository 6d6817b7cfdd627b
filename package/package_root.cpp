/*
 * Reads the relationships of the package root to find the fixed document sequence the package
 * starts with, and optionally its discard control. digest drives the parse; the reader's events
 * pass through an opcMarkup filter and come back to beginElement and endElement, which track the
 * nesting in a Context shared for that parse. Each Relationship element is handed to relationship,
 * which checks it by type and stores the parts worth keeping in the root. Failures are logged
 * where found and reach the caller of digest as false.
 */
#include "package/package_root.h"

#include <exception>
#include <memory>

#include "config/cfg_base.h"
#include "foundation/core/error_log.h"
#include "foundation/opc/opc_archive.h"
#include "foundation/opc/opc_package.h"
#include "foundation/opc/opc_part_cache.h"
#include "foundation/opc/opc_part_types.h"
#include "foundation/stream/stream.h"
#include "package/configured_package.h"
#include "package/markup_compat.h"
#include "package/rel_checks.h"
#include "package/rel_types.h"

namespace {

const char16_t* nsUri(const xmlNamespace* ns) { return ns && ns->uri() ? ns->uri() : u"<nul>"; }

// Case-sensitive, and an element without a name matches nothing.
bool isName(const xmlName_t& name, const char16_t* local) { return name.name && cmnWcsCmp(name.name, local) == 0; }

}  // namespace

opcRoot::opcRoot(opcPackage* package) : opcPart(u"/", opcTypeRoot, package) {
  // Slot 0 is for the start part and slot 1 for the discard control. Both exist from construction,
  // so they can be indexed without a size check.
  m_related.assign(2, nullptr);
  if (!package || !package->options().compressMarkup) m_flags &= ~flagCompress;
}

opcRoot::~opcRoot() {
  // The pointers are taken out and the list emptied first, so nothing that runs during the
  // deletions finds a half-destroyed part in it.
  opcPart* start = m_related[0];
  opcPart* discard = m_related[1];
  m_related.clear();
  delete start;
  if (discard) {
    discard->release(1);
    delete discard;
  }
}

// The slot holds one reference on its part, given back when the part is replaced or the root
// destroyed. Null empties the slot.
void opcRoot::setDiscardControl(opcPart* part) {
  if (m_related[1]) m_related[1]->release(1);
  m_related[1] = part;
  if (part) part->addRef(1);
}

bool opcRoot::write(opcPackage* destination) { return relationsWrite(destination); }

// Before anything is read, the relationships part must have a known content type of the
// relationships kind. Then the parse runs only until a start part is known, which may be before
// the end of the markup.
bool opcRoot::digest() {
  static const char* const kSource = "opcRoot::digest";
  cmnString rels;
  relsPartName(rels);
  uint32_t type = 0;
  if (!m_package || !m_package->partType(rels.c_str(), type)) {
    cmnErrorLog::Add(5, 1, 1, kSource, "Failed to determine relationship type of root part; uri: %ls", rels.c_str());
    return false;
  }
  if (type != opcTypeRelationships) {
    cmnErrorLog::Add(5, 1, 1, kSource, "Content type of root part is not relation type; uri: %ls", rels.c_str());
    return false;
  }
  opcArchive* archive = m_package->archive();
  cmnStream* stream = archive ? archive->partOpen(rels.c_str(), 0x11, -1) : nullptr;
  if (!stream) {
    cmnErrorLog::Add(0, 2, 1, kSource, "Root part cannot be located; uri: %ls", rels.c_str());
    return false;
  }
  bool ok = false;
  try {
    RelIDHash ids(128, kSource);
    xmlNamespaceTbl& table = m_package->namespaces();
    xmlReader reader(rels.c_str(), stream, table, xmlReader::flagNoText | xmlReader::flagNoComments, 0, 8192);
    reader.setMaxBufferUnits(m_package->options().xmlBufferUnits);
    Context context;
    context.reader = &reader;
    context.ids = &ids;
    // The filter gets the reader as its user argument and passes &context on to this object, so
    // the handlers below see only elements and attributes that survived the compatibility rules.
    opcMarkup filter(this, {table.get(xmlNsRelationships), table.get(xmlNsMarkupCompatibility)}, this, &context);
    for (;;) {
      // Tested before each parse, so success ends the loop whether the last parse completed or
      // merely paused. Once flagDigested is set, there is nothing left to read and a missing start
      // part is an error.
      if (startPart()) {
        ok = true;
        break;
      }
      if (m_flags & flagDigested) {
        cmnErrorLog::Add(0, 2, 1, kSource, "%ls: Failed to retrieve a FixedDocument sequence relationship",
                         rels.c_str());
        break;
      }
      const int r = reader.parse(filter);
      if (r == xmlReader::parseFailed) break;
      if (r == xmlReader::parseComplete) {
        // The loop goes round once more, and the tests at its top decide between success and a
        // missing sequence.
        m_flags |= flagDigested;
      } else if (!startPart() && !stream->nextSegment(0xFFFFFFFFu)) {
        // The parse stopped short of the end without a start part, so the markup has to continue
        // in a further piece of the stream. The lack of one is an error.
        cmnErrorLog::Add(0, 2, 1, kSource, "%ls: Cannot advance to next piece in part stream; ", rels.c_str());
        break;
      }
    }
  } catch (const std::exception&) {
    ok = false;
  }
  // The reader and filter were local to the try block and are gone by now, so the stream outlives
  // its users. This point is reached after an exception too.
  stream->release();
  return ok;
}

int opcRoot::beginElement(const xmlName_t& name, const xmlDeclaredNamespaces&, const xmlAttributes& attributes,
                          void* user) {
  static const char* const kSource = "opcRoot::beginElement";
  auto& context = *static_cast<Context*>(user);
  const char16_t* doc = context.reader ? context.reader->name() : u"";
  const uint32_t line = context.reader ? context.reader->line() : 0;
  const char16_t* local = name.name ? name.name : u"";
  try {
    if (!name.ns || name.ns->index() != xmlNsRelationships) {
      cmnErrorLog::Add(2, 1, 1, kSource, "%ls[%u]: Invalid element encountered; nm: %ls, ns: %ls", doc, line, local,
                       nsUri(name.ns));
      return 0;
    }
    switch (context.nesting) {
      case Context::outside:
        if (!isName(name, u"Relationships")) {
          cmnErrorLog::Add(2, 1, 1, kSource, "%ls[%u]: Unexpected element encountered; nm: %ls", doc, line, local);
          return 0;
        }
        // Compatibility attributes do not trip this test, since the filter has already removed
        // them.
        if (attributes.count()) {
          cmnErrorLog::Add(2, 1, 1, kSource, "%ls[%u]: Unexpected attribute for %ls element; nm: %ls, ns: %ls", doc,
                           line, u"Relationships", local, nsUri(name.ns));
          return 0;
        }
        context.nesting = Context::insideRelationships;
        return 1;
      case Context::insideRelationship:
        cmnErrorLog::Add(2, 1, 1, kSource, "%ls[%u]: Unexpected element; nm: %ls", doc, line, local);
        return 0;
      // What remains is insideRelationships, where only Relationship may appear.
      default:
        if (!isName(name, u"Relationship")) {
          cmnErrorLog::Add(2, 1, 1, kSource, "%ls[%u]: Unexpected element; nm: %ls", doc, line, local);
          return 0;
        }
        return relationship(attributes, context);
    }
  } catch (const std::exception&) {
    return 0;
  }
}

// Handles one Relationship element: its attributes are parsed into a record, then the relationship
// type selects the checks. An answer of 0 refuses the element. Log records carry the name of
// beginElement as their source.
int opcRoot::relationship(const xmlAttributes& attributes, Context& context) {
  static const char* const kSource = "opcRoot::beginElement";
  xmlReader* reader = context.reader;
  const char16_t* doc = reader ? reader->name() : u"";
  const uint32_t line = reader ? reader->line() : 0;
  RelationRecord record;
  record.referencing = this;
  record.ids = context.ids;
  uint32_t seen = 0;
  if (!opcRelationshipAttributes.parse(reader, attributes, &record, &seen, nullptr)) return 0;
  // From here on a further begin event before the matching end event is refused as nested.
  context.nesting = Context::insideRelationship;
  const char16_t* type = record.type ? record.type : u"";
  const char16_t* target = record.name.c_str();
  const cfgBase* config = xpsPackageConfig(m_package);
  if (cmnWcsICmp(type, xpsRelTypeFixedRepresentation) == 0) {
    // The relationship type and the content type of the target must agree; neither alone is
    // enough.
    if (record.partType != opcTypeFixedDocumentSequence) {
      cmnErrorLog::Add(5, 1, 1, kSource,
                       "%ls[%u]: Invalid content type for FixedDocumentSequence relationship [M2.14a]; uri: %ls", doc,
                       line, target);
      return 0;
    }
    if (startPart()) {
      cmnErrorLog::Add(5, 3, 1, kSource, "%ls[%u]: Multiple fixed document sequences not allowed; uri: %ls", doc, line,
                       target);
      return 0;
    }
    opcPart* sequence = m_package->cache().partGet(target, opcTypeFixedDocumentSequence, m_package);
    if (!sequence) return 0;
    setStartPart(sequence);
    return 1;
  }
  if (cmnWcsICmp(type, xpsRelTypeDiscardControl) == 0) {
    if (record.partType != opcTypeDiscardControl) {
      cmnErrorLog::Add(5, 1, 1, kSource, "%ls[%u]: Invalid content type for DiscardControl; uri: %ls", doc, line,
                       target);
      return 0;
    }
    if (context.mode & Context::modeDiscardControl) {
      cmnErrorLog::Add(0, 3, 1, kSource, "%ls[%u]: Package has existing discard control; uri: %ls", doc, line, target);
      return 0;
    }
    // Set before the configuration is consulted, so a second discard control is refused even when
    // discards are not obeyed. In that case the first one is still checked for its content type
    // but not loaded.
    context.mode |= Context::modeDiscardControl;
    if (config && config->obeyDiscards()) {
      opcPart* discard = m_package->cache().partGet(target, opcTypeDiscardControl, m_package);
      if (!discard) {
        cmnErrorLog::Add(0, 2, 1, kSource, "%ls[%u]: Cannot reference discard control part; uri: %ls", doc, line,
                         target);
        return 0;
      }
      setDiscardControl(discard);
    }
    return 1;
  }
  if (cmnWcsICmp(type, opcRelTypeThumbnail) == 0) {
    if (!xpsCheckThumbnailRel(context.mode & Context::modeThumbnail, record.partType, m_package, target, kSource, doc,
                              line))
      return 0;
    // Remembered only after the check passed; the next thumbnail's check receives this bit. The
    // thumbnail is not stored in the root.
    context.mode |= Context::modeThumbnail;
    return 1;
  }
  // Types without special handling here are accepted or refused by this check alone.
  return xpsCheckOtherRel(record.partType, target, kSource, doc, line);
}

bool opcRoot::endElement(const xmlName_t& name, void* user) {
  static const char* const kSource = "opcRoot::endElement";
  auto& context = *static_cast<Context*>(user);
  const char16_t* doc = context.reader ? context.reader->name() : u"";
  const uint32_t line = context.reader ? context.reader->line() : 0;
  const char16_t* local = name.name ? name.name : u"";
  if (!name.ns || name.ns->index() != xmlNsRelationships) {
    cmnErrorLog::Add(2, 1, 1, kSource, "%ls[%u]: Invalid element encountered; nm: %ls, ns: %ls", doc, line, local,
                     nsUri(name.ns));
    return false;
  }
  // Each end event steps the nesting back one level: after </Relationship> the state is
  // insideRelationships, ready for a sibling, and after </Relationships> it is outside again. An
  // end event at the outside level is accepted without a name check.
  const char16_t* expected = nullptr;
  uint32_t next = Context::outside;
  if (context.nesting == Context::insideRelationship) {
    expected = u"Relationship", next = Context::insideRelationships;
  } else if (context.nesting == Context::insideRelationships) {
    expected = u"Relationships", next = Context::outside;
  } else {
    return true;
  }
  if (cmnWcsCmp(local, expected) != 0) {
    cmnErrorLog::Add(2, 1, 1, kSource, "%ls[%u]: Expecting closse for %ls element but encountered %ls", doc, line,
                     expected, local);
    return false;
  }
  context.nesting = next;
  return true;
}
