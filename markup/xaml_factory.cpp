/*
 * Builds a tree of markup nodes from XML reader callbacks, for a fixed page or a resource
 * dictionary part. A parse state object travels along as the user pointer and holds a stack of
 * open element ids, a stack of unfinished nodes and byte buffers for path and gradient data. An
 * opening tag is looked up by parent and name in one table, whose action says how those stacks
 * change. Tree elements join their parent at the opening tag, while values and resources are
 * handed over at the closing one. A successful parse ends with a single node, which goes to the
 * caller.
 */
#include "markup/xaml_factory.h"

#include <cstddef>
#include <cstring>
#include <exception>

#include "foundation/core/error_log.h"
#include "foundation/opc/opc_part.h"
#include "foundation/xml/xml_name.h"
#include "markup/xaml_anchor.h"
#include "markup/xaml_attributes.h"
#include "markup/xaml_brush.h"
#include "markup/xaml_canvas.h"
#include "markup/xaml_fixed_page.h"
#include "markup/xaml_glyphs.h"
#include "markup/xaml_matrix.h"
#include "markup/xaml_node.h"
#include "markup/xaml_parse.h"
#include "markup/xaml_path.h"
#include "markup/xaml_path_geometry.h"
#include "markup/xaml_resource_dictionary.h"
#include "markup/xaml_services.h"
#include "markup/xaml_gradient.h"
#include "markup/xaml_image_brush.h"
#include "markup/xaml_tiled_brush.h"

namespace {

const char* const kBegin = "xamlFactory::beginElement";
const char* const kEnd = "xamlFactory::endElement";

// What a child element does under its parent.
enum Action : uint8_t {
  actTree,       // appended to the current tree element, and becomes it
  actProperty,   // property element (rule P)
  actDictionary, // ResourceDictionary under a Resources property
  actValue,      // pushed as a property value
  actGeometry,   // scratch buffers emptied, then a value
  // Writes a figure record at the buffer's cursor without advancing it; the record counts only
  // once the figure closes.
  actFigure,
  // Appends a segment record and raises the count in the open figure record.
  actSegment,
  // Appends a gradient stop to the segment buffer, which stops and path segments use in turn.
  actStop,
  actResource,         // keyed form, pushed
  actResourceGeometry, // scratch buffers emptied, then a resource
};

// One permitted nesting, given as element ids; child also indexes xamlElementNames. A pair with no
// row is refused as an unexpected element.
struct Row {
  uint8_t parent;
  uint8_t child;
  Action action;
};

// Lookup scans from the top and takes the first row that matches parent and name. Row {14, 16,
// actFigure} reads: under an open element with id 14, a child named by entry 16 starts a figure.
// Some absences matter too: a geometry cannot contain another geometry, and a stops element takes
// nothing but stops, which is why one set of scratch buffers is enough for a whole parse.
constexpr Row kRows[] = {
    {0, 2, actTree}, {0, 7, actTree}, {0, 21, actTree}, {0, 1, actProperty},
    {2, 2, actTree}, {2, 7, actTree}, {2, 21, actTree},
    {2, 3, actProperty}, {2, 4, actProperty}, {2, 5, actProperty}, {2, 6, actProperty},
    {1, 40, actDictionary}, {3, 40, actDictionary},
    {7, 8, actProperty}, {7, 9, actProperty}, {7, 10, actProperty}, {7, 11, actProperty}, {7, 12, actProperty},
    {7, 13, actProperty},
    {21, 22, actProperty}, {21, 23, actProperty}, {21, 24, actProperty}, {21, 25, actProperty},
    {4, 39, actValue}, {8, 39, actValue}, {15, 39, actValue}, {22, 39, actValue}, {28, 39, actValue},
    {30, 39, actValue}, {33, 39, actValue}, {36, 39, actValue},
    {5, 14, actGeometry}, {9, 14, actGeometry}, {23, 14, actGeometry}, {13, 14, actGeometry},
    {6, 26, actValue}, {6, 27, actValue}, {6, 29, actValue}, {6, 32, actValue}, {6, 35, actValue},
    {10, 26, actValue}, {10, 27, actValue}, {10, 29, actValue}, {10, 32, actValue}, {10, 35, actValue},
    {11, 26, actValue}, {11, 27, actValue}, {11, 29, actValue}, {11, 32, actValue}, {11, 35, actValue},
    {12, 26, actValue}, {12, 27, actValue}, {12, 29, actValue}, {12, 32, actValue}, {12, 35, actValue},
    {24, 26, actValue}, {24, 27, actValue}, {24, 29, actValue}, {24, 32, actValue}, {24, 35, actValue},
    {25, 26, actValue}, {25, 27, actValue}, {25, 29, actValue}, {25, 32, actValue}, {25, 35, actValue},
    {14, 15, actProperty}, {14, 16, actFigure},
    {16, 17, actSegment}, {16, 18, actSegment}, {16, 19, actSegment}, {16, 20, actSegment},
    {27, 28, actProperty},
    {29, 31, actProperty}, {29, 30, actProperty},
    {31, 7, actValue}, {31, 21, actValue}, {31, 2, actValue},
    {32, 33, actProperty}, {32, 34, actProperty}, {35, 36, actProperty}, {35, 37, actProperty},
    {34, 38, actStop}, {37, 38, actStop},
    {40, 27, actResource}, {40, 32, actResource}, {40, 35, actResource}, {40, 29, actResource},
    {40, 26, actResource}, {40, 39, actResource}, {40, 14, actResourceGeometry}, {40, 7, actResource},
    {40, 21, actResource}, {40, 2, actResource},
};

bool isTreeKind(uint32_t id) { return id == xamlIdCanvas || id == xamlIdPath || id == xamlIdGlyphs; }
bool isBrushKind(uint32_t t) { return t == 26 || t == 27 || t == 29 || t == 32 || t == 35; }
// These ids have no rows as parents, so the lookup would refuse their children anyway; testing
// them first gives a message that names the parent.
bool noChildren(uint32_t id) { return (id >= 17 && id <= 20) || id == 26 || id == 38 || id == 39; }

const char16_t* nsText(const xmlName_t& name) {
  return name.ns && name.ns->uri() ? name.ns->uri() : u"<nul>";
}

// The Source attribute of a ResourceDictionary element.
struct DictRecord {
  xamlResourceDictionary* remote;
};
const xamlAttribute_t kDictEntries[] = {
    {u"Source", -1, 0, 0, offsetof(DictRecord, remote), xamlResourceDictionary::ParseDictUri},
};
const xamlAttributes_t kDictGrammar = {1, 0, kDictEntries};

// The value kind a property element takes.
bool valueFits(uint32_t property, uint32_t type) {
  // Also tells a property's value from its owner: no owner in kRows is of a kind its own property
  // accepts, so a misfit on top of the node stack means the property element was empty.
  switch (property) {
    case 1:
    case 3:
      return type == xamlIdResourceDictionary;
    case 4: case 8: case 15: case 22: case 28: case 30: case 33: case 36:
      return type == xamlIdMatrixTransform;
    case 5: case 9: case 23: case 13:
      return type == xamlIdPathGeometry;
    case 6: case 10: case 24: case 11: case 12: case 25:
      return isBrushKind(type);
    case 31:
      return isTreeKind(type);
    default:
      return false;
  }
}

}  // namespace

