// The facilities, codes and severities of job-log reports: one list, used by every report and by the
// tests that loop over it.
#pragma once

#include <cstddef>

enum cmnFacility : int {
  cmnFacParts = 0,        // package parts and their creation
  cmnFacXml = 2,          // XML parsing
  cmnFacIo = 3,           // streams and input/output
  cmnFacGeometry = 4,     // page geometry and markup values
  cmnFacConformance = 5,  // package conformance (relationships, content, archive integrity)
  cmnFacHost = 6,         // filter host and job pipeline; general failures
  cmnFacImages = 7,       // images and bitmaps
  cmnFacColor = 8,        // colour management
  cmnFacFonts = 9,        // fonts
  cmnFacGlyphs = 10,      // font rasterization and glyph outlines
  cmnFacNames = 11,       // XML names, namespaces and print-ticket markup
  cmnFacFontParts = 12,   // obfuscated and embedded font parts
  cmnFacZip = 13,         // ZIP container
};

enum cmnCode : int {
  cmnCodeMalformed = 1,    // malformed or non-conforming input
  cmnCodeMissing = 2,      // missing or unresolvable item
  cmnCodeUnsupported = 5,  // unsupported content or value
  cmnCodeInternal = 6,     // internal failure (allocation, unexpected exception, invalid call)
  cmnCodeIo = 9,           // input/output failure
};

// Fatal reports are recorded and thrown; the others are recorded only.
enum cmnSeverity : int {
  cmnSevNote = 0,
  cmnSevWarning = 1,
  cmnSevFatal = 2,
};

struct cmnLogEntry {
  int number;
  const char* name;
};

inline constexpr cmnLogEntry kCmnFacilities[] = {
    {cmnFacParts, "parts"},     {cmnFacXml, "xml"},         {cmnFacIo, "io"},
    {cmnFacGeometry, "geometry"}, {cmnFacConformance, "conformance"}, {cmnFacHost, "host"},
    {cmnFacImages, "images"},   {cmnFacColor, "color"},     {cmnFacFonts, "fonts"},
    {cmnFacGlyphs, "glyphs"},   {cmnFacNames, "names"},     {cmnFacFontParts, "font parts"},
    {cmnFacZip, "zip"},
};

inline constexpr cmnLogEntry kCmnCodes[] = {
    {cmnCodeMalformed, "malformed"}, {cmnCodeMissing, "missing"}, {cmnCodeUnsupported, "unsupported"},
    {cmnCodeInternal, "internal"},   {cmnCodeIo, "io"},
};
