// Test fonts for the CFF fuzz targets: an OpenType skeleton (head, hhea, hmtx, maxp) around a CFF
// table, and a small CFF table around given charstrings and subroutines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cffskel {

inline void be16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x >> 8));
  v.push_back(static_cast<uint8_t>(x));
}
inline void be32(std::vector<uint8_t>& v, uint32_t x) {
  be16(v, x >> 16);
  be16(v, x & 0xFFFF);
}

// An OpenType font with CFF outlines whose 'CFF ' table is `cff` (glyph count 65535, one metric).
inline std::vector<uint8_t> openType(const std::vector<uint8_t>& cff) {
  std::vector<uint8_t> head(54, 0), hhea(36, 0), maxp(32, 0), hmtx;
  auto put16 = [](std::vector<uint8_t>& t, size_t at, uint32_t x) {
    t[at] = static_cast<uint8_t>(x >> 8);
    t[at + 1] = static_cast<uint8_t>(x);
  };
  put16(head, 0, 1);
  put16(head, 12, 0x5F0F);
  put16(head, 14, 0x3CF5);
  put16(head, 18, 1000);
  put16(hhea, 0, 1);
  put16(hhea, 4, 800);
  put16(hhea, 6, 0xFF38);
  put16(hhea, 34, 1);
  put16(maxp, 0, 1);
  put16(maxp, 4, 0xFFFF);
  be16(hmtx, 600);
  be16(hmtx, 0);
  const struct {
    const char* tag;
    const std::vector<uint8_t>* data;
  } tables[] = {{"CFF ", &cff}, {"head", &head}, {"hhea", &hhea}, {"hmtx", &hmtx}, {"maxp", &maxp}};
  std::vector<uint8_t> out;
  be32(out, 0x4F54544F);  // 'OTTO'
  be16(out, 5);
  be16(out, 64);
  be16(out, 2);
  be16(out, 16);
  uint32_t offset = 12 + 16 * 5;
  for (const auto& t : tables) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(t.tag[i]));
    be32(out, 0);
    be32(out, offset);
    be32(out, static_cast<uint32_t>(t.data->size()));
    offset += (static_cast<uint32_t>(t.data->size()) + 3) & ~3u;
  }
  for (const auto& t : tables) {
    out.insert(out.end(), t.data->begin(), t.data->end());
    while (out.size() & 3) out.push_back(0);
  }
  return out;
}

// An INDEX with 4-byte offsets.
inline std::vector<uint8_t> index(const std::vector<std::vector<uint8_t>>& elements) {
  std::vector<uint8_t> v;
  be16(v, static_cast<uint32_t>(elements.size()));
  if (elements.empty()) return v;
  v.push_back(4);
  uint32_t off = 1;
  be32(v, off);
  for (const auto& e : elements) be32(v, off += static_cast<uint32_t>(e.size()));
  for (const auto& e : elements) v.insert(v.end(), e.begin(), e.end());
  return v;
}

inline void dictInt(std::vector<uint8_t>& v, int32_t x) {
  v.push_back(29);
  be32(v, static_cast<uint32_t>(x));
}

// A CFF table of one font: glyph 0 an empty endchar, the given glyphs after it, the subroutines as both
// the global and the local Subrs, a Private DICT with blue zones and standard widths.
inline std::vector<uint8_t> cff(const std::vector<std::vector<uint8_t>>& glyphs, const std::vector<std::vector<uint8_t>>& subrs) {
  std::vector<std::vector<uint8_t>> charStrings = {{14}};
  charStrings.insert(charStrings.end(), glyphs.begin(), glyphs.end());
  const std::vector<uint8_t> name = index({{'F'}});
  const std::vector<uint8_t> strings = index({});
  const std::vector<uint8_t> gsubrs = index(subrs);
  const std::vector<uint8_t> cs = index(charStrings);
  std::vector<uint8_t> priv = {129, 139, 247, 0x30, 247, 0x3A, 6, 189, 10, 199, 11, 139, 20, 139, 21};
  const size_t privFixed = priv.size() + 6;  // plus the Subrs entry
  const size_t topSize = 6 + 11;
  const size_t topIndexSize = 2 + 1 + 8 + topSize;
  const size_t csPos = 4 + name.size() + topIndexSize + strings.size() + gsubrs.size();
  const size_t privPos = csPos + cs.size();
  dictInt(priv, static_cast<int32_t>(privFixed));
  priv.push_back(19);
  std::vector<uint8_t> top;
  dictInt(top, static_cast<int32_t>(csPos));
  top.push_back(17);
  dictInt(top, static_cast<int32_t>(priv.size()));
  dictInt(top, static_cast<int32_t>(privPos));
  top.push_back(18);
  std::vector<uint8_t> out = {1, 0, 4, 4};
  for (const auto* part : {&name}) out.insert(out.end(), part->begin(), part->end());
  const std::vector<uint8_t> topIndex = index({top});
  out.insert(out.end(), topIndex.begin(), topIndex.end());
  out.insert(out.end(), strings.begin(), strings.end());
  out.insert(out.end(), gsubrs.begin(), gsubrs.end());
  out.insert(out.end(), cs.begin(), cs.end());
  out.insert(out.end(), priv.begin(), priv.end());
  const std::vector<uint8_t> local = index(subrs);
  out.insert(out.end(), local.begin(), local.end());
  return out;
}

}  // namespace cffskel
