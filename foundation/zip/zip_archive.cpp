#include "foundation/zip/zip_archive.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/core/checked.h"
#include "foundation/zip/zip_io.h"
#include "foundation/zip/zip_records.h"
#include "foundation/zip/zip_report.h"
#include "foundation/zip/zip_streams.h"

namespace {

constexpr uint32_t kEndSearch = 65535 + 22;  // the longest comment plus the end record
constexpr uint64_t kReserveCap = uint64_t(1) << 20;  // members the index is sized for ahead of reading them

uint32_t le32(const unsigned char* p) noexcept {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Peeks the next record signature; false when the stream fails or fewer than 4 bytes remain.
bool peekSignature(cmnStream* s, uint32_t& signature) noexcept {
    unsigned char b[4];
    uint32_t got = 0;
    if (!s->peek(b, 4, got) || got < 4) return false;
    signature = le32(b);
    return true;
}

}  // namespace

namespace {

inline unsigned char foldByte(char c) noexcept {
    const auto b = static_cast<unsigned char>(c);
    return b >= 'A' && b <= 'Z' ? b + 32 : b;
}

// ".piece" at the end of a name, in any case: the suffix of every piece of an interleaved part.
bool isPieceName(const char* name, size_t n) noexcept {
    static const char kSuffix[] = ".piece";
    constexpr size_t k = sizeof kSuffix - 1;
    if (n < k) return false;
    // From the last letter back: most names differ there at once.
    for (size_t i = k; i-- > 0;)
        if (foldByte(name[n - k + i]) != kSuffix[i]) return false;
    return true;
}

// The length of the part name a first piece belongs to ("a/b" of "a/b/[0].piece" or "a/b/[0].LAST.piece"),
// or SIZE_MAX for any other name.
size_t firstPieceBase(const char* name, size_t n) noexcept {
    for (const char* suffix : {"/[0].piece", "/[0].last.piece"}) {
        const size_t k = std::strlen(suffix);
        if (n >= k && opcZipMember::nameEqual(name + n - k, suffix, k)) return n - k;
    }
    return SIZE_MAX;
}

}  // namespace

// Length, last letter and middle letter, case folded: a cheap screen in front of the keyed hash. A
// crafted archive can fill every shape, which only sends searches on to the hash.
uint8_t opcZipHash::nameShape(std::string_view name) noexcept {
    if (name.empty()) return 0;
    return nameShape(name.size(), static_cast<unsigned char>(name.back()),
                     static_cast<unsigned char>(name[name.size() / 2]));
}

uint8_t opcZipHash::nameShape(size_t length, unsigned char last, unsigned char middle) noexcept {
    if (length == 0) return 0;
    return uint8_t(length * 31 + foldByte(char(last)) + 7 * foldByte(char(middle)));
}

// Counts the name's first `length` bytes into (step 1) or out of (step -1) a count of names by hash,
// and one by shape.
void opcZipHash::countName(NameCounts& counts, const char* name, size_t length, int step) {
    const std::string_view counted(name, length);
    const uint32_t h = uint32_t(cmnKeyedHashA(counted, true));
    uint32_t& shapes = counts.shapes[nameShape(counted)];
    if (step > 0) {
        ++counts.hashes[h];
        ++shapes;
    } else if (auto it = counts.hashes.find(h); it != counts.hashes.end()) {
        if (--it->second == 0) counts.hashes.erase(it);
        if (shapes > 0) --shapes;
    }
}

bool opcZipHash::NameCounts::mayHold(std::string_view name) const noexcept {
    return !hashes.empty() && shapes[nameShape(name)] != 0 && hashes.count(uint32_t(cmnKeyedHashA(name, true))) != 0;
}

void opcZipHash::countFirstPiece(const char* name, size_t length, int step) {
    const size_t base = firstPieceBase(name, length);
    if (base != SIZE_MAX) countName(m_firstPieces, name, base, step);
}

bool opcZipHash::mayHoldFirstPieceOf(std::string_view name) const noexcept { return m_firstPieces.mayHold(name); }

bool opcZipHash::mayHoldFirstPieceOf(const char16_t* name, size_t length) const noexcept {
    // No member name holds a unit above 0xFF, a piece's no more than another's.
    if (m_firstPieces.hashes.empty()) return false;
    if (length > 0) {
        const char16_t last = name[length - 1], middle = name[length / 2];
        if (last > 0xFF || middle > 0xFF) return false;
        if (m_firstPieces.shapes[nameShape(length, static_cast<unsigned char>(last),
                                           static_cast<unsigned char>(middle))] == 0)
            return false;
    }
    // Part names are narrowed on the stack; one too long for that (rare) is answered "may".
    char narrow[256];
    if (length >= sizeof narrow) return true;
    for (size_t i = 0; i < length; ++i) {
        if (name[i] > 0xFF) return false;
        narrow[i] = char(name[i]);
    }
    return m_firstPieces.mayHold(std::string_view(narrow, length));
}

namespace {

// The length of the folder ("a/_rels" of "a/_rels/b.rels") when a name's last folder is "_rels" (in any
// case), or SIZE_MAX.
size_t relsFolderLength(const char* name, size_t length) noexcept {
    const char* slash = static_cast<const char*>(memrchr(name, '/', length));
    if (!slash) return SIZE_MAX;
    const size_t folder = size_t(slash - name);
    static const char kRels[] = "_rels";
    const size_t k = sizeof kRels - 1;
    if (folder < k || (folder > k && name[folder - k - 1] != '/')) return SIZE_MAX;
    for (size_t i = 0; i < k; ++i) {
        const char c = name[folder - k + i];
        if ((c >= 'A' && c <= 'Z' ? char(c + 32) : c) != kRels[i]) return SIZE_MAX;
    }
    return folder;
}

}  // namespace

void opcZipHash::countRelsFolder(const char* name, size_t length, int step) {
    const size_t folder = relsFolderLength(name, length);
    if (folder != SIZE_MAX) countName(m_relsFolders, name, folder, step);
}

bool opcZipHash::relsFolderEmpty(const char* name, size_t length) const noexcept {
    const size_t folder = relsFolderLength(name, length);
    return folder != SIZE_MAX && !m_relsFolders.mayHold(std::string_view(name, folder));
}

bool opcZip::mayHoldPiecesOf(const char16_t* name) const noexcept {
    if (!(m_flags & flagComplete) || !name) return true;
    if (m_hash.pieces() == 0) return false;
    return m_hash.mayHoldFirstPieceOf(name, std::char_traits<char16_t>::length(name));
}

bool opcZip::relationshipsAbsent(const char16_t* name, size_t length) const noexcept {
    if (!(m_flags & flagComplete) || (m_flags & flagWriting) || !m_stream || !name) return false;
    static constexpr char kFolder[] = "_rels/", kSuffix[] = ".rels";
    constexpr size_t kFolderLength = sizeof kFolder - 1, kSuffixLength = sizeof kSuffix - 1;
    // "<folder>/_rels/<file>.rels" narrowed on the stack; a name too long for that (rare) is answered "may".
    char narrow[256];
    if (length >= sizeof narrow - kFolderLength - kSuffixLength) return false;
    size_t folder = length;
    while (folder > 0 && name[folder - 1] != u'/') --folder;
    // No member name holds a unit above 0xFF.
    if (cmnNarrowLatin1(name, folder, narrow) != folder) return true;
    std::memcpy(narrow + folder, kFolder, kFolderLength);
    // The "_rels" folder beside the part holds no member: the part's relationships are no plain member.
    const bool folderEmpty = !m_hash.mayHoldRelsFolder(std::string_view(narrow, folder + kFolderLength - 1));
    if (folderEmpty && m_hash.pieces() == 0) return true;
    const size_t file = length - folder;
    if (cmnNarrowLatin1(name + folder, file, narrow + folder + kFolderLength) != file) return true;
    const size_t total = folder + kFolderLength + file + kSuffixLength;
    std::memcpy(narrow + total - kSuffixLength, kSuffix, sizeof kSuffix);  // with the terminator
    if (!folderEmpty && m_hash.find(narrow, total)) return false;
    return m_hash.pieces() == 0 || !m_hash.mayHoldFirstPieceOf(std::string_view(narrow, total));
}

size_t opcZipHash::probe(uint32_t hash, const char* name, size_t length, bool* found) const noexcept {
    const size_t mask = m_slots.size() - 1;
    size_t firstRemoved = SIZE_MAX;
    for (size_t i = size_t(hash) & mask;; i = (i + 1) & mask) {
        const Slot& s = m_slots[i];
        if (s.position >= kRemoved) {
            if (s.position == kFree) {
                *found = false;
                return firstRemoved != SIZE_MAX ? firstRemoved : i;
            }
            if (firstRemoved == SIZE_MAX) firstRemoved = i;
            continue;
        }
        const Entry& e = m_order[s.position];
        if (s.hash == hash && e.length == length && opcZipMember::nameEqual(e.name, name, length)) {
            *found = true;
            return i;
        }
    }
}

void opcZipHash::rehash(size_t capacity) {
    std::vector<Slot> slots(capacity);
    size_t kept = 0;
    size_t cursor = SIZE_MAX;
    for (size_t i = 0; i < m_order.size(); ++i) {
        if (i == m_cursor) cursor = kept;
        if (m_order[i].member) m_order[kept++] = m_order[i];
    }
    m_order.resize(kept);
    m_cursor = cursor != SIZE_MAX ? cursor : kept;
    const size_t mask = capacity - 1;
    for (size_t position = 0; position < kept; ++position) {
        const uint32_t hash = uint32_t(m_order[position].member->indexHash());
        size_t i = size_t(hash) & mask;
        while (slots[i].position != kFree) i = (i + 1) & mask;
        slots[i] = Slot{hash, uint32_t(position)};
    }
    m_slots.swap(slots);
    m_removed = 0;
    m_gaps = 0;
}

bool opcZipHash::reserve(size_t count) noexcept {
    if (count > kMaxMembers) return false;
    try {
        if (2 * (count + 1) > m_slots.size()) {
            size_t capacity = m_slots.empty() ? 64 : m_slots.size();
            while (2 * (count + 1) > capacity) capacity *= 2;
            rehash(capacity);
        }
        m_order.reserve(count);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

opcZipMember* opcZipHash::find(const char* name, size_t length) const noexcept {
    if (m_live == 0) return nullptr;
    if (m_cursor < m_order.size()) {
        const Entry& next = m_order[m_cursor];
        if (next.member && next.length == length && opcZipMember::nameEqual(next.name, name, length)) {
            advanceCursor(m_cursor + 1);
            return next.member;
        }
    }
    if ((m_pieces == 0 && isPieceName(name, length)) || relsFolderEmpty(name, length)) return nullptr;
    bool found = false;
    const size_t i = probe(uint32_t(opcZipMember::nameIndexHash(name)), name, length, &found);
    if (!found) return nullptr;
    const size_t position = m_slots[i].position;
    advanceCursor(position + 1);
    return m_order[position].member;
}

opcZipMember* opcZipHash::findNext(const char16_t* name) const noexcept {
    if (m_cursor >= m_order.size()) return nullptr;
    const Entry& next = m_order[m_cursor];
    if (!next.member) return nullptr;
    const auto* bytes = reinterpret_cast<const unsigned char*>(next.name);
    const size_t n = next.length;
    // Names asked for are mostly spelled as stored: the units are compared as they are first. A unit
    // above 0xFF, or the wanted name's terminator, matches no byte of a member name.
    size_t i = 0;
    while (i < n && name[i] == bytes[i]) ++i;
    for (; i < n; ++i) {
        const char16_t c = name[i];
        if (c != bytes[i] && (c > 0xFF || foldByte(char(c)) != foldByte(char(bytes[i])))) return nullptr;
    }
    if (name[next.length] != 0) return nullptr;
    advanceCursor(m_cursor + 1);
    return next.member;
}

bool opcZipHash::add(opcZipMember* member) {
    if (m_order.size() >= kMaxMembers) throw std::bad_alloc();
    // At most half the slots in use, removed ones counted, so every probe run ends at a free slot soon;
    // and no more gaps in the order than members, so that it stays as long as the archive.
    if (2 * (m_live + m_removed + 1) > m_slots.size() || m_gaps > m_live + 64) {
        // Grown to a quarter full at most, so adding goes on a while before the next rehash; one that
        // only sweeps removed slots out keeps the size.
        size_t capacity = m_slots.empty() ? 64 : m_slots.size();
        while (4 * (m_live + 1) > capacity) capacity *= 2;
        rehash(capacity);
    }
    uint32_t bucket = 0;
    const uint32_t hash = uint32_t(member->indexHash(&bucket));
    const size_t length = member->nameLength();
    bool found = false;
    const size_t i = probe(hash, member->name(), length, &found);
    if (found) return false;
    m_order.reserve(m_order.size() + 1);
    const bool piece = isPieceName(member->name(), length);
    if (piece) countFirstPiece(member->name(), length, 1);
    try {
        countRelsFolder(member->name(), length, 1);
    } catch (...) {
        if (piece) countFirstPiece(member->name(), member->nameLength(), -1);
        throw;
    }
    Slot& s = m_slots[i];
    if (s.position == kRemoved) --m_removed;
    s.hash = hash;
    s.position = uint32_t(m_order.size());
    m_order.push_back(Entry{member, member->name(), length});
    ++m_live;
    if (piece) ++m_pieces;
    Base::insertHashed(member, bucket);
    return true;
}

void opcZipHash::removeMember(opcZipMember* member) noexcept {
    if (m_live == 0 || !member) return;
    bool found = false;
    const size_t i = probe(uint32_t(member->indexHash()), member->name(), member->nameLength(), &found);
    if (!found || m_order[m_slots[i].position].member != member) return;
    m_order[m_slots[i].position] = Entry{nullptr, nullptr, 0};
    m_slots[i].position = kRemoved;
    --m_live;
    ++m_removed;
    ++m_gaps;
    // A count left standing when this fails only sends later searches the long way.
    try {
        countRelsFolder(member->name(), member->nameLength(), -1);
    } catch (const std::exception&) {
    }
    if (isPieceName(member->name(), member->nameLength())) {
        try {
            countFirstPiece(member->name(), member->nameLength(), -1);
        } catch (const std::exception&) {
        }
        --m_pieces;
    }
    Base::removeHashed(member, opcZipMember::nameHash(member->name(), member->nameLength()));
}

void opcZipHash::clear() noexcept {
    // The members go in the order they were added, which is the order they lie in memory, rather
    // than chain by chain.
    Base::forgetNodes();
    for (const Entry& e : m_order) opcZipMember::dispose(e.member);
    std::vector<Entry>().swap(m_order);
    std::vector<Slot>().swap(m_slots);
    m_cursor = 0;
    m_live = m_removed = m_gaps = m_pieces = 0;
    m_firstPieces.clear();
    m_relsFolders.clear();
    m_store.release();
}

bool opcZipNarrowName(const char16_t* name, char* out, size_t capacity) noexcept {
    size_t i = 0;
    for (; name[i]; ++i) {
        if (name[i] > 0xFF || i + 1 >= capacity) return false;
        out[i] = char(name[i]);
    }
    if (capacity == 0) return false;
    out[i] = '\0';
    return true;
}

opcZip::opcZip(cmnStream* stream, uint32_t mode, const opcZipOptions& options)
    : m_options(options), m_hash(kBuckets, "opcZip::opcZip") {
    if (!open(stream, mode)) throw cmnException("opcZip::opcZip", "Failed to open archive");
}

void opcZip::InflaterEnd::operator()(z_stream* state) const noexcept {
    inflateEnd(state);
    delete state;
}

void opcZip::inflaterGive(z_stream* state) noexcept {
    if (!state) return;
    if (!m_inflater && inflateReset(state) == Z_OK) {
        // The reset leaves the buffer pointers, which point into the giving stream's blocks.
        state->next_in = nullptr;
        state->avail_in = 0;
        state->next_out = nullptr;
        state->avail_out = 0;
        m_inflater.reset(state);
        return;
    }
    InflaterEnd()(state);
}

opcZip::~opcZip() {
    if (m_stream) close();
    m_list.clear();
    m_hash.clear();
    if (m_backing) m_backing->release();
    delete m_spareStored;
    delete m_spareDeflate;
}

void opcZip::deflateSpareKeep(opcZipStreamDeflate* stream) noexcept {
    if (!stream) return;
    if (m_spareDeflate) delete stream;
    else m_spareDeflate = stream;
}

void opcZip::storedSpareKeep(opcZipStreamStored* stream) noexcept {
    if (!stream) return;
    if (m_spareStored) delete stream;
    else m_spareStored = stream;
}

bool opcZip::open(cmnStream* stream, uint32_t mode) {
    if (m_stream || !stream) return false;
    if ((mode & modeRead) && !(stream->accessMode() & cmnStream::accessRead)) return false;
    if ((mode & modeWrite) && !(stream->accessMode() & cmnStream::accessWrite)) return false;
    stream->retain();
    m_stream = stream;
    m_highest = 0;
    if (!(mode & modeRead)) {
        m_flags |= flagWriting;
        return true;
    }
    if (stream->hasFlag(cmnStream::flagRandomAccess) && !centralDirLoad(m_hash, -1)) {
        zip::warn("opcZip::open", "Failed to load central directory from archive stream");
        m_hash.clear();
        m_stream->release();
        m_stream = nullptr;
        return false;
    }
    if (!backingDistribute()) {
        try {
            m_backing = new cmnFileTempStream();
        } catch (const std::exception&) {
            m_hash.clear();
            m_stream->release();
            m_stream = nullptr;
            return false;
        }
    }
    return true;
}

int64_t opcZip::centralDirLocate(uint64_t* records) {
    static const char* const kSource = "opcZip::centralDirLocate";
    const int64_t size = m_stream->seek(0, cmnStream::seekEnd);
    if (size < 0) return -1;
    const uint32_t n = uint32_t(std::min<int64_t>(size, kEndSearch));
    if (n < 22) return -1;
    const int64_t base = size - n;
    std::unique_ptr<unsigned char[]> tail(new unsigned char[n]);
    if (!zip::seekExact(m_stream, base) || !zip::readExact(m_stream, tail.get(), n)) return -1;
    for (int64_t i = int64_t(n) - 22; i >= 0; --i) {
        if (le32(tail.get() + i) != zip::sigEnd) continue;
        uint64_t end[zip::eCount];
        if (!zip::recordRead(zip::kEndRecord, {reinterpret_cast<const std::byte*>(tail.get() + i), size_t(n - i)}, end))
            continue;
        if (base + i + 22 + int64_t(end[zip::eCommentLen]) != size) continue;
        // No more records than central records of the least size fit before the end record.
        auto claim = [&](uint64_t entries, uint64_t offset) {
            if (!records) return;
            const uint64_t at = uint64_t(base + i);
            *records = offset < at ? std::min<uint64_t>(entries, (at - offset) / 46) : 0;
        };
        if (end[zip::eDirOffset] != zip::kZip64Mark32 && end[zip::eEntries] != zip::kZip64Mark16) {
            claim(end[zip::eEntries], end[zip::eDirOffset]);
            return int64_t(end[zip::eDirOffset]);
        }
        // Zip64: the locator lies just before the end record.
        const int64_t at = base + i - 20;
        std::byte locator[20];
        uint64_t loc[zip::kCount];
        if (at < 0 || !zip::seekExact(m_stream, at) || !zip::readExact(m_stream, locator, sizeof locator) ||
            !zip::recordRead(zip::kLocatorRecord, locator, loc))
            return -1;
        std::byte record[56];
        uint64_t z[zip::zCount];
        if (loc[zip::kZip64EndOffset] > uint64_t(std::numeric_limits<int64_t>::max()) ||
            !zip::seekExact(m_stream, int64_t(loc[zip::kZip64EndOffset])) ||
            !zip::readExact(m_stream, record, sizeof record)) {
            zip::warn(kSource, "Could not read Zip64End; sz: %t, err: %u", 56, m_stream->lastError());
            return -1;
        }
        if (!zip::recordRead(zip::kZip64EndRecord, record, z)) {
            zip::warn(kSource, "Signature mismatch on Zip64End; sig: 0x%08X", uint32_t(z[zip::zSig]));
            return -1;
        }
        const uint64_t offset = end[zip::eDirOffset] == zip::kZip64Mark32 ? z[zip::zDirOffset] : end[zip::eDirOffset];
        if (offset > uint64_t(std::numeric_limits<int64_t>::max())) return -1;
        claim(z[zip::zEntries], offset);
        return int64_t(offset);
    }
    return -1;
}

void opcZip::memberAdd(opcZipHash& hash, opcZipMember* member) {
    bool added = false;
    try {
        added = hash.add(member);
    } catch (...) {
        opcZipMember::dispose(member);
        throw;
    }
    if (!added) {
        std::string name(member->name());
        opcZipMember::dispose(member);
        zip::fatal("opcZip::_memberAdd", "Duplicate archive members not allowed; nm: %s", name);
    }
}

bool opcZip::centralDirLoad(opcZipHash& hash, int64_t offset) {
    static const char* const kSource = "opcZip::centralDirLoad";
    struct Done {
        uint32_t& flags;
        ~Done() { flags |= flagComplete; }
    } done{m_flags};
    try {
        if (offset == -1) {
            uint64_t records = 0;
            offset = centralDirLocate(&records);
            if (offset < 0) return false;
            // A hint only (capped, since the end record may lie): without the room, adding grows the index.
            hash.reserve(size_t(std::min<uint64_t>(records, kReserveCap)));
        }
        if (!zip::seekExact(m_stream, offset)) return false;
        m_highest = offset;
        auto position = [&] { return uint64_t(m_stream->tell()); };
        auto peekNext = [&](const char* message, uint32_t& sig) {
            if (!peekSignature(m_stream, sig)) throw cmnException(kSource, message, position(), m_stream->lastError());
        };
        uint32_t sig = 0;
        peekNext("Failed to peek archive record signature; offset: %lu, err: %d", sig);
        while (sig == zip::sigCentral) {
            memberAdd(hash, opcZipMember::create(this, m_stream, hash.store()));
            peekNext("Failed to peek archive record signature; offset: %lu, err: %d", sig);
        }
        if (sig == zip::sigDigitalSignature) {
            std::byte head[6];
            uint64_t g[zip::gCount];
            if (!zip::readExact(m_stream, head, sizeof head) || !zip::recordRead(zip::kSignatureRecord, head, g) ||
                !zip::skipForward(m_stream, g[zip::gSize]))
                throw cmnException(kSource, "Failed to skip digital signature; offset: %lu, err: %d", position(),
                                   m_stream->lastError());
            peekNext("Failed to peek archive record signature; offset: %lu, err: %d", sig);
        }
        bool zip64 = false;
        if (sig == zip::sigZip64End) {
            zip64 = true;
            std::byte record[56];
            uint64_t z[zip::zCount];
            if (!zip::readExact(m_stream, record, sizeof record) || !zip::recordRead(zip::kZip64EndRecord, record, z))
                throw cmnException(kSource, "Failed to read 64b directory end record; offset: %lu, err: %d",
                                   position(), m_stream->lastError());
            if (z[zip::zEntries] != hash.count())
                throw cmnException(kSource, "Mismatch between 64b end record count(%lu) and actual(%u)",
                                   z[zip::zEntries], hash.count());
            if (z[zip::zDirOffset] != uint64_t(offset))
                throw cmnException(kSource, "Mismatch between 64b end record directory offset(%lu) and actual(%lu)",
                                   z[zip::zDirOffset], offset);
            if (z[zip::zRecordSize] < 44 || !zip::skipForward(m_stream, z[zip::zRecordSize] - 44))
                throw cmnException(kSource, "Failed to seek past 64b end record; offset: %lu, err: %d", position(),
                                   m_stream->lastError());
            std::byte locator[20];
            uint64_t loc[zip::kCount] = {};
            if (!zip::readExact(m_stream, locator, sizeof locator))
                throw cmnException(kSource, "Failed to read 64b end location record; offset: %lu, err: %d",
                                   position(), m_stream->lastError());
            if (!zip::recordRead(zip::kLocatorRecord, locator, loc))
                throw cmnException(kSource, "Expected record encountered looking for 64b end location; sig: 0x%08X, "
                                   "offset: %lu", uint32_t(loc[zip::kSig]), position());
            peekNext("Failed to peek record signature; offset: %lu, err: %d", sig);
        }
        if (sig != zip::sigEnd)
            throw cmnException(kSource, "Unexpected record while looking for directory end; sig: 0x%08X, offset: %lu",
                               sig, position());
        std::byte record[22];
        uint64_t e[zip::eCount];
        if (!zip::readExact(m_stream, record, sizeof record) || !zip::recordRead(zip::kEndRecord, record, e))
            throw cmnException(kSource, "Failed to read directory end record; offset: %lu, err: %d", position(),
                               m_stream->lastError());
        if (!zip64) {
            if (e[zip::eEntries] != hash.count())
                throw cmnException(kSource, "Mismatch between end record count(%lu) and actual(%u)", e[zip::eEntries],
                                   hash.count());
            if (e[zip::eDirOffset] != uint64_t(offset))
                throw cmnException(kSource, "Mismatch between end record directory offset(%lu) and actual(%lu)",
                                   e[zip::eDirOffset], offset);
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

opcZipMember* opcZip::lookup(const char* const* names, const size_t* lengths, uint32_t count,
                             uint32_t* index) noexcept {
    for (uint32_t i = 0; i < count; ++i) {
        if (!names[i]) continue;
        if (opcZipMember* m = m_hash.find(names[i], lengths[i])) {
            if (index) *index = i;
            return m;
        }
    }
    if (index) *index = count;
    return nullptr;
}

void opcZip::memberStreamClosed(opcZipMember* member) noexcept {
    if (m_writer == member) m_writer = nullptr;
    if (m_active != member || !m_stream) return;
    const int64_t at = m_stream->tell();
    if (at >= 0) m_highest = at;
    m_active = nullptr;
}

void opcZip::memberWriteFailed(opcZipMember* member) noexcept {
    auto it = std::find(m_list.begin(), m_list.end(), member);
    if (it != m_list.end()) m_list.erase(it);
}

cmnStream* opcZip::memberOpen(const char16_t* const* names, uint32_t count, uint32_t access, uint32_t* index,
                              int32_t limit) {
    static const char* const kSource = "opcZip::memberOpen";
    if (m_flags & flagWriting)
        throw cmnException(kSource, "Archive opened for writing only; nm: %ls, ucnt: %u",
                           count ? names[0] : u"", count);
    opcZipMember* m = memberFind(names, count, index, access, limit);
    if (!m) return nullptr;
    if ((access & opcZipMember::accessRandom) && m->m_method != 0 && !(m->m_flags & opcZipMember::flagBackedDecoded) &&
        !m->backingStore(true))
        throw cmnException(kSource, "Failed to backing store member for random access; nm: %s", m->name());
    cmnStream* s = m->openStream(access, false, false, true);
    if (!s) throw cmnException(kSource, "Could not open member stream; nm: %s", m->name());
    return s;
}

cmnStream* opcZip::memberCreate(const char16_t* name, bool compress, bool descriptor) {
    if (!(m_flags & flagWriting) || !m_stream || m_writer) return nullptr;
    char narrow[opcZipMember::kMaxName];
    if (!opcZipNarrowName(name, narrow, sizeof narrow)) {
        zip::warn("opcZip::memberCreate", "WideCharString could not be converted; str: %s", name);
        return nullptr;
    }
    opcZipMember* m = nullptr;
    try {
        m = new opcZipMember(this, narrow, m_stream);
        memberAdd(m_hash, m);
    } catch (const std::exception&) {
        return nullptr;  // memberAdd deleted a duplicate
    }
    cmnStream* s = m->openStream(opcZipMember::accessWrite, compress, descriptor, false);
    if (!s) {
        m_hash.removeMember(m);
        opcZipMember::dispose(m);
        return nullptr;
    }
    m_list.push_back(m);
    m_writer = m;
    return s;
}

bool opcZip::memberCopy(opcZip* source, const char16_t* sourceName, const char16_t* newName, bool compress,
                        bool descriptor) {
    static const char* const kSource = "opcZip::memberCopy";
    if (!source || !sourceName || !m_stream || m_writer) return false;
    try {
        uint32_t index = 0;
        opcZipMember* src = source->_memberFind(&sourceName, 1, &index, -1);
        if (!src) return false;
        const char16_t* wide = newName ? newName : sourceName;
        char narrow[opcZipMember::kMaxName];
        if (!opcZipNarrowName(wide, narrow, sizeof narrow)) {
            zip::warn(kSource, "WideCharString could not be converted; str: %s", wide);
            return false;
        }
        if (m_hash.find(narrow))
            zip::fatal("opcZip::_memberAdd", "Duplicate archive members not allowed; nm: %s", narrow);
        std::unique_ptr<opcZipMember> m(new opcZipMember(this, narrow, m_stream));
        m->m_version = src->m_version;
        m->m_date = src->m_date;
        m->m_time = src->m_time;
        bool ok = false;
        if (src->m_compSize != 0 && src->needsInflate() == compress) {
            m->m_size = src->m_size;
            m->m_compSize = src->needsInflate() ? src->m_compSize : src->m_size;
            m->m_crc = src->m_crc;
            m->m_method = compress ? 8 : 0;
            cmnStream* in = src->stream();
            if (!in || !in->resume()) return false;
            ok = (src->m_dataOffset >= 0 || src->readLocalRecord()) && zip::seekExact(in, src->m_dataOffset);
            if (ok) {
                m->m_localOffset = m_stream->tell();
                ok = m->m_localOffset >= 0 && m->writeLocalRecord(m_stream);
                m->m_dataOffset = m_stream->tell();
                ok = ok && m_stream->copyFrom(in, m->m_compSize, 0x8000);
            }
            in->suspend();
        } else {
            cmnStream* in = src->openStream(9, false, false, true);
            if (!in) return false;
            cmnStream* out = m->openStream(opcZipMember::accessWrite, compress, descriptor, false);
            ok = out && out->copyFrom(in, 0, 0x8000);
            ok = in->close() && ok;
            if (out) ok = out->close() && ok;
            in->release();
            if (out) out->release();
        }
        if (!ok) return false;
        opcZipMember* added = m.release();
        memberAdd(m_hash, added);
        if (m_flags & flagWriting) m_list.push_back(added);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool opcZip::commentSet(const void* bytes, uint32_t count) {
    std::unique_ptr<std::byte[]> copy;
    if (count) {
        copy.reset(new (std::nothrow) std::byte[count]);
        if (!copy) return false;
        std::memcpy(copy.get(), bytes, count);
    }
    m_comment = std::move(copy);
    m_commentLength = count;
    return true;
}

bool opcZip::writeDirectory() {
    const int64_t start = m_stream->tell();
    if (start < 0) return false;
    for (opcZipMember* m : m_list)
        if (!m->centralRecordWrite(m_stream)) return false;
    const int64_t end = m_stream->tell();
    if (end < start) return false;
    const uint64_t size = uint64_t(end - start);
    const uint64_t count = m_list.size();
    const bool z64 = count >= zip::kZip64Mark16 || size >= zip::kZip64Mark32 || uint64_t(start) >= zip::kZip64Mark32;
    if (z64) {
        uint64_t z[zip::zCount] = {zip::sigZip64End, 44, 45, 45, 0, 0, count, count, size, uint64_t(start)};
        std::byte record[56];
        zip::recordWrite(zip::kZip64EndRecord, z, record);
        uint64_t loc[zip::kCount] = {zip::sigZip64Locator, 0, uint64_t(end), 1};
        std::byte locator[20];
        zip::recordWrite(zip::kLocatorRecord, loc, locator);
        if (!zip::writeAll(m_stream, record, sizeof record) || !zip::writeAll(m_stream, locator, sizeof locator))
            return false;
    }
    const uint64_t entries = z64 ? zip::kZip64Mark16 : count;
    uint64_t e[zip::eCount] = {zip::sigEnd, 0, 0, entries, entries, z64 ? zip::kZip64Mark32 : size,
                               z64 ? zip::kZip64Mark32 : uint64_t(start), m_commentLength};
    std::byte record[22];
    zip::recordWrite(zip::kEndRecord, e, record);
    if (!zip::writeAll(m_stream, record, sizeof record)) return false;
    return m_commentLength == 0 || zip::writeAll(m_stream, m_comment.get(), m_commentLength);
}

bool opcZip::close() {
    bool ok = true;
    if ((m_flags & flagWriting) && !(m_flags & flagComplete) && m_stream) {
        try {
            ok = writeDirectory();
        } catch (const std::exception&) {
            ok = false;
        }
    }
    m_active = nullptr;
    m_writer = nullptr;
    m_list.clear();
    m_hash.clear();
    if (m_backing) {
        m_backing->close();
        m_backing->release();
        m_backing = nullptr;
    }
    if (m_stream) m_stream->release();
    m_stream = nullptr;
    m_comment.reset();
    m_commentLength = 0;
    m_flags = 0;
    m_highest = 0;
    return ok;
}
