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
 * and, for the colour-space formulas (XYZ with Y = 1 for white; CIECAM02 with Y = 100), three numbers each:
 *   xyz2lab W[3] M x[3M]  lab2xyz W[3] M x[3M]  lab2lch M x[3M]  lch2lab M x[3M]  xyz2xyy M x[3M]  xyy2xyz M x[3M]
 *   srgb2xyz M x[3M]  xyz2srgb M x[3M]          the built-in sRGB profile to XYZ (D50), relative colorimetric
 *   cam02 W[3] La Yb S D M x[3M]  cam02inv W[3] La Yb S D M jch[3M]    S: LittleCMS's surround code
 * and, for profiles (a path without blanks, a tag signature in hex):
 *   tags PATH                      "count N" (-1 when the profile does not open), then per tag
 *                                  "sig size hex" of cmsReadRawTag
 *   pipe PATH SIG M x[M*in]        the tag's pipeline (cmsReadTag) in float, per point its outputs
 *                                  ("none" when the tag does not parse)
 *   trc PATH SIG M x[M]            the tag's tone curve in float
 *   xyz PATH SIG                   the tag's XYZ
 *   text PATH SIG                  the tag's text (cmsMLUgetASCII), "none" when it does not parse
 * and generated test profiles, written as LittleCMS writes them:
 *   genpara PATH T P p[P]          version 4 RGB display profile (sRGB primaries, D50) whose three TRCs
 *                                  are the parametric curve of type T
 *   genlut PATH IN                 version 4 input (IN 3: RGB) or output (IN 4: CMYK) profile, PCS Lab,
 *                                  with A2B0 (A curves, CLUT, M curves, matrix, B curves: 'mAB ') and
 *                                  B2A0 (B curves, matrix, M curves, CLUT, A curves: 'mBA ')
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

static void print3(const double* v) { printf("%.17g %.17g %.17g\n", v[0], v[1], v[2]); }

static void read3(double* v) {
  for (int j = 0; j < 3; ++j) v[j] = num();
}

/* One of LittleCMS's colour-space conversions on M triples (Lab conversions take a white first). */
static int colourSpace(const char* cmd) {
  cmsCIEXYZ white, xyz;
  cmsCIELab lab;
  cmsCIELCh lch;
  cmsCIExyY xyy;
  double w[3], v[3], r[3];
  int withWhite = !strcmp(cmd, "xyz2lab") || !strcmp(cmd, "lab2xyz");
  if (!withWhite && strcmp(cmd, "lab2lch") && strcmp(cmd, "lch2lab") && strcmp(cmd, "xyz2xyy") && strcmp(cmd, "xyy2xyz"))
    return 0;
  if (withWhite) {
    read3(w);
    white.X = w[0], white.Y = w[1], white.Z = w[2];
  }
  for (unsigned i = 0, m = count(); i < m; ++i) {
    read3(v);
    if (!strcmp(cmd, "xyz2lab")) {
      xyz.X = v[0], xyz.Y = v[1], xyz.Z = v[2];
      cmsXYZ2Lab(&white, &lab, &xyz);
      r[0] = lab.L, r[1] = lab.a, r[2] = lab.b;
    } else if (!strcmp(cmd, "lab2xyz")) {
      lab.L = v[0], lab.a = v[1], lab.b = v[2];
      cmsLab2XYZ(&white, &xyz, &lab);
      r[0] = xyz.X, r[1] = xyz.Y, r[2] = xyz.Z;
    } else if (!strcmp(cmd, "lab2lch")) {
      lab.L = v[0], lab.a = v[1], lab.b = v[2];
      cmsLab2LCh(&lch, &lab);
      r[0] = lch.L, r[1] = lch.C, r[2] = lch.h;
    } else if (!strcmp(cmd, "lch2lab")) {
      lch.L = v[0], lch.C = v[1], lch.h = v[2];
      cmsLCh2Lab(&lab, &lch);
      r[0] = lab.L, r[1] = lab.a, r[2] = lab.b;
    } else if (!strcmp(cmd, "xyz2xyy")) {
      xyz.X = v[0], xyz.Y = v[1], xyz.Z = v[2];
      cmsXYZ2xyY(&xyy, &xyz);
      r[0] = xyy.x, r[1] = xyy.y, r[2] = xyy.Y;
    } else {
      xyy.x = v[0], xyy.y = v[1], xyy.Y = v[2];
      cmsxyY2XYZ(&xyz, &xyy);
      r[0] = xyz.X, r[1] = xyz.Y, r[2] = xyz.Z;
    }
    print3(r);
  }
  return 1;
}

