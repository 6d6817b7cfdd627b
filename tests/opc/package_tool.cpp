/*
 * Opens an OPC package, finds its parts by following relationships, and writes the whole package
 * into a new zip. OpenPackage holds the stream, archive, part cache and package together, with
 * ToolFactory as the cache's source of part objects. listParts fills that cache through
 * readRelationships and relates each target to its source. copyPackage writes the parts it finds
 * in the cache from their objects and copies other members from the source archive, so running
 * listParts first decides which way a part goes. Markup is read by xmlConsumer classes whose
 * reader pointer must be set before the parse.
 */
#include "tests/opc/package_tool.h"

#include <algorithm>
#include <set>

#include "foundation/core/error_log.h"
#include "foundation/opc/opc_part_types.h"
#include "foundation/stream/file_stream.h"
#include "foundation/zip/zip_archive.h"

namespace opctest {

// Each byte becomes one unit with no UTF-8 decoding, so only ASCII text keeps its meaning.
std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Lossy from 0x80 upwards: each such unit becomes '?', so a surrogate pair gives two of them.
std::string narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 0x80 ? char(c) : '?');
  return out;
}

namespace {

// Makes the keys for the type maps and the visited sets, so that /A.png and /a.png share an entry.
// A null pointer gives an empty string.
std::u16string lower(const char16_t* s) {
  std::u16string out;
  for (; s && *s; ++s) out.push_back(cmnToLowerW(*s));
  return out;
}

// Lives for one relationships part: m_ids has to span all its elements, or an Id repeated in a
// later element would go unnoticed.
class RelsConsumer : public xmlConsumer {
 public:
  RelsConsumer(opcPart* part, std::vector<Relationship>& out) : m_part(part), m_out(out), m_ids(128) {}
  // Returning 0 ends the parse as failed, so an unexpected element or a refused attribute makes
  // readRelationships return false.
  int beginElement(const xmlName_t& name, const xmlDeclaredNamespaces&, const xmlAttributes& attributes,
                   void*) override {
    if (!name.ns || name.ns->index() != xmlNsRelationships) return 0;
    if (cmnWcsCmp(name.name, u"Relationships") == 0) return 1;
    if (cmnWcsCmp(name.name, u"Relationship") != 0) return 0;
    opcPart::RelationRecord record;
    // Set before the parse, because relative targets are resolved against the referencing part and
    // Ids are checked in the shared table.
    record.referencing = m_part;
    record.ids = &m_ids;
    uint32_t seen = 0;
    if (!opcRelationshipAttributes.parse(reader, attributes, &record, &seen, nullptr)) return 0;
    // The name is already resolved and the part type already looked up here. A null type is stored
    // as empty text, since a string cannot be built from a null pointer.
    m_out.push_back({m_part->name(), record.name.c_str(), record.type ? record.type : u"", record.partType});
    return 1;
  }
  xmlReader* reader = nullptr;

 private:
  opcPart* m_part;
  std::vector<Relationship>& m_out;
  opcPart::RelIDHash m_ids;
};

}  // namespace

// ---- content types ------------------------------------------------------------------------------

bool ContentTypes::digest() {
  // A successful parse happens once. After a failure the flag stays clear and the next call parses
  // again. A test can set the flag itself and fill the maps by hand.
  if (m_flags & flagDigested) return true;
  opcArchive* a = m_package->archive();
  cmnStream* s = a->partOpen(name(), cmnStream::accessRead | 0x8, -1);
  if (!s) return false;
  int r = 0;
  try {
    xmlReader rd(name(), s, m_package->namespaces(), xmlReader::flagNoText | xmlReader::flagNoComments);
    reader = &rd;
    r = rd.parse(*this);
  } catch (const std::exception&) {
    r = 0;
  }
  // The local reader is gone by now, whether the parse ended normally or threw, so its address
  // must not stay behind.
  reader = nullptr;
  s->release();
  if (r != xmlReader::parseComplete) return false;
  m_flags |= flagDigested;
  return true;
}

// The name needs its leading slash, as partType compares whole part names. An entry for the same
// name is replaced.
void ContentTypes::addOverride(const std::u16string& name, uint32_t type) { overrides[lower(name.c_str())] = type; }

int ContentTypes::beginElement(const xmlName_t& name, const xmlDeclaredNamespaces&, const xmlAttributes& attributes,
                               void*) {
  if (!name.ns || name.ns->index() != xmlNsContentTypes) return 0;
  const bool isDefault = cmnWcsCmp(name.name, u"Default") == 0;
  const bool isOverride = cmnWcsCmp(name.name, u"Override") == 0;
  if (!isDefault && !isOverride) return cmnWcsCmp(name.name, u"Types") == 0 ? 1 : 0;
  opcContentTypeAttrs record;
  uint32_t seen = 0;
  const xmlAttributesDef_t& table = isDefault ? opcContentTypeDefaultAttributes : opcContentTypeOverrideAttributes;
  if (!table.parse(reader, attributes, &record, &seen, nullptr)) return 0;
  // An extension key has no dot, as in "png", and an override key is a whole name, as in
  // "/docs/a.xml". That difference also keeps the two kinds apart in contentTypeText.
  const std::u16string key = lower(isDefault ? record.extension : record.partName);
  (isDefault ? defaults : overrides)[key] = opcPartTypeOf(record.contentType);
  contentTypeText[key] = record.contentType;
  return 1;
}

