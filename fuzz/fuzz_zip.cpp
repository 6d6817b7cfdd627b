// Opens mutated ZIP archives by their central directory and sequentially (forward-only, with the backing
// store, and re-readable, skipping), reading every member with a cap on the decoded bytes.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "foundation/core/error_log.h"
#include "foundation/stream/stream_linked.h"
#include "foundation/stream/stream_mem.h"
#include "foundation/zip/zip_archive.h"
#include "fuzz/forward_only_stream.h"

namespace {

// The memory stream seen as a source that can be sought back over but offers no random access, so
// members passed over are skipped instead of backed up.
class Rereadable : public cmnStreamLinked {
 public:
    // Assigning the flags, not adding to them, leaves re-reading as the one ability this source
    // reports.
    explicit Rereadable(cmnStream* link) : cmnStreamLinked(link, accessRead) { m_flags = flagRereadable; }
    bool peek(void* b, uint32_t n, uint32_t& moved) noexcept override { return m_link->peek(b, n, moved); }
    bool read(void* b, uint32_t n, uint32_t& moved) noexcept override {
        const bool ok = m_link->read(b, n, moved);
        // A successful read of no bytes is what marks the end; a failed read leaves the flags
        // alone.
        if (ok && moved == 0) m_flags |= flagEnd;
        m_position = m_link->tell();
        return ok;
    }
    int64_t seek(int64_t offset, uint32_t origin) noexcept override {
        const int64_t r = m_link->seek(offset, origin);
        // The position moves only when the link accepted the seek, so a refused one leaves it as
        // it was.
        if (r >= 0) m_position = r;
        return r;
    }
    bool write(const void* b, uint32_t n, uint32_t& moved) noexcept override { return notSupported(b, n, moved); }
};

constexpr uint64_t kCap = 8u << 20;

// Collects the member pointers first, so that the table is not being walked while members are
// opened. Each member has its own try block, so one that throws does not keep the rest from being
// read.
void drainMembers(opcZip& zip, uint32_t access) {
    std::vector<opcZipMember*> members;
    cmnHashIter<opcZipMember, const char*> it(zip.members());
    while (opcZipMember* m = it.next()) members.push_back(m);
    static char buf[16384];
    for (opcZipMember* m : members) {
        std::u16string name;
        // Going through unsigned char keeps high bytes from being sign-extended: 0xE9 becomes
        // U+00E9, not U+FFE9.
        for (const char* p = m->name(); *p; ++p) name.push_back(char16_t(static_cast<unsigned char>(*p)));
        const char16_t* names[] = {name.c_str()};
        uint32_t index = 0;
        try {
            cmnStream* s = zip.memberOpen(names, 1, access, &index, 0);
            if (!s) continue;
            uint64_t total = 0;
            for (;;) {
                uint32_t got = 0;
                // The cap is tested after adding: 512 full reads of 16384 bytes make exactly 8 MiB
                // and go on, and the next byte ends the loop.
                if (!s->read(buf, sizeof buf, got) || got == 0 || (total += got) > kCap) break;
            }
            s->close();
            s->release();
        } catch (const std::exception&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    cmnErrorLog log(nullptr, 64);
    cmnErrorLog::makeActive(&log);
    std::vector<uint8_t> copy(data, data + size);
    opcZipOptions options;
    // The input's length picks the option, so both settings get covered: 1001 bytes turn it on,
    // 1000 turn it off.
    options.backingDecode = size & 1;
    for (int pass = 0; pass < 3; ++pass) {
        cmnStream* mem = new cmnStreamMem(copy.data(), uint32_t(copy.size()), cmnStream::accessRead, false);
        cmnStream* source = mem;
        if (pass > 0) {
            // Pass 0 reads the memory stream itself, pass 1 a forward-only view and pass 2 a
            // re-readable one.
            source = pass == 1 ? static_cast<cmnStream*>(new ForwardOnly(mem)) : new Rereadable(mem);
            mem->release();
        }
        try {
            opcZip zip(source, opcZip::modeRead, options);
            if (pass > 0) {
                const char16_t* any[] = {u"[Content_Types].xml", u"?"};
                uint32_t index = 0;
                try {
                    // Only the search itself matters here; its result is dropped, and a throw
                    // still lets the members be drained.
                    zip._memberFind(any, 2, &index, -1);
                } catch (const std::exception&) {
                }
            }
            drainMembers(zip, 9);
            if (pass == 0) drainMembers(zip, 13);
            zip.checkIntegrity();
        } catch (const std::exception&) {
        }
        // The archive has left its scope by now, even after a throw, so the source outlives it.
        source->release();
    }
    // The log is a local, so it is deactivated before it goes out of scope.
    cmnErrorLog::makeActive(nullptr);
    return 0;
}
