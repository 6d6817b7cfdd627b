// Work run in a process of its own, for a dependency that can take its process down on damaged input
// (wild reads, division by zero, failed assertions): only the helper process dies, and the caller
// sees a failure. The work reads what the caller prepared before the call (the helper starts as a copy
// of the caller) and hands its results back through a block of shared memory.
#pragma once

#include <cstddef>

// Zeroed memory that a helper process started after this call writes for the caller; null when none
// can be had. Freed with palSharedFree and the same size.
void* palSharedAlloc(size_t bytes) noexcept;
void palSharedFree(void* block, size_t bytes) noexcept;

// Runs work(context) in a helper process and waits for it. True only when the work answered true;
// false when the helper could not start, answered false, threw, or ended without answering (a crash).
// The helper touches no file offset or descriptor of the caller's unless the work does: work that
// reads files must take its input from memory prepared before the call.
bool palRunIsolated(bool (*work)(void* context), void* context) noexcept;
