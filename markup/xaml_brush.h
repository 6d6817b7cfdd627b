// Brushes: what paints the area an element covers. The base adds painting through a 1-bit coverage,
// writing as an attribute value and drawing as an opacity mask; the solid colour brush paints one
// colour through a texture of the colour manager.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "markup/xaml_color.h"
#include "markup/xaml_node.h"

class qzrColorMgr;
class xamlServices;
class xamlStParse;
class xmlAttributes;
class xmlNamespace;
struct qzrColorRef_t;
struct qzrPixelFormat_t;
struct xmlAttribute_t;

class xamlBrush : public xamlNode {
 public:
  using xamlNode::xamlNode;

  // Paints into `dst` where `coverage` is set inside `rect`, with the opacity and an optional
  // opacity-mask bitmap. `tag` is the conversion flags word of every colour and texture request.
  virtual void paint(const qzrRect_t& rect, xamlStDraw* state, const qzrBitmap& coverage, const qzrBitmap* mask,
                     float opacity, qzrBitmap& dst, uint32_t* tag) = 0;
  // The brush as the value of its owner's attribute; null when it cannot stand as a value.
  virtual xmlAttribute_t* writeValue(xamlStWrite* state, xmlAttributes& list, const char16_t* name,
                                     xmlNamespace* ns) = 0;
  // Gradient brushes render themselves into image brushes; the others have nothing to offer.
  virtual xamlNode* toImageBrush(xamlStOptimize*, const xamlRect_t&) { return nullptr; }

  // Drawn as an element only as an opacity mask: paints through the accumulator into the mask bitmap.
  void draw(const qzrRect_t& band, xamlStDraw* state, qzrBitmap* accumulator, qzrBitmap* bandBitmap) override;
  void collectResources(TrackSet& used) override;
};

inline bool xamlIsBrushType(uint32_t type) noexcept {
  return type == xamlIdSolidColorBrush || type == xamlIdImageBrush || type == xamlIdVisualBrush ||
         type == xamlIdLinearGradientBrush || type == xamlIdRadialGradientBrush;
}

// Which page format a brush kind prepares its texture from (the colour manager's format table).
enum class xamlBrushKind { solid, image, visual };
// The format whose encoding the texture is made in, for a destination format; the destination's own
// format when no row of the kind's table names another.
const qzrPixelFormat_t* xamlTextureFormat(xamlBrushKind kind, const qzrColorMgr& colors, const qzrPixelFormat_t& dst);

// The colour reference of a markup colour: the standard profiles by their ids, any other profile
// registered with the colour manager. False when the profile cannot be registered.
bool xamlColorRef(const xamlColor_t& color, qzrColorMgr* colors, xamlServices* services, qzrColorRef_t& out);

class xamlSolidColorBrush : public xamlBrush {
 public:
  // The colour's alpha is multiplied by an opacity other than exactly 1.
  xamlSolidColorBrush(const xamlColor_t& color, float opacity, xamlServices* services);
  xamlSolidColorBrush(const xamlSolidColorBrush& other);
  ~xamlSolidColorBrush() override;

  static xamlNode* Parse(xamlStParse* ctx, const xmlAttributes& attributes, bool inDictionary);
  // Fill and Stroke values: "{StaticResource key}" names a brush of the scopes, anything else is a colour
  // for a new solid brush. The destination is an xamlNode*.
  static void ParseRscRefColor(xamlStParse* ctx, const char16_t* value, void* dest);

  const xamlColor_t& color() const noexcept { return m_color; }

  // ---- node slots ----
  bool collectPageParts(xamlPartCollector* collector) override;
  xamlRect_t& computeBounds(const xamlMatrix_t& m, const xamlRect_t& clip, xamlRect_t& out) override;
  bool isShareable() override { return true; }
  xamlNode* clone(xamlStClone* state) override;
  xamlNode* copy() override;
  const xamlRect_t& box() override;
  float opacity() override { return 1.0f; }
  void collectSubtreeParts(xamlStWrite* state) override;
  uint16_t contentFlags(bool recompute) override;
  void addRef() override;
  void release() override;
  bool write(xamlStWrite* state) override;

  // ---- brush slots ----
  void paint(const qzrRect_t& rect, xamlStDraw* state, const qzrBitmap& coverage, const qzrBitmap* mask, float opacity,
             qzrBitmap& dst, uint32_t* tag) override;
  xmlAttribute_t* writeValue(xamlStWrite* state, xmlAttributes& list, const char16_t* name, xmlNamespace* ns) override;

 protected:
  xamlColor_t m_color;
  xamlServices* m_services;  // profile kinds; borrowed, job-long
};

class xamlSolidColorBrushRsc : public xamlSolidColorBrush {
 public:
  xamlSolidColorBrushRsc(const xamlColor_t& color, float opacity, xamlServices* services, const char16_t* key)
      : xamlSolidColorBrush(color, opacity, services), m_key(key ? key : u"") {}
  xamlSolidColorBrushRsc(const xamlSolidColorBrush& other, const char16_t* key)
      : xamlSolidColorBrush(other), m_key(key ? key : u"") {}

  xamlNode* clone(xamlStClone* state) override;
  xamlNode* privatize() override;
  const char16_t* key() override { return m_key.c_str(); }
  bool isResource() override { return true; }

 private:
  std::u16string m_key;
};

// A brush painting through its content or drawn as an opacity mask: what it draws is one mask deeper (so
// nothing is freed after its last band) and subtracts nothing from an enclosing group; both come back at
// the end of the scope.
class xamlBrushPaintScope {
 public:
  explicit xamlBrushPaintScope(xamlStDraw* state) noexcept;
  ~xamlBrushPaintScope();
  xamlBrushPaintScope(const xamlBrushPaintScope&) = delete;
  xamlBrushPaintScope& operator=(const xamlBrushPaintScope&) = delete;

 private:
  xamlStDraw* m_state;
  bool m_subtract;
};

// The optimiser callback that folds a solid opacity mask into the node's opacity.
void xamlFoldSolidOpacityMask(xamlNode* node);

// Solid fills take a coverage in span form straight to the destination where it can (thin shapes then
// cost what they paint); everything else paints through a plain 1-bit copy, made here when needed and
// kept alive by `keep`, its left edge on the destination's 32-pixel grid (`originX`).
const qzrBitmap& xamlPlainCoverage(const qzrBitmap& coverage, const qzrRect_t& rect, int32_t originX,
                                   std::unique_ptr<qzrBitmap>& keep);

// Paints an offscreen rendering `image` into `dst` through `coverage` inside `rect`. A destination with a
// plane of fewer than 8 bits a sample (a screened device format) cannot blend: the rendering becomes a
// texture in the destination's format through the colour manager, which the output screens, and is
// stencilled at full strength, as textures are on such formats.
void xamlPaintOffscreen(xamlStDraw* state, qzrBitmap& dst, const qzrBitmap& coverage, const qzrBitmap& image,
                        const qzrRect_t& rect, float opacity, const qzrBitmap* mask, uint32_t* tag);
