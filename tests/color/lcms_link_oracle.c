/* LittleCMS transforms as an oracle for the colour engine's worlds, run as a program by the tests of both
 * widths. Reads commands from standard input and writes one line per point:
 *   xform INTENT FLAGS N p[N] M x[M*in]   a float transform through N profiles (paths without blanks, or
 *                                          "*srgb" and "*lab" for LittleCMS's built-in sRGB and D50 Lab
 *                                          profiles), LittleCMS's float scales (RGB and gray 0..1, CMYK
 *                                          0..100, Lab as L*, a*, b*); "none" when it does not build
 *   link PATH N p[N]                       a device link of the N profiles written to PATH, relative
 *                                          colorimetric, version 4.3
 */
#include <lcms2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static cmsHPROFILE openProfile(const char* name) {
  if (!strcmp(name, "*srgb")) return cmsCreate_sRGBProfile();
  if (!strcmp(name, "*lab")) return cmsCreateLab4Profile(NULL);
  return cmsOpenProfileFromFile(name, "r");
}

static int readProfiles(cmsHPROFILE* p, unsigned* n) {
  char name[4096];
  if (scanf("%u", n) != 1 || *n < 1 || *n > 8) exit(2);
  int ok = 1;
  for (unsigned i = 0; i < *n; ++i) {
    if (scanf("%4095s", name) != 1) exit(2);
    p[i] = openProfile(name);
    if (!p[i]) ok = 0;
  }
  return ok;
}

static void closeProfiles(cmsHPROFILE* p, unsigned n) {
  for (unsigned i = 0; i < n; ++i)
    if (p[i]) cmsCloseProfile(p[i]);
}

static void xform(void) {
  unsigned intent, flags, n, m;
  cmsHPROFILE p[8];
  if (scanf("%u %u", &intent, &flags) != 2) exit(2);
  int ok = readProfiles(p, &n);
  if (scanf("%u", &m) != 1) exit(2);
  cmsHTRANSFORM t = NULL;
  unsigned in = 0, out = 0;
  if (ok) {
    cmsUInt32Number fin = cmsFormatterForColorspaceOfProfile(p[0], 4, TRUE);
    cmsUInt32Number fout =
        cmsFormatterForColorspaceOfProfile(p[n - 1], 4, TRUE);
    if (n == 1 || cmsGetDeviceClass(p[n - 1]) == cmsSigLinkClass)
      fout = cmsFormatterForPCSOfProfile(p[n - 1], 4, TRUE);
    in = T_CHANNELS(fin);
    out = T_CHANNELS(fout);
    cmsUInt32Number intents[8];
    cmsBool bpc[8];
    cmsFloat64Number adaptation[8];
    for (unsigned i = 0; i < n; ++i) {
      intents[i] = intent;
      bpc[i] = (flags & cmsFLAGS_BLACKPOINTCOMPENSATION) != 0;
      adaptation[i] = 1.0;
    }
    t = cmsCreateExtendedTransform(0, n, p, bpc, intents, adaptation, NULL, 0, fin, fout,
                                   flags | cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
  }
  for (unsigned k = 0; k < m; ++k) {
    float x[16], y[16];
    for (unsigned j = 0; j < (in ? in : 1); ++j)
      if (scanf("%f", &x[j]) != 1) exit(2);
    if (!t) {
      printf("none\n");
      continue;
    }
    cmsDoTransform(t, x, y, 1);
    for (unsigned j = 0; j < out; ++j) printf("%.9g%c", (double)y[j], j + 1 < out ? ' ' : '\n');
  }
  if (t) cmsDeleteTransform(t);
  closeProfiles(p, n);
}

static void makeLink(void) {
  char path[4096];
  unsigned n;
  cmsHPROFILE p[8];
  if (scanf("%4095s", path) != 1) exit(2);
  int ok = readProfiles(p, &n);
  cmsHTRANSFORM t = NULL;
  if (ok) {
    cmsUInt32Number fin = cmsFormatterForColorspaceOfProfile(p[0], 2, FALSE);
    cmsUInt32Number fout = cmsFormatterForColorspaceOfProfile(p[n - 1], 2, FALSE);
    cmsUInt32Number intents[8];
    cmsBool bpc[8];
    cmsFloat64Number adaptation[8];
    for (unsigned i = 0; i < n; ++i) {
      intents[i] = INTENT_RELATIVE_COLORIMETRIC;
      bpc[i] = FALSE;
      adaptation[i] = 1.0;
    }
    t = cmsCreateExtendedTransform(0, n, p, bpc, intents, adaptation, NULL, 0, fin, fout, cmsFLAGS_HIGHRESPRECALC);
  }
  cmsHPROFILE l = t ? cmsTransform2DeviceLink(t, 4.3, 0) : NULL;
  printf("%s\n", l && cmsSaveProfileToFile(l, path) ? "ok" : "none");
  if (l) cmsCloseProfile(l);
  if (t) cmsDeleteTransform(t);
  closeProfiles(p, n);
}

int main(void) {
  char cmd[32];
  while (scanf("%31s", cmd) == 1) {
    if (!strcmp(cmd, "xform")) {
      xform();
    } else if (!strcmp(cmd, "link")) {
      makeLink();
    } else {
      fprintf(stderr, "lcms_link_oracle: unknown command %s\n", cmd);
      return 1;
    }
    fflush(stdout);
  }
  return 0;
}
