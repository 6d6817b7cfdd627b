// The output module's whole state, one per initialisation, and the module operations behind the
// callback table. Tests read the context through this header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/api/vyo_module.h"
#include "services/api/vyx_api.h"

// The services the module imports from "Dunmere" by ordinal, resolved at initialisation.
struct VyoImports {
  decltype(&VyxJobDataWrite) jobDataWrite;                  // 10
  decltype(&VyxLogEvent) logEvent;                          // 11
  decltype(&VyxHalftoneCreate) halftoneCreate;              // 15
  decltype(&VyxHalftoneDestroy) halftoneDestroy;            // 16
  decltype(&VyxHalftoneLoad) halftoneLoad;                  // 17
  decltype(&VyxHalftoneTextureImage) halftoneTextureImage;  // 18
  decltype(&VyxHalftoneTextureColor) halftoneTextureColor;  // 19
  decltype(&VyxJBIGEncoderDeinit) jbigEncoderDeinit;        // 20
  decltype(&VyxJBIGEncoderInit) jbigEncoderInit;            // 21
  decltype(&VyxJBIGImageBandAdd) jbigImageBandAdd;          // 22
  decltype(&VyxJBIGImageBegin) jbigImageBegin;              // 23
  decltype(&VyxJBIGImageEnd) jbigImageEnd;                  // 24
};
// Fills every member from the ordinal table; false when any is missing (the module cannot run then).
bool vyoImportsResolve(VyoImports* imports) noexcept;

inline constexpr size_t kVyoPathChars = 260;  // path and section buffers: 259 characters and a terminator

// The configuration section: built-in defaults, then the configuration file's keys.
struct VyoConfig {
  uint32_t opened = 0;          // 1 when the configuration file could be opened
  int32_t dpiX = 600;
  int32_t dpiY = 600;
  uint32_t cmm = 0;
  uint32_t hts = 1;
  uint32_t format = OCM_COLOR_GRAY1;
  uint32_t caps = VYO_CAPS_REPEAT_SHEET;
  uint32_t feedEdge = VYO_FEEDEDGE_SHORT;
  uint32_t duplexMode = VYO_DUPLEX_MODE_ROTATED;
  uint32_t mediaFlags = 4;
  uint32_t options = VYO_OPTION_BRUSH_SCALE | VYO_OPTION_PEN_SCALE;
  uint32_t manDuplexFlags = 0;
  int16_t manDuplexBin = 0;
  int16_t contrast = 0;
  int16_t brightness = 0;
  uint32_t errDiff = 0;
  uint32_t transMode = 0;
  int32_t brushScaleDpi = 150;
  int32_t penScaleDpi = 300;
  uint32_t intentImage = 0;
  uint32_t intentText = 0;
  uint32_t intentGraphics = 0;
  uint32_t reserved = 0;
  uint32_t preserveKImage = 0;
  uint32_t preserveKText = 0;
  uint32_t preserveKGraphics = 0;
  char halftone[kVyoPathChars] = {};
  char profile[kVyoPathChars] = {};
};

inline constexpr uint32_t kVyoStagingSize = 2048;
inline constexpr uint32_t kVyoJbigBufferSize = 32768;

struct VyoContext {
  VyoConfig config;
  VyoImports imports;

  // Run-time state.
  VyxJBIGEncoder* encoder;      // null until the first sheet
  uint32_t docFormat;           // the document's raster format word
  VyxRasterFormat docRasterFormat;
  uint16_t grayRed[256], grayGreen[256], grayBlue[256];
  uint32_t writeFailed;         // sticky: nonzero after any failed job-data write
  uint32_t encoderWidth;        // the width the encoder was made for
  uint32_t sheetWidth, sheetLength;  // pixels
  int32_t docDpiX, docDpiY;
  void* writer;                 // the host's output object, passed to the context-taking services
  VyxHalftone* halftone;
  uint32_t stagingFill;
  uint32_t pageEnds;            // 1 at document begin, one more at every page end
  uint32_t copiesMode;
  uint16_t coverTray, coverMediaType, mediaType;
  uint16_t coverMode, sheetDpiX, copyCount, duplex;
  uint8_t staging[kVyoStagingSize];
  uint8_t jbigBuffer[kVyoJbigBufferSize];
  uint32_t pageCount;           // the job's pages, never reset (a 16-bit count would drop COPYEND after 65,535)
  uint16_t paperCode, customQualifier, orientation;
  uint32_t dotCount;            // the job's black dots, never reset
};

// ---- Module self ------------------------------------------------------------------------------------
// The module's own library handle (for its resources) and the folder it was loaded from, with a '/'
// at the end; empty when unknown. Set once by the library entry.
void vyoSelfSet(void* handle, const char* folder) noexcept;
void* vyoSelfHandle() noexcept;
const char* vyoSelfFolder() noexcept;

