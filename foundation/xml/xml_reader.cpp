#include "foundation/xml/xml_reader.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include "foundation/core/error_log.h"
#include "foundation/stream/transcode.h"
#include "foundation/stream/utf8_codec.h"
#include "foundation/xml/xml_scan.h"
#include "platform/pal.h"

namespace {

constexpr int kGoOn = -1;       // internal: the state machine continues
constexpr int kNotPlain = -2;   // internal: the tag is left to the general scan and parse
constexpr int kFillEnded = 4;   // quiet fill: the source ended before n units were available
constexpr uint32_t kGrowStep = 16384;
// Largest parse buffer, in code units: keeps byte sizes well inside 32 bits on both widths.

constexpr uint32_t kAmpBit = 0x80000000u;

// Units that may start a name: ASCII letters, '_' and ':' (the rest of a name: xmlFindNameStop and ':').
struct NameTable {
    bool start[128] = {};
    constexpr NameTable() {
        for (int c = 'a'; c <= 'z'; ++c) start[c] = true;
        for (int c = 'A'; c <= 'Z'; ++c) start[c] = true;
        start[int('_')] = start[int(':')] = true;
    }
};
constexpr NameTable kNames;

bool equalsAscii(const char16_t* s, const char16_t* lit) {
    while (*lit) {
        if (*s++ != *lit++) return false;
    }
    return *s == 0;
}

int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Copies the text of a bad reference for its message: from the ampersand, at most 31 units.
void copySequence(char16_t* out, const char16_t* p, const char16_t* end, const char16_t* stop) {
    const char16_t* last = std::min(end, stop);
    size_t n = std::min<size_t>(static_cast<size_t>(last - p), 31);
    std::memcpy(out, p, n * sizeof(char16_t));
    out[n] = 0;
}

}  // namespace

bool xmlConsumer::comment(const char16_t*, uint32_t, void*) { return true; }
bool xmlConsumer::text(const char16_t*, uint32_t, void*) { return true; }
bool xmlConsumer::endElement(const xmlName_t&, void*) { return true; }

bool xmlConsumer::instruction(const xmlName_t&, const xmlAttributes& attributes, void*) {
    const xmlAttribute_t* enc = attributes.find(u"encoding", nullptr);
    if (!enc) return true;
    auto same = [](const char16_t* a, const char16_t* b) {
        for (; *a && *b; ++a, ++b) {
            char16_t x = (*a >= u'A' && *a <= u'Z') ? char16_t(*a + 32) : *a;
            if (x != *b) return false;
        }
        return *a == 0 && *b == 0;
    };
    if (same(enc->value, u"utf-8") || same(enc->value, u"utf-16")) return true;
    cmnErrorLog::Add(cmnFacXml, cmnCodeMalformed, cmnSevWarning, "xmlConsumer::instruction", "Unrecognized encoding; enc: %ls", enc->value);
    return false;
}

xmlReader::SpareHold::SpareHold(xmlNamespaceTbl& table) : _table(table), _spare(table.takeReaderSpare()) {
    if (!_spare) _spare = new xmlReaderSpare(table);
}

xmlReader::SpareHold::~SpareHold() { _table.keepReaderSpare(_spare); }

xmlReader::xmlReader(const char16_t* documentName, cmnStream* stream, xmlNamespaceTbl& table, uint32_t flags,
                     uint32_t encoding, uint32_t bufferSize)
    : _spare(table),
      _flags(flags & ~uint32_t(flagElementSeen)),
      _nameText(_spare->name),
      _scopes(_spare->scopes),
      _buffer(size_t(std::clamp<uint32_t>(bufferSize, 16, kMaxBufferUnits)) + 1, &table.readerBlocks()),
      _closes(_spare->closes),
      _declared(_spare->declared),
      _attrs(_spare->attrs),
      _pending(_spare->pending),
      _openNames(_spare->openNames),
      _openStarts(_spare->openStarts) {
    _buf = _buffer.begin();
    _capacity = static_cast<uint32_t>(_buffer.capacity() - 1);
    if (_scopes.depth() != 1 && !_scopes.restart())
        cmnErrorLog::Add(cmnFacNames, cmnCodeInternal, cmnSevFatal, "xmlNamespaceHash::xmlNamespaceHash", "Failed to push initial scope");
    try {
        try {
            _nameText.assign(documentName ? documentName : u"");
        } catch (const std::exception&) {
            throw cmnException("xmlReader::xmlReader", "Failed to copy document name");
        }
        _name = _nameText.c_str();
        uint32_t code = encoding;
        if (code != 2) {
            if (_spare->utf8) {
                _source = _spare->utf8.release();
                _source->relink(stream);
            } else {
                _source = new cmnTranscodeUTF8(stream, cmnStream::accessRead, &table.readerBlocks());
            }
            _sourceUtf8 = true;
        }
        // The UTF-8 source's first fill tells the encoding: its bytes then serve the byte-order mark and
        // the first text as well, and the link is read once for all three.
        if (code == 0 && !_source->sniffBuffered(code))
            cmnErrorLog::Add(cmnFacXml, cmnCodeMalformed, cmnSevFatal, "xmlReader::xmlReader", "%ls: File encoding detection failed", _name);
        if (code == 2) {
            auto* utf16 = new cmnTranscodeUTF16(stream, cmnStream::accessRead, &table.readerBlocks());
            if (_source) {
                utf16->adoptBuffered(*_source);
                _keepSource();
            }
            _source = utf16;
            _sourceUtf8 = false;
        }
    } catch (...) {
        if (_source) _source->release();
        throw;
    }
}

