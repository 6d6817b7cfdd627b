/*
 * Describes interleaved 8- or 16-bit samples by strides and channel offsets, over borrowed memory
 * or an owned copy, and writes or reads them as a header followed by the samples. Creation checks
 * the layout, allocates one block, rebases the pointers into it and then requests a digest. A new
 * row count needs a new digest, a new data pointer does not, since neither address nor samples
 * enter it. Creation takes strides and offsets in bytes, while the descriptor and the serialised
 * header hold them in samples. Reading builds a separate object through the same creation path and
 * replaces the target only after full success.
 */
#include "color/cmm_pixels.h"

#include <cstring>

#include "color/cmm_buffer.h"
#include "color/cmm_stream.h"
#include "foundation/core/checked.h"

namespace {

constexpr uint32_t kTag = 0x4f525620;  // "ORV "
constexpr uint32_t kPieceBytes = 1u << 20;

// The layout a buffer gets from its constructor's arguments; every size checked for overflow.
struct Geometry {
  uint32_t bytesPerSample;
  uint32_t pixelStrideBytes;
  uint32_t rowBytes;
  // Bytes of all rows as created; for an owning buffer this later caps what cmmImageSetData may
  // copy.
  uint32_t dataSize;
  // Size of the single block: descriptor, four bytes of map per channel, then the samples when
  // owned.
  uint32_t payloadSize;
};

// Returns false, leaving g untouched, for zero channels, a sample size above 2, or a size that
// passes 32 bits. Three 16-bit channels at width 100 with both strides 0 give a pixel step of 6
// and rows of 600 bytes.
bool computeGeometry(uint32_t channels, uint32_t width, uint32_t rows, uint32_t bps, uint32_t ps, uint32_t rs,
                     uint32_t owning, Geometry* g) {
  if (channels == 0) return false;
  if (bps) {
    if (bps > 2) return false;
    if (ps == 0 && !cmnCheckedMul(channels, bps, &ps)) return false;
  } else {
    if (ps == 0) return false;
    // The pixel step is shared among the channels and capped at 2: a step of 8 over 3 channels
    // gives 2, a step of 4 over 4 channels gives 1. A step below the channel count is itself taken
    // as the sample size, under the same cap.
    bps = ps >= channels ? ps / channels : ps;
    if (bps > 2) bps = 2;
  }
  uint32_t rowBytes;
  if (!cmnCheckedMul(width, ps, &rowBytes)) return false;
  // A pixel step below one sample per channel: each row holds a run of samples per channel.
  if (ps < channels && !cmnCheckedMul(rowBytes, channels, &rowBytes)) return false;
  // A row stride can only widen a row: 604 replaces a computed 600, whereas 0 or 500 leaves it at
  // 600.
  if (rs > rowBytes) rowBytes = rs;
  uint32_t dataSize, mapBytes, payload;
  if (!cmnCheckedMul(rows, rowBytes, &dataSize)) return false;
  if (!cmnCheckedMul(channels, uint32_t(4), &mapBytes)) return false;
  if (!cmnCheckedAdd(uint32_t(sizeof(cmmPixels)), mapBytes, &payload)) return false;
  if (owning && !cmnCheckedAdd(payload, dataSize, &payload)) return false;
  *g = {bps, ps, rowBytes, dataSize, payload};
  return true;
}

uint32_t orderFlag(const uint32_t* map, uint32_t channels) {
  bool identity = true, reversed = true;
  for (uint32_t c = 0; c < channels; ++c) {
    if (map[c] != c) {
      identity = false;
      if (map[c] != channels - 1 - c) reversed = false;
    }
  }
  if (identity) return 0;
  return reversed ? CMM_PIXELS_REVERSED : CMM_PIXELS_REORDERED;
}

// Stores the most significant byte first whatever the host's byte order, so kTag comes out as 4f
// 52 56 20.
void putWord(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Bytes of the samples the buffer covers now (its rows may have changed since it was made).
bool currentBytes(const cmmPixels* p, uint32_t* out) {
  uint32_t rowBytes;
  return cmnCheckedMul(p->rowStride, p->bytesPerSample, &rowBytes) && cmnCheckedMul(p->rows, rowBytes, out);
}

}  // namespace

cmmPixels* cmmPixelsOf(const cmmHandle* h) noexcept {
  if (!h || h->tag != CMM_OBJ_PIXELS || !h->payload) return nullptr;
  return static_cast<cmmPixels*>(h->payload);
}

// Derives every internal pointer from the block's present address: the map follows the descriptor
// and owned samples follow the map. Borrowed sample pointers are left alone. The header slots
// point into the block too, so they must be set again whenever the block's address changes.
void cmmPixelBufferRebase(cmmHandle*, cmmHandle* h) noexcept {
  auto* p = static_cast<cmmPixels*>(h->payload);
  p->channelMap = reinterpret_cast<uint32_t*>(p + 1);
  if (p->ownsData) p->data = reinterpret_cast<uint8_t*>(p->channelMap + p->channels);
  auto* slots = static_cast<void**>(h->header);
  slots[CMM_SLOT_OPS] = &p->ops;
  slots[CMM_SLOT_SIGNATURE] = &p->signature;
}

void cmmPixelBufferCreate(cmmHandle* ctx, cmmHandle* h, uint32_t channels, uint32_t width, uint32_t rows,
                          uint32_t bytesPerSample, uint32_t pixelStrideBytes, uint32_t rowStrideBytes,
                          const uint32_t* channelMap, uint32_t owning, void* data) noexcept {
  cmmClearError(ctx);
  cmmHandleInit(ctx, h, CMM_OBJ_PIXELS);
  Geometry g;
  if (!computeGeometry(channels, width, rows, bytesPerSample, pixelStrideBytes, rowStrideBytes, owning, &g)) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  auto* p = static_cast<cmmPixels*>(cmmHandleAlloc(ctx, h, g.payloadSize));
  if (!p) return;
  p->channels = channels;
  p->format = channels | g.bytesPerSample << 8;
  p->width = width;
  p->rows = rows;
  p->bytesPerSample = g.bytesPerSample;
  p->ownsData = owning ? 1 : 0;
  p->rowStride = g.rowBytes / g.bytesPerSample;
  p->pixelStride = g.pixelStrideBytes / g.bytesPerSample;
  p->dataSize = g.dataSize;
  p->ops.read = cmmPixelBufferRead;
  p->ops.write = cmmPixelBufferWrite;
  p->ops.rebase = cmmPixelBufferRebase;
  p->signature.computeSignature = cmmPixelBufferDigest;
  // channels and ownsData must be set before this call, and the map can be filled only after it,
  // because it is what sets channelMap.
  cmmPixelBufferRebase(ctx, h);
  // Byte offsets become sample offsets: {4, 2, 0} with 16-bit samples is stored as {2, 1, 0},
  // which orderFlag reports as reversed, so format becomes 0x1203.
  for (uint32_t c = 0; c < channels; ++c) p->channelMap[c] = channelMap ? channelMap[c] / g.bytesPerSample : c;
  if (channelMap) p->format |= orderFlag(p->channelMap, channels);
  // Owning with null data leaves the samples unfilled; cmmPixelBufferRead uses this and fills them
  // from its stream.
  if (owning) {
    if (data && g.dataSize) std::memcpy(p->data, data, g.dataSize);
  } else {
    p->data = static_cast<uint8_t*>(data);
  }
  cmmHandleDigest(ctx, h);
  if (cmmFailed(ctx)) {
    // The code is saved before the release and raised again at the end, so the caller sees the
    // digest's failure and a pixel handle without a block.
    const uint32_t code = cmmLastError(ctx);
    cmmHandleRelease(ctx, h);
    cmmHandleInit(ctx, h, CMM_OBJ_PIXELS);
    cmmRaise(ctx, code);
  }
}

// Hashes the layout only: six words, then one byte per channel offset. Buffers of equal layout
// over different memory therefore share a digest, which is what lets a band be repointed without
// making it again.
void cmmPixelBufferDigest(cmmHandle* ctx, cmmHandle* h) noexcept {
  cmmPixels* p = cmmPixelsOf(h);
  if (!p) return;
  cmmHandle sink;
  cmmStreamOpenMd5(ctx, &sink);
  if (cmmFailed(ctx)) return;
  const uint32_t words[6] = {p->channels, p->width, p->rows, p->bytesPerSample, p->pixelStride, p->rowStride};
  cmmStreamWriteTyped(ctx, &sink, words, CMM_TYPE_WORD32, 6);
  for (uint32_t c = 0; c < p->channels && !cmmErrorPending(ctx); ++c) {
    const uint8_t low = uint8_t(p->channelMap[c]);
    cmmStreamWriteTyped(ctx, &sink, &low, CMM_TYPE_UINT8, 1);
  }
  cmmMd5Finish(ctx, &sink, p->signature.digest);
  const uint32_t code = cmmLastError(ctx);
  const bool failed = cmmFailed(ctx);
  cmmHandleRelease(ctx, &sink);
  if (failed) cmmRaise(ctx, code);
}

int32_t cmmImageSetData(cmmHandle* ctx, cmmHandle* h, uint32_t rows, const void* data) noexcept {
  if (!h || !h->payload) return 1;
  auto* p = static_cast<cmmPixels*>(h->payload);
  uint32_t rowBytes, bytes;
  if (!cmnCheckedMul(p->rowStride, p->bytesPerSample, &rowBytes) || !cmnCheckedMul(rows, rowBytes, &bytes)) return 1;
  // An owning buffer holds no more rows than it was made with.
  if (p->ownsData && bytes > p->dataSize) return 1;
  // The row count is hashed, so a change calls for a new digest. dataSize keeps its creation
  // value: an owning buffer made with 10 rows can shrink to 4 and grow back to 10, but not to 11.
  if (rows != p->rows) {
    p->rows = rows;
    cmmHandleDigest(ctx, h);
  }
  if (p->ownsData) {
    if (data && bytes) std::memcpy(p->data, data, bytes);
  } else {
    p->data = static_cast<uint8_t*>(const_cast<void*>(data));
  }
  return 0;
}

// Swaps the pointer only for flag 0, a borrowed buffer and non-null data; otherwise nothing
// changes, yet the descriptor is still returned. The digest stays valid because it does not cover
// the address.
void* cmmPixelBufferRepoint(cmmHandle*, cmmHandle* h, uint32_t flag, uint32_t, uint32_t, uint32_t, void* data) noexcept {
  cmmPixels* p = cmmPixelsOf(h);
  if (!p) return nullptr;
  if (flag == 0 && !p->ownsData && data) p->data = static_cast<uint8_t*>(data);
  return p;
}

// Returns 1 on success and 0 with an error raised. All checks on the buffer come before the first
// write, so a refused buffer puts nothing in the stream.
int32_t cmmPixelBufferWrite(cmmHandle* ctx, cmmHandle* h, cmmHandle* stream) noexcept {
  cmmClearError(ctx);
  cmmPixels* p = cmmPixelsOf(h);
  if (!p) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return 0;
  }
  // One map byte per channel, 32 in all: refuse what the form cannot hold.
  if (p->channels > CMM_PIXELS_MAX_CHANNELS) {
    cmmRaise(ctx, CMM_ERR_FORMAT);
    return 0;
  }
  for (uint32_t c = 0; c < p->channels; ++c)
    if (p->channelMap[c] > 255) {
      cmmRaise(ctx, CMM_ERR_FORMAT);
      return 0;
    }
  uint32_t bytes;
  if (!currentBytes(p, &bytes) || (bytes && !p->data)) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return 0;
  }
  // The eight words fill bytes 0 to 31 and the map bytes 32 to 63. The rest stays zero, and the
  // reader insists on a zero word at offset 64.
  uint8_t head[CMM_PIXELS_HEADER_BYTES] = {};
  const uint32_t words[8] = {kTag, CMM_PIXELS_VERSION, p->channels, p->width, p->rows, p->bytesPerSample,
                             p->pixelStride, p->rowStride};
  for (int i = 0; i < 8; ++i) putWord(head + 4 * i, words[i]);
  for (uint32_t c = 0; c < p->channels; ++c) head[32 + c] = uint8_t(p->channelMap[c]);
  cmmStreamWriteTyped(ctx, stream, head, CMM_TYPE_UINT8, sizeof head);
  if (cmmFailed(ctx)) return 0;
  // Samples go out in pieces of at most 1 MiB, with the error state checked after each: 2.5 MiB
  // takes three writes.
  for (uint32_t done = 0; done < bytes;) {
    uint32_t piece = bytes - done < kPieceBytes ? bytes - done : kPieceBytes;
    if (p->bytesPerSample == 2) {
      piece &= ~1u;
      if (piece == 0) break;
      cmmStreamWriteTyped(ctx, stream, p->data + done, CMM_TYPE_UINT16, piece / 2);
    } else {
      cmmStreamWriteTyped(ctx, stream, p->data + done, CMM_TYPE_UINT8, piece);
    }
    if (cmmFailed(ctx)) return 0;
    done += piece;
  }
  return 1;
}

