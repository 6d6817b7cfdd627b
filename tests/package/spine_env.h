// Generated packages for the tests of the package's spine (sequence, documents, pages, dictionaries): a
// package of parts held in memory, read through the print filter's part factory, and a destination
// archive in memory that records the order in which its members are created and closed.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "config/cfg_base.h"
#include "filter/part_factory.h"
#include "foundation/core/error_log.h"
#include "foundation/opc/opc_part_cache.h"
#include "foundation/opc/opc_part_managed.h"
#include "foundation/stream/stream.h"
#include "foundation/xml/xml_namespace.h"
#include "package/configured_package.h"
#include "package/document.h"
#include "package/document_seq.h"
#include "package/package_root.h"
#include "package/page.h"
#include "tests/package/mem_archive.h"

namespace spine {

inline const char* kXpsNs = "http://schemas.microsoft.com/xps/2005/06";
inline const char* kRelsNs = "http://schemas.openxmlformats.org/package/2006/relationships";
inline const char* kTicketRel = "http://schemas.microsoft.com/xps/2005/06/printticket";
inline const char* kResourceRel = "http://schemas.microsoft.com/xps/2005/06/required-resource";
inline const char* kThumbRel = "http://schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail";
inline const char* kStartRel = "http://schemas.microsoft.com/xps/2005/06/fixedrepresentation";

inline std::string narrow(const char16_t* s) {
  std::string out;
  for (; s && *s; ++s) out.push_back(*s < 0x80 ? char(*s) : '?');
  return out;
}
inline std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

struct Switches {
  bool documentRelationSearch = true;
  bool compressMarkup = false;
  bool formattedXml = false;
  uint32_t optionWord = 0;  // bit 0: the package's tickets are not followed
  int32_t interleaveOrder = 0;
  // Members searched for a document's relationships part beyond those known (unbounded, a spooled
  // document without one would be waited for to the end of the package).
  uint32_t relationSearchDistance = 16;
  float paperOffsets[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // unprintable margins, 1/96 inch: left, top, right, bottom
  bool splitTextWatermarks = true;
  bool wmZoomClip = false;
};

class Config : public cfgBase {
 public:
  explicit Config(const Switches& s) : cfgBase(settings(s), u"spine test", nullptr, nullptr, overrides(s)), m_order(s.interleaveOrder) {}
  int32_t interleaveOrder() const override { return m_order; }

