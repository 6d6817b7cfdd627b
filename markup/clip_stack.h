// The clip stack of the draw state: integer device rectangles, each optionally refined by a 1-bit
// mask that already includes the masks below it, so drawing applies only the top entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "raster/rect.h"

class qzrBitmap;
class xamlGeometry;
class xamlStDraw;
struct qzrPixelFormat_t;

class qzrClip {
 public:
  static constexpr uint32_t ownsMask = 0x1;

  class Stack {
   public:
    explicit Stack(const qzrPixelFormat_t* maskFormat) noexcept : m_maskFormat(maskFormat) {}
    Stack(const Stack&) = delete;
    Stack& operator=(const Stack&) = delete;
    ~Stack() { clear(); }

    qzrRect_t pushClipRect(const qzrRect_t& rect);
    // The clip of one element: `rect` (the draw rectangle) is narrowed in place and returned.
    qzrRect_t& pushClip(xamlGeometry* geometry, xamlStDraw* state, const qzrBitmap* band, qzrRect_t& rect);
    void pushClipMask(const qzrBitmap& bitmap);
    qzrRect_t popClip();
    void clear() noexcept;

    qzrClip* top() const noexcept { return m_entries.empty() ? nullptr : m_entries.back(); }
    size_t depth() const noexcept { return m_entries.size(); }
    const qzrPixelFormat_t* maskFormat() const noexcept { return m_maskFormat; }

   private:
    // A rectangle that lies inside the top entry repeats it instead of adding an entry.
    void pushRectOrRepeat(const qzrRect_t& rect);

    std::vector<qzrClip*> m_entries;       // owned; the last is the top
    const qzrPixelFormat_t* m_maskFormat;  // borrowed
  };

  // Rectangle form: intersected with the parent and sharing its mask.
  qzrClip(const qzrRect_t& rect, const qzrClip* parent) noexcept;
  // Geometry form: the geometry's fill as a mask over the rectangle.
  qzrClip(const qzrPixelFormat_t* maskFormat, xamlGeometry* geometry, const qzrClip* parent, xamlStDraw* state,
          const qzrBitmap* band, const qzrRect_t& rect);
  // Bitmap form: the bitmap's set pixels.
  qzrClip(const qzrPixelFormat_t* maskFormat, const qzrBitmap& bitmap, const qzrClip* parent);
  ~qzrClip();
  qzrClip(const qzrClip&) = delete;
  qzrClip& operator=(const qzrClip&) = delete;

  uint32_t flags = 0;
  uint32_t repeatCount = 0;
  qzrRect_t rect;
  qzrBitmap* mask = nullptr;  // owned with ownsMask, else the parent's
};
