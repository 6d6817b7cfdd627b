// Font-family enumeration over a header-only scan of the installed faces, family aliases, and the
// embed call that wraps a face into an Embedded OpenType envelope.
#include "platform/pal_gdi_enum.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pal.h"
#include "platform/pal_gdi_scan.h"

namespace {

// ---- Bounded reads of the tables a scan needs ------------------------------------------------------

// A source of bytes by offset: a file read piecewise, or an image in memory. Reads past the end fail.
class Source {
 public:
  virtual ~Source() = default;
  // On success `out` holds exactly `count` bytes, replacing what it had; on failure its contents
  // are not to be used. Offsets count from the start of the file or image, also for the faces of a
  // collection.
  virtual bool read(uint64_t offset, uint32_t count, std::vector<uint8_t>& out) = 0;
  virtual uint64_t size() const = 0;
};

class FileSource : public Source {
 public:
  explicit FileSource(const std::string& path) : m_in(path, std::ios::binary) {
    if (m_in) {
      m_in.seekg(0, std::ios::end);
      const std::streamoff end = m_in.tellg();
      m_size = end > 0 ? uint64_t(end) : 0;
    }
  }
  bool ok() const { return bool(m_in); }
  uint64_t size() const override { return m_size; }
  bool read(uint64_t offset, uint32_t count, std::vector<uint8_t>& out) override {
    // Comparing with what is left after `offset` avoids a sum that could wrap: at offset 90 of 100
    // bytes, a count of 20 exceeds the remaining 10 and fails.
    if (offset > m_size || count > m_size - offset) return false;
    out.resize(count);
    // A failed read leaves the stream's error bits set, and a seek on a failed stream does
    // nothing, so they are cleared before each seek.
    m_in.clear();
    m_in.seekg(std::streamoff(offset));
    return count == 0 || bool(m_in.read(reinterpret_cast<char*>(out.data()), count));
  }

