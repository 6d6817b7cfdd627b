// opcRoot: the package root "/", reader and writer of the package relationships. It holds the start part
// (the FixedDocumentSequence) and the DiscardControl part, and owns both.
#pragma once

#include <cstdint>

#include "foundation/opc/opc_part.h"
#include "foundation/xml/xml_reader.h"

class opcRoot : public opcPart, public xmlConsumer {
 public:
  // What the root's consumer receives in place of the reader while the relationships are read.
  struct Context {
    enum : uint32_t { insideRelationships = 0, insideRelationship = 1, outside = 2 };
    enum : uint32_t { modeThumbnail = 0x1, modeDiscardControl = 0x2 };
    xmlReader* reader = nullptr;
    RelIDHash* ids = nullptr;
    uint32_t nesting = outside;
    uint32_t mode = 0;
  };

  explicit opcRoot(opcPackage* package);
  ~opcRoot() override;  // deletes the start part and the DiscardControl part

  // Reads the root relationships until the start part is known.
  bool digest() override;
  // Writes only the root's relationships part.
  bool write(opcPackage* destination) override;

  opcPart* startPart() const noexcept { return m_related[0]; }
  // Takes over the reference the part came with.
  void setStartPart(opcPart* part) noexcept { m_related[0] = part; }
  opcPart* discardControl() const noexcept { return m_related[1]; }
  // Releases the previous part and takes a reference to the new one.
  void setDiscardControl(opcPart* part);

  int beginElement(const xmlName_t& name, const xmlDeclaredNamespaces& declared, const xmlAttributes& attributes,
                   void* user) override;
  bool endElement(const xmlName_t& name, void* user) override;

 private:
  int relationship(const xmlAttributes& attributes, Context& context);
};
