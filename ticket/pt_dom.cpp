#include "ticket/pt_dom.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <exception>

#include "foundation/core/error_log.h"
#include "foundation/core/numbers.h"
#include "platform/pal.h"
#include "foundation/xml/xml_reader.h"
#include "ticket/feature_element.h"

namespace {
const xmlName_t kNoName;
}  // namespace

// ---- xmlNode --------------------------------------------------------------------------------------

xmlNode::xmlNode(const xmlNode& other) { childrenDup(other); }

xmlNode::~xmlNode() { deleteChildren(); }

void xmlNode::deleteChildren() noexcept {
  // Post-order without a stack: descend to a leaf, delete it, continue from its parent. Deleting a
  // ParameterRef may delete a ParameterInit elsewhere in the tree, so no sibling pointer is kept.
  xmlNode* p = this;
  for (;;) {
    if (xmlNode* c = p->first) {
      p = c;
      continue;
    }
    if (p == this) break;
    xmlNode* up = p->parent;
    up->unlink(p);
    delete p;
    p = up;
  }
}

void xmlNode::childrenDup(const xmlNode& source) {
  xmlNode* const before = last;
  const char* failure = nullptr;
  try {
    const xmlNode* s = source.first;
    xmlNode* into = this;
    while (s) {
      xmlNode* c = s->cloneNode();
      into->appendChild(c);
      if (s->first) {
        s = s->first;
        into = c;
        continue;
      }
      for (;;) {
        if (s->next) {
          s = s->next;
          break;
        }
        s = s->parent;
        into = into->parent;
        if (s == &source) {
          s = nullptr;
          break;
        }
      }
    }
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {  // a ptException of a name without local name
    failure = "node copy refused";
  }
  if (!failure) return;
  // Take back what was copied, then report; the second report throws.
  while (last && last != before) {
    xmlNode* c = last;
    unlink(c);
    delete c;
  }
  try {
    cmnErrorLog::Add(cmnFacNames, cmnCodeInternal, cmnSevWarning, "xmlNode::childrenDup", "Exception - %s", failure);
  } catch (const std::exception&) {
  }
  cmnErrorLog::Add(cmnFacNames, cmnCodeInternal, cmnSevFatal, "xmlNode::xmlNode", "xml: child copy failed");
  throw cmnException("xmlNode::xmlNode", "xml: child copy failed");  // reached only if the log did not throw
}

bool xmlNode::addData(const char16_t*, uint32_t, void*) { return true; }

bool xmlNode::isMarkupElement() const { return false; }

xmlNode* xmlNode::clone() const {
  xmlNode* c = cloneNode();
  try {
    c->childrenDup(*this);
  } catch (...) {
    delete c;
    throw;
  }
  return c;
}

bool xmlNode::walk(xmlWriter& writer, ptTicket& ticket) {
  if (!writeBegin(writer, ticket)) return false;
  xmlNode* n = first;
  while (n) {
    if (!n->writeBegin(writer, ticket)) return false;
    if (n->first) {
      n = n->first;
      continue;
    }
    for (;;) {
      if (!n->writeEnd(writer, ticket)) return false;
      if (n->next) {
        n = n->next;
        break;
      }
      n = n->parent;
      if (n == this) {
        n = nullptr;
        break;
      }
    }
  }
  return writeEnd(writer, ticket);
}

bool xmlNode::writeBegin(xmlWriter&, ptTicket&) { return true; }
bool xmlNode::writeEnd(xmlWriter&, ptTicket&) { return true; }

void xmlNode::appendChild(xmlNode* node) noexcept {
  node->parent = this;
  node->next = nullptr;
  node->previous = last;
  if (last)
    last->next = node;
  else
    first = node;
  last = node;
}

void xmlNode::prependChild(xmlNode* node) noexcept {
  node->parent = this;
  node->previous = nullptr;
  node->next = first;
  if (first)
    first->previous = node;
  else
    last = node;
  first = node;
}

void xmlNode::unlink(xmlNode* child) noexcept {
  if (!child || child->parent != this) return;
  if (child->previous)
    child->previous->next = child->next;
  else
    first = child->next;
  if (child->next)
    child->next->previous = child->previous;
  else
    last = child->previous;
  child->next = child->previous = child->parent = nullptr;
}

void xmlNode::adoptChildren(xmlNode& other, bool atFront) noexcept {
  if (&other == this || !other.first) return;
  for (xmlNode* c = other.first; c; c = c->next) c->parent = this;
  if (atFront) {
    other.last->next = first;
    if (first)
      first->previous = other.last;
    else
      last = other.last;
    first = other.first;
  } else {
    other.first->previous = last;
    if (last)
      last->next = other.first;
    else
      first = other.first;
    last = other.last;
  }
  other.first = other.last = nullptr;
}

// ---- xmlNodeIterator ------------------------------------------------------------------------------

xmlNodeIterator::xmlNodeIterator(xmlNode* start, Order order) noexcept : _start(start), _current(start), _order(order) {
  if (order == postOrder && start)
    while (_current->first) _current = _current->first;
}

xmlNode* xmlNodeIterator::advance() noexcept {
  xmlNode* n = _current;
  if (!n) return nullptr;
  if (_order == preOrder) {
    if (n->first) return _current = n->first;
    while (n != _start) {
      if (n->next) return _current = n->next;
      n = n->parent;
    }
    return _current = nullptr;
  }
  if (n == _start) return _current = nullptr;
  if (n->next) {
    n = n->next;
    while (n->first) n = n->first;
    return _current = n;
  }
  return _current = n->parent;
}

// ---- ptNode ---------------------------------------------------------------------------------------

ptNode::~ptNode() {
  if (kind != kindRoot) return;
  // Holders of ParameterInit nodes go first: deleting them may delete a ParameterInit sibling, so the
  // next holder is found before each deletion (holders themselves are never deleted that way).
  auto nextHolder = [](xmlNode* n) {
    while (n && static_cast<ptNode*>(n)->kind == kindParameterInit) n = n->next;
    return n;
  };
  xmlNode* c = nextHolder(first);
  while (c) {
    xmlNode* n = nextHolder(c->next);
    unlink(c);
    delete c;
    c = n;
  }
}

const xmlName_t& ptNode::getName() const { return kNoName; }

ptValue* ptNode::getValue() const { return static_cast<ptValue*>(findFirst(kindValue)); }

bool ptNode::resolve(xmlNamespaceTbl&, ptNode*) { return true; }

bool ptNode::setName(const xmlName_t&) { return false; }

bool ptNode::equals(const ptNode& other) const { return kind == other.kind && getName().equals(other.getName()); }

ptNode* ptNode::findChild(const xmlName_t& name, uint32_t k) const noexcept {
  for (xmlNode* c = first; c; c = c->next) {
    ptNode* n = static_cast<ptNode*>(c);
    if (n->kind == k && n->getName().equals(name)) return n;
  }
  return nullptr;
}

ptNode* ptNode::findFirst(uint32_t k) const noexcept {
  for (xmlNode* c = first; c; c = c->next)
    if (static_cast<ptNode*>(c)->kind == k) return static_cast<ptNode*>(c);
  return nullptr;
}

ptNode* ptNode::findEqual(const ptNode& node) const noexcept {
  for (xmlNode* c = first; c; c = c->next)
    if (static_cast<ptNode*>(c)->equals(node)) return static_cast<ptNode*>(c);
  return nullptr;
}

xmlNode* ptNode::cloneNode() const { return new ptNode(*this, shallow); }

// ---- named nodes ----------------------------------------------------------------------------------

ptNodeNamed::ptNodeNamed(uint32_t k, const xmlName_t& n) : ptNode(k) {
  if (!n.name) throw ptException{ptException::invalid};
  if (!name.init(n.name, n.ns, true)) throw cmnException("xmlName::xmlName", "xmlName::ctor");
}

ptNodeNamed::ptNodeNamed(const ptNodeNamed& other, shallow_t s) : ptNode(other, s) {
  if (other.name.name && !name.init(other.name.name, other.name.ns, true))
    throw cmnException("xmlName::xmlName", "xmlName::ctor");
  name.ns = other.name.ns;
}

bool ptNodeNamed::setName(const xmlName_t& n) {
  if (!name.init(n.name, n.ns, true)) return false;  // the name layer reports the failed copy
  return true;
}

const char16_t* ptNodeNamed::elementName() const {
  switch (kind) {
    case kindFeature: return ptKeywordTable[ptKwFeature];
    case kindOption: return ptKeywordTable[ptKwOption];
    case kindParameterInit: return ptKeywordTable[ptKwParameterInit];
    case kindParameterRef: return ptKeywordTable[ptKwParameterRef];
    case kindProperty: return ptKeywordTable[ptKwProperty];
    case kindScoredProperty: return ptKeywordTable[ptKwScoredProperty];
    default: return u"";
  }
}

// ---- Option resolution ----------------------------------------------------------------------------

bool ptOption::resolve(xmlNamespaceTbl& table, ptNode*) {
  if (name.name) return true;
  xmlName_t optionName;
  optionName.init(ptKeywordTable[ptKwOptionName], table.get(xmlNsPrintSchemaKeywords), false);
  ptNode* scored = findScoredProperty(optionName);
  if (!scored) return true;
  ptValue* v = scored->getValue();
  if (!v) return true;
  if (v->type != ptValue::typeQName) return false;
  // A QName whose prefix is bound nowhere has no namespace: as a name it could not be written so that
  // it reads back, so the Option stays nameless and keeps its ScoredProperty as read.
  if (!static_cast<ptValueQName*>(v)->value.ns) return true;
  if (!setName(static_cast<ptValueQName*>(v)->value)) return false;
  unlink(scored);
  delete scored;
  return true;
}

// ---- ParameterInit and ParameterRef ---------------------------------------------------------------

void ptParameterInit::release(ptParameterInit* node) noexcept {
  if (!node || node->refCount == 0) return;
  if (--node->refCount != 0) return;
  if (node->parent) node->parent->unlink(node);
  delete node;
}

ptParameterRef::~ptParameterRef() {
  ptParameterInit* t = target;
  target = nullptr;
  ptParameterInit::release(t);
}

ptValue* ptParameterRef::getValue() const { return target ? target->getValue() : nullptr; }

bool ptParameterRef::resolve(xmlNamespaceTbl&, ptNode* root) {
  if (target) return true;
  if (!root) return false;
  ptNode* init = root->findParameterInit(name);
  if (!init) return false;
  target = static_cast<ptParameterInit*>(init);
  target->addRef();
  return true;
}

// ---- values ---------------------------------------------------------------------------------------

bool ptIsSpace(char16_t c) noexcept { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

ptValueString::ptValueString(const char16_t* t) : ptValue(typeString) {
  if (!t) return;
  text = cmnWcsDup(t);
  if (!text) throw cmnException("ptValueString::ptValueString", "String duplication failure; err: %d", ENOMEM);
}

ptValueString::ptValueString(const ptValueString& other) : ptValue(other, shallow) {
  if (!other.text) return;
  text = cmnWcsDup(other.text);
  if (!text)
    throw cmnException("ptValueString::ptValueString", "String duplication failure; err: %d", ENOMEM);
}

ptValueString::~ptValueString() { palFree(text); }

bool ptValueString::setText(const char16_t* t, uint32_t count) noexcept {
  char16_t* copy = static_cast<char16_t*>(palAlloc((static_cast<size_t>(count) + 1) * sizeof(char16_t)));
  if (!copy) return false;
  for (uint32_t i = 0; i < count; ++i) copy[i] = t[i];
  copy[count] = 0;
  palFree(text);
  text = copy;
  return true;
}

bool ptValueString::addData(const char16_t* t, uint32_t count, void*) {
  // The value is a terminated string: text after a NUL unit could never be read or written.
  uint32_t e = 0;
  while (e < count && t[e]) ++e;
  uint32_t b = 0;
  while (b < e && ptIsSpace(t[b])) ++b;
  while (e > b && ptIsSpace(t[e - 1])) --e;
  return setText(t + b, e - b);
}

const char16_t* ptValueString::typeName() const { return u"string"; }

bool ptValueString::valueEquals(const ptNode& other) const {
  if (other.kind != kindValue || static_cast<const ptValue&>(other).type != type) return false;
  const char16_t* a = text ? text : u"";
  const char16_t* b = static_cast<const ptValueString&>(other).text;
  return cmnWcsCmp(a, b ? b : u"") == 0;
}

ptValueQName::ptValueQName(const xmlName_t& n) : ptValue(typeQName) {
  if (!value.init(n.name, n.ns, true)) throw cmnException("ptValueQName::ptValueQName", "Failed to initialize QName");
}

ptValueQName::ptValueQName(const ptValueQName& other) : ptValue(other, shallow) {
  if (!value.init(other.value.name, other.value.ns, true))
    throw cmnException("ptValueQName::ptValueQName", "Failed to initialize QName");
}

bool ptValueQName::addData(const char16_t* t, uint32_t count, void* context) {
  // Short names need no heap buffer.
  char16_t small[64];
  char16_t* buffer = small;
  if (count > 63) {
    buffer = static_cast<char16_t*>(palAlloc((static_cast<size_t>(count) + 1) * sizeof(char16_t)));
    if (!buffer) {
      try {
        cmnErrorLog::Add(cmnFacNames, cmnCodeInternal, cmnSevWarning, "ptValueQName::addData", "Allocation of local name buffer failed; err: %d",
                         ENOMEM);
      } catch (const std::exception&) {
      }
      return false;
    }
  }
  for (uint32_t i = 0; i < count; ++i) buffer[i] = t[i];
  buffer[count] = 0;
  bool ok = false;
  auto* ctx = static_cast<ptParseContext*>(context);
  if (ctx && ctx->reader && ctx->reader->scopes().resolve(buffer, value, false, true))
    ok = true;
  else
    ok = value.init(buffer, nullptr, true);  // not resolvable: the whole text, without namespace
  if (buffer != small) palFree(buffer);
  return ok;
}

const char16_t* ptValueQName::typeName() const { return u"QName"; }

bool ptValueQName::valueEquals(const ptNode& other) const {
  if (other.kind != kindValue || static_cast<const ptValue&>(other).type != type) return false;
  const xmlName_t& o = static_cast<const ptValueQName&>(other).value;
  if (value.ns != o.ns) return false;
  return cmnWcsCmp(value.name ? value.name : u"", o.name ? o.name : u"") == 0;
}

bool ptParseInteger(const char16_t* text, uint32_t count, int32_t& out) noexcept {
  uint32_t i = 0;
  while (i < count && ptIsSpace(text[i])) ++i;
  const uint32_t n = count - i < 31 ? count - i : 31;
  const char16_t* p = text + i;
  const char16_t* end = p + n;
  const char16_t* s = p;
  bool negative = false;
  if (s < end && (*s == u'+' || *s == u'-')) negative = *s++ == u'-';
  uint32_t base = 10;
  if (s < end && *s == u'0') {
    base = 8;
    if (end - s >= 3 && (s[1] == u'x' || s[1] == u'X')) {
      const char16_t h = s[2];
      if ((h >= u'0' && h <= u'9') || (h >= u'a' && h <= u'f') || (h >= u'A' && h <= u'F')) {
        base = 16;
        s += 2;
      }
    }
  }
  const char16_t* digits = s;
  int64_t v = 0;
  for (; s < end; ++s) {
    uint32_t d;
    const char16_t c = *s;
    if (c >= u'0' && c <= u'9')
      d = static_cast<uint32_t>(c - u'0');
    else if (c >= u'a' && c <= u'f')
      d = static_cast<uint32_t>(c - u'a' + 10);
    else if (c >= u'A' && c <= u'F')
      d = static_cast<uint32_t>(c - u'A' + 10);
    else
      break;
    if (d >= base) break;
    if (v <= 0x100000000ll) v = v * base + d;  // past the range stays past it
  }
  const char16_t* after = s;
  if (s == digits) after = p;  // no digits: nothing converted
  if (negative) v = -v;
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  out = static_cast<int32_t>(v);
  if (out == INT32_MAX) return false;
  // Only the character right after the number counts; what lies beyond the 31 units read is not looked at.
  if (after < end) return ptIsSpace(*after);
  return true;
}

bool ptValueInteger::addData(const char16_t* t, uint32_t count, void*) { return ptParseInteger(t, count, value); }

const char16_t* ptValueInteger::typeName() const { return u"integer"; }

bool ptValueInteger::valueEquals(const ptNode& other) const {
  return other.kind == kindValue && static_cast<const ptValue&>(other).type == type &&
         static_cast<const ptValueInteger&>(other).value == value;
}

bool ptParseDecimal(const char16_t* text, uint32_t count, float& out) noexcept {
  uint32_t i = 0;
  while (i < count && ptIsSpace(text[i])) ++i;
  // Copy the number's characters (sign, digits, point, exponent) as ASCII for the conversion.
  char small[128];
  char* buffer = small;
  const uint32_t avail = count - i;
  if (avail >= sizeof small) {
    buffer = static_cast<char*>(palAlloc(static_cast<size_t>(avail) + 1));
    if (!buffer) return false;
  }
  const char16_t* p = text + i;
  const char16_t* end = text + count;
  uint32_t n = 0;
  const char16_t* s = p;
  if (s < end && (*s == u'+' || *s == u'-')) buffer[n++] = static_cast<char>(*s++);
  uint32_t mantissa = 0;
  while (s < end && *s >= u'0' && *s <= u'9') buffer[n++] = static_cast<char>(*s++), ++mantissa;
  if (s < end && *s == u'.') {
    buffer[n++] = '.';
    ++s;
    while (s < end && *s >= u'0' && *s <= u'9') buffer[n++] = static_cast<char>(*s++), ++mantissa;
  }
  const char16_t* after = s;
  if (mantissa == 0) {
    after = p;  // no number
    n = 0;
  } else if (s < end && (*s == u'e' || *s == u'E')) {
    const char16_t* e = s + 1;
    uint32_t m = n;
    buffer[m++] = 'e';
    if (e < end && (*e == u'+' || *e == u'-')) buffer[m++] = static_cast<char>(*e++);
    const char16_t* digits = e;
    while (e < end && *e >= u'0' && *e <= u'9') buffer[m++] = static_cast<char>(*e++);
    if (e != digits) {
      n = m;
      after = e;
    }
  }
  buffer[n] = 0;
  const double d = n ? cmnStrToDouble(buffer) : 0.0;
  if (buffer != small) palFree(buffer);
  // Out of the float range the IEEE conversion gives infinity; do it explicitly (a cast would be undefined).
  if (std::isinf(d) || std::fabs(d) >= 0x1.ffffffp127)
    out = d < 0 ? -HUGE_VALF : HUGE_VALF;
  else
    out = static_cast<float>(d);
  // The value is kept as a float: a number beyond its range is an overflow too (it would be written back
  // as "inf", which no reader takes).
  if (std::isinf(out)) return false;
  if (after < end) return ptIsSpace(*after);
  return true;
}

bool ptValueDecimal::addData(const char16_t* t, uint32_t count, void*) { return ptParseDecimal(t, count, value); }

const char16_t* ptValueDecimal::typeName() const { return u"decimal"; }

bool ptValueDecimal::valueEquals(const ptNode& other) const {
  if (other.kind != kindValue || static_cast<const ptValue&>(other).type != type) return false;
  return std::fabs(value - static_cast<const ptValueDecimal&>(other).value) < 1.1920929e-7f;
}