// ---- Parse state ----------------------------------------------------------------------------------

xamlStParse::xamlStParse(xamlFactory* factory, opcPart* part, xmlReader* reader, uint32_t mode, xamlServices* services)
    : m_part(part), m_reader(reader), m_factory(factory), m_services(services ? services : &xamlDefaultServices()),
      m_blocks(reader ? &reader->scopes().table().readerBlocks() : nullptr) {
  m_flags = mode;
  if (factory) {  // a parse inside this one finds the spare stacks taken and starts its own
    // Swapping takes over the capacity that earlier parses built up, and clear drops entries
    // without giving that storage back.
    m_nodes.swap(factory->spareStacks().nodes);
    m_elements.swap(factory->spareStacks().elements);
    m_nodes.clear();
    m_elements.clear();
  }
}

// Deletes what a failed parse left on the node stack; after a success the entry point has already
// emptied it. The loop goes from the top down and climbs from each entry to the root of its tree,
// because a tree slot may point deep inside one. If two entries share a root, the upper one finds
// it again below and is skipped, and the lower one deletes it.
xamlStParse::~xamlStParse() {
  for (size_t i = m_nodes.size(); i-- > 0;) {
    xamlNode* n = m_nodes[i];
    if (!n) continue;
    // Entry 0 is exempt from this test because the root of a dictionary part belongs to this parse
    // until it is handed out.
    if (i != 0 && n->type() == xamlIdResourceDictionary && n->isResource()) continue;  // its part's
    while (xamlNode* p = n->parent()) n = p;
    for (size_t j = 0; j < i; ++j)  // two entries of one tree are deleted once
      if (m_nodes[j]) {
        xamlNode* t = m_nodes[j];
        while (xamlNode* p = t->parent()) t = p;
        if (t == n) {
          n = nullptr;
          break;
        }
      }
    delete n;
  }
  if (m_factory) {  // what grew beyond a few thousand entries is freed rather than kept
    constexpr size_t kKeep = 4096;
    xamlFactory::ParseStacks& spare = m_factory->spareStacks();
    m_nodes.clear();
    m_elements.clear();
    // The larger buffer wins. If an inner parse left a spare with capacity 64 and this one grew to
    // 512, the 512 are kept and the 64 are freed with this object.
    if (m_nodes.capacity() <= kKeep && spare.nodes.capacity() < m_nodes.capacity()) m_nodes.swap(spare.nodes);
    if (m_elements.capacity() <= kKeep && spare.elements.capacity() < m_elements.capacity())
      m_elements.swap(spare.elements);
  }
}

// Names the source for log messages: the part if there is one, else the reader's own name, else an
// empty string.
const char16_t* xamlStParse::partName() const noexcept {
  if (m_part) return m_part->name();
  return m_reader && m_reader->name() ? m_reader->name() : u"";
}

uint32_t xamlStParse::line() const noexcept { return m_reader ? m_reader->line() : 0; }

// ---- Factory --------------------------------------------------------------------------------------

xamlFactory::xamlFactory(xamlServices* services) : m_services(services ? services : &xamlDefaultServices()) {}
xamlFactory::~xamlFactory() = default;

// Character data between tags is accepted and dropped; nodes are built from attributes and child
// elements alone.
bool xamlFactory::text(const char16_t*, uint32_t, void*) { return true; }

// In this parser, part is null for a dictionary written inline and the parsed part for the root of
// a dictionary part.
xamlResourceDictionary* xamlFactory::createResourceDictionary(opcPart* part) {
  return new xamlResourceDictionary(part, m_services);
}

xamlNode* xamlFactory::createMatrix(const xamlMatrix_t& m) { return new xamlMatrix(m); }

xamlNode* xamlFactory::createSolidColorBrush(const xamlColor_t& color, float opacity) {
  return new xamlSolidColorBrush(color, opacity, m_services);
}

xamlNode* xamlFactory::createCanvas(const xamlMatrix_t* transform, const xamlRect_t* clip, float opacity) {
  return new xamlCanvas(transform, clip, opacity);
}

xamlNode* xamlFactory::createRectFill(const xamlRect_t& rect, const xamlColor_t& color) {
  xamlPath::Record r;
  r.data = new xamlGeometry(rect);
  r.fill = createSolidColorBrush(color, 1.0f);
  return new xamlPath(r);
}

xamlNode* xamlFactory::createRectStroke(const xamlRect_t& rect, const xamlColor_t& color, float thickness) {
  xamlPath::Record r;
  r.data = new xamlGeometry(rect);
  r.stroke = createSolidColorBrush(color, 1.0f);
  r.thickness = thickness;
  return new xamlPath(r);
}

