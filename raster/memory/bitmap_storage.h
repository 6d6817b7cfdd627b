// Where a bitmap's bytes come from: one owned block (feral), caller memory (static), or a block of the
// purgeable memory manager (managed), laid out again whenever the block gets storage.
#pragma once
#include <cstdint>

#include "raster/bitmap.h"
#include "raster/memory/mem_mgr.h"

// One heap block for all planes, owned by the bitmap: coverage and clip masks, conversion targets.
class qzrBitmapFeral : public qzrBitmap {
 public:
  qzrBitmapFeral(const qzrPixelFormat_t* format, int32_t width, int32_t height, bool allocate);
  qzrBitmapFeral(const qzrPixelFormat_t* format, const qzrRect_t& rect, bool allocate);
  // Row-indexed (span-list) planes: every plane gets the row table (height words) and the span array
  // (entryCount 16-bit entries), each copied only when given. Wider than 65,535 pixels is refused.
  qzrBitmapFeral(const qzrPixelFormat_t* format, const qzrRect_t& rect, const uint32_t* rowTable,
                 const uint16_t* spans, uint32_t entryCount);
  ~qzrBitmapFeral() override;

  void resize(int32_t width, int32_t height) override;
  void alloc();

 private:
  void freeBlocks() noexcept;
  uint8_t* m_block = nullptr;
};

// Planes over caller memory; derives virtually so a texture can share one bitmap with it.
class qzrBitmapStatic : public virtual qzrBitmap {
 public:
  // planes: planeCount records or null; each copied record is marked external.
  qzrBitmapStatic(const qzrPixelFormat_t* format, int32_t width, int32_t height, const Plane_t* planes);
  qzrBitmapStatic(const qzrPixelFormat_t* format, const qzrRect_t& rect, const Plane_t* planes);
  // The caller's memory stays; only blocks a plane had to take for itself (getLocalStorage) go.
  ~qzrBitmapStatic() override;

  void setPlaneData(uint32_t index, uint8_t* data) noexcept;
  void setPlane(uint32_t index, const Plane_t& plane) noexcept;
  void setPlaneSolid(uint32_t index, const uint8_t* value20) override;
  // Sets every plane's width and height as given (no sampling); data and strides are the caller's.
  void resize(int32_t width, int32_t height) override;

 protected:
  // For classes that build the virtual base themselves.
  explicit qzrBitmapStatic(const Plane_t* planes) noexcept;
};

// Purgeable storage: created locked (when not empty); the owner unlocks after drawing and locks before
// the next use, which lays the planes out again (write count 1: the owner redraws).
class qzrBitmapManaged : public qzrBitmap, public qzrMemBlk {
 public:
  qzrBitmapManaged(const qzrPixelFormat_t* format, int32_t width, int32_t height, qzrMemUser* user, uint32_t priority);
  qzrBitmapManaged(const qzrPixelFormat_t* format, const qzrRect_t& rect, qzrMemUser* user, uint32_t priority);
  qzrBitmapManaged(const qzrPixelFormat_t* format, const qzrRect_t& rect, const uint32_t* rowTable,
                   const uint16_t* spans, uint32_t entryCount, qzrMemUser* user, uint32_t priority);
  ~qzrBitmapManaged() override;

  // The bitmap's operations; lock reports "out of memory" (facility 7, code 5) when no storage can be had.
  void lock() override;
  void pin() override;
  void resize(int32_t width, int32_t height) override;
  void setFormat(const qzrPixelFormat_t* format) override;
  void setPlaneSolid(uint32_t index, const uint8_t* value20) override;
  void setPriority(uint32_t priorityClass) override;
  void unlock() noexcept override;
  void unpin() noexcept override;
  void setFormatAndSize(const qzrPixelFormat_t* format, int32_t width, int32_t height);

  // The block's side: storage laid out as planes; its size from the layout.
  bool loadNotify() override;
  void unloadNotify() noexcept override;
  // Freed storage (discarded or evicted) leaves no plane pointing into it.
  void free() noexcept override;
  uint32_t sizeNeeded() override;

 private:
  void relock(bool wasPinned, bool wasLocked);
  void dropStorage() noexcept;
  bool allInline() const noexcept;
  const uint32_t* m_rowTable = nullptr;  // span-list sources copied at every load
  const uint16_t* m_spans = nullptr;
  uint32_t m_entries = 0;
};

// Span-list planes keep 16-bit x positions.
inline constexpr int32_t qzrMaxRowIndexedWidth = 65535;
