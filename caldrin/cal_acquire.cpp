// Acquisition: the scanner checks, the parameter block, the geometry and the block-by-block read of one
// page into movable global memory, with the progress window pumped between blocks.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "caldrin/cal_context.h"
#include "caldrin/cal_place.h"
#include "caldrin/cal_strings.h"

namespace {

constexpr uint32_t kBlockLimit = 65535;  // the read command refuses lengths from 65,536 up
constexpr size_t kBufferSlack = 2048;

int statusText(uint8_t status) {
  switch (status) {
    case kStatusJam: return kTextJam;
    case kStatusMachineError: return kTextMachineError;
    case kStatusBusy: return kTextBusy;
    default: return kTextNotReady;
  }
}

// Every message of a scan closes the link before it is shown.
bool failWith(SourceContext& c, int textId) {
  calLinkClose(c.link);
  calShowScanMessage(palGetActiveWindow(), textId);
  return false;
}

// Steps shared by the scan and the geometry query: link, status, device state; the link is open and
// the scanner ready on success.
bool checkScanner(SourceContext& c, CalDeviceState* device) {
  calApplyLinkSettings(c);
  const int connected = calLinkConnect(c.link);
  if (connected == kLinkBusy) return failWith(c, kTextBusy);
  if (connected != kLinkOpen) return failWith(c, kTextNotReady);
  uint8_t status = 0;
  if (!calCmdGetStatus(c.link, &status)) return failWith(c, kTextNotReady);
  if (status != kStatusReady) return failWith(c, statusText(status));
  if (!calCmdGetDeviceState(c.link, device)) return failWith(c, kTextMachineError);
  if (device->jammed()) return failWith(c, kTextJam);
  return true;
}

// Sends the parameters and reads the geometry; refuses a geometry with nothing in it or larger than
// the chosen paper can be, so a scanner cannot make the source allocate what no page needs.
bool sendParametersReadGeometry(SourceContext& c, const CalDeviceState& device, CalGeometry* g) {
  c.image.fedFromFeeder = device.feederLoaded();
  uint8_t params[13];
  calBuildParameters(c, device.feederLoaded(), params);
  if (!calCmdSetParameters(c.link, params)) return failWith(c, kTextMachineError);
  if (!calCmdGetGeometry(c.link, g)) return failWith(c, kTextMachineError);
  int32_t maxWidth = 0, maxLines = 0;
  calGeometryLimit(c, &maxWidth, &maxLines);
  if (g->dataWidth == 0 || g->dataLines == 0 || g->imageWidth == 0 || g->imageHeight == 0 ||
      g->dataWidth > maxWidth || g->imageWidth > maxWidth || g->dataLines > maxLines || g->imageHeight > maxLines)
    return failWith(c, kTextMachineError);
  return true;
}

void setGeometry(ScanImage& image, const CalGeometry& g) {
  image.bytesPerLine = (g.dataWidth + 7) / 8;
  image.dataLines = g.dataLines;
  image.linesLeft = g.dataLines;
  image.width = g.imageWidth;
  image.height = g.imageHeight;
  image.stride = static_cast<uint16_t>(((g.imageWidth + 7) / 8 + 3) / 4 * 4);
}

}  // namespace

int32_t calResolutionDpi(int32_t index) noexcept {
  static constexpr int32_t kDpi[] = {150, 300, 600};
  return kDpi[index >= 0 && index <= 2 ? index : 1];
}

void calBuildParameters(const SourceContext& c, bool feederLoaded, uint8_t p[13]) noexcept {
  const ScanSettings& s = c.settings;
  const CalPaper& paper = kCalPaper[s.paperIndex >= 0 && s.paperIndex < kCalPaperCount ? s.paperIndex : 0];
  std::memset(p, 0, 13);
  p[0] = static_cast<uint8_t>(s.resolutionIndex);
  p[1] = static_cast<uint8_t>(s.scanMode);
  p[2] = static_cast<uint8_t>(s.brightness + 5);
  p[3] = paper.deviceCode;
  p[8] = static_cast<uint8_t>(paper.width), p[9] = static_cast<uint8_t>(paper.width >> 8);
  p[10] = static_cast<uint8_t>(paper.length), p[11] = static_cast<uint8_t>(paper.length >> 8);
  p[12] = s.duplex == 1 ? (feederLoaded ? 2 : 0) : s.duplex == 0 ? (feederLoaded ? 1 : 0) : 0;
}

