// Layout stages over generated documents: tickets of the finishing features, a stage at the end of the
// chain that keeps what reaches it, and readers of a page's tree (the Canvases a stage wrapped the
// content in, the paths it added).
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "markup/xaml_canvas.h"
#include "markup/xaml_fixed_page.h"
#include "markup/xaml_matrix.h"
#include "markup/xaml_path.h"
#include "markup/xaml_path_geometry.h"
#include "tests/filter/chain_env.h"
#include "ticket/feature_media.h"

namespace layouttest {

using namespace chain;

// The private names' prefix is declared on every generated ticket's root.
inline const char* kOrvDecl = "";

inline std::string intParam(const std::string& name, int value) {
  return "<psf:ParameterInit name='" + name + "'><psf:Value xsi:type='xsd:integer'>" + std::to_string(value) +
         "</psf:Value></psf:ParameterInit>";
}

// DocumentNUp with pages per sheet, a direction name (empty: none) and a borders option (empty: none)
// with its width, length and dash parameters (microns).
inline std::string nupTicket(int pages, const std::string& direction = "", const std::string& borders = "",
                             int width = 0, int length = 0, int dash = 0) {
  std::string s = std::string("<psf:Feature") + kOrvDecl + " name='psk:DocumentNUp'>";
  if (!direction.empty()) s += "<psf:Feature name='psk:PresentationDirection'><psf:Option name='psk:" + direction + "'/></psf:Feature>";
  if (!borders.empty()) {
    s += "<psf:Feature name='orv:NUpBorders'><psf:Option name='orv:" + borders + "'>";
    if (borders != "Off") {
      s += "<psf:ScoredProperty name='orv:BorderWidth'><psf:ParameterRef name='orv:DocumentNUpPageBorderWidth'/></psf:ScoredProperty>"
           "<psf:ScoredProperty name='orv:BorderLength'><psf:ParameterRef name='orv:DocumentNUpPageBorderLength'/></psf:ScoredProperty>"
           "<psf:ScoredProperty name='orv:BorderDashLength'><psf:ParameterRef name='orv:DocumentNUpPageBorderDashLength'/></psf:ScoredProperty>";
    }
    s += "</psf:Option></psf:Feature>";
  }
  s += "<psf:Option><psf:ScoredProperty name='psk:PagesPerSheet'><psf:Value xsi:type='xsd:integer'>" +
       std::to_string(pages) + "</psf:Value></psf:ScoredProperty></psf:Option></psf:Feature>";
  if (!borders.empty() && borders != "Off") {
    s += "<psf:ParameterInit" + std::string(kOrvDecl) + " name='orv:DocumentNUpPageBorderWidth'><psf:Value xsi:type='xsd:integer'>" +
         std::to_string(width) + "</psf:Value></psf:ParameterInit>";
    s += "<psf:ParameterInit" + std::string(kOrvDecl) + " name='orv:DocumentNUpPageBorderLength'><psf:Value xsi:type='xsd:integer'>" +
         std::to_string(length) + "</psf:Value></psf:ParameterInit>";
    s += "<psf:ParameterInit" + std::string(kOrvDecl) + " name='orv:DocumentNUpPageBorderDashLength'><psf:Value xsi:type='xsd:integer'>" +
         std::to_string(dash) + "</psf:Value></psf:ParameterInit>";
  }
  return s;
}

// DocumentBinding with an option ("BindLeft", "Booklet", "orv:JapaneseBooklet", ...), gutter (microns)
// and signature pages (negative: no parameter).
inline std::string bindingTicket(const std::string& option, int gutter, int signature = -1) {
  const std::string name = option.find(':') == std::string::npos ? "psk:" + option : option;
  std::string s = std::string("<psf:Feature") + kOrvDecl + " name='psk:DocumentBinding'><psf:Option name='" + name +
                  "'><psf:ScoredProperty name='psk:BindingGutter'><psf:ParameterRef name='psk:DocumentBindingGutter'/>"
                  "</psf:ScoredProperty>";
  if (signature >= 0)
    s += "<psf:ScoredProperty name='orv:SignaturePages'><psf:ParameterRef name='orv:DocumentBookletSignaturePages'/></psf:ScoredProperty>";
  s += "</psf:Option></psf:Feature>" + intParam("psk:DocumentBindingGutter", gutter);
  if (signature >= 0)
    s += "<psf:ParameterInit" + std::string(kOrvDecl) + " name='orv:DocumentBookletSignaturePages'><psf:Value xsi:type='xsd:integer'>" +
         std::to_string(signature) + "</psf:Value></psf:ParameterInit>";
  return s;
}

inline std::string orientationTicket(const std::string& option) {
  return "<psf:Feature name='psk:PageOrientation'><psf:Option name='psk:" + option + "'/></psf:Feature>";
}

inline std::string mediaSizeTicket(const std::string& option) {
  return "<psf:Feature name='psk:PageMediaSize'><psf:Option name='psk:" + option + "'/></psf:Feature>";
}

// A side as "label[/F][/binN][/Media][/C][/dup]": its ticket's forced front, input bin index and media
// type, its cover mark and its interleave-copy mark.
inline std::string sheetMarks(const xpsPage& p) {
  std::string s = label(p);
  if (ptTicket* t = p.ticket()) {
    if (t->isForceFrontSide()) s += "/F";
    if (const ptInputBin* b = t->getInputBin()) s += "/bin" + std::to_string(b->selectionIndex());
    if (t->getMediaType()) s += "/" + narrow(t->getMediaType()->optionName().name);
  }
  if (p.flags() & xpsPartTicketed::flagCoverMask) s += "/C";
  if (p.flags() & xpsPage::flagInterleaveCopy) s += "/dup";
  return s;
}

// Keeps every page that reaches it, in order, and counts its flushes.
class Capture : public xpsLayout {
 public:
  Capture() : xpsLayout(nullptr, nullptr) {}
  ~Capture() override {
    for (xpsPage* p : pages) delete p;
  }
  bool addPage(xpsPage* page) override {
    pages.push_back(page);
    return !failNext;
  }
  bool flush() override {
    ++flushes;
    return true;
  }
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (xpsPage* p : pages) out.push_back(label(*p));
    return out;
  }
  std::vector<xpsPage*> pages;
  int flushes = 0;
  bool failNext = false;
};

