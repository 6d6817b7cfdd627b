#include "layout/xps_consumer.h"

#include <cstring>
#include <vector>

#include "config/cfg_base.h"
#include "foundation/core/error_log.h"
#include "foundation/opc/opc_package.h"
#include "foundation/opc/opc_part_cache.h"
#include "foundation/stream/stream.h"
#include "package/builtin_profiles.h"
#include "package/profile_part.h"
#include "raster/color/color_mgr.h"
#include "ticket/feature_color.h"
#include "ticket/ticket.h"

namespace {

constexpr uint32_t kProfileType = 11;
const char* const kDefaults = "xpsConsumer::setDefaultProfiles";
const char* const kBlend = "xpsConsumer::setBlendProfile";
const char* const kDevice = "xpsConsumer::setDeviceProfile";

const char16_t* orEmpty(const char16_t* s) { return s ? s : u""; }

}  // namespace

// ---- consumer ----

xpsConsumer::xpsConsumer(uint32_t jobId, cmnProgress* progress, cfgBase* config, qzrOut* output,
                         xmlNamespaceTbl* namespaces, qzrMemMgr* memory) noexcept
    : m_jobId(jobId), m_progress(progress), m_config(config), m_output(output), m_namespaces(namespaces),
      m_memory(memory) {}

xpsConsumer::~xpsConsumer() = default;

bool xpsConsumer::notify(uint32_t kind, uintptr_t, uintptr_t) {
  if (kind == 1) m_flags |= flagNextBack;
  return true;
}

qzrColorProfile* xpsConsumer::profileRef(xpsProfile* part) {
  if (!part) return nullptr;
  if (part->package() != m_refsPackage) {
    // Parts of another package: the old views stay alive (the colour manager may still name them), but
    // are never found again for a part that took an old part's address.
    for (auto& [p, ref] : m_profileRefs) m_retiredRefs.push_back(std::move(ref));
    m_profileRefs.clear();
    m_refsPackage = part->package();
  }
  auto& slot = m_profileRefs[part];
  if (!slot) slot = std::make_unique<xpsColorProfileRef>(part);
  return slot.get();
}

xpsProfile* xpsConsumer::builtinProfile(opcPackage* package, uint32_t slot) {
  // Without a package the part would belong to no cache.
  if (slot >= xpsBuiltinProfileCount || !package) return nullptr;
  if (package != m_builtinPackage) {
    // The parts belong to their package's cache and go with it.
    m_builtinPackage = package;
    for (xpsProfile*& p : m_builtin) p = nullptr;
  }
  if (!m_builtin[slot]) m_builtin[slot] = xpsBuiltinProfileCreate(xpsBuiltinProfiles[slot], package);
  return m_builtin[slot];
}

xpsProfile* xpsConsumer::profilePart(opcPackage* package, const char16_t* uri) {
  if (!package || !uri) return nullptr;
  return dynamic_cast<xpsProfile*>(package->cache().partGet(uri, kProfileType, package));
}

