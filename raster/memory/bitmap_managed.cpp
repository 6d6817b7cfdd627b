#include <cstring>

#include "foundation/core/error_log.h"
#include "platform/pal.h"
#include "raster/memory/bitmap_storage.h"

qzrBitmapManaged::qzrBitmapManaged(const qzrPixelFormat_t* format, int32_t width, int32_t height, qzrMemUser* user,
                                   uint32_t priority)
    : qzrBitmap(format, width, height), qzrMemBlk(user, 0, priority) {
  if (width != 0 && height != 0) lock();
}

qzrBitmapManaged::qzrBitmapManaged(const qzrPixelFormat_t* format, const qzrRect_t& rect, qzrMemUser* user,
                                   uint32_t priority)
    : qzrBitmap(format, rect), qzrMemBlk(user, 0, priority) {
  if (width != 0 && height != 0) lock();
}

qzrBitmapManaged::qzrBitmapManaged(const qzrPixelFormat_t* format, const qzrRect_t& rect, const uint32_t* rowTable,
                                   const uint16_t* spans, uint32_t entryCount, qzrMemUser* user, uint32_t priority)
    : qzrBitmap(format, rect), qzrMemBlk(user, 0, priority), m_rowTable(rowTable), m_spans(spans), m_entries(entryCount) {
  if (int64_t(rect.right) - rect.left > qzrMaxRowIndexedWidth)
    cmnErrorLog::Add(7, 4, 2, "qzrBitmapManaged::qzrBitmapManaged", "Row-indexed bitmap too wide: %i pixels",
                     int32_t(rect.right - rect.left));
  for (uint32_t i = 0; i < planeCount(); ++i) {
    planes[i].flags |= Plane_t::flRowIndexed;
    planes[i].stride = int32_t(entryCount > 0x7FFFFFFF ? 0x7FFFFFFF : entryCount);
  }
  if (!rect.isEmpty()) lock();
  // The sources are the caller's for the constructor only.
  m_rowTable = nullptr;
  m_spans = nullptr;
}

qzrBitmapManaged::~qzrBitmapManaged() {
  unpinBlock();
  qzrMemBlk::unlock();
  discard();
}

bool qzrBitmapManaged::loadNotify() {
  layout({width, height}, storage());
  for (uint32_t i = 0; i < planeCount(); ++i) {
    Plane_t& p = planes[i];
    if (!p.data || !(p.flags & Plane_t::flRowIndexed)) continue;
    if (m_rowTable) std::memcpy(p.data, m_rowTable, size_t(p.height) * 4);
    if (m_spans) std::memcpy(p.data + size_t(p.height) * 4, m_spans, size_t(m_entries) * 2);
  }
  return true;
}

void qzrBitmapManaged::unloadNotify() noexcept {}

uint32_t qzrBitmapManaged::sizeNeeded() { return layout({width, height}, nullptr); }

void qzrBitmapManaged::free() noexcept {
  qzrMemBlk::free();
  for (uint32_t i = 0; i < planeCount(); ++i)
    if (!planes[i].isInline() && !(planes[i].flags & Plane_t::flOwnsStorage)) planes[i].data = nullptr;
}

void qzrBitmapManaged::dropStorage() noexcept {
  discard();
  setSize(0);
}

void qzrBitmapManaged::lock() {
  if (!qzrMemBlk::lock()) {
    dropStorage();
    cmnErrorLog::Add(7, 5, 2, "qzrBitmapManaged::lock", "out of memory");
  }
}

void qzrBitmapManaged::pin() {
  if (isPinned()) return;
  lock();
  pinBlock();
}

void qzrBitmapManaged::unlock() noexcept { qzrMemBlk::unlock(); }
void qzrBitmapManaged::unpin() noexcept { unpinBlock(); }

void qzrBitmapManaged::relock(bool wasPinned, bool wasLocked) {
  if (wasPinned) pin();
  else if (wasLocked) lock();
}

void qzrBitmapManaged::setFormatAndSize(const qzrPixelFormat_t* f, int32_t w, int32_t h) {
  if (format && f && format->id == f->id && w == width && h == height) return;
  const bool wasPinned = isPinned(), wasLocked = isLocked();
  unpinBlock();
  dropStorage();
  format = f;
  width = w;
  height = h;
  relock(wasPinned, wasLocked);
}

void qzrBitmapManaged::setFormat(const qzrPixelFormat_t* f) { setFormatAndSize(f, width, height); }

void qzrBitmapManaged::resize(int32_t w, int32_t h) {
  if (w == width && h == height) return;
  const bool wasPinned = isPinned(), wasLocked = isLocked();
  unpinBlock();
  dropStorage();
  width = w;
  height = h;
  // Locked again too: the caller's plane pointers must lead to storage, not to freed memory.
  relock(wasPinned, wasLocked);
}

bool qzrBitmapManaged::allInline() const noexcept {
  for (uint32_t i = 0; i < planeCount(); ++i)
    if (!planes[i].isInline()) return false;
  return true;
}

void qzrBitmapManaged::setPlaneSolid(uint32_t index, const uint8_t* value20) {
  if (index >= qzrPixelFormat_t::maxPlanes) return;
  planes[index].setInline(value20);
  if (allInline()) unpinBlock();
}

void qzrBitmapManaged::setPriority(uint32_t priorityClass) {
  const uint32_t p = priority();
  if ((p & kClassMask) == (priorityClass & kClassMask)) return;
  setPriorityBits((p & 0xFF) | (priorityClass & kClassMask));
}
