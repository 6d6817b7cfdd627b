// Member data streams: opcZipStreamStored for method 0, opcZipStreamDeflate for method 8.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>

#include "foundation/stream/file_stream.h"
#include "foundation/stream/stream_atomic.h"
#include "foundation/stream/stream_buffered.h"
#include "foundation/stream/stream_linked.h"
#include "foundation/stream/stream_shadow.h"

class opcZipMember;

// The bytes of a stored member, read from or written to its link at data start + position.
class opcZipStreamStored : public cmnStreamLinked {
 public:
  // Activates the link and positions it at the data; throws cmnException when either fails.
  opcZipStreamStored(opcZipMember* member, cmnStream* link, uint32_t access, int64_t dataStart);
  ~opcZipStreamStored() override;
  // A reading stream over the member's data, as the constructor makes one: the spare its archive
  // keeps when there is one (a walk opens a stream for every tiny part), else a new one.
  static opcZipStreamStored* openReading(opcZipMember* member, cmnStream* link, int64_t dataStart);
  // The last release of a reading stream closes it and leaves it to its archive as the spare.
  int32_t release() noexcept override;

  bool peek(void* buffer, uint32_t count, uint32_t& moved) noexcept override;
  bool read(void* buffer, uint32_t count, uint32_t& moved) noexcept override;
  bool write(const void* buffer, uint32_t count, uint32_t& moved) noexcept override;
  int64_t seek(int64_t offset, uint32_t origin) noexcept override;
  bool size(uint64_t& size) noexcept override;
  bool close() noexcept override;

 private:
  // The state a new stream starts in (a spare is brought back to it), the link taken, activated and
  // positioned: the constructor's work, and a spare's when it is reused.
  void open(opcZipMember* member, cmnStream* link, uint32_t access, int64_t dataStart);
  bool take(void* buffer, uint32_t count, uint32_t& moved, bool advance) noexcept;
  bool scanDescriptor(void* buffer, uint32_t count, uint32_t& moved, bool advance) noexcept;
  bool positionLink() noexcept;
  bool readToEnd() noexcept;
  bool overCap() noexcept;

  opcZipMember* m_member;  // borrowed: the member outlives its streams
  int64_t m_dataStart;
  uint64_t m_extent = 0;
  uint32_t m_crc = 0;
  bool m_endKnown = true;  // false while a descriptor-mode member's end has not been found
  uint64_t m_cap = UINT64_MAX;  // the bytes a member whose end is not known yet may hand out
  bool m_closed = false;
};

// The data of a deflated member: decoded (or passed through raw) when reading, encoded when writing.
class opcZipStreamDeflate : public cmnStreamBuffered {
 public:
  static constexpr uint32_t flagSkip = 0x2000;  // decoding to the end without output
  static constexpr uint32_t flagRaw = 0x4000;   // handing out the compressed bytes themselves
  static constexpr uint32_t kBufferSize = 32768;
  static constexpr uint32_t kInputSize = 16384;

  // Reading: decoded selects decoding, otherwise raw pass-through. Throws cmnException on failure.
  opcZipStreamDeflate(opcZipMember* member, cmnStream* link, uint32_t access, int64_t dataStart, bool decoded);
  ~opcZipStreamDeflate() override;
  // A reading stream over the member's data, as the constructor makes one: the spare its archive keeps
  // when there is one (its buffer blocks stay with it), else a new one.
  static opcZipStreamDeflate* openReading(opcZipMember* member, cmnStream* link, int64_t dataStart, bool decoded);
  // The last release of a reading stream closes it, gives its codec state back and leaves it to its
  // archive as the spare.
  int32_t release() noexcept override;

  int64_t seek(int64_t offset, uint32_t origin) noexcept override;
  bool size(uint64_t& size) noexcept override;
  bool close() noexcept override;
  bool fillBuffer() noexcept override;
  bool flushBuffer() noexcept override;

 private:
  // As opcZipStreamStored::open, the codec state taken or set up too.
  void open(opcZipMember* member, cmnStream* link, uint32_t access, int64_t dataStart, bool decoded);
  bool fillDecoded() noexcept;
  bool fillRaw() noexcept;
  bool skipToEnd() noexcept;
  bool linkAtInput() noexcept;
  bool advanceLink(uint32_t consumed) noexcept;
  uint32_t inputWanted() const noexcept;
  bool inputEnded() noexcept;
  bool overLimit() noexcept;
  unsigned char* discard();
  void releaseCodec() noexcept;

  opcZipMember* m_member;  // borrowed
  int64_t m_dataStart;
  uint32_t m_crc = 0;
  // The codec state, on the heap since zlib's state points back at it: a reading stream takes the
  // archive's kept one and gives it back at the end.
  std::unique_ptr<z_stream> m_z;
  bool m_zReady = false;
  bool m_zEnd = false;     // the end of the deflate data was reached
  bool m_finishing = false;
  bool m_closed = false;
  uint64_t m_totalIn = 0;  // 64-bit: zlib's own totals are 32-bit in the 32-bit build
  uint64_t m_totalOut = 0;
  // Reading: the decoded bytes the member may yield, its declared size (or, for a member whose size
  // follows its data, the archive's cap). Decoding stops there, so a bomb never lands in memory or in
  // the backing store.
  uint64_t m_limit = UINT64_MAX;
  uint32_t m_outUsed = 0;  // encoder output waiting in m_area
  // Compressed input (reading) or encoder output (writing): kInputSize bytes, from the archive's blocks.
  cmnBuffer<unsigned char> m_areaBlock;
  unsigned char* m_area;
  std::unique_ptr<unsigned char[]> m_discard;
};

namespace zip {
// Reads the data descriptor of `length` bytes (16 or 24) at the link's position and takes its CRC.
bool readDescriptor(cmnStream* link, uint32_t length, uint32_t& crc) noexcept;
}  // namespace zip
