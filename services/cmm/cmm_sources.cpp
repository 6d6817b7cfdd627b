// Profile sources of the colour-management services: memory, resources named in narrow or wide
// characters, mapped files and existing profiles; and the colour spaces the services report.
#include <cstring>

#include "color/cmm_profile.h"
#include "color/cmm_service.h"
#include "color/cmm_spaces.h"
#include "color/cmm_stream.h"
#include "platform/pal.h"
#include "platform/pal_resource.h"
#include "services/cmm/cmm_records.h"
#include "services/halftone/halftone_object.h"

const cmmApiSpace kCmmApiSpaces[] = {
    {cmmSig("XYZ "), VYX_CMMCOLORSPACE_XYZ, 3},    {cmmSig("Lab "), VYX_CMMCOLORSPACE_LAB, 3},
    {cmmSig("Luv "), VYX_CMMCOLORSPACE_LUV, 3},    {cmmSig("YCbr"), VYX_CMMCOLORSPACE_YCBCR, 3},
    {cmmSig("Yxy "), VYX_CMMCOLORSPACE_YXY, 3},    {cmmSig("sRGB"), VYX_CMMCOLORSPACE_SRGB, 3},
    {cmmSig("Lch "), VYX_CMMCOLORSPACE_LCH, 3},    {cmmSig("Jab "), VYX_CMMCOLORSPACE_JAB, 3},
    {cmmSig("Jch "), VYX_CMMCOLORSPACE_JCH, 3},    {cmmSig("Lchu"), VYX_CMMCOLORSPACE_LCHUV, 3},
    {cmmSig("RGBd"), VYX_CMMCOLORSPACE_SCRGB, 3},  {cmmSig("RGB "), VYX_CMMCOLORSPACE_RGB, 3},
    {cmmSig("GRAY"), VYX_CMMCOLORSPACE_GRAY, 1},   {cmmSig("HSV "), VYX_CMMCOLORSPACE_HSV, 3},
    {cmmSig("HLS "), VYX_CMMCOLORSPACE_HLS, 3},    {cmmSig("CMYK"), VYX_CMMCOLORSPACE_CMYK, 4},
    {cmmSig("CMY "), VYX_CMMCOLORSPACE_CMY, 3},    {cmmSig("1CLR"), VYX_CMMCOLORSPACE_1CLR, 1},
    {cmmSig("2CLR"), VYX_CMMCOLORSPACE_2CLR, 2},   {cmmSig("3CLR"), VYX_CMMCOLORSPACE_3CLR, 3},
    {cmmSig("4CLR"), VYX_CMMCOLORSPACE_4CLR, 4},   {cmmSig("5CLR"), VYX_CMMCOLORSPACE_5CLR, 5},
    {cmmSig("6CLR"), VYX_CMMCOLORSPACE_6CLR, 6},   {cmmSig("7CLR"), VYX_CMMCOLORSPACE_7CLR, 7},
    {cmmSig("8CLR"), VYX_CMMCOLORSPACE_8CLR, 8},   {cmmSig("9CLR"), VYX_CMMCOLORSPACE_9CLR, 9},
    {cmmSig("ACLR"), VYX_CMMCOLORSPACE_ACLR, 10},  {cmmSig("BCLR"), VYX_CMMCOLORSPACE_BCLR, 11},
    {cmmSig("CCLR"), VYX_CMMCOLORSPACE_CCLR, 12},  {cmmSig("DCLR"), VYX_CMMCOLORSPACE_DCLR, 13},
    {cmmSig("ECLR"), VYX_CMMCOLORSPACE_ECLR, 14},  {cmmSig("FCLR"), VYX_CMMCOLORSPACE_FCLR, 15},
    {cmmSig("MCH6"), VYX_CMMCOLORSPACE_HEX, 6},
};
const uint32_t kCmmApiSpaceCount = uint32_t(sizeof kCmmApiSpaces / sizeof kCmmApiSpaces[0]);

const cmmApiSpace* cmmApiSpaceOf(uint32_t signature) noexcept {
  for (const cmmApiSpace& s : kCmmApiSpaces)
    if (s.signature == signature) return &s;
  return nullptr;
}

