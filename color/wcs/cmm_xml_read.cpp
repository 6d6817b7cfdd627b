// The reader of the engine's XML model: one character per stream call, no look-ahead beyond the current
// character, events dispatched to a handler table. It is deliberately not a conforming parser: entities
// stay as written, the declared encoding is ignored, end tags are not matched against start tags, and
// 16-bit input is reduced to the low byte of every unit.
#include <cstring>

#include "color/cmm_buffer.h"
#include "color/cmm_stream.h"
#include "color/wcs/cmm_xml.h"

namespace {

constexpr uint32_t kTextStart = 256;
constexpr uint32_t kMostText = 1u << 30;

bool isSpace(uint8_t c) { return c >= 1 && c <= 32; }
bool isNameChar(uint8_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
         c == '-' || c == '.';
}
bool isPrintable(uint8_t c) { return c >= 0x20 && c <= 0x7e; }

// The default handlers' state: where nodes are appended.
struct Cursor {
  cmmHandle* current;
  cmmHandle* previous;
};

Cursor* cursorOf(cmmHandle* state) { return state && state->payload ? static_cast<Cursor*>(state->payload) : nullptr; }

class Reader {
 public:
  Reader(cmmHandle* ctx, cmmHandle* stream, int32_t count, const cmmXmlHandler* table, cmmHandle* document)
      : ctx_(ctx), stream_(stream), table_(table), count_(count), document_(document) {
    cmmHandleInit(ctx, &state_, 0);
  }
  ~Reader() {
    cmmFree(ctx_, text_);
    cmmHandleRelease(ctx_, &state_);
  }

  void run() {
    text_ = static_cast<uint8_t*>(cmmMalloc(ctx_, kTextStart));
    if (!text_) {
      end_ = End::Failed;
      return;
    }
    capacity_ = kTextStart;
    while (live() && ch_ != '<') advance();
    read();
    if (live() && !wide_ && ch_ == 0) {
      // UTF-16 that opens with "<": big-endian input is now aligned, little-endian input runs one byte
      // out of step, and both give the low byte of every unit from here on.
      read();
      wide_ = 1;
      cmmXmlSetWide(ctx_, document_, 1);
    }
    if (live()) check();
    if (live()) dispatch(CMM_XML_BEGIN, CMM_XML_DOCUMENT_BEGIN, 0);
    Mode mode = Mode::Markup;
    while (live()) {
      switch (mode) {
        case Mode::Skip:
          mode = skip();
          break;
        case Mode::Markup:
          mode = markup();
          break;
        case Mode::Content:
          mode = content();
          break;
      }
    }
    finish();
  }

 private:
  enum class Mode { Skip, Markup, Content };
  enum class End { None, Stream, Stopped, Failed };

  bool live() const { return end_ == End::None; }

  void fail(uint32_t code) {
    cmmRaise(ctx_, code);
    end_ = End::Failed;
  }

  void read() {
    if (!live()) return;
    uint8_t unit[2] = {0, 0};
    cmmStreamReadTyped(ctx_, stream_, unit, CMM_TYPE_UINT8, wide_ ? 2 : 1);
    if (cmmErrorPending(ctx_)) {
      const uint32_t code = cmmLastError(ctx_);
      ch_ = 0;
      if (code == CMM_ERR_READ) {
        if (cmmContext* c = cmmContextOf(ctx_)) c->errorPending = 0;
        end_ = End::Stream;
      } else if (code != 0) {
        end_ = End::Failed;
      } else if (cmmContext* c = cmmContextOf(ctx_)) {
        c->errorPending = 0;
      }
      return;
    }
    ch_ = wide_ ? unit[1] : unit[0];
  }

  void append(uint8_t c) {
    if (!live()) return;
    if (length_ == capacity_) {
      // Grows by doubling: one long text must not cost a copy for every 256 bytes of it.
      if (capacity_ >= kMostText) {
        fail(CMM_ERR_NOMEM);
        return;
      }
      auto* bigger = static_cast<uint8_t*>(cmmMalloc(ctx_, size_t(capacity_) * 2));
      if (!bigger) {
        end_ = End::Failed;
        return;
      }
      std::memcpy(bigger, text_, length_);
      cmmFree(ctx_, text_);
      text_ = bigger;
      capacity_ *= 2;
    }
    text_[length_++] = c;
  }

