// Exported raster services: records, codes and entry points shared by the service families (memory,
// job output, textures, processor probe, halftoning, error diffusion, JBIG, colour management) and the
// output modules that call them.
//
// Record layouts are those of the 32-bit library (checked below); in a 64-bit build pointer fields widen
// and sizes come from sizeof.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Status codes -----------------------------------------------------------------------------------
// X(name, value, meaning): the one list of service status codes; code and tests iterate it.
#define VYX_ERROR_LIST(X)                                                                  \
  X(VYX_ERR_SUCCESS, 0, "success")                                                         \
  X(VYX_ERR_UNSPECIFIED, -1, "a resource could not be found or loaded")                   \
  X(VYX_ERR_OUTOFMEMORY, -3, "an allocation failed")                                       \
  X(VYX_ERR_INVALIDPARAM, -4, "a null or inconsistent argument")                           \
  X(VYX_ERR_BUFTOOSMALL, -5, "buffer too small")                                           \
  X(VYX_ERR_WRITEFAILURE, -6, "the job output stream refused bytes")                       \
  X(VYX_ERR_BADFILE, -7, "bad file")                                                       \
  X(VYX_ERR_CMS, -9, "colour management failure")                                          \
  X(VYX_ERR_UNSUPPORTED, -10, "operation, raster format or screen not supported")          \
  X(VYX_ERR_BADFORMAT, -256, "image does not match the configured raster format")          \
  X(VYX_ERR_FILENOTFOUND, -128, "screen or profile file not found")                        \
  X(VYX_ERR_INVALIDFORMAT, -129, "malformed screen set")                                   \
  X(VYX_ERR_READFAILURE, -130, "screen set or profile header cannot be read")              \
  X(VYX_ERR_CMMPROFILE, -131, "profile cannot be read or has an unknown colour space")     \
  X(VYX_ERR_CMMWORLD, -132, "colour world cannot be built")                                \
  X(VYX_ERR_CMMIMAGE, -133, "image cannot be wrapped for the colour engine")               \
  X(VYX_ERR_CMMAPPLY, -134, "the colour engine failed to convert")

enum VyxError : int32_t {
#define VYX_ERROR_ENUM(name, value, text) name = value,
  VYX_ERROR_LIST(VYX_ERROR_ENUM)
#undef VYX_ERROR_ENUM
};

struct VyxErrorInfo {
  int32_t value;
  const char* name;
  const char* text;
};
inline constexpr VyxErrorInfo kVyxErrors[] = {
#define VYX_ERROR_ROW(name, value, text) {value, #name, text},
    VYX_ERROR_LIST(VYX_ERROR_ROW)
#undef VYX_ERROR_ROW
};
// Name of a status code ("VYX_ERR_..."), or null for a value not in the list.
const char* vyxErrorName(int32_t code) noexcept;

// ---- Enumerations -----------------------------------------------------------------------------------
inline constexpr uint32_t VYX_CACHE_TEXTURE = 1, VYX_CACHE_COLOR = 2, VYX_CACHE_OTHER = 4;

inline constexpr uint32_t VYX_CPUCAPS_NONE = 0, VYX_CPUCAPS_MMX = 0x1, VYX_CPUCAPS_SSE = 0x2,
                          VYX_CPUCAPS_SSE2 = 0x4, VYX_CPUCAPS_XMMX = 0x10, VYX_CPUCAPS_3DNOW = 0x20,
                          VYX_CPUCAPS_X3DNOW = 0x40;

inline constexpr uint32_t VYX_JBIGFLAG_DEFAULT = 0, VYX_JBIGFLAG_DISABLE_TPBON = 1,
                          VYX_JBIGFLAG_STRIP_TERM_SDRST = 2;

inline constexpr uint32_t VYX_HTID_GRAY = 0, VYX_HTID_CYAN = 1, VYX_HTID_MAGENTA = 2, VYX_HTID_YELLOW = 3,
                          VYX_HTID_BLACK = 4, VYX_HTID_COUNT = 5;

