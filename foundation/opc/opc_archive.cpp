#include "foundation/opc/opc_archive.h"

#include <cstring>
#include <new>

#include "foundation/core/checked.h"
#include "foundation/core/error_log.h"
#include "foundation/opc/opc_piece_stream.h"
#include "foundation/stream/stream.h"
#include "foundation/zip/zip_archive.h"

namespace {

// Drops one leading '/' from a name: members carry no leading slash.
const char16_t* memberName(const char16_t* name) noexcept {
  return name && name[0] == u'/' ? name + 1 : name;
}

// Names of a part in the order the part operations try them.
struct PartNames {
  cmnString piece0, last0;
  const char16_t* list[3];
  PartNames(const char16_t* partName) {
    opcArchive::pieceName(piece0, partName, 0, false);
    opcArchive::pieceName(last0, partName, 0, true);
    list[0] = partName;
    list[1] = piece0.c_str();
    list[2] = last0.c_str();
  }
};

void closeAndRelease(cmnStream*& s) noexcept {
  if (!s) return;
  s->close();
  s->release();
  s = nullptr;
}

}  // namespace

opcArchive::~opcArchive() = default;

void opcArchive::pieceName(cmnString& out, const char16_t* partName, uint32_t n, bool last) {
  out.clear();
  out.append(partName);
  // Every part open asks for two piece names: the digits are written directly, not through the formatter.
  char16_t digits[10];
  uint32_t k = 0;
  do {
    digits[k++] = char16_t(u'0' + n % 10);
    n /= 10;
  } while (n);
  out.append(u"/[");
  while (k) out.appendChar(digits[--k]);
  out.append(last ? u"].last.piece" : u"].piece");
  out.c_str();
}

cmnStream* opcArchive::partCreate(const char16_t* partName, bool interleaved, bool compress) {
  if (!partName) return nullptr;
  try {
    if (!interleaved) return memberCreate(partName, compress);
    return new opcPieceStream(this, partName, nullptr, cmnStream::accessWrite);
  } catch (const std::exception&) {
    return nullptr;
  }
}

bool opcArchive::partExists(const char16_t* partName) {
  if (!partName) return false;
  try {
    PartNames n(partName);
    return memberExists(n.list[0]) || memberExists(n.list[1]) || memberExists(n.list[2]);
  } catch (const std::exception&) {
    return false;
  }
}

bool opcArchive::relationshipsAbsent(const char16_t* partName, size_t length) const noexcept {
  if (!m_pieceIndex || !partName) return false;
  if (length > 0 && partName[0] == u'/') ++partName, --length;
  return m_pieceIndex->relationshipsAbsent(partName, length);
}

cmnStream* opcArchive::partOpen(const char16_t* partName, uint32_t access, int32_t limit) {
  if (!partName) return nullptr;
  cmnStream* member = nullptr;
  try {
    if (m_pieceIndex && !m_pieceIndex->mayHoldPieces()) return memberOpen(&partName, 1, access, nullptr, limit);
    // Once every member is known, a part without a first piece is one plain member or none.
    if (m_pieceIndex && !m_pieceIndex->mayHoldPiecesOf(memberName(partName)))
      return memberOpen(&partName, 1, access, nullptr, limit);
    PartNames n(partName);
    uint32_t index = 3;
    member = memberOpen(n.list, 3, access, &index, limit);
    if (!member) return nullptr;
    if (index != 1) return member;  // a plain member, or a part stored as one last piece
    cmnStream* pieces = new opcPieceStream(this, partName, member, access);
    member->release();  // the piece stream holds its own reference
    return pieces;
  } catch (const std::exception&) {
    if (member) member->release();
    return nullptr;
  }
}

