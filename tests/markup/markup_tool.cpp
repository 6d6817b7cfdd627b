// Dump tool for the python oracles.
//   markup_tool scan            numbers on stdin, one per line: "ok <float bits> <fast|slow> <end>" or "fail"
//   markup_tool box             box texts on stdin: "ok <four float bits>" or "fail"
//   markup_tool device          device matrix inputs on stdin: the six coefficients
//   markup_tool dict NAME IN OUT [ref]   parses IN as dictionary part NAME and writes it to OUT; with ref,
//                                        writes the Source reference a page would, with LastRef
//   markup_tool tiles           tile walks on stdin, one a line: the matrix (six numbers), the Viewport
//                               (x0 y0 x1 y1), the clip (left top right bottom), the mode and four margins;
//                               prints the lattice ("S ...") and each variant's positions ("V v x y")
//   markup_tool bands           linear gradients on stdin, one a line: spread, interpolation, StartPoint,
//                               EndPoint, the Transform (six numbers), the area (width height) and the stops
//                               (offset and #AARRGGBB each); prints each band of its replacement at 96 dpi:
//                               "B r g b a n x y ..." (channels 0 to 1, the polygon in page units)
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "config/cfg_base.h"
#include "foundation/core/error_log.h"
#include "foundation/opc/opc_part.h"
#include "foundation/stream/stream_mem.h"
#include "foundation/xml/xml_namespace.h"
#include "foundation/xml/xml_reader.h"
#include "foundation/xml/xml_writer.h"
#include "markup/xaml_attributes.h"
#include "markup/xaml_device_matrix.h"
#include "markup/xaml_factory.h"
#include "markup/xaml_parse.h"
#include "markup/xaml_resource_dictionary.h"
#include "markup/xaml_scan.h"
#include "markup/xaml_services.h"
#include "markup/xaml_states.h"
#include "markup/xaml_tile.h"
#include "markup/xaml_gradient.h"
#include "markup/xaml_optimize.h"
#include "markup/xaml_path.h"
#include "markup/xaml_path_geometry.h"
#include "markup/xaml_tiled_brush.h"
#include "tests/markup/page_env.h"
#include "tests/support/test_config.h"

