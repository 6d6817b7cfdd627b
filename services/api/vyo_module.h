// The output-module contract, shared by the filter's output object and the modules it binds: entry
// points, the 36-slot callback table, return and query codes, capability and option flags, and the
// records passed through the table (media request and format, driver settings block).
//
// Layouts are those of the 32-bit library (checked below); in a 64-bit build pointer fields widen and
// sizes come from sizeof. The raster, raster-format and texture records are the services' own
// (services/api/vyx_api.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/api/vyx_api.h"

// ---- Return codes -----------------------------------------------------------------------------------
// X(name, value): the one list of module return codes.
#define VYO_ERROR_LIST(X)          \
  X(VYO_ERR_SUCCESS, 0)            \
  X(VYO_ERR_UNSPECIFIED, -1)       \
  X(VYO_ERR_BADQUERY, -2)          \
  X(VYO_ERR_OUTOFMEMORY, -3)       \
  X(VYO_ERR_INVALIDPARAM, -4)      \
  X(VYO_ERR_BUFTOOSMALL, -5)       \
  X(VYO_ERR_WRITEFAILURE, -6)      \
  X(VYO_ERR_BADFILE, -7)           \
  X(VYO_ERR_BADPRINTER, -8)        \
  X(VYO_ERR_CMS, -9)               \
  X(VYO_ERR_UNSUPPORTED, -10)      \
  X(VYO_ERR_INCOMPATIBLE, -11)     \
  X(VYO_ERR_CANCEL, -12)           \
  X(VYO_ERR_REDRIVE, -13)

enum VyoError : int32_t {
#define VYO_ERROR_ENUM(name, value) name = value,
  VYO_ERROR_LIST(VYO_ERROR_ENUM)
#undef VYO_ERROR_ENUM
};

// ---- Query codes ------------------------------------------------------------------------------------
enum VyoQuery : uint32_t {
  VYO_QUERY_CAPS = 1,
  VYO_QUERY_BAND_SIZE_MAX = 2,
  VYO_QUERY_TRANSPARENCY_MODE = 3,
  VYO_QUERY_OPTIONS = 4,
  VYO_QUERY_MEDIA_FORMAT = 5,
  VYO_QUERY_MANUAL_DUPLEX = 6,
  VYO_QUERY_BRUSH_SCALE_DPI = 7,
  VYO_QUERY_TRIM_ALIGNMENT = 8,
  VYO_QUERY_PEN_SCALE_DPI = 9,
  VYO_QUERY_THINLINE_WIDTH = 10,
  VYO_QUERY_BAND_HEIGHT = 11,
  VYO_QUERY_OVERSTRIKE_PCT = 12,
  VYO_QUERY_TRIM_OVERRIDE = 13,
  VYO_QUERY_SIDE_ORDER = 14,
  VYO_QUERY_SIDE_MEDIA_OVERRIDE = 15,
  VYO_QUERY_PROFILE_COMPATIBLE = 16,
  VYO_QUERY_TRACE_MASK = 17,
};

// ---- Flag vocabulary --------------------------------------------------------------------------------
inline constexpr uint32_t VYO_CAPS_TRIM_BAND_TO_CONTENT = 0x1, VYO_CAPS_REPEAT_SHEET = 0x2,
                          VYO_CAPS_REPEAT_DOC = 0x4, VYO_CAPS_OPT_GRAY = 0x8, VYO_CAPS_HETERO_BANDING = 0x10,
                          VYO_CAPS_BAND_SKIP = 0x20, VYO_CAPS_OPT_BW = 0x40,
                          VYO_CAPS_TRIM_SIDE_TO_CONTENT = 0x80, VYO_CAPS_TRIM_SIDE_TO_PRINTABLE = 0x100,
                          VYO_CAPS_MANUAL_DUPLEX = 0x200, VYO_CAPS_TRIM_LEFT = 0x400,
                          VYO_CAPS_TRIM_RIGHT = 0x800, VYO_CAPS_TRIM_TOP = 0x1000,
                          VYO_CAPS_TRIM_BOTTOM = 0x2000, VYO_CAPS_TRIM_ALIGN = 0x4000,
                          VYO_CAPS_BAND_HEIGHT = 0x8000, VYO_CAPS_TRIM_OVERRIDE = 0x10000,
                          VYO_CAPS_ORIENTED_MEDIA = 0x20000, VYO_CAPS_SMART_COLLATE = 0x40000,
                          VYO_CAPS_PAGE_ACCOUNTING = 0x80000;

inline constexpr uint32_t VYO_OPTION_BRUSH_SCALE = 0x1, VYO_OPTION_IMAGE_HINTS = 0x2,
                          VYO_OPTION_PEN_SCALE = 0x4, VYO_OPTION_THINLINE_HINTS = 0x8,
                          VYO_OPTION_SIDE_ORDER = 0x10, VYO_OPTION_SIDE_MEDIA_OVERRIDE = 0x20,
                          VYO_OPTION_APPDATA_HINTS = 0x40, VYO_OPTION_PRINT_TICKETS = 0x80,
                          VYO_OPTION_TAG2 = 0x100, VYO_OPTION_TAG4 = 0x200, VYO_OPTION_COLLECT_INSETS = 0x400,
                          VYO_OPTION_TAG24 = 0x800;

