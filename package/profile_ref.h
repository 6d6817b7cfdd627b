// A profile part as the colour manager sees it (id, manager, bytes): the page's profiles and the
// profiles embedded in images. The part is borrowed: the package owns it and outlives the views.
#pragma once

#include <cstdint>

#include "raster/color/color_profile.h"

class xpsProfile;

class xpsColorProfileRef : public qzrColorProfile {
 public:
  // A standard profile keeps its preset id; any other starts unregistered (0).
  explicit xpsColorProfileRef(xpsProfile* part) noexcept;
  uint32_t colorMgrId() const noexcept override { return m_id; }
  void setColorMgrId(uint32_t id) noexcept override { m_id = id; }
  qzrColorMgr* colorMgr() const noexcept override { return m_manager; }
  void setColorMgr(qzrColorMgr* manager) noexcept override { m_manager = manager; }
  const char16_t* uri() const noexcept override;
  bool dataSize(uint32_t& size) noexcept override;
  bool readData(void* buffer, uint32_t size) noexcept override;
  xpsProfile* part() const noexcept { return m_part; }

 private:
  xpsProfile* m_part;
  uint32_t m_id;
  qzrColorMgr* m_manager = nullptr;
};
