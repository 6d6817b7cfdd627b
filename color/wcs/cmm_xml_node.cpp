// The XML node object: one block per node (record, attribute handles, child handles, name, value, data),
// its interface, and the tree walks of destroy and copy. The walks keep no stack and never recurse: a
// node's position is found from its handle's address inside its parent's arrays, and the way back up is
// the parent reference, which each walk sets itself on the way down.
#include "color/wcs/cmm_xml.h"

#include <cstring>

namespace {

// Create compares the 64-bit size with this bound before narrowing it to uint32_t, which leaves
// 4096 bytes of headroom below INT32_MAX.
constexpr uint64_t kMostPayload = uint64_t(INT32_MAX) - 4096;

// Tells whether entry is the address of one of the first count handles at base. The comparison is
// done on integers because ordering pointers into different arrays is not defined, and callers
// pass handles that may lie anywhere. The remainder test rejects an address in the middle of a
// handle.
bool inside(const cmmHandle* base, int32_t count, const cmmHandle* entry) {
  if (!base || count <= 0 || !entry) return false;
  const uintptr_t b = reinterpret_cast<uintptr_t>(base), e = reinterpret_cast<uintptr_t>(entry);
  return e >= b && e < b + uintptr_t(count) * sizeof(cmmHandle) && (e - b) % sizeof(cmmHandle) == 0;
}

void clearHandle(cmmHandle* h) { *h = cmmHandle{}; }

// Must add up the same layout that cmmXmlNodeRebase lays out: struct, attribute handles, child
// handles, name, value, data. Each + 1 is a string's terminator, which the capacities leave out.
// The 64-bit parameters keep attrs + children from overflowing when both are near INT32_MAX.
uint64_t payloadBytes(int64_t name, int64_t value, int64_t attrs, int64_t children, int64_t data) {
  return sizeof(cmmXmlNode) + uint64_t(attrs + children) * sizeof(cmmHandle) + uint64_t(name) + 1 +
         uint64_t(value) + 1 + uint64_t(data);
}

// Geometric growth of the handle arrays, so that appending n entries one by one copies O(n) handles.
int32_t grown(int32_t current, int32_t wanted) {
  // The result is never below current. From 0 a wish for 1 gives 4, from 4 a wish for 5 gives 8,
  // and from 8 a wish for 20 gives 20.
  if (wanted <= current) return current;
  int64_t next = int64_t(current) * 2;
  if (next < 4) next = 4;
  if (next < wanted) next = wanted;
  // Where doubling would take the array's byte size past INT32_MAX, the exact wish is used; Create
  // may still refuse it.
  if (next > INT32_MAX / int64_t(sizeof(cmmHandle))) next = wanted;
  return int32_t(next);
}

// Attributes come before children here and in nextEntry; the copy walk needs both to agree on that
// order.
cmmHandle* firstEntry(cmmXmlNode* n) {
  if (n->attrCount > 0) return n->attributes;
  if (n->childCount > 0) return n->children;
  return nullptr;
}

// Finds the successor from the entry's address alone. With two attributes and one child the
// sequence is attributes[0], attributes[1], children[0], null. An address in neither list also
// gives null.
cmmHandle* nextEntry(cmmXmlNode* n, cmmHandle* e) {
  if (inside(n->attributes, n->attrCount, e)) {
    if (e + 1 < n->attributes + n->attrCount) return e + 1;
    return n->childCount > 0 ? n->children : nullptr;
  }
  if (inside(n->children, n->childCount, e) && e + 1 < n->children + n->childCount) return e + 1;
  return nullptr;
}

// Takes the last entry off the node's lists (children first); null when both are empty.
cmmHandle* popEntry(cmmXmlNode* n) {
  // Only the count drops; the handle's bytes stay in the slot. Destroy relies on this, as it goes
  // on using the popped slot as the current node until it releases it.
  if (n->childCount > 0) return &n->children[--n->childCount];
  if (n->attrCount > 0) return &n->attributes[--n->attrCount];
  return nullptr;
}

// A new block holding the source node's bytes; its entries still name the source's entries.
bool shallowClone(cmmHandle* ctx, const cmmHandle* source, cmmHandle* out) {
  // Built in a local so that a failed allocation leaves *out as it was.
  cmmHandle fresh;
  cmmHandleInit(ctx, &fresh, source->tag);
  void* payload = cmmHandleAlloc(ctx, &fresh, source->size);
  if (!payload) return false;
  // This also copies pointers that lead into the source's block, so the rebase has to come after
  // it. The parent reference is still the source's until the caller sets it.
  std::memcpy(payload, source->payload, source->size);
  cmmXmlNodeRebase(ctx, &fresh);
  *out = fresh;
  return true;
}

}  // namespace