inline constexpr uint32_t VYO_MEDIA_MIRRORED = 0x1, VYO_MEDIA_FORMAT_A = 0x2, VYO_MEDIA_FORMAT_B = 0x4,
                          VYO_MEDIA_ROTATE180 = 0x8;
inline constexpr uint32_t VYO_DUPLEX_MODE_NORMAL = 0, VYO_DUPLEX_MODE_ROTATED = 1;
inline constexpr uint32_t VYO_FEEDEDGE_EITHER = 0, VYO_FEEDEDGE_SHORT = 1, VYO_FEEDEDGE_LONG = 2;
inline constexpr uint32_t VYO_TRANSPARENCY_MODE_MASK = 0, VYO_TRANSPARENCY_MODE_BLEND = 1;
inline constexpr uint32_t VYO_DUPLEX_NONE = 0, VYO_DUPLEX_SHORT = 1, VYO_DUPLEX_LONG = 2;

inline constexpr uint32_t OCM_COLOR_NONE = 0, OCM_COLOR_BGR24 = 0x1, OCM_COLOR_RGB24 = 0x2,
                          OCM_COLOR_BGR32 = 0x4, OCM_COLOR_RGB32 = 0x8, OCM_COLOR_GRAY8 = 0x10,
                          OCM_COLOR_GRAY4 = 0x20, OCM_COLOR_GRAY2 = 0x40, OCM_COLOR_GRAY1 = 0x80,
                          OCM_COLOR_CMY24 = 0x100, OCM_COLOR_CMY3 = 0x200, OCM_COLOR_CMYK32 = 0x1000,
                          OCM_COLOR_CMYK6 = 0x2000, OCM_COLOR_CMYK4 = 0x4000, OCM_COLOR_CMYK7 = 0x8000,
                          OCM_COLOR_CMYK8 = 0x10000, OCM_COLOR_CMYK16 = 0x20000;

// ---- Records ----------------------------------------------------------------------------------------
using VyoRaster = VyxImage;              // bands, image conversion, image textures
using VyoPlane = VyxPlane;
using VyoRasterFormat = VyxRasterFormat;
using VyoTexture = VyxTextureSet;        // filled by the module's texture callbacks

struct VyoPoint {
  int32_t x, y;
};
struct VyoRect {
  int32_t left, top, right, bottom;  // right and bottom exclusive
};

// Input of the media-format queries (5 and 15).
struct VyoMediaRequest {
  uint32_t duplex;       // VYO_DUPLEX_NONE / SHORT / LONG
  uint16_t inputBin;     // 7 when the ticket names none
  uint16_t reserved;
  uint32_t xResolution;
  uint32_t yResolution;
  uint32_t width;        // 1/1000 inch
  uint32_t height;
  char mediaType[32];
  uint32_t driverDataSize;
  const void* driverData;
  uint32_t ticketSize;
  const void* ticket;
};

// Answer of the media-format queries.
struct VyoMediaFormat {
  uint8_t feedEdge;
  uint8_t duplexMode;
  uint16_t inputBin;
  uint32_t flags;        // VYO_MEDIA_*: which of the two formats follow, mirroring, rotation
  uint32_t xResolution;
  uint32_t yResolution;
  VyxRasterFormat formatA;
  VyxRasterFormat formatB;
};

// The 1,076-byte driver settings block handed to document begin and side begin. The job's submitter
// writes it (the ticket's output-customization data), so every text field may lack its terminator.
struct VyoDriverSettings {
  uint8_t reserved0[232];
  uint32_t format;            // raster format word
  uint8_t reserved236[460];
  uint16_t useScreenFile;     // 1: screenFile is to be used
  char screenFile[200];
  int16_t xResolution;
  int16_t yResolution;
  int16_t contrast;           // -50 to 50
  int16_t brightness;         // -50 to 50
  uint8_t reserved906[12];
  uint16_t duplex;            // 1 off, 2 long-edge binding, 3 short-edge binding
  int16_t copiesMode;         // nonzero: the device makes the copies by quantity
  uint8_t reserved922[2];
  uint16_t cover;             // 0 off, 1 front, 2 front copy
  uint16_t coverTray;         // 256 to 262
  uint16_t coverMediaType;    // 1 to 9
  uint16_t mediaType;         // 1 to 9
  uint16_t hold;              // 1 on
  char holdKey[6];
  char userName[128];
  uint16_t paperCode;         // platform paper-size number; 448 to 479 custom
  uint16_t jobKind;           // 32: the hold setting is ignored
  uint16_t customQualifier;
  uint16_t orientation;       // 1 portrait, else landscape
};
inline constexpr uint32_t kVyoDriverSettingsSize = 1076;
static_assert(sizeof(VyoDriverSettings) == kVyoDriverSettingsSize);
static_assert(offsetof(VyoDriverSettings, format) == 232 && offsetof(VyoDriverSettings, useScreenFile) == 696 &&
              offsetof(VyoDriverSettings, screenFile) == 698 && offsetof(VyoDriverSettings, xResolution) == 898 &&
              offsetof(VyoDriverSettings, contrast) == 902 && offsetof(VyoDriverSettings, duplex) == 918 &&
              offsetof(VyoDriverSettings, copiesMode) == 920 && offsetof(VyoDriverSettings, cover) == 924 &&
              offsetof(VyoDriverSettings, hold) == 932 && offsetof(VyoDriverSettings, holdKey) == 934 &&
              offsetof(VyoDriverSettings, userName) == 940 && offsetof(VyoDriverSettings, paperCode) == 1068 &&
              offsetof(VyoDriverSettings, orientation) == 1074);
