#include "foundation/xml/xml_namespace.h"

#include <cstring>
#include <exception>

#include "foundation/core/error_log.h"
#include "foundation/core/format.h"
#include "foundation/xml/xml_name.h"
#include "platform/pal.h"

namespace {

constexpr uint32_t kBuckets = 32;

bool samePrefix(const char16_t* a, const char16_t* b) {
    if (!a || !b) return a == b;
    return cmnWcsCmp(a, b) == 0;
}

// The default namespace is keyed by none; "" names it too.
const char16_t* prefixKey(const char16_t* prefix) { return prefix && *prefix ? prefix : nullptr; }

}  // namespace

// ---- xmlNamespace ------------------------------------------------------------------------------

xmlNamespace::xmlNamespace(uint32_t index, const char16_t* uri)
    : _index(index), _uri(cmnWcsDup(uri)), _length(cmnWcsLen(_uri)) {
    if (uri && !_uri)
        cmnErrorLog::Add(cmnFacNames, cmnCodeInternal, cmnSevFatal, "xmlNamespace::xmlNamespace", "Uri duplication failed; uri: %ls", uri);
}

xmlNamespace::~xmlNamespace() { palFree(_uri); }

bool xmlNamespace::match(const char16_t* uri) { return samePrefix(_uri, uri); }

// ---- xmlNamespaceTbl ---------------------------------------------------------------------------

xmlNamespaceTbl::xmlNamespaceTbl() : _hash(kBuckets, "xmlNamespaceTbl::xmlNamespaceTbl") { addStandard(); }

xmlNamespaceTbl::~xmlNamespaceTbl() { xmlReaderSpareFree(_readerSpare); }  // the hash deletes the namespaces

void xmlNamespaceTbl::keepReaderSpare(xmlReaderSpare* spare) noexcept {
    if (!spare || spare == _readerSpare) return;
    if (_readerSpare) {
        xmlReaderSpareFree(spare);
        return;
    }
    _readerSpare = spare;
}

void xmlNamespaceTbl::addStandard() {
    for (uint32_t i = 0; i < xmlNsStandardCount; ++i) {
        const xmlNamespace* ns = add(xmlStdNamespaces[i].uri);
        if (!ns || ns->index() != i)
            cmnErrorLog::Add(cmnFacNames, cmnCodeInternal, cmnSevFatal, "xmlNamespaceTbl::addStandard",
                             "Failed to add namespace to table; id: %u, uri: %ls", i, xmlStdNamespaces[i].uri);
    }
}

xmlNamespace* xmlNamespaceTbl::add(const char16_t* uri) {
    if (xmlNamespace* found = lookup(uri)) return found;
    xmlNamespace* ns = nullptr;
    try {
        ns = new xmlNamespace(count(), uri);
        _byIndex.push_back(ns);
        if (ns->uri()) {
            try {
                _index.emplace(std::u16string_view(ns->uri()), ns);
            } catch (...) {
                _byIndex.pop_back();
                throw;
            }
        } else {
            _nullUri = ns;
        }
    } catch (const cmnException&) {
        delete ns;
        return nullptr;
    } catch (const std::exception& e) {
        delete ns;
        cmnErrorLog::Add(cmnFacNames, cmnCodeInternal, cmnSevWarning, "xmlNamespaceTbl::add", "Exception - %s", e.what());
        return nullptr;
    }
    _hash.insertWide(ns);
    return ns;
}

xmlNamespace* xmlNamespaceTbl::add(const char16_t* uri, size_t length) {
    // The URI found last, compared without measuring the text again. A text holding a terminator of
    // its own never matches here and takes the plain way.
    if (uri && _recent && _recent->length() == length && std::memcmp(_recent->uri(), uri, length * sizeof(char16_t)) == 0)
        return _recent;
    return add(uri);
}