namespace {

// Takes the sequence length from the lead byte and adds six bits for each further byte: E2 82 AC
// starts as 2, becomes 0x82, then 0x20AC. Unlike the widen of the test fixtures, it handles names
// and input beyond ASCII.
std::u16string widen(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {  // UTF-8 to UTF-16
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    int n;
    if (c < 0x80) cp = c, n = 1;
    else if (c < 0xE0) cp = c & 0x1F, n = 2;
    else if (c < 0xF0) cp = c & 0x0F, n = 3;
    else cp = c & 0x07, n = 4;
    // The test against the size stops a sequence cut off at the end of the line from reading past
    // the string.
    for (int k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      // Splits a code point above 0xFFFF into a surrogate pair. For U+1F600 the remainder is
      // 0xF600, whose upper bits 0x3D give D83D and lower ten bits 0x200 give DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

// Returns the float's representation, so that an oracle can compare results exactly and without
// decimal rounding; 1.0f prints as 3f800000. The memcpy avoids the undefined behaviour of reading
// a float through an integer pointer.
uint32_t bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

class Config : public tsupport::TestConfig {
 public:
  // Turns lastRef on for the ref form of dict, which writes with flagLastRefs.
  Config() : TestConfig(cfgSettings::ownDefaults(), u"tool") { m_set.lastRef = true; }
};

// Knows the one part being processed; a lookup under another name gives null.
class Services : public xamlServices {
 public:
  explicit Services(opcPart* part) : m_part(part) {}
  opcPart* findPart(opcPart*, const char16_t* name) override {
    return cmnWcsICmp(name, m_part->name()) == 0 ? m_part : nullptr;
  }
  opcPart* m_part;
};

int scan() {
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::u16string w = widen(line);
    float v;
    const char16_t* end;
    // The fallback counter is read before and after the scan. If it has not moved, the number took
    // the fast path, and this is how the tool reports which path ran. The end position is printed
    // as an offset in UTF-16 units, not bytes, from the start of the line.
    const uint64_t before = xamlScanFallbackCount();
    if (xamlScanNumber(w.c_str(), v, end))
      std::printf("ok %08x %s %d\n", bits(v), xamlScanFallbackCount() == before ? "fast" : "slow",
                  static_cast<int>(end - w.c_str()));
    else
      std::printf("fail\n");
  }
  return 0;
}

int box() {
  cmnErrorLog log(nullptr, 16);
  // Parse errors are added to the active log, so it is set before the first line and reset before
  // the local log goes out of scope.
  cmnErrorLog::makeActive(&log);
  opcPart part(u"/box", 7, nullptr);
  xamlFactory factory;
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::u16string w = widen(line);
    // Each line gets a new context, so nothing from a failed box carries over to the next one.
    xamlStParse ctx(&factory, &part, nullptr, xamlStParse::modePage, nullptr);
    xamlRect_t r;
    // ParseBox reports a bad text by throwing. Catching inside the loop turns that into one "fail"
    // line and keeps output lines in step with input lines.
    try {
      xamlAttribute_t::ParseBox(&ctx, w.c_str(), &r);
      std::printf("ok %08x %08x %08x %08x\n", bits(r.x0), bits(r.y0), bits(r.x1), bits(r.y1));
    } catch (const cmnException&) {
      std::printf("fail\n");
    }
  }
  cmnErrorLog::makeActive(nullptr);
  return 0;
}

int device() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    xamlDeviceDesc_t d;
    xamlPageDesc_t p;
    // The flags are read as integers and then assigned to the descriptors; front belongs to
    // neither descriptor and goes to makeDeviceMatrix as an argument.
    int mirror, r180, back, pr180, front;
    in >> d.xres >> d.yres >> d.width >> d.height >> d.binding >> d.feed >> mirror >> r180 >> back >> p.width >> p.height >>
        p.orientation >> pr180 >> front;
    d.mirror = mirror;
    d.rotate180 = r180;
    d.rotateBackSide = back;
    p.rotate180 = pr180;
    xamlMatrix_t m;
    makeDeviceMatrix(d, p, m, front != 0);
    // When the identity flag is set, the coefficients are not consulted and fixed values are
    // printed. Otherwise nine significant digits are enough to recover each float exactly.
    if (m.identity)
      std::printf("1 0 0 1 0 0\n");
    else
      std::printf("%.9g %.9g %.9g %.9g %.9g %.9g\n", m.m11, m.m12, m.m21, m.m22, m.dx, m.dy);
  }
  return 0;
}

