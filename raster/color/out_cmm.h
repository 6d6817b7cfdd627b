// The output's colour-world store: when the module converts no colours itself, the output converts them
// with the colour-management engine. It keeps the job's registered profiles by id and the worlds
// (device links) built between pairs of them; sRGB to scRGB and back are loaded ready-made from the
// library's resources.
#pragma once

#include <cstdint>

#include "foundation/core/hash.h"
#include "raster/bitmap.h"
#include "raster/color/color_profile.h"
#include "services/api/vyx_api.h"

// The engine entries the store calls: the colour-management API's by default, a double's in tests.
struct qzrCmmEntries {
  VyxCmm* (*init)() noexcept;
  void (*deinit)(VyxCmm*) noexcept;
  int32_t (*worldLoad)(VyxCmm*, const VyxSource*, uint32_t, VyxCmmWorld**) noexcept;
  int32_t (*worldCreateEx)(VyxCmm*, const VyxSource*, const VyxSource*, int32_t, uint32_t, VyxCmmWorld**) noexcept;
  void (*worldDestroy)(VyxCmmWorld*) noexcept;
  int32_t (*worldApplyColorEx)(VyxCmmWorld*, const VyxCmmColor*, VyxCmmColor*, uint32_t) noexcept;
  int32_t (*worldApplyImageEx)(VyxCmmWorld*, const VyxImage*, VyxImage*, uint32_t) noexcept;
};
extern const qzrCmmEntries qzrCmmEngine;

// The built-in worlds: resources of type "ColorWorlds".
struct qzrKnownWorld {
  uint32_t sid, did;
  const char* resource;
};
inline constexpr char qzrColorWorldsType[] = "ColorWorlds";
inline constexpr qzrKnownWorld qzrKnownWorlds[] = {{1, 2, "sRGB-scRGB.cw"}, {2, 1, "scRGB-sRGB.cw"}};

class qzrOutCmm {
 public:
  class ProfileNode : public cmnHashNode<uint32_t> {
   public:
    ProfileNode(qzrColorProfile* profile) noexcept : m_profile(profile), m_id(profile->colorMgrId()) {}
    bool match(uint32_t id) override { return id == m_id; }
    uint32_t key() override { return m_id; }
    qzrColorProfile* m_profile;  // borrowed: the package owns it
    uint32_t m_id;               // as registered
  };

  class MapNode : public cmnHashNode<uint64_t> {
   public:
    MapNode(uint32_t sid, uint32_t did, VyxCmmWorld* world, void (*destroy)(VyxCmmWorld*) noexcept) noexcept
        : m_sid(sid), m_did(did), m_world(world), m_destroy(destroy) {}
    ~MapNode() override { m_destroy(m_world); }
    bool match(uint64_t key) override { return key == this->key(); }
    uint64_t key() override { return uint64_t(m_did) << 32 | m_sid; }
    static uint32_t hashOf(uint32_t sid, uint32_t did) noexcept { return (did << 16) | (sid >> 16) | sid; }
    uint32_t m_sid, m_did;
    VyxCmmWorld* m_world;  // owned
    void (*m_destroy)(VyxCmmWorld*) noexcept;
  };

  // Reports "Failed to initialize color manager" at severity 2 (throws) without an engine context.
  explicit qzrOutCmm(const qzrCmmEntries& entries = qzrCmmEngine);
  virtual ~qzrOutCmm();
  qzrOutCmm(const qzrOutCmm&) = delete;
  qzrOutCmm& operator=(const qzrOutCmm&) = delete;

  virtual VyxCmmWorld* loadKnownWorld(uint32_t sid, uint32_t did);

  bool profileAdd(qzrColorProfile* profile);
  // The profile's node goes, and every world from or to it.
  void profileRemove(qzrColorProfile* profile) noexcept;
  VyxCmmWorld* findWorld(uint32_t sid, uint32_t did);
  // dst's count and flags say the wanted encoding; channels must be 8- or 16-bit.
  bool convertColor(uint32_t sid, const qzrColorValue_t& src, uint32_t did, qzrColorValue_t& dst);
  bool convertImage(const qzrBitmap& src, qzrBitmap& dst);

  uint32_t profileCount() const noexcept { return m_profiles.count(); }
  uint32_t worldCount() const noexcept { return m_worlds.count(); }

 private:
  VyxCmmWorld* cache(uint32_t sid, uint32_t did, VyxCmmWorld* world);

  qzrCmmEntries m_api;
  VyxCmm* m_context = nullptr;
  cmnHash<ProfileNode, uint32_t> m_profiles;
  cmnHash<MapNode, uint64_t> m_worlds;
};