inline constexpr int32_t VYX_CMMINTENT_PERCEPTUAL = 0, VYX_CMMINTENT_RELATIVE = 1,
                         VYX_CMMINTENT_SATURATION = 2, VYX_CMMINTENT_ABSOLUTE = 3, VYX_CMMINTENT_DEFAULT = -1;

inline constexpr uint32_t VYX_CMMFLAG_REGULAR = 0, VYX_CMMFLAG_FAST = 0x4000, VYX_CMMFLAG_PROFILEBLACK = 0,
                          VYX_CMMFLAG_PRESERVE_K = 0x2, VYX_CMMFLAG_KEEPBLACK = 0x4,
                          VYX_CMMFLAG_PUREPRIMARIES = 0x10, VYX_CMMFLAG_RELATIVEBLACKCOLORIMETRIC = 0x20,
                          VYX_CMMFLAG_VONKRIES = 0, VYX_CMMFLAG_KONIG = 0x100, VYX_CMMFLAG_BRADFORD = 0x200;
inline constexpr uint32_t VYX_CMMFLAGS_CIECAM97S = 0x400, VYX_CMMFLAGS_IGNOREWCS = 0x40;

enum VyxCmmColorSpace : uint32_t {
  VYX_CMMCOLORSPACE_XYZ = 0, VYX_CMMCOLORSPACE_LAB, VYX_CMMCOLORSPACE_LUV, VYX_CMMCOLORSPACE_YCBCR,
  VYX_CMMCOLORSPACE_YXY, VYX_CMMCOLORSPACE_SRGB, VYX_CMMCOLORSPACE_LCH, VYX_CMMCOLORSPACE_JAB,
  VYX_CMMCOLORSPACE_JCH, VYX_CMMCOLORSPACE_LCHUV, VYX_CMMCOLORSPACE_SCRGB, VYX_CMMCOLORSPACE_RGB,
  VYX_CMMCOLORSPACE_GRAY, VYX_CMMCOLORSPACE_HSV, VYX_CMMCOLORSPACE_HLS, VYX_CMMCOLORSPACE_CMYK,
  VYX_CMMCOLORSPACE_CMY, VYX_CMMCOLORSPACE_1CLR, VYX_CMMCOLORSPACE_2CLR, VYX_CMMCOLORSPACE_3CLR,
  VYX_CMMCOLORSPACE_4CLR, VYX_CMMCOLORSPACE_5CLR, VYX_CMMCOLORSPACE_6CLR, VYX_CMMCOLORSPACE_7CLR,
  VYX_CMMCOLORSPACE_8CLR, VYX_CMMCOLORSPACE_9CLR, VYX_CMMCOLORSPACE_ACLR, VYX_CMMCOLORSPACE_BCLR,
  VYX_CMMCOLORSPACE_CCLR, VYX_CMMCOLORSPACE_DCLR, VYX_CMMCOLORSPACE_ECLR, VYX_CMMCOLORSPACE_FCLR,
  VYX_CMMCOLORSPACE_HEX
};

// Flags of the output module's raster vocabulary carried in the records below.
inline constexpr uint32_t VYO_FORMAT_WHITE_HI = 0x1, VYO_FORMAT_SRGB = 0x2, VYO_FORMAT_SBGR = 0x4,
                          VYO_FORMAT_SGRAY = 0x8, VYO_FORMAT_16BIT = 0x10;
inline constexpr uint32_t VYO_FORMAT_PLANE_WHITE_HI = 0x1, VYO_FORMAT_PLANE_BLACK_HI = 0x2,
                          VYO_FORMAT_PLANE_16BIT = 0x4;
inline constexpr uint16_t VYO_PLANE_IMMEDIATE = 0x1, VYO_PLANE_STATIC_MEM = 0x2, VYO_PLANE_WHITENESS = 0x4,
                          VYO_PLANE_BLACKNESS = 0x8, VYO_PLANE_ERASURE = 0x10, VYO_PLANE_SOLID_EXT = 0x20,
                          VYO_PLANE_16BIT = 0x40, VYO_PLANE_REVERSE = 0x80, VYO_PLANE_TAG = 0x100,
                          VYO_PLANE_COLOR = 0x200;

