// Intrusive hash tables: nodes are objects with match and key operations; the hash owns its nodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "foundation/core/keyed_hash.h"

// The classic hashes of wide strings (names of the format; not for buckets over names from input).
uint32_t cmnHashNoCaseW(const char16_t* text) noexcept;  // h = h * 33 + lower(c), from 5381
uint32_t cmnHashSumW(const char16_t* text) noexcept;     // sum of units; 0 for null

// The bucket hashes of wide-string keys: keyed, so that names crafted to share a bucket cannot be
// made (case-insensitive as the keys compare, or exact).
inline uint32_t cmnBucketHashNoCaseW(const char16_t* text) noexcept { return uint32_t(cmnKeyedHashW(text, true)); }
inline uint32_t cmnBucketHashW(const char16_t* text) noexcept { return uint32_t(cmnKeyedHashW(text, false)); }

// Throws cmnException "Could not allocate buckets; cnt: %u" from `source`.
[[noreturn]] void cmnHashThrowBuckets(const char* source, uint32_t count);
void* cmnHashAllocBuckets(uint32_t count) noexcept;
void cmnHashFreeBuckets(void* buckets) noexcept;

template <class K>
class cmnHashNode {
 public:
  cmnHashNode() = default;
  cmnHashNode(const cmnHashNode&) = delete;
  cmnHashNode& operator=(const cmnHashNode&) = delete;
  virtual ~cmnHashNode() = default;
  virtual bool match(K key) = 0;
  virtual K key() = 0;

  cmnHashNode* m_next = nullptr;
  cmnHashNode* m_prev = nullptr;
};

template <class N, class K>
class cmnHashIter;

// N derives from cmnHashNode<K>. Integer and pointer keys hash to themselves; wide-string keys use
// the keyed cmnBucketHashNoCaseW (insert/findNoCase/remove) or cmnBucketHashW (insertWide/findWide/
// removeWide); other key records pass their own hash (insertHashed/findHashed/removeHashed), which
// must be keyed too when the keys come from input.
template <class N, class K>
class cmnHash {
 public:
  using Node = cmnHashNode<K>;
  static constexpr bool kWideKey = std::is_same_v<std::decay_t<K>, const char16_t*> ||
                                   std::is_same_v<std::decay_t<K>, char16_t*>;

  explicit cmnHash(uint32_t bucketCount, const char* source = "cmnHash::cmnHash") : m_buckets(bucketCount) {
    m_table = static_cast<Node**>(cmnHashAllocBuckets(bucketCount));
    if (!m_table) cmnHashThrowBuckets(source, bucketCount);
  }
  cmnHash(const cmnHash&) = delete;
  cmnHash& operator=(const cmnHash&) = delete;
  ~cmnHash() {
    clear();
    cmnHashFreeBuckets(m_table);
  }

  uint32_t count() const noexcept { return m_count; }
  uint32_t bucketCount() const noexcept { return m_buckets; }
  N* bucket(uint32_t i) const noexcept { return static_cast<N*>(m_table[i]); }

  static uint32_t keyHash(K key) noexcept {
    if constexpr (kWideKey) {
      return cmnBucketHashNoCaseW(key);
    } else if constexpr (std::is_pointer_v<K>) {
      return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key));
    } else if constexpr (std::is_integral_v<K> || std::is_enum_v<K>) {
      return static_cast<uint32_t>(key);
    } else {
      static_assert(sizeof(K) == 0, "key records use insertHashed/findHashed/removeHashed");
      return 0;
    }
  }

  N* find(K key) noexcept { return findHashed(keyHash(key), key); }
  N* findNoCase(const char16_t* key) noexcept { return findHashed(cmnBucketHashNoCaseW(key), key); }
  N* findWide(const char16_t* key) noexcept { return findHashed(cmnBucketHashW(key), key); }
  template <class Q>
  N* findHashed(uint32_t hash, Q&& key) noexcept {
    for (Node* n = m_table[hash & (m_buckets - 1)]; n; n = n->m_next)
      if (n->match(key)) return static_cast<N*>(n);
    return nullptr;
  }

  N* insert(N* node) noexcept { return insertHashed(node, keyHash(static_cast<Node*>(node)->key())); }
  N* insertWide(N* node) noexcept { return insertHashed(node, cmnBucketHashW(static_cast<Node*>(node)->key())); }
  N* insertHashed(N* node, uint32_t hash) noexcept {
    Node* n = node;
    Node*& head = m_table[hash & (m_buckets - 1)];
    n->m_prev = nullptr;
    n->m_next = head;
    if (head) head->m_prev = n;
    head = n;
    ++m_count;
    return node;
  }

  N* remove(N* node) noexcept { return removeHashed(node, keyHash(static_cast<Node*>(node)->key())); }
  N* removeWide(N* node) noexcept { return removeHashed(node, cmnBucketHashW(static_cast<Node*>(node)->key())); }
  // A node that neither has a predecessor nor heads its key's chain is not in this hash: returned
  // unchanged, count kept.
  N* removeHashed(N* node, uint32_t hash) noexcept {
    Node* n = node;
    if (n->m_prev) {
      n->m_prev->m_next = n->m_next;
    } else {
      Node*& head = m_table[hash & (m_buckets - 1)];
      if (head != n) return node;
      head = n->m_next;
    }
    if (n->m_next) n->m_next->m_prev = n->m_prev;
    n->m_next = n->m_prev = nullptr;
    --m_count;
    return node;
  }

  // Empties every bucket and sets the count to 0 without touching the nodes: for an owner that keeps
  // its nodes in a list of its own and deletes them from there.
  void forgetNodes() noexcept {
    for (uint32_t b = 0; b < m_buckets; ++b) m_table[b] = nullptr;
    m_count = 0;
  }

  void clear() noexcept {
    for (uint32_t b = 0; b < m_buckets; ++b) {
      while (Node* n = m_table[b]) {
        m_table[b] = n->m_next;
        if (n->m_next) n->m_next->m_prev = nullptr;
        n->m_next = n->m_prev = nullptr;
        delete n;
      }
    }
    m_count = 0;
  }

 private:
  friend class cmnHashIter<N, K>;
  uint32_t m_count = 0;
  uint32_t m_buckets;
  Node** m_table = nullptr;
};

// Visits buckets in index order and each chain from its head. The current node may be removed
// between calls only if the iterator has already moved past it (next() returns it after advancing).
template <class N, class K>
class cmnHashIter {
 public:
  explicit cmnHashIter(const cmnHash<N, K>& hash) noexcept : m_hash(hash) {}
  N* next() noexcept {
    while (!m_node) {
      if (m_bucket >= m_hash.m_buckets) return nullptr;
      m_node = m_hash.m_table[m_bucket++];
    }
    cmnHashNode<K>* n = m_node;
    m_node = n->m_next;
    return static_cast<N*>(n);
  }
  void reset() noexcept {
    m_bucket = 0;
    m_node = nullptr;
  }

 private:
  const cmnHash<N, K>& m_hash;
  uint32_t m_bucket = 0;
  cmnHashNode<K>* m_node = nullptr;
};
