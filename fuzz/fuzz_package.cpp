// The package model's parsers of outside input. The first byte picks what the rest is:
//   0 "/[Content_Types].xml", then every line of a fixed name list is looked up
//   1 "/_rels/.rels" behind standard content types (the start part and DiscardControl followed)
//   2 a DiscardControl part, then three pages consumed
//   3 markup through the markup-compatibility filter into a document-like consumer
//   4 a profile: colour space and channel count from its header
//   5 an obfuscated font: the first line is the part name, the rest the stored bytes, read through the
//     part at several positions
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "config/cfg_base.h"
#include "foundation/core/error_log.h"
#include "foundation/opc/opc_factory.h"
#include "foundation/opc/opc_package.h"
#include "foundation/opc/opc_part_cache.h"
#include "foundation/opc/opc_part_types.h"
#include "foundation/stream/stream_mem.h"
#include "foundation/xml/xml_reader.h"
#include "package/configured_package.h"
#include "package/content_types.h"
#include "package/discard_control.h"
#include "package/font_part.h"
#include "package/markup_compat.h"
#include "package/package_root.h"
#include "package/profile_part.h"
#include "tests/package/mem_archive.h"
#include "tests/support/test_config.h"

namespace {

class Config : public tsupport::TestConfig {
 public:
  Config() : TestConfig(make(), u"fuzz") {}

