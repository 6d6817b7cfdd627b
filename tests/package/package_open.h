// Opening a package file with this folder's part classes (the test factory), for the tests and the
// digest tool.
#pragma once

#include <memory>
#include <string>

#include "config/cfg_base.h"
#include "foundation/opc/opc_archive.h"
#include "package/configured_package.h"
#include "foundation/opc/opc_part_cache.h"
#include "foundation/xml/xml_namespace.h"
#include "tests/package/test_factory.h"
#include "tests/support/test_config.h"

namespace pkgtest {

// Configuration with the switches the package model reads.
class PkgConfig : public tsupport::TestConfig {
 public:
  struct Switches {
    bool obeyDiscards = true;
    bool compressMarkup = false;
    bool compressFonts = false;
    bool formattedXml = false;
  };
  explicit PkgConfig(const Switches& s) : TestConfig(settings(s), u"package test") {}

 private:
  static cfgSettings settings(const Switches& s) {
    cfgSettings c = cfgSettings::ownDefaults();
    c.obeyDiscards = s.obeyDiscards;
    c.compressMarkup = s.compressMarkup;
    c.compressFonts = s.compressFonts;
    c.formattedXml = s.formattedXml;
    return c;
  }
};

struct PkgOpen {
  // Throws when the file is not a ZIP archive.
  explicit PkgOpen(const std::string& path, const PkgConfig::Switches& s = {}, cmnStream* given = nullptr);
  ~PkgOpen();
  PkgConfig config;
  xmlNamespaceTbl namespaces;
  TestFactory factory;
  std::unique_ptr<opcPartCache> cache;
  cmnStream* stream = nullptr;
  std::unique_ptr<opcArchiveZip> archive;
  std::unique_ptr<xpsConfiguredPackage> package;
};

}  // namespace pkgtest
