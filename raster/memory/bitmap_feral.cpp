#include <cstring>

#include "foundation/core/error_log.h"
#include "platform/pal.h"
#include "raster/memory/bitmap_storage.h"

namespace {

void refuseWideSpans(const qzrRect_t& rect, const char* source) {
  if (int64_t(rect.right) - rect.left > qzrMaxRowIndexedWidth)
    cmnErrorLog::Add(7, 4, 2, source, "Row-indexed bitmap too wide: %i pixels", int32_t(rect.right - rect.left));
}

}  // namespace

qzrBitmapFeral::qzrBitmapFeral(const qzrPixelFormat_t* format, int32_t width, int32_t height, bool allocate)
    : qzrBitmap(format, width, height) {
  if (allocate) alloc();
  else layout({width, height}, nullptr);
}

qzrBitmapFeral::qzrBitmapFeral(const qzrPixelFormat_t* format, const qzrRect_t& rect, bool allocate)
    : qzrBitmap(format, rect) {
  if (allocate) alloc();
  else layout({width, height}, nullptr);
}

qzrBitmapFeral::qzrBitmapFeral(const qzrPixelFormat_t* format, const qzrRect_t& rect, const uint32_t* rowTable,
                               const uint16_t* spans, uint32_t entryCount)
    : qzrBitmap(format, rect) {
  refuseWideSpans(rect, "qzrBitmapFeral::qzrBitmapFeral");
  for (uint32_t i = 0; i < planeCount(); ++i) {
    planes[i].flags |= Plane_t::flRowIndexed;
    planes[i].stride = int32_t(entryCount > 0x7FFFFFFF ? 0x7FFFFFFF : entryCount);
  }
  alloc();
  for (uint32_t i = 0; i < planeCount(); ++i) {
    Plane_t& p = planes[i];
    if (!p.data) continue;
    if (rowTable) std::memcpy(p.data, rowTable, size_t(p.height) * 4);
    if (spans) std::memcpy(p.data + size_t(p.height) * 4, spans, size_t(entryCount) * 2);
  }
}

qzrBitmapFeral::~qzrBitmapFeral() { freeBlocks(); }

void qzrBitmapFeral::freeBlocks() noexcept {
  for (uint32_t i = 0; i < planeCount(); ++i) {
    Plane_t& p = planes[i];
    if ((p.flags & Plane_t::flOwnsStorage) && !p.isInline() && p.data) palFreeAligned(p.data);
    p.flags &= ~Plane_t::flOwnsStorage;
    if (!p.isInline()) p.data = nullptr;
  }
  palFreeAligned(m_block);
  m_block = nullptr;
}

void qzrBitmapFeral::alloc() {
  const uint32_t size = layout({width, height}, nullptr);
  void* block = size != kSaturatedSize ? palAllocAligned(size, 2) : nullptr;
  if (!block) {
    // Nothing is left behind: the planes lead nowhere.
    layout({width, height}, nullptr);
    cmnErrorLog::Add(7, 5, 2, "qzrBitmapFeral::alloc", "could not allocate %u bytes", size);
  }
  m_block = static_cast<uint8_t*>(block);
  layout({width, height}, m_block);
}

void qzrBitmapFeral::resize(int32_t w, int32_t h) {
  if (w == width && h == height) return;
  freeBlocks();
  width = w;
  height = h;
  alloc();
}
