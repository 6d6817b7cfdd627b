// The data source's one context per loaded library, the scan settings and the paper table.
#pragma once

#include <cstdint>

#include "caldrin/cal_link.h"
#include "platform/pal_global.h"
#include "platform/pal_ui.h"
#include "platform/twain.h"

inline constexpr const char* kCalProduct = "Halvane Mirrow TWAIN-8";
// The file of file transfers until the application names another.
inline constexpr const char* kCalDefaultFileName = "TWAIN.TMP";

// The scan and link choices kept in the settings file.
struct ScanSettings {
  int32_t paperIndex = 1;  // a row of kCalPaper
  int32_t scanMode = 0;    // 0 text, 1 photo
  int32_t resolutionIndex = 1;
  int32_t pushScan = 0;
  int32_t duplex = 0;
  int32_t brightness = 0;  // -4 to 4
  int32_t useUsb = 1;
  int32_t useAuto = 1;
  int32_t foundCount = 0;
  int32_t selectedFound = 0;
  uint32_t scannerAddress = 0;
};

struct CalPaper {
  const char* name;
  uint16_t width, length;  // pixels at 600 dpi, sent in the parameter block
  uint8_t deviceCode;
  uint16_t layoutWidth, layoutLength;  // hundredths of an inch
};
inline constexpr int kCalPaperCount = 22;
extern const CalPaper kCalPaper[kCalPaperCount];

// The image of the current transfer: the scanner's geometry and the buffer the page was read into.
// Rows are `stride` bytes apart, top row first, one bit per pixel, a set bit white.
struct ScanImage {
  int32_t bytesPerLine = 0;  // (data width + 7) / 8
  int32_t dataLines = 0;     // lines the scanner sends
  int32_t linesLeft = 0;     // lines not yet handed out by memory transfers
  int32_t width = 0, height = 0;
  uint16_t stride = 0;  // (width + 7) / 8 rounded up to a multiple of 4
  int16_t bitsPerPixel = 0;
  int32_t pixelKind = 0;
  int32_t xResolution = 0, yResolution = 0;  // dpi; 0 until the Scan command or DAT_IMAGEINFO set them
  HGLOBAL buffer = nullptr;  // locked while held
  uint8_t* pixels = nullptr;  // the top row
  // From one row to the next: the stride, or minus it when the buffer is a bitmap (rows bottom-up
  // behind room for its header, as a native transfer hands it out).
  ptrdiff_t rowStep = 0;
  bool outOfMemory = false;  // the last read found no memory for the image
  int32_t fedFromFeeder = 0;
  // The buffer holds this many rows: an image taller than the data the scanner sends is padded white.
  int32_t rows() const noexcept { return dataLines > height ? dataLines : height; }
};

// The progress window of a scan.
struct CalProgress {
  int nesting = 0;
  HWND window = nullptr;
  bool started = false, cancelled = false, cancelAllowed = false;
  bool shownAny = false;
  uint32_t shown = 0;  // percentage last shown
  HCURSOR previousCursor = nullptr;
  char text[80] = "";
};

enum CalState : int32_t { kState300 = 300, kState400 = 400, kState500 = 500, kState600 = 600, kState700 = 700 };

struct SourceContext {
  int32_t state = kState300;
  TW_STATUS condition{};
  TW_IDENTITY source{};
  TW_IDENTITY application{};
  int32_t openFlag = 0;
  HMODULE resourceModule = nullptr;
  bool resourceIsCompanion = false;  // the resource module is a library we loaded
  HMODULE ownModule = nullptr;
  HWND owner = nullptr;
  HWND settingsWindow = nullptr;
  int32_t scannerReady = 0;
  int32_t duplexCapable = 0;
  char iniKeys[12][20] = {};
  HCURSOR waitCursor = nullptr, arrowCursor = nullptr;
  int32_t screenWidth = 0, screenHeight = 0;

  CalLink link;
  ScanSettings settings;

  // Capability state.
  int16_t transferCount = -1;
  uint16_t transferMechanism = TWSX_NATIVE;
  uint32_t resolutionEnumIndex = 1;
  uint32_t sizeEnumIndex = 0;

  // Acquisition and push-scan bookkeeping.
  int32_t pushScanActive = 0;
  ScanImage image;
  CalProgress progress;
  // Memory transfers: rows handed out of the current image (0 before its first strip), the byte
  // offset of the next strip, and the strip buffer of source-owned strips.
  int32_t rowsDelivered = 0;
  uint32_t stripOffset = 0;
  HGLOBAL memoryTransferBuffer = nullptr;
  size_t memoryTransferBytes = 0;
  bool memoryTransferLocked = false;
  uint8_t* memoryTransferPointer = nullptr;  // locked and handed out for pointer strips

  // Settings window and push scan.
  HWND pushScanWindow = nullptr;
  char acceptedBrightness[4] = "0";  // the brightness edit's last accepted text

  // Network search.
  SOCKET searchSocket = INVALID_SOCKET;
  bool searching = false;
  int32_t searchProgress = 0;
  char localAddress[32] = "";  // the computer's dotted address, as the request carried it
  int32_t searchChoice = 0;

  // Transfer set-up.
  char fileName[256] = "TWAIN.TMP";
  TW_UINT16 fileFormat = TWFF_BMP;
};

// The module's context (the library holds exactly one).
SourceContext& calContext() noexcept;
// Load-time set-up (process attach); false fails the load. Tests call it again to stand for a fresh
// load of the library: the context starts over.
bool calProcessAttach(HMODULE ownModule) noexcept;

