// The Canvas element: an ordered group of elements under a shared render transform, clip, opacity,
// opacity mask and resources. A canvas of opacity 1 without a mask lets its children draw straight into
// the band; any other draws them into private bitmaps that are then composited into the band.
#pragma once

#include <cstdint>
#include <string>

#include "markup/xaml_element.h"
#include "markup/xaml_node.h"

class xamlGeometry;
class xamlResourceDictionary;
class xamlStParse;
class xmlAttributes;

class xamlCanvas : public xamlElement<xamlContainerNode> {
 public:
  struct Record {
    xamlNode* transform = nullptr;
    xamlNode* clip = nullptr;
    float opacity = 1.0f;
    xamlNode* mask = nullptr;
    const char16_t* name = nullptr;
    uint32_t edgeMode = 0;
    const char16_t* lang = nullptr;
    const char16_t* key = nullptr;
    void release() noexcept;
  };

  explicit xamlCanvas(Record& record);
  // The factory's canvas: a transform unless absent or identity, a rectangle clip unless absent.
  xamlCanvas(const xamlMatrix_t* transform, const xamlRect_t* clip, float opacity);
  // A copy without the resources: children using them get private copies of what they use.
  xamlCanvas(const xamlCanvas& other);
  xamlCanvas(const xamlCanvas& other, xamlStClone* state);
  ~xamlCanvas() override;

  static xamlNode* Parse(xamlStParse* ctx, const xmlAttributes& attributes, bool inDictionary);
  static void ParseEdgeMode(xamlStParse* ctx, const char16_t* value, void* dest);  // uint32_t
  // Property elements of the page parser: Canvas.Resources and Canvas.RenderTransform.
  static bool setProperty(uint32_t property, xamlNode* owner, xamlNode* value);
  static bool hasProperty(uint32_t property, xamlNode* owner);

  xamlResourceDictionary* resources() const noexcept { return m_resources; }
  // A previous shared dictionary is released, a private one deleted.
  void setResources(xamlResourceDictionary* dictionary);
  uint32_t edgeMode() const noexcept { return m_edgeMode; }
  // Drawn straight into the band: opacity exactly 1 and no mask.
  bool drawsDirect() const noexcept { return m_opacity == 1.0f && !m_mask; }

  // ---- node slots ----
  bool collectPageParts(xamlPartCollector* collector) override;
  xamlRect_t& computeBounds(const xamlMatrix_t& m, const xamlRect_t& clip, xamlRect_t& out) override;
  xamlNode* clone(xamlStClone* state) override;
  xamlNode* copy() override;
  void pruneChildren(const xamlRect_t& rect) override;
  void draw(const qzrRect_t& band, xamlStDraw* state, qzrBitmap* accumulator, qzrBitmap* bandBitmap) override;
  bool prepareBrushes(xamlStOptimize* state) override;
  void privatizeResources(uint32_t mask) override;
  bool isInvisible(const xamlMatrix_t& m) override;
  void collectSubtreeParts(xamlStWrite* state) override;
  void collectResources(TrackSet& used) override;
  uint16_t contentFlags(bool recompute) override;
  void addRef() override;
  void release() override;
  void rescope(xamlStClone* state) override;
  void setInserted() override;
  void bakeTransform(const xamlMatrix_t& m) override;
  xamlRect_t& intersectBox(const xamlRect_t& rect, xamlRect_t& out) override;
  bool write(xamlStWrite* state) override;

 protected:
  uint32_t m_edgeMode = 0;
  xamlResourceDictionary* m_resources = nullptr;
};

class xamlCanvasRsc : public xamlCanvas {
 public:
  xamlCanvasRsc(Record& record, const char16_t* key) : xamlCanvas(record), m_key(key ? key : u"") {}
  xamlCanvasRsc(const xamlCanvas& other, xamlStClone* state, const char16_t* key)
      : xamlCanvas(other, state), m_key(key ? key : u"") {}

  xamlNode* clone(xamlStClone* state) override;
  xamlNode* privatize() override;
  const char16_t* key() override { return m_key.c_str(); }
  bool isResource() override { return true; }

 private:
  std::u16string m_key;
};
