// Whole pages at 600 dpi, parsed, baked, bounded and drawn band by band into 8-bit gray rows (each band's
// rows reused by the next, as a device takes bands), against `mutool draw -r 600 -c gray -B 256` of the same
// page in the same run: a generated heavy page (thousands of filled paths in nested canvases, with clips
// and opacity) and Ghostscript's page of about 272,000 rectangle Paths (tests/markup/heavy_page.ps), and
// 10,000 overlapping semi-transparent paths (the transparency groups), full-page linear and radial
// gradients, pages tiled with visual brushes, a page of text (DejaVu and Liberation runs at body sizes, the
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
#include <random>
#include <string>
#include <utility>

#include <unistd.h>

#include "bench_ratio.h"
#include "foundation/core/error_log.h"
#include "tests/markup/glyphs_env.h"
#include "tests/markup/page_env.h"

namespace {

constexpr double kDpi = 600;
constexpr uint32_t kBandRows = 256;

std::string g_dir;
std::string g_heavyText, g_rectText, g_alphaText, g_gradientText, g_tileText, g_textText, g_blankText;
std::string g_heavyXps, g_rectXps, g_alphaXps, g_gradientXps, g_tileXps, g_textXps, g_blankXps;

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

void drawOurs(benchmark::State& state, const std::string& text, xamlServices* services = nullptr) {
  cmnErrorLog log(nullptr, 1000);
  cmnErrorLog::makeActive(&log);
  for (auto _ : state) {
    xamlFactory factory(services);
    xmlNamespaceTbl namespaces;
    xamlNode* root = mtest::parsePage(factory, namespaces, text);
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
  }
  cmnErrorLog::makeActive(nullptr);
}

void drawMutool(benchmark::State& state, const std::string& xps) {
  const std::string cmd = "mutool draw -q -r 600 -c gray -B 256 -o '" + g_dir + "/mutool.pgm' '" + xps +
                          "' 1 2>/dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("mutool failed");
  }
}

void BM_HeavyOurs(benchmark::State& s) { drawOurs(s, g_heavyText); }
void BM_HeavyMutool(benchmark::State& s) { drawMutool(s, g_heavyXps); }
void BM_RectsOurs(benchmark::State& s) { drawOurs(s, g_rectText); }
void BM_RectsMutool(benchmark::State& s) { drawMutool(s, g_rectXps); }
void BM_AlphaOurs(benchmark::State& s) { drawOurs(s, g_alphaText); }
void BM_AlphaMutool(benchmark::State& s) { drawMutool(s, g_alphaXps); }
void BM_GradientsOurs(benchmark::State& s) { drawOurs(s, g_gradientText); }
void BM_GradientsMutool(benchmark::State& s) { drawMutool(s, g_gradientXps); }
void BM_TilesOurs(benchmark::State& s) { drawOurs(s, g_tileText); }
void BM_TilesMutool(benchmark::State& s) { drawMutool(s, g_tileXps); }
void BM_BlankOurs(benchmark::State& s) { drawOurs(s, g_blankText); }
void BM_BlankMutool(benchmark::State& s) { drawMutool(s, g_blankXps); }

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
  drawOurs(s, g_textText, services.get());
}
void BM_TextGdiOurs(benchmark::State& s) {
  static const auto services = textServices(true);
  drawOurs(s, g_textText, services.get());
}
void BM_TextMutool(benchmark::State& s) { drawMutool(s, g_textXps); }

// `--digest`: each page drawn once, kept, and its bits hashed (FNV-1a), so a change to the drawing code can
// be shown to leave every page as it was, in either width.
void printDigests() {
  cmnErrorLog log(nullptr, 1000);
  cmnErrorLog::makeActive(&log);
  static const auto services = textServices(false);
  const std::pair<const char*, const std::string*> pages[] = {
      {"heavy", &g_heavyText}, {"rects", &g_rectText}, {"alpha", &g_alphaText}, {"gradients", &g_gradientText},
      {"tiles", &g_tileText},  {"text", &g_textText},  {"blank", &g_blankText}};
  for (const auto& [name, text] : pages) {
    xamlFactory factory(text == &g_textText ? services.get() : nullptr);
    xmlNamespaceTbl namespaces;
    xamlNode* root = mtest::parsePage(factory, namespaces, *text);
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
  g_textText = generateText();
  g_blankText = generateBlank();
  if (!package("heavy", g_heavyText, g_heavyXps) || !package("alpha", g_alphaText, g_alphaXps) ||
      !package("gradients", g_gradientText, g_gradientXps) || !package("tiles", g_tileText, g_tileXps) ||
      !package("text", g_textText, g_textXps) || !package("blank", g_blankText, g_blankXps) ||
      !ghostscriptPage(g_rectText, g_rectXps)) {
    std::fprintf(stderr, "could not make the pages\n");
    return 1;
  }
  std::printf("heavy page: %zu bytes; rectangle page: %zu bytes, %zu Paths\n", g_heavyText.size(), g_rectText.size(),
              size_t(std::count_if(g_rectText.begin(), g_rectText.end(), [](char c) { return c == '\n'; })));
  if (argc > 1 && std::string(argv[1]) == "--digest") {
    printDigests();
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
      std::printf("ratio mutool / ours, %s (above 1: ours faster): %.2f\n", label, t[p] / t[o]);
  };
  std::printf("\n");
  ratio("heavy page", "BM_HeavyOurs", "BM_HeavyMutool");
  ratio("272,000 rectangles", "BM_RectsOurs", "BM_RectsMutool");
  ratio("10,000 translucent paths", "BM_AlphaOurs", "BM_AlphaMutool");
  ratio("full-page linear and radial gradients", "BM_GradientsOurs", "BM_GradientsMutool");
  ratio("visual brush tiles, small and big", "BM_TilesOurs", "BM_TilesMutool");
  ratio("nearly blank page", "BM_BlankOurs", "BM_BlankMutool");
  ratio("page of text, font-engine rip", "BM_TextOurs", "BM_TextMutool");
  ratio("page of text, system text path", "BM_TextGdiOurs", "BM_TextMutool");
  benchmark::Shutdown();
  std::filesystem::remove_all(g_dir);
  return 0;
}
