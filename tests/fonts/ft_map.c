/* Prints "map <code> <glyph>" for every BMP code unit that FreeType's Unicode character map sends to a
   glyph other than 0 (FT_Get_Char_Index). usage: ft_map FILE [FACE] */
#include <ft2build.h>
#include FT_FREETYPE_H
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  FT_Library lib;
  FT_Face face;
  if (argc < 2 || FT_Init_FreeType(&lib)) return 2;
  if (FT_New_Face(lib, argv[1], argc > 2 ? atoi(argv[2]) : 0, &face)) return 2;
  if (FT_Select_Charmap(face, FT_ENCODING_UNICODE)) return 3;
  for (unsigned c = 0; c < 0x10000; ++c) {
    FT_UInt g = FT_Get_Char_Index(face, c);
    if (g) printf("map %u %u\n", c, g);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return 0;
}
