// Recording doubles of the output object and of the profile part, and an active error log, for the
// colour manager's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/core/error_log.h"
#include "raster/color/color_mgr.h"
#include "raster/color/color_profile.h"
#include "raster/color/texture.h"
#include "raster/out.h"

namespace ctest {

// Answers the colour manager's calls with plain fields in place of a real output and real
// profiles. A test sets fields and fail flags, runs the manager, then reads back the counters and
// the stored calls. The stored profile pointers are not owned, so the profiles have to live as
// long as those records are read through. Textures report their deletion into a counter of the
// output that made them, which therefore has to outlive them. Messages are compared through a log
// that is active for as long as its holder lives.
struct ProfileDouble : qzrColorProfile {
  explicit ProfileDouble(uint32_t id = 0, std::u16string name = u"/p.icc") : id(id), name(std::move(name)) {}
  uint32_t colorMgrId() const noexcept override { return id; }
  void setColorMgrId(uint32_t v) noexcept override { id = v; }
  qzrColorMgr* colorMgr() const noexcept override { return mgr; }
  void setColorMgr(qzrColorMgr* m) noexcept override { mgr = m; }
  const char16_t* uri() const noexcept override { return name.c_str(); }
  bool dataSize(uint32_t& size) noexcept override {
    ++sizeCalls;
    if (failSize) return false;
    size = uint32_t(bytes.size());
    return true;
  }
  bool readData(void* buffer, uint32_t size) noexcept override {
    ++reads;
    // A size other than the byte count fails without a partial copy: with the four default bytes,
    // 3 and 5 both return false and leave the buffer untouched.
    if (failRead || size != bytes.size()) return false;
    std::memcpy(buffer, bytes.data(), size);
    return true;
  }
  uint32_t id;
  qzrColorMgr* mgr = nullptr;
  std::u16string name;
  std::vector<uint8_t> bytes{1, 2, 3, 4};
  bool failSize = false, failRead = false;
  int sizeCalls = 0, reads = 0;
};

// A solid texture the output "screens": it owns a copy of the colour and, optionally, a low-depth
// pattern plane over a tile the test owns.
struct OutTexture : qzrTexture {
  // qzrBitmap is a virtual base, so this most derived class has to construct it, here as one
  // pixel. The colour is copied, so the caller's value may go away.
  OutTexture(const qzrPixelFormat_t* f, uint32_t src, const qzrColorValue_t& c, uint32_t flags, uint32_t size)
      : qzrBitmap(f, 1, 1), qzrTexture(flags), src(src), color(c), size(size) {}
  // The counter defaults to the texture's own sink, so the destructor has a valid target even if
  // nobody redirects it.
  ~OutTexture() override { ++*deleted; }
  uint32_t byteSize() const noexcept override { return size; }
  const qzrColorValue_t* colour() const noexcept override { return &color; }
  const uint32_t* source() const noexcept override { return &src; }
  bool sharesStorage() const noexcept override { return shares; }
  void resize(int32_t, int32_t) override {}
  uint32_t src;
  qzrColorValue_t color;
  uint32_t size;
  bool shares = false;
  int* deleted = &sink;
  int sink = 0;
};

// Calls that record do so before looking at the fail flags, so refused calls are counted too.
struct OutDouble : qzrOut {
  // ---- band side: unused here ----
  int32_t lastError() const noexcept override { return err; }
  void* bandAlloc(uint32_t, uint32_t) noexcept override { return nullptr; }
  void bandFree(void*) noexcept override {}
  bool bandHeightFixed(uint32_t&) const noexcept override { return false; }
  bool bandHeightMultiple(uint32_t&) const noexcept override { return false; }
  bool bandMemoryLimit(uint32_t&) const noexcept override { return false; }
  bool trimAlign(uint32_t (&)[4]) const noexcept override { return false; }
  bool bandDeliver(qzrBitmap&) noexcept override { return false; }

