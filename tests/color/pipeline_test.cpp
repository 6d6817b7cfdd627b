// Pipelines and the small elements, in one table of cases: each builds its element, evaluates one
// vector and names the answer.
#include <cmath>
#include <cstring>
#include <functional>

#include "color/cmm_elements.h"
#include "tests/color/color_kit.h"

namespace {

using ctest::Engine;

// Each output is written after the input of the same index is read, so the function also works
// when in and out are the same array, as in the evaluations below that pass v or w twice.
void plusTen(cmmHandle*, const float* in, float* out, void*) {
  for (int i = 0; i < 3; ++i) out[i] = in[i] + 10;
}
void sum3(cmmHandle*, const float* in, float* out, void*) { out[0] = in[0] + in[1] + in[2]; }
// The right-hand side is read once before the assignments run, so out may overlap in here too.
void triple(cmmHandle*, const float* in, float* out, void*) { out[0] = out[1] = out[2] = in[0]; }
void half(cmmHandle*, const float* in, float* out, void*) { out[0] = in[0] / 2; }
// The factor comes from the parameter block given at creation, so an element using this must be
// created with at least one float of parameters.
void scaleBy(cmmHandle*, const float* in, float* out, void* params) {
  const float k = *static_cast<const float*>(params);
  for (int i = 0; i < 3; ++i) out[i] = in[i] * k;
}

// Creates the element with no parameters, so f must not read its last argument. scaleBy and the
// point scales are created with a parameter block instead.
cmmHandle fn(cmmHandle* ctx, cmmFunction f, uint32_t in, uint32_t out) {
  cmmHandle h;
  cmmFunctionElementCreate(ctx, &h, f, in, out, 0, nullptr);
  return h;
}

// The elements are handed over to the pipeline: callers release the returned handle and not the
// elements. PipelineWidthsAndInsertion relies on this when it finds a's and b's own blocks inside
// the pipeline.
cmmHandle serial(cmmHandle* ctx, std::vector<cmmHandle> elements, int32_t parallel = 0) {
  cmmHandle p;
  cmmPipelineCreate(ctx, &p, parallel, 0, int32_t(elements.size()), elements.data());
  return p;
}

// Two samples of three floats: (0, 0, 0) answers 1 and (255, 255, 255) answers 2. The point
// halfway, 127.5 in each channel, is equally far from both, and the tie case expects the first.
cmmHandle nearest(cmmHandle* ctx) {
  float in[6] = {0, 0, 0, 255, 255, 255}, out[2] = {1, 2};
  const cmmBuffer bi{3, 2, CMM_TYPE_FLOAT32, 0, in}, bo{1, 2, CMM_TYPE_FLOAT32, 0, out};
  cmmHandle h;
  cmmNearestElementCreate(ctx, &h, 3, 1, 2, 0, &bi, &bo);
  return h;
}

cmmHandle broadcast(cmmHandle* ctx, uint32_t in, uint32_t out) {
  cmmHandle h;
  auto* c = static_cast<cmmCustom*>(cmmCustomElementCreate(ctx, &h, 42, in, out, 64));
  // Evaluation goes through this pointer, so it has to be set before the handle is returned for
  // use.
  c->head.element.evaluate = cmmBroadcastEvaluate;
  return h;
}

// The 12 bytes of parameters are the three floats of p.
cmmHandle point(cmmHandle* ctx, cmmFunction f, const float p[3]) {
  cmmHandle h;
  cmmFunctionElementCreate(ctx, &h, f, 3, 3, 12, p);
  return h;
}

// outCount is what the evaluation is asked for and may differ from outputs. The empty pipeline
// reports 0 and 0, yet given 1, 2, 3 and asked for four values it must answer 1, 2, 3, 0.
struct Case {
  const char* name;
  std::function<cmmHandle(cmmHandle*)> build;
  std::vector<float> in;
  uint32_t outCount;
  std::vector<float> want;
  uint32_t inputs, outputs;  // the element's interface counts
};

const float kBlack[3] = {10, 12, 8};

// In a serial case an element takes the leading values and the rest move along behind its results.
// {2, 4, 6} plus ten is {12, 14, 16}, and half changes just the first, giving {6, 14, 16}. With
// triple last, {10, 11, 12} becomes {10, 10, 10, 11, 12}. In a parallel case each element takes
// its own share: 1, 2, 3 go to plusTen and 4, 5, 6 to sum3, which gives 15.
const Case kCases[] = {
    {"empty pipeline", [](cmmHandle* c) { return serial(c, {}); }, {1, 2, 3}, 4, {1, 2, 3, 0}, 0, 0},
    {"one element", [](cmmHandle* c) { return serial(c, {fn(c, plusTen, 3, 3)}); }, {1, 2, 3}, 3, {11, 12, 13}, 3, 3},
    {"3-to-3 then 1-to-1, values pass through",
     [](cmmHandle* c) { return serial(c, {fn(c, plusTen, 3, 3), fn(c, half, 1, 1)}); }, {2, 4, 6}, 3, {6, 14, 16}, 3, 1},
    {"3-to-1 then 1-to-3 expands in place",
     [](cmmHandle* c) { return serial(c, {fn(c, sum3, 3, 1), fn(c, triple, 1, 3)}); }, {1, 2, 3}, 3, {6, 6, 6}, 3, 3},
    {"pass-through below a widening element",
     [](cmmHandle* c) { return serial(c, {fn(c, plusTen, 3, 3), fn(c, triple, 1, 3)}); }, {0, 1, 2}, 5, {10, 10, 10, 11, 12}, 3, 3},
    {"parallel halves",
     [](cmmHandle* c) { return serial(c, {fn(c, plusTen, 3, 3), fn(c, sum3, 3, 1)}, 1); }, {1, 2, 3, 4, 5, 6}, 4, {11, 12, 13, 15}, 6, 4},
    {"empty parallel fills with 0", [](cmmHandle* c) { return serial(c, {}, 1); }, {7, 8}, 3, {7, 8, 0}, 0, 0},
    {"nested pipeline",
     [](cmmHandle* c) { return serial(c, {serial(c, {fn(c, plusTen, 3, 3), fn(c, plusTen, 3, 3)}), fn(c, sum3, 3, 1)}); },
     {1, 1, 1}, 1, {63}, 3, 1},
    {"regrown past its first 16 slots",
     [](cmmHandle* c) {
       cmmHandle p = serial(c, {fn(c, half, 1, 1)});
       // Odd steps insert at the front and even ones at the end. The first value goes 0, 100, 50,
       // 150, while the other two bypass the one-value half and reach 200.
       for (int i = 0; i < 20; ++i) {
         cmmHandle e = fn(c, plusTen, 3, 3);
         cmmPipelineInsert(c, &p, i % 2 ? 0 : -1, 0, 1, &e);
       }
       return p;
     },
     {0, 0, 0}, 3, {150, 200, 200}, 3, 3},  // ten in front of the half, ten behind it
    {"elements of no values", [](cmmHandle* c) { return serial(c, {broadcast(c, 0, 0), broadcast(c, 0, 0)}); }, {}, 2,
     {0, 0}, 0, 0},
    {"nearest low", [](cmmHandle* c) { return nearest(c); }, {100, 100, 100}, 1, {1}, 3, 1},
    {"nearest high", [](cmmHandle* c) { return nearest(c); }, {200, 200, 200}, 1, {2}, 3, 1},
    {"nearest tie keeps the first", [](cmmHandle* c) { return nearest(c); }, {127.5f, 127.5f, 127.5f}, 1, {1}, 3, 1},
    {"broadcast 3 to 7", [](cmmHandle* c) { return broadcast(c, 3, 7); }, {1, 2, 3}, 7, {1, 2, 3, 1, 2, 3, 1}, 3, 7},
    {"function parameters", [](cmmHandle* c) {
       // k is gone when the lambda returns, and the table evaluates later, so this case passes
       // through a copy of the parameters held by the element.
       const float k = 0.5f;
       cmmHandle h;
       cmmFunctionElementCreate(c, &h, scaleBy, 3, 3, 4, &k);
       return h;
     }, {2, 4, 8}, 3, {1, 2, 4}, 3, 3},
    {"white point of the white", [](cmmHandle* c) { return point(c, cmmWhitePointScale, kCmmPcsWhite); },
     {1, 2, 3}, 3, {1, 2, 3}, 3, 3},
    {"black point maps 0 to it", [](cmmHandle* c) { return point(c, cmmBlackPointScale, kBlack); }, {0, 0, 0}, 3,
     {10, 12, 8}, 3, 3},
    {"black point keeps the white", [](cmmHandle* c) { return point(c, cmmBlackPointScale, kBlack); },
     {kCmmPcsWhite[0], kCmmPcsWhite[1], kCmmPcsWhite[2]}, 3, {kCmmPcsWhite[0], kCmmPcsWhite[1], kCmmPcsWhite[2]}, 3, 3},
    {"black point scale then unscale",
     [](cmmHandle* c) { return serial(c, {point(c, cmmBlackPointScale, kBlack), point(c, cmmBlackPointUnscale, kBlack)}); },
     {50, 60, 70}, 3, {50, 60, 70}, 3, 3},
};

// Each case is built, checked against its interface counts, evaluated, cloned, and evaluated again
// through the clone.
TEST_F(Engine, ElementTable) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    cmmHandle h = c.build(&ctx);
    // A failed build leaves an error on the context; stopping here keeps the checks below from
    // using a handle that was not made.
    ASSERT_FALSE(pending());
    cmmElementIface* e = cmmElementOf(&h);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->inputs, c.inputs);
    EXPECT_EQ(e->outputs, c.outputs);
    // The two spare slots make out[outCount] a valid index, and -99 marks what was not written.
    // For the parallel case there are six inputs and four outputs, so eight slots, and slot 4 must
    // still hold -99.
    std::vector<float> out(std::max<size_t>(c.outCount, c.in.size()) + 2, -99.0f);
    cmmElementEvaluate(&ctx, &h, nullptr, uint32_t(c.in.size()), c.in.data(), c.outCount, out.data());
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_NEAR(out[i], c.want[i], 1e-4) << "output " << i;
    EXPECT_EQ(out[c.outCount], -99.0f) << "nothing past outCount";
    // A clone evaluates the same after the original is gone.
    cmmHandle copy;
    cmmHandleInit(&ctx, &copy, 0);
    cmmHandleClone(&ctx, &h, &copy);
    // The original goes first, so state shared with the clone without being owned by it would show
    // in the second evaluation.
    cmmHandleRelease(&ctx, &h);
    std::vector<float> again(out.size(), -99.0f);
    cmmElementEvaluate(&ctx, &copy, nullptr, uint32_t(c.in.size()), c.in.data(), c.outCount, again.data());
    // Compared exactly, unlike the table's values: the same arithmetic must give the same floats,
    // and the untouched slots are still -99 in both.
    EXPECT_EQ(again, out);
    cmmHandleRelease(&ctx, &copy);
  }
}

