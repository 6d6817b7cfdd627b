#include "filter/error_page.h"

#include <memory>
#include <string>
#include <vector>

#include "filter/xps_package.h"
#include "fonts/sfnt/otf.h"
#include "markup/xaml_canvas.h"
#include "markup/xaml_factory.h"
#include "markup/xaml_fixed_page.h"
#include "markup/xaml_glyphs.h"
#include "markup/xaml_matrix.h"
#include "markup/xaml_part_metrics.h"
#include "package/document.h"
#include "package/document_seq.h"
#include "package/package_root.h"
#include "package/page.h"
#include "platform/pal.h"
#include "platform/pal_resource.h"

extern const palResourceTable filter_error_pages;

void xpsErrorPageRegister() noexcept { palResourceRegister(&filter_error_pages); }

namespace {

constexpr const char* kAttach = "xpsErrorLog::attach";
constexpr char16_t kSentinel[] = u"ErrorReplaceSentinel";

struct Failure {
  const char* message;
};

bool isBreak(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// The first Glyphs of the tree, in post order, whose text is exactly the sentinel's.
xamlGlyphs* findSentinel(xamlNode* root) {
  xamlNode::iterator it;
  for (xamlNode* n = it.first(root); n; n = it.next())
    if (auto* g = dynamic_cast<xamlGlyphs*>(n); g && g->text() == kSentinel) return g;
  return nullptr;
}

}  // namespace

bool xpsErrorLog::attach(xpsPackage& package) {
  auto mark = [&] { package.setPackageFlags(xpsPackage::flagErrorPage); };
  try {
    if (!package.digest()) throw Failure{"Failed to digest error page template"};
    auto* root = dynamic_cast<opcRoot*>(package.root());
    auto* sequence = root ? dynamic_cast<xpsDocumentSeq*>(root->startPart()) : nullptr;
    if (!sequence || !sequence->digest()) throw Failure{"Missing document sequence in error page template"};
    // The document and its page stay queued: the package walk then prints the filled page.
    xpsDocument* document = nullptr;
    if (!sequence->documentQuery(0, document, false) || !document) throw Failure{"Missing document in error page template"};
    xpsPage* page = nullptr;
    if (!document->digest() || !document->pageQuery(0, page, false) || !page)
      throw Failure{"Missing page in error page template"};
    if (!page->digest() || !page->xamlLoad(false) || !page->root())
      throw Failure{"Failed to digest and load page contents for error page template"};
    xamlGlyphs* sentinel = findSentinel(page->root());
    if (!sentinel) {
      mark();
      throw Failure{"Failed to locate insertion point (ErrorReplaceSentinel) in error page template"};
    }
    float width = 0, height = 0;
    if (auto* fixed = dynamic_cast<xamlFixedPage*>(page->root())) width = fixed->width(), height = fixed->height();
    struct Remove {  // the sentinel goes, also when the layout throws
      xamlNode* node;
      ~Remove() {
        if (node && node->parent()) node->parent()->removeChild(node);
        delete node;
      }
    } remove{sentinel};
    struct Mark {
      decltype(mark)& f;
      ~Mark() { f(); }
    } marking{mark};
    layoutMessages(sentinel, width, height);
    return true;
  } catch (const Failure& f) {
    report(0, 6, 1, kAttach, "%s", f.message);
  } catch (const cmnException& e) {
    report(0, 6, 1, kAttach, "Exception - %s", e.what());
  } catch (const std::exception& e) {
    report(0, 6, 1, kAttach, "Exception - %s", e.what());
  }
  return false;
}

void xpsErrorLog::layoutMessages(xamlNode* sentinelNode, float pageWidth, float pageHeight) {
  auto* sentinel = static_cast<xamlGlyphs*>(sentinelNode);
  // The page box in the sentinel's coordinates: its own transform and its ancestors', inverted.
  xamlMatrix_t toPage = xamlMatrix_t::Identity();
  for (xamlNode* n = sentinel; n; n = n->parent())
    if (xamlMatrix* m = n->renderTransform()) toPage.append(m->matrix());
  xamlMatrix_t toSentinel = xamlMatrix_t::Identity();
  toPage.invert(toSentinel);
  xamlRect_t box{0, 0, pageWidth, pageHeight};
  toSentinel.transformRect(box);

  // The events recorded so far: a report of the measuring below is no message of the job.
  const uint32_t events = count();
  xamlFactory factory;
  xamlNode* parent = sentinel->parent();
  if (!parent) throw cmnException(kAttach, "Sentinel without parent");
  xamlNode* canvas = factory.createCanvas(nullptr, nullptr, 1.0f);
  parent->insertAfter(sentinel, canvas);

  const float em = sentinel->emSize();
  const float originX = sentinel->originX();
  const float available = float(box.coveredWidth()) - originX;
  // Messages are wrapped when the sentinel's font can be measured.
  xamlFontMeasure measure(sentinel->fontPart());
  const cmnOtf* font = measure.ok() ? &measure.reader() : nullptr;

  auto line = [&](const char16_t* text, size_t count, float x, float y) {
    xamlNode* fill = sentinel->fillBrush();
    if (fill && !fill->isResource()) fill = fill->copy();
    const std::u16string run(text, count);
    canvas->appendChild(new xamlGlyphs(run.c_str(), sentinel->fontPart(), em, fill, x, y, 1.0f, 0, nullptr, nullptr));
  };
  float y = sentinel->originY();
  char16_t buffer[cmnErrorLog::kMessageBytes];
  for (uint32_t i = 0; i < events; ++i) {
    const cmnErrorEvent& event = this->event(i);
    const char* text = event.text ? event.text : "";
    size_t bytes = 0;
    while (text[bytes] && bytes < cmnErrorLog::kMessageBytes - 1) ++bytes;
    size_t units = palUtf8ToUtf16(text, bytes, buffer, cmnErrorLog::kMessageBytes);
    if (units == size_t(-1)) units = 0;
    if (!font) {
      line(buffer, units, originX, y);
      y += em * kMessageAdvance;
      continue;
    }
    size_t at = 0;
    bool first = true;
    float lastY = y;
    for (;;) {
      while (at < units && isBreak(buffer[at])) ++at;
      if (at >= units) break;
      const float start = first ? originX : originX + em * kIndent;
      const uint32_t rest = uint32_t(units - at);
      // The room is the available width less the line's start, so the right margin mirrors the left.
      const float room = available - start;
      uint32_t fit = font->fitText(buffer + at, rest, room, em, true);
      if (fit == 0) {
        // A word wider than the line: it is cut where it stops fitting, at least one unit a line.
        fit = font->fitText(buffer + at, rest, room, em, false);
        if (fit == 0) fit = 1;
      }
      line(buffer + at, fit, start, y);
      lastY = y;
      y += em * kLineAdvance;
      at += fit;
      first = false;
    }
    y = lastY + em * kMessageAdvance;
  }
}
