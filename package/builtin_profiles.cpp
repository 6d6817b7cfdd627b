/*
 * Makes a package part from one row of a fixed table of embedded ICC profiles. Creation registers
 * the resources, opens the row's resource as a stream, wraps it in a profile part, and then sets
 * the slot, flag and colour space on that part.
 */
#include "package/builtin_profiles.h"

#include <exception>

#include "config/cfg_base.h"
#include "package/configured_package.h"
#include "foundation/stream/stream_resource.h"
#include "package/profile_part.h"
#include "color/resources/cmm_resources.h"

const xpsBuiltinProfile xpsBuiltinProfiles[xpsBuiltinProfileCount] = {
    {u"sRGB.icm", u"@icc.srgb", 1, xpsIccSig('s', 'R', 'G', 'B'), "Failed to create sRGB profile"},
    {u"scRGB.icm", u"@icc.scrgb", 2, xpsIccSig('R', 'G', 'B', 'd'), "Failed to create scRGB profile"},
    {u"swop.icm", u"@icc.cmyk", 0, xpsIccSig('C', 'M', 'Y', 'K'), "Failed to create CMYK profile"},
    {u"sGray.icm", u"@icc.sgray", 3, xpsIccSig('G', 'R', 'A', 'Y'), "Failed to create sGray profile"},
    {u"scGray.icm", u"@icc.scgray", 4, xpsIccSig('G', 'R', 'A', 'Y'), "Failed to create scGray profile"},
};

void xpsBuiltinProfilesRegister() noexcept { cmmResourcesRegister(); }

xpsProfile* xpsBuiltinProfileCreate(const xpsBuiltinProfile& which, opcPackage* package) {
  xpsBuiltinProfilesRegister();
  const cfgBase* config = xpsPackageConfig(package);
  cmnStream* stream = nullptr;
  xpsProfile* part = nullptr;
  try {
    // A null configuration passes a null folder on to the stream.
    stream = new cmnStreamResource(config ? config->resourceDir() : nullptr, nullptr, which.resource, u"Profiles");
    uint64_t size = 0;
    // The resource is located on first use: a missing one must not become an empty profile.
    if (stream->seek(0, cmnStream::seekEnd) > 0 && stream->seek(0, cmnStream::seekBegin) == 0 && stream->size(size))
      part = new xpsProfile(which.partName, stream, package);
  } catch (const std::exception&) {
    // Whatever was thrown, the caller sees only null and picks the row's failure text itself.
    part = nullptr;
  }
  // The reference from creation is given up on both paths, so a refused resource does not leak its
  // stream.
  if (stream) stream->release();
  if (!part) return nullptr;
  part->setStandardSlot(which.standardSlot);
  part->setColorManager(nullptr);
  part->setFlags(0x40);
  part->setColorSpace(which.colorSpace);
  return part;
}
