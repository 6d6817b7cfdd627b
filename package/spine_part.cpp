/*
 * Reads and writes a markup part that lists child parts by their Source attributes; m_texts
 * supplies the element names, part types and messages of the concrete kind. Each digest parses one
 * more piece, the filter hands elements to beginElement, and entry creates the children for the
 * queue; query and entryCount call digest until they have enough. Writing may start before reading
 * ends: write then leaves its writer open, add appends later entries through it, and complete
 * closes the root element. flagDigested and flagWriting tell these states apart.
 */
#include "package/spine_part.h"

#include <cstring>
#include <exception>
#include <new>

#include "config/cfg_base.h"
#include "foundation/core/error_log.h"
#include "foundation/opc/opc_archive.h"
#include "foundation/opc/opc_package.h"
#include "foundation/opc/opc_part_cache.h"
#include "foundation/opc/opc_part_types.h"
#include "foundation/opc/opc_piece_stream.h"
#include "foundation/stream/stream.h"
#include "foundation/xml/xml_namespace.h"
#include "foundation/xml/xml_writer.h"
#include "package/configured_package.h"
#include "package/markup_compat.h"
#include "package/rel_checks.h"
#include "package/rel_types.h"
#include "ticket/ticket.h"

namespace {

// r.text is used as the format string, so the arguments must match its placeholders in number,
// order and type.
template <class... A>
void say(const xpsSpinePart::Report& r, const char* source, const A&... args) {
  cmnErrorLog::Add(r.facility, r.code, r.severity, source, r.text, args...);
}

// Reports about an element: the located texts ("%ls[%u]: ...") take the document and line first.
template <class A>
void sayAt(const xpsSpinePart::Report& r, const char* source, const char16_t* doc, uint32_t line, const A& arg) {
  // Compares just the 7 characters of the prefix; a text without it gets arg alone, since the
  // document and line would shift the arguments against the placeholders.
  if (std::strncmp(r.text, "%ls[%u]", 7) == 0)
    say(r, source, doc, line, arg);
  else
    say(r, source, arg);
}

// Compares the local name only, so callers check the namespace first.
bool isName(const xmlName_t& name, const char16_t* local) { return name.name && cmnWcsCmp(name.name, local) == 0; }

// Bit 0 of the caller's option word: the package's print tickets are not followed.
bool ticketsIgnored(const cfgBase* config) {
  // Without a configuration or overrides the answer is false, and tickets are followed.
  const cfgOverrides* o = config ? config->overrides() : nullptr;
  return o && (o->flags & 0x1);
}

}  // namespace

xpsSpinePart::xpsSpinePart(const char16_t* name, uint32_t type, opcPackage* package, const Texts& texts)
    : xpsPartTicketed(name, type, package), m_texts(texts), m_configured(dynamic_cast<xpsConfiguredPackage*>(package)) {
  if (!package || !package->options().compressMarkup) m_flags &= ~flagCompress;
}

xpsSpinePart::xpsSpinePart(const xpsSpinePart& other, bool shareQueue)
    : xpsPartTicketed(other), xmlConsumer(), m_texts(other.m_texts), m_configured(other.m_configured) {
  // The copy has no reader or writer of its own yet, so it must not claim to be read, written or
  // in the middle of writing.
  m_flags &= ~(flagWritten | flagDigested | flagWriting);
  if (shareQueue) {
    m_queue = other.m_queue;
    // Marks the entries as belonging to the other part, which keeps entriesRelease from deleting
    // them a second time.
    m_borrowed = !other.m_queue.empty();
  }
}

xpsSpinePart::~xpsSpinePart() {
  entriesRelease(true);
  closeReader();
  closeWriter();
}

// Users go before what they use: the filter holds a pointer to the context and the reader reads
// from the stream, so the stream is released last. Calling it with nothing open is harmless, which
// lets the failure paths and the destructor share it.
void xpsSpinePart::closeReader() noexcept {
  m_filter.reset();
  m_reader.reset();
  m_ids.reset();
  m_context.reset();
  if (m_stream) m_stream->release();
  m_stream = nullptr;
}

