// Push parser for the markup of packages, pages, print tickets and configuration files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/xml/xml_name.h"
#include "foundation/xml/xml_namespace.h"

class cmnStream;
class cmnTranscode;

// The scope records created by one element's namespace declarations.
using xmlDeclaredNamespaces = std::vector<const xmlNamespaceHash::scopeTrack*>;

// A prefixed attribute of the tag being parsed, before its prefix is resolved: index is its place in
// the tag's attribute array.
struct xmlPendingAttribute {
    char16_t* prefix;
    char16_t* local;
    uint32_t index;
};

// What a reader works in besides its buffer: the prefix scopes, the tag's outputs, the transcoding
// stream and the scratch containers. The namespace table keeps the one of the last reader to finish for
// the next reader of the job, so that a walk over many small parts neither builds nor tears these down
// part after part. Between readers everything is empty (the scopes as constructed) but keeps its room.
struct xmlReaderSpare {
    struct SourceRelease {
        void operator()(cmnTranscode* source) const noexcept;
    };
    explicit xmlReaderSpare(xmlNamespaceTbl& table) : scopes(table) {}
    xmlNamespaceHash scopes;
    xmlAttributes attrs;
    // A UTF-8 transcoding stream without link, its buffer kept.
    std::unique_ptr<cmnTranscode, SourceRelease> utf8;
    std::u16string name;
    std::vector<uint32_t> closes;
    xmlDeclaredNamespaces declared;
    std::vector<xmlPendingAttribute> pending;
    std::u16string openNames;
    std::vector<uint32_t> openStarts;
};

// Receiver of the reader's events. Every string points into the reader's buffer and lives only for the call.
class xmlConsumer {
public:
    virtual ~xmlConsumer() = default;
    // 0 fails the parse, 1 goes on, 2 pauses it (parse answers 2).
    virtual int beginElement(const xmlName_t& name, const xmlDeclaredNamespaces& declared,
                             const xmlAttributes& attributes, void* user) = 0;
    // The whole construct from "<!--" to "-->".
    virtual bool comment(const char16_t* text, uint32_t length, void* user);
    virtual bool text(const char16_t* text, uint32_t length, void* user);
    virtual bool endElement(const xmlName_t& name, void* user);
    // Refuses an encoding declaration other than utf-8 or utf-16.
    virtual bool instruction(const xmlName_t& target, const xmlAttributes& attributes, void* user);
};

class xmlReader {
public:
    enum : uint32_t {
        flagElementSeen = 0x1,
        flagNoText = 0x2,
        flagNoComments = 0x4,
        flagNoInstructions = 0x8,
    };
    enum : uint32_t { stateBetween = 0, stateFinished = 1, stateFailed = 2, stateTag = 3, stateText = 4, stateComment = 5 };
    enum : int { parseFailed = 0, parseComplete = 1, parsePaused = 2, parseNoData = 3 };

    // encoding: 0 recognise from the data, 2 UTF-16LE, anything else UTF-8. Throws when recognition fails.
    xmlReader(const char16_t* documentName, cmnStream* stream, xmlNamespaceTbl& table, uint32_t flags,
              uint32_t encoding = 0, uint32_t bufferSize = 8192);
    ~xmlReader();
    xmlReader(const xmlReader&) = delete;
    xmlReader& operator=(const xmlReader&) = delete;

    // 0 failure, 1 complete, 2 paused by the consumer, 3 no data for now (call again when there is more).
    int parse(xmlConsumer& consumer, void* user = nullptr);

    // The most code units the parse buffer may grow to (one construct must fit): the caller's bound,
    // never more than kMaxBufferUnits.
    static constexpr uint32_t kMaxBufferUnits = 0x3FFFFFF0u;
    void setMaxBufferUnits(uint32_t units) noexcept { _maxUnits = units < kMaxBufferUnits ? units : kMaxBufferUnits; }

    const char16_t* name() const { return _name; }
    uint32_t line() const { return _line; }
    uint32_t flags() const { return _flags; }
    uint32_t state() const { return _state; }
    xmlNamespaceHash& scopes() { return _scopes; }

private:
    enum TagKind : uint8_t { tagStart, tagEnd, tagInstruction };

