/*
 * Supplies the default behaviour of an output, so a derived class overrides only the steps it
 * handles. Job, document, sheet and side steps succeed without doing anything, optional queries
 * answer false and leave their out parameters untouched, and unsupported operations fail with an
 * error code. Band and texture memory come from the heap.
 */
#include "filter/output/out_base.h"

#include <initializer_list>
#include <new>

#include "filter/output/out_codes.h"
#include "platform/pal.h"

// Alignments 0 and 1 are raised to 2, while 16 passes unchanged. The block needs the aligned free
// in bandFree, so an override of one must suit the other.
void* cimOutBase::bandAlloc(uint32_t bytes, uint32_t alignment) noexcept {
  return palAllocAligned(bytes, alignment < 2 ? 2 : alignment);
}
void cimOutBase::bandFree(void* memory) noexcept { palFreeAligned(memory); }
bool cimOutBase::bandHeightFixed(uint32_t&) const noexcept { return false; }
bool cimOutBase::bandHeightMultiple(uint32_t&) const noexcept { return false; }
bool cimOutBase::trimAlign(uint32_t (&)[4]) const noexcept { return false; }
bool cimOutBase::bandDeliver(qzrBitmap&) noexcept { return succeed(); }
bool cimOutBase::documentBegin(ptTicket*, uint32_t, uint32_t) noexcept { return succeed(); }
bool cimOutBase::documentEnd(ptTicket*) noexcept { return succeed(); }
bool cimOutBase::jobBegin(ptTicket*, uint32_t, uint32_t) noexcept { return succeed(); }
// Unlike the steps that succeed by default, this one fails, so a caller learns that the data was
// not written.
bool cimOutBase::jobDataWrite(const void*, uint32_t) noexcept {
  m_lastError = cimErrUnsupported;
  return false;
}
bool cimOutBase::jobEnd() noexcept { return succeed(); }
bool cimOutBase::notify(uint32_t, uintptr_t, uintptr_t) noexcept { return succeed(); }
bool cimOutBase::sideMediaOverride(const cimOutPage&, ptTicket*) noexcept { return succeed(); }
bool cimOutBase::queryMedia(const cimOutPage&, ptTicket*) noexcept { return false; }
bool cimOutBase::sheetBegin(const cimOutPage&, ptTicket*, uint32_t) noexcept { return succeed(); }
bool cimOutBase::sheetBlank(const cimOutPage&, ptTicket*, uint32_t) noexcept { return succeed(); }
bool cimOutBase::sheetEnd() noexcept { return succeed(); }
bool cimOutBase::sideBegin(const cimOutPage&, ptTicket*, uint32_t, qzrRect_t&) noexcept { return succeed(); }
bool cimOutBase::sideBlank(const cimOutPage&, ptTicket*) noexcept { return succeed(); }
bool cimOutBase::sideEnd() noexcept { return succeed(); }
// A zero size still allocates one byte, so null means only that memory ran out.
void* cimOutBase::textureAlloc(size_t size) noexcept { return new (std::nothrow) uint8_t[size ? size : 1]; }
void cimOutBase::textureFree(void* block) noexcept { delete[] static_cast<uint8_t*>(block); }
bool cimOutBase::imageTransform(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) noexcept {
  m_lastError = cimErrUnsupported;
  return false;
}
bool cimOutBase::trimRect(const qzrRect_t&, qzrRect_t&) noexcept { return false; }
// Searches in the listed order and returns the first match. Id 0 marks an unset entry, so asking
// for 0 gives null. The result points into m_side and changes with it.
const qzrPixelFormat_t* cimOutBase::pixelFormat(uint32_t id) const noexcept {
  for (const qzrPixelFormat_t* f : {&m_side.renderA, &m_side.outputA, &m_side.renderB, &m_side.outputB})
    if (f->id != 0 && f->id == id) return f;
  return nullptr;
}
