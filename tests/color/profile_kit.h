// Shared pieces of the profile tests: the ICC profiles Debian installs (found with dpkg -L), reading and
// writing profiles through memory streams, and the LittleCMS oracle's view of a profile's tags.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "color/cmm_profile.h"
#include "color/cmm_stream.h"
#include "tests/color/color_kit.h"

namespace ptest {

using Bytes = std::vector<uint8_t>;

// icc-profiles-free and colord-data are committable; Ghostscript's profiles are read at test time only.
inline std::vector<std::string> systemProfiles() {
  const std::string text = tsupport::run("dpkg -L icc-profiles-free colord-data ghostscript libgs-common 2>/dev/null");
  std::vector<std::string> out;
  for (const auto& l : ctest::lines(text)) {
    std::string lower = l;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    if (lower.size() > 4 && (lower.ends_with(".icc") || lower.ends_with(".icm"))) out.push_back(l);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

inline Bytes load(const std::string& path) {
  const std::string s = ctest::readAll(path);
  return Bytes(s.begin(), s.end());
}

inline void save(const std::string& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Reads a profile from bytes; answers the error code (0 on success).
inline uint32_t read(cmmHandle* ctx, cmmHandle* profile, Bytes bytes) {
  cmmHandle stream;
  cmmStreamOpenMemory(ctx, &stream, uint32_t(bytes.size()), bytes.data(), 0, 0);
  cmmHandleInit(ctx, profile, 0);
  cmmProfileRead(ctx, profile, &stream);
  const uint32_t code = cmmFailed(ctx) ? cmmLastError(ctx) : 0;
  if (cmmContext* c = cmmContextOf(ctx)) c->errorPending = 0;
  cmmHandleRelease(ctx, &stream);
  return code;
}

inline Bytes write(cmmHandle* ctx, cmmHandle* profile) {
  cmmIccHeader header;
  cmmProfileOf(profile)->getHeader(ctx, profile, &header);
  Bytes out(cmmProfileHeld(profile));
  cmmHandle stream;
  cmmStreamOpenMemory(ctx, &stream, uint32_t(out.size()), out.data(), 0, 0);
  cmmHandleWrite(ctx, profile, &stream);
  EXPECT_FALSE(cmmFailed(ctx));
  EXPECT_EQ(cmmStreamTell(ctx, &stream), int64_t(out.size()));
  cmmHandleRelease(ctx, &stream);
  return out;
}

// LittleCMS's tags of a profile file: signature to raw bytes (hex); count -1 when it does not open.
struct LcmsTags {
  int count = -1;
  std::map<uint32_t, std::string> raw;
};

inline LcmsTags lcmsTags(const std::string& path) {
  LcmsTags t;
  const auto out = ctest::lcmsOracle("tags " + path + "\n");
  for (const auto& l : out) {
    if (l.rfind("count ", 0) == 0) {
      t.count = std::stoi(l.substr(6));
      continue;
    }
    const size_t a = l.find(' '), b = l.find(' ', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    t.raw[uint32_t(std::stoul(l.substr(0, a), nullptr, 16))] = l.substr(b + 1);
  }
  return t;
}

inline std::string sigHex(uint32_t s) {
  char b[12];
  std::snprintf(b, sizeof b, "%08x", s);
  return b;
}

inline std::string sigText(uint32_t s) {
  return {char(s >> 24), char(s >> 16), char(s >> 8), char(s)};
}

// Big-endian writers for hand-made profiles.
inline void be32(Bytes& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void be16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
inline void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * (3 - i)));
}

struct Tag {
  uint32_t signature;
  Bytes data;
};

// A version 4 profile of the given class and spaces holding the tags (each padded to 4 bytes).
inline Bytes makeProfile(uint32_t cls, uint32_t space, uint32_t pcs, const std::vector<Tag>& tags) {
  Bytes b(128, 0);
  put32(b, 8, 0x04300000);
  put32(b, 12, cls);
  put32(b, 16, space);
  put32(b, 20, pcs);
  put32(b, 36, 0x61637370);  // 'acsp'
  put32(b, 68, 0x0000F6D6);
  put32(b, 72, 0x00010000);
  put32(b, 76, 0x0000D32D);
  be32(b, uint32_t(tags.size()));
  uint32_t offset = uint32_t(132 + 12 * tags.size());
  Bytes data;
  for (const Tag& t : tags) {
    be32(b, t.signature);
    be32(b, offset + uint32_t(data.size()));
    be32(b, uint32_t(t.data.size()));
    data.insert(data.end(), t.data.begin(), t.data.end());
    while (data.size() % 4) data.push_back(0);
  }
  b.insert(b.end(), data.begin(), data.end());
  put32(b, 0, uint32_t(b.size()));
  return b;
}

}  // namespace ptest
