// xpsProfile: an ICC colour profile as a part of the package (stored in it, or held in a local stream
// for the built-in profiles and profiles embedded in images). It answers colour space and channel count
// from the 128-byte header alone.
#pragma once

#include <cstdint>

#include "foundation/opc/opc_part_managed.h"

class qzrColorMgr;

// ICC signatures as big-endian words.
constexpr uint32_t xpsIccSig(char a, char b, char c, char d) noexcept {
  return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint8_t(d);
}
inline constexpr uint32_t xpsColorSpaceSRGB = xpsIccSig('s', 'R', 'G', 'B');  // the standard sRGB profile
inline constexpr uint32_t xpsColorSpaceRGB = xpsIccSig('R', 'G', 'B', ' ');

// The channel count of a data colour space signature; 0 for a signature outside the table.
uint32_t xpsProfileChannels(uint32_t signature) noexcept;

class xpsProfile : public opcPartManagedShell {
 public:
  static constexpr uint32_t flagHeaderExamined = 0x8000;
  static constexpr uint32_t kHeaderSize = 128;

  // A profile stored in the package.
  xpsProfile(const char16_t* name, opcPackage* package);
  // A profile held in `local` (a reference is taken).
  xpsProfile(const char16_t* name, cmnStream* local, opcPackage* package);
  ~xpsProfile() override;

  // False when the header had to be read and could not be; a header that cannot be interpreted
  // answers 0 (and 0 channels) and is not read again.
  bool colorSpace(uint32_t& signature);
  bool channelCount(uint32_t& count);
  // Stores the signature and the channel count that follows from it (unknown: signature 0, 3 channels).
  void setColorSpace(uint32_t signature);

  uint32_t standardSlot() const noexcept { return m_standardSlot; }
  void setStandardSlot(uint32_t slot) noexcept { m_standardSlot = slot; }
  qzrColorMgr* colorManager() const noexcept { return m_colorManager; }
  void setColorManager(qzrColorMgr* manager) noexcept { m_colorManager = manager; }

 private:
  bool _query();
  void interpret(const uint8_t* header);

  uint32_t m_standardSlot = 0;
  uint32_t m_colorSpace = 0;
  uint32_t m_channels = 0;
  qzrColorMgr* m_colorManager = nullptr;  // borrowed; stays null until a colour manager registers the profile
};

// The standard sRGB profile: the header of the published sRGB IEC 61966-2.1 profile (3,144 bytes).
bool xpsProfileIsStandardSRGB(const uint8_t* header) noexcept;
