/*
 * Keeps the content types of a package in two hashes, overrides by part name and defaults by
 * extension, and answers type queries from them. A query that finds nothing makes digest read one
 * more piece of the part; the parser then calls back into beginElement and endElement, which check
 * the nesting and fill the hashes. Scope bits in m_flags carry the nesting from one piece to the
 * next, while flagDigested and m_failed stop further reading. Writing goes the other way and puts
 * both hashes out as a new part.
 */
#include "package/content_types.h"

#include <exception>
#include <new>

#include "foundation/core/error_log.h"
#include "foundation/opc/opc_archive.h"
#include "foundation/opc/opc_part_types.h"
#include "foundation/stream/stream.h"
#include "foundation/xml/xml_writer.h"

namespace {

// A missing namespace, or one without a URI, is logged as <nul>, so that %ls is not handed a null
// pointer.
const char16_t* nsUri(const xmlNamespace* ns) { return ns && ns->uri() ? ns->uri() : u"<nul>"; }

bool isName(const xmlName_t& name, const char16_t* local) { return name.name && cmnWcsCmp(name.name, local) == 0; }

bool tokenChar(char16_t c) noexcept {
  // The range 33 to 126 shuts out spaces, control characters and the terminating zero. The
  // scanning loops in ParseType rely on the zero being refused: it is what stops them at the end
  // of the text.
  if (c < 33 || c > 126) return false;
  for (const char16_t* s = u"()<>@,;:\\\"/[]?={}"; *s; ++s)
    if (*s == c) return false;
  return true;
}

}  // namespace

// ---- opcContentType -------------------------------------------------------------------------------

opcContentType::opcContentType(const char16_t* key, uint32_t type) : m_type(type) {
  try {
    m_key = key ? key : u"";
  } catch (const std::bad_alloc&) {
    // A failed copy leaves as a cmnException that names the key, which element passes on instead
    // of swallowing.
    throw cmnException("opcContentType::opcContentType", "Could not duplicate 'name'; nm: %ls", key ? key : u"");
  }
}

bool opcContentType::match(const char16_t* key) { return key && cmnWcsICmp(m_key.c_str(), key) == 0; }

// ---- opcContentTypes ------------------------------------------------------------------------------

opcContentTypes::opcContentTypes(opcPackage* package)
    : opcPart(u"/[Content_Types].xml", opcTypeUnknown, package),
      m_overrides(kOverrideBuckets, "opcContentTypes::opcContentTypes"),
      m_defaults(kDefaultBuckets, "opcContentTypes::opcContentTypes") {
  // Compression stays as the base part set it only if the package's options ask for compressed
  // markup; write reads the flag when it creates the part.
  if (!package || !package->options().compressMarkup) m_flags &= ~flagCompress;
}

opcContentTypes::~opcContentTypes() { closeReader(); }

void opcContentTypes::closeReader() noexcept {
  // The reader works on m_stream, so it goes before the reference is given up. Both members end up
  // null, which lets the destructor repeat the call after digest has already made it.
  m_reader.reset();
  if (m_stream) m_stream->release();
  m_stream = nullptr;
}

bool opcContentTypes::ParseType(const char16_t* text) {
  if (!text) return false;
  const char16_t* p = text;
  const char16_t* start = p;
  while (tokenChar(*p)) ++p;
  // "image/png" gets past here and ends on the zero. "image/" fails below because its second token
  // is empty, and "text/xml; x" fails because the scan stops at the semicolon.
  if (p == start || *p != u'/') return false;
  start = ++p;
  while (tokenChar(*p)) ++p;
  return p != start && *p == 0;
}

