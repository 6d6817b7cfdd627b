#include "package/font_part.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "config/cfg_base.h"
#include "config/cfg_fonts.h"
#include "foundation/core/error_log.h"
#include "foundation/core/format.h"
#include "foundation/opc/opc_archive.h"
#include "foundation/opc/opc_package.h"
#include "foundation/opc/opc_part_types.h"
#include "foundation/stream/stream_mem.h"
#include "fonts/sfnt/otf.h"
#include "package/configured_package.h"
#include "platform/pal.h"

namespace {

// The -1 also covers the terminating zero, which is how the key parser stops at the end of a short
// name.
int hexValue(char16_t c) noexcept {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Two rounds of the 16-byte key; the font data after them is stored as it is.
constexpr uint32_t kObfuscatedBytes = 32;

}  // namespace

// Takes 32 hex digits from the last path segment, with one optional hyphen before each digit, then
// requires the end or a dot. "/Fonts/0A1B..." gives key[0] = 0x0A and key[1] = 0x1B. Two hyphens
// in a row are refused. After false the key may be partly filled and must not be used.
bool xpsFontKeyFromName(const char16_t* partName, xpsFontKey& key) noexcept {
  if (!partName) return false;
  const char16_t* segment = partName;
  for (const char16_t* c = partName; *c; ++c)
    if (*c == u'/') segment = c + 1;
  const char16_t* p = segment;
  for (uint32_t digit = 0; digit < 32; ++digit) {
    if (*p == u'-') ++p;
    const int v = hexValue(*p);
    if (v < 0) return false;
    ++p;
    // The even digit assigns the whole byte before the odd one is ORed in, so callers may pass an
    // uninitialised key.
    if (digit % 2 == 0)
      key[digit / 2] = uint8_t(v << 4);
    else
      key[digit / 2] |= uint8_t(v);
  }
  return *p == 0 || *p == u'.';
}

// Position is the offset of bytes[0] in the font, so a buffer may start anywhere. XOR is its own
// inverse, so the same call hides and restores.
void xpsFontXor(uint8_t* bytes, uint32_t count, int64_t position, const xpsFontKey& key) noexcept {
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t at = position + i;
    if (at < 0) continue;
    if (at >= kObfuscatedBytes) break;
    // The key runs backwards: offset 0 uses key[15], offset 15 uses key[0], and offset 16 starts
    // over at key[15].
    bytes[i] ^= key[15 - size_t(at % 16)];
  }
}

// ---- xpsFontCore ----------------------------------------------------------------------------------

bool xpsFontCore::storeName(opcPartManagedShell&, char16_t* buffer, uint32_t capacity, uint32_t n) {
  // A result equal to the capacity already fails, since the terminator would not fit.
  return buffer && capacity && cmnFormatW(buffer, capacity, u"/Font_%u.%ls", n, u"ttf") < capacity;
}

// Returns true when no replacement is found, as the embedded font then stays in use; false means
// that the font could not be opened or examined. The early exits spare opening it when the
// configuration can offer no replacement.
bool xpsFontCore::digest(opcPartManagedShell& shell) {
  static const char* const kSource = "xpsFontCore::digest";
  const cfgBase* config = xpsPackageConfig(shell.package());
  if (!config || config->backendKind() != 0) return true;
  if (config->deviceFontCount() == 0 && config->fontSubstitutionCount() == 0) return true;
  cmnStream* stream = nullptr;
  bool ok = false;
  try {
    stream = open(shell, cmnStream::accessRead | 0x4);
    if (!stream) {
      cmnErrorLog::Add(3, 9, 1, kSource, "Could not open font in archive; pName: %ls", shell.name());
      return false;
    }
    if (stream->seek(0, cmnStream::seekBegin) != 0) {
      cmnErrorLog::Add(3, 9, 1, kSource, "Could not seek to beginning of font stream; uri: %ls", shell.name());
    } else {
      // Both objects live in this inner block so that they are gone before the stream under them
      // is closed and released below.
      cmnStreamMem memory(stream);
      cmnOtf font(shell.name(), &memory, 0);
      std::vector<std::u16string> names;
      if (!font.findNames(names, uint32_t(config->deviceFontNameId()), 3, 1, 1033, cmnOtf::kAny)) {
        cmnErrorLog::Add(9, 6, 1, kSource, "%ls: Could not create names array for font", shell.name());
      } else if (names.size() != 1) {
        ok = true;  // none or ambiguous: the embedded font prints
      } else if (const char16_t* substitute = config->fontSubstitute(names[0].c_str())) {
        m_deviceFont = substitute;
        shell.setFlags(xpsFont::flagDeviceFont);
        ok = true;
      } else {
        cfgDevFont description;
        if (!font.describe(description)) {
          cmnErrorLog::Add(9, 6, 1, kSource, "%ls: Could not describe font", shell.name());
        } else {
          if (const cfgDevFont* match = config->deviceFontMatch(&description)) {
            m_deviceFont = match->deviceId;
            shell.setFlags(xpsFont::flagDeviceFont);
          }
          ok = true;
        }
      }
    }
  } catch (const cmnException&) {
    ok = false;  // reported where it was thrown
  } catch (const std::exception& e) {
    cmnErrorLog::Add(9, 6, 1, kSource, "Exception - %s", e.what());
    ok = false;
  }
  // Reached after an exception too, because stream is declared outside the try block.
  if (stream) {
    stream->close();
    stream->release();
  }
  return ok;
}