namespace {

// Empties a container for the next reader, freeing its room when it grew beyond what is worth keeping.
constexpr size_t kKeepUnits = 4096;
template <class C>
void keepRoom(C& c) noexcept {
    if (c.capacity() <= kKeepUnits) {
        c.clear();
    } else {
        C none;
        c.swap(none);
    }
}

}  // namespace

void xmlReaderSpareFree(xmlReaderSpare* spare) noexcept { delete spare; }

void xmlReaderSpare::SourceRelease::operator()(cmnTranscode* source) const noexcept { source->release(); }

// The UTF-8 source goes to the next reader when nobody else holds it; its link, the part's stream, is
// released here either way.
void xmlReader::_keepSource() noexcept {
    if (_source && _sourceUtf8 && !_spare->utf8 && _source->refCount() == 1 && !_source->failed()) {
        _source->relink(nullptr);
        _spare->utf8.reset(_source);
        _source = nullptr;
    }
    if (_source) _source->release();
    _source = nullptr;
}

xmlReader::~xmlReader() {
    _keepSource();
    _elem.release();
    _scopes.restart();
    _attrs.trim();
    keepRoom(_nameText);
    keepRoom(_closes);
    keepRoom(_declared);
    keepRoom(_pending);
    keepRoom(_openNames);
    keepRoom(_openStarts);
}

// 1: n units are available at the cursor; 3: not yet, the source has not ended; 0: failure (reported).
// quiet: the end of the source answers kFillEnded instead of reporting it.
int xmlReader::_bufferFill(uint32_t n, bool quiet) {
    if (_avail >= n) return 1;
    if (_cur) {
        std::memmove(_buf, _buf + _cur, size_t(_avail) * 2 + _odd);
        _cur = 0;
    }
    // Room for at least two units: a character beyond U+FFFF decodes into a pair or not at all.
    uint32_t need = std::max<uint32_t>(n - _avail, 2);
    if (_capacity - _avail < need) {
        // At least 16,384 units; half the capacity beyond that, so one huge construct costs a few
        // reallocations rather than one per 16,384 units.
        const uint32_t bound = std::max(_maxUnits, _capacity);
        uint32_t grow = std::max({need, kGrowStep, _capacity / 2});
        if (grow > bound - _capacity && need <= bound - _capacity) grow = bound - _capacity;
        if (grow > bound - _capacity || !_buffer.grow(grow)) {
            cmnErrorLog::Add(cmnFacXml, cmnCodeUnsupported, cmnSevWarning, "xmlReader::_bufferFill",
                             "%ls[%u]: Failed to increase maximum parse buffer size; sz: %u", _name, _line,
                             _capacity + kGrowStep);
            return 0;
        }
        _buf = _buffer.begin();
        _capacity += grow;
    }
    size_t used = size_t(_avail) * 2 + _odd;
    const size_t limit = size_t(_capacity) * 2;
    while (used < limit) {
        uint32_t got = 0;
        if (!_source->read(reinterpret_cast<uint8_t*>(_buf) + used, static_cast<uint32_t>(limit - used), got)) {
            cmnErrorLog::Add(cmnFacXml, cmnCodeIo, cmnSevWarning, "xmlReader::_bufferFill", "%ls[%u]: Read from source stream failed; err: %u",
                             _name, _line, _source->lastError());
            return 0;
        }
        if (got == 0) break;
        _sourceStarted = true;
        used += std::min<size_t>(got, limit - used);
        _avail = static_cast<uint32_t>(used / 2);
        _odd = static_cast<uint32_t>(used & 1);
        if (_avail >= n) return 1;
    }
    if (!(_source->flags() & cmnStream::flagEnd)) return parseNoData;
    if (quiet) return kFillEnded;
    cmnErrorLog::Add(cmnFacXml, cmnCodeMalformed, cmnSevWarning, "xmlReader::_bufferFill", "%ls[%u]: Unexpected EOF reading from stream", _name,
                     _line);
    return 0;
}

int xmlReader::parse(xmlConsumer& consumer, void* user) {
    if (_state == stateFinished) return parseComplete;
    if (_state == stateFailed) return parseFailed;
    if (!user) user = this;
    int r;
    try {
        r = _step(consumer, user);
    } catch (const cmnException&) {
        r = parseFailed;  // the report that threw stands
    } catch (const std::exception& e) {
        try {
            cmnErrorLog::Add(cmnFacXml, cmnCodeInternal, cmnSevWarning, "xmlReader::parse", "%ls[%u]: Exception - %s", _name, _line, e.what());
        } catch (...) {
        }
        r = parseFailed;
    } catch (...) {
        r = parseFailed;
    }
    if (r == parseFailed) _state = stateFailed;
    return r;
}

