#include "foundation/opc/opc_package.h"

#include "foundation/core/error_log.h"
#include "foundation/opc/opc_factory.h"
#include "foundation/opc/opc_part.h"
#include "foundation/opc/opc_part_cache.h"
#include "foundation/opc/opc_part_types.h"

opcPackage::opcPackage(xmlNamespaceTbl& namespaces, opcArchive* archive, opcPartCache& cache, const opcOptions& options,
                       cmnErrorLog* log, cmnProgress* progress)
    : m_namespaces(namespaces), m_archive(archive), m_cache(cache), m_options(options), m_log(log),
      m_progress(progress) {
  opcPartFactory* factory = cache.factory();
  try {
    if (factory) m_types = factory->create(u"/[Content_Types].xml", opcTypeContentTypesRequest, this);
    if (m_types && factory) m_root = factory->create(u"/", opcTypeRoot, this);
  } catch (const std::exception&) {
  }
  if (!m_types || !m_root) {
    delete m_root;
    delete m_types;
    throw cmnException("opcPackage::opcPackage", "root/types creation failed");
  }
  m_typeSource = dynamic_cast<opcPartTypeSource*>(m_types);
}

opcPackage::~opcPackage() {
  delete m_root;
  delete m_types;
  m_cache.purge(this);
}

bool opcPackage::digest() { return m_types->digest() && m_root->digest(); }

bool opcPackage::partType(const char16_t* partName, uint32_t& type) {
  return m_typeSource && m_typeSource->partType(partName, type);
}
