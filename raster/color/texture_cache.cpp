#include "raster/color/texture_cache.h"

#include <cstring>
#include <new>

namespace {
bool isOutputTexture(const qzrPixelFormat_t* format) noexcept { return format && (format->id == 10 || format->id == 13); }

uint32_t largestPowerOfTwo(uint32_t v) noexcept {
  uint32_t n = 1;
  while (n <= v / 2) n <<= 1;
  return n;
}
}  // namespace

uint32_t qzrTextureCache::bucketCountFor(uint32_t budgetBytes, uint32_t nodeLimit) noexcept {
  const uint32_t v = nodeLimit ? nodeLimit / 8 : budgetBytes / 4096;
  return v >= 32 ? largestPowerOfTwo(v) : 16;
}

qzrTextureCache::qzrTextureCache(qzrOut* out, uint32_t budgetBytes, uint32_t nodeLimit)
    : m_out(out), m_budget(budgetBytes), m_limit(nodeLimit),
      m_hash(bucketCountFor(budgetBytes, nodeLimit), "qzrTextureCache::qzrTextureCache") {}

qzrTextureCache::~qzrTextureCache() { flush(); }

uint32_t qzrTextureCache::hashOf(const qzrColorValue_t* color) noexcept {
  if (!color) return 0;
  uint32_t w[2];
  std::memcpy(w, color->channels.u8, sizeof w);
  return w[0] ^ w[1];
}

bool qzrTextureCache::fits(uint64_t bytes, uint32_t nodes) const noexcept {
  const uint64_t room = m_budget > m_held ? m_budget - m_held : 0;
  if (room < bytes) return false;
  return m_limit == 0 || (m_limit > count() ? m_limit - count() : 0) >= nodes;
}

void qzrTextureCache::evict(size_t index) noexcept {
  qzrTexture* t = m_recent[index];
  m_recent.erase(m_recent.begin() + std::ptrdiff_t(index));
  m_hash.removeHashed(t, hashOf(t->colour()));
  t->m_cached = 0;
  const uint64_t size = t->byteSize();
  m_held = m_held > size ? m_held - size : 0;
  // A texture still being painted with stays alive; its holder's release deletes it.
  if (t->m_holds == 0) delete t;
}

bool qzrTextureCache::_purge(uint32_t bytes, uint32_t nodes) noexcept {
  size_t i = m_recent.size();
  while (i > 0 && !fits(bytes, nodes)) {
    --i;
    if (m_recent[i]->m_holds == 0) evict(i);  // held textures are passed over
  }
  return fits(bytes, nodes);
}

void qzrTextureCache::flush() noexcept {
  _purge(m_budget, m_limit);
  while (!m_recent.empty()) evict(m_recent.size() - 1);
}

void qzrTextureCache::release(qzrTexture* t) noexcept {
  if (!t) return;
  if (t->m_holds > 0) --t->m_holds;
  if (!t->m_cached && t->m_holds == 0) delete t;
}

const qzrPixelFormat_t* qzrTextureCache::recordedFormat(const qzrPixelFormat_t& f) const noexcept {
  if (m_hasTexture && qzrFormatEquals(m_texture, f)) return &m_texture;
  if (m_hasTexture2 && qzrFormatEquals(m_texture2, f)) return &m_texture2;
  return nullptr;
}

void qzrTextureCache::setFormats(const qzrPixelFormat_t* colorTexture, const qzrPixelFormat_t* secondTexture) noexcept {
  // Whole records compare here: the module may change a texture format under the same id between
  // documents, and textures of the old one must not answer for the new.
  auto update = [&](const qzrPixelFormat_t* given, bool& has, qzrPixelFormat_t& recorded) {
    if (!given) return;
    if (has && std::memcmp(given, &recorded, sizeof recorded) == 0) return;
    flush();
    recorded = *given;
    has = true;
  };
  update(colorTexture, m_hasTexture, m_texture);
  update(secondTexture, m_hasTexture2, m_texture2);
}

qzrTexture* qzrTextureCache::get(uint32_t source, const qzrColorValue_t& color, const qzrPixelFormat_t* format,
                                 uint32_t* flags) {
  if (!isOutputTexture(format)) {
    auto* t = new (std::nothrow) qzrTextureStaticSolid(format, color, *flags);
    if (t) t->m_holds = 1;
    return t;
  }
  if (m_budget != 0) {
    const qzrTextureKey_t key{source, &color, flags, format};
    if (qzrTexture* hit = m_hash.findHashed(hashOf(&color), key)) {
      if (m_recent.size() >= 2) {
        for (size_t i = 0; i < m_recent.size(); ++i)
          if (m_recent[i] == hit) {
            m_recent.erase(m_recent.begin() + std::ptrdiff_t(i));
            break;
          }
        m_recent.insert(m_recent.begin(), hit);
      }
      ++hit->m_holds;
      return hit;
    }
  }
  const uint32_t remembered = *flags;
  qzrTexture* t = nullptr;
  if (!m_out->textureColor(source, color, flags, format, &t) || !t) return nullptr;
  if ((*flags & remembered) != remembered) *flags |= remembered;
  t->m_holds = 1;
  try {
    t->fixLowDepthPlanes();
    if (m_budget != 0 && !t->sharesStorage() && t->colour() && t->format) {
      const qzrPixelFormat_t* recorded = recordedFormat(*t->format);
      if (recorded && _purge(t->byteSize(), 1)) {
        m_recent.insert(m_recent.begin(), t);
        m_held += t->byteSize();
        m_hash.insertHashed(t, hashOf(t->colour()));
        t->m_cached = 1;
        t->format = recorded;
      }
    }
  } catch (...) {
    delete t;
    throw;
  }
  return t;
}

qzrTexture* qzrTextureCache::makeImageTexture(const qzrBitmap& image, const qzrPixelFormat_t* format, uint32_t* flags) {
  qzrTexture* t = nullptr;
  if (isOutputTexture(format)) {
    if (!m_out->textureImage(image, flags, format, &t) || !t) return nullptr;
  } else {
    t = new (std::nothrow) qzrTextureStaticImage(format, image, *flags);
    if (!t) return nullptr;
  }
  t->m_holds = 1;
  try {
    t->fixLowDepthPlanes();
  } catch (...) {
    delete t;
    throw;
  }
  return t;
}