// ---- Records ----------------------------------------------------------------------------------------
inline constexpr uint32_t kVyxMaxColorants = 8;
inline constexpr uint32_t kVyxMaxPlanes = 8;

// Where a service reads its data from (screen set, profile). `ref` is, by kind: 0 the data, 1/4/5 the
// module handle, 2 the narrow path, 3 a VyxCmmProfile.
struct VyxSource {
  uint32_t kind;         // 0 memory, 1 and 4 narrow-named resource, 2 mapped file, 3 profile, 5 wide-named resource
  const void* ref;
  uint32_t size;         // kind 0: data size; reserved otherwise
  const void* resType;   // string pointer or small integer identifier
  const void* resName;   // string pointer or small integer identifier
};
inline constexpr uint32_t VYX_SOURCE_MEMORY = 0, VYX_SOURCE_RESOURCE = 1, VYX_SOURCE_FILE = 2,
                          VYX_SOURCE_PROFILE = 3, VYX_SOURCE_RESOURCE_A = 4, VYX_SOURCE_RESOURCE_W = 5;

struct VyxColorant {
  uint32_t value;      // copied into every plane record made for this colorant
  uint32_t flags;      // VYO_FORMAT_PLANE_*
  uint8_t bits;        // bits per output sample: 1, 2, 3, 4, 8, 24 or 32
  uint8_t levels;      // highest output level for level-table screening; 0 or >= 2^bits: 2^bits levels
  uint16_t reserved;
  uint32_t xResolution;  // 0: the format's own resolution
  uint32_t yResolution;
};

struct VyxRasterFormat {
  uint32_t format;        // OCM_COLOR_ value of the device format (0x80: 1-bit gray)
  uint32_t flags;         // VYO_FORMAT_*
  uint32_t bitsPerPixel;  // of the contone input
  uint32_t count;         // colorants, 1 to 8
  VyxColorant colorants[kVyxMaxColorants];
};

struct VyxHalftoneItem {
  uint32_t id;    // VYX_HTID_*
  uint32_t bits;  // must equal that colorant's bits in the format
};

struct VyxPlane {
  uint32_t value;     // colorant value word; 0 in band records
  uint8_t bits;       // bits per pixel
  uint8_t reserved0;
  uint16_t flags;     // VYO_PLANE_*
  uint32_t present;   // nonzero when the plane holds data
  uint32_t width;
  uint32_t height;
  uint32_t stride;    // bytes per row
  void* data;         // first row
  uint32_t reserved1;
};

struct VyxImage {
  uint32_t format;
  uint32_t x;  // first column on the page, device pixels (screen phase)
  uint32_t y;  // first row on the page
  uint32_t width;
  uint32_t height;
  uint32_t count;  // planes
  VyxPlane planes[kVyxMaxPlanes];
};

struct VyxTextureSet {
  uint32_t format;
  uint32_t x;
  uint32_t y;
  uint32_t count;
  VyxPlane planes[kVyxMaxPlanes];
};

struct VyxErrDiffConfig {
  uint32_t width;  // widest row the object will diffuse
  VyxRasterFormat format;
};

struct VyxCmmColor {
  uint8_t samples[16];
  uint8_t channels;
  uint8_t reserved;
  uint16_t flags;  // bit 0: 16-bit samples; bit 1: reversed channel order
};

struct VyxCmmProfileInfo {
  uint32_t colorSpace;  // VYX_CMMCOLORSPACE_*
  uint32_t channels;
};

