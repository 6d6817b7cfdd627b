// The optimiser walk and the pass schedule of one side: before a page is drawn its tree is rewritten by
// small passes, each looking at one node at a time during a post-order walk that carries the
// accumulated render transforms and the resource scopes, then baked into device pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "markup/xaml_node.h"
#include "markup/xaml_states.h"

class cmnProgress;

// The walk of one subtree: besides the matrices it keeps the state's resource scopes in step, pushing
// the dictionary of every page or Canvas it enters and popping it when it leaves.
class xamlStOptimize::iterator : public xamlNode::iterator_mtx {
 public:
  explicit iterator(xamlStOptimize* state) noexcept : m_state(state) {}
  ~iterator() override;  // pops whatever scopes are still pushed
  iterator(const iterator&) = delete;
  iterator& operator=(const iterator&) = delete;

  // Starts at the deepest first descendant of root under `matrix`, the root's own transform and
  // dictionary included.
  xamlNode* start(xamlNode* root, const xamlMatrix_t& matrix);
  xamlStOptimize* state() const noexcept { return m_state; }

 protected:
  void enter(xamlNode* n) override;
  void leave(xamlNode* n) noexcept override;

 private:
  xamlStOptimize* m_state;
  std::vector<xamlNode*> m_scoped;  // the nodes whose dictionaries are pushed, outermost first
};

// Where each pass of the schedule comes from. A slot left empty is skipped; each later pass is
// registered in xamlPagePasses().
struct xamlPassTable {
  using Callback = xamlStOptimize::Callback;
  // Phase 1 (list 0).
  Callback strokedGlyphs = nullptr;    // outlined glyph runs become paths
  Callback removeInvisible = nullptr;  // invisible content goes
  Callback blackText = nullptr;        // glyph runs get a black fill, with the ticket's black-text option
  Callback greekVectorize = nullptr;   // with the configuration's greeking or vectorising
  // Curve flattening and stroke conversion over the whole tree, once the glyph passes have made their
  // paths (they rebuild the tree around the nodes they visit, which a walk's callbacks may not).
  void (*strokePasses)(xamlStOptimize* state, xamlNode* root) = nullptr;
  // Phase 1 continued (list 0), each under its content condition.
  Callback flatten = nullptr;           // any of 0x180 or 0x10: curves to poly-lines
  Callback tinyImageTiles = nullptr;    // tiny tiling image brushes to solid colours
  Callback mirroredTiling = nullptr;    // mirrored visual tiling to content
  Callback tinyVisualMark = nullptr;    // visual brushes with tiny viewports marked
  Callback linearGradients = nullptr;   // any of 0x18: gradients to image brushes
  Callback radialGradients = nullptr;
  Callback strokeConversion = nullptr;  // 0x20: strokes to fills or thin strokes
  Callback foldSolidMask = nullptr;     // solid opacity masks into opacity
  // Phase 2 (list 1), after the device bake.
  Callback flattenCanvas = nullptr;      // canvases that do nothing dissolve
  Callback tinyVisualReplace = nullptr;  // 0x400: marked visual brushes to solid colours
  bool insertGroups = true;              // transparency into groups once the passes are done
};

// Every pass built so far.
const xamlPassTable& xamlPagePasses();

// Runs the schedule of one side on the page root with the state's device matrix: phase 1, the bake,
// phase 2 and the transparency groups. False when the baked page touches no device pixel (the side
// prints blank); otherwise `pixels` holds the integer pixels the page touches. A job cancelled between
// walks throws cmnException "Cancel detected".
bool xamlOptimizePage(xamlStOptimize* state, xamlNode* root, cmnProgress* progress, qzrRect_t& pixels,
                      const xamlPassTable& passes = xamlPagePasses());

// Phase 2: while the current node is a Canvas with a parent that has no children, or opacity 1, no
// mask, transform, clip or resources, its children move into the parent before it and it goes.
void xamlOptiFlattenCanvas(xamlStOptimize* state, xamlStOptimize::iterator* it);
// The solid opacity mask of the current node folded into its opacity.
void xamlOptiFoldSolidMask(xamlStOptimize* state, xamlStOptimize::iterator* it);
