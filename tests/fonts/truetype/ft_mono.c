/* Prints FreeType's monochrome bitmaps of every glyph of one face at one size, hinted with the v35
   interpreter (FT_LOAD_TARGET_MONO) or unhinted, rendered with FT_RENDER_MODE_MONO.
   usage: ft_mono FONT PPEM HINTED [FIRST COUNT]
   Per glyph: "GLYPH ERROR ADVANCE_X LEFT TOP WIDTH ROWS HEXROWS" (advance in 26.6, rows as hex,
   (width + 7) / 8 bytes each, joined by '/', "-" when empty). */
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_DRIVER_H
#include FT_MODULE_H
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const int ppem = atoi(argv[2]), hinted = atoi(argv[3]);
  FT_Library lib;
  if (FT_Init_FreeType(&lib)) return 2;
  FT_UInt version = TT_INTERPRETER_VERSION_35;
  if (FT_Property_Set(lib, "truetype", "interpreter-version", &version)) return 2;
  FT_Face face;
  if (FT_New_Face(lib, argv[1], 0, &face)) return 3;
  if (FT_Set_Pixel_Sizes(face, 0, (FT_UInt)ppem)) return 3;
  const long first = argc > 5 ? atol(argv[4]) : 0;
  long count = argc > 5 ? atol(argv[5]) : face->num_glyphs;
  if (first + count > face->num_glyphs) count = face->num_glyphs - first;
  const FT_Int32 flags = FT_LOAD_NO_BITMAP | FT_LOAD_NO_AUTOHINT | (hinted ? FT_LOAD_TARGET_MONO : FT_LOAD_NO_HINTING);
  for (long g = first; g < first + count; ++g) {
    int err = FT_Load_Glyph(face, (FT_UInt)g, flags);
    if (!err) err = FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO);
    const FT_GlyphSlot s = face->glyph;
    const FT_Bitmap* b = &s->bitmap;
    printf("%ld %d %ld %d %d %u %u ", g, err, err ? 0L : (long)s->advance.x, err ? 0 : s->bitmap_left,
           err ? 0 : s->bitmap_top, err ? 0 : b->width, err ? 0 : b->rows);
    if (err || b->rows == 0 || b->width == 0) printf("-");
    for (unsigned r = 0; !err && r < b->rows && b->width; ++r) {
      for (unsigned k = 0; k < (b->width + 7) / 8; ++k) printf("%02x", b->buffer[r * b->pitch + k]);
      if (r + 1 < b->rows) putchar('/');
    }
    printf("\n");
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return 0;
}
