/* Prints FreeType's bitmaps of glyphs of one face at one size under a rotation, as its CFF driver
   loads them (hinted with FT_LOAD_TARGET_MONO, or FT_LOAD_NO_HINTING) and FT_Render_Glyph renders
   them, monochrome or anti-aliased.
   usage: ft_cff_bitmap FONT FACE PPEM HINTED DEGREES mono|fill|gray [FIRST COUNT STEP]
   (fill: monochrome without dropout control)
   Per glyph: "GLYPH ERROR ADVANCE_X LEFT TOP WIDTH ROWS HEXROWS" (advance in 26.6; rows joined by '/',
   "-" when empty; mono rows as (width + 7) / 8 bytes, gray rows one byte a pixel). */
#include <ft2build.h>
#include FT_FREETYPE_H
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc < 7) return 2;
  const int ppem = atoi(argv[3]), hinted = atoi(argv[4]), gray = strcmp(argv[6], "gray") == 0;
  const int fill = strcmp(argv[6], "fill") == 0;
  const double a = atof(argv[5]) * 3.14159265358979323846 / 180.0;
  FT_Library lib;
  if (FT_Init_FreeType(&lib)) return 2;
  FT_Face face;
  if (FT_New_Face(lib, argv[1], atol(argv[2]), &face)) return 3;
  if (FT_Set_Pixel_Sizes(face, 0, (FT_UInt)ppem)) return 3;
  const FT_Fixed c = (FT_Fixed)lround(cos(a) * 65536), s = (FT_Fixed)lround(sin(a) * 65536);
  FT_Matrix m = {c, -s, s, c};
  FT_Set_Transform(face, &m, NULL);
  const long first = argc > 8 ? atol(argv[7]) : 0;
  long count = argc > 8 ? atol(argv[8]) : face->num_glyphs;
  const long step = argc > 9 ? atol(argv[9]) : 1;
  if (first + count > face->num_glyphs) count = face->num_glyphs - first;
  const FT_Int32 flags = FT_LOAD_NO_BITMAP | FT_LOAD_NO_AUTOHINT | (hinted ? FT_LOAD_TARGET_MONO : FT_LOAD_NO_HINTING);
  for (long g = first; g < first + count; g += step) {
    int err = FT_Load_Glyph(face, (FT_UInt)g, flags);
    if (!err && fill) face->glyph->outline.flags |= FT_OUTLINE_IGNORE_DROPOUTS;
    if (!err) err = FT_Render_Glyph(face->glyph, gray ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO);
    const FT_GlyphSlot sl = face->glyph;
    const FT_Bitmap* b = &sl->bitmap;
    printf("%ld %d %ld %d %d %u %u ", g, err, err ? 0L : (long)sl->advance.x, err ? 0 : sl->bitmap_left,
           err ? 0 : sl->bitmap_top, err ? 0 : b->width, err ? 0 : b->rows);
    if (err || b->rows == 0 || b->width == 0) printf("-");
    const unsigned bytes = gray ? b->width : (b->width + 7) / 8;
    for (unsigned r = 0; !err && r < b->rows && b->width; ++r) {
      for (unsigned k = 0; k < bytes; ++k) printf("%02x", b->buffer[r * b->pitch + k]);
      if (r + 1 < b->rows) putchar('/');
    }
    printf("\n");
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return 0;
}
