// Gradient brushes: LinearGradientBrush and RadialGradientBrush, their stops, the colour lookup along the
// gradient, and their replacement by visual brushes of solid-colour bands and rings while a page is
// optimised (they are never painted pixel by pixel).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "markup/xaml_brush.h"
#include "markup/xaml_states.h"

class xamlMatrix;
class xamlServices;
class xamlVisualBrush;

struct xamlGradientStop_t {
  xamlColor_t color;  // holds a reference on its profile part
  float offset;
};

class xamlGradientBrush : public xamlBrush {
 public:
  enum : uint32_t { spreadPad = 0, spreadReflect = 1, spreadRepeat = 2 };
  enum : uint32_t { interpSRgb = 0, interpScRgb = 1 };
  // The colour spaces stops are interpolated in, once sorted.
  enum : uint32_t { spaceNone = 0, spaceSRgb = 1, spaceScRgb = 2 };

  static void ParseClrIntMode(xamlStParse* ctx, const char16_t* value, void* dest);    // uint32_t
  static void ParseSpreadMethod(xamlStParse* ctx, const char16_t* value, void* dest);  // uint32_t
  static void ParseMappingMode(xamlStParse* ctx, const char16_t* value, void* dest);   // nothing stored
  // GradientStop attributes into one stop (Color and Offset, both required).
  static bool ParseStop(xamlStParse* ctx, const xmlAttributes& attributes, xamlGradientStop_t& stop);
  // Linear- and RadialGradientBrush.Transform and .GradientStops.
  static bool setProperty(uint32_t property, xamlNode* owner, xamlNode* value);
  static bool hasProperty(uint32_t property, xamlNode* owner);

  xamlGradientBrush(uint32_t type, uint32_t spread, uint32_t interp, xamlMatrix* transform, float opacity,
                    xamlServices* services);
  xamlGradientBrush(const xamlGradientBrush& other);
  xamlGradientBrush(const xamlGradientBrush& other, xamlStClone* state);
  ~xamlGradientBrush() override;

  // Takes the stops (document order) with a new reference on each profile.
  void setStops(const xamlGradientStop_t* stops, uint32_t count);
  const std::vector<xamlGradientStop_t>& stops() const noexcept { return m_stops; }
  uint32_t spread() const noexcept { return m_spread; }
  uint32_t interpolation() const noexcept { return m_interp; }
  uint32_t space() const noexcept { return m_space; }
  xamlMatrix* transform() const noexcept { return m_transform; }
  // Gives the transform up to the caller (a shared one keeps its reference with the caller).
  xamlMatrix* takeTransform() noexcept;

  // Sorts the stops by offset, keeps the first and last of equal runs, converts their colours into the
  // interpolation space and rebuilds them to run exactly from 0 to 1.
  void sortStops(qzrColorMgr* colors);
  // The colour at t after the spread method; true when the stop segment differs from the previous call's.
  bool colorAt(float t, qzrColorValue_t& out);
  // The last stop's colour, or for Reflect and Repeat the second-to-last one's when it sits at 1.
  qzrColorValue_t endColor() const noexcept;
  // The markup colour of a value in the interpolation space.
  xamlColor_t bandColor(const qzrColorValue_t& v) const noexcept;

  // The visual brush that replaces this gradient for one element (transform: element to page; box: the
  // area to cover, in page coordinates).
  virtual xamlVisualBrush* renderBrush(xamlStOptimize* state, const xamlMatrix_t& element, const xamlRect_t& box) = 0;

  // ---- node slots ----
  bool collectPageParts(xamlPartCollector* collector) override;
  xamlRect_t& computeBounds(const xamlMatrix_t& m, const xamlRect_t& clip, xamlRect_t& out) override;
  const xamlRect_t& box() override;
  float opacity() override { return m_opacity; }
  xamlMatrix* renderTransform() override;
  void privatizeResources(uint32_t mask) override;
  void collectResources(TrackSet& used) override;
  void collectSubtreeParts(xamlStWrite* state) override;
  uint16_t contentFlags(bool recompute) override;
  bool write(xamlStWrite* state) override;

  // ---- brush slots ----
  void paint(const qzrRect_t&, xamlStDraw*, const qzrBitmap&, const qzrBitmap*, float, qzrBitmap&, uint32_t*) override {}
  xmlAttribute_t* writeValue(xamlStWrite* state, xmlAttributes& list, const char16_t* name, xmlNamespace* ns) override;

 protected:
  virtual void writeGeometry(xamlStWrite* state, xmlAttributes& attrs) = 0;
  const char16_t* elementName() const noexcept;
  void releaseStops() noexcept;
  // The effective matrix of bakeTransform: the transform followed by m. The transform is dropped.
  xamlMatrix_t takeBakeMatrix(const xamlMatrix_t& m);

