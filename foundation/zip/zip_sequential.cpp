// Sequential reading: members discovered from their local headers on demand, and the check of the
// central directory against the local headers once the package has been walked.
#include <string>

#include "foundation/zip/zip_archive.h"
#include "foundation/zip/zip_io.h"
#include "foundation/zip/zip_records.h"
#include "foundation/zip/zip_report.h"

namespace {

// Copies the units of `name` as bytes into out until its terminator or `limit` units, or-ing every unit
// into `wide`; the count copied. Four units a step, each checked for the terminator before the next
// is read: wanted names are narrowed for every search.
size_t narrowInto(const char16_t* name, char* out, size_t limit, char16_t& wide) noexcept {
    size_t n = 0;
    for (; limit - n >= 4; n += 4) {
        for (size_t k = 0; k < 4; ++k) {
            const char16_t c = name[n + k];
            if (!c) return n + k;
            wide |= c;
            out[n + k] = char(c);
        }
    }
    for (; n < limit && name[n]; ++n) {
        wide |= name[n];
        out[n] = char(name[n]);
    }
    return n;
}

// Wanted names in the archive's 8-bit form; a name with a unit above 0xFF cannot be in the archive.
// Names as long as part names usually are stay in the record; longer ones go to the heap.
struct NarrowNames {
    static constexpr size_t kInline = 256;
    char inlineText[opcZip::kMaxNames][kInline];
    std::string text[opcZip::kMaxNames];
    const char* ptr[opcZip::kMaxNames] = {};
    size_t lengths[opcZip::kMaxNames] = {};
    uint32_t count = 0;

    NarrowNames(const char16_t* const* names, uint32_t n) {
        count = n < opcZip::kMaxNames ? n : opcZip::kMaxNames;
        for (uint32_t i = 0; i < count; ++i) {
            const char16_t* name = names[i];
            if (!name) continue;
            char16_t wide = 0;  // every unit or-ed together: above 0xFF when any one is
            char* out = inlineText[i];
            size_t length = narrowInto(name, out, kInline - 1, wide);
            for (; name[length]; ++length) wide |= name[length];
            if (wide > 0xFF) continue;
            lengths[i] = length;
            if (length < kInline) {
                out[length] = '\0';
                ptr[i] = out;
                continue;
            }
            text[i].resize(length);
            for (size_t k = 0; k < length; ++k) text[i][k] = char(name[k]);
            ptr[i] = text[i].c_str();
        }
    }
};

}  // namespace

opcZipMember* opcZip::_memberFind(const char16_t* const* names, uint32_t count, uint32_t* index, int32_t limit) {
    static const char* const kSource = "opcZip::_memberFind";
    if (!m_stream) return nullptr;
    // The member after the last one found is usually the one asked for first.
    if (count > 0 && names[0]) {
        if (opcZipMember* next = m_hash.findNext(names[0])) {
            if (index) *index = 0;
            return next;
        }
    }
    try {
        NarrowNames wanted(names, count);
        opcZipMember* found = lookup(wanted.ptr, wanted.lengths, wanted.count, index);
        if (found || (m_flags & flagComplete)) return found;
        if (m_active && !m_active->skip())
            throw cmnException(kSource, "Failed to skip active member; nm: %s", m_active->name());
        if (m_stream->seek(m_highest, cmnStream::seekBegin) != m_highest)
            throw cmnException(kSource, "Unable to position to highest archive position; ofs: %ll, err: %d", m_highest,
                               m_stream->lastError());
        while (!found && !(m_flags & flagComplete) && limit != 0) {
            unsigned char b[4];
            uint32_t got = 0;
            if (!m_stream->peek(b, 4, got))
                throw cmnException(kSource, "Could not peek next signature in archive; err: %u", m_stream->lastError());
            if (got < 4) zip::fatal(kSource, "Unexpected EOS while looking for signature in archive stream");
            const uint32_t sig = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
            if (sig == zip::sigLocal) {
                opcZipMember* m = new opcZipMember(this, m_stream);
                memberAdd(m_hash, m);
                m_active = m;
                for (uint32_t i = 0; i < wanted.count && !found; ++i) {
                    if (wanted.ptr[i] && wanted.lengths[i] == m->nameLength() &&
                        opcZipMember::nameEqual(m->name(), wanted.ptr[i], wanted.lengths[i])) {
                        found = m;
                        if (index) *index = i;
                    }
                }
                if (m_stream->hasFlag(cmnStream::flagRereadable)) {
                    if (!found && !m->skip())
                        throw cmnException(kSource, "Failed to skip past member in source stream; nm: %s", m->name());
                } else if (!m->backingStore(backingDecode())) {
                    throw cmnException(kSource, "Failed to backing store archive member; nm: %s", m->name());
                }
            } else {
                m_flags |= flagComplete;
            }
            if (limit > 0) --limit;
        }
        if (!found && index) *index = count;
        return found;
    } catch (...) {
        cmnErrorLog* log = cmnErrorLog::active();
        if (log && log->count() == 0) zip::warn(kSource, "Invalid archive data encountered");
        throw;
    }
}