void xpsSpinePart::closeWriter() noexcept {
  // The writer refers to the stream, so it goes first. Nothing here ends the document; complete
  // does that before it calls this.
  m_writer.reset();
  if (m_writeStream) m_writeStream->release();
  m_writeStream = nullptr;
}

bool xpsSpinePart::storeName(char16_t* buffer, uint32_t capacity, uint32_t n) {
  if (!buffer || capacity == 0) return false;
  return cmnFormatW(buffer, capacity, m_texts.storeFormat, n, m_texts.extension) < capacity;
}

void xpsSpinePart::entriesRelease(bool destroy) {
  std::deque<xpsPartTicketed*> queue;
  // The member queue is emptied before the entries are deleted, so it never holds a pointer to a
  // deleted entry.
  queue.swap(m_queue);
  if (destroy && !m_borrowed)
    for (xpsPartTicketed* p : queue) delete p;
  m_borrowed = false;
}

void xpsSpinePart::reset() {
  entriesRelease(true);
  closeReader();
  relationsRelease();
  m_failed = false;
  // flagReread tells entry to skip the duplicate check: the names were marked in the first reading
  // and would otherwise all be refused as repeated.
  m_flags = (m_flags & ~flagDigested) | flagReread;
}

// True means that a step was made, not that the part has ended; flagDigested tells the end. Where
// m_failed is set, further calls fail at once until reset clears it. An abort request does not set
// it, so a later call can carry on from the same place.
bool xpsSpinePart::digest() {
  const char* const src = m_texts.srcDigest;
  if (m_flags & flagDigested) return true;
  if (m_failed) return false;
  if (m_texts.abortPolled) {
    cmnProgress* progress = m_package ? m_package->progress() : nullptr;
    if (progress && progress->abortRequested()) return false;
  }
  bool created = false;
  try {
    if (!m_reader) {
      opcArchive* archive = m_package ? m_package->archive() : nullptr;
      m_stream = archive ? archive->partOpen(name(), 0x19, -1) : nullptr;
      if (!m_stream) {
        m_failed = true;
        say(m_texts.locate, src, name());
        return false;
      }
      xmlNamespaceTbl& table = m_package->namespaces();
      m_context = std::make_unique<ReaderContext>();
      m_reader = std::make_unique<xmlReader>(name(), m_stream, table,
                                             xmlReader::flagNoText | xmlReader::flagNoComments, 0, 8192);
      m_reader->setMaxBufferUnits(m_package->options().xmlBufferUnits);
      m_context->reader = m_reader.get();
      m_filter = std::make_unique<opcMarkup>(this, std::initializer_list<const xmlNamespace*>{table.get(xmlNsXps), table.get(xmlNsMarkupCompatibility)}, this,
                                             m_context.get());
      // Remembers that this call opened the part, so that the relationships are read once, after
      // the first piece, and not again for each later piece.
      created = true;
    } else if (!m_stream->nextSegment(0xFFFFFFFFu)) {
      // The reader is still waiting for input at this point, so a missing next piece means the
      // markup is cut short.
      m_failed = true;
      closeReader();
      say(m_texts.nextPiece, src, name());
      return false;
    }
    const int r = m_reader->parse(*m_filter);
    if (r == xmlReader::parseFailed) {
      m_failed = true;
      closeReader();
      return false;
    }
    if (r == xmlReader::parseComplete) {
      closeReader();
      if (!complete()) return false;
      // The flag is tested rather than the queue, because query may already have removed the
      // entries that were read.
      if (!(m_flags & flagHasEntries)) {
        say(m_texts.noEntries, src, name());
        return false;
      }
    }
    if (created) {
      const cfgBase* config = xpsPackageConfig(m_package);
      // A kind with relationsSwitch set reads its relationships only if a configuration is present
      // and turns the search on; a kind without it needs no configuration. Ignored tickets rule
      // the search out in both cases.
      const bool wanted = !ticketsIgnored(config) && (!m_texts.relationsSwitch || (config && config->documentRelationSearch()));
      if (wanted && !digestRelations()) return false;
    }
    return true;
  } catch (const std::exception&) {
    m_failed = true;
    closeReader();
    return false;
  }
}

