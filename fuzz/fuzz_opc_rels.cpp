// Relationship targets resolved into part names (every line of the input, against a page's name), and
// the input parsed as a relationships part through the relationship attribute table.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "foundation/core/error_log.h"
#include "foundation/opc/opc_factory.h"
#include "foundation/opc/opc_package.h"
#include "foundation/opc/opc_part.h"
#include "foundation/opc/opc_part_cache.h"
#include "foundation/opc/opc_part_types.h"
#include "foundation/stream/stream_mem.h"
#include "foundation/xml/xml_reader.h"

namespace {

// Every name with an extension has a part type.
class AnyTypes : public opcPart, public opcPartTypeSource {
 public:
  explicit AnyTypes(opcPackage* p) : opcPart(u"/[Content_Types].xml", 20, p) {}
  bool partType(const char16_t* name, uint32_t& type) override {
    const char16_t* dot = nullptr;
    for (const char16_t* c = name; *c; ++c)
      if (*c == u'.') dot = c;
    if (!dot) return false;
    type = uint32_t(dot[1]) % 24;
    return true;
  }
};

class Factory : public opcPartFactory {
 public:
  opcPart* create(const char16_t* uri, uint32_t type, opcPackage* p) override {
    if (type == opcTypeContentTypesRequest) return new AnyTypes(p);
    return opcPartFactory::create(uri, type, p);
  }
};

class Consumer : public xmlConsumer {
 public:
  Consumer(opcPart* part) : m_part(part), m_ids(128) {}
  int beginElement(const xmlName_t& name, const xmlDeclaredNamespaces&, const xmlAttributes& attributes,
                   void*) override {
    if (!name.name || cmnWcsCmp(name.name, u"Relationship") != 0) return 1;
    opcPart::RelationRecord record;
    record.referencing = m_part;
    record.ids = &m_ids;
    uint32_t seen = 0;
    return opcRelationshipAttributes.parse(reader, attributes, &record, &seen, nullptr) ? 1 : 0;
  }
  xmlReader* reader = nullptr;

 private:
  opcPart* m_part;
  opcPart::RelIDHash m_ids;
};

bool allowedInName(char16_t c) {
  if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) return true;
  for (const char16_t* s = u"!$&'()*+,-.:;=@_~/%"; *s; ++s)
    if (*s == c) return true;
  return false;
}

bool isHex(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// A line as UTF-16: bytes are code units, and 0x01 joins the next two bytes into one unit.
std::u16string units(const uint8_t* p, size_t n) {
  std::u16string out;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == 0x01 && i + 2 < n) {
      out.push_back(char16_t(p[i + 1] << 8 | p[i + 2]));
      i += 2;
    } else if (p[i] != 0) {
      out.push_back(char16_t(p[i]));
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (256u << 10)) return 0;
  cmnErrorLog log(nullptr, 64);
  cmnErrorLog::makeActive(&log);
  {
    xmlNamespaceTbl namespaces;
    Factory factory;
    opcPartCache cache(&factory);
    opcPackage package(namespaces, nullptr, cache, {}, &log, nullptr);
    opcPart page(u"/Documents/1/Pages/1.fpage", 7, &package);

    size_t start = 0;
    for (size_t i = 0; i <= size && start <= size; ++i) {
      if (i < size && data[i] != '\n') continue;
      const std::u16string target = units(data + start, i - start);
      start = i + 1;
      cmnString out;
      if (!page.resolvePartUri(target.c_str(), out)) continue;
      const char16_t* r = out.c_str();
      if (r[0] != u'/') __builtin_trap();
      for (size_t k = 0; r[k]; ++k) {
        if (!allowedInName(r[k])) __builtin_trap();
        if (r[k] == u'/' && r[k + 1] == u'/') __builtin_trap();
        // Every '%' opens a triplet, so no name decodes differently from the way it reads.
        if (r[k] == u'%' && !(isHex(r[k + 1]) && isHex(r[k + 2]))) __builtin_trap();
        // No step segment survives: the name stays inside the package as written.
        if (r[k] == u'/' && r[k + 1] == u'.' && (r[k + 2] == u'/' || r[k + 2] == 0)) __builtin_trap();
        if (r[k] == u'/' && r[k + 1] == u'.' && r[k + 2] == u'.' && (r[k + 3] == u'/' || r[k + 3] == 0))
          __builtin_trap();
      }
    }

    std::string copy(reinterpret_cast<const char*>(data), size);
    cmnStreamMem mem(copy.data(), uint32_t(copy.size()), cmnStream::accessRead, false);
    try {
      xmlReader reader(u"fuzz.rels", &mem, namespaces, xmlReader::flagNoText | xmlReader::flagNoComments);
      Consumer consumer(&page);
      consumer.reader = &reader;
      reader.parse(consumer);
    } catch (const std::exception&) {
    }
  }
  cmnErrorLog::makeActive(nullptr);
  return 0;
}
