// The PathGeometry element: an outline in path arrays under a fill rule and an optional Transform, its
// two markup forms (abbreviated path data and PathFigure elements), bounds, rectangle classification,
// transform baking, flattening and scan conversion into 1-bit coverage.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/core/strings.h"
#include "markup/xaml_node.h"
#include "markup/xaml_path_arrays.h"

class qzrBitmap;
class qzrMemUser;
class xamlMatrix;
class xamlStParse;
class xmlAttributes;

inline constexpr uint32_t xamlFillEvenOdd = 1;
inline constexpr uint32_t xamlFillNonZero = 2;

// Rectangle classes of xamlGeometry::rectClass.
inline constexpr uint32_t xamlRectNothing = 0;
inline constexpr uint32_t xamlRectFilled = 1;
inline constexpr uint32_t xamlRectOther = 2;

class xamlGeometry : public xamlNode {
 public:
  xamlGeometry() noexcept : xamlNode(xamlIdPathGeometry) {}
  // The transform is taken over (a shared one is only referred to).
  xamlGeometry(xamlMatrix* transform, uint32_t fillRule) noexcept;
  // A copy: the transform is copied when private, shared when a resource.
  xamlGeometry(const xamlGeometry& other);
  // A copy whose shared transform is looked up by key in the clone state's scopes.
  xamlGeometry(const xamlGeometry& other, xamlStClone* state);
  // One filled rectangle: a figure of flags 3 with one stroked poly-line of four points.
  explicit xamlGeometry(const xamlRect_t& rect);
  // n rectangles as n figures.
  xamlGeometry(const xamlRect_t* rects, uint32_t count, uint32_t fillRule);
  // From path arrays.
  xamlGeometry(uint32_t figureCount, const xamlFigure_t* figures, uint32_t segmentCount, const xamlSegment_t* segments,
               uint32_t pointCount, const xamlPoint_t* points, uint32_t fillRule);
  ~xamlGeometry() override;

  // ---- markup ----
  static xamlNode* Parse(xamlStParse* ctx, const xmlAttributes& attributes, bool inDictionary);
  // Data and Clip: a "{StaticResource key}" reference or path data with an optional fill-rule prefix;
  // the destination is an xamlNode*.
  static void ParseRscRefAbbrGeomF(xamlStParse* ctx, const char16_t* value, void* dest);
  // Figures: path data without a fill-rule prefix into the geometry at the destination (an
  // xamlGeometry*, already made).
  static void ParseAbbrGeom(xamlStParse* ctx, const char16_t* value, void* dest);
  static void ParseFillRule(xamlStParse* ctx, const char16_t* value, void* dest);  // uint32_t
  // PathFigure and segment attributes (the factory's element hooks).
  static bool ParseFigure(xamlStParse* ctx, const xmlAttributes& attributes, uint32_t& flags, xamlPoint_t& start);
  static bool ParseSegment(uint32_t id, xamlStParse* ctx, const xmlAttributes& attributes, uint8_t& flags,
                           uint32_t& word);
  // Parses path data into this geometry from the parse context's scratch buffers; `allowFillRule`
  // accepts the "F0"/"F1" prefix.
  void parseAbbreviated(xamlStParse* ctx, const char16_t* text, size_t length, bool allowFillRule);

  // ---- path arrays ----
  bool setPathData(uint32_t figureCount, const xamlFigure_t* figures, uint32_t segmentCount,
                   const xamlSegment_t* segments, uint32_t pointCount, const xamlPoint_t* points);
  uint32_t arrays(xamlFigure_t*& figures, xamlSegment_t*& segments, xamlPoint_t*& points) noexcept;
  uint32_t figureCount() const noexcept { return m_figureCount; }
  uint32_t segmentCount() const noexcept { return m_segmentCount; }
  uint32_t pointCount() const noexcept { return m_pointCount; }
  const xamlFigure_t* figures() const noexcept { return reinterpret_cast<const xamlFigure_t*>(m_block); }
  const xamlSegment_t* segments() const noexcept {
    return reinterpret_cast<const xamlSegment_t*>(m_block + 12 * size_t(m_figureCount));
  }
  const xamlPoint_t* points() const noexcept {
    return reinterpret_cast<const xamlPoint_t*>(m_block + 12 * (size_t(m_figureCount) + m_segmentCount));
  }
  uint32_t fillRule() const noexcept { return m_fillRule & 0xFF; }
  void setFillRule(uint32_t rule) noexcept { m_fillRule = rule; }
  xamlMatrix* transform() const noexcept { return m_transform; }
  // Takes over a private transform (a shared one is only referred to); a previous private one goes.
  void setTransform(xamlMatrix* transform) noexcept;