 private:
  static cfgSettings settings(const Switches& s) {
    cfgSettings c = cfgSettings::ownDefaults();
    c.documentRelationSearch = s.documentRelationSearch;
    c.compressMarkup = s.compressMarkup;
    c.formattedXml = s.formattedXml;
    c.relationSearchDistance = s.relationSearchDistance;
    for (int i = 0; i < 4; ++i) c.paperOffsets[i] = s.paperOffsets[i];
    c.splitTextWatermarks = s.splitTextWatermarks;
    c.wmZoomClip = s.wmZoomClip;
    return c;
  }
  static const cfgOverrides* overrides(const Switches& s) {
    static thread_local cfgOverrides o;
    o = cfgOverrides{};
    o.flags = s.optionWord;
    return &o;
  }
  int32_t m_order;
};

// Content types of the generated packages: the standard extensions and tickets, dictionaries, images.
inline std::string contentTypes(const std::string& more = "") {
  return "<Types xmlns='http://schemas.openxmlformats.org/package/2006/content-types'>"
         "<Default Extension='rels' ContentType='application/vnd.openxmlformats-package.relationships+xml'/>"
         "<Default Extension='fdseq' ContentType='application/vnd.ms-package.xps-fixeddocumentsequence+xml'/>"
         "<Default Extension='fdoc' ContentType='application/vnd.ms-package.xps-fixeddocument+xml'/>"
         "<Default Extension='fpage' ContentType='application/vnd.ms-package.xps-fixedpage+xml'/>"
         "<Default Extension='tkt' ContentType='application/vnd.ms-printing.printticket+xml'/>"
         "<Default Extension='dict' ContentType='application/vnd.ms-package.xps-resourcedictionary+xml'/>"
         "<Default Extension='png' ContentType='image/png'/><Default Extension='jpg' ContentType='image/jpeg'/>"
         "<Default Extension='ttf' ContentType='application/vnd.ms-opentype'/>"
         "<Default Extension='res' ContentType='image/tiff'/>" +
         more + "</Types>";
}

inline std::string rels(const std::vector<std::pair<std::string, std::string>>& typeTarget) {
  std::string s = std::string("<Relationships xmlns='") + kRelsNs + "'>";
  int id = 0;
  for (auto& [type, target] : typeTarget)
    s += "<Relationship Id='R" + std::to_string(id++) + "' Type='" + type + "' Target='" + target + "'/>";
  return s + "</Relationships>";
}

inline std::string sequence(const std::vector<std::string>& documents, const std::string& attrs = "") {
  std::string s = std::string("<FixedDocumentSequence xmlns='") + kXpsNs + "'" + attrs + ">";
  for (auto& d : documents) s += "<DocumentReference Source='" + d + "'/>";
  return s + "</FixedDocumentSequence>";
}

inline std::string document(const std::vector<std::string>& pages, const std::string& attrs = "") {
  std::string s = std::string("<FixedDocument xmlns='") + kXpsNs + "'" + attrs + ">";
  for (auto& p : pages) s += "<PageContent Source='" + p + "'/>";
  return s + "</FixedDocument>";
}

inline std::string page(int width = 816, int height = 1056) {
  return std::string("<FixedPage xmlns='") + kXpsNs + "' Width='" + std::to_string(width) + "' Height='" +
         std::to_string(height) + "' xml:lang='en'/>";
}

inline std::string ticket(const std::string& body = "") {
  return "<psf:PrintTicket xmlns:psf='http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework'"
         " xmlns:psk='http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords'"
         " xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' xmlns:xsd='http://www.w3.org/2001/XMLSchema'"
         " xmlns:orv='urn:tovrel:printschema:keywords' version='1'>" + body + "</psf:PrintTicket>";
}

// A memory archive whose created members are committed when closed; creations and closes are recorded.
class MemWriteArchive : public pkgtest::MemArchive {
 public:
  std::vector<std::string> events;  // "+name" created, "-name" closed
  int open = 0, mostOpen = 0;

  cmnStream* memberCreate(const char16_t* name, bool) override {
    std::string key = narrow(name);
    if (!key.empty() && key[0] == '/') key.erase(0, 1);
    events.push_back("+" + key);
    mostOpen = std::max(mostOpen, ++open);
    return new Sink(this, key);
  }

 private:
  class Sink : public cmnStream {
   public:
    Sink(MemWriteArchive* owner, std::string key) : cmnStream(accessWrite), m_owner(owner), m_key(std::move(key)) {}
    bool peek(void* b, uint32_t n, uint32_t& moved) noexcept override { return notSupported(b, n, moved); }
    bool read(void* b, uint32_t n, uint32_t& moved) noexcept override { return notSupported(b, n, moved); }
    int64_t seek(int64_t, uint32_t) noexcept override {
      setError(errNotSupported, false);
      return -1;
    }
    bool write(const void* buffer, uint32_t count, uint32_t& moved) noexcept override {
      if (m_closed) return false;
      m_bytes.append(static_cast<const char*>(buffer), count);
      m_position += count;
      moved = count;
      return true;
    }
    bool close() noexcept override {
      if (!m_closed) {
        m_closed = true;
        m_owner->members[m_key] = m_bytes;
        m_owner->events.push_back("-" + m_key);
        --m_owner->open;
      }
      return true;
    }
    ~Sink() override { close(); }

   private:
    MemWriteArchive* m_owner;
    std::string m_key, m_bytes;
    bool m_closed = false;
  };
};

// Members held in memory that arrive as a spooled package does: a pending member is not seen by a search
// limited to the members known so far (limit 0) and arrives when it is asked for without that limit.
class SpoolArchive : public pkgtest::MemArchive {
 public:
  std::set<std::string> pending;

