// The oriented blit: a right-angle, nearest-neighbour placement of an image window drawn without the
// resampler. The window is turned by a quarter-turn kernel and stretched into the copy's device base plane
// by plane with the raster-operation blit, palettes converted and 1-bit alpha widened on the way; the
// outermost pixels are then repeated into the tile margins.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "markup/image_transformed.h"
#include "raster/bitmap.h"
#include "raster/color/color_mgr.h"
#include "raster/memory/bitmap_storage.h"
#include "raster/palette.h"
#include "raster/rop/rop_blit.h"
#include "raster/rotate/rotate_kernels.h"

namespace {

using PF = qzrPlaneFormat_t;
using Plane = qzrBitmap::Plane_t;

bool near(float a, float b) noexcept { return std::fabs(a - b) < xamlEpsilon; }

// Pixels are packed from the top bits of a byte downwards, and b must divide 8 so that no pixel
// straddles two bytes. With b = 2, index 5 starts at bit 10: byte 1, shifted right by 8 - 2 - 2 =
// 4.
uint32_t getBits(const uint8_t* row, int64_t index, uint32_t b) noexcept {
  const int64_t bit = index * b;
  return (row[bit >> 3] >> (8 - b - uint32_t(bit & 7))) & ((1u << b) - 1);
}
// Rewrites just the masked bits, so the neighbours sharing the byte survive; excess high bits of v
// are dropped.
void putBits(uint8_t* row, int64_t index, uint32_t b, uint32_t v) noexcept {
  const int64_t bit = index * b;
  const uint32_t shift = 8 - b - uint32_t(bit & 7);
  const uint8_t mask = uint8_t(((1u << b) - 1) << shift);
  row[bit >> 3] = uint8_t((row[bit >> 3] & ~mask) | ((v << shift) & mask));
}

// Copies pixel `from` to pixel `to` within a row.
void copyPixel(uint8_t* row, int32_t to, uint32_t bits, int32_t from) noexcept {
  if (bits < 8) {
    putBits(row, to, bits, getBits(row, from, bits));
    return;
  }
  const size_t n = bits / 8;
  std::memmove(row + size_t(to) * n, row + size_t(from) * n, n);
}

// Repeats the outermost pixels of the w x h area whose first pixel is column `left` of row `top` one
// pixel outwards on every side whose flag is set.
void replicateEdges(uint8_t* data, int32_t stride, int32_t top, int32_t left, uint32_t bits, int32_t w, int32_t h,
                    const qzrRect_t& flags) noexcept {
  if (w <= 0 || h <= 0) return;
  // Columns go first: the whole-row copies below then carry the margin columns along, which fills
  // the corners. Room on the right and at the bottom is not checked, so the plane must have been
  // laid out with those margins.
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = data + ptrdiff_t(top + y) * stride;
    if (flags.left && left > 0) copyPixel(row, left - 1, bits, left);
    if (flags.right) copyPixel(row, left + w, bits, left + w - 1);
  }
  if (flags.top && top > 0) std::memcpy(data + ptrdiff_t(top - 1) * stride, data + ptrdiff_t(top) * stride, size_t(stride));
  if (flags.bottom)
    std::memcpy(data + ptrdiff_t(top + h) * stride, data + ptrdiff_t(top + h - 1) * stride, size_t(stride));
}

}  // namespace

