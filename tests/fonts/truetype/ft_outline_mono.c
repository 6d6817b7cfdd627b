/* Draws outlines read from standard input with FreeType's monochrome rasterizer, placed as
   FT_Render_Glyph places a glyph (the box rounded to pixel centres), with the outline flags (dropout
   mode, precision) FreeType's own load of the same glyph gives, or with dropout control off.
   usage: ft_outline_mono FONT PPEM HINTED DROPOUT < outlines
     DROPOUT "native" (FreeType's flags for the glyph) or "none"
   Input per glyph: "GLYPH CONTOURS", then per contour "POINTS" and POINTS "x y on" triples (26.6,
   from the glyph origin; on 0 is a quadratic control point). Output: ft_mono's line format. */
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_DRIVER_H
#include FT_MODULE_H
#include FT_OUTLINE_H
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* FreeType's box rounding for monochrome bitmaps: the pixels whose centres the outline's box holds,
   at least one. */
static void pixelSpan(long lo, long hi, long* a, long* b) {
  long pa = (lo >> 6) + (((lo & 63) + 31) >> 6), pb = (hi >> 6) + (((hi & 63) + 32) >> 6);
  if (pa == pb) {
    if ((((lo & 63) + 31) & 63) - 31 + (((hi & 63) + 32) & 63) - 32 < 0)
      pa -= 1;
    else
      pb += 1;
  }
  *a = pa;
  *b = pb;
}

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  const int ppem = atoi(argv[2]), hinted = atoi(argv[3]), noDropout = strcmp(argv[4], "none") == 0;
  FT_Library lib;
  if (FT_Init_FreeType(&lib)) return 2;
  FT_UInt version = TT_INTERPRETER_VERSION_35;
  if (FT_Property_Set(lib, "truetype", "interpreter-version", &version)) return 2;
  FT_Face face;
  if (FT_New_Face(lib, argv[1], 0, &face)) return 3;
  if (FT_Set_Pixel_Sizes(face, 0, (FT_UInt)ppem)) return 3;
  const FT_Int32 flags = FT_LOAD_NO_BITMAP | FT_LOAD_NO_AUTOHINT | (hinted ? FT_LOAD_TARGET_MONO : FT_LOAD_NO_HINTING);
  long g;
  int nc;
  while (scanf("%ld %d", &g, &nc) == 2) {
    if (nc < 0 || nc > 32767) return 4;
    int outlineFlags = 0, err = FT_Load_Glyph(face, (FT_UInt)g, flags);
    if (!err) outlineFlags = face->glyph->outline.flags & ~FT_OUTLINE_OWNER;
    /* Without dropout control the fill is compared at FreeType's finer precision (its TrueType loader
       asks for it below 24 pixels per em only). */
    if (noDropout) outlineFlags |= FT_OUTLINE_IGNORE_DROPOUTS | FT_OUTLINE_HIGH_PRECISION;
    int cap = 64, np = 0;
    FT_Vector* pts = malloc(sizeof *pts * (size_t)cap);
    char* tags = malloc((size_t)cap);
    short* ends = malloc(sizeof *ends * (size_t)(nc > 0 ? nc : 1));
    for (int c = 0; c < nc; ++c) {
      int n;
      if (scanf("%d", &n) != 1 || n < 0) return 4;
      for (int i = 0; i < n; ++i) {
        long x, y;
        int on;
        if (scanf("%ld %ld %d", &x, &y, &on) != 3) return 4;
        if (np == cap) {
          cap *= 2;
          pts = realloc(pts, sizeof *pts * (size_t)cap);
          tags = realloc(tags, (size_t)cap);
        }
        pts[np].x = x;
        pts[np].y = y;
        tags[np] = on ? FT_CURVE_TAG_ON : FT_CURVE_TAG_CONIC;
        ++np;
      }
      if (np > 32767) return 4;
      ends[c] = (short)(np - 1);
    }
    FT_Outline o;
    memset(&o, 0, sizeof o);
    o.n_contours = (short)nc;
    o.n_points = (short)np;
    o.points = pts;
    o.tags = tags;
    o.contours = ends;
    o.flags = outlineFlags;
    long x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    unsigned char* buf = NULL;
    int pitch = 0;
    if (np > 0) {
      FT_BBox cb;
      FT_Outline_Get_CBox(&o, &cb);
      pixelSpan(cb.xMin, cb.xMax, &x0, &x1);
      pixelSpan(cb.yMin, cb.yMax, &y0, &y1);
      pitch = (int)((x1 - x0 + 7) / 8);
      buf = calloc((size_t)pitch * (size_t)(y1 - y0) + 1, 1);
      FT_Bitmap bm;
      memset(&bm, 0, sizeof bm);
      bm.rows = (unsigned)(y1 - y0);
      bm.width = (unsigned)(x1 - x0);
      bm.pitch = pitch;
      bm.buffer = buf;
      bm.pixel_mode = FT_PIXEL_MODE_MONO;
      bm.num_grays = 2;
      FT_Outline_Translate(&o, -x0 * 64, -y0 * 64);
      if (!err) err = FT_Outline_Get_Bitmap(lib, &o, &bm);
    }
    printf("%ld %d 0 %ld %ld %ld %ld ", g, err, x0, y1, x1 - x0, y1 - y0);
    if (err || np == 0) printf("-");
    for (long r = 0; !err && np && r < y1 - y0; ++r) {
      for (int k = 0; k < pitch; ++k) printf("%02x", buf[r * pitch + k]);
      if (r + 1 < y1 - y0) putchar('/');
    }
    printf("\n");
    free(pts);
    free(tags);
    free(ends);
    free(buf);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return 0;
}
