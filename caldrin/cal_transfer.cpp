// The image description and the three image transfers: a device-independent bitmap in global memory
// (native), strips of whole rows (memory) and a BMP file (file). Each scans the page first.
#include <algorithm>
#include <cstring>
#include <vector>

#include "caldrin/cal_context.h"
#include "caldrin/cal_strings.h"
#include "platform/pal.h"

namespace {

constexpr TW_UINT16 kConditionDiskError = 7;  // shown with text 150, "Disk access (or write) error."
constexpr size_t kInfoHeaderBytes = 40, kPaletteBytes = 8, kFileHeaderBytes = 14;
static_assert(kInfoHeaderBytes + kPaletteBytes == kCalBitmapHeaderBytes);

TW_UINT16 refuse(SourceContext& c, TW_UINT16 condition, int textId) {
  c.condition.ConditionCode = condition;
  calShowTwainFailure(textId, condition);
  return TWRC_FAILURE;
}

void put16(uint8_t* p, uint32_t v) { p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8); }
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The row size of the delivered image: the stride as a whole number of 32-bit words.
size_t rowSize(const ScanImage& image) { return (static_cast<size_t>(image.stride) + 3) / 4 * 4; }

// BITMAPINFOHEADER and the two-entry palette (black, white), as native and file transfers share them.
void bitmapHeader(const ScanImage& image, uint8_t out[kInfoHeaderBytes + kPaletteBytes]) {
  std::memset(out, 0, kInfoHeaderBytes + kPaletteBytes);
  const uint32_t pelsPerMeter = static_cast<uint32_t>(image.xResolution) * 10000u / 254u;
  const uint32_t pelsPerMeterY = static_cast<uint32_t>(image.yResolution) * 10000u / 254u;
  put32(out + 0, kInfoHeaderBytes);
  put32(out + 4, static_cast<uint32_t>(image.width));
  put32(out + 8, static_cast<uint32_t>(image.height));
  put16(out + 12, 1);  // planes
  put16(out + 14, 1);  // bits per pixel
  put32(out + 16, 0);  // no compression
  put32(out + 20, static_cast<uint32_t>(static_cast<size_t>(image.height) * rowSize(image)));
  put32(out + 24, pelsPerMeter);
  put32(out + 28, pelsPerMeterY);
  put32(out + 32, 2);  // colours used
  put32(out + 36, 0);
  std::memset(out + kInfoHeaderBytes + 4, 0xFF, 3);  // entry 1 white; entry 0 stays black
}

// Windows around a transfer: the push-scan window steps aside while the page is read.
void transferBegins(SourceContext& c) {
  if (c.pushScanActive && c.pushScanWindow) palShowWindow(c.pushScanWindow, 0);
}

void transferEnds(SourceContext& c) {
  if (c.pushScanActive) {
    if (c.pushScanWindow) palShowWindow(c.pushScanWindow, 1);
    // The push-scan window keeps the settings window disabled; the progress window enabled it.
    if (c.settingsWindow) palEnableWindow(c.settingsWindow, FALSE);
  }
  if (c.settingsWindow) {
    palBringWindowToTop(c.settingsWindow);
    palUpdateWindow(c.settingsWindow);
  }
  if (c.pushScanActive && c.pushScanWindow) {
    palBringWindowToTop(c.pushScanWindow);
    palUpdateWindow(c.pushScanWindow);
  }
}

// The end of a transfer whose scan did not succeed: cancelled after a scanner message (or the user's
// cancel), or refused for want of memory for the page, which would otherwise end silently.
TW_UINT16 scanFailed(SourceContext& c, int textId) {
  if (!c.image.outOfMemory) return TWRC_CANCEL;
  return refuse(c, TWCC_LOWMEMORY, textId);
}