bool opcContentTypes::add(cmnHash<opcContentType, const char16_t*>& hash, uint32_t type, const char16_t* key,
                          bool isDefault) {
  static const char* const kSource = "opcContentTypes::add";
  const char16_t* k = key ? key : u"";
  // The first entry for a key stays. Keys are compared without regard to case, so adding "PNG"
  // after "png" is logged and refused, and the type of the first is left as it was.
  if (hash.findNoCase(k)) {
    if (isDefault)
      cmnErrorLog::Add(5, 1, 1, kSource, "Content type default already exists for extension; ext: %ls", k);
    else
      cmnErrorLog::Add(5, 1, 1, kSource, "Content type override already exists for part; uri: %ls", k);
    return false;
  }
  hash.insert(new opcContentType(k, type));
  return true;
}

bool opcContentTypes::addDefault(uint32_t type, const char16_t* extension) {
  return add(m_defaults, type, extension, true);
}
bool opcContentTypes::addOverride(uint32_t type, const char16_t* partName) {
  return add(m_overrides, type, partName, false);
}
bool opcContentTypes::addDefault(const char16_t* contentType, const char16_t* extension) {
  // Only the type number is stored. The text written later is what opcContentTypeOf gives for that
  // number, not the string passed in here.
  return addDefault(opcPartTypeOf(contentType), extension);
}
bool opcContentTypes::addOverride(const char16_t* contentType, const char16_t* partName) {
  return addOverride(opcPartTypeOf(contentType), partName);
}

bool opcContentTypes::addStandardDefaults() {
  // Extensions added before a refusal stay in the hash, so false can mean a partly filled set.
  for (const opcExtensionDef& e : opcStandardExtensions)
    if (!addDefault(e.type, e.extension)) return false;
  return true;
}

bool opcContentTypes::lookup(const char16_t* partName, uint32_t& type) {
  // Most packages override nothing: no part name need be hashed then.
  if (opcContentType* o = m_overrides.count() ? m_overrides.findNoCase(partName) : nullptr) {
    type = o->type();
    return true;
  }
  // The scan runs to the end to find the last dot: "/Pages/1.fpage" gives "fpage" and "/a.tar.gz"
  // gives "gz". A name without a dot can be typed only by an override.
  const char16_t* dot = nullptr;
  for (const char16_t* c = partName; *c; ++c)
    if (*c == u'.') dot = c;
  if (!dot) return false;
  if (m_lastDefault && m_lastDefault->match(dot + 1)) {
    type = m_lastDefault->type();
    return true;
  }
  if (opcContentType* d = m_defaults.findNoCase(dot + 1)) {
    m_lastDefault = d;
    type = d->type();
    return true;
  }
  return false;
}

bool opcContentTypes::partType(const char16_t* partName, uint32_t& type) {
  if (!partName) return false;
  // Each digest reads one more piece; it fails once no further piece can be had.
  while (!lookup(partName, type)) {
    // This test comes after the lookup because the digest that reads the last piece returns true,
    // and its entries must still be searched once. Without the test the loop would not end for an
    // unknown name, as digest also returns true for a part already read whole.
    if (m_flags & flagDigested) return false;
    if (!digest()) return false;
  }
  return true;
}

// The first call opens the part and parses its first piece; each later call moves the same stream
// to the next piece and lets the same reader go on. True means progress was made or nothing is
// left to read.
bool opcContentTypes::digest() {
  static const char* const kSource = "opcContentTypes::digest";
  if (m_flags & flagDigested) return true;
  if (m_failed) return false;  // a reading that failed is not started again
  try {
    if (!m_reader) {
      // Without a package there is no archive and so no stream, which is why m_package is used
      // unchecked once m_stream is set.
      opcArchive* archive = m_package ? m_package->archive() : nullptr;
      m_stream = archive ? archive->partOpen(name(), 0x19, -1) : nullptr;
      if (!m_stream) {
        cmnErrorLog::Add(0, 2, 1, kSource, "Could not open part; uri: %ls", name());
        m_failed = true;
        return false;
      }
      m_reader = std::make_unique<xmlReader>(name(), m_stream, m_package->namespaces(),
                                             xmlReader::flagNoText | xmlReader::flagNoComments, 0, 8192);
      m_reader->setMaxBufferUnits(m_package->options().xmlBufferUnits);
    } else if (!m_stream->nextSegment(0xFFFFFFFFu)) {
      cmnErrorLog::Add(0, 2, 1, kSource, "Cannot advance to next piece in part stream; uri: %ls", name());
      m_failed = true;
      closeReader();
      return false;
    }
    // The parser reports elements back to this object, so the hashes may have grown by the time it
    // returns, even when it fails.
    const int r = m_reader->parse(*this);
    if (r == xmlReader::parseFailed) {
      m_failed = true;
      closeReader();
      return false;
    }
    // Any result other than failed or complete leaves the reader and stream open, ready for the
    // next piece.
    if (r == xmlReader::parseComplete) {
      m_flags |= flagDigested;
      closeReader();
    }
    return true;
  } catch (const std::exception&) {
    m_failed = true;
    closeReader();
    return false;
  }
}

