// xpsXamlPageMarkup: the job's page markup services for the package's page and dictionary parts, over
// the XAML factory and the element tree.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "markup/xaml_node.h"
#include "package/page_markup.h"

class xamlFactory;

// The placeholder for deferred content: stands in a page tree for the content of a part whose markup is
// still to be parsed. It draws nothing, has no bounds, and cannot be written, so a page whose
// placeholders were never expanded cannot be written either.
class xamlFixedPageDeferred : public xamlTreeNode {
 public:
  explicit xamlFixedPageDeferred(const char16_t* partName) : xamlTreeNode(xamlIdFixedPageDeferred) {
    m_short[0] = 0;
    const std::u16string_view name(partName ? partName : u"");
    if (name.size() < kShort) {
      std::copy(name.begin(), name.end(), m_short);
      m_short[name.size()] = 0;
    } else {
      m_long.assign(name);
    }
  }
  xamlNode* clone(xamlStClone*) override { return new xamlFixedPageDeferred(partName()); }
  xamlNode* copy() override { return new xamlFixedPageDeferred(partName()); }
  bool write(xamlStWrite*) override { return false; }
  const char16_t* partName() const noexcept { return m_long.empty() ? m_short : m_long.c_str(); }

 private:
  // A page is loaded deferred once per page of a job: the usual part name is kept in the node itself.
  static constexpr size_t kShort = 48;
  char16_t m_short[kShort];  // terminated; unused when m_long holds the name
  std::u16string m_long;  // a name of kShort units or more
};

class xpsXamlPageMarkup : public xpsPageMarkup {
 public:
  // The factory is borrowed.
  explicit xpsXamlPageMarkup(xamlFactory* factory) noexcept : m_factory(factory) {}

  xamlNode* parseFixedPage(xmlReader& reader, opcPart* page, bool defer) override;
  xamlNode* createFixedPage(float width, float height) override;
  xamlNode* createDeferred(const char16_t* partName) override;
  void appendChild(xamlNode* parent, xamlNode* child) override;
  void deferredNodes(xamlNode* root, std::vector<xamlNode*>& out) override;
  const char16_t* deferredPart(xamlNode* placeholder) override;
  void expandDeferred(xamlNode* placeholder, xamlNode* parsed) override;
  void mergeContents(xamlNode* root, xamlNode* source) override;
  void transformContents(xamlNode* root, float angle, float scale, float dx, float dy, const xpsRect_t& clip) override;
  void wrapContents(xamlNode* root, const float (&matrix)[6], const xpsRect_t* clip) override;
  void setPageSize(xamlNode* root, float width, float height) override;
  void appendStroke(xamlNode* root, const float* xy, uint32_t figures, uint32_t points, bool closed, float width,
                    float dash) override;
  xpsRect_t turnedBounds(const xpsRect_t& rect, float angle) override;
  void pageSize(xamlNode* root, float& width, float& height) override;
  xpsRect_t contentBox(xamlNode* root) override;
  xpsRect_t bleedBox(xamlNode* root) override;
  xamlNode* copy(xamlNode* node) override;
  void destroy(xamlNode* node) override;
  bool writeFixedPage(xamlNode* root, xmlWriter& writer, opcPart* page, opcPackage* destination) override;

  xamlResourceDictionary* createResourceDictionary(opcPart* part) override;
  xamlResourceDictionary* parseResourceDictionary(xmlReader& reader, opcPart* part) override;
  bool writeResourceDictionary(xamlResourceDictionary* dictionary, xmlWriter& writer, opcPart* part,
                               opcPackage* destination) override;
  void destroy(xamlResourceDictionary* dictionary) override;

 private:
  xamlFactory* m_factory;
};