  void advance() {
    if (recording_) append(ch_);
    read();
  }

  void startRecording() {
    length_ = 0;
    recording_ = true;
  }
  void stopRecording() { recording_ = false; }

  void skipSpace() {
    while (live() && isSpace(ch_)) advance();
  }

  void check() {
    if (!isPrintable(ch_)) fail(CMM_ERR_XML);
  }

  // Handlers run while the reading goes on and for the events right after the stream's last byte.
  void dispatch(int32_t event, int32_t kind, int32_t length) {
    if (end_ == End::Failed || end_ == End::Stopped) return;
    if (kind == CMM_XML_ELEMENT || kind == CMM_XML_PI) {
      if (event == CMM_XML_BEGIN && ++depth_ > CMM_XML_MAX_DEPTH) {
        fail(CMM_ERR_XML);
        return;
      }
      if (event == CMM_XML_END && depth_ > 0) --depth_;
    }
    call(event, kind, length);
  }

  void call(int32_t event, int32_t kind, int32_t length) {
    for (int32_t i = 0; i < count_; ++i) {
      const cmmXmlHandler& h = table_[i];
      if (h.kind != 0 && h.kind != kind) continue;
      if (h.event != 0 && h.event != event) continue;
      if (h.name && (h.nameLength != length || std::memcmp(h.name, text_, size_t(length)) != 0)) continue;
      if (!h.handler) return;
      const int32_t result = h.handler(ctx_, document_, &state_, kind, &wide_, length, text_);
      if (cmmErrorPending(ctx_)) {
        if (cmmLastError(ctx_)) {
          end_ = End::Failed;
          return;
        }
        if (cmmContext* c = cmmContextOf(ctx_)) c->errorPending = 0;
      }
      if (result != 0 && end_ == End::None) end_ = End::Stopped;
      return;
    }
  }

  int32_t text() const { return int32_t(length_); }

  // Skip mode: everything up to the next "<" is discarded; the character after it must be printable.
  Mode skip() {
    stopRecording();
    while (live() && ch_ != '<') advance();
    read();
    if (live()) check();
    return Mode::Markup;
  }

  // An end tag: skipped up to ">", its name never compared.
  Mode endTag() {
    const bool wasPi = pi_;
    pi_ = false;
    while (live() && ch_ != '>') advance();
    if (live()) dispatch(CMM_XML_END, wasPi ? CMM_XML_PI : CMM_XML_ELEMENT, 0);
    return Mode::Skip;
  }

  Mode markup() {
    if (ch_ == '/' || (ch_ == '?' && pi_)) return endTag();
    if (ch_ == '?') {
      read();
      if (live() && isNameChar(ch_)) {
        pi_ = true;
        return tag();
      }
      while (live() && ch_ != '>') advance();
      read();
      return Mode::Skip;
    }
    if (ch_ == '!') {
      read();
      return declaration();
    }
    if (isNameChar(ch_)) return tag();
    return Mode::Skip;
  }

  // Consumes `word` while it matches; false at the first character that differs (left current).
  bool match(const char* word) {
    for (; *word; ++word) {
      if (!live() || ch_ != uint8_t(*word)) return false;
      read();
    }
    return live() || end_ == End::Stream;
  }

  // Advances past `first` `first` ... ">" with at least `least` of `first` directly before ">".
  void skipPast(uint8_t first, int least) {
    int run = 0;
    while (live()) {
      if (ch_ == '>' && run >= least) {
        read();
        return;
      }
      run = ch_ == first ? run + 1 : 0;
      read();
    }
  }