int xmlReader::_step(xmlConsumer& consumer, void* user) {
    if (_pendingEnd) {
        _pendingEnd = false;
        if (!consumer.endElement(_elem, user)) return parseFailed;
        if (!_scopes.scopePop()) {
            cmnErrorLog::Add(cmnFacXml, cmnCodeInternal, cmnSevWarning, "xmlReader::parse", "%ls[%u]: Failed to pop element scope", _name, _line);
            return parseFailed;
        }
    }
    // Only before the first unit arrives: later, a call that starts where a piece of the source starts would
    // drop a U+FEFF of the document's text.
    if (!_sourceStarted && !_source->skipBom()) {
        cmnErrorLog::Add(cmnFacXml, cmnCodeInternal, cmnSevWarning, "xmlReader::parse", "%ls: Error skipping byteorder mark.", _name);
        return parseFailed;
    }
    // Once decided, the check is not repeated: a later call may start inside a construct or between two
    // constructs, where whitespace is not whitespace before the declaration.
    if (!(_flags & flagElementSeen) && !_prologChecked) {
        int r = _validateProlog();
        if (r != kGoOn) return r;
        _prologChecked = true;
    }
    for (;;) {
        int r;
        switch (_state) {
            case stateBetween: {
                if ((_flags & flagElementSeen) && _scopes.depth() == 1) {
                    // The document element has closed. An element close after it is refused (it closes
                    // nothing); anything else there ends the parse, as the end of the source does.
                    for (;;) {
                        char16_t* p = _at();
                        char16_t* e = p + _avail;
                        while (p < e && xmlIsSpace(*p)) {
                            _line += xmlIsLineBreak(*p);
                            ++p;
                        }
                        _consume(static_cast<uint32_t>(p - _at()));
                        if (_avail >= 2) break;
                        r = _bufferFill(2, true);
                        if (r == kFillEnded) break;
                        if (r != 1) return r;
                    }
                    if (_avail < 2 || _at()[0] != u'<' || _at()[1] != u'/') {
                        _state = stateFinished;
                        return parseComplete;
                    }
                }
                if (!(_flags & flagElementSeen) || (_flags & flagNoText)) {
                    for (;;) {
                        char16_t* p = _at();
                        char16_t* e = p + _avail;
                        while (p < e && xmlIsSpace(*p)) {
                            _line += xmlIsLineBreak(*p);
                            ++p;
                        }
                        _consume(static_cast<uint32_t>(p - _at()));
                        if (_avail) break;
                        r = _bufferFill(1);
                        if (r != 1) return r;
                    }
                }
                if (_avail < 4) {
                    r = _bufferFill(4);
                    if (r != 1) return r;
                }
                const char16_t* p = _at();
                _quote = 0;
                _ampInValue = false;
                _closes.clear();
                if (p[0] != u'<') {
                    _state = stateText;
                    _scan = 0;
                } else if (p[1] == u'/') {
                    _kind = tagEnd;
                    _state = stateTag;
                    _scan = 2;
                } else if (p[1] == u'!') {
                    if (p[2] != u'-' || p[3] != u'-') {
                        cmnErrorLog::Add(cmnFacXml, cmnCodeMalformed, cmnSevWarning, "xmlReader::parse", "%ls[%u]: Comment parse error; sig: '%lc%lc%lc%lc'",
                                         _name, _line, unsigned(p[0]), unsigned(p[1]), unsigned(p[2]), unsigned(p[3]));
                        return parseFailed;
                    }
                    _state = stateComment;
                    _scan = 4;
                } else if (p[1] == u'?') {
                    _kind = tagInstruction;
                    _state = stateTag;
                    _scan = 2;
                } else {
                    _kind = tagStart;
                    _state = stateTag;
                    _scan = 1;
                }
                continue;
            }
            case stateTag: r = _scanTag(consumer, user); break;
            case stateText: r = _scanText(consumer, user); break;
            case stateComment: r = _scanComment(consumer, user); break;
            case stateFinished: return parseComplete;
            default: return parseFailed;
        }
        if (r != kGoOn) return r;
    }
}

// Skips leading whitespace; an XML declaration after it is refused.
int xmlReader::_validateProlog() {
    for (;;) {
        // A byte-order mark the source could not skip (its bytes came in separate pieces) reaches the buffer
        // as the first unit.
        if (_docStart && _avail) {
            _docStart = false;
            if (*_at() == 0xFEFF) _consume(1);
        }
        char16_t* p = _at();
        char16_t* e = p + _avail;
        while (p < e && xmlIsSpace(*p)) {
            _line += xmlIsLineBreak(*p);
            ++p;
            _prologSpace = true;
        }
        _consume(static_cast<uint32_t>(p - _at()));
        if (_avail >= 6) break;
        int r = _bufferFill(6, true);
        if (r == kFillEnded) {
            if (_avail && (_docStart || xmlIsSpace(*_at()))) continue;
            return kGoOn;  // too short to hold a declaration
        }
        if (r != 1) return r;
    }
    const char16_t* p = _at();
    if (_prologSpace && p[0] == u'<' && p[1] == u'?' && p[2] == u'x' && p[3] == u'm' && p[4] == u'l' &&
        (p[5] == u'\t' || p[5] == u'\n' || p[5] == u'\r' || p[5] == u' ')) {
        cmnErrorLog::Add(cmnFacXml, cmnCodeMalformed, cmnSevWarning, "xmlReader::validateProlog", "%ls: Invalid prolog; whitespace before prolog.",
                         _name);
        return parseFailed;
    }
    return kGoOn;
}

