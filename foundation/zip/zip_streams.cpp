#include "foundation/zip/zip_streams.h"

#include <algorithm>
#include <cstring>

#include "foundation/core/checked.h"
#include "foundation/zip/zip_archive.h"
#include "foundation/zip/zip_inflate_skip.h"
#include "foundation/zip/zip_io.h"
#include "foundation/zip/zip_member.h"
#include "foundation/zip/zip_records.h"
#include "foundation/zip/zip_report.h"

namespace {

constexpr uint32_t kScanChunk = 16384;
constexpr uint32_t kDiscardSize = 32768;


// Activates the link and positions it at the member's data; throws with the stream's own messages.
void activate(cmnStream* link, opcZipMember* member, int64_t dataStart, bool deflate) {
    if (!link->resume()) {
        if (deflate)
            throw cmnException("opcZipStreamDeflate::opcZipStreamDeflate",
                               "Failed to activate member stream; nm: %s, err: %d", member->name(), link->lastError());
        throw cmnException("opcZipStreamStored::opcZipStreamStored", "Failed to activate member stream; nm: %s",
                           member->name());
    }
    if (!zip::seekExact(link, dataStart)) {
        link->suspend();
        throw cmnException(deflate ? "opcZipStreamDeflate::opcZipStreamDeflate" : "opcZipStreamStored::opcZipStreamStored",
                           "Failed to seek to member data offset; nm: %s, ofs: %lu, err: %u", member->name(),
                           dataStart, link->lastError());
    }
}

// The end of a member stream's close that both kinds share: a staging link hands its bytes over, the
// archive hears of a failed write, and the link is suspended. The outcome, with the link's close in it.
bool settleLink(opcZipMember* member, cmnStream* link, bool ok, bool writing, bool descriptor) noexcept {
    if (writing && !descriptor) {
        if (!ok) link->abort();  // a failed member's staged bytes never reach the archive
        ok = link->close() && ok;  // the staging stream hands its bytes over
    }
    if (writing && !ok && member->archive()) member->archive()->memberWriteFailed(member);
    link->suspend();
    return ok;
}

// The blocks a member's streams take their buffers from: its archive's, or none.
cmnBlockCache* blocksOf(opcZipMember* member) noexcept {
    return member && member->archive() ? &member->archive()->streamBlocks() : nullptr;
}

}  // namespace

