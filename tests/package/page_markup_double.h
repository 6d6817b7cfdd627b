// A page markup for the tests of the page parts, standing in for the FixedPage and Canvas elements: pages,
// canvases, paths and deferred-content placeholders as real tree nodes (parent, sibling and child links of
// the element tree), read from a small markup by their own consumer, written back as markup, and counted.
//   <FixedPage Width= Height= Res=>  <Canvas Name= Res=>  <Path Name= Ref=>
// Res names a resource dictionary by a label; Ref names a related part, which the parse marks (a part
// whose mark count is 0 is not the page's and fails the parse).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/core/error_log.h"
#include "foundation/opc/opc_package.h"
#include "foundation/opc/opc_part.h"
#include "foundation/opc/opc_part_cache.h"
#include "foundation/opc/opc_part_managed.h"
#include "foundation/xml/xml_namespace.h"
#include "foundation/xml/xml_reader.h"
#include "foundation/xml/xml_writer.h"
#include "markup/xaml_factory.h"
#include "markup/xaml_matrix.h"
#include "markup/xaml_node.h"
#include "markup/xaml_resource_dictionary.h"
#include "package/page_markup.h"

namespace pagetest {

// One class stands for every kind of node, told apart by m_type. A parent owns its children, so
// destroying a node destroys its subtree, and s_live moves by one with each construction and
// destruction: comparing it before and after a piece of work shows a leaked node.
class Node : public xamlContainerNode {
 public:
  Node(uint32_t type, std::u16string name) : xamlContainerNode(type), name(std::move(name)) { ++s_live; }
  ~Node() override {
    // Children die with their parent, so code that wants to keep them must move them out first, as
    // expandDeferred and mergeContents do with adoptChildren.
    deleteChildren();
    --s_live;
  }
  xamlNode* clone(xamlStClone*) override { return copy(); }
  // Copies the whole subtree recursively; the result has no parent and belongs to the caller. The
  // ref goes along as plain text, so copying leaves the mark count of the part it names unchanged.
  xamlNode* copy() override {
    auto* n = new Node(m_type, name);
    n->width = width, n->height = height, n->res = res, n->ref = ref, n->transform = transform, n->clipRect = clipRect;
    for (xamlNode* c = m_first; c; c = c->nextSibling()) n->appendChild(c->copy());
    return n;
  }
  bool write(xamlStWrite*) override { return false; }

  // The tree as text: Kind(name)[res]{children}.
  std::string text() const {
    static const char* kinds[] = {"Page", "Canvas", "Path", "Deferred"};
    // Any type other than the first three prints as Deferred, so a wrongly typed node would show
    // up under that name.
    const char* kind = m_type == xamlIdFixedPage ? kinds[0] : m_type == xamlIdCanvas ? kinds[1]
                       : m_type == xamlIdPath ? kinds[2] : kinds[3];
    std::string s = kind;
    if (!name.empty()) s += "(" + narrow(name) + ")";
    if (!res.empty()) s += "[" + narrow(res) + "]";
    // The transform set by transformContents adds a part in angle brackets, as in Canvas<r90 s0.5
    // t528,0>. Neither ref nor clipRect appears in the text, so a test has to read those fields
    // directly.
    if (!transform.empty()) s += "<" + transform + ">";
    if (m_first) {
      s += "{";
      for (xamlNode* c = m_first; c; c = c->nextSibling()) s += (c == m_first ? "" : ",") + static_cast<Node*>(c)->text();
      s += "}";
    }
    return s;
  }
  // Narrows unit by unit without any encoding, which keeps the text intact for ASCII names and
  // labels but not beyond.
  static std::string narrow(const std::u16string& w) { return std::string(w.begin(), w.end()); }

  // For a deferred placeholder, name is the name of the part to parse later. After a parse, ref
  // holds the resolved part name and not the attribute's relative text.
  std::u16string name, res, ref;
  float width = 0, height = 0;
  std::string transform;
  xpsRect_t clipRect;
  static inline int s_live = 0;
};

// Trees it returns belong to the caller, who ends them with destroy or hands them to
// expandDeferred, which consumes them. The parse counters let a test tell a repeated load from one
// that was skipped.
class Markup : public xpsPageMarkup {
 public:
  int parses = 0;
  std::vector<std::u16string> parsedParts;  // the part each parse read, in order

