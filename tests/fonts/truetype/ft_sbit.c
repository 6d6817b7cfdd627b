/* Prints what FreeType makes of glyphs at one pixel size (FT_Set_Pixel_Sizes, FT_Load_Glyph with the
   default flags): for an embedded bitmap "GID bitmap LEFT TOP WIDTH ROWS ADVANCE HEXROWS" (rows as hex,
   (width + 7) / 8 bytes each, joined by '/'), otherwise "GID outline".
   usage: ft_sbit FILE FACE PPEMX PPEMY GID... */
#include <ft2build.h>
#include FT_FREETYPE_H
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  FT_Library lib;
  FT_Face face;
  if (FT_Init_FreeType(&lib)) return 2;
  if (FT_New_Face(lib, argv[1], atol(argv[2]), &face)) return 3;
  if (FT_Set_Pixel_Sizes(face, (FT_UInt)atoi(argv[3]), (FT_UInt)atoi(argv[4]))) return 4;
  for (int i = 5; i < argc; ++i) {
    const long gid = atol(argv[i]);
    if (FT_Load_Glyph(face, (FT_UInt)gid, FT_LOAD_DEFAULT) || face->glyph->format != FT_GLYPH_FORMAT_BITMAP) {
      printf("%ld outline\n", gid);
      continue;
    }
    const FT_GlyphSlot s = face->glyph;
    const FT_Bitmap* b = &s->bitmap;
    printf("%ld bitmap %d %d %u %u %ld ", gid, s->bitmap_left, s->bitmap_top, b->width, b->rows,
           (long)(s->advance.x >> 6));
    for (unsigned r = 0; r < b->rows; ++r) {
      for (unsigned k = 0; k < (b->width + 7) / 8; ++k) printf("%02x", b->buffer[r * b->pitch + k]);
      if (r + 1 < b->rows) putchar('/');
    }
    printf("\n");
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return 0;
}
