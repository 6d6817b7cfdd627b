// xpsPage: a FixedPage part. Its relationships name its print ticket and the resources it needs; its
// markup becomes a page tree only when the page is needed, first deferred (the page's size and a
// placeholder for its content) and in full when it is drawn or written. Layout stages merge pages,
// fit their content into rectangles and make blank pages.
#pragma once

#include <cstdint>

#include "foundation/xml/xml_reader.h"
#include "package/page_markup.h"
#include "package/ticketed_part.h"

class ptTicket;

// Orientation codes: 0 Portrait, 1 Landscape, 2 ReversePortrait, 3 ReverseLandscape. 0<->1, 2<->3.
uint32_t swapOrientation(uint32_t code) noexcept;

class xpsPage : public xpsPartTicketed, public xmlConsumer {
 public:
  static constexpr uint32_t flagLoaded = 0x1000;         // markup fully loaded
  static constexpr uint32_t flagBlank = 0x2000;          // blank page of the layout chain
  static constexpr uint32_t flagInterleaveCopy = 0x10000;
  static constexpr uint32_t flagDeferred = 0x20000;      // loaded with placeholders for the content
  static constexpr uint32_t flagNoBackSide = 0x40000;

  // A page of the package. The markup services are borrowed (null: the page cannot be loaded).
  xpsPage(const char16_t* name, opcPackage* package, xpsPageMarkup* markup);
  // A blank page (no name), digested and loaded: width and height in 1/96 inch, swapped for orientation
  // 1 or 3.
  xpsPage(float width, float height, uint32_t orientation, ptTicket* ticket, opcPackage* package,
          xpsPageMarkup* markup);
  // The part copy ("@nul", related parts gaining references), page number 0, a deep copy of the tree.
  xpsPage(const xpsPage& other);
  ~xpsPage() override;

  opcPart* clone() override;
  bool digest() override;
  bool setDiscardable() override { return true; }
  bool storeName(char16_t* buffer, uint32_t capacity, uint32_t n) override;  // "/FixedPage_%u.fpage"
  bool write(opcPackage* destination) override;

  bool digestRelations();
  bool xamlLoad(bool defer);
  bool contentsMerge(xpsPage* source);
  // Fits the content into `target` (replaced by the rectangle the content takes) turned by `angle`.
  bool contentsTransform(xpsRect_t& target, ptTicket* ticket, float angle, bool scaleMedia);
  bool xamlWrite(opcPackage* destination);
  bool resourcesWrite(opcPackage* destination);

  uint32_t orientation(const ptTicket* ticket) const;
  void mediaSize(float& width, float& height, const ptTicket* ticket, bool turn) const;
  xpsRect_t mediaRect(const ptTicket* ticket, bool turn) const;
  xpsRect_t imageableArea(const ptTicket* ticket, bool turn) const;
  bool sameMedia(const ptTicket* ticket, float width, float height, const ptTicket* other) const;
  xpsRect_t contentBox() const;
  xpsRect_t bleedBox() const;

  int beginElement(const xmlName_t& name, const xmlDeclaredNamespaces& declared, const xmlAttributes& attributes,
                   void* user) override;
  bool comment(const char16_t*, uint32_t, void*) override { return true; }
  bool text(const char16_t*, uint32_t, void*) override { return true; }

  uint32_t pageNumber() const noexcept { return m_pageNumber; }
  void setPageNumber(uint32_t n) noexcept { m_pageNumber = n; }
  xamlNode* root() const noexcept { return m_root; }
  xpsPageMarkup* markup() const noexcept { return m_markup; }

 private:
  struct RelsContext;
  xamlNode* parsePart(const char16_t* partName, bool defer);
  void rootSize(float& width, float& height) const;

  uint32_t m_pageNumber = 0;
  xamlNode* m_root = nullptr;  // owned
  xpsPageMarkup* m_markup;
};
