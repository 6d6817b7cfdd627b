/* Loads glyph 1 of each font with FreeType's v35 TrueType interpreter (monochrome hinting) and prints
   its hinted points. usage: ft_hint FONT PPEM [FONT PPEM ...]
   Output per font: "font N", "error E" (FT_Load_Glyph's result), then "point x y on" lines, "end". */
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_DRIVER_H
#include FT_MODULE_H
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  FT_Library lib;
  if (argc < 3 || FT_Init_FreeType(&lib)) return 2;
  FT_UInt version = TT_INTERPRETER_VERSION_35;
  if (FT_Property_Set(lib, "truetype", "interpreter-version", &version)) return 2;
  for (int i = 1; i + 1 < argc; i += 2) {
    FT_Face face;
    printf("font %d\n", (i - 1) / 2);
    if (FT_New_Face(lib, argv[i], 0, &face)) {
      printf("error open\nend\n");
      continue;
    }
    int err = FT_Set_Pixel_Sizes(face, 0, (FT_UInt)atoi(argv[i + 1]));
    if (!err) err = FT_Load_Glyph(face, 1, FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP | FT_LOAD_NO_AUTOHINT);
    printf("error %d\n", err);
    if (!err) {
      const FT_Outline* o = &face->glyph->outline;
      for (int p = 0; p < o->n_points; ++p)
        printf("point %ld %ld %d\n", (long)o->points[p].x, (long)o->points[p].y, o->tags[p] & 1);
    }
    printf("end\n");
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
  return 0;
}
