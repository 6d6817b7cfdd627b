/* Prints FreeType's vertical metrics of every glyph of one face, unhinted, at one size.
   usage: ft_vertical FONT PPEM
   First line "vertical HAS_VERTICAL" (FT_HAS_VERTICAL), then per glyph
   "g GLYPH ERROR HORI_BEARING_Y VERT_BEARING_X VERT_BEARING_Y VERT_ADVANCE" (26.6). */
#include <ft2build.h>
#include FT_FREETYPE_H
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  FT_Library lib;
  if (FT_Init_FreeType(&lib)) return 2;
  FT_Face face;
  if (FT_New_Face(lib, argv[1], 0, &face)) return 3;
  if (FT_Set_Pixel_Sizes(face, 0, (FT_UInt)atoi(argv[2]))) return 3;
  printf("vertical %d\n", FT_HAS_VERTICAL(face) ? 1 : 0);
  const FT_Int32 flags = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_VERTICAL_LAYOUT;
  for (long g = 0; g < face->num_glyphs; ++g) {
    const int err = FT_Load_Glyph(face, (FT_UInt)g, flags);
    const FT_Glyph_Metrics* m = &face->glyph->metrics;
    printf("g %ld %d %ld %ld %ld %ld\n", g, err, err ? 0L : (long)m->horiBearingY, err ? 0L : (long)m->vertBearingX,
           err ? 0L : (long)m->vertBearingY, err ? 0L : (long)m->vertAdvance);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return 0;
}
