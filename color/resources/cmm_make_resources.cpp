// Writes the engine-made built-in resources into a folder: "SCRGB.ICM" (the header-only scRGB space
// profile), "SGRAY.ICM" and "SCGRAY.ICM" (gray display profiles, sRGB and linear tone, D50 white) and
// the two colour worlds "sRGB-scRGB.cw" and "scRGB-sRGB.cw" as ICC version 2.0 device links, their
// 'A2B0' the worlds' optimised tables in lut16 form (scRGB in its 16-bit encoding, 4096 for 0.0 and
// 12288 for 1.0). Run at build time.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "color/cmm_link_tags.h"
#include "color/cmm_optlut.h"
#include "color/cmm_profile.h"
#include "color/cmm_service.h"
#include "color/cmm_spaces.h"
#include "color/cmm_stream.h"
#include "color/cmm_tag.h"
#include "color/cmm_world.h"

namespace {

constexpr uint32_t kD50[3] = {0x0000F6D5, 0x00010000, 0x0000D32C};
cmmHandle g_ctx;

bool failed(const char* what) {
  if (!cmmFailed(&g_ctx)) return false;
  std::fprintf(stderr, "cmm_make_resources: %s failed (0x%08x)\n", what, cmmLastError(&g_ctx));
  return true;
}

// The ICC bytes of a tag object made from its description; `fill` sets its data.
template <class Fill>
std::vector<uint8_t> tagBytes(uint32_t type, std::vector<uint32_t> words, Fill fill) {
  words.resize(64, 0);
  cmmHandle tag;
  cmmTagCreate(&g_ctx, &tag, type, words.data());
  if (failed("tag")) return {};
  fill(tag.payload);
  std::vector<uint8_t> out(words[0]);
  cmmHandle s;
  cmmStreamOpenMemory(&g_ctx, &s, uint32_t(out.size()), out.data(), 0, 0);
  cmmHandleWrite(&g_ctx, &tag, &s);
  cmmHandleRelease(&g_ctx, &s);
  cmmHandleRelease(&g_ctx, &tag);
  return failed("tag write") ? std::vector<uint8_t>{} : out;
}

std::vector<uint8_t> descTag(const char* text) {
  const uint32_t n = uint32_t(std::strlen(text)) + 1;
  return tagBytes(cmmSig("desc"), {0, n}, [&](void* p) { std::memcpy(static_cast<cmmTagDesc*>(p)->ascii, text, n); });
}

std::vector<uint8_t> textTag(const char* text) {
  const uint32_t n = uint32_t(std::strlen(text));
  return tagBytes(cmmSig("text"), {0, n}, [&](void* p) { std::memcpy(static_cast<cmmTagBytes*>(p)->bytes, text, n); });
}

void setTag(cmmHandle* profile, uint32_t signature, const std::vector<uint8_t>& bytes) {
  cmmProfileOf(profile)->setTag(&g_ctx, profile, signature, uint32_t(bytes.size()), bytes.data());
}

bool writeFile(const std::string& path, cmmHandle* profile) {
  std::vector<uint8_t> out(cmmProfileHeld(profile));
  cmmHandle s;
  cmmStreamOpenMemory(&g_ctx, &s, uint32_t(out.size()), out.data(), 0, 0);
  cmmIccWrite(&g_ctx, profile, &s);
  cmmHandleRelease(&g_ctx, &s);
  if (failed("profile write")) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "cmm_make_resources: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

// A gray display profile with the D50 white and a tone curve: the sRGB curve, or linear.
bool gray(const std::string& path, const char* description, bool srgbTone) {
  cmmHandle p;
  cmmProfileCreate(&g_ctx, &p, 0);
  if (failed("profile")) return false;
  cmmIccHeader h{};
  cmmProfileOf(&p)->getHeader(&g_ctx, &p, &h);
  h.version = 0x02100000;
  h.deviceClass = cmmSig("mntr");
  h.colorSpace = cmmSig("GRAY");
  h.pcs = cmmSig("XYZ ");
  h.magic = cmmSig("acsp");
  h.platform = cmmSig("MSFT");
  std::memcpy(h.illuminant, kD50, sizeof kD50);
  h.creator = cmmSig("ORV ");
  cmmProfileOf(&p)->setHeader(&g_ctx, &p, &h);
  setTag(&p, cmmSig("desc"), descTag(description));
  setTag(&p, cmmSig("cprt"), textTag(kCmmCopyright));
  setTag(&p, cmmSig("wtpt"), tagBytes(cmmSig("XYZ "), {0}, [](void* t) {
           std::memcpy(static_cast<cmmTagXyz*>(t)->xyz, kD50, sizeof kD50);
         }));
  const uint32_t entries = srgbTone ? 1024 : 0;  // no entries: the identity
  setTag(&p, cmmSig("kTRC"), tagBytes(cmmSig("curv"), {0, entries}, [&](void* t) {
           auto* c = static_cast<cmmTagCurv*>(t);
           for (uint32_t i = 0; i < entries; ++i) {
             const double v = double(i) / (entries - 1);
             const double y = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
             c->entries[i] = uint16_t(std::lround(y * 65535));
           }
         }));
  const bool good = !failed("gray profile") && writeFile(path, &p);
  cmmHandleRelease(&g_ctx, &p);
  return good;
}

bool scrgb(const std::string& path) {
  cmmHandle p;
  cmmSpaceProfileCreate(&g_ctx, &p, CMM_SPACE_SCRGB);
  const bool good = !failed("scRGB profile") && writeFile(path, &p);
  cmmHandleRelease(&g_ctx, &p);
  return good;
}

// The ICC.1 form of a space the file must name: the engine's 'sRGB' and 'RGBd' are RGB data (ICC
// readers refuse a link whose spaces they do not know; the resource's name tells which side is scRGB).
uint32_t iccSpace(uint32_t space) {
  return space == CMM_SPACE_SRGB || space == CMM_SPACE_SCRGB ? cmmSig("RGB ") : space;
}

void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int k = 24; k >= 0; k -= 8) b.push_back(uint8_t(v >> k));
}

