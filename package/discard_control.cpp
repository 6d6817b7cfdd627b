/*
 * Reads and writes the part that pairs a sentinel page with resources that may be dropped once
 * that page is reached. When reading, sentinelReached finds the page, digests one more piece if
 * the page is unknown, and marks its cached targets discardable; targets that turn up after their
 * page was reached wait in m_pending. When writing, write opens the part on its first call, adds
 * the Discard elements of the pending page and flushes. Once flagDigested is set, write closes the
 * part through complete instead.
 */
#include "package/discard_control.h"

#include <exception>

#include "foundation/core/error_log.h"
#include "foundation/core/format.h"
#include "foundation/opc/opc_archive.h"
#include "foundation/opc/opc_package.h"
#include "foundation/opc/opc_part_cache.h"
#include "foundation/opc/opc_part_types.h"
#include "foundation/stream/stream.h"
#include "foundation/xml/xml_writer.h"
#include "package/rel_types.h"

// ---- Sentinel -------------------------------------------------------------------------------------

xpsDiscard::Sentinel::Sentinel(const char16_t* page) : m_page(page ? page : u"") {}

bool xpsDiscard::Sentinel::match(const char16_t* page) { return page && cmnWcsICmp(m_page.c_str(), page) == 0; }

// ---- xpsDiscard -----------------------------------------------------------------------------------

xpsDiscard::xpsDiscard(const char16_t* name, opcPackage* package)
    : opcPartManaged(name, opcTypeDiscardControl, package), m_sentinels(kSentinelBuckets, "xpsDiscard::xpsDiscard"),
      m_pending(nullptr) {
  // The flag is read when write creates the archive part, so the choice has to be made before
  // then.
  if (!package || !package->options().compressMarkup) m_flags &= ~flagCompress;
}

xpsDiscard::~xpsDiscard() {
  dropWriter();
  closeReader();
  relationsRelease();
}

void xpsDiscard::closeReader() noexcept {
  // The reader goes before the stream it reads from, and the null members make a second call
  // harmless.
  m_reader.reset();
  if (m_in) m_in->release();
  m_in = nullptr;
}

void xpsDiscard::dropWriter() noexcept {
  // Neither the writer nor the stream is closed here. complete closes both before it calls this;
  // the error paths in write come here without doing so.
  m_writer.reset();
  if (m_out) m_out->release();
  m_out = nullptr;
}

bool xpsDiscard::storeName(char16_t* buffer, uint32_t capacity, uint32_t n) {
  // For n = 3 the name is "/DiscardControl_3.dc". A formatter result that reaches the capacity
  // counts as a name that did not fit.
  return buffer && capacity && cmnFormatW(buffer, capacity, u"/DiscardControl_%u.%ls", n, u"dc") < capacity;
}

const char16_t* xpsDiscard::relationType() { return xpsRelTypeDiscardControl; }

bool xpsDiscard::digest() {
  static const char* const kSource = "xpsDiscard::digest";
  if (m_flags & flagDigested) return true;
  try {
    if (!m_reader) {
      opcArchive* archive = m_package ? m_package->archive() : nullptr;
      m_in = archive ? archive->partOpen(key(), 0x19, -1) : nullptr;
      // Failing to open, or to advance to the next piece below, does not set flagDigested, so a
      // later call tries again.
      if (!m_in) {
        cmnErrorLog::Add(3, 9, 1, kSource, "Failed to locate DiscardControl part; uri: %ls", name());
        return false;
      }
      m_reader = std::make_unique<xmlReader>(name(), m_in, m_package->namespaces(),
                                             xmlReader::flagNoText | xmlReader::flagNoComments, 0, 8192);
      m_reader->setMaxBufferUnits(m_package->options().xmlBufferUnits);
    } else if (!m_in->nextSegment(1)) {
      cmnErrorLog::Add(3, 9, 1, kSource, "%ls: Cannot advance to next piece in part stream", name());
      return false;
    }
    const int r = m_reader->parse(*this);
    // Only this result keeps the reader open for another piece; every other one ends the reading.
    if (r == xmlReader::parseNoData) return true;
    // Set after a failed parse too. Later calls then return true at the top, and the targets
    // collected so far still serve.
    m_flags |= flagDigested;
    closeReader();
    return r != xmlReader::parseFailed;
  } catch (const std::exception&) {
    m_flags |= flagDigested;
    closeReader();
    return false;
  }
}

int xpsDiscard::beginElement(const xmlName_t& name, const xmlDeclaredNamespaces&, const xmlAttributes& attributes,
                             void* user) {
  // Other elements, the root among them, are accepted without a look at their content; only
  // Discard in the discard control namespace carries data.
  if (!name.ns || name.ns->index() != xmlNsDiscardControl || !name.name || cmnWcsCmp(name.name, u"Discard") != 0)
    return 1;
  try {
    return discardElement(attributes, static_cast<xmlReader*>(user));
  } catch (const std::exception&) {
    return 0;
  }
}

