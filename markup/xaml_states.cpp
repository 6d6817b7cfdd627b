/*
 * Holds the working parts of the tree-walker states. The clone state resolves resource keys
 * through its stack of dictionaries, and the optimiser state inherits that. The draw state keeps
 * font faces referenced until it is destroyed. The write state formats attribute values in one
 * shared text buffer and gathers the parts to be named in the next LastRef attribute.
 */
#include "markup/xaml_states.h"

#include <new>

#include "config/cfg_base.h"
#include "fonts/faces/font.h"
#include "foundation/opc/opc_package.h"
#include "foundation/opc/opc_part.h"
#include "foundation/xml/xml_name.h"
#include "foundation/xml/xml_namespace.h"
#include "markup/xaml_node.h"
#include "markup/xaml_resource_dictionary.h"
#include "raster/pixel_format.h"

// ---- Scopes ---------------------------------------------------------------------------------------

xamlNode* xamlStClone::findResource(const char16_t* key) const {
  // Counts down from the last scope pushed, so an inner key hides the same key further out. The
  // test comes before the decrement, which keeps the unsigned index from wrapping on an empty
  // stack.
  for (size_t i = m_scopes.size(); i-- > 0;)
    if (xamlNode* n = m_scopes[i]->find(key)) return n;
  return nullptr;
}

xamlNode* xamlStClone::findBrush(const char16_t* key) const {
  xamlNode* n = findResource(key);
  if (!n) return nullptr;
  // A new brush type has to be listed here, or references to it resolve to null.
  switch (n->type()) {
    case xamlIdSolidColorBrush:
    case xamlIdImageBrush:
    case xamlIdVisualBrush:
    case xamlIdLinearGradientBrush:
    case xamlIdRadialGradientBrush:
      return n;
    default:
      return nullptr;
  }
}

xamlNode* xamlStClone::findGeometry(const char16_t* key) const {
  xamlNode* n = findResource(key);
  return n && n->type() == xamlIdPathGeometry ? n : nullptr;
}

xamlNode* xamlStClone::findMatrix(const char16_t* key) const {
  xamlNode* n = findResource(key);
  return n && n->type() == xamlIdMatrixTransform ? n : nullptr;
}

// ---- Optimiser and draw states --------------------------------------------------------------------

xamlStOptimizeBase::xamlStOptimizeBase(xamlFactory* factory, const cfgBase* config)
    : m_config(config), m_factory(factory) {}

xamlStOptimize::xamlStOptimize(xamlFactory* factory, qzrColorMgr* colors, const cfgBase* config, qzrMemMgr* memory,
                               xpsPage* page, ptTicket* ticket, const xamlRect_t& pageBox)
    : xamlStOptimizeBase(factory, config),
      m_colors(colors),
      m_memory(memory),
      m_pageBox(pageBox),
      m_page(page),
      m_ticket(ticket) {}

// For an identity the old coefficients stay in m_device behind the flag, so readers must test
// identity before they use them.
void xamlStOptimize::setDeviceMatrix(const xamlMatrix_t& m) noexcept {
  if (m.identity)
    m_device.identity = true;
  else
    m_device = m;
}

// Members are initialised in the order of their declaration, so m_maskFormat must stay declared
// ahead of m_clips, which is built from it.
xamlStDraw::xamlStDraw(qzrColorMgr* colors, qzrMemMgr* memory, qzrOut* output, const cfgBase* config, xpsPage* page,
                       ptTicket* ticket)
    : m_memory(memory),
      m_colors(colors),
      m_output(output),
      m_config(config),
      m_page(page),
      m_ticket(ticket),
      m_maskFormat(xamlMaskFormat()),
      m_clips(m_maskFormat) {}

// The fonts are called here, so they must outlive this state.
xamlStDraw::~xamlStDraw() {
  for (HeldFace& h : m_heldFaces) h.font->unrefFace(h.face);
}

void xamlStDraw::holdFace(qzrFont* font, qzrFontFace*& face) noexcept {
  if (!font || !face) return;
  // The search goes by font and not by face: a second run with the same font ends its own
  // reference at once.
  for (const HeldFace& h : m_heldFaces)
    if (h.font == font) {
      font->unrefFace(face);  // the held reference keeps the font locked
      return;
    }
  try {
    m_heldFaces.push_back({font, face});
    // Cleared only after push_back has succeeded, so that the handler below still has the face to
    // release.
    face = nullptr;
  } catch (const std::bad_alloc&) {
    // Without room in the list the face is released now instead of at the end of the side; drawing
    // goes on, only the reuse is lost.
    font->unrefFace(face);
  }
}

const qzrPixelFormat_t* xamlMaskFormat() noexcept {
  // Initialised once, so every caller gets the same address, valid until the program ends.
  static const qzrPixelFormat_t format = [] {
    qzrPixelFormat_t f;
    qzrPixelFormat_t::init(1, {1, 1}, f);
    return f;
  }();
  return &format;
}

// ---- Write state ----------------------------------------------------------------------------------

xamlStWrite::xamlStWrite(uint32_t flags, opcPart* part, opcPackage* package, const cfgBase* config, xmlWriter* writer)
    : m_flags(flags),
      m_part(part),
      m_package(package),
      m_namespaces(package ? &package->namespaces() : nullptr),
      m_config(config),
      m_writer(writer) {}