// Scans to the first '>' outside quotation marks; line breaks outside values count.
int xmlReader::_scanTag(xmlConsumer& consumer, void* user) {
    if (_kind == tagStart && _scan == 1) {
        const int r = _plainStartTag(consumer, user);
        if (r != kNotPlain) return r;
    }
    for (;;) {
        char16_t* base = _at();
        const char16_t* e = base + _avail;
        const char16_t* p = base + _scan;
        char16_t quote = _quote;
        while (p < e) {
            if (quote) {
                p = xmlFind2(p, e, quote, u'&');
                if (p == e) break;
                if (*p == u'&') {
                    _ampInValue = true;
                    ++p;
                    continue;
                }
                _closes.push_back(static_cast<uint32_t>(p - base) | (_ampInValue ? kAmpBit : 0));
                _ampInValue = false;
                ++p;
                quote = 0;
                continue;
            }
            p = xmlFindTagStop(p, e);
            if (p == e) break;
            const char16_t c = *p;
            if (c == u'>') {
                _quote = 0;
                return _tag(consumer, user, static_cast<uint32_t>(p - base));
            }
            if (c == u'"' || c == u'\'')
                quote = c;
            else if (xmlIsLineBreak(c))
                ++_line;
            ++p;
        }
        _quote = quote;
        _scan = static_cast<uint32_t>(p - base);
        int r = _bufferFill(_scan + 1);
        if (r != 1) return r;
    }
}

namespace {

// The qualified name at the start of a tag's text (before the parse cuts it up).
std::u16string_view rawName(const char16_t* p, const char16_t* end) {
    while (p < end && xmlIsSpace(*p)) ++p;
    const char16_t* q = p;
    while (q < end && !xmlIsSpace(*q)) ++q;
    return {p, size_t(q - p)};
}

}  // namespace

// The element name the last tag parse read, whose colons the parse cut into terminators.
bool xmlReader::_openName() {
    const size_t start = _openNames.size();
    _openStarts.push_back(uint32_t(start));
    _openNames.append(_elemRaw);
    if (_elemPrefixed) std::replace(_openNames.begin() + std::ptrdiff_t(start), _openNames.end(), u'\0', u':');
    return true;
}

// `name` is the close's name after parsing, which cut it at its colon.
bool xmlReader::_closeName(std::u16string_view name) {
    std::u16string text(name);
    std::replace(text.begin(), text.end(), u'\0', u':');
    if (_openStarts.empty()) {
        cmnErrorLog::Add(cmnFacXml, cmnCodeMalformed, cmnSevWarning, "xmlReader::parse", "%ls[%u]: Element close outside document element; nm: %ls",
                         _name, _line, text.c_str());
        return false;
    }
    const uint32_t start = _openStarts.back();
    const std::u16string_view open = std::u16string_view(_openNames).substr(start);
    if (open != text) {
        const std::u16string expected(open);
        cmnErrorLog::Add(cmnFacXml, cmnCodeMalformed, cmnSevWarning, "xmlReader::parse",
                         "%ls[%u]: Element close does not match element open; nm: %ls, open: %ls", _name, _line,
                         text.c_str(), expected.c_str());
        return false;
    }
    _openStarts.pop_back();
    _openNames.resize(start);
    return true;
}

// The tag [cursor, cursor + end] is complete; end is the offset of its '>'.
int xmlReader::_tag(xmlConsumer& consumer, void* user, uint32_t end) {
    char16_t* base = _at();
    char16_t* close = base + end;
    int answer = kGoOn;
    std::u16string_view closing;
    switch (_kind) {
        case tagEnd:
            *close = 0;
            closing = rawName(base + 2, close);
            if (!_parseElement(base + 2, close)) {
                cmnErrorLog::Add(cmnFacXml, cmnCodeMalformed, cmnSevWarning, "xmlReader::parse", "%ls[%u]: Failed to parse element close", _name, _line);
                return parseFailed;
            }
            if (!_declared.empty()) {
                cmnErrorLog::Add(cmnFacXml, cmnCodeMalformed, cmnSevWarning, "xmlReader::parse", "%ls[%u]: Cannot introduce namespaces at element close",
                                 _name, _line);
                return parseFailed;
            }
            if (_attrs.count()) {
                cmnErrorLog::Add(cmnFacXml, cmnCodeMalformed, cmnSevWarning, "xmlReader::parse", "%ls[%u]: Element close cannot contain attributes",
                                 _name, _line);
                return parseFailed;
            }
            if (!_closeName(closing)) return parseFailed;
            if (!consumer.endElement(_elem, user)) return parseFailed;
            if (!_scopes.scopePop()) {
                cmnErrorLog::Add(cmnFacXml, cmnCodeInternal, cmnSevWarning, "xmlReader::parse", "%ls[%u]: Failed to pop element scope", _name, _line);
                return parseFailed;
            }
            break;
        case tagInstruction:
            if (end < 3 || close[-1] != u'?') {
                cmnErrorLog::Add(cmnFacXml, cmnCodeMalformed, cmnSevWarning, "xmlReader::parse", "%ls[%u]: Malformed processing instruction", _name,
                                 _line);
                return parseFailed;
            }
            if (!(_flags & flagNoInstructions)) {
                close[-1] = 0;
                if (!_parseElement(base + 2, close - 1)) {
                    cmnErrorLog::Add(cmnFacXml, cmnCodeMalformed, cmnSevWarning, "xmlReader::parse", "%ls[%u]: Failed to parse processing instruction",
                                     _name, _line);
                    return parseFailed;
                }
                if (!_declared.empty()) {
                    cmnErrorLog::Add(cmnFacXml, cmnCodeMalformed, cmnSevWarning, "xmlReader::parse",
                                     "%ls[%u]: Cannot define namespaces in processing instruction", _name, _line);
                    return parseFailed;
                }
                if (!consumer.instruction(_elem, _attrs, user)) return parseFailed;
            }
            break;
        case tagStart: {
            bool empty = end >= 2 && close[-1] == u'/';
            char16_t* textEnd = empty ? close - 1 : close;
            *textEnd = 0;
            if (!_scopes.scopePush()) {
                cmnErrorLog::Add(cmnFacXml, cmnCodeInternal, cmnSevWarning, "xmlReader::parse", "%ls[%u]: Failed to push element scope", _name, _line);
                return parseFailed;
            }
            if (!_parseElement(base + 1, textEnd)) return parseFailed;
            answer = _startTag(consumer, user, empty);
            if (answer == parseFailed) return parseFailed;
            break;
        }
    }
    _consume(end + 1);
    _state = stateBetween;
    _scan = 0;
    return answer;
}

