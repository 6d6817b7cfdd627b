// xpsConfiguredPackage: a package that knows the job's device configuration. The package layer below
// takes only its options record; the XPS parts above it (fonts, discard control, built-in profiles)
// read further switches from the configuration through this class.
#pragma once

#include <memory>
#include <string>

#include "config/cfg_package_options.h"
#include "foundation/core/hash.h"
#include "foundation/core/strings.h"
#include "foundation/opc/opc_package.h"

class cfgBase;

class xpsConfiguredPackage : public opcPackage {
 public:
  // The package options are taken from the configuration (borrowed; null gives the defaults).
  xpsConfiguredPackage(xmlNamespaceTbl& namespaces, opcArchive* archive, opcPartCache& cache, const cfgBase* config,
                       cmnErrorLog* log, cmnProgress* progress)
      : opcPackage(namespaces, archive, cache, cfgPackageOptions(config), log, progress), m_config(config) {}

  const cfgBase* config() const noexcept { return m_config; }

  // Once-only marks of the document and page names the spine references (names compared without
  // regard to case): true when the name was not marked before, and marks it.
  bool markDocument(const char16_t* uri) { return mark(m_documentMarks, uri); }
  bool markPage(const char16_t* uri) { return mark(m_pageMarks, uri); }

 private:
  class UriMark : public cmnHashNode<const char16_t*> {
   public:
    UriMark(const char16_t* uri, uint32_t hash) : m_uri(uri), m_hash(hash) {}
    bool match(const char16_t* uri) override { return cmnWcsICmp(m_uri.c_str(), uri) == 0; }
    const char16_t* key() override { return m_uri.c_str(); }
    uint32_t hash() const noexcept { return m_hash; }

   private:
    std::u16string m_uri;
    uint32_t m_hash;  // the bucket hash of the name, kept so chains are screened and moved without rehashing
  };
  // The marks start with a small table and move to one eight times larger whenever there are as many
  // marks as chains, so that a package of 100,000 pages keeps short chains.
  class Marks {
   public:
    explicit Marks(uint32_t buckets) : m_hash(std::make_unique<Hash>(buckets, kSource)) {}
    bool mark(const char16_t* uri) {
      if (!uri) return false;
      const uint32_t h = cmnBucketHashNoCaseW(uri);
      for (auto* n = m_hash->bucket(h & (m_hash->bucketCount() - 1)); n; n = static_cast<UriMark*>(n->m_next))
        if (n->hash() == h && n->match(uri)) return false;
      if (m_hash->count() >= m_hash->bucketCount()) grow();
      m_hash->insertHashed(new UriMark(uri, h), h);
      return true;
    }

   private:
    using Hash = cmnHash<UriMark, const char16_t*>;
    static constexpr const char* kSource = "cmnHash<class xpsPackage::UriMark,wchar_t *>::cmnHash";
    void grow() {
      auto bigger = std::make_unique<Hash>(m_hash->bucketCount() * 8, kSource);
      for (uint32_t b = 0; b < m_hash->bucketCount(); ++b)
        while (UriMark* n = m_hash->bucket(b)) bigger->insertHashed(m_hash->removeHashed(n, n->hash()), n->hash());
      m_hash = std::move(bigger);
    }
    std::unique_ptr<Hash> m_hash;
  };
  static bool mark(Marks& marks, const char16_t* uri) { return marks.mark(uri); }

  const cfgBase* m_config;
  Marks m_documentMarks{8};
  Marks m_pageMarks{512};
};

// The configuration of a package, or null (a plain package, or one still being constructed).
inline const cfgBase* xpsPackageConfig(const opcPackage* package) noexcept {
  const auto* configured = dynamic_cast<const xpsConfiguredPackage*>(package);
  return configured ? configured->config() : nullptr;
}
