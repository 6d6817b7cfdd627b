#include "filter/xaml_page_markup.h"

#include "foundation/core/error_log.h"
#include "markup/xaml_factory.h"
#include "markup/xaml_fixed_page.h"
#include "markup/xaml_matrix.h"
#include "markup/xaml_node.h"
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
  for (xamlNode* n = it.first(root); n; n = it.next())
    if (n->type() == xamlIdFixedPageDeferred) out.push_back(n);
}

const char16_t* xpsXamlPageMarkup::deferredPart(xamlNode* node) {
  auto* d = dynamic_cast<xamlFixedPageDeferred*>(node);
  return d ? d->partName() : nullptr;
}

void xpsXamlPageMarkup::expandDeferred(xamlNode* placeholder, xamlNode* parsed) {
  xamlFixedPage* source = pageOf(parsed);
  // With siblings the content goes into a Canvas of its own, which the tree does not build yet.
  if (placeholder->nextSibling() || placeholder->previousSibling()) missing("Canvas elements");
  xamlFixedPage* parent = dynamic_cast<xamlFixedPage*>(placeholder->parent());
  if (!parent) missing("Canvas elements");
  parent->adoptChildren(source);
  moveResources(parent, source);
  placeholder->detach();
  delete placeholder;
  delete source;
}

void xpsXamlPageMarkup::mergeContents(xamlNode* root, xamlNode* sourceNode) {
  xamlFixedPage* source = pageOf(sourceNode);
  // A source with resources keeps them in a Canvas of its own, which the tree does not build yet.
  if (source->resources()) missing("Canvas elements");
  root->adoptChildren(source);
}

void xpsXamlPageMarkup::transformContents(xamlNode*, float, float, float, float, const xpsRect_t&) {
  missing("Canvas elements");
}

xpsRect_t xpsXamlPageMarkup::turnedBounds(const xpsRect_t& rect, float angle) {
  xamlMatrix_t m = xamlMatrix_t::Identity();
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
  return dictionary && dictionary->writePart(&writer, part, destination, xpsPackageConfig(destination));
}

void xpsXamlPageMarkup::destroy(xamlResourceDictionary* dictionary) { delete dictionary; }