  // ---- colour side ----
  void normalizeFlags(uint32_t* flags) noexcept override {
    // Bits 12 to 16 are cleared and the rest kept: 0x1F008 comes back as 8.
    ++normalizes;
    *flags &= ~0x1F000u;
  }
  // The first match wins. The pointer aims into the vector, so growing formats afterwards can
  // invalidate it.
  const qzrPixelFormat_t* pixelFormat(uint32_t id) const noexcept override {
    for (const auto& f : formats)
      if (f.id == id) return &f;
    return nullptr;
  }
  bool tagPlaneBits(uint32_t& bits) const noexcept override {
    // Zero means there is no tag plane, and the caller's variable is then left as it was.
    if (tagBits == 0) return false;
    bits = tagBits;
    return true;
  }
  struct ColorCall {
    uint32_t sid, did;
    qzrColorValue_t src;
    uint16_t dstFlags;
    uint8_t dstCount;
    uint32_t flags;
  };
  // Converts by the encodings and adds `did` to every 8-bit channel, so results tell which call made them.
  bool colorConvert(uint32_t sid, const qzrColorValue_t& src, uint32_t did, qzrColorValue_t& dst,
                    uint32_t* flags) noexcept override {
    // The request is copied before dst and flags are written, so it shows what the caller asked
    // for.
    colorCalls.push_back({sid, did, src, dst.flags, dst.count, *flags});
    if (failColor) return false;
    src.convert(dst);
    if (dst.flags & qzrColorValue_t::fl8)
      for (int i = 0; i < dst.count; ++i) dst.channels.u8[i] = uint8_t(dst.channels.u8[i] + did);
    *flags = (*flags & ~dropFlags) | addFlags;
    return true;
  }
  bool imageConvert(const qzrBitmap& src, qzrBitmap& dst, uint32_t* flags) noexcept override {
    ++imageCalls;
    // The hook runs ahead of the failure check and the conversion, so it sees the destination as
    // it was handed over.
    if (onImage) onImage(src, dst);
    (void)flags;
    if (failImage) return false;
    if (convertImages) {
      // The override is noexcept, so an exception that escaped would end the process; it becomes a
      // plain failure instead.
      try {
        src.convert(dst);
      } catch (...) {
        return false;
      }
    }
    return true;
  }
  bool profileAccept(qzrColorProfile* p) noexcept override {
    accepts.push_back(p);
    return accept;
  }
  bool profileLoad(qzrColorProfile* p) noexcept override {
    loads.push_back(p);
    return !failLoad;
  }
  void profileUnload(qzrColorProfile* p) noexcept override { unloads.push_back(p); }
  bool textureColor(uint32_t source, const qzrColorValue_t& color, uint32_t* flags, const qzrPixelFormat_t* format,
                    qzrTexture** out) noexcept override {
    ++textureCalls;
    if (failTexture) return false;
    auto* t = new OutTexture(format, source, color, *flags, textureSize);
    // The double keeps no pointer to the texture; whoever receives it has to delete it, and the
    // deletion is counted here.
    t->deleted = &texturesDeleted;
    if (onTexture) onTexture(*t);
    *flags &= ~dropFlags;
    *out = t;
    return true;
  }
  bool textureImage(const qzrBitmap& image, uint32_t* flags, const qzrPixelFormat_t* format,
                    qzrTexture** out) noexcept override {
    ++textureImageCalls;
    (void)image;
    // Image textures get source 0 and a zeroed colour, and pass by failTexture and onTexture.
    qzrColorValue_t none{};
    auto* t = new OutTexture(format, 0, none, *flags, textureSize);
    t->deleted = &texturesDeleted;
    *out = t;
    return true;
  }

  // This is the value behind "err: -3" in the expected messages.
  int32_t err = -3;
  std::vector<qzrPixelFormat_t> formats;
  uint32_t tagBits = 0;
  bool failColor = false, failImage = false, failLoad = false, failTexture = false, accept = true;
  bool convertImages = true;
  // colorConvert clears dropFlags before it sets addFlags, so a bit named in both ends up set.
  uint32_t addFlags = 0, dropFlags = 0, textureSize = 1000;
  int normalizes = 0, imageCalls = 0, textureCalls = 0, textureImageCalls = 0, texturesDeleted = 0;
  std::vector<ColorCall> colorCalls;
  std::vector<qzrColorProfile*> accepts, loads, unloads;
  std::function<void(const qzrBitmap&, qzrBitmap&)> onImage;
  std::function<void(OutTexture&)> onTexture;
};

// Makes a log active for the test's length.
struct ActiveLog {
  ActiveLog() { cmnErrorLog::makeActive(&log); }
  // The destructor body runs before members are destroyed, so the log is deactivated while it
  // still exists.
  ~ActiveLog() { cmnErrorLog::makeActive(nullptr); }
  std::vector<std::string> texts() const {
    std::vector<std::string> t;
    for (const auto& e : log) t.push_back(e.text);
    return t;
  }
  // The count is checked first because count minus one is no valid index in an empty log.
  std::string last() const { return log.count() ? log.event(log.count() - 1).text : std::string(); }
  cmnErrorLog log{nullptr, 200};
};

inline qzrColorValue_t rgb8(uint8_t r, uint8_t g, uint8_t b, float a = 1.0f) {
  qzrColorValue_t v{};
  v.channels.u8[0] = r;
  v.channels.u8[1] = g;
  v.channels.u8[2] = b;
  v.count = 3;
  v.flags = qzrColorValue_t::fl8;
  v.alpha = a;
  return v;
}

// A conversion reads the wanted layout from the destination itself, so count and flags must be
// filled in before the call.
inline qzrColorValue_t wanted(uint8_t count, uint16_t flags) {
  qzrColorValue_t v{};
  v.count = count;
  v.flags = flags;
  return v;
}

inline qzrPixelFormat_t builtin(uint32_t id, qzrSampling_t base = {1, 1}) {
  qzrPixelFormat_t f;
  qzrPixelFormat_t::init(id, base, f);
  return f;
}

}  // namespace ctest
