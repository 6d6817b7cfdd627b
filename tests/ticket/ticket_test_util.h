// A small job for the ticket tests and the round-trip tool: namespace table, part cache, package and an
// active error log; tickets read from text and written into strings.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "config/cfg_base.h"
#include "config/cfg_package_options.h"
#include "foundation/core/error_log.h"
#include "foundation/opc/opc_factory.h"
#include "foundation/opc/opc_package.h"
#include "foundation/opc/opc_part_cache.h"
#include "foundation/stream/stream.h"
#include "foundation/stream/stream_mem.h"
#include "foundation/xml/xml_namespace.h"
#include "platform/pal.h"
#include "ticket/ticket.h"

namespace tickettest {

// A write-only stream collecting every byte.
class SinkStream : public cmnStream {
 public:
  SinkStream() : cmnStream(accessWrite) {}
  std::string bytes;

  bool peek(void*, uint32_t, uint32_t& moved) noexcept override { return refuse(moved); }
  bool read(void*, uint32_t, uint32_t& moved) noexcept override { return refuse(moved); }
  int64_t seek(int64_t, uint32_t) noexcept override {
    setError(errNotSupported, false);
    return -1;
  }
  bool write(const void* buffer, uint32_t count, uint32_t& moved) noexcept override {
    bytes.append(static_cast<const char*>(buffer), count);
    m_position += count;
    moved = count;
    return true;
  }

 private:
  bool refuse(uint32_t& moved) {
    moved = 0;
    setError(errNotSupported, false);
    return false;
  }
};

class TestConfig : public cfgBase {
 public:
  TestConfig() : cfgBase(cfgSettings{}, u"test", nullptr, nullptr, nullptr) {}
};

// One job: everything a ticket reaches through its package.
struct Job {
  Job() : log(nullptr, 256), cache(&factory) {
    cmnErrorLog::makeActive(&log);
    package = new opcPackage(table, nullptr, cache, cfgPackageOptions(&config), &log, &progress);
  }
  ~Job() {
    delete package;  // purges the tickets of the package
    cmnErrorLog::makeActive(nullptr);
  }
  Job(const Job&) = delete;
  // The package reads the switch from its options record, copied from the configuration.
  void setFormattedXml(bool on) {
    config.setFormattedXml(on);
    package->setOptions(cfgPackageOptions(&config));
  }
  Job& operator=(const Job&) = delete;

  // A ticket over the markup (not yet digested); the package owns it.
  ptTicketLocal* ticket(const std::string& markup, uint32_t scope = ptTicket::scopeJob) {
    void* block = palAlloc(markup.size() ? markup.size() : 1);
    std::memcpy(block, markup.data(), markup.size());
    auto* stream = new cmnStreamMem(block, static_cast<uint32_t>(markup.size()), cmnStream::accessRead, true);
    auto* t = new ptTicketLocal(u"/ticket.xml", stream, package);
    stream->release();
    t->setScope(scope);
    return t;
  }

  std::string messages() const {
    std::string all;
    for (uint32_t i = 0; i < log.count(); ++i) all += std::string(log.event(i).text) + "\n";
    return all;
  }

  xmlNamespace* ns(uint32_t index) { return table.get(index); }

  cmnErrorLog log;
  xmlNamespaceTbl table;
  opcPartFactory factory;
  opcPartCache cache;
  TestConfig config;
  cmnProgress progress;
  opcPackage* package = nullptr;
};

inline std::string written(ptTicket& t) {
  SinkStream sink;
  if (!t.writeXml(&sink)) return "<write failed>";
  return sink.bytes;
}

// UTF-8 of a UTF-16 text (tests compare names as narrow strings).
inline std::string narrow(const char16_t* s) {
  std::string out;
  if (!s) return out;
  for (; *s; ++s) {
    char32_t c = *s;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

inline std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }  // ASCII

// The markup of a ticket: root with the usual declarations around `body`.
inline std::string markup(const std::string& body, const std::string& extraDeclarations = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
         "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:orv=\"urn:tovrel:printschema:keywords\" " +
         extraDeclarations + "version=\"1\">\n" + body + "\n</psf:PrintTicket>\n";
}

}  // namespace tickettest
