// Transcoding streams: a byte stream (UTF-8 or UTF-16LE) seen as UTF-16 code units.
//
// The buffer holds bytes of the link's encoding; on the caller's side peek, read and write counts are
// bytes of UTF-16 text (two per code unit). The position counts bytes on the link's side.
#pragma once

#include "foundation/stream/stream_buffered.h"

class cmnTranscode : public cmnStreamBuffered {
 public:
  // Codes of sniffEncoding.
  static constexpr uint32_t encodingUtf8 = 0;     // no byte-order mark: read as UTF-8
  static constexpr uint32_t encodingUtf8Bom = 1;  // EF BB BF
  static constexpr uint32_t encodingUtf16 = 2;    // FF FE, or a first byte followed by 0 (little-endian)

  static constexpr uint32_t kBufferSize = 4096;

  // From the first (up to 3) bytes the stream offers, without consuming them. False when the peek
  // fails or the stream is empty.
  static bool sniffEncoding(cmnStream* stream, uint32_t& code) noexcept;
  // The same rule over bytes already at hand (n of them, at least 1).
  static uint32_t encodingOf(const unsigned char* bytes, uint32_t n) noexcept;

  // For a stream that has handed out nothing yet: fills the buffer and answers the encoding of the
  // first bytes (those buffered, and a peek at the link for the rest when fewer than three came), by
  // the rule of sniffEncoding, consuming nothing. A reader that looks here instead of peeking at the
  // link before its first read reads the link once for the encoding, the byte-order mark and its first
  // text. False when no byte is to be had or the peek fails; a failed fill is left for the first read
  // to report.
  bool sniffBuffered(uint32_t& code) noexcept;
  // Takes over the bytes `from`, a stream over the same link that has handed out nothing, read ahead
  // from it, as if this stream had read them itself; `from` is left empty. This stream has handed out
  // nothing either.
  void adoptBuffered(cmnTranscode& from) noexcept;

  // 22: u"utf-8" or u"utf-16".
  virtual const char16_t* encodingName() const noexcept = 0;
  // 23: consumes a leading byte-order mark when the buffered bytes start with one.
  virtual bool skipBom() noexcept = 0;

  // Starts over on another link as a new stream over it would, keeping the buffer's block: a reader
  // of many small parts transcodes them all through one stream. Null only drops the link. Throws as
  // the constructor does.
  void relink(cmnStream* link) {
    _setLink(link);
    emptyBuffer();
    m_lastError = errNone;
    m_linkEnded = false;
  }

  // Also notes whether the link was found at its end, so reads do not ask it again.
  bool fillBuffer() noexcept override;
  int64_t seek(int64_t offset, uint32_t origin) noexcept override;

 protected:
  cmnTranscode(cmnStream* link, uint32_t access, cmnBlockCache* cache)
      : cmnStreamBuffered(link, access, kBufferSize, cache) {}
  // Makes sure at least n bytes are buffered when the link has them.
  bool ensureBuffered(uint32_t n) noexcept;
  bool skipMark(const unsigned char* mark, uint32_t n) noexcept;

  // The last fill ended with a read of nothing from a link at its end (cleared by a seek or relink;
  // trusted only by a stream that cannot write, whose link nothing else moves).
  bool m_linkEnded = false;
};

class cmnTranscodeUTF8 : public cmnTranscode {
 public:
  // The buffer's block comes from the cache when one is given (borrowed, outliving the stream).
  cmnTranscodeUTF8(cmnStream* link, uint32_t access, cmnBlockCache* cache = nullptr)
      : cmnTranscode(link, access, cache) {}

  bool peek(void* buffer, uint32_t count, uint32_t& moved) noexcept override;
  bool read(void* buffer, uint32_t count, uint32_t& moved) noexcept override;
  bool write(const void* buffer, uint32_t count, uint32_t& moved) noexcept override;
  const char16_t* encodingName() const noexcept override;
  bool skipBom() noexcept override;
};

// Little-endian UTF-16 passed through unchanged (no byte swapping).
class cmnTranscodeUTF16 : public cmnTranscode {
 public:
  cmnTranscodeUTF16(cmnStream* link, uint32_t access, cmnBlockCache* cache = nullptr)
      : cmnTranscode(link, access, cache) {}

  bool peek(void* buffer, uint32_t count, uint32_t& moved) noexcept override;
  bool read(void* buffer, uint32_t count, uint32_t& moved) noexcept override;
  bool write(const void* buffer, uint32_t count, uint32_t& moved) noexcept override;
  const char16_t* encodingName() const noexcept override;
  bool skipBom() noexcept override;
};
