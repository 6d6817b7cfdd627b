#include "foundation/zip/zip_member_store.h"

#include <cstdint>
#include <new>

namespace {

constexpr size_t kHeader = alignof(std::max_align_t) > sizeof(void*) ? alignof(std::max_align_t) : sizeof(void*);

}  // namespace

void* opcZipMemberStore::take(size_t bytes, size_t align) {
    const size_t pad = (align - reinterpret_cast<uintptr_t>(m_free) % align) % align;
    if (m_free && m_left >= pad && m_left - pad >= bytes) {
        char* at = m_free + pad;
        m_free = at + bytes;
        m_left -= pad + bytes;
        return at;
    }
    // A request too large to share a block (a name of tens of kilobytes) gets one of its own, and the
    // block being filled stays in use.
    const bool own = bytes > kBlock / 4;
    if (own && bytes > SIZE_MAX - kHeader) throw std::bad_alloc();
    const size_t size = own ? kHeader + bytes : kBlock;
    auto* block = static_cast<Block*>(::operator new(size));
    block->next = m_blocks;
    m_blocks = block;
    char* at = reinterpret_cast<char*>(block) + kHeader;
    if (!own) {
        m_free = at + bytes;
        m_left = kBlock - kHeader - bytes;
    }
    return at;
}

void opcZipMemberStore::release() noexcept {
    while (m_blocks) {
        Block* next = m_blocks->next;
        ::operator delete(m_blocks);
        m_blocks = next;
    }
    m_free = nullptr;
    m_left = 0;
}
