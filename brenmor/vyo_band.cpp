// Band output (dot count, JBIG encoding, chunks framed by DOTCOUNT and IMAGELEN), blank pages and
// sheets, queries, and the callbacks that only release objects or report the write state.
#include <array>
#include <cstdio>
#include <cstring>

#include "brenmor/vyo_context.h"

namespace {

// Feeds one-bit raster bands to the JBIG encoder, writes the finished chunks to the job stream and
// answers the host's queries. A band first adds its black dots to the job's running count, then
// its rows go to the encoder, whose output callback sends two PJL lines and the chunk through the
// staging buffer. Blank pages take the same path with a band that has no rows. A band needs the
// encoder, so a sheet must have begun before it. Write errors are not returned on the spot: they
// collect in the context's writeFailed, which job begin and document end report.
VyoContext* self(void* ctx) { return static_cast<VyoContext*>(ctx); }

// Set bits of each byte value, built at compile time, so 0xF0 gives 4.
constexpr std::array<uint8_t, 256> kBitCounts = [] {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(__builtin_popcount(static_cast<unsigned>(i)));
  return t;
}();

void dataWrite(VyoContext* ctx, const void* data, uint32_t length) {
  // OR-ing keeps the flag sticky: a later write that succeeds cannot clear an earlier failure.
  ctx->writeFailed |= static_cast<uint32_t>(ctx->imports.jobDataWrite(ctx->writer, data, length));
}

// A white page of the current sheet's size: page begin, one blank band of its height, page end.
int32_t blankPage(VyoContext* ctx) {
  // The first error is the one returned, but the later steps still run, so that a page begin is
  // matched by its page end.
  int32_t first = vyoSideBegin(ctx, 0, VyoRect{0, 0, static_cast<int32_t>(ctx->sheetWidth),
                                               static_cast<int32_t>(ctx->sheetLength)},
                               0, 0, nullptr);
  // The plane's `present` stays zero, which makes vyoBand pass null rows to the encoder and add no
  // dots.
  VyxImage band{};
  band.format = OCM_COLOR_GRAY1;
  band.width = ctx->sheetWidth;
  band.height = ctx->sheetLength;
  band.count = 1;
  band.planes[0].bits = 1;
  band.planes[0].width = ctx->sheetWidth;
  band.planes[0].height = ctx->sheetLength;
  const int32_t b = vyoBand(ctx, &band);
  if (first == 0) first = b;
  const int32_t e = vyoSideEnd(ctx);
  return first != 0 ? first : e;
}

// Answers a one-word query.
int32_t answerWord(uint32_t value, uint32_t* outputSize, void* output) {
  // The size is checked before the pointer, so a caller may pass size 0 and a null output to learn
  // the size it needs.
  if (*outputSize < 4) {
    *outputSize = 4;
    return VYO_ERR_BUFTOOSMALL;
  }
  if (output == nullptr) return VYO_ERR_INVALIDPARAM;
  std::memcpy(output, &value, 4);
  *outputSize = 4;
  return VYO_ERR_SUCCESS;
}

uint32_t readU32(const void* base, size_t offset) {
  uint32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(base) + offset, 4);
  return v;
}

// Papers that the device prints at 300 x 600 dpi when 300 dpi is asked: A3, B4, ledger, legal, 8K.
constexpr uint32_t kHalfDpiPapers[][2] = {{11693, 16537}, {10117, 14330}, {11000, 17000}, {8500, 14000}, {10630, 15353}};

