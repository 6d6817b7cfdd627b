// CIECAM02 (CIE 159:2004) in its cartesian form J, a_C, b_C ('Jab '), between encoded XYZ (Y = 100 is 127.5)
// and encoded Jab (J × 2.55, a_C + 128, b_C + 128), under a viewing condition. Arithmetic in double.
#pragma once

#include "color/cmm_runtime.h"

// The viewing condition, the evaluators' parameter block.
struct cmmCam02Viewing {
  float white[3];     // adopted white, encoded XYZ
  float adapting;     // adapting luminance L_A, cd/m²
  float surround;     // at least 0.2 average, above 0 dim, else dark
  float adaptation;   // degree of adaptation D; negative: computed from L_A and the surround
  float background;   // background Y_b on the 0..100 scale of the decoded white; negative: Y_w / 5
};
static_assert(sizeof(cmmCam02Viewing) == 28);

// The constants derived from a viewing condition, in this order.
struct cmmCam02Block {
  double xw, yw, zw;         // decoded white
  double la, s, d, yb;       // as used: D and Y_b computed where asked
  double c, f, nc;           // surround
  double rw, gw, bw;         // CAT02 of the white
  double k, fl, n, nbb, ncb, z;
  double rcw, gcw, bcw;      // adapted white
  double raw, gaw, baw;      // compressed white responses
  double aw;
  double p;                  // (1.64 − 0.29^n)^0.73
  double cos2, sin2;         // of 2 radians, for the hue eccentricity
  double q;                  // (50000/13 / 4 × N_c × N_cb)^0.9 × P
  double cz;
  double kk;                 // 5,750,000 × N_c × N_cb / 13
  double dr, dg, db;         // adaptation factors
  double nbbOverAw;
};
static_assert(sizeof(cmmCam02Block) == 36 * sizeof(double));

// Null parameters give the default viewing condition: D50, L_A 63.66, average, D computed, Y_b 20.
extern const cmmCam02Viewing kCmmCam02Default;

void cmmCam02Setup(const void* params, cmmCam02Block* block) noexcept;

// Evaluators: params is a cmmCam02Viewing or null.
void cmmCam02Forward(cmmHandle* ctx, const float* in, float* out, void* params) noexcept;
void cmmCam02Inverse(cmmHandle* ctx, const float* in, float* out, void* params) noexcept;
// The same on constants derived once (an element keeps its block; the results are the same).
void cmmCam02ForwardBlock(const cmmCam02Block* block, const float* in, float* out) noexcept;
void cmmCam02InverseBlock(const cmmCam02Block* block, const float* in, float* out) noexcept;

// Building blocks: 3-vector matrix products and the response compression of one channel.
void cmmCat02(const double* in, double* out) noexcept;
void cmmCat02Inverse(const double* in, double* out) noexcept;
void cmmCat02ToHpe(const double* in, double* out) noexcept;   // M_HPE · M_CAT02⁻¹
void cmmHpeToCat02(const double* in, double* out) noexcept;   // M_CAT02 · M_HPE⁻¹
double cmmCam02Compress(double fl, double x) noexcept;
double cmmCam02Expand(double fl, double y) noexcept;
