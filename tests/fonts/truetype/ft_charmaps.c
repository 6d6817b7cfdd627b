/* Prints every character map of one face as FreeType reads it: "cmap <platform> <encoding>", then
   "map <code> <glyph>" for every code from 0 to 0xFFFF that FT_Get_Char_Index sends to a glyph other
   than 0 under that map (FT_Set_Charmap), and for the codes above 0xFFFF that FT_Get_Next_Char visits.
   usage: ft_charmaps FILE [FACE] */
#include <ft2build.h>
#include FT_FREETYPE_H
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  FT_Library lib;
  FT_Face face;
  if (argc < 2 || FT_Init_FreeType(&lib)) return 2;
  if (FT_New_Face(lib, argv[1], argc > 2 ? atol(argv[2]) : 0, &face)) return 2;
  for (int i = 0; i < face->num_charmaps; ++i) {
    FT_CharMap cm = face->charmaps[i];
    if (FT_Set_Charmap(face, cm)) return 3;
    printf("cmap %d %d\n", cm->platform_id, cm->encoding_id);
    for (FT_ULong c = 0; c < 0x10000; ++c) {
      FT_UInt g = FT_Get_Char_Index(face, c);
      if (g) printf("map %lu %u\n", c, g);
    }
    FT_UInt g = 0;
    for (FT_ULong c = FT_Get_Next_Char(face, 0xFFFF, &g); g != 0; c = FT_Get_Next_Char(face, c, &g))
      printf("map %lu %u\n", c, g);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return 0;
}