static_assert(sizeof(VyxColorant) == 20);
static_assert(sizeof(VyxRasterFormat) == 176);
static_assert(sizeof(VyxHalftoneItem) == 8);
static_assert(sizeof(VyxErrDiffConfig) == 180);
static_assert(sizeof(VyxCmmColor) == 20);
static_assert(sizeof(VyxCmmProfileInfo) == 8);
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(VyxSource) == 20);
static_assert(sizeof(VyxPlane) == 32 && offsetof(VyxPlane, data) == 24);
static_assert(sizeof(VyxImage) == 280 && offsetof(VyxImage, planes) == 24);
static_assert(sizeof(VyxTextureSet) == 272 && offsetof(VyxTextureSet, planes) == 16);
#endif

// Objects made by the service families; each family defines its own.
struct VyxHalftone;
struct VyxErrDiff;
struct VyxJBIGEncoder;
struct VyxCmm;
struct VyxCmmProfile;
struct VyxCmmWorld;

// Screening mode code of a raster format (colorant count and bits of each colorant); 0 = unsupported.
uint32_t vyxModeCode(const VyxRasterFormat& format) noexcept;

// ---- The output object seen from the services --------------------------------------------------------
// The context argument of the context-taking services is the job's output object, reached only through
// these operations. The host passes `static_cast<VyxOutputContext*>(its output object)` as the context.
class VyxCacheOwner {
 public:
  // Empties the caches that selector bits VYX_CACHE_TEXTURE/COLOR/OTHER name.
  virtual void purgeCaches(uint32_t selector) = 0;

 protected:
  ~VyxCacheOwner() = default;
};

class VyxOutputContext {
 public:
  // True only when all `length` bytes were appended to the job output; on failure the object records
  // write failure as its last error.
  virtual bool jobDataWrite(const void* data, uint32_t length) = 0;
  virtual void* textureAlloc(size_t size) = 0;
  virtual void textureFree(void* memory) = 0;
  // The registered cache owner, or null before one is registered. Borrowed.
  virtual VyxCacheOwner* cacheGet() = 0;

 protected:
  ~VyxOutputContext() = default;
};

// ---- Entry points ------------------------------------------------------------------------------------
// Output callback of the JBIG encoder: consumes *size bytes at *buffer when *buffer is not null, then
// stores the start and capacity of the next empty buffer. Its result is ignored.
typedef int32_t (*VyxJBIGOutput)(void* user, uint8_t** buffer, uint32_t* size);

