// xpsImageJpeg: the JPEG codec core, over libjpeg with an input source reading the part's stream.
// It answers size, resolution (JFIF density, overridden by Exif tags), an ICC profile joined from APP2
// chunks, and decodes windows. It cannot encode.
#pragma once

#include <cstdint>

#include "image/image_part.h"

class xpsImageJpeg : public xpsImageCore {
 public:
  static constexpr uint32_t kInputBufferSize = 16384;
  static constexpr uint32_t kMaxScans = 1000;                 // progressive files stop after this many scans
  static constexpr long kMaxMemory = 512L * 1024 * 1024 / 2;  // libjpeg's working memory

  ~xpsImageJpeg() override;

  bool decode(xpsImage& part, const xpsImageRect_t& rect, uint8_t* pixels, uint64_t pixelsSize,
              uint32_t pixelsStride, uint8_t* alpha, uint64_t alphaSize, uint32_t alphaStride) override;
  bool encode(xpsImage& part, const uint8_t* pixels, uint32_t pixelsStride, const uint8_t* alpha,
              uint32_t alphaStride) override;
  bool queryInfo(xpsImage& part) override;
  uint32_t partType() const override { return 12; }

  // The Exif resolution tags of a TIFF header (the APP1 block after "Exif\0\0"); reads stay inside it.
  void parseExif(const uint8_t* tiff, size_t size);
  // Joins the APP2 "ICC_PROFILE" chunks of saved markers (data, length) in sequence order. False only
  // when the profile block cannot be allocated; a malformed set leaves no profile.
  struct Marker {
    uint8_t code;
    const uint8_t* data;
    uint32_t length;
  };
  bool joinProfile(xpsImage& part, const Marker* markers, size_t count);

  struct Session;  // one query or decode: the library state and the stream

 private:
  bool adobeInverted = false;  // Adobe CMYK: samples stored inverted
};