opcZipMember* opcZip::memberFind(const char16_t* const* names, uint32_t count, uint32_t* index, uint32_t mode,
                                 int32_t limit) {
    static const char* const kSource = "opcZip::memberFind";
    opcZipMember* m = _memberFind(names, count, index, limit);
    if (m && m == m_active) {
        if ((mode & opcZipMember::accessRandom) && m->m_method != 0 && !m->backingStore(true))
            throw cmnException(kSource, "Failed to backing store member; nm: %s", m->name());
        if (m == m_active && (m->m_flags & opcZipMember::flagDescriptor) && !m->skip())
            throw cmnException(kSource, "Failed to skip member data; nm: %s", m->name());
    }
    return m;
}

bool opcZip::memberDiscard(const char16_t* const* names, uint32_t count, uint32_t* index, bool keep) {
    try {
        opcZipMember* m = _memberFind(names, count, index, -1);
        if (!m) return false;
        if (m == m_active && !m->skip()) return false;
        if (m == m_active) m_active = nullptr;
        if (keep) {
            m->releaseStream();
            return true;
        }
        m_hash.removeMember(m);
        for (auto it = m_list.begin(); it != m_list.end(); ++it) {
            if (*it == m) {
                m_list.erase(it);
                break;
            }
        }
        opcZipMember::dispose(m);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool opcZip::checkIntegrity() {
    static const char* const kSource = "opcZip::checkIntegrity";
    if (!m_stream) return false;
    if (m_stream->hasFlag(cmnStream::flagRandomAccess)) return true;
    try {
        if (!(m_flags & flagComplete)) {
            const char16_t* any = u"?";
            uint32_t index = 0;
            _memberFind(&any, 1, &index, -1);
        }
        opcZipHash central(kBuckets, kSource);
        if (!centralDirLoad(central, m_highest)) return false;
        if (central.count() != m_hash.count()) {
            zip::warn(kSource, "Archive entry count mismatch between central directory and locals; %d vs. %d",
                      central.count(), m_hash.count());
            return false;
        }
        cmnHashIter<opcZipMember, const char*> it(central);
        while (opcZipMember* c = it.next()) {
            const char* nm = c->name();
            opcZipMember* l = m_hash.find(nm);
            if (!l) {
                zip::warn(kSource, "Archive central directory entry missing from local records; nm: %s", nm);
                return false;
            }
            if (c->m_method != l->m_method) {
                zip::warn(kSource, "Archive member compression method mismatch; nm: %s, mthd: %d vs. %d", nm,
                          c->m_method, l->m_method);
                return false;
            }
            if (c->m_size != l->m_size || c->m_compSize != l->m_compSize) {
                zip::warn(kSource, "Archive member data size mismatch; nm: %s, sz: (%ld, %ld) vs. (%ld, %ld)", nm,
                          c->m_size, c->m_compSize, l->m_size, l->m_compSize);
                return false;
            }
            if (c->m_crc != l->m_crc) {
                zip::warn(kSource, "Archive member CRC mismatch; nm: %s, crc: 0x%X vs. 0x%X", nm, c->m_crc, l->m_crc);
                return false;
            }
            if (c->m_version != l->m_version) {
                zip::warn(kSource, "Archive member mismatched version information; nm: %s, ver: %d vs. %d", nm,
                          c->m_version, l->m_version);
                return false;
            }
            if (c->m_localOffset != l->m_localOffset) {
                zip::warn(kSource, "Archive member offset mismatch; nm: %s, ofs: %ld vs. %ld", nm, c->m_localOffset,
                          l->m_localOffset);
                return false;
            }
            if (c->m_date != l->m_date || c->m_time != l->m_time) {
                zip::warn(kSource,
                          "Archive member with mismatched time stamps; nm: %s, date/time: (0x%04X, 0x%04X) vs. "
                          "(0x%04X, 0x%04X)",
                          nm, c->m_date, c->m_time, l->m_date, l->m_time);
                return false;
            }
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
