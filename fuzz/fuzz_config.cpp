// Feeds random configuration files to the sniffer and to both configuration readers, and random
// printer data ("Margin", "FontSubs", "Memory", "FontMetricsOffset") to both readers through the
// spooler's printer definition and through the job user's override key.
//
// Input: the configuration file, optionally followed by the line "--printer-data--" and records of one
// selector byte, a 16-bit little-endian length and that many bytes of value. The selector's low two bits
// name the value (0 "Margin", 1 "FontSubs", 2 "Memory", 3 "FontMetricsOffset"); bit 2 set puts it under
// the user's override key instead of the printer definition. Without the line no printer is given.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "config/cfg_config.h"
#include "config/cfg_sniffer.h"
#include "config/cfg_upd.h"
#include "foundation/core/error_log.h"
#include "platform/pal.h"
#include "platform/pal_registry.h"
#include "platform/pal_spooler.h"
#include "platform/pal_token.h"

namespace {

constexpr std::string_view kPrinterDataLine = "--printer-data--\n";
constexpr const char* kValueNames[4] = {"Margin", "FontSubs", "Memory", "FontMetricsOffset"};
constexpr const char* kOverrideKey = "Software\\Fuzz\\Overrides";

// Everything this process writes lives in one folder of the temp folder, removed at exit.
struct Scratch {
  std::string dir;           // with trailing '/'
  std::u16string file;       // the configuration file
  std::string printerIni;    // the printer definition
  std::string userHive;      // the job user's registry hive
  HANDLE printer = nullptr;  // open for the whole run: the spooler reads the definition on every call
  HANDLE token = nullptr;
};

std::u16string widen(const std::string& s) {
  std::u16string out;
  for (char c : s) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return out;
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Never destroyed: the exit handler that removes the folder still needs it.
Scratch& scratch() {
  static Scratch& s = *new Scratch([] {
    Scratch s;
    char16_t folder[MAX_PATH];
    const DWORD n = palTempPathW(MAX_PATH, folder);
    std::string base = "/tmp/";
    if (n > 0 && n < MAX_PATH) {
      base.clear();
      for (DWORD i = 0; i < n; ++i) base.push_back(static_cast<char>(folder[i]));  // the temp folder is ASCII
    }
    if (base.back() != '/') base.push_back('/');
    s.dir = base + "fuzz_config_" + std::to_string(getpid()) + "/";
    std::filesystem::create_directories(s.dir + "spool/Fuzz Printer");
    std::filesystem::create_directories(s.dir + "settings/users");
    s.file = widen(s.dir + "config.xml");
    s.printerIni = s.dir + "spool/Fuzz Printer/printer.ini";
    s.userHive = s.dir + "settings/users/fuzz.reg";
    palSpoolerSetRoot(s.dir + "spool/");
    palSettingsSetRoot(s.dir + "settings/");
    palSetPhysicalMemory(3ull << 30, 1ull << 30);  // a fixed machine, so schemes apply the same way every run
    writeText(s.printerIni, "[Driver]\nName=Fuzz Driver\nDriverPath=driver.dll\n");
    if (!OpenPrinterW(u"Fuzz Printer", &s.printer, nullptr)) s.printer = nullptr;
    if (palTokenCreate(u"fuzz", &s.token) != 0) s.token = nullptr;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratch().dir, ec);
    });
    return s;
  }());
  return s;
}

bool writeConfig(const uint8_t* data, size_t size) {
  HANDLE h = INVALID_HANDLE_VALUE;
  if (palFileOpenW(scratch().file.c_str(), PAL_OPEN_WRITE | PAL_OPEN_CREATE_ALWAYS | PAL_OPEN_PRIVATE, &h) != 0)
    return false;
  DWORD written = 0;
  const bool ok = size == 0 || (palFileWrite(h, data, static_cast<DWORD>(size), &written) == 0 && written == size);
  palHandleClose(h);
  return ok;
}

std::string hex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}

// Writes the printer definition and the user's hive from the records; the first record of a name in
// each place counts. A record cut off by the end of the input takes the bytes that are there.
void writePrinterData(const uint8_t* p, size_t n) {
  std::string printer, user;
  bool seen[2][4] = {};
  while (n >= 3) {
    const unsigned selector = p[0];
    size_t length = p[1] | (static_cast<size_t>(p[2]) << 8);
    p += 3;
    n -= 3;
    if (length > n) length = n;
    const unsigned name = selector & 3, place = (selector >> 2) & 1;
    if (!seen[place][name]) {
      seen[place][name] = true;
      (place ? user : printer) += std::string(kValueNames[name]) + "=hex:" + hex(p, length) + "\n";
    }
    p += length;
    n -= length;
  }
  writeText(scratch().printerIni, "[Driver]\nName=Fuzz Driver\nDriverPath=driver.dll\nDataFile=device.gpd\n"
                                  "[DependentFiles]\n[PrinterData]\nQAD=sz:" + std::string(kOverrideKey) + "\n" + printer);
  writeText(scratch().userHive, "[" + std::string(kOverrideKey) + "]\n" + user);
}

// Touches what the pipeline reads, so a broken value shows up under the sanitizers.
void use(const cfgBase& c) {
  volatile uint64_t sink = c.memoryPool() + c.bandSize() + c.inputBufferSize() + c.outputBufferSize() +
                           static_cast<uint64_t>(c.resolutionX()) + c.jpegLevel() + c.convertImagesFormat(1, 4) +
                           static_cast<uint64_t>(c.resourceMemoryLimit()) + static_cast<uint64_t>(c.fontMetricsOffset());
  // Letter portrait and A4 landscape look up paper codes; the last size has no code and goes by size.
  // Margins from printer data can put an edge anywhere, negative included: sum the edges as floats.
  const float sizes[3][2] = {{816, 1056}, {1122.5f, 793.7f}, {500, 700}};
  volatile double edges = 0;
  for (int i = 0; i < 3; ++i) {
    cfgRectF r;
    c.queryImageableArea(sizes[i][0], sizes[i][1], i + 1, r, true, false);
    edges = edges + double(r.left) + double(r.top) + double(r.right) + double(r.bottom);
  }
  (void)edges;
  for (const char16_t* face : {u"Arial", u"Courier New", u""})
    if (const char16_t* s = c.fontSubstitute(face)) sink = sink + s[0];
  if (const char16_t* dir = c.resourceDir()) sink = sink + dir[0];
  if (const char16_t* f = c.fontMetricsFile()) sink = sink + f[0];
  (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  Scratch& s = scratch();
  size_t configSize = size;
  HANDLE printer = nullptr, token = nullptr;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t mark = input.find(kPrinterDataLine);
  if (mark != std::string_view::npos && s.printer) {
    configSize = mark;
    const size_t at = mark + kPrinterDataLine.size();
    writePrinterData(data + at, size - at);
    printer = s.printer;
    token = s.token;
  }
  if (!writeConfig(data, configSize)) return 0;
  const char16_t* name = s.file.c_str();
  try {
    cfgSniffer sniffer(name);
    (void)sniffer.isUpd();
  } catch (const cmnException&) {
  }
  try {
    cfgConfig own(name, u"Fuzz Printer", printer, token, nullptr);
    use(own);
  } catch (const cmnException&) {
  }
  try {
    cfgUPDF2 upd(name, u"Fuzz Printer", printer, token, nullptr);
    use(upd);
  } catch (const cmnException&) {
  }
  return 0;
}
