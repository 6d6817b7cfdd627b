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
#include "foundation/core/hash.h"
#include "foundation/core/keyed_hash.h"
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
  // An open-addressed set of names under their keyed case-insensitive hash: the names lie one after
  // another, terminated, in one text buffer, so marking a page costs no allocation of its own. The slots
  // double whenever they are half full, so a package of 100,000 pages keeps short probe runs.
  class Marks {
   public:
    explicit Marks(uint32_t slots) : m_slots(slots) {}  // a power of two
    bool mark(const char16_t* uri) {
      if (!uri) return false;
      const std::u16string_view name(uri);  // measured once for the hash and the copy
      const uint32_t h = uint32_t(cmnKeyedHashW(name, true));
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

   private:
    struct Slot {
      uint32_t hash;
      uint32_t start;  // 1 + the name's offset in m_text; 0 for a free slot
    };
    void grow() {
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
    std::vector<Slot> m_slots;
    std::u16string m_text;
    size_t m_count = 0;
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
