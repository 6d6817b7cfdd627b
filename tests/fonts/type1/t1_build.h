// Small Type 1 programs for the tests: charstrings written as words ("0 500 hsbw 10 20 rmoveto ...
// endchar", numbers and operator names, "op_N" and "escape_N" for raw operator bytes), encrypted with
// lenIV 4, inside a text program whose eexec section is binary (or hexadecimal).
#pragma once

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace t1test {

inline std::vector<uint8_t> charstring(const std::string& words) {
  static const std::map<std::string, std::vector<uint8_t>> ops = {
      {"hstem", {1}}, {"vstem", {3}}, {"vmoveto", {4}}, {"rlineto", {5}}, {"hlineto", {6}}, {"vlineto", {7}},
      {"rrcurveto", {8}}, {"closepath", {9}}, {"callsubr", {10}}, {"return", {11}}, {"hsbw", {13}},
      {"endchar", {14}}, {"rmoveto", {21}}, {"hmoveto", {22}}, {"vhcurveto", {30}}, {"hvcurveto", {31}},
      {"moveto", {15}}, {"lineto", {16}}, {"curveto", {17}}, {"dotsection", {12, 0}}, {"vstem3", {12, 1}},
      {"hstem3", {12, 2}}, {"seac", {12, 6}}, {"sbw", {12, 7}}, {"div", {12, 12}}, {"callothersubr", {12, 16}},
      {"pop", {12, 17}}, {"setcurrentpoint", {12, 33}}};
  std::vector<uint8_t> out;
  std::istringstream in(words);
  std::string w;
  while (in >> w) {
    if (auto it = ops.find(w); it != ops.end()) {
      out.insert(out.end(), it->second.begin(), it->second.end());
    } else if (w.rfind("op_", 0) == 0) {
      out.push_back(static_cast<uint8_t>(std::stoi(w.substr(3))));
    } else if (w.rfind("escape_", 0) == 0) {
      out.push_back(12);
      out.push_back(static_cast<uint8_t>(std::stoi(w.substr(7))));
    } else {
      const long v = std::stol(w);
      if (v >= -107 && v <= 107) {
        out.push_back(static_cast<uint8_t>(v + 139));
      } else if (v >= 108 && v <= 1131) {
        out.push_back(static_cast<uint8_t>((v - 108) / 256 + 247));
        out.push_back(static_cast<uint8_t>((v - 108) % 256));
      } else if (v >= -1131 && v <= -108) {
        out.push_back(static_cast<uint8_t>((-v - 108) / 256 + 251));
        out.push_back(static_cast<uint8_t>((-v - 108) % 256));
      } else {
        const uint32_t u = static_cast<uint32_t>(v);
        out.push_back(255);
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(u >> s));
      }
    }
  }
  return out;
}

inline std::vector<uint8_t> encrypt(const std::vector<uint8_t>& plain, uint16_t r) {
  std::vector<uint8_t> out;
  for (uint8_t p : plain) {
    const uint8_t c = static_cast<uint8_t>(p ^ (r >> 8));
    out.push_back(c);
    r = static_cast<uint16_t>((c + r) * 52845u + 22719u);
  }
  return out;
}

inline std::string bytes(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

struct FontSpec {
  std::string clear;    // extra font dictionary text
  std::string priv;     // extra Private dictionary text
  std::vector<std::string> subrs;
  std::vector<std::pair<std::string, std::string>> glyphs;
  bool hex = false;
  std::string subrsRaw, glyphsRaw;  // whole sections given as text, in place of the lists
  int charStringsSize = -1;
  std::string eexecLead = "xyzw";  // the four plain bytes that start the eexec section
};

// A charstring with its four lead bytes, encrypted.
inline std::string sealed(const std::string& words) {
  std::vector<uint8_t> plain = {0x11, 0x22, 0x33, 0x44};
  const auto body = charstring(words);
  plain.insert(plain.end(), body.begin(), body.end());
  return bytes(encrypt(plain, 4330));
}

inline std::vector<uint8_t> build(const FontSpec& s) {
  std::string head = "%!PS-AdobeFont-1.0: Test 001.000\n11 dict begin\n/FontInfo 4 dict dup begin\nend readonly def\n"
                     "/FontName /Test def\n/FontMatrix [0.001 0 0 0.001 0 0] readonly def\n"
                     "/FontBBox {0 -200 1000 800} readonly def\n" + s.clear + "currentdict end\ncurrentfile eexec\n";
  std::string priv = "dup /Private 10 dict dup begin\n/RD{string currentfile exch readstring pop}executeonly def\n"
                     "/ND{noaccess def}executeonly def\n/NP{noaccess put}executeonly def\n/password 5839 def\n"
                     "/MinFeature{16 16}def\n" + s.priv;
  if (!s.subrsRaw.empty()) {
    priv += s.subrsRaw;
  } else if (!s.subrs.empty()) {
    priv += "/Subrs " + std::to_string(s.subrs.size()) + " array\n";
    for (size_t i = 0; i < s.subrs.size(); ++i) {
      const std::string cs = sealed(s.subrs[i]);
      priv += "dup " + std::to_string(i) + " " + std::to_string(cs.size()) + " RD " + cs + " NP\n";
    }
    priv += "ND\n";
  }
  if (!s.glyphsRaw.empty()) {
    priv += s.glyphsRaw;
  } else {
    const int size = s.charStringsSize >= 0 ? s.charStringsSize : static_cast<int>(s.glyphs.size());
    priv += "2 index /CharStrings " + std::to_string(size) + " dict dup begin\n";
    for (const auto& [name, words] : s.glyphs) {
      const std::string cs = sealed(words);
      priv += "/" + name + " " + std::to_string(cs.size()) + " RD " + cs + " ND\n";
    }
    priv += "end\n";
  }
  priv += "end\nreadonly put\nnoaccess put\ndup/FontName get exch definefont pop\nmark currentfile closefile\n";
  std::vector<uint8_t> plain(s.eexecLead.begin(), s.eexecLead.end());
  plain.insert(plain.end(), priv.begin(), priv.end());
  const auto enc = encrypt(plain, 55665);
  std::string body;
  if (s.hex) {
    static const char* hexd = "0123456789abcdef";
    for (size_t i = 0; i < enc.size(); ++i) {
      body += hexd[enc[i] >> 4];
      body += hexd[enc[i] & 15];
      if (i % 32 == 31) body += '\n';
    }
    body += '\n';
  } else {
    body = bytes(enc);
  }
  std::string tail;
  for (int i = 0; i < 8; ++i) tail += std::string(64, '0') + "\n";
  tail += "cleartomark\n";
  const std::string all = head + body + tail;
  return std::vector<uint8_t>(all.begin(), all.end());
}

}  // namespace t1test