// One stage run over a document: a Capture appended behind the stage, the document fed through a page
// loader in front of it and flushed.
struct StageRun {
  std::unique_ptr<xpsPackage::PageLoad> load;
  Capture* cap = nullptr;  // owned by the stage's chain
  bool ok = false;
};
inline StageRun runStage(Doc& d, xpsLayout* stage) {
  StageRun r;
  r.cap = new Capture;
  stage->append(r.cap);
  r.load = std::make_unique<xpsPackage::PageLoad>(stage, nullptr);
  r.ok = d.feed(*r.load) && r.load->flush();
  return r;
}

// The first stage in front of `stage`: pages are loaded deferred on their way in.
struct Chain {
  explicit Chain(xpsLayout* stage) : load(stage, nullptr) {}
  xpsPackage::PageLoad load;
};

// The children of a page root: each Canvas's matrix, each Path's points.
struct Tree {
  struct Wrap {
    xamlMatrix_t matrix;
    bool clipped;
    xamlRect_t clip;
  };
  std::vector<Wrap> canvases;
  std::vector<std::vector<xamlPoint_t>> paths;  // points of every figure, concatenated per path
  std::vector<float> thickness;
  std::vector<size_t> dashes;
};

inline Tree treeOf(const xpsPage& page) {
  Tree t;
  xamlNode* root = page.root();
  if (!root) return t;
  for (xamlNode* n = root->firstChild(); n; n = n->nextSibling()) {
    if (auto* c = dynamic_cast<xamlCanvas*>(n)) {
      Tree::Wrap w{xamlMatrix_t::Identity(), false, {}};
      if (xamlMatrix* m = c->renderTransform()) w.matrix = m->matrix();
      if (auto* g = dynamic_cast<xamlGeometry*>(c->clip())) {
        w.clipped = true;
        w.clip = xamlRect_t::empty();
        for (uint32_t i = 0; i < g->pointCount(); ++i) {
          const xamlPoint_t& q = g->points()[i];
          w.clip = {std::min(w.clip.x0, q.x), std::min(w.clip.y0, q.y), std::max(w.clip.x1, q.x),
                    std::max(w.clip.y1, q.y)};
        }
      }
      t.canvases.push_back(w);
    } else if (auto* p = dynamic_cast<xamlPath*>(n)) {
      std::vector<xamlPoint_t> pts;
      if (xamlGeometry* g = p->data())
        for (uint32_t i = 0; i < g->pointCount(); ++i) pts.push_back(g->points()[i]);
      t.paths.push_back(pts);
      t.thickness.push_back(p->strokeRecord() ? p->strokeRecord()->thickness : 0.0f);
      t.dashes.push_back(p->dashArray() ? p->dashArray()->size() : 0);
    }
  }
  return t;
}

// Where the matrix puts the rectangle.
inline xamlRect_t mapped(const xamlMatrix_t& m, xamlRect_t r) {
  m.transformRect(r);
  return r;
}

}  // namespace layouttest
