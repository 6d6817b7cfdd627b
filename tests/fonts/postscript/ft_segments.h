/* FreeType's outline printed as the outline comparisons read it: one line per contour of "M x y",
   "L x y", "Q x1 y1 x2 y2" and "C x1 y1 x2 y2 x3 y3" items (26.6, y up), then an empty line. Shared by
   the FreeType helper programs of the CFF and Type 1 tests. */
#ifndef TOVREL_TESTS_FT_SEGMENTS_H
#define TOVREL_TESTS_FT_SEGMENTS_H

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <stdio.h>

static int ftSegmentsStarted;
static int ftSegmentsMove(const FT_Vector* to, void* u) {
  (void)u;
  if (ftSegmentsStarted) printf("\n");
  ftSegmentsStarted = 1;
  printf("M %ld %ld ", (long)to->x, (long)to->y);
  return 0;
}
static int ftSegmentsLine(const FT_Vector* to, void* u) {
  (void)u;
  printf("L %ld %ld ", (long)to->x, (long)to->y);
  return 0;
}
static int ftSegmentsConic(const FT_Vector* c, const FT_Vector* to, void* u) {
  (void)u;
  printf("Q %ld %ld %ld %ld ", (long)c->x, (long)c->y, (long)to->x, (long)to->y);
  return 0;
}
static int ftSegmentsCubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* u) {
  (void)u;
  printf("C %ld %ld %ld %ld %ld %ld ", (long)c1->x, (long)c1->y, (long)c2->x, (long)c2->y, (long)to->x, (long)to->y);
  return 0;
}

/* The contours of a loaded glyph (none when loaded is 0), then the empty line. */
static void ftPrintSegments(const FT_Outline* o, int loaded) {
  FT_Outline_Funcs funcs = {ftSegmentsMove, ftSegmentsLine, ftSegmentsConic, ftSegmentsCubic, 0, 0};
  ftSegmentsStarted = 0;
  if (loaded && o->n_contours) FT_Outline_Decompose((FT_Outline*)o, &funcs, NULL);
  printf("\n");
}

#endif
