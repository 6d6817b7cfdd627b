// The output object of the raster and markup tests: render and output formats, a device description,
// the module's capability bits, trimming with an alignment, band memory and heights, and delivery that
// keeps a copy of every band. Switches make the side start, a delivery or the side end fail.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/pal.h"
#include "raster/bitmap.h"
#include "raster/out.h"

namespace tsupport {

class TestOut : public qzrOut {
 public:
  // Capability bits of the module's capability word.
  static constexpr uint32_t capTrim = 0x1, capOptGrayBit = 0x8, capHetero = 0x10, capSkip = 0x20, capOptBwBit = 0x40,
                            capTrimAlign = 0x4000;

  struct Band {
    qzrRect_t rect;
    uint32_t formatId;
    uint32_t depth;  // of plane 0
    int32_t stride;
    std::vector<uint8_t> rows;  // plane 0, height x stride bytes (uniform planes expanded)
  };

  explicit TestOut(uint32_t renderId = 1, uint32_t outputId = 1) {
    qzrPixelFormat_t::init(renderId, {1, 1}, renderFormat);
    qzrPixelFormat_t::init(outputId, {1, 1}, outputFormat);
  }

  // ---- device description ----
  int32_t resX = 300, resY = 300;
  int32_t extentX = 0, extentY = 0;
  int32_t duplexBinding = 0, feed = 0;
  bool mirror = false, rotate180 = false, rotateBack = false;

  // ---- module behaviour ----
  uint32_t caps = 0;
  uint32_t align[4] = {32, 1, 1, 1};  // horizontal trim alignment first, vertical page alignment last
  uint32_t fixedHeight = 0, multiple = 0, memoryLimit = 0;
  bool haveMultiple = false;
  bool failBegin = false, failEnd = false, failAlloc = false;
  int failDeliverAt = -1;  // the index of the delivery that fails
  int32_t error = -3;      // the module's error code after a failure
  std::function<void(size_t)> onDeliver;  // after each successful delivery, with its index

  // ---- image resampling: with `transforms` the output offers it and records every plane ----
  bool transforms = false;
  bool transformAccepts = true;
  struct Transform {
    qzrXfMatrix_t matrix;
    qzrXfLayout_t layout;
    qzrXfSource_t source;
    qzrXfDestination_t destination;
    qzrXfCoverage_t coverage;
  };
  std::vector<Transform> transformCalls;
  bool canTransformImage() const noexcept override { return transforms; }
  bool imageTransform(uintptr_t m, uintptr_t l, uintptr_t s, uintptr_t d, uintptr_t c) noexcept override {
    transformCalls.push_back({*reinterpret_cast<const qzrXfMatrix_t*>(m), *reinterpret_cast<const qzrXfLayout_t*>(l),
                              *reinterpret_cast<const qzrXfSource_t*>(s),
                              *reinterpret_cast<const qzrXfDestination_t*>(d),
                              *reinterpret_cast<const qzrXfCoverage_t*>(c)});
    if (!transformAccepts) m_last = error;
    return transformAccepts;
  }

  // ---- what happened ----
  std::vector<Band> bands;
  int sidesBegun = 0, sidesEnded = 0, allocs = 0, frees = 0;
  bool lastColor = false;
  qzrRect_t lastPage{0, 0, 0, 0};

