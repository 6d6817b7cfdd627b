#include "jbig_test_util.h"

#include "services/api/vyx_api.h"
#include "tests/support/digest.h"

extern "C" {
#include <jbig.h>
}

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace jbigtest {

Bitmap randomImage(uint32_t w, uint32_t h, double density, uint32_t seed) {
  Bitmap b = blank(w, h, false);
  std::mt19937 rng(seed);
  std::bernoulli_distribution d(density);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      if (d(rng)) setPixel(b, x, y);
  return b;
}

// Coverage rises from left to right; a clustered 8 x 8 dot screen at 45 degrees turns it into dots.
Bitmap clusteredGradient(uint32_t w, uint32_t h) {
  Bitmap b = blank(w, h, false);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t level = w > 1 ? static_cast<uint32_t>(uint64_t{x} * 65 / w) : 0;  // 0..64
      if (kClusteredDot[y % 8][x % 8] < level) setPixel(b, x, y);
    }
  return b;
}

namespace {
// Removes the scratch folder when the test program ends (its files are removed as they are used).
struct ScratchRemover {
  std::string dir;
  ~ScratchRemover() {
    if (!dir.empty()) rmdir(dir.c_str());
  }
};
ScratchRemover gScratch;
}  // namespace

std::string scratchDir() {
  static std::string dir = [] {
    std::string base = std::getenv("TOVREL_BINARY_DIR") ? std::getenv("TOVREL_BINARY_DIR") : "/tmp";
    std::string tmpl = base + "/jbigtest.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    const char* d = mkdtemp(buf.data());
    if (d != nullptr) gScratch.dir = d;
    return std::string(d ? d : "/tmp");
  }();
  return dir;
}

static std::string uniqueName(const char* ext) {
  static int counter = 0;
  std::ostringstream s;
  s << scratchDir() << "/t" << getpid() << "_" << counter++ << ext;
  return s.str();
}

