// Functor networks: building the tree of functors and lists from markup, preparing their counts and
// working stores bottom-up, resolving Calls, and evaluating. The network is one engine object whose
// payload points at the tree; the tree's nodes sit in one array in document order, so a Call's target
// and the entry list are indices and a copy of the array refers to its own nodes without relinking.
#include <cstring>
#include <new>
#include <string>
#include <algorithm>
#include <vector>

#include "color/cmm_elements.h"
#include "color/wcs/cmm_functor.h"
#include "color/wcs/cmm_xml.h"

namespace {

enum Role : int32_t { kFunctorNode, kSerial, kParallel, kDistribute };

bool failedNow(cmmHandle* ctx) { return cmmErrorPending(ctx) && cmmLastError(ctx) != 0; }

}  // namespace

struct cmmFunctor {
  int32_t role = kFunctorNode;
  int32_t parent = -1;               // the nearest enclosing functor or list
  std::vector<int32_t> children;     // functors and lists inside, through plain nodes too
  std::vector<int32_t> items;        // element children that are functors or lists
  std::string name, functorId, infoText;
  bool hasFunctorId = false;
  cmmHandle element{};               // the kind's engine element, owned
  int32_t target = -1;               // a Call's functor
  bool hasElement = false;
  bool isValue = false;
  int32_t curveChannels = 0, curveSize = 0;
  uint32_t inputs = 0, outputs = 0;
  uint32_t elementInputs = 0, elementOutputs = 0;
  std::vector<float> store;    // a functor's arguments, a serial list's working vector
  std::vector<float> scratch;  // outputs before they are copied out
  std::vector<float> cache;    // constant outputs (a Value's constants from the start)
  bool cached = false;
  int32_t depth = 0;
  int64_t work = 0;
};

