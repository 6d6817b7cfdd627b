/*
 * Converts single colours and whole images from one profile to another through the engine's entry
 * table. A conversion asks findWorld for the world of its (source id, destination id) pair, which
 * comes from the cache, from the library's resources or from the bytes of two registered profiles,
 * in that order. A newly made world goes through cache into the hash, which then owns it and hands
 * out borrowed pointers. Profiles must therefore be added before a pair without a built-in world
 * is converted, and removing one also drops the worlds made with its id.
 */
#include "raster/color/out_cmm.h"

#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "foundation/core/error_log.h"

const qzrCmmEntries qzrCmmEngine = {VyxCmmInit,        VyxCmmDeinit,           VyxCmmWorldLoad,
                                    VyxCmmWorldCreateEx, VyxCmmWorldDestroy,   VyxCmmWorldApplyColorEx,
                                    VyxCmmWorldApplyImageEx};

namespace {
constexpr uint32_t kBuckets = 32;

// Shared by the catch blocks for standard exceptions. The cmnException handlers beside them are
// empty, so such an exception ends as a failure result with no message from here.
void reportException(const char* source, const std::exception& e) { cmnErrorLog::Add(8, 6, 1, source, "Exception - %s", e.what()); }

// The engine's colour record: channel bytes, count, bit 0 16-bit channels, bit 1 reversed order.
VyxCmmColor engineColor(const qzrColorValue_t& v) noexcept {
  VyxCmmColor c{};
  const bool wide = (v.flags & qzrColorValue_t::fl16) != 0;
  const uint32_t n = v.count > 8 ? 8 : v.count;  // at most 16 sample bytes
  c.channels = uint8_t(n);
  c.flags = uint16_t((wide ? 1 : 0) | ((v.flags & qzrColorValue_t::flReversed) ? 2 : 0));
  // The byte count follows the channel width: 4 channels copy 8 bytes with fl16 set and 4 without
  // it.
  std::memcpy(c.samples, v.channels.u8, n * (wide ? 2 : 1));
  return c;
}

// The engine's pixel buffer over plane 0: the component count travels in `format`, the channel width
// and order in the plane flags.
VyxImage engineImage(const qzrBitmap& b, bool present) noexcept {
  VyxImage img{};
  const qzrBitmap::Plane_t& p = b.planes[0];
  const qzrPlaneFormat_t& f = b.format->planes[0];
  // Three components in 48 bits give 48 / 3 = 16, which sets the 16-bit flag below. The test for
  // zero components guards that division.
  img.format = f.components;
  img.x = uint32_t(b.x);
  img.y = uint32_t(b.y);
  img.width = uint32_t(p.isInline() ? b.width : p.width);
  img.height = uint32_t(p.isInline() ? b.height : p.height);
  img.count = 1;
  VyxPlane& vp = img.planes[0];
  vp.bits = uint8_t(f.depth());
  if (f.components && f.bitsPerSample / f.components == 16) vp.flags |= VYO_PLANE_16BIT;
  if (f.flags & qzrPlaneFormat_t::flReversed) vp.flags |= VYO_PLANE_REVERSE;
  vp.present = present ? 1 : 0;
  vp.width = img.width;
  vp.height = img.height;
  // An inline plane has no pixel rows to point at, so it travels with a null pointer, stride 0 and
  // the bitmap's own size in place of the plane's.
  vp.stride = p.isInline() ? 0 : uint32_t(p.stride);
  vp.data = p.isInline() ? nullptr : p.data;
  return img;
}
}  // namespace

qzrOutCmm::qzrOutCmm(const qzrCmmEntries& entries)
    : m_api(entries), m_profiles(kBuckets, "qzrOutCmm::qzrOutCmm"), m_worlds(kBuckets, "qzrOutCmm::qzrOutCmm") {
  m_context = m_api.init();
  if (!m_context) cmnErrorLog::Add(8, 6, 2, "qzrOutCmm::qzrOutCmm", "Failed to initialize color manager");
}

qzrOutCmm::~qzrOutCmm() {
  m_worlds.clear();  // worlds before the context they were made in
  if (m_context) m_api.deinit(m_context);
  m_profiles.clear();
}

// The node copies the profile's id when it is built, so the id must be set before this call. A
// later change of the id would not reach the node, and lookups would still use the old one.
bool qzrOutCmm::profileAdd(qzrColorProfile* profile) {
  if (!profile) return false;
  try {
    m_profiles.insert(new ProfileNode(profile));
    return true;
  } catch (const cmnException&) {
  } catch (const std::exception& e) {
    reportException("qzrOutCmm::profileAdd", e);
  }
  return false;
}

