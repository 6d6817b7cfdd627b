// opcPackage: one OPC package of a job: its archive, the job's part cache, namespace table,
// options and logs, and the two parts at the top of every package (root and content types).
#pragma once

#include <cstdint>

#include "foundation/opc/opc_options.h"

class cmnErrorLog;
class cmnProgress;
class opcArchive;
class opcPart;
class opcPartCache;
class xmlNamespaceTbl;

// What a content-types part answers for the part names of its package.
class opcPartTypeSource {
 public:
  virtual ~opcPartTypeSource() = default;
  virtual bool partType(const char16_t* partName, uint32_t& type) = 0;
};

class opcPackage {
 public:
  // Everything but the options is borrowed. The constructor has the cache's factory make the content-types part and
  // then the root; throws cmnException "root/types creation failed" when either cannot be made.
  opcPackage(xmlNamespaceTbl& namespaces, opcArchive* archive, opcPartCache& cache, const opcOptions& options,
             cmnErrorLog* log, cmnProgress* progress);
  // Deletes root and content types, then purges this package's parts from the cache.
  virtual ~opcPackage();
  opcPackage(const opcPackage&) = delete;
  opcPackage& operator=(const opcPackage&) = delete;

  // Content types first, then the root relationships.
  bool digest();
  // The part type of a part name through the content-types part; false when it has none.
  bool partType(const char16_t* partName, uint32_t& type);

  xmlNamespaceTbl& namespaces() const noexcept { return m_namespaces; }
  opcArchive* archive() const noexcept { return m_archive; }
  opcPartCache& cache() const noexcept { return m_cache; }
  const opcOptions& options() const noexcept { return m_options; }
  void setOptions(const opcOptions& options) noexcept { m_options = options; }
  cmnErrorLog* errorLog() const noexcept { return m_log; }
  cmnProgress* progress() const noexcept { return m_progress; }
  opcPart* root() const noexcept { return m_root; }
  opcPart* contentTypes() const noexcept { return m_types; }

 private:
  xmlNamespaceTbl& m_namespaces;
  opcArchive* m_archive;
  opcPartCache& m_cache;
  opcOptions m_options;
  cmnErrorLog* m_log;
  opcPart* m_root = nullptr;   // owned
  opcPart* m_types = nullptr;  // owned
  cmnProgress* m_progress;
  opcPartTypeSource* m_typeSource = nullptr;  // m_types as the source of part types, or null
};
