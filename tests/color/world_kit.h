// Shared pieces of the colour world tests: hand-made profiles, a world built step by step in a link
// state, the kinds of the elements a step appended, and the LittleCMS transform oracle.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "color/cmm_black_elements.h"
#include "color/cmm_elements.h"
#include "color/cmm_fit.h"
#include "color/cmm_link_tags.h"
#include "color/cmm_profile.h"
#include "color/cmm_spaces.h"
#include "color/cmm_steps.h"
#include "color/cmm_tag_elements.h"
#include "color/wcs/cmm_media.h"
#include "tests/color/color_kit.h"
#include "tests/color/profile_kit.h"

namespace wtest {

using ptest::be16;
using ptest::be32;
using ptest::Bytes;

// Writes ICC tags and whole profiles as big-endian bytes, turns the elements of a pipeline into
// readable names, and carries samples to and from LittleCMS. The tag builders feed profileBytes,
// which wraps their output in a header. kinds walks a pipeline and asks kindOf for each name,
// which in turn looks function elements up in the map from functionNames. For a comparison, toLcms
// scales the inputs, linkOracle runs the external program on them, and fromLcms brings its answers
// back to the engine's 0..255 scale.
inline Bytes curvGamma(double gamma) {
  Bytes b;
  be32(b, cmmSig("curv"));
  be32(b, 0);
  // A count of one makes the single entry a gamma in 8.8 fixed point: 2.2 gives round(563.2) =
  // 563, read back as about 2.199.
  be32(b, 1);
  be16(b, uint16_t(std::lround(gamma * 256)));
  return b;
}

// The number of entries decides the meaning in the ICC format: none is the identity, and a single
// one is read as an 8.8 gamma, so a real table needs at least two.
inline Bytes curvTable(const std::vector<uint16_t>& entries) {
  Bytes b;
  be32(b, cmmSig("curv"));
  be32(b, 0);
  be32(b, uint32_t(entries.size()));
  for (uint16_t e : entries) be16(b, e);
  return b;
}

inline Bytes xyzTag(double x, double y, double z) {
  Bytes b;
  be32(b, cmmSig("XYZ "));
  be32(b, 0);
  // Signed 15.16 fixed point: 0.4361 becomes 28580. The step through int32_t keeps negative values
  // in two's complement, so -1 is written as 0xFFFF0000.
  for (double v : {x, y, z}) be32(b, uint32_t(int32_t(std::lround(v * 65536))));
  return b;
}

// A lut8 tag with identity tables and a grid of 2 whose nodes map through `node` (values 0..1).
template <class F>
Bytes lut8(uint8_t in, uint8_t out, F node) {
  Bytes t;
  be32(t, cmmSig("mft1"));
  be32(t, 0);
  t.push_back(in);
  t.push_back(out);
  t.push_back(2);
  t.push_back(0);
  // Entries 0, 4 and 8 are the diagonal, so this is the 3x3 identity matrix in 15.16.
  for (int i = 0; i < 9; ++i) be32(t, i % 4 == 0 ? 0x10000 : 0);
  for (int c = 0; c < in; ++c)
    for (int k = 0; k < 256; ++k) t.push_back(uint8_t(k));
  for (uint32_t k = 0; k < (1u << in); ++k) {
    std::vector<double> x(in);
    // The first channel is the highest bit and so varies slowest, the node order the tag requires:
    // with three inputs, k = 4 is the node (1, 0, 0).
    for (int j = 0; j < in; ++j) x[size_t(j)] = (k >> (in - 1 - j)) & 1;
    const std::vector<double> y = node(x);
    // Results outside 0..1 are clamped before they become bytes; node must return at least out
    // values.
    for (int j = 0; j < out; ++j) t.push_back(uint8_t(std::lround(std::fmin(1, std::fmax(0, y[size_t(j)])) * 255)));
  }
  for (int c = 0; c < out; ++c)
    for (int k = 0; k < 256; ++k) t.push_back(uint8_t(k));
  return t;
}

// Every node holds 0.5, stored as round(127.5) = 128, so the output does not depend on the input.
inline Bytes lut8Flat(uint8_t in, uint8_t out) {
  return lut8(in, out, [out](const std::vector<double>&) { return std::vector<double>(out, 0.5); });
}

inline Bytes textDesc(const std::string& s) {
  Bytes b;
  be32(b, cmmSig("desc"));
  be32(b, 0);
  // The length counts the closing zero byte as well: "abc" is written as 4.
  be32(b, uint32_t(s.size() + 1));
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
  // The empty Unicode and ScriptCode parts that end the tag: 4 + 4 + 2 + 1 + 67 bytes.
  for (int i = 0; i < 78; ++i) b.push_back(0);
  return b;
}

inline Bytes mluc(const std::u16string& s) {
  Bytes b;
  be32(b, cmmSig("mluc"));
  be32(b, 0);
  be32(b, 1);
  be32(b, 12);
  b.push_back('e'), b.push_back('n'), b.push_back('U'), b.push_back('S');
  // The length is in bytes, two per UTF-16 unit, and the offset 28 counts from the start of the
  // tag: 16 bytes of header plus the one record of 12.
  be32(b, uint32_t(2 * s.size()));
  be32(b, 28);
  for (char16_t c : s) be16(b, uint16_t(c));
  return b;
}

// A profile with the given header fields and tags.
inline Bytes profileBytes(uint32_t cls, uint32_t space, uint32_t pcs, const std::vector<ptest::Tag>& tags,
                          uint32_t version = 0x04300000, uint32_t intent = 0) {
  Bytes b = ptest::makeProfile(cls, space, pcs, tags);
  // Version and intent are overwritten in place at their header offsets, so the tag offsets laid
  // out by makeProfile stay valid.
  ptest::put32(b, 8, version);
  ptest::put32(b, 64, intent);
  return b;
}

// The three columns add up to about (0.9643, 1.0, 0.8251), the D50 white, and the channels share
// one gamma, so equal RGB values stay neutral.
inline std::vector<ptest::Tag> rgbMatrixTags(double gamma = 2.2) {
  return {{cmmSig("rTRC"), curvGamma(gamma)},           {cmmSig("gTRC"), curvGamma(gamma)},
          {cmmSig("bTRC"), curvGamma(gamma)},           {cmmSig("rXYZ"), xyzTag(0.4361, 0.2225, 0.0139)},
          {cmmSig("gXYZ"), xyzTag(0.3851, 0.7169, 0.0971)}, {cmmSig("bXYZ"), xyzTag(0.1431, 0.0606, 0.7141)}};
}

// Names of the engine's evaluators, for element kinds: every one-step chain between convertible spaces
// ("XYZ >Lab ") and the engine's own adjustments.
inline std::map<const void*, std::string> functionNames() {
  std::map<const void*, std::string> names;
  for (uint32_t from : kCmmConvertibleSpaces)
    for (uint32_t to : kCmmConvertibleSpaces) {
      cmmChainStep steps[4];
      // Longer chains have no single function to name. emplace keeps the first name if two pairs
      // share a function, while the engine's own names below replace an earlier one.
      if (cmmSpaceChain(from, to, steps) == 1)
        names.emplace(reinterpret_cast<const void*>(steps[0]), ptest::sigText(from) + ">" + ptest::sigText(to));
    }
  const std::pair<cmmFunction, const char*> own[] = {
      {cmmPerceptualBlackAdd, "black+"},   {cmmPerceptualBlackRemove, "black-"},
      {cmmWhitePointScale, "white1"},      {cmmMediaWhiteScale, "white0"},
      {cmmBlackPointUnscale, "bkpt1"},     {cmmBlackPointScale, "bkpt0"},
      {cmmGrayToPcsEval, "gray>pcs"},      {cmmPcsToGrayEval, "pcs>gray"},
      {cmmLabToLegacy16, "lab>legacy"},    {cmmLabFromLegacy16, "legacy>lab"},
      {cmmKPreserveEval, "kpreserve"},     {cmmKPreserveLabEval, "kpreserve-lab"},
      {cmmKeepBlackEval, "keepblack"},     {cmmPurePrimariesEval, "pureprimaries"},
      {cmmNeutralAxisEval, "neutral"},     {cmmChannelRepeat, "repeat"}};
  for (const auto& [f, n] : own) names[reinterpret_cast<const void*>(f)] = n;
  return names;
}

// A nested pipeline is named as one word without its contents, and a function outside the map
// gives "function?". The map is built once, on the first call.
inline std::string kindOf(const cmmHandle& e) {
  static const std::map<const void*, std::string> names = functionNames();
  const cmmElementIface* el = cmmElementOf(&e);
  const std::string shape = el ? " " + std::to_string(el->inputs) + ">" + std::to_string(el->outputs) : "";
  switch (e.tag) {
    case CMM_OBJ_CURVES:
      return "curves";
    case CMM_OBJ_MATRIX:
      return "matrix";
    case CMM_OBJ_CLUT:
      return "clut";
    case CMM_OBJ_PIPELINE:
      return static_cast<const cmmPipeline*>(e.payload)->parallel ? "parallel" : "serial";
    case CMM_OBJ_CUSTOM:
      return el && el->evaluate == cmmBroadcastEvaluate ? "copy" + shape : "custom";
    case CMM_OBJ_FUNCTION: {
      const auto* f = static_cast<const cmmFunctionElement*>(e.payload);
      const auto it = names.find(reinterpret_cast<const void*>(f->function));
      return it == names.end() ? "function?" : it->second;
    }
    default:
      return "?";
  }
}

inline int32_t elementCount(const cmmHandle& pipeline) {
  return pipeline.payload ? static_cast<const cmmPipeline*>(pipeline.payload)->count : 0;
}

// The kinds of the pipeline's elements from `from` on, space separated.
inline std::string kinds(cmmHandle* ctx, cmmHandle& pipeline, int32_t from = 0) {
  // Names are joined as in "curves, matrix, clut". Passing the element count from before a step as
  // from leaves just what the step appended; a from at or past the end gives an empty string.
  std::string s;
  const int32_t n = elementCount(pipeline);
  cmmHandle* e = cmmPipelineElements(ctx, &pipeline);
  for (int32_t i = from; i < n; ++i) s += (s.empty() ? "" : ", ") + kindOf(e[i]);
  return s;
}

inline std::vector<float> evaluate(cmmHandle* ctx, cmmHandle* element, const std::vector<float>& in, uint32_t outs) {
  // The buffer has 16 floats to spare, so writes a little past outs stay inside it; the surplus is
  // cut off afterwards.
  std::vector<float> out(outs + 16);
  cmmElementEvaluate(ctx, element, nullptr, uint32_t(in.size()), in.data(), outs, out.data());
  out.resize(outs);
  return out;
}

// Runs tests/color/lcms_link_oracle.c on commands; answers its lines.
inline std::vector<std::string> linkOracle(const std::string& commands) {
  tsupport::TempDir d("tovrel_lcms_link_");
  const std::string in = d.file("commands.txt");
  // The temporary stream closes at the end of this statement, so the commands are on disk before
  // the program reads them.
  std::ofstream(in) << commands;
  int status = 0;
  const std::string text = tsupport::run(tsupport::quote(LCMS_LINK_ORACLE) + " < " + tsupport::quote(in), &status);
  EXPECT_EQ(status, 0);
  return ctest::lines(text);
}

// The engine's 0..255 scale against LittleCMS's float scale of a space.
inline double toLcms(uint32_t space, int channel, double v) {
  // Full scale 255 stands for 100 in CMYK and L*, for 2.0 in XYZ and for 1.0 in other spaces,
  // while a* and b* are only shifted: 168 becomes 40.
  if (space == CMM_SPACE_CMYK) return v / 2.55;
  if (space == CMM_SPACE_LAB) return channel == 0 ? v / 2.55 : v - 128.0;
  if (space == CMM_SPACE_XYZ) return v / 127.5;
  return v / 255.0;
}
// Has to remain the inverse of toLcms, or scaling alone would show up as a gap: an a* of -40
// returns to 88.
inline double fromLcms(uint32_t space, int channel, double v) {
  if (space == CMM_SPACE_CMYK) return v * 2.55;
  if (space == CMM_SPACE_LAB) return channel == 0 ? v * 2.55 : v + 128.0;
  if (space == CMM_SPACE_XYZ) return v * 127.5;
  return v * 255.0;
}

inline std::string debianProfile(const std::string& name) { return "/usr/share/color/icc/" + name; }

// Tests whether the file opens for reading, which lets callers pass over profiles that are not
// installed.
inline bool exists(const std::string& path) { return std::ifstream(path).good(); }

}  // namespace wtest
