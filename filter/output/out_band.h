// The two module outputs: cimOutSyncBand hands each band to the module on the drawing thread and keeps
// one reusable band buffer; cimOutAsyncBand hands each band to a worker thread that calls the module
// while the drawing thread goes on with the next band (one band in flight).
#pragma once

#include <cstdint>

#include "filter/output/out_module.h"

struct palEvent;
struct palThread;

class cimOutSyncBand : public cimOut {
 public:
  cimOutSyncBand(qzrMemMgr* memory, const char16_t* modulePath, const char16_t* parameter, cmnStream* destination,
                 cfgBase* config, cmnProgress* progress);
  ~cimOutSyncBand() override;

  // Without the module's band memory: the own buffer, grown to the largest request.
  void* bandAlloc(uint32_t bytes, uint32_t alignment) noexcept override;
  void bandFree(void* memory) noexcept override;
  // The module's job end, then the own buffer goes.
  bool jobEnd() noexcept override;

  uint32_t bufferSize() const noexcept { return m_bufferSize; }

 private:
  void* m_buffer = nullptr;
  uint32_t m_bufferSize = 0;
};

class cimOutAsyncBand : public cimOut {
 public:
  enum : uint32_t { commandNone = 0, commandDeliver = 1, commandQuit = 2 };

  // When an event or the worker cannot be made, bands are delivered on the drawing thread.
  cimOutAsyncBand(qzrMemMgr* memory, const char16_t* modulePath, const char16_t* parameter, cmnStream* destination,
                  cfgBase* config, cmnProgress* progress);
  // Stops the worker (after the band in flight), then unbinds the module.
  ~cimOutAsyncBand() override;

  void finish() noexcept override;
  // Waits for the worker to be idle; a failure of an earlier band fails this one (and every later one).
  bool bandDeliver(qzrBitmap& band) noexcept override;
  bool sideEnd() noexcept override;

  bool workerRunning() const noexcept { return m_thread != nullptr; }

 private:
  static DWORD workerMain(void* self) noexcept;
  void waitIdle() noexcept;

  uint32_t m_command = commandNone;
  palEvent* m_idle = nullptr;  // manual reset: set while the worker waits for work
  palEvent* m_work = nullptr;  // auto reset: wakes the worker
  palThread* m_thread = nullptr;
  int32_t m_result = 0;        // module code of the last band callback; never cleared
  VyoRaster m_record{};
  void* m_block = nullptr;     // the band's block, freed by the worker after the callback
};
