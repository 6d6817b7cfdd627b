/*
 * Finds out the colour space and channel count of an ICC profile part from its header, the first
 * time one of them is asked for. colorSpace and channelCount go to _query, which reads the header
 * and passes it to interpret; the result stays in the object. Two small cores, one for parts of
 * the package and one for local streams, supply the part names.
 */
#include "package/profile_part.h"

#include <exception>

#include "foundation/core/byte_reader.h"
#include "foundation/core/error_log.h"
#include "foundation/core/format.h"
#include "foundation/opc/opc_part_types.h"
#include "foundation/stream/stream.h"

namespace {

class xpsProfileCore : public opcPartManagedCore {
 public:
  // Nothing is read at this point; the header waits until a caller needs it.
  bool digest(opcPartManagedShell&) override { return true; }
  bool storeName(opcPartManagedShell&, char16_t* buffer, uint32_t capacity, uint32_t n) override {
    return buffer && capacity && cmnFormatW(buffer, capacity, u"/Profile_%u.%ls", n, u"icc") < capacity;
  }
};

// Same behaviour for a profile whose data comes from a local stream.
class xpsProfileCoreLcl : public opcPartManagedCoreLocal {
 public:
  using opcPartManagedCoreLocal::opcPartManagedCoreLocal;
  bool digest(opcPartManagedShell&) override { return true; }
  bool storeName(opcPartManagedShell&, char16_t* buffer, uint32_t capacity, uint32_t n) override {
    return buffer && capacity && cmnFormatW(buffer, capacity, u"/Profile_%u.%ls", n, u"icc") < capacity;
  }
};

struct ChannelRow {
  uint32_t signature;
  uint32_t channels;
};

// Searched from the front, so the order of the rows does not affect the result. In the CLR
// signatures the first character is the channel count as a hexadecimal digit: 'ACLR' has 10 and
// 'FCLR' 15.
constexpr ChannelRow kChannels[] = {
    {xpsIccSig('G', 'R', 'A', 'Y'), 1}, {xpsIccSig('1', 'C', 'L', 'R'), 1}, {xpsIccSig('2', 'C', 'L', 'R'), 2},
    {xpsIccSig('X', 'Y', 'Z', ' '), 3}, {xpsIccSig('L', 'a', 'b', ' '), 3}, {xpsIccSig('L', 'u', 'v', ' '), 3},
    {xpsIccSig('Y', 'C', 'b', 'r'), 3}, {xpsIccSig('Y', 'x', 'y', ' '), 3}, {xpsIccSig('R', 'G', 'B', ' '), 3},
    {xpsIccSig('H', 'S', 'V', ' '), 3}, {xpsIccSig('H', 'L', 'S', ' '), 3}, {xpsIccSig('C', 'M', 'Y', ' '), 3},
    {xpsIccSig('3', 'C', 'L', 'R'), 3}, {xpsIccSig('s', 'R', 'G', 'B'), 3}, {xpsIccSig('R', 'G', 'B', 'd'), 3},
    {xpsIccSig('L', 'c', 'h', ' '), 3}, {xpsIccSig('L', 'c', 'h', 'u'), 3}, {xpsIccSig('J', 'a', 'b', ' '), 3},
    {xpsIccSig('J', 'c', 'h', ' '), 3}, {xpsIccSig('C', 'M', 'Y', 'K'), 4}, {xpsIccSig('4', 'C', 'L', 'R'), 4},
    {xpsIccSig('5', 'C', 'L', 'R'), 5}, {xpsIccSig('6', 'C', 'L', 'R'), 6}, {xpsIccSig('7', 'C', 'L', 'R'), 7},
    {xpsIccSig('8', 'C', 'L', 'R'), 8}, {xpsIccSig('9', 'C', 'L', 'R'), 9}, {xpsIccSig('M', 'C', 'H', '6'), 6},
    {xpsIccSig('A', 'C', 'L', 'R'), 10}, {xpsIccSig('B', 'C', 'L', 'R'), 11}, {xpsIccSig('C', 'C', 'L', 'R'), 12},
    {xpsIccSig('D', 'C', 'L', 'R'), 13}, {xpsIccSig('E', 'C', 'L', 'R'), 14}, {xpsIccSig('F', 'C', 'L', 'R'), 15},
};

// Each byte is widened before the shift, because a promoted int would overflow for a top byte of
// 0x80 or more. The bytes 00 00 0C 48 give 3144.
uint32_t be32(const uint8_t* p) noexcept {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Header fields of the published sRGB IEC 61966-2.1 profile, big-endian: offset and bytes.
struct HeaderField {
  uint32_t offset;
  // Sized for the longest field, the 12-byte date; length says how many bytes count.
  uint8_t bytes[12];
  uint32_t length;
};
constexpr HeaderField kStandardSRGB[] = {
    {0, {0x00, 0x00, 0x0C, 0x48}, 4},                    // profile size 3144
    {4, {'L', 'i', 'n', 'o'}, 4},                        // preferred CMM
    {8, {0x02, 0x10, 0x00, 0x00}, 4},                    // version 2.1.0
    {24, {0x07, 0xCE, 0, 2, 0, 9, 0, 6, 0, 0x31, 0, 0}, 12},  // 1998-02-09 06:49:00
    {48, {'I', 'E', 'C', ' '}, 4},                       // manufacturer
    {52, {'s', 'R', 'G', 'B'}, 4},                       // model
    {80, {0x48, 0x50, 0x20, 0x20}, 4},                   // creator
};

}  // namespace

// Returns 0 for a signature the table does not list, which setColorSpace takes as unknown.
uint32_t xpsProfileChannels(uint32_t signature) noexcept {
  for (const ChannelRow& r : kChannels)
    if (r.signature == signature) return r.channels;
  return 0;
}

// The last field ends at byte 83, so the header must hold at least 84 bytes. One differing byte is
// enough for false.
bool xpsProfileIsStandardSRGB(const uint8_t* header) noexcept {
  for (const HeaderField& f : kStandardSRGB)
    for (uint32_t i = 0; i < f.length; ++i)
      if (header[f.offset + i] != f.bytes[i]) return false;
  return true;
}

xpsProfile::xpsProfile(const char16_t* name, opcPackage* package)
    : opcPartManagedShell(name, opcTypeColorProfile, package, new xpsProfileCore) {}

xpsProfile::xpsProfile(const char16_t* name, cmnStream* local, opcPackage* package)
    : opcPartManagedShell(name, opcTypeColorProfile, package, new xpsProfileCoreLcl(local)) {}

// The colour manager forgets the profile here once it exists (it registers profiles it converts with).
xpsProfile::~xpsProfile() = default;

// An unknown signature is stored as colour space 0 with 3 channels. The channel count is then no
// longer 0, which keeps _query from reading the header again.
void xpsProfile::setColorSpace(uint32_t signature) {
  const uint32_t channels = xpsProfileChannels(signature);
  m_colorSpace = channels ? signature : 0;
  m_channels = channels ? channels : 3;
}

// True does not mean that the space is known: the signature can still be 0, so callers have to
// check for it.
bool xpsProfile::colorSpace(uint32_t& signature) {
  if (m_colorSpace == 0 && !_query()) return false;
  signature = m_colorSpace;
  return true;
}

bool xpsProfile::channelCount(uint32_t& count) {
  if (m_colorSpace == 0 && !_query()) return false;
  count = m_channels;
  return true;
}

void xpsProfile::interpret(const uint8_t* header) {
  // Byte 16 of an ICC header starts the signature of the data colour space.
  const uint32_t space = be32(header + 16);
  if (space != xpsColorSpaceRGB) {
    setColorSpace(space);
  } else {
    // Plain RGB data gets the separate sRGB signature when the header is that of the standard
    // profile; the channel count is 3 in both cases.
    m_colorSpace = xpsProfileIsStandardSRGB(header) ? xpsColorSpaceSRGB : xpsColorSpaceRGB;
    m_channels = 3;
  }
}

bool xpsProfile::_query() {
  static const char* const kSource = "xpsProfile::_query";
  if (m_channels != 0 || (m_flags & flagHeaderExamined)) return true;
  cmnStream* s = nullptr;
  bool ok = false;
  try {
    s = open(cmnStream::accessRead | 0x8);
    if (!s) {
      cmnErrorLog::Add(0, 9, 1, kSource, "Failed to get stream for profile; uri: %ls", name());
    } else {
      uint8_t header[kHeaderSize];
      uint32_t got = 0;
      bool readOk = true;
      // A read may deliver fewer bytes than asked for, so it is repeated until the header is full.
      // Zero bytes mean the end of the data, which is not a read error.
      while (got < kHeaderSize) {
        uint32_t n = 0;
        if (!s->read(header + got, kHeaderSize - got, n)) {
          readOk = false;
          break;
        }
        if (n == 0) break;
        got += n;
      }
      if (!readOk) {
        cmnErrorLog::Add(0, 9, 1, kSource, "Unable to read ICC header from profile; uri: %ls, err: %d", name(),
                         int(s->lastError()));
      } else {
        // The header counts only if it is complete and its size field equals the size of the part.
        // Otherwise it is left uninterpreted, without reporting a failure.
        if (got == kHeaderSize && uint64_t(be32(header)) == getSize()) interpret(header);
        ok = true;
      }
    }
  } catch (const std::exception& e) {
    cmnErrorLog::Add(0, 6, 1, kSource, "Exception - %s", e.what());
    ok = false;
  }
  if (s) s->release();
  // Set after a failure too, so a profile that cannot be read is not opened again for each
  // question.
  m_flags |= flagHeaderExamined;
  return ok;
}