// The test for a usable node: an empty handle or one of another tag gives null, and the functions
// here treat that as nothing to do or as an empty answer. The pointer goes stale once
// cmmXmlNodeReserve replaces the block.
cmmXmlNode* cmmXmlNodeOf(const cmmHandle* h) noexcept {
  if (!h || h->tag != CMM_OBJ_XMLNODE || !h->alloc || !h->payload) return nullptr;
  return static_cast<cmmXmlNode*>(h->payload);
}

// Derives the inner pointers from the block's address and the stored capacities, so the capacities
// must be set first. With attrCapacity 4 and childCapacity 2, children starts 4 handles after
// attributes and name 6 handles after. Counts, lengths and parent are left alone.
void cmmXmlNodeRebase(cmmHandle*, cmmHandle* h) noexcept {
  auto* n = static_cast<cmmXmlNode*>(h->payload);
  auto* base = static_cast<uint8_t*>(h->payload);
  n->ops = cmmObjectOps{cmmXmlNodeDestroy, cmmXmlNodeCopy, nullptr, nullptr, cmmXmlNodeWrite, cmmXmlNodeRebase};
  n->iface = &kCmmXmlNodeIface;
  n->attributes = reinterpret_cast<cmmHandle*>(base + sizeof(cmmXmlNode));
  n->children = n->attributes + n->attrCapacity;
  n->name = reinterpret_cast<char*>(n->children + n->childCapacity);
  n->value = n->name + n->nameCapacity + 1;
  n->data = n->dataSize > 0 ? reinterpret_cast<uint8_t*>(n->value + n->valueCapacity + 1) : nullptr;
  // The children's blocks never move with their parent's, so nothing below needs attaching again.
  void** slots = static_cast<void**>(h->header);
  // The slots point at fields inside this payload, so a block at a new address needs them written
  // again.
  slots[CMM_SLOT_OPS] = &n->ops;
  slots[CMM_SLOT_STREAM] = &n->iface;
}

// Nothing here releases what h held, so pass a handle that owns nothing. There is no return value:
// callers learn of failure from cmmXmlNodeOf(h) being null.
void cmmXmlNodeCreate(cmmHandle* ctx, cmmHandle* h, cmmHandle* parent, int32_t nameCapacity, int32_t valueCapacity,
                      int32_t attrCapacity, int32_t childCapacity, int32_t dataSize) noexcept {
  if (!h) return;
  cmmHandleInit(ctx, h, CMM_OBJ_XMLNODE);
  if (nameCapacity < 0 || valueCapacity < 0 || attrCapacity < 0 || childCapacity < 0 || dataSize < 0) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  const uint64_t bytes = payloadBytes(nameCapacity, valueCapacity, attrCapacity, childCapacity, dataSize);
  if (bytes > kMostPayload) {
    cmmRaise(ctx, CMM_ERR_NOMEM);
    return;
  }
  auto* n = static_cast<cmmXmlNode*>(cmmHandleAlloc(ctx, h, uint32_t(bytes)));
  if (!n) {
    // Resets the tag as well, so that the failed handle does not pass for a node.
    cmmHandleInit(ctx, h, 0);
    return;
  }
  // The capacities have to be in place before the rebase, which computes the array positions from
  // them. Lengths, counts, kind and wide are not written here and keep what cmmHandleAlloc left in
  // the block.
  n->nameCapacity = nameCapacity;
  n->valueCapacity = valueCapacity;
  n->attrCapacity = attrCapacity;
  n->childCapacity = childCapacity;
  n->dataSize = dataSize;
  cmmXmlNodeRebase(ctx, h);
  n->parent = parent;
}