// Returns 0 on success, 1 if parsing fails, with the log's messages on stderr, and 2 if writing or
// closing fails. In the last case OUT is still created with whatever reached the sink.
int dict(const char* name, const char* in, const char* out, bool ref) {
  std::ifstream f(in, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string text = ss.str();
  cmnErrorLog log(nullptr, 1000);
  cmnErrorLog::makeActive(&log);
  xmlNamespaceTbl namespaces;
  const std::u16string partName = widen(name);
  opcPart part(partName.c_str(), 19, nullptr);
  Services services(&part);
  xamlFactory factory(&services);
  Config config;
  int rc = 0;
  auto* stream = new cmnStreamMem(text.data(), static_cast<uint32_t>(text.size()), cmnStream::accessRead, false);
  xamlResourceDictionary* d = nullptr;
  {
    xmlReader reader(partName.c_str(), stream, namespaces, 0);
    d = factory.parseResourceDictionary(reader, &part);
  }
  stream->release();
  if (!d) {
    for (const cmnErrorEvent& e : log) std::fprintf(stderr, "%s\n", e.text);
    cmnErrorLog::makeActive(nullptr);
    return 1;
  }
  auto* sink = new mtest::StringSink();
  {
    xmlWriter w(sink, xmlWriter::encodingUtf8, namespaces, false, false);
    bool ok;
    if (ref) {
      part.addRef(1);  // the one page that refers to it
      // No page element is written here to declare the namespace, so the writer is told that it is
      // already the default, as it would be inside a page.
      w.setDefaultNamespace(namespaces.get(1));
      xamlStWrite st(xamlStWrite::flagLastRefs, &part, &namespaces, &config, &w);
      ok = d->write(&st);
    } else {
      ok = d->writePart(&w, &part, &namespaces, &config);
    }
    // close() is tried only after a successful write; a failure of either gives 2.
    if (!ok || !w.close()) rc = 2;
  }
  std::ofstream(out, std::ios::binary) << sink->bytes;
  sink->release();
  // Freed while the log, the part and the services it was parsed with still exist.
  delete d;
  cmnErrorLog::makeActive(nullptr);
  return rc;
}

int tiles() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    float m[6], v[4];
    int32_t c[4], mode, g[4];
    for (float& x : m) in >> x;
    for (float& x : v) in >> x;
    for (int32_t& x : c) in >> x;
    in >> mode;
    for (int32_t& x : g) in >> x;
    // A line with missing or malformed numbers is skipped without output, not even the closing
    // "E", so it leaves no block in the result.
    if (!in) continue;
    xamlMatrix_t mt;
    mt.set(m[0], m[1], m[2], m[3], m[4], m[5]);
    // Brings the identity flag in line with the coefficients just set, before the tiler reads the
    // matrix.
    mt.updateIdentity();
    const qzrRect_t clip{c[0], c[1], c[2], c[3]};
    xamlTiler t(mt, {v[0], v[1], v[2], v[3]}, &clip, mode);
    // Printed for invalid tilers too; the first number, 1 or 0, says which it is.
    std::printf("S %d %.9g %.9g %.9g %.9g %.9g %.9g %d %d %d %.9g %.9g\n", t.isValid() ? 1 : 0, t.savedStart().x,
                t.savedStart().y, t.savedRowStep().x, t.savedRowStep().y, t.savedPositionStep().x,
                t.savedPositionStep().y, t.savedCounter1(), t.savedCounter2(), t.orientation(), t.tileWidth(),
                t.tileHeight());
    const xamlTiler::Margins mg{g[0], g[1], g[2], g[3]};
    // Each row lists the variants walked for modes 1 to 4, and counts, indexed by the mode itself,
    // says how many entries of the row to use. Mode 3 picks row 2 and count 2, so variants 1 and 3
    // are walked. Mode 0 or a value out of range falls back to row 0 with one variant. The unused
    // entries are zero and are not reached.
    const int variants[4][4] = {{1}, {1, 2}, {1, 3}, {1, 2, 3, 4}};
    const int counts[5] = {1, 1, 2, 2, 4};
    const int row = mode >= 1 && mode <= 4 ? mode - 1 : 0;
    for (int i = 0; i < counts[mode >= 0 && mode <= 4 ? mode : 0]; ++i) {
      const int variant = variants[row][i];
      // Starts the walk for this variant; next() then yields positions until it returns false.
      t.begin(variant);
      xamlPoint_t p;
      while (t.next(p, mg)) std::printf("V %d %.9g %.9g\n", variant, p.x, p.y);
    }
    // Ends the block of one input line, since the number of "V" lines varies.
    std::printf("E\n");
  }
  return 0;
}

