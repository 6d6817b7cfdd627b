#include "filter/xaml_page_markup.h"

#include "foundation/core/error_log.h"
#include "markup/xaml_factory.h"
#include "markup/xaml_matrix.h"
#include "markup/xaml_node.h"
#include "markup/xaml_resource_dictionary.h"
#include "package/configured_package.h"

namespace {

[[noreturn]] void missing(const char* what) {
  throw cmnException("xpsXamlPageMarkup", "%s are not available in the page tree", what);
}

}  // namespace

xamlNode* xpsXamlPageMarkup::parseFixedPage(xmlReader& reader, opcPart* page, bool defer) {
  return m_factory ? m_factory->parseFixedPage(reader, page, defer) : nullptr;
}

xamlNode* xpsXamlPageMarkup::createFixedPage(float, float) { missing("FixedPage elements"); }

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

void xpsXamlPageMarkup::expandDeferred(xamlNode*, xamlNode*) { missing("Canvas elements"); }

void xpsXamlPageMarkup::mergeContents(xamlNode*, xamlNode*) { missing("Canvas elements"); }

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

void xpsXamlPageMarkup::pageSize(xamlNode*, float&, float&) { missing("FixedPage elements"); }

xpsRect_t xpsXamlPageMarkup::contentBox(xamlNode*) { missing("FixedPage elements"); }

xpsRect_t xpsXamlPageMarkup::bleedBox(xamlNode*) { missing("FixedPage elements"); }

xamlNode* xpsXamlPageMarkup::copy(xamlNode* node) { return node ? node->copy() : nullptr; }

void xpsXamlPageMarkup::destroy(xamlNode* node) { delete node; }

bool xpsXamlPageMarkup::writeFixedPage(xamlNode*, xmlWriter&, opcPart*, opcPackage*) { missing("FixedPage elements"); }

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
