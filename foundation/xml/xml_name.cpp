#include "foundation/xml/xml_name.h"

#include <exception>
#include <new>
#include <utility>

#include "foundation/core/error_log.h"
#include "foundation/xml/xml_reader.h"
#include "platform/pal.h"


// ---- xmlName_t ---------------------------------------------------------------------------------

xmlName_t::xmlName_t(xmlName_t&& other) noexcept : flags(other.flags), name(other.name), ns(other.ns) {
    other.flags = 0;
    other.name = nullptr;
}

xmlName_t& xmlName_t::operator=(xmlName_t&& other) noexcept {
    if (this != &other) {
        release();
        flags = other.flags;
        name = other.name;
        ns = other.ns;
        other.flags = 0;
        other.name = nullptr;
    }
    return *this;
}

void xmlName_t::_freeName() {
    palFree(const_cast<char16_t*>(name));
    name = nullptr;
    flags &= ~uint32_t(ownsName);
}

bool xmlName_t::init(const char16_t* localName, xmlNamespace* nameSpace, bool copy) {
    release();
    flags = 0;
    ns = nameSpace;
    return setName(localName, copy);
}

bool xmlName_t::setName(const char16_t* localName, bool copy) {
    release();
    if (!copy) {
        name = localName;
        return true;
    }
    char16_t* dup = cmnWcsDup(localName);
    if (localName && !dup) {
        name = nullptr;
        cmnErrorLog::Add(cmnFacNames, cmnCodeInternal, cmnSevWarning, "xmlName_t::setName", "Failed to duplicate the given name; nm: %ls", localName);
        return false;
    }
    name = dup;
    if (dup) flags |= ownsName;
    return true;
}

bool xmlName_t::equals(const xmlName_t& other) const {
    return ns == other.ns && name && other.name && cmnWcsCmp(name, other.name) == 0;
}

bool xmlName_t::qualify(const xmlNamespaceMap& map, cmnString& out) const {
    if (ns) {
        if (!map.isMapped(ns)) return false;
        if (const char16_t* prefix = map.prefix(ns)) {
            out.append(prefix);
            out.appendChar(u':');
        }
    }
    out.append(name ? name : u"");
    return true;
}

// ---- xmlAttribute_t ----------------------------------------------------------------------------

xmlAttribute_t::xmlAttribute_t(xmlAttribute_t&& other) noexcept : xmlName_t(std::move(other)), value(other.value) {
    // flags moved with the name, ownsValue included
    other.value = nullptr;
}

xmlAttribute_t& xmlAttribute_t::operator=(xmlAttribute_t&& other) noexcept {
    if (this != &other) {
        releaseValue();
        const char16_t* v = other.value;
        other.value = nullptr;
        xmlName_t::operator=(std::move(other));
        value = v;
    }
    return *this;
}

void xmlAttribute_t::_freeValue() {
    palFree(const_cast<char16_t*>(value));
    flags &= ~uint32_t(ownsValue);
}

bool xmlAttribute_t::setValue(const char16_t* attrValue, bool copy) {
    releaseValue();
    if (!copy) {
        value = attrValue;
        return true;
    }
    char16_t* dup = cmnWcsDup(attrValue);
    if (attrValue && !dup) {
        cmnErrorLog::Add(cmnFacNames, cmnCodeInternal, cmnSevWarning, "xmlAttribute_t::setValue", "Failed to duplicate value");
        return false;
    }
    value = dup;
    if (dup) flags |= ownsValue;
    return true;
}

bool xmlAttribute_t::init(const char16_t* localName, xmlNamespace* nameSpace, const char16_t* attrValue, bool copyName,
                          bool copyValue) {
    releaseValue();
    if (!xmlName_t::init(localName, nameSpace, copyName)) {
        cmnErrorLog::Add(cmnFacNames, cmnCodeInternal, cmnSevWarning, "xmlAttribute_t::init", "Failed to construct XML name");
        return false;
    }
    if (!setValue(attrValue, copyValue)) {
        cmnErrorLog::Add(cmnFacNames, cmnCodeInternal, cmnSevWarning, "xmlAttribute_t::init", "Failed to duplicate value");
        return false;
    }
    return true;
}

// ---- xmlAttributes -----------------------------------------------------------------------------

xmlAttributes::xmlAttributes(uint32_t capacity) {
    _items = capacity <= kInline ? _inline : new (std::nothrow) xmlAttribute_t[capacity];
    if (!_items)
        cmnErrorLog::Add(cmnFacNames, cmnCodeInternal, cmnSevFatal, "xmlAttributes::xmlAttributes", "Failed to allocate attribute array; cnt: %u",
                         capacity);
    _capacity = capacity ? capacity : 1;
}

xmlAttributes::~xmlAttributes() {
    if (_items != _inline) delete[] _items;
}

void xmlAttributes::trim() noexcept {
    clear();
    if (_items == _inline) return;
    delete[] _items;
    _items = _inline;
    _capacity = kInline;
}

