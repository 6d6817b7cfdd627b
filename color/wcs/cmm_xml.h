// The colour engine's own small XML document model: nodes as engine objects (one block each, holding
// the record, its attribute and child handles, name, value and data), a reader that scans a stream one
// character at a time and reports events to a handler table, and a writer. Markup is kept as it stands:
// names keep their prefixes, entity references stay undecoded, text is 8-bit bytes (16-bit input is
// reduced to the low byte of each unit and written back in 16-bit units).
#pragma once

#include <cstdint>

#include "color/cmm_runtime.h"

// Node kinds; the reader's events carry the same codes.
inline constexpr int32_t CMM_XML_DOCUMENT = 1, CMM_XML_ELEMENT = 2, CMM_XML_TEXT = 3, CMM_XML_CDATA = 4,
                         CMM_XML_COMMENT = 5, CMM_XML_PI = 6, CMM_XML_INCLUDE = 7, CMM_XML_ATTRIBUTE = 13,
                         CMM_XML_DOCUMENT_BEGIN = 14, CMM_XML_END_OF_INPUT = 15;
// Reader events.
inline constexpr int32_t CMM_XML_BEGIN = 1, CMM_XML_END = 4;
// Elements and processing instructions open deeper than this are refused as malformed markup: model
// documents are a few levels deep, and a job's document must not make the tree walks unbounded.
inline constexpr int32_t CMM_XML_MAX_DEPTH = 1000;

struct cmmXmlNodeIface;

// The payload of a node (tag CMM_OBJ_XMLNODE). Header slot 0 points at `ops`, slot 3 at `iface`.
struct cmmXmlNode {
  cmmObjectOps ops;
  const cmmXmlNodeIface* iface;
  int32_t kind;
  int32_t wide;  // 1: written in 16-bit units
  char* name;    // always NUL-terminated
  int32_t nameCapacity;
  int32_t nameLength;
  char* value;
  int32_t valueCapacity;
  int32_t valueLength;
  cmmHandle* parent;  // the handle through which the parent is held; null for a root
  cmmHandle* attributes;
  int32_t attrCapacity;
  int32_t attrCount;
  cmmHandle* children;
  int32_t childCapacity;
  int32_t childCount;
  int32_t dataSize;
  uint8_t* data;
};

// The node interface, in its fixed order. Every operation on a handle without a node answers 0 or null
// and changes nothing, except the setters that need room, which construct a node in an empty handle.
struct cmmXmlNodeIface {
  int32_t (*nodeKind)(cmmHandle* ctx, cmmHandle* node);
  int32_t (*nodeWide)(cmmHandle* ctx, cmmHandle* node);
  int32_t (*nodeNameLength)(cmmHandle* ctx, cmmHandle* node);
  const char* (*nodeName)(cmmHandle* ctx, cmmHandle* node);
  int32_t (*nodeValueLength)(cmmHandle* ctx, cmmHandle* node);
  const char* (*nodeValue)(cmmHandle* ctx, cmmHandle* node);
  cmmHandle* (*nodeParent)(cmmHandle* ctx, cmmHandle* node);
  int32_t (*nodeChildCount)(cmmHandle* ctx, cmmHandle* node);
  cmmHandle* (*nodeChild)(cmmHandle* ctx, cmmHandle* node, int32_t index);
  cmmHandle* (*nodeFindChild)(cmmHandle* ctx, cmmHandle* node, const char* name, int32_t* start);
  cmmHandle* (*nodeFindChildOfKind)(cmmHandle* ctx, cmmHandle* node, int32_t kind, int32_t* start);
  int32_t (*nodeAttrCount)(cmmHandle* ctx, cmmHandle* node);
  cmmHandle* (*nodeAttribute)(cmmHandle* ctx, cmmHandle* node, int32_t index);
  cmmHandle* (*nodeFindAttribute)(cmmHandle* ctx, cmmHandle* node, const char* name);
  const uint8_t* (*nodeData)(cmmHandle* ctx, cmmHandle* node, int32_t* size);
  void (*nodeSetKind)(cmmHandle* ctx, cmmHandle* node, int32_t kind);
  void (*nodeSetWide)(cmmHandle* ctx, cmmHandle* node, int32_t wide);
  cmmHandle* (*nodeSetParent)(cmmHandle* ctx, cmmHandle* node, cmmHandle* parent, int32_t flag);
  void (*nodeSetName)(cmmHandle* ctx, cmmHandle* node, int32_t length, const void* bytes);
  void (*nodeSetValue)(cmmHandle* ctx, cmmHandle* node, int32_t length, const void* bytes);
  void (*nodeSetData)(cmmHandle* ctx, cmmHandle* node, int32_t size, const void* bytes);
};