void calGeometryLimit(const SourceContext& c, int32_t* width, int32_t* lines) noexcept {
  const int32_t row = c.settings.paperIndex >= 0 && c.settings.paperIndex < kCalPaperCount ? c.settings.paperIndex : 0;
  const CalPaper& paper = kCalPaper[row];
  const int32_t dpi = calResolutionDpi(c.settings.resolutionIndex);
  // The paper at 600 dpi, taken from the larger of its scan size and its layout size (hundredths of
  // an inch), at the chosen resolution rounded up, and half an inch more for the scanner's margins.
  const int32_t w600 = std::max<int32_t>(paper.width, paper.layoutWidth * 6);
  const int32_t l600 = std::max<int32_t>(paper.length, paper.layoutLength * 6);
  *width = (w600 * dpi + 599) / 600 + dpi / 2;
  *lines = (l600 * dpi + 599) / 600 + dpi / 2;
}

void calReleaseImage(SourceContext& c) noexcept {
  ScanImage& image = c.image;
  if (image.buffer) {
    palGlobalUnlock(image.buffer);
    palGlobalFree(image.buffer);
  }
  image.buffer = nullptr;
  image.pixels = nullptr;
}

bool calQueryScanGeometry(SourceContext& c, CalGeometry* geometry) noexcept {
  CalDeviceState device{};
  if (!checkScanner(c, &device) || !sendParametersReadGeometry(c, device, geometry)) return false;
  calLinkClose(c.link);
  c.image.bitsPerPixel = 1;
  c.image.pixelKind = 600;
  return true;
}

bool calPrepareScan(SourceContext& c, CalImageLayout layout) noexcept {
  if (c.transferCount == 1) c.transferCount = 0;
  calReleaseImage(c);  // one image at a time
  c.image.outOfMemory = false;
  CalDeviceState device{};
  if (!checkScanner(c, &device)) return false;
  if (c.settings.duplex == 1 && !device.feederLoaded()) return failWith(c, kTextDuplexNoPaper);
  CalGeometry g{};
  if (!sendParametersReadGeometry(c, device, &g)) return false;
  setGeometry(c.image, g);
  const uint32_t total = static_cast<uint32_t>(c.image.dataLines) * static_cast<uint32_t>(c.image.bytesPerLine);
  if (!calCmdStartScan(c.link, total)) return failWith(c, kTextMachineError);
  HGLOBAL buffer = calReadImage(c, layout);
  if (buffer) {
    ScanImage& image = c.image;
    uint8_t* base = static_cast<uint8_t*>(palGlobalLock(buffer));
    image.buffer = buffer;
    if (layout == kBitmap) {
      image.rowStep = -static_cast<ptrdiff_t>(image.stride);
      image.pixels = base + kCalBitmapHeaderBytes + static_cast<size_t>(image.height - 1) * image.stride;
    } else {
      image.rowStep = image.stride;
      image.pixels = base;
    }
    calLinkClose(c.link);
    return true;
  }
  // A failed block read has closed the link and said so: there is no scan left to stop.
  if (!calLinkIsOpen(c.link)) return false;
  calCmdAbort(c.link);
  uint8_t status = 0;
  if (!calCmdGetStatus(c.link, &status)) return failWith(c, kTextNotReady);
  if (status != kStatusReady) return failWith(c, statusText(status));
  calLinkClose(c.link);  // the user cancelled: nothing to say
  return false;
}

