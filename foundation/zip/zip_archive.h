// opcZip: the ZIP container under the OPC package layer.
//
// An archive is read by its central directory when its stream allows random access, and otherwise in the
// order of its local headers (sequential mode), discovering members on demand. Members passed over on a
// forward-only stream are copied into a backing store so that they can be read later in any order.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/core/block_cache.h"
#include "foundation/core/hash.h"
#include "foundation/zip/zip_member.h"
#include "foundation/zip/zip_member_store.h"
#include "foundation/zip/zip_options.h"

class cmnStream;
class opcZipStreamDeflate;
class opcZipStreamStored;

// The members in their buckets (iteration, and so the integrity check's report order, follows the
// buckets), with a side index by case-folded name for finding them: names crafted to share one bucket
// would otherwise make every search walk a chain as long as the archive. The index is the members in
// the order they were added (the archive's order) and one open-addressed array of (keyed name hash,
// position) slots, so a search that misses reads one slot and one that hits compares one name. Members
// go in and out only through add/removeMember/clear, which keep the buckets and the index in step.
class opcZipHash : public cmnHash<opcZipMember, const char*> {
 public:
  using Base = cmnHash<opcZipMember, const char*>;
  explicit opcZipHash(uint32_t bucketCount, const char* source = "opcZipHash::opcZipHash") : Base(bucketCount, source) {}
  ~opcZipHash() { clear(); }

  // The member whose name matches (letters A-Z taken as a-z), or null.
  opcZipMember* find(const char* name) const noexcept { return find(name, std::char_traits<char>::length(name)); }
  // The same for a name of `length` bytes (terminated there).
  opcZipMember* find(const char* name, size_t length) const noexcept;
  // The member the next search looks at first (the one after the member last found) when its name is
  // `name` (wide and terminated, as the OPC layer names members), or null: members asked for in the
  // archive's order are found without the name being narrowed.
  opcZipMember* findNext(const char16_t* name) const noexcept;
  // Adds a member; false (nothing added) when one of the same name is present. Throws std::bad_alloc
  // (the member is then not added).
  bool add(opcZipMember* member);
  void removeMember(opcZipMember* member) noexcept;
  // Deletes every member.
  void clear() noexcept;
  // Where members read from a central directory for this hash live (opcZipMember::create); its
  // memory goes back when the hash is cleared.
  opcZipMemberStore& store() noexcept { return m_store; }
  // Makes room for `count` members in all, so that adding them sizes the index once; false (nothing
  // changed) when the memory is not there.
  bool reserve(size_t count) noexcept;
  size_t pieces() const noexcept { return m_pieces; }
  // False when no member is the first piece ("[0].piece" or "[0].last.piece") of a part of that
  // member name; true when one may be (the screen compares hashes only).
  bool mayHoldFirstPieceOf(std::string_view name) const noexcept;
  // The same for a wide name of `length` units (as the OPC layer names parts, without the leading
  // '/'), screened by shape before it is narrowed; true ("may") for a name too long to narrow here.
  bool mayHoldFirstPieceOf(const char16_t* name, size_t length) const noexcept;
  // False when no member lies in the folder (a "_rels" folder, named as its members are, "a/_rels");
  // true when one may.
  bool mayHoldRelsFolder(std::string_view folder) const noexcept { return m_relsFolders.mayHold(folder); }

  // Bucket operations that would bypass the index (or walk a whole chain).
  opcZipMember* insert(opcZipMember*) = delete;
  opcZipMember* insertHashed(opcZipMember*, uint32_t) = delete;
  opcZipMember* remove(opcZipMember*) = delete;
  opcZipMember* removeHashed(opcZipMember*, uint32_t) = delete;
  template <class Q>
  opcZipMember* findHashed(uint32_t, Q&&) = delete;

 private:
  // 8 bytes in both widths: the low half of the keyed hash places a slot and screens names; the
  // position is the member's place in m_order.
  static constexpr uint32_t kFree = UINT32_MAX;
  static constexpr uint32_t kRemoved = UINT32_MAX - 1;  // the slot's member has gone (probes run on past it)
  static constexpr uint32_t kMaxMembers = UINT32_MAX - 2;
  struct Slot {
    uint32_t hash = 0;
    uint32_t position = kFree;
  };
  // The slot holding `name` (hash `hash`), or the first free or removed slot of its probe run.
  size_t probe(uint32_t hash, const char* name, size_t length, bool* found) const noexcept;
  // Moves the index to `capacity` slots (a power of two), closing the gaps removals left in m_order.
  void rehash(size_t capacity);

