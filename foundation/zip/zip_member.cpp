#include "foundation/zip/zip_member.h"

#include <cstring>
#include <memory>
#include <ctime>

#include "foundation/core/checked.h"
#include "foundation/core/keyed_hash.h"
#include "foundation/core/ref.h"
#include "foundation/zip/zip_archive.h"
#include "foundation/zip/zip_io.h"
#include "foundation/zip/zip_member_store.h"
#include "foundation/zip/zip_records.h"
#include "foundation/zip/zip_report.h"
#include "foundation/zip/zip_streams.h"

namespace {

unsigned char lowerByte(unsigned char c) noexcept { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

bool needsZip64(uint64_t value) noexcept { return value >= zip::kZip64Mark32; }

void dosNow(uint16_t& date, uint16_t& time) noexcept {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    const int year = t.tm_year + 1900 < 1980 ? 1980 : t.tm_year + 1900;
    date = uint16_t(((year - 1980) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
    time = uint16_t((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
}

}  // namespace

uint32_t opcZipMember::nameHash(const char* name) noexcept { return nameHash(name, std::strlen(name)); }

uint32_t opcZipMember::nameHash(const char* name, size_t n) noexcept {
    // h = h * 33 + lower(c) from 5381, taken four bytes a step (h * 33^4 plus each byte's term), which
    // gives the same sums without one long chain of multiplies.
    // The four bytes of a step are folded at once: a byte from 'A' to 'Z' (high bit clear) gets 0x20.
    const auto* p = reinterpret_cast<const unsigned char*>(name);
    uint32_t h = 5381;
    size_t i = 0;
    for (; n - i >= 4; i += 4) {
        const uint32_t w = uint32_t(p[i]) | uint32_t(p[i + 1]) << 8 | uint32_t(p[i + 2]) << 16 | uint32_t(p[i + 3]) << 24;
        const uint32_t low7 = w & 0x7F7F7F7Fu;
        const uint32_t upper = (low7 + 0x3F3F3F3Fu) & ~(low7 + 0x25252525u) & ~w & 0x80808080u;
        const uint32_t f = w | (upper >> 2);
        h = h * 1185921u + (f & 0xFF) * 35937u + ((f >> 8) & 0xFF) * 1089u + ((f >> 16) & 0xFF) * 33u + (f >> 24);
    }
    for (; i < n; ++i) h = h * 33 + lowerByte(p[i]);
    return h;
}

int opcZipMember::nameCompare(const char* a, const char* b) noexcept {
    // Names asked for are mostly spelled as stored: the library's comparison settles those at once.
    if (std::strcmp(a, b) == 0) return 0;
    auto* p = reinterpret_cast<const unsigned char*>(a);
    auto* q = reinterpret_cast<const unsigned char*>(b);
    for (;; ++p, ++q) {
        const int d = int(lowerByte(*p)) - int(lowerByte(*q));
        if (d != 0 || *p == 0) return d;
    }
}

bool opcZipMember::nameEqual(const char* a, const char* b, size_t length) noexcept {
    if (std::memcmp(a, b, length) == 0) return true;
    auto* p = reinterpret_cast<const unsigned char*>(a);
    auto* q = reinterpret_cast<const unsigned char*>(b);
    for (size_t i = 0; i < length; ++i)
        if (lowerByte(p[i]) != lowerByte(q[i])) return false;
    return true;
}

uint64_t opcZipMember::nameIndexHash(const char* name) noexcept { return cmnKeyedHashA(name, true); }

uint64_t opcZipMember::indexHash(uint32_t* bucket) const noexcept {
    if (m_indexHashKnown) {
        *bucket = nameHash(name(), nameLength());
        return m_indexHash;
    }
    m_indexHash = cmnKeyedHashFoldA(std::string_view(name(), nameLength()), bucket);
    m_indexHashKnown = true;
    return m_indexHash;
}

uint64_t opcZipMember::nameIndexHash(const char* name, size_t length) noexcept {
    return cmnKeyedHashA(std::string_view(name, length), true);
}

opcZipMember::opcZipMember(opcZip* archive, cmnStream* stream, opcZipMemberStore* store) : m_archive(archive) {
    setStream(stream);
    try {
        unsigned char sig[4];
        uint32_t got = 0;
        if (!stream->peek(sig, 4, got) || got < 4) {
            zip::fatal("opcZipMember::opcZipMember", "Failed to peek archive local header; offset: %u, err: %d",
                       stream->tell(), stream->lastError());
        }
        const uint32_t signature = uint32_t(sig[0]) | uint32_t(sig[1]) << 8 | uint32_t(sig[2]) << 16 |
                                   uint32_t(sig[3]) << 24;
        bool ok = false;
        if (signature == zip::sigCentral) ok = readCentral(store);
        else if (signature == zip::sigLocal) ok = readLocalRecord();
        if (!ok) throw cmnException("opcZipMember::opcZipMember", "failed to construct from stream");
    } catch (...) {
        releaseStream();
        adoptName(nullptr, 0, false);
        throw;
    }
}

opcZipMember* opcZipMember::create(opcZip* archive, cmnStream* stream, opcZipMemberStore& store) {
    void* at = store.take(sizeof(opcZipMember), alignof(opcZipMember));
    auto* member = new (at) opcZipMember(archive, stream, &store);
    member->m_inStore = true;
    return member;
}

void opcZipMember::dispose(opcZipMember* member) noexcept {
    if (!member) return;
    if (member->m_inStore) member->~opcZipMember();
    else delete member;
}

opcZipMember::opcZipMember(opcZip* archive, const char* name, cmnStream* stream) : m_archive(archive) {
    const size_t length = std::strlen(name);
    try {
        setName(name, length);
    } catch (const std::bad_alloc&) {
        throw cmnException("opcZipMember::opcZipMember", "Could not duplicate name");
    }
    dosNow(m_date, m_time);
    setStream(stream);
}

opcZipMember::~opcZipMember() {
    releaseStream();
    adoptName(nullptr, 0, false);
}

void opcZipMember::adoptName(char* name, size_t length, bool owned) noexcept {
    if (m_nameOwned) delete[] m_name;
    m_name = name;
    m_nameLength = length;
    m_nameOwned = owned;
    m_indexHashKnown = false;
}

bool opcZipMember::match(const char* key) {
    auto* a = reinterpret_cast<const unsigned char*>(m_name);
    auto* b = reinterpret_cast<const unsigned char*>(key);
    for (;; ++a, ++b) {
        if (lowerByte(*a) != lowerByte(*b)) return false;
        if (*a == 0) return true;
    }
}

void opcZipMember::setName(const char* name, size_t length) {
    char* copy = new char[length + 1];
    std::memcpy(copy, name, length);
    copy[length] = '\0';
    adoptName(copy, length, true);
}

void opcZipMember::setStream(cmnStream* stream) noexcept {
    if (stream) stream->retain();
    releaseStream();
    m_stream = stream;
}

void opcZipMember::releaseStream() noexcept {
    if (m_stream) m_stream->release();
    m_stream = nullptr;
}

bool opcZipMember::readCentral(opcZipMemberStore* store) {
    std::byte head[46];
    uint64_t v[zip::cCount];
    if (!zip::readExact(m_stream, head, sizeof head) || !zip::recordRead(zip::kCentralRecord, head, v)) return false;
    const size_t nameLength = size_t(v[zip::cNameLen]);
    // The name goes to the store when there is one (its memory then stays there whatever follows).
    std::unique_ptr<char[]> heapName(store ? nullptr : new char[nameLength + 1]);
    char* name = store ? static_cast<char*>(store->take(nameLength + 1, 1)) : heapName.get();
    if (!zip::readExact(m_stream, name, nameLength)) return false;
    name[nameLength] = '\0';
    m_extraLength = uint32_t(v[zip::cExtraLen]);
    m_extra.reset(m_extraLength ? new std::byte[m_extraLength] : nullptr);  // most members have no extra field
    if (!zip::readExact(m_stream, m_extra.get(), m_extraLength)) return false;
    if (!zip::skipForward(m_stream, v[zip::cCommentLen])) return false;
    if ((v[zip::cMethod] != 0 && v[zip::cMethod] != 8) || (v[zip::cFlags] & 1)) return false;
    // Names compare as strings: a name with a zero byte in it is the name before that byte.
    adoptName(store ? name : heapName.release(), std::strlen(name), !store);
    m_version = uint16_t(v[zip::cVersion]);
    m_method = uint16_t(v[zip::cMethod]);
    m_date = uint16_t(v[zip::cDate]);
    m_time = uint16_t(v[zip::cTime]);
    m_crc = uint32_t(v[zip::cCrc]);
    m_size = v[zip::cSize];
    m_compSize = v[zip::cCompSize];
    uint64_t offset = v[zip::cOffset];
    const unsigned need = (m_size == zip::kZip64Mark32 ? unsigned(zip::needSize) : 0u) |
                          (m_compSize == zip::kZip64Mark32 ? unsigned(zip::needCompSize) : 0u) |
                          (offset == zip::kZip64Mark32 ? unsigned(zip::needOffset) : 0u);
    if (need) {
        zip::Zip64Values z{m_size, m_compSize, offset};
        if (!zip::zip64Read({m_extra.get(), m_extraLength}, need, z)) return false;
        m_size = z.size;
        m_compSize = z.compSize;
        offset = z.localOffset;
    }
    if (offset > uint64_t(std::numeric_limits<int64_t>::max())) return false;
    m_localOffset = int64_t(offset);
    return true;
}

bool opcZipMember::readLocalRecord() {
    if (m_localOffset < 0) {
        m_localOffset = m_stream->tell();
        if (m_localOffset < 0) return false;
    } else if (!zip::seekExact(m_stream, m_localOffset)) {
        return false;
    }
    return readLocal(m_name != nullptr);
}

bool opcZipMember::readLocal(bool named) {
    static const char* const kSource = "opcZipMember::readLocalRecord";
    std::byte head[30];
    uint64_t v[zip::lCount];
    if (!zip::readExact(m_stream, head, sizeof head)) return false;
    if (!zip::recordRead(zip::kLocalRecord, head, v)) {
        zip::warn(kSource, "Archive local header signature invalid; sig: 0x%08X", uint32_t(v[zip::lSig]));
        return false;
    }
    const size_t nameLength = size_t(v[zip::lNameLen]);
    const uint32_t extraLength = uint32_t(v[zip::lExtraLen]);
    if (named) {
        if (!zip::skipForward(m_stream, uint64_t(nameLength) + extraLength)) return false;
    } else {
        std::unique_ptr<char[]> name(new char[nameLength + 1]);
        if (!zip::readExact(m_stream, name.get(), nameLength)) return false;
        name[nameLength] = '\0';
        const size_t length = std::strlen(name.get());
        adoptName(name.release(), length, true);
        m_extraLength = extraLength;
        m_extra.reset(extraLength ? new std::byte[extraLength] : nullptr);
        if (!zip::readExact(m_stream, m_extra.get(), extraLength)) return false;
        if (v[zip::lMethod] != 0 && v[zip::lMethod] != 8) {
            zip::warn(kSource, "%s: Unsupported archive compression method; mth: %u", m_name,
                      uint32_t(v[zip::lMethod]));
            return false;
        }
        if (v[zip::lFlags] & 1) {
            zip::warn(kSource, "%s: Archive encryption is unsupported", m_name);
            return false;
        }
        if (v[zip::lFlags] & 8) m_flags |= flagDescriptor;
        zip::Zip64Values none;
        m_zip64Local = zip::zip64Read({m_extra.get(), m_extraLength}, 0, none);
        m_version = uint16_t(v[zip::lVersion]);
        m_method = uint16_t(v[zip::lMethod]);
        m_date = uint16_t(v[zip::lDate]);
        m_time = uint16_t(v[zip::lTime]);
        m_crc = uint32_t(v[zip::lCrc]);
        m_size = v[zip::lSize];
        m_compSize = v[zip::lCompSize];
        const unsigned need = (m_size == zip::kZip64Mark32 ? unsigned(zip::needSize) : 0u) |
                              (m_compSize == zip::kZip64Mark32 ? unsigned(zip::needCompSize) : 0u);
        if (need) {
            zip::Zip64Values z{m_size, m_compSize, 0};
            if (!zip::zip64Read({m_extra.get(), m_extraLength}, need, z)) return false;
            m_size = z.size;
            m_compSize = z.compSize;
        }
    }
    m_dataOffset = m_stream->tell();
    return m_dataOffset >= 0;
}

bool opcZipMember::writeLocalRecord(cmnStream* to) {
    const bool descriptor = (m_flags & flagDescriptor) != 0;
    const bool z64 = !descriptor && (needsZip64(m_size) || needsZip64(m_compSize));
    const size_t nameLength = m_nameLength;
    const uint32_t extraLength = m_extraLength + (z64 ? zip::kZip64BlockTotal : 0);
    if (nameLength > 0xFFFF || extraLength > 0xFFFF) return false;
    m_version = z64 ? 45 : 20;
    uint64_t v[zip::lCount] = {};
    v[zip::lSig] = zip::sigLocal;
    v[zip::lVersion] = m_version;
    v[zip::lFlags] = descriptor ? 0x0008 : 0;
    v[zip::lMethod] = m_method;
    v[zip::lTime] = m_time;
    v[zip::lDate] = m_date;
    v[zip::lCrc] = m_crc;
    v[zip::lCompSize] = z64 ? zip::kZip64Mark32 : m_compSize;
    v[zip::lSize] = z64 ? zip::kZip64Mark32 : m_size;
    v[zip::lNameLen] = nameLength;
    v[zip::lExtraLen] = extraLength;
    return headerWrite(to, zip::kLocalRecord, v, z64);
}

bool opcZipMember::centralRecordWrite(cmnStream* to) {
    const bool z64 = needsZip64(m_size) || needsZip64(m_compSize) || needsZip64(uint64_t(m_localOffset));
    const size_t nameLength = m_nameLength;
    const uint32_t extraLength = m_extraLength + (z64 ? zip::kZip64BlockTotal : 0);
    if (nameLength > 0xFFFF || extraLength > 0xFFFF) return false;
    uint64_t v[zip::cCount] = {};
    v[zip::cSig] = zip::sigCentral;
    v[zip::cVersionMade] = 45;
    v[zip::cVersion] = z64 ? 45 : 20;
    v[zip::cFlags] = (m_flags & flagDescriptor) ? 0x0008 : 0;
    v[zip::cMethod] = m_method;
    v[zip::cTime] = m_time;
    v[zip::cDate] = m_date;
    v[zip::cCrc] = m_crc;
    v[zip::cCompSize] = z64 ? zip::kZip64Mark32 : m_compSize;
    v[zip::cSize] = z64 ? zip::kZip64Mark32 : m_size;
    v[zip::cNameLen] = nameLength;
    v[zip::cExtraLen] = extraLength;
    v[zip::cOffset] = z64 ? zip::kZip64Mark32 : uint64_t(m_localOffset);
    return headerWrite(to, zip::kCentralRecord, v, z64);
}

bool opcZipMember::headerWrite(cmnStream* to, const zip::RecordKind& kind, const uint64_t* values, bool z64) {
    const size_t nameLength = m_nameLength;
    const size_t total = kind.size + nameLength + (z64 ? zip::kZip64BlockTotal : 0) + m_extraLength;
    std::unique_ptr<std::byte[]> out(new std::byte[total]);
    std::byte* p = out.get();
    zip::recordWrite(kind, values, p);
    p += kind.size;
    std::memcpy(p, m_name, nameLength);
    p += nameLength;
    if (z64) {
        zip::zip64Write({m_size, m_compSize, uint64_t(m_localOffset)}, p);
        p += zip::kZip64BlockTotal;
    }
    if (m_extraLength) std::memcpy(p, m_extra.get(), m_extraLength);
    return zip::writeAll(to, out.get(), total);
}

bool opcZipMember::finish(uint64_t size, uint64_t compSize, uint32_t crc, bool writing, cmnStream* link) {
    const bool changed = size != m_size || compSize != m_compSize || crc != m_crc;
    const bool grew = !needsZip64(m_size) && !needsZip64(m_compSize) && (needsZip64(size) || needsZip64(compSize));
    m_size = size;
    m_compSize = compSize;
    m_crc = crc;
    if (!writing) {
        m_flags &= ~flagDescriptor;
        return true;
    }
    if (m_flags & flagDescriptor) {
        // The local header already promised a 32-bit descriptor; a larger member cannot be described.
        if (needsZip64(size) || needsZip64(compSize)) {
            cmnErrorLog::Add(cmnFacZip, cmnCodeUnsupported, cmnSevWarning, "opcZipMember::finish",
                             "Archive member too large for a data descriptor; nm: %s, sz: %lu", m_name, size);
            return false;
        }
        uint64_t v[zip::dCount] = {zip::sigDescriptor, crc, compSize, size};
        std::byte out[16];
        zip::recordWrite(zip::kDescriptor32, v, out);
        return zip::writeAll(link, out, sizeof out);
    }
    if (!changed) return true;
    if (grew) {
        // The staged local header has no room for the Zip64 block the final sizes need.
        cmnErrorLog::Add(cmnFacZip, cmnCodeUnsupported, cmnSevWarning, "opcZipMember::finish",
                         "Archive member too large for its local header; nm: %s, sz: %lu", m_name, size);
        return false;
    }
    const int64_t end = link->tell();
    if (!zip::seekExact(link, m_localOffset) || !writeLocalRecord(link)) return false;
    return end >= 0 && zip::seekExact(link, end);
}

cmnStream* opcZipMember::openStream(uint32_t access, bool compress, bool descriptor, bool decoded) {
    if ((access & accessRead) && (access & accessWrite)) return nullptr;
    try {
        if (access & accessRead) {
            if (!m_stream) return nullptr;  // discarded with its record kept: the data are gone
            if ((access & accessRandom) && needsInflate() && !backingStore(true)) return nullptr;
            if (m_dataOffset < 0 && !readLocalRecord()) return nullptr;
            cmnStream* s;
            if (needsInflate()) s = opcZipStreamDeflate::openReading(this, m_stream, m_dataOffset, decoded);
            else s = opcZipStreamStored::openReading(this, m_stream, m_dataOffset);
            if (access & accessRandom) m_openedRandom = true;
            return s;
        }
        if (!(access & accessWrite)) return nullptr;
        m_method = compress ? 8 : 0;
        cmnRef<cmnStream> hold;
        if (descriptor) {
            m_flags |= flagDescriptor;
            hold = cmnRef<cmnStream>(m_stream);
        } else {
            m_flags &= ~flagDescriptor;
            hold = cmnRef<cmnStream>::adopt(new cmnStreamAtomicWrite(m_stream));
        }
        cmnStream* target = hold.get();
        m_localOffset = target->tell();
        if (m_localOffset < 0 || !writeLocalRecord(target)) return nullptr;
        const int64_t dataStart = target->tell();
        if (dataStart < 0) return nullptr;
        m_dataOffset = dataStart;
        if (compress) return new opcZipStreamDeflate(this, target, cmnStream::accessWrite, dataStart, true);
        return new opcZipStreamStored(this, target, cmnStream::accessWrite, dataStart);
    } catch (const std::exception&) {
        return nullptr;
    }
}

bool opcZipMember::skip() {
    static const char* const kSource = "opcZipMember::skip";
    if (isBacked()) return true;
    if (m_dataOffset < 0 && !readLocalRecord()) return false;
    if (m_openedRandom) {
        // Its data stream positions the archive stream itself; only the sequential reader moves on.
        int64_t end;
        if (m_archive && m_archive->active() == this && !(m_flags & flagDescriptor) &&
            cmnCheckedAdd(m_dataOffset, m_compSize, &end)) {
            m_archive->setHighest(end);
            m_archive->setActive(nullptr);
        }
        return true;
    }
    if (m_flags & flagDescriptor) {
        cmnStream* s = openStream(9, false, false, false);
        if (!s) return false;
        bool ok = s->seek(0, cmnStream::seekEnd) >= 0;
        if (!ok) zip::warn(kSource, "%s: Failed to seek to end of archive member; err: %d", m_name, s->lastError());
        ok = s->close() && ok;
        s->release();
        return ok;
    }
    int64_t end;
    if (!cmnCheckedAdd(m_dataOffset, m_compSize, &end) || !zip::seekExact(m_stream, end)) {
        zip::warn(kSource, "%s: Failed to seek past archive member data; err: %d", m_name, m_stream->lastError());
        return false;
    }
    if (m_archive && m_archive->active() == this) {
        m_archive->setHighest(end);
        m_archive->setActive(nullptr);
    }
    return true;
}

// Copies the member's bytes into its backing stream within what the archive's backing cap leaves:
// nothing past the cap is written.
bool opcZipMember::copyToBacking(cmnStream* source, cmnStream* dest) {
    constexpr uint32_t kChunk = 0x8000;
    std::unique_ptr<unsigned char[]> chunk(new unsigned char[kChunk]);
    for (;;) {
        uint32_t got = 0;
        if (!source->read(chunk.get(), kChunk, got)) return false;
        if (got == 0) return true;
        if (!m_archive->backingTake(got)) {
            zip::warn("opcZipMember::backingStore", "%s: Archive backing store exceeds its limit; sz: %lu", m_name,
                      m_archive->options().backingCap);
            return false;
        }
        if (!zip::writeAll(dest, chunk.get(), got)) return false;
    }
}

bool opcZipMember::backingStore(bool decoded) {
    if ((m_flags & flagBackedDecoded) || ((m_flags & flagBackedRaw) && !decoded)) return true;
    const cmnRef<cmnStream> source = cmnRef<cmnStream>::adopt(openStream(9, false, false, decoded));
    if (!source) return false;
    cmnRef<cmnStream> dest;
    bool own = false;
    bool ok = false;
    try {
        if (m_archive->backingDistribute() || !m_archive->backingStoreStream()) {
            dest = cmnRef<cmnStream>::adopt(new cmnFileTempStream());
            own = true;
        } else if (isBacked()) {
            dest = cmnRef<cmnStream>::adopt(new cmnStreamShadow(m_archive->backingStoreStream()));
        } else {
            dest = cmnRef<cmnStream>(m_archive->backingStoreStream());
        }
        const int64_t offset = dest->seek(0, cmnStream::seekEnd);
        ok = offset >= 0 && copyToBacking(source.get(), dest.get());
        ok = source->close() && ok;
        if (ok && own) ok = dest->suspend();
        if (ok) {
            const uint16_t method = m_method;
            setStream(dest.get());
            m_dataOffset = offset;
            m_flags &= ~(flagBackedDecoded | flagBackedRaw);
            m_flags |= (method == 0 || decoded) ? flagBackedDecoded : flagBackedRaw;
        }
    } catch (const std::exception&) {
        ok = false;
    }
    return ok;
}
