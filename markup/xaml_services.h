// What the page markup needs of the package layer: finding parts, the parsed node of a dictionary
// part, colour profile parts, and the markup-compatibility filter in front of the parser.
#pragma once

#include <cstdint>

class opcPart;
class qzrFont;
class xamlGlyphSources;
class xamlResourceDictionary;
class xmlConsumer;
class xmlReader;

class xamlServices {
 public:
  // Colour profile kinds of the package's standard profiles.
  enum : int32_t { profileOther = 0, profileSRgb = 1, profileScRgb = 2 };

  virtual ~xamlServices() = default;

  // The part of that name in the package `from` belongs to (names compared without regard to case).
  virtual opcPart* findPart(opcPart* from, const char16_t* name);
  // The dictionary a resource-dictionary part holds once parsed, or null.
  virtual xamlResourceDictionary* dictionaryOf(opcPart* part);
  // Marks a dictionary part and, with propagate, every part related to it.
  virtual void markDictionary(opcPart* part, bool propagate);
  // The package's standard sRGB or scRGB profile part.
  virtual opcPart* standardProfile(opcPart* from, int32_t kind);
  virtual int32_t profileKind(opcPart* profile);
  // Colour components of the profile's colour space; false when its header cannot be read.
  virtual bool profileChannelCount(opcPart* profile, uint32_t& count);
  // Runs the reader with the markup-compatibility filter between it and the consumer, which
  // understands the xml, fixed-page, key and compatibility namespaces. Answers the reader's result.
  virtual int parseFiltered(xmlReader& reader, opcPart* part, xmlConsumer& consumer, void* user);
  // The font object (faces and the job's font rip) of a font part; null when the job has none, and
  // glyph runs then place and draw nothing.
  virtual qzrFont* fontOf(opcPart* fontPart);
  // The job's glyph production; null: glyph runs draw nothing.
  virtual xamlGlyphSources* glyphSources();
  // The device-resident font that prints a font part instead, or null.
  virtual const char16_t* deviceFontName(opcPart* fontPart);
};

// The services the library uses when a caller gives none.
xamlServices& xamlDefaultServices() noexcept;