// A node's entries refer to the address of its handle, not to its block, so this must run whenever
// the handle is moved. One level is enough: deeper nodes refer to handles inside blocks that
// stayed where they were.
void cmmXmlNodeReparent(cmmHandle*, cmmHandle* entry) noexcept {
  cmmXmlNode* n = cmmXmlNodeOf(entry);
  if (!n) return;
  for (int32_t i = 0; i < n->attrCount; ++i)
    if (cmmXmlNode* a = cmmXmlNodeOf(&n->attributes[i])) a->parent = entry;
  for (int32_t i = 0; i < n->childCount; ++i)
    if (cmmXmlNode* c = cmmXmlNodeOf(&n->children[i])) c->parent = entry;
}

// Makes room for at least the given sizes; a zero leaves that part as it is, and an empty handle
// becomes a new node without a parent. On failure the old node stays intact, so callers check the
// capacity afterwards. Growth replaces the block, and with it the addresses of all entries and
// strings.
void cmmXmlNodeReserve(cmmHandle* ctx, cmmHandle* h, int32_t nameCapacity, int32_t valueCapacity,
                       int32_t attrCapacity, int32_t childCapacity, int32_t dataSize) noexcept {
  if (!h) return;
  cmmXmlNode* n = cmmXmlNodeOf(h);
  if (!n) {
    cmmXmlNodeCreate(ctx, h, nullptr, nameCapacity, valueCapacity, attrCapacity, childCapacity, dataSize);
    return;
  }
  if (nameCapacity <= n->nameCapacity && valueCapacity <= n->valueCapacity && attrCapacity <= n->attrCapacity &&
      childCapacity <= n->childCapacity && dataSize <= n->dataSize)
    return;
  cmmHandle fresh;
  cmmXmlNodeCreate(ctx, &fresh, n->parent, nameCapacity > n->nameCapacity ? nameCapacity : n->nameCapacity,
                   valueCapacity > n->valueCapacity ? valueCapacity : n->valueCapacity,
                   grown(n->attrCapacity, attrCapacity), grown(n->childCapacity, childCapacity),
                   dataSize > n->dataSize ? dataSize : n->dataSize);
  cmmXmlNode* q = cmmXmlNodeOf(&fresh);
  // Create has already raised the error, and h has not been touched yet.
  if (!q) return;
  q->kind = n->kind;
  q->wide = n->wide;
  std::memcpy(q->name, n->name, size_t(n->nameLength) + 1);
  q->nameLength = n->nameLength;
  std::memcpy(q->value, n->value, size_t(n->valueLength) + 1);
  q->valueLength = n->valueLength;
  if (n->dataSize > 0) std::memcpy(q->data, n->data, size_t(n->dataSize));
  // The handles are moved as plain bytes: ownership of the entries passes to the new block without
  // any reference count changing.
  if (n->attrCount > 0) std::memcpy(q->attributes, n->attributes, size_t(n->attrCount) * sizeof(cmmHandle));
  if (n->childCount > 0) std::memcpy(q->children, n->children, size_t(n->childCount) * sizeof(cmmHandle));
  q->attrCount = n->attrCount;
  q->childCount = n->childCount;
  // The entries themselves still have the right parent, since h keeps its address. Their own
  // entries do not, because the handles they refer to now lie in the new arrays.
  for (int32_t i = 0; i < q->attrCount; ++i) cmmXmlNodeReparent(ctx, &q->attributes[i]);
  for (int32_t i = 0; i < q->childCount; ++i) cmmXmlNodeReparent(ctx, &q->children[i]);
  // Frees the bare memory instead of releasing the handle; a release would run destroy and take
  // down the entries that now belong to the new block.
  cmmFree(ctx, h->alloc);
  *h = fresh;
}