xmlNamespace* xmlNamespaceTbl::lookup(const char16_t* uri) const {
    if (!uri) return _nullUri;
    if (_recent && cmnWcsCmp(_recent->uri(), uri) == 0) return _recent;
    auto it = _index.find(std::u16string_view(uri));
    if (it == _index.end()) return nullptr;
    _recent = it->second;
    return _recent;
}

xmlNamespace* xmlNamespaceTbl::get(uint32_t index) const { return index < _byIndex.size() ? _byIndex[index] : nullptr; }

const char16_t* xmlNamespaceTbl::stdPrefix(uint32_t index) {
    return index < xmlNsStandardCount ? xmlStdNamespaces[index].prefix : nullptr;
}

void xmlNamespaceTbl::writingPrefix(const xmlNamespace* ns, char16_t* buffer, size_t size) {
    if (!buffer || !size) return;
    buffer[0] = 0;
    if (!ns) return;
    if (ns->index() < xmlNsStandardCount) {
        const char16_t* p = xmlStdNamespaces[ns->index()].prefix;
        size_t i = 0;
        for (; p[i] && i + 1 < size; ++i) buffer[i] = p[i];
        buffer[i] = 0;
        return;
    }
    cmnFormatW(buffer, size, u"ns%04d", int(ns->index() - xmlNsStandardCount));
}

// ---- xmlNamespaceHash --------------------------------------------------------------------------

namespace {

// Records and container room a finished reader passes on; beyond these, what it held is freed.
constexpr uint32_t kKeepRecords = 64;
constexpr size_t kKeepEntries = 4096;

bool isXmlPrefix(const char16_t* p) { return p[0] == u'x' && p[1] == u'm' && p[2] == u'l' && p[3] == 0; }

}  // namespace

xmlNamespaceHash::scopeTrack::scopeTrack(const char16_t* pfx, xmlNamespace* nameSpace, scopeTrack* prev)
    : prefix(nullptr), ns(nameSpace), previous(prev) {
    setPrefix(pfx);
}

xmlNamespaceHash::scopeTrack::~scopeTrack() { freePrefix(); }

void xmlNamespaceHash::scopeTrack::setPrefix(const char16_t* pfx) {
    freePrefix();
    pfx = prefixKey(pfx);
    if (!pfx) return;
    // Copied while it fits in the record; only a longer one is duplicated on the heap.
    constexpr size_t kShort = sizeof(_short) / sizeof(_short[0]);
    size_t n = 0;
    for (; n < kShort && pfx[n]; ++n) _short[n] = pfx[n];
    if (n < kShort) {
        _short[n] = 0;
        prefix = _short;
        return;
    }
    prefix = cmnWcsDup(pfx);
    if (!prefix)
        cmnErrorLog::Add(cmnFacNames, cmnCodeInternal, cmnSevFatal, "xmlNamespaceHash::scopeTrack::scopeTrack",
                         "Failed to duplicate prefix; pfx: %ls", pfx);
}

void xmlNamespaceHash::scopeTrack::freePrefix() {
    if (prefix && prefix != _short) palFree(prefix);
    prefix = nullptr;
}

bool xmlNamespaceHash::scopeTrack::match(const char16_t* pfx) { return samePrefix(prefix, pfx); }

xmlNamespaceHash::xmlNamespaceHash(xmlNamespaceTbl& table) : _table(table), _xml(u"xml", table.get(xmlNsXml), nullptr) {
    if (!scopePush())
        cmnErrorLog::Add(cmnFacNames, cmnCodeInternal, cmnSevFatal, "xmlNamespaceHash::xmlNamespaceHash", "Failed to push initial scope");
    if (!_xml.ns)
        cmnErrorLog::Add(cmnFacNames, cmnCodeInternal, cmnSevFatal, "xmlNamespaceHash::xmlNamespaceHash", "Failed to make 'xml' namespace mapping");
}

xmlNamespaceHash::~xmlNamespaceHash() {
    while (scopePop()) {
    }
    while (_free) {
        scopeTrack* next = _free->previous;
        delete _free;
        _free = next;
    }
}