static void srgb(int toXyz) {
  cmsHPROFILE rgb = cmsCreate_sRGBProfile(), xyz = cmsCreateXYZProfile();
  cmsHTRANSFORM t = toXyz ? cmsCreateTransform(rgb, TYPE_RGB_DBL, xyz, TYPE_XYZ_DBL, INTENT_RELATIVE_COLORIMETRIC, 0)
                          : cmsCreateTransform(xyz, TYPE_XYZ_DBL, rgb, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  if (!t) exit(6);
  for (unsigned i = 0, m = count(); i < m; ++i) {
    double v[3], r[3];
    read3(v);
    cmsDoTransform(t, v, r, 1);
    print3(r);
  }
  cmsDeleteTransform(t);
  cmsCloseProfile(rgb);
  cmsCloseProfile(xyz);
}

static void cam02(int inverse) {
  cmsViewingConditions vc;
  double w[3];
  read3(w);
  vc.whitePoint.X = w[0], vc.whitePoint.Y = w[1], vc.whitePoint.Z = w[2];
  vc.La = num();
  vc.Yb = num();
  vc.surround = (cmsUInt32Number)num();
  vc.D_value = num();
  cmsHANDLE model = cmsCIECAM02Init(0, &vc);
  if (!model) exit(7);
  for (unsigned i = 0, m = count(); i < m; ++i) {
    double v[3], r[3];
    read3(v);
    if (inverse) {
      cmsJCh jch = {v[0], v[1], v[2]};
      cmsCIEXYZ xyz;
      cmsCIECAM02Reverse(model, &jch, &xyz);
      r[0] = xyz.X, r[1] = xyz.Y, r[2] = xyz.Z;
    } else {
      cmsCIEXYZ xyz = {v[0], v[1], v[2]};
      cmsJCh jch;
      cmsCIECAM02Forward(model, &xyz, &jch);
      r[0] = jch.J, r[1] = jch.C, r[2] = jch.h;
    }
    print3(r);
  }
  cmsCIECAM02Done(model);
}

static cmsHPROFILE openProfile(char* path) {
  if (scanf("%1023s", path) != 1) exit(2);
  return cmsOpenProfileFromFile(path, "r");
}

static cmsTagSignature tagSig(void) {
  unsigned v;
  if (scanf("%x", &v) != 1) exit(2);
  return (cmsTagSignature)v;
}

static void generateParametric(void) {
  char path[1024];
  if (scanf("%1023s", path) != 1) exit(2);
  int type = (int)num();
  unsigned n = count();
  double p[10] = {0};
  for (unsigned i = 0; i < n && i < 10; ++i) p[i] = num();
  cmsToneCurve* c = cmsBuildParametricToneCurve(0, type, p);
  cmsToneCurve* curves[3] = {c, c, c};
  cmsCIExyY white = {0.3457, 0.3585, 1.0};
  cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
  cmsHPROFILE h = cmsCreateRGBProfile(&white, &primaries, curves);
  if (!h || !cmsSaveProfileToFile(h, path)) exit(8);
  cmsCloseProfile(h);
  cmsFreeToneCurve(c);
  printf("ok\n");
}

/* A smooth function of the inputs for CLUT nodes. */
static cmsInt32Number smooth(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
  unsigned n = *(unsigned*)cargo, k;
  double sum = 0;
  for (k = 0; k < n; ++k) sum += in[k] / 65535.0;
  for (k = 0; k < 3 || k < n; ++k) {
    double v = 0.5 + 0.45 * (k % 2 ? -1 : 1) * (in[k % n] / 65535.0 - 0.5) + 0.04 * (sum / n - 0.5) * (k + 1) * 0.3;
    if (v < 0) v = 0;
    if (v > 1) v = 1;
    out[k] = (cmsUInt16Number)(v * 65535.0 + 0.5);
  }
  return 1;
}

static cmsStage* curveSet(unsigned n, int seed) {
  cmsToneCurve* c[16] = {0};
  unsigned k;
  for (k = 0; k < n; ++k) {
    int which = (int)(k + (unsigned)seed) % 3;
    if (which == 0) {
      double g[1] = {1.0 + 0.3 * k};
      c[k] = cmsBuildParametricToneCurve(0, 1, g);
    } else if (which == 1) {
      double p4[7] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045, 0, 0};
      c[k] = cmsBuildParametricToneCurve(0, 4, p4);
    } else {
      cmsUInt16Number t[40];
      for (unsigned j = 0; j < 40; ++j) {
        double x = j / 39.0;
        t[j] = (cmsUInt16Number)(65535.0 * (x * x * (3 - 2 * x)) + 0.5);
      }
      c[k] = cmsBuildTabulatedToneCurve16(0, 40, t);
    }
  }
  cmsStage* s = cmsStageAllocToneCurves(0, n, c);
  for (k = 0; k < n; ++k) cmsFreeToneCurve(c[k]);
  return s;
}