extern const cmmXmlNodeIface kCmmXmlNodeIface;

cmmXmlNode* cmmXmlNodeOf(const cmmHandle* h) noexcept;  // null unless the handle holds a node

// Builds an empty node (kind 0) in `h` with room for the given lengths and counts.
void cmmXmlNodeCreate(cmmHandle* ctx, cmmHandle* h, cmmHandle* parent, int32_t nameCapacity, int32_t valueCapacity,
                      int32_t attrCapacity, int32_t childCapacity, int32_t dataSize) noexcept;
// Makes room for at least the given lengths and counts; may replace the node's block (the handle is
// updated in place and every moved entry re-pointed).
void cmmXmlNodeReserve(cmmHandle* ctx, cmmHandle* h, int32_t nameCapacity, int32_t valueCapacity,
                       int32_t attrCapacity, int32_t childCapacity, int32_t dataSize) noexcept;
// Points the parent references of the entry's own attributes and children at `entry`.
void cmmXmlNodeReparent(cmmHandle* ctx, cmmHandle* entry) noexcept;
// Removes `entry` from its parent's lists (found by address; the following entries close up and are
// re-pointed). The entry's words are left as they were.
void cmmXmlNodeUnlink(cmmHandle* ctx, cmmHandle* parent, cmmHandle* entry) noexcept;
// Takes a child or attribute out of its parent's list and releases it.
void cmmXmlNodeRemove(cmmHandle* ctx, cmmHandle* entry) noexcept;
// Deep copy of a subtree into `copy` (released first), its entries pointing at `copy`; the copy keeps
// the source's parent reference. Use this rather than cmmHandleClone, whose result lands in a
// temporary before it reaches the destination.
void cmmXmlNodeClone(cmmHandle* ctx, const cmmHandle* source, cmmHandle* copy) noexcept;

// The object operations.
void cmmXmlNodeDestroy(cmmHandle* ctx, cmmHandle* h) noexcept;
void cmmXmlNodeCopy(cmmHandle* ctx, cmmHandle* source, cmmHandle* copy) noexcept;
int32_t cmmXmlNodeWrite(cmmHandle* ctx, cmmHandle* h, cmmHandle* stream) noexcept;
void cmmXmlNodeRebase(cmmHandle* ctx, cmmHandle* h) noexcept;