namespace {

constexpr size_t kHeaderBytes = 128;

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The engine reads a profile from `size` bytes. An ICC profile (its magic in place) takes its length
// from its first word, which must lie within the bytes; anything else is offered to the engine as it
// stands, bounded by `size`, so that a bare model document can be read as a profile too.
bool readBytes(cmmHandle* ctx, const void* data, uint64_t size, cmmHandle* profile) {
  const auto* b = static_cast<const uint8_t*>(data);
  if (!b || size == 0 || size > UINT32_MAX) return false;
  const bool icc = size >= 40 && (be32(b + 36) == cmmSig("acsp") || be32(b + 36) == cmmSig("wcsp"));
  if (icc) {
    if (be32(b) > size) return false;
    const cmmSource source{data, nullptr, 1, uint32_t(size)};
    return cmmProfileLoad(ctx, &source, profile) == 0;
  }
  cmmHandle stream;
  cmmStreamOpenMemory(ctx, &stream, uint32_t(size), const_cast<void*>(data), 0, 0);
  if (cmmFailed(ctx)) {
    if (cmmContext* c = cmmContextOf(ctx)) c->errorPending = 0;
    return false;
  }
  cmmHandleInit(ctx, profile, CMM_OBJ_PROFILE);
  cmmProfileRead(ctx, profile, &stream);
  const bool failed = cmmFailed(ctx);
  if (cmmContext* c = cmmContextOf(ctx)) c->errorPending = 0;
  cmmHandleRelease(ctx, &stream);
  if (failed) cmmHandleRelease(ctx, profile);
  return !failed;
}

// The resource bytes of a kind 1, 4 or 5 source; false when it is not found.
bool findResource(const VyxSource* source, const void** data, uint32_t* size) {
  if (source->kind == VYX_SOURCE_RESOURCE_W) {
    DWORD bytes = 0;
    const DWORD rc = palResourceFindW(0, static_cast<HMODULE>(const_cast<void*>(source->ref)),
                                      static_cast<const char16_t*>(source->resType),
                                      static_cast<const char16_t*>(source->resName), data, &bytes);
    *size = bytes;
    return rc == 0;
  }
  return loadResourceData(const_cast<void*>(source->ref), source->resType, source->resName, data, size) == 0;
}

bool isResource(uint32_t kind) {
  return kind == VYX_SOURCE_RESOURCE || kind == VYX_SOURCE_RESOURCE_A || kind == VYX_SOURCE_RESOURCE_W;
}

}  // namespace

int32_t cmmApiOpenSource(VyxCmm* cmm, const VyxSource* source, cmmHandle* profile, bool* lent) noexcept {
  *lent = false;
  cmmHandle* ctx = &cmm->context;
  cmmHandleInit(ctx, profile, 0);
  if (source->kind == VYX_SOURCE_MEMORY) {
    // The size word bounds every read: a profile that claims more than the block holds is refused.
    if (source->size == 0 || !source->ref) return VYX_ERR_INVALIDPARAM;
    return readBytes(ctx, source->ref, source->size, profile) ? 0 : VYX_ERR_CMMPROFILE;
  }
  if (isResource(source->kind)) {
    const void* data = nullptr;
    uint32_t size = 0;
    if (!findResource(source, &data, &size)) return VYX_ERR_UNSPECIFIED;
    return readBytes(ctx, data, size, profile) ? 0 : VYX_ERR_CMMPROFILE;
  }
  if (source->kind == VYX_SOURCE_FILE) {
    if (!source->ref) return VYX_ERR_INVALIDPARAM;
    palFileMap* map = nullptr;
    const DWORD rc = palFileMapOpen(static_cast<const char*>(source->ref), PAL_OPEN_READ, 0u, 0u, &map);
    if (rc != 0) return int32_t(rc);
    const bool read = readBytes(ctx, map->view, map->size, profile);
    palFileMapClose(map);
    return read ? 0 : VYX_ERR_CMMPROFILE;
  }
  if (source->kind == VYX_SOURCE_PROFILE) {
    const auto* lender = static_cast<const VyxCmmProfile*>(source->ref);
    if (!lender || !lender->profile.alloc) return VYX_ERR_INVALIDPARAM;
    *profile = lender->profile;
    *lent = true;
    return 0;
  }
  return VYX_ERR_UNSUPPORTED;
}

int32_t cmmApiQuerySpace(VyxCmm* cmm, const VyxSource* source, uint32_t* space) noexcept {
  uint8_t header[kHeaderBytes];
  switch (source->kind) {
    case VYX_SOURCE_MEMORY:
      if (!source->ref || source->size < kHeaderBytes) return VYX_ERR_INVALIDPARAM;
      *space = be32(static_cast<const uint8_t*>(source->ref) + 16);
      return 0;
    case VYX_SOURCE_RESOURCE:
    case VYX_SOURCE_RESOURCE_A:
    case VYX_SOURCE_RESOURCE_W: {
      const void* data = nullptr;
      uint32_t size = 0;
      if (!findResource(source, &data, &size)) return VYX_ERR_UNSPECIFIED;
      if (size < kHeaderBytes) return VYX_ERR_CMMPROFILE;  // the resource's own size bounds the read
      *space = be32(static_cast<const uint8_t*>(data) + 16);
      return 0;
    }
    case VYX_SOURCE_FILE: {
      HANDLE file = nullptr;
      if (!source->ref || palFileOpenA(static_cast<const char*>(source->ref), PAL_OPEN_READ, &file) != 0)
        return VYX_ERR_FILENOTFOUND;
      DWORD got = 0;
      const DWORD rc = readFileHandle(file, header, DWORD(kHeaderBytes), &got);
      palHandleClose(file);
      if (rc != 0 || got != kHeaderBytes) return VYX_ERR_READFAILURE;
      *space = be32(header + 16);
      return 0;
    }
    case VYX_SOURCE_PROFILE: {
      const auto* lender = static_cast<const VyxCmmProfile*>(source->ref);
      if (!lender) return VYX_ERR_INVALIDPARAM;
      cmmIccHeader h;
      if (cmmProfileGetHeader(&cmm->context, const_cast<cmmHandle*>(&lender->profile), &h) != 0)
        return VYX_ERR_CMMWORLD;
      *space = h.colorSpace;
      return 0;
    }
    default:
      return VYX_ERR_UNSUPPORTED;
  }
}
