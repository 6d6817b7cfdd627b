// xpsImage: an image part of a package (JPEG, PNG, TIFF or HD Photo). Its data and every image
// operation are delegated to a codec core chosen by the part type. xpsImageCore is the codec face of
// that core: query info read once and cached, window decodes into caller memory, the alpha check and
// the encoder. The storage face is an opcPartManagedCore (package data) or an opcPartManagedCoreLocal
// (a local stream); xpsImageStored<Codec> and xpsImageLocal<Codec> join the two faces.
#pragma once

#include <cstdint>

#include "foundation/opc/opc_part_managed.h"

class cmnStream;
class xpsImage;
class xpsImageCore;

// Format flags of xpsImageFormat_t.
enum : uint32_t {
  XPSIMG_INDEXED = 0x1,
  XPSIMG_ALPHA = 0x2,
  XPSIMG_BILEVEL = 0x4,
  XPSIMG_RGB = 0x8,
  XPSIMG_BGR = 0x10,
  XPSIMG_RGBE = 0x20,
  XPSIMG_CMYK = 0x40,
  XPSIMG_GRAY = 0x80,
  XPSIMG_HALF = 0x100,
  XPSIMG_FLOAT = 0x200,
  XPSIMG_FIXED = 0x400,
  XPSIMG_101010 = 0x800,
  XPSIMG_NCHANNEL = 0x1000,
  XPSIMG_PREMULTIPLIED = 0x2000,
  XPSIMG_ALPHA_PLANE = 0x4000,
  XPSIMG_ALPHA_BINARY = 0x8000,
  XPSIMG_MIN_IS_WHITE = 0x10000,
  XPSIMG_555 = 0x20000,
  XPSIMG_INTERLACED = 0x40000,
  XPSIMG_SEQUENTIAL = 0x80000,
};

struct xpsImageFormat_t {
  uint32_t flags = 0;
  int32_t channels = 0;  // samples per decoded pixel, alpha included
  int32_t bitsPerPixel = 0;
  int32_t bitsPerChannel = 0;
  int32_t paletteSize = 0;
};

struct xpsImageRect_t {
  int32_t left, top, right, bottom;  // right and bottom exclusive
};
struct xpsImageDims_t {
  int32_t width, height;
};
struct xpsImageSize_t {
  float w, h;
};

struct qzrColorValue_t;

// Images larger than this on either side are refused, and so are rows longer than 2^31 - 1 bytes.
inline constexpr int64_t xpsImageMaxSide = 1000000;
inline constexpr int64_t xpsImageMaxRowBytes = 0x7fffffff;

class xpsImageCore {
 public:
  using RowCallback = bool (*)(uint8_t* rowBuffer, uint32_t rowIndex, void* scanRecord);

  virtual ~xpsImageCore();

  // 0..17, the codec face.
  virtual bool decode(xpsImage& part, const xpsImageRect_t& rect, uint8_t* pixels, uint64_t pixelsSize,
                      uint32_t pixelsStride, uint8_t* alpha, uint64_t alphaSize, uint32_t alphaStride) = 0;
  virtual bool decodeForAlphaCheck(xpsImage& part, uint8_t* rowBuffer, uint32_t rowBufferSize, void* scanRecord,
                                   RowCallback rowCallback);
  virtual bool encode(xpsImage& part, const uint8_t* pixels, uint32_t pixelsStride, const uint8_t* alpha,
                      uint32_t alphaStride);
  virtual uint8_t getAlphaBits();
  virtual bool getByteSize(xpsImage& part, uint64_t& bytes);
  virtual bool getDimensions(xpsImage& part, xpsImageDims_t& out);
  virtual bool getSize(xpsImage& part, xpsImageSize_t& out);
  virtual bool getPixelFormat(xpsImage& part, xpsImageFormat_t& out);
  virtual bool getPalette(xpsImage& part, qzrColorValue_t* entries, uint32_t& count);
  virtual int getPaletteCount();
  virtual bool getEmbeddedProfile(xpsImage& part, const uint8_t*& data, uint32_t& size);
  virtual bool getResolution(xpsImage& part, xpsImageSize_t& out);
  virtual bool isAlpha(xpsImage& part);
  virtual bool isGray(xpsImage& part);
  virtual bool isBilevel(xpsImage& part);
  virtual bool query(xpsImage& part);
  virtual bool formatDecode(const uint8_t* pixelFormatId);
  virtual bool queryInfo(xpsImage& part) = 0;

  // Storage-face details shared by every core.
  virtual uint32_t partType() const = 0;
  const char* extension() const noexcept;

