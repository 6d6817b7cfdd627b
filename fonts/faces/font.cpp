// Font parts as purgeable blocks: face count, block size, loading, face references, and the private
// registration of the file under unique family names.
#include "fonts/faces/font.h"

#include <cstring>

#include "foundation/core/error_log.h"
#include "foundation/opc/opc_part_managed.h"
#include "platform/pal.h"

namespace {

HRESULT (*g_guidSource)(GUID*) = nullptr;

uint32_t be32(const uint8_t* p) noexcept {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t be16(const uint8_t* p) noexcept { return uint16_t(p[0] << 8 | p[1]); }
void put16(uint8_t* p, uint32_t v) noexcept {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
void put32(uint8_t* p, uint32_t v) noexcept {
  put16(p, v >> 16);
  put16(p + 2, v);
}

uint32_t align4(uint32_t n) noexcept { return (n + 3) & ~3u; }

// The unique-name alphabet: Base64 with '_' for '/', so the name is a plain identifier.
constexpr char16_t kNameAlphabet[65] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+_";

}  // namespace

void qzrFontSetGuidSource(HRESULT (*source)(GUID*)) noexcept { g_guidSource = source; }

qzrFont::qzrFont(qzrFontRip* rip, opcPartManagedShell* part) : qzrMemBlk(rip, 0, kPriority), m_rip(rip), m_part(part) {}

qzrFont::~qzrFont() {
  m_pins = 0;
  unpinBlock();
  unlock();  // runs unloadNotify while this object is still whole
  release();
}

const char16_t* qzrFont::uri() const noexcept { return m_part->name(); }

void qzrFont::enumFaces() {
  uint64_t size = 0;
  if (!m_part->querySize(size) || size > 0xFFFFFFFFu)
    throw cmnException("qzrFont::enumFaces", "Could not check font header; uri: %ls", uri());
  m_partSize = uint32_t(size);
  uint32_t count = 1;
  m_collection = false;
  if (m_partSize > 11) {
    uint8_t header[12];
    if (!m_part->read(12, header))
      throw cmnException("qzrFont::enumFaces", "Could not check font header; uri: %ls", uri());
    if (std::memcmp(header, "ttcf", 4) == 0) {
      m_collection = true;
      count = be32(header + 8);
      // The count sizes the face vector, the block and the name slots: it must fit the offset list.
      if (count == 0 || count > (m_partSize - 12) / 4)
        throw cmnException("qzrFont::enumFaces", "Could not check font header; uri: %ls", uri());
    }
  }
  m_faceCount = count;
  m_faces.clear();
  m_faces.resize(count);
  m_familyNames.assign(count, std::u16string());
}

uint32_t qzrFont::sizeNeeded() {
  if (m_faceCount == 0) enumFaces();
  uint64_t size = m_partSize;
  if (!m_rip->takesFontsAsTheyAre()) size = uint64_t(align4(m_partSize)) + uint64_t(kNameSlot) * m_faceCount;
  // The block lives in 32-bit sizes; align4 of a part near 4 GB wraps, so test the unaligned size too.
  if (size > 0xFFFFFFF0u || (m_partSize > 0xFFFFFFF0u))
    throw cmnException("qzrFont::sizeNeeded", "Could not load font; uri: %ls", uri());
  m_blockSize = uint32_t(size);
  return m_blockSize;
}

bool qzrFont::loadNotify() {
  if (m_loaded) return true;  // still resident since the last reference ended
  if (m_partSize != 0 && !m_part->read(m_partSize, storage()))
    throw cmnException("qzrFont::loadNotify", "Could not load font; uri: %ls", uri());
  std::memset(storage() + m_partSize, 0, m_blockSize - m_partSize);
  m_loaded = true;
  return true;
}

void qzrFont::unloadNotify() noexcept {
  if (!m_resting) release();
}

void qzrFont::free() noexcept {
  release();
  qzrMemBlk::free();
}

void qzrFont::release() noexcept {
  m_loaded = false;
  for (auto& face : m_faces) face.reset();
  if (m_resource) {
    if (RemoveFontMemResourceEx(m_resource)) {
      m_resource = nullptr;
    } else {
      try {
        cmnErrorLog::Add(9, 6, 1, "qzrFont::unloadNotify", "RemoveFontMemResourceEx failed; err: %d", int(GetLastError()));
      } catch (...) {
        // No active log: the unload goes on.
      }
    }
  }
}

void qzrFont::pin() {
  if (!lock()) throw cmnException("qzrFont::refFace", "Could not load font; uri: %ls", uri());
  if (m_pins++ == 0) pinBlock();
}

void qzrFont::unpin() noexcept {
  if (m_pins == 0) return;
  if (--m_pins != 0) return;
  unpinBlock();
  // The manager evicts only unlocked blocks, and frees their storage without notice: unlock now, keep
  // faces and registration while the storage stays, and drop them in free() when it goes.
  m_resting = true;
  unlock();
  m_resting = false;
}

const uint8_t* qzrFont::faceDirectory(uint32_t index) const noexcept {
  if (index >= m_faceCount) return nullptr;
  uint32_t at = 0;
  if (m_collection) {
    if (12 + 4 * uint64_t(index) + 4 > m_partSize) return nullptr;
    at = be32(storage() + 12 + 4 * index);
  }
  if (uint64_t(at) + 12 > m_partSize) return nullptr;
  const uint32_t tables = be16(storage() + at + 4);
  if (uint64_t(at) + 12 + 16 * uint64_t(tables) > m_partSize) return nullptr;
  return storage() + at;
}

qzrFontFace* qzrFont::refFace(uint32_t index) {
  pin();
  if (index < m_faceCount) {
    if (!m_faces[index]) {
      const uint8_t* directory = faceDirectory(index);
      if (directory) {
        try {
          m_faces[index] = std::make_unique<qzrFontFace>(*this, storage(), m_blockSize, directory, index);
        } catch (...) {
          unpin();
          throw;  // the reader's own error
        }
      }
    }
    if (m_faces[index]) return m_faces[index].get();
  }
  unpin();
  cmnErrorLog::Add(5, 6, 2, "qzrFont::refFace", "[M2.38]: face reference %ls#%d invalid; %d faces", uri(), int(index),
                   int(m_faceCount));
  throw cmnException("qzrFont::refFace", "[M2.38]: face reference %ls#%d invalid; %d faces", uri(), int(index),
                     int(m_faceCount));
}

void qzrFont::unrefFace(qzrFontFace*& face) noexcept {
  if (!face) return;
  face = nullptr;
  unpin();
}

const char16_t* qzrFont::getLogfontName(uint32_t index) {
  pin();
  struct Unpin {
    qzrFont* font;
    ~Unpin() { font->unpin(); }
  } unpinAtEnd{this};
  if (index >= m_faceCount) return u"";
  // Only the system text path's block has name slots.
  if (m_rip->takesFontsAsTheyAre()) return m_familyNames[index].c_str();
  if (!m_resource) {
    fontNameTableRewrite();
    DWORD fonts = 0;
    m_resource = AddFontMemResourceEx(storage(), m_blockSize, nullptr, &fonts);
    if (!m_resource)
      cmnErrorLog::Add(9, 6, 1, "qzrFont::getLogfontName", "AddFontMemResourceEx failed; err: %d", int(GetLastError()));
  }
  return m_familyNames[index].c_str();
}

void qzrFont::fontNameTableRewrite() {
  uint8_t* base = storage();
  const uint32_t slots = align4(m_partSize);
  for (uint32_t i = 0; i < m_faceCount; ++i) {
    GUID guid{};
    if (FAILED(g_guidSource ? g_guidSource(&guid) : CoCreateGuid(&guid)))
      throw cmnException("qzrFont::fontNameTableRewrite", "Could not make a font name; uri: %ls", uri());
    uint8_t bytes[18] = {};  // the GUID in memory order, then two zero bytes
    bytes[0] = uint8_t(guid.Data1);
    bytes[1] = uint8_t(guid.Data1 >> 8);
    bytes[2] = uint8_t(guid.Data1 >> 16);
    bytes[3] = uint8_t(guid.Data1 >> 24);
    bytes[4] = uint8_t(guid.Data2);
    bytes[5] = uint8_t(guid.Data2 >> 8);
    bytes[6] = uint8_t(guid.Data3);
    bytes[7] = uint8_t(guid.Data3 >> 8);
    std::memcpy(bytes + 8, guid.Data4, 8);
    char16_t name[29] = u"GxFt";
    palBase64EncodeW(kNameAlphabet, bytes, sizeof bytes, name + 4);
    name[28] = 0;
    m_familyNames[i].assign(name, 28);

    // The name table: 15 records over four strings (the name in UTF-16BE, "Regular" in UTF-16BE, the
    // name and "Regular" as 8-bit characters).
    constexpr uint32_t n = 28;
    uint8_t* slot = base + slots + kNameSlot * i;
    std::memset(slot, 0, kNameSlot);
    put16(slot + 2, 15);
    put16(slot + 4, 186);
    struct Rec {
      uint16_t platform, encoding, nameId, length, offset;
    };
    const Rec recs[15] = {
        {1, 0, 1, n, 2 * n + 14},  {1, 0, 2, 7, 3 * n + 14},   {1, 0, 3, n, 2 * n + 14}, {1, 0, 4, n, 2 * n + 14},
        {1, 0, 6, n, 2 * n + 14},  {3, 1, 1, 2 * n, 0},        {3, 1, 2, 14, 2 * n},     {3, 1, 3, 2 * n, 0},
        {3, 1, 4, 2 * n, 0},       {3, 1, 6, 2 * n, 0},        {3, 0, 1, 2 * n, 0},      {3, 0, 2, 14, 2 * n},
        {3, 0, 3, 2 * n, 0},       {3, 0, 4, 2 * n, 0},        {3, 0, 6, 2 * n, 0},
    };
    for (uint32_t r = 0; r < 15; ++r) {
      uint8_t* p = slot + 6 + 12 * r;
      put16(p, recs[r].platform);
      put16(p + 2, recs[r].encoding);
      put16(p + 4, 0);
      put16(p + 6, recs[r].nameId);
      put16(p + 8, recs[r].length);
      put16(p + 10, recs[r].offset);
    }
    static const char16_t regular[] = u"Regular";
    uint8_t* s = slot + 186;
    for (uint32_t k = 0; k < n; ++k) put16(s + 2 * k, name[k]);
    for (uint32_t k = 0; k < 7; ++k) put16(s + 2 * n + 2 * k, regular[k]);
    for (uint32_t k = 0; k < n; ++k) s[2 * n + 14 + k] = uint8_t(name[k]);
    for (uint32_t k = 0; k < 7; ++k) s[3 * n + 14 + k] = uint8_t(regular[k]);

    uint32_t sum = 0;
    for (uint32_t w = 0; w < kNameSlot / 4; ++w) sum += be32(slot + 4 * w);

    // Point the face's 'name' record at the slot; the file's checksum adjustment no longer holds.
    const uint8_t* directory = faceDirectory(i);
    if (!directory) continue;  // refFace refuses such a face; its name is never asked for by a strike
    uint8_t* dir = base + (directory - base);
    const uint32_t tables = be16(dir + 4);
    for (uint32_t t = 0; t < tables; ++t) {
      uint8_t* rec = dir + 12 + 16 * t;
      if (std::memcmp(rec, "name", 4) == 0) {
        put32(rec + 4, sum);
        put32(rec + 8, slots + kNameSlot * i);
        put32(rec + 12, kNameSlot);
      } else if (std::memcmp(rec, "head", 4) == 0) {
        const uint32_t head = be32(rec + 8);
        if (uint64_t(head) + 12 <= m_partSize) put32(base + head + 8, 0);
      }
    }
  }
}
