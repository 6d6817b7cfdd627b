// Hostile scanner replies into the three image transfers: the input chooses the paper, resolution and
// feed, the geometry, the device state, the status bytes, when the scanner falls silent and the page
// its blocks serve, and the in-memory scanner plays them through the link while the data source makes
// a native, a file and two memory transfers (source-owned pointer strips, application handle strips).
//
// Input: [0] settings (bits 0-4 paper, 5-6 resolution, 7 duplex), [1..8] geometry, [9..18] device
// state, [19] silent after (0 never, else n * 97 reply bytes), [20..27] status answers,
// [28..29] strip Length, then the page.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "caldrin/cal_context.h"
#include "platform/pal.h"
#include "platform/pal_global.h"
#include "platform/pal_ui.h"
#include "tests/caldrin/memory_scanner.h"

namespace {

constexpr size_t kHeader = 30;

void configure(SourceContext& c, const uint8_t* d) {
  c.state = kState600;
  c.settings.paperIndex = (d[0] & 0x1f) % kCalPaperCount;
  c.settings.resolutionIndex = (d[0] >> 5) & 3;
  if (c.settings.resolutionIndex == 3) c.settings.resolutionIndex = 0;
  c.settings.duplex = d[0] >> 7;
  c.settings.useUsb = 0;
  c.settings.scannerAddress = 0x7f000001;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool attached = [] {
    palClockSetVirtual(true);
    return calProcessAttach(reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x5000)));
  }();
  if (!attached || size < kHeader) return 0;
  static char fileName[64];
  if (!fileName[0]) std::snprintf(fileName, sizeof fileName, "/tmp/fuzz_caldrin_transfers.%d.bmp", static_cast<int>(getpid()));

  palUiReset();
  SourceContext& c = calContext();
  configure(c, data);
  std::snprintf(c.fileName, sizeof c.fileName, "%s", fileName);
  caltest::MemoryScanner scanner;
  std::memcpy(scanner.geometry, data + 1, 8);
  std::memcpy(scanner.deviceState, data + 9, 10);
  if (data[19]) scanner.silentAfter = static_cast<size_t>(data[19]) * 97;
  scanner.statuses.assign(data + 20, data + 28);
  scanner.page.assign(data + kHeader, data + size);
  caltest::useMemoryScanner(scanner, c.link);
  const TW_UINT32 length = static_cast<TW_UINT32>(data[28] | (data[29] << 8));

  TW_IDENTITY origin{};
  TW_HANDLE bitmap = nullptr;
  if (calDsEntry(&origin, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &bitmap) == TWRC_XFERDONE) palGlobalFree(bitmap);
  calDsEntry(&origin, DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr);
  palFileDeleteA(fileName);
  TW_IMAGEINFO info{};
  calDsEntry(&origin, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info);

  // Strips until the transfer ends, at most one per line the image may have.
  for (int form = 0; form < 2; ++form) {
    HGLOBAL handle = form == 1 ? palGlobalAlloc(GHND, length / 2) : nullptr;
    for (int strip = 0; strip < 4000; ++strip) {
      TW_IMAGEMEMXFER x{};
      x.Memory.Flags = form == 0 ? (TWMF_DSOWNS | TWMF_POINTER) : (TWMF_APPOWNS | TWMF_HANDLE);
      x.Memory.Length = length;
      x.Memory.TheMem = handle;
      if (calDsEntry(&origin, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x) != TWRC_SUCCESS || x.Rows == 0) break;
    }
    if (handle) palGlobalFree(handle);
  }
  calReleaseImage(c);
  calReleaseStripBuffer(c);
  c.rowsDelivered = 0;
  c.link.net = &kCalNetSockets;
  caltest::MemoryScanner::current() = nullptr;
  return 0;
}
