// Gray conversion (three weighted tables with contrast and brightness folded in), the texture
// callbacks and the halftone set-up from the configured screen file or the module's own screens.
#include <bit>
#include <cmath>
#include <cstring>

#include "brenmor/vyo_context.h"

namespace {

constexpr uint16_t kWeightRed = 74, kWeightGreen = 155, kWeightBlue = 27;
static_assert(kWeightRed + kWeightGreen + kWeightBlue == 256);

// Screens 104 (300 dpi) and 105 (every other resolution) of type "Halftones".
constexpr uintptr_t kScreen300 = 104, kScreenOther = 105;

VyoContext* self(void* ctx) { return static_cast<VyoContext*>(ctx); }

}  // namespace

void vyoGrayTableBuild(VyoContext* ctx, int32_t contrast, int32_t brightness) noexcept {
  // Steepness from the contrast and exponent from the brightness; 1.001 keeps the divisors above zero
  // at the ends of the range.
  const double s = 2.0 * (contrast + 50) * 0.01 - 1.0;
  const double k = s / (1.001 - std::fabs(s));
  const double t = 2.0 * (brightness + 50) * 0.01 - 1.0;
  const double g = t / (1.001 - std::fabs(t));
  const double p = g >= 0 ? 1.0 / (g + 1.0) : 1.0 - g;
  ctx->grayRed[0] = ctx->grayGreen[0] = ctx->grayBlue[0] = 0;
  for (int i = 1; i <= 254; ++i) {
    const double f = std::pow(i * 0.00392156862745098, p);
    double h = 2.0 * f - 1.0;
    if (k > 0) h = h * (k + 1.0) / (k * std::fabs(h) + 1.0);
    else h = h / ((1.0 - std::fabs(h)) * std::fabs(k) + 1.0);
    const int m = static_cast<int>((h + 1.0) * 127.5 + 0.5);
    ctx->grayRed[i] = static_cast<uint16_t>(kWeightRed * m);
    ctx->grayGreen[i] = static_cast<uint16_t>(kWeightGreen * m);
    ctx->grayBlue[i] = static_cast<uint16_t>(kWeightBlue * m);
  }
  ctx->grayRed[255] = kWeightRed * 255;
  ctx->grayGreen[255] = kWeightGreen * 255;
  ctx->grayBlue[255] = kWeightBlue * 255;
}

uint8_t vyoGray(const VyoContext* ctx, uint8_t blue, uint8_t green, uint8_t red) noexcept {
  const uint32_t sum = uint32_t{ctx->grayRed[red]} + ctx->grayGreen[green] + ctx->grayBlue[blue];
  return static_cast<uint8_t>(255 - (sum >> 8));
}

int32_t vyoColorConvert(void* ctx, uint32_t, uint8_t* hint, uint32_t, const uint8_t* color, uint8_t* device) {
  *hint = 255;
  *device = vyoGray(self(ctx), color[0], color[1], color[2]);
  return VYO_ERR_SUCCESS;
}

namespace {

// One row of pixels of `Step` bytes (blue, green, red first); with `Keep` the fourth byte goes to `extra`.
template <uint32_t Step, bool Keep>
void convertRow(const VyoContext* c, const uint8_t* s, uint8_t* d, uint8_t* extra, uint32_t width) {
  const uint16_t* red = c->grayRed;
  const uint16_t* green = c->grayGreen;
  const uint16_t* blue = c->grayBlue;
  uint32_t x = 0;
  if constexpr (Step == 3 && !Keep && std::endian::native == std::endian::little) {
    // Four pixels from three 32-bit words: fewer loads than twelve byte reads.
    for (; x + 4 <= width; x += 4, s += 12) {
      uint32_t w0, w1, w2;
      std::memcpy(&w0, s, 4);
      std::memcpy(&w1, s + 4, 4);
      std::memcpy(&w2, s + 8, 4);
      const uint32_t g0 = red[(w0 >> 16) & 0xFF] + green[(w0 >> 8) & 0xFF] + blue[w0 & 0xFF];
      const uint32_t g1 = red[(w1 >> 8) & 0xFF] + green[w1 & 0xFF] + blue[w0 >> 24];
      const uint32_t g2 = red[w2 & 0xFF] + green[w1 >> 24] + blue[(w1 >> 16) & 0xFF];
      const uint32_t g3 = red[w2 >> 24] + green[(w2 >> 16) & 0xFF] + blue[(w2 >> 8) & 0xFF];
      const uint32_t out = (255 - (g0 >> 8)) | (255 - (g1 >> 8)) << 8 | (255 - (g2 >> 8)) << 16 | (255 - (g3 >> 8)) << 24;
      std::memcpy(d + x, &out, 4);
    }
  }
  for (; x < width; ++x, s += Step) {
    const uint32_t sum = uint32_t{red[s[2]]} + green[s[1]] + blue[s[0]];
    d[x] = static_cast<uint8_t>(255 - (sum >> 8));
    if constexpr (Keep) extra[x] = s[3];
  }
}

}  // namespace