// width is the largest number of values carried between elements, which can exceed the pipeline's
// own inputs and outputs.
TEST_F(Engine, PipelineWidthsAndInsertion) {
  cmmHandle p = serial(&ctx, {fn(&ctx, plusTen, 3, 3), fn(&ctx, half, 1, 1)});
  EXPECT_EQ(static_cast<cmmPipeline*>(p.payload)->width, 3u);
  cmmHandleRelease(&ctx, &p);
  p = serial(&ctx, {fn(&ctx, sum3, 3, 1), fn(&ctx, triple, 1, 3)});
  EXPECT_EQ(static_cast<cmmPipeline*>(p.payload)->width, 3u);
  // A new element at the front widens what the later ones carry.
  cmmHandle front = fn(&ctx, plusTen, 3, 3);
  cmmHandleRelease(&ctx, &p);
  p = serial(&ctx, {fn(&ctx, triple, 1, 3)});
  // The pipeline takes over front, so there is no separate release for it.
  cmmPipelineInsert(&ctx, &p, 0, 0, 1, &front);
  // plusTen leaves three values; triple turns the first into three and two more travel behind it,
  // so five slots are needed.
  EXPECT_GE(static_cast<cmmPipeline*>(p.payload)->width, 5u);
  float v[5] = {1, 2, 3, 0, 0};
  // Input and output are the same array. {1, 2, 3} becomes {11, 12, 13}, then {11, 11, 11, 12,
  // 13}.
  cmmElementEvaluate(&ctx, &p, nullptr, 3, v, 5, v);
  EXPECT_EQ(std::vector<float>(v, v + 5), (std::vector<float>{11, 11, 11, 12, 13}));
  cmmHandleRelease(&ctx, &p);

  cmmPipelineCreate(&ctx, &p, 0, 0, 0, nullptr);
  std::vector<cmmHandle> many;
  for (int i = 0; i < 20; ++i) many.push_back(fn(&ctx, plusTen, 3, 3));
  // All twenty arrive in one call, so the growth has to make room for the whole group and not for
  // one more element.
  cmmPipelineInsert(&ctx, &p, -1, 0, 20, many.data());
  auto* pp = static_cast<cmmPipeline*>(p.payload);
  EXPECT_EQ(pp->capacity, 32);
  EXPECT_EQ(pp->count, 20);
  float w[3] = {0, 0, 0};
  cmmElementEvaluate(&ctx, &p, nullptr, 3, w, 3, w);
  // Twenty steps of ten; small whole numbers are exact in a float, so plain equality is enough.
  EXPECT_EQ(w[0], 200.0f);
  cmmHandleRelease(&ctx, &p);

  // Inserting at 0 keeps the order of the others; cloned insertion leaves the caller its handle.
  cmmHandle a = fn(&ctx, half, 1, 1), b = fn(&ctx, sum3, 3, 1), c = fn(&ctx, plusTen, 3, 3);
  p = serial(&ctx, {a, b});
  // The fourth argument asks for a clone, so c still belongs to this test and is released below.
  cmmPipelineInsert(&ctx, &p, 0, 1, 1, &c);
  cmmHandle* e = cmmPipelineElements(&ctx, &p);
  ASSERT_NE(e, nullptr);
  EXPECT_NE(e[0].alloc, c.alloc);
  EXPECT_EQ(e[1].alloc, a.alloc);
  EXPECT_EQ(e[2].alloc, b.alloc);
  cmmHandleRelease(&ctx, &c);
  // Read after c was released. The order is now plusTen, half, sum3, so the inputs come from the
  // front element and the outputs from the last.
  EXPECT_EQ(cmmElementOf(&p)->inputs, 3u);
  EXPECT_EQ(cmmElementOf(&p)->outputs, 1u);
  cmmHandleRelease(&ctx, &p);
  EXPECT_EQ(cmmPipelineElements(&ctx, nullptr), nullptr);
}