namespace {

struct Net {
  std::vector<cmmFunctor> nodes;  // node 0 is the root
  std::vector<int32_t> directory;  // Call targets: the entry list's Functor and ObjectList children
  int32_t entry = -1;
  bool ready = false;  // prepared completely: a network whose build failed is never evaluated
  int64_t floats = 0;  // working vectors of all nodes
  cmmHandle markup{};
};

struct NetworkPayload {
  cmmElementHead head;
  Net* net;
};

void networkRebase(cmmHandle*, cmmHandle* h);
void networkDestroy(cmmHandle* ctx, cmmHandle* h);
void networkCopy(cmmHandle* ctx, cmmHandle* source, cmmHandle* copy);
void evalRoot(cmmHandle* ctx, cmmHandle* element, void* pass, uint32_t n, const float* x, uint32_t m, float* y);

NetworkPayload* payloadOf(cmmHandle* h) {
  if (!h || h->tag != CMM_OBJ_FUNCTOR || !h->payload) return nullptr;
  return static_cast<NetworkPayload*>(h->payload);
}

void releaseNet(cmmHandle* ctx, Net* net) {
  if (!net) return;
  for (cmmFunctor& f : net->nodes) cmmHandleRelease(ctx, &f.element);
  cmmHandleRelease(ctx, &net->markup);
  delete net;
}

void networkRebase(cmmHandle*, cmmHandle* h) {
  auto* p = static_cast<NetworkPayload*>(h->payload);
  p->head.ops = {networkDestroy, networkCopy, nullptr, nullptr, nullptr, networkRebase};
  auto* slots = static_cast<void**>(h->header);
  slots[CMM_SLOT_OPS] = &p->head.ops;
  slots[CMM_SLOT_ELEMENT] = &p->head.element;
}

void networkDestroy(cmmHandle* ctx, cmmHandle* h) {
  auto* p = static_cast<NetworkPayload*>(h->payload);
  releaseNet(ctx, p->net);
  p->net = nullptr;
}

void networkCopy(cmmHandle* ctx, cmmHandle* source, cmmHandle* copy) {
  auto* from = static_cast<NetworkPayload*>(source->payload);
  auto* to = static_cast<NetworkPayload*>(copy->payload);
  to->net = nullptr;
  if (!from->net) return;
  Net* net = nullptr;
  try {
    net = new Net(*from->net);
  } catch (const std::bad_alloc&) {
    cmmRaise(ctx, CMM_ERR_NOMEM);
    return;
  }
  // The copied words still name the source's blocks: each is replaced by a deep copy of its own, and
  // until then the copy must not release what it does not own.
  for (cmmFunctor& f : net->nodes) f.element = cmmHandle{};
  net->markup = cmmHandle{};
  to->net = net;
  for (size_t i = 0; i < net->nodes.size(); ++i) {
    if (!from->net->nodes[i].element.alloc) continue;
    cmmHandleClone(ctx, &from->net->nodes[i].element, &net->nodes[i].element);
    if (failedNow(ctx)) return;
  }
  if (from->net->markup.alloc) {
    cmmXmlNodeClone(ctx, &from->net->markup, &net->markup);
    if (failedNow(ctx)) return;
    cmmXmlSetParent(ctx, &net->markup, nullptr, 1);
  }
}

// Building the tree.

bool nameIs(cmmHandle* ctx, cmmHandle* node, const char* name) {
  const size_t n = std::strlen(name);
  return size_t(cmmXmlNameLength(ctx, node)) == n && std::memcmp(cmmXmlName(ctx, node), name, n) == 0;
}

bool attrText(cmmHandle* ctx, cmmHandle* node, const char* name, std::string* out) {
  cmmHandle* a = cmmXmlFindAttribute(ctx, node, name);
  if (!a) return false;
  const char* v = cmmXmlValue(ctx, a);
  out->assign(v ? v : "", v ? size_t(cmmXmlValueLength(ctx, a)) : 0);
  return true;
}

// The role of an element: -1 for a plain node.
int32_t classify(cmmHandle* ctx, cmmHandle* node) {
  if (cmmXmlKind(ctx, node) != CMM_XML_ELEMENT) return -1;
  if (nameIs(ctx, node, "Functor") || nameIs(ctx, node, "Linear")) return kFunctorNode;
  if (nameIs(ctx, node, "Serial")) return kSerial;
  if (nameIs(ctx, node, "Parallel")) return kParallel;
  if (nameIs(ctx, node, "Distribute")) return kDistribute;
  if (nameIs(ctx, node, "ObjectList")) {
    std::string type;
    if (!attrText(ctx, node, "Type", &type)) return -1;
    if (type == "1") return kSerial;
    if (type == "2") return kParallel;
    if (type == "3") return kDistribute;
  }
  return -1;
}

struct Builder {
  cmmHandle* ctx;
  Net* net;
};

// Adds the node for `markup` (a functor or list, or the root) and walks its subtree. Returns its index.
int32_t addNode(Builder& b, cmmHandle* markup, int32_t role, int32_t parent, int32_t depth);

void walkChildren(Builder& b, cmmHandle* markup, int32_t owner, bool direct, int32_t depth) {
  cmmHandle* ctx = b.ctx;
  if (depth > CMM_XML_MAX_DEPTH + 1) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  const int32_t count = cmmXmlChildCount(ctx, markup);
  for (int32_t i = 0; i < count && !failedNow(ctx); ++i) {
    cmmHandle* c = cmmXmlChild(ctx, markup, i);
    const int32_t role = classify(ctx, c);
    if (role < 0) {
      if (cmmXmlKind(ctx, c) == CMM_XML_ELEMENT) walkChildren(b, c, owner, false, depth + 1);
      continue;
    }
    const int32_t index = addNode(b, c, role, owner, depth + 1);
    if (index < 0) return;
    b.net->nodes[size_t(owner)].children.push_back(index);
    if (direct) b.net->nodes[size_t(owner)].items.push_back(index);
  }
}

int32_t addNode(Builder& b, cmmHandle* markup, int32_t role, int32_t parent, int32_t depth) {
  const int32_t index = int32_t(b.net->nodes.size());
  b.net->nodes.emplace_back();
  cmmFunctor& f = b.net->nodes.back();
  f.role = role;
  f.parent = parent;
  f.name.assign(cmmXmlName(b.ctx, markup), size_t(cmmXmlNameLength(b.ctx, markup)));
  f.hasFunctorId = attrText(b.ctx, markup, "FunctorID", &f.functorId);
  attrText(b.ctx, markup, "InfoText", &f.infoText);
  walkChildren(b, markup, index, true, depth);
  return failedNow(b.ctx) ? -1 : index;
}

// The index of the node built from `element`, searching `markup` (node k's element) from *from on;
// children are met in document order, so the search only moves forward.
int32_t nodeOf(const std::vector<cmmHandle*>& markup, const cmmHandle* element, size_t* from) {
  for (size_t k = *from; k < markup.size(); ++k)
    if (markup[k] == element) {
      *from = k + 1;
      return int32_t(k);
    }
  return -1;
}

// The entry list (the root's first child named "ObjectList" that is a list) and the Call targets: the
// element children named "Functor" or "ObjectList" that are functors or lists, of the root's first child
// named "ObjectList" (a list or not).
void findEntry(cmmHandle* ctx, Net* net, cmmHandle* root, const std::vector<cmmHandle*>& markup) {
  const int32_t count = cmmXmlChildCount(ctx, root);
  bool directoryFound = false;
  size_t from = 1;
  for (int32_t i = 0; i < count; ++i) {
    cmmHandle* c = cmmXmlChild(ctx, root, i);
    if (cmmXmlKind(ctx, c) != CMM_XML_ELEMENT || !nameIs(ctx, c, "ObjectList")) continue;
    const bool list = classify(ctx, c) >= 0;
    const int32_t index = list ? nodeOf(markup, c, &from) : -1;
    if (!directoryFound) {
      directoryFound = true;
      const int32_t m = cmmXmlChildCount(ctx, c);
      size_t at = from;
      for (int32_t j = 0; j < m; ++j) {
        cmmHandle* e = cmmXmlChild(ctx, c, j);
        if (classify(ctx, e) < 0) continue;
        const int32_t k = nodeOf(markup, e, &at);
        if (k >= 0 && (nameIs(ctx, e, "Functor") || nameIs(ctx, e, "ObjectList"))) net->directory.push_back(k);
      }
    }
    if (index >= 0 && net->entry < 0) net->entry = index;
  }
}

// Preparation.

bool isAncestor(const Net* net, int32_t a, int32_t node) {
  for (int32_t p = node; p >= 0; p = net->nodes[size_t(p)].parent)
    if (p == a) return true;
  return false;
}

int32_t resolveCall(cmmHandle* ctx, const Net* net, int32_t call) {
  const std::string& want = net->nodes[size_t(call)].infoText;
  for (int32_t d : net->directory) {
    if (net->nodes[size_t(d)].infoText != want) continue;
    // A target later in the document, or one that encloses the Call, would make evaluation recurse
    // without end (or use counts not prepared yet).
    if (d >= call || isAncestor(net, d, call)) break;
    return d;
  }
  cmmRaise(ctx, CMM_ERR_NOT_FOUND);
  return -1;
}

bool bounded(cmmHandle* ctx, int64_t value, int64_t most) {
  if (value <= most) return true;
  cmmRaise(ctx, CMM_ERR_ARGUMENT);
  return false;
}

void prepareFunctor(cmmHandle* ctx, Net* net, int32_t index, cmmHandle* markup) {
  cmmFunctor& f = net->nodes[size_t(index)];
  int64_t itemInputs = 0, itemOutputs = 0;
  for (int32_t i : f.items) {
    const cmmFunctor& it = net->nodes[size_t(i)];
    if (it.inputs > itemInputs) itemInputs = it.inputs;
    itemOutputs += it.outputs;
  }
  if (!bounded(ctx, itemOutputs, kCmmFunctorMaxStore)) return;
  cmmFunctorBuilt built{};
  const int32_t last = f.items.empty() ? -1 : int32_t(net->nodes[size_t(f.items.back())].outputs);
  const bool known = f.hasFunctorId && cmmFunctorElementBuild(ctx, f.functorId.data(), int32_t(f.functorId.size()),
                                                             markup, &f.element, last, &built);
  if (failedNow(ctx)) return;
  uint32_t kindInputs = built.inputs, kindOutputs = built.outputs;
  if (known && built.kind->id == 1) {
    f.target = resolveCall(ctx, net, index);
    if (f.target < 0) return;
    kindInputs = net->nodes[size_t(f.target)].inputs;
    kindOutputs = net->nodes[size_t(f.target)].outputs;
  }
  f.hasElement = f.element.alloc != nullptr || f.target >= 0;
  f.isValue = known && built.kind->id == 3;
  f.curveChannels = built.curveChannels;
  f.curveSize = built.curveSize;
  f.elementInputs = kindInputs;
  f.elementOutputs = kindOutputs;
  if (!f.items.empty()) {
    f.inputs = uint32_t(itemInputs);
    f.store.assign(size_t(itemOutputs), 0.0f);
  } else if (f.hasElement) {
    f.inputs = kindInputs;
  } else {
    f.inputs = known ? kindInputs : 0;
  }
  f.outputs = known ? kindOutputs : 0;
  if (f.isValue) {
    f.cache.assign(size_t(built.valueCount), 0.0f);
    std::string parameter;
    if (attrText(ctx, markup, "Parameter", &parameter))
      cmmFunctorParseParameter(parameter.data(), int32_t(parameter.size()), f.cache.data(), built.valueCount);
    f.cached = true;
  }
  size_t width = f.outputs;
  if (cmmElementIface* e = cmmElementOf(&f.element); e && e->outputs > width) width = e->outputs;
  if (width < 3) width = 3;
  f.scratch.assign(width, 0.0f);
  if (!f.isValue) f.cache.assign(f.outputs, 0.0f);
}

void prepareList(cmmHandle* ctx, Net* net, int32_t index) {
  cmmFunctor& f = net->nodes[size_t(index)];
  int64_t in = 0, out = 0, widest = 0;
  if (f.role == kSerial) {
    int64_t w = 0;
    for (int32_t i : f.items) {
      const cmmFunctor& it = net->nodes[size_t(i)];
      w = it.outputs + (it.inputs < w ? w - it.inputs : 0);
      if (w > widest) widest = w;
      if (!bounded(ctx, w, kCmmFunctorMaxStore)) return;
    }
    int64_t need = 0;
    for (size_t k = f.items.size(); k-- > 0;) {
      const cmmFunctor& it = net->nodes[size_t(f.items[k])];
      need = it.inputs + (it.outputs < need ? need - it.outputs : 0);
      if (need > widest) widest = need;
      if (!bounded(ctx, need, kCmmFunctorMaxStore)) return;
    }
    in = need;
    out = w;
    // The root hands its entry list 3 values whatever the list's own counts.
    if (widest < 3) widest = 3;
    f.store.assign(size_t(widest), 0.0f);
  } else {
    for (int32_t i : f.items) {
      const cmmFunctor& it = net->nodes[size_t(i)];
      if (f.role == kParallel)
        in += it.inputs;
      else if (it.inputs > in)
        in = it.inputs;
      out += it.outputs;
    }
    if (!bounded(ctx, in, kCmmFunctorMaxStore) || !bounded(ctx, out, kCmmFunctorMaxStore)) return;
  }
  f.inputs = uint32_t(in);
  f.outputs = uint32_t(out);
  if (out > widest) widest = out;
  f.scratch.assign(size_t(widest > 3 ? widest : 3), 0.0f);
  f.cache.assign(size_t(out), 0.0f);
}

// `markupOf` maps node indices to their markup during the build.
void prepare(cmmHandle* ctx, Net* net, int32_t index, cmmHandle** markupOf) {
  for (int32_t c : net->nodes[size_t(index)].children) {
    prepare(ctx, net, c, markupOf);
    if (failedNow(ctx)) return;
  }
  if (index == 0) return;  // the root is set up by the build
  cmmFunctor& f = net->nodes[size_t(index)];
  if (f.role == kFunctorNode)
    prepareFunctor(ctx, net, index, markupOf[index]);
  else
    prepareList(ctx, net, index);
  if (failedNow(ctx)) return;
  cmmFunctor& g = net->nodes[size_t(index)];
  // Wide vectors nested in many lists would each hold a copy: the whole network has one budget.
  net->floats += int64_t(g.store.size() + g.scratch.size() + g.cache.size());
  if (!bounded(ctx, net->floats, kCmmFunctorMaxFloats)) return;
  int32_t depth = 0;
  int64_t work = 1;
  for (int32_t i : g.items) {
    const cmmFunctor& it = net->nodes[size_t(i)];
    if (it.depth > depth) depth = it.depth;
    work += it.work;
  }
  if (g.target >= 0) {
    const cmmFunctor& t = net->nodes[size_t(g.target)];
    if (t.depth > depth) depth = t.depth;
    work += t.work;
  }
  g.depth = depth + 1;
  g.work = work;
  // A chain of Calls may nest evaluation deeper than the markup, and Calls shared by many functors may
  // multiply the work of one colour.
  if (!bounded(ctx, g.depth, kCmmFunctorMaxDepth)) return;
  bounded(ctx, g.work, kCmmFunctorMaxWork);
}

void collectMarkup(cmmHandle* ctx, cmmHandle* markup, std::vector<cmmHandle*>* out, int32_t depth) {
  if (depth > CMM_XML_MAX_DEPTH + 1) return;
  const int32_t count = cmmXmlChildCount(ctx, markup);
  for (int32_t i = 0; i < count; ++i) {
    cmmHandle* c = cmmXmlChild(ctx, markup, i);
    if (cmmXmlKind(ctx, c) != CMM_XML_ELEMENT) continue;
    if (classify(ctx, c) >= 0) out->push_back(c);
    collectMarkup(ctx, c, out, depth + 1);
  }
}

// Evaluation.

void evalNode(cmmHandle* ctx, Net* net, int32_t index, void* pass, uint32_t n, const float* x, uint32_t m, float* y);

void copyOut(const float* from, size_t count, uint32_t m, float* y) {
  const size_t k = count < m ? count : m;
  if (k) std::memcpy(y, from, k * sizeof(float));
}

void evalFunctor(cmmHandle* ctx, Net* net, cmmFunctor& f, void* pass, uint32_t n, const float* x, uint32_t m, float* y) {
  const float* vec = x;
  size_t len = n;
  if (!f.items.empty()) {
    std::fill(f.store.begin(), f.store.end(), 0.0f);
    size_t pos = 0;
    for (int32_t i : f.items) {
      const cmmFunctor& it = net->nodes[size_t(i)];
      evalNode(ctx, net, i, pass, n < it.inputs ? n : it.inputs, x, it.outputs, f.store.data() + pos);
      if (failedNow(ctx)) return;
      pos += it.outputs;
    }
    vec = f.store.data();
    len = f.store.size();
  }
  if (!f.hasElement) return;
  if (f.curveSize > 0) {
    // The leading values redefine the curves: per point, the x of every channel, then their y.
    const size_t points = size_t(2) * size_t(f.curveChannels) * size_t(f.curveSize);
    if (len < points) {
      cmmRaise(ctx, CMM_ERR_ARGUMENT);
      return;
    }
    cmmBuffer* table = cmmCurveSetTable(ctx, &f.element);
    if (!table) return;
    auto* t = static_cast<float*>(table->data);
    const size_t w = size_t(table->channels), ch = size_t(f.curveChannels);
    // Rows of one block (the linear and gamma forms) hold only the y values: their x is the row.
    const bool xy = w >= 2 * ch;
    for (size_t r = 0; r < size_t(f.curveSize); ++r)
      for (size_t i = 0; i < ch; ++i) {
        if (xy) t[r * w + i] = vec[2 * r * ch + i];
        t[r * w + (xy ? ch : 0) + i] = vec[(2 * r + 1) * ch + i];
      }
    cmmCurveSetPrepare(ctx, &f.element);
    if (failedNow(ctx)) return;
    vec += points;
    len -= points;
  }
  std::fill(f.scratch.begin(), f.scratch.end(), 0.0f);
  if (f.target >= 0) {
    evalNode(ctx, net, f.target, pass, uint32_t(len), vec, f.outputs, f.scratch.data());
  } else if (f.element.tag == CMM_OBJ_PIPELINE) {
    // The colour-space pipelines read three values whatever they are given.
    float in3[3] = {0, 0, 0};
    for (size_t i = 0; i < 3 && i < len; ++i) in3[i] = vec[i];
    cmmElementEvaluate(ctx, &f.element, pass, 3, in3, 3, f.scratch.data());
  } else {
    cmmElementEvaluate(ctx, &f.element, pass, uint32_t(len), vec, f.outputs, f.scratch.data());
  }
  if (failedNow(ctx)) return;
  copyOut(f.scratch.data(), f.outputs, m, y);
  if (len == 0) {
    std::copy(f.scratch.begin(), f.scratch.begin() + ptrdiff_t(f.cache.size()), f.cache.begin());
    f.cached = true;
  }
}

void evalSerial(cmmHandle* ctx, Net* net, cmmFunctor& f, void* pass, uint32_t n, const float* x, uint32_t m, float* y) {
  float* s = f.store.data();
  const size_t size = f.store.size();
  std::fill(f.store.begin(), f.store.end(), 0.0f);
  size_t e = n < size ? n : size;
  if (e) std::memcpy(s, x, e * sizeof(float));
  for (int32_t idx : f.items) {
    const cmmFunctor& it = net->nodes[size_t(idx)];
    const size_t i = it.inputs, o = it.outputs < size ? it.outputs : size;
    std::fill(f.scratch.begin(), f.scratch.end(), 0.0f);
    if (i >= e) {
      evalNode(ctx, net, idx, pass, uint32_t(e), s, uint32_t(o), f.scratch.data());
      if (failedNow(ctx)) return;
      std::memcpy(s, f.scratch.data(), o * sizeof(float));
      e = o;
    } else {
      evalNode(ctx, net, idx, pass, uint32_t(i), s, uint32_t(o), f.scratch.data());
      if (failedNow(ctx)) return;
      // The values the item did not consume follow its results, as far as the store reaches.
      size_t rest = e - i;
      if (o + rest > size) rest = size - o;
      if (rest) std::memmove(s + o, s + i, rest * sizeof(float));
      std::memcpy(s, f.scratch.data(), o * sizeof(float));
      e = o + rest;
    }
  }
  copyOut(s, e, m, y);
  if (n == 0) {
    std::fill(f.cache.begin(), f.cache.end(), 0.0f);
    copyOut(s, e, uint32_t(f.cache.size()), f.cache.data());
    f.cached = true;
  }
}

void evalSpread(cmmHandle* ctx, Net* net, cmmFunctor& f, void* pass, uint32_t n, const float* x, uint32_t m, float* y) {
  std::fill(f.scratch.begin(), f.scratch.end(), 0.0f);
  size_t in = 0, out = 0;
  for (int32_t idx : f.items) {
    const cmmFunctor& it = net->nodes[size_t(idx)];
    size_t count = it.inputs;
    const float* from = x;
    if (f.role == kParallel) {
      from = x + (in < n ? in : n);
      const size_t left = in < n ? n - in : 0;
      if (count > left) count = left;
      in += it.inputs;
    } else if (count > n) {
      count = n;
    }
    evalNode(ctx, net, idx, pass, uint32_t(count), from, it.outputs, f.scratch.data() + out);
    if (failedNow(ctx)) return;
    out += it.outputs;
  }
  copyOut(f.scratch.data(), f.outputs, m, y);
  if (n == 0 && f.role == kParallel) {
    copyOut(f.scratch.data(), f.outputs, uint32_t(f.cache.size()), f.cache.data());
    f.cached = true;
  }
}

void evalNode(cmmHandle* ctx, Net* net, int32_t index, void* pass, uint32_t n, const float* x, uint32_t m, float* y) {
  cmmFunctor& f = net->nodes[size_t(index)];
  if (f.cached) {
    copyOut(f.cache.data(), f.cache.size(), m, y);
    return;
  }
  switch (f.role) {
    case kFunctorNode:
      evalFunctor(ctx, net, f, pass, n, x, m, y);
      break;
    case kSerial:
      evalSerial(ctx, net, f, pass, n, x, m, y);
      break;
    default:
      evalSpread(ctx, net, f, pass, n, x, m, y);
      break;
  }
}

void evalRoot(cmmHandle* ctx, cmmHandle* element, void* pass, uint32_t n, const float* x, uint32_t m, float* y) {
  NetworkPayload* p = payloadOf(element);
  if (!p || !p->net || !p->net->ready || p->net->entry < 0) return;
  cmmClearError(ctx);
  float in[3] = {0, 0, 0}, plain[3], out[3] = {0, 0, 0};
  for (uint32_t i = 0; i < 3 && i < n; ++i) in[i] = x[i];
  cmmDecodeLab(ctx, in, plain, nullptr);
  evalNode(ctx, p->net, p->net->entry, pass, 3, plain, 3, out);
  if (failedNow(ctx)) return;
  float encoded[3];
  cmmEncodeLab(ctx, out, encoded, nullptr);
  for (uint32_t i = 0; i < 3 && i < m; ++i) y[i] = encoded[i];
}

}  // namespace