static cmsStage* matrix3(void) {
  static const double m[9] = {0.9, 0.05, 0.02, 0.03, 0.85, 0.1, 0.01, 0.07, 0.92};
  static const double o[3] = {0.01, -0.02, 0.03};
  return cmsStageAllocMatrix(0, 3, 3, m, o);
}

static void generateLut(void) {
  char path[1024];
  if (scanf("%1023s", path) != 1) exit(2);
  unsigned in = count(), three = 3;
  cmsUInt32Number grid3[3] = {9, 7, 5}, grid4[4] = {5, 4, 3, 6}, back[3] = {7, 9, 6};
  cmsHPROFILE h = cmsCreateProfilePlaceholder(0);
  cmsSetProfileVersion(h, 4.3);
  cmsSetDeviceClass(h, in == 4 ? cmsSigOutputClass : cmsSigInputClass);
  cmsSetColorSpace(h, in == 4 ? cmsSigCmykData : cmsSigRgbData);
  cmsSetPCS(h, cmsSigLabData);
  cmsPipeline* a2b = cmsPipelineAlloc(0, in, 3);
  cmsStage* clut = cmsStageAllocCLut16bitGranular(0, in == 4 ? grid4 : grid3, in, 3, NULL);
  cmsStageSampleCLut16bit(clut, smooth, &in, 0);
  cmsPipelineInsertStage(a2b, cmsAT_END, curveSet(in, 0));
  cmsPipelineInsertStage(a2b, cmsAT_END, clut);
  cmsPipelineInsertStage(a2b, cmsAT_END, curveSet(3, 1));
  cmsPipelineInsertStage(a2b, cmsAT_END, matrix3());
  cmsPipelineInsertStage(a2b, cmsAT_END, curveSet(3, 2));
  cmsPipeline* b2a = cmsPipelineAlloc(0, 3, in);
  cmsStage* clut2 = cmsStageAllocCLut16bitGranular(0, back, 3, in, NULL);
  cmsStageSampleCLut16bit(clut2, smooth, &three, 0);
  cmsPipelineInsertStage(b2a, cmsAT_END, curveSet(3, 2));
  cmsPipelineInsertStage(b2a, cmsAT_END, matrix3());
  cmsPipelineInsertStage(b2a, cmsAT_END, curveSet(3, 0));
  cmsPipelineInsertStage(b2a, cmsAT_END, clut2);
  cmsPipelineInsertStage(b2a, cmsAT_END, curveSet(in, 1));
  if (!cmsWriteTag(h, cmsSigAToB0Tag, a2b) || !cmsWriteTag(h, cmsSigBToA0Tag, b2a) ||
      !cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ()) || !cmsSaveProfileToFile(h, path))
    exit(9);
  cmsPipelineFree(a2b);
  cmsPipelineFree(b2a);
  cmsCloseProfile(h);
  printf("ok\n");
}