bool xpsConsumer::setDefaultProfiles(opcPackage* package, qzrColorMgr* colors, ptTicket* ticket) {
  xpsProfile* rgb = builtinProfile(package, 0);
  xpsProfile* cmyk = builtinProfile(package, 2);
  if (const ptPageSourceColorProfile* f = ticket ? ticket->getSourceColorProfile() : nullptr) {
    struct Kind {
      const char16_t* uri;
      const char16_t* embedded;
      const char16_t* partName;
      uint32_t channels;
      const char* notFound;
      const char* notMade;
      const char* noCount;
      const char* wrongCount;
      xpsProfile** out;
    };
    const Kind kinds[2] = {
        {f->getCmykUri(), f->getCmykEmbedded(), ptPageSourceColorProfile::cmykPartName(), 4,
         "Unable to locate default CMYK profile part referenced in ticket; uri: %ls",
         "Failed to create a CMYK profile from embedded data; uri: %ls",
         "Failed to retrieve component count from default CMYK profile; uri: %ls",
         "Default CMYK profile does not have requisite number of components; uri: %ls, cnt: %d", &cmyk},
        {f->getRgbUri(), f->getRgbEmbedded(), ptPageSourceColorProfile::rgbPartName(), 3,
         "Unable to locate default RGB profile part referenced in ticket; uri: %ls",
         "Failed to create a RGB profile from embedded data; uri: %ls",
         "Failed to retrieve component count from default RGB profile; uri: %ls",
         "Default RGB profile does not have requisite number of components; uri: %ls, cnt: %d", &rgb},
    };
    for (const Kind& k : kinds) {
      xpsProfile* part = nullptr;
      if (k.uri) {
        part = profilePart(package, k.uri);
        if (!part) {
          cmnErrorLog::Add(0, 6, 1, kDefaults, k.notFound, k.uri);
          return false;
        }
      } else if (k.embedded) {
        part = package ? dynamic_cast<xpsProfile*>(package->cache().partFromBase64(k.partName, k.embedded,
                                                                                   kProfileType, package))
                       : nullptr;
        if (!part) {
          cmnErrorLog::Add(0, 6, 1, kDefaults, k.notMade, orEmpty(ticket->name()));
          return false;
        }
      } else {
        continue;
      }
      uint32_t count = 0;
      if (!part->channelCount(count)) {
        cmnErrorLog::Add(8, 6, 1, kDefaults, k.noCount, part->name());
        return false;
      }
      if (count != k.channels) {
        cmnErrorLog::Add(8, 6, 1, kDefaults, k.wrongCount, part->name(), int32_t(count));
        return false;
      }
      *k.out = part;
    }
  }
  if (!colors->setProfileCmyk(profileRef(cmyk))) {
    cmnErrorLog::Add(8, 6, 1, kDefaults, "Failed to add default CMYK profile to color manager; uri: %ls",
                     cmyk ? cmyk->name() : u"");
    return false;
  }
  if (!colors->setProfileRgb(profileRef(rgb))) {
    cmnErrorLog::Add(8, 6, 1, kDefaults, "Failed to add default RGB profile to color manager; uri: %ls",
                     rgb ? rgb->name() : u"");
    return false;
  }
  return true;
}

bool xpsConsumer::setBlendProfile(qzrColorMgr* colors, ptTicket* ticket) {
  qzrColorProfile* profile = nullptr;
  const char16_t* uri = u"";
  const ptPageBlendColorSpace* f = ticket && !(m_config && m_config->blendForce()) ? ticket->getBlendColorSpace() : nullptr;
  if (f) {
    switch (f->code()) {
      case 0: profile = colors->standardProfile(qzrColorProfile::idSRGB); break;
      case 1: profile = colors->standardProfile(qzrColorProfile::idScRGB); break;
      case 2: {
        const char16_t* name = f->getProfileUri();
        if (!name) {
          cmnErrorLog::Add(8, 6, 1, kBlend, "Failed to retrieve profile URI from blend feature");
          return false;
        }
        uri = name;
        xpsProfile* part = profilePart(ticket->package(), name);
        if (!part) {
          cmnErrorLog::Add(8, 6, 1, kBlend, "Failed to locate blend profile in package; uri: %ls", name);
          return false;
        }
        uint32_t count = 0;
        if (!part->channelCount(count)) {
          cmnErrorLog::Add(8, 6, 1, kBlend, "Failed to retrieve component count from blend profile; uri: %ls", name);
          return false;
        }
        // A blend space must be RGB: any other profile is ignored.
        if (count == 3) profile = profileRef(part);
        break;
      }
      default: break;
    }
  }
  if (!colors->setProfileBlend(profile)) {
    cmnErrorLog::Add(8, 6, 1, kBlend, "Failed to update blend format using profile; uri: %ls", profile ? uri : u"");
    return false;
  }
  return true;
}

bool xpsConsumer::setDeviceProfile(opcPackage* package, qzrColorMgr* colors, ptTicket* ticket) {
  const ptPageDeviceColorSpaceUsage* f = ticket ? ticket->getDeviceColorSpaceUsage() : nullptr;
  if (!f) return true;
  const char16_t* uri = f->getProfileUri();
  xpsProfile* part = profilePart(package, uri);
  if (!part) {
    cmnErrorLog::Add(0, 6, 1, kDevice, "Unable to locate referenced page device color space profile; uri: %ls",
                     orEmpty(uri));
    return false;
  }
  uint32_t count = 0;
  if (!part->channelCount(count)) {
    cmnErrorLog::Add(8, 6, 1, kDevice, "Failed to retrieve component count for page device color space profile; uri: %ls",
                     orEmpty(uri));
    return false;
  }
  if (count == 0) return true;
  if (!colors->setProfileDev(profileRef(part), f->code() == 0)) {
    cmnErrorLog::Add(8, 6, 1, kDevice, "Failed to set page device color space profile; uri: %ls", orEmpty(uri));
    return false;
  }
  return true;
}
