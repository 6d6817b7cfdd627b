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

// 0x100000: a two-sided document of one page may leave without a back side (no name of its own).
inline constexpr uint32_t VYO_CAPS_LONE_PAGE = 0x100000;
inline constexpr uint32_t VYO_OPTION_TRACE_MASK = 0x1000;  // the trace mask comes from query 17

inline constexpr uint32_t VYO_HINT_NONE = 0, VYO_HINT_TYPE_TEXT = 0x1, VYO_HINT_TYPE_GRAPHICS = 0x2,
                          VYO_HINT_TYPE_PATTERN = 0x4, VYO_HINT_TYPE_IMAGE = 0x8, VYO_HINT_INFO_BW = 0x1000,
                          VYO_HINT_INFO_GRAY = 0x2000, VYO_HINT_INFO_COLOR = 0x4000,
                          VYO_HINT_INFO_THINLINE = 0x8000, VYO_HINT_INFO_APPDATA = 0x10000,
                          VYO_HINT_INFO_TAGS = 0x20000;
// Colour hint byte; 0x10 is a black-and-white pattern or image, or a thin line.
inline constexpr uint8_t VYO_CLRHINT_NONE = 0, VYO_CLRHINT_TEXT = 0x1, VYO_CLRHINT_GRAPHICS = 0x2,
                         VYO_CLRHINT_PATTERN = 0x4, VYO_CLRHINT_IMAGE = 0x8, VYO_CLRHINT_IMAGE_BW_THINLINE = 0x10,
                         VYO_CLRHINT_IMAGE_GRAY = 0x20, VYO_CLRHINT_APPDATA = 0x40;
inline constexpr uint32_t VYO_MANUAL_DUPLEX_REV_BACKS = 0x1, VYO_MANUAL_DUPLEX_BIN = 0x2,
                          VYO_MANUAL_DUPLEX_REV_FRONTS = 0x4;
inline constexpr uint32_t VYO_OBJTYPE_UNKNOWN = 0, VYO_OBJTYPE_TEXT = 1, VYO_OBJTYPE_GRAPHICS = 2,
                          VYO_OBJTYPE_IMAGE = 8;
inline constexpr uint32_t VYO_ICM_NONE = 0, VYO_ICM_SYSTEM = 1, VYO_ICM_DRIVER = 2, VYO_ICM_DEVICE = 4;
inline constexpr uint32_t VYO_ITDT_INT = 0, VYO_ITDT_INT_SC = 1, VYO_ITDT_FLOAT = 2, VYO_ITDT_FIXEDPOINT = 3,
                          VYO_ITDT_RGBE = 4;
inline constexpr uint32_t VYO_NOTIFY_DUPLEX_FLIP = 1, VYO_BAND_HEIGHT_MULTIPLE = 1, VYO_REM_ALL_ON = 1,
                          VYO_REM_ALL_OFF = 2;
inline constexpr uint32_t VYO_OVERSTRIKE_PCT_DEFAULT = 25, VYO_OVERSTRIKE_PCT_MIN = 0,
                          VYO_OVERSTRIKE_PCT_MAX = 2000;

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

// Hint record of the extended colour, image and texture slots.
struct VyoHintRecord {
  uint32_t reserved;  // 0
  uint32_t hint;      // VYO_HINT_* word
};

// Document begin and end (slots 24, 25). At document end only the driver data is filled.
struct VyoDocumentInfo {
  uint32_t reserved0;
  const char* documentName;  // or null
  const char* jobName;
  uint32_t colorFlag;        // 1 colour, 0 monochrome
  uint32_t reserved16;
  uint32_t copies;
  uint32_t driverDataSize;
  const void* driverData;
  uint32_t ticketSize;       // with VYO_OPTION_PRINT_TICKETS: the ticket as XML
  const void* ticket;
};

// Job begin (slot 26).
struct VyoJobInfo {
  uint32_t flags;            // VYO_JOB_ERROR_PAGE, VYO_JOB_RERUN
  uint32_t jobId;
  const char* jobName;       // or null
  const char* jobComment;    // or null
  uint32_t ticketSize;
  const void* ticket;
  uint32_t reserved24;
  uint32_t reserved28;
  void* userToken;
};
inline constexpr uint32_t VYO_JOB_ERROR_PAGE = 0x1, VYO_JOB_RERUN = 0x2;

// Sheet begin and blank sheet (slots 27, 28).
struct VyoSheetInfo {
  uint32_t reserved0;
  uint32_t xResolution;
  uint32_t yResolution;
  uint32_t width;            // 1/1000 inch
  uint32_t height;
  uint16_t inputBin;
  uint16_t reserved22;
  const char* mediaType;
  uint32_t duplex;
  uint32_t copies;
  uint32_t ticketSize;
  const void* ticket;
};

// Side begin and blank side (slots 29, 30). For a blank side only the driver data is filled.
struct VyoSideInfo {
  uint32_t reserved0;
  uint32_t colorFlag;
  VyoRect rect;              // device pixels, right and bottom exclusive
  uint32_t hint;             // VYO_HINT_* word
  uint32_t driverDataSize;
  const void* driverData;
  uint32_t ticketSize;
  const void* ticket;
};

