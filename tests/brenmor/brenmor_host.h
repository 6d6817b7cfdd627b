// A small host that plays the output object for libBrenmor.so: it registers the services under
// "Dunmere" (with a log entry and a screen-set loader that record what they get), loads the library by
// path and binds its entries by their Windows names, and hands it a writer that records the job stream
// and can refuse a chosen write.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brenmor/vyo_context.h"
#include "platform/pal_library.h"
#include "services/api/vyo_module.h"
#include "services/api/vyx_api.h"
#include "services/exports/vyx_exports.h"
#include "tests/support/temp_dir.h"

namespace bhost {

struct LogEvent {
  int severity;
  std::string source;
  std::string message;
};
struct LoadEvent {
  uint32_t kind;
  std::string path;     // kind 2
  uintptr_t resource;   // kind 1: the integer name
  std::string resType;  // kind 1
  void* module;
  int32_t result;
};

struct Recorder {
  std::mutex lock;
  std::vector<LogEvent> logs;
  std::vector<LoadEvent> loads;
  void clear() {
    std::lock_guard<std::mutex> g(lock);
    logs.clear();
    loads.clear();
  }
  std::vector<LogEvent> logsCopy() {
    std::lock_guard<std::mutex> g(lock);
    return logs;
  }
  std::vector<LoadEvent> loadsCopy() {
    std::lock_guard<std::mutex> g(lock);
    return loads;
  }
};
inline Recorder& recorder() {
  static Recorder r;
  return r;
}

extern "C" inline void recordLog(int32_t severity, const char* source, const char* format, ...) noexcept {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  std::lock_guard<std::mutex> g(recorder().lock);
  recorder().logs.push_back({severity, source ? source : "", text});
}

extern "C" inline int32_t recordHalftoneLoad(VyxHalftone* ht, const VyxSource* source, const VyxRasterFormat* format,
                                             uint32_t count, const VyxHalftoneItem* items) noexcept {
  const int32_t rc = VyxHalftoneLoad(ht, source, format, count, items);
  LoadEvent e{source->kind, "", 0, "", nullptr, rc};
  if (source->kind == VYX_SOURCE_FILE) e.path = static_cast<const char*>(source->ref);
  if (source->kind == VYX_SOURCE_RESOURCE) {
    e.resource = reinterpret_cast<uintptr_t>(source->resName);
    e.resType = static_cast<const char*>(source->resType);
    e.module = const_cast<void*>(source->ref);
  }
  std::lock_guard<std::mutex> g(recorder().lock);
  recorder().loads.push_back(e);
  return rc;
}

// The services by ordinal, with the log and screen-set entries replaced by the recorders.
inline void registerOrdinals() {
  static void* table[kVyxLastOrdinal - kVyxFirstOrdinal + 1];
  for (size_t i = 0; i < kVyxOrdinalExportCount; ++i)
    table[kVyxOrdinalExports[i].ordinal - kVyxFirstOrdinal] = reinterpret_cast<void*>(kVyxOrdinalExports[i].proc);
  table[11 - kVyxFirstOrdinal] = reinterpret_cast<void*>(&recordLog);
  table[17 - kVyxFirstOrdinal] = reinterpret_cast<void*>(&recordHalftoneLoad);
  ASSERT_EQ(palOrdinalRegister(kVyxOrdinalLibrary, kVyxFirstOrdinal, kVyxLastOrdinal - kVyxFirstOrdinal + 1, table),
            0u);
}

inline std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The library, loaded once for the test program as the output object loads it.
struct Module {
  HMODULE library = nullptr;
  VyoInitializeFn initialize = nullptr;
  VyoDeinitializeFn deinitialize = nullptr;
  void* extended = nullptr;
  DWORD loadError = 0;
};
inline Module& module() {
  static Module m = [] {
    Module r;
    registerOrdinals();
    r.loadError = palLibraryLoadW(u16(BRENMOR_LIBRARY).c_str(), &r.library, nullptr);
    if (r.loadError != 0) return r;
    void* p = nullptr;
    if (palProcAddress(r.library, kVyoInitializeName, &p, nullptr) == 0) r.initialize = reinterpret_cast<VyoInitializeFn>(p);
    if (palProcAddress(r.library, kVyoDeinitializeName, &p, nullptr) == 0)
      r.deinitialize = reinterpret_cast<VyoDeinitializeFn>(p);
    if (palProcAddress(r.library, kVyoInitializeExName, &p, nullptr) == 0) r.extended = p;
    return r;
  }();
  return m;
}

// The job's output object: records every write; write number `refuseAt` (0-based) and, with
// `refuseAfter`, every later one is refused.
class Writer final : public VyxOutputContext {
 public:
  bool jobDataWrite(const void* data, uint32_t length) override {
    std::lock_guard<std::mutex> g(lock);
    const int n = writes++;
    if (n == refuseAt || (refuseAfter && refuseAt >= 0 && n > refuseAt)) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + length);
    sizes.push_back(length);
    return true;
  }
  void* textureAlloc(size_t size) override { return std::malloc(size ? size : 1); }
  void textureFree(void* memory) override { std::free(memory); }
  VyxCacheOwner* cacheGet() override { return nullptr; }
  void* context() { return static_cast<VyxOutputContext*>(this); }

