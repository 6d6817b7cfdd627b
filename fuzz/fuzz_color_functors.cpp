// Functor networks and the private plug-in data from hostile markup. The input is a model document,
// optionally followed by "\n--\n" and a gamut-mapping configuration file that the document's
// configuration-file element is served from. Every network that builds is evaluated on a few colours,
// cloned, given written constants and evaluated again.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "color/cmm_runtime.h"
#include "color/cmm_stream.h"
#include "color/wcs/cmm_functor.h"
#include "color/wcs/cmm_wcs_profile.h"
#include "color/wcs/cmm_xml.h"

namespace {

struct Served {
  std::string bytes;
  static void open(cmmHandle* ctx, cmmHandle* stream, const char*, void* user) {
    auto* self = static_cast<Served*>(user);
    cmmStreamOpenMemory(ctx, stream, uint32_t(self->bytes.size()), self->bytes.data(), 0, 0);
  }
};

void reset(cmmHandle* ctx) {
  cmmContext* c = cmmContextOf(ctx);
  c->lastError = 0;
  c->errorPending = 0;
}

void exercise(cmmHandle* ctx, cmmHandle* net) {
  if (!net->alloc) return;
  const float colours[][3] = {{0, 128, 128}, {127.5f, 100, 160}, {255, 0, 255}, {-5, 300, 1e30f}};
  for (int pass = 0; pass < 2; ++pass)
    for (const auto& c : colours) {
      float out[3] = {0, 0, 0};
      cmmElementEvaluate(ctx, net, nullptr, 3, c, 3, out);
      reset(ctx);
    }
  cmmHandle copy{};
  cmmHandleClone(ctx, net, &copy);
  reset(ctx);
  for (const char* name : {"DstWhite", "SrcWhite", "DstBlack"}) {
    int32_t count = 0;
    float* store = cmmFunctorStore(cmmFunctorFindValue(ctx, copy.alloc ? &copy : net, name), &count);
    for (int32_t i = 0; i < count && i < 3; ++i) store[i] = 50.0f + float(i);
  }
  if (copy.alloc)
    for (const auto& c : colours) {
      float out[3] = {0, 0, 0};
      cmmElementEvaluate(ctx, &copy, nullptr, 3, c, 3, out);
      reset(ctx);
    }
  cmmHandleRelease(ctx, &copy);
}

// Every "Procedure" of the tree, built and exercised; depth-first, bounded by the reader's depth limit.
void procedures(cmmHandle* ctx, cmmHandle* node, int depth) {
  if (depth > CMM_XML_MAX_DEPTH + 1) return;
  const int32_t n = cmmXmlChildCount(ctx, node);
  for (int32_t i = 0; i < n; ++i) {
    cmmHandle* c = cmmXmlChild(ctx, node, i);
    if (cmmXmlKind(ctx, c) != CMM_XML_ELEMENT) continue;
    if (cmmXmlNameLength(ctx, c) == 9 && std::memcmp(cmmXmlName(ctx, c), "Procedure", 9) == 0) {
      cmmHandle net{};
      cmmFunctorNetworkBuild(ctx, &net, c);
      reset(ctx);
      exercise(ctx, &net);
      cmmHandleRelease(ctx, &net);
    }
    procedures(ctx, c, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  std::string input(reinterpret_cast<const char*>(data), size);
  Served served;
  const size_t cut = input.find("\n--\n");
  if (cut != std::string::npos) {
    served.bytes = input.substr(cut + 4);
    input.resize(cut);
  }
  cmmHandle ctx;
  cmmContextCreate(&ctx);
  if (!ctx.payload) return 0;
  // The document's own reading (device private data, inline networks).
  {
    cmmHandle s, h{};
    cmmStreamOpenMemory(&ctx, &s, uint32_t(input.size()), input.data(), 0, 0);
    cmmWcsProfileCreate(&ctx, &h, &s, nullptr);
    reset(&ctx);
    if (cmmWcsProfile* p = cmmWcsProfileOf(&h)) exercise(&ctx, &p->gamutMap.network);
    cmmHandleRelease(&ctx, &h);
    cmmHandleRelease(&ctx, &s);
  }
  // Every Procedure of the document and of the served file as a network; the document's gamut-map part
  // with its configuration file served from the input.
  cmmHandle s, doc{};
  cmmStreamOpenMemory(&ctx, &s, uint32_t(input.size()), input.data(), 0, 0);
  cmmXmlRead(&ctx, &s, &doc);
  reset(&ctx);
  procedures(&ctx, &doc, 0);
  if (cmmHandle* root = cmmXmlFindChild(&ctx, &doc, "gmm:GamutMapModel", nullptr)) {
    cmmHandle* plug = cmmXmlFindChild(&ctx, root, "gmm:PlugInGamutMapModel", nullptr);
    cmmHandle* orv = plug ? cmmXmlFindChild(&ctx, plug, "orv:ORVPlugInData", nullptr) : nullptr;
    if (orv) {
      std::vector<uint8_t> block(sizeof(cmmWcsProfile));
      auto* p = reinterpret_cast<cmmWcsProfile*>(block.data());
      cmmWcsProfileInit(p);
      p->gamutMap.stimulusSpace = cmmSig("Jab ");
      std::strcpy(p->gamutMap.mappingName, "PerceptualMapping");
      const cmmWcsConfigFiles files{"/nonexistent", Served::open, &served};
      cmmWcsPrivateGamutMapReadFrom(&ctx, orv, p, &files);
      reset(&ctx);
      exercise(&ctx, &p->gamutMap.network);
      cmmHandleRelease(&ctx, &p->gamutMap.network);
    }
  }
  cmmHandleRelease(&ctx, &doc);
  cmmHandleRelease(&ctx, &s);
  if (!served.bytes.empty()) {
    cmmHandle f, fdoc{};
    cmmStreamOpenMemory(&ctx, &f, uint32_t(served.bytes.size()), served.bytes.data(), 0, 0);
    cmmXmlRead(&ctx, &f, &fdoc);
    reset(&ctx);
    procedures(&ctx, &fdoc, 0);
    cmmHandleRelease(&ctx, &fdoc);
    cmmHandleRelease(&ctx, &f);
  }
  cmmHandleRelease(&ctx, &ctx);
  return 0;
}
