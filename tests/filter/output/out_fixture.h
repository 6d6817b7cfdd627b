// The output object's tests: scripts for the recording module, its call log read back, a configuration
// with a chosen printer name, a job's streams and tickets.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filter/output/out_band.h"
#include "filter/output/out_module.h"
#include "raster/memory/band.h"
#include "raster/memory/mem_mgr.h"
#include "services/exports/vyx_exports.h"
#include "tests/support/temp_dir.h"
#include "tests/ticket/ticket_test_util.h"

namespace outtest {

// Widens byte by byte without decoding UTF-8, so it suits ASCII text only.
inline std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }
inline const std::u16string& moduleFull() {
  static const std::u16string p = u16(RECORDING_MODULE);
  return p;
}
inline const std::u16string& modulePlain() {
  static const std::u16string p = u16(RECORDING_MODULE_PLAIN);
  return p;
}

// Two lowercase digits per byte in memory order, high half first: on a little-endian machine the
// uint32_t 0x12345678 becomes 78563412, the form that query lines in a script use.
inline std::string hex(const void* data, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = static_cast<const uint8_t*>(data)[i];
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}
template <class T>
std::string hexOf(const T& value) {
  return hex(&value, sizeof value);
}

// One call of the log.
struct Item {
  char tag;
  std::vector<uint8_t> bytes;
  // Reads the first four bytes in the machine's order. A shorter item is filled up with zeros: on
  // a little-endian machine the bytes 05 01 give 261, and an empty item gives 0.
  uint32_t u32() const {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data(), bytes.size() < 4 ? bytes.size() : 4);
    return v;
  }
  int32_t i32() const { return static_cast<int32_t>(u32()); }
  std::string str() const { return std::string(bytes.begin(), bytes.end()); }
  template <class R>
  R as() const {
    // R must be trivially copyable. Fields beyond the item's bytes stay zero, and surplus bytes
    // are ignored.
    R r{};
    std::memcpy(&r, bytes.data(), bytes.size() < sizeof r ? bytes.size() : sizeof r);
    return r;
  }
};
struct Call {
  // 100 and 101 record the plain and the extended initialisation, 102 the deinitialisation; the
  // callbacks use their slot numbers, such as 1 for a band.
  uint32_t slot;
  std::vector<Item> items;
};

// After a 10-byte header that starts with VYOLOG, each call is a slot and an item count, 4 bytes
// each, then per item a tag byte, a 4-byte length and the data. A call with one 4-byte item thus
// takes 17 bytes. A missing file or wrong header gives no calls; a log that ends inside an item
// loses that call but keeps those before it.
inline std::vector<Call> readLog(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), {});
  std::vector<Call> calls;
  if (b.size() < 10 || std::memcmp(b.data(), "VYOLOG", 6) != 0) return calls;
  size_t at = 10;
  auto u32 = [&](uint32_t& v) {
    // The subtraction cannot wrap, because the position never passes the end of the buffer.
    if (b.size() - at < 4) return false;
    std::memcpy(&v, &b[at], 4);
    at += 4;
    return true;
  };
  while (at < b.size()) {
    Call c;
    uint32_t n;
    if (!u32(c.slot) || !u32(n)) break;
    for (uint32_t i = 0; i < n && at < b.size(); ++i) {
      Item it;
      it.tag = static_cast<char>(b[at++]);
      uint32_t len;
      if (!u32(len) || b.size() - at < len) return calls;
      it.bytes.assign(b.begin() + static_cast<ptrdiff_t>(at), b.begin() + static_cast<ptrdiff_t>(at + len));
      at += len;
      c.items.push_back(std::move(it));
    }
    calls.push_back(std::move(c));
  }
  return calls;
}

inline std::vector<uint32_t> slots(const std::vector<Call>& calls) {
  std::vector<uint32_t> s;
  for (const Call& c : calls) s.push_back(c.slot);
  return s;
}

// A script for the recording module, written into the test's folder and named in the environment.
class Script {
 public:
  // The log line goes first, and noLog relies on that. Scripts with the same name in one folder
  // share both paths.
  explicit Script(const tsupport::TempDir& dir, const std::string& name = "module")
      : m_path(dir.file(name + ".script")), m_log(dir.file(name + ".log")) {
    m_text = "log " + m_log + "\n";
  }
  Script& line(const std::string& text) {
    // The text may hold several lines separated by newlines; empty text adds a blank line.
    m_text += text + "\n";
    return *this;
  }
  Script& slots(const std::string& list) { return line("slots " + list); }
  Script& answer(uint32_t code, const std::string& hexBytes, int32_t rc = 0) {
    return line("query " + std::to_string(code) + " " + std::to_string(rc) + " " + hexBytes);
  }
  template <class T>
  Script& answerValue(uint32_t code, const T& value) {
    return answer(code, hexOf(value));
  }
  Script& noLog() {
    // Erases whatever line is first, so call it once at most: a second call would remove a real
    // instruction.
    m_text.erase(0, m_text.find('\n') + 1);
    return *this;
  }
  // Writes the script and names it for the next initialisation of the module.
  const Script& install() const {
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // module is loaded. Lines added later need another install, and the last script installed in
    // the process is the one named.
    std::ofstream(m_path, std::ios::binary) << m_text;
    setenv("TOVREL_RECORDING_SCRIPT", m_path.c_str(), 1);
    return *this;
  }
  // Reads the file anew each time. Destroy the output object first if the deinitialisation call is
  // expected in the list.
  std::vector<Call> calls() const { return readLog(m_log); }
  const std::string& logPath() const { return m_log; }