void cmmFunctorNetworkBuild(cmmHandle* ctx, cmmHandle* network, cmmHandle* source) noexcept {
  cmmClearError(ctx);
  cmmHandleInit(ctx, network, CMM_OBJ_FUNCTOR);
  auto* p = static_cast<NetworkPayload*>(cmmHandleAlloc(ctx, network, sizeof(NetworkPayload)));
  if (!p) return;
  p->head.element = {3, 3, evalRoot, nullptr, nullptr};
  networkRebase(ctx, network);
  if (!cmmXmlNodeOf(source)) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  try {
    p->net = new Net;
    Net* net = p->net;
    cmmXmlNodeClone(ctx, source, &net->markup);
    if (failedNow(ctx)) return;
    cmmXmlSetParent(ctx, &net->markup, nullptr, 1);
    Builder b{ctx, net};
    net->nodes.emplace_back();
    net->nodes[0].name.assign(cmmXmlName(ctx, source), size_t(cmmXmlNameLength(ctx, source)));
    walkChildren(b, source, 0, true, 1);
    if (failedNow(ctx)) return;
    std::vector<cmmHandle*> markup{source};
    collectMarkup(ctx, source, &markup, 1);
    if (markup.size() != net->nodes.size()) {
      cmmRaise(ctx, CMM_ERR_ARGUMENT);
      return;
    }
    findEntry(ctx, net, source, markup);
    prepare(ctx, net, 0, markup.data());
    if (failedNow(ctx)) return;
    cmmFunctor& root = net->nodes[0];
    root.inputs = root.outputs = 3;
    root.target = net->entry;
    // A root without an entry list has nothing to evaluate.
    if (net->entry < 0)
      cmmRaise(ctx, CMM_ERR_NOT_FOUND);
    else
      net->ready = true;
  } catch (const std::bad_alloc&) {
    cmmRaise(ctx, CMM_ERR_NOMEM);
  }
}