// Loops because one read may deliver less than asked. A read of zero bytes before count is reached
// fails the call; a count of 0 succeeds at once.
bool xpsFontCoreLcl::read(opcPartManagedShell& shell, uint32_t count, void* buffer) {
  cmnStream* s = open(shell, cmnStream::accessRead);
  if (!s) return false;
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  bool ok = true;
  while (ok && done < count) {
    uint32_t got = 0;
    ok = s->read(out + done, count - done, got) && got > 0;
    done += got;
  }
  s->release();
  return ok;
}

// ---- xpsFontCoreObf -------------------------------------------------------------------------------

xpsFontCoreObf::xpsFontCoreObf(opcPartManagedShell& owner) {
  // The key is only tested here and then dropped; getStream and write parse the name again. A bad
  // name is logged, but the object is still built.
  xpsFontKey key;
  if (!xpsFontKeyFromName(owner.cacheKey(), key))
    cmnErrorLog::Add(0, 1, 2, "xpsFontCoreObf::xpsFontCoreObf", "%ls: Invalid part name for obfuscated font",
                     owner.name());
}

// The fresh GUID in the name becomes the key when write parses it, so n is not needed for
// uniqueness. The text has 43 characters, so capacity must be at least 44.
bool xpsFontCoreObf::storeName(opcPartManagedShell&, char16_t* buffer, uint32_t capacity, uint32_t) {
  GUID g{};
  if (!buffer || capacity == 0 || CoCreateGuid(&g) != 0) return false;
  return cmnFormatW(buffer, capacity, u"/%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X.%ls", g.Data1,
                    uint32_t(g.Data2), uint32_t(g.Data3), uint32_t(g.Data4[0]), uint32_t(g.Data4[1]),
                    uint32_t(g.Data4[2]), uint32_t(g.Data4[3]), uint32_t(g.Data4[4]), uint32_t(g.Data4[5]),
                    uint32_t(g.Data4[6]), uint32_t(g.Data4[7]), u"odttf") < capacity;
}

cmnStream* xpsFontCoreObf::getStream(opcPartManagedShell& shell, uint32_t access) {
  static const char* const kSource = "xpsFontCoreObf::getStream";
  xpsFontKey key;
  // The key comes from cacheKey, the name the archive part is opened by, because the stored bytes
  // were XORed with that one.
  if (!xpsFontKeyFromName(shell.cacheKey(), key)) return nullptr;  // refused at construction
  opcArchive* archive = shell.package() ? shell.package()->archive() : nullptr;
  cmnStream* raw = nullptr;
  try {
    raw = archive ? archive->partOpen(shell.cacheKey(), access, -1) : nullptr;
    if (!raw) {
      cmnErrorLog::Add(3, 9, 1, kSource, "Failed to get stream for part: uri: %ls", shell.name());
      return nullptr;
    }
    cmnStream* s = new Stream(raw, key);
    // Drops only this function's reference; the wrapper goes on using the raw stream.
    raw->release();
    return s;
  } catch (const std::exception& e) {
    if (raw) raw->release();
    cmnErrorLog::Add(9, 6, 1, kSource, "Exception - %s", e.what());
    return nullptr;
  }
}

