#include "config/cfg_package_options.h"

#include "config/cfg_base.h"

opcOptions cfgPackageOptions(const cfgBase* config) {
  opcOptions o;
  if (!config) return o;
  o.zip.backingDecode = config->backingDecode();
  o.zip.backingDistribute = config->backingDistribute();
  o.lateHeaders = config->archiveLateHeaders();
  o.checkZipIntegrity = config->checkZipIntegrity();
  o.noEmptyRels = config->noEmptyRels();
  o.compressMarkup = config->compressMarkup();
  o.formattedXml = config->formattedXml();
  return o;
}
