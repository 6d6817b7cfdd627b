// The output module's job path: random settings blocks, documents (replayed copies among them), sheets,
// sides, blank pages, band heights and band contents, called in the host's order, with queries and the
// colour and texture callbacks at random points between them. The host may refuse one write, after
// which the job's end must report the failure. Nothing may read out of bounds, every job
// ends with the closing UEL, and with BRENMOR_FUZZ_DUMP naming a folder each job stream is written
// there so that the python job-stream checker can read every one (tests/brenmor).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "brenmor/vyo_context.h"

namespace {

void logNothing(int32_t, const char*, const char*, ...) noexcept {}

class Sink final : public VyxOutputContext {
 public:
  bool jobDataWrite(const void* data, uint32_t length) override {
    if (writes++ == refuse) {
      refused = true;
      return false;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + length);
    return true;
  }
  void* textureAlloc(size_t size) override { return std::malloc(size ? size : 1); }
  void textureFree(void* memory) override { std::free(memory); }
  VyxCacheOwner* cacheGet() override { return nullptr; }
  std::vector<uint8_t> bytes;
  int writes = 0;
  int refuse = -1;  // the write to refuse, counted from 0
  bool refused = false;
};

// Reads the input front to back; past its end every value is 0.
struct Input {
  const uint8_t* p;
  size_t n;
  uint32_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  uint32_t word() { return byte() | byte() << 8; }
  void bytes(void* out, size_t count) {
    auto* o = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < count; ++i) o[i] = static_cast<uint8_t>(byte());
  }
};

VyoImports services() {
  VyoImports i{};
  i.jobDataWrite = VyxJobDataWrite;
  i.logEvent = logNothing;
  i.halftoneCreate = VyxHalftoneCreate;
  i.halftoneDestroy = VyxHalftoneDestroy;
  i.halftoneLoad = VyxHalftoneLoad;
  i.halftoneTextureImage = VyxHalftoneTextureImage;
  i.halftoneTextureColor = VyxHalftoneTextureColor;
  i.jbigEncoderDeinit = VyxJBIGEncoderDeinit;
  i.jbigEncoderInit = VyxJBIGEncoderInit;
  i.jbigImageBandAdd = VyxJBIGImageBandAdd;
  i.jbigImageBegin = VyxJBIGImageBegin;
  i.jbigImageEnd = VyxJBIGImageEnd;
  return i;
}

// A query, a colour conversion or a texture, or nothing, as the input chooses; the host may ask at any
// time, and draws (colours and textures) while a page is open.
void between(VyoCallbacks& cb, void* ctx, Input& in) {
  const uint32_t what = in.byte();
  if ((what & 0xC0) == 0) return;
  if (what & 0x80) {
    uint32_t answer[92];
    uint32_t answerSize = 4 + in.byte() % 2 * 364;
    uint8_t request[72];
    in.bytes(request, sizeof request);
    cb.query(ctx, in.byte() % 20, in.byte(), request, &answerSize, answer);
  }
  if (what & 0x40) {
    uint8_t bgr[3] = {static_cast<uint8_t>(in.byte()), static_cast<uint8_t>(in.byte()), static_cast<uint8_t>(in.byte())};
    uint8_t hint = 0, gray = 0;
    cb.colorConvert(ctx, OCM_COLOR_GRAY1, &hint, 1, bgr, &gray);
    VyxTextureSet t{};
    if (cb.textureColor(ctx, OCM_COLOR_GRAY1, &hint, &gray, &t) == 0)
      for (VyxPlane& p : t.planes) std::free(p.data);
  }
}

