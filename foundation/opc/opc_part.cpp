#include "foundation/opc/opc_part.h"

#include <algorithm>
#include <new>

#include "foundation/core/error_log.h"
#include "foundation/core/format.h"
#include "foundation/opc/opc_archive.h"
#include "foundation/opc/opc_package.h"
#include "foundation/xml/xml_namespace.h"

void opcPartName::assign(const char16_t* name) {
  const size_t n = cmnWcsLen(name);
  char16_t* heap = n < kInline ? nullptr : new char16_t[n + 1];
  // The name may lie in the storage being replaced: copy it before that storage goes.
  std::copy(name, name + n, heap ? heap : m_inline);
  (heap ? heap : m_inline)[n] = 0;
  delete[] m_heap;
  m_heap = heap;
  m_size = n;
}

opcPartList& opcPartList::operator=(const opcPartList& other) {
  if (this == &other) return *this;
  clear();
  for (opcPart* p : other) push_back(p);
  return *this;
}

void opcPartList::grow() {
  const size_t capacity = m_capacity * 2;
  opcPart** bigger = new opcPart*[capacity];
  std::copy(items(), items() + m_size, bigger);
  release();
  m_heap = bigger;
  m_capacity = capacity;
}

void opcPartList::release() noexcept {
  delete[] m_heap;
  m_heap = nullptr;
  m_capacity = kInline;
}

void opcPartList::swap(opcPartList& other) noexcept {
  std::swap(m_size, other.m_size);
  std::swap(m_capacity, other.m_capacity);
  std::swap(m_heap, other.m_heap);
  std::swap(m_inline, other.m_inline);
}

opcPart::opcPart(const char16_t* name, uint32_t type, opcPackage* package)
    : m_type(type), m_name(name ? name : u"@no-name"), m_package(package) {}

opcPart::opcPart(const opcPart& other)
    : m_flags(other.m_flags), m_type(other.m_type), m_name(u"@nul"), m_package(other.m_package),
      m_related(other.m_related) {
  for (opcPart* p : m_related)
    if (p) p->addRef(1);
}

opcPart::~opcPart() { relationsRelease(); }

void opcPart::markReset() { m_marks = 0; }

opcPart* opcPart::clone() {
  throw cmnException("opcPart::clone", "Part cannot be cloned; uri: %ls, type: %d", name(), int(m_type));
}

bool opcPart::markDigested() {
  m_flags |= flagDigested;
  return true;
}

bool opcPart::digest() { return false; }

bool opcPart::setDiscardable() { return true; }

bool opcPart::storeName(char16_t* buffer, uint32_t capacity, uint32_t n) {
  if (!buffer || capacity == 0) return false;
  return cmnFormatW(buffer, capacity, u"/Part_%u.dat", n) < capacity;
}

const char16_t* opcPart::relationType() { return nullptr; }

uint32_t opcPart::markAdd() { return ++m_marks; }

int32_t opcPart::addRef(int32_t n) { return m_refCount += n; }

bool opcPart::relationAdd(opcPart* part) {
  if (std::find(m_related.begin(), m_related.end(), part) != m_related.end()) return true;
  try {
    m_related.push_back(part);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (part) part->addRef(1);
  return true;
}

void opcPart::relationsRelease() {
  opcPartList related;
  related.swap(m_related);
  for (opcPart* p : related)
    if (p) p->release(1);
}

int32_t opcPart::release(int32_t n) { return m_refCount -= n; }

bool opcPart::setUri(const char16_t* name) {
  try {
    m_name = name ? name : u"";
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool opcPart::write(opcPackage* destination) {
  if (m_flags & (flagWritten | flagNeverWrite)) return true;
  if (!destination || !destination->archive() || !m_package || !m_package->archive()) return false;
  if (!destination->archive()->partCopy(m_package->archive(), name(), name(), (m_flags & flagCompress) != 0))
    return false;
  m_flags |= flagWritten;
  return true;
}

xmlNamespace* opcPart::namespaceGet(uint32_t index) const {
  return m_package ? m_package->namespaces().get(index) : nullptr;
}
