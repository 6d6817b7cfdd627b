// Mutated packages read through the OPC part operations: every part (interleaved pieces joined) is
// sized, read, read again in known-pieces mode with nextSegment, sought in and discarded, over a
// random-access and a forward-only source.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <set>
#include <string>
#include <vector>

#include "foundation/core/error_log.h"
#include "foundation/opc/opc_archive.h"
#include "foundation/stream/stream_linked.h"
#include "foundation/stream/stream_mem.h"
#include "foundation/zip/zip_archive.h"
#include "fuzz/forward_only_stream.h"

namespace {

constexpr uint64_t kCap = 4u << 20;

uint64_t drain(cmnStream* s, bool segments) {
  static char buf[8192];
  uint64_t total = 0;
  for (int rounds = 0; rounds < 64;) {
    uint32_t got = 0;
    if (!s->read(buf, sizeof buf, got)) break;
    if (got == 0) {
      if (!segments || s->hasFlag(cmnStream::flagEnd) || !s->nextSegment(0xFFFFFFFFu)) break;
      ++rounds;
      continue;
    }
    if ((total += got) > kCap) break;
  }
  return total;
}

std::vector<std::u16string> partNames(opcArchiveZip& archive) {
  std::set<std::u16string> seen;
  std::vector<std::u16string> out;
  for (cmnHashIter<opcZipMember, const char*> it(archive.zip()->members()); opcZipMember* m = it.next();) {
    std::u16string n = u"/";
    for (const char* p = m->name(); *p; ++p) n.push_back(char16_t(static_cast<unsigned char>(*p)));
    const size_t bracket = n.rfind(u"/[");
    if (bracket != std::u16string::npos && bracket > 0) n.resize(bracket);
    if (seen.insert(n).second) out.push_back(n);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  fuzzBothSources(data, size, [](cmnStream* source, bool forwardOnly) {
    opcArchiveZip archive(source, opcArchiveZip::modeRead);
    if (forwardOnly) archive.memberExists(u"/?");  // learn every member of the forward-only source
    for (const std::u16string& name : partNames(archive)) {
      uint64_t compressed = 0, bytes = 0;
      archive.partSize(name.c_str(), &compressed, &bytes);
      if (cmnStream* s = archive.partOpen(name.c_str(), cmnStream::accessRead | 0x8, -1)) {
        drain(s, false);
        uint64_t total = 0;
        if (!forwardOnly && s->size(total)) {
          s->seek(int64_t(total / 2), cmnStream::seekBegin);
          drain(s, false);
          s->seek(0, cmnStream::seekBegin);
          drain(s, false);
        }
        s->release();
      }
      if (cmnStream* s = archive.partOpen(name.c_str(), cmnStream::accessRead | 0x8 | 0x10, -1)) {
        drain(s, true);
        s->release();
      }
      archive.partDiscard(name.c_str());
    }
  });
  return 0;
}