  uint32_t rectClass();
  qzrRect_t rectBounds() const noexcept;
  // Arcs and Bezier segments become poly-lines. False when a flattener ran out of memory: the
  // geometry is then left empty and a warning recorded.
  bool flatten(xamlStOptimize* state, xamlNode* path, const xamlMatrix_t& m);
  bool isAbbreviable() const noexcept;
  // The abbreviated form of the figures (no fill-rule prefix).
  void appendAbbreviated(cmnString& out) const;

  // ---- scan conversion (xaml_fill.cpp) ----
  // With `bounds`, the spans' content bounds in page coordinates also come back (what the bitmap's
  // `contentBounds` finds over `rect`, without reading the spans again; empty when nothing is covered).
  qzrBitmap* rasterizeFill(const qzrRect_t& rect, xamlStDraw* state, int32_t leftSkip, qzrMemUser* user,
                           qzrRect_t* bounds = nullptr);
  uint32_t buildSpans(const qzrRect_t& rect, xamlStDraw* state, int32_t leftSkip, qzrRect_t* bounds = nullptr);
  void fillBitmap(const qzrRect_t& rect, xamlStDraw* state, qzrBitmap& bitmap);
  // The geometry slot after the node slots: fill (or, in stroke mode, the stroke converter).
  virtual void rasterize(const qzrRect_t& rect, xamlStDraw* state, qzrBitmap& bitmap, bool erase);

  // ---- node slots ----
  bool collectPageParts(xamlPartCollector*) override { return true; }
  xamlRect_t& computeBounds(const xamlMatrix_t& m, const xamlRect_t& clip, xamlRect_t& out) override;
  bool isShareable() override;
  xamlNode* clone(xamlStClone* state) override;
  xamlNode* copy() override;
  const xamlRect_t& box() override { return m_box; }
  xamlMatrix* renderTransform() override { return m_transform; }
  void privatizeResources(uint32_t mask) override;
  void collectResources(TrackSet& used) override;
  uint16_t contentFlags(bool recompute) override;
  void addRef() override {}
  void release() override {}
  void bakeTransform(const xamlMatrix_t& m) override;
  bool write(xamlStWrite* state) override;

 protected:
  void _clear() noexcept;
  void copyFrom(const xamlGeometry& other);

  xamlRect_t m_box = xamlRect_t::empty();
  xamlMatrix* m_transform = nullptr;
  uint32_t m_fillRule = xamlFillEvenOdd;
  uint32_t m_figureCount = 0;
  uint32_t m_segmentCount = 0;
  uint32_t m_pointCount = 0;
  // The figures, segments and points one after another: in m_inline when they fit (a page's rectangles
  // and short poly-lines, which make most of a heavy page's geometries), else in a block of their own.
  unsigned char* m_block = nullptr;
  static constexpr size_t kInlineBytes = 64;
  alignas(8) unsigned char m_inline[kInlineBytes];
  void freeBlock() noexcept;
};

// A geometry keyed in a resource dictionary.
class xamlGeometryRsc : public xamlGeometry {
 public:
  xamlGeometryRsc(xamlMatrix* transform, uint32_t fillRule, const char16_t* key)
      : xamlGeometry(transform, fillRule), m_key(key ? key : u"") {}
  xamlGeometryRsc(const xamlGeometry& other, const char16_t* key) : xamlGeometry(other), m_key(key ? key : u"") {}
  ~xamlGeometryRsc() override = default;

  xamlNode* clone(xamlStClone* state) override;
  xamlNode* privatize() override;
  const char16_t* key() override { return m_key.c_str(); }
  bool isResource() override { return true; }

 private:
  std::u16string m_key;
};

// Cubic control points of a quadratic piece.
void xamlQuadToCubic(const xamlPoint_t& p0, const xamlPoint_t& p1, const xamlPoint_t& p2, xamlPoint_t out[4]) noexcept;
// The scale factor of a matrix's linear part.
float xamlMatrixScale(const xamlMatrix_t& m) noexcept;
