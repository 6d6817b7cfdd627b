// A colour profile as the colour manager and the colour-world store see it: the package's profile part
// implements it. The manager writes two fields (its id and the manager that registered it); the store
// reads the profile's bytes.
#pragma once

#include <cstdint>

class qzrColorMgr;

class qzrColorProfile {
 public:
  // Standard ids the package presets: 1 sRGB, 2 scRGB, 3 sGray, 4 scGray; 5 is the device override;
  // registered profiles take 7 and up; 0 while unregistered.
  static constexpr uint32_t idSRGB = 1, idScRGB = 2, idSGray = 3, idScGray = 4, idDevice = 5;

  virtual ~qzrColorProfile() = default;
  virtual uint32_t colorMgrId() const noexcept = 0;
  virtual void setColorMgrId(uint32_t id) noexcept = 0;
  virtual qzrColorMgr* colorMgr() const noexcept = 0;
  virtual void setColorMgr(qzrColorMgr* manager) noexcept = 0;
  // The part's URI, for messages (borrowed).
  virtual const char16_t* uri() const noexcept = 0;
  // The profile's bytes: their count, and a read of all of them into `buffer`; false when unreadable.
  virtual bool dataSize(uint32_t& size) noexcept = 0;
  virtual bool readData(void* buffer, uint32_t size) noexcept = 0;
};