// Closes the gap in the list but releases nothing, so the caller must have moved or saved the
// handle first. Afterwards the entry's address names the next sibling, if there is one.
void cmmXmlNodeUnlink(cmmHandle* ctx, cmmHandle* parent, cmmHandle* entry) noexcept {
  cmmXmlNode* p = cmmXmlNodeOf(parent);
  if (!p) return;
  cmmHandle* base = nullptr;
  int32_t* count = nullptr;
  if (inside(p->attributes, p->attrCount, entry)) {
    base = p->attributes;
    count = &p->attrCount;
  } else if (inside(p->children, p->childCount, entry)) {
    base = p->children;
    count = &p->childCount;
  } else {
    return;
  }
  const int32_t i = int32_t(entry - base);
  // With 5 entries and i = 1, after is 3: entries 2 to 4 move down to 1 to 3, the count becomes 4,
  // slot 4 is cleared and entries 1 to 3 are re-pointed.
  const int32_t after = *count - i - 1;
  if (after > 0) std::memmove(entry, entry + 1, size_t(after) * sizeof(cmmHandle));
  --*count;
  // After the shift this slot duplicates the last handle; clearing it leaves one handle for that
  // block.
  clearHandle(&base[*count]);
  for (int32_t j = i; j < *count; ++j) cmmXmlNodeReparent(ctx, &base[j]);
}

void cmmXmlNodeRemove(cmmHandle* ctx, cmmHandle* entry) noexcept {
  cmmXmlNode* n = cmmXmlNodeOf(entry);
  if (!n) {
    cmmHandleRelease(ctx, entry);
    return;
  }
  // Unlinking overwrites the slot with the next sibling or clears it, so the release needs a copy
  // of the handle.
  cmmHandle local = *entry;
  cmmHandle* parent = n->parent;
  // Cleared before the release so that destroy does not go looking for the node in the parent's
  // list again.
  n->parent = nullptr;
  cmmXmlNode* p = cmmXmlNodeOf(parent);
  if (p && (inside(p->attributes, p->attrCount, entry) || inside(p->children, p->childCount, entry))) {
    cmmXmlNodeUnlink(ctx, parent, entry);
    cmmHandleRelease(ctx, &local);
  } else {
    cmmHandleRelease(ctx, entry);
  }
}

void cmmXmlNodeDestroy(cmmHandle* ctx, cmmHandle* h) noexcept {
  cmmXmlNode* root = cmmXmlNodeOf(h);
  if (!root) return;
  // Depth first from the last entry: a node whose entries still hold nodes is descended into (its
  // parent reference set to the way back), and released once its lists are empty.
  cmmHandle* p = h;
  for (;;) {
    cmmXmlNode* n = cmmXmlNodeOf(p);
    cmmHandle* e = popEntry(n);
    if (!e) {
      // The root is only emptied here; its own block is left to the release that called destroy.
      if (p == h) break;
      // Read first, because the release may free the block that holds the reference. Clearing
      // parent and having empty lists means that a destroy run by that release ends at once
      // instead of recursing.
      cmmHandle* up = n->parent;
      n->parent = nullptr;
      cmmHandleRelease(ctx, p);
      p = up;
      continue;
    }
    cmmXmlNode* en = cmmXmlNodeOf(e);
    // A node with other holders is not descended into: it only loses this reference and keeps its
    // entries. For children A (holding x) and B, the order of release is B, x, A.
    if (en && cmmHandleRefCount(e) == 1 && en->attrCount + en->childCount > 0) {
      en->parent = p;
      p = e;
      continue;
    }
    // Another holder may keep this node, so it must not go on pointing at a parent that is being
    // emptied.
    if (en) en->parent = nullptr;
    cmmHandleRelease(ctx, e);
  }
  // A node still held by a parent leaves the parent's list. A handle that is itself an entry of that
  // list cannot close up under the release that is running on it (the release clears it afterwards);
  // cmmXmlNodeRemove takes such entries out.
  if (cmmXmlNode* parent = cmmXmlNodeOf(root->parent)) {
    if (!inside(parent->attributes, parent->attrCount, h) && !inside(parent->children, parent->childCount, h))
      cmmXmlNodeUnlink(ctx, root->parent, h);
  }
  root->parent = nullptr;
}

