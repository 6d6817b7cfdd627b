// DocumentOverlay: save the document as an overlay file ("Create"), or print one stored overlay (or one
// for odd and one for even pages) behind or over every page ("Include", "IncludeOddEven"). An overlay is
// an XPS package whose first page's content is placed on the printed pages; loading and placing it is the
// job's business (ptJobServices), so the ticket layer holds the loaded overlay as an opaque core.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ticket/feature_element.h"

class cfgBase;
class opcPackage;
class opcPart;

class ptDocumentOverlay : public ptElement {
 public:
  enum : uint32_t { flagUnderlay = 0x1 };
  enum : uint32_t { modeNone = 0, modeCreate = 1, modeInclude = 2, modeIncludeOddEven = 3 };

  // One loaded overlay package, shared by a feature and its clones; the last release deletes it.
  class ovlCore {
   public:
    virtual ~ovlCore() = default;
    // Places the overlay's content on the page (an xpsPage) as its first child (underlay) or its last.
    virtual bool apply(opcPart* page, ptTicket& ticket, bool underlay, bool shared) = 0;
    void retain() noexcept { ++m_refs; }
    // A core whose count is already 0 is left alone.
    static void release(ovlCore* core) noexcept;

   private:
    uint32_t m_refs = 1;
  };

  // From the Feature node; loads the overlays of modes 2 and 3 at once (a failed load: ptException 4).
  ptDocumentOverlay(ptTicket& ticket, ptNode* feature);
  ptDocumentOverlay(const ptDocumentOverlay& source, ptTicket& target);
  ~ptDocumentOverlay() override;

  ptElement* clone(ptTicket& target) const override { return new ptDocumentOverlay(*this, target); }
  const char16_t* keyword() const override { return u"DocumentOverlay"; }
  ptNode* toFeature(xmlNamespaceTbl& table) const override;

  // Mode 3 gives even pages the second overlay; without the chosen core nothing is placed (true).
  bool apply(opcPart* page, ptTicket& ticket, uint32_t pageNumber, bool shared) const;
  // Builds the cores of modes 2 and 3 (once); false when an overlay cannot be loaded.
  bool load(ptTicket& ticket);

  uint32_t mode() const noexcept { return m_mode; }
  uint32_t flags() const noexcept { return m_flags; }
  // Mode 1: the overlay file to create (inside the overlay folder); modes 2 and 3: the first overlay's file.
  const std::u16string& file() const noexcept { return m_file; }
  const std::u16string& secondFile() const noexcept { return m_file2; }  // mode 1: the directory
  const std::u16string& embedded() const noexcept { return m_embedded; }
  const std::u16string& secondEmbedded() const noexcept { return m_embedded2; }
  const std::u16string& extension() const noexcept { return m_extension; }
  // The Name parameter's text (the new overlay file's archive comment); empty without one.
  const char16_t* name() const;
  bool loaded() const noexcept { return m_core[0] != nullptr; }

  // "%08X." of the time's low 32 bits: the file name's stem of "Create".
  static std::u16string timeStem(uint64_t seconds);

 private:
  void readInclude(ptTicket& ticket, ptNode* sub, std::u16string& file, std::u16string& embedded);

  uint32_t m_flags = 0;
  uint32_t m_mode = modeNone;
  std::u16string m_file;
  std::u16string m_embedded;
  std::u16string m_file2;
  std::u16string m_embedded2;
  std::u16string m_extension;
  ptParamHold m_name;
  ovlCore* m_core[2] = {nullptr, nullptr};
};

// What the overlay feature needs of the job: the job's part factory implements it (the ticket finds it
// through its package's part cache).
class ptJobServices {
 public:
  virtual ~ptJobServices() = default;
  // The job's configuration for the package, or null.
  virtual const cfgBase* jobConfig(opcPackage* package) = 0;
  // Loads the overlay package in the local file `path` (already checked to lie in the overlay folder),
  // or, with `bytes`, the package those bytes hold. Throws cmnException when it cannot be loaded.
  virtual ptDocumentOverlay::ovlCore* loadOverlay(const std::u16string& path, const std::vector<uint8_t>* bytes,
                                                  opcPackage* package) = 0;
};

// The job services of the ticket's package, or null.
ptJobServices* ptJobServicesOf(ptTicket& ticket) noexcept;