// Copies the stored bytes without going through Stream, changing only the first 32 from the old
// key to the new. Both names are checked and the source is opened before the destination part is
// created, so a failure there leaves no new part behind.
bool xpsFontCoreObf::write(opcPartManagedShell& shell, opcPackage* destination) {
  static const char* const kSource = "xpsFontCoreObf::write";
  xpsFontKey oldKey, newKey;
  if (!xpsFontKeyFromName(shell.cacheKey(), oldKey) || !xpsFontKeyFromName(shell.name(), newKey)) {
    cmnErrorLog::Add(0, 1, 1, kSource, "%ls: Invalid part name for obfuscated font", shell.name());
    return false;
  }
  opcArchive* source = shell.package() ? shell.package()->archive() : nullptr;
  cmnStream* in = source ? source->partOpen(shell.cacheKey(), 9, -1) : nullptr;
  if (!in) {
    cmnErrorLog::Add(3, 9, 1, kSource, "Failed to open source part in archive; uri: %ls", shell.cacheKey());
    return false;
  }
  cmnStream* out = destination && destination->archive()
                       ? destination->archive()->partCreate(shell.name(), false, (shell.flags() & opcPart::flagCompress) != 0)
                       : nullptr;
  bool ok = false;
  if (!out) {
    cmnErrorLog::Add(9, 6, 1, kSource, "Failed to create destination part in archive; uri: %ls", shell.name());
  } else {
    uint8_t head[kObfuscatedBytes];
    uint32_t got = 0;
    // Short reads are gathered until the head is complete; a font of fewer than 32 bytes fails.
    while (got < kObfuscatedBytes) {
      uint32_t n = 0;
      if (!in->read(head + got, kObfuscatedBytes - got, n) || n == 0) break;
      got += n;
    }
    uint32_t written = 0;
    if (got < kObfuscatedBytes) {
      cmnErrorLog::Add(3, 9, 1, kSource, "Failed to read initial 32bytes of data from font; uri: %ls, err: %d",
                       shell.name(), int(in->lastError()));
    } else {
      // The first XOR restores the plain bytes and the second hides them under the new key. With
      // equal keys the two cancel out.
      xpsFontXor(head, kObfuscatedBytes, 0, oldKey);
      xpsFontXor(head, kObfuscatedBytes, 0, newKey);
      if (!out->write(head, kObfuscatedBytes, written) || written != kObfuscatedBytes)
        cmnErrorLog::Add(3, 9, 1, kSource, "Failed to write initial 32bytes of data to font; uri: %ls, err: %d",
                         shell.name(), int(out->lastError()));
      else if (!out->copyFrom(in, 0, opcArchive::kCopyChunk))
        cmnErrorLog::Add(3, 9, 1, kSource, "Failed to copy remainder of stream to destination; uri: %ls, err: %d",
                         shell.name(), int(out->lastError()));
      else
        ok = true;
    }
    // A failed close makes the whole write fail, even after all bytes were accepted.
    if (!out->close()) ok = false;
    out->release();
  }
  in->close();
  in->release();
  return ok;
}

// ---- xpsFontCoreObf::Stream -----------------------------------------------------------------------

xpsFontCoreObf::Stream::Stream(cmnStream* link, const xpsFontKey& key) : cmnStreamLinked(link, link->accessMode()), m_key(key) {}

// Always returns false, so that callers can pass on the link's error and fail in one statement.
bool xpsFontCoreObf::Stream::linkFailed() noexcept {
  if (m_link) inheritError(*m_link);
  return false;
}

bool xpsFontCoreObf::Stream::read(void* buffer, uint32_t count, uint32_t& moved) noexcept {
  moved = 0;
  if (failed()) return false;
  if (!m_link) return setError(errNoLink, false), false;
  auto* out = static_cast<uint8_t*>(buffer);
  const int64_t at = m_link->tell();
  if (at < 0) return linkFailed();
  if (at < kObfuscatedBytes && count > 0) {
    uint8_t scratch[kObfuscatedBytes] = {};
    const uint32_t want = std::min<uint32_t>(count, uint32_t(kObfuscatedBytes - at));
    uint32_t got = 0;
    // Reading to scratch + at makes the scratch index equal the font offset. At offset 10 with
    // count 100, want is 22 and the first byte uses key[5]; the other 78 bytes are read below.
    if (!m_link->read(scratch + at, want, got)) return linkFailed();
    xpsFontXor(scratch, kObfuscatedBytes, 0, m_key);
    std::memcpy(out, scratch + at, got);
    moved = got;
    // After a short read the link still stands inside the first 32 bytes, and reading on would
    // return hidden bytes. The caller gets the smaller count and asks again.
    if (got < want || count == want) return true;
  }
  uint32_t rest = 0;
  if (!m_link->read(out + moved, count - moved, rest)) return linkFailed();
  moved += rest;
  return true;
}