  // After "<!".
  Mode declaration() {
    if (!live()) return Mode::Skip;
    if (ch_ == '-') {
      read();
      if (live() && ch_ == '-') {
        dispatch(CMM_XML_BEGIN, CMM_XML_COMMENT, 0);
        read();
        if (delimited('-')) dispatch(CMM_XML_END, CMM_XML_COMMENT, text());
        return Mode::Skip;
      }
      skipPast('-', 1);
      return Mode::Skip;
    }
    if (ch_ == '[') {
      read();
      int32_t kind = 0;
      if (ch_ == 'C') {
        if (match("CDATA[")) kind = CMM_XML_CDATA;
      } else if (ch_ == 'I') {
        if (match("INCLUDE[")) kind = CMM_XML_INCLUDE;
      }
      if (!kind) {
        skipPast(']', 2);
        return Mode::Skip;
      }
      if (!live()) return Mode::Skip;
      dispatch(CMM_XML_BEGIN, kind, 0);
      if (delimited(']')) dispatch(CMM_XML_END, kind, text());
      return Mode::Skip;
    }
    if (ch_ == 'D') {
      read();
      if (match("OCTYPE")) doctype();
      return Mode::Skip;
    }
    if (isNameChar(ch_)) {
      // A markup declaration: up to the first ">" outside quotes.
      bool quoted = false;
      while (live()) {
        if (ch_ == '"' || ch_ == '\'')
          quoted = !quoted;
        else if (ch_ == '>' && !quoted)
          break;
        advance();
      }
    }
    return Mode::Skip;
  }

  void doctype() {
    while (live()) {
      if (isSpace(ch_) || isNameChar(ch_)) {
        read();
      } else if (ch_ == '"' || ch_ == '\'') {
        const uint8_t quote = ch_;
        read();
        while (live() && ch_ != quote) read();
        read();
      } else if (ch_ == '[') {
        int depth = 0;
        do {
          if (ch_ == '[')
            ++depth;
          else if (ch_ == ']')
            --depth;
          read();
        } while (live() && depth > 0);
      } else {
        break;
      }
    }
    while (live() && ch_ != '>') read();
  }

  // Text up to a doubled delimiter and ">" (the delimiters excluded); a doubled delimiter without ">"
  // stays in the text. False when the stream ends first.
  bool delimited(uint8_t d) {
    startRecording();
    for (;;) {
      while (live() && ch_ != d) advance();
      if (!live()) return false;
      stopRecording();
      read();
      if (!live()) return false;
      if (ch_ == d) {
        read();
        if (!live()) return false;
        if (ch_ == '>') {
          read();
          return true;
        }
        append(d);
      }
      append(d);
      append(ch_);
      read();
      recording_ = true;
    }
  }

  // A start tag (or a processing instruction's), the current character the name's first.
  Mode tag() {
    const int32_t kind = pi_ ? CMM_XML_PI : CMM_XML_ELEMENT;
    startRecording();
    while (live() && isNameChar(ch_)) advance();
    stopRecording();
    if (!live()) return Mode::Skip;
    dispatch(CMM_XML_BEGIN, kind, text());
    if (!live()) return Mode::Skip;
    if (isSpace(ch_)) {
      skipSpace();
      return attributes();
    }
    return tagEnd();
  }

  // What follows a tag's name, or whitespace after an attribute: the tag's end, or skip mode with the
  // element left open.
  Mode tagEnd() {
    if (ch_ == '/' || (ch_ == '?' && pi_)) return endTag();
    if (ch_ == '>') {
      read();
      return Mode::Content;
    }
    return Mode::Skip;
  }

  Mode attributes() {
    for (;;) {
      if (!live()) return Mode::Skip;
      if (!isNameChar(ch_)) return tagEnd();
      startRecording();
      while (live() && isNameChar(ch_)) advance();
      stopRecording();
      if (!live()) return Mode::Skip;
      dispatch(CMM_XML_BEGIN, CMM_XML_ATTRIBUTE, text());
      skipSpace();
      if (!live()) return Mode::Skip;
      if (ch_ == '=') {
        read();
        skipSpace();
        if (!live()) return Mode::Skip;
        if (ch_ == '"' || ch_ == '\'') {
          const uint8_t quote = ch_;
          read();
          startRecording();
          while (live() && ch_ != quote) advance();
          stopRecording();
          if (!live()) return Mode::Skip;
          read();
          dispatch(CMM_XML_END, CMM_XML_ATTRIBUTE, text());
        } else {
          dispatch(CMM_XML_END, CMM_XML_ATTRIBUTE, 0);
        }
      } else {
        dispatch(CMM_XML_END, CMM_XML_ATTRIBUTE, 0);
      }
      if (!live()) return Mode::Skip;
      if (ch_ == '>') {
        read();
        if (pi_) {
          pi_ = false;
          dispatch(CMM_XML_END, CMM_XML_PI, 0);
          return Mode::Skip;
        }
        return Mode::Content;
      }
      if (ch_ == '/' || (ch_ == '?' && pi_)) {
        const bool wasPi = pi_;
        pi_ = false;
        read();
        skipSpace();
        if (live() && ch_ == '>') read();
        dispatch(CMM_XML_END, wasPi ? CMM_XML_PI : CMM_XML_ELEMENT, 0);
        return Mode::Skip;
      }
      if (isSpace(ch_)) {
        skipSpace();
        if (!live()) return Mode::Skip;
        continue;  // a name starts the next attribute; ">", "/" and "?" end the tag as after its name
      }
      // Anything else directly after a value (an unquoted value, for one): the rest of the tag is not
      // read as attributes; the element stays open.
      if (isNameChar(ch_)) continue;
      return Mode::Skip;
    }
  }

