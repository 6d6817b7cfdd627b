// The package walker of the OPC tests: opens a package through opcArchiveZip, lists its parts from the
// root relationships and the relationships parts, and copies the whole package into a new archive.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "config/cfg_base.h"
#include "config/cfg_package_options.h"
#include "foundation/opc/opc_archive.h"
#include "foundation/opc/opc_factory.h"
#include "foundation/opc/opc_package.h"
#include "foundation/opc/opc_part.h"
#include "foundation/opc/opc_part_cache.h"
#include "foundation/opc/opc_part_managed.h"
#include "foundation/xml/xml_namespace.h"
#include "foundation/xml/xml_reader.h"
#include "tests/support/test_config.h"

namespace opctest {

std::u16string wide(const std::string& s);
std::string narrow(const std::u16string& s);

// Configuration with the switches the OPC layer reads.
class OpcConfig : public tsupport::TestConfig {
 public:
  struct Switches {
    bool lateHeaders = false;
    bool noEmptyRels = false;
    bool compressMarkup = false;
    bool formattedXml = false;
    bool checkZipIntegrity = false;
  };
  explicit OpcConfig(const Switches& s) : TestConfig(settings(s), u"opc test") {}

 private:
  static cfgSettings settings(const Switches& s) {
    cfgSettings c = cfgSettings::ownDefaults();
    c.archiveLateHeaders = s.lateHeaders;
    c.noEmptyRels = s.noEmptyRels;
    c.compressMarkup = s.compressMarkup;
    c.formattedXml = s.formattedXml;
    c.checkZipIntegrity = s.checkZipIntegrity;
    return c;
  }
};

// The content types of a package, read with the content-types attribute tables.
class ContentTypes : public opcPart, public opcPartTypeSource, public xmlConsumer {
 public:
  explicit ContentTypes(opcPackage* package) : opcPart(u"/[Content_Types].xml", 20, package) {}
  bool digest() override;
  bool partType(const char16_t* partName, uint32_t& type) override;
  int beginElement(const xmlName_t& name, const xmlDeclaredNamespaces&, const xmlAttributes& attributes,
                   void*) override;
  void addOverride(const std::u16string& name, uint32_t type);

  std::map<std::u16string, uint32_t> defaults, overrides;  // keys lower-cased
  std::map<std::u16string, std::u16string> contentTypeText;  // lower-cased key -> content type as written
  xmlReader* reader = nullptr;
};

// Managed parts for every type, the content types for 22 and a plain root for 21.
class ToolFactory : public opcPartFactory {
 public:
  opcPart* create(const char16_t* uri, uint32_t type, opcPackage* package) override;
  // Makes the parts of image types when set (tools that draw pages give them raster images).
  std::function<opcPart*(const char16_t* uri, uint32_t type, opcPackage* package)> images;
  // Makes the parts of the font types (10, 13) when set (tools that draw text give them font objects).
  std::function<opcPart*(const char16_t* uri, uint32_t type, opcPackage* package)> fonts;
  opcPart* createLocal(const char16_t* uri, cmnStream* local, uint32_t type, opcPackage* package) override;
};

// A local core that names itself.
class NamedLocalCore : public opcPartManagedCoreLocal {
 public:
  using opcPartManagedCoreLocal::opcPartManagedCoreLocal;
  bool storeName(opcPartManagedShell& shell, char16_t* buffer, uint32_t capacity, uint32_t n) override;
};

struct Relationship {
  std::u16string source;  // referencing part
  std::u16string target;  // resolved part name
  std::u16string type;
  uint32_t partType = 0;
};

// Reads the relationships part of `part`: false on any error (the error log says why). No
// relationships part at all is an empty list.
bool readRelationships(opcPart* part, std::vector<Relationship>& out);

// Everything a test needs to read one package file.
struct OpenPackage {
  explicit OpenPackage(const std::string& path, const OpcConfig::Switches& s = {}, cmnStream* stream = nullptr);
  ~OpenPackage();
  OpcConfig config;
  xmlNamespaceTbl namespaces;
  ToolFactory factory;
  std::unique_ptr<opcPartCache> cache;
  cmnStream* stream = nullptr;
  std::unique_ptr<opcArchiveZip> archive;
  std::unique_ptr<opcPackage> package;
};

// Part names of the archive's members, interleaved pieces collapsed into their part, in member order.
std::vector<std::u16string> memberParts(opcArchiveZip& archive);

// The walk: root relationships, then the relationships of every part met and of every relationships part
// in the archive. Each relationship target becomes a part of the cache (related to its source part).
bool listParts(OpenPackage& p, std::vector<Relationship>& relations);

enum class CopyMode { stored, deflated, descriptor };
// Copies every part (walked parts through their own write, the rest through partCopy) into `outPath`.
bool copyPackage(OpenPackage& p, const std::string& outPath, CopyMode mode);

}  // namespace opctest
