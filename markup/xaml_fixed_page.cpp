/*
 * Turns FixedPage markup into a page node, draws the page band by band and writes it back as
 * markup. The parsing constructor gathers the attributes in a temporary record and fits the boxes
 * to the page size; write() goes the other way and leaves out boxes that equal the page. Many of
 * the other methods pass a request on to the child list, some with the resource dictionary beside
 * it. m_box, rebuilt by intersectBox as the union of the child boxes, limits drawing and must be
 * current before draw(). Drawing uses up the tree, so whatever else needs the children has to come
 * first.
 */
#include "markup/xaml_fixed_page.h"

#include <cmath>
#include <cstddef>
#include <exception>

#include "config/cfg_base.h"
#include "foundation/core/error_log.h"
#include "foundation/opc/opc_package.h"
#include "foundation/opc/opc_part.h"
#include "foundation/xml/xml_name.h"
#include "foundation/xml/xml_uris.h"
#include "foundation/xml/xml_writer.h"
#include "markup/xaml_attributes.h"
#include "markup/xaml_parse.h"
#include "markup/xaml_resource_dictionary.h"
#include "markup/xaml_states.h"

namespace {

// Target of the attribute parser, which stores each value through the offsets in kPageEntries; a
// field's type has to match the parse function of its entry.
struct PageRecord {
  xamlRect_t bleed;
  xamlRect_t content;
  float width;
  float height;
  const char16_t* lang;
};

const xamlAttribute_t kPageEntries[] = {
    {u"Width", -1, 0, xamlAttribute_t::flagRequired, offsetof(PageRecord, width), xamlAttribute_t::ParseGEOne},
    {u"Height", -1, 1, xamlAttribute_t::flagRequired, offsetof(PageRecord, height), xamlAttribute_t::ParseGEOne},
    {u"ContentBox", -1, 2, 0, offsetof(PageRecord, content), xamlAttribute_t::ParseBox},
    {u"BleedBox", -1, 3, 0, offsetof(PageRecord, bleed), xamlAttribute_t::ParseBox},
    {u"lang", xmlNsXml, 4, xamlAttribute_t::flagRequired, offsetof(PageRecord, lang), xamlAttribute_t::ParseLang},
    {u"Name", -1, 5, xamlAttribute_t::flagTolerated, 0, nullptr},
};
// Six entries; 0x13 has bits 0, 1 and 4 set, the indices of the required Width, Height and lang.
// The same numbering gives the masks 0x4 (ContentBox) and 0x8 (BleedBox) tested in the
// constructor, so renumbering an entry means changing them too.
const xamlAttributes_t kPageGrammar = {6, 0x13, kPageEntries};

// The negated form makes a NaN coordinate count as a difference.
bool differs(const xamlRect_t& a, const xamlRect_t& b) {
  return !(std::fabs(a.x0 - b.x0) < xamlEpsilon && std::fabs(a.y0 - b.y0) < xamlEpsilon &&
           std::fabs(a.x1 - b.x1) < xamlEpsilon && std::fabs(a.y1 - b.y1) < xamlEpsilon);
}

}  // namespace

