// The Glyphs element: one run of glyphs of one font face at one size from an origin, with optional
// per-glyph indices, advances and offsets. It is laid out once into glyph placements by the strike's
// metrics, baked into device space, drawn band by band through the job's glyph sources into a 1-bit
// coverage that its fill paints, turned into paths (outlined text, vectorising, greeking) by the
// optimiser, and written back as markup.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/core/strings.h"
#include "markup/xaml_element.h"
#include "markup/xaml_node.h"
#include "markup/xaml_optimize.h"

class opcPart;
class qzrFont;
class qzrFontFace;
class qzrFontStrike;
class xamlGeometry;
class xamlServices;
class xamlStParse;
class xmlAttributes;

// One entry of Indices.
struct xamlGlyphIndex_t {
  enum : uint16_t {
    flagCluster = 0x8000,     // opens a cluster map
    flagGlyphCount = 0x4000,  // the cluster states its glyph count
    flagGlyph = 0x2000,       // a glyph index is present
    flagAdvance = 0x800,
    flagUOffset = 0x400,
    flagVOffset = 0x200,
  };
  uint16_t flags;
  uint16_t codeUnits;   // UTF-16 code units of the text this entry consumes
  uint16_t glyphCount;  // glyphs of the cluster (1 without a cluster map)
  uint16_t glyph;
  float advance;  // hundredths of the em size
  float uOffset;
  float vOffset;  // positive is up
};
static_assert(sizeof(xamlGlyphIndex_t) == 20);

// One laid-out glyph: its origin in the element's coordinates and its box (in the element's
// coordinates until the transform is baked, then in device pixels).
struct xamlGlyphPlacement_t {
  uint16_t glyph;
  float x, y;
  xamlRect_t box;
};

// Path arrays a glyph outline is appended to: records of 12 bytes (figures, segments) and points of 8;
// each buffer's length is its count times the record size.
struct xamlGlyphPaths {
  cmnBuffer<unsigned char>* figures;
  cmnBuffer<unsigned char>* segments;
  cmnBuffer<unsigned char>* points;
};

// One glyph of one strike, handed out by the job's glyph sources and given back right after use.
class xamlGlyphSource {
 public:
  virtual ~xamlGlyphSource() = default;
  // Renders into the 1-bit coverage within `clip` (device pixels); `origin` is the glyph origin before
  // the run's matrix `m`.
  virtual bool draw(qzrBitmap& coverage, const qzrRect_t& clip, xamlStDraw* state, const xamlMatrix_t& m,
                    const xamlPoint_t& origin) = 0;
  // Appends the outline at `origin` (the run's units); bitmap glyphs have none.
  virtual bool writeGeom(const xamlPoint_t& /*origin*/, xamlGlyphPaths& /*paths*/) { return false; }
};

// The job's glyph production (the font rip behind the strikes).
class xamlGlyphSources {
 public:
  virtual ~xamlGlyphSources() = default;
  // The glyph, or null when it cannot be given (the run skips it).
  virtual xamlGlyphSource* getGlyph(qzrFontStrike& strike, uint16_t glyph) = 0;
  // Deletes the glyph source and clears the pointer.
  virtual void releaseGlyph(qzrFontStrike& strike, xamlGlyphSource*& glyph) noexcept = 0;
};

class xamlGlyphs : public xamlElement<xamlTreeNode> {
 public:
  enum : uint32_t {
    flagBaked = 0x20000,
    flagPlaced = 0x100000,
    flagDeviceFont = 0x200000,
    flagStroked = 0x400000,
  };
  enum : int32_t { styleNone = 0, styleBold = 1, styleBoldItalic = 2, styleItalic = 3 };

  // The parsed attributes.
  struct Record {
    int32_t bidiLevel = 0;
    xamlNode* fill = nullptr;
    float emSize = 0;
    struct FontRef {
      opcPart* part = nullptr;
      uint32_t face = 0;
    } font;
    float originX = 0, originY = 0;
    uint8_t sideways = 0;
    std::vector<xamlGlyphIndex_t>* indices = nullptr;
    const char16_t* text = nullptr;
    int32_t style = 0;
    xamlNode* transform = nullptr;
    xamlNode* clip = nullptr;
    float opacity = 1.0f;
    xamlNode* mask = nullptr;
    const char16_t* name = nullptr;
    const char16_t* lang = nullptr;
    const char16_t* key = nullptr;
    // Releases the private nodes and the indices the record still owns.
    void release() noexcept;
  };

  // From a parse record (the parse context gives the part and the services; null for the factory).
  xamlGlyphs(Record& record, xamlStParse* ctx, xamlServices* services);
  // The factory's run: no indices, never the device-font form; the font part gains a reference.
  xamlGlyphs(const char16_t* text, opcPart* font, float emSize, xamlNode* fill, float originX, float originY,
             float opacity, int32_t style, xamlNode* transform, xamlServices* services);
  xamlGlyphs(const xamlGlyphs& other, xamlStClone* state);  // null state: copy
  ~xamlGlyphs() override;

  static xamlNode* Parse(xamlStParse* ctx, const xmlAttributes& attributes, bool inDictionary);
  static void ParseIndices(xamlStParse* ctx, const char16_t* value, void* dest);  // std::vector<...>*
  static void ParseFontUri(xamlStParse* ctx, const char16_t* value, void* dest);  // Record::FontRef
  static void ParseStyleSimulations(xamlStParse* ctx, const char16_t* value, void* dest);  // int32_t
  // The Indices grammar alone: throws cmnException after reporting; `name` and `line` head the messages.
  static void ParseIndicesText(const char16_t* name, uint32_t line, const char16_t* value,
                               std::vector<xamlGlyphIndex_t>& out);
  // Indices as markup text.
  static void AppendIndices(cmnString& out, const std::vector<xamlGlyphIndex_t>& indices);
  static bool setProperty(uint32_t property, xamlNode* owner, xamlNode* value);
  static bool hasProperty(uint32_t property, xamlNode* owner);

