// Whole pages at 600 dpi, parsed, baked, bounded and drawn band by band into 8-bit gray rows (each band's
// rows reused by the next, as a device takes bands), against `mutool draw -r 600 -c gray -B 256` of the same
// page in the same run: a generated heavy page (thousands of filled paths in nested canvases, with clips
// and opacity) and Ghostscript's page of about 272,000 rectangle Paths (tests/markup/heavy_page.ps), and
// 10,000 overlapping semi-transparent paths (the transparency groups), full-page linear and radial
// gradients, pages tiled with visual brushes, a page tiled with a two-pixel image, a page of text (DejaVu and Liberation runs at body sizes, the
// fonts embedded) through the font-engine rip and the system text path, and a nearly blank page (what a
// page costs before its content). Prints the ratio of the best times of each pair. With `--digest` it
// prints a hash of each drawn page instead, to show that a faster drawing leaves the bits as they were.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

#include <unistd.h>

#include "bench_ratio.h"
#include "foundation/core/error_log.h"
#include "image/raster_image.h"
#include "tests/opc/package_tool.h"
#include "tests/markup/glyphs_env.h"
#include "tests/markup/page_env.h"

namespace {

constexpr double kDpi = 600;
constexpr uint32_t kBandRows = 256;

std::string g_dir;
std::string g_heavyText, g_rectText, g_alphaText, g_gradientText, g_tileText, g_imageTileText, g_textText, g_blankText;
std::string g_heavyXps, g_rectXps, g_alphaXps, g_gradientXps, g_tileXps, g_imageTileXps, g_textXps, g_blankXps;

// The text page's font parts: (part name, file).
constexpr const char* kTextFonts[][2] = {
    {"/Resources/DejaVuSans.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
    {"/Resources/DejaVuSerif.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"},
    {"/Resources/LiberationSans.ttf", "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"},
    {"/Resources/LiberationSerif.ttf", "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf"},
};

// New element kinds join this page as they come.
std::string generateHeavy() {
  std::mt19937 rng(5);
  auto u = [&](double a, double b) { return a + (b - a) * double(rng() % 100000) / 100000.0; };
  char buf[512];
  std::string body;
  for (int c = 0; c < 40; ++c) {
    const double a = u(-0.6, 0.6), s = u(0.6, 1.4);
    std::snprintf(buf, sizeof buf, "<Canvas RenderTransform=\"%.4f,%.4f,%.4f,%.4f,%.1f,%.1f\"%s%s>\n",
                  s * std::cos(a), s * std::sin(a), -s * std::sin(a), s * std::cos(a), u(0, 700), u(0, 950),
                  c % 3 == 0 ? " Clip=\"M -20,-20 L 260,-10 250,230 -30,220 Z\"" : "",
                  c % 5 == 0 ? " Opacity=\"0.7\"" : "");
    body += buf;
    for (int k = 0; k < 4; ++k) {
      body += k % 2 ? "<Canvas RenderTransform=\"0.9,0.1,-0.1,0.9,20,10\">\n" : "<Canvas>\n";
      for (int p = 0; p < 30; ++p) {
        const double x = u(0, 220), y = u(0, 200), r = u(4, 40);
        std::string data = "M ";
        const int n = 3 + int(rng() % 6);
        for (int i = 0; i < n; ++i) {
          const double t = 6.2831853 * i / n;
          std::snprintf(buf, sizeof buf, "%s%.2f,%.2f ", i ? "L " : "", x + r * u(0.5, 1) * std::cos(t),
                        y + r * u(0.5, 1) * std::sin(t));
          data += buf;
        }
        std::snprintf(buf, sizeof buf, "<Path Data=\"%sZ\" Fill=\"#%02X%02X%02X\"%s/>\n", data.c_str(),
                      unsigned(rng() % 256), unsigned(rng() % 256), unsigned(rng() % 256),
                      p % 11 == 0 ? " Opacity=\"0.5\"" : "");
        body += buf;
      }
      body += "</Canvas>\n";
    }
    body += "</Canvas>\n";
  }
  return "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"816\" Height=\"1056\" "
         "xml:lang=\"en-US\">\n" +
         body + "</FixedPage>\n";
}

// 10,000 semi-transparent paths, each overlapping many others: they all go into transparency groups.
std::string generateTranslucent() {
  std::mt19937 rng(11);
  auto u = [&](double a, double b) { return a + (b - a) * double(rng() % 100000) / 100000.0; };
  char buf[256];
  std::string body;
  for (int p = 0; p < 10000; ++p) {
    const double x = u(0, 760), y = u(0, 1000), w = u(10, 60), h = u(10, 60);
    std::snprintf(buf, sizeof buf, "<Path Data=\"M %.1f,%.1f L %.1f,%.1f %.1f,%.1f %.1f,%.1f Z\" Fill=\"#%02X%02X%02X%02X\"/>\n",
                  x, y, x + w, y, x + w, y + h, x, y + h, unsigned(64 + rng() % 128), unsigned(rng() % 256),
                  unsigned(rng() % 256), unsigned(rng() % 256));
    body += buf;
  }
  return "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"816\" Height=\"1056\" "
         "xml:lang=\"en-US\">\n" +
         body + "</FixedPage>\n";
}

std::string fullPage(const std::string& body) {
  return "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"816\" Height=\"1056\" "
         "xml:lang=\"en-US\">\n" +
         body + "</FixedPage>\n";
}

// A full-page linear and a full-page radial gradient (one each), black through orange to white.
std::string generateGradients() {
  const std::string stops = "<GradientStop Offset=\"0\" Color=\"#000000\"/><GradientStop Offset=\"0.6\" "
                            "Color=\"#FF8040\"/><GradientStop Offset=\"1\" Color=\"#FFFFFF\"/>";
  return fullPage(
      "<Path Data=\"M 0,0 L 816,0 816,528 0,528 Z\"><Path.Fill><LinearGradientBrush MappingMode=\"Absolute\" "
      "StartPoint=\"0,0\" EndPoint=\"816,528\"><LinearGradientBrush.GradientStops>" + stops +
      "</LinearGradientBrush.GradientStops></LinearGradientBrush></Path.Fill></Path>\n"
      "<Path Data=\"M 0,528 L 816,528 816,1056 0,1056 Z\"><Path.Fill><RadialGradientBrush MappingMode=\"Absolute\" "
      "Center=\"408,792\" GradientOrigin=\"350,760\" RadiusX=\"420\" RadiusY=\"300\"><RadialGradientBrush.GradientStops>" +
      stops + "</RadialGradientBrush.GradientStops></RadialGradientBrush></Path.Fill></Path>\n");
}

// The page tiled with a visual brush of small tiles, and with one of big tiles.
std::string generateTiles() {
  const std::string visual = "<Canvas><Path Data=\"M 0,0 L 20,0 20,20 0,20 Z\" Fill=\"#E0E0E0\"/><Path "
                             "Data=\"M 2,2 L 18,6 6,18 Z\" Fill=\"#000000\"/></Canvas>";
  auto tiled = [&](const char* data, const char* viewport, const char* mode) {
    return std::string("<Path Data=\"") + data + "\"><Path.Fill><VisualBrush Viewbox=\"0,0,20,20\" Viewport=\"" +
           viewport + "\" ViewboxUnits=\"Absolute\" ViewportUnits=\"Absolute\" TileMode=\"" + mode +
           "\"><VisualBrush.Visual>" + visual + "</VisualBrush.Visual></VisualBrush></Path.Fill></Path>\n";
  };
  return fullPage(tiled("M 0,0 L 816,0 816,528 0,528 Z", "0,0,6,6", "FlipXY") +
                  tiled("M 0,528 L 816,528 816,1056 0,1056 Z", "0,528,300,260", "Tile"));
}

// A 2 x 1 pixel PNG (a blue and a yellow pixel, no resolution chunk: 96 dpi), the image page's tile.
constexpr unsigned char kTwoPixelPng[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x7B, 0x40, 0xE8, 0xDD, 0x00, 0x00, 0x00,
    0x0F, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x30, 0x08, 0x58, 0xF0, 0xE1, 0x42, 0x01, 0x00, 0x0A, 0x17,
    0x03, 0x51, 0x0F, 0xCE, 0xF0, 0xED, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
constexpr const char* kTilePng = "/Resources/tile.png";

// The whole page tiled with the two-pixel image: tiles of 24 x 12 device pixels at 600 dpi (whole pixels,
// where mutool leaves no seams), about 117,000 of them.
std::string generateImageTiles() {
  return fullPage(std::string("<Path Data=\"M 0,0 L 816,0 816,1056 0,1056 Z\"><Path.Fill><ImageBrush ImageSource=\"") +
                  kTilePng + "\" Viewbox=\"0,0,2,1\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,3.84,1.92\" "
                  "ViewportUnits=\"Absolute\" TileMode=\"Tile\"/></Path.Fill></Path>\n");
}

// A page of body text: 72 lines of words in the four faces at 9 to 12 pt, a heading at 18 pt.
std::string generateText() {
  static const char* const kWords[] = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "printer",
                                       "band", "glyph", "raster", "page", "colour", "text", "Liberation", "DejaVu",
                                       "serif", "sans", "0123", "456789", "and", "of", "with", "through", "Ghostscript",
                                       "mutool", "quality", "device", "output", "W", "M", "A", "ink", "paper"};
  std::mt19937 rng(7);
  char buf[256];
  std::string body;
  std::snprintf(buf, sizeof buf,
                "<Glyphs Fill=\"#000000\" FontUri=\"%s\" FontRenderingEmSize=\"24\" OriginX=\"48\" OriginY=\"60\" "
                "UnicodeString=\"A page of text through the glyph rips\" />\n",
                kTextFonts[1][0]);
  body += buf;
  double y = 90;
  for (int line = 0; line < 72; ++line) {
    const int face = line % 4;
    const double em = (9 + line % 4) * 96.0 / 72.0;
    std::string words;
    while (words.size() < 100) {
      if (!words.empty()) words += ' ';
      words += kWords[rng() % (sizeof kWords / sizeof kWords[0])];
    }
    std::snprintf(buf, sizeof buf, "<Glyphs Fill=\"#%s\" FontUri=\"%s\" FontRenderingEmSize=\"%.4f\" OriginX=\"48\" "
                  "OriginY=\"%.2f\" UnicodeString=\"", line % 9 == 8 ? "404080" : "000000", kTextFonts[face][0], em, y);
    body += buf + words + "\" />\n";
    y += em * 1.2;
  }
  return fullPage(body);
}

// A nearly blank page: one small square near the top. What it costs is the page's fixed cost.
std::string generateBlank() {
  return fullPage("<Path Data=\"M 96,96 L 144,96 144,144 96,144 Z\" Fill=\"#000000\"/>\n");
}

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
  return bool(f);
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// One page as a package: the skeleton of the hand pages with this page.
bool package(const std::string& name, const std::string& page, std::string& xps) {
  const std::string folder = g_dir + "/" + name;
  std::filesystem::create_directories(folder + "/Documents/1/Pages");
  const std::string src = std::string(TOVREL_SOURCE_DIR) + "/tests/data/markup/colors";
  for (const char* part : {"[Content_Types].xml", "_rels/.rels", "FixedDocumentSequence.fdseq",
                           "Documents/1/FixedDocument.fdoc"}) {
    std::filesystem::create_directories(std::filesystem::path(folder + "/" + part).parent_path());
    std::filesystem::copy_file(src + "/" + part, folder + "/" + part,
                               std::filesystem::copy_options::overwrite_existing);
  }
  if (!writeFile(folder + "/Documents/1/Pages/1.fpage", page)) return false;
  if (page.find(kTilePng) != std::string::npos) {
    // The image page's tile: the part, its content type and the page's relationship to it.
    std::filesystem::create_directories(std::filesystem::path(folder + kTilePng).parent_path());
    std::string types = readFile(folder + "/[Content_Types].xml");
    const size_t end = types.rfind("</Types>");
    if (end == std::string::npos) return false;
    types.insert(end, "  <Default Extension=\"png\" ContentType=\"image/png\"/>\n");
    std::filesystem::create_directories(folder + "/Documents/1/Pages/_rels");
    if (!writeFile(folder + kTilePng, std::string(reinterpret_cast<const char*>(kTwoPixelPng), sizeof kTwoPixelPng)) ||
        !writeFile(folder + "/[Content_Types].xml", types) ||
        !writeFile(folder + "/Documents/1/Pages/_rels/1.fpage.rels",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships "
                   "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n<Relationship Id=\"I0\" "
                   "Type=\"http://schemas.microsoft.com/xps/2005/06/required-resource\" Target=\"" +
                       std::string(kTilePng) + "\"/>\n</Relationships>\n"))
      return false;
  }
  if (page.find("<Glyphs") != std::string::npos) {
    // The text page's fonts: the parts, their content type and the page's relationships to them.
    std::string rels = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships "
                       "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n";
    int id = 0;
    for (const auto& f : kTextFonts) {
      std::filesystem::create_directories(std::filesystem::path(folder + f[0]).parent_path());
      std::filesystem::copy_file(f[1], folder + f[0], std::filesystem::copy_options::overwrite_existing);
      rels += "<Relationship Id=\"F" + std::to_string(id++) + "\" Type=\"http://schemas.microsoft.com/xps/2005/06/"
              "required-resource\" Target=\"" + f[0] + "\"/>\n";
    }
    std::filesystem::create_directories(folder + "/Documents/1/Pages/_rels");
    std::string types = readFile(folder + "/[Content_Types].xml");
    const size_t end = types.rfind("</Types>");
    if (end == std::string::npos) return false;
    types.insert(end, "  <Default Extension=\"ttf\" ContentType=\"application/vnd.ms-opentype\"/>\n");
    if (!writeFile(folder + "/[Content_Types].xml", types) ||
        !writeFile(folder + "/Documents/1/Pages/_rels/1.fpage.rels", rels + "</Relationships>\n"))
      return false;
  }
  xps = g_dir + "/" + name + ".xps";
  const std::string cmd = "/usr/bin/python3 '" + std::string(TOVREL_SOURCE_DIR) + "/tests/opc/pack_opc.py' '" +
                          folder + "' '" + xps + "' plain";
  return std::system(cmd.c_str()) == 0;
}

bool ghostscriptPage(std::string& text, std::string& xps) {
  xps = g_dir + "/rects.xps";
  const std::string cmd = "gs -q -dSAFER -dBATCH -dNOPAUSE -sFONTPATH=/usr/share/fonts/truetype/dejavu "
                          "-sDEVICE=xpswrite -o '" + xps + "' '" + std::string(TOVREL_SOURCE_DIR) +
                          "/tests/markup/heavy_page.ps' && unzip -p '" + xps + "' Documents/1/Pages/1.fpage > '" +
                          g_dir + "/rects.fpage'";
  if (std::system(cmd.c_str()) != 0) return false;
  text = readFile(g_dir + "/rects.fpage");
  return !text.empty();
}

// The job-long managers of the packages' raster images (they outlive every package).
struct ImageJob {
  ImageJob() : memory(256u << 20), colors(qzrColorOptions{}, &out, &memory) { colors.setFormats(); }
  mtest::PageOut out;
  qzrMemMgr memory;
  qzrColorMgr colors;
};
ImageJob& imageJob() {
  static ImageJob job;
  return job;
}

// A page read from its package, as the consumer reads it: the page part, its related parts marked, whose
// images are raster images.
class PackagePage {
 public:
  explicit PackagePage(const std::string& xps) : m_package(xps) {
    m_package.factory.images = [](const char16_t* uri, uint32_t type, opcPackage* package) -> opcPart* {
      return new qzrImage(&imageJob().memory, uri, type, package, &imageJob().colors);
    };
    std::vector<opctest::Relationship> rels;
    if (!opctest::listParts(m_package, rels)) throw std::runtime_error("cannot walk the package");
    const char16_t* name = u"/Documents/1/Pages/1.fpage";
    m_part = m_package.cache->find(name);
    if (!m_part) m_part = m_package.cache->partGet(name, 0, m_package.package.get());
    if (!m_part) throw std::runtime_error("no page part");
    for (opcPart* r : m_part->related()) r->markAdd();
  }
  opcPart* part() const noexcept { return m_part; }
  xmlNamespaceTbl& namespaces() noexcept { return m_package.namespaces; }

 private:
  opctest::OpenPackage m_package;
  opcPart* m_part = nullptr;
};

// The least processor time of one iteration of each benchmark, by name: this process's for ours, the
// finished child's for mutool (a loaded machine disturbs processor times least).
std::map<std::string, double> g_cpu;
void keepCpu(const char* name, double seconds) {
  const auto it = g_cpu.find(name);
  if (it == g_cpu.end() || seconds < it->second) g_cpu[name] = seconds;
}

void drawOurs(benchmark::State& state, const char* name, const std::string& text, xamlServices* services = nullptr,
              PackagePage* from = nullptr) {
  cmnErrorLog log(nullptr, 1000);
  cmnErrorLog::makeActive(&log);
  for (auto _ : state) {
    const double c0 = benchProcessCpu();
    xamlFactory factory(services);
    xmlNamespaceTbl namespaces;
    xamlNode* root = mtest::parsePage(factory, from ? from->namespaces() : namespaces, text, from ? from->part() : nullptr);
    if (!root) {
      state.SkipWithError("page did not parse");
      break;
    }
    int32_t w, h;
    try {
      benchmark::DoNotOptimize(
          mtest::drawPage(factory, static_cast<xamlFixedPage*>(root), kDpi, kBandRows, w, h, nullptr, true, false));
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
    }
    delete root;
    keepCpu(name, benchProcessCpu() - c0);
  }
  cmnErrorLog::makeActive(nullptr);
}

void drawMutool(benchmark::State& state, const char* name, const std::string& xps) {
  const std::string cmd = "mutool draw -q -r 600 -c gray -B 256 -o '" + g_dir + "/mutool.pgm' '" + xps +
                          "' 1 2>/dev/null";
  for (auto _ : state) {
    const double c0 = benchChildrenCpu();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("mutool failed");
    keepCpu(name, benchChildrenCpu() - c0);
  }
}

void BM_HeavyOurs(benchmark::State& s) { drawOurs(s, "BM_HeavyOurs", g_heavyText); }
void BM_HeavyMutool(benchmark::State& s) { drawMutool(s, "BM_HeavyMutool", g_heavyXps); }
void BM_RectsOurs(benchmark::State& s) { drawOurs(s, "BM_RectsOurs", g_rectText); }
void BM_RectsMutool(benchmark::State& s) { drawMutool(s, "BM_RectsMutool", g_rectXps); }
void BM_AlphaOurs(benchmark::State& s) { drawOurs(s, "BM_AlphaOurs", g_alphaText); }
void BM_AlphaMutool(benchmark::State& s) { drawMutool(s, "BM_AlphaMutool", g_alphaXps); }
void BM_GradientsOurs(benchmark::State& s) { drawOurs(s, "BM_GradientsOurs", g_gradientText); }
void BM_GradientsMutool(benchmark::State& s) { drawMutool(s, "BM_GradientsMutool", g_gradientXps); }
void BM_TilesOurs(benchmark::State& s) { drawOurs(s, "BM_TilesOurs", g_tileText); }
void BM_TilesMutool(benchmark::State& s) { drawMutool(s, "BM_TilesMutool", g_tileXps); }
std::unique_ptr<PackagePage> g_imageTilePage;
void BM_ImageTilesOurs(benchmark::State& s) { drawOurs(s, "BM_ImageTilesOurs", g_imageTileText, nullptr, g_imageTilePage.get()); }
void BM_ImageTilesMutool(benchmark::State& s) { drawMutool(s, "BM_ImageTilesMutool", g_imageTileXps); }
void BM_BlankOurs(benchmark::State& s) { drawOurs(s, "BM_BlankOurs", g_blankText); }
void BM_BlankMutool(benchmark::State& s) { drawMutool(s, "BM_BlankMutool", g_blankXps); }

// The fonts as parts over one rip for the whole run, as a job keeps its rip (and the engine its glyph
// cache) from page to page.
std::unique_ptr<mtest::RipServices> textServices(bool gdi) {
  auto s = std::make_unique<mtest::RipServices>(gdi);
  for (const auto& f : kTextFonts) {
    std::u16string name;
    for (const char* c = f[0]; *c; ++c) name += char16_t(*c);
    s->addFont(name, f[1]);
  }
  return s;
}
void BM_TextOurs(benchmark::State& s) {
  static const auto services = textServices(false);
  drawOurs(s, "BM_TextOurs", g_textText, services.get());
}
void BM_TextGdiOurs(benchmark::State& s) {
  static const auto services = textServices(true);
  drawOurs(s, "BM_TextGdiOurs", g_textText, services.get());
}
void BM_TextMutool(benchmark::State& s) { drawMutool(s, "BM_TextMutool", g_textXps); }

// `--digest`: each page drawn once, kept, and its bits hashed (FNV-1a), so a change to the drawing code can
// be shown to leave every page as it was, in either width.
void printDigests() {
  cmnErrorLog log(nullptr, 1000);
  cmnErrorLog::makeActive(&log);
  static const auto services = textServices(false);
  const std::pair<const char*, const std::string*> pages[] = {
      {"heavy", &g_heavyText}, {"rects", &g_rectText}, {"alpha", &g_alphaText}, {"gradients", &g_gradientText},
      {"tiles", &g_tileText},  {"image tiles", &g_imageTileText}, {"text", &g_textText},  {"blank", &g_blankText}};
  for (const auto& [name, text] : pages) {
    xamlFactory factory(text == &g_textText ? services.get() : nullptr);
    xmlNamespaceTbl namespaces;
    PackagePage* from = text == &g_imageTileText ? g_imageTilePage.get() : nullptr;
    xamlNode* root = mtest::parsePage(factory, from ? from->namespaces() : namespaces, *text, from ? from->part() : nullptr);
    if (!root) {
      std::printf("%s: did not parse\n", name);
      continue;
    }
    int32_t w = 0, h = 0;
    uint64_t hash = 1469598103934665603ull;
    try {
      for (uint8_t v : mtest::drawPage(factory, static_cast<xamlFixedPage*>(root), kDpi, kBandRows, w, h))
        hash = (hash ^ v) * 1099511628211ull;
      std::printf("%s: %d x %d, %016llx\n", name, w, h, static_cast<unsigned long long>(hash));
    } catch (const std::exception& e) {
      std::printf("%s: %s\n", name, e.what());
    }
    delete root;
  }
  cmnErrorLog::makeActive(nullptr);
}

BENCHMARK(BM_HeavyOurs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_HeavyMutool)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RectsOurs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RectsMutool)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_AlphaOurs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_AlphaMutool)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_GradientsOurs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_GradientsMutool)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TilesOurs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TilesMutool)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ImageTilesOurs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ImageTilesMutool)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BlankOurs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BlankMutool)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TextOurs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TextGdiOurs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TextMutool)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/bench_page_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_dir = tmpl;
  g_heavyText = generateHeavy();
  g_alphaText = generateTranslucent();
  g_gradientText = generateGradients();
  g_tileText = generateTiles();
  g_imageTileText = generateImageTiles();
  g_textText = generateText();
  g_blankText = generateBlank();
  if (!package("heavy", g_heavyText, g_heavyXps) || !package("alpha", g_alphaText, g_alphaXps) ||
      !package("gradients", g_gradientText, g_gradientXps) || !package("tiles", g_tileText, g_tileXps) ||
      !package("imagetiles", g_imageTileText, g_imageTileXps) ||
      !package("text", g_textText, g_textXps) || !package("blank", g_blankText, g_blankXps) ||
      !ghostscriptPage(g_rectText, g_rectXps)) {
    std::fprintf(stderr, "could not make the pages\n");
    return 1;
  }
  try {
    g_imageTilePage = std::make_unique<PackagePage>(g_imageTileXps);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "could not open the image page: %s\n", e.what());
    return 1;
  }
  std::printf("heavy page: %zu bytes; rectangle page: %zu bytes, %zu Paths\n", g_heavyText.size(), g_rectText.size(),
              size_t(std::count_if(g_rectText.begin(), g_rectText.end(), [](char c) { return c == '\n'; })));
  if (argc > 1 && std::string(argv[1]) == "--digest") {
    printDigests();
    g_imageTilePage.reset();
    std::filesystem::remove_all(g_dir);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& t = reporter.times;
  auto ratio = [&](const char* label, const char* ours, const char* peer) {
    const std::string o = std::string(ours) + "/iterations:3/real_time", p = std::string(peer) + "/iterations:3/real_time";
    if (t.count(o) && t.count(p))
      std::printf("ratio mutool / ours, %s (above 1: ours faster): %.2f", label, t[p] / t[o]);
    if (g_cpu.count(ours) && g_cpu.count(peer) && g_cpu[ours] > 0)
      std::printf("; processor time %.0f / %.0f ms: %.2f", 1e3 * g_cpu[peer], 1e3 * g_cpu[ours], g_cpu[peer] / g_cpu[ours]);
    if (t.count(o) && t.count(p)) std::printf("\n");
  };
  std::printf("\nload average %.2f\n", benchLoadAverage());
  ratio("heavy page", "BM_HeavyOurs", "BM_HeavyMutool");
  ratio("272,000 rectangles", "BM_RectsOurs", "BM_RectsMutool");
  ratio("10,000 translucent paths", "BM_AlphaOurs", "BM_AlphaMutool");
  ratio("full-page linear and radial gradients", "BM_GradientsOurs", "BM_GradientsMutool");
  ratio("visual brush tiles, small and big", "BM_TilesOurs", "BM_TilesMutool");
  ratio("image tiles of two pixels", "BM_ImageTilesOurs", "BM_ImageTilesMutool");
  ratio("nearly blank page", "BM_BlankOurs", "BM_BlankMutool");
  ratio("page of text, font-engine rip", "BM_TextOurs", "BM_TextMutool");
  ratio("page of text, system text path", "BM_TextGdiOurs", "BM_TextMutool");
  benchmark::Shutdown();
  g_imageTilePage.reset();
  std::filesystem::remove_all(g_dir);
  return 0;
}