int xpsDiscard::discardElement(const xmlAttributes& attributes, xmlReader* reader) {
  static const char* const kSource = "xpsDiscard::beginElement";
  const uint32_t line = reader ? reader->line() : 0;
  const xmlAttribute_t* sentinel = attributes.find(u"SentinelPage", nullptr);
  if (!sentinel) {
    cmnErrorLog::Add(2, 6, 1, kSource, "%ls[%u]: Could not find SentinelPage attribute in Discard element", name(), line);
    return 0;
  }
  cmnString page, target;
  // Page and target are resolved to part names before they are stored, since sentinelReached looks
  // up pages, and the cache is searched for targets, by those names.
  if (!resolvePartUri(sentinel->value, page)) {
    cmnErrorLog::Add(2, 6, 1, kSource, "%ls[%u]: Could not resolve Sentinel part name from referencing part; uri: %ls",
                     name(), line, sentinel->value ? sentinel->value : u"");
    return 0;
  }
  const xmlAttribute_t* t = attributes.find(u"Target", nullptr);
  if (!t) {
    cmnErrorLog::Add(2, 6, 1, kSource, "%ls[%u]: Could not find Target attribute in Discard element", name(), line);
    return 0;
  }
  if (!resolvePartUri(t->value, target)) {
    cmnErrorLog::Add(2, 6, 1, kSource, "%ls[%u]: Could not resolve Target part name from referencing part; uri: %ls",
                     name(), line, t->value ? t->value : u"");
    return 0;
  }
  // Compared after resolving, so a relative reference back to this part is caught as well. If it
  // were let through, reaching the page could mark this very part discardable.
  if (cmnWcsICmp(page.c_str(), key()) == 0 || cmnWcsICmp(target.c_str(), key()) == 0) {
    cmnErrorLog::Add(5, 1, 1, kSource, "%ls[%u]: DiscardControl may not reference itself [M10.6]", name(), line);
    return 0;
  }
  if (!addTarget(page.c_str(), target.c_str())) {
    cmnErrorLog::Add(2, 6, 1, kSource, "%ls[%u]: Failed to add discard target", name(), line);
    return 0;
  }
  return 1;
}

xpsDiscard::Sentinel* xpsDiscard::sentinelGet(const char16_t* page) {
  // A page reached before any Discard element names it gets an empty sentinel, which then carries
  // its reached flag.
  if (Sentinel* s = m_sentinels.findNoCase(page)) return s;
  Sentinel* s = nullptr;
  try {
    s = new Sentinel(page);
  } catch (const std::bad_alloc&) {
    cmnErrorLog::Add(0, 6, 2, "xpsDiscard::sentinelGet", "Failed to duplicate sentinel (page) URI; uri: %ls",
                     page ? page : u"");
  }
  return m_sentinels.insert(s);
}

bool xpsDiscard::addTarget(const char16_t* sentinelPage, const char16_t* target) {
  Sentinel* s = sentinelGet(sentinelPage);
  // A page that was already reached may not be reported again, so a target read late for it goes
  // to m_pending. The next sentinelReached call that releases its own page's targets without
  // failure goes on to release these too.
  Sentinel& into = (s->flags & Sentinel::reached) ? m_pending : *s;
  try {
    into.targets.emplace_back(target ? target : u"");
  } catch (const std::bad_alloc&) {
    cmnErrorLog::Add(0, 6, 1, "xpsDiscard::addTarget", "Failed to duplicate the resource URI; uri: %ls",
                     target ? target : u"");
    return false;
  }
  return true;
}

// Marks the cached targets discardable in list order and removes the names it has dealt with.
// Without a package there is no cache, so the names are just dropped.
bool xpsDiscard::sentinelRelease(Sentinel& sentinel) {
  opcPartCache* cache = m_package ? &m_package->cache() : nullptr;
  size_t done = 0;
  bool ok = true;
  for (; done < sentinel.targets.size(); ++done) {
    opcPartManaged* part = cache ? cache->find(sentinel.targets[done].c_str()) : nullptr;
    // Discard control is advisory: a resource never loaded (or not yet) has nothing to drop.
    if (!part) continue;
    if (!part->setDiscardable()) {
      ++done;  // this name is freed too; the ones after it stay listed
      ok = false;
      break;
    }
  }
  // With targets A, B and C where B refuses, done is 2 here: A and B are erased and C stays for a
  // later call.
  sentinel.targets.erase(sentinel.targets.begin(), sentinel.targets.begin() + std::ptrdiff_t(done));
  return ok;
}

bool xpsDiscard::sentinelReached(opcPart* page) { return page && sentinelReached(page->name()); }

