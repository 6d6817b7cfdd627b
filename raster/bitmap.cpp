// Bitmap and plane basics: construction, layout on storage, own plane blocks, erasing and filling,
// content tests and content bounds.
#include "raster/bitmap.h"

#include <algorithm>
#include <cstring>

#include "foundation/core/error_log.h"
#include "platform/pal.h"
#include "raster/kernels/plane_kernels.h"

using Plane = qzrBitmap::Plane_t;
using PF = qzrPlaneFormat_t;

namespace {

// A plane with one of these bits is described by its flags alone, so its storage, if it has any,
// may hold something else. Code that wants to draw into such a plane must first write the value
// into storage and drop the bits, as qzrBitmap::eraseOutside does.
constexpr uint32_t kUniformBits = Plane::flUniform | Plane::flAllClear | Plane::flAllSet | Plane::flInline;

// The rect clipped to a plane of w x h.
qzrRect_t clipToPlane(const qzrRect_t& r, int32_t w, int32_t h) noexcept {
  return {std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, w), std::min(r.bottom, h)};
}

// Fills a plane-local rect with the blank (ink false) or ink value of the plane format.
void fillWith(const Plane& p, const PF& format, const qzrRect_t& rect, bool ink) noexcept {
  // A row-indexed plane stores a table and span entries rather than samples, so a pixel fill would
  // overwrite its structure.
  if (!p.data || p.isInline() || (p.flags & Plane::flRowIndexed)) return;
  const qzrRect_t r = clipToPlane(rect, p.width, p.height);
  if (r.isEmpty()) return;
  const uint32_t depth = format.depth();
  const bool ones = (format.flags & (ink ? PF::flInkOnes : PF::flBlankOnes)) != 0;
  // Up to 4 bits the kernel tables are indexed by depth and know only ones or zeros; the value
  // flags count for deeper planes, where they win over the ones flags.
  if (depth >= 1 && depth <= 4) {
    (ones ? plnSetRectByDepth : plnClearRectByDepth)[depth](p.data, p.stride, r);
    return;
  }
  const int slot = plnDeepSlot(depth);
  if (slot < 0) return;
  uint8_t value[Plane::inlineBytes] = {};
  if (format.flags & (ink ? PF::flInkValue : PF::flBlankValue)) qzrPlaneValueBytes(format, ink ? format.ink : format.blank, value);
  else if (ones) std::memset(value, 0xFF, sizeof value);
  plnFillRectBySlot[slot](p.data, p.stride, r, value);
}

}  // namespace

// Clears all 20 bytes first, so the tail after the pixel is zero: a 24-bit format copies 3 bytes
// and leaves 17 zero. Depths under 8 copy nothing.
void qzrPlaneValueBytes(const qzrPlaneFormat_t& format, const qzrColorValue_t& value, uint8_t* out20) noexcept {
  std::memset(out20, 0, Plane::inlineBytes);
  const uint32_t bytes = std::min<uint32_t>(format.depth() / 8, Plane::inlineBytes);
  std::memcpy(out20, value.channels.u8, bytes);
}

// ---- plane ----------------------------------------------------------------------------------------

void Plane::setAllClear() noexcept {
  // The inline value shares memory with the storage fields, so they hold colour bytes until reset.
  // A plane that was not inline keeps its pointer and sizes and only changes flags.
  if (isInline()) {
    data = nullptr;
    stride = width = height = writeCount = 0;
  }
  flags = (flags & ~0x28u) | 0x5u;
}

void Plane::setAllSet() noexcept {
  if (isInline()) {
    data = nullptr;
    stride = width = height = writeCount = 0;
  }
  flags = (flags & ~0x24u) | 0x9u;
}

// Reads 20 bytes from the value whatever the depth. Ownership is dropped with the block, so a
// later getLocalStorage allocates again once the plane is no longer inline.
void Plane::setInline(const uint8_t* value) noexcept {
  // The value replaces the storage fields; a block of the plane's own would be lost with them.
  if ((flags & flOwnsStorage) && !isInline() && data) palFreeAligned(data);
  flags = ((flags & ~0xCu) | 0x21u) & ~flOwnsStorage;
  std::memcpy(inlineValue, value, inlineBytes);
}