// Looks for the print ticket in the part's relationships and digests it. Relationships are
// optional: if the archive knows there are none, or their part cannot be opened, the answer is
// true. A failed parse, a missing next piece or a ticket that cannot be digested answers false.
bool xpsSpinePart::digestRelations() {
  const char* const src = m_texts.srcRelations;
  opcArchive* archive = m_package->archive();
  if (archive && archive->relationshipsAbsent(m_name.c_str(), m_name.size())) return true;
  cmnString relsName;
  relsPartName(relsName);
  const cfgBase* config = xpsPackageConfig(m_package);
  int32_t limit = -1;
  if (m_texts.relationsLimited && config) {
    const uint32_t distance = config->relationSearchDistance();
    // A distance too large for int32_t becomes -1, the same value as with no configured limit:
    // 0x7FFFFFFF is passed on unchanged, 0x80000000 turns into -1.
    limit = distance > 0x7FFFFFFFu ? -1 : int32_t(distance);
  }
  cmnStream* stream = archive ? archive->partOpen(relsName.c_str(), m_texts.relationsAccess, limit) : nullptr;
  if (!stream) return true;
  bool ok = false;
  try {
    uint32_t type = 0;
    // Both type problems are only reported; reading goes on and ok does not depend on them.
    if (!m_package->partType(relsName.c_str(), type)) say(m_texts.relsNoType, src, name());
    if (type != opcTypeRelationships) say(m_texts.relsWrongType, src, name());
    RelIDHash ids(128, src);
    xmlNamespaceTbl& table = m_package->namespaces();
    xmlReader reader(relsName.c_str(), stream, table, xmlReader::flagNoText | xmlReader::flagNoComments, 0, 8192);
    reader.setMaxBufferUnits(m_package->options().xmlBufferUnits);
    ReaderContext context;
    context.reader = &reader;
    context.ids = &ids;
    // This mode sends the elements to relationship instead of entry, since both readings arrive at
    // the same beginElement.
    context.mode = ReaderContext::modeRelations;
    opcMarkup filter(this, {table.get(xmlNsRelationships), table.get(xmlNsMarkupCompatibility)}, this, &context);
    ok = true;
    // Relationships after the ticket's are read only when they arrived in the same piece.
    while (!ticket()) {
      const int r = reader.parse(filter);
      if (r == xmlReader::parseFailed) {
        ok = false;
        break;
      }
      if (r == xmlReader::parseComplete || ticket()) break;
      if (!stream->nextSegment(0xFFFFFFFFu)) {
        say(m_texts.relsNextPiece, src, relsName.c_str());
        ok = false;
        break;
      }
    }
    // Digested here so that a broken ticket fails the part's own digest rather than a later use of
    // the ticket.
    if (ok && ticket() && !ticket()->digest()) {
      say(m_texts.ticketDigest, src, name(), ticket()->name());
      ok = false;
    }
  } catch (const std::exception&) {
    ok = false;
  }
  stream->release();
  return ok;
}

// Receives the elements of both the part's markup and its relationships, told apart by the
// context's mode. It answers 1 for an element accepted or passed over and 0 for one refused.
// Unknown elements are treated differently: among relationships a foreign namespace is passed
// over, in the markup it is refused. Exceptions become 0 and do not travel through the parser.
int xpsSpinePart::beginElement(const xmlName_t& name, const xmlDeclaredNamespaces&, const xmlAttributes& attributes,
                               void* user) {
  auto* context = static_cast<ReaderContext*>(user);
  if (!context) return 0;
  try {
    if (context->mode & ReaderContext::modeRelations) {
      if (!name.ns || name.ns->index() != xmlNsRelationships || !isName(name, u"Relationship")) return 1;
      return relationship(attributes, *context);
    }
    xmlReader* reader = context->reader;
    const char16_t* doc = reader ? reader->name() : this->name();
    const uint32_t line = reader ? reader->line() : 0;
    if (!name.ns || name.ns->index() != xmlNsXps) {
      say(m_texts.ns, m_texts.srcBegin, doc, line, name.ns && name.ns->uri() ? name.ns->uri() : u"NULL");
      return 0;
    }
    if (m_texts.markupXmlSpace && m_package && attributes.find(u"space", m_package->namespaces().get(xmlNsXml))) {
      cmnErrorLog::Add(5, 1, 1, m_texts.srcBegin, "%ls[%u]: xml:space attribute not allowed [M2.75]", doc, line);
      return 0;
    }
    if (!isName(name, m_texts.entryElement)) return 1;
    return entry(attributes, *context);
  } catch (const std::exception&) {
    return 0;
  }
}

