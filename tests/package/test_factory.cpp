/*
 * Turns a part type into a new part object that belongs to the opcPackage passed in. create() has
 * a class for each type, with a plain opcPartManaged as the fallback, while createLocal() builds
 * only fonts and colour profiles from a stream. A std::exception thrown by a constructor becomes a
 * null answer in both. SequencePart exists to give the start part its own relation type.
 */
#include "tests/package/test_factory.h"

#include <exception>

#include "foundation/opc/opc_part_types.h"
#include "package/content_types.h"
#include "package/discard_control.h"
#include "package/font_part.h"
#include "package/package_root.h"
#include "package/profile_part.h"
#include "package/rel_types.h"

namespace pkgtest {

SequencePart::SequencePart(const char16_t* name, opcPackage* package)
    : opcPartManaged(name, opcTypeFixedDocumentSequence, package) {}

const char16_t* SequencePart::relationType() { return xpsRelTypeFixedRepresentation; }

opcPart* TestFactory::create(const char16_t* uri, uint32_t type, opcPackage* package) {
  try {
    switch (type) {
      case opcTypeContentTypesRequest: return new opcContentTypes(package);
      case opcTypeRoot: return new opcRoot(package);
      case opcTypeFixedDocumentSequence: return new SequencePart(uri, package);
      case opcTypeDiscardControl: return new xpsDiscard(uri, package);
      case opcTypeFont:
      case opcTypeObfuscatedFont: return new xpsFont(uri, type, package);
      case opcTypeColorProfile: return new xpsProfile(uri, package);
      default: return new opcPartManaged(uri, type, package);
    }
  } catch (const std::exception&) {
    return nullptr;
  }
}

opcPart* TestFactory::createLocal(const char16_t* uri, cmnStream* local, uint32_t type, opcPackage* package) {
  try {
    if (type == opcTypeColorProfile) return new xpsProfile(uri, local, package);
    if (type == opcTypeFont || type == opcTypeObfuscatedFont) return new xpsFont(uri, local, type, package);
  } catch (const std::exception&) {
  }
  // Reached both for a type without a local class and after a caught exception.
  return nullptr;
}

}  // namespace pkgtest
