// xpsFont: a font part of the package, plain (type 10) or obfuscated (type 13). It opens the font data
// (removing the obfuscation on the fly), decides whether a device font prints it instead, and copies the
// part into a package being written (re-obfuscated under a new name).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "foundation/opc/opc_part_managed.h"
#include "foundation/stream/stream_linked.h"

// The obfuscation key of a part name: 32 hexadecimal digits in the last segment, each optionally after
// one '-', then the end of the name or '.'. Key byte 0 from the first digit pair.
using xpsFontKey = std::array<uint8_t, 16>;
bool xpsFontKeyFromName(const char16_t* partName, xpsFontKey& key) noexcept;
// Obfuscating and de-obfuscating are the same: byte i (i < 32) of the font at `position` + i is XORed
// with key byte 15 - (i mod 16).
void xpsFontXor(uint8_t* bytes, uint32_t count, int64_t position, const xpsFontKey& key) noexcept;

class xpsFontCore : public opcPartManagedCore {
 public:
  bool digest(opcPartManagedShell& shell) override;
  bool storeName(opcPartManagedShell& shell, char16_t* buffer, uint32_t capacity, uint32_t n) override;

  // The device font chosen by the digest (a substitute name, or a device font's identifier); null for none.
  virtual const char16_t* deviceFont() const noexcept { return m_deviceFont.empty() ? nullptr : m_deviceFont.c_str(); }

 protected:
  std::u16string m_deviceFont;
};

// A plain font held in a local stream.
class xpsFontCoreLcl : public xpsFontCore {
 public:
  explicit xpsFontCoreLcl(cmnStream* local) : m_local(local) {}
  bool discard(opcPartManagedShell& shell) override { return m_local.discard(shell); }
  bool querySize(opcPartManagedShell& shell, uint64_t& size) override { return m_local.querySize(shell, size); }
  cmnStream* open(opcPartManagedShell& shell, uint32_t access) override { return m_local.open(shell, access); }
  bool read(opcPartManagedShell& shell, uint32_t count, void* buffer) override;
  bool copyTo(opcPartManagedShell& shell, opcPackage* destination) override { return m_local.copyTo(shell, destination); }

 private:
  // The local-stream data operations; names come from xpsFontCore.
  struct Local : opcPartManagedCoreLocal {
    using opcPartManagedCoreLocal::opcPartManagedCoreLocal;
    bool storeName(opcPartManagedShell&, char16_t*, uint32_t, uint32_t) override { return false; }
  };
  Local m_local;
};

class xpsFontCoreObf : public xpsFontCore {
 public:
  // Refuses a name without a complete key: "%ls: Invalid part name for obfuscated font".
  explicit xpsFontCoreObf(opcPartManagedShell& owner);

  bool storeName(opcPartManagedShell& shell, char16_t* buffer, uint32_t capacity, uint32_t n) override;
  cmnStream* open(opcPartManagedShell& shell, uint32_t access) override { return getStream(shell, access); }
  bool copyTo(opcPartManagedShell& shell, opcPackage* destination) override { return write(shell, destination); }

  cmnStream* getStream(opcPartManagedShell& shell, uint32_t access);
  bool write(opcPartManagedShell& shell, opcPackage* destination);

  // The raw part stream seen through the key: the first 32 bytes de-obfuscated on read and peek,
  // obfuscated on write.
  class Stream : public cmnStreamLinked {
   public:
    Stream(cmnStream* link, const xpsFontKey& key);  // takes its own reference to the link
    bool peek(void* buffer, uint32_t count, uint32_t& moved) noexcept override;
    bool read(void* buffer, uint32_t count, uint32_t& moved) noexcept override;
    bool write(const void* buffer, uint32_t count, uint32_t& moved) noexcept override;
    int64_t seek(int64_t offset, uint32_t origin) noexcept override;
    int64_t tell() noexcept override;
    bool size(uint64_t& size) noexcept override;
    bool close() noexcept override;

   private:
    bool linkFailed() noexcept;
    xpsFontKey m_key;
  };
};

class xpsFont : public opcPartManagedShell {
 public:
  static constexpr uint32_t flagDeviceFont = 0x8000;

  // Type 10 or 13; any other: "Unhandled type; type: %d" (thrown).
  xpsFont(const char16_t* name, uint32_t type, opcPackage* package);
  // A plain font (type 10) held in `local`; any other type is refused the same way.
  xpsFont(const char16_t* name, cmnStream* local, uint32_t type, opcPackage* package);

  // The device font the digest chose, or null.
  const char16_t* deviceFont();
};