  // After a start tag's ">" (or an end tag met there after nothing but whitespace).
  Mode content() {
    startRecording();
    while (live() && isSpace(ch_)) advance();
    if (!live()) return Mode::Skip;
    if (ch_ == '<') {
      stopRecording();
      read();
      if (!live()) return Mode::Skip;
      if (ch_ == '/') return closeInContent(true);
      return Mode::Markup;
    }
    while (live() && ch_ != '<') advance();
    stopRecording();
    if (!live()) return Mode::Skip;
    dispatch(CMM_XML_END, CMM_XML_TEXT, text());
    read();
    if (!live()) return Mode::Skip;
    if (ch_ == '/') return closeInContent(false);
    return Mode::Markup;
  }

  // An end tag inside content: after whitespace only, content goes on for the enclosing element;
  // after text, only when another ">" follows at once.
  Mode closeInContent(bool afterSpaceOnly) {
    while (live() && ch_ != '>') advance();
    if (!live()) return Mode::Skip;
    read();
    dispatch(CMM_XML_END, CMM_XML_ELEMENT, 0);
    if (afterSpaceOnly) return Mode::Content;
    return ch_ == '>' && live() ? Mode::Content : Mode::Skip;
  }

  void finish() {
    if (end_ == End::Failed) return;
    const bool byStream = end_ == End::Stream;
    if (cmmContext* c = cmmContextOf(ctx_)) c->errorPending = 0;
    end_ = End::None;
    call(CMM_XML_END, CMM_XML_END_OF_INPUT, text());
    if (end_ == End::Failed) return;
    if (byStream)
      if (cmmContext* c = cmmContextOf(ctx_)) {
        c->lastError = CMM_ERR_READ;
        c->errorPending = 0;
      }
  }

  cmmHandle* ctx_;
  cmmHandle* stream_;
  const cmmXmlHandler* table_;
  int32_t count_;
  cmmHandle* document_;
  cmmHandle state_;
  uint8_t ch_ = 0;
  uint8_t* text_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t length_ = 0;
  bool recording_ = false;
  bool pi_ = false;
  int32_t wide_ = 0;
  int32_t depth_ = 0;
  End end_ = End::None;
};

// Appends a node of `kind` named by the text to the current node; answers its handle.
cmmHandle* appendNode(cmmHandle* ctx, Cursor* cursor, int32_t kind, int32_t wide, int32_t length,
                      const uint8_t* text) {
  cmmHandle* entry = kind == CMM_XML_ATTRIBUTE ? cmmXmlAttribute(ctx, cursor->current, -1)
                                               : cmmXmlChild(ctx, cursor->current, -1);
  if (!entry) return nullptr;
  cmmXmlNodeCreate(ctx, entry, cursor->current, length, 0, 0, 0, 0);
  if (!cmmXmlNodeOf(entry)) return nullptr;
  cmmXmlSetKind(ctx, entry, kind);
  cmmXmlSetWide(ctx, entry, wide);
  cmmXmlSetName(ctx, entry, length, text);
  return entry;
}

}  // namespace