void qzrOutCmm::profileRemove(qzrColorProfile* profile) noexcept {
  if (!profile) return;
  for (uint32_t b = 0; b < m_profiles.bucketCount(); ++b) {
    ProfileNode* n = m_profiles.bucket(b);
    while (n) {
      // The successor is read before the node can be deleted. The scan goes on after a hit, so a
      // profile that was added twice loses both nodes.
      ProfileNode* next = static_cast<ProfileNode*>(n->m_next);
      if (n->m_profile == profile) {
        // Kept in a local because the node is freed on the next line, while the sweep over the
        // worlds still needs the id.
        const uint32_t id = n->m_id;
        delete m_profiles.remove(n);
        for (uint32_t w = 0; w < m_worlds.bucketCount(); ++w) {
          MapNode* m = m_worlds.bucket(w);
          while (m) {
            MapNode* after = static_cast<MapNode*>(m->m_next);
            // Removal needs the same hash the world was inserted under. Deleting the node also
            // destroys its engine world, so pointers obtained earlier from findWorld for this pair
            // become invalid.
            if (m->m_sid == id || m->m_did == id) delete m_worlds.removeHashed(m, MapNode::hashOf(m->m_sid, m->m_did));
            m = after;
          }
        }
      }
      n = next;
    }
  }
}

VyxCmmWorld* qzrOutCmm::loadKnownWorld(uint32_t sid, uint32_t did) {
  for (uint32_t i = 0; i < sizeof qzrKnownWorlds / sizeof qzrKnownWorlds[0]; ++i) {
    const qzrKnownWorld& k = qzrKnownWorlds[i];
    if (k.sid != sid || k.did != did) continue;
    // This library's own module (null), by narrow type and name.
    const VyxSource source{VYX_SOURCE_RESOURCE_A, nullptr, 0, qzrColorWorldsType, k.resource};
    VyxCmmWorld* world = nullptr;
    // The caller owns the returned world until it passes it to cache. Null means either that the
    // pair is not in the table or that loading failed, and findWorld then tries the registered
    // profiles in both cases.
    const int32_t e = m_api.worldLoad(m_context, &source, 0, &world);
    if (e < 0 || !world) {
      cmnErrorLog::Add(8, 6, 1, "qzrOutCmm::loadKnownWorld", "Failed to load color world from resources; ID: %u, err: %d",
                       i + 1, e);
      if (world) m_api.worldDestroy(world);
      return nullptr;
    }
    return world;
  }
  return nullptr;
}

// Takes ownership of the world in every case: the node destroys it later, or it is destroyed here
// when no node can be allocated. Callers must not touch it after a null result.
VyxCmmWorld* qzrOutCmm::cache(uint32_t sid, uint32_t did, VyxCmmWorld* world) {
  MapNode* node = new (std::nothrow) MapNode(sid, did, world, m_api.worldDestroy);
  if (!node) {
    m_api.worldDestroy(world);
    cmnErrorLog::Add(8, 6, 1, "qzrOutCmm::findWorld", "Exception - %s", "std::bad_alloc");
    return nullptr;
  }
  m_worlds.insertHashed(node, MapNode::hashOf(sid, did));
  return world;
}

