/*
 * Builds, edits, measures and writes page markup as trees of xaml nodes. Callers hold plain
 * xamlNode pointers; where FixedPage members are needed, pageOf narrows them and throws for other
 * roots. Included parts go through placeholders: createDeferred makes one, deferredNodes collects
 * them, deferredPart names the part to parse and expandDeferred puts the parsed content in its
 * place. Edits move children between parents instead of copying them, and resources must move with
 * the content that uses them.
 */
#include "filter/xaml_page_markup.h"

#include "foundation/core/error_log.h"
#include <vector>

#include "markup/xaml_canvas.h"
#include "markup/xaml_color.h"
#include "markup/xaml_factory.h"
#include "markup/xaml_fixed_page.h"
#include "markup/xaml_matrix.h"
#include "markup/xaml_node.h"
#include "markup/xaml_path.h"
#include "markup/xaml_path_arrays.h"
#include "markup/xaml_path_geometry.h"
#include "markup/xaml_resource_dictionary.h"
#include "package/configured_package.h"

namespace {

[[noreturn]] void missing(const char* what) {
  throw cmnException("xpsXamlPageMarkup", "%s are not available in the page tree", what);
}

xamlFixedPage* pageOf(xamlNode* node) {
  auto* page = dynamic_cast<xamlFixedPage*>(node);
  if (!page) missing("Roots other than FixedPage elements");
  return page;
}

xpsRect_t rectOf(const xamlRect_t& r) { return {r.x0, r.y0, r.x1, r.y1}; }

// Moves the resources of `from` to `to`; a local dictionary `to` held before is deleted.
void moveResources(xamlFixedPage* to, xamlFixedPage* from) {
  xamlResourceDictionary* d = from->resources();
  xamlResourceDictionary* old = to->resources();
  if (old == d) return;
  // When `from` has no dictionary, `to` ends up with none as well, so this suits only a page whose
  // content all comes from `from`.
  to->setResources(d);
  if (old && !old->isResource()) delete old;
  from->setResources(nullptr);
}

}  // namespace

xamlNode* xpsXamlPageMarkup::parseFixedPage(xmlReader& reader, opcPart* page, bool defer) {
  return m_factory ? m_factory->parseFixedPage(reader, page, defer) : nullptr;
}

xamlNode* xpsXamlPageMarkup::createFixedPage(float width, float height) { return new xamlFixedPage(width, height); }

xamlNode* xpsXamlPageMarkup::createDeferred(const char16_t* partName) { return new xamlFixedPageDeferred(partName); }

void xpsXamlPageMarkup::appendChild(xamlNode* parent, xamlNode* child) { parent->appendChild(child); }

void xpsXamlPageMarkup::deferredNodes(xamlNode* root, std::vector<xamlNode*>& out) {
  xamlNode::iterator it;
  // The placeholders are collected first because expandDeferred deletes them, which would upset a
  // walk still in progress. New entries are added behind what `out` already holds.
  for (xamlNode* n = it.first(root); n; n = it.next())
    if (n->type() == xamlIdFixedPageDeferred) out.push_back(n);
}

const char16_t* xpsXamlPageMarkup::deferredPart(xamlNode* node) {
  auto* d = dynamic_cast<xamlFixedPageDeferred*>(node);
  return d ? d->partName() : nullptr;
}

void xpsXamlPageMarkup::expandDeferred(xamlNode* placeholder, xamlNode* parsed) {
  // This check and the parent check come before the first change, so a throw leaves both trees as
  // they were.
  xamlFixedPage* source = pageOf(parsed);
  xamlNode* parentNode = placeholder->parent();
  if (!parentNode) missing("Placeholders outside a page");
  auto* parent = dynamic_cast<xamlFixedPage*>(parentNode);
  // Alone in a page, the placeholder P gives way to its content directly: [P] becomes [X, Y]. With
  // neighbours, [A, P, B] becomes [A, Canvas(X, Y), B], so the content keeps its place between
  // them.
  if (parent && !placeholder->nextSibling() && !placeholder->previousSibling()) {
    parent->adoptChildren(source);
    moveResources(parent, source);
  } else {
    // Beside other content (or inside a Canvas a layout stage put around it) the expanded content keeps
    // its resources in a Canvas of its own, in the placeholder's place.
    auto* canvas = new xamlCanvas(nullptr, nullptr, 1.0f);
    canvas->adoptChildren(source);
    canvas->setResources(source->resources());
    source->setResources(nullptr);
    parentNode->insertBefore(placeholder, canvas);
  }
  // Detaching first keeps the parent from pointing at a deleted node. The emptied source is
  // deleted too, so the caller must not use `parsed` or the placeholder afterwards.
  placeholder->detach();
  delete placeholder;
  delete source;
}

void xpsXamlPageMarkup::mergeContents(xamlNode* root, xamlNode* sourceNode) {
  xamlFixedPage* source = pageOf(sourceNode);
  // Without resources there is nothing to scope, so the children join root directly. The source is
  // emptied but not deleted, unlike in expandDeferred.
  if (!source->resources()) {
    root->adoptChildren(source);
    return;
  }
  // The source's resources stay in scope of its content only: a Canvas of its own holds both.
  auto* canvas = new xamlCanvas(nullptr, nullptr, 1.0f);
  canvas->adoptChildren(source);
  canvas->setResources(source->resources());
  source->setResources(nullptr);
  root->appendChild(canvas);
}