  int32_t lastError() const noexcept override { return m_last; }
  void* bandAlloc(uint32_t bytes, uint32_t alignment) noexcept override {
    if (failAlloc) {
      m_last = error;
      return nullptr;
    }
    ++allocs;
    return palAllocAligned(bytes, alignment < 2 ? 2 : alignment);
  }
  void bandFree(void* m) noexcept override {
    ++frees;
    palFreeAligned(m);
  }
  bool bandHeightFixed(uint32_t& h) const noexcept override {
    if (!fixedHeight || haveMultiple) return false;
    h = fixedHeight;
    return true;
  }
  bool bandHeightMultiple(uint32_t& m) const noexcept override {
    if (!haveMultiple) return false;
    m = multiple;
    return true;
  }
  bool bandMemoryLimit(uint32_t& b) const noexcept override {
    if (!memoryLimit) return false;
    b = memoryLimit;
    return true;
  }
  bool trimAlign(uint32_t (&a)[4]) const noexcept override {
    if (!(caps & capTrimAlign)) return false;
    std::memcpy(a, align, sizeof a);
    return true;
  }
  bool renderBegin(xpsPage*, ptTicket*, bool color, const qzrRect_t& page) noexcept override {
    lastColor = color;
    lastPage = page;
    if (failBegin) {
      m_last = error;
      return false;
    }
    ++sidesBegun;
    return true;
  }
  bool renderEnd() noexcept override {
    if (failEnd) {
      m_last = error;
      return false;
    }
    ++sidesEnded;
    return true;
  }
  bool bandCanTrim() const noexcept override {
    return (caps & capTrim) || ((caps & 0x80) && (caps & 0x3C00));
  }
  // Horizontal trimming: the extent widened to the alignment from the page's left edge, never
  // beyond the band; an empty extent keeps one alignment unit at the left.
  void bandTrimRect(const qzrRect_t& extent, qzrRect_t& band) noexcept override {
    const int32_t a = align[0] ? int32_t(align[0]) : 1;
    const int32_t origin = lastPage.left;
    int32_t l, r;
    if (extent.isEmpty()) {
      l = band.left;
      r = band.left + a;
    } else {
      l = origin + (extent.left - origin) / a * a;
      r = origin + (extent.right - origin + a - 1) / a * a;
    }
    band.left = l > band.left ? l : band.left;
    band.right = r < band.right ? r : band.right;
  }
  bool bandCapHetero() const noexcept override { return (caps & capHetero) != 0; }
  bool bandCapOptGray() const noexcept override { return (caps & capOptGrayBit) != 0; }
  bool bandCapOptBw() const noexcept override { return (caps & capOptBwBit) != 0; }
  bool bandCapSkip() const noexcept override { return (caps & capSkip) != 0; }

  bool bandDeliver(qzrBitmap& b) noexcept override {
    const size_t index = bands.size() + m_failedDeliveries;
    if (int(index) == failDeliverAt) {
      ++m_failedDeliveries;
      m_last = error;
      return false;
    }
    Band out;
    out.rect = b.rect();
    out.formatId = b.format->id;
    out.depth = b.format->planes[0].depth();
    out.stride = int32_t(qzrPixelFormat_t::rowStride(uint64_t(b.width), out.depth));
    out.rows.assign(size_t(out.stride) * size_t(b.height), 0);
    const qzrBitmap::Plane_t& p = b.planes[0];
    if (p.isAllSet()) {
      std::memset(out.rows.data(), 0xFF, out.rows.size());
    } else if (!p.isAllClear() && !p.isInline() && p.data) {
      for (int32_t y = 0; y < b.height; ++y)
        std::memcpy(out.rows.data() + size_t(y) * size_t(out.stride), p.data + size_t(y) * size_t(p.stride),
                    size_t(out.stride));
    }
    bands.push_back(std::move(out));
    if (onDeliver) onDeliver(bands.size() - 1);
    return true;
  }

  // The delivered 1-bit bands put together over the page (bands not delivered stay clear): rows of
  // whole 32-bit words, most significant bit first.
  std::vector<uint8_t> pageBits(const qzrRect_t& page, int32_t& stride) const {
    stride = int32_t(qzrPixelFormat_t::rowStride(uint64_t(page.right - page.left), 1));
    std::vector<uint8_t> out(size_t(stride) * size_t(page.bottom - page.top), 0);
    for (const Band& b : bands) {
      if (b.depth != 1) continue;
      for (int32_t y = b.rect.top; y < b.rect.bottom; ++y)
        for (int32_t x = b.rect.left; x < b.rect.right; ++x) {
          const int32_t bx = x - b.rect.left;
          if (!((b.rows[size_t(y - b.rect.top) * size_t(b.stride) + size_t(bx >> 3)] >> (7 - (bx & 7))) & 1)) continue;
          const int32_t px = x - page.left;
          out[size_t(y - page.top) * size_t(stride) + size_t(px >> 3)] |= uint8_t(0x80u >> (px & 7));
        }
    }
    return out;
  }

 private:
  int32_t m_last = 0;
  size_t m_failedDeliveries = 0;
};

}  // namespace tsupport
