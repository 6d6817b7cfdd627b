// The part factory of the package tests and tools: this folder's part classes by part type, and a plain
// managed part of type 6 as start part (the sequence reader comes with the page and document parts).
#pragma once

#include "foundation/opc/opc_factory.h"
#include "foundation/opc/opc_part_managed.h"

namespace pkgtest {

class SequencePart : public opcPartManaged {
 public:
  SequencePart(const char16_t* name, opcPackage* package);
  const char16_t* relationType() override;
};

class TestFactory : public opcPartFactory {
 public:
  opcPart* create(const char16_t* uri, uint32_t type, opcPackage* package) override;
  opcPart* createLocal(const char16_t* uri, cmnStream* local, uint32_t type, opcPackage* package) override;
};

}  // namespace pkgtest
