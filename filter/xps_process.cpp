// XpsProcess: the job-level objects (text log, module path, namespace table, memory manager, XAML and
// part factories, error log) around one stream process of the document, and StreamProcess: the output
// object, part cache, consumer, archive and package of one run, and the package walk.
#include "filter/xps_process.h"

#include "config/cfg_package_options.h"

#include <exception>
#include <memory>

#include "config/cfg_base.h"
#include "filter/consumer.h"
#include "filter/error_page.h"
#include "filter/output/out_band.h"
#include "filter/output/out_bmp.h"
#include "filter/part_factory.h"
#include "filter/xaml_job_services.h"
#include "filter/xaml_page_markup.h"
#include "fonts/rip/font_rip.h"
#include "filter/xps_filter.h"
#include "filter/xps_package.h"
#include "foundation/core/printer_data.h"
#include "foundation/opc/opc_archive.h"
#include "foundation/opc/opc_part_cache.h"
#include "foundation/stream/stream_resource.h"
#include "foundation/xml/xml_namespace.h"
#include "markup/xaml_factory.h"
#include "platform/pal.h"
#include "raster/memory/mem_mgr.h"

namespace {

struct StreamJob {
  cfgBase* config;
  const char16_t* modulePath;
  uint32_t jobId;
  cmnStream* source;
  cmnStream* destination;
  xmlNamespaceTbl* namespaces;
  qzrMemMgr* memory;
  cimPartFactory* factory;
  cimXamlServices* services;
  cmnProgress* progress;
  xpsErrorLog* log;
  bool errorPage;
};

// Builds the band output the configuration and the machine ask for.
std::unique_ptr<cimOutBase> makeOutput(const StreamJob& job) {
  const char16_t* printer = job.config->printerName();
  if (!job.modulePath) return std::make_unique<cimOutBmp>(printer, 1, 96);
  if (job.config->asyncBanding() && palCpuCount() > 1)
    return std::make_unique<cimOutAsyncBand>(job.memory, job.modulePath, printer, job.destination, job.config,
                                             job.progress);
  return std::make_unique<cimOutSyncBand>(job.memory, job.modulePath, printer, job.destination, job.config,
                                          job.progress);
}

bool streamProcess(const StreamJob& job) {
  bool ok = true;
  std::unique_ptr<cimOutBase> output;
  try {
    output = makeOutput(job);
    // One font rip per run: the system text path when the configuration's "Rasterizer" says "GDI", else
    // the font engine. It outlives the part cache, whose font parts draw through it.
    std::unique_ptr<qzrFontRip> rip;
    if (job.config->glyphRasterizer() == 1)
      rip = std::make_unique<qzrFontRipGdi>(job.memory, *job.config);
    else
      rip = std::make_unique<qzrFontRipPelm>(job.memory, *job.config);
    struct Unset {
      cimXamlServices* services;
      ~Unset() {
        if (services) services->setFontRip(nullptr);
      }
    } unset{job.services};
    if (job.services) job.services->setFontRip(rip.get());
    opcPartCache cache(job.factory);
    cimConsumer consumer(output.get(), job.jobId, job.factory, job.config, job.namespaces, job.memory, rip.get(),
                         job.progress);
    if (job.errorPage) consumer.setErrorPageJob(true);
    opcArchiveZip archive(job.source, opcArchiveZip::modeRead, cfgPackageOptions(job.config));
    xpsPackage package(&archive, job.config, cache, *job.namespaces, job.log, job.progress);
    // The error page carries the document run's messages; a template that cannot take them still prints.
    if (job.errorPage) {
      package.setPackageFlags(xpsPackage::flagErrorPage);
      (void)job.log->attach(package);
    }
    ok = package.process(&consumer);
    if (ok && !job.errorPage && job.config->checkZipIntegrity() && !archive.checkIntegrity()) {
      if (job.log->count() == 0) {
        job.log->report(5, 1, 1, "StreamProcess", "Corrupt archive data encountered");
        ok = false;
      }
    }
  } catch (const cmnException&) {
    ok = false;
  } catch (const std::exception&) {
    ok = false;
  }
  output.reset();
  if (!ok && !job.errorPage && job.log->count() == 0) {
    try {
      job.log->report(6, 1, 1, "StreamProcess", "Source package could not be processed");
    } catch (...) {
    }
  }
  return ok;
}

}  // namespace

extern "C" bool XpsProcess(cmnStream* source, cmnStream* destination, uint32_t jobId, cfgBase* config,
                           cmnTextLog* textLog, cmnProgress* progress) {
  if (!source || !destination || !config || !progress) return false;
  config->setBackendKind(1);
  cmnTextLog* ownLog = nullptr;
  if (textLog) {
    cmnTextLogMakeCurrent(textLog);
  } else {
    ownLog = textLog = cmnTextLogCreate(nullptr, "xps.txt", nullptr);
  }
  bool result = false;
  cmnErrorLog* previous = cmnErrorLog::active();
  try {
    // The output module: named by the caller's override record, else found among the driver's files.
    char16_t found[MAX_PATH] = {};
    const char16_t* modulePath = config->overrides() ? config->overrides()->modulePath : nullptr;
    if (!modulePath &&
        locateDriverFile(config->printerHandle(), config->userToken(), u"Ocm", u"O.DLL", found, MAX_PATH))
      modulePath = found;

    xmlNamespaceTbl namespaces;
    qzrMemMgr memory(config->memoryPool());
    cimXamlServices services;
    xamlFactory xaml(&services);
    xpsXamlPageMarkup markup(&xaml);
    cimPartFactory factory(&xaml, &markup);
    xpsErrorLog log(textLog, 16);
    cmnErrorLog::makeActive(&log);
    struct Restore {
      cmnErrorLog* previous;
      ~Restore() { cmnErrorLog::makeActive(previous); }
    } restore{previous};

    StreamJob job{config,   modulePath, jobId, source, destination, &namespaces, &memory, &factory, &services,
                  progress, &log, false};
    result = streamProcess(job);

    if (config->errorPages() && log.count() > 0 && !progress->abortRequested()) {
      // The document's problems are printed on the error page; that page counts as the job printed.
      result = true;
      const char16_t* folder = config->resourceDir() ? config->resourceDir() : u".";
      xpsErrorPageRegister();
      cmnStreamResource page(folder, xpsFilterModule(), u"errorPage_enus.xps", u"ErrorPages");
      StreamJob errorJob = job;
      errorJob.source = &page;
      errorJob.errorPage = true;
      (void)streamProcess(errorJob);
    }
    // The filter's progress keeps the messages, for its failure report to the pipeline.
    if (auto* pipeline = dynamic_cast<cmnProgressPipeline*>(progress)) {
      std::string messages;
      for (const cmnErrorEvent& e : log) (messages += e.text ? e.text : "") += '\n';
      pipeline->setMessages(std::move(messages));
    }
  } catch (const cmnException&) {
    result = false;
  } catch (const std::exception&) {
    result = false;
  }
  cmnErrorLog::makeActive(previous);
  if (ownLog) cmnTextLogFree(ownLog);
  return result;
}
