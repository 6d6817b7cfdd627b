#include <cstring>

#include "platform/pal.h"
#include "raster/memory/bitmap_storage.h"

qzrBitmapStatic::~qzrBitmapStatic() {
  for (uint32_t i = 0; i < planeCount(); ++i)
    if ((planes[i].flags & Plane_t::flOwnsStorage) && !planes[i].isInline() && planes[i].data) palFreeAligned(planes[i].data);
}

qzrBitmapStatic::qzrBitmapStatic(const Plane_t* records) noexcept : qzrBitmap(nullptr, 0, 0) {
  if (records)
    for (uint32_t i = 0; i < planeCount(); ++i) {
      planes[i] = records[i];
      planes[i].flags |= Plane_t::flExternal;
    }
}

qzrBitmapStatic::qzrBitmapStatic(const qzrPixelFormat_t* format, int32_t width, int32_t height, const Plane_t* records)
    : qzrBitmap(format, width, height) {
  if (records)
    for (uint32_t i = 0; i < planeCount(); ++i) {
      planes[i] = records[i];
      planes[i].flags |= Plane_t::flExternal;
    }
}

qzrBitmapStatic::qzrBitmapStatic(const qzrPixelFormat_t* format, const qzrRect_t& rect, const Plane_t* records)
    : qzrBitmap(format, rect) {
  if (records)
    for (uint32_t i = 0; i < planeCount(); ++i) {
      planes[i] = records[i];
      planes[i].flags |= Plane_t::flExternal;
    }
}

void qzrBitmapStatic::setPlaneData(uint32_t index, uint8_t* data) noexcept {
  if (index < qzrPixelFormat_t::maxPlanes && !planes[index].isInline()) planes[index].data = data;
}

void qzrBitmapStatic::setPlane(uint32_t index, const Plane_t& plane) noexcept {
  if (index >= qzrPixelFormat_t::maxPlanes) return;
  planes[index] = plane;
  if (plane.flags & (Plane_t::flUniform | Plane_t::flAllClear | Plane_t::flAllSet)) planes[index].flags |= Plane_t::flExternal;
}

void qzrBitmapStatic::setPlaneSolid(uint32_t index, const uint8_t* value20) {
  if (index < qzrPixelFormat_t::maxPlanes) planes[index].setInline(value20);
}

void qzrBitmapStatic::resize(int32_t w, int32_t h) {
  for (uint32_t i = 0; i < planeCount(); ++i) {
    if (planes[i].isInline()) continue;
    planes[i].width = w;
    planes[i].height = h;
  }
}