// Inline is tested first because width, height and stride are then bytes of the value. A
// row-indexed plane of 10 rows and 40 entries takes 10 x 4 + 40 x 2 = 120 bytes.
uint64_t Plane::storageBytes() const noexcept {
  if (isInline() || width <= 0 || height <= 0 || stride < 0) return 0;
  if (flags & flRowIndexed) return uint64_t(height) * 4 + uint64_t(stride) * 2;
  return uint64_t(height) * uint64_t(stride);
}

void Plane::getLocalStorage(const qzrPlaneFormat_t& format) {
  if ((flags & flOwnsStorage) || isInline()) return;
  // Only a pixel plane can derive its stride from the width; for a row-indexed one it counts span
  // entries and must be set beforehand.
  if (stride == 0 && !(flags & flRowIndexed)) stride = int32_t(qzrPixelFormat_t::rowStride(uint64_t(std::max(width, 0)), format.depth()));
  const uint64_t size = storageBytes();
  void* block = size <= 0xFFFFFFFFu - 8 ? palAllocAligned(size_t(size), 2) : nullptr;
  if (!block)
    cmnErrorLog::Add(7, 5, 2, "qzrBitmap::Plane_t::getLocalStorage", "Unable to allocate memory for plane data; sz: %u",
                     uint32_t(std::min<uint64_t>(size, 0xFFFFFFFFu)));
  // Replaces the earlier pointer without freeing it, since a plane without flOwnsStorage only
  // borrowed it. The old content is not copied.
  data = static_cast<uint8_t*>(block);
  writeCount = 1;  // content unknown until erased or drawn
  flags |= flOwnsStorage;
}

void Plane::fillRect(const qzrPlaneFormat_t& format, const qzrRect_t& rect) noexcept {
  fillWith(*this, format, rect, true);
  // On a 32-bit build the counter overlays the last four bytes of the inline value, so counting
  // there would change the colour.
  if (!isInline()) ++writeCount;
}

// The write count can stay: blank written over blank storage keeps 0 true, and a nonzero count
// must survive because the rest of the plane may still hold ink.
void Plane::eraseRect(const qzrPlaneFormat_t& format, const qzrRect_t& rect) noexcept {
  fillWith(*this, format, rect, false);
}

// Uniform planes end up flagged all clear. A plain pixel plane gets no such flag: its blankness
// shows only in the write count of 0, which isMarked reads.
void Plane::erase(const qzrPlaneFormat_t& format) noexcept {
  if (flags & (flUniform | flAllClear | flAllSet)) setAllClear();
  if (isInline()) setAllClear();
  if (data && !(flags & flRowIndexed)) {
    const uint32_t depth = format.depth();
    if (depth >= 8 && (format.flags & PF::flBlankValue)) fillWith(*this, format, {0, 0, width, height}, false);
    else std::memset(data, (format.flags & PF::flBlankOnes) ? 0xFF : 0x00, size_t(storageBytes()));
  }
  if (flags & flRowIndexed) setAllClear();  // an erased span list is empty
  writeCount = 0;
}

// The all-clear flag outranks the write count, so stale bytes under it do not count as content.
bool Plane::isMarked() const noexcept {
  if (isAllClear()) return false;
  return isInline() || isAllSet() || writeCount != 0;
}

// ---- bitmap ---------------------------------------------------------------------------------------

qzrBitmap::qzrBitmap(const qzrPixelFormat_t* format, int32_t width, int32_t height) noexcept
    : x(0), y(0), width(width), height(height), format(format) {
  // Zeroed planes have no flags, no data and a write count of 0, so they are unmarked before
  // layout, yet not all clear.
  std::memset(static_cast<void*>(planes), 0, sizeof planes);
  if (format && format->id == 1) planes[0].setAllClear();
}

qzrBitmap::qzrBitmap(const qzrPixelFormat_t* format, const qzrRect_t& rect) noexcept
    : qzrBitmap(format, rect.right - rect.left, rect.bottom - rect.top) {
  x = rect.left;
  y = rect.top;
}

