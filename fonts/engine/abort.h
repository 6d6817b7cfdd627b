// The engine's error exit. Deep failures of the format code (the TrueType scaler and interpreter)
// throw one small exception carrying the 16-bit code; the guarded format operation that started the
// work catches it and returns the code. Nothing unwinds out of an entry point.
#pragma once

#include <cstdint>
#include <utility>

struct pelmAbort {
  uint16_t code;
};

[[noreturn]] inline void pelmFail(uint16_t code) { throw pelmAbort{code}; }

// Runs one format operation; an abort inside it becomes its result code.
template <class F>
uint16_t pelmGuarded(F&& op) noexcept {
  try {
    return std::forward<F>(op)();
  } catch (const pelmAbort& e) {
    return e.code;
  }
}
