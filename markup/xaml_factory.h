// xamlFactory: turns page and dictionary markup into the element tree, and makes nodes on request.
//
// As a parser it receives the reader's element events (after the markup-compatibility filter) with the
// parse state as the user argument. Each element kind parses its own attributes; the kinds and their
// property setters are reached through the element hooks below, which the element classes fill.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/xml/xml_reader.h"
#include "markup/xaml_geometry.h"

class opcPart;
class xamlNode;
class xamlResourceDictionary;
class xamlServices;
class xamlStClone;
class xamlStParse;
struct xamlColor_t;

// Path-array records collected while a geometry is read.
struct xamlFigureRec_t {
  uint32_t flags;         // 1 closed, 2 filled
  uint32_t firstSegment;  // index into the segment records
  uint32_t segmentCount;
};
struct xamlSegmentRec_t {
  uint16_t kind;  // 0 none, 1 arc, 2 poly-Bezier, 3 poly-line, 4 poly-quadratic
  uint16_t flags; // 1 stroked
  uint32_t firstPoint;
  uint32_t count;
};
static_assert(sizeof(xamlFigureRec_t) == 12 && sizeof(xamlSegmentRec_t) == 12);

class xamlFactory : public xmlConsumer {
 public:
  explicit xamlFactory(xamlServices* services = nullptr);
  ~xamlFactory() override;

  // Reader events: 0 fails the parse, 1 goes on, 2 stops it (a header-only page is complete).
  int beginElement(const xmlName_t& name, const xmlDeclaredNamespaces& declared, const xmlAttributes& attributes,
                   void* user) override;
  bool text(const char16_t* text, uint32_t length, void* user) override;
  bool endElement(const xmlName_t& name, void* user) override;

  // Creators: the caller owns the result.
  virtual xamlResourceDictionary* createResourceDictionary(opcPart* part);
  virtual xamlNode* createMatrix(const xamlMatrix_t& m);
  // A solid colour brush; the colour's alpha is multiplied by an opacity other than 1.
  virtual xamlNode* createSolidColorBrush(const xamlColor_t& color, float opacity);
  // A Canvas: a transform unless absent or identity, a rectangle clip unless absent.
  virtual xamlNode* createCanvas(const xamlMatrix_t* transform, const xamlRect_t* clip, float opacity);
  // A Path over a rectangle geometry, filled, or stroked with a pen of that thickness.
  virtual xamlNode* createRectFill(const xamlRect_t& rect, const xamlColor_t& color);
  virtual xamlNode* createRectStroke(const xamlRect_t& rect, const xamlColor_t& color, float thickness);

  // Parse entries: the root node, or null after the parse has logged why.
  xamlNode* parseFixedPage(xmlReader& reader, opcPart* page, bool headerOnly);
  xamlResourceDictionary* parseResourceDictionary(xmlReader& reader, opcPart* part);

  // ---- Element hooks ----
  // A new node from the element's attributes (the keyed form inside a dictionary), or null; a bad
  // value throws cmnException after reporting. Kinds not built answer "Unexpected element".
  virtual xamlNode* parseElement(uint32_t id, xamlStParse* ctx, const xmlAttributes& attributes, bool inDictionary);
  // Whether the owner's property (a property element id) has a value already.
  virtual bool hasProperty(uint32_t property, xamlNode* owner);
  // Stores a property value in its owner; on false the caller still owns the value.
  virtual bool setProperty(uint32_t property, xamlNode* owner, xamlNode* value);
  // PathFigure attributes: flags (1 closed, 2 filled) and the start point.
  virtual bool parseFigure(xamlStParse* ctx, const xmlAttributes& attributes, uint32_t& flags, xamlPoint_t& start);
  // Segment attributes into the record and the point buffer.
  virtual bool parseSegment(uint32_t id, xamlStParse* ctx, const xmlAttributes& attributes, xamlSegmentRec_t& record);
  // GradientStop attributes into one stop record of kStopBytes at `record`.
  virtual bool parseStop(xamlStParse* ctx, const xmlAttributes& attributes, unsigned char* record);
  // The collected figures, segments and points into a geometry without figure data.
  virtual bool setPathData(xamlStParse* ctx, xamlNode* geometry);
  // The collected stops into a gradient brush.
  virtual bool setStops(xamlStParse* ctx, xamlNode* brush);

  // Transparency groups and canvases for anchor insertion.
  // A group over the members (the first one is the element that needs it); the caller owns the result.
  virtual xamlNode* createAnchor(const std::vector<xamlNode*>& members);
  // Adds members to a group made by createAnchor.
  virtual void anchorAddMembers(xamlNode* anchor, const std::vector<xamlNode*>& members);
  // A Canvas with the group properties of `canvas` (transform, clip, opacity, mask, resources) and no
  // children; the caller owns the result.
  virtual xamlNode* createCanvasLike(xamlNode* canvas, xamlStClone* state);
  // The resource dictionary of a page or Canvas, or null.
  virtual xamlResourceDictionary* resourcesOf(xamlNode* container);
  // A Path filled with an ImageBrush.
  virtual bool isImageFilledPath(xamlNode* node);

  // One stop: a markup colour and its offset (48 bytes in the 32-bit build).
  static constexpr uint32_t kStopBytes = sizeof(void*) == 4 ? 48 : 56;

  xamlServices* services() const noexcept { return m_services; }

  // The node and element stacks of the last parse to finish, empty but with their room, for the next
  // one: the pages of a job are parsed one after another.
  struct ParseStacks {
    std::vector<xamlNode*> nodes;
    std::vector<uint32_t> elements;
  };
  ParseStacks& spareStacks() noexcept { return m_spareStacks; }

 private:
  int _begin(const xmlName_t& name, const xmlAttributes& attributes, xamlStParse* ctx);
  bool _end(const xmlName_t& name, xamlStParse* ctx);
  bool _addResource(xamlStParse* ctx, xamlNode* node, bool bracket);

  xamlServices* m_services;
  ParseStacks m_spareStacks;
};
