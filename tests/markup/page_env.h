// Drawing whole pages for the tests and the page tool: an output that draws in 24-bit sRGB (BGR order,
// the blend space's own layout, so groups composite into it) and receives 8-bit gray (format 16): it
// converts scRGB through the sRGB curve, and sRGB to gray with the weights 0.30, 0.59 and 0.11. A page is
// parsed, its matrix baked for the resolution, bounded and drawn band by band into one gray image.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <emmintrin.h>
#include <tmmintrin.h>

#include "foundation/opc/opc_part.h"
#include "foundation/stream/stream_mem.h"
#include "foundation/xml/xml_namespace.h"
#include "foundation/xml/xml_reader.h"
#include "markup/xaml_canvas.h"
#include "markup/xaml_factory.h"
#include "markup/xaml_fixed_page.h"
#include "markup/xaml_optimize.h"
#include "markup/xaml_path.h"
#include "markup/xaml_path_geometry.h"
#include "markup/xaml_states.h"
#include "markup/xaml_stroke.h"
#include "raster/color/color_mgr.h"
#include "raster/kernels/vector_level.h"
#include "raster/memory/bitmap_storage.h"
#include "raster/memory/mem_mgr.h"
#include "tests/markup/string_sink.h"
#include "tests/support/test_out.h"

namespace mtest {

// sRGB 8-bit to gray with the page output's weights, halves up.
inline uint8_t grayOf(uint32_t r, uint32_t g, uint32_t b) {
  return uint8_t(std::min(255.0, std::floor(0.30 * r + 0.59 * g + 0.11 * b + 0.5)));
}

inline uint8_t srgbCurve8(double linear) {
  const double v = linear <= 0 ? 0 : linear >= 1 ? 1 : linear;
  const double s = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
  return uint8_t(std::floor(s * 255 + 0.5));
}

class PageOut : public tsupport::TestOut {
 public:
  PageOut() : tsupport::TestOut(4, 16) {
    qzrPixelFormat_t::init(4, {1, 1}, m_band);
  }

  const qzrPixelFormat_t* pixelFormat(uint32_t id) const noexcept override {
    return id == 8 || id == 10 ? &m_band : nullptr;
  }

  // Images between formats of the same profile (the page's images are sRGB). Gray and CMYK images
  // (and gray palettes) become RGB first as mutool draws them without colour management, so pages
  // holding them compare with it: gray repeated, and each of R, G, B = max - min(max, C|M|Y + K).
  bool imageConvert(const qzrBitmap& src, qzrBitmap& dst, uint32_t*) noexcept override {
    try {
      std::vector<uint8_t> rgb;
      qzrPixelFormat_t format;
      std::unique_ptr<qzrBitmapStatic> expanded = expandToRgb(src, dst, rgb, format);
      if (expanded) expanded->convert(dst);
      else src.convert(dst);
      return true;
    } catch (...) {
      return false;
    }
  }

  // sRGB or scRGB sources into sRGB (1) or gray (3).
  bool colorConvert(uint32_t sid, const qzrColorValue_t& src, uint32_t did, qzrColorValue_t& dst,
                    uint32_t*) noexcept override {
    uint8_t rgb[3];
    const uint32_t n = src.count;
    if (n != 3 || (sid != 1 && sid != 2) || (did != 1 && did != 3)) return false;
    for (uint32_t j = 0; j < 3; ++j) {
      const uint32_t i = (src.flags & qzrColorValue_t::flReversed) ? 2 - j : j;
      if (src.flags & qzrColorValue_t::flScRgb)
        rgb[j] = srgbCurve8((int32_t(src.channels.u16[i]) - 4096) / 8192.0);
      else if (src.flags & qzrColorValue_t::fl16)
        rgb[j] = uint8_t((src.channels.u16[i] * 255u + 32767u) / 65535u);
      else if (src.flags & qzrColorValue_t::fl8)
        rgb[j] = src.channels.u8[i];
      else
        return false;
    }
    qzrColorValue_t v;
    std::memset(&v, 0, sizeof v);
    v.alpha = src.alpha;
    v.flags = qzrColorValue_t::fl8;
    if (did == 1) {
      v.count = 3;
      std::memcpy(v.channels.u8, rgb, 3);
    } else {
      v.count = 1;
      v.channels.u8[0] = grayOf(rgb[0], rgb[1], rgb[2]);
    }
    v.convert(dst);
    return true;
  }