  bool memberExists(const char16_t* name) override { return MemArchive::memberExists(name); }
  cmnStream* memberOpen(const char16_t* const* names, uint32_t count, uint32_t access, uint32_t* index,
                        int32_t limit) override {
    for (uint32_t i = 0; i < count; ++i) {
      std::string k = narrow(names[i]);
      if (!k.empty() && k[0] == '/') k.erase(0, 1);
      if (!members.count(k)) continue;
      if (pending.count(k)) {
        if (limit == 0) continue;
        pending.erase(k);
      }
      const char16_t* one[1] = {names[i]};
      cmnStream* s = MemArchive::memberOpen(one, 1, access, nullptr, limit);
      if (s && index) *index = i;
      return s;
    }
    return nullptr;
  }
};

// The print filter's part factory, with parts named "*.res" made as resources whose data are never looked
// at (their digest succeeds), so that tests of references need no real images.
class TestPartFactory : public xpsPartFactory {
 public:
  using xpsPartFactory::xpsPartFactory;
  opcPart* create(const char16_t* uri, uint32_t type, opcPackage* package) override {
    const std::string name = narrow(uri);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".res") == 0) {
      try {
        return new Resource(uri, type, package);
      } catch (const std::exception&) {
        return nullptr;
      }
    }
    return xpsPartFactory::create(uri, type, package);
  }

 private:
  class Resource : public opcPartManaged {
   public:
    using opcPartManaged::opcPartManaged;
    bool digest() override {
      m_flags |= flagDigested;
      return true;
    }
  };
};

// One package over memory members, read with the print filter's part factory.
struct Package {
  explicit Package(const Switches& s = {}, xpsPageMarkup* markup = nullptr)
      : config(s), factory(markup), cache(&factory) {}
  ~Package() { package.reset(); }

  void set(const std::string& name, const std::string& text) { archive.members[name] = text; }
  // The part split into pieces at the given byte offsets.
  // With `spooled` every piece after the first arrives only when the reader asks for the next piece.
  void setPieces(const std::string& name, const std::string& text, const std::vector<size_t>& cuts,
                 bool spooled = false) {
    size_t at = 0;
    for (size_t i = 0; i <= cuts.size(); ++i) {
      const size_t end = i < cuts.size() ? cuts[i] : text.size();
      const bool last = i == cuts.size();
      const std::string member = name + "/[" + std::to_string(i) + (last ? "].last.piece" : "].piece");
      archive.members[member] = text.substr(at, end - at);
      if (spooled && i > 0) archive.pending.insert(member);
      at = end;
    }
  }
  // A standard package: root relationships to /seq.fdseq and the content types.
  void standard(const std::string& moreTypes = "") {
    set("[Content_Types].xml", contentTypes(moreTypes));
    set("_rels/.rels", rels({{kStartRel, "/seq.fdseq"}}));
  }
  bool open() {
    package = std::make_unique<xpsConfiguredPackage>(namespaces, &archive, cache, &config, cmnErrorLog::active(), nullptr);
    return package->digest();
  }
  xpsDocumentSeq* sequence() const {
    auto* root = dynamic_cast<opcRoot*>(package->root());
    return root ? dynamic_cast<xpsDocumentSeq*>(root->startPart()) : nullptr;
  }

  Config config;
  xmlNamespaceTbl namespaces;
  TestPartFactory factory;
  opcPartCache cache;
  SpoolArchive archive;
  std::unique_ptr<xpsConfiguredPackage> package;
};

// A destination package over a memory archive.
struct Destination {
  explicit Destination(const Switches& s = {}) : config(s), factory(nullptr), cache(&factory) {
    package = std::make_unique<xpsConfiguredPackage>(namespaces, &archive, cache, &config, cmnErrorLog::active(), nullptr);
  }
  ~Destination() { package.reset(); }
  Config config;
  xmlNamespaceTbl namespaces;
  xpsPartFactory factory;
  opcPartCache cache;
  MemWriteArchive archive;
  std::unique_ptr<xpsConfiguredPackage> package;
};

}  // namespace spine
