// An archive of members held in memory, for tests that need a package without a ZIP file: members are
// named without the leading '/', pieces included ("part/[0].piece").
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

#include "foundation/opc/opc_archive.h"
#include "foundation/stream/stream_mem.h"

namespace pkgtest {

// Tests fill the members map directly; creating and copying members through the archive interface
// is refused. Names are matched exactly once key() has shaped them, so a lookup in another case
// finds nothing.
class MemArchive : public opcArchive {
 public:
  MemArchive() : opcArchive(77) {}
  std::map<std::string, std::string> members;
  // Keys of the members memberDiscard was called for. The bytes stay in members, so a discarded
  // member can still be found and opened.
  std::set<std::string> discarded;

  bool checkIntegrity() override { return true; }
  bool close() override { return true; }
  bool commentSet(const char16_t*, uint32_t) override { return false; }
  bool memberCopy(opcArchive*, const char16_t*, const char16_t*, bool) override { return false; }
  cmnStream* memberCreate(const char16_t*, bool) override { return nullptr; }
  // The names are alternatives tried in order, and the first one present is taken. With "a"
  // missing and "b" present, {"a", "b"} marks "b" and sets index to 1. When none is present, index
  // is left as it was. memberOpen and memberSize choose in the same way.
  bool memberDiscard(const char16_t* const* names, uint32_t count, uint32_t* index) override {
    for (uint32_t i = 0; i < count; ++i) {
      auto it = members.find(key(names[i]));
      if (it == members.end()) continue;
      discarded.insert(it->first);
      if (index) *index = i;
      return true;
    }
    return false;
  }
  bool memberExists(const char16_t* name) override { return members.count(key(name)) != 0; }
  cmnStream* memberOpen(const char16_t* const* names, uint32_t count, uint32_t, uint32_t* index, int32_t) override {
    for (uint32_t i = 0; i < count; ++i) {
      auto it = members.find(key(names[i]));
      if (it == members.end()) continue;
      if (index) *index = i;
      // The stream is new for every call and is given a pointer to the bytes in the map, so leave
      // the member alone while it is being read.
      return new cmnStreamMem(it->second.data(), uint32_t(it->second.size()), cmnStream::accessRead, false);
    }
    return nullptr;
  }
  bool memberSize(const char16_t* const* names, uint32_t count, uint32_t* index, uint64_t* compressed,
                  uint64_t* size) override {
    for (uint32_t i = 0; i < count; ++i) {
      auto it = members.find(key(names[i]));
      if (it == members.end()) continue;
      if (index) *index = i;
      // Nothing is compressed here, so both sizes are the plain length.
      if (compressed) *compressed = it->second.size();
      if (size) *size = it->second.size();
      return true;
    }
    return false;
  }

 private:
  // Turns "/a/b" into "a/b", the form used in members; one leading slash is removed and a null
  // name gives an empty key. Each unit is cut to a char, so use plain ASCII names.
  static std::string key(const char16_t* name) {
    std::string s;
    for (const char16_t* c = name; c && *c; ++c) s.push_back(char(*c));
    if (!s.empty() && s[0] == '/') s.erase(0, 1);
    return s;
  }
};

}  // namespace pkgtest