// The start tag just parsed goes to the consumer (with its end when it is an empty element): kGoOn,
// parsePaused, or parseFailed.
int xmlReader::_startTag(xmlConsumer& consumer, void* user, bool empty) {
    if (!empty) _openName();
    int r = consumer.beginElement(_elem, _declared, _attrs, user);
    if (r == 0) return parseFailed;
    if (empty) {
        if (r == parsePaused) {
            _pendingEnd = true;
        } else {
            if (!consumer.endElement(_elem, user)) return parseFailed;
            if (!_scopes.scopePop()) {
                cmnErrorLog::Add(cmnFacXml, cmnCodeInternal, cmnSevWarning, "xmlReader::parse", "%ls[%u]: Failed to pop element scope", _name,
                                 _line);
                return parseFailed;
            }
        }
    }
    _flags |= flagElementSeen;
    return r == parsePaused ? parsePaused : kGoOn;
}

namespace {

// A name at p (its first unit already checked): where it ends, and its first and last colon (null when
// it has none).
[[gnu::always_inline]] inline char16_t* plainName(char16_t* p, char16_t* e, char16_t*& firstColon, char16_t*& lastColon) {
    firstColon = lastColon = nullptr;
    for (;;) {
        p = const_cast<char16_t*>(xmlFindNameStop(p, e));
        if (p == e || *p != u':') return p;
        if (!firstColon) firstColon = p;
        lastColon = p++;
    }
}

// Cuts a name at its colons: the prefix is the text before the first, the local name follows the last.
inline void cutName(char16_t* name, char16_t* firstColon, char16_t* lastColon, char16_t*& prefix, char16_t*& local) {
    prefix = nullptr;
    local = name;
    if (!firstColon) return;
    for (char16_t* c = firstColon; c <= lastColon; ++c)
        if (*c == u':') *c = 0;
    prefix = name;
    local = lastColon + 1;
}

}  // namespace

// A start tag that lies whole in the buffer and keeps to the plain form (names, blanks, '=' and quoted
// values, then '>' or "/>") is read and parsed in one pass: the tag is first walked without touching it,
// and only when it is complete and plain does anything change, with exactly the effects of the general
// scan and parse (the same helpers finish both). Anything else answers kNotPlain with nothing changed,
// and the general path reads the tag (and reports what is wrong with it).
int xmlReader::_plainStartTag(xmlConsumer& consumer, void* user) {
    constexpr uint32_t kMost = 16;
    struct Attr {
        char16_t* name;
        char16_t* firstColon;
        char16_t* lastColon;
        char16_t* nameEnd;
        char16_t* value;
        char16_t* close;
        bool amp;
    };
    char16_t* const base = _at();
    char16_t* const e = base + _avail;
    char16_t* p = base + 1;
    if (p >= e || *p >= 128 || !kNames.start[*p]) return kNotPlain;
    char16_t* const elem = p;
    char16_t *elemFirst, *elemLast;
    char16_t* const elemEnd = plainName(p, e, elemFirst, elemLast);
    Attr attrs[kMost];
    uint32_t count = 0;
    uint32_t lines = 0;
    p = elemEnd;
    for (;;) {
        char16_t* q = p;
        for (; q < e && xmlIsSpace(*q); ++q) lines += xmlIsLineBreak(*q);
        if (q >= e) return kNotPlain;
        if (*q == u'>' || (*q == u'/' && e - q >= 2 && q[1] == u'>')) {
            p = q;
            break;
        }
        // The element name must be followed by a blank; values need none after them.
        if ((count == 0 && q == elemEnd) || count == kMost || *q >= 128 || !kNames.start[*q]) return kNotPlain;
        Attr& a = attrs[count];
        a.name = q;
        q = plainName(q, e, a.firstColon, a.lastColon);
        char16_t* const nameEnd = q;
        for (; q < e && xmlIsSpace(*q); ++q) lines += xmlIsLineBreak(*q);
        if (q >= e || *q != u'=') return kNotPlain;
        for (++q; q < e && xmlIsSpace(*q); ++q) lines += xmlIsLineBreak(*q);
        if (q >= e || (*q != u'"' && *q != u'\'')) return kNotPlain;
        const char16_t quote = *q++;
        a.value = q;
        const char16_t* close = xmlFind2(q, e, quote, u'&');
        a.amp = close < e && *close == u'&';
        if (a.amp) close = xmlFind1(close, e, quote);
        if (close >= e) return kNotPlain;
        a.close = const_cast<char16_t*>(close);
        a.nameEnd = nameEnd;
        ++count;
        p = a.close + 1;
    }
    // Complete and plain: from here the tag is taken, as the general path would take it.
    const bool empty = *p == u'/';
    const uint32_t end = static_cast<uint32_t>(p - base) + (empty ? 1 : 0);  // the '>'
    _line += lines;
    _quote = 0;
    *p = 0;
    if (!_scopes.scopePush()) {
        cmnErrorLog::Add(cmnFacXml, cmnCodeInternal, cmnSevWarning, "xmlReader::parse", "%ls[%u]: Failed to push element scope", _name, _line);
        return parseFailed;
    }
    bool parsed = false;
    try {
        _elementReset();
        char16_t *elemPrefix, *elemLocal;
        cutName(elem, elemFirst, elemLast, elemPrefix, elemLocal);
        _elemRaw = std::u16string_view(elem, size_t(elemEnd - elem));
        _elemPrefixed = elemPrefix != nullptr;
        *elemEnd = 0;
        parsed = true;
        for (uint32_t i = 0; parsed && i < count; ++i) {
            const Attr& a = attrs[i];
            char16_t *prefix, *local;
            *a.nameEnd = 0;
            cutName(a.name, a.firstColon, a.lastColon, prefix, local);
            parsed = _takeAttribute(prefix, local, a.value, a.close, a.amp);
        }
        parsed = parsed && _resolveTag(elemPrefix, elemLocal);
    } catch (const cmnException&) {
        parsed = false;
    } catch (const std::exception& x) {
        cmnErrorLog::Add(cmnFacXml, cmnCodeInternal, cmnSevWarning, "xmlReader::parseElement", "%ls[%u]: Exception - %s", _name, _line, x.what());
        parsed = false;
    }
    if (!parsed) return parseFailed;
    const int answer = _startTag(consumer, user, empty);
    if (answer == parseFailed) return parseFailed;
    _consume(end + 1);
    _state = stateBetween;
    _scan = 0;
    return answer;
}

