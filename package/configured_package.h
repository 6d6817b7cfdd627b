// xpsConfiguredPackage: a package that knows the job's device configuration. The package layer below
// takes only its options record; the XPS parts above it (fonts, discard control, built-in profiles)
// read further switches from the configuration through this class.
#pragma once

#include "config/cfg_package_options.h"
#include "foundation/opc/opc_package.h"

class cfgBase;

class xpsConfiguredPackage : public opcPackage {
 public:
  // The package options are taken from the configuration (borrowed; null gives the defaults).
  xpsConfiguredPackage(xmlNamespaceTbl& namespaces, opcArchive* archive, opcPartCache& cache, const cfgBase* config,
                       cmnErrorLog* log, cmnProgress* progress)
      : opcPackage(namespaces, archive, cache, cfgPackageOptions(config), log, progress), m_config(config) {}

  const cfgBase* config() const noexcept { return m_config; }

 private:
  const cfgBase* m_config;
};

// The configuration of a package, or null (a plain package, or one still being constructed).
inline const cfgBase* xpsPackageConfig(const opcPackage* package) noexcept {
  const auto* configured = dynamic_cast<const xpsConfiguredPackage*>(package);
  return configured ? configured->config() : nullptr;
}
