/*
 * Gives bands to the output module in one of two ways. The synchronous output draws into one
 * buffer that is reused from band to band. The asynchronous one shares a command, record, block
 * and result with its worker: the drawing thread writes the first three only after waitIdle, then
 * clears the idle event and wakes the worker.
 */
#include "filter/output/out_band.h"

#include <cstring>

#include "platform/pal.h"
#include "raster/memory/band.h"

// ---- synchronous -----------------------------------------------------------------------------------

cimOutSyncBand::cimOutSyncBand(qzrMemMgr* memory, const char16_t* modulePath, const char16_t* parameter,
                               cmnStream* destination, cfgBase* config, cmnProgress* progress)
    : cimOut(memory, modulePath, parameter, destination, config, progress) {}

cimOutSyncBand::~cimOutSyncBand() { palFree(m_buffer); }

void* cimOutSyncBand::bandAlloc(uint32_t bytes, uint32_t alignment) noexcept {
  if (m_cb.bandAlloc) return cimOut::bandAlloc(bytes, alignment);
  if (m_buffer && m_bufferSize >= bytes) return m_buffer;
  // The size is updated only on success, so pointer and size still match after a failed growth.
  // Requests of 4096, 1024 and 8192 bytes grow, reuse and grow the buffer.
  void* grown = palRealloc(m_buffer, bytes ? bytes : 1);
  if (!grown) return nullptr;  // the old buffer stays
  m_buffer = grown;
  m_bufferSize = bytes;
  return m_buffer;
}

void cimOutSyncBand::bandFree(void* memory) noexcept {
  if (m_cb.bandFree) cimOut::bandFree(memory);
  // Otherwise the own buffer stays for the next band.
}

bool cimOutSyncBand::jobEnd() noexcept {
  const bool ok = cimOut::jobEnd();
  // Clearing both fields keeps the destructor from freeing the block again and makes the next
  // bandAlloc start afresh.
  palFree(m_buffer);
  m_buffer = nullptr;
  m_bufferSize = 0;
  return ok;
}

// ---- asynchronous ----------------------------------------------------------------------------------

cimOutAsyncBand::cimOutAsyncBand(qzrMemMgr* memory, const char16_t* modulePath, const char16_t* parameter,
                                 cmnStream* destination, cfgBase* config, cmnProgress* progress)
    : cimOut(memory, modulePath, parameter, destination, config, progress) {
  // If any step fails, the null thread sends bandDeliver to the base class and the null idle event
  // makes waitIdle return at once.
  if (palEventCreate(true, false, &m_idle) != 0 || palEventCreate(false, false, &m_work) != 0 ||
      palThreadCreate(&cimOutAsyncBand::workerMain, this, &m_thread) != 0) {
    palEventClose(m_idle);
    palEventClose(m_work);
    m_idle = m_work = nullptr;
    m_thread = nullptr;
  }
}

cimOutAsyncBand::~cimOutAsyncBand() {
  if (m_thread) {
    waitIdle();  // the band in flight first: the command word is the worker's while it is busy
    m_command = commandQuit;
    palEventSet(m_work);
    DWORD code = 0;
    palThreadWait(m_thread, INFINITE, &code);
    palThreadClose(m_thread);
  }
  palEventClose(m_idle);
  palEventClose(m_work);
}

DWORD cimOutAsyncBand::workerMain(void* argument) noexcept {
  auto* self = static_cast<cimOutAsyncBand*>(argument);
  // A nonzero module result ends the loop. The idle event set after it stays signalled, so later
  // waits return and callers find the error.
  while (self->m_result == 0) {
    palEventSet(self->m_idle);
    palEventWait(self->m_work, INFINITE);
    if (self->m_command == commandDeliver) {
      self->m_result = self->m_cb.band ? self->m_cb.band(self->m_context, &self->m_record) : 0;
      if (self->m_block) self->bandFree(self->m_block);
    } else if (self->m_command == commandQuit) {
      break;
    }
  }
  palEventSet(self->m_idle);
  return static_cast<DWORD>(self->m_result);
}

void cimOutAsyncBand::waitIdle() noexcept {
  if (m_idle) palEventWait(m_idle, INFINITE);
}

bool cimOutAsyncBand::bandDeliver(qzrBitmap& band) noexcept {
  if (!m_thread) return cimOut::bandDeliver(band);
  waitIdle();
  if (m_result != 0) return moduleResult(m_result);
  m_command = commandDeliver;
  bandRecord(band, m_record);
  auto* b = dynamic_cast<qzrBand*>(&band);
  m_block = b ? b->releaseMemory() : nullptr;
  // The reset must precede the wake-up: a fast worker could otherwise signal idle first, and the
  // reset would erase that, blocking the next wait forever.
  palEventReset(m_idle);
  palEventSet(m_work);
  return succeed();
}

bool cimOutAsyncBand::sideEnd() noexcept {
  // The last band's result is known only after this wait.
  waitIdle();
  if (m_result != 0) return moduleResult(m_result);
  return cimOut::sideEnd();
}

void cimOutAsyncBand::finish() noexcept {
  waitIdle();
  cimOut::finish();
}
