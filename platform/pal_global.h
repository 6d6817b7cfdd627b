// Movable global memory handles: a handle names a block that is locked to obtain its address.
#pragma once

#include <cstddef>

#include "platform/win32_types.h"

typedef void* HGLOBAL;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

// Null when the block cannot be had (ERROR_NOT_ENOUGH_MEMORY).
HGLOBAL palGlobalAlloc(UINT flags, size_t bytes) noexcept;
// Locks are counted; the address stays the same while any lock is held. Null for a bad handle.
void* palGlobalLock(HGLOBAL handle) noexcept;
// TRUE while locks remain.
BOOL palGlobalUnlock(HGLOBAL handle) noexcept;
// Null on success, the handle when it is not one of ours.
HGLOBAL palGlobalFree(HGLOBAL handle) noexcept;
size_t palGlobalSize(HGLOBAL handle) noexcept;
UINT palGlobalLockCount(HGLOBAL handle) noexcept;

// Tests: the next `skip` allocations succeed, the one after fails (skip < 0: never fail).
void palGlobalFailAfter(int skip) noexcept;
// Number of live blocks (leak checks).
size_t palGlobalLiveCount() noexcept;
