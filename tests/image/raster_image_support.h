// Shared pieces of the raster-image tests: a job's memory and colour managers over a recording output,
// images over fixture bytes, and a PNG codec core that counts decodes and scanned rows and fails on demand.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "foundation/opc/opc_part_managed.h"
#include "image/image_png.h"
#include "image/raster_image.h"
#include "raster/color/color_mgr.h"
#include "tests/image/image_test_support.h"
#include "tests/raster/color/color_doubles.h"

namespace rimgtest {

// The job's managers: the real memory manager (its evictions are what is tested) and the real colour
// manager over a recording output, with the four standard profiles registered.
struct Job {
  explicit Job(uint32_t budget = 64u << 20) : memory(budget), colors(qzrColorOptions{}, &out, &memory) {
    for (uint32_t id = 1; id <= 4; ++id) {
      standard[id - 1] = std::make_unique<ctest::ProfileDouble>(id);
      colors.addProfile(standard[id - 1].get());
    }
  }
  qzrMemMgr memory;
  ctest::OutDouble out;
  qzrColorMgr colors;
  std::unique_ptr<ctest::ProfileDouble> standard[4];
};

inline std::unique_ptr<qzrImage> makeImage(Job& job, const std::string& bytes, uint32_t type) {
  auto* s = new imgtest::BytesStream(bytes);
  auto image = std::make_unique<qzrImage>(&job.memory, u"/Images/t.img", s, type, nullptr, &job.colors);
  s->release();
  return image;
}

// The PNG core with counters and failures.
class RecordingPng final : public opcPartManagedCoreLocal, public xpsImagePng {
 public:
  explicit RecordingPng(cmnStream* local) : opcPartManagedCoreLocal(local) {}
  bool digest(opcPartManagedShell&) override { return true; }
  bool storeName(opcPartManagedShell&, char16_t*, uint32_t, uint32_t) override { return false; }

  bool decode(xpsImage& part, const xpsImageRect_t& rect, uint8_t* pixels, uint64_t pixelsSize, uint32_t pixelsStride,
              uint8_t* alpha, uint64_t alphaSize, uint32_t alphaStride) override {
    ++decodes;
    if (throwDecode) throw std::runtime_error("codec broke");
    if (failDecode) return false;
    return xpsImagePng::decode(part, rect, pixels, pixelsSize, pixelsStride, alpha, alphaSize, alphaStride);
  }
  bool decodeForAlphaCheck(xpsImage& part, uint8_t* rowBuffer, uint32_t rowBufferSize, void* scanRecord,
                           RowCallback rowCallback) override {
    ++scans;
    if (failScan) return false;
    m_callback = rowCallback;
    m_record = scanRecord;
    return xpsImagePng::decodeForAlphaCheck(part, rowBuffer, rowBufferSize, this, rowCallback ? &counted : nullptr);
  }
  bool getDimensions(xpsImage& part, xpsImageDims_t& out) override {
    return !failDimensions && xpsImagePng::getDimensions(part, out);
  }

  int decodes = 0, scans = 0, rows = 0;
  bool failDecode = false, throwDecode = false, failScan = false, failDimensions = false;

 private:
  static bool counted(uint8_t* row, uint32_t index, void* self) {
    auto* me = static_cast<RecordingPng*>(self);
    ++me->rows;
    return me->m_callback(row, index, me->m_record);
  }
  RowCallback m_callback = nullptr;
  void* m_record = nullptr;
};

// Puts a recording core in place of a PNG image's own; the image owns it from then on.
inline RecordingPng* record(qzrImage& image) {
  auto* local = dynamic_cast<opcPartManagedCoreLocal*>(image.core());
  auto* core = new RecordingPng(local->local());
  delete image.swapCore(core);
  return core;
}

}  // namespace rimgtest
