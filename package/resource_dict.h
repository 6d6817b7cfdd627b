// xpsResourceDict: a ResourceDictionary part. It parses the dictionary once into the markup's dictionary
// node, holds the parts its resources use (images, fonts, profiles) and passes its own references and
// marks on to them, so that a page holding the dictionary holds its resources too; and it writes the
// dictionary back into a package being written.
#pragma once

#include <cstdint>

#include "foundation/opc/opc_part_managed.h"

class xamlResourceDictionary;
class xpsPageMarkup;

class xpsResourceDict : public opcPartManaged {
 public:
  static constexpr uint32_t kPartType = 19;

  // A dictionary part of the package; parsed by the first digest. The markup services are borrowed.
  xpsResourceDict(const char16_t* name, opcPackage* package, xpsPageMarkup* markup);
  // A new, empty dictionary ("@dct") for a package being written: digested, sizes known, never found by
  // a lookup. Throws "Failed to create resource dictionary XAML".
  xpsResourceDict(opcPackage* package, xpsPageMarkup* markup);
  // Returns the references still held from every related part, then deletes the node.
  ~xpsResourceDict() override;

  bool digest() override;
  bool storeName(char16_t* buffer, uint32_t capacity, uint32_t n) override;  // "/ResourceDict_%u.rd"
  int32_t addRef(int32_t n) override;
  // Appends (a part added twice is held twice) with as many references as the dictionary holds.
  bool relationAdd(opcPart* part) override;
  // Never discards the dictionary itself.
  int32_t release(int32_t n) override;
  bool write(opcPackage* destination) override;

  xamlResourceDictionary* dictionary() const noexcept { return m_dictionary; }

 private:
  xamlResourceDictionary* m_dictionary = nullptr;  // owned
  xpsPageMarkup* m_markup;
};