// The profile sequence in its ICC.1 form: each description a whole textDescriptionType with its 8-bit
// ScriptCode count (the engine's own record keeps only the bodies of its wider variant). The space
// profiles have no device manufacturer or model tags: their descriptions are empty.
std::vector<uint8_t> iccSequence(cmmHandle* profiles, uint32_t count) {
  std::vector<uint8_t> b;
  put32(b, cmmSig("pseq"));
  put32(b, 0);
  put32(b, count);
  std::vector<uint8_t> empty;
  put32(empty, cmmSig("desc"));
  put32(empty, 0);
  put32(empty, 1);       // ASCII count with its zero
  empty.push_back(0);
  put32(empty, 0);       // Unicode language
  put32(empty, 0);       // Unicode count
  empty.resize(empty.size() + 2 + 1 + 67, 0);  // ScriptCode code, count and its 67 bytes
  for (uint32_t i = 0; i < count; ++i) {
    cmmIccHeader h;
    cmmProfileOf(&profiles[i])->getHeader(&g_ctx, &profiles[i], &h);
    for (uint32_t v : {h.manufacturer, h.model, h.attributes[0], h.attributes[1], 0u}) put32(b, v);
    for (int k = 0; k < 2; ++k) b.insert(b.end(), empty.begin(), empty.end());
  }
  return b;
}

// A world between the sRGB and scRGB spaces, written as a device link with its table filled in.
bool link(const std::string& path, uint32_t from, uint32_t to) {
  cmmHandle list[2];
  const uint32_t spaces[2] = {from, to};
  for (int i = 0; i < 2; ++i) {
    cmmSpaceProfileCreate(&g_ctx, &list[i], spaces[i]);
    if (failed("space profile")) return false;
    setTag(&list[i], cmmSig("desc"), descTag(spaces[i] == CMM_SPACE_SRGB ? "sRGB" : "scRGB"));
  }
  cmmHandle w;
  const bool built = cmmWorldCreate(&g_ctx, &w, 2, list, 0, nullptr, 0) == 0;
  const std::vector<uint8_t> sequence = iccSequence(list, 2);
  cmmRelease(&g_ctx, &list[0]);
  cmmRelease(&g_ctx, &list[1]);
  if (!built) {
    std::fprintf(stderr, "cmm_make_resources: world failed (0x%08x)\n", cmmLastError(&g_ctx));
    return false;
  }
  cmmWorld* world = cmmWorldOf(&w);
  cmmHandle* dl = &world->deviceLink;
  uint32_t size = 0;
  cmmOptimizedLutTagSize(&g_ctx, &world->transform, &size);
  std::vector<uint8_t> table(size);
  cmmHandle s;
  cmmStreamOpenMemory(&g_ctx, &s, size, table.data(), 0, 0);
  cmmOptimizedLutWrite(&g_ctx, &world->transform, &s);
  cmmHandleRelease(&g_ctx, &s);
  bool good = !failed("lut16");
  if (good) {
    setTag(dl, cmmSig("A2B0"), table);
    setTag(dl, cmmSig("pseq"), sequence);
    cmmIccHeader h;
    cmmProfileOf(dl)->getHeader(&g_ctx, dl, &h);
    h.colorSpace = iccSpace(h.colorSpace);
    h.pcs = iccSpace(h.pcs);
    if (h.intent > 3) h.intent = 0;  // the chain's own intent, perceptual in ICC.1 terms
    cmmProfileOf(dl)->setHeader(&g_ctx, dl, &h);
    good = !failed("device link") && writeFile(path, dl);
  }
  cmmRelease(&g_ctx, &w);
  return good;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: cmm_make_resources FOLDER\n");
    return 2;
  }
  const std::string dir = argv[1];
  if (cmmInit(&g_ctx) != 0) return 1;
  const bool good = scrgb(dir + "/SCRGB.ICM") && gray(dir + "/SGRAY.ICM", "sGray", true) &&
                    gray(dir + "/SCGRAY.ICM", "scGray", false) &&
                    link(dir + "/sRGB-scRGB.cw", CMM_SPACE_SRGB, CMM_SPACE_SCRGB) &&
                    link(dir + "/scRGB-sRGB.cw", CMM_SPACE_SCRGB, CMM_SPACE_SRGB);
  cmmRelease(&g_ctx, &g_ctx);
  return good ? 0 : 1;
}
