/* Prints "map <code> <glyph>" for every code from 0 to 0xFFFF that a FreeType character map sends to a
   glyph other than 0 (FT_Get_Char_Index): the Unicode map, or with "prc" the raw codes of the PRC (GBK)
   map. usage: ft_map FILE [FACE [prc]] */
#include <ft2build.h>
#include FT_FREETYPE_H
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  FT_Library lib;
  FT_Face face;
  if (argc < 2 || FT_Init_FreeType(&lib)) return 2;
  if (FT_New_Face(lib, argv[1], argc > 2 ? atoi(argv[2]) : 0, &face)) return 2;
  const FT_Encoding encoding = argc > 3 && strcmp(argv[3], "prc") == 0 ? FT_ENCODING_PRC : FT_ENCODING_UNICODE;
  if (FT_Select_Charmap(face, encoding)) return 3;
  for (unsigned c = 0; c < 0x10000; ++c) {
    FT_UInt g = FT_Get_Char_Index(face, c);
    if (g) printf("map %u %u\n", c, g);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return 0;
}