static void writeFile(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

static std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

static std::vector<uint8_t> toPbm(const Bitmap& img) {
  std::string head = "P4\n" + std::to_string(img.width) + " " + std::to_string(img.height) + "\n";
  std::vector<uint8_t> out(head.begin(), head.end());
  out.insert(out.end(), img.bits.begin(), img.bits.end());
  return out;
}

static bool fromPbm(const std::vector<uint8_t>& data, Bitmap* out) {
  // "P4" whitespace width whitespace height single-whitespace raster; no comments from jbgtopbm or gs.
  size_t pos = 0;
  auto token = [&](std::string* t) {
    while (pos < data.size() && isspace(data[pos])) ++pos;
    while (pos < data.size() && data[pos] == '#') {
      while (pos < data.size() && data[pos] != '\n') ++pos;
      while (pos < data.size() && isspace(data[pos])) ++pos;
    }
    t->clear();
    while (pos < data.size() && !isspace(data[pos])) t->push_back(static_cast<char>(data[pos++]));
    return !t->empty();
  };
  std::string magic, ws, hs;
  if (!token(&magic) || magic != "P4" || !token(&ws) || !token(&hs)) return false;
  ++pos;
  out->width = static_cast<uint32_t>(std::stoul(ws));
  out->height = static_cast<uint32_t>(std::stoul(hs));
  size_t need = out->stride() * out->height;
  if (data.size() - pos < need) return false;
  out->bits.assign(data.begin() + static_cast<ptrdiff_t>(pos), data.begin() + static_cast<ptrdiff_t>(pos + need));
  return true;
}

Bitmap ghostscriptText(uint32_t w, uint32_t h) {
  std::string ps = uniqueName(".ps"), pbm = uniqueName(".pbm");
  {
    std::ofstream f(ps);
    f << "%!PS\n/Times-Roman findfont 11 scalefont setfont\n";
    const char* words[] = {"printing", "JBIG", "stripe", "halftone", "quick", "brown", "fox", "jumps",
                           "over", "the", "lazy", "dog", "0123456789", "Tovrel", "page", "bands"};
    int k = 0;
    for (int line = 0; line < 60; ++line) {
      f << "40 " << (800 - line * 13) << " moveto (";
      for (int i = 0; i < 12; ++i) f << words[(k++ * 7 + line) % 16] << ' ';
      f << ") show\n";
    }
    f << "/Helvetica-Bold findfont 36 scalefont setfont 60 60 moveto (Heading Text) show\n";
    f << "showpage\n";
  }
  std::string cmd = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r600 -g" + std::to_string(w) + "x" +
                    std::to_string(h) + " -sOutputFile=" + pbm + " " + ps + " >/dev/null 2>&1";
  Bitmap b;
  if (std::system(cmd.c_str()) != 0 || !fromPbm(readFile(pbm), &b)) return Bitmap{};
  std::remove(ps.c_str());
  std::remove(pbm.c_str());
  return b;
}

namespace {
struct Sink {
  std::vector<uint8_t> out;
  std::vector<uint8_t> buffer;
  uint32_t capacity;
  int calls = 0;
};

int32_t collect(void* user, uint8_t** buf, uint32_t* size) {
  auto* s = static_cast<Sink*>(user);
  ++s->calls;
  if (*buf != nullptr) s->out.insert(s->out.end(), *buf, *buf + *size);
  s->buffer.assign(s->capacity, 0xCD);
  *buf = s->buffer.data();
  *size = s->capacity;
  return 0;
}

bool whiteRows(const Bitmap& img, uint32_t y0, uint32_t n) {
  for (size_t i = img.stride() * y0; i < img.stride() * (y0 + n); ++i)
    if (img.bits[i]) return false;
  return true;
}
}  // namespace

std::vector<uint8_t> encode(const Bitmap& img, uint32_t flags, uint32_t l0, const Feed& feed) {
  Sink sink;
  sink.capacity = feed.bufferSize;
  VyxJBIGEncoder* enc = VyxJBIGEncoderInit(img.width, flags, collect, &sink);
  if (enc == nullptr) return {};
  uint32_t dims[2] = {img.width, img.height};
  VyxJBIGImageBegin(enc, dims, l0);
  std::vector<uint32_t> bands = feed.bands;
  if (bands.empty()) bands.push_back(img.height);
  // A copy stored bottom-up, so that a negative stride walks it top-down.
  std::vector<uint8_t> flipped;
  if (feed.bottomUp) {
    flipped.resize(img.bits.size());
    for (uint32_t y = 0; y < img.height; ++y)
      std::memcpy(flipped.data() + img.stride() * (img.height - 1 - y), img.row(y), img.stride());
  }
  uint32_t y = 0;
  for (uint32_t n : bands) {
    if (y >= img.height) break;
    if (n > img.height - y) n = img.height - y;
    const uint8_t* rows;
    int32_t stride = static_cast<int32_t>(img.stride());
    if (feed.nullWhiteBands && whiteRows(img, y, n)) {
      rows = nullptr;
    } else if (feed.bottomUp) {
      rows = flipped.data() + img.stride() * (img.height - 1 - y);
      stride = -stride;
    } else {
      rows = img.row(y);
    }
    VyxJBIGImageBandAdd(enc, rows, n, stride);
    y += n;
  }
  VyxJBIGImageEnd(enc);
  VyxJBIGEncoderDeinit(enc);
  tsupport::recordOutput("stream", sink.out);
  return sink.out;
}

bool decodeWithTool(const std::vector<uint8_t>& stream, Bitmap* out, std::string* diag) {
  std::string jbg = uniqueName(".jbg"), pbm = uniqueName(".pbm"), err = uniqueName(".txt");
  writeFile(jbg, stream);
  std::string cmd = "jbgtopbm " + jbg + " " + pbm + " 2>" + err;
  int rc = std::system(cmd.c_str());
  if (diag) {
    auto e = readFile(err);
    diag->assign(e.begin(), e.end());
  }
  bool ok = rc == 0 && fromPbm(readFile(pbm), out);
  std::remove(jbg.c_str());
  std::remove(pbm.c_str());
  std::remove(err.c_str());
  return ok;
}

std::vector<uint8_t> encodeWithTool(const Bitmap& img, uint32_t l0, bool typical, bool sdrst) {
  std::string pbm = uniqueName(".pbm"), jbg = uniqueName(".jbg");
  writeFile(pbm, toPbm(img));
  std::string cmd = "pbmtojbg -q -m 0 -p " + std::to_string(typical ? 72 : 64) + " -s " + std::to_string(l0) +
                    (sdrst ? " -r " : " ") + pbm + " " + jbg + " >/dev/null 2>&1";
  std::vector<uint8_t> out;
  if (std::system(cmd.c_str()) == 0) out = readFile(jbg);
  std::remove(pbm.c_str());
  std::remove(jbg.c_str());
  return out;
}

bool decodeWithLibjbig(const std::vector<uint8_t>& stream, Bitmap* out) {
  jbg_dec_state d;
  jbg_dec_init(&d);
  size_t used = 0;
  int rc = jbg_dec_in(&d, const_cast<unsigned char*>(stream.data()), stream.size(), &used);
  bool ok = rc == JBG_EOK;
  if (ok) {
    out->width = static_cast<uint32_t>(jbg_dec_getwidth(&d));
    out->height = static_cast<uint32_t>(jbg_dec_getheight(&d));
    const unsigned char* p = jbg_dec_getimage(&d, 0);
    out->bits.assign(p, p + out->stride() * out->height);
  }
  jbg_dec_free(&d);
  return ok;
}

}  // namespace jbigtest
