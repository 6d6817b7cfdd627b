// Storage of element-tree nodes. A parsed page makes and deletes hundreds of thousands of small nodes
// (paths, their geometries and brushes); the general heap spends more on each than the parse of its
// markup. Nodes of up to 384 bytes take fixed-size slots of 16-byte size classes from chunks instead;
// larger nodes go to the heap.
//
// A chunk is 64 KiB, aligned to its size, so a slot finds its chunk from its address. Each thread fills
// one chunk per size class at a time: it hands out slots from the chunk's free list or its unused end,
// and a slot that thread releases while the chunk is still its current one goes back on that free list.
// A full chunk is retired: from then on it only counts its slots down, whichever thread releases them,
// and the release of its last slot gives the chunk back to the heap. So a deleted tree returns its
// memory, except for the few current chunks of each thread (given back when the thread ends) and the
// chunks that still hold a live node.
//
// Under AddressSanitizer the same chunks are used, with every slot that is not handed out poisoned
// (up to the exact size asked for), released slots never handed out again, and a slot released twice
// reported; leaked nodes show as a leaked chunk.
#pragma once

#include <cstddef>

inline constexpr size_t xamlNodeGranule = 16;
inline constexpr size_t xamlNodeClasses = 24;
inline constexpr size_t xamlNodeLargest = xamlNodeGranule * xamlNodeClasses;  // larger: the heap
inline constexpr size_t xamlNodeChunkBytes = 64 * 1024;

// The nodes' allocation: a slot of at least n bytes, aligned to 16; throws std::bad_alloc. A slot may
// be released on another thread than the one it came from.
void* xamlNodeAllocate(size_t n);
// Releases a slot of xamlNodeAllocate(n), n the same.
void xamlNodeRelease(void* p, size_t n) noexcept;
// Chunks the process holds now (for tests of their return).
size_t xamlNodeChunks() noexcept;
// Whether released slots are handed out again (false under AddressSanitizer).
bool xamlNodeSlotsReused() noexcept;