HGLOBAL calReadImage(SourceContext& c, CalImageLayout layout) noexcept {
  ScanImage& image = c.image;
  const size_t bytesPerLine = static_cast<size_t>(image.bytesPerLine);
  const size_t lines = static_cast<size_t>(image.dataLines);
  const size_t stride = image.stride;
  if (bytesPerLine == 0 || lines == 0 || stride == 0 || image.height <= 0) return nullptr;
  // The rows the buffer holds: all the scanner sends (and more when the image is taller), or for a
  // bitmap the image's own rows, bottom-up behind the header's room.
  const bool bitmap = layout == kBitmap;
  const size_t rows = bitmap ? static_cast<size_t>(image.height) : static_cast<size_t>(image.rows());
  const size_t rowsAt = bitmap ? kCalBitmapHeaderBytes : 0;
  const size_t end = rowsAt + rows * stride;
  const size_t bytes = bitmap ? end + kCalBitmapSlack : std::max(lines * bytesPerLine, rows * stride) + kBufferSlack;
  const HCURSOR old = palSetCursor(c.waitCursor);
  // Every byte of every row is written below; only what follows the rows is cleared here.
  HGLOBAL handle = palGlobalAlloc(GMEM_MOVEABLE, bytes);
  uint8_t* buffer = handle ? static_cast<uint8_t*>(palGlobalLock(handle)) : nullptr;
  if (!buffer) {
    if (handle) palGlobalFree(handle);
    palSetCursor(old);
    image.outOfMemory = true;
    return nullptr;
  }
  std::memset(buffer, 0, rowsAt);
  std::memset(buffer + end, 0, bytes - end);
  const ptrdiff_t step = bitmap ? -static_cast<ptrdiff_t>(stride) : static_cast<ptrdiff_t>(stride);
  uint8_t* const top = buffer + (bitmap ? end - stride : 0);
  auto row = [&](size_t k) { return top + static_cast<ptrdiff_t>(k) * step; };

  const int title = c.settings.duplex == 1 ? kTextDuplexScanning : image.fedFromFeeder ? kTextFeederScanning
                                                                                      : kTextFlatbedScanning;
  char titleText[80] = "";
  calLoadString(calResources(c), title, titleText, sizeof titleText);
  if (c.owner) palUpdateWindow(c.owner);
  calProgressBegin(c, kTextStopScanning, true, titleText[0] ? titleText : nullptr);
  const uint32_t total = static_cast<uint32_t>(lines * bytesPerLine);
  calProgressStep(c, total, 0);

  const size_t linesPerBlock = kBlockLimit / bytesPerLine;
  const size_t blockBytes = linesPerBlock * bytesPerLine;
  uint8_t block[kBlockLimit];
  size_t line = 0;
  bool ok = true;
  // Reads `count` lines as one block into their rows; false when the read stops the scan.
  auto readLines = [&](size_t count) {
    const int32_t length = static_cast<int32_t>(count * bytesPerLine);
    const int32_t got = calCmdReadBlock(c.link, block, length);
    if (got == 0) {
      calLinkClose(c.link);
      calShowScanMessage(palGetActiveWindow(), kTextReadDataError);
      return false;
    }
    if (got != length) return false;  // the status after the block was not 0
    // Lines below a bitmap's last row are not part of the image.
    const size_t placed = line < rows ? std::min(count, rows - line) : 0;
    if (placed) kCalPlaceLines(row(line), step, stride, block, bytesPerLine, placed);
    line += count;
    return true;
  };
  while (ok && (lines - line) * bytesPerLine > blockBytes) {
    ok = readLines(linesPerBlock);
    if (ok && calProgressStep(c, total, static_cast<uint32_t>(line * bytesPerLine))) ok = false;
  }
  if (ok && line < lines) {
    const uint32_t rest = static_cast<uint32_t>((lines - line) * bytesPerLine);
    ok = readLines(lines - line);
    // The page is complete: a cancel pressed now comes too late to stop anything.
    if (ok) calProgressStep(c, rest, rest);
  }
  calProgressEnd(c);
  palSetCursor(old);
  if (!ok) {
    palGlobalUnlock(handle);
    palGlobalFree(handle);
    return nullptr;
  }
  // Rows the scanner did not send are white.
  for (size_t k = lines; k < rows; ++k) std::memset(row(k), 0xFF, stride);
  palGlobalUnlock(handle);
  return handle;
}