int32_t cmmPixelBufferRead(cmmHandle* ctx, cmmHandle* h, cmmHandle* stream) noexcept {
  cmmClearError(ctx);
  uint32_t words[8];
  cmmStreamReadTyped(ctx, stream, words, CMM_TYPE_WORD32, 8);
  if (cmmFailed(ctx)) return 0;
  uint8_t map[32];
  cmmStreamReadTyped(ctx, stream, map, CMM_TYPE_UINT8, 32);
  if (cmmFailed(ctx)) return 0;
  uint32_t kind;
  cmmStreamReadTyped(ctx, stream, &kind, CMM_TYPE_WORD32, 1);
  if (cmmFailed(ctx)) return 0;
  const uint32_t channels = words[2], width = words[3], rows = words[4], bps = words[5];
  const uint32_t ps = words[6], rs = words[7];
  Geometry g;
  uint32_t psBytes = 0, rsBytes = 0;
  bool ok = words[0] == kTag && words[1] == CMM_PIXELS_VERSION && kind == 0 && channels >= 1 &&
            channels <= CMM_PIXELS_MAX_CHANNELS && (bps == 1 || bps == 2) && cmnCheckedMul(ps, bps, &psBytes) &&
            cmnCheckedMul(rs, bps, &rsBytes) && computeGeometry(channels, width, rows, bps, psBytes, rsBytes, 1, &g);
  uint32_t mapBytes[CMM_PIXELS_MAX_CHANNELS] = {};
  if (ok) {
    // Every channel must lie inside its pixel (or, for runs per channel, inside its row).
    const uint32_t pixelSamples = g.pixelStrideBytes / bps, rowSamples = g.rowBytes / bps;
    for (uint32_t c = 0; c < channels && ok; ++c) {
      // Creation expects byte offsets and divides them by the sample size again.
      mapBytes[c] = uint32_t(map[c]) * bps;
      // With no pixels there is no last one to test, and width - 1 would wrap around.
      if (width == 0) continue;
      if (g.pixelStrideBytes >= channels) {
        ok = map[c] < pixelSamples;
      } else {
        // For runs, the channel's last sample must fit in the row: offset 200, width 100 and step
        // 1 end at 299, inside a row of 300, while offset 201 is refused.
        uint64_t last = uint64_t(map[c]) + uint64_t(width - 1) * pixelSamples;
        ok = last < rowSamples;
      }
    }
  }
  if (!ok) {
    cmmRaise(ctx, CMM_ERR_FORMAT);
    return 0;
  }
  // The stream must hold every sample before a block that large is made: probe its last byte.
  if (g.dataSize) {
    uint8_t probe;
    // For 6000 bytes of samples the last one lies at 128 + 6000 - 1 = 6127.
    cmmStreamSeek(ctx, stream, int64_t(CMM_PIXELS_HEADER_BYTES) + g.dataSize - 1, 0);
    cmmStreamReadTyped(ctx, stream, &probe, CMM_TYPE_UINT8, 1);
    if (cmmFailed(ctx)) return 0;
  }
  // Built apart from h, so any failure up to here or below leaves the caller's object as it was.
  cmmHandle fresh;
  cmmPixelBufferCreate(ctx, &fresh, channels, width, rows, bps, psBytes, rsBytes, mapBytes, 1, nullptr);
  if (cmmFailed(ctx)) return 0;
  cmmPixels* p = cmmPixelsOf(&fresh);
  cmmStreamSeek(ctx, stream, CMM_PIXELS_HEADER_BYTES, 0);
  if (bps == 2)
    cmmStreamReadTyped(ctx, stream, p->data, CMM_TYPE_UINT16, p->dataSize / 2);
  else
    cmmStreamReadTyped(ctx, stream, p->data, CMM_TYPE_UINT8, p->dataSize);
  if (cmmFailed(ctx)) {
    const uint32_t code = cmmLastError(ctx);
    cmmHandleRelease(ctx, &fresh);
    cmmRaise(ctx, code);
    return 0;
  }
  // The old object goes only now; the plain copy then hands the new block to h, so fresh must not
  // be released.
  cmmHandleRelease(ctx, h);
  *h = fresh;
  return 1;
}