// Makes the node for one element from its attributes; on null the callers give up the parse.
// inDictionary says whether the element stands directly in a ResourceDictionary, which a FixedPage
// cannot, so its constructor is not told. Child elements are not read here but arrive later as
// callbacks of their own.
xamlNode* xamlFactory::parseElement(uint32_t id, xamlStParse* ctx, const xmlAttributes& attributes, bool inDictionary) {
  if (id == xamlIdMatrixTransform) return xamlMatrix::Parse(ctx, attributes, inDictionary);
  if (id == xamlIdPathGeometry) return xamlGeometry::Parse(ctx, attributes, inDictionary);
  if (id == xamlIdFixedPage) return new xamlFixedPage(ctx, attributes);
  if (id == xamlIdPath) return xamlPath::Parse(ctx, attributes, inDictionary);
  if (id == xamlIdCanvas) return xamlCanvas::Parse(ctx, attributes, inDictionary);
  if (id == xamlIdSolidColorBrush) return xamlSolidColorBrush::Parse(ctx, attributes, inDictionary);
  if (id == xamlIdVisualBrush) return xamlVisualBrush::Parse(ctx, attributes, inDictionary);
  if (id == xamlIdImageBrush) return xamlImageBrush::Parse(ctx, attributes, inDictionary);
  if (id == xamlIdLinearGradientBrush) return xamlLinearGradientBrush::Parse(ctx, attributes, inDictionary);
  if (id == xamlIdRadialGradientBrush) return xamlRadialGradientBrush::Parse(ctx, attributes, inDictionary);
  if (id == xamlIdGlyphs) return xamlGlyphs::Parse(ctx, attributes, inDictionary);
  // Property elements, figures, segments, stops and dictionaries have no parser in this list, so
  // their ids end up here.
  cmnErrorLog::Add(2, 1, 1, kBegin, "%ls[%u]: Unexpected element; nm: %ls", ctx->partName(), ctx->line(),
                   xamlElementName(id));
  return nullptr;
}

// Tells whether owner already holds the property, so that a repeated property element can be
// refused. The classes are asked first; the switch then covers what can be read through the node's
// common accessors, plus the page and geometry cases.
bool xamlFactory::hasProperty(uint32_t property, xamlNode* owner) {
  if (owner->type() == xamlIdPath && dynamic_cast<xamlPath*>(owner) && xamlPath::hasProperty(property, owner))
    return true;
  if (owner->type() == xamlIdCanvas && dynamic_cast<xamlCanvas*>(owner) && xamlCanvas::hasProperty(property, owner))
    return true;
  if (owner->type() == xamlIdVisualBrush && xamlVisualBrush::hasProperty(property, owner)) return true;
  if (owner->type() == xamlIdImageBrush && xamlImageBrush::hasProperty(property, owner)) return true;
  if (owner->type() == xamlIdGlyphs && dynamic_cast<xamlGlyphs*>(owner) && xamlGlyphs::hasProperty(property, owner))
    return true;
  // Called for whatever owner got this far, so it has to sort out for itself whether the node is a
  // gradient brush.
  if (xamlGradientBrush::hasProperty(property, owner)) return true;
  switch (property) {
    case xamlIdFixedPageResources:
      return owner->type() == xamlIdFixedPage && static_cast<xamlFixedPage*>(owner)->resources() != nullptr;
    case 5: case 9: case 23:
      return owner->clip() != nullptr;
    case 6: case 10: case 24:
      return owner->opacityMask() != nullptr;
    case 4: case 8: case 22:
      return owner->renderTransform() != nullptr;
    case xamlIdPathGeometryTransform:
      return owner->type() == xamlIdPathGeometry && static_cast<xamlGeometry*>(owner)->transform() != nullptr;
    case xamlIdPathFigure:  // figures given as the Figures attribute
      return owner->type() == xamlIdPathGeometry && static_cast<xamlGeometry*>(owner)->figureCount() != 0;
    default:
      return false;
  }
}

// Attaches value to owner and returns whether owner took it. On false the value still belongs to
// the caller, and popValueInto relies on that when it deletes it. Unlike hasProperty, the switch
// has no case for render transforms, so ids 4, 8 and 22 succeed only through one of the class
// calls above it.
bool xamlFactory::setProperty(uint32_t property, xamlNode* owner, xamlNode* value) {
  if (owner->type() == xamlIdPath && dynamic_cast<xamlPath*>(owner) && xamlPath::setProperty(property, owner, value))
    return true;
  if (owner->type() == xamlIdCanvas && dynamic_cast<xamlCanvas*>(owner) &&
      xamlCanvas::setProperty(property, owner, value))
    return true;
  if (owner->type() == xamlIdVisualBrush && xamlVisualBrush::setProperty(property, owner, value)) return true;
  if (owner->type() == xamlIdImageBrush && xamlImageBrush::setProperty(property, owner, value)) return true;
  if (owner->type() == xamlIdGlyphs && dynamic_cast<xamlGlyphs*>(owner) &&
      xamlGlyphs::setProperty(property, owner, value))
    return true;
  if (xamlGradientBrush::setProperty(property, owner, value)) return true;
  switch (property) {
    case xamlIdFixedPageResources:
      if (owner->type() != xamlIdFixedPage || value->type() != xamlIdResourceDictionary) return false;
      static_cast<xamlFixedPage*>(owner)->setResources(static_cast<xamlResourceDictionary*>(value));
      return true;
    case 5: case 9: case 23:
      owner->setClip(value);
      // Reading the property back tells whether the node really kept this value; the mask below is
      // handled alike.
      return owner->clip() == value;
    case 6: case 10: case 24:
      owner->setOpacityMask(value);
      return owner->opacityMask() == value;
    case xamlIdPathGeometryTransform:
      if (owner->type() != xamlIdPathGeometry || value->type() != xamlIdMatrixTransform) return false;
      static_cast<xamlGeometry*>(owner)->setTransform(static_cast<xamlMatrix*>(value));
      return true;
    default:
      return false;
  }
}

