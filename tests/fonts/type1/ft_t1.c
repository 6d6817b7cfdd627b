/* Prints every glyph of a Type 1 font as FreeType's Type 1 driver loads it, unhinted
   (FT_LOAD_NO_HINTING), at one size under a rotation, as the segments FT_Outline_Decompose walks.
   usage: ft_t1 FONT PPEM DEGREES
   Per glyph: "g NAME ERROR LINEAR_HORI_ADVANCE CONTOURS", then one line per contour of "M x y",
   "L x y" and "C x1 y1 x2 y2 x3 y3" items (26.6, y up). */
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

static int started;
static int moveTo(const FT_Vector* to, void* u) {
  (void)u;
  if (started) printf("\n");
  started = 1;
  printf("M %ld %ld ", (long)to->x, (long)to->y);
  return 0;
}
static int lineTo(const FT_Vector* to, void* u) {
  (void)u;
  printf("L %ld %ld ", (long)to->x, (long)to->y);
  return 0;
}
static int conicTo(const FT_Vector* c, const FT_Vector* to, void* u) {
  (void)u;
  printf("Q %ld %ld %ld %ld ", (long)c->x, (long)c->y, (long)to->x, (long)to->y);
  return 0;
}
static int cubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* u) {
  (void)u;
  printf("C %ld %ld %ld %ld %ld %ld ", (long)c1->x, (long)c1->y, (long)c2->x, (long)c2->y, (long)to->x, (long)to->y);
  return 0;
}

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
  FT_Outline_Funcs funcs = {moveTo, lineTo, conicTo, cubicTo, 0, 0};
  for (long g = 0; g < face->num_glyphs; ++g) {
    char name[256] = "";
    FT_Get_Glyph_Name(face, (FT_UInt)g, name, sizeof name);
    const int err = FT_Load_Glyph(face, (FT_UInt)g, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING);
    const FT_Outline* o = &face->glyph->outline;
    printf("g %s %d %ld %d\n", name, err, err ? 0L : (long)face->glyph->linearHoriAdvance, err ? 0 : o->n_contours);
    started = 0;
    if (!err && o->n_contours) FT_Outline_Decompose((FT_Outline*)o, &funcs, NULL);
    printf("\n");
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return 0;
}