// Scans a new image and resets the bookkeeping of the transfers.
bool scanImage(SourceContext& c, CalImageLayout layout = kTopDown) {
  c.rowsDelivered = 0;
  c.stripOffset = 0;
  if (!calPrepareScan(c, layout)) {
    calReleaseImage(c);
    return false;
  }
  c.image.linesLeft = c.image.height;
  return true;
}

// The page is read straight into the bitmap's rows (bottom-up behind the header's room): the block
// handed out is the image buffer itself.
TW_UINT16 nativeTransfer(SourceContext& c, TW_MEMREF data) {
  if (!scanImage(c, kBitmap)) return scanFailed(c, kTextNativeXfer);
  ScanImage& image = c.image;
  HGLOBAL bitmap = image.buffer;
  bitmapHeader(image, static_cast<uint8_t*>(palGlobalLock(bitmap)));
  while (palGlobalUnlock(bitmap)) {
  }
  image.buffer = nullptr;
  image.pixels = nullptr;
  *static_cast<TW_HANDLE*>(data) = bitmap;  // the application's from now on
  return TWRC_XFERDONE;
}

TW_UINT16 fileTransfer(SourceContext& c) {
  if (!scanImage(c)) return scanFailed(c, kTextFileXfer);
  const ScanImage& image = c.image;
  const size_t row = rowSize(image);
  const size_t height = static_cast<size_t>(image.height);
  const size_t pixelsAt = kFileHeaderBytes + kInfoHeaderBytes + kPaletteBytes;
  uint8_t head[kFileHeaderBytes + kInfoHeaderBytes + kPaletteBytes] = {};
  put16(head, 19778);  // "BM"
  put32(head + 2, static_cast<uint32_t>(pixelsAt + height * row));
  put32(head + 10, static_cast<uint32_t>(pixelsAt));
  bitmapHeader(image, head + kFileHeaderBytes);
  HANDLE file = INVALID_HANDLE_VALUE;
  bool ok = palFileOpenA(c.fileName, PAL_OPEN_READ | PAL_OPEN_WRITE | PAL_OPEN_CREATE_ALWAYS, &file) == 0;
  if (ok) {
    DWORD written = 0;
    ok = palFileWrite(file, head, sizeof head, &written) == 0 && written == sizeof head;
    std::vector<uint8_t> line;
    try {
      line.resize(row);
    } catch (...) {
      ok = false;
    }
    for (size_t k = 0; ok && k < height; ++k) {
      std::memcpy(line.data(), image.pixels + static_cast<ptrdiff_t>(k) * image.rowStep, row);
      ok = palFileSeek(file, static_cast<int64_t>(pixelsAt + (height - 1 - k) * row), FILE_BEGIN, nullptr) == 0 &&
           palFileWrite(file, line.data(), static_cast<DWORD>(row), &written) == 0 && written == row;
    }
    palHandleClose(file);
    if (!ok) palFileDeleteA(c.fileName);  // no half-written image is left behind
  }
  calReleaseImage(c);
  return ok ? TWRC_XFERDONE : refuse(c, kConditionDiskError, kTextFileXfer);
}

void unlockStrip(SourceContext& c) {
  if (c.memoryTransferBuffer && c.memoryTransferLocked && !c.memoryTransferPointer) {
    palGlobalUnlock(c.memoryTransferBuffer);
    c.memoryTransferLocked = false;
  }
}