int opcContentTypes::beginElement(const xmlName_t& name, const xmlDeclaredNamespaces&,
                                  const xmlAttributes& attributes, void* user) {
  try {
    return element(name, attributes, static_cast<xmlReader*>(user));
  } catch (const std::exception&) {
    // An exception gives the parser the same answer as a refused element.
    return 0;
  }
}

int opcContentTypes::element(const xmlName_t& name, const xmlAttributes& attributes, xmlReader* reader) {
  static const char* const kSource = "opcContentTypes::beginElement";
  const char16_t* doc = this->name();
  const uint32_t line = reader ? reader->line() : 0;
  const char16_t* local = name.name ? name.name : u"";
  if (!name.ns || name.ns->index() != xmlNsContentTypes) {
    cmnErrorLog::Add(2, 1, 1, kSource, "%ls[%u]: Invalid element encountered; nm: %ls, ns: %ls", doc, line, local,
                     nsUri(name.ns));
    return 0;
  }
  // Nothing but Types may come first. Its bit stays set until its end tag, so every later element
  // in between takes the path below.
  if (!(m_flags & scopeTypes)) {
    if (!isName(name, u"Types")) {
      cmnErrorLog::Add(2, 1, 1, kSource, "%ls[%u]: Unexpected element encountered; nm: %ls", doc, line, local);
      return 0;
    }
    if (attributes.count()) {
      cmnErrorLog::Add(2, 1, 1, kSource, "%ls[%u]: Unexpected attribute for %ls element; nm: %ls, ns: %ls", doc, line,
                       u"Types", local, nsUri(name.ns));
      return 0;
    }
    m_flags |= scopeTypes;
    return 1;
  }
  // Default and Override hold no children: a bit still set here means that the new element opened
  // inside one of them.
  if (m_flags & (scopeDefault | scopeOverride)) {
    cmnErrorLog::Add(2, 1, 1, kSource, "%ls[%u]: Unexpected element at scope; nm: %ls", doc, line, local);
    return 0;
  }
  const bool isDefault = isName(name, u"Default");
  if (!isDefault && !isName(name, u"Override")) {
    cmnErrorLog::Add(2, 1, 1, kSource, "%ls[%u]: Unexpected element; nm: %ls", doc, line, local);
    return 0;
  }
  opcContentTypeAttrs record;
  uint32_t seen = 0;
  const xmlAttributesDef_t& table = isDefault ? opcContentTypeDefaultAttributes : opcContentTypeOverrideAttributes;
  if (!table.parse(reader, attributes, &record, &seen, nullptr)) return 0;
  // A malformed type is only logged. The entry is still added, under the type opcPartTypeOf gives
  // for the string, whereas attributes the table cannot parse refuse the element.
  if (!ParseType(record.contentType))
    cmnErrorLog::Add(2, 1, 2, kSource, "%ls[%u]: Malformed content type [RFC2616]; type: %ls", doc, line,
                     record.contentType ? record.contentType : u"");
  bool added = false;
  try {
    added = isDefault ? addDefault(record.contentType, record.extension)
                      : addOverride(record.contentType, record.partName);
  } catch (const cmnException&) {
    // Passed up to beginElement; other standard exceptions end here. Neither case reaches the
    // message below.
    throw;
  } catch (const std::exception&) {
    return 0;
  }
  // A repeated key lands here too, so listing both "xml" and "XML" as defaults refuses the second
  // element.
  if (!added) {
    cmnErrorLog::Add(0, 1, 1, kSource,
                     isDefault ? "%ls[%u]: Failed to add Default content type" : "%ls[%u]: Failed to add Override content type",
                     doc, line);
    return 0;
  }
  // Set only once the entry is in, so endElement expects a close just for accepted elements.
  m_flags |= isDefault ? scopeDefault : scopeOverride;
  return 1;
}