xmlAttribute_t* xmlAttributes::_add(const char16_t* localName, xmlNamespace* ns, const char16_t* value, bool copyName,
                                   bool copyValue) {
    if (_count == _capacity) {
        // Four records at a time for the few attributes of ordinary tags; beyond 64, half the capacity,
        // so a tag with a huge attribute list is not moved once per four attributes.
        const uint32_t step = _capacity < 64 ? 4 : _capacity / 2;
        const uint32_t grown = _capacity + step;
        if (grown <= kInline) {  // still inside the object's own records
            _capacity = grown;
        } else {
            xmlAttribute_t* bigger = grown > _capacity ? new (std::nothrow) xmlAttribute_t[grown] : nullptr;
            if (!bigger)
                cmnErrorLog::Add(cmnFacNames, cmnCodeInternal, cmnSevFatal, "xmlAttributes::add",
                                 "Failed to grow attributes array to accomodate addition; max: %u", grown);
            for (uint32_t i = 0; i < _count; ++i) bigger[i] = std::move(_items[i]);
            if (_items != _inline) delete[] _items;
            _items = bigger;
            _capacity = grown;
        }
    }
    xmlAttribute_t& slot = _items[_count];
    if (!slot.init(localName, ns, value, copyName, copyValue))
        cmnErrorLog::Add(cmnFacNames, cmnCodeInternal, cmnSevFatal, "xmlAttributes::add", "Failed to construct attribute in slot; nm: %ls",
                         localName ? localName : u"");
    ++_count;
    return &slot;
}

const xmlAttribute_t* xmlAttributes::find(const char16_t* localName, const xmlNamespace* ns) const {
    if (!localName) return nullptr;
    for (uint32_t i = 0; i < _count; ++i) {
        const xmlAttribute_t& a = _items[i];
        if (a.ns == ns && a.name && cmnWcsCmp(a.name, localName) == 0) return &a;
    }
    return nullptr;
}

const xmlAttribute_t* xmlAttributes::findName(const xmlName_t& name) const { return find(name.name, name.ns); }


// ---- xmlAttributesDef_t ------------------------------------------------------------------------

bool xmlAttributesDef_t::parse(xmlReader* reader, const xmlAttributes& attributes, void* target, uint32_t* seenOut,
                               void* extra) const {
    static const char* const kSource = "xmlAttributesDef_t::parse";
    const char16_t* doc = reader && reader->name() ? reader->name() : u"";
    const uint32_t line = reader ? reader->line() : 0;
    uint32_t seen = 0;
    auto answer = [&](bool ok) {
        if (seenOut) *seenOut = seen;
        return ok;
    };
    for (const xmlAttribute_t& a : attributes) {
        const int32_t nsIndex = a.ns ? static_cast<int32_t>(a.ns->index()) : -1;
        const xmlAttributeDef_t* hit = nullptr;
        for (uint32_t i = 0; i < count; ++i) {
            if (entries[i].nsIndex == nsIndex && cmnWcsCmp(entries[i].name, a.name) == 0) {
                hit = &entries[i];
                break;
            }
        }
        if (!hit) {
            cmnErrorLog::Add(cmnFacXml, cmnCodeMalformed, cmnSevWarning, kSource, "%ls[%u]: Unexpected attribute; nm: %ls, ns: %ls", doc, line,
                             a.name ? a.name : u"", a.ns && a.ns->uri() ? a.ns->uri() : u"<nul>");
            return answer(false);
        }
        if (hit->flags & xmlAttributeDef_t::acceptIgnore) continue;
        const uint32_t bit = 1u << (hit->bit & 31);
        if (seen & bit) {
            cmnErrorLog::Add(cmnFacXml, cmnCodeMalformed, cmnSevWarning, kSource, "%ls[%u]: Duplicate attribute; nm: %ls", doc, line, hit->name);
            return answer(false);
        }
        try {
            if (hit->handler) hit->handler(reader, a.value, static_cast<char*>(target) + hit->offset, extra);
        } catch (const cmnException&) {
            return answer(false);  // the handler's own report stands
        } catch (const std::exception&) {
            cmnErrorLog::Add(cmnFacXml, cmnCodeMalformed, cmnSevWarning, kSource, "%ls[%u]: Attribute parse failed; nm: %ls", doc, line, hit->name);
            return answer(false);
        }
        seen |= bit;
    }
    const uint32_t missing = required & ~seen;
    if (missing) {
        seen = missing;
        const uint32_t lowest = static_cast<uint32_t>(__builtin_ctz(missing));
        const char16_t* name = u"";
        for (uint32_t i = 0; i < count; ++i) {
            if ((entries[i].bit & 31) == lowest) {
                name = entries[i].name;
                break;
            }
        }
        cmnErrorLog::Add(cmnFacXml, cmnCodeMalformed, cmnSevWarning, kSource, "%ls[%u]: Required attribute missing; nm: %ls", doc, line, name);
        return answer(false);
    }
    return answer(true);
}
