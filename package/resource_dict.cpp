/*
 * Parses a dictionary part into a node that the page markup services create and destroy, and
 * writes that node back out. Parts given to relationAdd follow the dictionary's own reference
 * count: addRef and release pass their change on, and the destructor returns what is left. write
 * needs a node, so either digest has succeeded or the creating constructor has run. Flags make a
 * repeated digest or write succeed at once.
 */
#include "package/resource_dict.h"

#include <exception>

#include "config/cfg_base.h"
#include "foundation/core/error_log.h"
#include "foundation/opc/opc_archive.h"
#include "foundation/opc/opc_package.h"
#include "foundation/stream/stream.h"
#include "foundation/xml/xml_namespace.h"
#include "foundation/xml/xml_reader.h"
#include "foundation/xml/xml_writer.h"
#include "package/page_markup.h"

xpsResourceDict::xpsResourceDict(const char16_t* name, opcPackage* package, xpsPageMarkup* markup)
    : opcPartManaged(name, kPartType, package), m_markup(markup) {}

xpsResourceDict::xpsResourceDict(opcPackage* package, xpsPageMarkup* markup)
    : opcPartManaged(u"@dct", kPartType, package), m_markup(markup) {
  m_flags |= flagDigested | flagSizeKnown | flagUnfiled;
  m_dictionary = m_markup ? m_markup->createResourceDictionary(this) : nullptr;
  if (!m_dictionary) throw cmnException("xpsResourceDict::xpsResourceDict", "Failed to create resource dictionary XAML");
}

xpsResourceDict::~xpsResourceDict() {
  // A part listed twice gets the count back twice, which matches how relationAdd and addRef gave
  // it.
  if (m_refCount > 0)
    for (opcPart* p : m_related)
      if (p) p->release(m_refCount);
  relationsForget();
  if (m_dictionary && m_markup) m_markup->destroy(m_dictionary);
}

bool xpsResourceDict::digest() {
  if (m_flags & flagDigested) return true;
  opcArchive* archive = m_package ? m_package->archive() : nullptr;
  cmnStream* stream = archive ? archive->partOpen(name(), 9, -1) : nullptr;
  if (!stream) {
    cmnErrorLog::Add(0, 9, 1, "xpsResourceDict::digest", "Failed to locate dictionary part; uri: %ls", name());
    return false;
  }
  bool ok = false;
  try {
    if (m_markup) {
      // m_package needs no test here: without a package there is no archive, hence no stream, and
      // the method has already returned.
      xmlReader reader(name(), stream, m_package->namespaces(), xmlReader::flagNoText | xmlReader::flagNoComments, 0,
                       8192);
      reader.setMaxBufferUnits(m_package->options().xmlBufferUnits);
      m_dictionary = m_markup->parseResourceDictionary(reader, this);
    }
    if (m_dictionary) {
      for (opcPart* p : m_related)
        if (p) p->markReset();
      // Set only on success, so a failed parse can be tried again by the next call.
      m_flags |= flagDigested;
      ok = true;
    }
  } catch (const std::exception&) {
    ok = false;
  }
  stream->release();
  return ok;
}

bool xpsResourceDict::storeName(char16_t* buffer, uint32_t capacity, uint32_t n) {
  if (!buffer || capacity == 0) return false;
  return cmnFormatW(buffer, capacity, u"/ResourceDict_%u.%ls", n, u"rd") < capacity;
}

int32_t xpsResourceDict::addRef(int32_t n) {
  for (opcPart* p : m_related)
    if (p) p->addRef(n);
  return m_refCount += n;
}

bool xpsResourceDict::relationAdd(opcPart* part) {
  try {
    m_related.push_back(part);
  } catch (const std::exception&) {
    return false;
  }
  // The new part catches up with the references already held: with a count of 3 it gets 3, so a
  // later release(3) balances.
  if (part && m_refCount > 0) part->addRef(m_refCount);
  return true;
}

int32_t xpsResourceDict::release(int32_t n) {
  for (opcPart* p : m_related)
    if (p) p->release(n);
  return m_refCount -= n;
}

bool xpsResourceDict::write(opcPackage* destination) {
  if (m_flags & flagWritten) return true;
  if (!destination || !destination->archive() || !m_dictionary || !m_markup) return false;
  cmnStream* stream = destination->archive()->partCreate(name(), false, true);
  if (!stream) return false;
  bool ok = false;
  try {
    xmlNamespaceTbl& table = destination->namespaces();
    xmlWriter writer(stream, xmlWriter::encodingUtf8, table, destination->options().formattedXml, false);
    writer.setDefaultNamespace(table.get(xmlNsXps));
    ok = m_markup->writeResourceDictionary(m_dictionary, writer, this, destination);
    if (!writer.close()) ok = false;
  } catch (const std::exception&) {
    ok = false;
  }
  // The writer is closed before its stream, and a failure of either leaves flagWritten clear, so
  // the part does not pass as written.
  if (!stream->close()) ok = false;
  stream->release();
  if (ok) m_flags |= flagWritten;
  return ok;
}