static_assert(sizeof(VyoMediaFormat) == 368 && offsetof(VyoMediaFormat, formatA) == 16 &&
              offsetof(VyoMediaFormat, formatB) == 192);
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(VyoMediaRequest) == 72 && offsetof(VyoMediaRequest, driverData) == 60);
#endif
// The part of the media request that the module's query reads.
inline constexpr uint32_t kVyoMediaRequestMinSize = 56;

// ---- Callback table ---------------------------------------------------------------------------------
// Every slot receives the module's context first and answers a VYO_ERR_ code; a null slot is not called.
struct VyoCallbacks {
  void (*finish)(void* ctx);
  int32_t (*band)(void* ctx, const VyoRaster* raster);
  int32_t (*colorConvert)(void* ctx, uint32_t format, uint8_t* hint, uint32_t count, const uint8_t* color,
                          uint8_t* device);
  int32_t (*imageConvert)(void* ctx, uint32_t hint, const VyoRaster* source, VyoRaster* destination);
  int32_t (*documentBegin)(void* ctx, const char* jobName, uint32_t colorFlag, uint32_t reserved,
                           uint32_t copies, uint32_t driverDataSize, void* driverData);
  int32_t (*documentEnd)(void* ctx, uint32_t driverDataSize, void* driverData);
  void (*reserved6)();
  int32_t (*jobBegin)(void* ctx, uint32_t jobId);
  int32_t (*jobEnd)(void* ctx);
  int32_t (*sideBegin)(void* ctx, uint32_t colorFlag, VyoRect rect, uint32_t hint, uint32_t driverDataSize,
                       void* driverData);
  int32_t (*sideBlank)(void* ctx, uint32_t driverDataSize, void* driverData);
  int32_t (*sideEnd)(void* ctx);
  int32_t (*query)(void* ctx, uint32_t code, uint32_t inputSize, const void* input, uint32_t* outputSize,
                   void* output);
  int32_t (*sheetBegin)(void* ctx, VyoPoint resolution, VyoPoint mediaSize, uint32_t inputBin,
                        const char* mediaType, uint32_t duplex, uint32_t copies);
  int32_t (*sheetBlank)(void* ctx, VyoPoint resolution, VyoPoint mediaSize, uint32_t inputBin,
                        const char* mediaType, uint32_t duplex, uint32_t copies);
  int32_t (*sheetEnd)(void* ctx);
  int32_t (*textureImage)(void* ctx, uint32_t hint, const VyoRaster* source, VyoTexture* texture);
  int32_t (*textureColor)(void* ctx, uint32_t format, uint8_t* hint, const uint8_t* values, VyoTexture* texture);
  // Slots 18 to 35 belong to extended modules; their records are the filter's business.
  void (*extended[18])();
};
inline constexpr uint32_t kVyoCallbackSlots = 36;
static_assert(sizeof(VyoCallbacks) == kVyoCallbackSlots * sizeof(void (*)()));

// ---- Entry points -----------------------------------------------------------------------------------
// "_VyoInitialize@16", "_VyoInitializeEx@20" and "_VyoDeinitialize@4", looked up through the platform's
// decorated-name table (palProcAddress).
typedef int32_t (*VyoInitializeFn)(const char* options, void* writer, VyoCallbacks* callbacks, void** context);
typedef int32_t (*VyoInitializeExFn)(const char* options, const VyxServiceTable* services, void* writer,
                                     VyoCallbacks* callbacks, void** context);
typedef int32_t (*VyoDeinitializeFn)(void* context);
inline constexpr char kVyoInitializeName[] = "_VyoInitialize@16";
inline constexpr char kVyoInitializeExName[] = "_VyoInitializeEx@20";
inline constexpr char kVyoDeinitializeName[] = "_VyoDeinitialize@4";