    void _keepSource() noexcept;  // hands the source back (or on to the next reader) and clears it
    int _bufferFill(uint32_t n, bool quiet = false);
    int _validateProlog();
    int _step(xmlConsumer& consumer, void* user);
    int _scanTag(xmlConsumer& consumer, void* user);
    int _scanText(xmlConsumer& consumer, void* user);
    int _scanComment(xmlConsumer& consumer, void* user);
    int _tag(xmlConsumer& consumer, void* user, uint32_t end);
    bool _parseElement(char16_t* text, char16_t* end);
    void _elementReset();  // the element record and its attribute lists, empty for the next tag
    bool _parseElementBody(char16_t* text, char16_t* end);
    bool _takeAttribute(char16_t* prefix, char16_t* local, char16_t* value, char16_t* close, bool amp);
    bool _resolveTag(char16_t* elemPrefix, char16_t* elemLocal);
    int _startTag(xmlConsumer& consumer, void* user, bool empty);
    int _plainStartTag(xmlConsumer& consumer, void* user);
    char16_t* _parseName(char16_t* p, char16_t* end, char16_t** prefix, char16_t** local);
    bool _expandRefs(char16_t* text, uint32_t length, uint32_t* newLength);
    void _consume(uint32_t n) {
        _cur += n;
        _avail -= n;
    }
    char16_t* _at() { return _buf + _cur; }

    // Taken from the table at construction (or made), emptied and handed back at destruction. Declared
    // first: the references below are into it.
    class SpareHold {
    public:
        explicit SpareHold(xmlNamespaceTbl& table);
        ~SpareHold();
        SpareHold(const SpareHold&) = delete;
        SpareHold& operator=(const SpareHold&) = delete;
        xmlReaderSpare* operator->() const noexcept { return _spare; }

    private:
        xmlNamespaceTbl& _table;
        xmlReaderSpare* _spare;
    };
    SpareHold _spare;

    uint32_t _flags;
    const char16_t* _name = u"";
    std::u16string& _nameText;
    uint32_t _state = stateBetween;
    cmnTranscode* _source = nullptr;
    bool _sourceUtf8 = false;  // _source is a cmnTranscodeUTF8
    xmlNamespaceHash& _scopes;

    // Parse buffer, in code units: [_cur, _cur + _avail) is unconsumed; one unit past it is always spare,
    // so text can be terminated in place. A lone byte of a UTF-16 source waits in _odd.
    cmnBuffer<char16_t> _buffer;
    char16_t* _buf = nullptr;
    uint32_t _capacity = 0;
    uint32_t _maxUnits = kMaxBufferUnits;
    uint32_t _cur = 0;
    uint32_t _avail = 0;
    uint32_t _odd = 0;

    char16_t _quote = 0;
    // Where the tag scan found each value's closing quote (offset from the cursor; top bit: the value holds
    // an '&'), so tag parsing need not search the values again.
    std::vector<uint32_t>& _closes;
    bool _ampInValue = false;
    uint32_t _line = 1;
    uint32_t _scan = 0;
    TagKind _kind = tagStart;

    // Outputs of the tag being parsed.
    xmlName_t _elem;
    xmlDeclaredNamespaces& _declared;
    xmlAttributes& _attrs;
    std::vector<xmlPendingAttribute>& _pending;
    // The qualified names of the open elements, one after another, and where each starts: an element
    // close must name the element it closes, and none may come once the document element has closed.
    std::u16string& _openNames;
    std::vector<uint32_t>& _openStarts;
    std::u16string_view _elemRaw;  // the qualified name of the tag last parsed, in the buffer
    bool _elemPrefixed = false;     // it holds a colon
    bool _openName();
    bool _closeName(std::u16string_view name);
    bool _pendingEnd = false;   // an empty element whose begin paused; its end is delivered on resume
    bool _prologSpace = false;  // whitespace was skipped before the first construct
    bool _sourceStarted = false;  // the source has delivered bytes
    bool _docStart = true;        // the document's first unit has not been looked at yet
    bool _prologChecked = false;  // the start of the document passed the declaration check
};
