/* Prints every glyph of one face as FreeType's TrueType driver loads it: unhinted, or hinted for
   monochrome output with the v35 or v40 interpreter, at one size and under one transform.
   usage: ft_glyphs FONT PPEM MODE TRANSFORM [FIRST COUNT]
     MODE 0 unhinted (FT_LOAD_NO_HINTING), 35 or 40 hinted (FT_LOAD_TARGET_MONO, interpreter version)
     TRANSFORM 0 none, 1 a rotation by 15 degrees, 2 a mirror (x negated)
   Per glyph: "g GLYPH ERROR ADVANCE_X LINEAR_HORI_ADVANCE CONTOURS POINTS", then a line of contour end
   points, then a line of "x y tag" triples (26.6; tag bit 0 on curve). */
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_DRIVER_H
#include FT_MODULE_H
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  const int ppem = atoi(argv[2]), mode = atoi(argv[3]), transform = atoi(argv[4]);
  FT_Library lib;
  if (FT_Init_FreeType(&lib)) return 2;
  if (mode == 35 || mode == 40) {
    FT_UInt version = mode == 35 ? TT_INTERPRETER_VERSION_35 : TT_INTERPRETER_VERSION_40;
    if (FT_Property_Set(lib, "truetype", "interpreter-version", &version)) return 2;
  }
  FT_Face face;
  if (FT_New_Face(lib, argv[1], 0, &face)) return 3;
  if (FT_Set_Pixel_Sizes(face, 0, (FT_UInt)ppem)) return 3;
  if (transform) {
    FT_Matrix m = {0x10000, 0, 0, 0x10000};
    if (transform == 1) {
      const double a = 15.0 * 3.14159265358979323846 / 180.0;
      const FT_Fixed c = (FT_Fixed)lround(cos(a) * 65536.0), s = (FT_Fixed)lround(sin(a) * 65536.0);
      m.xx = c;
      m.xy = -s;
      m.yx = s;
      m.yy = c;
    } else {
      m.xx = -0x10000;
    }
    FT_Set_Transform(face, &m, NULL);
  }
  const long first = argc > 6 ? atol(argv[5]) : 0;
  long count = argc > 6 ? atol(argv[6]) : face->num_glyphs;
  if (first + count > face->num_glyphs) count = face->num_glyphs - first;
  const FT_Int32 flags = FT_LOAD_NO_BITMAP | FT_LOAD_NO_AUTOHINT | (mode ? FT_LOAD_TARGET_MONO : FT_LOAD_NO_HINTING);
  for (long g = first; g < first + count; ++g) {
    const int err = FT_Load_Glyph(face, (FT_UInt)g, flags);
    const FT_Outline* o = &face->glyph->outline;
    const int nc = err ? 0 : o->n_contours, np = err ? 0 : o->n_points;
    printf("g %ld %d %ld %ld %d %d\n", g, err, err ? 0L : (long)face->glyph->advance.x,
           err ? 0L : (long)face->glyph->linearHoriAdvance, nc, np);
    for (int c = 0; c < nc; ++c) printf("%d ", o->contours[c]);
    printf("\n");
    for (int p = 0; p < np; ++p) printf("%ld %ld %d ", (long)o->points[p].x, (long)o->points[p].y, o->tags[p] & 1);
    printf("\n");
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return 0;
}
