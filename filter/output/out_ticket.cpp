// What cimOut hands the module from a print ticket: the output-customization data as one byte block,
// the ticket as PrintTicket XML, and narrow (UTF-8) text.
#include <cstring>
#include <exception>
#include <new>

#include "filter/output/out_codes.h"
#include "filter/output/out_module.h"
#include "foundation/core/strings.h"
#include "foundation/stream/file_stream.h"
#include "platform/pal.h"
#include "ticket/feature_cmddata.h"
#include "ticket/ticket.h"

void cimNarrow(const char16_t* text, char* out, size_t bytes) noexcept {
  if (bytes == 0) return;
  out[0] = 0;
  if (!text) return;
  try {
    const std::string s = cimNarrow(text);
    size_t n = s.size() < bytes - 1 ? s.size() : bytes - 1;
    // Back over continuation bytes, so the cut falls between characters.
    if (n < s.size())
      while (n > 0 && (static_cast<uint8_t>(s[n]) & 0xC0) == 0x80) --n;
    std::memcpy(out, s.data(), n);
    out[n] = 0;
  } catch (...) {
  }
}

std::string cimNarrow(const char16_t* text) {
  if (!text) return std::string();
  cmnStringA s;
  s.appendWide(text);
  return std::string(s.c_str());
}

namespace {

bool xmlSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// The block starts with room for 4,096 bytes and grows by what is needed or 1,024, whichever is more.
void append(std::vector<uint8_t>& block, const void* bytes, size_t n) {
  if (block.capacity() == 0) block.reserve(4096);
  if (block.size() + n > block.capacity()) block.reserve(block.capacity() + (n > 1024 ? n : 1024));
  const auto* p = static_cast<const uint8_t*>(bytes);
  block.insert(block.end(), p, p + n);
}

}  // namespace

bool cimOut::driverData(ptTicket* ticket, uint32_t which, Block& out) noexcept {
  out.bytes.clear();
  const ptDocOCMData* data = ticket ? ticket->getOCMData(which) : nullptr;
  if (!data) return true;
  try {
    for (const std::u16string& line : data->lines()) {
      if (data->dataType() == ptDocCommandData::typeBinaryBase64) {
        // Markup may wrap or indent the text; whitespace is not part of the Base64 data.
        std::u16string text;
        for (char16_t c : line)
          if (!xmlSpace(c)) text += c;
        if (text.size() < 4 || text.size() % 4 != 0) continue;
        std::vector<uint8_t> bytes(text.size() / 4 * 3);
        const size_t n = palBase64DecodeW(palBase64DecodeTable, text.data(), text.size(), bytes.data());
        append(out.bytes, bytes.data(), n);
      } else {
        const std::string s = cimNarrow(line.c_str());
        append(out.bytes, s.c_str(), s.size() + 1);
      }
    }
    return true;
  } catch (const std::exception&) {
    out.bytes.clear();
    m_lastError = cimErrOutOfMemory;
    return false;
  }
}

bool cimOut::ticketXml(ptTicket* ticket, Block& out) noexcept {
  out.bytes.clear();
  try {
    cmnFileTempStream* stream = nullptr;
    for (auto& [t, s] : m_ticketFiles)
      if (t == ticket) stream = s;
    if (!stream) {
      stream = new cmnFileTempStream();
      if (!ticket->writeXml(stream)) {
        stream->release();
        m_lastError = cimErrWrite;
        return false;
      }
      try {
        m_ticketFiles.emplace_back(ticket, stream);
      } catch (...) {
        stream->release();
        throw;
      }
    }
    uint64_t size = 0;
    if (!stream->size(size) || size > 0x7FFFFFFF || stream->seek(0, cmnStream::seekBegin) != 0) {
      m_lastError = cimErrBadFile;
      return false;
    }
    out.bytes.resize(static_cast<size_t>(size));
    uint32_t moved = 0;
    if (size && (!stream->read(out.bytes.data(), static_cast<uint32_t>(size), moved) || moved != size)) {
      out.bytes.clear();
      m_lastError = cimErrBadFile;
      return false;
    }
    return true;
  } catch (...) {
    out.bytes.clear();
    m_lastError = cimErrOutOfMemory;
    return false;
  }
}