// The entry point's body; the library's DS_Entry export calls it.
TW_UINT16 calDsEntry(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) noexcept;

void calNotifyXferReady() noexcept;
void calNotifyCloseDsReq() noexcept;
void calShowTwainFailure(int textId, TW_UINT16 condition) noexcept;
void calShowScanMessage(HWND owner, int textId) noexcept;
// Loads the settings (defaults until the settings file is read) at MSG_OPENDS.
void calLoadSettings(SourceContext& c) noexcept;
// Copies the settings' link choice and address into the link.
void calApplyLinkSettings(SourceContext& c) noexcept;
// The settings file's path; false when the temp path leaves no room for the name.
bool calSettingsPath(char* path, size_t bytes) noexcept;
enum CalSettingsGroup { kScanGroup, kLinkGroup };
void calSaveSettings(SourceContext& c, CalSettingsGroup group) noexcept;
// Dotted text to an address; anything but four numbers 0 to 255 gives 0.
uint32_t calParseDottedAddress(const char* text) noexcept;
void calFormatDotted(uint32_t address, char* out, size_t bytes) noexcept;

// Handlers of the capability and layout operations.
TW_UINT16 calCapability(SourceContext& c, TW_UINT16 msg, TW_CAPABILITY* cap) noexcept;
TW_UINT16 calImageLayout(SourceContext& c, TW_UINT16 msg, TW_IMAGELAYOUT* layout) noexcept;
// Handlers of the transfer set-ups.
TW_UINT16 calSetupMemXfer(SourceContext& c, TW_UINT16 msg, TW_SETUPMEMXFER* setup) noexcept;
TW_UINT16 calSetupFileXfer(SourceContext& c, TW_UINT16 msg, TW_SETUPFILEXFER* setup) noexcept;
TW_UINT16 calXferGroup(SourceContext& c, TW_UINT16 msg, TW_UINT32* group) noexcept;
// Handlers of the image description and the three transfers.
TW_UINT16 calImageInfo(SourceContext& c, TW_UINT16 msg, TW_IMAGEINFO* info) noexcept;
TW_UINT16 calImageNativeXfer(SourceContext& c, TW_UINT16 msg, TW_MEMREF data) noexcept;
TW_UINT16 calImageMemXfer(SourceContext& c, TW_UINT16 msg, TW_IMAGEMEMXFER* xfer) noexcept;
TW_UINT16 calImageFileXfer(SourceContext& c, TW_UINT16 msg) noexcept;

// Where the page is read to: rows top-down, or a bitmap's rows bottom-up behind its header's room.
enum CalImageLayout { kTopDown, kBitmap };
constexpr size_t kCalBitmapHeaderBytes = 48;  // BITMAPINFOHEADER and the two-entry palette
constexpr size_t kCalBitmapSlack = 16;
// Acquisition: the whole page into c.image (true), or a message shown (none after a user's cancel
// or when memory ran out, which c.image.outOfMemory then says).
bool calPrepareScan(SourceContext& c, CalImageLayout layout = kTopDown) noexcept;
// The geometry the scanner would scan with the current settings, without scanning.
bool calQueryScanGeometry(SourceContext& c, CalGeometry* geometry) noexcept;
// Reads the page announced by c.image's geometry over the open link into a new buffer (null on a
// read failure, a bad status after a block, or a stop from the progress window).
HGLOBAL calReadImage(SourceContext& c, CalImageLayout layout) noexcept;
void calReleaseImage(SourceContext& c) noexcept;
// Frees the strip buffer of source-owned memory transfers, unlocking it first.
void calReleaseStripBuffer(SourceContext& c) noexcept;
// The 13-byte parameter block from the settings, the paper table and the feeder's paper.
void calBuildParameters(const SourceContext& c, bool feederLoaded, uint8_t out[13]) noexcept;
// The largest geometry a page of the chosen paper and resolution may have, in pixels and lines.
void calGeometryLimit(const SourceContext& c, int32_t* width, int32_t* lines) noexcept;
int32_t calResolutionDpi(int32_t resolutionIndex) noexcept;

// The progress window (dialog 810).
void calProgressBegin(SourceContext& c, int textId, bool cancelAllowed, const char* title) noexcept;
// True means stop.
bool calProgressStep(SourceContext& c, uint32_t total, uint32_t done) noexcept;
void calProgressEnd(SourceContext& c) noexcept;
// False once cancelled.
bool calPumpMessages(SourceContext& c) noexcept;
INT_PTR calProgressDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;

// Dialog procedures exported by the library, and window centring.
INT_PTR calSetting(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
INT_PTR calWaitMess(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
INT_PTR calAboutDlg(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
INT_PTR calPushScanDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
INT_PTR calIoTypeDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
INT_PTR calSearchDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
// The search's datagram handling (message 1025): takes one reply from the socket.
void calSearchReceive(SourceContext& c, HWND dialog) noexcept;
// A reply's text and sender: true when it counts as a scanner found (and it was recorded).
bool calSearchAccept(SourceContext& c, HWND dialog, const char* text, size_t bytes, uint32_t sender, uint16_t port) noexcept;
constexpr UINT kSearchNotice = WM_USER + 1;
constexpr int kSearchMaxFound = 100;
constexpr uint16_t kDiscoveryRequestPort = 4568, kDiscoveryReplyPort = 4569;
// The resource module, or the own module when none is loaded.
HMODULE calResources(const SourceContext& c) noexcept;
void calEndPushScan(SourceContext& c) noexcept;
void calCentreWindow(HWND window) noexcept;
void calRegisterDialogs(HMODULE ownModule) noexcept;
