/*
 * Turns a page part of the package into an element tree, changes that tree and writes it out
 * again. For a page read from a package, digest has to come first: it reads the relationships part
 * through beginElement, which attaches the print ticket and the required resources. xamlLoad then
 * parses the markup, either in full or first with a placeholder for the content, and a full load
 * drops resources the markup did not name. Merging and fitting work on the tree in m_root, and
 * writing needs that tree free of placeholders. Size queries prefer the ticket and fall back on
 * the tree.
 */
#include "package/page.h"

#include <cmath>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "config/cfg_base.h"
#include "foundation/core/error_log.h"
#include "foundation/opc/opc_archive.h"
#include "foundation/opc/opc_package.h"
#include "foundation/opc/opc_part_cache.h"
#include "foundation/opc/opc_part_types.h"
#include "foundation/stream/stream.h"
#include "foundation/xml/xml_namespace.h"
#include "foundation/xml/xml_writer.h"
#include "package/configured_package.h"
#include "package/markup_compat.h"
#include "package/rel_types.h"
#include "ticket/feature_media.h"
#include "ticket/ticket.h"

namespace {

// Ticket sizes are in microns, 25400 to the inch, and page sizes in 1/96 inch: 215900 microns is
// 8.5 inches and becomes 816.
constexpr float kMicronsToPage = 96.0f / 25400.0f;
// Two different floats of 1 or more lie at least this far apart, so for such sizes the strict
// comparison in sameMedia accepts equal values only.
constexpr float kEpsilon = 1.1920929e-7f;

// Without a configuration or overrides the answer is false, so tickets are honoured by default.
bool ticketsIgnored(const opcPackage* package) {
  const cfgBase* config = xpsPackageConfig(package);
  const cfgOverrides* o = config ? config->overrides() : nullptr;
  return o && (o->flags & 0x1);
}

// Releases a stream and an unattached tree whatever way a load leaves.
struct LoadScope {
  xpsPageMarkup* markup;
  cmnStream* stream = nullptr;
  // Must be set back to null as soon as the tree has another owner, or the destructor destroys a
  // tree still in use.
  xamlNode* tree = nullptr;
  ~LoadScope() {
    if (tree && markup) markup->destroy(tree);
    if (stream) stream->release();
  }
};

}  // namespace

uint32_t swapOrientation(uint32_t code) noexcept {
  switch (code) {
    case 0: return 1;
    case 1: return 0;
    case 2: return 3;
    case 3: return 2;
    // Codes above 3 come back unchanged.
    default: return code;
  }
}

// Lives on the stack of digestRelations for one parse and reaches beginElement as its user
// pointer.
struct xpsPage::RelsContext {
  xmlReader* reader = nullptr;
  // One table serves the whole relationships part, since each record is parsed against the same
  // set of ids.
  RelIDHash* ids = nullptr;
  bool thumbnailSeen = false;
};

xpsPage::xpsPage(const char16_t* name, opcPackage* package, xpsPageMarkup* markup)
    : xpsPartTicketed(name, opcTypeFixedPage, package), m_markup(markup) {
  // The constructors only clear this bit; xamlWrite reads it when it creates the part.
  if (!package || !package->options().compressMarkup) m_flags &= ~flagCompress;
}

// Throws when there is no markup or no tree, so a constructed blank page has a root. Orientation 1
// with 816 by 1056 gives a page 1056 wide and 816 high.
xpsPage::xpsPage(float width, float height, uint32_t orientation, ptTicket* ticket, opcPackage* package,
                 xpsPageMarkup* markup)
    : xpsPartTicketed(nullptr, opcTypeFixedPage, package), m_markup(markup) {
  if (!package || !package->options().compressMarkup) m_flags &= ~flagCompress;
  if (orientation == 1 || orientation == 3) std::swap(width, height);
  if (!markup) throw cmnException("xpsPage::xpsPage", "No page markup to make a blank page");
  m_root = markup->createFixedPage(width, height);
  if (!m_root) throw cmnException("xpsPage::xpsPage", "Failed to create blank page");
  setTicket(ticket);
  // There is no part to read behind a blank page. With both flags set, digest and xamlLoad return
  // at once instead of looking for one.
  m_flags = (m_flags & ~flagDeferred) | flagLoaded | flagDigested;
}