// Builds a page for each input line, with one rectangle filled by the gradient, runs the gradient
// optimisation on it and reads the bands back from the changed tree. This way parsing and
// replacement are exercised together.
int bands() {
  cmnErrorLog log(nullptr, 1000);
  cmnErrorLog::makeActive(&log);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string spread, interp;
    float sx, sy, ex, ey, m[6], w, h;
    in >> spread >> interp >> sx >> sy >> ex >> ey;
    for (float& v : m) in >> v;
    in >> w >> h;
    // Stops are read as text pairs and pasted into the page unchanged, so the library's own parser
    // interprets them. Reading ends at the first incomplete pair.
    std::string stops, off, color;
    while (in >> off >> color) stops += "<GradientStop Offset=\"" + off + "\" Color=\"" + color + "\"/>";
    std::ostringstream page;
    page << "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"" << w << "\" Height=\"" << h
         << "\" xml:lang=\"en-US\"><Path Data=\"M0,0 L" << w << ",0 " << w << "," << h << " 0," << h
         << " Z\"><Path.Fill><LinearGradientBrush MappingMode=\"Absolute\" SpreadMethod=\"" << spread
         << "\" ColorInterpolationMode=\"" << interp << "\" StartPoint=\"" << sx << "," << sy << "\" EndPoint=\"" << ex
         << "," << ey << "\" Transform=\"" << m[0] << "," << m[1] << "," << m[2] << "," << m[3] << "," << m[4] << ","
         << m[5] << "\"><LinearGradientBrush.GradientStops>" << stops
         << "</LinearGradientBrush.GradientStops></LinearGradientBrush></Path.Fill></Path></FixedPage>";
    xamlFactory factory;
    xmlNamespaceTbl namespaces;
    // Declared after the factory and the namespace table, so the tree is destroyed before them.
    std::unique_ptr<xamlNode> root(mtest::parsePage(factory, namespaces, page.str()));
    if (!root) {
      for (const cmnErrorEvent& e : log) std::fprintf(stderr, "%s\n", e.text);
      return 1;
    }
    xamlStOptimize opt(&factory, nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, w, h});
    // Only the linear gradient callback is registered, so the output shows the effect of that step
    // alone.
    opt.addCallback(xamlOptiLinearGradients, 0);
    opt.walk(root.get(), nullptr);
    // After the walk the path's fill should be a visual brush whose visual holds the bands as
    // children. If the gradient was not replaced, the cast gives null and the tool returns 1.
    auto* path = dynamic_cast<xamlPath*>(root->firstChild());
    auto* brush = path ? dynamic_cast<xamlVisualBrush*>(path->fillBrush()) : nullptr;
    if (!brush || !brush->visual()) return 1;
    for (xamlNode* b = brush->visual()->firstChild(); b; b = b->nextSibling()) {
      // The casts are unchecked: they rely on the replacement consisting of paths with solid
      // colour fills.
      auto* band = static_cast<xamlPath*>(b);
      const qzrColorValue_t& v = static_cast<xamlSolidColorBrush*>(band->fillBrush())->color().value;
      double c[3];
      // Float channels are stored in the printed order. Byte channels are stored in reverse, so j
      // = 0 reads u8[2], and they are scaled to the same range: 255 becomes 1 and 51 becomes 0.2.
      for (int j = 0; j < 3; ++j)
        c[j] = (v.flags & qzrColorValue_t::flFloat) ? v.channels.f[j] : v.channels.u8[2 - j] / 255.0;
      xamlGeometry* g = band->data();
      std::printf("B %.9g %.9g %.9g %.9g %u", c[0], c[1], c[2], v.alpha, g->pointCount());
      // The point count was printed before the coordinates, so a reader knows how many pairs
      // follow on the line.
      for (uint32_t i = 0; i < g->pointCount(); ++i) std::printf(" %.9g %.9g", g->points()[i].x, g->points()[i].y);
      std::printf("\n");
    }
    std::printf("E\n");
  }
  cmnErrorLog::makeActive(nullptr);
  return 0;
}

}  // namespace

// Picks the mode by the first argument and returns its result as the exit code. Missing or unknown
// modes, and dict with too few arguments, fall through to the usage text.
int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "bands") == 0) return bands();
  if (argc >= 2 && std::strcmp(argv[1], "tiles") == 0) return tiles();
  if (argc >= 2 && std::strcmp(argv[1], "scan") == 0) return scan();
  if (argc >= 2 && std::strcmp(argv[1], "box") == 0) return box();
  if (argc >= 2 && std::strcmp(argv[1], "device") == 0) return device();
  // Only the presence of a sixth argument turns the reference form on; its text is not looked at.
  if (argc >= 5 && std::strcmp(argv[1], "dict") == 0) return dict(argv[2], argv[3], argv[4], argc >= 6);
  std::fprintf(stderr, "usage: markup_tool scan|box|device|dict NAME IN OUT [ref]\n");
  return 64;
}
