// Tree-walker states: what the element operations need besides the element itself while a tree is
// cloned, parsed, optimised, drawn or written, and the scratch memory they borrow.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/core/strings.h"
#include "markup/clip_stack.h"
#include "markup/xaml_geometry.h"

class cfgBase;
class cmnProgress;
class opcPackage;
class opcPart;
class ptTicket;
class qzrColorMgr;
class qzrFont;
class qzrFontFace;
class qzrMemMgr;
class qzrOut;
class xamlFactory;
class xamlMatrix;
class xamlNode;
class xamlResourceDictionary;
class xamlServices;
class xmlAttributes;
class xmlNamespace;
class xmlNamespaceTbl;
class xmlWriter;
class xpsPage;
struct qzrPixelFormat_t;
struct xmlAttribute_t;

// The 1-bit coverage format (id 1) masks are made in until the colour manager supplies its own.
const qzrPixelFormat_t* xamlMaskFormat() noexcept;

class xamlSt {
 public:
  virtual ~xamlSt() = default;
};

// Resource scopes, outermost first; lookups search from the innermost outwards.
class xamlStClone : public xamlSt {
 public:
  xamlStClone() = default;
  xamlStClone(const xamlStClone&) = delete;
  xamlStClone& operator=(const xamlStClone&) = delete;

  void push(xamlResourceDictionary* dictionary) { m_scopes.push_back(dictionary); }
  void pop() noexcept {
    if (!m_scopes.empty()) m_scopes.pop_back();
  }
  size_t scopeDepth() const noexcept { return m_scopes.size(); }
  xamlResourceDictionary* innermost() const noexcept { return m_scopes.empty() ? nullptr : m_scopes.back(); }

  xamlNode* findResource(const char16_t* key) const;
  // Typed lookups: a first hit of another type answers null; outer scopes are not searched further.
  xamlNode* findBrush(const char16_t* key) const;
  xamlNode* findGeometry(const char16_t* key) const;
  xamlNode* findMatrix(const char16_t* key) const;

  uint32_t m_flags = 0;

 protected:
  std::vector<xamlResourceDictionary*> m_scopes;  // not owned
};

class xamlStOptimizeBase : public xamlStClone {
 public:
  xamlStOptimizeBase(xamlFactory* factory, const cfgBase* config);

  cmnBuffer<unsigned char> m_buffer1{262144};
  cmnBuffer<unsigned char> m_buffer2{16384};
  cmnBuffer<unsigned char> m_buffer3{16384};
  const cfgBase* m_config;  // not owned
  xamlFactory* m_factory;   // not owned
};

class xamlStOptimize : public xamlStOptimizeBase {
 public:
  static constexpr uint32_t kPassLists = 5;
  // Walk flags: inside the visual of an opacity mask; callbacks are registered.
  enum : uint32_t { walkInMaskVisual = 0x1, walkRegistered = 0x2 };

  class iterator;  // the optimiser walk (xaml_optimize.h)
  using Callback = void (*)(xamlStOptimize* state, iterator* it);

  xamlStOptimize(xamlFactory* factory, qzrColorMgr* colors, const cfgBase* config, qzrMemMgr* memory, xpsPage* page,
                 ptTicket* ticket, const xamlRect_t& pageBox);

  // An identity matrix only sets the flag; any other is copied whole.
  void setDeviceMatrix(const xamlMatrix_t& m) noexcept;

  // The optimiser walk (xaml_optimize.cpp): callbacks in five lists, run on every node of a subtree.
  void addCallback(Callback callback, uint32_t list);
  void clearCallbacks() noexcept;
  void walk(xamlNode* root, const xamlMatrix_t* matrix);
  void walkVisuals(xamlNode* node, const xamlMatrix_t& matrix);
  // Removes invisible nodes and invisible visuals of visual brushes.
  static void OptiRemoveInvisible(xamlStOptimize* state, iterator* it);

  cmnBuffer<unsigned char> m_buffer4{16384};
  cmnBuffer<unsigned char> m_buffer5{16384};
  cmnBuffer<unsigned char> m_buffer6{16384};
  xamlMatrix_t m_device = xamlMatrix_t::Identity();
  qzrColorMgr* m_colors;
  qzrMemMgr* m_memory;
  xamlRect_t m_pageBox;  // device pixels
  int32_t m_resX = 96;
  int32_t m_resY = 96;
  float m_strokeHalfWidth = 0.0f;
  int32_t m_listsInUse = 0;
  xpsPage* m_page;
  ptTicket* m_ticket;
  std::vector<Callback> m_passes[kPassLists];  // the optimiser walk's callbacks
  uint32_t m_walkFlags = 0;
};

class xamlStDraw : public xamlSt {
 public:
  // modeCoverageUnused: the brush being painted need not leave what it covered in its coverage, as
  // nobody reads it after the paint (no accumulator above it).
  enum : uint32_t { modeSubtract = 0x1, modeStroke = 0x2, modeCoverageUnused = 0x4 };

