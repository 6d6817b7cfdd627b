// Page markup over arbitrary bytes. The first byte chooses what the rest is: a resource-dictionary part
// (parsed, written back, parsed again: the second writing must equal the first), a page part (parsed and
// drawn into small bands), or
// attribute values (one per line) for every value parser of the markup.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/core/error_log.h"
#include "foundation/opc/opc_part.h"
#include "foundation/stream/stream_mem.h"
#include "foundation/xml/xml_namespace.h"
#include "foundation/xml/xml_reader.h"
#include "foundation/xml/xml_writer.h"
#include "markup/xaml_attributes.h"
#include "markup/xaml_color.h"
#include "markup/xaml_factory.h"
#include "markup/xaml_matrix.h"
#include "markup/xaml_parse.h"
#include "markup/xaml_resource_dictionary.h"
#include "markup/xaml_services.h"
#include "markup/xaml_states.h"
#include "tests/markup/glyphs_env.h"
#include "tests/markup/page_env.h"

namespace {

// Every part name resolves to one profile of three channels, one dictionary part and one font (DejaVu
// Sans, whose glyphs draw as their boxes).
class Services : public mtest::GlyphServices {
 public:
  Services() : profile(u"/p.icc", 11, nullptr), other(u"/o.dict", 19, nullptr) {
    profile.markAdd();
    other.markAdd();
    addFont(u"/Fonts/DejaVuSans.ttf", mtest::kDejaVuSans);
  }
  opcPart* findPart(opcPart* from, const char16_t* name) override {
    if (cmnWcsICmp(name, u"/p.icc") == 0) return &profile;
    if (cmnWcsICmp(name, u"/o.dict") == 0) return &other;
    return GlyphServices::findPart(from, name);
  }
  bool profileChannelCount(opcPart* p, uint32_t& count) override {
    count = 3;
    return p == &profile;
  }
  opcPart profile, other;
};

xamlNode* parse(xamlFactory& f, xmlNamespaceTbl& table, opcPart* part, const std::string& text, bool page) {
  auto* s = new cmnStreamMem(const_cast<char*>(text.data()), static_cast<uint32_t>(text.size()), cmnStream::accessRead,
                             false);
  xamlNode* r = nullptr;
  try {
    xmlReader reader(part->name(), s, table, 0);
    r = page ? f.parseFixedPage(reader, part, false) : f.parseResourceDictionary(reader, part);
  } catch (const cmnException&) {
  }
  s->release();
  return r;
}

std::string write(xamlResourceDictionary* d, xmlNamespaceTbl& table, opcPart* part) {
  auto* sink = new mtest::StringSink();
  std::string out;
  {
    xmlWriter w(sink, xmlWriter::encodingUtf8, table, false, false);
    if (d->writePart(&w, part, &table, nullptr) && w.close()) out = sink->bytes;
  }
  sink->release();
  return out;
}

std::u16string widen(const std::string& s) {
  std::u16string w;
  for (size_t i = 0; i + 1 < s.size(); i += 2) w += static_cast<char16_t>(uint8_t(s[i]) | uint8_t(s[i + 1]) << 8);
  return w;
}

void values(Services& services, xamlFactory& f, const std::u16string& text) {
  opcPart page(u"/Documents/1/Pages/1.fpage", 7, nullptr);
  xamlResourceDictionary d;
  xamlMatrix_t id = xamlMatrix_t::Identity();
  d.add(new xamlMatrixRsc(id, u"m"));
  static const xamlValueParser parsers[] = {
      xamlAttribute_t::ParseBoolean, xamlAttribute_t::ParseInteger, xamlAttribute_t::ParseDouble,
      xamlAttribute_t::ParseGEOne,   xamlAttribute_t::ParseGEZero,  xamlAttribute_t::ParseZeroOne,
      xamlAttribute_t::ParsePoint,   xamlAttribute_t::ParsePointGEZero, xamlAttribute_t::ParseBox,
      xamlAttribute_t::ParseLang,    xamlAttribute_t::ParseRscRef,  xamlMatrix::ParseMatrix,
  };
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    const std::u16string v = text.substr(start, end - start);
    start = end + 1;
    xamlStParse ctx(&f, &page, nullptr, xamlStParse::modePage, &services);
    ctx.push(&d);
    alignas(16) unsigned char out[64];
    for (xamlValueParser p : parsers) {
      try {
        p(&ctx, v.c_str(), out);
      } catch (const cmnException&) {
      }
    }
    try {
      xamlNode* n = nullptr;
      xamlMatrix::ParseRscRefMatrix(&ctx, v.c_str(), &n);
      if (n && !n->isResource()) delete n;
    } catch (const cmnException&) {
    }
    try {
      xamlColor_t c;
      xamlColor_t::ParseColor(&ctx, v.c_str(), &c);
      xamlStWrite st(0, &page, static_cast<xmlNamespaceTbl*>(nullptr), nullptr, nullptr);
      c.format(&st);
    } catch (const cmnException&) {
    }
  }
}

// The page's top-left corner, 64 pixels square at 96 dpi, in bands of 16 rows.
void drawSmall(xamlFactory& factory, xamlNode* root) {
  try {
    const xamlRect_t box{0, 0, 64, 64};
    xamlStOptimize opt(&factory, nullptr, nullptr, nullptr, nullptr, nullptr, box);
    // Optimised as the consumer does: the passes, the bake and the transparency groups.
    qzrRect_t touched;
    if (!xamlOptimizePage(&opt, root, nullptr, touched)) return;
    mtest::PageDraw d(16);
    const qzrRect_t r{0, 0, 64, 64};
    d.out.startPage(r);
    root->draw(r, d.state.get(), true);
  } catch (const cmnException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0] % 3;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  cmnErrorLog log(nullptr, 64);
  cmnErrorLog::makeActive(&log);
  {
    Services services;
    xamlFactory factory(&services);
    xmlNamespaceTbl table;
    if (mode == 2) {
      values(services, factory, widen(text));
    } else if (mode == 1) {
      opcPart page(u"/Documents/1/Pages/1.fpage", 7, nullptr);
      if (xamlNode* root = parse(factory, table, &page, text, true)) {
        drawSmall(factory, root);
        delete root;
      }
    } else {
      opcPart part(u"/Resources/r.dict", 19, nullptr);
      auto* d = static_cast<xamlResourceDictionary*>(parse(factory, table, &part, text, false));
      if (d) {
        const std::string once = write(d, table, &part);
        delete d;
        auto* again = static_cast<xamlResourceDictionary*>(parse(factory, table, &part, once, false));
        if (!again) __builtin_trap();  // what was written must read back
        if (write(again, table, &part) != once) __builtin_trap();
        delete again;
      }
    }
  }
  cmnErrorLog::makeActive(nullptr);
  return 0;
}