bool xamlFactory::parseFigure(xamlStParse* ctx, const xmlAttributes& attributes, uint32_t& flags, xamlPoint_t& start) {
  return xamlGeometry::ParseFigure(ctx, attributes, flags, start);
}

// Fills kind, flags and count of the record, and leaves firstPoint as the caller set it. On
// failure the record is not touched.
bool xamlFactory::parseSegment(uint32_t id, xamlStParse* ctx, const xmlAttributes& attributes,
                               xamlSegmentRec_t& record) {
  uint8_t flags = 0;
  uint32_t word = 1;
  if (!xamlGeometry::ParseSegment(id, ctx, attributes, flags, word)) return false;
  static constexpr uint8_t kKinds[] = {xamlSegArc, xamlSegCubic, xamlSegLine, xamlSegQuad};
  // The id must be one of the four segment ids, which run on from xamlIdArcSegment in the order of
  // kKinds: xamlIdArcSegment + 2 picks xamlSegLine.
  record.kind = kKinds[id - xamlIdArcSegment];
  record.flags = flags;
  record.count = word;
  return true;
}

bool xamlFactory::parseStop(xamlStParse* ctx, const xmlAttributes& attributes, unsigned char* record) {
  // Stops lie kStopBytes apart whatever the size of the struct, so a larger struct would run into
  // the next slot.
  static_assert(sizeof(xamlGradientStop_t) <= kStopBytes);
  xamlGradientStop_t stop{{nullptr, {}}, 0};
  if (!xamlGradientBrush::ParseStop(ctx, attributes, stop)) return false;
  // The slot is raw buffer space, so the stop is parsed into a local and copied over only once it
  // is complete.
  memcpy(record, &stop, sizeof stop);
  return true;
}

// Turns the scratch buffers filled between the geometry's tags into the arrays that the geometry
// takes. The buffers measure their length in bytes, hence the divisions by record size. Figures
// index segments, and segments index points, from the start of their buffers, so the indexes carry
// over unchanged.
bool xamlFactory::setPathData(xamlStParse* ctx, xamlNode* node) {
  if (node->type() != xamlIdPathGeometry) return false;
  // The element form's records into path-array records.
  const size_t nf = ctx->figures().length() / sizeof(xamlFigureRec_t);
  const size_t ns = ctx->segments().length() / sizeof(xamlSegmentRec_t);
  const size_t np = ctx->points().length() / sizeof(xamlPoint_t);
  std::vector<xamlFigure_t> figures(nf);
  std::vector<xamlSegment_t> segments(ns);
  for (size_t i = 0; i < nf; ++i) {
    xamlFigureRec_t r;
    memcpy(&r, ctx->figures().begin() + i * sizeof r, sizeof r);
    // Only the low eight bits of the flags reach the path array.
    figures[i] = {static_cast<uint8_t>(r.flags), {}, r.firstSegment, r.segmentCount};
  }
  for (size_t i = 0; i < ns; ++i) {
    xamlSegmentRec_t r;
    memcpy(&r, ctx->segments().begin() + i * sizeof r, sizeof r);
    segments[i] = {static_cast<uint8_t>(r.kind), static_cast<uint8_t>(r.flags), {}, r.firstPoint, r.count};
  }
  return static_cast<xamlGeometry*>(node)->setPathData(
      static_cast<uint32_t>(nf), figures.data(), static_cast<uint32_t>(ns), segments.data(), static_cast<uint32_t>(np),
      reinterpret_cast<const xamlPoint_t*>(ctx->points().begin()));
}

xamlNode* xamlFactory::createAnchor(const std::vector<xamlNode*>& members) { return new xamlAnchor(members); }
void xamlFactory::anchorAddMembers(xamlNode* anchor, const std::vector<xamlNode*>& members) {
  // A null anchor or a node of another kind is left alone without an error.
  if (anchor && anchor->type() == xamlIdAnchor) static_cast<xamlAnchor*>(anchor)->addMembers(members);
}
xamlNode* xamlFactory::createCanvasLike(xamlNode* canvas, xamlStClone*) {
  xamlMatrix* t = canvas->renderTransform();
  const xamlMatrix_t m = t ? t->matrix() : xamlMatrix_t::Identity();
  // The identity matrix above is only a filler: if the original has no transform, null is passed
  // instead of it.
  auto* c = new xamlCanvas(t ? &m : nullptr, nullptr, canvas->opacity());
  // The split halves keep the clip and the mask: both limit what the children draw.
  if (xamlNode* clip = canvas->clip()) c->setClip(clip->isResource() ? clip : clip->copy());
  if (xamlNode* mask = canvas->opacityMask()) {
    if (mask->isResource()) mask->addRef();
    c->setOpacityMask(mask->isResource() ? mask : mask->copy());
  }
  // The children are not copied, so the new canvas takes its extent from the original's box.
  c->growBox(canvas->box());
  return c;
}
// Canvases and pages are the two containers that can give a dictionary; others yield null.
xamlResourceDictionary* xamlFactory::resourcesOf(xamlNode* container) {
  if (auto* c = dynamic_cast<xamlCanvas*>(container)) return c->resources();
  if (auto* p = dynamic_cast<xamlFixedPage*>(container)) return p->resources();
  return nullptr;
}
bool xamlFactory::isImageFilledPath(xamlNode*) { return false; }
// Moves the stops collected in the segment buffer into the brush. An empty stops element passes
// zero stops and still returns true; whether the brush has stops at all is checked at its own end
// tag.
bool xamlFactory::setStops(xamlStParse* ctx, xamlNode* brush) {
  auto* g = dynamic_cast<xamlGradientBrush*>(brush);
  if (!g) return false;
  const size_t n = ctx->segments().length() / kStopBytes;
  std::vector<xamlGradientStop_t> stops(n);
  for (size_t i = 0; i < n; ++i) memcpy(&stops[i], ctx->segments().begin() + i * kStopBytes, sizeof(xamlGradientStop_t));
  g->setStops(stops.data(), uint32_t(n));
  return true;
}