// ---- Initialisation and configuration ----------------------------------------------------------------
// The body of "_VyoInitialize@16" with the imports already resolved.
int32_t vyoInitialize(const char* options, void* writer, VyoCallbacks* callbacks, void** result,
                      const VyoImports& imports) noexcept;
int32_t vyoDeinitialize(void* context) noexcept;
// Reads the configuration file's section into ctx->config (VyoConfigParse).
void vyoConfigParse(VyoContext* ctx, const char* path, const char* section) noexcept;
// A flag word: tokens split at '|' and ' ', numbers and names OR-ed together.
uint32_t vyoFlagWordParse(const char* text) noexcept;

struct VyoFlagName {
  const char* name;
  uint32_t value;
};
extern const VyoFlagName kVyoFlagNames[];
extern const size_t kVyoFlagNameCount;

// Logs through the imported VyxLogEvent; severity 1 failure, 2 recovered condition.
#define VYO_LOG(ctx, severity, source, ...) ((ctx)->imports.logEvent((severity), (source), __VA_ARGS__))

// ---- Gray conversion and halftones -------------------------------------------------------------------
void vyoGrayTableBuild(VyoContext* ctx, int32_t contrast, int32_t brightness) noexcept;
uint8_t vyoGray(const VyoContext* ctx, uint8_t blue, uint8_t green, uint8_t red) noexcept;
int32_t vyoHalftoneInit(VyoContext* ctx, const char* path) noexcept;
void vyoReleaseObjects(VyoContext* ctx) noexcept;  // halftone set and encoder

int32_t vyoColorConvert(void* ctx, uint32_t format, uint8_t* hint, uint32_t count, const uint8_t* color,
                        uint8_t* device);
int32_t vyoImageConvert(void* ctx, uint32_t hint, const VyoRaster* source, VyoRaster* destination);
int32_t vyoTextureImage(void* ctx, uint32_t hint, const VyoRaster* source, VyoTexture* texture);
int32_t vyoTextureColor(void* ctx, uint32_t format, uint8_t* hint, const uint8_t* values, VyoTexture* texture);

// ---- PJL job stream, bands and queries ---------------------------------------------------------------
int32_t vyoDocumentBegin(void* ctx, const char* jobName, uint32_t colorFlag, uint32_t reserved, uint32_t copies,
                         uint32_t size, void* settings);
int32_t vyoDocumentEnd(void* ctx, uint32_t size, void* data);
int32_t vyoJobBegin(void* ctx, uint32_t jobId);
int32_t vyoJobEnd(void* ctx);
int32_t vyoSheetBegin(void* ctx, VyoPoint resolution, VyoPoint mediaSize, uint32_t inputBin, const char* mediaType,
                      uint32_t backSide, uint32_t copies);
int32_t vyoSheetBlank(void* ctx, VyoPoint resolution, VyoPoint mediaSize, uint32_t inputBin, const char* mediaType,
                      uint32_t backSide, uint32_t copies);
int32_t vyoSheetEnd(void* ctx);
int32_t vyoSideBegin(void* ctx, uint32_t colorFlag, VyoRect rect, uint32_t hint, uint32_t size, void* settings);
int32_t vyoSideBlank(void* ctx, uint32_t size, void* data);
int32_t vyoSideEnd(void* ctx);
int32_t vyoBand(void* ctx, const VyoRaster* raster);
int32_t vyoQuery(void* ctx, uint32_t code, uint32_t inputSize, const void* input, uint32_t* outputSize, void* output);
void vyoFinish(void* ctx);

// JBIG output callback: frames each finished chunk with DOTCOUNT and IMAGELEN lines.
int32_t vyoJbigOutput(void* user, uint8_t** buffer, uint32_t* size);
// Image data through the staging buffer; every write result feeds the write-failure flag.
void vyoImageWrite(VyoContext* ctx, const uint8_t* data, uint32_t length) noexcept;
void vyoStagingFlush(VyoContext* ctx) noexcept;
// One "@PJL SET name=value" line; the value is cut so that the line fits 127 characters.
void vyoPjlSet(VyoContext* ctx, const char* name, const char* value) noexcept;
void vyoPjlSetInt(VyoContext* ctx, const char* name, int32_t value) noexcept;
void vyoPjlWrite(VyoContext* ctx, const char* text) noexcept;

// Paper name of a page size in 1/1000 inch (width the smaller side): the first row within 100 of both.
const char* vyoPaperName(uint32_t width, uint32_t length) noexcept;
// Tray code (0 to 6) of a platform bin number.
uint32_t vyoTrayCode(uint32_t bin) noexcept;
// The user name as the device receives it: control bytes removed, the Cyrillic map applied when
// `russian`, cut to `room` bytes. `out` holds room + 1 bytes.
void vyoUserName(const char* name, size_t nameBytes, bool russian, char* out, size_t room) noexcept;