 private:
  // Static, because it runs as an argument to the base constructor, before any Config object
  // exists to call a member on.
  static cfgSettings make() {
    cfgSettings s = cfgSettings::ownDefaults();
    s.obeyDiscards = true;
    return s;
  }
};

class Factory : public opcPartFactory {
 public:
  // Builds the part for a requested type. The content types and root parts take no name from uri,
  // and both font types share one class that is told which of them it is. Types without a case
  // fall through to opcPartManaged.
  opcPart* create(const char16_t* uri, uint32_t type, opcPackage* package) override {
    try {
      switch (type) {
        case opcTypeContentTypesRequest: return new opcContentTypes(package);
        case opcTypeRoot: return new opcRoot(package);
        case opcTypeDiscardControl: return new xpsDiscard(uri, package);
        case opcTypeFont:
        case opcTypeObfuscatedFont: return new xpsFont(uri, type, package);
        case opcTypeColorProfile: return new xpsProfile(uri, package);
        default: return new opcPartManaged(uri, type, package);
      }
    } catch (const std::exception&) {
      // A part whose constructor throws is reported to the caller as null instead of letting the
      // exception out of the factory.
      return nullptr;
    }
  }
};

class Sink : public xmlConsumer {
 public:
  int beginElement(const xmlName_t&, const xmlDeclaredNamespaces&, const xmlAttributes& a, void*) override {
    // The rule tested here is that an attribute reaching the consumer carries a name. Returning 1
    // for each element treats them all alike, whatever their nesting.
    for (const xmlAttribute_t& x : a)
      if (!x.name) __builtin_trap();
    return 1;
  }
};

// Stands in for the content types in modes 1 to 5, so that the fixed members s.fdseq, r/a.png and
// r/d.dc have a declared type by extension.
const char* const kTypes =
    "<Types xmlns='http://schemas.openxmlformats.org/package/2006/content-types'>"
    "<Default Extension='rels' ContentType='application/vnd.openxmlformats-package.relationships+xml'/>"
    "<Default Extension='fdseq' ContentType='application/vnd.ms-package.xps-fixeddocumentsequence+xml'/>"
    "<Default Extension='dc' ContentType='application/vnd.ms-package.xps-discard-control+xml'/>"
    "<Default Extension='png' ContentType='image/png'/>"
    "<Default Extension='icc' ContentType='application/vnd.ms-color.iccprofile'/>"
    "<Default Extension='odttf' ContentType='application/vnd.ms-package.obfuscated-opentype'/></Types>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte is the selector, so an empty input has nothing to run. A single byte is
  // accepted and gives an empty body.
  if (size < 1 || size > (256u << 10)) return 0;
  // The remainder lets any byte value select a mode: 13 gives 1, and 255 gives 3.
  const uint8_t mode = data[0] % 6;
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  cmnErrorLog log(nullptr, 64);
  cmnErrorLog::makeActive(&log);
  try {
    // Destruction runs in reverse order of declaration, so the package goes before the archive,
    // cache, factory, namespaces and config it was given. Keep it declared last.
    Config config;
    xmlNamespaceTbl namespaces;
    Factory factory;
    opcPartCache cache(&factory);
    pkgtest::MemArchive archive;
    // Archive members are keyed without the leading slash that part names carry: "/r/a.png" is
    // stored as "r/a.png".
    archive.members["[Content_Types].xml"] = mode == 0 ? body : kTypes;
    archive.members["s.fdseq"] = "x";
    archive.members["r/a.png"] = "x";
    if (mode == 1) archive.members["_rels/.rels"] = body;
    if (mode == 2) archive.members["r/d.dc"] = body;
    xpsConfiguredPackage package(namespaces, &archive, cache, &config, &log, nullptr);
    switch (mode) {
      case 0: {
        static const char16_t* const names[] = {u"/a.png", u"/A.PNG", u"/x", u"/d/e.f", u"/[Content_Types].xml", u"/.rels"};
        // The names cover a change of case, a missing extension, a nested folder, the content
        // types part itself and a name that is nothing but an extension. Failing to find a type is
        // accepted; a type above opcTypeUnknown is not.
        for (const char16_t* n : names) {
          uint32_t type = 0;
          if (package.partType(n, type) && type > opcTypeUnknown) __builtin_trap();
        }
        break;
      }
      case 1:
        package.digest();
        break;
      case 2: {
        xpsDiscard dc(u"/r/d.dc", &package);
        // Requests the png part through the cache before the pages are consumed; p2 below carries
        // the same name.
        cache.partGet(u"/r/a.png", opcTypePng, &package);
        opcPart p1(u"/p/1.fpage", 7, nullptr), p2(u"/r/a.png", 7, nullptr), p3(u"/p/3.fpage", 7, nullptr);
        // The chain stops at the first page for which sentinelReached returns false, so later
        // pages are reached only while the earlier calls return true.
        dc.sentinelReached(&p1) && dc.sentinelReached(&p2) && dc.sentinelReached(&p3);
        break;
      }
      case 3: {
        opcPart owner(u"/d.fdoc", 5, nullptr);
        Sink sink;
        // One Sink serves as both consumers, so its attribute check applies to whatever the filter
        // passes to either.
        opcMarkup mc(&owner, {namespaces.get(xmlNsXps), namespaces.get(xmlNsMarkupCompatibility)}, &sink, &sink);
        cmnStreamMem mem(const_cast<char*>(body.data()), uint32_t(body.size()), cmnStream::accessRead, false);
        xmlReader reader(owner.name(), &mem, namespaces, 0);
        reader.parse(mc);
        break;
      }
      case 4: {
        cmnStreamMem* mem = new cmnStreamMem(const_cast<char*>(body.data()), uint32_t(body.size()), cmnStream::accessRead, false);
        xpsProfile profile(u"/p.icc", mem, &package);
        // Gives up the reference held since new. From here on mem must not be used in this block.
        mem->release();
        // Both start at zero, so the channel bound below tests a defined value even if a query
        // fails without writing one.
        uint32_t space = 0, channels = 0;
        profile.colorSpace(space);
        profile.channelCount(channels);
        if (channels > 15) __builtin_trap();
        break;
      }
      default: {
        const size_t nl = body.find('\n');
        // The body "ab.odttf\nXYZ" gives the name "/r/ab.odttf" and the stored bytes "XYZ". With
        // no newline the whole body is the name and the stored part is empty.
        const std::string name = "/r/" + body.substr(0, nl == std::string::npos ? body.size() : nl);
        const std::u16string wide(name.begin(), name.end());
        archive.members[name.substr(1)] = nl == std::string::npos ? std::string() : body.substr(nl + 1);
        xpsFont font(wide.c_str(), opcTypeObfuscatedFont, &package);
        if (cmnStream* s = font.open(cmnStream::accessRead)) {
          uint8_t buffer[64];
          for (int64_t at : {0, 5, 31, 32, 40}) {
            uint32_t got = 0;
            // Reads only when the seek lands exactly where asked, so positions a short font cannot
            // reach are skipped. The 64-byte read at 31 crosses offset 32, while the one at 32
            // starts on it; the peek then runs from wherever the read stopped.
            if (s->seek(at, cmnStream::seekBegin) == at) {
              s->read(buffer, sizeof buffer, got);
              s->peek(buffer, 7, got);
            }
          }
          s->release();
        }
        break;
      }
    }
  } catch (const std::exception&) {
  }
  // The log is a local object, so it must stop being the active one before the function returns.
  // Placed after the catch, the call also runs when a parser throws.
  cmnErrorLog::makeActive(nullptr);
  return 0;
}
