// xpsPageMarkup: what the page and resource-dictionary parts need of the page markup (the element tree,
// its parser and writer). The markup lies above the package model, so the parts reach it through this
// interface: the part factory hands each part the job's implementation, which works on the markup's own
// element classes. Nodes pass through this layer as opaque pointers.
#pragma once

#include <cstdint>
#include <vector>

class opcPackage;
class opcPart;
class xamlNode;
class xamlResourceDictionary;
class xmlReader;
class xmlWriter;

// A rectangle of page geometry in 1/96 inch.
struct xpsRect_t {
  float left = 0.0f;
  float top = 0.0f;
  float right = 0.0f;
  float bottom = 0.0f;
  float width() const noexcept { return right - left; }
  float height() const noexcept { return bottom - top; }
};

class xpsPageMarkup {
 public:
  virtual ~xpsPageMarkup() = default;

  // ---- Page trees. A root is a FixedPage element; whoever receives a node owns it. ----
  // The page's markup as a tree, or null after the parse reported why. With defer only the FixedPage
  // element itself is read; the part's references gain marks as the markup names them.
  virtual xamlNode* parseFixedPage(xmlReader& reader, opcPart* page, bool defer) = 0;
  // An empty page of that size (BleedBox and ContentBox the whole page).
  virtual xamlNode* createFixedPage(float width, float height) = 0;
  // A placeholder standing for the content of the named part, still to be parsed.
  virtual xamlNode* createDeferred(const char16_t* partName) = 0;
  virtual void appendChild(xamlNode* parent, xamlNode* child) = 0;
  // The placeholders of the tree in post order, and the part each stands for.
  virtual void deferredNodes(xamlNode* root, std::vector<xamlNode*>& out) = 0;
  virtual const char16_t* deferredPart(xamlNode* placeholder) = 0;
  // Puts the content of `parsed` (a page root, with its resources) in the placeholder's place: wrapped in a
  // Canvas when the placeholder has siblings, else straight into its parent. Deletes both.
  virtual void expandDeferred(xamlNode* placeholder, xamlNode* parsed) = 0;
  // Moves the content of `source` (a page root) to the end of `root`: in a Canvas holding the source's
  // resources when it has any, else directly.
  virtual void mergeContents(xamlNode* root, xamlNode* source) = 0;
  // Moves the content of `root` into a Canvas appended to it, drawn through the matrix rotate(angle),
  // scale(scale, scale), translate(dx, dy) (row vectors, in that order) and clipped to `clip`.
  virtual void transformContents(xamlNode* root, float angle, float scale, float dx, float dy,
                                 const xpsRect_t& clip) = 0;
  // Moves the content of `root` into a Canvas appended to it, drawn through the row-vector matrix
  // {m11, m12, m21, m22, dx, dy}, clipped to `clip` when one is given, opacity 1.
  virtual void wrapContents(xamlNode* root, const float (&matrix)[6], const xpsRect_t* clip);
  // The page's Width and Height, with BleedBox and ContentBox the whole page.
  virtual void setPageSize(xamlNode* root, float width, float height);
  // Appends to `root` a path of `figures` figures of `points` points each ({x, y} pairs), closed or
  // open, unfilled and stroked in opaque black with that width, dashed (two entries of `dash`) when
  // dash > 0. It is marked as inserted content.
  virtual void appendStroke(xamlNode* root, const float* xy, uint32_t figures, uint32_t points, bool closed,
                            float width, float dash);
  // The bounding box of the rectangle's corners turned by the angle (degrees; exact for quarter turns).
  virtual xpsRect_t turnedBounds(const xpsRect_t& rect, float angle) = 0;
  virtual void pageSize(xamlNode* root, float& width, float& height) = 0;
  virtual xpsRect_t contentBox(xamlNode* root) = 0;
  virtual xpsRect_t bleedBox(xamlNode* root) = 0;
  virtual xamlNode* copy(xamlNode* node) = 0;
  virtual void destroy(xamlNode* node) = 0;
  // Writes the tree as the FixedPage markup of the page part; fails on a placeholder anywhere in it.
  virtual bool writeFixedPage(xamlNode* root, xmlWriter& writer, opcPart* page, opcPackage* destination) = 0;

  // ---- Dictionaries of resource-dictionary parts. ----
  virtual xamlResourceDictionary* createResourceDictionary(opcPart* part) = 0;
  // The parse adds the parts the resources use to `part` (relationAdd).
  virtual xamlResourceDictionary* parseResourceDictionary(xmlReader& reader, opcPart* part) = 0;
  // The writer's current namespace is the XPS namespace.
  virtual bool writeResourceDictionary(xamlResourceDictionary* dictionary, xmlWriter& writer, opcPart* part,
                                       opcPackage* destination) = 0;
  virtual void destroy(xamlResourceDictionary* dictionary) = 0;
};