bool opcContentTypes::endElement(const xmlName_t& name, void* user) {
  static const char* const kSource = "opcContentTypes::endElement";
  const auto* reader = static_cast<xmlReader*>(user);
  const uint32_t line = reader ? reader->line() : 0;
  const char16_t* local = name.name ? name.name : u"";
  if (!name.ns || name.ns->index() != xmlNsContentTypes) {
    cmnErrorLog::Add(2, 1, 1, kSource, "%ls[%u]: Invalid element encountered; nm: %ls, ns: %ls", this->name(), line,
                     local, nsUri(name.ns));
    return false;
  }
  const char16_t* expected = nullptr;
  uint32_t scope = 0;
  // The inner scopes are tested first because the Types bit stays set beneath them. Inside a
  // Default the bits are 0x3000; its end tag clears 0x2000 and leaves 0x1000, so the next end tag
  // must be Types.
  if (m_flags & scopeDefault) {
    expected = u"Default", scope = scopeDefault;
  } else if (m_flags & scopeOverride) {
    expected = u"Override", scope = scopeOverride;
  } else if (m_flags & scopeTypes) {
    expected = u"Types", scope = scopeTypes;
  } else {
    return true;
  }
  if (cmnWcsCmp(local, expected) != 0) {
    cmnErrorLog::Add(2, 1, 1, kSource, "%ls[%u]: Expecting close for %ls element but encountered %ls", this->name(),
                     line, expected, local);
    return false;
  }
  m_flags &= ~scope;
  return true;
}

bool opcContentTypes::write(opcPackage* destination) {
  if (!destination || !destination->archive()) return false;
  cmnStream* out = destination->archive()->partCreate(name(), false, (m_flags & flagCompress) != 0);
  if (!out) return false;
  bool ok = false;
  try {
    xmlNamespaceTbl& table = destination->namespaces();
    xmlNamespace* ns = table.get(xmlNsContentTypes);
    xmlWriter w(out, xmlWriter::encodingUtf8, table, destination->options().formattedXml, false);
    w.setDefaultNamespace(ns);
    // A missing namespace makes ok false, and each later step depends on ok, so nothing more is
    // written but the stream is still closed below.
    ok = ns && w.prolog() && w.beginElement(u"Types", ns, {ns});
    auto group = [&](cmnHash<opcContentType, const char16_t*>& hash, const char16_t* element, const char16_t* keyName) {
      cmnHashIter<opcContentType, const char16_t*> it(hash);
      // The first element that fails stops this group and keeps the next one from starting.
      while (ok) {
        opcContentType* e = it.next();
        if (!e) break;
        xmlAttributes attrs(2);
        attrs.add(keyName, nullptr, e->key(), false, false);
        attrs.add(u"ContentType", nullptr, opcContentTypeOf(e->type()), false, false);
        ok = w.beginElement(element, ns, {}, &attrs) && w.endElement(element, ns);
      }
    };
    group(m_defaults, u"Default", u"Extension");
    group(m_overrides, u"Override", u"PartName");
    ok = ok && w.endElement(u"Types", ns);
    if (!w.close()) ok = false;
  } catch (const std::exception&) {
    ok = false;
  }
  // The writer went out of scope with the try block, so it is gone before the stream under it is
  // closed. Closing and releasing happen after a failure as well, and a failed close fails the
  // whole write.
  if (!out->close()) ok = false;
  out->release();
  return ok;
}
