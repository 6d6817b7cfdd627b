// The plain reference of the CLUT image kernels: every rule written out once, with real divisions, a
// stable sort and no specialisation, so the optimised members can be compared with it bit for bit.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "color/cmm_clut_kernels.h"

namespace {

// Both grid precisions in one shape: full is 255 or 65535, the top of an input's scale and also
// the sum of one pixel's interpolation weights.
struct View {
  uint32_t n, m, points, full;
  bool wide;
  const void* grid;
  int32_t* const* tables;
  const uint16_t *low, *high, *width;

  uint32_t node(uint64_t index) const {
    return wide ? static_cast<const uint16_t*>(grid)[index] : static_cast<const uint8_t*>(grid)[index];
  }
};

// Strides and offset count samples, not bytes; readSample and writeSample index data already cast
// to the sample type.
uint64_t sampleIndex(const cmmPixels* p, uint32_t x, uint32_t y, uint32_t offset) {
  return uint64_t(y) * p->rowStride + uint64_t(x) * p->pixelStride + offset;
}

uint32_t readSample(const cmmPixels* p, uint64_t index) {
  if (p->bytesPerSample == 2) return reinterpret_cast<const uint16_t*>(p->data)[index];
  return p->data[index];
}

void writeSample(const cmmPixels* p, uint64_t index, uint32_t v) {
  if (p->bytesPerSample == 2)
    reinterpret_cast<uint16_t*>(p->data)[index] = uint16_t(v);
  else
    p->data[index] = uint8_t(v);
}

// The range rule on a 16-bit value.
uint32_t narrowed(const View& v, uint32_t w, uint32_t i) {
  // Past these two tests the difference is at most 65534, so its product with 65535 still fits in
  // 32 bits.
  if (w <= v.low[i]) return 0;
  if (w >= v.high[i]) return 65535;
  return (w - v.low[i]) * 65535u / v.width[i];
}

std::vector<uint32_t> onePixel(const View& v, const std::vector<uint32_t>& x, uint32_t sourceBytes,
                               uint32_t destinationBytes) {
  std::vector<uint32_t> out(v.m);
  if (v.n == 1) {
    if (!v.wide) {
      for (uint32_t o = 0; o < v.m; ++o) out[o] = uint32_t(v.tables[o][x[0]]) & 0xff;
      return out;
    }
    const uint32_t w = sourceBytes == 2 ? x[0] : x[0] * 257;
    // k reaches 4095 and k + 1 is read too, so a table needs 4097 entries. Dividing by 15 makes r
    // = 15 land on the next entry: w = 31 and w = 32 both give entry 2.
    const uint32_t k = w / 16, r = w % 16;
    for (uint32_t o = 0; o < v.m; ++o) {
      const int32_t a = v.tables[o][k], b = v.tables[o][k + 1];
      const int32_t value = a + (b - a) * int32_t(r) / 15;  // C++ division truncates toward zero
      out[o] = destinationBytes == 2 ? uint32_t(value) : uint32_t(value) / 256;
    }
    return out;
  }
  // Each input on the object's scale, its cell and its fraction.
  const bool ranged = v.n < 4 && v.n != 1;
  std::vector<uint32_t> cell(v.n), fraction(v.n);
  for (uint32_t i = 0; i < v.n; ++i) {
    uint32_t r;
    if (!v.wide) {
      // Only two or three inputs go through the range; four or more use the sample as it is.
      r = ranged ? narrowed(v, x[i] * 257, i) / 256 : x[i];
    } else {
      const uint32_t w = sourceBytes == 2 ? x[i] : x[i] * 257;
      r = ranged ? narrowed(v, w, i) : w;
    }
    const uint64_t position = uint64_t(r) * (v.points - 1);
    // The top of the scale stays in the last cell with a full fraction, so no node past the grid
    // is read. With 17 points and full 255, r = 255 gives position 4080, cell 15 and fraction 255;
    // r = 100 gives cell 6 and fraction 70.
    cell[i] = uint32_t(std::min<uint64_t>(position / v.full, v.points - 2));
    fraction[i] = uint32_t(position - uint64_t(cell[i]) * v.full);
  }
  std::vector<uint64_t> stride(v.n);
  // Outputs lie together at each node and the last input varies fastest: 3 inputs, 3 outputs and
  // 17 points give strides 867, 51 and 3.
  uint64_t s = v.m;
  for (uint32_t i = v.n; i-- > 0;) {
    stride[i] = s;
    s *= v.points;
  }
  uint64_t base = 0;
  for (uint32_t i = 0; i < v.n; ++i) base += cell[i] * stride[i];
  std::vector<uint32_t> order(v.n);
  for (uint32_t i = 0; i < v.n; ++i) order[i] = i;
  // Tied fractions put weight 0 on the node between them, so their order cannot change the sum.
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return fraction[a] > fraction[b]; });
  std::vector<uint64_t> nodes{base};
  // The walk goes from the cell's low corner to its high corner, one axis at a time, largest
  // fraction first. Fractions 200, 50, 120 of 255 step along inputs 0, 2, 1 with weights 55, 80,
  // 70, 50, which add up to 255.
  std::vector<uint64_t> weights{v.full - fraction[order[0]]};
  for (uint32_t k = 0; k < v.n; ++k) {
    nodes.push_back(nodes.back() + stride[order[k]]);
    weights.push_back(k + 1 < v.n ? fraction[order[k]] - fraction[order[k + 1]] : fraction[order[k]]);
  }
  // Three and four inputs round when 16-bit nodes go to 8-bit samples; other counts truncate. A
  // sum of 200 * 65535 gives 1 rounded and 0 truncated.
  const bool rounding = v.n == 3 || v.n == 4;
  for (uint32_t o = 0; o < v.m; ++o) {
    uint64_t sum = 0;
    for (size_t k = 0; k < nodes.size(); ++k) sum += weights[k] * v.node(nodes[k] + o);
    if (!v.wide)
      out[o] = uint32_t(sum / 255);
    else if (destinationBytes == 2)
      out[o] = uint32_t(sum / 65535);
    else if (rounding)
      out[o] = uint32_t(((sum >> 1) + 4210623) / 8421247);
    else
      out[o] = uint32_t(sum / 65535) >> 8;
  }
  return out;
}

}  // namespace

