// Interned namespaces (one object per URI and job), the reader's prefix scopes and the writer's prefix map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/core/block_cache.h"
#include "foundation/core/hash.h"
#include "foundation/core/strings.h"
#include "foundation/xml/xml_uris.h"

struct xmlName_t;
struct xmlReaderSpare;  // the reader's reusable containers (xml_reader.h)
void xmlReaderSpareFree(xmlReaderSpare* spare) noexcept;

// The one markup-escaping routine: appends `count` units of `text` with '&', '<' and '>' escaped, and
// with `quotes` also '"' and '\'' (for attribute values). Text read from markup may hold any character
// once its references are expanded.
void xmlAppendEscaped(cmnString& out, const char16_t* text, size_t count, bool quotes);
// `value` (null as empty) escaped for a double-quoted attribute value.
void xmlAppendAttributeValue(cmnString& out, const char16_t* value);

// One namespace URI of the job; two names are in the same namespace exactly when their pointers are equal.
class xmlNamespace : public cmnHashNode<const char16_t*> {
public:
    xmlNamespace(uint32_t index, const char16_t* uri);  // throws cmnException when the URI cannot be copied
    ~xmlNamespace() override;
    xmlNamespace(const xmlNamespace&) = delete;
    xmlNamespace& operator=(const xmlNamespace&) = delete;

    bool match(const char16_t* uri) override;
    const char16_t* key() override { return _uri; }

    uint32_t index() const { return _index; }
    const char16_t* uri() const { return _uri; }
    size_t length() const { return _length; }  // of the URI, in code units

private:
    uint32_t _index;
    char16_t* _uri;
    size_t _length;
};

// The job's namespace table: the 14 standard namespaces first, then every URI met, by index.
class xmlNamespaceTbl {
public:
    xmlNamespaceTbl();
    ~xmlNamespaceTbl();
    xmlNamespaceTbl(const xmlNamespaceTbl&) = delete;
    xmlNamespaceTbl& operator=(const xmlNamespaceTbl&) = delete;

    xmlNamespace* add(const char16_t* uri);           // existing or new; none on failure
    // The same for a terminated URI whose length the caller knows.
    xmlNamespace* add(const char16_t* uri, size_t length);
    xmlNamespace* lookup(const char16_t* uri) const;  // none when the URI was never added
    xmlNamespace* get(uint32_t index) const;          // none when out of range
    uint32_t count() const { return static_cast<uint32_t>(_byIndex.size()); }

    // Every reader of a job borrows the table, which outlives them all; so the table keeps the spare
    // blocks of their buffers, and a walk over many tiny parts does not allocate them part by part.
    cmnBlockCache& readerBlocks() noexcept { return _readerBlocks; }
    // Likewise the containers of the last reader to finish, taken by the next reader to start.
    xmlReaderSpare* takeReaderSpare() noexcept {
        xmlReaderSpare* spare = _readerSpare;
        _readerSpare = nullptr;
        return spare;
    }
    void keepReaderSpare(xmlReaderSpare* spare) noexcept;  // frees it when one is kept already

    static const char16_t* stdPrefix(uint32_t index);  // none beyond the standard indexes
    // The prefix a writer gives the namespace: the standard prefix, else "ns%04d" with index - 14.
    static void writingPrefix(const xmlNamespace* ns, char16_t* buffer, size_t size);

private:
    void addStandard();

    cmnHash<xmlNamespace, const char16_t*> _hash;
    std::vector<xmlNamespace*> _byIndex;
    // Lookups go through this index: the 32 plain-sum buckets alone make a document declaring many
    // namespaces quadratic. Keys view the namespaces' own URI copies.
    std::unordered_map<std::u16string_view, xmlNamespace*, cmnKeyedHashView> _index;
    xmlNamespace* _nullUri = nullptr;
    // The namespace found last: the parts of a job declare the same few URIs over and over.
    mutable xmlNamespace* _recent = nullptr;
    cmnBlockCache _readerBlocks;
    xmlReaderSpare* _readerSpare = nullptr;
};

// Reader scopes: prefix bindings per open element; an inner binding hides outer ones of the same prefix.
class xmlNamespaceHash {
public:
    class scopeTrack : public cmnHashNode<const char16_t*> {
    public:
        scopeTrack(const char16_t* prefix, xmlNamespace* ns, scopeTrack* previous);  // none or "" = default
        ~scopeTrack() override;
        scopeTrack(const scopeTrack&) = delete;
        scopeTrack& operator=(const scopeTrack&) = delete;