 private:
  std::ifstream m_in;
  uint64_t m_size = 0;
};

// Borrows the image without copying it; the bytes must outlive the source.
class MemorySource : public Source {
 public:
  MemorySource(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  uint64_t size() const override { return m_size; }
  bool read(uint64_t offset, uint32_t count, std::vector<uint8_t>& out) override {
    if (offset > m_size || count > m_size - offset) return false;
    out.assign(m_data + offset, m_data + offset + count);
    return true;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
};

// Big-endian reads, as sfnt tables store their numbers: bytes 01 90 give 400. A read past the end
// gives 0 instead of failing, so a caller that must tell a missing field from a zero one checks
// the size itself.
uint32_t be16(const std::vector<uint8_t>& d, size_t at) { return at + 2 <= d.size() ? uint32_t(d[at] << 8 | d[at + 1]) : 0; }
uint32_t be32(const std::vector<uint8_t>& d, size_t at) { return at + 4 <= d.size() ? be16(d, at) << 16 | be16(d, at + 2) : 0; }

constexpr uint32_t kMaxFaces = 256;         // faces of one collection
constexpr uint32_t kMaxNameTable = 1 << 20; // a naming table larger than this is not read

// One name: Windows Unicode (English first), else Macintosh Roman as 8-bit units.
std::u16string nameOf(const std::vector<uint8_t>& t, uint32_t nameId) {
  if (t.size() < 6) return {};
  const uint32_t count = be16(t, 2), strings = be16(t, 4);
  std::u16string windows, mac;
  bool english = false;
  // A record counts only if all its 12 bytes lie inside the table, so an overstated count ends the
  // loop early.
  for (uint32_t r = 0; r < count && 6 + 12 * size_t(r + 1) <= t.size(); ++r) {
    const size_t at = 6 + 12 * size_t(r);
    if (be16(t, at + 6) != nameId) continue;
    const uint32_t platform = be16(t, at), encoding = be16(t, at + 2), language = be16(t, at + 4);
    const size_t n = be16(t, at + 8), off = size_t(strings) + be16(t, at + 10);
    // A record whose string leaves the table is passed over, and a later record can still supply
    // the name.
    if (off > t.size() || n > t.size() - off) continue;
    // The first Windows record is taken whatever its language, and is replaced only while no
    // English one has been found. With languages 0x407, 0x409, 0x409 in that order, the second
    // record replaces the first and the third is ignored.
    if (platform == 3 && (encoding == 1 || encoding == 0) && (windows.empty() || (!english && language == 0x409))) {
      windows.clear();
      // Strings are big-endian UTF-16; an odd last byte is dropped.
      for (size_t i = 0; i + 1 < n; i += 2) windows.push_back(char16_t(t[off + i] << 8 | t[off + i + 1]));
      english = language == 0x409;
    } else if (platform == 1 && encoding == 0 && mac.empty()) {
      mac.assign(t.begin() + off, t.begin() + off + n);
    }
  }
  return windows.empty() ? mac : windows;
}

// Appends the faces of one file and stops at the first one it can't use, keeping those before it.
// Because it stops and never skips, a face's position among the faces added by one call equals its
// index, which palTTEmbedFont relies on when it picks by faceIndex.
void readFaces(Source& src, const std::string& path, std::vector<palGdiInstalledFace>& out) {
  std::vector<uint8_t> head;
  if (!src.read(0, 12, head)) return;
  std::vector<uint32_t> directories;
  if (be32(head, 0) == 0x74746366) {  // 'ttcf'
    const uint32_t count = be32(head, 8);
    if (count == 0 || count > kMaxFaces) return;
    std::vector<uint8_t> offsets;
    // The limit on `count` keeps this read to at most 4 * 256 = 1024 bytes.
    if (!src.read(12, 4 * count, offsets)) return;
    for (uint32_t i = 0; i < count; ++i) directories.push_back(be32(offsets, 4 * i));
  } else {
    directories.push_back(0);
  }
  for (uint32_t i = 0; i < directories.size(); ++i) {
    std::vector<uint8_t> dir;
    if (!src.read(directories[i], 12, dir)) return;
    const uint32_t version = be32(dir, 0);
    if (version != 0x00010000 && version != 0x4F54544F && version != 0x74727565) return;
    const uint32_t tables = be16(dir, 4);
    // Reuses `dir` for the 16-byte table entries, so the version and table count have to be taken
    // from the header before this. From here entry t starts at 16 * t, with no 12-byte header in
    // front.
    if (!src.read(uint64_t(directories[i]) + 12, 16 * tables, dir)) return;
    palGdiInstalledFace face;
    face.path = path;
    face.index = i;
    uint32_t macStyle = 0;
    bool haveOs2 = false;
    for (uint32_t t = 0; t < tables; ++t) {
      // An entry is tag, checksum, offset and length, four bytes each; the checksum at 4 is not
      // looked at.
      const uint32_t tag = be32(dir, 16 * t), offset = be32(dir, 16 * t + 8), length = be32(dir, 16 * t + 12);
      std::vector<uint8_t> table;
      if (tag == 0x676C7966) face.trueType = true;  // 'glyf'
      if (tag == 0x6E616D65 && length <= kMaxNameTable && src.read(offset, length, table)) {  // 'name'
        face.family = nameOf(table, 1);
        face.style = nameOf(table, 2);
        face.full = nameOf(table, 4);
      } else if (tag == 0x4F532F32 && src.read(offset, std::min<uint32_t>(length, 64), table) && table.size() >= 64) {
        haveOs2 = true;  // 'OS/2': usWeightClass at 4, fsType at 8, fsSelection at 62
        face.weight = be16(table, 4);
        face.fsType = uint16_t(be16(table, 8));
        face.italic = (be16(table, 62) & 1) != 0;
      } else if (tag == 0x68656164 && src.read(offset, std::min<uint32_t>(length, 54), table) && table.size() >= 46) {
        macStyle = be16(table, 44);  // 'head'
      }
    }
    // Decided after the loop because the tables may come in either order. Bit 1 of macStyle is
    // italic, while in fsSelection it is bit 0.
    if (!haveOs2) face.italic = (macStyle & 2) != 0;
    // A face without a family name can't be enumerated or matched, so it ends the file like a
    // malformed one.
    if (face.family.empty()) return;
    if (face.full.empty()) face.full = face.family;
    out.push_back(std::move(face));
  }
}

// Goes by the extension alone, ignoring case in `name`; the suffixes passed to `ends` must be
// lower case, since only the file's characters are lowered.
bool isFontFile(const std::string& name) {
  auto ends = [&](const char* e) {
    const size_t n = std::strlen(e);
    return name.size() >= n &&
           std::equal(name.end() - n, name.end(), e, [](char a, char b) { return std::tolower(a) == b; });
  };
  return ends(".ttf") || ends(".ttc") || ends(".otf");
}

void scanFolder(const std::string& folder, std::vector<palGdiInstalledFace>& out, int depth) {
  // stat follows symbolic links, so a link to a parent folder would recurse without end; the depth
  // limit stops it. The starting folder is depth 0, so folders down to depth 8 are read.
  if (depth > 8) return;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  // Closed before descending, so the recursion holds one directory handle at a time and not one
  // per level.
  closedir(dir);
  // readdir gives no defined order. Sorting makes the face order repeatable, and with it which
  // face stands for a family when all families are listed.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      scanFolder(path, out, depth + 1);
    } else if (S_ISREG(st.st_mode) && isFontFile(name)) {
      FileSource src(path);
      if (src.ok()) readFaces(src, path, out);
    }
  }
}

// ---- Enumeration state --------------------------------------------------------------------------------

struct Families {
  // Guards every other field here. It is held during a scan but not while a callback runs.
  std::mutex lock;
  std::map<std::u16string, std::u16string> aliases;
  // The folder that `faces` was read from, compared with the current one to notice a change.
  std::string folder;
  bool scanned = false;
  std::vector<palGdiInstalledFace> faces;
};
Families& families() {
  static Families* f = new Families;  // lives to the end of the process
  return *f;
}

// `capacity` counts the terminator and must be at least 1. A 40-unit name copied into 32 units
// keeps its first 31 and a zero.
void copyName(char16_t* to, size_t capacity, const std::u16string& from) {
  const size_t n = std::min(from.size(), capacity - 1);
  std::copy(from.begin(), from.begin() + n, to);
  to[n] = 0;
}

}  // namespace

