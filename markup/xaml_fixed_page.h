// The FixedPage element: the root of a page tree with its size, bleed and content boxes, language and
// page resources, and the band loop that draws the page band by band into the output object.
#pragma once

#include <cstdint>
#include <string>

#include "markup/xaml_node.h"

class opcPackage;
class opcPart;
class xamlResourceDictionary;
class xamlStParse;
class xmlAttributes;
class xmlNamespaceTbl;
class xmlWriter;

class xamlFixedPage : public xamlContainerNode {
 public:
  // From markup: throws cmnException after reporting a bad value or content box.
  xamlFixedPage(xamlStParse* ctx, const xmlAttributes& attributes);
  // An empty page for the layout stages: language "en-US", both boxes the page.
  xamlFixedPage(float width, float height);
  ~xamlFixedPage() override;

  void setPageSize(float width, float height) noexcept;
  // A previous shared dictionary is released; a previous private one is left to the caller.
  void setResources(xamlResourceDictionary* dictionary);
  xamlResourceDictionary* resources() const noexcept { return m_resources; }
  bool writePart(xmlWriter* writer, opcPart* part, opcPackage* context, const cfgBase* config);
  bool writePart(xmlWriter* writer, opcPart* part, xmlNamespaceTbl* namespaces, const cfgBase* config);

  float width() const noexcept { return m_width; }
  float height() const noexcept { return m_height; }
  const xamlRect_t& bleedBox() const noexcept { return m_bleed; }
  const xamlRect_t& contentBox() const noexcept { return m_content; }
  const char16_t* language() const noexcept { return m_lang.c_str(); }

  // ---- node slots ----
  bool collectPageParts(xamlPartCollector* collector) override;
  xamlRect_t& computeBounds(const xamlMatrix_t& m, const xamlRect_t& clip, xamlRect_t& out) override;
  xamlNode* clone(xamlStClone*) override { return nullptr; }
  xamlNode* copy() override;
  void pruneChildren(const xamlRect_t& rect) override;
  void draw(const qzrRect_t& band, xamlStDraw* state, qzrBitmap* accumulator, qzrBitmap* bandBitmap) override;
  bool prepareBrushes(xamlStOptimize* state) override;
  void privatizeResources(uint32_t mask) override;
  void collectSubtreeParts(xamlStWrite* state) override;
  void collectResources(TrackSet& used) override;
  uint16_t contentFlags(bool recompute) override;
  void bakeTransform(const xamlMatrix_t& m) override;
  xamlRect_t& intersectBox(const xamlRect_t& rect, xamlRect_t& out) override;
  bool write(xamlStWrite* state) override;

 private:
  xamlFixedPage() noexcept : xamlContainerNode(xamlIdFixedPage) {}

  xamlRect_t m_bleed{0, 0, 0, 0};
  xamlRect_t m_content{0, 0, 0, 0};
  float m_width = 0;
  float m_height = 0;
  std::u16string m_lang;
  xamlResourceDictionary* m_resources = nullptr;
};

// Draws the children of a container into the band: each child whose box meets the rectangle draws,
// and a child that no later band reaches is deleted after its last drawing.
void xamlDrawChildren(xamlNode* container, const qzrRect_t& band, xamlStDraw* state, qzrBitmap* accumulator,
                      qzrBitmap* bandBitmap);
