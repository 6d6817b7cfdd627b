// xpsConfiguredPackage: a package that knows the job's device configuration. The package layer below
// takes only its options record; the XPS parts above it (fonts, discard control, built-in profiles)
// read further switches from the configuration through this class.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "config/cfg_package_options.h"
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
  bool markDocument(const char16_t* uri) { return m_documentMarks.mark(uri, cmnWcsLen(uri)); }
  bool markPage(const char16_t* uri) { return m_pageMarks.mark(uri, cmnWcsLen(uri)); }
  // The same for a name of `length` units (terminated there).
  bool markDocument(const char16_t* uri, size_t length) { return m_documentMarks.mark(uri, length); }
  bool markPage(const char16_t* uri, size_t length) { return m_pageMarks.mark(uri, length); }

 private:
  // An open-addressed set of names under their keyed case-insensitive hash: the names lie one after
  // another, terminated, in one text buffer, so marking a page costs no allocation of its own. The slots
  // double whenever they are half full, so a package of 100,000 pages keeps short probe runs.
  // Names whose letters all fold into Latin-1 (nearly every part name) are hashed as bytes, half the
  // words of their UTF-16 units; the others as folded units.
  class Marks {
   public:
    explicit Marks(uint32_t slots) : m_slots(slots) {}  // a power of two
    bool mark(const char16_t* uri, size_t length);

   private:
    struct Slot {
      uint32_t hash;
      uint32_t start;  // 1 + the name's offset in m_text; 0 for a free slot
    };
    // Equal for names that compare equal without regard to case (cmnWcsICmp).
    static uint32_t hash(std::u16string_view name) noexcept;
    void grow();
    std::vector<Slot> m_slots;
    std::u16string m_text;
    size_t m_count = 0;
  };

  const cfgBase* m_config;
  Marks m_documentMarks{8};
  Marks m_pageMarks{512};
};

// The configuration of a package, or null (a plain package, or one still being constructed).
inline const cfgBase* xpsPackageConfig(const opcPackage* package) noexcept {
  const auto* configured = dynamic_cast<const xpsConfiguredPackage*>(package);
  return configured ? configured->config() : nullptr;
}
