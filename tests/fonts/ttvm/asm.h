// A small assembler for test programs: published mnemonics with their flag bits in brackets
// ("MDRP[11100]", "SVTCA[1]"), "PUSH v ..." for the shortest push of the values, "#hh" for a raw byte
// and plain numbers for raw bytes after an explicit push opcode.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace ttvmtest {

// One row of the opcode table. The first byte of an instruction is base plus the value of its
// bracketed flags, so a row with flag bits stands for a run of consecutive opcodes.
struct Mnemonic {
  const char* name;
  uint8_t base;
  int bits;  // flag bits in brackets
};

// Looks a mnemonic up by its exact, case-sensitive name, without brackets. The table is static, so
// the returned pointer stays valid after the call; an unknown name gives nullptr, which assemble()
// turns into an exception.
inline const Mnemonic* findMnemonic(const std::string& name) {
  static const Mnemonic table[] = {
      {"SVTCA", 0x00, 1},   {"SPVTCA", 0x02, 1},  {"SFVTCA", 0x04, 1},  {"SPVTL", 0x06, 1},    {"SFVTL", 0x08, 1},
      {"SPVFS", 0x0A, 0},   {"SFVFS", 0x0B, 0},   {"GPV", 0x0C, 0},     {"GFV", 0x0D, 0},      {"SFVTPV", 0x0E, 0},
      {"ISECT", 0x0F, 0},   {"SRP0", 0x10, 0},    {"SRP1", 0x11, 0},    {"SRP2", 0x12, 0},     {"SZP0", 0x13, 0},
      {"SZP1", 0x14, 0},    {"SZP2", 0x15, 0},    {"SZPS", 0x16, 0},    {"SLOOP", 0x17, 0},    {"RTG", 0x18, 0},
      {"RTHG", 0x19, 0},    {"SMD", 0x1A, 0},     {"ELSE", 0x1B, 0},    {"JMPR", 0x1C, 0},     {"SCVTCI", 0x1D, 0},
      {"SSWCI", 0x1E, 0},   {"SSW", 0x1F, 0},     {"DUP", 0x20, 0},     {"POP", 0x21, 0},      {"CLEAR", 0x22, 0},
      {"SWAP", 0x23, 0},    {"DEPTH", 0x24, 0},   {"CINDEX", 0x25, 0},  {"MINDEX", 0x26, 0},   {"ALIGNPTS", 0x27, 0},
      {"GADVW", 0x28, 0},   {"UTP", 0x29, 0},     {"LOOPCALL", 0x2A, 0}, {"CALL", 0x2B, 0},    {"FDEF", 0x2C, 0},
      {"ENDF", 0x2D, 0},    {"MDAP", 0x2E, 1},    {"IUP", 0x30, 1},     {"SHP", 0x32, 1},      {"SHC", 0x34, 1},
      {"SHZ", 0x36, 1},     {"SHPIX", 0x38, 0},   {"IP", 0x39, 0},      {"MSIRP", 0x3A, 1},    {"ALIGNRP", 0x3C, 0},
      {"RTDG", 0x3D, 0},    {"MIAP", 0x3E, 1},    {"NPUSHB", 0x40, 0},  {"NPUSHW", 0x41, 0},   {"WS", 0x42, 0},
      {"RS", 0x43, 0},      {"WCVTP", 0x44, 0},   {"RCVT", 0x45, 0},    {"GC", 0x46, 1},       {"SCFS", 0x48, 0},
      {"MD", 0x49, 1},      {"MPPEM", 0x4B, 0},   {"MPS", 0x4C, 0},     {"FLIPON", 0x4D, 0},   {"FLIPOFF", 0x4E, 0},
      {"DEBUG", 0x4F, 0},   {"LT", 0x50, 0},      {"LTEQ", 0x51, 0},    {"GT", 0x52, 0},       {"GTEQ", 0x53, 0},
      {"EQ", 0x54, 0},      {"NEQ", 0x55, 0},     {"ODD", 0x56, 0},     {"EVEN", 0x57, 0},     {"IF", 0x58, 0},
      {"EIF", 0x59, 0},     {"AND", 0x5A, 0},     {"OR", 0x5B, 0},      {"NOT", 0x5C, 0},      {"DELTAP1", 0x5D, 0},
      {"SDB", 0x5E, 0},     {"SDS", 0x5F, 0},     {"ADD", 0x60, 0},     {"SUB", 0x61, 0},      {"DIV", 0x62, 0},
      {"MUL", 0x63, 0},     {"ABS", 0x64, 0},     {"NEG", 0x65, 0},     {"FLOOR", 0x66, 0},    {"CEILING", 0x67, 0},
      {"ROUND", 0x68, 2},   {"NROUND", 0x6C, 2},  {"WCVTF", 0x70, 0},   {"DELTAP2", 0x71, 0},  {"DELTAP3", 0x72, 0},
      {"DELTAC1", 0x73, 0}, {"DELTAC2", 0x74, 0}, {"DELTAC3", 0x75, 0}, {"SROUND", 0x76, 0},   {"S45ROUND", 0x77, 0},
      {"JROT", 0x78, 0},    {"JROF", 0x79, 0},    {"ROFF", 0x7A, 0},    {"RUTG", 0x7C, 0},     {"RDTG", 0x7D, 0},
      {"SANGW", 0x7E, 0},   {"SHINT", 0x7F, 0},   {"FLIPPT", 0x80, 0},  {"FLIPRGON", 0x81, 0}, {"FLIPRGOFF", 0x82, 0},
      {"SCANCTRL", 0x85, 0}, {"SDPVTL", 0x86, 1}, {"GETINFO", 0x88, 0}, {"IDEF", 0x89, 0},     {"ROLL", 0x8A, 0},
      {"MAX", 0x8B, 0},     {"MIN", 0x8C, 0},     {"SCANTYPE", 0x8D, 0}, {"INSTCTRL", 0x8E, 0}, {"CDELTA1", 0xA7, 0},
      {"CDELTA2", 0xA8, 0}, {"CDELTA3", 0xA9, 0}, {"RDELTA1", 0xAA, 0}, {"RDELTA2", 0xAB, 0},  {"RDELTA3", 0xAC, 0},
      {"LDELTA1", 0xAD, 0}, {"LDELTA2", 0xAE, 0}, {"LDELTA3", 0xAF, 0}, {"PUSHB", 0xB0, 3},    {"PUSHW", 0xB8, 3},
      {"MDRP", 0xC0, 5},    {"MIRP", 0xE0, 5},
  };
  for (const Mnemonic& m : table)
    if (name == m.name) return &m;
  return nullptr;
}

