// The node writer: markup exactly as stored (nothing escaped, nothing indented), each node in its own
// width (16-bit nodes put every byte out as one big-endian unit). The tree is walked without recursion.
#include <cstring>

#include "color/cmm_buffer.h"
#include "color/cmm_stream.h"
#include "color/wcs/cmm_xml.h"

namespace {

// Collects output in a small buffer so that the stream sees few calls.
class Out {
 public:
  Out(cmmHandle* ctx, cmmHandle* stream) : ctx_(ctx), stream_(stream) {}
  ~Out() { flush(); }
  // 1 when everything reached the stream.
  int32_t finish() {
    flush();
    return failed_ ? 0 : 1;
  }

  void put(const char* bytes, size_t length, bool wide) {
    for (size_t i = 0; i < length && !failed_; ++i) {
      if (fill_ + 2 > sizeof buffer_) flush();
      if (wide) buffer_[fill_++] = 0;
      buffer_[fill_++] = uint8_t(bytes[i]);
    }
  }
  void put(const char* text, bool wide) { put(text, std::strlen(text), wide); }
  bool failed() const { return failed_; }

 private:
  void flush() {
    if (fill_ && !failed_) {
      cmmStreamWriteTyped(ctx_, stream_, buffer_, CMM_TYPE_UINT8, uint32_t(fill_));
      if (cmmErrorPending(ctx_) && cmmLastError(ctx_)) failed_ = true;
    }
    fill_ = 0;
  }

  cmmHandle* ctx_;
  cmmHandle* stream_;
  uint8_t buffer_[1024];
  size_t fill_ = 0;
  bool failed_ = false;
};

void putAttribute(Out& out, cmmXmlNode* a) {
  const bool wide = a->wide != 0;
  out.put(a->name, size_t(a->nameLength), wide);
  if (a->valueLength > 0) {
    out.put("=\"", wide);
    out.put(a->value, size_t(a->valueLength), wide);
    out.put("\"", wide);
  }
}

void putAttributes(Out& out, cmmXmlNode* n) {
  for (int32_t i = 0; i < n->attrCount; ++i)
    if (cmmXmlNode* a = cmmXmlNodeOf(&n->attributes[i])) {
      out.put(" ", n->wide != 0);
      putAttribute(out, a);
    }
}

bool descends(cmmXmlNode* n) {
  return (n->kind == CMM_XML_DOCUMENT || n->kind == CMM_XML_ELEMENT) && n->childCount > 0;
}

// What comes before a node's children (all of a node without children).
void opening(cmmHandle* ctx, cmmHandle* stream, Out& out, cmmHandle* h) {
  cmmXmlNode* n = cmmXmlNodeOf(h);
  if (!n) {
    // Another engine object among the entries writes itself.
    if (h->alloc) cmmHandleWrite(ctx, h, stream);
    return;
  }
  const bool wide = n->wide != 0;
  switch (n->kind) {
    case CMM_XML_ELEMENT: {
      out.put("<", wide);
      out.put(n->name, size_t(n->nameLength), wide);
      putAttributes(out, n);
      if (n->childCount == 0) {
        out.put("/>\n", wide);
      } else {
        cmmXmlNode* only = n->childCount == 1 ? cmmXmlNodeOf(&n->children[0]) : nullptr;
        out.put(only && only->kind == CMM_XML_TEXT ? ">" : ">\n", wide);
      }
      break;
    }
    case CMM_XML_TEXT:
      out.put(n->name, size_t(n->nameLength), wide);
      break;
    case CMM_XML_CDATA:
      out.put("<![CDATA[", wide);
      out.put(n->name, size_t(n->nameLength), wide);
      out.put("]]>\n", wide);
      break;
    case CMM_XML_COMMENT:
      out.put("<!--", wide);
      out.put(n->name, size_t(n->nameLength), wide);
      out.put("-->\n", wide);
      break;
    case CMM_XML_PI:
      out.put("<?", wide);
      out.put(n->name, size_t(n->nameLength), wide);
      putAttributes(out, n);
      out.put("?>\n", wide);
      break;
    case CMM_XML_ATTRIBUTE:
      putAttribute(out, n);
      break;
    default:  // documents open with nothing; INCLUDE sections and the end-of-input marker write nothing
      break;
  }
}

void closing(Out& out, cmmHandle* h) {
  cmmXmlNode* n = cmmXmlNodeOf(h);
  if (!n || n->kind != CMM_XML_ELEMENT || n->childCount == 0) return;
  const bool wide = n->wide != 0;
  out.put("</", wide);
  out.put(n->name, size_t(n->nameLength), wide);
  out.put(">\n", wide);
}

}  // namespace

int32_t cmmXmlNodeWrite(cmmHandle* ctx, cmmHandle* h, cmmHandle* stream) noexcept {
  cmmXmlNode* root = cmmXmlNodeOf(h);
  if (!root) return 0;
  cmmClearError(ctx);
  Out out(ctx, stream);
  opening(ctx, stream, out, h);
  if (!descends(root)) return out.finish();
  // Down through first children, across to the next sibling, up by the parent reference (set here on
  // the way down, so the walk does not depend on where the caller keeps the root's handle).
  cmmHandle* p = h;
  cmmHandle* e = root->children;
  for (;;) {
    if (cmmXmlNode* en = cmmXmlNodeOf(e)) en->parent = p;
    opening(ctx, stream, out, e);
    cmmXmlNode* en = cmmXmlNodeOf(e);
    if (en && descends(en) && !out.failed()) {
      p = e;
      e = en->children;
      continue;
    }
    for (;;) {
      cmmXmlNode* pn = cmmXmlNodeOf(p);
      if (e + 1 < pn->children + pn->childCount && !out.failed()) {
        ++e;
        break;
      }
      closing(out, p);
      if (p == h) return out.finish();
      e = p;
      p = pn->parent;
    }
  }
}