void xpsXamlPageMarkup::transformContents(xamlNode* root, float angle, float scale, float dx, float dy,
                                          const xpsRect_t& clip) {
  xamlMatrix_t m = xamlMatrix_t::Identity();
  m.rotate(angle);
  m.scale(scale, scale);
  // The translation has to stay last, since it does not commute with the rotation or the scale;
  // those two could swap, as the scale is uniform.
  m.translate(dx, dy);
  const xamlRect_t c{clip.left, clip.top, clip.right, clip.bottom};
  auto* canvas = new xamlCanvas(&m, &c, 1.0f);
  // Adopting must precede appending, or the canvas would be among the children it adopts.
  canvas->adoptChildren(root);
  root->appendChild(canvas);
}

void xpsXamlPageMarkup::wrapContents(xamlNode* root, const float (&v)[6], const xpsRect_t* clip) {
  xamlMatrix_t m = xamlMatrix_t::Identity();
  m.set(v[0], v[1], v[2], v[3], v[4], v[5]);
  m.updateIdentity();
  xamlRect_t c{};
  if (clip) c = {clip->left, clip->top, clip->right, clip->bottom};
  // A null clip is passed on as null, since the zeroed c would be an empty rectangle rather than
  // no clip.
  auto* canvas = new xamlCanvas(&m, clip ? &c : nullptr, 1.0f);
  canvas->adoptChildren(root);
  root->appendChild(canvas);
}

void xpsXamlPageMarkup::setPageSize(xamlNode* root, float width, float height) {
  pageOf(root)->setPageSize(width, height);
}

void xpsXamlPageMarkup::appendStroke(xamlNode* root, const float* xy, uint32_t figures, uint32_t points, bool closed,
                                     float width, float dash) {
  if (!m_factory) missing("Paths without a factory");
  std::vector<xamlFigure_t> f(figures);
  std::vector<xamlSegment_t> s(figures);
  std::vector<xamlPoint_t> p(size_t(figures) * points);
  for (uint32_t i = 0; i < figures; ++i) {
    f[i] = xamlFigure_t{};
    f[i].flags = closed ? xamlFigureClosed : 0;
    f[i].firstSegment = i;
    f[i].segmentCount = 1;
    s[i] = xamlSegment_t{};
    s[i].kind = xamlSegLine;
    s[i].flags = xamlSegStroked;
    // Points lie figure by figure in xy, and each figure is a single line segment. With 2 figures
    // of 3 points, xy holds 12 floats and figure 1 starts at point 3.
    s[i].firstPoint = i * points;
    s[i].word = points;
  }
  for (size_t k = 0; k < p.size(); ++k) p[k] = xamlPoint_t{xy[2 * k], xy[2 * k + 1]};
  xamlPath::Record r;
  try {
    r.data = new xamlGeometry(figures, f.data(), figures, s.data(), uint32_t(p.size()), p.data(), xamlFillNonZero);
    xamlColor_t black{};
    black.value.flags = qzrColorValue_t::fl8 | qzrColorValue_t::flReversed;
    black.value.count = 3;
    black.value.alpha = 1.0f;
    r.stroke = m_factory->createSolidColorBrush(black, 1.0f);
    r.thickness = width;
    if (dash > 0.0f) r.dashes = new std::vector<float>{dash, dash};
  } catch (...) {
    // If a later allocation throws, this drops what r already holds, such as the geometry.
    r.release();
    throw;
  }
  auto* path = new xamlPath(r);
  path->setInserted();
  root->appendChild(path);
}

xpsRect_t xpsXamlPageMarkup::turnedBounds(const xpsRect_t& rect, float angle) {
  xamlMatrix_t m = xamlMatrix_t::Identity();
  // Nothing shifts the rectangle back after the turn about the origin, so the result can have
  // negative coordinates.
  m.rotate(angle);
  xamlRect_t r{rect.left, rect.top, rect.right, rect.bottom};
  m.transformRect(r);
  return {r.x0, r.y0, r.x1, r.y1};
}

void xpsXamlPageMarkup::pageSize(xamlNode* root, float& width, float& height) {
  xamlFixedPage* page = pageOf(root);
  width = page->width();
  height = page->height();
}

xpsRect_t xpsXamlPageMarkup::contentBox(xamlNode* root) { return rectOf(pageOf(root)->contentBox()); }

xpsRect_t xpsXamlPageMarkup::bleedBox(xamlNode* root) { return rectOf(pageOf(root)->bleedBox()); }

xamlNode* xpsXamlPageMarkup::copy(xamlNode* node) { return node ? node->copy() : nullptr; }

void xpsXamlPageMarkup::destroy(xamlNode* node) { delete node; }

bool xpsXamlPageMarkup::writeFixedPage(xamlNode* root, xmlWriter& writer, opcPart* page, opcPackage* destination) {
  // The configuration is that of the destination package, not of the package `page` belongs to.
  return pageOf(root)->writePart(&writer, page, destination, xpsPackageConfig(destination));
}

xamlResourceDictionary* xpsXamlPageMarkup::createResourceDictionary(opcPart* part) {
  return m_factory ? m_factory->createResourceDictionary(part) : nullptr;
}

xamlResourceDictionary* xpsXamlPageMarkup::parseResourceDictionary(xmlReader& reader, opcPart* part) {
  return m_factory ? m_factory->parseResourceDictionary(reader, part) : nullptr;
}

bool xpsXamlPageMarkup::writeResourceDictionary(xamlResourceDictionary* dictionary, xmlWriter& writer, opcPart* part,
                                                opcPackage* destination) {
  // A null dictionary answers false, while writeFixedPage throws for a wrong root.
  return dictionary && dictionary->writePart(&writer, part, destination, xpsPackageConfig(destination));
}

void xpsXamlPageMarkup::destroy(xamlResourceDictionary* dictionary) { delete dictionary; }