// The node interface as free functions.
int32_t cmmXmlKind(cmmHandle* ctx, cmmHandle* node) noexcept;
int32_t cmmXmlWide(cmmHandle* ctx, cmmHandle* node) noexcept;
int32_t cmmXmlNameLength(cmmHandle* ctx, cmmHandle* node) noexcept;
const char* cmmXmlName(cmmHandle* ctx, cmmHandle* node) noexcept;
int32_t cmmXmlValueLength(cmmHandle* ctx, cmmHandle* node) noexcept;
const char* cmmXmlValue(cmmHandle* ctx, cmmHandle* node) noexcept;
cmmHandle* cmmXmlParent(cmmHandle* ctx, cmmHandle* node) noexcept;
int32_t cmmXmlChildCount(cmmHandle* ctx, cmmHandle* node) noexcept;
cmmHandle* cmmXmlChild(cmmHandle* ctx, cmmHandle* node, int32_t index) noexcept;
cmmHandle* cmmXmlFindChild(cmmHandle* ctx, cmmHandle* node, const char* name, int32_t* start) noexcept;
cmmHandle* cmmXmlFindChildOfKind(cmmHandle* ctx, cmmHandle* node, int32_t kind, int32_t* start) noexcept;
int32_t cmmXmlAttrCount(cmmHandle* ctx, cmmHandle* node) noexcept;
cmmHandle* cmmXmlAttribute(cmmHandle* ctx, cmmHandle* node, int32_t index) noexcept;
cmmHandle* cmmXmlFindAttribute(cmmHandle* ctx, cmmHandle* node, const char* name) noexcept;
const uint8_t* cmmXmlData(cmmHandle* ctx, cmmHandle* node, int32_t* size) noexcept;
void cmmXmlSetKind(cmmHandle* ctx, cmmHandle* node, int32_t kind) noexcept;
void cmmXmlSetWide(cmmHandle* ctx, cmmHandle* node, int32_t wide) noexcept;
cmmHandle* cmmXmlSetParent(cmmHandle* ctx, cmmHandle* node, cmmHandle* parent, int32_t flag) noexcept;
void cmmXmlSetName(cmmHandle* ctx, cmmHandle* node, int32_t length, const void* bytes) noexcept;
void cmmXmlSetValue(cmmHandle* ctx, cmmHandle* node, int32_t length, const void* bytes) noexcept;
void cmmXmlSetData(cmmHandle* ctx, cmmHandle* node, int32_t size, const void* bytes) noexcept;

// The reader. A handler gets (context, user data, handler state, kind, the reader's wide flag, text
// length, text) and answers 0 to go on; anything else ends the reading without failure.
using cmmXmlHandlerFn = int32_t (*)(cmmHandle* ctx, void* user, cmmHandle* state, int32_t kind, int32_t* wide,
                                    int32_t length, const uint8_t* text);

struct cmmXmlHandler {
  int32_t kind;   // 0: any
  int32_t event;  // 0: any
  int32_t nameLength;
  const char* name;  // null: any text
  cmmXmlHandlerFn handler;
};

extern const cmmXmlHandler kCmmXmlDefaultHandlers[8];

// Reads the stream into `document` with the default handlers, which build the node tree. The result is
// in the context's error state; the tree built so far stays in `document` in every case.
void cmmXmlRead(cmmHandle* ctx, cmmHandle* stream, cmmHandle* document) noexcept;
// The same with a handler table (null: the default table); the handlers get `document` as user data.
void cmmXmlParse(cmmHandle* ctx, cmmHandle* stream, int32_t count, const cmmXmlHandler* table,
                 cmmHandle* document) noexcept;

// The default handlers.
int32_t cmmXmlOnDocumentBegin(cmmHandle* ctx, void* user, cmmHandle* state, int32_t kind, int32_t* wide,
                              int32_t length, const uint8_t* text) noexcept;
int32_t cmmXmlOnNodeBegin(cmmHandle* ctx, void* user, cmmHandle* state, int32_t kind, int32_t* wide, int32_t length,
                          const uint8_t* text) noexcept;
int32_t cmmXmlOnAttributeEnd(cmmHandle* ctx, void* user, cmmHandle* state, int32_t kind, int32_t* wide,
                             int32_t length, const uint8_t* text) noexcept;
int32_t cmmXmlOnNodeEnd(cmmHandle* ctx, void* user, cmmHandle* state, int32_t kind, int32_t* wide, int32_t length,
                        const uint8_t* text) noexcept;
int32_t cmmXmlOnLeaf(cmmHandle* ctx, void* user, cmmHandle* state, int32_t kind, int32_t* wide, int32_t length,
                     const uint8_t* text) noexcept;