int32_t mediaFormat(VyoContext* ctx, uint32_t inputSize, const void* input, uint32_t* outputSize, void* output) {
  if (*outputSize < sizeof(VyoMediaFormat)) {
    *outputSize = sizeof(VyoMediaFormat);
    return VYO_ERR_BUFTOOSMALL;
  }
  if (input == nullptr || output == nullptr || inputSize < kVyoMediaRequestMinSize) {
    *outputSize = sizeof(VyoMediaFormat);
    return VYO_ERR_INVALIDPARAM;
  }
  auto* out = static_cast<uint8_t*>(output);
  // The reply is filled by byte offset: feed edge at 0, duplex mode at 1, two bytes of the request
  // at 2, flags at 4, resolution at 8 and 12. These offsets must keep matching VyoMediaFormat.
  out[0] = static_cast<uint8_t>(ctx->config.feedEdge);
  out[1] = static_cast<uint8_t>(ctx->config.duplexMode);
  std::memcpy(out + 2, static_cast<const uint8_t*>(input) + 4, 2);
  const uint32_t flags = ctx->config.mediaFlags | VYO_MEDIA_FORMAT_B;
  std::memcpy(out + 4, &flags, 4);
  const uint32_t inX = readU32(input, 8), inY = readU32(input, 12);
  // docDpiX decides for both axes: while it is zero, the request's own resolution is echoed.
  uint32_t x = ctx->docDpiX != 0 ? static_cast<uint32_t>(ctx->docDpiX) : inX;
  uint32_t y = ctx->docDpiX != 0 ? static_cast<uint32_t>(ctx->docDpiY) : inY;
  // A request for 300 overrides the document's resolution. 11693 x 16537 gets 300 x 600, while a
  // size not in the table gets 600 x 600.
  if (inX == 300) {
    const uint32_t w = readU32(input, 16), l = readU32(input, 20);
    bool half = false;
    // Both sides must match exactly and in this order.
    for (const auto& p : kHalfDpiPapers) half |= p[0] == w && p[1] == l;
    x = half ? 300 : 600;
    y = 600;
  }
  std::memcpy(out + 8, &x, 4);
  std::memcpy(out + 12, &y, 4);
  std::memcpy(out + offsetof(VyoMediaFormat, formatB), &ctx->docRasterFormat, sizeof(VyxRasterFormat));
  *outputSize = sizeof(VyoMediaFormat);
  return VYO_ERR_SUCCESS;
}

}  // namespace

void vyoStagingFlush(VyoContext* ctx) noexcept {
  if (ctx->stagingFill == 0) return;
  dataWrite(ctx, ctx->staging, ctx->stagingFill);
  ctx->stagingFill = 0;
}

void vyoImageWrite(VyoContext* ctx, const uint8_t* data, uint32_t length) noexcept {
  // Tops up a partly filled buffer first, so that bytes already waiting go out ahead of the new
  // ones. With 48 waiting and 5000 arriving, 2000 complete the buffer, 2048 are written, and the
  // other 3000 go out directly. The buffer is empty on every return.
  if (ctx->stagingFill < kVyoStagingSize && (ctx->stagingFill != 0 || length < kVyoStagingSize)) {
    const uint32_t room = kVyoStagingSize - ctx->stagingFill;
    const uint32_t n = length < room ? length : room;
    std::memcpy(ctx->staging + ctx->stagingFill, data, n);
    ctx->stagingFill += n;
    data += n;
    length -= n;
  }
  vyoStagingFlush(ctx);
  if (length == 0) return;
  if (length > kVyoStagingSize) {
    dataWrite(ctx, data, length);
    return;
  }
  std::memcpy(ctx->staging, data, length);
  ctx->stagingFill = length;
  vyoStagingFlush(ctx);
}

int32_t vyoJbigOutput(void* user, uint8_t** buffer, uint32_t* size) {
  VyoContext* ctx = self(user);
  // An empty hand-over (the page ended right after a full buffer went out) carries no chunk.
  if (*buffer != nullptr && *size != 0) {
    // Both lines must precede the chunk's bytes. DOTCOUNT is the job's total so far, not this
    // chunk's share. The encoder gets the same buffer back each time, so the chunk has to be
    // written before this returns.
    vyoPjlSetInt(ctx, "DOTCOUNT", static_cast<int32_t>(ctx->dotCount));
    vyoPjlSetInt(ctx, "IMAGELEN", static_cast<int32_t>(*size));
    vyoImageWrite(ctx, *buffer, *size);
  }
  *buffer = ctx->jbigBuffer;
  *size = kVyoJbigBufferSize;
  return 0;
}