static void profileCommand(const char* cmd) {
  char path[1024];
  cmsHPROFILE h = openProfile(path);
  if (!strcmp(cmd, "tags")) {
    if (!h) {
      printf("count -1\n");
      return;
    }
    cmsInt32Number n = cmsGetTagCount(h);
    printf("count %d\n", (int)n);
    for (cmsInt32Number i = 0; i < n; ++i) {
      cmsTagSignature sig = cmsGetTagSignature(h, (cmsUInt32Number)i);
      cmsUInt32Number size = cmsReadRawTag(h, sig, NULL, 0);
      unsigned char* b = take(size, 1);
      cmsReadRawTag(h, sig, b, size);
      printf("%08x %u ", (unsigned)sig, (unsigned)size);
      for (cmsUInt32Number k = 0; k < size; ++k) printf("%02x", b[k]);
      printf("\n");
      free(b);
    }
    cmsCloseProfile(h);
    return;
  }
  cmsTagSignature sig = tagSig();
  void* tag = h ? cmsReadTag(h, sig) : NULL;
  if (!strcmp(cmd, "text")) {
    char text[1024] = "";
    if (tag && cmsMLUgetASCII(tag, "en", "US", text, sizeof text) > 0)
      printf("text %s\n", text);
    else
      printf("none\n");
  } else if (!strcmp(cmd, "xyz")) {
    const cmsCIEXYZ* v = tag;
    if (v)
      printf("%.17g %.17g %.17g\n", v->X, v->Y, v->Z);
    else
      printf("none\n");
  } else if (!strcmp(cmd, "trc")) {
    unsigned m = count();
    for (unsigned i = 0; i < m; ++i) {
      float x = (float)num();
      if (tag)
        printf("%.9g\n", (double)cmsEvalToneCurveFloat(tag, x));
      else
        printf("none\n");
    }
  } else {
    cmsPipeline* p = tag;
    unsigned in = p ? cmsPipelineInputChannels(p) : 0, out = p ? cmsPipelineOutputChannels(p) : 0;
    unsigned m = count();
    float x[64], y[64];
    if (in > 64 || out > 64) exit(4);
    for (unsigned i = 0; i < m; ++i) {
      unsigned width = (unsigned)num();
      for (unsigned j = 0; j < width; ++j) x[j < 64 ? j : 63] = (float)num();
      if (!p || width != in) {
        printf("none\n");
        continue;
      }
      cmsPipelineEvalFloat(x, y, p);
      for (unsigned j = 0; j < out; ++j) printf("%.9g%c", (double)y[j], j + 1 < out ? ' ' : '\n');
    }
  }
  if (h) cmsCloseProfile(h);
}

int main(void) {
  char cmd[32];
  while (scanf("%31s", cmd) == 1) {
    if (colourSpace(cmd)) {
    } else if (!strcmp(cmd, "genpara")) {
      generateParametric();
    } else if (!strcmp(cmd, "genlut")) {
      generateLut();
    } else if (!strcmp(cmd, "tags") || !strcmp(cmd, "pipe") || !strcmp(cmd, "trc") || !strcmp(cmd, "xyz") ||
               !strcmp(cmd, "text")) {
      profileCommand(cmd);
      fflush(stdout);
    } else if (!strcmp(cmd, "srgb2xyz") || !strcmp(cmd, "xyz2srgb")) {
      srgb(!strcmp(cmd, "srgb2xyz"));
    } else if (!strcmp(cmd, "cam02") || !strcmp(cmd, "cam02inv")) {
      cam02(!strcmp(cmd, "cam02inv"));
    } else if (!strcmp(cmd, "curve")) {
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