  std::vector<Slot> m_slots;  // a power of two long, at most half used (removed slots counted)
  // The members in the order they were added, with their names (a search compares names without
  // reading the member); null where one was removed since the last rehash.
  struct Entry {
    opcZipMember* member;
    const char* name;  // the member's own, which does not change while it is here
    size_t length;     // its bytes: names of other lengths never match, whatever their letters
  };
  std::vector<Entry> m_order;
  // Where the next search looks first: members are mostly asked for in the archive's order, so the
  // one after the member last found usually answers without hashing the name.
  mutable size_t m_cursor = 0;
  // Moves the cursor and starts fetching the name it will compare: by the next search the page
  // that was asked for has been read, and the name waits in the cache instead of in memory.
  void advanceCursor(size_t position) const noexcept {
    m_cursor = position;
    if (position < m_order.size()) __builtin_prefetch(m_order[position].name);
  }
  size_t m_live = 0;
  size_t m_removed = 0;  // removed slots
  size_t m_gaps = 0;     // null entries of m_order
  size_t m_pieces = 0;   // members whose names end in ".piece"
  // Names counted by the low halves of their keyed hashes, and by shape (length, last and middle
  // letter): every part open asks both screens below, the names they hold are few, and a name of a
  // shape none of them has is answered before it is hashed.
  static uint8_t nameShape(std::string_view name) noexcept;
  static uint8_t nameShape(size_t length, unsigned char last, unsigned char middle) noexcept;
  struct NameCounts {
    std::unordered_map<uint32_t, uint32_t> hashes;
    uint32_t shapes[256] = {};
    // False when no name counted here matches; true when one may.
    bool mayHold(std::string_view name) const noexcept;
    void clear() noexcept {
      hashes.clear();
      std::fill(std::begin(shapes), std::end(shapes), 0u);
    }
  };
  static void countName(NameCounts& counts, const char* name, size_t length, int step);
  // The part names that have a first piece here.
  NameCounts m_firstPieces;
  // The "_rels" folders that hold members: every part is asked for its relationships, and most have
  // none, so a folder with no member answers the search without the slot array.
  NameCounts m_relsFolders;
  void countFirstPiece(const char* name, size_t length, int step);
  void countRelsFolder(const char* name, size_t length, int step);
  bool relsFolderEmpty(const char* name, size_t length) const noexcept;
  // Destroyed after the members in it (clear runs first).
  opcZipMemberStore m_store;
};

class opcZip {
 public:
  static constexpr uint32_t modeRead = 0x1;
  static constexpr uint32_t modeWrite = 0x2;

  static constexpr uint32_t flagWriting = 0x1;   // open for writing
  static constexpr uint32_t flagComplete = 0x2;  // every member is known (or the archive was closed)

  static constexpr uint32_t kBuckets = 16384;
  static constexpr uint32_t kMaxNames = 4;

  // False once every member is known and none is a piece of an interleaved part.
  bool mayHoldPieces() const noexcept { return !(m_flags & flagComplete) || m_hash.pieces() != 0; }
  // False once every member is known and none is the first piece of the part stored under this
  // member name (wide, as the OPC layer names members).
  bool mayHoldPiecesOf(const char16_t* name) const noexcept;
  // True once every member is known (and the archive is read) when no member is the relationships
  // part of the member `name` (wide, `length` units, as the OPC layer names members) nor its first
  // piece; false when one may be.
  bool relationshipsAbsent(const char16_t* name, size_t length) const noexcept;

  // Opens the archive; throws cmnException "Failed to open archive" when that fails.
  opcZip(cmnStream* stream, uint32_t mode, const opcZipOptions& options = {});
  ~opcZip();
  opcZip(const opcZip&) = delete;
  opcZip& operator=(const opcZip&) = delete;

  bool open(cmnStream* stream, uint32_t mode);
  // The offset of the central directory, or -1; `records` (when given) receives the number of
  // records the end record claims, capped by the bytes before it.
  int64_t centralDirLocate(uint64_t* records = nullptr);
  bool centralDirLoad(opcZipHash& hash, int64_t offset);

  // Members by name (up to 4 names, tried in order); index receives the position of the name that
  // matched, or count. limit caps the new local headers read in sequential mode (-1: none, 0: known only).
  opcZipMember* _memberFind(const char16_t* const* names, uint32_t count, uint32_t* index, int32_t limit);
  opcZipMember* memberFind(const char16_t* const* names, uint32_t count, uint32_t* index, uint32_t mode,
                           int32_t limit);
  cmnStream* memberOpen(const char16_t* const* names, uint32_t count, uint32_t access, uint32_t* index,
                        int32_t limit);
  bool memberDiscard(const char16_t* const* names, uint32_t count, uint32_t* index, bool keep);
  // Members are written one at a time: while a member's writing stream is open, copying answers false
  // and creating none.
  bool memberCopy(opcZip* source, const char16_t* sourceName, const char16_t* newName, bool compress,
                  bool descriptor);
  cmnStream* memberCreate(const char16_t* name, bool compress, bool descriptor);
  bool checkIntegrity();
  bool commentSet(const void* bytes, uint32_t count);
  bool close();

