// Shared pieces of the functor-network tests: markup parsed into the engine's node tree, networks built
// from it, and evaluation of a network or of one of its nodes.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "color/cmm_stream.h"
#include "color/wcs/cmm_functor.h"
#include "color/wcs/cmm_xml.h"
#include "tests/color/color_kit.h"

namespace ftest {

class Networks : public ctest::Engine {
 protected:
  void TearDown() override {
    for (cmmHandle& h : held_) cmmHandleRelease(&ctx, &h);
    held_.clear();
    ctest::Engine::TearDown();
  }
  // Parses markup and answers its first element (kept until the test ends).
  cmmHandle* element(const std::string& text) {
    held_.emplace_back();
    cmmHandle* doc = &held_.back();
    std::string bytes = text;
    cmmHandle s;
    cmmStreamOpenMemory(&ctx, &s, uint32_t(bytes.size()), bytes.data(), 0, 0);
    cmmXmlRead(&ctx, &s, doc);
    EXPECT_FALSE(cmmFailed(&ctx)) << text;
    clear();
    cmmHandleRelease(&ctx, &s);
    return cmmXmlFindChildOfKind(&ctx, doc, CMM_XML_ELEMENT, nullptr);
  }
  // Builds a network from markup into `net`; answers the error (0 on success).
  uint32_t build(const std::string& text, cmmHandle* net) {
    cmmHandle* root = element(text);
    if (!root) return ~0u;
    cmmFunctorNetworkBuild(&ctx, net, root);
    const uint32_t code = cmmFailed(&ctx) ? error() : 0;
    clear();
    return code;
  }
  // A network of one entry list (`Type`) holding `items`.
  static std::string procedure(const std::string& items, const std::string& type = "1") {
    return "<Procedure><ObjectList Type=\"" + type + "\">" + items + "</ObjectList></Procedure>";
  }
  std::vector<float> evalAt(cmmHandle* net, std::vector<int32_t> path, std::vector<float> x, uint32_t m) {
    std::vector<float> y(m, -999.0f);
    cmmFunctorEvalAt(&ctx, net, path.data(), int32_t(path.size()), uint32_t(x.size()), x.data(), m, y.data());
    return y;
  }
  // The network on plain L, a, b: encoded in, evaluated, decoded out.
  std::vector<float> evalLab(cmmHandle* net, float l, float a, float b) {
    const float plain[3] = {l, a, b};
    float in[3], out[3] = {-1, -1, -1}, back[3];
    cmmEncodeLab(&ctx, plain, in, nullptr);
    cmmElementEvaluate(&ctx, net, nullptr, 3, in, 3, out);
    cmmDecodeLab(&ctx, out, back, nullptr);
    return {back[0], back[1], back[2]};
  }

  std::deque<cmmHandle> held_;  // stable addresses: the trees point at their document handles
};

}  // namespace ftest