bool opcArchive::partSize(const char16_t* partName, uint64_t* compressed, uint64_t* size) {
  if (!partName) return false;
  try {
    PartNames n(partName);
    uint32_t index = 3;
    uint64_t c = 0, s = 0;
    if (!memberSize(n.list, 3, &index, &c, &s)) return false;
    if (index == 1) {
      cmnString piece, last;
      for (uint32_t i = 1;; ++i) {
        pieceName(piece, partName, i, false);
        pieceName(last, partName, i, true);
        const char16_t* names[2] = {piece.c_str(), last.c_str()};
        uint32_t which = 2;
        uint64_t pc = 0, ps = 0;
        if (!memberSize(names, 2, &which, &pc, &ps)) return false;
        if (!cmnCheckedAdd(c, pc, &c) || !cmnCheckedAdd(s, ps, &s)) return false;
        if (which == 1) break;
        if (i == UINT32_MAX) return false;
      }
    }
    if (compressed) *compressed = c;
    if (size) *size = s;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool opcArchive::partDiscard(const char16_t* partName) {
  if (!partName) return false;
  try {
    cmnString piece, last;
    for (uint32_t i = 0;; ++i) {
      pieceName(piece, partName, i, false);
      pieceName(last, partName, i, true);
      const char16_t* names[3] = {piece.c_str(), last.c_str(), partName};
      uint32_t index = 3;
      if (!memberDiscard(names, i == 0 ? 3 : 2, &index)) return false;
      if (index != 0) return true;  // a last piece or the plain member ends the part
      if (i == UINT32_MAX) return false;
    }
  } catch (const std::exception&) {
    return false;
  }
}

cmnStream* opcArchive::pieceCreate(const char16_t* partName, uint32_t n, bool last, bool compress) {
  try {
    cmnString name;
    pieceName(name, partName, n, last);
    return memberCreate(name.c_str(), compress);
  } catch (const std::exception&) {
    return nullptr;
  }
}

cmnStream* opcArchive::pieceOpen(const char16_t* partName, uint32_t n, uint32_t access, bool* last, int32_t limit) {
  try {
    cmnString piece, lastName;
    pieceName(piece, partName, n, false);
    pieceName(lastName, partName, n, true);
    const char16_t* names[2] = {piece.c_str(), lastName.c_str()};
    uint32_t index = 2;
    cmnStream* s = memberOpen(names, 2, access, &index, limit);
    if (s && last) *last = index == 1;
    return s;
  } catch (const std::exception&) {
    return nullptr;
  }
}

bool opcArchive::partCopy(opcArchive* source, const char16_t* sourceName, const char16_t* newName, bool compress) {
  if (!source || !sourceName) return false;
  if (!newName) newName = sourceName;
  try {
    if (source->kind() == kind() && source->memberExists(sourceName))
      return memberCopy(source, sourceName, newName, compress);
  } catch (const std::exception&) {
    return false;
  }
  cmnStream* in = source->partOpen(sourceName, cmnStream::accessRead | 0x8, -1);
  if (!in) return false;
  cmnStream* out = partCreate(newName, false, compress);
  bool ok = out != nullptr && out->copyFrom(in, 0, kCopyChunk);
  if (out) ok = out->close() && ok;
  closeAndRelease(in);
  if (out) out->release();
  return ok;
}

// ---- opcArchiveZip --------------------------------------------------------------------------

namespace {

struct MemberNames {
  const char16_t* list[opcArchive::kMaxNames] = {};
  uint32_t count;
  MemberNames(const char16_t* const* names, uint32_t n) : count(n < opcArchive::kMaxNames ? n : opcArchive::kMaxNames) {
    for (uint32_t i = 0; i < count; ++i) list[i] = memberName(names[i]);
  }
};

}  // namespace

bool opcArchiveZip::sniff(cmnStream* stream) noexcept {
  if (!stream) return false;
  unsigned char head[4];
  uint32_t got = 0;
  if (!stream->peek(head, 4, got) || got < 4) return false;
  return head[0] == 0x50 && head[1] == 0x4B && head[2] == 0x03 && head[3] == 0x04;
}

opcArchiveZip::opcArchiveZip(cmnStream* stream, uint32_t mode, const opcOptions& options)
    : opcArchive(kindZip), m_options(options), m_zip(new opcZip(stream, mode, options.zip)) {
  m_pieceIndex = m_zip.get();
}

opcArchiveZip::~opcArchiveZip() = default;

bool opcArchiveZip::checkIntegrity() {
  try {
    return m_zip->checkIntegrity();
  } catch (const std::exception&) {
    return false;
  }
}

bool opcArchiveZip::close() {
  try {
    return m_zip->close();
  } catch (const std::exception&) {
    return false;
  }
}

bool opcArchiveZip::commentSet(const char16_t* text, uint32_t byteCount) {
  const size_t units = cmnWcsLen(text) + 1;
  size_t bytes = 0;
  if (!cmnCheckedMul(units, size_t(2), &bytes) || bytes > UINT32_MAX) return false;
  const uint32_t total = byteCount > bytes ? byteCount : uint32_t(bytes);
  std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[total]());
  if (!block) return false;
  for (size_t i = 0; i < units; ++i) {
    const char16_t c = text ? text[i] : 0;
    block[2 * i] = static_cast<unsigned char>(c & 0xFF);
    block[2 * i + 1] = static_cast<unsigned char>(c >> 8);
  }
  try {
    return m_zip->commentSet(block.get(), total);
  } catch (const std::exception&) {
    return false;
  }
}

bool opcArchiveZip::memberCopy(opcArchive* source, const char16_t* sourceName, const char16_t* newName, bool compress) {
  auto* zipSource = dynamic_cast<opcArchiveZip*>(source);
  if (!zipSource) return false;
  try {
    return m_zip->memberCopy(zipSource->m_zip.get(), memberName(sourceName), memberName(newName), compress,
                             lateHeaders());
  } catch (const std::exception&) {
    return false;
  }
}

cmnStream* opcArchiveZip::memberCreate(const char16_t* name, bool compress) {
  try {
    return m_zip->memberCreate(memberName(name), compress, lateHeaders());
  } catch (const std::exception&) {
    return nullptr;
  }
}

bool opcArchiveZip::memberDiscard(const char16_t* const* names, uint32_t count, uint32_t* index) {
  MemberNames n(names, count);
  try {
    return m_zip->memberDiscard(n.list, n.count, index, m_options.checkZipIntegrity);
  } catch (const std::exception&) {
    return false;
  }
}

bool opcArchiveZip::memberExists(const char16_t* name) {
  const char16_t* n = memberName(name);
  uint32_t index = 1;
  try {
    return m_zip->memberFind(&n, 1, &index, 4, -1) != nullptr;
  } catch (const std::exception&) {
    return false;
  }
}

cmnStream* opcArchiveZip::memberOpen(const char16_t* const* names, uint32_t count, uint32_t access, uint32_t* index,
                                     int32_t limit) {
  MemberNames n(names, count);
  try {
    return m_zip->memberOpen(n.list, n.count, access, index, limit);
  } catch (const std::exception&) {
    return nullptr;
  }
}

bool opcArchiveZip::memberSize(const char16_t* const* names, uint32_t count, uint32_t* index, uint64_t* compressed,
                               uint64_t* size) {
  MemberNames n(names, count);
  try {
    opcZipMember* m = m_zip->memberFind(n.list, n.count, index, 4, -1);
    if (!m) return false;
    if (compressed) *compressed = m->m_compSize;
    if (size) *size = m->m_size;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}