// Returns 0 to stop the parse, 1 to go on and 2 to pause after the page header. The exceptions
// caught here become 0, so they do not unwind through the reader.
int xamlFactory::beginElement(const xmlName_t& name, const xmlDeclaredNamespaces&, const xmlAttributes& attributes,
                              void* user) {
  auto* ctx = static_cast<xamlStParse*>(user);
  try {
    return _begin(name, attributes, ctx);
  } catch (const cmnException&) {
    return 0;
  } catch (const std::exception&) {
    // Writing the message can throw as well, for instance when memory is short, so it gets its own
    // try.
    try {
      cmnErrorLog::Add(2, 1, 1, kBegin, "%ls[%u]: Parse exception", ctx->partName(), ctx->line());
    } catch (const std::exception&) {
    }
    return 0;
  }
}

// Checks go from general to specific: namespace, root, limits of the parent, table lookup, nesting
// depth, then the action. The element id is pushed last, so an element that failed is not left on
// the stack as open.
int xamlFactory::_begin(const xmlName_t& name, const xmlAttributes& attributes, xamlStParse* ctx) {
  if (!name.ns || name.ns->index() != 1) {
    cmnErrorLog::Add(2, 1, 1, kBegin, "%ls[%u]: Unrecognized namespace for element; ns: %ls, nm: %ls", ctx->partName(),
                     ctx->line(), nsText(name), name.name);
    return 0;
  }
  auto unexpected = [&] {
    cmnErrorLog::Add(2, 1, 1, kBegin, "%ls[%u]: Unexpected element; nm: %ls", ctx->partName(), ctx->line(), name.name);
    return 0;
  };

  // The root.
  if (ctx->m_elements.empty()) {
    // Only one root is allowed: nodes already present, or a root already closed, mean that this
    // element is a second one.
    if (!ctx->m_nodes.empty() || ctx->m_rootClosed) return unexpected();
    if (ctx->isPage()) {
      if (!xamlSameName(name.name, u"FixedPage")) return unexpected();
      xamlNode* page = parseElement(xamlIdFixedPage, ctx, attributes, false);
      if (!page) return 0;
      ctx->m_nodes.push_back(page);
      // Slot 0 starts with the page and is overwritten as tree elements open, so it points at the
      // innermost open one.
      ctx->m_treeSlot = 0;
      ctx->m_elements.push_back(xamlIdFixedPage);
      // In header mode the reader pauses once the FixedPage attributes are parsed, and
      // parseFixedPage counts that as success.
      return (ctx->m_flags & xamlStParse::modeHeaderOnly) ? 2 : 1;
    }
    if (!xamlSameName(name.name, u"ResourceDictionary") || attributes.count() != 0) return unexpected();
    xamlResourceDictionary* d = createResourceDictionary(ctx->m_part);
    ctx->m_nodes.push_back(d);
    // The root dictionary's scope is entered before its entries are parsed and has no matching
    // pop, as it lasts for the whole parse.
    ctx->push(d);
    ctx->m_elements.push_back(xamlIdResourceDictionary);
    return 1;
  }

  const uint32_t parent = ctx->m_elements.back();
  if (noChildren(parent)) {
    cmnErrorLog::Add(2, 1, 1, kBegin, "%ls[%u]: %ls cannot have a subelement; nm: %ls", ctx->partName(), ctx->line(),
                     xamlElementName(parent), name.name);
    return 0;
  }
  // On a page, a dictionary that counts as a resource came from a Source attribute and belongs to
  // another part, so inline entries must not be added to it. The root of a dictionary part is not
  // subject to this test.
  if (parent == xamlIdResourceDictionary && ctx->isPage()) {
    xamlNode* d = ctx->topNode();
    if (d && d->isResource()) {
      cmnErrorLog::Add(2, 1, 1, kBegin, "%ls[%u]: Cannot add local resources to a remote dictionary reference",
                       ctx->partName(), ctx->line());
      return 0;
    }
  }
  const Row* row = nullptr;
  // Comparing the first character is a cheap filter ahead of the full name comparison; a null name
  // gives 0 here.
  const char16_t first = name.name ? name.name[0] : 0;
  for (const Row& r : kRows)
    if (r.parent == parent && xamlElementNames[r.child][0] == first && xamlSameName(xamlElementNames[r.child], name.name)) {
      row = &r;
      break;
    }
  if (!row) return unexpected();
  const uint32_t id = row->child;

  // Canvas, Path and Glyphs count towards the depth, also inside a brush's visual or a dictionary;
  // property elements and brushes do not. The test comes before parsing, so there is no node to
  // undo.
  if (isTreeKind(id) && ctx->m_treeDepth >= xamlStParse::kMaxTreeDepth) {
    cmnErrorLog::Add(2, 1, 1, kBegin, "%ls[%u]: Elements nested too deeply; nm: %ls, max: %u", ctx->partName(),
                     ctx->line(), name.name, xamlStParse::kMaxTreeDepth);
    return 0;
  }

  // Tree elements pushed as values or resources become the container their own children go into.
  auto pushTree = [ctx](xamlNode* n) {
    ctx->m_treeSlots.push_back(ctx->m_treeSlot);
    // An index is kept rather than a pointer into the stack, because m_nodes may move its storage
    // as it grows.
    ctx->m_treeSlot = ctx->m_nodes.size();
    ctx->m_nodes.push_back(n);
  };

  switch (row->action) {
    case actTree: {
      xamlNode* n = parseElement(id, ctx, attributes, false);
      if (!n) return 0;
      // The new node joins the tree at once and takes over its parent's slot, so nesting does not
      // lengthen the node stack. For a Path in a Canvas on a page, slot 0 holds the page, the
      // canvas and then the path, and the end tags lead it back by way of parent().
      ctx->currentTreeNode()->appendChild(n);
      ctx->m_nodes[ctx->m_treeSlot] = n;
      break;
    }
    case actProperty: {
      // A property element has no node of its own: the owner stays on top, and only the element id
      // is pushed. The value will land above the owner and be attached at the property's end tag.
      xamlNode* owner = ctx->topNode();
      if (hasProperty(id, owner)) {
        cmnErrorLog::Add(2, 1, 1, kBegin, "%ls[%u]: %ls already contains %ls property", ctx->partName(), ctx->line(),
                         xamlElementName(parent), name.name);
        return 0;
      }
      if (attributes.count() != 0) {
        cmnErrorLog::Add(2, 1, 1, kBegin, "%ls[%u]: Unexpected element attributes; nm: %ls", ctx->partName(),
                         ctx->line(), name.name);
        return 0;
      }
      // Stops share the segment buffer with path segments, so leftovers from an earlier geometry
      // or brush would be read as stops.
      if (id == xamlIdLinearGradientBrushGradientStops || id == xamlIdRadialGradientBrushGradientStops)
        ctx->segments().clear();
      break;
    }
    case actDictionary: {
      DictRecord rec{nullptr};
      uint32_t seen = 0;
      if (!kDictGrammar.parse(ctx, attributes, &rec, &seen)) return 0;
      xamlResourceDictionary* d = rec.remote;
      // Without a Source attribute remote is still null, and the dictionary is a local one bound
      // to no part.
      if (!d) d = createResourceDictionary(nullptr);
      ctx->push(d);
      ctx->m_nodes.push_back(d);
      // Marks the enclosing canvas so that its end tag leaves the scope just entered. A page's
      // dictionary has no such mark and stays in scope to the end of the parse.
      if (parent == xamlIdCanvasResources && !ctx->m_canvasScopes.empty()) ctx->m_canvasScopes.back() = true;
      break;
    }
    case actGeometry:
    case actResourceGeometry:
      // The buffers may still hold the data of an earlier geometry, which would otherwise be added
      // to this one at its end tag.
      ctx->segments().clear();
      ctx->points().clear();
      ctx->figures().clear();
      [[fallthrough]];
    case actValue:
    case actResource: {
      // Both resource actions parse the element as a dictionary entry; the value actions parse it
      // as a plain property value.
      const bool inDict = row->action == actResource || row->action == actResourceGeometry;
      xamlNode* n = parseElement(id, ctx, attributes, inDict);
      if (!n) return 0;
      if (isTreeKind(id))
        pushTree(n);
      else
        ctx->m_nodes.push_back(n);
      break;
    }
    case actFigure: {
      // Figures can come from the attribute or from child elements, not both. Several child
      // figures still pass, because the geometry gets their data only at its own end tag.
      if (hasProperty(xamlIdPathFigure, ctx->topNode())) {
        cmnErrorLog::Add(2, 1, 1, kBegin, "%ls[%u]: Geometry already has figure data", ctx->partName(), ctx->line());
        return 0;
      }
      // Room for the record and the start point is secured first, since both are copied straight
      // to the cursors below.
      if ((ctx->figures().available() < sizeof(xamlFigureRec_t) && !ctx->figures().grow(4096)) ||
          (ctx->points().available() < sizeof(xamlPoint_t) && !ctx->points().grow(4096))) {
        cmnErrorLog::Add(2, 1, 1, kBegin, "%ls[%u]: Failed to grow buffers to accomodate new figure", ctx->partName(),
                         ctx->line());
        return 0;
      }
      uint32_t flags = 2;
      xamlPoint_t start{0, 0};
      if (!parseFigure(ctx, attributes, flags, start)) return 0;
      // The figure starts at the next free segment with a count of 0. If earlier figures left five
      // segments, firstSegment is 5.
      const xamlFigureRec_t fig{flags, static_cast<uint32_t>(ctx->segments().length() / sizeof(xamlSegmentRec_t)), 0};
      // The figure buffer's length is deliberately not advanced: segments keep updating this
      // record at the cursor, and the end tag decides whether it stays.
      memcpy(ctx->figures().cursor(), &fig, sizeof fig);
      memcpy(ctx->points().cursor(), &start, sizeof start);
      ctx->points().setLength(ctx->points().length() + sizeof start);
      break;
    }
    case actSegment: {
      if (ctx->segments().available() < sizeof(xamlSegmentRec_t) && !ctx->segments().grow(4096)) {
        cmnErrorLog::Add(2, 1, 1, kBegin, "%ls[%u]: Failed to grow buffer to accomodate segment", ctx->partName(),
                         ctx->line());
        return 0;
      }
      // A segment begins at the last point already stored, hence the minus 1: right after the
      // first figure's start point the length is one point and firstPoint is 0. If four points are
      // stored when the next segment opens, it begins at index 3. parseSegment overwrites the
      // other three fields.
      xamlSegmentRec_t seg{0, 1, static_cast<uint32_t>(ctx->points().length() / sizeof(xamlPoint_t)) - 1, 1};
      if (!parseSegment(id, ctx, attributes, seg)) return 0;
      memcpy(ctx->segments().cursor(), &seg, sizeof seg);
      ctx->segments().setLength(ctx->segments().length() + sizeof seg);
      // The open figure's record still sits at the cursor of its buffer, so its count is raised
      // there through a copy.
      xamlFigureRec_t fig;
      memcpy(&fig, ctx->figures().cursor(), sizeof fig);
      ++fig.segmentCount;
      memcpy(ctx->figures().cursor(), &fig, sizeof fig);
      break;
    }
    case actStop: {
      if (ctx->segments().available() < kStopBytes && !ctx->segments().grow(4096)) {
        cmnErrorLog::Add(2, 1, 1, kBegin, "%ls[%u]: Failed to grow parse buffer to accomodate stops; cnt: %u",
                         ctx->partName(), ctx->line(), static_cast<uint32_t>(ctx->segments().length() / kStopBytes));
        return 0;
      }
      if (!parseStop(ctx, attributes, ctx->segments().cursor())) {
        cmnErrorLog::Add(2, 1, 1, kBegin, "%ls[%u]: Failed to parse GradientStop", ctx->partName(), ctx->line());
        return 0;
      }
      // Advancing only after success keeps a half-parsed stop out of the count that setStops
      // derives from the length.
      ctx->segments().setLength(ctx->segments().length() + kStopBytes);
      break;
    }
  }
  // Done only once the node exists; the matching end tag undoes both steps. The false entry means
  // that this canvas has not entered a dictionary scope yet.
  if (isTreeKind(id)) {
    ++ctx->m_treeDepth;
    if (id == xamlIdCanvas) ctx->m_canvasScopes.push_back(false);
  }
  ctx->m_elements.push_back(id);
  return 1;
}

