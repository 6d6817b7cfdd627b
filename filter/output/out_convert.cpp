// Colour profiles through the module: registered with the module when it takes profiles, else with
// the output's colour-world store, which converts for a module that converts nothing itself.
#include <exception>
#include <vector>

#include "filter/output/out_codes.h"
#include "filter/output/out_module.h"
#include "foundation/stream/stream.h"
#include "raster/color/color_profile.h"
#include "raster/color/out_cmm.h"

namespace {

// Every byte of the stream from its start; false when any read fails.
bool readWhole(cmnStream* s, std::vector<uint8_t>& out) noexcept {
  try {
    uint64_t size = 0;
    if (!s || s->seek(0, cmnStream::seekBegin) != 0 || !s->size(size) || size > 0x7FFFFFFFu) return false;
    out.resize(size_t(size));
    uint32_t done = 0;
    while (done < size) {
      uint32_t moved = 0;
      if (!s->read(out.data() + done, uint32_t(size) - done, moved) || moved == 0) return false;
      done += moved;
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

qzrOutCmm* cimOut::colorStore() noexcept {
  if (!m_cmm && !m_cmmFailed) {
    try {
      m_cmm = std::make_unique<qzrOutCmm>();
    } catch (...) {
      m_cmmFailed = true;  // reported by the store; not tried again
    }
  }
  return m_cmm.get();
}

bool cimOut::profileLoad(qzrColorProfile* profile) noexcept {
  if (!profile) return false;
  if (m_cb.profileLoad) {
    std::vector<uint8_t> bytes;
    uint32_t size = 0;
    try {
      if (!profile->dataSize(size)) return false;
      bytes.resize(size);
    } catch (const std::exception&) {
      m_lastError = cimErrOutOfMemory;
      return false;
    }
    if (!profile->readData(bytes.data(), size)) return false;
    return moduleResult(m_cb.profileLoad(m_context, profile->colorMgrId(), size, bytes.data()));
  }
  // Without a colour-management engine there is nothing to keep the profile for: every conversion
  // through the store fails later (error 13), but registering is not refused.
  qzrOutCmm* store = colorStore();
  if (store && !store->profileAdd(profile)) {
    m_lastError = cimErrCms;
    return false;
  }
  return succeed();
}

void cimOut::profileUnload(qzrColorProfile* profile) noexcept {
  if (!profile) return;
  if (m_cb.profileUnload) {
    moduleResult(m_cb.profileUnload(m_context, profile->colorMgrId()));
    return;
  }
  if (m_cmm) m_cmm->profileRemove(profile);
}

bool cimOut::profileCompatible(cmnStream* profile) noexcept {
  if (!m_cb.profileLoad) return false;
  std::vector<uint8_t> bytes;
  if (!readWhole(profile, bytes)) return false;
  bool handled = false;
  uint32_t answer = 0;
  if (!query(VYO_QUERY_PROFILE_COMPATIBLE, bytes.data(), uint32_t(bytes.size()), &answer, sizeof answer, handled))
    return false;
  return handled;
}