// A known page is served from the pieces read so far; an unknown one costs one digest. During that
// digest the page is not yet marked reached, so targets found for it land in its own list and are
// released right after.
bool xpsDiscard::sentinelReached(const char16_t* pageName) {
  if (!pageName) return false;
  try {
    Sentinel* s = m_sentinels.findNoCase(pageName);
    if (!s) {
      if (!digest()) return false;
      s = sentinelGet(pageName);
    }
    // The mark is set only when both lists were released. If the page's own list fails, m_pending
    // is left alone, and the page still takes new targets itself.
    if (!sentinelRelease(*s) || !sentinelRelease(m_pending)) return false;
    s->flags |= Sentinel::reached;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool xpsDiscard::sentinelWrite() {
  bool ok = true;
  xmlNamespace* ns = namespaceGet(xmlNsDiscardControl);
  // Each related part gets its own Discard element with the same page, so three related parts give
  // three elements. The caller must have checked m_pendingPage, which is used here without a test.
  for (opcPart* p : m_related) {
    if (!p) continue;
    if (ok) {
      xmlAttributes attrs(2);
      attrs.add(u"SentinelPage", nullptr, m_pendingPage->name(), false, false);
      attrs.add(u"Target", nullptr, p->name(), false, false);
      if (!m_writer->beginElement(u"Discard", ns, {}, &attrs) || !m_writer->endElement(u"Discard", ns)) {
        cmnErrorLog::Add(3, 9, 1, "xpsDiscard::sentinelWrite", "Failed to write Discard element to part; uri: %ls",
                         name());
        ok = false;
      }
    }
  }
  // The relations and the page are let go even after a failed element, so this batch is not
  // offered to a later call.
  relationsRelease();
  m_pendingPage = nullptr;
  return ok;
}

bool xpsDiscard::complete() {
  static const char* const kSource = "xpsDiscard::complete";
  bool ok = true;
  if (m_writer) {
    xmlNamespace* ns = namespaceGet(xmlNsDiscardControl);
    // The order matters: the root's end tag goes through the writer, the writer closes next, and
    // the stream under it closes last.
    if (!m_writer->endElement(u"DiscardControl", ns)) {
      cmnErrorLog::Add(3, 9, 1, kSource, "Could not write closing root element; uri: %ls", name());
      ok = false;
    } else if (!m_writer->close() || !m_out->close()) {
      cmnErrorLog::Add(3, 9, 1, kSource, "Failed to finish discard stream; uri: %ls", name());
      ok = false;
    } else {
      // flagWritten makes later write calls return true at once instead of creating the part
      // again.
      m_flags = (m_flags & ~flagWriting) | flagWritten;
    }
    dropWriter();
  }
  // Set even when there is no writer. If nothing was written before, the next write then opens,
  // fills and closes the part in one call.
  m_flags |= flagDigested;
  return ok;
}

// Can be called repeatedly while pages are produced: the part and its root element are started
// once, and each call adds what is pending.
bool xpsDiscard::write(opcPackage* destination) {
  static const char* const kSource = "xpsDiscard::write";
  try {
    if (!(m_flags & flagWriting)) {
      if (m_flags & flagWritten) return true;
      // The second argument is true when flagDigested is not set, which is when this call ends in
      // a flush rather than in complete.
      m_out = destination && destination->archive()
                  ? destination->archive()->partCreate(name(), !(m_flags & flagDigested), (m_flags & flagCompress) != 0)
                  : nullptr;
      if (!m_out) {
        cmnErrorLog::Add(0, 6, 1, kSource, "Archive part creation failed; uri: %ls", name());
        return false;
      }
      // A null destination leaves m_out null and has already returned, so destination needs no
      // further test.
      xmlNamespaceTbl& table = destination->namespaces();
      xmlNamespace* ns = table.get(xmlNsDiscardControl);
      m_writer = std::make_unique<xmlWriter>(m_out, xmlWriter::encodingUtf8, table, destination->options().formattedXml,
                                             false);
      m_writer->setDefaultNamespace(ns);
      m_flags |= flagWriting;
      if (!m_writer->beginElement(u"DiscardControl", ns, {ns})) {
        cmnErrorLog::Add(3, 9, 1, kSource, "Could not start DiscardControl element; uri: %ls", name());
        dropWriter();
        return false;
      }
    }
    if (m_pendingPage && !sentinelWrite()) {
      cmnErrorLog::Add(3, 9, 1, kSource, "Failed to write pending resource references; uri: %ls", name());
      dropWriter();
      return false;
    }
    // Until flagDigested is set, the writer stays open after the flush and the root element is
    // left unclosed for the next call.
    if (m_flags & flagDigested) {
      if (!complete()) {
        cmnErrorLog::Add(3, 9, 1, kSource, "Failed to complete discard write; uri: %ls", name());
        return false;
      }
    } else if (!m_writer->flush()) {
      cmnErrorLog::Add(3, 9, 1, kSource, "Could not flush writer on incomplete discard; uri: %ls", name());
      dropWriter();
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    cmnErrorLog::Add(6, 6, 1, kSource, "Exception - %s", e.what());
    dropWriter();
    return false;
  }
}
