#include "package/configured_package.h"

#include "foundation/core/keyed_hash.h"

uint32_t xpsConfiguredPackage::Marks::hash(std::u16string_view name) noexcept {
  // Each unit folded as cmnWcsICmp folds it: a name whose folded units all fit a byte hashes as those
  // bytes (the byte hash folds A-Z itself), any other as its units. Which form a name takes depends
  // only on its folded units, so names equal in any case take the same form and the same hash.
  char narrow[256];
  if (name.size() <= sizeof narrow) {
    size_t i = cmnNarrowLatin1(name.data(), name.size(), narrow);
    for (; i < name.size(); ++i) {
      const char16_t c = cmnToLowerW(name[i]);
      if (c > 0xFF) break;
      narrow[i] = char(c);
    }
    if (i == name.size()) return uint32_t(cmnKeyedHashA(std::string_view(narrow, i), true));
  }
  return uint32_t(cmnKeyedHashW(name, true));
}

bool xpsConfiguredPackage::Marks::mark(const char16_t* uri, size_t length) {
  if (!uri) return false;
  const std::u16string_view name(uri, length);
  const uint32_t h = hash(name);
  size_t mask = m_slots.size() - 1;
  size_t i = h & mask;
  for (; m_slots[i].start; i = (i + 1) & mask)
    if (m_slots[i].hash == h && cmnWcsICmp(m_text.data() + m_slots[i].start - 1, uri) == 0) return false;
  const size_t start = m_text.size();
  if (start >= UINT32_MAX - 1) throw std::bad_alloc();
  m_text.append(name);
  m_text.push_back(u'\0');
  if ((m_count + 1) * 2 > m_slots.size()) {
    grow();
    mask = m_slots.size() - 1;
    for (i = h & mask; m_slots[i].start; i = (i + 1) & mask) {
    }
  }
  m_slots[i] = {h, uint32_t(start + 1)};
  ++m_count;
  return true;
}

void xpsConfiguredPackage::Marks::grow() {
  std::vector<Slot> bigger(m_slots.size() * 2);
  const size_t mask = bigger.size() - 1;
  for (const Slot& s : m_slots) {
    if (!s.start) continue;
    size_t i = s.hash & mask;
    while (bigger[i].start) i = (i + 1) & mask;
    bigger[i] = s;
  }
  m_slots.swap(bigger);
}