  // Counted and recorded before parsing, so failed parses show in the counters too. With defer the
  // result is the root alone, with its size and resource label; otherwise it is the full tree.
  xamlNode* parseFixedPage(xmlReader& reader, opcPart* page, bool defer) override {
    ++parses;
    parsedParts.push_back(reader.name());
    Consumer c{page, defer};
    const int r = reader.parse(c);
    // An empty stack means that no root was ever opened. A paused reader is a success just for a
    // deferred parse, where the consumer asked for the pause itself. On failure the partial tree
    // hangs from c.root, so deleting that frees it whole.
    if (c.failed || c.stack.empty() || !(r == xmlReader::parseComplete || (defer && r == xmlReader::parsePaused))) {
      delete c.root;
      return nullptr;
    }
    return c.root;
  }
  xamlNode* createFixedPage(float w, float h) override {
    auto* n = new Node(xamlIdFixedPage, u"");
    n->width = w, n->height = h;
    return n;
  }
  // The part name travels in the node's name field; deferredPart returns a pointer into it, which
  // is valid while the placeholder lives.
  xamlNode* createDeferred(const char16_t* part) override { return new Node(xamlIdFixedPageDeferred, part); }
  void appendChild(xamlNode* parent, xamlNode* child) override { parent->appendChild(child); }
  // Appends to out without clearing it, and changes nothing in the tree, so the placeholders can
  // be expanded after the walk has ended.
  void deferredNodes(xamlNode* root, std::vector<xamlNode*>& out) override {
    xamlNode::iterator it;
    for (xamlNode* n = it.first(root); n; n = it.next())
      if (n->type() == xamlIdFixedPageDeferred) out.push_back(n);
  }
  const char16_t* deferredPart(xamlNode* n) override { return static_cast<Node*>(n)->name.c_str(); }
  // Puts the parsed content where the placeholder stood and consumes both arguments. The
  // placeholder must have a parent. In Page{Canvas[resA]{Deferred(a)},Deferred(b)}, a is an only
  // child, so its paths go straight into the existing Canvas; b has a sibling, so its paths get a
  // new Canvas that keeps them and their resources apart.
  void expandDeferred(xamlNode* placeholder, xamlNode* parsed) override {
    auto* parent = static_cast<Node*>(placeholder->parent());
    auto* root = static_cast<Node*>(parsed);
    if (placeholder->nextSibling() || placeholder->previousSibling()) {
      auto* canvas = new Node(xamlIdCanvas, u"");
      // Inserted next to the placeholder before that is removed, which keeps the content's
      // position among its siblings and thus the drawing order.
      parent->insertBefore(placeholder, canvas);
      canvas->adoptChildren(root);
      canvas->res = root->res;
    } else {
      parent->adoptChildren(root);
      // Replaces the parent's label, even by an empty one. This fits because the parent stands for
      // the same page that was parsed, as with the Canvas[resA] a merge makes.
      parent->res = root->res;
    }
    root->res.clear();
    // Unlinked before deletion, so the parent's child list holds no pointer to a freed node.
    placeholder->detach();
    delete placeholder;
    delete root;
  }
  // Source content with resources gets its own Canvas, so labels from different pages do not meet
  // in one holder; without resources it goes directly under the root. The source node is emptied
  // but not deleted, unlike in expandDeferred.
  void mergeContents(xamlNode* rootNode, xamlNode* sourceNode) override {
    auto* source = static_cast<Node*>(sourceNode);
    if (!source->res.empty()) {
      auto* canvas = new Node(xamlIdCanvas, u"");
      canvas->res = source->res;
      source->res.clear();
      canvas->adoptChildren(source);
      rootNode->appendChild(canvas);
    } else {
      rootNode->adoptChildren(source);
    }
  }
  // Turns root{x} into root{Canvas<...>{x}}, recording the numbers instead of applying them to any
  // coordinates.
  void transformContents(xamlNode* root, float angle, float scale, float dx, float dy, const xpsRect_t& clip) override {
    auto* canvas = new Node(xamlIdCanvas, u"");
    char buf[128];
    std::snprintf(buf, sizeof buf, "r%g s%g t%g,%g", angle, scale, dx, dy);
    canvas->transform = buf;
    canvas->clipRect = clip;
    // Must come before the Canvas is appended to root; the other way round the Canvas would be
    // among the children it adopts.
    canvas->adoptChildren(root);
    root->appendChild(canvas);
  }
  // Turns about the origin, so the box generally leaves it: an 816 by 1056 page turned by 90
  // degrees becomes 1056 by 816 and lies on the negative side of one axis. The caller has to shift
  // it back.
  xpsRect_t turnedBounds(const xpsRect_t& rect, float angle) override {
    xamlMatrix_t m = xamlMatrix_t::Identity();
    m.rotate(angle);
    xamlRect_t r{rect.left, rect.top, rect.right, rect.bottom};
    m.transformRect(r);
    return {r.x0, r.y0, r.x1, r.y1};
  }
  void pageSize(xamlNode* root, float& w, float& h) override {
    w = static_cast<Node*>(root)->width;
    h = static_cast<Node*>(root)->height;
  }
  // The whole page serves as content box and bleed box, so fitting depends on the root's size
  // alone.
  xpsRect_t contentBox(xamlNode* root) override { return {0, 0, static_cast<Node*>(root)->width, static_cast<Node*>(root)->height}; }
  xpsRect_t bleedBox(xamlNode* root) override { return contentBox(root); }
  xamlNode* copy(xamlNode* node) override { return node->copy(); }
  void destroy(xamlNode* node) override { delete node; }
  bool writeFixedPage(xamlNode* root, xmlWriter& writer, opcPart*, opcPackage*) override { return write(static_cast<Node*>(root), writer); }