// m_package is null in a state made this way, so code that uses it must allow for that.
xamlStWrite::xamlStWrite(uint32_t flags, opcPart* part, xmlNamespaceTbl* namespaces, const cfgBase* config,
                         xmlWriter* writer)
    : m_flags(flags), m_part(part), m_package(nullptr), m_namespaces(namespaces), m_config(config), m_writer(writer) {}

xmlNamespace* xamlStWrite::ns(uint32_t index) const { return m_namespaces ? m_namespaces->get(index) : nullptr; }

// Adds whatever m_text holds. The formatters share that buffer, so each one clears it before it
// appends its own value.
xmlAttribute_t* xamlStWrite::addText(xmlAttributes& list, const char16_t* name, xmlNamespace* ns) {
  return list.add(name, ns, m_text.c_str(), false, true);
}

xmlAttribute_t* xamlStWrite::addBoolean(xmlAttributes& list, const char16_t* name, xmlNamespace* ns, bool value) {
  // Both values are literals that live as long as the program, unlike the text in m_text, which
  // the next formatter overwrites.
  return list.add(name, ns, value ? u"true" : u"false", false, false);
}

xmlAttribute_t* xamlStWrite::addFloat(xmlAttributes& list, const char16_t* name, xmlNamespace* ns, float value) {
  m_text.clear();
  m_text.appendFloat(value);
  return addText(list, name, ns);
}

xmlAttribute_t* xamlStWrite::addInteger(xmlAttributes& list, const char16_t* name, xmlNamespace* ns, int32_t value) {
  m_text.clear();
  m_text.appendInt(value);
  return addText(list, name, ns);
}

xmlAttribute_t* xamlStWrite::addString(xmlAttributes& list, const char16_t* name, xmlNamespace* ns,
                                       const char16_t* value) {
  return list.add(name, ns, value, false, true);
}

xmlAttribute_t* xamlStWrite::addPoint(xmlAttributes& list, const char16_t* name, xmlNamespace* ns,
                                      const xamlPoint_t& p) {
  m_text.clear();
  m_text.appendFloat(p.x);
  m_text.appendChar(u',');
  m_text.appendFloat(p.y);
  return addText(list, name, ns);
}

// Writes a corner and a size, not two corners: x0 = 10, y0 = 20, x1 = 110, y1 = 70 gives the
// values 10, 20, 100 and 50.
xmlAttribute_t* xamlStWrite::addBox(xmlAttributes& list, const char16_t* name, xmlNamespace* ns, const xamlRect_t& r) {
  m_text.clear();
  m_text.appendFloat(r.x0);
  m_text.appendChar(u',');
  m_text.appendFloat(r.y0);
  m_text.appendChar(u',');
  m_text.appendFloat(r.x1 - r.x0);
  m_text.appendChar(u',');
  m_text.appendFloat(r.y1 - r.y0);
  return addText(list, name, ns);
}

// The node must not be null, and its key is what a reader will look up: the key "b1" gives
// "{StaticResource b1}".
xmlAttribute_t* xamlStWrite::addResourceRef(xmlAttributes& list, const char16_t* name, xmlNamespace* ns,
                                            xamlNode* node) {
  m_text.clear();
  m_text.append(u"{StaticResource ");
  m_text.append(node->key());
  m_text.appendChar(u'}');
  return addText(list, name, ns);
}

xmlAttribute_t* xamlStWrite::addMatrix(xmlAttributes& list, const char16_t* name, xmlNamespace* ns,
                                       const xamlMatrix_t& m) {
  m_text.clear();
  xamlAppendMatrixText(m_text, m);
  return addText(list, name, ns);
}

// Parts keep the order in which they were first listed, and addLastRef writes their names in that
// order.
void xamlStWrite::listPart(opcPart* part) {
  for (opcPart* p : m_parts)
    if (p == part) return;
  m_parts.push_back(part);
}

// Returns null when nothing is collected or listed. Otherwise the names are joined by a comma and
// a space.
xmlAttribute_t* xamlStWrite::addLastRef(xmlAttributes& list) {
  xmlAttribute_t* a = nullptr;
  if ((m_flags & flagLastRefs) && !m_parts.empty()) {
    m_text.clear();
    for (size_t i = 0; i < m_parts.size(); ++i) {
      if (i) m_text.append(u", ");
      m_text.append(m_parts[i]->name());
    }
    a = addText(list, u"LastRef", ns(12));
  }
  // Done also when the flag is off, so parts listed for one element do not carry over to the next.
  m_parts.clear();
  return a;
}

void xamlAppendMatrixText(cmnString& out, const xamlMatrix_t& m) {
  // The flag is tested first because the coefficients of an identity may be left over from an
  // earlier matrix, as setDeviceMatrix leaves them.
  if (m.identity) {
    out.append(u"1,0,0,1,0,0");
    return;
  }
  const float v[6] = {m.m11, m.m12, m.m21, m.m22, m.dx, m.dy};
  for (int i = 0; i < 6; ++i) {
    if (i) out.appendChar(u',');
    out.appendFloat(v[i]);
  }
}