// Turns one Source attribute into a queued child part. The checks run from cheap to costly: the
// URI, the content type and the repetition are settled before a part object is created. Until
// entryAdded accepts the object this method owns it and deletes it on failure, so entryAdded must
// not keep a part it refuses.
int xpsSpinePart::entry(const xmlAttributes& attributes, ReaderContext& context) {
  const char* const src = m_texts.srcBegin;
  xmlReader* reader = context.reader;
  const char16_t* doc = reader ? reader->name() : name();
  const uint32_t line = reader ? reader->line() : 0;
  const xmlAttribute_t* source = attributes.find(u"Source", nullptr);
  if (!source || !source->value) {
    say(m_texts.sourceMissing, src, doc, line, name());
    return 0;
  }
  // The member string is reused from entry to entry, and targetName points into it, so it must
  // stay unchanged until this method returns.
  cmnString& target = m_entryName;
  if (!resolvePartUri(source->value, target)) {
    say(m_texts.unresolved, src, doc, line, source->value);
    return 0;
  }
  const char16_t* const targetName = target.c_str();  // terminated once, asked for by every step below
  uint32_t type = 0;
  if (!m_package->partType(targetName, type)) {
    say(m_texts.noType, src, doc, line, targetName);
    return 0;
  }
  if (type != m_texts.entryType) {
    say(m_texts.wrongType, src, doc, line, targetName);
    return 0;
  }
  // The order matters: in a second reading markOnce is not called at all, since the name is
  // already marked.
  if (!(m_flags & flagReread) && !markOnce(targetName, target.length())) {
    say(m_texts.twice, src, doc, line, targetName);
    return 0;
  }
  opcPart* part = m_package->cache().partGet(targetName, m_texts.entryType, m_package);
  // The factory's own class for the entries derives from xpsPartTicketed; any other part is asked.
  auto* entry = part && typeid(*part) == *m_texts.entryClass ? static_cast<xpsPartTicketed*>(part)
                                                              : dynamic_cast<xpsPartTicketed*>(part);
  if (!entry) {
    delete part;
    sayAt(m_texts.notCreatable, src, doc, line, targetName);
    return 0;
  }
  if (!entryAdded(entry)) {
    sayAt(m_texts.notAdded, src, doc, line, targetName);
    delete entry;
    return 0;
  }
  afterAdd(entry);
  return 1;
}

// Sorts a relationship by its type: print ticket, thumbnail or other. Type names are compared
// without regard to case.
int xpsSpinePart::relationship(const xmlAttributes& attributes, ReaderContext& context) {
  const char* const src = m_texts.srcBegin;
  xmlReader* reader = context.reader;
  const char16_t* doc = reader ? reader->name() : name();
  const uint32_t line = reader ? reader->line() : 0;
  RelationRecord record;
  record.referencing = this;
  record.ids = context.ids;
  uint32_t seen = 0;
  if (!opcRelationshipAttributes.parse(reader, attributes, &record, &seen, nullptr)) return 0;
  const char16_t* type = record.type ? record.type : u"";
  const char16_t* target = record.name.c_str();
  if (cmnWcsICmp(type, xpsRelTypePrintTicket) == 0) {
    // A part has at most one ticket, so a second one is refused and the first stays in place.
    if (ticket()) {
      say(m_texts.existingTicket, src, doc, line, ticket()->name(), target);
      return 0;
    }
    if (record.partType != opcTypePrintTicket) {
      cmnErrorLog::Add(5, 1, 1, src, "%ls[%u]: Invalid content type for PrintTicket [M2.10b]", doc, line);
      return 0;
    }
    // Comes after the content type check, so a ticket relationship to a part of the wrong type is
    // refused even where tickets are not followed.
    if (ticketsIgnored(xpsPackageConfig(m_package))) return 1;
    auto* t = dynamic_cast<ptTicket*>(m_package->cache().partGet(target, opcTypePrintTicket, m_package));
    if (!t) {
      cmnErrorLog::Add(0, 2, 1, src, "Cannot reference print ticket; uri: %ls", target);
      return 0;
    }
    setTicket(t);
    t->setScope(m_texts.ticketScope);
    return 1;
  }
  if (cmnWcsICmp(type, opcRelTypeThumbnail) == 0) {
    if (!xpsCheckThumbnailRel(context.mode & ReaderContext::modeThumbnail, record.partType, m_package, target, src, doc,
                              line))
      return 0;
    // The context lives as long as one reading of the relationships, so the bit limits thumbnails
    // per part and starts clear next time.
    context.mode |= ReaderContext::modeThumbnail;
    return 1;
  }
  return xpsCheckOtherRel(record.partType, target, src, doc, line);
}

