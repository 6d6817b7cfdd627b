// The system font of a text watermark: the face lookup among the installed TrueType faces by family,
// weight and italic, and the face's data taken from the Embedded OpenType envelope the font-embedding
// library answers. Envelopes are read with their sizes checked, and a face whose embedding permissions
// forbid embedding gives no data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ptWatermarkFontRequest {
  std::u16string face;        // the Font value; empty: "Brackley"
  int32_t fontSize = 0;       // points; 0: 24
  bool bold = false;
  bool italic = false;
  std::u16string text;        // the characters to embed
  std::u16string alias;       // the family "Brackley" stands for (the printer's alias setting)
  bool encrypt = false;       // ask for the envelope's XOR-encrypted form (the reader undoes it)
};

// Simulation flags of the watermark: the chosen face lacks the weight or slant asked for.
inline constexpr uint32_t ptWatermarkSimulateBold = 0x4;
inline constexpr uint32_t ptWatermarkSimulateItalic = 0x8;

struct ptWatermarkFontChoice {
  std::u16string fullName;  // the face's full name, as the font is then created by
  bool bold = false;
  bool italic = false;
  uint32_t flags = 0;       // ptWatermarkSimulateBold, ptWatermarkSimulateItalic
};

// The first TrueType face of the family, replaced by the first whose style is the one asked for; false
// when the family has no TrueType face.
bool ptWatermarkFindFont(const ptWatermarkFontRequest& request, ptWatermarkFontChoice& choice);

// The font data of an Embedded OpenType envelope (EOTSize, FontDataSize, Version, Flags, ...): read only
// when FontDataSize <= EOTSize <= the envelope's length and the face's fsType allows embedding, XORed
// with 0x50 when Flags has 0x10000000.
bool ptEotFontData(const uint8_t* envelope, size_t size, std::vector<uint8_t>& out);

// Lookup, font creation and embedding: the face's data, or false (no such face, embedding refused or
// failed); `flags` receives the simulation flags.
bool ptWatermarkFontData(const ptWatermarkFontRequest& request, std::vector<uint8_t>& out, uint32_t& flags);