TEST_F(Engine, NearestSamplesFilledThroughTheirBuffers) {
  cmmHandle h;
  // With no buffers given the element makes room for three samples itself, and the test fills them
  // through cmmElementBuffer before evaluating.
  cmmNearestElementCreate(&ctx, &h, 2, 1, 3, 0, nullptr, nullptr);
  cmmBuffer* in = cmmElementBuffer(&ctx, &h, 0);
  cmmBuffer* out = cmmElementBuffer(&ctx, &h, 1);
  ASSERT_NE(in, nullptr);
  const float samples[6] = {0, 0, 100, 100, 200, 50}, answers[3] = {7, 8, 9};
  std::memcpy(in->data, samples, sizeof samples);
  std::memcpy(out->data, answers, sizeof answers);
  // The squared distances from (190, 60) are 39700 to the first sample, 9700 to the second and 200
  // to the third, so the answer is 9.
  float v[2] = {190, 60}, r = 0;
  cmmElementEvaluate(&ctx, &h, nullptr, 2, v, 1, &r);
  EXPECT_EQ(r, 9.0f);
  cmmHandleRelease(&ctx, &h);
  // A released handle and a null one both give no buffer instead of an old pointer.
  EXPECT_EQ(cmmElementBuffer(&ctx, &h, 0), nullptr);
  EXPECT_EQ(cmmElementBuffer(&ctx, nullptr, 1), nullptr);
}

}  // namespace