// A sampling of 0 means the base sampling. Sizes round down: width 101 at sampling 1 of base 2
// gives 50 samples. The 64-bit product cannot overflow before the cap.
void qzrBitmap::planeSize(uint32_t i, const qzrSize_t& size, int32_t& w, int32_t& h) const noexcept {
  const PF& pf = format->planes[i];
  const uint64_t hb = format->hBase ? format->hBase : 1, vb = format->vBase ? format->vBase : 1;
  const uint64_t hs = pf.hSampling ? pf.hSampling : hb, vs = pf.vSampling ? pf.vSampling : vb;
  w = int32_t(std::min<uint64_t>(uint64_t(std::max(size.width, 0)) * hs / hb, 0x7FFFFFFF));
  h = int32_t(std::min<uint64_t>(uint64_t(std::max(size.height, 0)) * vs / vb, 0x7FFFFFFF));
}

// The planes borrow the storage one after another: two planes of stride 100 and 50 rows start at
// offsets 0 and 5000, and 10000 is returned. Inline planes take no room. Even a call with null
// storage frees blocks the planes own and drops their uniform flags.
uint32_t qzrBitmap::layout(const qzrSize_t& size, uint8_t* storage) noexcept {
  uint64_t total = 0;
  uint8_t* cursor = storage;
  for (uint32_t i = 0; i < planeCount(); ++i) {
    Plane& p = planes[i];
    if (p.isInline()) continue;
    // A block of the plane's own would be lost with its flag.
    if ((p.flags & Plane::flOwnsStorage) && p.data) palFreeAligned(p.data);
    // The new bytes are not known to be blank, so erase must not skip them.
    p.writeCount = 1;
    p.flags &= Plane::flRowIndexed | Plane::flNoStorage;
    planeSize(i, size, p.width, p.height);
    if (p.flags & Plane::flNoStorage) {
      p.data = nullptr;
      continue;
    }
    if (!(p.flags & Plane::flRowIndexed)) {
      const uint64_t stride = qzrPixelFormat_t::rowStride(uint64_t(p.width), format->planes[i].depth());
      // The cap is the largest multiple of 4 that fits the signed stride.
      p.stride = int32_t(std::min<uint64_t>(stride, 0x7FFFFFFC));
    }
    const uint64_t bytes = p.storageBytes();
    // Once the total saturates, this plane and the later ones with storage get null, as the total
    // never shrinks.
    p.data = total + bytes <= kSaturatedSize - 1 ? cursor : nullptr;
    total += bytes;
    if (cursor && total < kSaturatedSize) cursor += bytes;
  }
  return total >= kSaturatedSize ? kSaturatedSize : uint32_t(total);
}

// With alpha in the format and `full` false, only alpha and tag planes are blanked and colour
// planes keep their bytes. Otherwise alpha planes become opaque and the others blank.
void qzrBitmap::erase(bool full) noexcept {
  const bool alpha = (format->flags & qzrPixelFormat_t::flHasAlpha) != 0;
  for (uint32_t i = 0; i < planeCount(); ++i) {
    Plane& p = planes[i];
    const PF& pf = format->planes[i];
    if (p.flags & Plane::flNoStorage) continue;
    if (format->id == 1) p.setAllClear();
    if (!p.isInline() && !p.data) continue;
    const bool alphaPlane = (pf.flags & PF::flAlpha) != 0;
    if (alpha && !full) {
      if (!alphaPlane && !(pf.flags & PF::flTag)) continue;
    } else if (alphaPlane) {
      // Paper is opaque. An inline or all-set alpha plane already says so without storage.
      if (p.isInline() || !p.data) p.setAllSet();
      else p.fillRect(pf, {0, 0, p.width, p.height});
      continue;
    }
    // Blank storage is not written again; a uniform plane over blank storage only changes its flags.
    if (!p.isInline() && p.writeCount != 0) p.erase(pf);
    else if (!p.isAllClear()) p.setAllClear();
  }
}

