#include "foundation/opc/opc_part_managed.h"

#include <memory>
#include <new>

#include "foundation/core/error_log.h"
#include "foundation/core/format.h"
#include "foundation/opc/opc_archive.h"
#include "foundation/opc/opc_package.h"
#include "foundation/opc/opc_part_cache.h"
#include "foundation/opc/opc_part_types.h"
#include "foundation/stream/stream.h"

namespace {

opcArchive* archiveOf(const opcPart& part) noexcept {
  return part.package() ? part.package()->archive() : nullptr;
}

// Reads exactly `count` bytes from the start of the stream.
bool readAll(cmnStream* s, uint32_t count, void* buffer) noexcept {
  auto* out = static_cast<unsigned char*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    uint32_t got = 0;
    if (!s->read(out + done, count - done, got)) return false;
    if (got == 0) return false;
    done += got;
  }
  return true;
}

// Copies the whole of `in` into a new plain member `name` of the destination.
bool copyStreamTo(cmnStream* in, opcPackage* destination, const char16_t* name, bool compress) {
  if (!destination || !destination->archive()) return false;
  cmnStream* out = destination->archive()->partCreate(name, false, compress);
  if (!out) return false;
  bool ok = out->copyFrom(in, 0, opcArchive::kCopyChunk);
  if (!out->close()) ok = false;
  out->release();
  return ok;
}

}  // namespace

// ---- opcPartManaged ---------------------------------------------------------------------------

opcPartManaged::opcPartManaged(const char16_t* name, uint32_t type, opcPackage* package)
    : opcPart(name, type, package) {
  if (!name) m_flags |= flagUnfiled;
  if (m_package) m_package->cache().insert(this);
}

opcPartManaged::opcPartManaged(const opcPartManaged& other)
    : opcPart(other), m_size(other.m_size), m_ownKey(true), m_key(const_cast<opcPartManaged&>(other).key()) {
  m_flags |= flagUnfiled;
  if (m_package) m_package->cache().insert(this);
}

opcPartManaged::~opcPartManaged() {
  if (m_package) m_package->cache().remove(this);
}

bool opcPartManaged::match(const char16_t* uri) {
  return !(m_flags & flagUnfiled) && cmnWcsICmp(key(), uri) == 0;
}

bool opcPartManaged::setDiscardable() {
  m_flags |= flagDiscardable;
  if (m_refCount == 0) return discard();
  return true;
}

bool opcPartManaged::storeName(char16_t* buffer, uint32_t capacity, uint32_t) {
  if (!buffer || capacity == 0) return false;
  const size_t length = m_name.size();
  if (length >= capacity) return false;
  std::copy(m_name.begin(), m_name.end(), buffer);
  buffer[length] = 0;
  return true;
}

const char16_t* opcPartManaged::relationType() { return opcRelTypeRequiredResource; }

int32_t opcPartManaged::release(int32_t n) {
  const int32_t before = m_refCount;
  m_refCount -= n;
  if (before > 0 && m_refCount <= 0 && (m_flags & flagDiscardable) && !discard())
    cmnErrorLog::Add(cmnFacParts, cmnCodeInternal, cmnSevFatal, "opcPartManaged::release", "Failed to discard part after last release; uri: %ls",
                     name());
  return m_refCount;
}