  // Every band into the gray page (or, without `keepPage`, into one band's rows that the next band
  // reuses, as a device takes bands): uniform planes by their flags, stored ones pixel by pixel.
  bool bandDeliver(qzrBitmap& b) noexcept override {
    ++delivered;
    const qzrBitmap::Plane_t& p = b.planes[0];
    const uint32_t depth = b.format->planes[0].depth();
    const bool blankOnes = (b.format->planes[0].flags & qzrPlaneFormat_t::flBlankOnes) != 0;
    // The band's columns on the page; the rows are cut one by one.
    const int32_t x0 = std::max(0, page.left - b.x), x1 = std::min(b.width, page.left + width - b.x);
    if (x0 >= x1) return true;
    int uniformGray = -1;
    if (p.isAllClear()) uniformGray = blankOnes ? 255 : 0;
    else if (p.isAllSet()) uniformGray = blankOnes ? 0 : 255;
    else if (p.isInline()) uniformGray = depth == 24 ? grayOf(p.inlineValue[2], p.inlineValue[1], p.inlineValue[0]) : p.inlineValue[0];
    else if (!p.data) uniformGray = 255;
    else if (depth != 24 && depth != 8) uniformGray = 0;
    if (!keepPage) {
      try {
        if (bandGray.size() < size_t(width) * size_t(b.height)) bandGray.resize(size_t(width) * size_t(b.height));
      } catch (...) {
        return false;
      }
    }
    // A row the same as the row above it (tiles, flat areas) takes that row's grays.
    const uint8_t* above = nullptr;
    const uint8_t* aboveOut = nullptr;
    for (int32_t y = 0; y < b.height; ++y) {
      const int32_t py = b.y + y - page.top;
      if (py < 0 || py >= height) {
        above = nullptr;
        continue;
      }
      uint8_t* out = (keepPage ? gray.data() + size_t(py) * size_t(width) : bandGray.data() + size_t(y) * size_t(width)) +
                     size_t(b.x + x0 - page.left);
      const int32_t n = x1 - x0;
      if (uniformGray >= 0) {
        std::memset(out, uniformGray, size_t(n));
      } else if (depth == 24) {
        const uint8_t* row = p.data + size_t(y) * size_t(p.stride) + size_t(x0) * 3;
        if (above && std::memcmp(row, above, size_t(n) * 3) == 0)
          std::memcpy(out, aboveOut, size_t(n));
        else
          grayRow(row, out, n);
        above = row;
        aboveOut = out;
      } else {
        std::memcpy(out, p.data + size_t(y) * size_t(p.stride) + size_t(x0), size_t(n));
      }
    }
    return true;
  }