  xamlStDraw(qzrColorMgr* colors, qzrMemMgr* memory, qzrOut* output, const cfgBase* config, xpsPage* page,
             ptTicket* ticket);
  // Ends the references of the held faces.
  ~xamlStDraw() override;
  xamlStDraw(const xamlStDraw&) = delete;
  xamlStDraw& operator=(const xamlStDraw&) = delete;

  // Takes over a glyph run's face reference (and clears the pointer) until the side ends: ending the
  // last reference unlocks the font, and the font engine's rip leaves the engine, glyph cache and all,
  // at every unlock; held, a font's glyphs are made once for all the runs and bands of a side. One
  // reference is kept per font.
  void holdFace(qzrFont* font, qzrFontFace*& face) noexcept;

  qzrMemMgr* m_memory;
  cmnBuffer<unsigned char> m_spans{32768};
  cmnBuffer<unsigned char> m_edges{32768};
  // The path arrays outline glyphs are written to before their fill (figures, segments, points).
  cmnBuffer<unsigned char> m_glyphFigures{1024};
  cmnBuffer<unsigned char> m_glyphSegments{4096};
  cmnBuffer<unsigned char> m_glyphPoints{16384};
  uint32_t m_mode = 0;
  int32_t m_maskNesting = 0;
  qzrRect_t m_remaining = {0, 0, 0, 0};
  xamlNode* m_strokedPath = nullptr;
  int32_t m_resX = 0, m_resY = 0;  // the output's device resolutions (thin strokes); 0: equal
  xamlNode* m_group = nullptr;
  qzrColorMgr* m_colors;
  qzrOut* m_output;
  uint32_t m_tagWord = 0;
  const cfgBase* m_config;
  xpsPage* m_page;
  ptTicket* m_ticket;
  int32_t m_textureX = 0;
  int32_t m_textureY = 0;
  const qzrPixelFormat_t* m_maskFormat;  // the colour manager's 1-bit mask format; borrowed
  qzrClip::Stack m_clips;                // the page, the band, then one entry per clipped element
  cmnProgress* m_progress = nullptr;     // the job's abort flag; none: never cancelled

 private:
  struct HeldFace {
    qzrFont* font;
    qzrFontFace* face;
  };
  std::vector<HeldFace> m_heldFaces;
};

// The left edge moved down to the 32-pixel word of a bitmap whose first column is `origin`, so a private
// coverage lines up with the band's words.
inline int32_t xamlAlignLeft(int32_t left, int32_t origin) noexcept {
  int64_t m = (int64_t(left) - origin) % 32;
  if (m < 0) m += 32;
  return static_cast<int32_t>(left - m);
}

// The markup-writing state of one part.
class xamlStWrite : public xamlSt {
 public:
  enum : uint32_t { flagLastRefs = 0x1 };  // collect last references (the page writer)

  // The namespace table comes from the package, or is given directly.
  xamlStWrite(uint32_t flags, opcPart* part, opcPackage* package, const cfgBase* config, xmlWriter* writer);
  xamlStWrite(uint32_t flags, opcPart* part, xmlNamespaceTbl* namespaces, const cfgBase* config, xmlWriter* writer);

  xmlNamespace* ns(uint32_t index) const;  // none when the table is shorter

  // Attribute formatters: the value is formatted into the text buffer from its start and copied.
  xmlAttribute_t* addBoolean(xmlAttributes& list, const char16_t* name, xmlNamespace* ns, bool value);
  xmlAttribute_t* addFloat(xmlAttributes& list, const char16_t* name, xmlNamespace* ns, float value);
  xmlAttribute_t* addInteger(xmlAttributes& list, const char16_t* name, xmlNamespace* ns, int32_t value);
  xmlAttribute_t* addString(xmlAttributes& list, const char16_t* name, xmlNamespace* ns, const char16_t* value);
  xmlAttribute_t* addPoint(xmlAttributes& list, const char16_t* name, xmlNamespace* ns, const xamlPoint_t& value);
  xmlAttribute_t* addBox(xmlAttributes& list, const char16_t* name, xmlNamespace* ns, const xamlRect_t& value);
  xmlAttribute_t* addResourceRef(xmlAttributes& list, const char16_t* name, xmlNamespace* ns, xamlNode* node);
  xmlAttribute_t* addMatrix(xmlAttributes& list, const char16_t* name, xmlNamespace* ns, const xamlMatrix_t& value);
  // "LastRef" with the listed parts' names, when collecting; the list is emptied in every case.
  xmlAttribute_t* addLastRef(xmlAttributes& list);
  // Appends a part to the list once.
  void listPart(opcPart* part);

  uint32_t m_flags;
  opcPart* m_part;
  opcPackage* m_package;
  xmlNamespaceTbl* m_namespaces;
  const cfgBase* m_config;
  xmlWriter* m_writer;
  cmnString m_text{262144};
  std::vector<opcPart*> m_parts;  // not owned
  xamlServices* m_services = nullptr;  // profile kinds of written colours; none: the defaults

 private:
  xmlAttribute_t* addText(xmlAttributes& list, const char16_t* name, xmlNamespace* ns);
};

// Matrix text: "1,0,0,1,0,0" for the identity, else the six coefficients joined by ",".
void xamlAppendMatrixText(cmnString& out, const xamlMatrix_t& m);