bool zip::readDescriptor(cmnStream* link, uint32_t length, uint32_t& crc) noexcept {
    std::byte record[24];
    const RecordKind& kind = length == 24 ? kDescriptor64 : kDescriptor32;
    uint64_t v[dCount];
    uint32_t got = 0;
    if (!link->peek(record, 4, got) || got < 4) return false;
    if (!readExact(link, record, kind.size) || !recordRead(kind, {record, kind.size}, v)) return false;
    crc = uint32_t(v[dCrc]);
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Stored member stream

opcZipStreamStored::opcZipStreamStored(opcZipMember* member, cmnStream* link, uint32_t access, int64_t dataStart)
    : cmnStreamLinked(nullptr, access), m_member(member), m_dataStart(dataStart) {
    open(member, link, access, dataStart);
}

opcZipStreamStored* opcZipStreamStored::openReading(opcZipMember* member, cmnStream* link, int64_t dataStart) {
    opcZip* archive = member->archive();
    opcZipStreamStored* s = archive ? archive->storedSpareTake() : nullptr;
    if (!s) return new opcZipStreamStored(member, link, accessRead, dataStart);
    try {
        s->open(member, link, accessRead, dataStart);
    } catch (...) {
        s->dropLink();
        s->m_closed = true;
        s->m_refCount = 0;
        archive->storedSpareKeep(s);
        throw;
    }
    return s;
}

int32_t opcZipStreamStored::release() noexcept {
    opcZip* archive = m_member ? m_member->archive() : nullptr;
    if (m_refCount != 1 || m_access != accessRead || !archive) return cmnStream::release();
    if (m_link && !m_closed) close();  // what the destructor would do
    dropLink();
    m_refCount = 0;
    archive->storedSpareKeep(this);
    return 0;
}

void opcZipStreamStored::open(opcZipMember* member, cmnStream* link, uint32_t access, int64_t dataStart) {
    m_lastError = errNone;
    m_refCount = 1;
    m_flags = 0;
    m_access = access;
    _setLink(link);  // the flags and the position come from the link
    m_member = member;
    m_dataStart = dataStart;
    m_extent = 0;
    m_crc = 0;
    m_endKnown = true;
    m_cap = UINT64_MAX;
    m_closed = false;
    activate(m_link, member, dataStart, false);
    if (m_access & accessRead) {
        m_crc = member->m_crc;
        m_extent = member->m_size;
        m_endKnown = !(member->m_flags & opcZipMember::flagDescriptor);
        if (!m_endKnown) m_extent = 0;
        if (!m_endKnown && member->archive()) m_cap = member->archive()->options().memberSizeCap;
    } else {
        m_crc = uint32_t(crc32(0, nullptr, 0));
    }
}

opcZipStreamStored::~opcZipStreamStored() {
    if (m_link && !m_closed) close();
}

bool opcZipStreamStored::positionLink() noexcept {
    int64_t target;
    if (!cmnCheckedAdd(m_dataStart, m_position, &target) || !zip::seekExact(m_link, target)) {
        setError(errSystem, true);
        return false;
    }
    return true;
}

bool opcZipStreamStored::take(void* buffer, uint32_t count, uint32_t& moved, bool advance) noexcept {
    moved = 0;
    if (failed()) return false;
    if (!m_link) return setError(errNoLink, false), false;
    if (!(m_access & accessRead)) return setError(errAccess, false), false;
    if (!positionLink()) return false;
    if (!m_endKnown) return scanDescriptor(buffer, count, moved, advance);
    const uint64_t avail = m_extent > uint64_t(m_position) ? m_extent - uint64_t(m_position) : 0;
    if (avail == 0 || count == 0) {
        if (avail == 0) m_flags |= flagEnd;
        return true;
    }
    const uint32_t ask = uint32_t(std::min<uint64_t>(count, avail));
    uint32_t got = 0;
    if (!(advance ? m_link->read(buffer, ask, got) : m_link->peek(buffer, ask, got))) {
        inheritError(*m_link);
        return false;
    }
    if (got == 0 && m_link->hasFlag(flagEnd)) {
        // The data end inside the member: the archive is cut short.
        setError(errSystem, true);
        return false;
    }
    if (advance) m_position += got;
    moved = got;
    return true;
}

bool opcZipStreamStored::scanDescriptor(void* buffer, uint32_t count, uint32_t& moved, bool advance) noexcept {
    const uint32_t d = m_member->descriptorLength();
    unsigned char scratch[24];
    const bool small = count < d;
    unsigned char* chunk = small ? scratch : static_cast<unsigned char*>(buffer);
    const uint32_t ask = small ? d : count;
    uint32_t got = 0;
    if (!m_link->peek(chunk, ask, got)) {
        inheritError(*m_link);
        return false;
    }
    if (got == 0) {
        if (!m_link->hasFlag(flagEnd)) return true;  // no data now
        setError(errSystem, true);
        return false;
    }
    uint32_t cut = got;
    bool matched = false;
    for (uint32_t i = 0; i < got;) {
        const void* hit = std::memchr(chunk + i, 'P', got - i);
        if (!hit) break;
        const uint32_t j = uint32_t(static_cast<const unsigned char*>(hit) - chunk);
        if (got - j < d) {
            cut = j;  // looked at again with the next chunk
            break;
        }
        uint64_t v[zip::dCount];
        const zip::RecordKind& kind = d == 24 ? zip::kDescriptor64 : zip::kDescriptor32;
        const uint64_t before = uint64_t(m_position) + j;
        if (zip::recordRead(kind, {reinterpret_cast<const std::byte*>(chunk + j), d}, v) && v[zip::dCompSize] == before &&
            v[zip::dSize] == before) {
            cut = j;
            matched = true;
            break;
        }
        i = j + 1;
    }
    if (matched && uint64_t(m_position) + cut > m_cap) matched = false;  // its end lies past the cap
    if (matched) {
        m_endKnown = true;
        m_extent = uint64_t(m_position) + cut;
    } else if (cut == 0) {
        // A candidate with fewer bytes after it than a descriptor needs, at the end of the data.
        setError(errSystem, true);
        return false;
    }
    uint32_t hand = std::min(cut, count);
    if (!matched && uint64_t(m_position) + hand > m_cap) {
        // Nothing past the cap is handed out: the data end was not found below it.
        if (uint64_t(m_position) >= m_cap) return overCap();
        hand = uint32_t(m_cap - uint64_t(m_position));
    }
    if (small && hand) std::memcpy(buffer, chunk, hand);
    if (advance) m_position += hand;
    if (matched && hand == 0) m_flags |= flagEnd;
    moved = hand;
    return true;
}

bool opcZipStreamStored::overCap() noexcept {
    zip::warn("opcZipStreamStored::read", "%s: Archive member data exceed the size limit; sz: %lu",
              m_member->name(), m_cap);
    setError(errSystem, true);
    return false;
}

bool opcZipStreamStored::peek(void* buffer, uint32_t count, uint32_t& moved) noexcept {
    return take(buffer, count, moved, false);
}

bool opcZipStreamStored::read(void* buffer, uint32_t count, uint32_t& moved) noexcept {
    return take(buffer, count, moved, true);
}

bool opcZipStreamStored::write(const void* buffer, uint32_t count, uint32_t& moved) noexcept {
    moved = 0;
    if (failed()) return false;
    if (!m_link) return setError(errNoLink, false), false;
    if (!(m_access & accessWrite)) return setError(errAccess, false), false;
    uint32_t put = 0;
    if (!m_link->write(buffer, count, put)) {
        inheritError(*m_link);
        return false;
    }
    m_crc = uint32_t(crc32(m_crc, static_cast<const Bytef*>(buffer), put));
    m_position += put;
    m_extent = uint64_t(m_position);
    moved = put;
    return true;
}

bool opcZipStreamStored::readToEnd() noexcept {
    unsigned char chunk[kScanChunk];
    while (!m_endKnown) {
        uint32_t got = 0;
        if (!read(chunk, sizeof chunk, got)) return false;
        if (got == 0 && !m_endKnown) return setError(errSystem, true), false;
    }
    return true;
}

int64_t opcZipStreamStored::seek(int64_t offset, uint32_t origin) noexcept {
    if (failed()) return -1;
    if (!m_link) return setError(errNoLink, false), -1;
    if (!m_endKnown && (m_access & accessRead) && !readToEnd()) return -1;
    int64_t target = offset;
    if (origin == seekCurrent && !cmnCheckedAdd(m_position, offset, &target)) return setError(errBadArgument, false), -1;
    if (origin == seekEnd && !cmnCheckedAdd(int64_t(m_extent), offset, &target)) return setError(errBadArgument, false), -1;
    target = std::clamp<int64_t>(target, 0, int64_t(m_extent));
    const int64_t saved = m_position;
    m_position = target;
    if (!positionLink()) {
        m_position = saved;
        return -1;
    }
    if (origin == seekEnd) m_flags |= flagEnd;
    return m_position;
}

bool opcZipStreamStored::size(uint64_t& size) noexcept {
    if (!m_endKnown && (m_access & accessRead)) {
        const int64_t saved = m_position;
        if (!readToEnd()) return false;
        m_position = saved;
    }
    size = std::max(m_member->m_size, m_extent);
    return true;
}

bool opcZipStreamStored::close() noexcept {
    if (m_closed) return true;
    m_closed = true;
    if (!m_link) return setError(errBadArgument, false), false;
    const bool writing = (m_access & accessWrite) != 0;
    const bool descriptor = (m_member->m_flags & opcZipMember::flagDescriptor) != 0;
    bool ok = true;
    uint32_t crc = m_crc;
    if (!writing && !m_link->hasFlag(flagRandomAccess)) {
        ok = seek(0, seekEnd) >= 0;
        if (ok && descriptor) ok = zip::readDescriptor(m_link, m_member->descriptorLength(), crc);
    }
    if (ok && (writing || descriptor))
        ok = m_member->finish(uint64_t(m_position), uint64_t(m_position), crc, writing, m_link);
    ok = settleLink(m_member, m_link, ok, writing, descriptor);
    dropLink();
    m_flags = (m_flags & ~flagClosing) | flagEnd;
    if (m_member->archive()) m_member->archive()->memberStreamClosed(m_member);
    return ok;
}

// ---------------------------------------------------------------------------------------------------
// Deflate member stream

opcZipStreamDeflate::opcZipStreamDeflate(opcZipMember* member, cmnStream* link, uint32_t access, int64_t dataStart,
                                         bool decoded)
    : cmnStreamBuffered(nullptr, access, kBufferSize, blocksOf(member)),
      m_member(member),
      m_dataStart(dataStart),
      m_areaBlock(kInputSize, blocksOf(member)),
      m_area(m_areaBlock.begin()) {
    open(member, link, access, dataStart, decoded);
}

opcZipStreamDeflate* opcZipStreamDeflate::openReading(opcZipMember* member, cmnStream* link, int64_t dataStart,
                                                      bool decoded) {
    opcZip* archive = member->archive();
    opcZipStreamDeflate* s = archive ? archive->deflateSpareTake() : nullptr;
    if (!s) return new opcZipStreamDeflate(member, link, accessRead, dataStart, decoded);
    try {
        s->open(member, link, accessRead, dataStart, decoded);
    } catch (...) {
        s->dropLink();
        s->m_closed = true;
        s->m_refCount = 0;
        archive->deflateSpareKeep(s);
        throw;
    }
    return s;
}

int32_t opcZipStreamDeflate::release() noexcept {
    opcZip* archive = m_member ? m_member->archive() : nullptr;
    if (m_refCount != 1 || m_access != accessRead || !archive) return cmnStream::release();
    // What the destructor would do, the blocks kept.
    if (m_link && !m_closed) close();
    releaseCodec();
    dropLink();
    m_refCount = 0;
    archive->deflateSpareKeep(this);
    return 0;
}

void opcZipStreamDeflate::open(opcZipMember* member, cmnStream* link, uint32_t access, int64_t dataStart,
                               bool decoded) {
    static const char* const kSource = "opcZipStreamDeflate::opcZipStreamDeflate";
    m_lastError = errNone;
    m_refCount = 1;
    m_flags = 0;
    m_access = access;
    emptyBuffer();
    m_member = member;
    m_dataStart = dataStart;
    m_crc = 0;
    m_zEnd = m_finishing = m_closed = false;
    m_totalIn = m_totalOut = 0;
    m_limit = UINT64_MAX;
    m_outUsed = 0;
    _setLink(link);  // the flags and the position come from the link
    m_flags &= ~(flagRandomAccess | flagRereadable);
    int rc = Z_OK;
    if (access == accessRead) {
        if (!decoded) m_flags |= flagRaw;
        m_z.reset(member->archive() ? member->archive()->inflaterTake() : nullptr);
        if (!m_z) {
            m_z.reset(new z_stream{});
            rc = inflateInit2(m_z.get(), -15);
        }
        m_crc = member->m_crc;
        if (!(member->m_flags & opcZipMember::flagDescriptor)) m_limit = member->m_size;
        else if (member->archive()) m_limit = member->archive()->options().memberSizeCap;
    } else if (access == accessWrite) {
        m_z.reset(new z_stream{});
        rc = deflateInit2(m_z.get(), Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        m_crc = uint32_t(crc32(0, nullptr, 0));
    } else {
        throw cmnException(kSource, "Access mode not support; nm: %s, acm: %u", member->name(), access);
    }
    if (rc != Z_OK) throw cmnException(kSource, "Failed to initialize codec; nm: %s, err: %d, acm: %u", member->name(), rc, access);
    m_zReady = true;
    try {
        activate(link, member, dataStart, true);
    } catch (...) {
        releaseCodec();
        throw;
    }
}

opcZipStreamDeflate::~opcZipStreamDeflate() {
    if (m_link && !m_closed) close();
    releaseCodec();
}

// A reading stream's state goes back to the archive for the next member; any other is ended here.
void opcZipStreamDeflate::releaseCodec() noexcept {
    if (!m_zReady) return;
    m_zReady = false;
    if (!(m_access & accessRead)) deflateEnd(m_z.get());
    else if (m_member->archive()) m_member->archive()->inflaterGive(m_z.release());
    else inflateEnd(m_z.get());
    m_z.reset();
}

unsigned char* opcZipStreamDeflate::discard() {
    if (!m_discard) m_discard.reset(new (std::nothrow) unsigned char[kDiscardSize]);
    return m_discard.get();
}

bool opcZipStreamDeflate::linkAtInput() noexcept {
    int64_t target;
    if (!cmnCheckedAdd(m_dataStart, m_totalIn, &target) || !zip::seekExact(m_link, target)) {
        inheritError(*m_link);
        if (!failed()) setError(errSystem, true);
        return false;
    }
    return true;
}

bool opcZipStreamDeflate::advanceLink(uint32_t consumed) noexcept {
    m_totalIn += consumed;
    if (zip::skipForward(m_link, consumed)) return true;
    inheritError(*m_link);
    if (!failed()) setError(errSystem, true);
    return false;
}

// How much compressed input to ask the link for: no more than the member's own bytes when their count is
// known, since a buffered link refills itself for every request it cannot fully answer, and a small member
// would otherwise cost a refill of the archive's buffer each time. Past that count (damaged data) the
// full area is asked for, as for a member whose size follows its data.
uint32_t opcZipStreamDeflate::inputWanted() const noexcept {
    if ((m_member->m_flags & opcZipMember::flagDescriptor) || m_totalIn >= m_member->m_compSize) return kInputSize;
    return uint32_t(std::min<uint64_t>(kInputSize, m_member->m_compSize - m_totalIn));
}

// The link gave nothing: true when that is only "no data now", false (stream failed) at its end.
bool opcZipStreamDeflate::inputEnded() noexcept {
    if (!m_link->hasFlag(flagEnd)) return false;
    setError(errSystem, true);
    return true;
}

// Decoding would pass the member's limit: reported, and the stream fails.
bool opcZipStreamDeflate::overLimit() noexcept {
    if (m_member->m_flags & opcZipMember::flagDescriptor)
        zip::warn("opcZipStreamDeflate::fillBuffer", "%s: Decompressed archive data exceed the size limit; sz: %lu",
                  m_member->name(), m_limit);
    else
        zip::warn("opcZipStreamDeflate::fillBuffer", "%s: Decompressed archive data exceed the member size; sz: %lu",
                  m_member->name(), m_limit);
    setError(errSystem, true);
    return false;
}

bool opcZipStreamDeflate::fillBuffer() noexcept {
    if (failed()) return false;
    if (!m_link) return setError(errNoLink, false), false;
    if (m_cursor != m_begin) {
        if (m_reserved) std::memmove(m_begin, m_cursor, m_reserved);
        m_cursor = m_begin;
    }
    m_readAhead = true;
    if (!m_zEnd && !linkAtInput()) return false;
    const bool ok = (m_flags & flagRaw) ? fillRaw() : fillDecoded();
    if (ok && m_zEnd && m_reserved == 0) m_flags |= flagEnd;
    return ok;
}

bool opcZipStreamDeflate::fillDecoded() noexcept {
    while (freeRoom() > 0 && !m_zEnd) {
        if (m_z->avail_in == 0) {
            uint32_t got = 0;
            if (!m_link->peek(m_area, inputWanted(), got)) {
                inheritError(*m_link);
                return false;
            }
            if (got == 0) {
                if (!inputEnded()) return true;
                zip::warn("opcZipStreamDeflate::fillBuffer", "%s: Failed to decompress archive data; err: %d",
                          m_member->name(), Z_BUF_ERROR);
                return false;
            }
            m_z->next_in = m_area;
            m_z->avail_in = got;
        }
        // The whole free room is offered even past the limit: zlib decodes on its fast path only with
        // room for a longest match, which a small member's exact size never leaves. Bytes past the
        // limit stay in the block unbuffered and fail the stream; the block bounds what is decoded.
        const uint64_t left = m_limit - m_totalOut;
        const uint32_t room = freeRoom();
        const uInt before = m_z->avail_in;
        m_z->next_out = m_begin + m_reserved;
        m_z->avail_out = room;
        const int rc = inflate(m_z.get(), Z_NO_FLUSH);
        const uint32_t produced = room - m_z->avail_out;
        if (produced > left) {
            m_reserved += uint32_t(left);
            m_totalOut += left;
            return overLimit();
        }
        m_reserved += produced;
        m_totalOut += produced;
        if (!advanceLink(before - m_z->avail_in)) return false;
        if (rc == Z_STREAM_END) {
            m_zEnd = true;
        } else if (rc != Z_OK) {
            zip::warn("opcZipStreamDeflate::fillBuffer", "%s: Failed to decompress archive data; err: %d",
                      m_member->name(), rc);
            setError(errSystem, true);
            return false;
        }
    }
    return true;
}

bool opcZipStreamDeflate::fillRaw() noexcept {
    unsigned char* window = discard();
    if (!window) return setError(errSystem, true), false;
    while (freeRoom() > 0 && !m_zEnd) {
        unsigned char* dst = m_begin + m_reserved;
        uint32_t got = 0;
        if (!m_link->peek(dst, freeRoom(), got)) {
            inheritError(*m_link);
            return false;
        }
        if (got == 0) return !inputEnded();
        m_z->next_in = dst;
        m_z->avail_in = got;
        const int rc = zip::inflateSkip(*m_z, window, kDiscardSize, m_totalOut, m_limit);
        if (rc == zip::kOverLimit) return overLimit();
        const uint32_t consumed = got - m_z->avail_in;
        m_z->avail_in = 0;  // the rest is peeked again next round
        m_reserved += consumed;
        if (!advanceLink(consumed)) return false;
        if (rc == Z_STREAM_END) m_zEnd = true;
        else if (rc != Z_OK) return setError(errSystem, true), false;
    }
    return true;
}

bool opcZipStreamDeflate::skipToEnd() noexcept {
    unsigned char* window = discard();
    if (!window) return setError(errSystem, true), false;
    m_flags |= flagSkip;
    emptyBuffer();
    bool ok = m_zEnd || linkAtInput();
    while (ok && !m_zEnd) {
        if (m_z->avail_in == 0) {
            uint32_t got = 0;
            if (!m_link->peek(m_area, inputWanted(), got)) {
                inheritError(*m_link);
                ok = false;
                break;
            }
            if (got == 0) {  // the data end inside the deflate data
                setError(errSystem, true);
                ok = false;
                break;
            }
            m_z->next_in = m_area;
            m_z->avail_in = got;
        }
        const uInt before = m_z->avail_in;
        const int rc = zip::inflateSkip(*m_z, window, kDiscardSize, m_totalOut, m_limit);
        if (rc == zip::kOverLimit) {
            ok = overLimit();
            break;
        }
        ok = advanceLink(before - m_z->avail_in);
        if (rc == Z_STREAM_END) m_zEnd = true;
        else if (rc != Z_OK) ok = (setError(errSystem, true), false);
    }
    m_flags &= ~flagSkip;
    return ok;
}

int64_t opcZipStreamDeflate::seek(int64_t offset, uint32_t origin) noexcept {
    if (failed()) return -1;
    if (!m_link) return setError(errNoLink, false), -1;
    const bool raw = (m_flags & flagRaw) != 0;
    if (origin == seekEnd) {
        if (offset != 0 || !(m_access & accessRead)) return setError(errBadArgument, false), -1;
        if (m_member->m_flags & opcZipMember::flagDescriptor) {
            if (!m_zEnd && !skipToEnd()) return -1;
            emptyBuffer();
            if (!linkAtInput()) return -1;
            m_position = int64_t(raw ? m_totalIn : m_totalOut);
        } else {
            int64_t target;
            emptyBuffer();
            if (!cmnCheckedAdd(m_dataStart, m_member->m_compSize, &target) || !zip::seekExact(m_link, target)) {
                inheritError(*m_link);
                return -1;
            }
            m_position = int64_t(raw ? m_member->m_compSize : m_member->m_size);
        }
        m_flags |= flagEnd;
        return m_position;
    }
    int64_t target = offset;
    if (origin == seekCurrent && !cmnCheckedAdd(m_position, offset, &target)) return setError(errBadArgument, false), -1;
    // Only within the decoded bytes still held: behind the position those already taken from the block,
    // ahead those not taken yet.
    if (target <= m_position && m_position - target <= int64_t(consumedInBlock())) {
        const uint32_t back = uint32_t(m_position - target);
        m_cursor -= back;
        m_reserved += back;
    } else if (target > m_position && target - m_position <= int64_t(m_reserved)) {
        consume(uint32_t(target - m_position));
    } else {
        return setError(errBadArgument, false), -1;
    }
    m_position = target;
    return m_position;
}

bool opcZipStreamDeflate::size(uint64_t& size) noexcept {
    if ((m_member->m_flags & opcZipMember::flagDescriptor) && !(m_access & accessWrite)) return setError(errNotSupported, false), false;
    size = (m_access & accessWrite) ? uint64_t(m_position) : ((m_flags & flagRaw) ? m_member->m_compSize : m_member->m_size);
    return true;
}

bool opcZipStreamDeflate::flushBuffer() noexcept {
    if (!m_link) return setError(errNoLink, false), false;
    if (!(m_access & accessWrite)) return true;
    if (m_reserved == 0 && !m_finishing) return true;
    m_crc = uint32_t(crc32(m_crc, m_cursor, m_reserved));
    m_totalIn += m_reserved;
    m_z->next_in = m_cursor;
    m_z->avail_in = m_reserved;
    const int flush = m_finishing ? Z_FINISH : Z_NO_FLUSH;
    for (;;) {
        m_z->next_out = m_area + m_outUsed;
        m_z->avail_out = kInputSize - m_outUsed;
        const int rc = deflate(m_z.get(), flush);
        m_outUsed = kInputSize - m_z->avail_out;
        if (rc == Z_STREAM_ERROR) return setError(errSystem, true), false;
        const bool done = flush == Z_FINISH ? rc == Z_STREAM_END : (m_z->avail_in == 0 && m_z->avail_out != 0);
        if (m_outUsed == kInputSize || (done && m_outUsed && flush == Z_FINISH)) {
            if (!zip::writeAll(m_link, m_area, m_outUsed)) {
                inheritError(*m_link);
                if (!failed()) setError(errSystem, true);
                return false;
            }
            m_totalOut += m_outUsed;
            m_outUsed = 0;
        }
        if (done) break;
    }
    emptyBuffer();
    return true;
}

bool opcZipStreamDeflate::close() noexcept {
    if (m_closed) return true;
    m_closed = true;
    if (!m_link) return setError(errBadArgument, false), false;
    const bool writing = (m_access & accessWrite) != 0;
    const bool descriptor = (m_member->m_flags & opcZipMember::flagDescriptor) != 0;
    bool ok;
    uint32_t crc = m_crc;
    if (writing) {
        m_flags |= flagClosing;
        m_finishing = true;
        ok = !failed() && flushBuffer();
    } else {
        ok = seek(0, seekEnd) >= 0;
        if (ok && descriptor) ok = linkAtInput() && zip::readDescriptor(m_link, m_member->descriptorLength(), crc);
    }
    if (ok && writing) ok = m_member->finish(m_totalIn, m_totalOut, m_crc, true, m_link);
    else if (ok && descriptor) ok = m_member->finish(m_totalOut, m_totalIn, crc, false, m_link);
    ok = settleLink(m_member, m_link, ok, writing, descriptor);
    dropLink();
    m_flags = (m_flags & ~flagClosing) | flagEnd;
    if (m_member->archive()) m_member->archive()->memberStreamClosed(m_member);
    return ok;
}