// Position 0 is the first entry and -1 the last; -1 therefore reads the whole part, while 0 reads
// only until something is queued. Past the end the answer is true with a null out: position 2 of
// two entries gives that, but position 2 of five is an interior entry, which is reported and
// answers false. A removed entry leaves the queue undeleted, so the caller has to take care of it.
bool xpsSpinePart::query(int32_t position, xpsPartTicketed*& out, bool remove) {
  out = nullptr;
  auto more = [&] { return position == -1 || (position >= 0 && size_t(position) >= m_queue.size()); };
  while (more() && !(m_flags & flagDigested)) {
    const size_t before = m_queue.size();
    const uint32_t flags = m_flags;
    if (!digest()) {
      say(m_texts.queryDigest, m_texts.srcQuery, name());
      return false;
    }
    // A step that neither read an entry nor reached the end would repeat forever: the part has ended.
    if (m_queue.size() == before && m_flags == flags && !m_reader) break;
  }
  if (m_queue.empty() || (position >= 0 && size_t(position) >= m_queue.size())) return true;
  if (position == 0 || position == -1) {
    out = position == 0 ? m_queue.front() : m_queue.back();
    if (remove) {
      if (position == 0)
        m_queue.pop_front();
      else
        m_queue.pop_back();
    }
    return true;
  }
  say(m_texts.interior, m_texts.srcQuery, name(), uint32_t(position));
  return false;
}

// Reads the part to its end, then counts what is queued at that moment; entries already removed by
// query are not included.
bool xpsSpinePart::entryCount(uint32_t& count) {
  count = 0;
  while (!(m_flags & flagDigested))
    if (!digest()) return false;
  count = uint32_t(m_queue.size());
  return true;
}

bool xpsSpinePart::add(xpsPartTicketed* entry) {
  try {
    m_queue.push_back(entry);
  } catch (const std::exception& e) {
    if (m_texts.addLogs) cmnErrorLog::Add(0, 6, 1, m_texts.srcAdd, "Exception - %s", e.what());
    return false;
  }
  // Stays set when entries are taken out again, because digest uses it to know that the part had
  // at least one.
  m_flags |= flagHasEntries;
  if ((m_flags & flagWriting) && m_writer) {
    // The entry stays queued whatever the writer answers.
    if (!entryWrite(entry))
      say(m_texts.addElementWrite, m_texts.srcAdd, name());
    else if (!m_writer->flush())
      say(m_texts.addFlush, m_texts.srcAdd, name());
  }
  return true;
}

// Needs an open m_writer. The entry is written as an empty element whose Source attribute is its
// name.
bool xpsSpinePart::entryWrite(xpsPartTicketed* entry) {
  try {
    xmlNamespace* ns = m_writer->defaultNamespace();
    xmlAttributes attrs(1);
    attrs.add(u"Source", nullptr, entry->name(), false, false);
    return m_writer->beginElement(m_texts.entryElement, ns, {}, &attrs) && m_writer->endElement(m_texts.entryElement, ns);
  } catch (const cmnException&) {
    return false;
  } catch (const std::exception& e) {
    if (m_texts.elementWriteLogs) cmnErrorLog::Add(0, 6, 1, m_texts.srcElementWrite, "Exception - %s", e.what());
    return false;
  }
}

// Stops at the first resource that fails. A resource shared by several parts may be asked
// repeatedly; a dictionary, for one, answers true at once when it is already written.
bool xpsSpinePart::resourcesWrite(opcPackage* destination) {
  for (opcPart* p : m_related) {
    if (!p || p->write(destination)) continue;
    say(m_texts.resourceWrite, m_texts.srcResources, name(), p->name());
    return false;
  }
  return true;
}