void page(VyoCallbacks& cb, void* ctx, Input& in, uint32_t width, uint32_t length, VyoDriverSettings* s) {
  const uint32_t rowBytes = (width + 7) / 8;
  cb.sideBegin(ctx, 0, VyoRect{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(length)}, 0,
               (in.byte() & 1) ? sizeof *s : 0, s);
  for (uint32_t y = 0; y < length;) {
    const uint32_t h = 1 + in.byte() % 48;
    const uint32_t rows = length - y < h ? length - y : h;
    const uint32_t stride = rowBytes + in.byte() % 5;
    std::vector<uint8_t> band(size_t{stride} * rows);
    const uint32_t fill = in.byte();
    for (size_t i = 0; i < band.size(); ++i) band[i] = static_cast<uint8_t>(fill & 1 ? in.byte() : 0);
    // Bits past the width stay clear, as the host leaves them.
    if (width % 8)
      for (uint32_t r = 0; r < rows; ++r) band[size_t{r} * stride + rowBytes - 1] &= static_cast<uint8_t>(0xFF00 >> (width % 8));
    VyoRaster raster{};
    raster.format = OCM_COLOR_GRAY1;
    raster.width = width;
    raster.height = rows;
    raster.count = 1;
    raster.planes[0] = {0, 1, 0, 0, fill & 2 ? 0u : 1u, width, rows, stride, band.data(), 0};
    cb.band(ctx, &raster);
    between(cb, ctx, in);
    y += rows;
  }
  cb.sideEnd(ctx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  Sink sink;
  // With the top bit of the last byte set, the last two bytes name a write that the host refuses.
  if (size >= 2 && (data[size - 1] & 0x80) != 0) sink.refuse = ((data[size - 1] & 0x7F) << 8 | data[size - 2]) % 512;
  VyoCallbacks cb{};
  void* ctx = nullptr;
  if (vyoInitialize(nullptr, static_cast<VyxOutputContext*>(&sink), &cb, &ctx, services()) != 0) return 0;
  cb.jobBegin(ctx, 1);
  const uint32_t docs = 1 + in.byte() % 3;
  VyoDriverSettings s{};
  for (uint32_t d = 0; d < docs; ++d) {
    // A replayed copy hands the same block again.
    if (d == 0 || (in.byte() & 1) == 0) in.bytes(&s, sizeof s);
    cb.documentBegin(ctx, "job", 0, 0, 1, (in.byte() & 3) ? sizeof s : in.byte(), &s);
    between(cb, ctx, in);
    const uint32_t sheets = in.byte() % 3;
    for (uint32_t k = 0; k < sheets; ++k) {
      // Small sheets keep each run short (up to about 3 inches at up to 150 dpi), and never empty.
      const VyoPoint res{static_cast<int32_t>(50 + in.byte() % 100), static_cast<int32_t>(50 + in.byte() % 100)};
      const VyoPoint paper{static_cast<int32_t>(100 + in.word() % 3000), static_cast<int32_t>(100 + in.word() % 3000)};
      const uint32_t bin = in.word() % 1100, copies = in.byte(), back = in.byte() & 1;
      if (in.byte() & 1) {
        cb.sheetBlank(ctx, res, paper, bin, "", back, copies);
        between(cb, ctx, in);
        continue;
      }
      cb.sheetBegin(ctx, res, paper, bin, "", back, copies);
      between(cb, ctx, in);
      const uint32_t sides = in.byte() % 3;
      for (uint32_t p = 0; p < sides; ++p) {
        if (in.byte() & 1) {
          cb.sideBlank(ctx, 0, nullptr);
          continue;
        }
        const uint32_t width = 1 + in.word() % 400, length = 1 + in.word() % 400;
        page(cb, ctx, in, width, length, &s);
      }
      cb.sheetEnd(ctx);
    }
    between(cb, ctx, in);
    cb.documentEnd(ctx, 0, nullptr);
  }
  const int32_t end = cb.jobEnd(ctx);
  cb.finish(ctx);
  vyoDeinitialize(ctx);
  // A refused write is never reported as success; the stream then has a hole, so it is not checked.
  if (sink.refused) {
    if (end != VYO_ERR_WRITEFAILURE) abort();
    return 0;
  }
  static const char kEnd[] = "@PJL EOJ\r\n\x1b%-12345X\r\n";
  if (sink.bytes.size() < sizeof kEnd - 1 ||
      std::memcmp(sink.bytes.data() + sink.bytes.size() - (sizeof kEnd - 1), kEnd, sizeof kEnd - 1) != 0)
    abort();
  if (const char* dump = std::getenv("BRENMOR_FUZZ_DUMP")) {
    static int count = 0;
    const std::string path = std::string(dump) + "/job_" + std::to_string(count++) + ".pjl";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(sink.bytes.data(), 1, sink.bytes.size(), f);
      std::fclose(f);
    }
  }
  return 0;
}
