// The Path element: one geometry filled with a brush and/or stroked with a pen, under an optional
// render transform, clip, opacity and opacity mask; its grammar, bounds, copies, transform baking,
// band drawing and markup writing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "markup/xaml_element.h"
#include "markup/xaml_node.h"

class xamlBrush;
class xamlGeometry;
class xamlStParse;
class xmlAttributes;

// Line caps and joins.
enum : uint8_t { xamlCapFlat = 0, xamlCapRound = 1, xamlCapSquare = 2, xamlCapTriangle = 3 };
enum : uint8_t { xamlJoinMiter = 0, xamlJoinBevel = 1, xamlJoinRound = 2 };

// Path node flags beyond the shared ones.
enum : uint32_t {
  xamlPathPenWidthValid = 0x100000,
  xamlPathStrokeInDevice = 0x200000,
  xamlPathSnaps = 0x400000,
  xamlPathHasFill = 0x800000,
  xamlPathHasStroke = 0x1000000,
};

// Whether a geometry is one figure of one poly-line of 4 points (or 5 closing on the first) whose corners
// map under its own transform and m to an axis-aligned box with area; `corners` then holds the four
// points in drawing order under the geometry's own transform.
bool xamlAxisRectangle(const xamlGeometry* geometry, const xamlMatrix_t& m, xamlPoint_t corners[4]);

class xamlPath : public xamlElement<xamlTreeNode> {
 public:
  // The pen: present when the path has a stroke brush or any pen value other than the defaults.
  struct Stroke_t {
    float dashOffset = 0;
    float miterLimit = 10.0f;
    float thickness = 1.0f;
    uint32_t penWidth = 0;  // whole device pixels, valid with xamlPathPenWidthValid
    uint8_t dashCap = 0, endLineCap = 0, startLineCap = 0, lineJoin = 0;
    std::unique_ptr<std::vector<float>> dashes;  // null: none; may be empty
    xamlNode* stroke = nullptr;
  };

  // The parsed attributes.
  struct Record {
    xamlNode* data = nullptr;
    xamlNode* fill = nullptr;
    xamlNode* transform = nullptr;
    xamlNode* clip = nullptr;
    float opacity = 1.0f;
    xamlNode* mask = nullptr;
    xamlNode* stroke = nullptr;
    std::vector<float>* dashes = nullptr;
    uint8_t dashCap = 0;
    float dashOffset = 0;
    uint8_t endCap = 0, startCap = 0, join = 0;
    float miterLimit = 10.0f;
    float thickness = 1.0f;
    const char16_t* name = nullptr;
    const char16_t* lang = nullptr;
    const char16_t* key = nullptr;
    uint8_t snaps = 0;
    // Deletes what the record still owns (private nodes and the dash vector).
    void release() noexcept;
  };

  // Takes the record's nodes over; shared brushes and masks gain a reference.
  explicit xamlPath(Record& record);
  xamlPath(const xamlPath& other);
  // Shared children looked up again by key in the clone state.
  xamlPath(const xamlPath& other, xamlStClone* state);
  ~xamlPath() override;

  static xamlNode* Parse(xamlStParse* ctx, const xmlAttributes& attributes, bool inDictionary);
  static void ParseDashes(xamlStParse* ctx, const char16_t* value, void* dest);    // std::vector<float>*
  static void ParseLineCap(xamlStParse* ctx, const char16_t* value, void* dest);   // uint8_t
  static void ParseLineJoin(xamlStParse* ctx, const char16_t* value, void* dest);  // uint8_t
  // Property elements of the page parser: Path.Fill, Path.Stroke, Path.Data, Path.RenderTransform.
  static bool setProperty(uint32_t property, xamlNode* owner, xamlNode* value);
  static bool hasProperty(uint32_t property, xamlNode* owner);

  xamlGeometry* data() const noexcept { return m_data; }
  xamlNode* fillBrush() const noexcept { return m_fill; }
  xamlNode* strokeBrush() const noexcept { return m_stroke ? m_stroke->stroke : nullptr; }
  const Stroke_t* strokeRecord() const noexcept { return m_stroke.get(); }
  // A previous private brush is deleted, a shared one released; the new one is taken over as is.
  bool setFill(xamlNode* brush);
  bool setStroke(xamlNode* brush);
  bool setStrokeThickness(xamlNode* brush, float thickness);
  void setData(xamlGeometry* data);
  void releaseFill() noexcept;
  void releaseStroke() noexcept;
  const std::vector<float>* dashArray() const noexcept { return m_stroke ? m_stroke->dashes.get() : nullptr; }
  uint32_t penWidth() const noexcept { return m_stroke ? m_stroke->penWidth : 0; }
  // The pen width in device pixels of a thin stroke (stroke conversion); marks it valid.
  void setPenWidth(uint32_t pixels) noexcept;
  // Node flags (0x200000: the stroke is in device form already).
  void addFlags(uint32_t flags) noexcept { m_flags |= flags; }
  float miterLimit() const noexcept { return m_stroke ? m_stroke->miterLimit : 10.0f; }
  // Half the pen's extent under the matrix, grown for miters and square caps.
  float strokeMargin(const xamlMatrix_t& m);

  // ---- node slots ----
  bool collectPageParts(xamlPartCollector* collector) override;
  xamlRect_t& computeBounds(const xamlMatrix_t& m, const xamlRect_t& clip, xamlRect_t& out) override;
  xamlNode* clone(xamlStClone* state) override;
  xamlNode* copy() override;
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
  void bakeTransform(const xamlMatrix_t& m) override;
  bool write(xamlStWrite* state) override;

 protected:
  void copyFrom(const xamlPath& other, xamlStClone* state);
  Stroke_t* ensureStroke();
  void syncFlags() noexcept;

  xamlGeometry* m_data = nullptr;
  xamlNode* m_fill = nullptr;
  std::unique_ptr<Stroke_t> m_stroke;
};

class xamlPathRsc : public xamlPath {
 public:
  xamlPathRsc(Record& record, const char16_t* key) : xamlPath(record), m_key(key ? key : u"") {}
  xamlPathRsc(const xamlPath& other, const char16_t* key) : xamlPath(other), m_key(key ? key : u"") {}
  xamlPathRsc(const xamlPath& other, xamlStClone* state, const char16_t* key)
      : xamlPath(other, state), m_key(key ? key : u"") {}

  xamlNode* clone(xamlStClone* state) override;
  xamlNode* copy() override;
  xamlNode* privatize() override;
  const char16_t* key() override { return m_key.c_str(); }
  bool isResource() override { return true; }

 private:
  std::u16string m_key;
};

// The brush tag word of an element's draw from its kind (1 glyph run, 2 path) and content flags.
uint32_t xamlElementTagWord(uint32_t kind, uint16_t contentFlags) noexcept;
// A path's: kind 2, and the stroke bit for a stroke.
uint32_t xamlPathTagWord(uint16_t contentFlags, bool stroke) noexcept;