// Unlike erase, a call with `full` false on a format with alpha leaves tag planes alone too.
void qzrBitmap::eraseOutside(const qzrRect_t& page, bool full) noexcept {
  const qzrRect_t bounds{0, 0, width, height};
  qzrRect_t r{page.left - x, page.top - y, page.right - x, page.bottom - y};
  r = {std::clamp(r.left, 0, width), std::clamp(r.top, 0, height), std::clamp(r.right, 0, width),
       std::clamp(r.bottom, 0, height)};
  // An inverted page rect collapses to an empty one, so the strips still cover the bitmap without
  // overlapping.
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  // For a 100 x 80 bitmap and a local rect (10, 20, 60, 50) these are (0, 0, 100, 20), (0, 20, 10,
  // 50), (60, 20, 100, 50) and (0, 50, 100, 80).
  const qzrRect_t strips[4] = {{0, 0, bounds.right, r.top},
                               {0, r.top, r.left, r.bottom},
                               {r.right, r.top, bounds.right, r.bottom},
                               {0, r.bottom, bounds.right, bounds.bottom}};
  const bool alpha = (format->flags & qzrPixelFormat_t::flHasAlpha) != 0;
  for (uint32_t i = 0; i < planeCount(); ++i) {
    Plane& p = planes[i];
    const PF& pf = format->planes[i];
    if ((p.flags & Plane::flNoStorage) || (!p.isInline() && !p.data)) continue;
    const bool alphaPlane = (pf.flags & PF::flAlpha) != 0;
    if (alpha && !full && !alphaPlane) continue;
    const bool ink = alphaPlane && (full || !alpha);
    // A uniform plane that already holds what the strips would get needs nothing; any other uniform
    // plane gets storage holding its value first, so the rect keeps it.
    if ((ink && p.isAllSet()) || (!ink && p.isAllClear())) continue;
    // A rect covering the whole bitmap leaves no strip, so a uniform plane stays uniform and needs
    // no allocation.
    bool any = false;
    for (const qzrRect_t& s : strips) any |= !s.isEmpty();
    if (!any) continue;
    // Strips are in bitmap pixels; planes of another sampling scale them.
    int32_t pw, ph;
    planeSize(i, {width, height}, pw, ph);
    if (p.flags & kUniformBits) {
      uint8_t value[Plane::inlineBytes] = {};
      // The state and value are saved before the flags and shared fields are overwritten below.
      const bool wasInline = p.isInline(), wasSet = p.isAllSet();
      if (wasInline) std::memcpy(value, p.inlineValue, sizeof value);
      if (wasInline) {
        // getLocalStorage returns at once for an inline plane, so the flag must go first; the zero
        // stride makes it work out a new one.
        p.flags &= ~kUniformBits;
        p.data = nullptr;
        p.stride = 0;
        p.width = pw;
        p.height = ph;
        p.getLocalStorage(pf);  // reports and ends the operation when it fails
      }
      p.flags &= ~kUniformBits;
      const int slot = plnDeepSlot(pf.depth());
      if (wasInline && slot >= 0) plnFillRectBySlot[slot](p.data, p.stride, {0, 0, p.width, p.height}, value);
      else if (wasSet) fillWith(p, pf, {0, 0, p.width, p.height}, true);
      else fillWith(p, pf, {0, 0, p.width, p.height}, false);
      p.writeCount = 1;
    }
    for (const qzrRect_t& s : strips) {
      if (s.isEmpty()) continue;
      // Adjoining strips scale a shared edge alike, so no gap opens: at half sampling edge 61
      // becomes 30 on both sides, and sample 30 belongs to the piece that starts there.
      const qzrRect_t ps{int32_t(int64_t(s.left) * pw / std::max(width, 1)), int32_t(int64_t(s.top) * ph / std::max(height, 1)),
                         int32_t(int64_t(s.right) * pw / std::max(width, 1)),
                         int32_t(int64_t(s.bottom) * ph / std::max(height, 1))};
      if (ink) p.fillRect(pf, ps);
      else p.eraseRect(pf, ps);
    }
  }
}

