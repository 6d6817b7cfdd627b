// opcZipMember: one member of a ZIP archive, as read from its central record or local header, or as
// created for writing.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/core/hash.h"

class cmnStream;
class opcZip;
class opcZipMemberStore;
namespace zip {
struct RecordKind;
}

class opcZipMember : public cmnHashNode<const char*> {
 public:
  // Member flags.
  static constexpr uint32_t flagDescriptor = 0x1;    // sizes and CRC follow the data in a data descriptor
  static constexpr uint32_t flagBackedDecoded = 0x2; // the backing store holds the uncompressed data
  static constexpr uint32_t flagBackedRaw = 0x4;     // the backing store holds the compressed data

  // Access bits of openStream.
  static constexpr uint32_t accessRead = 0x1;
  static constexpr uint32_t accessWrite = 0x2;
  static constexpr uint32_t accessRandom = 0x4;

  static constexpr uint32_t kMaxName = 260;  // bytes of a created or copied name, terminator included

  // Built from the record at the stream's position: a central record or a local header, chosen by its
  // signature. Throws cmnException "failed to construct from stream" when neither can be read. With a
  // store, the member itself lives in it (see create) and a central record's name goes there too.
  opcZipMember(opcZip* archive, cmnStream* stream, opcZipMemberStore* store = nullptr);
  // A new member for writing or copying: version 20, the current local time.
  opcZipMember(opcZip* archive, const char* name, cmnStream* stream);
  ~opcZipMember() override;

  // A member built from the record at the stream's position in memory taken from `store`; throws as
  // the constructor does (the memory then stays with the store).
  static opcZipMember* create(opcZip* archive, cmnStream* stream, opcZipMemberStore& store);
  // Ends a member made by create or by new, whichever it was; null is ignored.
  static void dispose(opcZipMember* member) noexcept;

  bool match(const char* key) override;
  const char* key() override { return m_name; }

  // Bucket hash of member names: h = h * 33 + lower(byte), from 5381.
  static uint32_t nameHash(const char* name) noexcept;
  static uint32_t nameHash(const char* name, size_t length) noexcept;
  // Orders names as match compares them (letters A-Z taken as a-z, bytes unsigned): <0, 0 or >0.
  static int nameCompare(const char* a, const char* b) noexcept;
  // True when the `length` bytes at a and b are the same names as match compares them.
  static bool nameEqual(const char* a, const char* b, size_t length) noexcept;
  // Hash of the folded name under a key drawn once per process, so that names cannot be chosen to
  // collide (SipHash-1-3).
  static uint64_t nameIndexHash(const char* name) noexcept;
  static uint64_t nameIndexHash(const char* name, size_t length) noexcept;
  // indexHash, with the bucket hash (nameHash) of the name into *bucket, worked out in one pass
  // over the name when the index hash is not known yet.
  uint64_t indexHash(uint32_t* bucket) const noexcept;
  // nameIndexHash of this member's name, worked out once per name.
  uint64_t indexHash() const noexcept {
    if (!m_indexHashKnown) {
      m_indexHash = nameIndexHash(name(), nameLength());
      m_indexHashKnown = true;
    }
    return m_indexHash;
  }

  bool needsInflate() const noexcept {
    return (m_flags & flagBackedRaw) || (!(m_flags & flagBackedDecoded) && m_method != 0);
  }
  bool isBacked() const noexcept { return (m_flags & (flagBackedDecoded | flagBackedRaw)) != 0; }

  // Reads the local header (at the known local header offset, or at the stream's position).
  bool readLocalRecord();
  // Writes the local header with the values the member holds into `to`, at its position.
  bool writeLocalRecord(cmnStream* to);
  bool centralRecordWrite(cmnStream* to);
  // Takes the final sizes and CRC; when writing, writes the data descriptor or rewrites the local header.
  bool finish(uint64_t size, uint64_t compSize, uint32_t crc, bool writing, cmnStream* link);

  // A member stream, or null. access: bit 0 read, bit 1 write, bit 2 random access.
  cmnStream* openStream(uint32_t access, bool compress, bool descriptor, bool decoded);
  bool skip();
  bool backingStore(bool decoded);
  bool copyToBacking(cmnStream* source, cmnStream* dest);
  // Releases the data stream (the record stays, for the integrity check).
  void releaseStream() noexcept;

  opcZip* archive() const noexcept { return m_archive; }
  cmnStream* stream() const noexcept { return m_stream; }
  const char* name() const noexcept { return m_name; }
  // Bytes of the name, its terminator not counted.
  size_t nameLength() const noexcept { return m_nameLength; }

  // The record's values (public: the archive, the streams and the integrity check read and set them).
  uint32_t m_flags = 0;
  uint16_t m_version = 20;
  uint16_t m_method = 8;
  uint16_t m_date = 0;
  uint16_t m_time = 0;
  int64_t m_localOffset = -1;
  int64_t m_dataOffset = -1;
  uint32_t m_crc = 0;
  uint64_t m_size = 0;
  uint64_t m_compSize = 0;
  uint32_t m_extraLength = 0;
  std::unique_ptr<std::byte[]> m_extra;
  bool m_openedRandom = false;  // the data stream was opened with random access
  bool m_zip64Local = false;    // the local header carries a Zip64 block

  // Bytes of the data descriptor after the data: 64-bit sizes from version 21 on, and whenever the
  // local header has a Zip64 block (as writers that mark Zip64 only there do).
  uint32_t descriptorLength() const noexcept { return (m_version >= 21 || m_zip64Local) ? 24 : 16; }

 private:
  bool readCentral(opcZipMemberStore* store);
  bool readLocal(bool named);
  void setName(const char* name, size_t length);
  void setStream(cmnStream* stream) noexcept;  // takes one reference on the new stream
  // Writes a header record (the fixed part from `values`, the name, our Zip64 block when `z64`, the
  // member's extra data) into `to` at its position.
  bool headerWrite(cmnStream* to, const zip::RecordKind& kind, const uint64_t* values, bool z64);

  opcZip* m_archive;
  cmnStream* m_stream = nullptr;  // the archive stream or a backing store; one reference held
  // The name: on the heap when m_nameOwned, else in the store the member came from.
  char* m_name = nullptr;
  size_t m_nameLength = 0;
  bool m_nameOwned = false;
  bool m_inStore = false;  // the member itself lives in a store (made by create)
  // Takes over a name of `length` bytes and its terminator.
  void adoptName(char* name, size_t length, bool owned) noexcept;
  mutable uint64_t m_indexHash = 0;
  mutable bool m_indexHashKnown = false;  // cleared whenever the name changes
};