// The strip's destination from the record's flags; null (and the failure set) when there is none.
// `appHandle` is the application's handle locked for this strip; `room` how many bytes may be written.
uint8_t* stripDestination(SourceContext& c, TW_MEMORY& m, bool firstStrip, HGLOBAL* appHandle, size_t* room,
                          TW_UINT16* result) {
  auto lockApplicationHandle = [&]() -> uint8_t* {
    HGLOBAL h = static_cast<HGLOBAL>(m.TheMem);
    uint8_t* p = h ? static_cast<uint8_t*>(palGlobalLock(h)) : nullptr;
    if (!p) {
      *result = TWRC_FAILURE;
      return nullptr;
    }
    *appHandle = h;
    // The application's block bounds the strip whatever its Length says.
    *room = std::min(static_cast<size_t>(m.Length), palGlobalSize(h));
    return p;
  };
  *room = m.Length;
  if (m.Flags & (TWMF_APPOWNS | TWMF_DSMOWNS)) {
    if (m.Flags & TWMF_POINTER) return static_cast<uint8_t*>(m.TheMem);
    if (m.Flags & TWMF_HANDLE) return lockApplicationHandle();
    *result = TWRC_SUCCESS;  // nothing to write into: no rows
    return nullptr;
  }
  if (m.Flags & TWMF_DSOWNS) {
    if (firstStrip || !c.memoryTransferBuffer) {
      calReleaseStripBuffer(c);
      c.memoryTransferBuffer = palGlobalAlloc(GHND, static_cast<size_t>(m.Length) + 10);
      c.memoryTransferBytes = c.memoryTransferBuffer ? static_cast<size_t>(m.Length) + 10 : 0;
    }
    // A buffer handed out as a pointer stays locked from strip to strip.
    uint8_t* p = c.memoryTransferPointer;
    if (!p && c.memoryTransferBuffer) {
      p = static_cast<uint8_t*>(palGlobalLock(c.memoryTransferBuffer));
      c.memoryTransferLocked = p != nullptr;
    }
    if (!p) {
      calReleaseStripBuffer(c);
      *result = TWRC_FAILURE;
      return nullptr;
    }
    // A later strip may name a larger Length than the buffer was made for.
    *room = std::min(static_cast<size_t>(m.Length), c.memoryTransferBytes);
    if (m.Flags & TWMF_POINTER) {
      c.memoryTransferPointer = p;
      m.TheMem = p;
      return p;
    }
    if (m.Flags & TWMF_HANDLE) {
      m.TheMem = c.memoryTransferBuffer;
      return p;
    }
    unlockStrip(c);
    *result = TWRC_FAILURE;
    return nullptr;
  }
  if (m.Flags & TWMF_POINTER) return static_cast<uint8_t*>(m.TheMem);
  if (m.Flags & TWMF_HANDLE) return lockApplicationHandle();
  *result = TWRC_FAILURE;
  return nullptr;
}

TW_UINT16 memoryTransfer(SourceContext& c, TW_IMAGEMEMXFER* x) {
  x->Compression = TWCP_NONE;
  x->XOffset = 0;
  x->YOffset = static_cast<TW_UINT32>(c.rowsDelivered);
  // A strip of an image no longer held starts a new one.
  const bool firstStrip = c.rowsDelivered == 0 || !c.image.pixels;
  if (firstStrip) {
    if (!scanImage(c)) return scanFailed(c, kTextMemXfer);
    x->YOffset = 0;
  }
  // Applications read the condition only after a failure.
  c.condition.ConditionCode = TWCC_BUMMER;
  x->Rows = x->BytesWritten = 0;
  TW_UINT16 result = TWRC_SUCCESS;
  HGLOBAL appHandle = nullptr;
  size_t room = 0;
  uint8_t* dest = stripDestination(c, x->Memory, firstStrip, &appHandle, &room, &result);
  if (!dest) {
    if (result == TWRC_FAILURE) c.rowsDelivered = 0;
    return result;
  }
  const ScanImage& image = c.image;
  const size_t row = rowSize(image);
  const size_t rows = std::min<size_t>(room / row, static_cast<size_t>(image.linesLeft));
  std::memcpy(dest, image.pixels + c.stripOffset, rows * row);
  c.image.linesLeft -= static_cast<int32_t>(rows);
  c.rowsDelivered += static_cast<int32_t>(rows);
  x->BytesPerRow = static_cast<TW_UINT32>(row);
  x->BytesWritten = static_cast<TW_UINT32>(rows * row);
  c.stripOffset += x->BytesWritten;
  x->Rows = static_cast<TW_UINT32>(rows);
  x->Columns = static_cast<TW_UINT32>(image.width);
  if (appHandle) palGlobalUnlock(appHandle);
  unlockStrip(c);
  if (c.image.linesLeft == 0) {
    result = TWRC_XFERDONE;
    calReleaseImage(c);
    c.rowsDelivered = 0;
  }
  return result;
}

}  // namespace

