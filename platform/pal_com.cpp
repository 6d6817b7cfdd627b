// Interface identifiers, counted strings and variants of the COM layer.
#include "platform/pal_com.h"

#include <cstring>

#include "platform/pal.h"

// IUnknown and IClassFactory keep their universal values; the pipeline interfaces use this layer's own.
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IPrintPipelineFilter = {0x4c0e634b, 0x338b, 0x4cde, {0x9a, 0xb1, 0xc8, 0x6a, 0xaf, 0xea, 0x54, 0xc2}};
const IID IID_IInterFilterCommunicator = {
    0x910e2adc, 0xa8ee, 0x44da, {0xa6, 0x42, 0x8e, 0x6c, 0xd9, 0x45, 0x6c, 0xef}};
const IID IID_IPrintPipelinePropertyBag = {
    0x0f4c0e8f, 0xf1fb, 0x40aa, {0x98, 0x61, 0x76, 0xb9, 0x99, 0x0a, 0x0d, 0xc5}};
const IID IID_IPrintReadStream = {0x4f7de42f, 0x9eb2, 0x48cb, {0x8a, 0x2b, 0xe4, 0xb5, 0x0a, 0x98, 0xd1, 0xbc}};
const IID IID_IPrintWriteStream = {0x6808d232, 0x7ab4, 0x4aa9, {0xbc, 0x45, 0xf7, 0x62, 0xa2, 0xf8, 0x31, 0x83}};
const IID IID_IPrintPipelineManagerControl = {
    0xcbc6f111, 0xf83e, 0x4ab6, {0x9d, 0x78, 0xd4, 0xf3, 0xcf, 0xf5, 0x01, 0xa1}};
const IID IID_IPrintPipelineProgressReport = {
    0xccb5f001, 0x11b9, 0x4edf, {0x9c, 0x5b, 0xe2, 0xf5, 0x8f, 0x5b, 0xf9, 0x87}};
const IID IID_IImgErrorInfo = {0x2bf1f2e3, 0x7c4d, 0x4a8e, {0x91, 0x3a, 0x5e, 0x07, 0xc1, 0x66, 0x2d, 0x48}};

// A counted string: a 32-bit byte count, then the units and a terminating 0 unit.
BSTR SysAllocStringLen(const char16_t* text, UINT units) noexcept {
  if (units > 0x3FFFFFF0u) return nullptr;
  auto* block = static_cast<uint8_t*>(palAlloc(sizeof(uint32_t) + (size_t(units) + 1) * sizeof(char16_t)));
  if (!block) return nullptr;
  const uint32_t bytes = units * uint32_t(sizeof(char16_t));
  std::memcpy(block, &bytes, sizeof bytes);
  auto* s = reinterpret_cast<char16_t*>(block + sizeof(uint32_t));
  if (text) std::memcpy(s, text, size_t(units) * sizeof(char16_t));
  else std::memset(s, 0, size_t(units) * sizeof(char16_t));
  s[units] = 0;
  return s;
}

BSTR SysAllocString(const char16_t* text) noexcept {
  if (!text) return nullptr;
  return SysAllocStringLen(text, UINT(palWcsLen(text)));
}

void SysFreeString(BSTR text) noexcept {
  if (text) palFree(reinterpret_cast<uint8_t*>(text) - sizeof(uint32_t));
}

UINT SysStringLen(BSTR text) noexcept {
  if (!text) return 0;
  uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<uint8_t*>(text) - sizeof(uint32_t), sizeof bytes);
  return bytes / UINT(sizeof(char16_t));
}

void VariantInit(VARIANT* v) noexcept {
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) noexcept {
  if (!v) return E_INVALIDARG;
  if (v->vt == VT_BSTR) SysFreeString(v->bstrVal);
  else if (v->vt == VT_UNKNOWN && v->punkVal) v->punkVal->Release();
  VariantInit(v);
  return S_OK;
}