bool xmlNamespaceHash::restart() noexcept {
    while (_scopes.size() > 1) scopePop();
    if (!_scopes.empty() && _scopes.back()) scopePop();  // the initial scope held bindings of its own
    if (_visible.bucket_count() > kKeepEntries) {
        decltype(_visible) none;
        _visible.swap(none);
    }
    if (_scopes.capacity() > kKeepEntries) {
        std::vector<scopeTrack*> none;
        _scopes.swap(none);
    }
    _default = nullptr;
    if (_scopes.empty()) return scopePush();
    return true;
}

bool xmlNamespaceHash::scopePush() {
    try {
        _scopes.push_back(nullptr);
        return true;
    } catch (const std::exception& e) {
        cmnErrorLog::Add(cmnFacNames, cmnCodeInternal, cmnSevWarning, "xmlNamespaceHash::scopePush", "Exception - %s", e.what());
        return false;
    }
}

bool xmlNamespaceHash::scopePop() {
    if (_scopes.empty()) return false;
    scopeTrack* rec = _scopes.back();
    _scopes.pop_back();
    while (rec) {  // newest first, so each record restores the binding it hid
        scopeTrack* prev = rec->previous;
        if (!rec->prefix) {
            _default = rec->hidden;
        } else if (rec->hidden) {
            _visible[std::u16string_view(rec->prefix)] = rec->hidden;
        } else {
            _visible.erase(std::u16string_view(rec->prefix));
        }
        _recycle(rec);
        rec = prev;
    }
    return true;
}

// A record from the spare ones, or a new one; throws as the record's constructor does.
xmlNamespaceHash::scopeTrack* xmlNamespaceHash::_record(const char16_t* prefix, xmlNamespace* ns, scopeTrack* previous) {
    if (!_free) return new scopeTrack(prefix, ns, previous);
    scopeTrack* rec = _free;
    _free = rec->previous;
    --_freeCount;
    rec->ns = ns;
    rec->previous = previous;
    rec->hidden = nullptr;
    try {
        rec->setPrefix(prefix);
    } catch (...) {
        _recycle(rec);
        throw;
    }
    return rec;
}

void xmlNamespaceHash::_recycle(scopeTrack* rec) noexcept {
    if (_freeCount >= kKeepRecords) {
        delete rec;
        return;
    }
    rec->freePrefix();
    rec->ns = nullptr;
    rec->hidden = nullptr;
    rec->previous = _free;
    _free = rec;
    ++_freeCount;
}

xmlNamespaceHash::scopeTrack* xmlNamespaceHash::_addMap(const char16_t* prefix, xmlNamespace* ns) {
    if (_scopes.empty() || !ns) return nullptr;
    scopeTrack* rec = nullptr;
    try {
        rec = _record(prefix, ns, _scopes.back());
        if (rec->prefix) {
            scopeTrack*& slot = _visible[std::u16string_view(rec->prefix)];
            rec->hidden = slot;
            slot = rec;
        } else {
            rec->hidden = _default;
            _default = rec;
        }
    } catch (const cmnException&) {
        return nullptr;
    } catch (const std::exception& e) {
        if (rec) _recycle(rec);
        cmnErrorLog::Add(cmnFacNames, cmnCodeInternal, cmnSevWarning, "xmlNamespaceHash::addMap", "Exception - %s", e.what());
        return nullptr;
    }
    _scopes.back() = rec;
    return rec;
}

bool xmlNamespaceHash::addMap(const char16_t* prefix, xmlNamespace* ns) { return _addMap(prefix, ns) != nullptr; }

xmlNamespaceHash::scopeTrack* xmlNamespaceHash::add(const char16_t* prefix, const char16_t* uri) {
    return add(prefix, uri, cmnWcsLen(uri));
}