// Character data up to the next '<'.
int xmlReader::_scanText(xmlConsumer& consumer, void* user) {
    const bool drop = (_flags & flagNoText) != 0;
    for (;;) {
        char16_t* base = _at();
        const char16_t* e = base + _avail;
        const char16_t* p = xmlFind1(base + _scan, e, u'<');
        if (p < e) {
            uint32_t end = static_cast<uint32_t>(p - base);
            if (!drop && end) {
                uint32_t len = end;
                bool ok = true;
                if (xmlFind1(base, p, u'&') != p) ok = _expandRefs(base, end, &len);
                if (ok) {  // a bad reference drops the text; its warning has been reported
                    char16_t saved = base[len];
                    base[len] = 0;
                    bool go = consumer.text(base, len, user);
                    base[len] = saved;
                    if (!go) return parseFailed;
                }
            }
            _consume(end);
            _state = stateBetween;
            _scan = 0;
            return kGoOn;
        }
        if (drop) {
            _consume(_avail);
            _scan = 0;
        } else {
            _scan = _avail;
        }
        int r = _bufferFill(_scan + 1);
        if (r != 1) return r;
    }
}

// A comment up to "-->"; "--" must be followed by '>'.
int xmlReader::_scanComment(xmlConsumer& consumer, void* user) {
    const bool drop = (_flags & flagNoComments) != 0;
    for (;;) {
        char16_t* base = _at();
        const char16_t* e = base + _avail;
        const char16_t* p = base + _scan;
        for (;;) {
            const char16_t* q = xmlFind1(p, e, u'-');
            _line += xmlCountLines(p, q);
            p = q;
            if (e - q < 3) break;  // the two units after it are needed
            if (q[1] != u'-') {
                p = q + 1;
                continue;
            }
            if (q[2] != u'>') {
                cmnErrorLog::Add(cmnFacXml, cmnCodeMalformed, cmnSevWarning, "xmlReader::parse",
                                 "%ls[%u]: Missing brace following comment close signature; sig: %lc%lc%lc", _name, _line,
                                 unsigned(q[0]), unsigned(q[1]), unsigned(q[2]));
                return parseFailed;
            }
            uint32_t end = static_cast<uint32_t>(q + 3 - base);
            if (!drop) {
                char16_t saved = base[end];
                base[end] = 0;
                bool go = consumer.comment(base, end, user);
                base[end] = saved;
                if (!go) return parseFailed;
            }
            _consume(end);
            _state = stateBetween;
            _scan = 0;
            return kGoOn;
        }
        _scan = static_cast<uint32_t>(p - base);
        if (drop) {
            _consume(_scan);
            _scan = 0;
        }
        int r = _bufferFill(_scan + 3);
        if (r != 1) return r;
    }
}

bool xmlReader::_parseElement(char16_t* text, char16_t* end) {
    try {
        return _parseElementBody(text, end);
    } catch (const cmnException&) {
        return false;
    } catch (const std::exception& e) {
        cmnErrorLog::Add(cmnFacXml, cmnCodeInternal, cmnSevWarning, "xmlReader::parseElement", "%ls[%u]: Exception - %s", _name, _line, e.what());
        return false;
    }
}

// Writes ':' back between prefix and local name so a message can quote the qualified name.
static const char16_t* requalify(char16_t* prefix, char16_t* local) {
    if (!prefix) return local;
    for (char16_t* c = prefix; c < local; ++c)
        if (*c == 0) *c = u':';
    return prefix;
}

