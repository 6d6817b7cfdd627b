// Tiled brushes: content whose Viewbox is mapped onto a Viewport, transformed by the brush's Transform
// and, with a TileMode, repeated over the plane (the shared base of image and visual brushes), and the
// visual brush, which paints with a subtree of page content.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "markup/xaml_brush.h"
#include "markup/xaml_states.h"
#include "raster/memory/mem_mgr.h"
#include "raster/pixel_format.h"

class qzrBitmapManaged;
struct xamlColor_t;
class xamlMatrix;
class xamlVisualBrush;

class xamlTiledBrush : public xamlBrush {
 public:
  enum : uint32_t { flagBaked = 0x20000 };

  static void ParseTileMode(xamlStParse* ctx, const char16_t* value, void* dest);   // int32_t
  static void ParseViewUnits(xamlStParse* ctx, const char16_t* value, void* dest);  // nothing stored

  xamlTiledBrush(uint32_t type, float opacity, xamlMatrix* transform, const xamlRect_t& viewbox,
                 const xamlRect_t& viewport, int32_t tileMode);
  xamlTiledBrush(const xamlTiledBrush& other);                       // the transform deep-copied
  xamlTiledBrush(const xamlTiledBrush& other, xamlStClone* state);  // a shared transform looked up again
  ~xamlTiledBrush() override;

  // The brush's matrix under an outer matrix: the transform followed by m.
  xamlMatrix_t brushMatrix(const xamlMatrix_t& m) const noexcept;
  // The matrix that maps `source` onto the Viewport, followed by `after`.
  static xamlMatrix_t viewboxMatrix(const xamlRect_t& source, const xamlRect_t& target, const xamlMatrix_t& after);

  const xamlRect_t& viewbox() const noexcept { return m_viewbox; }
  const xamlRect_t& viewport() const noexcept { return m_viewport; }
  const xamlRect_t& deviceViewport() const noexcept { return m_deviceViewport; }
  int32_t tileMode() const noexcept { return m_tileMode; }
  bool isTiled() const noexcept { return m_tileMode != 0; }
  xamlMatrix* transform() const noexcept { return m_transform; }
  bool isBaked() const noexcept { return (m_flags & flagBaked) != 0; }
  // Nothing to paint: an empty Viewbox or Viewport, or a singular matrix.
  bool isDegenerate() const noexcept;

  // ---- node slots ----
  float opacity() override { return m_opacity; }
  xamlMatrix* renderTransform() override;
  const xamlRect_t& box() override { return m_box; }
  xamlRect_t& computeBounds(const xamlMatrix_t& m, const xamlRect_t& clip, xamlRect_t& out) override;
  void bakeTransform(const xamlMatrix_t& m) override;
  void privatizeResources(uint32_t mask) override;
  xmlAttribute_t* writeValue(xamlStWrite* state, xmlAttributes& list, const char16_t* name, xmlNamespace* ns) override;

 protected:
  // The shared attributes in their order: Transform, Viewbox, ViewboxUnits, Viewport, ViewportUnits,
  // TileMode, Opacity, Key.
  void writeShared(xamlStWrite* state, xmlAttributes& attrs);
  void setTransform(xamlMatrix* transform) noexcept;

  uint32_t m_flags = 0;
  xamlRect_t m_box = xamlRect_t::empty();
  float m_opacity;
  xamlMatrix* m_transform;  // shared (a resource) or owned
  xamlRect_t m_viewbox;
  xamlRect_t m_viewport;
  int32_t m_tileMode;
  xamlRect_t m_deviceViewport = xamlRect_t::empty();
};

// The rendered tile of a tiled visual brush in purgeable memory: an image in the brush's texture format
// and the coverage of what the visual painted. Losing either bitmap's storage marks it for rendering
// again at its next use.
class xamlVisualBrushTile : public qzrMemUser {
 public:
  static constexpr uint32_t kPriority = 32;
  xamlVisualBrushTile(qzrMemMgr* memory, const qzrRect_t& rect, const qzrPixelFormat_t& textureFormat,
                      const qzrPixelFormat_t* maskFormat, xamlVisualBrush* owner);
  ~xamlVisualBrushTile() override;