bool xpsFontCoreObf::Stream::peek(void* buffer, uint32_t count, uint32_t& moved) noexcept {
  moved = 0;
  if (failed()) return false;
  if (!m_link) return setError(errNoLink, false), false;
  const int64_t at = m_link->tell();
  if (at < 0) return linkFailed();
  if (!m_link->peek(buffer, count, moved)) return linkFailed();
  // Peeking leaves the position alone, so at still belongs to the first byte. With at 30 and 10
  // bytes, only the first two change.
  xpsFontXor(static_cast<uint8_t*>(buffer), moved, at, m_key);
  return true;
}

bool xpsFontCoreObf::Stream::write(const void* buffer, uint32_t count, uint32_t& moved) noexcept {
  moved = 0;
  if (failed()) return false;
  if (!m_link) return setError(errNoLink, false), false;
  const int64_t at = m_link->tell();
  if (at < 0) return linkFailed();
  if (at < kObfuscatedBytes && count > 0) {
    uint8_t scratch[kObfuscatedBytes];
    const uint32_t n = std::min<uint32_t>(count, uint32_t(kObfuscatedBytes - at));
    // The caller's buffer is const, so the hidden bytes are made in a copy. At offset 24 with
    // count 20, 8 bytes go through scratch and 12 are written directly.
    std::memcpy(scratch, buffer, n);
    xpsFontXor(scratch, n, at, m_key);
    uint32_t took = 0;
    if (!m_link->write(scratch, n, took)) return linkFailed();
    moved = took;
    // Going on after a partial write would put plain bytes inside the hidden range.
    if (took < n) return true;
  }
  uint32_t rest = 0;
  if (moved < count && !m_link->write(static_cast<const uint8_t*>(buffer) + moved, count - moved, rest))
    return linkFailed();
  moved += rest;
  return true;
}

int64_t xpsFontCoreObf::Stream::seek(int64_t offset, uint32_t origin) noexcept {
  if (failed()) return -1;
  if (!m_link) return setError(errNoLink, false), -1;
  // XOR keeps the length, so offsets and sizes are the same in the plain and the stored font.
  const int64_t r = m_link->seek(offset, origin);
  if (r < 0) linkFailed();
  return r;
}

int64_t xpsFontCoreObf::Stream::tell() noexcept { return m_link ? m_link->tell() : -1; }

bool xpsFontCoreObf::Stream::size(uint64_t& size) noexcept {
  if (!m_link) return setError(errNoLink, false), false;
  return m_link->size(size) || linkFailed();
}

bool xpsFontCoreObf::Stream::close() noexcept {
  // The link is closed first and its result is the one returned; having no link counts as success.
  const bool ok = !m_link || m_link->close();
  cmnStream::close();
  return ok;
}

// ---- xpsFont ------------------------------------------------------------------------------------

xpsFont::xpsFont(const char16_t* name, uint32_t type, opcPackage* package)
    : opcPartManagedShell(name, type, package, nullptr) {
  if (type == opcTypeFont)
    m_core.reset(new xpsFontCore);
  else if (type == opcTypeObfuscatedFont)
    m_core.reset(new xpsFontCoreObf(*this));
  else
    cmnErrorLog::Add(9, 6, 2, "xpsFont::xpsFont", "Unhandled type; type: %d", int(type));
  const cfgBase* config = xpsPackageConfig(package);
  if (!config || !config->compressFonts()) m_flags &= ~flagCompress;
}

xpsFont::xpsFont(const char16_t* name, cmnStream* local, uint32_t type, opcPackage* package)
    : opcPartManagedShell(name, type, package, nullptr) {
  // A wrong type is only logged; the local core is installed regardless.
  if (type != opcTypeFont) cmnErrorLog::Add(9, 6, 2, "xpsFont::xpsFont", "Unhandled type; type: %d", int(type));
  m_core.reset(new xpsFontCoreLcl(local));
  const cfgBase* config = xpsPackageConfig(package);
  if (!config || !config->compressFonts()) m_flags &= ~flagCompress;
}

const char16_t* xpsFont::deviceFont() {
  // Gives null when there is no core or it is not an xpsFontCore. Otherwise the result depends on
  // digest having run and found a match.
  auto* core = dynamic_cast<xpsFontCore*>(m_core.get());
  return core ? core->deviceFont() : nullptr;
}
