#include "ticket/watermark_font.h"

#include <algorithm>

#include "platform/pal_gdi_enum.h"
#include "platform/pal_gdi_font.h"

namespace {

constexpr char16_t kDefaultFace[] = u"Brackley";

struct Search {
  bool bold, italic;
  bool found = false;
  ENUMLOGFONTEXW chosen{};
};

bool exact(const Search& s, const ENUMLOGFONTEXW& f) {
  const bool italic = f.elfLogFont.lfItalic != 0;
  const LONG w = f.elfLogFont.lfWeight;
  if (s.bold && s.italic) return italic && w > 699;
  if (s.italic) return italic && w < 700;
  if (s.bold) return !italic && w >= 700;
  return !italic && w < 700;
}

int onFace(const ENUMLOGFONTEXW* font, const NEWTEXTMETRICW*, DWORD type, LPARAM param) {
  auto* s = reinterpret_cast<Search*>(param);
  if (!(type & TRUETYPE_FONTTYPE)) return 1;
  if (!s->found) {
    s->chosen = *font;
    s->found = true;
  }
  if (exact(*s, *font)) {
    s->chosen = *font;
    return 0;
  }
  return 1;
}

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

ULONG collect(void* stream, const void* buffer, ULONG size) {
  auto* out = static_cast<std::vector<uint8_t>*>(stream);
  try {
    out->insert(out->end(), static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + size);
    return size;
  } catch (...) {
    return 0;
  }
}

}  // namespace

bool ptWatermarkFindFont(const ptWatermarkFontRequest& request, ptWatermarkFontChoice& choice) {
  const std::u16string face = request.face.empty() ? std::u16string(kDefaultFace) : request.face;
  if (!request.alias.empty()) palGdiSetFontAlias(kDefaultFace, request.alias.c_str());
  LOGFONTW lf{};
  const int32_t size = request.fontSize ? request.fontSize : 24;
  lf.lfHeight = -(size * 96 / 72);
  lf.lfWeight = request.bold ? 700 : 400;
  lf.lfItalic = request.italic ? 1 : 0;
  lf.lfCharSet = DEFAULT_CHARSET;
  const size_t n = std::min<size_t>(face.size(), 31);
  std::copy(face.begin(), face.begin() + long(n), lf.lfFaceName);
  Search search{request.bold, request.italic};
  EnumFontFamiliesExW(nullptr, &lf, onFace, reinterpret_cast<LPARAM>(&search), 0);
  if (!search.found) return false;
  choice.fullName = search.chosen.elfFullName;
  choice.bold = search.chosen.elfLogFont.lfWeight > 699;
  choice.italic = search.chosen.elfLogFont.lfItalic != 0;
  choice.flags = (request.bold && !choice.bold ? ptWatermarkSimulateBold : 0) |
                 (request.italic && !choice.italic ? ptWatermarkSimulateItalic : 0);
  return true;
}

bool ptEotFontData(const uint8_t* envelope, size_t size, std::vector<uint8_t>& out) {
  out.clear();
  constexpr size_t kFixed = 36;  // through fsType and the magic number
  if (!envelope || size < kFixed) return false;
  const uint32_t eotSize = le32(envelope), dataSize = le32(envelope + 4), flags = le32(envelope + 12);
  if (dataSize > eotSize || eotSize > size) return false;
  const uint16_t fsType = uint16_t(envelope[32] | envelope[33] << 8);
  if ((fsType & 0xF) == 0x2) return false;  // restricted licence embedding
  const uint8_t* data = envelope + (eotSize - dataSize);
  out.assign(data, data + dataSize);
  if (flags & TTEMBED_XORENCRYPTDATA)
    for (uint8_t& b : out) b ^= 0x50;
  return true;
}

bool ptWatermarkFontData(const ptWatermarkFontRequest& request, std::vector<uint8_t>& out, uint32_t& flags) {
  out.clear();
  ptWatermarkFontChoice choice;
  if (!ptWatermarkFindFont(request, choice)) return false;
  LOGFONTW lf{};
  const int32_t size = request.fontSize ? request.fontSize : 24;
  lf.lfHeight = -(size * 96 / 72);
  lf.lfWeight = request.bold ? 700 : 400;
  lf.lfItalic = request.italic ? 1 : 0;
  lf.lfCharSet = DEFAULT_CHARSET;
  const size_t n = std::min<size_t>(choice.fullName.size(), 31);
  std::copy(choice.fullName.begin(), choice.fullName.begin() + long(n), lf.lfFaceName);
  HFONT font = CreateFontIndirectW(&lf);
  if (!font) return false;
  std::vector<uint8_t> envelope;
  ULONG privilege = 0, status = 0;
  const ULONG embed = (request.text.empty() ? 0 : TTEMBED_SUBSET) | (request.encrypt ? TTEMBED_XORENCRYPTDATA : 0);
  const LONG rc = palTTEmbedFont(font, embed, CHARSET_UNICODE, &privilege, &status, collect, &envelope,
                                 reinterpret_cast<const USHORT*>(request.text.data()), USHORT(std::min<size_t>(request.text.size(), 0xFFFF)),
                                 0, nullptr);
  DeleteObject(font);
  if (rc != E_NONE) return false;
  if (!ptEotFontData(envelope.data(), envelope.size(), out)) return false;
  flags = choice.flags;
  return true;
}
