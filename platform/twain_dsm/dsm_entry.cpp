// Source manager stand-in. A data source loads it by name for each notification and unloads it
// again; a host that keeps it loaded reads the record through dsmRecorded.
#include <mutex>
#include <vector>

#include "platform/twain.h"

namespace {

struct Notice {
  TW_UINT32 originId, destId, dg;
  TW_UINT16 dat, msg;
  bool dataNull;
};

std::mutex g_lock;
std::vector<Notice> g_notices;

}  // namespace

extern "C" __attribute__((visibility("default"))) TW_UINT16 DSM_Entry(TW_IDENTITY* origin, TW_IDENTITY* dest,
                                                                      TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                                                                      TW_MEMREF data) noexcept {
  try {
    std::lock_guard<std::mutex> g(g_lock);
    g_notices.push_back({origin ? origin->Id : 0xffffffffu, dest ? dest->Id : 0xffffffffu, dg, dat, msg,
                         data == nullptr});
  } catch (...) {
    return TWRC_FAILURE;
  }
  return TWRC_SUCCESS;
}

// Copies up to `max` records as six words each (origin id, destination id, group, type, message, data
// pointer null); returns the number recorded. `clear` forgets them afterwards.
extern "C" __attribute__((visibility("default"))) int dsmRecorded(uint32_t* out, int max, int clear) noexcept {
  std::lock_guard<std::mutex> g(g_lock);
  const int n = static_cast<int>(g_notices.size());
  for (int i = 0; i < n && i < max && out; ++i) {
    const Notice& r = g_notices[static_cast<size_t>(i)];
    uint32_t* w = out + 6 * i;
    w[0] = r.originId, w[1] = r.destId, w[2] = r.dg, w[3] = r.dat, w[4] = r.msg, w[5] = r.dataNull;
  }
  if (clear) g_notices.clear();
  return n;
}