// Returns false to stop the parse. An exception also ends in false, with no message added here.
bool xamlFactory::endElement(const xmlName_t& name, void* user) {
  auto* ctx = static_cast<xamlStParse*>(user);
  try {
    return _end(name, ctx);
  } catch (const std::exception&) {
    return false;
  }
}

// Moves the finished node from the stack into the dictionary beneath it. The node is popped first,
// so that on failure it can be deleted here without the parse state deleting it again. The bracket
// flag only selects the form of the log message.
bool xamlFactory::_addResource(xamlStParse* ctx, xamlNode* node, bool bracket) {
  ctx->popNode();
  xamlNode* top = ctx->topNode();
  if (top && top->type() == xamlIdResourceDictionary && static_cast<xamlResourceDictionary*>(top)->add(node))
    return true;
  delete node;
  if (bracket)
    cmnErrorLog::Add(2, 1, 1, kEnd, "%ls[%u]: Failed to add resource to dictionary", ctx->partName(), ctx->line());
  else
    cmnErrorLog::Add(2, 1, 1, kEnd, "%ls(%u): Failed to add resource to dictionary", ctx->partName(), ctx->line());
  return false;
}

bool xamlFactory::_end(const xmlName_t& name, xamlStParse* ctx) {
  if (!name.ns || name.ns->index() != 1) {
    cmnErrorLog::Add(2, 1, 1, kEnd, "%ls(%u): Unexpected namespace for element: ns: %ls, nm: %ls", ctx->partName(),
                     ctx->line(), nsText(name), name.name);
    return false;
  }
  if (ctx->m_elements.empty()) {
    cmnErrorLog::Add(2, 1, 1, kEnd, "%ls(%u): Unexpected closing element; nm: %ls", ctx->partName(), ctx->line(),
                     name.name);
    return false;
  }
  const uint32_t id = ctx->m_elements.back();
  ctx->m_elements.pop_back();
  if (!xamlSameName(xamlElementName(id), name.name)) {
    cmnErrorLog::Add(2, 1, 1, kEnd, "%ls(%u): Expecting %ls element end, but encountered %ls", ctx->partName(),
                     ctx->line(), xamlElementName(id), name.name);
    return false;
  }
  // The parse entries require this flag, and _begin uses it to refuse a second root.
  if (ctx->m_elements.empty()) ctx->m_rootClosed = true;

  // A property element's value sits on top of its owner; an empty property element leaves the owner on top.
  auto popValueInto = [&](uint32_t property) {
    xamlNode* v = ctx->topNode();
    // An empty property element is no error: the owner is on top, its kind does not fit, and
    // nothing is changed.
    if (!v || !valueFits(property, v->type()) || ctx->m_nodes.size() < 2) return true;
    ctx->popNode();
    xamlNode* owner = ctx->topNode();
    if (setProperty(property, owner, v)) return true;
    // A value that could not be attached has left the stack, so it must be freed here. A remote
    // dictionary is spared because it belongs to its part.
    if (!v->isResource()) delete v;
    cmnErrorLog::Add(2, 1, 1, kEnd, "%ls(%u): Failed to set %ls property", ctx->partName(), ctx->line(),
                     xamlElementName(property));
    return false;
  };

  switch (id) {
    case xamlIdCanvas:
    case xamlIdPath:
    case xamlIdGlyphs: {
      if (id == xamlIdCanvas && !ctx->m_canvasScopes.empty()) {
        // Leaves the dictionary scope that this canvas's own Resources entered; without such a
        // dictionary there is nothing to leave.
        if (ctx->m_canvasScopes.back()) ctx->pop();
        ctx->m_canvasScopes.pop_back();
      }
      if (ctx->m_treeDepth) --ctx->m_treeDepth;
      xamlNode* n = ctx->topNode();
      if (!n) return false;
      if (n->isResource()) return _addResource(ctx, n, false);
      // Closing a child hands the slot back to its parent, so the next sibling is appended to the
      // right container. A node without a parent, such as the root of a brush's visual, stays on
      // top for the property's end tag to collect.
      if (xamlNode* p = n->parent())
        if (ctx->m_nodes[ctx->m_treeSlot] == n) ctx->m_nodes[ctx->m_treeSlot] = p;
      return true;
    }
    case xamlIdFixedPageResources:
    case xamlIdCanvasResources:
    case xamlIdCanvasRenderTransform:
    case xamlIdPathRenderTransform:
    case xamlIdGlyphsRenderTransform:
    case xamlIdPathGeometryTransform:
    case xamlIdCanvasClip:
    case xamlIdPathClip:
    case xamlIdGlyphsClip:
    case xamlIdCanvasOpacityMask:
    case xamlIdPathOpacityMask:
    case xamlIdGlyphsOpacityMask:
    case xamlIdPathFill:
    case xamlIdPathStroke:
    case xamlIdPathData:
    case xamlIdGlyphsFill:
    case xamlIdImageBrushTransform:
    case xamlIdVisualBrushTransform:
    case xamlIdLinearGradientBrushTransform:
    case xamlIdRadialGradientBrushTransform:
    case xamlIdVisualBrushVisual:
      return popValueInto(id);
    case xamlIdPathGeometry: {
      xamlNode* g = ctx->topNode();
      if (!g) return false;
      // Buffered figures are ignored if the geometry already has figures of its own, and a
      // geometry with none at all is accepted. This must come before the node is handed to a
      // dictionary, because that takes it off the stack.
      if (!hasProperty(xamlIdPathFigure, g) && ctx->figures().length() != 0 && !setPathData(ctx, g)) {
        cmnErrorLog::Add(2, 1, 1, kEnd, "%ls[%u]: Failed to add figure data to geometry", ctx->partName(), ctx->line());
        return false;
      }
      if (g->isResource()) return _addResource(ctx, g, true);
      return true;
    }
    case xamlIdPathFigure: {
      xamlFigureRec_t fig;
      memcpy(&fig, ctx->figures().cursor(), sizeof fig);
      // Advancing the length is what commits the figure. One without segments is dropped and its
      // record space reused; its start point stays in the buffer, but no segment refers to it.
      if (fig.segmentCount) ctx->figures().setLength(ctx->figures().length() + sizeof fig);
      return true;
    }
    case xamlIdLinearGradientBrushGradientStops:
    case xamlIdRadialGradientBrushGradientStops:
      if (!setStops(ctx, ctx->topNode())) {
        cmnErrorLog::Add(2, 1, 1, kEnd, "%ls[%u]: Failed to set stops in gradient brush", ctx->partName(), ctx->line());
        return false;
      }
      return true;
    case xamlIdLinearGradientBrush:
    case xamlIdRadialGradientBrush: {
      xamlNode* b = ctx->topNode();
      if (!b) return false;
      const uint32_t stops = id == xamlIdLinearGradientBrush ? xamlIdLinearGradientBrushGradientStops
                                                             : xamlIdRadialGradientBrushGradientStops;
      bool ok = true;
      // The stops may have come from attributes or from a stops element; a brush with neither
      // fails the parse.
      if (!hasProperty(stops, b)) {
        cmnErrorLog::Add(2, 1, 1, kEnd, "%ls[%u]: Gradient brush has no stops", ctx->partName(), ctx->line());
        ok = false;
      }
      // _addResource stands first in the condition so that it runs even when ok is already false
      // and the brush leaves the stack either way.
      if (b->isResource()) ok = _addResource(ctx, b, false) && ok;
      return ok;
    }
    case xamlIdSolidColorBrush:
    case xamlIdImageBrush:
    case xamlIdVisualBrush:
    case xamlIdMatrixTransform: {
      xamlNode* n = ctx->topNode();
      // A brush or matrix from a dictionary is filed there; any other stays on top until its
      // property element closes.
      if (n && n->isResource()) return _addResource(ctx, n, false);
      return true;
    }
    // Segments and stops were stored at their opening tags. A dictionary stays on the stack,
    // either as the root or as the value of a Resources property.
    default:
      return true;
  }
}