// The markup services are shared, but the tree is copied because each page destroys its own root.
// A page copied before it was loaded has no tree either.
xpsPage::xpsPage(const xpsPage& other) : xpsPartTicketed(other), xmlConsumer(), m_markup(other.m_markup) {
  if (other.m_root && m_markup) m_root = m_markup->copy(other.m_root);
}

xpsPage::~xpsPage() {
  if (m_root && m_markup) m_markup->destroy(m_root);
}

opcPart* xpsPage::clone() { return new xpsPage(*this); }

bool xpsPage::storeName(char16_t* buffer, uint32_t capacity, uint32_t n) {
  if (!buffer || capacity == 0) return false;
  // A result equal to the capacity already counts as failure, which leaves room for the
  // terminator.
  return cmnFormatW(buffer, capacity, u"/FixedPage_%u.%ls", n, u"fpage") < capacity;
}

// Relationships are read before the loop because they supply the parts it digests. The flag is set
// only after every related part succeeded; an abort request is looked at once, on entry.
bool xpsPage::digest() {
  if (m_flags & flagDigested) return true;
  cmnProgress* progress = m_package ? m_package->progress() : nullptr;
  if (progress && progress->abortRequested()) return false;
  if (!digestRelations()) return false;
  for (size_t i = 0; i < m_related.size(); ++i) {
    opcPart* p = m_related[i];
    if (p && !p->digest()) return false;
  }
  m_flags |= flagDigested;
  return true;
}

// A page without a relationships part is valid and gives true. Failure is kept for a missing
// archive, a part that cannot be parsed to its end, and exceptions.
bool xpsPage::digestRelations() {
  static const char* const kSource = "xpsPage::digestRelations";
  opcArchive* archive = m_package ? m_package->archive() : nullptr;
  if (!archive) return false;
  // Most pages have no relationships part; the archive's index tells so without an open.
  if (archive->relationshipsAbsent(m_name.c_str(), m_name.size())) return true;
  cmnStream* stream = nullptr;
  bool ok = false;
  try {
    cmnString relsName(m_name.size() + 16);  // room for "_rels/", ".rels" and the terminator
    relsPartName(relsName);
    stream = archive->partOpen(relsName.c_str(), 5, -1);
    // A part that does not open is treated like an absent one: the page simply has no
    // relationships.
    if (!stream) return true;
    uint32_t type = 0;
    if (!m_package->partType(relsName.c_str(), type))
      cmnErrorLog::Add(0, 1, 2, kSource, "%ls: Failed to resolve FixedPage relationship part type", name());
    if (type != opcTypeRelationships)
      cmnErrorLog::Add(5, 1, 2, kSource,
                       "%ls: FixedPage relationship part does not have relationship content type [M1.30b].", name());
    RelIDHash ids(256, kSource);
    xmlNamespaceTbl& table = m_package->namespaces();
    xmlReader reader(relsName.c_str(), stream, table, xmlReader::flagNoText | xmlReader::flagNoComments, 0, 8192);
    reader.setMaxBufferUnits(m_package->options().xmlBufferUnits);
    RelsContext context;
    context.reader = &reader;
    context.ids = &ids;
    opcMarkup filter(this, {table.get(xmlNsRelationships), table.get(xmlNsMarkupCompatibility)}, this, &context);
    // The part may arrive in several segments. A parse result that is neither failure nor
    // completion means the data ran out, so the next segment is fetched and the same reader
    // carries on. If there is none, the markup was cut short and ok stays false.
    for (;;) {
      const int r = reader.parse(filter);
      if (r == xmlReader::parseFailed) break;
      if (r == xmlReader::parseComplete) {
        ok = true;
        break;
      }
      if (!stream->nextSegment(0xFFFFFFFFu)) break;
    }
  } catch (const std::exception&) {
    ok = false;
  }
  // The reader was local to the try block, so it is gone before the stream it reads from is
  // released.
  if (stream) stream->release();
  return ok;
}

