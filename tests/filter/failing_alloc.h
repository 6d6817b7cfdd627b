// Allocations of the test program that fail on purpose: after failAfter(n) the n-th allocation from then
// on throws std::bad_alloc (n = -1: none fails).
#pragma once

namespace tsupport {
void failAfter(long n) noexcept;
bool allocationFailed() noexcept;  // an allocation failed since the last failAfter
}  // namespace tsupport