  // Resource dictionaries go to the real factory; just the page tree is doubled.
  xamlResourceDictionary* createResourceDictionary(opcPart* part) override { return m_xaml.createResourceDictionary(part); }
  xamlResourceDictionary* parseResourceDictionary(xmlReader& reader, opcPart* part) override {
    return m_xaml.parseResourceDictionary(reader, part);
  }
  bool writeResourceDictionary(xamlResourceDictionary* d, xmlWriter& writer, opcPart* part, opcPackage* destination) override {
    return d->writePart(&writer, part, destination, nullptr);
  }
  void destroy(xamlResourceDictionary* d) override { delete d; }

 private:
  // The stack holds the open elements, and its top is the parent of the next one. The consumer
  // does not free the nodes it builds: parseFixedPage either returns root or deletes it.
  struct Consumer : xmlConsumer {
    Consumer(opcPart* page, bool defer) : page(page), defer(defer) {}
    int beginElement(const xmlName_t& name, const xmlDeclaredNamespaces&, const xmlAttributes& a, void*) override {
      const std::u16string local = name.name ? name.name : u"";
      auto attr = [&](const char16_t* n) -> std::u16string {
        const xmlAttribute_t* x = a.find(n, nullptr);
        return x && x->value ? x->value : u"";
      };
      uint32_t type = local == u"FixedPage" ? xamlIdFixedPage : local == u"Canvas" ? xamlIdCanvas
                      : local == u"Path" ? xamlIdPath : xamlIdNone;
      // FixedPage must come first and nowhere else: a leading Canvas gives false != true, a nested
      // FixedPage true != false, and both fail. Returning 0 stops the parse.
      if (type == xamlIdNone || (type == xamlIdFixedPage) != stack.empty()) return failed = true, 0;
      auto* n = new Node(type, attr(u"Name"));
      n->res = attr(u"Res");
      if (type == xamlIdFixedPage) {
        // The leading 0 turns a missing attribute into "0", where stof would throw on an empty
        // string; "816" becomes "0816", still 816.
        n->width = std::stof(std::string("0") + Node::narrow(attr(u"Width")));
        n->height = std::stof(std::string("0") + Node::narrow(attr(u"Height")));
        root = n;
      } else {
        stack.back()->appendChild(n);
      }
      // Pushed before the Ref check, so a bad reference leaves a filled stack behind; that is why
      // failure has its own flag.
      stack.push_back(n);
      const std::u16string ref = attr(u"Ref");
      if (!ref.empty()) {
        cmnString target;
        // Resolved against the part being parsed, so a merged sheet's pages each find their own
        // relative targets. The cache is searched by the resolved name.
        opcPart* part = page->resolvePartUri(ref.c_str(), target) ? page->package()->cache().find(target.c_str()) : nullptr;
        if (!part || part->markCount() == 0) return failed = true, 0;
        // The added mark tells a part the markup uses from one that is merely related to the page.
        part->markAdd();
        n->ref = target.c_str();
      }
      // Answering 2 pauses the reader right after the root's start tag, so a deferred parse does
      // not reach the children.
      return type == xamlIdFixedPage && defer ? 2 : 1;
    }
    bool endElement(const xmlName_t&, void*) override {
      if (!stack.empty()) stack.pop_back();
      if (stack.empty()) stack.push_back(root);  // closed: keeps the root as the answer
      return true;
    }
    opcPart* page;
    bool defer;
    bool failed = false;
    Node* root = nullptr;
    std::vector<Node*> stack;
  };

  // A placeholder anywhere in the tree makes the write fail, since its content was not read;
  // elements already begun then stay unclosed in the writer. Res and Ref are not written.
  static bool write(Node* n, xmlWriter& w) {
    if (n->type() == xamlIdFixedPageDeferred) return false;
    const char16_t* name = n->type() == xamlIdFixedPage ? u"FixedPage" : n->type() == xamlIdCanvas ? u"Canvas" : u"Path";
    xmlAttributes attrs(4);
    std::u16string w16, h16;
    if (n->type() == xamlIdFixedPage) {
      w16 = std::u16string(u"") + char16_t(u'0');  // sizes are not the point here
      attrs.add(u"Width", nullptr, u"1", false, false);
      attrs.add(u"Height", nullptr, u"1", false, false);
    }
    if (!n->name.empty()) attrs.add(u"Name", nullptr, n->name.c_str(), false, false);
    xmlNamespace* ns = w.defaultNamespace();
    // The namespace is declared on the root and merely used by the descendants, so xmlns appears
    // once in the output.
    if (!w.beginElement(name, ns, n->type() == xamlIdFixedPage ? std::initializer_list<xmlNamespace*>{ns}
                                                                : std::initializer_list<xmlNamespace*>{},
                        &attrs))
      return false;
    for (xamlNode* c = n->firstChild(); c; c = c->nextSibling())
      if (!write(static_cast<Node*>(c), w)) return false;
    return w.endElement(name, ns);
  }

  xamlFactory m_xaml;
};

}  // namespace pagetest