VyxCmmWorld* qzrOutCmm::findWorld(uint32_t sid, uint32_t did) {
  const uint64_t key = uint64_t(did) << 32 | sid;
  // The key keeps the direction of the conversion: source 1 and destination 2 give 0x200000001,
  // the reverse gives 0x100000002. The 32-bit hash only picks the bucket; the full key decides the
  // match.
  if (MapNode* n = m_worlds.findHashed(MapNode::hashOf(sid, did), key)) return n->m_world;
  if (VyxCmmWorld* known = loadKnownWorld(sid, did)) return cache(sid, did, known);

  ProfileNode* s = m_profiles.find(sid);
  ProfileNode* d = m_profiles.find(did);
  if (!s || !d) {
    cmnErrorLog::Add(8, 6, 1, "qzrOutCmm::findWorld", "Failed to locate profiles; sid: %u, did: %u", sid, did);
    return nullptr;
  }
  VyxCmmWorld* world = nullptr;
  try {
    // Each profile's whole data, freed again whatever happens.
    auto read = [](qzrColorProfile* p, std::unique_ptr<uint8_t[]>& buffer, uint32_t& size) {
      if (!p->dataSize(size)) return false;
      // An empty profile still gets a one-byte block, so readData is handed a real buffer.
      buffer.reset(new uint8_t[size ? size : 1]);
      return p->readData(buffer.get(), size);
    };
    std::unique_ptr<uint8_t[]> sb, db;
    uint32_t ss = 0, ds = 0;
    if (!read(s->m_profile, sb, ss) || !read(d->m_profile, db, ds)) {
      cmnErrorLog::Add(8, 6, 1, "qzrOutCmm::findWorld", "Failed to load profile data; suri: %ls, duri: %ls",
                       s->m_profile->uri(), d->m_profile->uri());
      return nullptr;
    }
    const VyxSource source{VYX_SOURCE_MEMORY, sb.get(), ss, nullptr, nullptr};
    const VyxSource destination{VYX_SOURCE_MEMORY, db.get(), ds, nullptr, nullptr};
    const int32_t e = m_api.worldCreateEx(m_context, &source, &destination, VYX_CMMINTENT_DEFAULT, VYX_CMMFLAG_REGULAR, &world);
    if (e < 0 || !world) {
      cmnErrorLog::Add(8, 6, 1, "qzrOutCmm::findWorld",
                       "Failed to construct color world for profiles; sid: %u, did: %u, err: %d", sid, did, e);
      // A failing engine call may still have set the pointer, so a world that came with an error
      // code is released here and not cached.
      if (world) m_api.worldDestroy(world);
      return nullptr;
    }
    return cache(sid, did, world);
  } catch (const cmnException&) {
  } catch (const std::exception& e) {
    reportException("qzrOutCmm::findWorld", e);
  }
  return nullptr;
}

bool qzrOutCmm::convertColor(uint32_t sid, const qzrColorValue_t& src, uint32_t did, qzrColorValue_t& dst) {
  VyxCmmWorld* world = findWorld(sid, did);
  if (!world) {
    cmnErrorLog::Add(8, 6, 1, "qzrOutCmm::convertColor", "Failed to find colorworld for conversion; sid: %u, did: %u", sid, did);
    return false;
  }
  const VyxCmmColor source = engineColor(src);
  // Only the count and flags of dst matter at this point, as they tell the engine which encoding
  // to write. The samples copied along with them are cleared on the next line.
  VyxCmmColor destination = engineColor(dst);
  std::memset(destination.samples, 0, sizeof destination.samples);
  const int32_t e = m_api.worldApplyColorEx(world, &source, &destination, 0);
  if (e < 0) {
    cmnErrorLog::Add(8, 6, 1, "qzrOutCmm::convertColor", "Conversion of solid color failed; err: %d", e);
    return false;
  }
  // Alpha is not part of the engine's colour record, so it is carried over unchanged. On the
  // failure paths above, dst is left as it was.
  dst.alpha = src.alpha;
  const uint32_t n = dst.count > 8 ? 8 : dst.count;
  std::memcpy(dst.channels.u8, destination.samples, n * ((dst.flags & qzrColorValue_t::fl8) ? 1 : 2));
  return true;
}

bool qzrOutCmm::convertImage(const qzrBitmap& src, qzrBitmap& dst) {
  if (!src.format || !dst.format) return false;
  try {
    const uint32_t sid = src.format->profileId, did = dst.format->profileId;
    // With equal profile ids there is no colour change to make, and destination formats 14 and 15
    // are filled by plain conversion whatever the source profile. No world is looked up, so this
    // path works with unregistered profiles.
    if (sid == did || dst.format->id == 14 || dst.format->id == 15) {
      src.convert(dst);
      return true;
    }
    VyxCmmWorld* world = findWorld(sid, did);
    if (!world) {
      cmnErrorLog::Add(8, 6, 1, "qzrOutCmm::convertImage", "Failed to find colorworld for conversion; sid: %u, did: %u", sid,
                       did);
      return false;
    }
    const VyxImage source = engineImage(src, src.planes[0].isMarked());
    VyxImage destination = engineImage(dst, true);
    const int32_t e = m_api.worldApplyImageEx(world, &source, &destination, 0);
    if (e < 0) {
      cmnErrorLog::Add(8, 6, 1, "qzrOutCmm::convertImage", "Application of colorworld to source image failed; err: %d", e);
      return false;
    }
    // The engine was given plane 0 alone. For a destination with alpha, a second pass in
    // ColourDone mode follows, and it has to come after the engine has written the colour.
    if (dst.format->flags & qzrPixelFormat_t::flHasAlpha) src.convert(dst, qzrBitmap::ConvertMode::ColourDone);
    return true;
  } catch (const cmnException&) {
  } catch (const std::exception& e) {
    reportException("qzrOutCmm::convertImage", e);
  }
  return false;
}