  int32_t width = 0;
  int32_t height = 0;
  float resolutionX = 0;
  float resolutionY = 0;
  xpsImageFormat_t format;
  uint8_t* profile = nullptr;  // heap block (malloc), owned
  uint32_t profileSize = 0;
  uint8_t alphaBits = 0;

 protected:
  bool queried(xpsImage& part) { return (width != 0 && height != 0) || queryInfo(part); }
  // A resolution of 0 or one that is not finite counts as absent: 96 dpi.
  void settleResolution() noexcept;
  // A negative resolution refuses the image; reported under `source`.
  bool checkResolution(xpsImage& part, const char* source) const;
  // The alpha flag of a queried image; throws when the image cannot be queried.
  bool queriedAlpha(xpsImage& part, const char* source);
  // Whether there is a palette to copy and `count` entries of room for it; reports otherwise (a missing
  // palette at `missingSeverity`, with `count` set to 0).
  bool checkPaletteRoom(xpsImage& part, const char* source, bool present, int32_t entries, int missingSeverity,
                        const void* room, uint32_t& count) const;
  // A window inside the image with a destination large enough for its rows; reports otherwise.
  bool checkWindow(xpsImage& part, const char* source, const xpsImageRect_t& rect, uint64_t pixelsSize,
                   uint32_t pixelsStride) const;
};

// A codec over the package's data.
template <class Codec>
class xpsImageStored final : public opcPartManagedCore, public Codec {
 public:
  bool digest(opcPartManagedShell&) override { return true; }
  bool storeName(opcPartManagedShell&, char16_t* buffer, uint32_t capacity, uint32_t n) override;
};

// A codec over a retained local stream.
template <class Codec>
class xpsImageLocal final : public opcPartManagedCoreLocal, public Codec {
 public:
  explicit xpsImageLocal(cmnStream* local) : opcPartManagedCoreLocal(local) {}
  bool digest(opcPartManagedShell&) override { return true; }
  bool storeName(opcPartManagedShell&, char16_t* buffer, uint32_t capacity, uint32_t n) override;
};

// "/Image_%u.%s" with the codec's extension.
bool xpsImageStoreName(const xpsImageCore& core, char16_t* buffer, uint32_t capacity, uint32_t n) noexcept;

template <class Codec>
bool xpsImageStored<Codec>::storeName(opcPartManagedShell&, char16_t* buffer, uint32_t capacity, uint32_t n) {
  return xpsImageStoreName(*this, buffer, capacity, n);
}
template <class Codec>
bool xpsImageLocal<Codec>::storeName(opcPartManagedShell&, char16_t* buffer, uint32_t capacity, uint32_t n) {
  return xpsImageStoreName(*this, buffer, capacity, n);
}

class xpsImage : public opcPartManagedShell {
 public:
  // Throws cmnException for a type that is not an image type, or when no core can be made.
  xpsImage(const char16_t* uri, uint32_t type, opcPackage* package);
  xpsImage(const char16_t* uri, cmnStream* local, uint32_t type, opcPackage* package);

  // The codec face of the core (never null once constructed).
  xpsImageCore* imageCore() const noexcept;

  // The image operations: each forwards to the codec core with this part first.
  virtual bool decode(const xpsImageRect_t& rect, uint8_t* pixels, uint64_t pixelsSize, uint32_t pixelsStride,
                      uint8_t* alpha, uint64_t alphaSize, uint32_t alphaStride);
  virtual bool decodeForAlphaCheck(uint8_t* rowBuffer, uint32_t rowBufferSize, void* scanRecord,
                                   xpsImageCore::RowCallback rowCallback);
  virtual bool encode(const uint8_t* pixels, uint32_t pixelsStride, const uint8_t* alpha, uint32_t alphaStride);
  virtual bool getDimensions(xpsImageDims_t& out);
  // The image's size in 1/96 inch, beside the part's size in bytes.
  using opcPartManagedShell::getSize;
  virtual bool getSize(xpsImageSize_t& out);
  virtual bool getPixelFormat(xpsImageFormat_t& out);
  virtual bool getResolution(xpsImageSize_t& out);
  virtual bool getByteSize(uint64_t& bytes);
  virtual bool getPalette(qzrColorValue_t* entries, uint32_t& count);
  virtual int getPaletteSize();
  virtual bool isAlpha();
  virtual bool isBilevel();
  virtual bool isGray();
  virtual bool query();
  virtual bool getEmbeddedProfile(const uint8_t*& data, uint32_t& size);
  const char16_t* getUri() const noexcept { return name(); }

  // 12 JPEG, 14 PNG, 17 TIFF, 18 HD Photo; 23 when the stream holds none of them.
  static uint32_t TypeDetect(cmnStream* stream);
};