extern "C" {
// Simple services (services/api).
void* VyxAlloc(void* context, uint32_t size) noexcept;
void VyxFree(void* context, void* block) noexcept;
int32_t VyxJobDataWrite(void* context, const void* data, uint32_t length) noexcept;
void VyxLogEvent(int32_t severity, const char* source, const char* format, ...) noexcept;
uint32_t VyxCpuCapsGet(void) noexcept;
void* VyxTextureAlloc(void* context, uint32_t size) noexcept;
void VyxTextureFree(void* context, void* memory) noexcept;
int32_t VyxCacheFlush(void* context, uint32_t selector) noexcept;

// Halftoning (services/halftone).
VyxHalftone* VyxHalftoneCreate(void) noexcept;
void VyxHalftoneDestroy(VyxHalftone* halftone) noexcept;
int32_t VyxHalftoneLoad(VyxHalftone* halftone, const VyxSource* source, const VyxRasterFormat* format,
                        uint32_t itemCount, const VyxHalftoneItem* items) noexcept;
int32_t VyxHalftoneTextureImage(VyxHalftone* halftone, void* context, const VyxImage* image,
                                VyxTextureSet* result) noexcept;
int32_t VyxHalftoneTextureColor(VyxHalftone* halftone, void* context, const uint8_t* values,
                                VyxTextureSet* result) noexcept;

// Error diffusion (services/halftone).
VyxErrDiff* VyxErrDiffCreate(uint32_t kind, void* module, const VyxErrDiffConfig* config) noexcept;
void VyxErrDiffDestroy(VyxErrDiff* object) noexcept;
int32_t VyxErrDiffImage(VyxErrDiff* object, const VyxImage* source, VyxImage* destination) noexcept;
int32_t VyxErrDiffLoadConfig(VyxErrDiff* object, void* a, void* b) noexcept;
int32_t VyxErrDiffConfigure(VyxErrDiff* object, const VyxErrDiffConfig* config) noexcept;

// JBIG (services/jbig).
void VyxJBIGEncoderDeinit(VyxJBIGEncoder* encoder) noexcept;
VyxJBIGEncoder* VyxJBIGEncoderInit(uint32_t maxWidth, uint32_t flags, VyxJBIGOutput output, void* user) noexcept;
int32_t VyxJBIGImageBandAdd(VyxJBIGEncoder* encoder, const uint8_t* rows, uint32_t count, int32_t stride) noexcept;
int32_t VyxJBIGImageBegin(VyxJBIGEncoder* encoder, const uint32_t* dims, uint32_t stripeRows) noexcept;
int32_t VyxJBIGImageEnd(VyxJBIGEncoder* encoder) noexcept;
int32_t VyxJBIGImageFlush(VyxJBIGEncoder* encoder) noexcept;

// Colour management (implemented with the colour-management API).
VyxCmm* VyxCmmInit(void) noexcept;
void VyxCmmDeinit(VyxCmm* cmm) noexcept;
int32_t VyxCmmWorldApplyImage(VyxCmmWorld* world, const VyxImage* source, VyxImage* destination) noexcept;
int32_t VyxCmmWorldApplyColor(VyxCmmWorld* world, const uint8_t* source, uint8_t* destination) noexcept;
int32_t VyxCmmWorldCreate(VyxCmm* cmm, const VyxSource* destination, int32_t intent, uint32_t flags,
                          uint32_t reserved, VyxCmmWorld** result) noexcept;
void VyxCmmWorldDestroy(VyxCmmWorld* world) noexcept;
int32_t VyxCmmWorldLoad(VyxCmm* cmm, const VyxSource* source, uint32_t reserved, VyxCmmWorld** result) noexcept;
int32_t VyxCmmWorldCreateEx(VyxCmm* cmm, const VyxSource* source, const VyxSource* destination, int32_t intent,
                            uint32_t flags, VyxCmmWorld** result) noexcept;
int32_t VyxCmmWorldApplyColorEx(VyxCmmWorld* world, const VyxCmmColor* source, VyxCmmColor* destination,
                                uint32_t reserved) noexcept;
int32_t VyxCmmWorldApplyImageEx(VyxCmmWorld* world, const VyxImage* source, VyxImage* destination,
                                uint32_t reserved) noexcept;
int32_t VyxCmmProfileQuery(VyxCmm* cmm, const VyxSource* source, VyxCmmProfileInfo* info) noexcept;
int32_t VyxCmmProfileLoad(VyxCmm* cmm, const VyxSource* source, VyxCmmProfile** result) noexcept;
void VyxCmmProfileDestroy(VyxCmmProfile* profile) noexcept;
}  // extern "C"

// ---- Processor capability probe ---------------------------------------------------------------------
// What the probe learned from the processor; the decision from it is a pure function so that every
// vendor/feature combination can be checked on any machine.
struct VyxCpuProbe {
  char vendor[13];         // CPUID leaf 0, NUL-terminated
  uint32_t standardEdx;    // leaf 1 flags word (bit 23 MMX, 25 SSE, 26 SSE2)
  uint32_t extendedMax;    // leaf 0x80000000
  uint32_t extendedEdx;    // leaf 0x80000001 flags word, when extendedMax >= 0x80000001
  bool sseFaults;          // xorps raised an illegal-instruction fault
  bool sse2Faults;         // xorpd raised an illegal-instruction fault
};
uint32_t vyxCpuCapsFromProbe(const VyxCpuProbe& probe) noexcept;
// Runs CPUID and the guarded trial instructions on this processor.
VyxCpuProbe vyxCpuProbeRun() noexcept;

