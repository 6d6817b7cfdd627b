// Relationship rules that the package root and the spine parts (sequences, documents, pages) share.
#pragma once

#include <cstdint>

#include "foundation/core/error_log.h"
#include "foundation/opc/opc_archive.h"
#include "foundation/opc/opc_package.h"
#include "foundation/opc/opc_part_types.h"

// A thumbnail relationship: at most one per part, to a JPEG or PNG part that the package holds. Answers 1
// when the relationship is taken, 0 (reported) when it breaks a rule.
inline int xpsCheckThumbnailRel(bool alreadySeen, uint32_t partType, opcPackage* package, const char16_t* target,
                                const char* source, const char16_t* doc, uint32_t line) {
  if (alreadySeen) {
    cmnErrorLog::Add(5, 1, 1, source, "%ls[%u]: Multiple thumbnail relationships not allowed [M2.36a]", doc, line);
    return 0;
  }
  if (partType != opcTypeJpeg && partType != opcTypePng) {
    cmnErrorLog::Add(5, 1, 1, source, "%ls[%u]: Thumbnail must be JPEG or PNG [M2.37a]", doc, line);
    return 0;
  }
  opcArchive* archive = package ? package->archive() : nullptr;
  if (!archive || !archive->partExists(target)) {
    cmnErrorLog::Add(5, 2, 1, source, "%ls[%u]: Thumbnail part must exist in package [M2.77b]; uri: %ls", doc, line,
                     target);
    return 0;
  }
  return 1;
}

// Any other relationship: a relationships part may not be its target. Answers 1 or 0 (reported).
inline int xpsCheckOtherRel(uint32_t partType, const char16_t* target, const char* source, const char16_t* doc,
                            uint32_t line) {
  if (partType == opcTypeRelationships) {
    cmnErrorLog::Add(5, 1, 1, source, "%ls[%u]: Relationship parts may not have relationships [M1.25a]; uri: %ls", doc,
                     line, target);
    return 0;
  }
  return 1;
}
