// Tickets for the feature tests: a package with its own namespace table, part cache and a configuration
// whose device switches the test sets; markup in, markup out, and a line per accessor.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/cfg_base.h"
#include "config/cfg_package_options.h"
#include "foundation/core/error_log.h"
#include "foundation/opc/opc_factory.h"
#include "foundation/opc/opc_package.h"
#include "foundation/opc/opc_part_cache.h"
#include "foundation/stream/stream.h"
#include "foundation/stream/stream_mem.h"
#include "foundation/xml/xml_namespace.h"
#include "tests/support/test_config.h"
#include "ticket/ticket.h"

namespace ftest {

// Switches by name, set before the package uses them.
class SwitchConfig : public tsupport::TestConfig {
 public:
  SwitchConfig() : TestConfig(cfgSettings::ownDefaults(), u"features") {}
  // Answers false for an unknown name.
  bool set(const std::string& name, bool on) {
#define FT_SET(n)         \
  if (name == #n) {       \
    m_set.n = on;         \
    return true;          \
  }
    CFG_SWITCHES(FT_SET)
#undef FT_SET
    if (name == "fontSubstitution") {
      fontSubstitutions = on ? 1 : 0;
      return true;
    }
    return false;
  }
  int32_t fontSubstitutionCount() const override { return fontSubstitutions; }
  int32_t fontSubstitutions = 0;
};

// Collects written bytes.
class SinkStream : public cmnStream {
 public:
  SinkStream() : cmnStream(accessWrite) {}
  bool peek(void*, uint32_t, uint32_t& moved) noexcept override {
    moved = 0;
    return false;
  }
  bool read(void*, uint32_t, uint32_t& moved) noexcept override {
    moved = 0;
    return false;
  }
  int64_t seek(int64_t, uint32_t) noexcept override { return -1; }
  bool write(const void* buffer, uint32_t count, uint32_t& moved) noexcept override {
    data.append(static_cast<const char*>(buffer), count);
    m_position += count;
    moved = count;
    return true;
  }
  std::string data;
};

inline std::string narrow(const char16_t* s) {
  std::string out;
  if (!s) return "(none)";
  for (; *s; ++s) {
    char16_t c = *s;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

inline std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

inline std::string readFile(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

// Markup with the namespaces every fixture uses; `body` goes inside the PrintTicket element.
inline std::string ticketMarkup(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\""
         " xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\""
         " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
         " xmlns:orv=\"urn:tovrel:printschema:keywords\" version=\"1\">" +
         body + "</psf:PrintTicket>";
}

class Env {
 public:
  Env() : log(nullptr, 256), cache(&factory) {
    cmnErrorLog::makeActive(&log);
    package.reset(new opcPackage(namespaces, nullptr, cache, cfgPackageOptions(&config), &log, nullptr));
  }
  ~Env() {
    package.reset();
    cmnErrorLog::makeActive(nullptr);
  }

  // A ticket digested from markup at the scope level; *ok receives the digest's answer. The ticket
  // belongs to the package's part cache.
  ptTicket* parse(const std::string& markup, uint32_t scope, bool* ok = nullptr) {
    void* block = std::malloc(markup.size() ? markup.size() : 1);
    std::memcpy(block, markup.data(), markup.size());
    auto* stream = new cmnStreamMem(block, static_cast<uint32_t>(markup.size()), cmnStream::accessRead, false);
    std::u16string name = u"/ticket" + widen(std::to_string(++m_count)) + u".xml";
    auto* ticket = new ptTicketLocal(name.c_str(), stream, package.get());
    stream->release();
    ticket->setScope(scope);
    bool r = ticket->digest();
    if (ok) *ok = r;
    m_blocks.emplace_back(block, &std::free);
    return ticket;
  }

  static std::string write(ptTicket* ticket, bool* ok = nullptr) {
    SinkStream sink;
    bool r = ticket->writeXml(&sink);
    if (ok) *ok = r;
    return sink.data;
  }

  std::string logText() const {
    std::string all;
    for (uint32_t i = 0; i < log.count(); ++i) all += std::string(log.event(i).text) + "\n";
    return all;
  }

  cmnErrorLog log;
  xmlNamespaceTbl namespaces;
  opcPartFactory factory;
  opcPartCache cache;
  SwitchConfig config;
  std::unique_ptr<opcPackage> package;

 private:
  uint32_t m_count = 0;
  std::vector<std::unique_ptr<void, decltype(&std::free)>> m_blocks;
};

}  // namespace ftest