        bool match(const char16_t* prefix) override;
        const char16_t* key() override { return prefix; }

        char16_t* prefix;      // own copy (in the record itself when short); none for the default namespace
        xmlNamespace* ns;
        scopeTrack* previous;  // the record made before this one in the same scope
        scopeTrack* hidden = nullptr;  // the binding of the same prefix this one hides

    private:
        friend class xmlNamespaceHash;
        void setPrefix(const char16_t* prefix);  // fatal report when a long prefix cannot be copied
        void freePrefix();
        char16_t _short[16];
    };

    explicit xmlNamespaceHash(xmlNamespaceTbl& table);
    ~xmlNamespaceHash();
    xmlNamespaceHash(const xmlNamespaceHash&) = delete;
    xmlNamespaceHash& operator=(const xmlNamespaceHash&) = delete;

    bool scopePush();
    bool scopePop();
    uint32_t depth() const { return static_cast<uint32_t>(_scopes.size()); }

    bool addMap(const char16_t* prefix, xmlNamespace* ns);
    scopeTrack* add(const char16_t* prefix, const char16_t* uri);  // none on failure
    scopeTrack* add(const char16_t* prefix, const char16_t* uri, size_t length);  // a terminated URI of that length
    xmlNamespace* lookup(const char16_t* prefix) const;

    // Qualified name: split at the first ':'; the local name is what follows it.
    bool resolve(const char16_t* qualified, xmlName_t& out, bool defaultAllowed, bool copy);
    // Already split; a prefix equal to the local name pointer counts as none.
    bool resolve(const char16_t* prefix, const char16_t* local, xmlName_t& out, bool defaultAllowed, bool copy);

    // Back to the state of construction, for the next document: every scope popped, one empty scope
    // pushed (the "xml" binding stays), and what the containers hold beyond a few thousand entries
    // freed. False only when the initial scope could not be pushed again.
    bool restart() noexcept;

    xmlNamespaceTbl& table() const { return _table; }

private:
    scopeTrack* _addMap(const char16_t* prefix, xmlNamespace* ns);
    scopeTrack* _find(const char16_t* prefix) const;
    scopeTrack* _record(const char16_t* prefix, xmlNamespace* ns, scopeTrack* previous);
    void _recycle(scopeTrack* rec) noexcept;

    xmlNamespaceTbl& _table;
    std::vector<scopeTrack*> _scopes;  // each entry heads the records of one scope
    // The visible binding of each prefix, so a lookup costs the same however many prefixes are bound.
    std::unordered_map<std::u16string_view, scopeTrack*, cmnKeyedHashView> _visible;
    scopeTrack* _default = nullptr;
    // The binding of "xml" that the initial scope holds: under every other binding, and kept out of the
    // index so that a document declaring no prefix never touches it.
    scopeTrack _xml;
    scopeTrack* _free = nullptr;  // records of popped scopes, linked through previous
    uint32_t _freeCount = 0;
};

// Writer prefixes: the current mapping of each namespace index, undone scope by scope.
class xmlNamespaceMap {
public:
    explicit xmlNamespaceMap(xmlNamespaceTbl& table);
    ~xmlNamespaceMap();
    xmlNamespaceMap(const xmlNamespaceMap&) = delete;
    xmlNamespaceMap& operator=(const xmlNamespaceMap&) = delete;

    bool scopePush();
    bool scopePop();
    uint32_t depth() const { return static_cast<uint32_t>(_scopes.size()); }

    bool addMap(const char16_t* prefix, xmlNamespace* ns);  // none or "" maps without prefix
    bool isMapped(const xmlNamespace* ns) const;
    const char16_t* prefix(const xmlNamespace* ns) const;  // none when unmapped or mapped without prefix

    // xmlns[:prefix]="uri" for a mapped namespace.
    static void writeDeclaration(cmnString& out, const char16_t* prefix, const xmlNamespace* ns);

    xmlNamespaceTbl& table() const { return _table; }

private:
    struct scopeTrack {
        char16_t* prefix;
        xmlNamespace* ns;
        scopeTrack* previous;  // made before this one in the same scope
        scopeTrack* hidden;    // the namespace's mapping before this one
    };
    const scopeTrack* _current(const xmlNamespace* ns) const;

    xmlNamespaceTbl& _table;
    std::vector<scopeTrack*> _byIndex;
    std::vector<scopeTrack*> _scopes;
};