// ASCII name; every ':' becomes a terminator: prefix before the first, local name after the last.
// Inline: it runs for the element name and every attribute name of every tag.
[[gnu::always_inline]] inline char16_t* xmlReader::_parseName(char16_t* p, char16_t* end, char16_t** prefix, char16_t** local) {
    const char16_t first = p < end ? *p : 0;
    if (first >= 128 || !kNames.start[first]) {
        cmnErrorLog::Add(cmnFacXml, cmnCodeMalformed, cmnSevWarning, "xmlReader::_parseName", "%ls[%u]: Invalid starting character for XML name; '%lc'",
                         _name, _line, unsigned(first));
        return nullptr;
    }
    char16_t* start = p;
    *prefix = nullptr;
    *local = start;
    for (;;) {
        p = const_cast<char16_t*>(xmlFindNameStop(p, end));
        if (p == end || *p != u':') break;
        *p = 0;
        if (!*prefix) *prefix = start;
        *local = ++p;
    }
    return p;
}

void xmlReader::_elementReset() {
    _elem.release();
    _elem.name = nullptr;
    _elem.ns = nullptr;
    _declared.clear();
    _attrs.clear();
    _pending.clear();
}

bool xmlReader::_parseElementBody(char16_t* text, char16_t* end) {
    _elementReset();

    char16_t* p = text;
    while (p < end && xmlIsSpace(*p)) ++p;
    char16_t* elemPrefix;
    char16_t* elemLocal;
    char16_t* q = _parseName(p, end, &elemPrefix, &elemLocal);
    if (!q || (q < end && !xmlIsSpace(*q))) {
        cmnErrorLog::Add(cmnFacXml, cmnCodeMalformed, cmnSevWarning, "xmlReader::parseElement", "%ls[%u]: Failed to parse element name", _name, _line);
        return false;
    }
    _elemRaw = std::u16string_view(p, size_t(q - p));
    _elemPrefixed = elemPrefix != nullptr;
    p = q;
    if (p < end) *p++ = 0;

    size_t values = 0;
    for (;;) {
        while (p < end && xmlIsSpace(*p)) ++p;
        if (p >= end) break;
        char16_t* prefix;
        char16_t* local;
        char16_t* nameEnd = _parseName(p, end, &prefix, &local);
        if (!nameEnd) {
            cmnErrorLog::Add(cmnFacXml, cmnCodeMalformed, cmnSevWarning, "xmlReader::parseElement", "%ls[%u]: Failed to parse attribute name", _name,
                             _line);
            return false;
        }
        q = nameEnd;
        while (q < end && xmlIsSpace(*q)) ++q;
        if (q >= end || *q != u'=') {
            cmnErrorLog::Add(cmnFacXml, cmnCodeMalformed, cmnSevWarning, "xmlReader::parseElement", "%ls[%u]: Missing assignment following attribute name",
                             _name, _line);
            return false;
        }
        ++q;
        while (q < end && xmlIsSpace(*q)) ++q;
        if (q >= end || (*q != u'"' && *q != u'\'')) {
            cmnErrorLog::Add(cmnFacXml, cmnCodeMalformed, cmnSevWarning, "xmlReader::parseElement",
                             "%ls[%u]: Missing quote following attribute name assignment", _name, _line);
            return false;
        }
        *nameEnd = 0;
        const char16_t quote = *q++;
        char16_t* value = q;
        char16_t* close;
        bool amp;
        // The tag scan paired the quotes in order, so this is the next value it recorded; search only if the
        // record does not fit.
        const uint32_t rec = values < _closes.size() ? _closes[values] : 0;
        char16_t* const base = _at();
        if (values < _closes.size() && base + (rec & ~kAmpBit) >= q && base + (rec & ~kAmpBit) < end &&
            base[rec & ~kAmpBit] == quote) {
            close = base + (rec & ~kAmpBit);
            amp = (rec & kAmpBit) != 0;
        } else {
            close = const_cast<char16_t*>(xmlFind2(q, end, quote, u'&'));
            amp = close < end && *close == u'&';
            if (amp) close = const_cast<char16_t*>(xmlFind1(close, end, quote));
        }
        ++values;
        if (close >= end) {  // the tag scan pairs quotes, so only a value the scan saw differently gets here
            cmnErrorLog::Add(cmnFacXml, cmnCodeMalformed, cmnSevWarning, "xmlReader::parseElement",
                             "%ls[%u]: Missing quote following attribute name assignment", _name, _line);
            return false;
        }
        p = close + 1;
        if (!_takeAttribute(prefix, local, value, close, amp)) return false;
    }
    return _resolveTag(elemPrefix, elemLocal);
}