void calReleaseStripBuffer(SourceContext& c) noexcept {
  if (c.memoryTransferBuffer) {
    if (c.memoryTransferLocked) palGlobalUnlock(c.memoryTransferBuffer);
    palGlobalFree(c.memoryTransferBuffer);
  }
  c.memoryTransferBuffer = nullptr;
  c.memoryTransferBytes = 0;
  c.memoryTransferLocked = false;
  c.memoryTransferPointer = nullptr;
}

TW_UINT16 calImageInfo(SourceContext& c, TW_UINT16 msg, TW_IMAGEINFO* info) noexcept {
  if (msg != MSG_GET) return refuse(c, TWCC_BADPROTOCOL, kTextTransfer);
  if (c.state < kState600 || c.state > kState700) return refuse(c, TWCC_SEQERROR, kTextTransfer);
  if (!info) return refuse(c, TWCC_BADVALUE, kTextTransfer);
  CalGeometry g{};
  if (!calQueryScanGeometry(c, &g)) {
    // The scanner's message has been shown; the application still gets a description.
    g.imageWidth = g.imageHeight = 100;
  }
  const int32_t dpi = calResolutionDpi(c.settings.resolutionIndex);
  c.image.xResolution = c.image.yResolution = dpi;
  *info = {};
  info->XResolution = {static_cast<TW_INT16>(dpi), 0};
  info->YResolution = {static_cast<TW_INT16>(dpi), 0};
  info->ImageWidth = g.imageWidth;
  info->ImageLength = g.imageHeight;
  info->SamplesPerPixel = 1;
  info->BitsPerSample[0] = 1;
  info->BitsPerPixel = 1;
  info->Planar = 0;
  info->PixelType = TWPT_BW;
  info->Compression = TWCP_NONE;
  return TWRC_SUCCESS;
}

TW_UINT16 calImageNativeXfer(SourceContext& c, TW_UINT16 msg, TW_MEMREF data) noexcept {
  if (c.state < kState600 || c.state > kState700) return refuse(c, TWCC_SEQERROR, kTextNativeXfer);
  if (msg != MSG_GET) return refuse(c, TWCC_BADPROTOCOL, kTextNativeXfer);
  if (!data) return refuse(c, TWCC_BADVALUE, kTextNativeXfer);
  transferBegins(c);
  const TW_UINT16 rc = nativeTransfer(c, data);
  transferEnds(c);
  return rc;
}

TW_UINT16 calImageFileXfer(SourceContext& c, TW_UINT16 msg) noexcept {
  if (msg != MSG_GET) return refuse(c, TWCC_BADPROTOCOL, kTextFileXfer);
  transferBegins(c);
  TW_UINT16 rc;
  try {
    rc = fileTransfer(c);
  } catch (...) {
    calReleaseImage(c);
    rc = refuse(c, TWCC_LOWMEMORY, kTextFileXfer);
  }
  transferEnds(c);
  return rc;
}

TW_UINT16 calImageMemXfer(SourceContext& c, TW_UINT16 msg, TW_IMAGEMEMXFER* xfer) noexcept {
  // Refused before anything is scanned: a page fed through for a call that cannot take it is lost.
  if (msg != MSG_GET) return refuse(c, TWCC_BADPROTOCOL, kTextMemXfer);
  if (!xfer) return refuse(c, TWCC_BADVALUE, kTextMemXfer);
  transferBegins(c);
  const TW_UINT16 rc = memoryTransfer(c, xfer);
  transferEnds(c);
  return rc;
}