// Appends one push instruction for all of v, in order, so the last value ends on top of the stack.
// One value outside 0..255 makes every value a 16-bit word: {3, 300} becomes B9 00 03 01 2C.
inline void emitPush(std::vector<uint8_t>& out, const std::vector<int32_t>& v) {
  bool bytes = true;
  for (int32_t x : v) bytes = bytes && x >= 0 && x <= 255;
  const size_t n = v.size();
  // Without this return, a count of zero would make the opcode below 0xB0 - 1 = 0xAF, which is
  // LDELTA3.
  if (n == 0) return;
  // NPUSHB and NPUSHW hold their count in a single byte.
  if (n > 255) throw std::invalid_argument("PUSH: too many values");
  if (bytes) {
    // Up to eight values fit the short form, whose opcode carries the count less one; longer lists
    // need the count byte after 0x40.
    if (n <= 8) out.push_back(static_cast<uint8_t>(0xB0 + n - 1));
    else out.insert(out.end(), {0x40, static_cast<uint8_t>(n)});
    for (int32_t x : v) out.push_back(static_cast<uint8_t>(x));
    return;
  }
  if (n <= 8) out.push_back(static_cast<uint8_t>(0xB8 + n - 1));
  else out.insert(out.end(), {0x41, static_cast<uint8_t>(n)});
  for (int32_t x : v) {
    if (x < -32768 || x > 32767) throw std::invalid_argument("PUSH: value beyond 16 bits");
    // Words go high byte first in two's complement, so -2 is written FF FE.
    out.push_back(static_cast<uint8_t>((x >> 8) & 0xFF));
    out.push_back(static_cast<uint8_t>(x & 0xFF));
  }
}

// Translates whitespace-separated words into bytes. Numbers after PUSH gather in pending until
// another kind of word or the end of the text; throws std::invalid_argument on an unknown mnemonic
// or a push that cannot be encoded.
inline std::vector<uint8_t> assemble(const std::string& text) {
  std::vector<uint8_t> out;
  std::istringstream in(text);
  std::string word;
  std::vector<int32_t> pending;
  bool pushing = false;
  // Looks only at the start of the word; a lone minus sign is no number.
  auto isNumber = [](const std::string& w) { return !w.empty() && (isdigit(static_cast<unsigned char>(w[0])) || (w[0] == '-' && w.size() > 1)); };
  while (in >> word) {
    if (pushing && isNumber(word)) {
      // Base 0 accepts 0x1F as hexadecimal, but also reads a leading zero as octal: 010 is 8.
      pending.push_back(static_cast<int32_t>(std::strtol(word.c_str(), nullptr, 0)));
      continue;
    }
    // The gathered push must be written before this word's own bytes to keep program order. A raw
    // byte directly after a PUSH list therefore has to be written as #hh, since a plain number
    // would join the list.
    if (pushing) {
      emitPush(out, pending);
      pending.clear();
      pushing = false;
    }
    if (word == "PUSH") {
      pushing = true;
    } else if (word[0] == '#') {
      out.push_back(static_cast<uint8_t>(std::strtoul(word.c_str() + 1, nullptr, 16)));
    } else if (isNumber(word)) {
      // Only the low eight bits are kept, so -1 gives FF. NPUSHB 2 10 20 assembles to 40 02 0A 14.
      out.push_back(static_cast<uint8_t>(std::strtol(word.c_str(), nullptr, 0)));
    } else {
      const size_t bracket = word.find('[');
      const Mnemonic* m = findMnemonic(word.substr(0, bracket));
      if (!m) throw std::invalid_argument("unknown mnemonic " + word);
      int flags = 0;
      if (bracket != std::string::npos) {
        // Drops both brackets, taking the closing one to be the word's last character.
        const std::string bits = word.substr(bracket + 1, word.size() - bracket - 2);
        // Flags are binary digits, except for PUSHB and PUSHW, whose bracket holds the count less
        // one in decimal: MDRP[11100] is 0xC0 + 28 = 0xDC, PUSHB[2] is 0xB2.
        flags = static_cast<int>(std::strtol(bits.c_str(), nullptr, m->base == 0xB0 || m->base == 0xB8 ? 10 : 2));
      }
      out.push_back(static_cast<uint8_t>(m->base + flags));
    }
  }
  // A program that ends in a PUSH list has no later word to flush it.
  if (pushing) emitPush(out, pending);
  return out;
}

}  // namespace ttvmtest