void cmmXmlNodeCopy(cmmHandle* ctx, cmmHandle*, cmmHandle* copy) noexcept {
  // The copy's bytes are the source's: its entries still name the source's nodes. Each is replaced by a
  // block of its own, top down; after a failure the entries not yet copied are emptied, so that the
  // copy can be released without touching the source.
  cmmXmlNode* root = cmmXmlNodeOf(copy);
  if (!root) return;
  bool failed = false;
  // p is the handle of the node being walked and e the entry of it to be replaced next.
  cmmHandle* p = copy;
  cmmHandle* e = firstEntry(root);
  for (;;) {
    if (!e) {
      if (p == copy) break;
      // p is itself an entry in the arrays of up, so its address is enough to find where the walk
      // goes on there.
      cmmHandle* up = cmmXmlNodeOf(p)->parent;
      e = nextEntry(cmmXmlNodeOf(up), p);
      p = up;
      continue;
    }
    if (failed) {
      // After a failure the walk descends no further; it clears the rest of this level and then of
      // each level above. An entry left as it was would make the copy's release drop a reference
      // that belongs to the source.
      clearHandle(e);
      e = nextEntry(cmmXmlNodeOf(p), e);
      continue;
    }
    // Saved because the slot it came from is overwritten by the clone.
    const cmmHandle source = *e;
    if (cmmXmlNodeOf(&source)) {
      if (!shallowClone(ctx, &source, e)) {
        failed = true;
        clearHandle(e);
        e = nextEntry(cmmXmlNodeOf(p), e);
        continue;
      }
      cmmXmlNode* en = cmmXmlNodeOf(e);
      // Replaces the source's reference, and at the same time records the way back up for this
      // walk.
      en->parent = p;
      if (cmmHandle* first = firstEntry(en)) {
        p = e;
        e = first;
        continue;
      }
    } else if (source.alloc) {
      // An entry that holds something other than a node is cloned by the general handle routine.
      cmmHandle fresh;
      cmmHandleInit(ctx, &fresh, 0);
      cmmHandleClone(ctx, &source, &fresh);
      if (cmmErrorPending(ctx) && cmmLastError(ctx)) {
        failed = true;
        clearHandle(e);
      } else {
        *e = fresh;
      }
    }
    e = nextEntry(cmmXmlNodeOf(p), e);
  }
  // Makes sure that a failed copy is reported even when no error is pending.
  if (failed && !cmmErrorPending(ctx)) cmmRaise(ctx, CMM_ERR_NOMEM);
}

// The clone is built aside, so a failure leaves copy with what it held before. Cloning a handle
// onto itself does nothing.
void cmmXmlNodeClone(cmmHandle* ctx, const cmmHandle* source, cmmHandle* copy) noexcept {
  if (!source || !copy || source == copy) return;
  cmmHandle fresh;
  cmmHandleInit(ctx, &fresh, 0);
  cmmHandleClone(ctx, source, &fresh);
  if (cmmErrorPending(ctx) && cmmLastError(ctx)) return;
  cmmHandleRelease(ctx, copy);
  *copy = fresh;
  // The copy walk set the top entries' parent to the local handle, which is about to go out of
  // scope.
  cmmXmlNodeReparent(ctx, copy);
}

// The interface.

int32_t cmmXmlKind(cmmHandle*, cmmHandle* node) noexcept {
  cmmXmlNode* n = cmmXmlNodeOf(node);
  return n ? n->kind : 0;
}

int32_t cmmXmlWide(cmmHandle*, cmmHandle* node) noexcept {
  cmmXmlNode* n = cmmXmlNodeOf(node);
  return n ? n->wide : 0;
}

int32_t cmmXmlNameLength(cmmHandle*, cmmHandle* node) noexcept {
  cmmXmlNode* n = cmmXmlNodeOf(node);
  return n ? n->nameLength : 0;
}