// An override wins over the default for the extension. For "/Pages/1.fpage" without an override
// the key is "fpage". When neither matches, type is left as the caller set it.
bool ContentTypes::partType(const char16_t* partName, uint32_t& type) {
  if (!digest()) return false;
  const std::u16string key = lower(partName);
  auto o = overrides.find(key);
  if (o != overrides.end()) {
    type = o->second;
    return true;
  }
  const size_t dot = key.rfind(u'.');
  if (dot == std::u16string::npos) return false;
  auto d = defaults.find(key.substr(dot + 1));
  if (d == defaults.end()) return false;
  type = d->second;
  return true;
}

// ---- factory ------------------------------------------------------------------------------------

opcPart* ToolFactory::create(const char16_t* uri, uint32_t type, opcPackage* package) {
  try {
    // The content types and the root are settled before the hooks, so a hook does not get to
    // replace them.
    if (type == opcTypeContentTypesRequest) return new ContentTypes(package);
    if (type == opcTypeRoot) return opcPartFactory::create(uri, type, package);
    // A hook that is unset or returns null leaves the part to opcPartManaged below.
    if (images && (type == 12 || type == 14 || type == 17 || type == 18))
      if (opcPart* image = images(uri, type, package)) return image;
    if (fonts && (type == 10 || type == 13))
      if (opcPart* font = fonts(uri, type, package)) return font;
    return new opcPartManaged(uri, type, package);
  } catch (const std::exception&) {
    return nullptr;
  }
}

opcPart* ToolFactory::createLocal(const char16_t* uri, cmnStream* local, uint32_t type, opcPackage* package) {
  return new opcPartManagedShell(uri, type, package, new NamedLocalCore(local));
}

// The terminator is copied too, so a name of 10 characters needs a capacity of 11. On false the
// buffer is untouched.
bool NamedLocalCore::storeName(opcPartManagedShell& shell, char16_t* buffer, uint32_t capacity, uint32_t) {
  const size_t n = cmnWcsLen(shell.name());
  if (n >= capacity) return false;
  std::copy(shell.name(), shell.name() + n + 1, buffer);
  return true;
}

// ---- reading ------------------------------------------------------------------------------------

bool readRelationships(opcPart* part, std::vector<Relationship>& out) {
  cmnString relsName;
  part->relsPartName(relsName);
  opcArchive* a = part->package()->archive();
  if (!a->partExists(relsName.c_str())) return true;
  cmnStream* s = a->partOpen(relsName.c_str(), cmnStream::accessRead | 0x8, -1);
  if (!s) return false;
  int r = 0;
  try {
    RelsConsumer consumer(part, out);
    xmlReader rd(relsName.c_str(), s, part->package()->namespaces(),
                 xmlReader::flagNoText | xmlReader::flagNoComments);
    consumer.reader = &rd;
    r = rd.parse(consumer);
  } catch (const std::exception&) {
    r = 0;
  }
  s->release();
  // After a failure out still holds the relationships read before the error.
  return r == xmlReader::parseComplete;
}

// A given stream is taken over together with the caller's reference, which is released here on an
// exception or else by the destructor; path is then not used.
OpenPackage::OpenPackage(const std::string& path, const OpcConfig::Switches& s, cmnStream* given) : config(s) {
  cache.reset(new opcPartCache(&factory));
  stream = given ? given
                 : new cmnFileStream(wide(path).c_str(), cmnStream::accessRead, cmnFileStream::openExisting, 0, nullptr);
  try {
    archive.reset(new opcArchiveZip(stream, opcArchiveZip::modeRead, cfgPackageOptions(&config)));
    // A forward-only source knows its members only as they are passed: a search for a name no member has
    // reads every local header (members passed go to the backing store).
    if (!stream->hasFlag(cmnStream::flagRandomAccess)) archive->memberExists(u"/\x01");
    package.reset(new opcPackage(namespaces, archive.get(), *cache, cfgPackageOptions(&config), cmnErrorLog::active(), nullptr));
  } catch (...) {
    // The destructor does not run for a constructor that throws.
    archive.reset();
    stream->release();
    stream = nullptr;
    throw;
  }
}

OpenPackage::~OpenPackage() {
  package.reset();
  // The archive has to go before the stream it reads. Left to member destruction, it would still
  // exist when the stream is released below.
  archive.reset();
  if (stream) stream->release();
  cache.reset();
}