  uint32_t m_spread;
  uint32_t m_interp;
  uint32_t m_space = spaceNone;
  std::vector<xamlGradientStop_t> m_stops;
  xamlMatrix* m_transform;
  uint32_t m_lastSegment = 0;
  float m_opacity;
  xamlServices* m_services;  // profile kinds; borrowed, job-long
};

class xamlLinearGradientBrush : public xamlGradientBrush {
 public:
  xamlLinearGradientBrush(uint32_t spread, uint32_t interp, xamlMatrix* transform, float opacity,
                          const xamlPoint_t& start, const xamlPoint_t& end, xamlServices* services);
  xamlLinearGradientBrush(const xamlLinearGradientBrush& other) = default;
  xamlLinearGradientBrush(const xamlLinearGradientBrush& other, xamlStClone* state);

  static xamlNode* Parse(xamlStParse* ctx, const xmlAttributes& attributes, bool inDictionary);

  const xamlPoint_t& startPoint() const noexcept { return m_start; }
  const xamlPoint_t& endPoint() const noexcept { return m_end; }

  xamlNode* clone(xamlStClone* state) override;
  xamlNode* copy() override;
  void bakeTransform(const xamlMatrix_t& m) override;
  xamlVisualBrush* renderBrush(xamlStOptimize* state, const xamlMatrix_t& element, const xamlRect_t& box) override;

 protected:
  void writeGeometry(xamlStWrite* state, xmlAttributes& attrs) override;
  xamlPoint_t m_start, m_end;
};

class xamlRadialGradientBrush : public xamlGradientBrush {
 public:
  xamlRadialGradientBrush(uint32_t spread, uint32_t interp, xamlMatrix* transform, float opacity,
                          const xamlPoint_t& center, const xamlPoint_t& origin, float rx, float ry,
                          xamlServices* services);
  xamlRadialGradientBrush(const xamlRadialGradientBrush& other) = default;
  xamlRadialGradientBrush(const xamlRadialGradientBrush& other, xamlStClone* state);

  static xamlNode* Parse(xamlStParse* ctx, const xmlAttributes& attributes, bool inDictionary);

  const xamlPoint_t& center() const noexcept { return m_center; }
  const xamlPoint_t& origin() const noexcept { return m_origin; }
  float radiusX() const noexcept { return m_rx; }
  float radiusY() const noexcept { return m_ry; }

  xamlNode* clone(xamlStClone* state) override;
  xamlNode* copy() override;
  void bakeTransform(const xamlMatrix_t& m) override;
  xamlVisualBrush* renderBrush(xamlStOptimize* state, const xamlMatrix_t& element, const xamlRect_t& box) override;

 protected:
  void writeGeometry(xamlStWrite* state, xmlAttributes& attrs) override;
  xamlPoint_t m_center, m_origin;
  float m_rx, m_ry;
};

template <class Base>
class xamlGradientRsc : public Base {
 public:
  template <class... A>
  explicit xamlGradientRsc(const char16_t* key, A&&... a) : Base(static_cast<A&&>(a)...), m_key(key ? key : u"") {}
  xamlGradientRsc(const Base& other, xamlStClone* state, const char16_t* key) : Base(other, state), m_key(key) {}

  xamlNode* clone(xamlStClone* state) override { return new xamlGradientRsc(*this, state, m_key.c_str()); }
  xamlNode* privatize() override { return new Base(*this); }
  const char16_t* key() override { return m_key.c_str(); }
  bool isResource() override { return true; }

 private:
  std::u16string m_key;
};
using xamlLinearGradientBrushRsc = xamlGradientRsc<xamlLinearGradientBrush>;
using xamlRadialGradientBrushRsc = xamlGradientRsc<xamlRadialGradientBrush>;

// The band width in device pixels (linear) or the most steps a ring (radial) of a granularity at a
// resolution in dots per inch.
int32_t xamlCurveDensity(uint32_t granularity, int32_t resolution) noexcept;
// The optimiser callbacks that replace the gradients of one type (32 linear, 35 radial) an element uses.
void xamlOptiLinearGradients(xamlStOptimize* state, xamlStOptimize::iterator* it);
void xamlOptiRadialGradients(xamlStOptimize* state, xamlStOptimize::iterator* it);

// Shared by the band and ring builders (xaml_gradient_ramp.cpp).
namespace xamlGradientShapes {
// An empty canvas with aliased edges for the bands.
xamlNode* newCanvas(const xamlMatrix_t* transform);
// Appends a filled path of closed polygons (each a run of points) in one colour.
void addPolygons(xamlNode* canvas, const std::vector<std::vector<xamlPoint_t>>& polygons, const xamlColor_t& color,
                 uint32_t fillRule, xamlServices* services);
}  // namespace xamlGradientShapes
