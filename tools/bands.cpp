// The host's --bands support: a printer shown to the filter without its output module, and the debug
// band bitmaps turned into PNG files.
#include "tools/bands.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace hostbands {

namespace {

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return s;
}

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
  return s.substr(a, b - a);
}

// A driver file name of the definition as an absolute path (names are relative to the printer folder).
std::string absoluteIn(const std::string& folder, const std::string& name) {
  if (name.empty() || name[0] == '/') return name;
  return folder + "/" + name;
}

}  // namespace

bool printerWithoutModule(const std::string& printerDir, const std::string& scratch, std::string* copyDir,
                          std::string* error) {
  std::ifstream in(printerDir + "/printer.ini");
  if (!in) {
    *error = "cannot read " + printerDir + "/printer.ini";
    return false;
  }
  std::string folder = printerDir;
  if (char* real = realpath(printerDir.c_str(), nullptr)) {
    folder = real;
    free(real);
  }
  std::ostringstream out;
  std::string section, line;
  while (std::getline(in, line)) {
    const std::string t = trim(line);
    if (!t.empty() && t[0] == '[') {
      section = upper(t);
      out << line << "\n";
      continue;
    }
    const size_t eq = t.find('=');
    const std::string key = upper(trim(t.substr(0, eq)));
    const std::string value = eq == std::string::npos ? std::string() : trim(t.substr(eq + 1));
    if (section == "[PRINTERDATA]" && key == "OCM") continue;  // the module's name
    if (section == "[DEPENDENTFILES]") {
      const std::string file = eq == std::string::npos ? trim(t) : value;
      if (file.empty()) continue;
      if (upper(file).find("O.DLL") != std::string::npos) continue;  // the module found by its file name
      out << "File=" << absoluteIn(folder, file) << "\n";
      continue;
    }
    if (section == "[DRIVER]" && (key == "DRIVERPATH" || key == "DATAFILE" || key == "CONFIGFILE" || key == "HELPFILE")) {
      out << trim(t.substr(0, eq)) << "=" << absoluteIn(folder, value) << "\n";
      continue;
    }
    out << line << "\n";
  }
  const std::string name = folder.substr(folder.rfind('/') + 1);
  const std::string dir = scratch + "/" + name;
  if (mkdir(dir.c_str(), 0700) != 0) {
    *error = "cannot make " + dir;
    return false;
  }
  std::ofstream copy(dir + "/printer.ini");
  copy << out.str();
  if (!copy.flush()) {
    *error = "cannot write " + dir + "/printer.ini";
    return false;
  }
  *copyDir = dir;
  return true;
}

namespace {

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

void be32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(char(v >> (8 * i)));
}

void chunk(std::string& png, const char* type, const std::string& data) {
  be32(png, uint32_t(data.size()));
  std::string body = std::string(type, 4) + data;
  png += body;
  be32(png, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// One of our own debug bitmaps (bottom-up, 1 bit black/white, 8-bit gray or 24-bit BGR) as a PNG. The
// band's page origin, kept in the bitmap header's reserved words, becomes the PNG's offset (oFFs, pixels).
bool bmpToPng(const std::string& bmpPath, const std::string& pngPath) {
  std::ifstream in(bmpPath, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto* b = reinterpret_cast<const uint8_t*>(data.data());
  if (data.size() < 54 || b[0] != 'B' || b[1] != 'M') return false;
  const uint32_t offset = le32(b + 10);
  const int32_t width = int32_t(le32(b + 18)), height = int32_t(le32(b + 22));
  const uint16_t depth = le16(b + 28);
  if (width <= 0 || height <= 0 || (depth != 1 && depth != 8 && depth != 24)) return false;
  const uint64_t rowBytes = (uint64_t(width) * depth + 31) / 32 * 4;
  if (offset > data.size() || rowBytes * uint64_t(height) > data.size() - offset) return false;
  const size_t used = size_t((uint64_t(width) * depth + 7) / 8);
  std::string raw;
  raw.reserve((used + 1) * size_t(height));
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = b + offset + rowBytes * uint64_t(height - 1 - y);
    raw.push_back(0);  // no filter
    if (depth == 24) {
      for (int32_t x = 0; x < width; ++x) raw.append({char(row[3 * x + 2]), char(row[3 * x + 1]), char(row[3 * x])});
    } else {
      raw.append(reinterpret_cast<const char*>(row), used);
    }
  }
  uLongf packedSize = compressBound(uLong(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                uLong(raw.size()), 6) != Z_OK)
    return false;
  packed.resize(packedSize);
  std::string png("\x89PNG\r\n\x1a\n", 8), ihdr;
  be32(ihdr, uint32_t(width));
  be32(ihdr, uint32_t(height));
  ihdr.push_back(char(depth == 1 ? 1 : 8));
  ihdr.push_back(char(depth == 24 ? 2 : 0));
  ihdr.append(3, '\0');
  chunk(png, "IHDR", ihdr);
  std::string offs;
  be32(offs, le16(b + 6));
  be32(offs, le16(b + 8));
  offs.push_back(0);  // unit: pixels
  chunk(png, "oFFs", offs);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  std::ofstream out(pngPath, std::ios::binary);
  out << png;
  return bool(out.flush());
}

}  // namespace

int bandsToPng(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return -1;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".bmp") == 0) names.push_back(n);
  }
  closedir(d);
  int converted = 0;
  for (const std::string& n : names) {
    const std::string bmp = dir + "/" + n, png = dir + "/" + n.substr(0, n.size() - 4) + ".png";
    if (!bmpToPng(bmp, png)) return -1;
    unlink(bmp.c_str());
    ++converted;
  }
  return converted;
}

}  // namespace hostbands