cmmFunctor* cmmFunctorFindValue(cmmHandle*, cmmHandle* network, const char* name) noexcept {
  NetworkPayload* p = payloadOf(network);
  if (!p || !p->net || !p->net->ready || !name) return nullptr;
  for (int32_t d : p->net->directory) {
    cmmFunctor& f = p->net->nodes[size_t(d)];
    if (f.name == "Functor" && f.hasFunctorId && f.functorId == "Value" && f.infoText == name) return &f;
  }
  return nullptr;
}

float* cmmFunctorStore(cmmFunctor* functor, int32_t* count) noexcept {
  if (!functor) {
    if (count) *count = 0;
    return nullptr;
  }
  if (count) *count = int32_t(functor->cache.size());
  return functor->cache.data();
}

cmmHandle* cmmFunctorNetworkMarkup(cmmHandle* network) noexcept {
  NetworkPayload* p = payloadOf(network);
  return p && p->net && p->net->markup.alloc ? &p->net->markup : nullptr;
}

namespace {

int32_t nodeAt(cmmHandle* network, const int32_t* path, int32_t depth) {
  NetworkPayload* p = payloadOf(network);
  if (!p || !p->net || !p->net->ready || p->net->entry < 0) return -1;
  int32_t at = p->net->entry;
  for (int32_t k = 0; k < depth; ++k) {
    const cmmFunctor& f = p->net->nodes[size_t(at)];
    if (path[k] < 0 || size_t(path[k]) >= f.items.size()) return -1;
    at = f.items[size_t(path[k])];
  }
  return at;
}

}  // namespace

bool cmmFunctorCounts(cmmHandle* network, const int32_t* path, int32_t depth, uint32_t* inputs,
                      uint32_t* outputs) noexcept {
  const int32_t at = nodeAt(network, path, depth);
  if (at < 0) return false;
  const cmmFunctor& f = payloadOf(network)->net->nodes[size_t(at)];
  *inputs = f.inputs;
  *outputs = f.outputs;
  return true;
}

void cmmFunctorEvalAt(cmmHandle* ctx, cmmHandle* network, const int32_t* path, int32_t depth, uint32_t n,
                      const float* x, uint32_t m, float* y) noexcept {
  const int32_t at = nodeAt(network, path, depth);
  if (at < 0) return;
  cmmClearError(ctx);
  evalNode(ctx, payloadOf(network)->net, at, nullptr, n, x, m, y);
}
