/* Prints every glyph of a Type 1 font as FreeType's Type 1 driver loads it, unhinted
   (FT_LOAD_NO_HINTING), at one size under a rotation, as the segments FT_Outline_Decompose walks.
   usage: ft_t1 FONT PPEM DEGREES
   Per glyph: "g NAME ERROR LINEAR_HORI_ADVANCE CONTOURS", then one line per contour of "M x y",
   "L x y" and "C x1 y1 x2 y2 x3 y3" items (26.6, y up). */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "../postscript/ft_segments.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const int ppem = atoi(argv[2]);
  const double degrees = atof(argv[3]);
  FT_Library lib;
  if (FT_Init_FreeType(&lib)) return 2;
  FT_Face face;
  if (FT_New_Face(lib, argv[1], 0, &face)) return 3;
  if (FT_Set_Pixel_Sizes(face, 0, (FT_UInt)ppem)) return 3;
  const double a = degrees * 3.14159265358979323846 / 180.0;
  const FT_Fixed c = (FT_Fixed)lround(cos(a) * 65536.0), s = (FT_Fixed)lround(sin(a) * 65536.0);
  FT_Matrix m = {c, -s, s, c};
  FT_Set_Transform(face, &m, NULL);
  for (long g = 0; g < face->num_glyphs; ++g) {
    char name[256] = "";
    FT_Get_Glyph_Name(face, (FT_UInt)g, name, sizeof name);
    const int err = FT_Load_Glyph(face, (FT_UInt)g, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING);
    const FT_Outline* o = &face->glyph->outline;
    printf("g %s %d %ld %d\n", name, err, err ? 0L : (long)face->glyph->linearHoriAdvance, err ? 0 : o->n_contours);
    ftPrintSegments(o, !err);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return 0;
}