int32_t vyoImageConvert(void* ctx, uint32_t, const VyoRaster* source, VyoRaster* destination) {
  const VyoContext* c = self(ctx);
  const VyxPlane& src = source->planes[0];
  VyxPlane& dst = destination->planes[0];
  // Pixels of 3 bytes (blue, green, red) for format 1, otherwise of 4; format 3 carries a fourth byte
  // that goes unchanged into the destination's second plane when it has one.
  VyxPlane* extra = nullptr;
  if (source->format == 3 && destination->count >= 2 && destination->planes[1].data != nullptr)
    extra = &destination->planes[1];
  auto row = source->format == 1 ? convertRow<3, false> : extra ? convertRow<4, true> : convertRow<4, false>;
  const auto* srcRow = static_cast<const uint8_t*>(src.data);
  auto* dstRow = static_cast<uint8_t*>(dst.data);
  auto* extraRow = extra ? static_cast<uint8_t*>(extra->data) : nullptr;
  for (uint32_t y = 0; y < source->height; ++y) {
    row(c, srcRow, dstRow, extraRow, source->width);
    srcRow += src.stride;
    dstRow += dst.stride;
    if (extraRow) extraRow += extra->stride;
  }
  return VYO_ERR_SUCCESS;
}

int32_t vyoTextureImage(void* ctx, uint32_t, const VyoRaster* source, VyoTexture* texture) {
  VyoContext* c = self(ctx);
  // Without a halftone set (its set-up failed and document begin said so) there is nothing to screen.
  if (c->halftone == nullptr) return VYO_ERR_UNSUPPORTED;
  return c->imports.halftoneTextureImage(c->halftone, c->writer, source, texture);
}

int32_t vyoTextureColor(void* ctx, uint32_t, uint8_t* hint, const uint8_t* values, VyoTexture* texture) {
  VyoContext* c = self(ctx);
  *hint = 255;
  if (c->halftone == nullptr) return VYO_ERR_UNSUPPORTED;
  return c->imports.halftoneTextureColor(c->halftone, c->writer, values, texture);
}

int32_t vyoHalftoneInit(VyoContext* ctx, const char* path) noexcept {
  ctx->halftone = ctx->imports.halftoneCreate();
  if (ctx->halftone == nullptr) {
    VYO_LOG(ctx, 1, "HalftoneInit", "Could not create gray halftone set");
    return VYO_ERR_OUTOFMEMORY;
  }
  const VyxHalftoneItem item{VYX_HTID_GRAY, 1};
  if (path != nullptr) {
    const VyxSource file{VYX_SOURCE_FILE, path, 0, nullptr, nullptr};
    if (ctx->imports.halftoneLoad(ctx->halftone, &file, &ctx->docRasterFormat, 1, &item) == 0) return 0;
    VYO_LOG(ctx, 1, "HalftoneInit", "Could not load given halftone file; defaulting; pName: %s", path);
  }
  const uintptr_t id = ctx->docDpiX == 300 ? kScreen300 : kScreenOther;
  const VyxSource resource{VYX_SOURCE_RESOURCE, vyoSelfHandle(), 0, "Halftones", reinterpret_cast<const void*>(id)};
  const int32_t err = ctx->imports.halftoneLoad(ctx->halftone, &resource, &ctx->docRasterFormat, 1, &item);
  if (err == 0) return 0;
  VYO_LOG(ctx, 1, "HalftoneInit", "Could not load halftone from resource; uID: %u, err: %d",
          static_cast<unsigned>(id), static_cast<int>(err));
  ctx->imports.halftoneDestroy(ctx->halftone);
  ctx->halftone = nullptr;
  return err;
}

void vyoReleaseObjects(VyoContext* ctx) noexcept {
  if (ctx->halftone != nullptr) {
    ctx->imports.halftoneDestroy(ctx->halftone);
    ctx->halftone = nullptr;
  }
  if (ctx->encoder != nullptr) {
    ctx->imports.jbigEncoderDeinit(ctx->encoder);
    ctx->encoder = nullptr;
  }
}