void cmmClutReferenceApply(const cmmHandle* clut, const cmmPixels* s, const cmmPixels* d) noexcept {
  View v{};
  if (const cmmOptClut8* c = cmmOptClut8Of(clut)) {
    v = {c->head.element.inputs, c->head.element.outputs, uint32_t(c->points), 255, false, c->grid,
         c->channelTables, c->low, c->high, c->width};
    // An 8-bit object converts only 8-bit samples and otherwise leaves the destination untouched;
    // a 16-bit object takes either size on each side.
    if (s->bytesPerSample != 1 || d->bytesPerSample != 1) return;
  } else if (const cmmOptClut16* c16 = cmmOptClut16Of(clut)) {
    v = {c16->head.element.inputs, c16->head.element.outputs, uint32_t(c16->points), 65535, true, c16->grid,
         c16->channelTables, c16->low, c16->high, c16->width};
  } else {
    return;
  }
  const uint32_t width = std::min(s->width, d->width), rows = std::min(s->rows, d->rows);
  const bool sourceReversed = (s->format & CMM_PIXELS_REVERSED) != 0;
  const bool sourceIdentity = (s->format & (CMM_PIXELS_REVERSED | CMM_PIXELS_REORDERED)) == 0;
  const bool destinationReversed = (d->format & CMM_PIXELS_REVERSED) != 0;
  const bool destinationIdentity = (d->format & (CMM_PIXELS_REVERSED | CMM_PIXELS_REORDERED)) == 0;
  // Everything is read before anything is written.
  std::vector<std::vector<uint32_t>> outputs;
  for (uint32_t y = 0; y < rows; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      std::vector<uint32_t> in(v.n);
      for (uint32_t i = 0; i < v.n; ++i) {
        // Reversal is computed directly only for three inputs; with other counts a reversed source
        // goes through channelMap.
        const uint32_t offset = v.n == 3 && sourceReversed ? 2 - i : sourceIdentity ? i : s->channelMap[i];
        in[i] = readSample(s, sampleIndex(s, x, y, offset));
      }
      outputs.push_back(onePixel(v, in, s->bytesPerSample, d->bytesPerSample));
    }
  size_t at = 0;
  for (uint32_t y = 0; y < rows; ++y)
    for (uint32_t x = 0; x < width; ++x, ++at)
      for (uint32_t o = 0; o < v.m; ++o) {
        uint32_t offset;
        // A single output from three inputs goes to the pixel's first sample, whatever the
        // destination's map says.
        if (v.n == 3 && v.m == 1)
          offset = 0;
        else if (v.m == 3 && (v.n == 3 || v.n == 4) && destinationReversed)
          offset = 2 - o;
        else
          offset = destinationIdentity ? o : d->channelMap[o];
        writeSample(d, sampleIndex(d, x, y, offset), outputs[at][o]);
      }
}
