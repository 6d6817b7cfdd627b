// A package over a MemArchive with the test factory, and content types with the standard defaults.
#pragma once

#include <memory>
#include <string>

#include "foundation/core/error_log.h"
#include "foundation/opc/opc_package.h"
#include "foundation/opc/opc_part_cache.h"
#include "foundation/xml/xml_namespace.h"
#include "tests/package/mem_archive.h"
#include "tests/package/package_open.h"

namespace pkgtest {

// A package over a MemArchive with the test factory.
struct MemPackage {
  // Builds everything but the package, which stays null until open(), so a test can fill the
  // archive first.
  explicit MemPackage(const PkgConfig::Switches& s = {}) : config(s), cache(&factory) {}
  // The error log is the one active at this moment, so a test that wants to see the package's
  // records must make its log active before calling this.
  void open() { package = std::make_unique<xpsConfiguredPackage>(namespaces, &archive, cache, &config, cmnErrorLog::active(), nullptr); }
  // The package was given the namespaces, archive, cache and configuration by reference or
  // address, so it goes before them.
  ~MemPackage() { package.reset(); }
  // The order of the members matters: the cache takes the factory's address and so follows it, and
  // the package comes last because it uses the rest.
  PkgConfig config;
  xmlNamespaceTbl namespaces;
  TestFactory factory;
  opcPartCache cache;
  MemArchive archive;
  std::unique_ptr<xpsConfiguredPackage> package;
};

// The root element is left open here; whoever uses this must add the closing tag, as
// standardTypes() does.
inline const char* kTypesHead =
    "<Types xmlns='http://schemas.openxmlformats.org/package/2006/content-types'>";
// Content types with the standard extensions as defaults.
inline std::string standardTypes(const std::string& more = "") {
  // The extra markup goes after the defaults and before the closing tag, so it can hold Override
  // elements or Defaults for other extensions. A Default for an extension listed here would appear
  // twice.
  return std::string(kTypesHead) +
         "<Default Extension='rels' ContentType='application/vnd.openxmlformats-package.relationships+xml'/>"
         "<Default Extension='fdseq' ContentType='application/vnd.ms-package.xps-fixeddocumentsequence+xml'/>"
         "<Default Extension='fdoc' ContentType='application/vnd.ms-package.xps-fixeddocument+xml'/>"
         "<Default Extension='fpage' ContentType='application/vnd.ms-package.xps-fixedpage+xml'/>"
         "<Default Extension='dc' ContentType='application/vnd.ms-package.xps-discard-control+xml'/>"
         "<Default Extension='png' ContentType='image/png'/><Default Extension='jpg' ContentType='image/jpeg'/>"
         "<Default Extension='icc' ContentType='application/vnd.ms-color.iccprofile'/>"
         "<Default Extension='odttf' ContentType='application/vnd.ms-package.obfuscated-opentype'/>"
         "<Default Extension='ttf' ContentType='application/vnd.ms-opentype'/>" +
         more + "</Types>";
}

}  // namespace pkgtest