void qzrImageTransformed::blitOriented(const qzrBitmap& source, float angle, bool mirrored, uint32_t* conversion) {
  qzrBitmap& dst = *m_deviceBase;
  uint32_t a = near(angle, 90) ? 90 : near(angle, 270) ? 270 : near(angle, 180) ? 180 : 0;
  // The flip happens in the stretch, after the turn, so a mirrored copy has to turn the other way:
  // 90 becomes 270.
  if (mirrored && (a == 90 || a == 270)) a = 360 - a;
  const int32_t W = std::max(m_deviceRect.right - m_deviceRect.left, 1);
  const int32_t H = std::max(m_deviceRect.bottom - m_deviceRect.top, 1);
  qzrRect_t clip = m_clip;
  // The mirrored clip is measured from the right edge of the device rect: with W = 100, columns 10
  // to 30 become 70 to 90. The destination rect has its left and right swapped to ask the stretch
  // for the flip.
  if (mirrored) clip = {W - m_clip.right, m_clip.top, W - m_clip.left, m_clip.bottom};
  const qzrRect_t destRect = mirrored ? qzrRect_t{W, 0, 0, H} : qzrRect_t{0, 0, W, H};
  const int32_t l = m_edgeWork.left ? 1 : 0, t = m_edgeWork.top ? 1 : 0;
  // The blit writes the mirrored clip reversed in place: the destination's columns move with it.
  const int32_t originX = mirrored ? W - m_clip.right - l : m_clip.left - l;

  const qzrPixelFormat_t& sf = *source.format;
  const qzrPixelFormat_t& df = *dst.format;
  // A uniform alpha plane needs no pixels moved: the destination plane is flagged all set or all
  // clear and the loop passes over it. UINT32_MAX matches no plane index, so nothing is skipped by
  // default.
  uint32_t skip = UINT32_MAX;
  if ((sf.flags & qzrPixelFormat_t::flHasAlpha) && sf.planeCount && df.planeCount) {
    const Plane& sa = source.planes[sf.planeCount - 1];
    Plane& da = dst.planes[std::min(sf.planeCount, df.planeCount) - 1];
    if (sa.isAllSet() || (sa.flags & Plane::flUniform && !sa.isAllClear() && !sa.isInline())) {
      da.flags = (da.flags & ~0x24u) | 0x9u;
      skip = sf.planeCount - 1;
    } else if (sa.isAllClear()) {
      da.flags = (da.flags & ~0x28u) | 0x5u;
      skip = sf.planeCount - 1;
    }
  }

  const int32_t X0 = int32_t(std::floor(m_clippedViewbox.x0)), Y0 = int32_t(std::floor(m_clippedViewbox.y0));
  int32_t vw = 0, vh = 0;
  sourceSize(vw, vh);
  const bool turned = a == 90 || a == 270;
  // A quarter turn swaps the sides: a 30 x 20 window reaches the stretch as 20 x 30.
  const int32_t sw = turned ? vh : vw, sh = turned ? vw : vh;
  const bool blitPlanes = canBlitPlanes(source, m_deviceFormat);
  qzrColorMgr* colors = m_image ? m_image->colorMgr() : nullptr;

  const uint32_t n = std::min(source.planeCount(), dst.planeCount());
  for (uint32_t i = 0; i < n; ++i) {
    if (i == skip) continue;
    const Plane& sp = source.planes[i];
    Plane& dp = dst.planes[i];
    if (!sp.data || sp.isInline() || !dp.data || dp.isInline() || vw <= 0 || vh <= 0) continue;
    const PF& spf = sf.planes[i];
    const PF& dpf = df.planes[i];
    const uint32_t b = spf.depth();
    const uint8_t* start = nullptr;
    int32_t stride = sp.stride, phase = 0;
    // Declared outside the branch because start may point into rotated, which has to live until
    // the stretch below has read it.
    std::vector<uint8_t> window, rotated;
    // The bitmap may hold just a part of the image, so the window's position is taken relative to
    // the bitmap's own origin.
    const int32_t cx = X0 - source.x, cy = Y0 - source.y;
    if (a == 0) {
      start = sp.data + ptrdiff_t(cy) * sp.stride;
      if (b < 8) {
        // An unturned window is read in place. For packed pixels the column splits into a byte
        // offset and a pixel phase: 1-bit column 13 gives byte 1 and phase 5.
        const int32_t k = int32_t(8 / b);
        phase = cx % k;
        start += (cx / k);
      } else {
        start += ptrdiff_t(cx) * ptrdiff_t(b / 8);
      }
    } else {
      // The window, moved to a byte boundary, then turned.
      const int32_t ws = int32_t(qzrPixelFormat_t::rowStride(uint64_t(vw), b));
      window.assign(size_t(ws) * size_t(vh), 0);
      for (int32_t y = 0; y < vh; ++y) {
        const uint8_t* row = sp.data + ptrdiff_t(cy + y) * sp.stride;
        uint8_t* out = window.data() + ptrdiff_t(y) * ws;
        if (b < 8) {
          for (int32_t x = 0; x < vw; ++x) putBits(out, x, b, getBits(row, int64_t(cx) + x, b));
        } else {
          std::memcpy(out, row + ptrdiff_t(cx) * ptrdiff_t(b / 8), size_t(vw) * (b / 8));
        }
      }
      stride = int32_t(qzrPixelFormat_t::rowStride(uint64_t(sw), b));
      rotated.assign(size_t(stride) * size_t(sh), 0);
      const qzrSurface_t rs{window.data(), ws, 0, 0, vw, vh, int32_t(b), nullptr};
      const qzrSurface_t rd{rotated.data(), stride, 0, 0, 0, 0, int32_t(b), nullptr};
      rotBitmap(rd, rs, a, 0, 0);
      start = rotated.data();
    }

    // Palettes: indices and 1-bit alpha become the destination's samples.
    std::vector<uint8_t> palette;
    const void* pal = nullptr;
    const uint32_t db = dpf.depth();
    // Indices are resolved during the blit, through a table built from the palette in the
    // destination's profile, component count and depth. Without a colour manager, or when
    // convertPalette returns false, the table is built from the source's own entries.
    if (blitPlanes && !(spf.flags & PF::flAlpha) && sp.palette && b <= 8 && !(dpf.flags & PF::flPaletted) && (spf.bitsPerSample / std::max<uint32_t>(spf.components, 1)) != 2) {
      const qzrPalette* own = sp.palette;
      qzrPalette converted(own->count(), df.profileId);
      converted.setFormat(dpf.components, db);
      if (dpf.flags & PF::flReversed) converted.reverseOrder();
      const qzrColorValue_t* entries = own->entries();
      if (colors) {
        qzrPaletteRef_t s{const_cast<qzrColorValue_t*>(own->entries()), own->count(), sf.profileId};
        qzrPaletteRef_t d{converted.entries(), converted.count(), df.profileId};
        if (colors->convertPalette(s, d, conversion)) entries = converted.entries();
      }
      palette.assign(ropBlitPaletteBytes(int32_t(b), int32_t(db)), 0);
      if (palette.empty() || !ropBlitPaletteBuild(entries, own->count(), int32_t(b), int32_t(db), palette.data()))
        continue;
      pal = palette.data();
    } else if ((spf.flags & PF::flAlpha) && b != db && b == 1) {
      palette.assign(ropBlitPaletteBytes(1, int32_t(db)), 0);
      if (palette.empty()) continue;
      // The table has two entries: index 0 stays zero and index 1 becomes all ones. For an 8-bit
      // destination the entries are 4 bytes apart, so the single byte at offset 4 is set to 0xFF.
      const size_t entry = db == 48 ? 8 : 4;
      std::memset(palette.data() + entry, 0xFF, std::min<size_t>(entry, db / 8));
      pal = palette.data();
    }

    const qzrSurface_t ds{dp.data, dp.stride, originX, m_clip.top - t, W, H, int32_t(db), nullptr};
    const qzrSurface_t ss{const_cast<uint8_t*>(start), stride, phase, 0, sw, sh, int32_t(b), pal};
    qzrRect_t r = destRect;
    // The destination rect is the whole device rect and the clip merely limits what is written, so
    // the scale does not depend on how much is visible. 0xCC is the plain source copy.
    ropStretchBlt(ds, ss, nullptr, r, &clip, 1, 0xCC, 1);
    // Has to follow the stretch, because it repeats pixels the stretch has just written.
    replicateEdges(dp.data, dp.stride, t, l, db, m_clip.right - m_clip.left, m_clip.bottom - m_clip.top, m_edgeWork);
    ++dp.writeCount;
    if (sp.flags & Plane::flPremultiplied) dp.flags |= Plane::flPremultiplied;
  }
  // The blit covers the whole device rect.
  if (m_coverageView && m_coverageView->planeCount()) {
    Plane& c = m_coverageView->planes[0];
    c.flags = (c.flags & ~0x24u) | 0x9u;
  }
}