// Test hook: while forced, VyxCpuCapsGet returns exactly `caps` (so every kernel variant can be tested on
// any machine); vyxCpuCapsUnforce returns to probing. Process-wide; tests only.
void vyxCpuCapsForce(uint32_t caps) noexcept;
void vyxCpuCapsUnforce() noexcept;
// Scope guard over the hook.
struct VyxCpuCapsForced {
  explicit VyxCpuCapsForced(uint32_t caps) noexcept { vyxCpuCapsForce(caps); }
  ~VyxCpuCapsForced() { vyxCpuCapsUnforce(); }
  VyxCpuCapsForced(const VyxCpuCapsForced&) = delete;
  VyxCpuCapsForced& operator=(const VyxCpuCapsForced&) = delete;
};

// ---- Service table of the extended module entry -----------------------------------------------------
// Log entry of the service table: four arguments, does nothing.
extern "C" void vyxServiceLogNop(int32_t severity, const char* source, const char* format, void* args) noexcept;

struct VyxServiceTable {
  uint32_t size;  // sizeof(VyxServiceTable): 152 in the 32-bit library
  decltype(&VyxAlloc) alloc;
  decltype(&VyxFree) free;
  decltype(&VyxCacheFlush) cacheFlush;
  decltype(&VyxCmmInit) cmmInit;
  decltype(&VyxCmmDeinit) cmmDeinit;
  decltype(&VyxCmmProfileDestroy) cmmProfileDestroy;
  decltype(&VyxCmmProfileLoad) cmmProfileLoad;
  decltype(&VyxCmmProfileQuery) cmmProfileQuery;
  decltype(&VyxCmmWorldApplyColor) cmmWorldApplyColor;
  decltype(&VyxCmmWorldApplyColorEx) cmmWorldApplyColorEx;
  decltype(&VyxCmmWorldApplyImage) cmmWorldApplyImage;
  decltype(&VyxCmmWorldApplyImageEx) cmmWorldApplyImageEx;
  decltype(&VyxCmmWorldCreate) cmmWorldCreate;
  decltype(&VyxCmmWorldCreateEx) cmmWorldCreateEx;
  decltype(&VyxCmmWorldDestroy) cmmWorldDestroy;
  decltype(&VyxCmmWorldLoad) cmmWorldLoad;
  decltype(&VyxCpuCapsGet) cpuCapsGet;
  decltype(&VyxErrDiffConfigure) errDiffConfigure;
  decltype(&VyxErrDiffCreate) errDiffCreate;
  decltype(&VyxErrDiffDestroy) errDiffDestroy;
  decltype(&VyxErrDiffImage) errDiffImage;
  decltype(&VyxErrDiffLoadConfig) errDiffLoadConfig;
  decltype(&VyxHalftoneCreate) halftoneCreate;
  decltype(&VyxHalftoneDestroy) halftoneDestroy;
  decltype(&VyxHalftoneLoad) halftoneLoad;
  decltype(&VyxHalftoneTextureImage) halftoneTextureImage;
  decltype(&VyxHalftoneTextureColor) halftoneTextureColor;
  decltype(&VyxJBIGEncoderDeinit) jbigEncoderDeinit;
  decltype(&VyxJBIGEncoderInit) jbigEncoderInit;
  decltype(&VyxJBIGImageBandAdd) jbigImageBandAdd;
  decltype(&VyxJBIGImageBegin) jbigImageBegin;
  decltype(&VyxJBIGImageEnd) jbigImageEnd;
  decltype(&VyxJBIGImageFlush) jbigImageFlush;
  decltype(&VyxJobDataWrite) jobDataWrite;
  decltype(&vyxServiceLogNop) logEvent;
  decltype(&VyxTextureAlloc) textureAlloc;
  decltype(&VyxTextureFree) textureFree;
};
inline constexpr uint32_t kVyxServiceTableEntries = 37;
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(VyxServiceTable) == 152);
#endif

// ---- Exports by ordinal ------------------------------------------------------------------------------
// The library name under which modules import the services by ordinal, and the ordinal range (the
// table itself lives in services/exports, above every service family).
inline constexpr char16_t kVyxOrdinalLibrary[] = u"Dunmere";
inline constexpr uint32_t kVyxFirstOrdinal = 8, kVyxLastOrdinal = 47;
