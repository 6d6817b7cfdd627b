// opcContentTypes: the package's "/[Content_Types].xml" part. It tells the content type, and so the part
// type, of every other part; read piece by piece on demand, and written for new packages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/core/hash.h"
#include "foundation/opc/opc_package.h"
#include "foundation/opc/opc_part.h"
#include "foundation/xml/xml_reader.h"

class cmnStream;

// One Default (keyed by extension) or Override (keyed by part name); keys match case-insensitively.
class opcContentType : public cmnHashNode<const char16_t*> {
 public:
  opcContentType(const char16_t* key, uint32_t type);  // throws "Could not duplicate 'name'; nm: %ls"
  bool match(const char16_t* key) override;
  const char16_t* key() override { return m_key.c_str(); }
  uint32_t type() const noexcept { return m_type; }

 private:
  std::u16string m_key;
  uint32_t m_type;
};

class opcContentTypes : public opcPart, public opcPartTypeSource, public xmlConsumer {
 public:
  // Element scope, held in the part's flag word while it is read.
  static constexpr uint32_t scopeTypes = 0x1000;
  static constexpr uint32_t scopeDefault = 0x2000;
  static constexpr uint32_t scopeOverride = 0x4000;
  static constexpr uint32_t kOverrideBuckets = 8192;
  static constexpr uint32_t kDefaultBuckets = 32;

  explicit opcContentTypes(opcPackage* package);
  ~opcContentTypes() override;

  // Overrides by full name, then defaults by the text after the last '.'; reads further pieces of the
  // part until the name is found or the part has been read whole.
  bool partType(const char16_t* partName, uint32_t& type) override;

  bool addDefault(uint32_t type, const char16_t* extension);
  bool addOverride(uint32_t type, const char16_t* partName);
  bool addDefault(const char16_t* contentType, const char16_t* extension);
  bool addOverride(const char16_t* contentType, const char16_t* partName);
  // The fourteen standard extensions, in registration order; stops at the first refusal.
  bool addStandardDefaults();

  // One piece per call.
  bool digest() override;
  bool write(opcPackage* destination) override;

  int beginElement(const xmlName_t& name, const xmlDeclaredNamespaces& declared, const xmlAttributes& attributes,
                   void* user) override;
  bool endElement(const xmlName_t& name, void* user) override;

  // Token "/" token, RFC 2616 token characters, nothing else.
  static bool ParseType(const char16_t* text);

  uint32_t defaultCount() const noexcept { return m_defaults.count(); }
  uint32_t overrideCount() const noexcept { return m_overrides.count(); }

 private:
  bool lookup(const char16_t* partName, uint32_t& type);
  bool add(cmnHash<opcContentType, const char16_t*>& hash, uint32_t type, const char16_t* key, bool isDefault);
  int element(const xmlName_t& name, const xmlAttributes& attributes, xmlReader* reader);
  void closeReader() noexcept;

  cmnHash<opcContentType, const char16_t*> m_overrides;
  cmnHash<opcContentType, const char16_t*> m_defaults;
  // The default the last lookup found: the parts of a package mostly share one extension, and a
  // default, once added, neither changes nor goes.
  opcContentType* m_lastDefault = nullptr;
  std::unique_ptr<xmlReader> m_reader;
  cmnStream* m_stream = nullptr;  // one reference while the part is being read
  bool m_failed = false;
};