// Handles one Relationship element and passes over other elements. It returns 0 for a relationship
// it refuses and 1 to go on. The type decides the treatment: a ticket is attached, a required
// resource joins the related parts, a thumbnail is merely checked.
int xpsPage::beginElement(const xmlName_t& name, const xmlDeclaredNamespaces&, const xmlAttributes& attributes,
                          void* user) {
  static const char* const kSource = "xpsPage::beginElement";
  auto* context = static_cast<RelsContext*>(user);
  if (!context) return 0;
  if (!name.ns || name.ns->index() != xmlNsRelationships || !name.name || cmnWcsCmp(name.name, u"Relationship") != 0)
    return 1;
  try {
    xmlReader* reader = context->reader;
    const char16_t* doc = reader ? reader->name() : this->name();
    const uint32_t line = reader ? reader->line() : 0;
    RelationRecord record;
    record.referencing = this;
    record.ids = context->ids;
    uint32_t seen = 0;
    if (!opcRelationshipAttributes.parse(reader, attributes, &record, &seen, nullptr)) return 0;
    // An absent type becomes an empty string, so the comparisons below need no null test.
    const char16_t* type = record.type ? record.type : u"";
    const char16_t* target = record.name.c_str();
    if (cmnWcsICmp(type, xpsRelTypePrintTicket) == 0) {
      // A page has one ticket at most; a second relationship of this type fails instead of
      // replacing the first.
      if (ticket()) {
        cmnErrorLog::Add(5, 3, 1, kSource, "%ls[%u]: Page has existing ticket; exist: %ls, new: %ls", doc, line,
                         ticket()->name(), target);
        return 0;
      }
      if (record.partType != opcTypePrintTicket) {
        cmnErrorLog::Add(5, 1, 1, kSource, "%ls[%u]: Invalid content type for PrintTicket [M2.10b]", doc, line);
        return 0;
      }
      // Tested after the content type, so a ticket relationship with the wrong type is refused
      // even when the configuration ignores tickets.
      if (ticketsIgnored(m_package)) return 1;
      // The cast gives null both when the cache has no part to offer and when the part is of
      // another class; either way the relationship is refused.
      auto* t = dynamic_cast<ptTicket*>(m_package->cache().partGet(target, opcTypePrintTicket, m_package));
      if (!t) {
        cmnErrorLog::Add(0, 2, 1, kSource, "%ls[%u]: Cannot reference the print ticket; uri: %ls", doc, line, target);
        return 0;
      }
      setTicket(t);
      t->setScope(ptTicket::scopePage);
      return 1;
    }
    // Parts added here are digested by digest, counted by xamlLoad and written by resourcesWrite.
    if (cmnWcsICmp(type, opcRelTypeRequiredResource) == 0) {
      opcPart* part = m_package->cache().partGet(target, record.partType, m_package);
      if (!part) {
        cmnErrorLog::Add(0, 2, 1, kSource, "%ls[%u]: Could not reference resource; uri: %ls", doc, line, target);
        return 0;
      }
      if (!relationAdd(part)) {
        cmnErrorLog::Add(0, 6, 1, kSource, "%ls[%u]: Failed to add relationship to part; uri: %ls", doc, line, target);
        return 0;
      }
      return 1;
    }
    // The thumbnail is checked for number, type and presence but not added to the related parts,
    // so resourcesWrite does not write it.
    if (cmnWcsICmp(type, opcRelTypeThumbnail) == 0) {
      if (context->thumbnailSeen) {
        cmnErrorLog::Add(5, 1, 1, kSource, "%ls[%u]: Multiple thumbnail relationships not allowed [M2.36a]", doc, line);
        return 0;
      }
      if (record.partType != opcTypeJpeg && record.partType != opcTypePng) {
        cmnErrorLog::Add(5, 1, 1, kSource, "%ls[%u]: Thumbnail must be JPEG or PNG [M2.37a]", doc, line);
        return 0;
      }
      if (!m_package->archive()->partExists(target)) {
        cmnErrorLog::Add(5, 2, 1, kSource, "%ls[%u]: Thumbnail part must exist in package [M2.77b]; uri: %ls", doc,
                         line, target);
        return 0;
      }
      context->thumbnailSeen = true;
      return 1;
    }
    // Relationship types not handled above are accepted, unless their target is itself a
    // relationships part.
    if (record.partType == opcTypeRelationships) {
      cmnErrorLog::Add(5, 1, 1, kSource, "%ls[%u]: Relationship parts may not have relationships [M1.25a]; uri: %ls",
                       doc, line, target);
      return 0;
    }
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}

// Opens a page markup part and parses it; the tree or a thrown cmnException.
xamlNode* xpsPage::parsePart(const char16_t* partName, bool defer) {
  static const char* const kSource = "xpsPage::xamlLoad";
  LoadScope scope{m_markup};
  opcArchive* archive = m_package ? m_package->archive() : nullptr;
  scope.stream = archive ? archive->partOpen(partName, 9, -1) : nullptr;
  // No return follows: the code below uses the stream at once and relies on this call to throw.
  if (!scope.stream) cmnErrorLog::Add(0, 9, 2, kSource, "Could not open page markup part; uri: %ls", partName);
  xamlNode* tree = nullptr;
  {
    xmlReader reader(partName, scope.stream, m_package->namespaces(), xmlReader::flagNoText | xmlReader::flagNoComments,
                     0, 8192);
    reader.setMaxBufferUnits(m_package->options().xmlBufferUnits);
    // The part name given to the reader may differ from the page's own while placeholders are
    // expanded, but the page passed along is this one, so references found in the markup mark its
    // related parts.
    tree = m_markup->parseFixedPage(reader, this, defer);
  }
  return tree;
}

// A page moves from unloaded to loaded directly, or by way of the deferred state. A deferred load
// reads the page's own part and leaves a placeholder; a later full load parses the part behind
// each placeholder. The flags change only at the end of a successful pass.
bool xpsPage::xamlLoad(bool defer) {
  static const char* const kSource = "xpsPage::xamlLoad";
  if (m_flags & flagLoaded) return true;
  if (defer && (m_flags & flagDeferred)) return true;
  // The placeholders' parts are parsed under their own names; the page's is put back afterwards.
  std::u16string ownName;
  bool renamed = false;
  LoadScope scope{m_markup};
  try {
    if (!(m_flags & flagDigested))
      cmnErrorLog::Add(0, 6, 2, kSource, "Page relationships must be digested before contents can be loaded; uri: %ls",
                       name());
    if (!m_markup) cmnErrorLog::Add(0, 6, 2, kSource, "No page markup to load the page with; uri: %ls", name());
    if (!defer) {
      // Every related part gets one mark and the ticket two: parts the markup marks once more are used.
      for (opcPart* p : m_related)
        if (p) p->markReset(), p->markAdd();
      if (ticket()) ticket()->markAdd();
    }
    // Reached by a page that has no placeholders yet, for a full or a deferred load; the other
    // branch completes an earlier deferred load.
    if (!(m_flags & flagDeferred) || defer) {
      scope.tree = parsePart(name(), defer);
      if (!scope.tree) cmnErrorLog::Add(0, 6, 2, kSource, "Factory failed to parse page markup; uri: %ls", name());
      if (defer) m_markup->appendChild(scope.tree, m_markup->createDeferred(name()));
      // The old tree goes only after the new one is complete, so a failed parse leaves m_root as
      // it was.
      if (m_root) m_markup->destroy(m_root);
      m_root = scope.tree;
      scope.tree = nullptr;
    } else {
      std::vector<xamlNode*> placeholders;
      // There can be several placeholders, each naming a different part: contentsMerge moves those
      // of other pages into this tree.
      if (m_root) m_markup->deferredNodes(m_root, placeholders);
      ownName = m_name;
      renamed = true;
      for (xamlNode* placeholder : placeholders) {
        // Relative references in that markup resolve against its own part.
        const char16_t* part = m_markup->deferredPart(placeholder);
        m_name = part ? part : u"";
        scope.tree = parsePart(m_name.c_str(), false);
        if (!scope.tree) cmnErrorLog::Add(0, 6, 2, kSource, "Parse of page markup failed; uri: %ls", m_name.c_str());
        xamlNode* parsed = scope.tree;
        // expandDeferred deletes the parsed root, so the scope has to let go of it before the
        // call; otherwise it could be destroyed twice.
        scope.tree = nullptr;
        m_markup->expandDeferred(placeholder, parsed);
      }
      m_name = ownName.c_str();
    }
    // Returns before the clean-up below: with only the FixedPage element read, the parts used by
    // the content are not known yet.
    if (defer) {
      m_flags = (m_flags & ~flagLoaded) | flagDeferred;
      return true;
    }
    // Related parts the markup never referenced are dropped; the ticket always stays.
    for (size_t i = 0; i < m_related.size(); ++i) {
      opcPart* p = m_related[i];
      if (!p) continue;
      // A resource the markup names once has 1 + 1 = 2 marks and stays; one it never names still
      // has 1 and goes. The slot is cleared, not erased, so loops over the related parts must
      // expect null.
      if (p->markCount() < 2) {
        m_related[i] = nullptr;
        p->release(1);
      } else {
        p->markReset();
      }
    }
    m_flags = (m_flags & ~flagDeferred) | flagLoaded;
    return true;
  } catch (const cmnException&) {
  } catch (const std::exception& e) {
    cmnErrorLog::Add(0, 6, 1, kSource, "Exception - %s", e.what());
  }
  // Needed when expansion fails midway: the page would otherwise keep the name of a placeholder's
  // part, and name() decides which part xamlWrite creates.
  if (renamed) m_name = ownName.c_str();
  return false;
}

// Takes over the source's relationships before its content, so the moved elements find their
// resources on this page. The source's content is moved, not copied.
bool xpsPage::contentsMerge(xpsPage* source) {
  static const char* const kSource = "xpsPage::contentsMerge";
  try {
    if (!source || !relationsCopy(source, opcTypePrintTicket)) {
      cmnErrorLog::Add(0, 6, 1, kSource, "Failed to copy relationships from source page; uri: %ls", name());
      return false;
    }
    // If either page has no tree, no content is moved, yet the merge still succeeds.
    if (m_root && source->m_root && m_markup) m_markup->mergeContents(m_root, source->m_root);
    // The source's placeholders are now in this tree. Left marked as loaded, the page would skip
    // their expansion in xamlLoad, and writing fails on a placeholder.
    if (source->m_flags & flagDeferred) m_flags = (m_flags & ~flagLoaded) | flagDeferred;
    return true;
  } catch (const cmnException&) {
  } catch (const std::exception& e) {
    cmnErrorLog::Add(0, 6, 1, kSource, "Exception - %s", e.what());
  }
  return false;
}

bool xpsPage::contentsTransform(xpsRect_t& target, ptTicket* ticket, float angle, bool scaleMedia) {
  static const char* const kSource = "xpsPage::contentsTransform";
  try {
    if (!m_root || !m_markup) return false;
    // Chooses what has to fit the target: the whole sheet, or just the area the device can print
    // on. Both are taken as turned by the ticket's orientation.
    const xpsRect_t source = scaleMedia ? mediaRect(ticket, true) : imageableArea(ticket, true);
    const xpsRect_t turned = angle != 0.0f ? m_markup->turnedBounds(source, angle) : source;
    const float sw = turned.width(), sh = turned.height();
    // A page of size 0 or an empty imageable area has no scale: its content stays as it is.
    if (!(sw > 0.0f) || !(sh > 0.0f)) return true;
    // The smaller ratio keeps the proportions, and the rest is split evenly. A source of 816 by
    // 1056 in a target of 408 by 1056 gives ratios 1 and 0.5, so u is 0.5; the content is 408 by
    // 528, top is (1056 - 528) / 2 = 264, and target becomes {0, 264, 408, 792} if it began at 0,
    // 0.
    const float u = std::fmin(target.height() / sh, target.width() / sw);
    if (!std::isfinite(u)) return true;
    const float tw = target.width(), th = target.height();
    const float left = (tw - sw * u) * 0.5f + target.left;
    const float top = (th - sh * u) * 0.5f + target.top;
    target = {left, top, left + sw * u, top + sh * u};
    // Turning can move the bounds away from the origin, and scaling multiplies that offset.
    // Subtracting it brings the corner to left, top: with turned.left at -1056 and u at 0.5, dx is
    // left + 528.
    m_markup->transformContents(m_root, angle, u, left - turned.left * u, top - turned.top * u, source);
    return true;
  } catch (const cmnException&) {
  } catch (const std::exception& e) {
    cmnErrorLog::Add(0, 6, 1, kSource, "Exception - %s", e.what());
  }
  return false;
}

// Relationships go first. The interleave order then places the resources before the markup (0,
// also the default without a configuration) or after it (1); with another value this method writes
// no resources.
bool xpsPage::write(opcPackage* destination) {
  static const char* const kSource = "xpsPage::write";
  if (!destination) return false;
  if (!relationsWrite(destination)) {
    cmnErrorLog::Add(0, 6, 1, kSource, "Failed to write page relations part; uri: %ls", name());
    return false;
  }
  // The destination's configuration wins over that of the page's own package.
  const cfgBase* config = xpsPackageConfig(destination);
  if (!config) config = xpsPackageConfig(m_package);
  const int32_t order = config ? config->interleaveOrder() : 0;
  if (order == 0 && !resourcesWrite(destination)) {
    cmnErrorLog::Add(0, 6, 1, kSource, "Failed to write resources for page; uri: %ls", name());
    return false;
  }
  if (!xamlWrite(destination)) {
    cmnErrorLog::Add(0, 6, 1, kSource, "Failed to write page markup; uri: %ls", name());
    return false;
  }
  if (order == 1 && !resourcesWrite(destination)) {
    cmnErrorLog::Add(0, 6, 1, kSource, "Failed to write resources for page; uri: %ls", name());
    return false;
  }
  m_flags |= flagWritten;
  return true;
}

// Needs a fully loaded tree: without a root it fails here, and with a placeholder left in the tree
// writeFixedPage fails.
bool xpsPage::xamlWrite(opcPackage* destination) {
  static const char* const kSource = "xpsPage::xamlWrite";
  if (!destination || !destination->archive() || !m_root || !m_markup) return false;
  cmnStream* stream = destination->archive()->partCreate(name(), false, (m_flags & flagCompress) != 0);
  if (!stream) {
    cmnErrorLog::Add(0, 6, 1, kSource, "Could not create pieced page part; uri: %ls", name());
    return false;
  }
  bool ok = false;
  try {
    xmlNamespaceTbl& table = destination->namespaces();
    xmlWriter writer(stream, xmlWriter::encodingUtf8, table, destination->options().formattedXml, false);
    writer.setDefaultNamespace(table.get(xmlNsXps));
    ok = m_markup->writeFixedPage(m_root, writer, this, destination);
    // The writer is closed even if writing the tree failed, and a failed close makes the whole
    // write fail.
    if (!writer.close()) ok = false;
  } catch (const cmnException&) {
    ok = false;
  } catch (const std::exception& e) {
    cmnErrorLog::Add(0, 6, 1, kSource, "Exception - %s", e.what());
    ok = false;
  }
  // Runs on success and failure alike, so the stream is closed and released once; an error on
  // closing counts too.
  if (!stream->close()) ok = false;
  stream->release();
  return ok;
}

bool xpsPage::resourcesWrite(opcPackage* destination) {
  for (opcPart* p : m_related) {
    // Passes over slots emptied by xamlLoad and parts flagged as never written; the first part
    // that fails ends the loop.
    if (!p || (p->flags() & flagNeverWrite) || p->write(destination)) continue;
    cmnErrorLog::Add(0, 6, 1, "xpsPage::resourcesWrite", "Could not write resource for page to archive; uri: %ls, rscuri: %ls",
                     name(), p->name());
    return false;
  }
  return true;
}

void xpsPage::rootSize(float& width, float& height) const {
  width = height = 0.0f;
  if (m_root && m_markup) m_markup->pageSize(m_root, width, height);
}

// The ticket decides if it names an orientation. Otherwise a page wider than high is landscape and
// a square one portrait; the reverse codes come only from a ticket.
uint32_t xpsPage::orientation(const ptTicket* ticket) const {
  uint32_t code = 0;
  if (ticket && ticket->getOrientation(&code)) return code;
  float w, h;
  rootSize(w, h);
  return w > h ? 1 : 0;
}

void xpsPage::mediaSize(float& width, float& height, const ptTicket* ticket, bool turn) const {
  int32_t w = 0, h = 0;
  if (ticket && ticket->getMediaSize(&w, &h)) {
    width = float(w) * kMicronsToPage;
    height = float(h) * kMicronsToPage;
  } else {
    rootSize(width, height);
  }
  // Sizes are first brought to portrait, whatever way round the ticket or the page gives them,
  // then turned on request. A ticket of 279400 by 215900 microns gives 1056 by 816, which becomes
  // 816 by 1056, and with turn and orientation 1 it is 1056 by 816 again.
  if (width > height) std::swap(width, height);
  if (turn) {
    const uint32_t o = orientation(ticket);
    if (o == 1 || o == 3) std::swap(width, height);
  }
}

xpsRect_t xpsPage::mediaRect(const ptTicket* ticket, bool turn) const {
  float w, h;
  mediaSize(w, h, ticket, turn);
  return {0.0f, 0.0f, w, h};
}

xpsRect_t xpsPage::imageableArea(const ptTicket* ticket, bool turn) const {
  float w, h;
  // Asked for in portrait, because the orientation and the turn flag are passed on to the
  // configuration separately. Without a configuration the whole sheet counts as imageable and the
  // turn is made here.
  mediaSize(w, h, ticket, false);
  const uint32_t o = orientation(ticket);
  const bool borderless = ticket && ticket->isBorderless();
  const cfgBase* config = xpsPackageConfig(m_package);
  if (!config) {
    if (turn && (o == 1 || o == 3)) std::swap(w, h);
    return {0.0f, 0.0f, w, h};
  }
  cfgRectF area;
  config->queryImageableArea(w, h, int32_t(o), area, turn, borderless);
  return {area.left, area.top, area.right, area.bottom};
}

// Expects width and height in portrait form, as mediaSize gives them without a turn. Media type
// and input bin must match as well: absent on both sides counts as equal, absent on one side as
// different.
bool xpsPage::sameMedia(const ptTicket* ticket, float width, float height, const ptTicket* other) const {
  float w, h;
  mediaSize(w, h, ticket, false);
  if (!(std::fabs(w - width) < kEpsilon) || !(std::fabs(h - height) < kEpsilon)) return false;
  const ptMediaType* t1 = ticket ? ticket->getMediaType() : nullptr;
  const ptMediaType* t2 = other ? other->getMediaType() : nullptr;
  // The first test lets through two nulls or two objects, so t2 is not null when equals is called.
  if ((t1 == nullptr) != (t2 == nullptr) || (t1 && !t1->equals(*t2))) return false;
  const ptInputBin* b1 = ticket ? ticket->getInputBin() : nullptr;
  const ptInputBin* b2 = other ? other->getInputBin() : nullptr;
  return (b1 == nullptr) == (b2 == nullptr) && (!b1 || b1->equals(*b2));
}

// Without a tree the result is a rectangle of zeros.
xpsRect_t xpsPage::contentBox() const { return m_root && m_markup ? m_markup->contentBox(m_root) : xpsRect_t{}; }

xpsRect_t xpsPage::bleedBox() const { return m_root && m_markup ? m_markup->bleedBox(m_root) : xpsRect_t{}; }

// Markups that build no Canvas or Path elements cannot rearrange a page's content.
void xpsPageMarkup::wrapContents(xamlNode*, const float (&)[6], const xpsRect_t*) {
  // contentsTransform does not depend on this: it calls transformContents, which an implementation
  // has to supply.
  throw cmnException("xpsPageMarkup::wrapContents", "Canvas elements are not available in the page tree");
}
void xpsPageMarkup::setPageSize(xamlNode*, float, float) {
  throw cmnException("xpsPageMarkup::setPageSize", "Page sizes cannot be changed in the page tree");
}
void xpsPageMarkup::appendStroke(xamlNode*, const float*, uint32_t, uint32_t, bool, float, float) {
  throw cmnException("xpsPageMarkup::appendStroke", "Path elements are not available in the page tree");
}
