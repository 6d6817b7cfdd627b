// Private font registration and system fonts by name, over the font files' own 'name' tables.
#include "platform/pal_gdi_font.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/pal.h"
#include "platform/pal_gdi_scan.h"
#include "platform/pal_gdi_text.h"

namespace {

using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

// Answers 0 past the end, so a tag can be tested on an image too short to hold one: it simply
// matches none of the accepted tags.
uint32_t be16(const std::vector<uint8_t>& d, size_t at) noexcept {
  return at + 2 <= d.size() ? uint32_t(d[at] << 8 | d[at + 1]) : 0;
}
uint32_t be32(const std::vector<uint8_t>& d, size_t at) noexcept {
  return at + 4 <= d.size() ? be16(d, at) << 16 | be16(d, at + 2) : 0;
}

// One face within a file image. The shared `data` keeps the bytes alive for each copy of the face,
// so a font goes on working after its resource is removed.
struct Face {
  Bytes data;
  // Offset of the face's table directory from the start of the image.
  uint32_t directory;
  uint32_t index;
  std::u16string family;
  std::u16string full;
};

// One name of a face's 'name' table: Windows Unicode first, else Macintosh Roman as 8-bit units.
std::u16string readName(const std::vector<uint8_t>& d, uint32_t table, uint32_t length, uint32_t nameId) {
  if (table > d.size() || length > d.size() - table || length < 6) return {};
  const uint32_t count = be16(d, table + 2), strings = be16(d, table + 4);
  std::u16string mac;
  for (uint32_t r = 0; r < count && 6 + 12 * (r + 1) <= length; ++r) {
    const size_t at = table + 6 + 12 * r;
    if (be16(d, at + 6) != nameId) continue;
    const uint32_t platform = be16(d, at), encoding = be16(d, at + 2);
    const uint32_t n = be16(d, at + 8), off = strings + be16(d, at + 10);
    // The string offset counts from the start of the naming table, so it is checked against the
    // table's length and not the file's.
    if (off > length || n > length - off) continue;
    const uint8_t* s = d.data() + table + off;
    // The first matching Windows record is final, whatever its language; a Macintosh name found
    // earlier is only a fallback.
    if (platform == 3 && (encoding == 1 || encoding == 0)) {
      std::u16string out;
      for (uint32_t i = 0; i + 1 < n; i += 2) out.push_back(char16_t(s[i] << 8 | s[i + 1]));
      return out;
    }
    if (platform == 1 && encoding == 0 && mac.empty()) mac.assign(s, s + n);
  }
  return mac;
}

// Faces of one file image; none when the image is no sfnt or collection.
std::vector<Face> readFaces(const Bytes& data) {
  const std::vector<uint8_t>& d = *data;
  std::vector<uint32_t> directories;
  if (be32(d, 0) == 0x74746366) {  // 'ttcf'
    const uint32_t count = be32(d, 8);
    // Bounds the count by the offsets the image can hold: 112 bytes leave room for (112 - 12) / 4
    // = 25.
    if (d.size() < 12 || count == 0 || count > (d.size() - 12) / 4) return {};
    for (uint32_t i = 0; i < count; ++i) directories.push_back(be32(d, 12 + 4 * i));
  } else {
    directories.push_back(0);
  }
  std::vector<Face> faces;
  for (uint32_t i = 0; i < directories.size(); ++i) {
    const uint32_t dir = directories[i];
    const uint32_t tag = be32(d, dir);
    // One bad face rejects the whole file, unlike the folder scan, which keeps the faces before
    // it. The returned vector is thus complete, and a face's position in it is its index.
    if (tag != 0x00010000 && tag != 0x4F54544F && tag != 0x74727565) return {};
    const uint32_t tables = be16(d, dir + 4);
    if (dir > d.size() || (d.size() - dir - 12) / 16 < tables) return {};
    Face face{data, dir, i, {}, {}};
    for (uint32_t t = 0; t < tables; ++t) {
      const size_t at = dir + 12 + 16 * t;
      if (be32(d, at) != 0x6E616D65) continue;  // 'name'
      face.family = readName(d, be32(d, at + 8), be32(d, at + 12), 1);
      face.full = readName(d, be32(d, at + 8), be32(d, at + 12), 4);
    }
    if (face.family.empty()) return {};
    faces.push_back(std::move(face));
  }
  return faces;
}

// One successful AddFontMemResourceEx call; its address is the handle the caller gets.
struct Resource {
  std::vector<Face> faces;
};

struct Registry {
  // Guards the fields below. It is also held while CreateFontIndirectW scans the folder or loads a
  // file, so other callers wait for that.
  std::mutex lock;
  std::vector<Resource*> resources;  // most recent last
  std::string folder = "/usr/share/fonts";
  bool scanned = false;
  std::vector<palGdiInstalledFace> installed;  // read from headers and naming tables only
};
Registry& registry() {
  static Registry* r = new Registry;  // lives to the end of the process
  return *r;
}

std::atomic<uint64_t> g_dataGeneration{0};

// Font bytes whose release is counted: a rasterizer that keeps state about font data learns that some
// data went (its address may come back holding another font).
Bytes counted(std::vector<uint8_t>&& bytes) {
  // The count goes up after the bytes are freed, when the last holder lets go: the resource or the
  // last font made from it. Images that turn out to hold no usable face are counted too.
  return Bytes(new std::vector<uint8_t>(std::move(bytes)), [](const std::vector<uint8_t>* v) {
    delete v;
    g_dataGeneration.fetch_add(1, std::memory_order_acq_rel);
  });
}

Bytes loadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  return counted(std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

}  // namespace

// `info` holds raw pointers into the bytes that `face` keeps alive, so the two must stay together.
struct palGdiFont {
  Face face;
  palGdiFontInfo info;
};

// Works on its own copy, so the caller may free `data` on return. Parsing happens before the lock
// is taken, and an image without a usable face is never registered.
HANDLE AddFontMemResourceEx(const void* data, DWORD size, void* reserved, DWORD* fonts) noexcept {
  if (!data || size == 0 || reserved || !fonts) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  try {
    Bytes copy = counted(std::vector<uint8_t>(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size));
    std::vector<Face> faces = readFaces(copy);
    if (faces.empty()) {
      SetLastError(ERROR_INVALID_DATA);
      return nullptr;
    }
    auto* r = new Resource{std::move(faces)};
    Registry& reg = registry();
    std::lock_guard<std::mutex> guard(reg.lock);
    reg.resources.push_back(r);
    *fonts = DWORD(r->faces.size());
    return r;
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

BOOL RemoveFontMemResourceEx(HANDLE resource) noexcept {
  Registry& reg = registry();
  std::lock_guard<std::mutex> guard(reg.lock);
  // Compares addresses only, so an unknown or already removed handle is refused without being
  // dereferenced.
  auto it = std::find(reg.resources.begin(), reg.resources.end(), static_cast<Resource*>(resource));
  if (!resource || it == reg.resources.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete *it;
  reg.resources.erase(it);
  return TRUE;
}

// Looks first among the registered faces by family name, then among the installed ones by full
// name. There is no fallback font: an unmatched name fails. The caller owns the result and frees
// it with DeleteObject.
HFONT CreateFontIndirectW(const LOGFONTW* lf) noexcept {
  if (!lf) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  size_t n = 0;
  while (n < 31 && lf->lfFaceName[n]) ++n;
  const std::u16string name(lf->lfFaceName, n);
  try {
    Registry& reg = registry();
    std::lock_guard<std::mutex> guard(reg.lock);
    std::unique_ptr<palGdiFont> font;
    // Runs backwards so that the latest registration of a family wins; `!font` ends the outer
    // loop, as the break leaves only the inner one.
    for (auto r = reg.resources.rbegin(); r != reg.resources.rend() && !font; ++r)
      for (const Face& f : (*r)->faces)
        if (f.family == name) {
          font.reset(new palGdiFont{f, {}});
          font->info.registered = true;
          break;
        }
    if (!font && !name.empty()) {
      // The scan is put off until a name isn't found among the registered faces, and its result is
      // kept until the folder is set again.
      if (!reg.scanned) {
        reg.installed = palGdiScanFaces(reg.folder);
        reg.scanned = true;
      }
      for (const palGdiInstalledFace& i : reg.installed)
        if (i.full == name)
          if (Bytes data = loadFile(i.path)) {
            // The scan kept only names and paths, so the file is loaded and parsed here. If it has
            // changed and no longer has that index, the search goes on to the next face of the
            // same full name.
            std::vector<Face> faces = readFaces(data);
            if (i.index < faces.size()) {
              font.reset(new palGdiFont{faces[i.index], {}});
              break;
            }
          }
    }
    if (!font) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    palGdiFontInfo& info = font->info;
    info.data = font->face.data->data();
    info.size = font->face.data->size();
    info.directory = info.data + font->face.directory;
    info.faceIndex = font->face.index;
    // Keeps the magnitude only: heights of -16 and 16 both give 16.
    info.emHeight = lf->lfHeight < 0 ? -lf->lfHeight : lf->lfHeight;
    info.weight = lf->lfWeight;
    info.quality = lf->lfQuality;
    return font.release();
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

BOOL DeleteObject(HGDIOBJ object) noexcept {
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (palGdiTextDeleteObject(object)) return TRUE;
  // What the text half doesn't claim is taken to be a font from CreateFontIndirectW. Deleting it
  // may free the last reference to its bytes and so advance the generation.
  delete static_cast<palGdiFont*>(object);
  return TRUE;
}

// Pairs with the release in `counted`: a caller that sees a new number knows the old bytes are
// already gone.
uint64_t palGdiFontDataGeneration() noexcept { return g_dataGeneration.load(std::memory_order_acquire); }

// Copies the info, but its pointers still refer to the font's bytes, so the font must be kept
// while they are in use.
bool palGdiFontQuery(HFONT font, palGdiFontInfo& info) noexcept {
  if (!font) return false;
  info = font->info;
  return true;
}

// Returns a copy, as the string may be replaced once the lock is released.
std::string palGdiInstalledFontFolder() {
  Registry& reg = registry();
  std::lock_guard<std::mutex> guard(reg.lock);
  return reg.folder;
}

// Null restores the default folder. The next lookup of an installed face scans again, while the
// enumeration keeps its own list and notices the change by comparing folder names. Existing fonts
// keep their bytes.
void palGdiSetInstalledFontFolder(const char* folder) noexcept {
  Registry& reg = registry();
  std::lock_guard<std::mutex> guard(reg.lock);
  reg.folder = folder ? folder : "/usr/share/fonts";
  reg.scanned = false;
  reg.installed.clear();
}