  std::mutex lock;
  int writes = 0;
  int refuseAt = -1;
  bool refuseAfter = false;
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> sizes;
};

// One initialisation of the module.
struct Job {
  explicit Job(const char* options) {
    recorder().clear();
    Module& m = module();
    if (m.initialize == nullptr) {
      ADD_FAILURE() << "libBrenmor.so not bound, error " << m.loadError;
      return;
    }
    result = m.initialize(options, writer.context(), &cb, &ctx);
  }
  ~Job() {
    if (ctx != nullptr) {
      if (cb.finish) cb.finish(ctx);
      module().deinitialize(ctx);
    }
  }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  VyoContext& c() { return *static_cast<VyoContext*>(ctx); }
  std::string stream() { return std::string(writer.bytes.begin(), writer.bytes.end()); }

  Writer writer;
  VyoCallbacks cb{};
  void* ctx = nullptr;
  int32_t result = 1;
};

// A scratch folder per test process (ctest runs every test as its own process, many at once), with a
// subfolder per name; removed when the process ends.
inline std::string scratch(const std::string& name) {
  static tsupport::TempDir root("brenmor_test_");
  const std::string d = root.path() + "/" + name;
  std::filesystem::create_directories(d);
  return d;
}
inline std::string writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  return path;
}
inline std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}
inline std::string python() { return "/usr/bin/python3 " + std::string(TOVREL_SOURCE_DIR) + "/tests/brenmor/"; }

// A settings block with the fields a test sets; the rest zero.
inline VyoDriverSettings settings(int16_t dpi = 600) {
  VyoDriverSettings s{};
  s.format = OCM_COLOR_GRAY1;
  s.xResolution = s.yResolution = dpi;
  s.duplex = 1;
  s.orientation = 1;
  s.paperCode = 9;
  return s;
}

// A settings block built field by field at the block's offsets by python's struct (settings_block.py),
// not from the module's record: "name=value" numbers or texts, "name=hex:..." for any bytes.
using Block = std::vector<uint8_t>;
inline std::string hexField(const std::string& name, const std::string& bytes) {
  std::string s = name + "=hex:";
  static const char kHex[] = "0123456789abcdef";
  for (unsigned char c : bytes) {
    s += kHex[c >> 4];
    s += kHex[c & 15];
  }
  return s;
}
inline Block pyBlock(const std::vector<std::string>& fields) {
  static int count = 0;
  const std::string out = scratch("blocks") + "/block_" + std::to_string(count++) + ".bin";
  std::string cmd = python() + "settings_block.py " + out;
  for (const std::string& f : fields) {
    if (f.find('\'') != std::string::npos) {
      ADD_FAILURE() << "quote in a settings field; use hexField: " << f;
      return {};
    }
    cmd += " '" + f + "'";
  }
  if (std::system(cmd.c_str()) != 0) {
    ADD_FAILURE() << "settings_block.py failed: " << cmd;
    return {};
  }
  Block b = readBytes(out);
  if (b.size() != kVyoDriverSettingsSize) ADD_FAILURE() << "settings block of " << b.size() << " bytes";
  return b;
}

}  // namespace bhost
