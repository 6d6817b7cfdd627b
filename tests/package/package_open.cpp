/*
 * Opens a package file in layers, a stream, a ZIP archive over it and a package over that, and
 * takes them down in reverse. The object holds one reference to the stream and releases it last,
 * including for a stream the caller passed in.
 */
#include "tests/package/package_open.h"

#include "foundation/core/error_log.h"
#include "foundation/stream/file_stream.h"

namespace pkgtest {

PkgOpen::PkgOpen(const std::string& path, const PkgConfig::Switches& s, cmnStream* given) : config(s) {
  cache.reset(new opcPartCache(&factory));
  const std::u16string name(path.begin(), path.end());
  stream = given ? given : new cmnFileStream(name.c_str(), cmnStream::accessRead, cmnFileStream::openExisting, 0, nullptr);
  try {
    archive.reset(new opcArchiveZip(stream, opcArchiveZip::modeRead, cfgPackageOptions(&config)));
    if (!stream->hasFlag(cmnStream::flagRandomAccess)) archive->memberExists(u"/\x01");
    package.reset(new xpsConfiguredPackage(namespaces, archive.get(), *cache, &config, cmnErrorLog::active(), nullptr));
  } catch (...) {
    // The destructor does not run when a constructor throws, so the stream is released here, after
    // the archive that reads from it. A passed-in stream is released too, so the caller must not
    // release that reference again.
    archive.reset();
    stream->release();
    stream = nullptr;
    throw;
  }
}

PkgOpen::~PkgOpen() {
  package.reset();
  archive.reset();
  if (stream) stream->release();
}

}  // namespace pkgtest