const char* cmmXmlName(cmmHandle*, cmmHandle* node) noexcept {
  cmmXmlNode* n = cmmXmlNodeOf(node);
  return n ? n->name : nullptr;
}

int32_t cmmXmlValueLength(cmmHandle*, cmmHandle* node) noexcept {
  cmmXmlNode* n = cmmXmlNodeOf(node);
  return n ? n->valueLength : 0;
}

// An empty value is answered with null, whereas cmmXmlName gives a pointer for an empty name too.
const char* cmmXmlValue(cmmHandle*, cmmHandle* node) noexcept {
  cmmXmlNode* n = cmmXmlNodeOf(node);
  return n && n->valueLength > 0 ? n->value : nullptr;
}

cmmHandle* cmmXmlParent(cmmHandle*, cmmHandle* node) noexcept {
  cmmXmlNode* n = cmmXmlNodeOf(node);
  return n ? n->parent : nullptr;
}

// Counts entries that are still empty handles as well, such as one just appended and not yet
// filled.
int32_t cmmXmlChildCount(cmmHandle*, cmmHandle* node) noexcept {
  cmmXmlNode* n = cmmXmlNodeOf(node);
  return n ? n->childCount : 0;
}

namespace {

// Entry `index` of one list, or a new empty entry appended to it for a negative index.
cmmHandle* listEntry(cmmHandle* ctx, cmmHandle* node, int32_t index, bool attributes) {
  cmmXmlNode* n = cmmXmlNodeOf(node);
  if (!n) return nullptr;
  if (index >= 0) {
    const int32_t count = attributes ? n->attrCount : n->childCount;
    if (index >= count) return nullptr;
    return attributes ? &n->attributes[index] : &n->children[index];
  }
  const int32_t count = attributes ? n->attrCount : n->childCount;
  // Keeps count + 1 below from overflowing.
  if (count == INT32_MAX) {
    cmmRaise(ctx, CMM_ERR_NOMEM);
    return nullptr;
  }
  cmmXmlNodeReserve(ctx, node, 0, 0, attributes ? count + 1 : 0, attributes ? 0 : count + 1, 0);
  // The reserve may have replaced the block, so the earlier pointer cannot be used any more.
  n = cmmXmlNodeOf(node);
  // The capacity is the only sign of whether the reserve worked. With count 4 and capacity 4,
  // success gives 8, while failure leaves 4 and the list unchanged.
  if (attributes ? n->attrCapacity <= count : n->childCapacity <= count) return nullptr;
  // The entry counts as part of the list at once, although it stays empty until the caller fills
  // it.
  cmmHandle* e = attributes ? &n->attributes[n->attrCount++] : &n->children[n->childCount++];
  clearHandle(e);
  return e;
}

// The lengths are compared first, which also keeps memcmp within both names. The match is exact,
// case included.
bool nameIs(cmmXmlNode* n, const char* name, size_t length) {
  return size_t(n->nameLength) == length && std::memcmp(n->name, name, length) == 0;
}

}  // namespace

// Appending with a negative index may move the whole list, so entry addresses taken earlier must
// be fetched again.
cmmHandle* cmmXmlChild(cmmHandle* ctx, cmmHandle* node, int32_t index) noexcept {
  return listEntry(ctx, node, index, false);
}

// On a match *start becomes the index of the match itself, so the caller must add one to go on:
// after a match at 2, pass 3. Without a match *start is unchanged. Entries that hold no node are
// passed over.
cmmHandle* cmmXmlFindChild(cmmHandle*, cmmHandle* node, const char* name, int32_t* start) noexcept {
  cmmXmlNode* n = cmmXmlNodeOf(node);
  if (!n || !name) return nullptr;
  const size_t length = std::strlen(name);
  for (int32_t i = start && *start > 0 ? *start : 0; i < n->childCount; ++i) {
    cmmXmlNode* c = cmmXmlNodeOf(&n->children[i]);
    if (c && nameIs(c, name, length)) {
      if (start) *start = i;
      return &n->children[i];
    }
  }
  return nullptr;
}

