// Names, attributes and attribute tables passed between the reader, the writer and their users.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/core/strings.h"
#include "foundation/xml/xml_namespace.h"

class xmlReader;

// A local name in a namespace. Flag 1: the record owns the name. Not copyable: use init with copy.
struct xmlName_t {
    enum : uint32_t { ownsName = 0x1 };

    uint32_t flags = 0;
    const char16_t* name = nullptr;  // local name
    xmlNamespace* ns = nullptr;

    xmlName_t() = default;
    xmlName_t(const xmlName_t&) = delete;
    xmlName_t& operator=(const xmlName_t&) = delete;
    xmlName_t(xmlName_t&& other) noexcept;
    xmlName_t& operator=(xmlName_t&& other) noexcept;
    ~xmlName_t() { release(); }

    bool init(const char16_t* localName, xmlNamespace* nameSpace, bool copy);
    bool setName(const char16_t* localName, bool copy);
    bool equals(const xmlName_t& other) const;
    // [prefix:]local as the writer's map has it; false when the namespace is not mapped in scope.
    bool qualify(const xmlNamespaceMap& map, cmnString& out) const;
    void release() {  // frees an owned name
        if (flags & ownsName) _freeName();
    }

private:
    void _freeName();
};

// Flag 2 of the name's flags: the record owns the value.
struct xmlAttribute_t : xmlName_t {
    enum : uint32_t { ownsValue = 0x2 };

    const char16_t* value = nullptr;

    xmlAttribute_t() = default;
    xmlAttribute_t(xmlAttribute_t&& other) noexcept;
    xmlAttribute_t& operator=(xmlAttribute_t&& other) noexcept;
    ~xmlAttribute_t() { releaseValue(); }

    bool init(const char16_t* localName, xmlNamespace* nameSpace, const char16_t* attrValue, bool copyName,
              bool copyValue);
    bool setValue(const char16_t* attrValue, bool copy);
    void releaseValue() {
        if (flags & ownsValue) _freeValue();
        value = nullptr;
    }

private:
    void _freeValue();
};

class xmlAttributes {
public:
    // A capacity of up to kInline records is held in the object itself: a tag's few attributes cost no
    // allocation. Throws when a larger array cannot be allocated.
    static constexpr uint32_t kInline = 8;
    explicit xmlAttributes(uint32_t capacity = 8);
    ~xmlAttributes();
    xmlAttributes(const xmlAttributes&) = delete;
    xmlAttributes& operator=(const xmlAttributes&) = delete;

    // Grows by 4 records when full (by half beyond 64); throws (fatal report) when growing or initialising fails.
    xmlAttribute_t* add(const char16_t* localName, xmlNamespace* ns, const char16_t* value, bool copyName,
                        bool copyValue) {
        if (_count < _capacity && !copyName && !copyValue) {  // the reader's case: borrowed strings
            xmlAttribute_t& slot = _items[_count++];
            slot.releaseValue();
            slot.release();
            slot.flags = 0;
            slot.name = localName;
            slot.ns = ns;
            slot.value = value;
            return &slot;
        }
        return _add(localName, ns, value, copyName, copyValue);
    }
    const xmlAttribute_t* find(const char16_t* localName, const xmlNamespace* ns) const;
    const xmlAttribute_t* findName(const xmlName_t& name) const;
    void clear() {
        for (uint32_t i = 0; i < _count; ++i) {
            _items[i].releaseValue();
            _items[i].release();
        }
        _count = 0;
    }

    // Empty, and back to the records held in place when the array had grown beyond them.
    void trim() noexcept;

    uint32_t count() const { return _count; }
    uint32_t capacity() const { return _capacity; }
    const xmlAttribute_t& operator[](uint32_t i) const { return _items[i]; }
    xmlAttribute_t& operator[](uint32_t i) { return _items[i]; }
    const xmlAttribute_t* begin() const { return _items; }
    const xmlAttribute_t* end() const { return _items + _count; }

private:
    xmlAttribute_t* _add(const char16_t* localName, xmlNamespace* ns, const char16_t* value, bool copyName,
                         bool copyValue);

    uint32_t _capacity = 0;
    uint32_t _count = 0;
    xmlAttribute_t* _items = nullptr;  // _inline, or a heap array beyond kInline records
    xmlAttribute_t _inline[kInline];
};

// Handler of one expected attribute: (reader, value, target record + entry offset, extra argument).
// It signals a bad value by throwing (a fatal report); a standard exception is reported as a parse failure.
using xmlAttributeHandler = void (*)(xmlReader* reader, const char16_t* value, void* field, void* extra);

struct xmlAttributeDef_t {
    enum : uint32_t { acceptIgnore = 0x1 };

    const char16_t* name;  // local name
    int32_t nsIndex;       // -1: no namespace
    uint32_t bit;          // 0 to 31
    uint32_t flags;
    size_t offset;         // into the target record
    xmlAttributeHandler handler;
};

struct xmlAttributesDef_t {
    uint32_t count;
    uint32_t required;  // mask of bits that must be seen
    const xmlAttributeDef_t* entries;

    // Checks and hands each attribute to its handler; seen gets the bits met (the missing ones on that failure).
    bool parse(xmlReader* reader, const xmlAttributes& attributes, void* target, uint32_t* seen,
               void* extra) const;
};