  // Pins both bitmaps at the rectangle's top-left and renders the visual when it is not rendered.
  void use(const qzrRect_t& rect, xamlStDraw* state);
  void unpin() noexcept;
  void purged() noexcept { m_rendered = false; }
  bool isRendered() const noexcept { return m_rendered; }
  bool matches(const qzrRect_t& rect) const noexcept;
  qzrBitmap& image() noexcept;
  qzrBitmap& coverage() noexcept;

 private:
  std::unique_ptr<qzrBitmapManaged> m_image;
  std::unique_ptr<qzrBitmapManaged> m_coverage;
  qzrPixelFormat_t m_format;
  bool m_rendered = false;
  xamlVisualBrush* m_owner;  // borrowed: the brush owns this tile
};

class xamlVisualBrush : public xamlTiledBrush {
 public:
  // Bound on the nodes a visual expands to through the visual brushes inside it: beyond it a few
  // bytes of markup could make exponentially many draws.
  static constexpr uint64_t kMaxExpansion = 4000000;

  xamlVisualBrush(float opacity, xamlMatrix* transform, const xamlRect_t& viewbox, const xamlRect_t& viewport,
                  int32_t tileMode, xamlNode* visual);
  xamlVisualBrush(const xamlVisualBrush& other);
  xamlVisualBrush(const xamlVisualBrush& other, xamlStClone* state);
  ~xamlVisualBrush() override;

  static xamlNode* Parse(xamlStParse* ctx, const xmlAttributes& attributes, bool inDictionary);
  // VisualBrush.Transform and VisualBrush.Visual.
  static bool setProperty(uint32_t property, xamlNode* owner, xamlNode* value);
  static bool hasProperty(uint32_t property, xamlNode* owner);
  // The nodes a subtree expands to, the visuals of its visual brushes included.
  static uint64_t expansionOf(xamlNode* subtree);

  xamlNode* visual() const noexcept { return m_visual; }
  // A previous shared visual is released, a private one deleted; a shared new one takes a reference.
  void setVisual(xamlNode* visual);
  // Hands the visual over to the caller (the brush keeps none).
  xamlNode* takeVisual() noexcept;
  void setViewboxViewport(const xamlRect_t& viewbox, const xamlRect_t& viewport) noexcept {
    m_viewbox = viewbox;
    m_viewport = viewport;
  }
  void setTileMode(int32_t mode) noexcept { m_tileMode = mode; }
  bool isTiny() const noexcept { return m_tiny != 0; }
  bool lowDepthTile() const noexcept { return m_lowDepth != 0; }
  void setLowDepthTile(bool on) noexcept { m_lowDepth = on ? 1 : 0; }
  const int32_t* margins() const noexcept { return m_margins; }
  uint64_t expansion() const noexcept { return m_expansion; }
  // Tiles too small to see (the first tiny-tile pass): the Viewbox will be baked onto a 200 x 200
  // device square, `m` being the brush's device matrix.
  void markTiny(const xamlMatrix_t& m);
  // The second pass: the average colour of the visual drawn onto its square, as a markup colour; false
  // when there is nothing to draw it with or its colour cannot be named.
  bool averageColor(xamlStOptimize* state, xamlColor_t& out);
  // The brush's visual drawn into a tile: used by the tile cache.
  void renderTile(const qzrRect_t& rect, xamlStDraw* state, qzrBitmap& coverage, qzrBitmap& image);

  // ---- node slots ----
  bool collectPageParts(xamlPartCollector* collector) override;
  xamlRect_t& computeBounds(const xamlMatrix_t& m, const xamlRect_t& clip, xamlRect_t& out) override;
  xamlNode* clone(xamlStClone* state) override;
  xamlNode* copy() override;
  bool prepareBrushes(xamlStOptimize* state) override;
  void privatizeResources(uint32_t mask) override;
  void collectSubtreeParts(xamlStWrite* state) override;
  void collectResources(TrackSet& used) override;
  uint16_t contentFlags(bool recompute) override;
  void addRef() override;
  void release() override;
  void rescope(xamlStClone* state) override;
  void setInserted() override;
  void bakeTransform(const xamlMatrix_t& m) override;
  bool write(xamlStWrite* state) override;