// Uses start in the same way as cmmXmlFindChild.
cmmHandle* cmmXmlFindChildOfKind(cmmHandle*, cmmHandle* node, int32_t kind, int32_t* start) noexcept {
  cmmXmlNode* n = cmmXmlNodeOf(node);
  if (!n) return nullptr;
  for (int32_t i = start && *start > 0 ? *start : 0; i < n->childCount; ++i) {
    cmmXmlNode* c = cmmXmlNodeOf(&n->children[i]);
    if (c && c->kind == kind) {
      if (start) *start = i;
      return &n->children[i];
    }
  }
  return nullptr;
}

int32_t cmmXmlAttrCount(cmmHandle*, cmmHandle* node) noexcept {
  cmmXmlNode* n = cmmXmlNodeOf(node);
  return n ? n->attrCount : 0;
}

cmmHandle* cmmXmlAttribute(cmmHandle* ctx, cmmHandle* node, int32_t index) noexcept {
  return listEntry(ctx, node, index, true);
}

// With duplicate names the first attribute in list order is found.
cmmHandle* cmmXmlFindAttribute(cmmHandle*, cmmHandle* node, const char* name) noexcept {
  cmmXmlNode* n = cmmXmlNodeOf(node);
  if (!n || !name) return nullptr;
  const size_t length = std::strlen(name);
  for (int32_t i = 0; i < n->attrCount; ++i) {
    cmmXmlNode* a = cmmXmlNodeOf(&n->attributes[i]);
    if (a && nameIs(a, name, length)) return &n->attributes[i];
  }
  return nullptr;
}

// The size is written even when the answer is null, and is then 0.
const uint8_t* cmmXmlData(cmmHandle*, cmmHandle* node, int32_t* size) noexcept {
  cmmXmlNode* n = cmmXmlNodeOf(node);
  if (size) *size = n ? n->dataSize : 0;
  return n && n->dataSize > 0 ? n->data : nullptr;
}

void cmmXmlSetKind(cmmHandle*, cmmHandle* node, int32_t kind) noexcept {
  if (cmmXmlNode* n = cmmXmlNodeOf(node)) n->kind = kind;
}

void cmmXmlSetWide(cmmHandle*, cmmHandle* node, int32_t wide) noexcept {
  if (cmmXmlNode* n = cmmXmlNodeOf(node)) n->wide = wide;
}

// Moves a node to the end of the list of parent that suits its kind. The handle itself changes
// place, so callers must go on with the returned address; the old slot is cleared or taken by a
// sibling.
cmmHandle* cmmXmlSetParent(cmmHandle* ctx, cmmHandle* node, cmmHandle* parent, int32_t flag) noexcept {
  cmmXmlNode* n = cmmXmlNodeOf(node);
  if (!n) return node;
  // In these cases just the reference is set, and no list gains or loses an entry.
  if (flag || n->kind == 0 || !parent || !cmmXmlNodeOf(parent)) {
    n->parent = parent;
    return node;
  }
  // Where the node lies now, by list and index, since growing the new parent may move it.
  const bool attribute = n->kind == CMM_XML_ATTRIBUTE;
  cmmHandle* oldParent = n->parent;
  cmmXmlNode* op = cmmXmlNodeOf(oldParent);
  int32_t oldList = 0, oldIndex = -1;  // list 1 attributes, 2 children
  if (op && inside(op->attributes, op->attrCount, node)) {
    oldList = 1;
    oldIndex = int32_t(node - op->attributes);
  } else if (op && inside(op->children, op->childCount, node)) {
    oldList = 2;
    oldIndex = int32_t(node - op->children);
  }
  cmmXmlNode* np = cmmXmlNodeOf(parent);
  const int32_t count = attribute ? np->attrCount : np->childCount;
  cmmXmlNodeReserve(ctx, parent, 0, 0, attribute ? count + 1 : 0, attribute ? 0 : count + 1, 0);
  np = cmmXmlNodeOf(parent);
  // Growing failed: the node stays in its old place with its old parent.
  if ((attribute ? np->attrCapacity : np->childCapacity) <= count) return node;
  // Growing this same parent freed the array that node pointed into, so its address is worked out
  // again from the list and index.
  if (oldParent == parent && oldList) node = (oldList == 1 ? np->attributes : np->children) + oldIndex;
  n = cmmXmlNodeOf(node);
  oldParent = n->parent;  // re-pointed when growing the new parent moved the old one
  cmmHandle* entry = attribute ? &np->attributes[np->attrCount++] : &np->children[np->childCount++];
  *entry = *node;
  cmmXmlNodeOf(entry)->parent = parent;
  // The handle has a new address, which the node's own entries have to refer to.
  cmmXmlNodeReparent(ctx, entry);
  // From here the new entry alone names the block. The unlink below finds the old slot by its
  // address and does not need its contents.
  clearHandle(node);
  if (oldList) {
    // Within one list, closing the old gap also moves the new entry down by one. Moving A within
    // A, B, C first puts it at index 3; removing slot 0 leaves B, C, A with the entry at 2.
    const bool shifts = oldParent == parent && (oldList == 1) == attribute && entry > node;
    cmmXmlNodeUnlink(ctx, oldParent, node);
    if (shifts) --entry;
  }
  return entry;
}