xmlNamespaceHash::scopeTrack* xmlNamespaceHash::add(const char16_t* prefix, const char16_t* uri, size_t length) {
    xmlNamespace* ns = _table.add(uri, length);
    if (!ns) {
        cmnErrorLog::Add(cmnFacNames, cmnCodeInternal, cmnSevWarning, "xmlNamespaceHash::addMap", "Failed to create namespace; uri: %ls",
                         uri ? uri : u"");
        return nullptr;
    }
    scopeTrack* rec = _addMap(prefix, ns);
    if (!rec)
        cmnErrorLog::Add(cmnFacNames, cmnCodeInternal, cmnSevWarning, "xmlNamespaceHash::addMap", "Mapping from namespace reference failed; uri: %ls",
                         uri ? uri : u"");
    return rec;
}

xmlNamespaceHash::scopeTrack* xmlNamespaceHash::_find(const char16_t* prefix) const {
    prefix = prefixKey(prefix);
    if (!prefix) return _default;
    if (!_visible.empty()) {
        auto it = _visible.find(std::u16string_view(prefix));
        if (it != _visible.end()) return it->second;
    }
    if (!_scopes.empty() && _xml.ns && isXmlPrefix(prefix)) return const_cast<scopeTrack*>(&_xml);
    return nullptr;
}

xmlNamespace* xmlNamespaceHash::lookup(const char16_t* prefix) const {
    const scopeTrack* rec = _find(prefix);
    return rec ? rec->ns : nullptr;
}

bool xmlNamespaceHash::resolve(const char16_t* qualified, xmlName_t& out, bool defaultAllowed, bool copy) {
    if (!qualified) return false;
    const char16_t* colon = qualified;
    while (*colon && *colon != u':') ++colon;
    if (!*colon) return resolve(nullptr, qualified, out, defaultAllowed, copy);
    const size_t n = static_cast<size_t>(colon - qualified);
    char16_t small[32];
    char16_t* prefix = small;
    if (n > 31) {
        prefix = static_cast<char16_t*>(palAlloc((n + 1) * sizeof(char16_t)));
        if (!prefix) {
            cmnErrorLog::Add(cmnFacNames, cmnCodeInternal, cmnSevWarning, "xmlNamespaceHash::resolve", "Exception - %s", "out of memory");
            return false;
        }
    }
    for (size_t i = 0; i < n; ++i) prefix[i] = qualified[i];
    prefix[n] = 0;
    bool ok = resolve(prefix, colon + 1, out, defaultAllowed, copy);
    if (prefix != small) palFree(prefix);
    return ok;
}

bool xmlNamespaceHash::resolve(const char16_t* prefix, const char16_t* local, xmlName_t& out, bool defaultAllowed,
                               bool copy) {
    if (prefix == local) prefix = nullptr;
    xmlNamespace* ns = nullptr;
    if (prefix) {
        ns = lookup(prefix);
        if (!ns) {
            cmnErrorLog::Add(cmnFacNames, cmnCodeInternal, cmnSevWarning, "xmlNamespaceHash::resolve",
                             "Failed to locate namespace in scope matching prefix; pfx: %ls", prefix);
            return false;
        }
    } else if (defaultAllowed) {
        ns = lookup(nullptr);
    }
    if (!out.init(local, ns, copy)) {
        cmnErrorLog::Add(cmnFacNames, cmnCodeInternal, cmnSevWarning, "xmlNamespaceHash::resolve",
                         "Failed to initialize name with resolution result; nm: %ls, ns: %ls", local ? local : u"",
                         ns && ns->uri() ? ns->uri() : u"<nul>");
        return false;
    }
    return true;
}

// ---- xmlNamespaceMap ---------------------------------------------------------------------------

xmlNamespaceMap::xmlNamespaceMap(xmlNamespaceTbl& table) : _table(table), _byIndex(table.count(), nullptr) {
    if (!scopePush())
        cmnErrorLog::Add(cmnFacNames, cmnCodeInternal, cmnSevWarning, "xmlNamespaceMap::xmlNamespaceMap", "Failed to push initial scope");
    else if (!addMap(u"xml", table.get(xmlNsXml)))
        cmnErrorLog::Add(cmnFacNames, cmnCodeInternal, cmnSevWarning, "xmlNamespaceMap::xmlNamespaceMap", "Failed to create mapping for 'xml' namespace");
}