  // State the members and their streams work with.
  uint32_t flags() const noexcept { return m_flags; }
  cmnStream* stream() const noexcept { return m_stream; }
  cmnStream* backingStoreStream() const noexcept { return m_backing; }
  const opcZipOptions& options() const noexcept { return m_options; }
  bool backingDecode() const noexcept { return m_options.backingDecode; }
  bool backingDistribute() const noexcept { return m_options.backingDistribute; }
  // Counts `bytes` more into the backing stores; false (nothing counted) when that would pass the cap.
  bool backingTake(uint64_t bytes) noexcept {
    if (bytes > m_options.backingCap - m_backingUsed) return false;
    m_backingUsed += bytes;
    return true;
  }
  int64_t highest() const noexcept { return m_highest; }
  void setHighest(int64_t position) noexcept { m_highest = position; }
  opcZipMember* active() const noexcept { return m_active; }
  void setActive(opcZipMember* member) noexcept { m_active = member; }
  opcZipHash& members() noexcept { return m_hash; }
  // Called by a member stream that closes: ends the active-member state when it was that member.
  void memberStreamClosed(opcZipMember* member) noexcept;
  // Called by a writing member stream that failed: the member gets no central record.
  void memberWriteFailed(opcZipMember* member) noexcept;
  // What reading member streams leave for the next one: the blocks of their buffers, and one inflate
  // state, reset for the next member instead of being set up again (its window stays allocated).
  cmnBlockCache& streamBlocks() noexcept { return m_streamBlocks; }
  // The kept inflate state (set up for raw deflate data, reset), or null when none is kept.
  z_stream* inflaterTake() noexcept { return m_inflater.release(); }
  // Takes over a reading stream's inflate state: kept when none is and it resets, else ended.
  void inflaterGive(z_stream* state) noexcept;
  // A closed reading stream of a stored member kept for the next one (opcZipStreamStored::openReading),
  // or null.
  opcZipStreamStored* storedSpareTake() noexcept {
    opcZipStreamStored* s = m_spareStored;
    m_spareStored = nullptr;
    return s;
  }
  // Keeps a closed, unlinked reading stream as the spare; deletes it when one is kept already.
  void storedSpareKeep(opcZipStreamStored* stream) noexcept;
  // The same for reading streams of deflated members (opcZipStreamDeflate::openReading); a kept one
  // holds its buffer blocks, its codec state is the archive's kept one.
  opcZipStreamDeflate* deflateSpareTake() noexcept {
    opcZipStreamDeflate* s = m_spareDeflate;
    m_spareDeflate = nullptr;
    return s;
  }
  void deflateSpareKeep(opcZipStreamDeflate* stream) noexcept;

 private:
  void memberAdd(opcZipHash& hash, opcZipMember* member);
  // The first of the names (`lengths` bytes each; null ones skipped) that a member has.
  opcZipMember* lookup(const char* const* names, const size_t* lengths, uint32_t count, uint32_t* index) noexcept;
  bool writeDirectory();

  struct InflaterEnd {
    void operator()(z_stream* state) const noexcept;
  };

  opcZipOptions m_options;
  // Destroyed after the members, whose streams give their spares back here.
  cmnBlockCache m_streamBlocks;
  std::unique_ptr<z_stream, InflaterEnd> m_inflater;
  opcZipStreamStored* m_spareStored = nullptr;  // owned
  opcZipStreamDeflate* m_spareDeflate = nullptr;  // owned
  uint64_t m_backingUsed = 0;  // bytes copied into backing stores, at most m_options.backingCap
  uint32_t m_flags = 0;
  std::unique_ptr<std::byte[]> m_comment;
  uint32_t m_commentLength = 0;
  int64_t m_highest = 0;
  cmnStream* m_stream = nullptr;   // one reference held
  cmnStream* m_backing = nullptr;  // shared backing store, one reference held, or null
  opcZipMember* m_active = nullptr;
  // The member whose writing stream is open: members are written one at a time, since each is placed
  // where the archive stream stands.
  opcZipMember* m_writer = nullptr;
  opcZipHash m_hash;
  std::vector<opcZipMember*> m_list;  // write mode: members in creation order (owned by the hash)
};

// Converts a wide name to the archive's 8-bit form: each unit up to 0xFF becomes that byte. False when
// a unit is larger or the name (with its terminator) does not fit `capacity` bytes.
bool opcZipNarrowName(const char16_t* name, char* out, size_t capacity) noexcept;