  // Eight BGR pixels to gray, reading only their 24 bytes. grayOf is floor(0.30 r + 0.59 g + 0.11 b + 0.5)
  // in doubles: that is (30 r + 59 g + 11 b + 50) / 100 in integers except at the halfway sums (the
  // integer sum a multiple of 100), where the doubles may fall just short; those pixels take grayOf itself.
  static void gray8(const uint8_t* q, uint8_t* out) noexcept {
    const __m128i weights = _mm_set_epi16(0, 30, 59, 11, 0, 30, 59, 11), zero = _mm_setzero_si128();
    auto four = [&](const uint8_t* p) {  // the four integer sums, 32 bits each
      uint32_t w[4];
      std::memcpy(&w[0], p, 4);
      std::memcpy(&w[1], p + 3, 4);
      std::memcpy(&w[2], p + 6, 4);
      std::memcpy(&w[3], p + 8, 4);
      const __m128i v = _mm_and_si128(_mm_set_epi32(int32_t(w[3] >> 8), int32_t(w[2]), int32_t(w[1]), int32_t(w[0])),
                                      _mm_set1_epi32(0xFFFFFF));
      const __m128 lo = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weights));
      const __m128 hi = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weights));
      return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0))),
                           _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1))));
    };
    // Sums up to 25,550 in 16 bits; x / 100 = (x * 41,944) >> 22 for every such x.
    const __m128i sums = _mm_add_epi16(_mm_packs_epi32(four(q), four(q + 12)), _mm_set1_epi16(50));
    const __m128i quotient = _mm_srli_epi16(_mm_mulhi_epu16(sums, _mm_set1_epi16(int16_t(41944))), 6);
    const __m128i halfway = _mm_cmpeq_epi16(_mm_sub_epi16(sums, _mm_mullo_epi16(quotient, _mm_set1_epi16(100))), zero);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(quotient, quotient));
    for (int m = _mm_movemask_epi8(_mm_packs_epi16(halfway, zero)); m; m &= m - 1) {
      const int k = __builtin_ctz(unsigned(m));
      out[k] = grayOf(q[3 * k + 2], q[3 * k + 1], q[3 * k]);
    }
  }

  // gray8's sums with byte shuffles: the blue-green pairs and the reds (beside zeros) of eight pixels are
  // gathered from their 24 bytes and summed with their weights by two multiply-adds (the same sums).
  [[gnu::target("ssse3")]] static __m128i sums8Ssse3(const uint8_t* q) noexcept {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));      // bytes 0 to 15
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 8));  // bytes 8 to 23
    // Byte i of the pixels from `lo` when i < 16, else from `hi` (at i - 8); -128 gives zero.
    const __m128i bgLo = _mm_setr_epi8(0, 1, 3, 4, 6, 7, 9, 10, 12, 13, 15, -128, -128, -128, -128, -128);
    const __m128i bgHi = _mm_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, 8, 10, 11,
                                       13, 14);
    const __m128i rLo = _mm_setr_epi8(2, -128, 5, -128, 8, -128, 11, -128, 14, -128, -128, -128, -128, -128, -128, -128);
    const __m128i rHi = _mm_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, -128, -128, 9, -128, 12, -128,
                                      15, -128);
    const __m128i bg = _mm_or_si128(_mm_shuffle_epi8(lo, bgLo), _mm_shuffle_epi8(hi, bgHi));
    const __m128i r = _mm_or_si128(_mm_shuffle_epi8(lo, rLo), _mm_shuffle_epi8(hi, rHi));
    // 11 b + 59 g and 30 r, each within 16 bits (no saturation), then + 50: at most 25,550.
    return _mm_add_epi16(_mm_add_epi16(_mm_maddubs_epi16(bg, _mm_set1_epi16(int16_t(59 << 8 | 11))),
                                       _mm_maddubs_epi16(r, _mm_set1_epi16(30))),
                         _mm_set1_epi16(50));
  }

  // Sixteen pixels as gray8 converts eight, the sums made with byte shuffles.
  [[gnu::target("ssse3")]] static void gray16Ssse3(const uint8_t* q, uint8_t* out) noexcept {
    const __m128i s0 = sums8Ssse3(q), s1 = sums8Ssse3(q + 24);
    const __m128i zero = _mm_setzero_si128(), magic = _mm_set1_epi16(int16_t(41944)), hundred = _mm_set1_epi16(100);
    const __m128i q0 = _mm_srli_epi16(_mm_mulhi_epu16(s0, magic), 6), q1 = _mm_srli_epi16(_mm_mulhi_epu16(s1, magic), 6);
    const __m128i h0 = _mm_cmpeq_epi16(_mm_sub_epi16(s0, _mm_mullo_epi16(q0, hundred)), zero);
    const __m128i h1 = _mm_cmpeq_epi16(_mm_sub_epi16(s1, _mm_mullo_epi16(q1, hundred)), zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(q0, q1));
    for (int m = _mm_movemask_epi8(_mm_packs_epi16(h0, h1)); m; m &= m - 1) {
      const int k = __builtin_ctz(unsigned(m));
      out[k] = grayOf(q[3 * k + 2], q[3 * k + 1], q[3 * k]);
    }
  }

  // Whether the sixteen pixels from q are one colour: their bytes repeat every three (tested within their
  // own 48 bytes).
  static bool sameColour16(const uint8_t* q) noexcept {
    auto same = [&](int at) {
      return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + at)),
                                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + at + 3)))) == 0xFFFF;
    };
    return same(0) && same(16) && same(29);
  }

  // Up to `blocks` blocks of sixteen pixels from q converted as gray16Ssse3 converts them, up to the first
  // block of one colour; returns the pixels converted.
  [[gnu::target("ssse3")]] static int32_t manySsse3(const uint8_t* q, uint8_t* out, int32_t blocks) noexcept {
    int32_t b = 0;
    for (; b < blocks && !sameColour16(q); ++b, q += 48, out += 16) gray16Ssse3(q, out);
    return 16 * b;
  }

  // BGR pixels to gray. Pages are mostly runs of one colour and text switches between two: the last two
  // conversions are kept, sixteen pixels of the current colour (three vectors, made when first compared)
  // are written at once, a neutral pixel's gray is its own value (the weights sum to one: exact for every
  // value), and eight of the two colours are picked without branches. Gradients change colour every few
  // pixels: blocks of many colours are converted eight pixels at a time.
  static void grayRow(const uint8_t* q, uint8_t* out, int32_t n) noexcept {
    struct Colour {
      uint32_t bgr;
      uint8_t gray;
      bool ready;      // the vectors below are made
      __m128i gray16;  // sixteen copies
      __m128i v[3];    // sixteen pixels of the colour
    };
    struct Known {
      uint32_t bgr;  // above 24 bits: empty
      uint8_t gray;
    };
    Known known[256];
    for (Known& k : known) k.bgr = ~0u;
    auto grayOfBgr = [&](uint32_t c) {
      Known& k = known[(c * 2654435761u) >> 24];
      if (k.bgr != c) k = {c, grayOf(c >> 16, (c >> 8) & 0xFF, c & 0xFF)};
      return k.gray;
    };
    auto make = [&](uint32_t c) {
      Colour k;
      k.bgr = c;
      k.gray = grayOfBgr(c);
      k.ready = false;
      return k;
    };
    auto vectors = [](Colour& k) {
      const uint32_t c = k.bgr;
      k.gray16 = _mm_set1_epi8(char(k.gray));
      uint8_t sixteen[48];
      for (int i = 0; i < 48; i += 3) {
        sixteen[i] = uint8_t(c);
        sixteen[i + 1] = uint8_t(c >> 8);
        sixteen[i + 2] = uint8_t(c >> 16);
      }
      for (int i = 0; i < 3; ++i) k.v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sixteen + 16 * i));
      k.ready = true;
    };
    Colour slot[2] = {make(0xFFFFFF), make(0)};
    int cur = 0;  // the slot of the last pixel's colour
    int32_t x = 0;
    auto one = [&](uint32_t c) {
      if (c != slot[cur].bgr) {
        cur ^= 1;
        if (c != slot[cur].bgr) {
          slot[cur].bgr = c;
          slot[cur].gray = grayOfBgr(c);
          slot[cur].ready = false;
        }
      }
      out[x++] = slot[cur].gray;
    };
    auto pixel = [](const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; };
    // Eight pixels of many colours (gradients, resampled images) converted together; the last one's colour
    // becomes the current slot's.
    auto settle = [&](uint32_t last, uint8_t gray) {
      if (last != slot[cur].bgr) {
        cur ^= 1;
        if (last != slot[cur].bgr) {
          slot[cur].bgr = last;
          slot[cur].gray = gray;
          slot[cur].ready = false;
        }
      }
    };
    auto eight = [&]() {
      gray8(q, out + x);
      settle(pixel(q + 21), out[x + 7]);
      x += 8;
      q += 24;
    };
    // Sixteen of many colours at once where the processor has byte shuffles.
    const bool shuffles = rasterVectorLevel() >= rasterVectorLevel_t::Ssse3;
    auto sixteen = [&]() {
      if (!shuffles) {
        eight();
        eight();
        return;
      }
      gray16Ssse3(q, out + x);
      settle(pixel(q + 45), out[x + 15]);
      x += 16;
      q += 48;
    };
    // Set after a block of many colours: the next block is converted as one too, unless its sixteen
    // pixels are one colour (its bytes repeat every three, tested within its own 48 bytes).
    bool many = false;
    while (x + 16 <= n) {
      if (many && shuffles) {
        // A gradient's row: its blocks of many colours in one call, the last pixel's colour settled once
        // (the slots only save conversions: every gray they hold is the pixel's own).
        const int32_t done = manySsse3(q, out + x, (n - x) / 16);
        if (done > 0) {
          x += done;
          q += 3 * done;
          settle(pixel(q - 3), out[x - 1]);
          if (x + 16 > n) break;
        }
        many = false;
      } else if (many) {
        if (!(sameColour16(q))) {
          sixteen();
          continue;
        }
        many = false;
      }
      if (!slot[cur].ready) vectors(slot[cur]);
      const Colour& c = slot[cur];
      const __m128i* v = reinterpret_cast<const __m128i*>(q);
      const __m128i same = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(v), c.v[0]),
                                                       _mm_cmpeq_epi8(_mm_loadu_si128(v + 1), c.v[1])),
                                         _mm_cmpeq_epi8(_mm_loadu_si128(v + 2), c.v[2]));
      if (_mm_movemask_epi8(same) == 0xFFFF) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), c.gray16);
        x += 16;
        q += 48;
        continue;
      }
      if (x + 17 <= n) {
        // Each byte against the next: pixel k is neutral when bits 3k and 3k + 1 are set.
        const __m128i* w = reinterpret_cast<const __m128i*>(q + 1);
        const uint64_t m = uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(v), _mm_loadu_si128(w))))) |
                           uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(v + 1), _mm_loadu_si128(w + 1))))) << 16 |
                           uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(v + 2), _mm_loadu_si128(w + 2))))) << 32;
        constexpr uint64_t kNeutral = 0x6DB6DB6DB6DBull;
        if ((m & kNeutral) == kNeutral) {
          for (int k = 0; k < 16; ++k) out[x + k] = q[3 * k];
          const uint32_t last = pixel(q + 45);
          if (last != slot[cur].bgr && last == slot[cur ^ 1].bgr) cur ^= 1;
          x += 16;
          q += 48;
          continue;
        }
      }
      // A half of more than two colours (a gradient) sends the other half pixel by pixel too.
      bool mixed = false;
      for (int half = 0; half < 2; ++half) {
        if (mixed) {
          eight();
          continue;
        }
        const uint32_t a = slot[0].bgr, b = slot[1].bgr;
        uint8_t block[28] = {};
        std::memcpy(block, q, 24);
        uint8_t g[8];
        uint32_t others = 0;
        bool lastA = false;
        for (int k = 0; k < 8; ++k) {
          uint32_t p;
          std::memcpy(&p, block + 3 * k, 4);
          p &= 0xFFFFFF;
          lastA = p == a;
          g[k] = lastA ? slot[0].gray : slot[1].gray;
          others |= uint32_t(!lastA & (p != b));
        }
        if (!others) {
          std::memcpy(out + x, g, 8);
          cur = lastA ? 0 : 1;
          x += 8;
          q += 24;
        } else {
          eight();
          mixed = many = true;
        }
      }
    }
    while (x < n) {  // one() moves x on
      one(pixel(q));
      q += 3;
    }
  }

  void startPage(const qzrRect_t& r) {
    page = r;
    width = r.right - r.left;
    height = r.bottom - r.top;
    if (keepPage) gray.assign(size_t(width) * size_t(height), 255);
  }

  qzrRect_t page{0, 0, 0, 0};
  int32_t width = 0, height = 0;
  bool keepPage = true;
  std::vector<uint8_t> gray, bandGray;
  int delivered = 0;

 private:
  static uint32_t colours(const qzrPlaneFormat_t& p) {
    const uint32_t n = p.components ? p.components : 1;
    return (p.flags & qzrPlaneFormat_t::flAlpha) && n > 1 ? n - 1 : n;
  }

  // An RGB copy (in `rgb`, described by `format`) of a gray or CMYK source of 8 or 16 bits a sample
  // whose destination is RGB; null for every other pair.
  static std::unique_ptr<qzrBitmapStatic> expandToRgb(const qzrBitmap& src, const qzrBitmap& dst,
                                                      std::vector<uint8_t>& rgb, qzrPixelFormat_t& format) {
    using PF = qzrPlaneFormat_t;
    constexpr uint16_t kOther = PF::flPaletted | PF::flScRgb | PF::flHalf | PF::flFloat | PF::flFixed | PF::flSharedExp;
    if (!src.format || !dst.format || !src.planeCount() || !dst.planeCount()) return nullptr;
    const PF& sf = src.format->planes[0];
    const uint32_t n = sf.components ? sf.components : 1, bits = sf.bitsPerSample / n, sc = colours(sf);
    const qzrBitmap::Plane_t& sp = src.planes[0];
    if (colours(dst.format->planes[0]) != 3 || (sc != 1 && sc != 4) || (bits != 8 && bits != 16) ||
        (sf.flags & kOther) || sp.isInline() || !sp.data)
      return nullptr;
    const bool alpha = n > sc;
    const uint32_t on = 3 + (alpha ? 1 : 0), bytes = bits / 8, max = bits == 8 ? 255 : 65535;
    format = *src.format;
    PF& p0 = format.planes[0];
    p0.components = uint8_t(on);
    p0.bitsPerSample = uint16_t(on * bits);
    p0.extraBits = 0;
    p0.flags = uint16_t(p0.flags & ~PF::flReversed);
    const int32_t w = sp.width, h = sp.height;
    const size_t stride = size_t(qzrPixelFormat_t::rowStride(uint64_t(w), p0.depth()));
    rgb.assign(stride * size_t(h), 0);
    auto get = [&](const uint8_t* q, uint32_t i) -> uint32_t {
      if (bytes == 1) return q[i];
      uint16_t v;
      std::memcpy(&v, q + 2 * i, 2);
      return v;
    };
    auto put = [&](uint8_t* q, uint32_t i, uint32_t v) {
      if (bytes == 1) q[i] = uint8_t(v);
      else {
        const uint16_t u = uint16_t(v);
        std::memcpy(q + 2 * i, &u, 2);
      }
    };
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* s = sp.data + size_t(y) * size_t(sp.stride);
      uint8_t* d = rgb.data() + size_t(y) * stride;
      for (int32_t x = 0; x < w; ++x, s += n * bytes, d += on * bytes) {
        for (uint32_t c = 0; c < 3; ++c)
          put(d, c, sc == 1 ? get(s, 0) : max - std::min(max, get(s, c) + get(s, 3)));
        if (alpha) put(d, 3, get(s, n - 1));
      }
    }
    qzrBitmap::Plane_t planes[qzrPixelFormat_t::maxPlanes];
    for (uint32_t i = 0; i < src.planeCount() && i < qzrPixelFormat_t::maxPlanes; ++i) planes[i] = src.planes[i];
    planes[0].flags = sp.flags & qzrBitmap::Plane_t::flPremultiplied;
    planes[0].data = rgb.data();
    planes[0].stride = int32_t(stride);
    planes[0].writeCount = 1;
    planes[0].palette = nullptr;
    return std::make_unique<qzrBitmapStatic>(&format, src.rect(), planes);
  }

  qzrPixelFormat_t m_band{};
};