  // ---- brush slots ----
  void paint(const qzrRect_t& rect, xamlStDraw* state, const qzrBitmap& coverage, const qzrBitmap* mask, float opacity,
             qzrBitmap& dst, uint32_t* tag) override;

 private:
  void paintDirect(const qzrRect_t& r, xamlStDraw* state, qzrBitmap& k, qzrBitmap& d, const qzrRect_t& v);
  void paintOffscreen(const qzrRect_t& r, xamlStDraw* state, qzrBitmap& k, const qzrBitmap* mask, float opacity,
                      qzrBitmap& d, const qzrRect_t& v, uint32_t* tag);
  void paintTextureTiles(const qzrRect_t& r, xamlStDraw* state, qzrBitmap& k, const qzrBitmap* mask, float opacity,
                         qzrBitmap& d, const qzrRect_t& t, uint32_t* tag);
  void paintDirectTiles(const qzrRect_t& r, xamlStDraw* state, qzrBitmap& k, qzrBitmap& d, const qzrRect_t& v,
                        const qzrRect_t& t);
  void updateExpansion();
  // The 200 x 200 device square mapped back through the inverse of `m` (the Viewport when m is singular).
  xamlRect_t tinyTarget(const xamlMatrix_t& m);

  xamlNode* m_visual;
  uint8_t m_tiny = 0;
  xamlRect_t m_tinyTarget = xamlRect_t::empty();
  std::unique_ptr<xamlVisualBrushTile> m_tile;
  int32_t m_margins[4] = {0, 0, 0, 0};
  uint8_t m_lowDepth = 0;
  uint64_t m_expansion = 1;
};

class xamlVisualBrushRsc : public xamlVisualBrush {
 public:
  xamlVisualBrushRsc(float opacity, xamlMatrix* transform, const xamlRect_t& viewbox, const xamlRect_t& viewport,
                     int32_t tileMode, xamlNode* visual, const char16_t* key)
      : xamlVisualBrush(opacity, transform, viewbox, viewport, tileMode, visual), m_key(key ? key : u"") {}
  xamlVisualBrushRsc(const xamlVisualBrush& other, xamlStClone* state, const char16_t* key)
      : xamlVisualBrush(other, state), m_key(key ? key : u"") {}

  xamlNode* clone(xamlStClone* state) override;
  xamlNode* privatize() override;
  const char16_t* key() override { return m_key.c_str(); }
  bool isResource() override { return true; }

 private:
  std::u16string m_key;
};

// Optimiser callbacks: mirrored visual tiling turned into content of plain tiles (first pass).
void xamlOptiMirroredTiling(xamlStOptimize* state, xamlStOptimize::iterator* it);
// The mirroring of one brush (the callback's work, for each visual brush an element uses).
void xamlMirrorVisualTiling(xamlStOptimize* state, xamlVisualBrush* brush, const xamlMatrix_t& m);

// Tiles too small to see. The tiny-tile test of a rectangle under a matrix, thresholds in device pixels
// by direction; `allEdges` asks both edges to be short (image tiles) rather than either (visual tiles).
bool xamlTinyTile(const xamlRect_t& r, const xamlMatrix_t& m, float tx, float ty, bool allEdges);
// Optimiser callbacks: tiny tiling image brushes to solid colours, tiny tiling visual brushes marked (both
// in the first pass), marked visual brushes to solid colours (second pass, after the bake).
void xamlOptiTinyImageTiles(xamlStOptimize* state, xamlStOptimize::iterator* it);
void xamlOptiTinyVisualMark(xamlStOptimize* state, xamlStOptimize::iterator* it);
void xamlOptiTinyVisualReplace(xamlStOptimize* state, xamlStOptimize::iterator* it);