// Colour of slots 20 and 31: the colour-management service's colour record.
using VyoColor = VyxCmmColor;
inline constexpr uint16_t VYO_COLOR_16BIT = 0x1, VYO_COLOR_REVERSE = 0x2;

// Side list of the side-order query (14): a header and `count` entries.
struct VyoSideOrderEntry {
  uint32_t flags;            // in: VYO_SIDE_FRONT / VYO_SIDE_BACK; answer: VYO_SIDE_BLANK inserts a blank side
  uint32_t width;            // 1/1000 inch
  uint32_t height;
  uint16_t inputBin;
  uint16_t reserved14;
  uint32_t copies;
  char mediaType[32];
  uint32_t index;            // of the side in the input list
};
struct VyoSideOrder {
  uint32_t count;
  uint32_t sheets;           // the count, halved for two-sided printing
  VyoSideOrderEntry entries[1];
};
inline constexpr uint32_t VYO_SIDE_FRONT = 1, VYO_SIDE_BACK = 2, VYO_SIDE_FACE = 3, VYO_SIDE_BLANK = 4;

static_assert(sizeof(VyoHintRecord) == 8 && sizeof(VyoColor) == 20 && sizeof(VyoSideOrderEntry) == 56 &&
              offsetof(VyoSideOrderEntry, mediaType) == 20 && offsetof(VyoSideOrderEntry, index) == 52 &&
              offsetof(VyoSideOrder, entries) == 8);
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(VyoDocumentInfo) == 40 && offsetof(VyoDocumentInfo, driverData) == 28 &&
              offsetof(VyoDocumentInfo, ticket) == 36);
static_assert(sizeof(VyoJobInfo) == 36 && offsetof(VyoJobInfo, ticket) == 20 && offsetof(VyoJobInfo, userToken) == 32);
static_assert(sizeof(VyoSheetInfo) == 44 && offsetof(VyoSheetInfo, inputBin) == 20 &&
              offsetof(VyoSheetInfo, mediaType) == 24 && offsetof(VyoSheetInfo, ticket) == 40);
static_assert(sizeof(VyoSideInfo) == 44 && offsetof(VyoSideInfo, rect) == 8 && offsetof(VyoSideInfo, hint) == 24 &&
              offsetof(VyoSideInfo, driverData) == 32 && offsetof(VyoSideInfo, ticket) == 40);
#endif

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
  void (*reserved18)();
  // The kind and values come from the consumer unchanged.
  int32_t (*notify)(void* ctx, uint32_t kind, uintptr_t value1, uintptr_t value2);
  // Slots 20 to 23 are used all four or none (the filter clears the rest right after initialisation).
  int32_t (*colorConvertEx)(void* ctx, uint32_t sourceSpace, const VyoColor* source, uint32_t destinationKind,
                            VyoColor* destination, VyoHintRecord* hint);
  int32_t (*imageConvertEx)(void* ctx, const VyoRaster* source, VyoRaster* destination, VyoHintRecord* hint);
  int32_t (*profileLoad)(void* ctx, uint32_t profileId, uint32_t size, const void* bytes);
  int32_t (*profileUnload)(void* ctx, uint32_t profileId);
  int32_t (*documentBeginEx)(void* ctx, const VyoDocumentInfo* document);
  int32_t (*documentEndEx)(void* ctx, const VyoDocumentInfo* document);
  int32_t (*jobBeginEx)(void* ctx, const VyoJobInfo* job);
  int32_t (*sheetBeginEx)(void* ctx, const VyoSheetInfo* sheet);
  int32_t (*sheetBlankEx)(void* ctx, const VyoSheetInfo* sheet);
  int32_t (*sideBeginEx)(void* ctx, const VyoSideInfo* side);
  int32_t (*sideBlankEx)(void* ctx, const VyoSideInfo* side);
  int32_t (*textureColorEx)(void* ctx, uint32_t format, const VyoColor* color, VyoTexture* texture,
                            VyoHintRecord* hint);
  int32_t (*textureImageEx)(void* ctx, const VyoRaster* source, VyoTexture* texture, VyoHintRecord* hint);
  // Five values of the image path, passed through.
  int32_t (*imageTransform)(void* ctx, uintptr_t v1, uintptr_t v2, uintptr_t v3, uintptr_t v4, uintptr_t v5);
  // Slots 34 and 35 are used both or neither.
  int32_t (*bandAlloc)(void* ctx, uint32_t size, uint32_t alignmentExponent, void** block);
  int32_t (*bandFree)(void* ctx, void* block);
};
inline constexpr uint32_t kVyoCallbackSlots = 36;
static_assert(sizeof(VyoCallbacks) == kVyoCallbackSlots * sizeof(void (*)()));
static_assert(offsetof(VyoCallbacks, notify) == 19 * sizeof(void (*)()) &&
              offsetof(VyoCallbacks, documentBeginEx) == 24 * sizeof(void (*)()) &&
              offsetof(VyoCallbacks, bandFree) == 35 * sizeof(void (*)()));
// Slot i of the table as a plain pointer (null when the module left it empty).
inline void (*vyoSlot(const VyoCallbacks& table, uint32_t i))() {
  void (*slots[kVyoCallbackSlots])();
  static_assert(sizeof slots == sizeof table);
  __builtin_memcpy(slots, &table, sizeof slots);
  return i < kVyoCallbackSlots ? slots[i] : nullptr;
}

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
