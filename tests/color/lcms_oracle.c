/* LittleCMS as an oracle for the colour engine's elements, run as a program by the tests of both widths.
 * Reads commands from standard input (whitespace-separated numbers on LittleCMS's 0..1 scale) and writes
 * one result per line:
 *   curve N t[N] M x[M]            tabulated float curve through a tone-curve stage
 *   curve16 N w[N] M x[M]          tabulated 16-bit curve, evaluated in float
 *   reverse16 N w[N] R M x[M]      that curve reversed into R samples, evaluated in float
 *   para T P p[P] M x[M]           parametric curve of LittleCMS type T
 *   parainv T P p[P] M x[M]        its reverse
 *   matrix R C m[R*C] o[R] M x[M*C]          matrix stage with offsets
 *   clut I O g[I] t[nodes*O] M x[M*I]        float CLUT stage
 */
#include <lcms2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static double num(void) {
  double v;
  if (scanf("%lf", &v) != 1) {
    fprintf(stderr, "lcms_oracle: short input\n");
    exit(2);
  }
  return v;
}

static unsigned count(void) { return (unsigned)num(); }

static void* take(size_t n, size_t size) {
  void* p = calloc(n ? n : 1, size);
  if (!p) exit(3);
  return p;
}

static void evalCurve(cmsToneCurve* curve, unsigned m) {
  for (unsigned i = 0; i < m; ++i) printf("%.9g\n", (double)cmsEvalToneCurveFloat(curve, (float)num()));
}

static void runStage(cmsStage* stage, unsigned in, unsigned out, unsigned m) {
  cmsPipeline* p = cmsPipelineAlloc(0, in, out);
  float x[64], y[64];
  if (!stage || !p || in > 64 || out > 64) exit(4);
  cmsPipelineInsertStage(p, cmsAT_END, stage);
  for (unsigned i = 0; i < m; ++i) {
    for (unsigned j = 0; j < in; ++j) x[j] = (float)num();
    cmsPipelineEvalFloat(x, y, p);
    for (unsigned j = 0; j < out; ++j) printf("%.9g%c", (double)y[j], j + 1 < out ? ' ' : '\n');
  }
  cmsPipelineFree(p);
}

int main(void) {
  char cmd[32];
  while (scanf("%31s", cmd) == 1) {
    if (!strcmp(cmd, "curve")) {
      unsigned n = count();
      float* t = take(n, sizeof *t);
      for (unsigned i = 0; i < n; ++i) t[i] = (float)num();
      cmsToneCurve* c = cmsBuildTabulatedToneCurveFloat(0, n, t);
      cmsStage* s = cmsStageAllocToneCurves(0, 1, &c);
      runStage(s, 1, 1, count());
      cmsFreeToneCurve(c);
      free(t);
    } else if (!strcmp(cmd, "curve16") || !strcmp(cmd, "reverse16")) {
      unsigned n = count();
      cmsUInt16Number* w = take(n, sizeof *w);
      for (unsigned i = 0; i < n; ++i) w[i] = (cmsUInt16Number)num();
      cmsToneCurve* c = cmsBuildTabulatedToneCurve16(0, n, w);
      if (!strcmp(cmd, "reverse16")) {
        cmsToneCurve* r = cmsReverseToneCurveEx(count(), c);
        cmsFreeToneCurve(c);
        c = r;
      }
      evalCurve(c, count());
      cmsFreeToneCurve(c);
      free(w);
    } else if (!strcmp(cmd, "para") || !strcmp(cmd, "parainv")) {
      int type = (int)num();
      unsigned n = count();
      double p[10] = {0};
      for (unsigned i = 0; i < n && i < 10; ++i) p[i] = num();
      cmsToneCurve* c = cmsBuildParametricToneCurve(0, type, p);
      if (!strcmp(cmd, "parainv")) {
        cmsToneCurve* r = cmsReverseToneCurve(c);
        cmsFreeToneCurve(c);
        c = r;
      }
      evalCurve(c, count());
      cmsFreeToneCurve(c);
    } else if (!strcmp(cmd, "matrix")) {
      unsigned r = count(), c = count();
      double* m = take((size_t)r * c, sizeof *m);
      double* o = take(r, sizeof *o);
      for (unsigned i = 0; i < r * c; ++i) m[i] = num();
      for (unsigned i = 0; i < r; ++i) o[i] = num();
      runStage(cmsStageAllocMatrix(0, r, c, m, o), c, r, count());
      free(m);
      free(o);
    } else if (!strcmp(cmd, "clut")) {
      unsigned in = count(), out = count(), grid[16];
      size_t nodes = 1;
      if (in > 15) exit(5);
      for (unsigned j = 0; j < in; ++j) {
        grid[j] = count();
        nodes *= grid[j];
      }
      float* t = take(nodes * out, sizeof *t);
      for (size_t i = 0; i < nodes * out; ++i) t[i] = (float)num();
      runStage(cmsStageAllocCLutFloatGranular(0, grid, in, out, t), in, out, count());
      free(t);
    } else {
      fprintf(stderr, "lcms_oracle: unknown command %s\n", cmd);
      return 1;
    }
  }
  return 0;
}