int32_t cmmXmlOnDocumentBegin(cmmHandle* ctx, void* user, cmmHandle* state, int32_t, int32_t* wide, int32_t,
                              const uint8_t*) noexcept {
  auto* document = static_cast<cmmHandle*>(user);
  if (!state) return 0;
  if (!state->payload && !cmmHandleAlloc(ctx, state, sizeof(Cursor))) return 0;
  Cursor* cursor = cursorOf(state);
  cursor->current = document;
  cursor->previous = nullptr;
  if (!document) return 0;
  if (!document->alloc) {
    cmmXmlNodeCreate(ctx, document, nullptr, 0, 0, 0, 0, 0);
    cmmXmlSetKind(ctx, document, CMM_XML_DOCUMENT);
    cmmXmlSetWide(ctx, document, *wide);
  } else if (cmmXmlNodeOf(document)) {
    *wide = cmmXmlWide(ctx, document);
  }
  return 0;
}

int32_t cmmXmlOnNodeBegin(cmmHandle* ctx, void*, cmmHandle* state, int32_t kind, int32_t* wide, int32_t length,
                          const uint8_t* text) noexcept {
  Cursor* cursor = cursorOf(state);
  if (!cursor || !cursor->current) return 0;
  cursor->previous = cursor->current;
  if (cmmHandle* entry = appendNode(ctx, cursor, kind, *wide, length, text)) cursor->current = entry;
  return 0;
}

int32_t cmmXmlOnAttributeEnd(cmmHandle* ctx, void*, cmmHandle* state, int32_t, int32_t*, int32_t length,
                             const uint8_t* text) noexcept {
  Cursor* cursor = cursorOf(state);
  if (!cursor || !cursor->current || cmmXmlKind(ctx, cursor->current) != CMM_XML_ATTRIBUTE) return 0;
  if (length > 0) cmmXmlSetValue(ctx, cursor->current, length, text);
  if (cmmHandle* parent = cmmXmlParent(ctx, cursor->current)) cursor->current = parent;
  return 0;
}

int32_t cmmXmlOnNodeEnd(cmmHandle* ctx, void* user, cmmHandle* state, int32_t, int32_t*, int32_t,
                        const uint8_t*) noexcept {
  Cursor* cursor = cursorOf(state);
  if (!cursor || !cursor->current || cursor->current == user) return 0;
  if (cmmHandle* parent = cmmXmlParent(ctx, cursor->current)) cursor->current = parent;
  return 0;
}

int32_t cmmXmlOnLeaf(cmmHandle* ctx, void*, cmmHandle* state, int32_t kind, int32_t* wide, int32_t length,
                     const uint8_t* text) noexcept {
  Cursor* cursor = cursorOf(state);
  if (!cursor || !cursor->current) return 0;
  appendNode(ctx, cursor, kind, *wide, length, text);
  return 0;
}

const cmmXmlHandler kCmmXmlDefaultHandlers[8] = {
    {CMM_XML_DOCUMENT_BEGIN, 0, 0, nullptr, cmmXmlOnDocumentBegin},
    {CMM_XML_ATTRIBUTE, CMM_XML_BEGIN, 0, nullptr, cmmXmlOnNodeBegin},
    {CMM_XML_ATTRIBUTE, CMM_XML_END, 0, nullptr, cmmXmlOnAttributeEnd},
    {CMM_XML_ELEMENT, CMM_XML_BEGIN, 0, nullptr, cmmXmlOnNodeBegin},
    {CMM_XML_ELEMENT, CMM_XML_END, 0, nullptr, cmmXmlOnNodeEnd},
    {CMM_XML_PI, CMM_XML_BEGIN, 0, nullptr, cmmXmlOnNodeBegin},
    {CMM_XML_PI, CMM_XML_END, 0, nullptr, cmmXmlOnNodeEnd},
    {0, CMM_XML_END, 0, nullptr, cmmXmlOnLeaf},
};

void cmmXmlParse(cmmHandle* ctx, cmmHandle* stream, int32_t count, const cmmXmlHandler* table,
                 cmmHandle* document) noexcept {
  cmmClearError(ctx);
  if (!table) {
    table = kCmmXmlDefaultHandlers;
    count = 8;
  }
  Reader reader(ctx, stream, count < 0 ? 0 : count, table, document);
  reader.run();
}

void cmmXmlRead(cmmHandle* ctx, cmmHandle* stream, cmmHandle* document) noexcept {
  cmmXmlParse(ctx, stream, 8, kCmmXmlDefaultHandlers, document);
}