// An attribute of the tag, its name cut at its colons, its value [value, close): the value terminated and
// its references expanded; a namespace declaration binds its prefix in the element's scope, any other
// attribute takes its place in the attribute array. False on failure (reported).
bool xmlReader::_takeAttribute(char16_t* prefix, char16_t* local, char16_t* value, char16_t* close, bool amp) {
    *close = 0;
    size_t valueLength = static_cast<size_t>(close - value);
    if (amp) {
        uint32_t len = 0;
        if (!_expandRefs(value, static_cast<uint32_t>(close - value), &len)) {
            cmnErrorLog::Add(cmnFacXml, cmnCodeMalformed, cmnSevWarning, "xmlReader::parseElement",
                             "%ls[%u]: Failed to expand entity references in attribute value", _name, _line);
            return false;
        }
        value[len] = 0;
        valueLength = len;
    }
    const bool declaresDefault = !prefix && equalsAscii(local, u"xmlns");
    const bool declaresPrefix = prefix && equalsAscii(prefix, u"xmlns");
    if (declaresDefault || declaresPrefix) {
        const char16_t* bound = declaresDefault ? nullptr : local;
        const xmlNamespaceHash::scopeTrack* rec = _scopes.add(bound, value, valueLength);
        if (!rec) {
            cmnErrorLog::Add(cmnFacXml, cmnCodeMalformed, cmnSevWarning, "xmlReader::parseElement",
                             "%ls[%u]: Failed to add new namespace to namespace tables; pfx: %ls", _name, _line,
                             bound ? bound : u"");
            return false;
        }
        _declared.push_back(rec);
        return true;
    }
    // Every attribute takes its place in tag order now; an unprefixed one is in no namespace whatever the
    // tag declares, a prefixed one is resolved once all declarations are known.
    if (!_attrs.add(local, nullptr, value, false, false)) {
        cmnErrorLog::Add(cmnFacXml, cmnCodeInternal, cmnSevWarning, "xmlReader::parseElement",
                         "%ls[%u]: Failed to add attribute to attribute array", _name, _line);
        return false;
    }
    if (prefix) _pending.push_back({prefix, local, _attrs.count() - 1});
    return true;
}

// After the tag's last attribute: the element's name and the prefixed attributes resolved.
bool xmlReader::_resolveTag(char16_t* elemPrefix, char16_t* elemLocal) {
    if (!_scopes.resolve(elemPrefix, elemLocal, _elem, true, false)) {
        cmnErrorLog::Add(cmnFacXml, cmnCodeMalformed, cmnSevWarning, "xmlReader::parseElement", "%ls[%u]: Failed to resolve namespace for element; nm: %ls",
                         _name, _line, requalify(elemPrefix, elemLocal));
        return false;
    }
    for (const xmlPendingAttribute& a : _pending) {
        xmlName_t resolved;
        if (!_scopes.resolve(a.prefix, a.local, resolved, false, false)) {
            cmnErrorLog::Add(cmnFacXml, cmnCodeMalformed, cmnSevWarning, "xmlReader::parseElement",
                             "%ls[%u]: Failed to resolve namespace for attribute; nm: %ls", _name, _line,
                             requalify(a.prefix, a.local));
            return false;
        }
        _attrs[a.index].ns = resolved.ns;
    }
    return true;
}

// Expands character and entity references in place; the text only shrinks.
bool xmlReader::_expandRefs(char16_t* text, uint32_t length, uint32_t* newLength) {
    const char16_t* r = text;
    const char16_t* e = text + length;
    char16_t* w = text;
    for (;;) {
        const char16_t* amp = xmlFind1(r, e, u'&');
        if (w != r) std::memmove(w, r, size_t(amp - r) * sizeof(char16_t));
        w += amp - r;
        r = amp;
        if (r >= e) break;
        if (e - r > 1 && r[1] == u'#') {
            const char16_t* q = r + 2;
            const bool hex = q < e && *q == u'x';
            if (hex) ++q;
            const char16_t* digits = q;
            uint32_t cp = 0;
            for (; q < e; ++q) {
                int d = hex ? hexValue(*q) : (*q >= u'0' && *q <= u'9' ? *q - u'0' : -1);
                if (d < 0) break;
                cp = std::min<uint32_t>(cp * (hex ? 16 : 10) + uint32_t(d), 0x110000);
            }
            if (q == digits || q >= e || *q != u';' || cp > 0x10FFFF) {
                char16_t seq[32];
                copySequence(seq, r, e, q + 1);
                cmnErrorLog::Add(cmnFacXml, cmnCodeMalformed, cmnSevWarning, "xmlReader::_expandRefs", "%ls[%u]: Unrecognized literal code sequence; seq: '%ls'",
                                 _name, _line, seq);
                return false;
            }
            w += cmnCodePointToUtf16(cp, w);
            r = q + 1;
            continue;
        }
        static constexpr struct {
            const char16_t* name;
            uint32_t length;
            char16_t unit;
        } kEntities[] = {{u"&amp;", 5, u'&'}, {u"&gt;", 4, u'>'}, {u"&lt;", 4, u'<'}, {u"&quot;", 6, u'"'},
                         {u"&apos;", 6, u'\''}};
        bool found = false;
        for (const auto& ent : kEntities) {
            if (e - r >= std::ptrdiff_t(ent.length) && std::memcmp(r, ent.name, ent.length * sizeof(char16_t)) == 0) {
                *w++ = ent.unit;
                r += ent.length;
                found = true;
                break;
            }
        }
        if (!found) {
            const char16_t* semi = xmlFind1(r, std::min(e, r + 31), u';');
            char16_t seq[32];
            copySequence(seq, r, e, semi + 1);
            cmnErrorLog::Add(cmnFacXml, cmnCodeMalformed, cmnSevWarning, "xmlReader::_expandRefs", "%ls[%u]: Unrecognized entity reference sequence; seq: '%ls'",
                             _name, _line, seq);
            return false;
        }
    }
    *newLength = static_cast<uint32_t>(w - text);
    return true;
}
