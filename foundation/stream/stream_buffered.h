// cmnStreamBuffered: a linked stream with a byte buffer in front of the link.
//
// The buffer is {block (m_begin), data start (m_cursor), capacity, buffered count (m_reserved)}: the
// buffered bytes lie from the data start for the count, free room is at the end of the block, and
// bytes between the block start and the data start were already handed to the reader (a seek back over
// them stays in memory). Bytes move to and from the link only at the buffer's edges: a fill reads until
// the block is full or the link gives nothing, a flush writes the whole buffered run in one call.
#pragma once

#include "foundation/core/strings.h"
#include "foundation/stream/stream_linked.h"

class cmnStreamBuffered : public cmnStreamLinked, public cmnBuffer<unsigned char> {
 public:
  // Throws "cmnBuffer ctor: allocation failure" or the link's access-mode exception. With a cache
  // (borrowed, outliving the stream) the buffer's block is taken from it and given back.
  cmnStreamBuffered(cmnStream* link, uint32_t access, uint32_t bufferSize, cmnBlockCache* cache = nullptr);
  ~cmnStreamBuffered() override;  // frees the buffer and releases the link; does not flush

  bool close() noexcept override;  // flushes, closes the link when no one else holds it, drops it
  bool flush() noexcept override;  // flushBuffer, then the link's flush
  bool peek(void* buffer, uint32_t count, uint32_t& moved) noexcept override;  // at most one capacity
  bool read(void* buffer, uint32_t count, uint32_t& moved) noexcept override;
  int64_t seek(int64_t offset, uint32_t origin) noexcept override;
  bool write(const void* buffer, uint32_t count, uint32_t& moved) noexcept override;

  // Reads that find the buffer empty take the whole blocks they want straight from the link into the
  // caller's memory (off by default). Only for a stream whose fill is this class's own: a derived stream
  // that makes its bytes in fillBuffer (inflating, transcoding) must leave it off.
  void setDirectReads(bool on) noexcept { m_directReads = on; }

  // 20: moves the buffered bytes to the block start, then reads from the link until the block is full
  // or a read gives 0 bytes (the end flag is taken over when the link has ended).
  virtual bool fillBuffer() noexcept;
  // 21: one write of the buffered run; what was written leaves the front of the buffer. Bytes read
  // ahead from the link are never written back.
  virtual bool flushBuffer() noexcept;

 protected:
  uint32_t buffered() const noexcept { return m_reserved; }
  uint32_t consumedInBlock() const noexcept { return static_cast<uint32_t>(m_cursor - m_begin); }
  uint32_t freeRoom() const noexcept {
    return static_cast<uint32_t>(m_capacity - consumedInBlock() - m_reserved);
  }
  // Hands n buffered bytes to the reader; they stay in the block until the next fill.
  void consume(uint32_t n) noexcept {
    m_cursor += n;
    m_reserved -= n;
  }
  void emptyBuffer() noexcept {
    m_cursor = m_begin;
    m_reserved = 0;
    m_readAhead = false;
  }
  // Moves the buffered bytes down to the block start, so all free room is at the end.
  void compact() noexcept;
  // Seeks the link itself and drops the buffer: the new position, or -1 with the link's error.
  int64_t seekLink(int64_t offset, uint32_t origin) noexcept;
  // True when the buffer holds bytes written by the caller that the link has not taken yet.
  bool unwritten() const noexcept { return (m_access & accessWrite) != 0 && !m_readAhead && m_reserved != 0; }
  // True when the link is usable for `need` (access bit): sets errors 11 / 7 otherwise.
  bool ready(uint32_t need) noexcept;
  // A stream opened for both reading and writing switches direction at the logical position:
  // toWriting moves the link back over the bytes read ahead but not handed out, then drops them;
  // toReading hands the unwritten bytes to the link first. Both answer false (buffer untouched
  // when the link refused) when the link cannot follow.
  bool toWriting() noexcept;
  bool toReading() noexcept;

  // The buffered bytes came from the link (read ahead), so a flush has nothing to write.
  bool m_readAhead = false;

 private:
  bool m_directReads = false;
};