// Turns an empty handle into a node through the reserve. With null bytes the length is still set
// and the buffer keeps its contents, so a caller can make room first and fill it later.
void cmmXmlSetName(cmmHandle* ctx, cmmHandle* node, int32_t length, const void* bytes) noexcept {
  if (!node || length < 0) return;
  cmmXmlNodeReserve(ctx, node, length, 0, 0, 0, 0);
  cmmXmlNode* n = cmmXmlNodeOf(node);
  // When the reserve fails, the old name stays as it was.
  if (!n || n->nameCapacity < length) return;
  if (length > 0 && bytes) std::memmove(n->name, bytes, size_t(length));
  // Fits even when length equals the capacity, since the layout holds one byte more for the
  // terminator.
  n->name[length] = 0;
  n->nameLength = length;
}

void cmmXmlSetValue(cmmHandle* ctx, cmmHandle* node, int32_t length, const void* bytes) noexcept {
  if (!node || length < 0) return;
  cmmXmlNodeReserve(ctx, node, 0, length, 0, 0, 0);
  cmmXmlNode* n = cmmXmlNodeOf(node);
  if (!n || n->valueCapacity < length) return;
  if (length > 0 && bytes) std::memmove(n->value, bytes, size_t(length));
  n->value[length] = 0;
  n->valueLength = length;
}

// Unlike name and value, data has no terminator and no length apart from dataSize.
void cmmXmlSetData(cmmHandle* ctx, cmmHandle* node, int32_t size, const void* bytes) noexcept {
  if (!node || size < 0) return;
  cmmXmlNodeReserve(ctx, node, 0, 0, 0, 0, size);
  cmmXmlNode* n = cmmXmlNodeOf(node);
  if (!n || n->dataSize < size) return;
  if (size > 0 && bytes) std::memmove(n->data, bytes, size_t(size));
}

// Filled by position, so the order must follow the fields of cmmXmlNodeIface. Rebase stores the
// address of this one table in each node.
const cmmXmlNodeIface kCmmXmlNodeIface = {
    cmmXmlKind,          cmmXmlWide,      cmmXmlNameLength,      cmmXmlName,        cmmXmlValueLength,
    cmmXmlValue,         cmmXmlParent,    cmmXmlChildCount,      cmmXmlChild,       cmmXmlFindChild,
    cmmXmlFindChildOfKind, cmmXmlAttrCount, cmmXmlAttribute,     cmmXmlFindAttribute, cmmXmlData,
    cmmXmlSetKind,       cmmXmlSetWide,   cmmXmlSetParent,       cmmXmlSetName,     cmmXmlSetValue,
    cmmXmlSetData,
};