  // Layout: idempotent; throws after the transform is baked.
  void glyphsFlatten();
  // The run as a path of its glyph outlines, or of one rectangle per glyph; null without a face.
  xamlNode* vectorize(xamlStOptimize* state);
  xamlNode* greek(xamlStOptimize* state);
  // Optimiser callbacks.
  static void OptiGreekVectorize(xamlStOptimize* state, xamlStOptimize::iterator* it);
  static void OptiBlackText(xamlStOptimize* state, xamlStOptimize::iterator* it);

  const std::vector<xamlGlyphPlacement_t>& placements() const noexcept { return m_placements; }
  const std::vector<xamlGlyphIndex_t>& indices() const noexcept { return m_indices; }
  const std::u16string& text() const noexcept { return m_text; }
  xamlNode* fillBrush() const noexcept { return m_fill; }
  opcPart* fontPart() const noexcept { return m_font; }
  opcPart* deviceFont() const noexcept { return m_deviceFont; }
  uint32_t faceIndex() const noexcept { return m_faceIndex; }
  float emSize() const noexcept { return m_emSize; }
  int32_t bidiLevel() const noexcept { return m_bidiLevel; }
  bool sideways() const noexcept { return m_sideways; }
  int32_t style() const noexcept { return m_style; }
  float originX() const noexcept { return m_originX; }
  float originY() const noexcept { return m_originY; }
  // A previous private fill is deleted, a shared one released; the new one is taken over as is.
  void setFill(xamlNode* brush);
  // Hands the fill, clip and opacity mask over to the caller (the run keeps none).
  void takeProperties(xamlNode*& fill, xamlNode*& clip, xamlNode*& mask) noexcept;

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
  virtual bool isStroked() const noexcept { return (m_flags & flagStroked) != 0; }

 protected:
  // A face reference and a strike that end with the scope, in the order the font side wants.
  struct FaceUse {
    qzrFont* font = nullptr;
    qzrFontFace* face = nullptr;
    qzrFontStrike* strike = nullptr;
    bool active = false;  // the strike is activated
    ~FaceUse() { end(); }
    void end() noexcept;
  };

  // The font object and face of the run, or null (no font object for the part).
  qzrFont* font() const;
  // The strike of the run under `m` (the job's rip); null when out of memory.
  qzrFontStrike* makeStrike(qzrFontFace& face, const xamlMatrix_t& m, bool outline) const;
  // The face's glyph box scaled, widened by the emboldening and mapped through the strike's matrix,
  // in the run's units relative to the glyph origin.
  static xamlRect_t glyphBox(qzrFontFace& face, qzrFontStrike& strike, uint16_t glyph);
  void applyDeviceFont(xamlStParse* ctx);
  bool deviceFontEligible();
  // Common tail of vectorise and greek: the geometry into a new path that takes the run's properties.
  xamlNode* toPath(xamlStOptimize* state, xamlGeometry* geometry);

  xamlNode* m_fill = nullptr;
  int32_t m_bidiLevel = 0;
  bool m_sideways = false;
  int32_t m_style = 0;
  float m_emSize = 0;
  float m_originX = 0, m_originY = 0;
  std::vector<xamlGlyphIndex_t> m_indices;
  std::u16string m_text;
  opcPart* m_font = nullptr;  // counted reference
  uint32_t m_faceIndex = 0;
  std::vector<xamlGlyphPlacement_t> m_placements;
  opcPart* m_deviceFont = nullptr;  // counted reference in the device-font form
  std::u16string m_deviceFontName;  // the device font that prints the run's own font part
  xamlServices* m_services;         // borrowed, job-long
};

class xamlGlyphsRsc : public xamlGlyphs {
 public:
  xamlGlyphsRsc(Record& record, xamlStParse* ctx, xamlServices* services, const char16_t* key)
      : xamlGlyphs(record, ctx, services), m_key(key ? key : u"") {}
  xamlGlyphsRsc(const xamlGlyphs& other, xamlStClone* state, const char16_t* key)
      : xamlGlyphs(other, state), m_key(key ? key : u"") {}

  xamlNode* clone(xamlStClone* state) override;
  xamlNode* copy() override;
  xamlNode* privatize() override;
  const char16_t* key() override { return m_key.c_str(); }
  bool isResource() override { return true; }

 private:
  std::u16string m_key;
};

// Outlined text: converted into its outlines stroked one unit wide in its fill colour.
class xamlGlyphsStroked : public xamlGlyphs {
 public:
  xamlGlyphsStroked(const char16_t* text, opcPart* font, float emSize, xamlNode* fill, float originX, float originY,
                    float opacity, int32_t style, xamlNode* transform, xamlServices* services)
      : xamlGlyphs(text, font, emSize, fill, originX, originY, opacity, style, transform, services) {
    m_flags |= flagStroked;
  }
  static void OptiConvertStrokedGlyphs(xamlStOptimize* state, xamlStOptimize::iterator* it);
};

// The matrices of the font side from the markup's.
struct qzrFontMatrix_t;
void xamlToFontMatrix(const xamlMatrix_t& m, qzrFontMatrix_t& out) noexcept;
