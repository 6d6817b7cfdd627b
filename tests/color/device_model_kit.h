// WCS device model objects for the model builders' tests: a measurement set wrapped in the same record
// the model document reader fills.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "color/cmm_elements.h"
#include "color/cmm_stream.h"
#include "color/wcs/cmm_wcs_profile.h"

namespace ctest {

// Makes `model` a WCS device model of `deviceKind` holding a copy of `samples`.
inline void deviceModel(cmmHandle* ctx, cmmHandle* model, uint32_t deviceKind, uint32_t subtractive,
                        cmmHandle* samples, float totalInk = 0) {
  cmmHandleInit(ctx, model, CMM_OBJ_PROFILE);
  auto* p = static_cast<cmmWcsProfile*>(cmmHandleAlloc(ctx, model, uint32_t(sizeof(cmmWcsProfile))));
  if (!p) return;
  cmmWcsProfileInit(p);
  static_cast<void**>(model->header)[CMM_SLOT_OPS] = &p->ops;
  p->kind = CMM_WCS_DEVICE_MODEL;
  p->device.deviceKind = deviceKind;
  p->device.subtractive = subtractive;
  const cmmBuffer* in = cmmElementBuffer(ctx, samples, 0);
  p->device.channels = in ? uint32_t(in->channels) : 3;
  p->device.totalInk = totalInk ? totalInk : 255.0f * float(p->device.channels);
  const float d50[3] = {96.42f, 100, 82.49f};
  std::memcpy(p->device.white, d50, sizeof d50);
  cmmHandleClone(ctx, samples, &p->device.measurements);
}

// Reads a model document into a WCS profile object; answers the error (0 on success).
inline uint32_t readModel(cmmHandle* ctx, cmmHandle* model, const std::string& text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  cmmHandle s{};
  cmmStreamOpenMemory(ctx, &s, uint32_t(bytes.size()), bytes.data(), 0, 0);
  const int32_t ok = cmmWcsProfileCreate(ctx, model, &s, nullptr);
  const uint32_t code = ok ? 0 : cmmLastError(ctx);
  if (cmmContext* c = cmmContextOf(ctx)) c->lastError = 0, c->errorPending = 0;
  cmmHandleRelease(ctx, &s);
  return code;
}

// The measurement set of a WCS device model.
inline cmmHandle* measurementsOf(cmmHandle* model) {
  cmmWcsProfile* p = cmmWcsProfileOf(model);
  return p ? &p->device.measurements : nullptr;
}

// Each clone evaluated on its own thread with a context of its own, three inputs a colour: the outputs
// per clone, colour by colour (clones of models with working state must not share it).
inline std::vector<std::vector<std::vector<float>>> evaluateClonesOnThreads(cmmHandle* clones, int count,
                                                                            const std::vector<std::vector<float>>& inputs,
                                                                            uint32_t outputs) {
  std::vector<std::vector<std::vector<float>>> got(static_cast<size_t>(count));
  std::vector<std::thread> threads;
  for (int t = 0; t < count; ++t)
    threads.emplace_back([&, t] {
      cmmHandle own{};
      cmmContextCreate(&own);
      for (const auto& in : inputs) {
        std::vector<float> out(outputs, -1);
        cmmElementEvaluate(&own, &clones[t], nullptr, 3, in.data(), outputs, out.data());
        got[size_t(t)].push_back(out);
      }
      cmmHandleRelease(&own, &own);
    });
  for (auto& th : threads) th.join();
  return got;
}

}  // namespace ctest