// The state of drawing one page: the output, the memory and colour managers and the draw state.
struct PageDraw {
  explicit PageDraw(uint32_t bandRows) : memory(64u << 20), colors(qzrColorOptions{}, &out, &memory) {
    out.fixedHeight = bandRows;
    colors.setFormats();
    state = std::make_unique<xamlStDraw>(&colors, &memory, &out, nullptr, nullptr, nullptr);
  }
  PageOut out;
  qzrMemMgr memory;
  qzrColorMgr colors;
  std::unique_ptr<xamlStDraw> state;
};

// Parses a page from UTF-8 markup; null after the log says why.
inline xamlNode* parsePage(xamlFactory& factory, xmlNamespaceTbl& namespaces, const std::string& text,
                           opcPart* part = nullptr) {
  auto* s = new cmnStreamMem(const_cast<char*>(text.data()), static_cast<uint32_t>(text.size()), cmnStream::accessRead,
                             false);
  xamlNode* r = nullptr;
  {
    // As the package's pages are read.
    xmlReader reader(part ? part->name() : u"/page.fpage", s, namespaces,
                     xmlReader::flagNoText | xmlReader::flagNoComments, 0, 8192);
    r = factory.parseFixedPage(reader, part, false);
  }
  s->release();
  return r;
}

// Optimises the page for `dpi` as the consumer does (the stroke passes unless told not to, the schedule,
// the bake, the groups) and draws it in bands of `bandRows` (0: the page in one band).
// The page rect is the page size in device pixels, rounded up. Without `keepPage` each band is converted
// into rows the next band reuses and nothing is returned (the benchmarks: a device never holds the page).
inline std::vector<uint8_t> drawPage(xamlFactory& factory, xamlFixedPage* page, double dpi, uint32_t bandRows,
                                     int32_t& width, int32_t& height, const cfgBase* config = nullptr,
                                     bool strokePasses = true, bool keepPage = true) {
  width = int32_t(std::ceil(double(page->width()) * dpi / 96.0 - 1e-9));
  height = int32_t(std::ceil(double(page->height()) * dpi / 96.0 - 1e-9));
  const xamlRect_t box{0, 0, float(width), float(height)};
  xamlMatrix_t device;
  device.set(float(dpi / 96.0), 0, 0, float(dpi / 96.0), 0, 0);
  device.updateIdentity();
  xamlStOptimize opt(&factory, nullptr, config, nullptr, nullptr, nullptr, box);
  opt.m_resX = opt.m_resY = int32_t(dpi);
  opt.setDeviceMatrix(device);
  qzrRect_t touched;
  xamlPassTable passes = xamlPagePasses();
  if (!strokePasses) passes.strokePasses = nullptr;
  const bool drawn = xamlOptimizePage(&opt, page, nullptr, touched, passes);
  PageDraw d(bandRows ? bandRows : uint32_t(height));
  d.out.keepPage = keepPage;
  const qzrRect_t r{0, 0, width, height};
  d.out.startPage(r);
  if (!drawn) return std::move(d.out.gray);  // a blank side
  static_cast<xamlNode*>(page)->draw(r, d.state.get(), true);
  return std::move(d.out.gray);
}

}  // namespace mtest