// Planes flagged uniform are passed over, all-clear ones included, so a plane must have its
// uniform bits removed before this draws into it.
void qzrBitmap::fillRect(const qzrRect_t& page) noexcept {
  const qzrRect_t r{page.left - x, page.top - y, page.right - x, page.bottom - y};
  for (uint32_t i = 0; i < planeCount(); ++i) {
    if (planes[i].flags & (Plane::flNoStorage | kUniformBits)) continue;
    planes[i].fillRect(format->planes[i], r);
  }
}

// Changes flags only; any storage keeps its old bytes.
void qzrBitmap::setFull() noexcept {
  for (uint32_t i = 0; i < planeCount(); ++i) planes[i].setAllSet();
}

bool qzrBitmap::hasContent() const noexcept {
  for (uint32_t i = 0; i < planeCount(); ++i)
    if (planes[i].isMarked()) return true;
  return false;
}

// Looks at flags, not at the write count. A plane blanked in storage without the flag makes both
// this and hasContent false. A bitmap without planes is both empty and full.
bool qzrBitmap::isEmpty() const noexcept {
  for (uint32_t i = 0; i < planeCount(); ++i)
    if (!planes[i].isAllClear()) return false;
  return true;
}

bool qzrBitmap::isFull() const noexcept {
  for (uint32_t i = 0; i < planeCount(); ++i)
    if (!planes[i].isAllSet()) return false;
  return true;
}

// `page` is not read after the first assignment, so it may be the same object as `out`. Bitmaps
// whose plane 0 is not a span list get the plain intersection with the page rect.
qzrRect_t& qzrBitmap::contentBounds(const qzrRect_t& page, qzrRect_t& out) const noexcept {
  out = {std::max(page.left, x), std::max(page.top, y), std::min(page.right, x + width), std::min(page.bottom, y + height)};
  const Plane& p = planes[0];
  if (planeCount() == 0 || !(p.flags & Plane::flRowIndexed) || p.isInline() || !p.data || (p.flags & kUniformBits))
    return out;
  const uint8_t* table = p.data;
  const uint8_t* spans = p.data + size_t(std::max(p.height, 0)) * 4;
  const uint32_t entries = uint32_t(std::max(p.stride, 0));
  int32_t top = INT32_MAX, bottom = INT32_MIN, left = INT32_MAX, right = INT32_MIN;
  for (int32_t row = std::max(out.top - y, 0); row < std::min(out.bottom - y, p.height); ++row) {
    uint32_t begin = 0, end;
    // The table holds running end indexes, so a row begins where the previous one ended and row 0
    // begins at 0.
    if (row > 0) std::memcpy(&begin, table + 4 * size_t(row - 1), 4);
    std::memcpy(&end, table + 4 * size_t(row), 4);
    // Keeps a table entry from leading past the span array.
    end = std::min(end, entries);
    if (begin >= end) continue;
    auto at = [&](uint32_t k) {
      uint16_t v;
      std::memcpy(&v, spans + 2 * size_t(k), 2);
      return int32_t(v);
    };
    if (at(begin) >= p.width) continue;  // empty row: only the closing width
    // Pairs (start, end), closed by the width unless the last pair already ends there.
    const uint32_t last = (end - begin) % 2 == 0 ? end - 1 : end - 2;
    if (last <= begin) continue;
    top = std::min(top, row);
    bottom = std::max(bottom, row + 1);
    left = std::min(left, at(begin));
    right = std::max(right, at(last));
  }
  if (top > bottom) {
    // Rows 10 to 40 come back as top 40 and bottom 10; an empty 10 to 10 becomes top 10 and bottom
    // 9, so top > bottom holds for every result without spans.
    std::swap(out.top, out.bottom);  // no spans at all: top below bottom
    if (out.top <= out.bottom) out.bottom = out.top - 1;
    return out;
  }
  // Rows were already limited to the page, columns were not: spans lying wholly to one side clamp
  // to a rect of zero width.
  out = {std::clamp(left + x, out.left, out.right), std::max(top + y, out.top), std::clamp(right + x, out.left, out.right),
         std::min(bottom + y, out.bottom)};
  return out;
}