bool opcPartManaged::setUri(const char16_t* name) {
  try {
    if (!m_ownKey) {
      m_key = m_name;  // stays filed under its old URI
      m_ownKey = true;
    }
    m_name = name ? name : u"";
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool opcPartManaged::write(opcPackage* destination) {
  if (m_flags & (flagWritten | flagNeverWrite)) return true;
  opcArchive* source = archiveOf(*this);
  if (!destination || !destination->archive() || !source) return false;
  if (!destination->archive()->partCopy(source, key(), name(), (m_flags & flagCompress) != 0)) return false;
  m_flags |= flagWritten;
  return true;
}

bool opcPartManaged::querySize(uint64_t& size) {
  if (!(m_flags & flagSizeKnown)) {
    opcArchive* a = archiveOf(*this);
    uint64_t compressed = 0, bytes = 0;
    if (!a || !a->partSize(key(), &compressed, &bytes)) return false;
    m_size = bytes;
    m_flags |= flagSizeKnown;
  }
  size = m_size;
  return true;
}

uint64_t opcPartManaged::getSize() {
  uint64_t size = 0;
  const bool ok = querySize(size);
  m_flags |= flagSizeKnown;
  if (!ok) cmnErrorLog::Add(cmnFacParts, cmnCodeMissing, cmnSevFatal, "opcPartManaged::getSize", "Failed to get package part size; uri: %ls", name());
  return m_size;
}

cmnStream* opcPartManaged::open(uint32_t access) {
  opcArchive* a = archiveOf(*this);
  if (!a) return nullptr;
  try {
    return a->partOpen(key(), access, -1);
  } catch (const std::exception&) {
    return nullptr;
  }
}

bool opcPartManaged::read(uint32_t count, void* buffer) {
  uint64_t size = 0;
  if (!querySize(size)) return false;
  if (size < count) count = uint32_t(size);
  cmnStream* s = open(cmnStream::accessRead | 0x8);
  if (!s) return false;
  const bool ok = readAll(s, count, buffer);
  s->release();
  return ok;
}

bool opcPartManaged::discard() {
  opcArchive* a = archiveOf(*this);
  return a && a->partDiscard(key());
}

// ---- cores --------------------------------------------------------------------------------------

opcPartManagedCore::~opcPartManagedCore() = default;

bool opcPartManagedCore::discard(opcPartManagedShell& shell) {
  opcArchive* a = archiveOf(shell);
  return a && a->partDiscard(shell.cacheKey());
}

bool opcPartManagedCore::digest(opcPartManagedShell&) { return false; }

bool opcPartManagedCore::querySize(opcPartManagedShell& shell, uint64_t& size) {
  opcArchive* a = archiveOf(shell);
  uint64_t compressed = 0;
  return a && a->partSize(shell.cacheKey(), &compressed, &size);
}

cmnStream* opcPartManagedCore::open(opcPartManagedShell& shell, uint32_t access) {
  opcArchive* a = archiveOf(shell);
  if (!a) return nullptr;
  try {
    return a->partOpen(shell.cacheKey(), access, -1);
  } catch (const std::exception&) {
    return nullptr;
  }
}

bool opcPartManagedCore::read(opcPartManagedShell& shell, uint32_t count, void* buffer) {
  cmnStream* s = open(shell, cmnStream::accessRead | 0x8);
  if (!s) return false;
  const bool ok = readAll(s, count, buffer);
  s->release();
  return ok;
}

bool opcPartManagedCore::copyTo(opcPartManagedShell& shell, opcPackage* destination) {
  opcArchive* a = archiveOf(shell);
  return a && destination && destination->archive() &&
         destination->archive()->partCopy(a, shell.cacheKey(), shell.name(),
                                          (shell.flags() & opcPart::flagCompress) != 0);
}

opcPartManagedCoreLocal::opcPartManagedCoreLocal(cmnStream* local) : m_local(local) {
  if (m_local) m_local->retain();
}

opcPartManagedCoreLocal::~opcPartManagedCoreLocal() {
  if (m_local) m_local->release();
}

bool opcPartManagedCoreLocal::discard(opcPartManagedShell&) {
  if (m_local) m_local->release();
  m_local = nullptr;
  return true;
}

bool opcPartManagedCoreLocal::querySize(opcPartManagedShell&, uint64_t& size) {
  if (!m_local) return false;
  const int64_t end = m_local->seek(0, cmnStream::seekEnd);
  if (end < 0) return false;
  size = uint64_t(end);
  return true;
}

cmnStream* opcPartManagedCoreLocal::open(opcPartManagedShell&, uint32_t) {
  if (!m_local) return nullptr;
  if (m_local->seek(0, cmnStream::seekBegin) != 0) return nullptr;
  m_local->retain();
  return m_local;
}

bool opcPartManagedCoreLocal::copyTo(opcPartManagedShell& shell, opcPackage* destination) {
  if (!m_local || m_local->seek(0, cmnStream::seekBegin) != 0) return false;
  try {
    return copyStreamTo(m_local, destination, shell.name(), (shell.flags() & opcPart::flagCompress) != 0);
  } catch (const std::exception&) {
    return false;
  }
}

// ---- opcPartManagedShell ----------------------------------------------------------------------

opcPartManagedShell::opcPartManagedShell(const char16_t* name, uint32_t type, opcPackage* package,
                                         opcPartManagedCore* core)
    : opcPartManaged(name, type, package), m_core(core) {}

opcPartManagedShell::~opcPartManagedShell() = default;

opcPartManagedCore* opcPartManagedShell::core() { return m_core.get(); }

opcPartManagedCore* opcPartManagedShell::swapCore(opcPartManagedCore* core) {
  opcPartManagedCore* previous = m_core.release();
  m_core.reset(core);
  return previous;
}

bool opcPartManagedShell::digest() {
  if (m_flags & flagDigested) return true;
  if (!m_core || !m_core->digest(*this)) return false;
  m_flags |= flagDigested;
  return true;
}

bool opcPartManagedShell::storeName(char16_t* buffer, uint32_t capacity, uint32_t n) {
  return m_core && m_core->storeName(*this, buffer, capacity, n);
}

bool opcPartManagedShell::querySize(uint64_t& size) { return m_core && m_core->querySize(*this, size); }

uint64_t opcPartManagedShell::getSize() {
  if (!(m_flags & flagSizeKnown)) {
    uint64_t size = 0;
    const bool ok = querySize(size);
    m_flags |= flagSizeKnown;
    m_size = ok ? size : 0;
    if (!ok)
      cmnErrorLog::Add(cmnFacParts, cmnCodeMissing, cmnSevFatal, "opcPartManagedShell::getSize", "Failed to get package part size; uri: %ls", name());
  }
  return m_size;
}

cmnStream* opcPartManagedShell::open(uint32_t access) { return m_core ? m_core->open(*this, access) : nullptr; }

bool opcPartManagedShell::read(uint32_t count, void* buffer) {
  uint64_t size = 0;
  if (!m_core || !querySize(size)) return false;
  if (size < count) count = uint32_t(size);
  return m_core->read(*this, count, buffer);
}

bool opcPartManagedShell::discard() { return m_core && m_core->discard(*this); }

bool opcPartManagedShell::write(opcPackage* destination) {
  if (m_flags & (flagWritten | flagNeverWrite)) return true;
  if (!m_core || !m_core->copyTo(*this, destination)) return false;
  m_flags |= flagWritten;
  return true;
}