xmlNamespaceMap::~xmlNamespaceMap() {
    while (scopePop()) {
    }
}

bool xmlNamespaceMap::scopePush() {
    try {
        _scopes.push_back(nullptr);
        return true;
    } catch (const std::exception& e) {
        cmnErrorLog::Add(cmnFacNames, cmnCodeInternal, cmnSevWarning, "xmlNamespaceMap::scopePush", "Exception - %s", e.what());
        return false;
    }
}

bool xmlNamespaceMap::scopePop() {
    if (_scopes.empty()) return false;
    scopeTrack* rec = _scopes.back();
    _scopes.pop_back();
    while (rec) {
        scopeTrack* prev = rec->previous;
        _byIndex[rec->ns->index()] = rec->hidden;
        palFree(rec->prefix);
        delete rec;
        rec = prev;
    }
    return true;
}

bool xmlNamespaceMap::addMap(const char16_t* prefix, xmlNamespace* ns) {
    // The per-index vector was sized when the map was built: later namespaces cannot be mapped.
    if (!ns || ns->index() >= _byIndex.size() || _scopes.empty()) return false;
    prefix = prefixKey(prefix);
    char16_t* copy = nullptr;
    if (prefix) {
        copy = cmnWcsDup(prefix);
        if (!copy) {
            cmnErrorLog::Add(cmnFacNames, cmnCodeInternal, cmnSevFatal, "xmlNamespaceMap::scopeTrack::scopeTrack", "Failed to duplicate prefix; pfx: %ls",
                             prefix);
            return false;
        }
    }
    try {
        scopeTrack* rec = new scopeTrack{copy, ns, _scopes.back(), _byIndex[ns->index()]};
        _byIndex[ns->index()] = rec;
        _scopes.back() = rec;
        return true;
    } catch (const std::exception& e) {
        palFree(copy);
        cmnErrorLog::Add(cmnFacNames, cmnCodeInternal, cmnSevWarning, "xmlNamespaceMap::addMap", "Exception - %s", e.what());
        return false;
    }
}

const xmlNamespaceMap::scopeTrack* xmlNamespaceMap::_current(const xmlNamespace* ns) const {
    if (!ns || ns->index() >= _byIndex.size()) return nullptr;
    return _byIndex[ns->index()];
}

bool xmlNamespaceMap::isMapped(const xmlNamespace* ns) const { return _current(ns) != nullptr; }

const char16_t* xmlNamespaceMap::prefix(const xmlNamespace* ns) const {
    const scopeTrack* rec = _current(ns);
    return rec ? rec->prefix : nullptr;
}

void xmlAppendEscaped(cmnString& out, const char16_t* text, size_t count, bool quotes) {
    for (size_t i = 0; i < count; ++i) {
        const char16_t c = text[i];
        switch (c) {
            case u'&': out.append(u"&amp;"); break;
            case u'<': out.append(u"&lt;"); break;
            case u'>': out.append(u"&gt;"); break;
            case u'"':
                if (quotes) out.append(u"&quot;");
                else out.appendChar(c);
                break;
            case u'\'':
                if (quotes) out.append(u"&apos;");
                else out.appendChar(c);
                break;
            default: out.appendChar(c);
        }
    }
}

void xmlAppendAttributeValue(cmnString& out, const char16_t* value) {
    xmlAppendEscaped(out, value ? value : u"", cmnWcsLen(value), true);
}

void xmlNamespaceMap::writeDeclaration(cmnString& out, const char16_t* prefix, const xmlNamespace* ns) {
    out.append(u"xmlns");
    if (prefix && *prefix) {
        out.appendChar(u':');
        out.append(prefix);
    }
    out.append(u"=\"");
    xmlAppendAttributeValue(out, ns ? ns->uri() : nullptr);
    out.appendChar(u'"');
}
