// Resamples one raw plane for the python oracle:
//   resample_tool FILTER BITS CHANNELS CHANNEL_BITS KIND W H DEV_W DEV_H IDENTITY M11 M12 M21 M22 SX SY
//                 DST_W DST_H SRC OUT
// FILTER is nearest, bilinear or bicubic; SRC holds W x H pixels in rows of ceil(W x BITS / 8) bytes;
// OUT receives DST_W x DST_H pixels in rows of ceil(DST_W x BITS / 8) bytes, every row covered whole.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/resample.h"

int main(int argc, char** argv) {
  if (argc != 21) {
    std::fprintf(stderr, "usage: resample_tool FILTER BITS CHANNELS CHANNEL_BITS KIND W H DEV_W DEV_H IDENTITY "
                         "M11 M12 M21 M22 SX SY DST_W DST_H SRC OUT\n");
    return 2;
  }
  const std::string f = argv[1];
  const rsmpFilter filter = f == "nearest" ? rsmpFilter::nearest : f == "bilinear" ? rsmpFilter::bilinear : rsmpFilter::bicubic;
  rsmpPlane_t p;
  p.bits = uint32_t(std::atoi(argv[2]));
  p.channels = uint32_t(std::atoi(argv[3]));
  p.channelBits = uint32_t(std::atoi(argv[4]));
  p.kind = uint32_t(std::atoi(argv[5]));
  p.w = std::atoi(argv[6]);
  p.h = std::atoi(argv[7]);
  p.devW = std::strtof(argv[8], nullptr);
  p.devH = std::strtof(argv[9], nullptr);
  p.identity = std::atoi(argv[10]) != 0;
  p.m11 = std::strtof(argv[11], nullptr);
  p.m12 = std::strtof(argv[12], nullptr);
  p.m21 = std::strtof(argv[13], nullptr);
  p.m22 = std::strtof(argv[14], nullptr);
  p.sx = std::atoi(argv[15]);
  p.sy = std::atoi(argv[16]);
  p.dstW = std::atoi(argv[17]);
  p.dstH = std::atoi(argv[18]);
  std::ifstream in(argv[19], std::ios::binary);
  std::vector<uint8_t> src((std::istreambuf_iterator<char>(in)), {});
  p.srcStride = int32_t((int64_t(p.w) * p.bits + 7) / 8);
  if (src.size() < size_t(p.srcStride) * size_t(p.h)) return 1;
  p.src = src.data();
  p.dstStride = int32_t((int64_t(p.dstW) * p.bits + 7) / 8);
  std::vector<uint8_t> dst(size_t(p.dstStride) * size_t(p.dstH));
  p.dst = dst.data();
  std::vector<int32_t> words(size_t(p.dstH));
  std::vector<uint16_t> spans;
  for (int32_t r = 0; r < p.dstH; ++r) {
    spans.push_back(0);
    spans.push_back(uint16_t(p.dstW));
    words[size_t(r)] = 2 * (r + 1);
  }
  p.rowWords = words.data();
  p.spans = spans.data();
  rsmpResample(p, filter);
  std::ofstream out(argv[20], std::ios::binary);
  out.write(reinterpret_cast<const char*>(dst.data()), std::streamsize(dst.size()));
  return out ? 0 : 1;
}