std::vector<std::u16string> memberParts(opcArchiveZip& archive) {
  std::set<std::u16string> seen;
  std::vector<std::u16string> out;
  // A hash table gives the members in no useful order, hence the sort at the end.
  for (cmnHashIter<opcZipMember, const char*> it(archive.zip()->members()); opcZipMember* m = it.next();) {
    std::u16string n = u"/" + wide(m->name());
    const size_t bracket = n.rfind(u"/[");
    auto endsWith = [&](const std::u16string& tail) {
      return n.size() >= tail.size() && n.compare(n.size() - tail.size(), tail.size(), tail) == 0;
    };
    // "/a/1.fpage/[0].piece" has its bracket at 10 and is cut to "/a/1.fpage". A bracket at 0 is
    // kept, as cutting there would leave no name.
    if (bracket != std::u16string::npos && bracket > 0 && (endsWith(u"].piece") || endsWith(u"].last.piece")))
      n.resize(bracket);
    // All pieces of a part reduce to one name here, and the first spelling met is the one kept.
    if (seen.insert(lower(n.c_str())).second) out.push_back(n);
  }
  std::sort(out.begin(), out.end(), [](const std::u16string& a, const std::u16string& b) {
    // Puts the content types ahead of everything else, and copyPackage writes in this order.
    const bool ta = a == u"/[Content_Types].xml", tb = b == u"/[Content_Types].xml";
    return ta != tb ? ta : a < b;
  });
  return out;
}

bool listParts(OpenPackage& p, std::vector<Relationship>& relations) {
  std::set<std::u16string> visited;
  std::vector<opcPart*> queue{p.package->root()};
  visited.insert(u"/");
  auto partFor = [&](const std::u16string& name, uint32_t type) -> opcPart* {
    if (name == u"/") return p.package->root();
    // Asking the cache first keeps one object per part name, however many relationships lead to
    // it.
    if (opcPart* cached = p.cache->find(name.c_str())) return cached;
    return p.cache->partGet(name.c_str(), type, p.package.get());
  };
  // Parts that hold a relationships part, known from the archive's members.
  for (const std::u16string& m : memberParts(*p.archive)) {
    const size_t rels = m.rfind(u"/_rels/");
    if (rels == std::u16string::npos || m.size() < 5 || m.compare(m.size() - 5, 5, u".rels") != 0) continue;
    // Takes out the 7 characters of "/_rels/" and the 5 of ".rels": "/a/_rels/b.fdoc.rels" gives
    // "/a/b.fdoc", and "/_rels/.rels" gives "/", which is already visited.
    const std::u16string source = m.substr(0, rels + 1) + m.substr(rels + 7, m.size() - rels - 12);
    if (!visited.insert(lower(source.c_str())).second) continue;
    uint32_t type = opcTypeUnknown;
    p.package->partType(source.c_str(), type);
    if (opcPart* part = partFor(source, type)) queue.push_back(part);
  }
  // The loop goes by index because the queue grows inside it, which can invalidate iterators. The
  // visited set lets each name in once, so circular relationships end.
  for (size_t i = 0; i < queue.size(); ++i) {
    std::vector<Relationship> found;
    if (!readRelationships(queue[i], found)) return false;
    for (const Relationship& r : found) {
      relations.push_back(r);
      opcPart* target = partFor(r.target, r.partType);
      // Also done for a target visited before, so that a font shared by two pages is related to
      // both.
      if (!target || !queue[i]->relationAdd(target)) return false;
      if (visited.insert(lower(r.target.c_str())).second) queue.push_back(target);
    }
  }
  return true;
}

bool copyPackage(OpenPackage& p, const std::string& outPath, CopyMode mode) {
  OpcConfig::Switches s;
  // Descriptor mode compresses just as deflated mode does and differs only in this switch.
  s.lateHeaders = mode == CopyMode::descriptor;
  OpcConfig config(s);
  const bool compress = mode != CopyMode::stored;
  bool ok = true;
  cmnStream* out =
      new cmnFileStream(wide(outPath).c_str(), cmnStream::accessWrite, cmnFileStream::createAlways, 0, nullptr);
  {
    // The block destroys the package, cache and archive before the stream they write to is closed.
    opcArchiveZip archive(out, opcArchiveZip::modeWrite, cfgPackageOptions(&config));
    ToolFactory factory;
    opcPartCache cache(&factory);
    xmlNamespaceTbl namespaces;
    opcPackage destination(namespaces, &archive, cache, cfgPackageOptions(&config), cmnErrorLog::active(), nullptr);
    for (const std::u16string& name : memberParts(*p.archive)) {
      if (opcPartManaged* part = p.cache->find(name.c_str())) {
        if (compress)
          part->setFlags(opcPart::flagCompress);
        else
          part->clearFlags(opcPart::flagCompress);
        // The same part objects serve each copy of p, so the mark left by an earlier write is
        // removed first.
        part->clearFlags(opcPart::flagWritten);
        // The call stands before "&& ok" so that the remaining parts are still written after a
        // failure.
        ok = part->write(&destination) && ok;
      } else {
        ok = archive.partCopy(p.archive.get(), name.c_str(), name.c_str(), compress) && ok;
      }
    }
    ok = archive.close() && ok;
  }
  ok = out->close() && ok;
  out->release();
  return ok;
}

}  // namespace opctest
