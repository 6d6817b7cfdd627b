// Shared pieces of the halftone tests: fixtures written by the python oracles, a counting texture
// allocator standing in for the job's output object, and small image helpers.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "services/api/vyx_api.h"
#include "tests/support/files.h"
#include "tests/support/peers.h"

namespace httest {

using tsupport::sourceDir;
inline std::string shippedSet() { return sourceDir() + "/services/halftone/screens/screen160.ths"; }

inline std::vector<uint8_t> readFile(const std::string& path) { return tsupport::readBytes(path); }

// Folder of the python-written fixtures. Generated once for the scripts' current contents: test processes
// running in parallel take a lock, and the first one writes the fixtures and a stamp naming that contents.
inline const std::string& dataDir() {
  static const std::string dir = [] {
    std::string d = std::string(TOVREL_BINARY_DIR) + "/tests/halftone-data";
    std::filesystem::create_directories(d);
    const std::string scripts = sourceDir() + "/tests/halftone/";
    std::string key;
    for (const char* f : {"ht_oracle.py", "ths_write.py"}) {
      const std::vector<uint8_t> b = readFile(scripts + f);
      key.append(b.begin(), b.end());
    }
    const std::vector<uint8_t> shipped = readFile(shippedSet());
    key.append(shipped.begin(), shipped.end());
    const std::string stamp = std::to_string(std::hash<std::string>{}(key));

    const int lock = ::open((d + "/.lock").c_str(), O_CREAT | O_RDWR, 0644);
    if (lock >= 0) ::flock(lock, LOCK_EX);
    const std::vector<uint8_t> have = readFile(d + "/.stamp");
    if (std::string(have.begin(), have.end()) != stamp) {
      const std::string py = "/usr/bin/python3 " + scripts;
      const std::string cmds[] = {
          py + "ht_oracle.py tables " + d,
          py + "ht_oracle.py screening " + d + " " + shippedSet(),
          py + "ht_oracle.py errdiff " + d,
          py + "ths_write.py cases " + d + " " + shippedSet(),
      };
      bool ok = true;
      for (const std::string& c : cmds)
        if (std::system(c.c_str()) != 0) {
          ADD_FAILURE() << "fixture generation failed: " << c;
          ok = false;
        }
      if (ok) std::ofstream(d + "/.stamp") << stamp;
    }
    if (lock >= 0) ::close(lock);  // releases the lock
    return d;
  }();
  return dir;
}


// Texture memory from the heap; allocation number `failAt` (0-based) fails when set.
class TestOutput final : public VyxOutputContext {
 public:
  bool jobDataWrite(const void*, uint32_t) override { return true; }
  void* textureAlloc(size_t size) override {
    const int n = allocations++;
    if (n == failAt) return nullptr;
    ++live;
    return std::malloc(size ? size : 1);
  }
  void textureFree(void* p) override {
    if (p) --live;
    std::free(p);
  }
  VyxCacheOwner* cacheGet() override { return nullptr; }
  void* context() { return static_cast<VyxOutputContext*>(this); }

  int allocations = 0;
  int live = 0;
  int failAt = -1;
};

inline void freePlanes(TestOutput& out, VyxTextureSet& set) {
  for (VyxPlane& p : set.planes) {
    if (p.data) VyxTextureFree(out.context(), p.data);
    p.data = nullptr;
  }
}

inline VyxRasterFormat formatOf(const std::vector<std::pair<uint8_t, uint8_t>>& bitsAndLevels) {
  VyxRasterFormat f{};
  f.format = 0x80;
  f.bitsPerPixel = 8 * static_cast<uint32_t>(bitsAndLevels.size());
  f.count = static_cast<uint32_t>(bitsAndLevels.size());
  for (size_t i = 0; i < bitsAndLevels.size(); ++i) {
    f.colorants[i].value = 0x100 + static_cast<uint32_t>(i);
    f.colorants[i].bits = bitsAndLevels[i].first;
    f.colorants[i].levels = bitsAndLevels[i].second;
  }
  return f;
}

inline VyxSource memorySource(const std::vector<uint8_t>& set) {
  VyxSource s{};
  s.kind = VYX_SOURCE_MEMORY;
  s.ref = set.data();
  s.size = static_cast<uint32_t>(set.size());
  return s;
}

// Items {id i, bits of colorant i} for every colorant of the format.
inline std::vector<VyxHalftoneItem> itemsFor(const VyxRasterFormat& f) {
  std::vector<VyxHalftoneItem> items;
  for (uint32_t i = 0; i < f.count; ++i) items.push_back({i, f.colorants[i].bits});
  return items;
}

inline VyxImage contone(const uint8_t* data, uint32_t width, uint32_t height, uint32_t stride, uint32_t x,
                        uint32_t y) {
  VyxImage img{};
  img.format = 0x80;
  img.x = x;
  img.y = y;
  img.width = width;
  img.height = height;
  img.count = 1;
  img.planes[0].bits = 8;
  img.planes[0].width = width;
  img.planes[0].height = height;
  img.planes[0].stride = stride;
  img.planes[0].data = const_cast<uint8_t*>(data);
  img.planes[0].present = 1;
  return img;
}

// The processor capability sets that select every kernel variant.
inline constexpr uint32_t kCapsVariants[] = {VYX_CPUCAPS_NONE, VYX_CPUCAPS_MMX, VYX_CPUCAPS_XMMX,
                                             VYX_CPUCAPS_SSE | VYX_CPUCAPS_MMX,
                                             VYX_CPUCAPS_SSE2 | VYX_CPUCAPS_SSE | VYX_CPUCAPS_MMX};

}  // namespace httest