 private:
  std::string m_path, m_log, m_text;
};

class Config : public cfgBase {
 public:
  explicit Config(const char16_t* printer = u"P1") : cfgBase(cfgSettings{}, printer, nullptr, nullptr, nullptr) {}
  const char16_t* printerName() const override { return m_name; }
  // Keeps the pointer and not a copy, so the string must outlive its use here; a literal does.
  void setPrinterName(const char16_t* name) { m_name = name; }
  Handle jobUserToken() const override { return token; }
  void setCollectInsets(bool on) override { collectInsets = on; }
  void setThinStrokeMin(uint32_t index, float value) override {
    thinStrokeIndex = index;
    thinStroke = value;
  }
  Handle token = reinterpret_cast<Handle>(0x1234);
  const char16_t* m_name = u"P1";
  bool collectInsets = false;
  // This and thinStroke keep their out-of-range starting values until setThinStrokeMin is called.
  uint32_t thinStrokeIndex = 99;
  float thinStroke = -1.0f;
};

// A page of A4 at 1/96 inch with a half-inch printable margin.
inline cimOutPage a4Page() {
  cimOutPage p;
  // 210 mm / 25.4 * 96 = 793.7008 and 297 mm gives 1122.5197; the right and bottom edges below are
  // these less 48.
  p.mediaWidth = 793.7008f;
  p.mediaHeight = 1122.5197f;
  p.imageable = {48.0f, 48.0f, 745.7008f, 1074.5197f};
  return p;
}

// Everything a job of the output object needs.
struct OutJob {
  // The ordinals are registered before make can load a module, because the plain module imports
  // its job data by ordinal.
  OutJob() : memory(1u << 24) { vyxServicesRegisterOrdinals(nullptr); }
  tickettest::Job tickets;
  Config config;
  qzrMemMgr memory;
  cmnProgress progress;
  tickettest::SinkStream sink;

  template <class Out = cimOutSyncBand>
  std::unique_ptr<Out> make(const std::u16string& module = moduleFull()) {
    // The output object gets addresses of this job's members, so it must be destroyed before the
    // job. Out needs a constructor with these six parameters, which a derived class can inherit.
    return std::make_unique<Out>(&memory, module.c_str(), config.printerName(), &sink, &config, &progress);
  }
  // A digested ticket over the markup body (the package owns it).
  ptTicket* ticket(const std::string& body) {
    ptTicket* t = tickets.ticket(tickettest::markup(body));
    // A failed digest marks the test as failed but does not stop it; the ticket is returned all
    // the same.
    EXPECT_TRUE(t->digest()) << tickets.messages();
    return t;
  }
};

// A 1-bit gray media answer (format B only, as the shipped module answers) at `dpi`.
inline VyoMediaFormat grayAnswer(uint32_t dpi = 600, uint8_t feedEdge = VYO_FEEDEDGE_SHORT) {
  VyoMediaFormat m{};
  m.feedEdge = feedEdge;
  m.inputBin = 7;
  // Only format B is announced, and format A stays zero from the initialisation above.
  m.flags = VYO_MEDIA_FORMAT_B;
  m.xResolution = m.yResolution = dpi;
  m.formatB.format = OCM_COLOR_GRAY1;
  m.formatB.flags = VYO_FORMAT_SGRAY;
  m.formatB.bitsPerPixel = 8;
  m.formatB.count = 1;
  m.formatB.colorants[0].bits = 1;
  return m;
}

// Walks the side's bands over `rect`, filling band n's plane rows from `fill`, and delivers each.
template <class Fill>
int deliverBands(cimOutBase& out, const qzrRect_t& rect, uint32_t bandBytes, Fill fill) {
  // Call queryMedia first, since the bands are laid out from the side it fills in. The result is
  // the 0-based index of the first delivery that failed, or -1. Delivery goes on after a failure:
  // if only the third band fails, all are still offered and the result is 2.
  const cimOutSide& s = out.side();
  qzrBandOptions options;
  options.bandMemory = bandBytes;
  // The band takes its memory through the output object, which is how a bandAlloc override sees
  // the requests.
  qzrBand band(s.outputA, s.outputB, rect, options, &out);
  band.toOutputFormat();
  int n = 0, failed = -1;
  qzrRect_t r;
  // first and next return true when no band is left, so an empty walk skips the body.
  for (bool done = band.first(r); !done; done = band.next(r), ++n) {
    band.erase(true);
    qzrBitmap::Plane_t& p = band.planes[0];
    // y restarts at 0 in each band, and fill gets the full stride, including any padding.
    for (int32_t y = 0; y < p.height; ++y) fill(n, y, p.data + size_t(y) * size_t(p.stride), size_t(p.stride));
    p.writeCount = 1;
    if (!out.bandDeliver(band) && failed < 0) failed = n;
  }
  return failed;
}

}  // namespace outtest