int32_t vyoBand(void* context, const VyoRaster* raster) {
  VyoContext* ctx = self(context);
  if (raster->format != OCM_COLOR_GRAY1) return VYO_ERR_UNSUPPORTED;
  const VyxPlane& plane = raster->planes[0];
  // Rows are read one bit a pixel: a deeper band (contone pages drawn for a colour job) would print as
  // noise, so it is refused like any other format.
  if (plane.present && plane.bits > 1) return VYO_ERR_UNSUPPORTED;
  if (ctx->encoder == nullptr) return VYO_ERR_WRITEFAILURE;
  const auto* rows = plane.present ? static_cast<const uint8_t*>(plane.data) : nullptr;
  if (rows != nullptr) {
    // Rounds up to whole bytes: 4961 pixels take 621. Rows advance by the stride, so alignment
    // bytes between them are not counted.
    const uint32_t rowBytes = (plane.width + 7) / 8;
    uint32_t dots = 0;
    const uint8_t* row = rows;
    for (uint32_t y = 0; y < plane.height; ++y, row += plane.stride)
      for (uint32_t i = 0; i < rowBytes; ++i) dots += kBitCounts[row[i]];
    ctx->dotCount += dots;
  }
  // Comes after the count because the encoder may call vyoJbigOutput from here, and that reports
  // dotCount.
  ctx->imports.jbigImageBandAdd(ctx->encoder, rows, plane.height, static_cast<int32_t>(plane.stride));
  return VYO_ERR_SUCCESS;
}

int32_t vyoSideBlank(void* context, uint32_t, void*) { return blankPage(self(context)); }

int32_t vyoSheetBlank(void* context, VyoPoint resolution, VyoPoint mediaSize, uint32_t inputBin,
                      const char* mediaType, uint32_t backSide, uint32_t copies) {
  VyoContext* ctx = self(context);
  // Must run first, as the encoder is null until the first sheet. A failure is remembered while
  // the remaining steps still run.
  int32_t first = vyoSheetBegin(ctx, resolution, mediaSize, inputBin, mediaType, backSide, copies);
  const int32_t front = blankPage(ctx);
  if (first == 0) first = front;
  if (backSide != 0) {
    const int32_t back = blankPage(ctx);
    if (first == 0) first = back;
  }
  const int32_t end = vyoSheetEnd(ctx);
  return first != 0 ? first : end;
}

int32_t vyoSheetEnd(void*) { return VYO_ERR_SUCCESS; }

int32_t vyoJobBegin(void* context, uint32_t) {
  return self(context)->writeFailed ? VYO_ERR_WRITEFAILURE : VYO_ERR_SUCCESS;
}

int32_t vyoDocumentEnd(void* context, uint32_t, void*) {
  VyoContext* ctx = self(context);
  // Releasing leaves writeFailed alone, so it can still be read afterwards. The pointers are
  // nulled, which makes a later vyoFinish harmless.
  vyoReleaseObjects(ctx);
  return ctx->writeFailed ? VYO_ERR_WRITEFAILURE : VYO_ERR_SUCCESS;
}

void vyoFinish(void* context) { vyoReleaseObjects(self(context)); }

int32_t vyoQuery(void* context, uint32_t code, uint32_t inputSize, const void* input, uint32_t* outputSize,
                 void* output) {
  VyoContext* ctx = self(context);
  if (outputSize == nullptr) return VYO_ERR_INVALIDPARAM;
  const VyoConfig& c = ctx->config;
  switch (code) {
    case VYO_QUERY_CAPS: return answerWord(c.caps, outputSize, output);
    case VYO_QUERY_OPTIONS: return answerWord(c.options, outputSize, output);
    case VYO_QUERY_BRUSH_SCALE_DPI: return answerWord(static_cast<uint32_t>(c.brushScaleDpi), outputSize, output);
    case VYO_QUERY_PEN_SCALE_DPI: return answerWord(static_cast<uint32_t>(c.penScaleDpi), outputSize, output);
    case VYO_QUERY_MEDIA_FORMAT: return mediaFormat(ctx, inputSize, input, outputSize, output);
    // An unknown code leaves *outputSize untouched.
    default: return VYO_ERR_BADQUERY;
  }
}