bool xpsSpinePart::write(opcPackage* destination) {
  const char* const src = m_texts.srcWrite;
  if (!destination || !destination->archive()) return false;
  try {
    if (!relationsWrite(destination)) {
      cmnErrorLog::Add(0, 9, 1, src, "Failed to write relationships; uri: %ls", name());
      return false;
    }
    if (!resourcesWrite(destination)) {
      say(m_texts.resourcesFailed, src, name());
      return false;
    }
    // Drops a writer left open by an earlier write, so that the new stream and writer start from a
    // clean state.
    closeWriter();
    // The second argument is true while entries may still follow, because the part is not yet
    // digested.
    m_writeStream = destination->archive()->partCreate(name(), !(m_flags & flagDigested), (m_flags & flagCompress) != 0);
    if (!m_writeStream) {
      cmnErrorLog::Add(0, 9, 1, src, "Archive part creation failed; uri: %ls", name());
      return false;
    }
    xmlNamespaceTbl& table = destination->namespaces();
    xmlNamespace* ns = table.get(xmlNsXps);
    m_writer = std::make_unique<xmlWriter>(m_writeStream, xmlWriter::encodingUtf8, table,
                                           destination->options().formattedXml, false);
    m_writer->setDefaultNamespace(ns);
    bool ok = m_writer->beginElement(m_texts.rootElement, ns, {ns});
    if (!ok) say(m_texts.startRoot, src, name());
    for (size_t i = 0; ok && i < m_queue.size(); ++i) {
      if (entryWrite(m_queue[i])) continue;
      say(m_texts.elementWrite, m_texts.srcElementWrite, name(), m_queue[i]->name());
      say(m_texts.elementsFailed, src, name(), m_queue[i]->name());
      ok = false;
    }
    if (ok) {
      // Set only after the queued entries are out and before complete, which writes the closing
      // element only when it sees this flag.
      m_flags |= flagWriting;
      if (m_flags & flagDigested) {
        if (!complete()) {
          say(m_texts.completeFailed, src, name());
          ok = false;
        }
      } else if (!m_writer->flush()) {
        // Not digested yet: the root element stays open and the writer stays alive, so that add
        // can write further entries until complete ends the part.
        say(m_texts.flushIncomplete, src, name());
        ok = false;
      }
    }
    if (!ok) {
      // Without this, a later add or complete would take the abandoned part for one still being
      // written.
      m_flags &= ~flagWriting;
      closeWriter();
    }
    return ok;
  } catch (const cmnException&) {
  } catch (const std::exception& e) {
    cmnErrorLog::Add(0, 6, 1, src, "Exception - %s", e.what());
  }
  m_flags &= ~flagWriting;
  closeWriter();
  return false;
}

// Ends the part on both sides. digest calls it when the markup has been read, write when all
// entries were known beforehand; in the first case it also finishes a write that was waiting for
// the remaining entries. With no write in progress it only sets flagDigested.
bool xpsSpinePart::complete() {
  const char* const src = m_texts.srcComplete;
  bool ok = true;
  if ((m_flags & flagWriting) && m_writer) {
    try {
      // The closing element goes into the part's last piece.
      if (auto* pieces = dynamic_cast<opcPieceStream*>(m_writeStream)) pieces->setClosing();
      if (!m_writer->endElement(m_texts.rootElement, m_writer->defaultNamespace())) {
        cmnErrorLog::Add(0, 9, 1, src, "Could not write closing root element; uri: %ls", name());
        ok = false;
      }
      if (ok && !m_writer->close()) ok = false;
      if (ok) {
        m_flags = (m_flags & ~flagWriting) | flagWritten;
      } else {
        say(m_texts.finishFailed, src, name());
      }
    } catch (const std::exception&) {
      ok = false;
    }
    // Runs on success, failure and exception alike, so the stream is released whatever the result.
    closeWriter();
  }
  // Set even when closing the output failed, since the entries are complete regardless; this is
  // what ends the loops in query and entryCount.
  m_flags |= flagDigested;
  return ok;
}
