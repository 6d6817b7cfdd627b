// The dump consumer: a consumer that writes every side it is given, with its device ticket as its page
// ticket, into a new XPS package through the page, document and sequence writers, so a chain's output
// can be checked by other renderers (mutool draw, xpstopng) before the rasterizer is involved; and a package
// file read through the filter's part classes.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "config/cfg_package_options.h"
#include "foundation/opc/opc_archive.h"
#include "foundation/stream/file_stream.h"
#include "package/package_root.h"
#include "tests/filter/chain_env.h"

namespace chain {

class DumpConsumer : public RecordingConsumer {
 public:
  // Writes into a new package file at `path`.
  DumpConsumer(const std::string& path, const cfgBase* config)
      : m_config(config), m_factory(nullptr), m_cache(&m_factory) {
    m_file = new cmnFileStream(wide(path).c_str(), cmnStream::accessWrite | cmnStream::accessRead,
                               cmnFileStream::createAlways, 0, nullptr);
    m_archive = std::make_unique<opcArchiveZip>(m_file, opcArchiveZip::modeWrite, cfgPackageOptions(config));
    m_package = std::make_unique<xpsConfiguredPackage>(m_namespaces, m_archive.get(), m_cache, config,
                                                       cmnErrorLog::active(), nullptr);
    m_sequence = new xpsDocumentSeq(m_package.get());
    m_sequence->setUri(u"/FixedDocumentSequence.fdseq");
    static_cast<opcRoot*>(m_package->root())->setStartPart(m_sequence);
    m_ok = m_package->root()->write(m_package.get()) && m_sequence->write(m_package.get());
  }
  ~DumpConsumer() override {
    close();
    m_package.reset();
    m_archive.reset();
    m_file->release();
  }

  // Starts the next document of the dump.
  bool beginDocument() {
    finishDocument();
    auto* doc = new xpsDocument(m_package.get());
    const std::string name = "/Documents/" + std::to_string(++m_documents) + "/FixedDocument.fdoc";
    doc->setUri(wide(name).c_str());
    m_ok = m_ok && m_sequence->documentAdd(doc) && doc->write(m_package.get());
    m_document = doc;
    return m_ok;
  }
  bool deliverPage(xpsPage* page) override {
    std::unique_ptr<xpsPage> own(page);
    if (!record(*page)) return false;
    if (!m_document && !beginDocument()) return false;
    const std::string name = "/Documents/" + std::to_string(m_documents) + "/Pages/" + std::to_string(++m_pages) + ".fpage";
    page->setUri(wide(name).c_str());
    if (ptTicket* t = page->ticket(); t && m_named.insert(t).second)
      t->setUri(wide("/Tickets/PrintTicket_" + std::to_string(m_named.size()) + ".tkt").c_str());
    if (!page->write(m_package.get())) return m_ok = false;
    m_ok = m_ok && m_document->pageAdd(own.release());
    return m_ok;
  }
  // Finishes the written parts and the archive; true when everything went out.
  bool close() {
    if (m_closed) return m_ok;
    m_closed = true;
    finishDocument();
    m_ok = m_sequence->complete() && m_ok;
    m_ok = m_archive->close() && m_ok;
    m_ok = m_file->close() && m_ok;
    return m_ok;
  }
  bool markupLoad() override { return false; }  // whole pages: they are written

 private:
  void finishDocument() {
    if (m_document) m_ok = m_document->complete() && m_ok;
    m_document = nullptr;
  }

  const cfgBase* m_config;
  xpsPartFactory m_factory;
  opcPartCache m_cache;
  xmlNamespaceTbl m_namespaces;
  cmnStream* m_file;
  std::unique_ptr<opcArchiveZip> m_archive;
  std::unique_ptr<xpsConfiguredPackage> m_package;
  xpsDocumentSeq* m_sequence;   // the root owns it
  xpsDocument* m_document = nullptr;  // the sequence owns it
  std::set<ptTicket*> m_named;
  int m_documents = 0, m_pages = 0;
  bool m_ok = false, m_closed = false;
};

// A package file read through the print filter's part classes.
struct FilePackage {
  explicit FilePackage(const std::string& path) : config(Switches{}), factory(&markup), cache(&factory) {
    file = new cmnFileStream(wide(path).c_str(), cmnStream::accessRead, cmnFileStream::openExisting, 0, nullptr);
    archive = std::make_unique<opcArchiveZip>(file, opcArchiveZip::modeRead, cfgPackageOptions(&config));
    package = std::make_unique<xpsConfiguredPackage>(namespaces, archive.get(), cache, &config, cmnErrorLog::active(), nullptr);
    opened = package->digest();
  }
  ~FilePackage() {
    package.reset();
    archive.reset();
    file->release();
  }
  xpsDocumentSeq* sequence() const {
    auto* root = dynamic_cast<opcRoot*>(package->root());
    return root ? dynamic_cast<xpsDocumentSeq*>(root->startPart()) : nullptr;
  }
  Config config;
  xmlNamespaceTbl namespaces;
  xamlFactory xaml;
  xpsXamlPageMarkup markup{&xaml};
  TestPartFactory factory;
  opcPartCache cache;
  cmnStream* file;
  std::unique_ptr<opcArchiveZip> archive;
  std::unique_ptr<xpsConfiguredPackage> package;
  bool opened = false;
};

}  // namespace chain