// ---- Parse entries --------------------------------------------------------------------------------

xamlNode* xamlFactory::parseFixedPage(xmlReader& reader, opcPart* page, bool headerOnly) {
  try {
    xamlStParse ctx(this, page, &reader, xamlStParse::modePage | (headerOnly ? xamlStParse::modeHeaderOnly : 0u),
                    m_services);
    const int r = m_services->parseFiltered(reader, page, *this, &ctx);
    // A pause is accepted only when the header was asked for; a full parse also needs the root's
    // end tag to have been seen.
    const bool complete = r == xmlReader::parseComplete && ctx.m_rootClosed;
    const bool header = headerOnly && r == xmlReader::parsePaused;
    // The end tags have led slot 0 back to the page and attached or filed the other nodes, so
    // exactly one entry must remain.
    if ((complete || header) && ctx.m_nodes.size() == 1 && ctx.m_nodes[0]->type() == xamlIdFixedPage) {
      xamlNode* root = ctx.m_nodes[0];
      // Emptying the stack passes ownership to the caller; otherwise the state's destructor would
      // delete the page on return.
      ctx.m_nodes.clear();
      return root;
    }
    // A parseFailed result returns null without this message, which is meant for input that ended
    // without a complete page.
    if (r != xmlReader::parseFailed)
      cmnErrorLog::Add(2, 1, 1, "xamlFactory::parseFixedPage", "%ls: Missing FixedPage element, or element not closed",
                       ctx.partName());
  } catch (const std::exception&) {
  }
  return nullptr;
}

// Parses a part whose root is a ResourceDictionary. Mode 0 makes _begin expect that root instead
// of a FixedPage, and there is no header form, so only a complete parse counts. Returns null on
// failure, after which the state's destructor frees the partial result.
xamlResourceDictionary* xamlFactory::parseResourceDictionary(xmlReader& reader, opcPart* part) {
  try {
    xamlStParse ctx(this, part, &reader, 0, m_services);
    const int r = m_services->parseFiltered(reader, part, *this, &ctx);
    if (r == xmlReader::parseComplete && ctx.m_rootClosed && ctx.m_nodes.size() == 1 &&
        ctx.m_nodes[0]->type() == xamlIdResourceDictionary) {
      auto* root = static_cast<xamlResourceDictionary*>(ctx.m_nodes[0]);
      // As with a page, the dictionary now belongs to the caller and must be off the stack before
      // the state is destroyed.
      ctx.m_nodes.clear();
      return root;
    }
    if (r != xmlReader::parseFailed)
      cmnErrorLog::Add(2, 1, 1, "xamlFactory::parseResourceDictionary",
                       "%ls: Missing ResourceDictionary element, or element not closed", ctx.partName());
  } catch (const std::exception&) {
  }
  return nullptr;
}
