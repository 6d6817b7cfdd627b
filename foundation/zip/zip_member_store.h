// opcZipMemberStore: the memory of the members an archive reads from its central directory, and of
// their names. A directory of 100,000 members would otherwise ask the heap for 200,000 small pieces and
// give them back one by one when the archive closes; here they come out of a few large blocks, lie in
// memory in the archive's order, and go back all at once.
#pragma once

#include <cstddef>

class opcZipMemberStore {
 public:
  opcZipMemberStore() = default;
  opcZipMemberStore(const opcZipMemberStore&) = delete;
  opcZipMemberStore& operator=(const opcZipMemberStore&) = delete;
  ~opcZipMemberStore() { release(); }

  // `bytes` of memory aligned to `align` (a power of two, at most that of std::max_align_t), kept until
  // release. Throws std::bad_alloc.
  void* take(size_t bytes, size_t align);
  // Frees every block; whatever lived in them must have been destroyed.
  void release() noexcept;

 private:
  static constexpr size_t kBlock = 65536;
  struct Block {
    Block* next;
  };
  Block* m_blocks = nullptr;  // newest first
  char* m_free = nullptr;     // the unused end of the newest block of the usual size
  size_t m_left = 0;
};
