// Attribute grammars: a static table per element lists the attributes it accepts; one engine runs a
// table over an element's attribute list and hands each value to its value parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class xamlStParse;
class xmlAttributes;

// Writes the parsed value at the destination; a bad value is reported at severity 2, which throws.
using xamlValueParser = void (*)(xamlStParse* ctx, const char16_t* value, void* destination);

struct xamlAttribute_t {
  enum : uint32_t { flagTolerated = 0x1, flagRequired = 0x2 };

  const char16_t* name;  // local name, matched exactly
  int32_t ns;            // -1: no prefix; else the known namespace id (0 xml, 9 the key namespace x)
  uint32_t bit;          // 0 to 31, for the duplicate and required checks
  uint32_t flags;
  size_t offset;         // into the element's parse record
  xamlValueParser parse; // null: only checked

  static void ParseBoolean(xamlStParse* ctx, const char16_t* value, void* dest);     // uint8_t
  static void ParseInteger(xamlStParse* ctx, const char16_t* value, void* dest);     // int32_t
  static void ParseDouble(xamlStParse* ctx, const char16_t* value, void* dest);      // float
  static void ParseGEOne(xamlStParse* ctx, const char16_t* value, void* dest);       // float
  static void ParseGEZero(xamlStParse* ctx, const char16_t* value, void* dest);      // float
  static void ParseZeroOne(xamlStParse* ctx, const char16_t* value, void* dest);     // float
  static void ParsePoint(xamlStParse* ctx, const char16_t* value, void* dest);       // xamlPoint_t
  static void ParsePointGEZero(xamlStParse* ctx, const char16_t* value, void* dest); // xamlPoint_t
  static void ParseBox(xamlStParse* ctx, const char16_t* value, void* dest);         // xamlRect_t
  static void ParseLang(xamlStParse* ctx, const char16_t* value, void* dest);        // const char16_t*
  static void ParseRscRef(xamlStParse* ctx, const char16_t* value, void* dest);      // xamlNode*
  static void ParseKey(xamlStParse* ctx, const char16_t* value, void* dest);         // const char16_t*
};

struct xamlAttributes_t {
  uint32_t count;
  uint32_t required;  // bit n: the attribute with bit index n must be present
  const xamlAttribute_t* entries;

  // Runs the grammar; seen receives the bits of the attributes given. Never throws.
  bool parse(xamlStParse* ctx, const xmlAttributes& attributes, void* record, uint32_t* seen) const;
};

// The key rule of a resource element: a Key inside a dictionary, none outside. A breach is reported at
// severity 2 (which throws) under `source`, naming the element.
void xamlCheckKeyRule(xamlStParse* ctx, bool inDictionary, bool keyed, const char* source, const char16_t* element);
// The same for a Canvas or Path, which may not have a Name inside a dictionary either; `outsideFormat`
// reports a Key outside one, naming the element's own rule.
void xamlCheckElementKeyRule(xamlStParse* ctx, bool inDictionary, bool keyed, bool named, const char* source,
                             const char16_t* element, const char* outsideFormat);

// "{StaticResource key}": the key after the white space that follows the word, up to the closing brace
// (white space before it stays in the key). False when the value is no such reference. The key is
// copied: the value is left as it was.
bool parseStaticResourceRef(const char16_t* value, std::u16string& key);

// Whether two names are the same text (two nulls are). Inline: the parser compares the name of every
// element and attribute it reads with its tables.
inline bool xamlSameName(const char16_t* a, const char16_t* b) noexcept {
  if (a == b) return true;
  if (!a || !b) return false;
  for (; *a == *b; ++a, ++b)
    if (!*a) return true;
  return false;
}