// Scans from scratch on each call, so callers keep the result. An exception ends the scan, and the
// faces found until then are still returned.
std::vector<palGdiInstalledFace> palGdiScanFaces(const std::string& folder) {
  std::vector<palGdiInstalledFace> out;
  try {
    scanFolder(folder, out, 0);
  } catch (const std::exception&) {
  }
  return out;
}

// Runs the folder scan's parser over an image in memory; the faces come back with an empty path.
std::vector<palGdiInstalledFace> palGdiFacesOf(const uint8_t* data, size_t size) {
  std::vector<palGdiInstalledFace> out;
  if (!data) return out;
  try {
    MemorySource src(data, size);
    readFaces(src, std::string(), out);
  } catch (const std::exception&) {
  }
  return out;
}

// Setting an alias again replaces its family. The family isn't checked here, as aliases are looked
// up at enumeration time, when the installed faces are known.
void palGdiSetFontAlias(const char16_t* alias, const char16_t* family) noexcept {
  if (!alias) return;
  try {
    Families& f = families();
    std::lock_guard<std::mutex> guard(f.lock);
    if (family)
      f.aliases[alias] = family;
    else
      f.aliases.erase(alias);
  } catch (const std::exception&) {
  }
}

// Works in two phases: under the lock it refreshes the face list, resolves the name and copies the
// matching faces; after releasing it, it reports the copies. A callback may therefore enumerate
// again or change aliases without a deadlock and without disturbing the running loop.
int EnumFontFamiliesExW(HDC, const LOGFONTW* font, FONTENUMPROCW callback, LPARAM param, DWORD flags) noexcept {
  if (!font || !callback || flags != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::vector<palGdiInstalledFace> faces;
  std::u16string wanted;
  try {
    size_t n = 0;
    while (n < 31 && font->lfFaceName[n]) ++n;
    wanted.assign(font->lfFaceName, n);
    Families& f = families();
    std::lock_guard<std::mutex> guard(f.lock);
    // Takes the font registry's lock while this one is held. Code that holds the registry lock
    // must not take this one, or the two can deadlock.
    const std::string folder = palGdiInstalledFontFolder();
    if (!f.scanned || f.folder != folder) {
      f.faces = palGdiScanFaces(folder);
      f.folder = folder;
      f.scanned = true;
    }
    if (!wanted.empty()) {
      // An installed family wins over an alias of the same name. Names are compared unit by unit,
      // so case matters.
      const bool known = std::any_of(f.faces.begin(), f.faces.end(), [&](const palGdiInstalledFace& x) { return x.family == wanted; });
      auto alias = f.aliases.find(wanted);
      // Resolved once: an alias that points to another alias is not followed further.
      if (!known && alias != f.aliases.end()) wanted = alias->second;
    }
    // Used only when no family was asked for; the first face of each family in scan order then
    // represents it.
    std::vector<std::u16string> seen;
    for (const palGdiInstalledFace& x : f.faces) {
      if (!wanted.empty() && x.family != wanted) continue;
      if (wanted.empty()) {
        if (std::find(seen.begin(), seen.end(), x.family) != seen.end()) continue;
        seen.push_back(x.family);
      }
      faces.push_back(x);
    }
  } catch (const std::exception&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  // The callback runs outside the lock: it may enumerate again.
  int answer = 1;
  for (const palGdiInstalledFace& x : faces) {
    ENUMLOGFONTEXW elf{};
    elf.elfLogFont.lfWeight = LONG(x.weight);
    elf.elfLogFont.lfItalic = x.italic ? 1 : 0;
    // The requested character set is echoed back; faces are not filtered by it.
    elf.elfLogFont.lfCharSet = font->lfCharSet;
    elf.elfLogFont.lfOutPrecision = 3;  // OUT_STROKE_PRECIS, as outline faces report
    copyName(elf.elfLogFont.lfFaceName, 32, x.family);
    copyName(elf.elfFullName, 64, x.full);
    copyName(elf.elfStyle, 32, x.style);
    NEWTEXTMETRICW tm{};
    tm.tmWeight = LONG(x.weight);
    tm.tmItalic = x.italic ? 1 : 0;
    tm.tmCharSet = font->lfCharSet;
    // Regular is set only when the face is neither italic nor bold. A bold italic TrueType face
    // gets 0x1 | 0x20 | 0x40000 = 0x40021.
    tm.ntmFlags = (x.italic ? NTM_ITALIC : 0) | (x.weight >= 700 ? NTM_BOLD : 0) |
                  (!x.italic && x.weight < 700 ? NTM_REGULAR : 0) | (x.trueType ? NTM_TT_OPENTYPE : NTM_PS_OPENTYPE);
    answer = callback(&elf, &tm, x.trueType ? TRUETYPE_FONTTYPE : 0, param);
    if (answer == 0) break;
  }
  return answer;
}

// ---- Embedding ------------------------------------------------------------------------------------------

namespace {

void le16(std::vector<uint8_t>& o, uint32_t v) {
  o.push_back(uint8_t(v));
  o.push_back(uint8_t(v >> 8));
}
void le32(std::vector<uint8_t>& o, uint32_t v) {
  le16(o, v & 0xFFFF);
  le16(o, v >> 16);
}
// The length is in bytes, not units: "Arial" becomes two zero bytes, 0A 00, then ten bytes of
// text.
void leName(std::vector<uint8_t>& o, const std::u16string& s) {
  le16(o, 0);  // padding before each name
  le16(o, uint32_t(s.size() * 2));
  for (char16_t c : s) le16(o, c);
}

// The face as a standalone sfnt: a face at the start of its own file as it is, a collection's face
// rebuilt from its table directory.
bool standalone(const palGdiFontInfo& info, std::vector<uint8_t>& out) {
  const size_t dir = size_t(info.directory - info.data);
  if (dir > info.size || info.size - dir < 12) return false;
  const std::vector<uint8_t> all(info.data, info.data + info.size);
  // A plain font's directory is at offset 0, where a collection has its own header instead.
  if (dir == 0 && be32(all, 0) != 0x74746366) {
    out = all;
    return true;
  }
  const uint32_t tables = be16(all, dir + 4);
  if ((info.size - dir - 12) / 16 < tables) return false;
  // Header and directory are copied as they are; below, only the offset field of each entry is
  // rewritten, since tags, checksums and lengths still hold for the copied tables.
  out.assign(all.begin() + long(dir), all.begin() + long(dir) + 12 + 16 * long(tables));
  for (uint32_t t = 0; t < tables; ++t) {
    const size_t at = dir + 12 + 16 * size_t(t);
    const uint32_t offset = be32(all, at + 8), length = be32(all, at + 12);
    if (offset > info.size || length > info.size - offset) return false;
    while (out.size() % 4) out.push_back(0);
    // Tables start on 4-byte boundaries. With three tables the first lands at 12 + 16 * 3 = 60; if
    // it is 10 bytes long, two zero bytes follow and the next starts at 72.
    const uint32_t placed = uint32_t(out.size());
    out.insert(out.end(), all.begin() + long(offset), all.begin() + long(offset) + long(length));
    const size_t entry = 12 + 16 * size_t(t) + 8;
    for (int b = 0; b < 4; ++b) out[entry + b] = uint8_t(placed >> (24 - 8 * b));
  }
  return true;
}

}  // namespace

// Builds the whole envelope in memory before the first write, so a refused font leaves the stream
// untouched. The privilege starts as EMBED_NOEMBEDDING and is raised only after the last block is
// accepted.
LONG palTTEmbedFont(HFONT font, ULONG flags, ULONG, ULONG* privilege, ULONG* status, WRITEEMBEDPROC write,
                    void* stream, const USHORT*, USHORT, USHORT, void*) noexcept {
  if (privilege) *privilege = EMBED_NOEMBEDDING;
  if (status) *status = 0;
  palGdiFontInfo info{};
  if (!font || !write || !palGdiFontQuery(font, info) || !info.data) return E_BADPARAMETER;
  try {
    std::vector<palGdiInstalledFace> faces = palGdiFacesOf(info.data, info.size);
    if (info.faceIndex >= faces.size()) return E_NOTATRUETYPEFONT;
    const palGdiInstalledFace& face = faces[info.faceIndex];
    if (!face.trueType) return E_NOTATRUETYPEFONT;
    // Usage bits 0-3: 0 installable, 2 restricted licence, 4 preview and print, 8 editable.
    const uint16_t usage = face.fsType & 0xF;
    ULONG allowed = EMBED_INSTALLABLE;
    // The most permissive bit wins: usage 0x6 allows preview and print, and only a usage of
    // exactly 0x2 is refused.
    if (usage & 0x8)
      allowed = EMBED_EDITABLE;
    else if (usage & 0x4)
      allowed = EMBED_PREVIEWPRINT;
    else if (usage == 0x2)
      return E_PERMISSIONSINVALID;
    std::vector<uint8_t> data;
    if (!standalone(info, data)) return E_ERRORACCESSINGFONTDATA;
    // Only the font data is XORed; the envelope's header stays readable.
    if (flags & TTEMBED_XORENCRYPTDATA)
      for (uint8_t& b : data) b ^= 0x50;
    std::vector<uint8_t> eot;
    le32(eot, 0);  // EOTSize, set below
    le32(eot, uint32_t(data.size()));
    le32(eot, 0x00020001);
    // Records just the XOR bit; other requested flags have no effect on the output and are masked
    // off.
    le32(eot, flags & TTEMBED_XORENCRYPTDATA);
    for (int i = 0; i < 10; ++i) eot.push_back(0);  // PANOSE
    eot.push_back(1);                                // charset: DEFAULT_CHARSET
    eot.push_back(face.italic ? 1 : 0);
    le32(eot, face.weight);
    le16(eot, face.fsType);
    le16(eot, 0x504C);  // magic
    // Eleven 32-bit zeros fill bytes 36 to 79, so the names start at offset 80. The fields before
    // them are found by fixed offset, so their order and widths must not change.
    for (int i = 0; i < 4 + 2 + 1 + 4; ++i) le32(eot, 0);  // Unicode and code-page ranges, checksum adjustment, reserved
    leName(eot, face.family);
    leName(eot, face.style);
    leName(eot, u"");  // version name
    leName(eot, face.full);
    leName(eot, u"");  // root string
    eot.insert(eot.end(), data.begin(), data.end());
    const uint32_t total = uint32_t(eot.size());
    // The total is known only once the variable-length names and data are in place.
    for (int b = 0; b < 4; ++b) eot[b] = uint8_t(total >> (8 * b));
    // Hands out blocks of at most 65536 bytes: 150000 bytes go as 65536, 65536 and 18928. If a
    // block is not taken whole the call fails, and the blocks already written stay in the stream.
    for (size_t at = 0; at < eot.size();) {
      const ULONG block = ULONG(std::min<size_t>(eot.size() - at, 65536));
      if (write(stream, eot.data() + at, block) != block) return E_STREAMWRITE;
      at += block;
    }
    if (privilege) *privilege = allowed;
    if (status) *status = 0;
    return E_NONE;
  } catch (const std::exception&) {
    return E_ERRORACCESSINGFONTDATA;
  }
}