xamlFixedPage::xamlFixedPage(xamlStParse* ctx, const xmlAttributes& attributes) : xamlContainerNode(xamlIdFixedPage) {
  PageRecord rec{{0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0, nullptr};
  uint32_t seen = 0;
  if (!kPageGrammar.parse(ctx, attributes, &rec, &seen))
    throw cmnException("xamlFixedPage::xamlFixedPage", "Parse failure; uri: %ls", ctx->partName());
  m_width = rec.width;
  m_height = rec.height;
  m_lang = rec.lang ? rec.lang : u"";
  const xamlRect_t page{0, 0, m_width, m_height};
  if (seen & 0x4) {
    const xamlRect_t& c = rec.content;
    // Edges lying on the page border are valid, and the negation makes a NaN coordinate fail the
    // test.
    if (!(c.x0 >= 0 && c.y0 >= 0 && c.x1 <= m_width && c.y1 <= m_height))
      cmnErrorLog::Add(5, 1, 2, "xamlFixedPage::xamlFixedPage", "%ls[%u]: Invalid content box; box: (%g, %g, %g, %g)",
                       ctx->partName(), ctx->line(), double(c.x0), double(c.y0), double(c.x1), double(c.y1));
    m_content = c;
  } else {
    m_content = page;
  }
  const xamlRect_t& b = rec.bleed;
  // A bleed box counts only if it encloses the whole page; otherwise the page replaces it without
  // a report. On an 800 x 600 page (-10, -10, 810, 610) is kept, while (0, 0, 790, 600) gives way
  // to (0, 0, 800, 600).
  m_bleed = (seen & 0x8) && b.x0 <= 0 && b.y0 <= 0 && b.x1 >= m_width && b.y1 >= m_height ? b : page;
}

xamlFixedPage::xamlFixedPage(float width, float height)
    : xamlContainerNode(xamlIdFixedPage), m_bleed{0, 0, width, height}, m_content{0, 0, width, height},
      m_width(width), m_height(height), m_lang(u"en-US") {
  m_box = {0, 0, 0, 0};
}

xamlFixedPage::~xamlFixedPage() {
  deleteChildren();  // children may refer to the resources
  // A shared dictionary gives back the reference taken in setResources or copy; a private one
  // belongs to the page and dies with it.
  if (m_resources) {
    if (m_resources->isResource())
      m_resources->release();
    else
      delete m_resources;
  }
}

// Both boxes fall back to the new page, so earlier bleed and content values are lost. Children and
// m_box are not rescaled.
void xamlFixedPage::setPageSize(float width, float height) noexcept {
  m_width = width;
  m_height = height;
  m_bleed = m_content = {0, 0, width, height};
}

void xamlFixedPage::setResources(xamlResourceDictionary* d) {
  if (m_resources && m_resources->isResource()) m_resources->release();
  m_resources = d;
  // The page holds its own reference to a shared dictionary. A private one gets no reference: the
  // page takes ownership and its destructor deletes it.
  if (d && d->isResource()) d->addRef();
}

// ---- Node slots -----------------------------------------------------------------------------------

bool xamlFixedPage::collectPageParts(xamlPartCollector* collector) {
  if (m_resources && !m_resources->collectRemotePart(collector)) return false;
  for (xamlNode* c = m_first; c; c = c->nextSibling())
    if (!c->collectPageParts(collector)) return false;
  return true;
}

xamlRect_t& xamlFixedPage::computeBounds(const xamlMatrix_t& m, const xamlRect_t& clip, xamlRect_t& out) {
  return boundChildren(m, clip, out);
}

// Deep copy of the page; clone() yields nullptr for this class. The private constructor starts
// with no resources, so the handler can delete a half-built copy at any step.
xamlNode* xamlFixedPage::copy() {
  auto* p = new xamlFixedPage();
  try {
    p->m_bleed = m_bleed;
    p->m_content = m_content;
    p->m_width = m_width;
    p->m_height = m_height;
    p->m_lang = m_lang;
    xamlStClone st;
    if (m_resources) {
      if (m_resources->isResource()) {
        p->m_resources = m_resources;
        m_resources->addRef();
      } else {
        p->m_resources = static_cast<xamlResourceDictionary*>(m_resources->clone(&st));
      }
      // Pushed before the children are cloned, so the state already holds the copy's dictionary
      // when they are.
      st.push(p->m_resources);
    }
    for (xamlNode* c = m_first; c; c = c->nextSibling()) p->appendChild(c->clone(&st));
  } catch (...) {
    delete p;
    throw;
  }
  return p;
}

void xamlFixedPage::pruneChildren(const xamlRect_t& r) { pruneChildList(r); }

void xamlDrawChildren(xamlNode* container, const qzrRect_t& band, xamlStDraw* state, qzrBitmap* accumulator,
                      qzrBitmap* bandBitmap) {
  const xamlRect_t q{float(band.left), float(band.top), float(band.right), float(band.bottom)};
  const qzrRect_t& rem = state->m_remaining;
  for (xamlNode* c = container->firstChild(); c;) {
    // Taken now because the child may be deleted below.
    xamlNode* next = c->nextSibling();
    const xamlRect_t& b = c->box();
    xamlRect_t i;
    b.intersection(q, i);
    if (!i.isEmpty()) {
      qzrRect_t r;
      qzrRectSetCoveringClamped(r, i);
      c->draw(r, state, accumulator, bandBitmap);
    }
    // Drawn for the last time when no later band reaches it.
    if (b.x0 >= float(rem.right) || float(rem.left) >= b.x1 || b.y0 >= float(rem.bottom) || float(rem.top) >= b.y1) {
      c->detach();
      delete c;
    }
    c = next;
  }
}

void xamlFixedPage::draw(const qzrRect_t& band, xamlStDraw* state, qzrBitmap* accumulator, qzrBitmap* bandBitmap) {
  qzrRect_t q;
  qzrRectSetCoveringClamped(q, m_box);
  qzrRectIntersect(q, band);
  // Called without testing q for emptiness, so finished children are still deleted when the band
  // misses the page content.
  xamlDrawChildren(this, q, state, accumulator, bandBitmap);
}

bool xamlFixedPage::prepareBrushes(xamlStOptimize* state) {
  for (xamlNode* c = m_first; c; c = c->nextSibling())
    if (!c->prepareBrushes(state)) return false;
  return true;
}

void xamlFixedPage::privatizeResources(uint32_t mask) {
  if (!(mask & contentFlags(false))) return;
  // The flags let whole subtrees without matching content be skipped.
  for (xamlNode* c = m_first; c; c = c->nextSibling())
    if (c->contentFlags(false) & mask) c->privatizeResources(mask);
}

void xamlFixedPage::collectSubtreeParts(xamlStWrite* state) {
  if (m_resources) m_resources->collectSubtreeParts(state);
  for (xamlNode* c = m_first; c; c = c->nextSibling()) c->collectSubtreeParts(state);
}

void xamlFixedPage::collectResources(TrackSet& used) {
  for (xamlNode* c = m_first; c; c = c->nextSibling()) c->collectResources(used);
  // The children have added their entries to the set by the time a private dictionary sees it; a
  // shared one is not entered.
  if (m_resources && !m_resources->isResource()) m_resources->collectResources(used);
}

// The union of the children's flags is cached in m_flags. Zero doubles as "not computed", so a
// page without flagged content asks its children on each call. After a change below the page, pass
// true to drop the cached value here and in the children.
uint16_t xamlFixedPage::contentFlags(bool recompute) {
  if (recompute) m_flags &= ~static_cast<uint32_t>(xamlNodeContentMask);
  if (!(m_flags & xamlNodeContentMask)) {
    uint16_t f = 0;
    for (xamlNode* c = m_first; c; c = c->nextSibling()) f |= c->contentFlags(recompute);
    setContentFlags(f);
  }
  return static_cast<uint16_t>(m_flags & xamlNodeContentMask);
}

void xamlFixedPage::bakeTransform(const xamlMatrix_t& m) {
  for (xamlNode* c = m_first; c; c = c->nextSibling()) c->bakeTransform(m);
  if (!m.identity && !m_box.isEmpty()) m.transformRect(m_box);
}

// Ignores the incoming rectangle and does not recurse: the child boxes must be up to date already.
xamlRect_t& xamlFixedPage::intersectBox(const xamlRect_t&, xamlRect_t& out) {
  m_box = xamlRect_t::empty();
  for (xamlNode* c = m_first; c; c = c->nextSibling()) m_box.unite(c->box());
  out = m_box;
  return out;
}

// ---- Writing --------------------------------------------------------------------------------------

bool xamlFixedPage::writePart(xmlWriter* writer, opcPart* part, xmlNamespaceTbl* namespaces, const cfgBase* config) {
  try {
    xamlStWrite st(xamlStWrite::flagLastRefs, part, namespaces, config, writer);
    // Set before write() begins the root element.
    writer->setDefaultNamespace(st.ns(xmlNsXps));
    return write(&st);
  } catch (const std::exception&) {
    return false;
  }
}

bool xamlFixedPage::writePart(xmlWriter* writer, opcPart* part, opcPackage* context, const cfgBase* config) {
  return writePart(writer, part, context ? &context->namespaces() : nullptr, config);
}

bool xamlFixedPage::write(xamlStWrite* st) {
  try {
    xmlNamespace* fixed = st->ns(xmlNsXps);
    // Without a config the private markup namespaces stay out, leaving the last two slots of
    // declare null.
    const bool lastRef = st->m_config && st->m_config->hasLastRef();
    xmlNamespace* declare[4] = {fixed, st->ns(xmlNsResourceKey), lastRef ? st->ns(xmlNsMarkupCompatibility) : nullptr,
                                lastRef ? st->ns(xmlNsPrivateMarkup) : nullptr};
    xmlAttributes attrs(8);
    // Ignorable lets a consumer that does not know the private namespace skip its markup instead
    // of rejecting the page.
    if (lastRef) st->addString(attrs, u"Ignorable", st->ns(xmlNsMarkupCompatibility), xmlPrefixPrivate);
    st->addFloat(attrs, u"Width", nullptr, m_width);
    st->addFloat(attrs, u"Height", nullptr, m_height);
    const xamlRect_t page{0, 0, m_width, m_height};
    // An omitted box reads back as the page rectangle, so leaving it out loses nothing beyond
    // differences under xamlEpsilon.
    if (differs(m_content, page)) st->addBox(attrs, u"ContentBox", nullptr, m_content);
    if (differs(m_bleed, page)) st->addBox(attrs, u"BleedBox", nullptr, m_bleed);
    if (!m_lang.empty()) st->addString(attrs, u"lang", st->ns(xmlNsXml), m_lang.c_str());
    xmlWriter* w = st->m_writer;
    if (!w->beginElement(u"FixedPage", fixed, std::span<xmlNamespace* const>(declare, 4), &attrs)) return false;
    // Resources precede the children that may refer to them.
    if (m_resources) {
      if (!w->beginElement(u"FixedPage.Resources", fixed) || !m_resources->write(st) ||
          !w->endElement(u"FixedPage.Resources", fixed))
        return false;
    }
    for (xamlNode* c = m_first; c; c = c->nextSibling())
      if (!c->write(st)) return false;
    return w->endElement(u"FixedPage", fixed);
  } catch (const std::exception&) {
    return false;
  }
}
