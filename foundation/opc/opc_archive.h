// opcArchive: the physical package under the OPC layer. A part is stored either as one member named
// after it or, interleaved, as a run of piece members "<part>/[n].piece" ending in "<part>/[n].last.piece".
// The part operations are written once here in terms of the member operations of each archive kind.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/core/strings.h"
#include "foundation/opc/opc_options.h"

class cmnStream;
class opcZip;

class opcArchive {
 public:
  static constexpr uint32_t kMaxNames = 4;
  static constexpr uint32_t kCopyChunk = 0x8000;

  // Access bits of part and piece opens, above the stream's read/write bits.
  static constexpr uint32_t accessKnownPieces = 0x10;  // piece streams: search only members already known

  explicit opcArchive(uint32_t kind) noexcept : m_kind(kind) {}
  opcArchive(const opcArchive&) = delete;
  opcArchive& operator=(const opcArchive&) = delete;

  // 0
  virtual ~opcArchive();
  // 1, 2
  virtual bool checkIntegrity() = 0;
  virtual bool close() = 0;
  // 3
  virtual bool partDiscard(const char16_t* partName);
  // 4: the comment is the text with its terminator (2 bytes a unit), zero-padded up to byteCount.
  virtual bool commentSet(const char16_t* text, uint32_t byteCount) = 0;
  // 5..10: member-level operations; names are part names (one leading '/' is dropped).
  virtual bool memberCopy(opcArchive* source, const char16_t* sourceName, const char16_t* newName, bool compress) = 0;
  virtual cmnStream* memberCreate(const char16_t* name, bool compress) = 0;
  virtual bool memberDiscard(const char16_t* const* names, uint32_t count, uint32_t* index) = 0;
  virtual bool memberExists(const char16_t* name) = 0;
  virtual cmnStream* memberOpen(const char16_t* const* names, uint32_t count, uint32_t access, uint32_t* index,
                                int32_t limit) = 0;
  virtual bool memberSize(const char16_t* const* names, uint32_t count, uint32_t* index, uint64_t* compressed,
                          uint64_t* size) = 0;

  // Part operations. Streams handed out carry one reference for the caller.
  cmnStream* partCreate(const char16_t* partName, bool interleaved, bool compress);
  bool partExists(const char16_t* partName);
  // True when the archive knows every member and none holds the relationships part of the part of
  // `length` units ("<folder>/_rels/<file>.rels", whole or in pieces): opening it would find nothing.
  // False when it may be there, or when telling would mean reading on. Every part is asked for its
  // relationships and most have none; this answers without building the name or opening anything.
  bool relationshipsAbsent(const char16_t* partName, size_t length) const noexcept;
  cmnStream* partOpen(const char16_t* partName, uint32_t access, int32_t limit);
  bool partSize(const char16_t* partName, uint64_t* compressed, uint64_t* size);
  bool partCopy(opcArchive* source, const char16_t* sourceName, const char16_t* newName, bool compress);

  cmnStream* pieceCreate(const char16_t* partName, uint32_t n, bool last, bool compress);
  cmnStream* pieceOpen(const char16_t* partName, uint32_t n, uint32_t access, bool* last, int32_t limit);

  // "<part>/[n].piece" or "<part>/[n].last.piece".
  static void pieceName(cmnString& out, const char16_t* partName, uint32_t n, bool last);

  uint32_t kind() const noexcept { return m_kind; }

 protected:
  // The container's member index, when it can tell that no member is a piece: part opens then look
  // for the plain member only.
  const opcZip* m_pieceIndex = nullptr;

 private:
  uint32_t m_kind;  // archives of the same kind may copy members raw
};

class opcArchiveZip : public opcArchive {
 public:
  static constexpr uint32_t kindZip = 1;
  static constexpr uint32_t modeRead = 1;
  static constexpr uint32_t modeWrite = 2;

  // Throws cmnException "Failed to open archive" (from opcZip) when the container cannot be opened.
  opcArchiveZip(cmnStream* stream, uint32_t mode, const opcOptions& options = {});
  ~opcArchiveZip() override;

  // True when the stream starts with a ZIP local-file header signature (50 4B 03 04), looked at
  // through peek: nothing is consumed.
  static bool sniff(cmnStream* stream) noexcept;

  bool checkIntegrity() override;
  bool close() override;
  bool commentSet(const char16_t* text, uint32_t byteCount) override;
  bool memberCopy(opcArchive* source, const char16_t* sourceName, const char16_t* newName, bool compress) override;
  cmnStream* memberCreate(const char16_t* name, bool compress) override;
  bool memberDiscard(const char16_t* const* names, uint32_t count, uint32_t* index) override;
  bool memberExists(const char16_t* name) override;
  cmnStream* memberOpen(const char16_t* const* names, uint32_t count, uint32_t access, uint32_t* index,
                        int32_t limit) override;
  bool memberSize(const char16_t* const* names, uint32_t count, uint32_t* index, uint64_t* compressed,
                  uint64_t* size) override;

  opcZip* zip() const noexcept { return m_zip.get(); }
  const opcOptions& options() const noexcept { return m_options; }

 private:
  bool lateHeaders() const noexcept { return m_options.lateHeaders; }

  opcOptions m_options;
  std::unique_ptr<opcZip> m_zip;
};
