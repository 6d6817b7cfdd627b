#include "foundation/xml/xml_writer.h"

#include <algorithm>
#include <exception>

#include "foundation/core/error_log.h"
#include "foundation/stream/transcode.h"

namespace {
constexpr uint32_t kMaxIndent = 16;
}  // namespace

xmlWriter::xmlWriter(cmnStream* output, uint32_t encoding, xmlNamespaceTbl& table, bool formatted, bool byteOrderMark)
    : _flags(formatted ? uint32_t(flagFormatted) : 0u), _map(table), _scratch(4096) {
    if (encoding == encodingUtf8)
        _out = new cmnTranscodeUTF8(output, cmnStream::accessWrite);
    else if (encoding == encodingUtf16)
        _out = new cmnTranscodeUTF16(output, cmnStream::accessWrite);
    else
        throw cmnException("xmlWriter::xmlWriter", "Invalid encoding; uCode: %u", encoding);
    if (byteOrderMark) {
        static const char16_t bom = 0xFEFF;
        uint32_t moved = 0;
        if (!_out->write(&bom, sizeof bom, moved) || moved != sizeof bom) {
            _out->release();
            _out = nullptr;
            throw cmnException("xmlWriter::xmlWriter", "Failed to write byte order mark for encoding; code: %u", encoding);
        }
    }
}

xmlWriter::~xmlWriter() { close(); }

bool xmlWriter::close() {
    if (!_out) return true;
    const bool ok = _out->close();
    _out->release();
    _out = nullptr;
    return ok;
}

bool xmlWriter::_writeScratch() {
    if (!_out) return false;
    const size_t bytes = _scratch.length() * sizeof(char16_t);
    const char16_t* p = _scratch.data();
    size_t done = 0;
    while (done < bytes) {
        const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(bytes - done, 0x40000000u));
        uint32_t moved = 0;
        if (!_out->write(reinterpret_cast<const unsigned char*>(p) + done, chunk, moved) || moved == 0) return false;
        done += moved;
    }
    _scratch.clear();
    return true;
}

void xmlWriter::_closeStartTag(bool lineFeed) {
    if (!(_flags & flagTagOpen)) return;
    _flags &= ~uint32_t(flagTagOpen);
    _scratch.appendChar(u'>');
    if (lineFeed && (_flags & flagFormatted)) _scratch.appendChar(u'\n');
}

// Formatted mode: depth - sub tabs, at most 16; the depth counts the initial scope.
void xmlWriter::_indent(uint32_t sub) {
    if (!(_flags & flagFormatted)) return;
    const uint32_t d = _map.depth();
    const uint32_t n = d > sub ? std::min(d - sub, kMaxIndent) : 0;
    _scratch.appendRepeat(u'\t', n);
}

bool xmlWriter::_appendQualified(const char16_t* localName, const xmlNamespace* ns) {
    if (ns) {
        if (!_map.isMapped(ns)) return false;  // declared neither here nor by an ancestor
        if (const char16_t* prefix = _map.prefix(ns)) {
            _scratch.append(prefix);
            _scratch.appendChar(u':');
        }
    }
    _scratch.append(localName ? localName : u"");
    return true;
}

bool xmlWriter::prolog() {
    try {
        _scratch.clear();
        _scratch.append(u"<?xml version=\"1.0\" encoding=\"");
        _scratch.append(_out ? _out->encodingName() : u"utf-8");
        _scratch.append(u"\"?>\n");
        return _writeScratch();
    } catch (const std::exception&) {
        return false;
    }
}

bool xmlWriter::beginElement(const char16_t* localName, xmlNamespace* ns, std::span<xmlNamespace* const> declare,
                             const xmlAttributes* attributes) {
    bool pushed = false;
    // A refused element writes nothing: the parent's start tag stays open and the scope goes again.
    const uint32_t openBefore = _flags & flagTagOpen;
    auto refuse = [&] {
        if (pushed) _map.scopePop();
        _scratch.clear();
        _flags |= openBefore;
        return false;
    };
    try {
        _scratch.clear();
        _closeStartTag(true);
        if (!_map.scopePush()) return refuse();
        pushed = true;
        _indent(2);

        _mapped.clear();
        for (xmlNamespace* d : declare) {
            if (!d || _map.isMapped(d)) continue;
            char16_t prefix[32];
            if (d == _default)
                prefix[0] = 0;
            else
                xmlNamespaceTbl::writingPrefix(d, prefix, 32);
            if (!_map.addMap(prefix, d))
                cmnErrorLog::Add(cmnFacNames, cmnCodeInternal, cmnSevFatal, "xmlWriter::beginElement",
                                 "Failed to create mapping for namespace; pfx: %ls, uri: %ls", prefix,
                                 d->uri() ? d->uri() : u"");
            _mapped.push_back(d);
        }

        _scratch.appendChar(u'<');
        if (!_appendQualified(localName, ns)) return refuse();
        for (xmlNamespace* d : _mapped) {
            _scratch.appendChar(u' ');
            xmlNamespaceMap::writeDeclaration(_scratch, _map.prefix(d), d);
        }
        if (attributes) {
            for (const xmlAttribute_t& a : *attributes) {
                _scratch.appendChar(u' ');
                if (!a.qualify(_map, _scratch)) return refuse();
                _scratch.append(u"=\"");
                xmlAppendAttributeValue(_scratch, a.value);
                _scratch.appendChar(u'"');
            }
        }
        _flags |= flagTagOpen;
        return _writeScratch();
    } catch (const std::exception&) {
        return refuse();
    }
}

bool xmlWriter::content(const char16_t* text, size_t count) {
    try {
        _scratch.clear();
        _closeStartTag(false);
        if (text && count) _scratch.appendN(text, count);
        _flags |= flagHasText;
        return _writeScratch();
    } catch (const std::exception&) {
        _scratch.clear();
        return false;
    }
}

bool xmlWriter::comment(const char16_t* text) {
    try {
        _scratch.clear();
        _closeStartTag(true);
        _indent(1);
        _scratch.append(u"<!-- ");
        _scratch.append(text ? text : u"");
        _scratch.append(u" -->\n");
        return _writeScratch();
    } catch (const std::exception&) {
        _scratch.clear();
        return false;
    }
}

bool xmlWriter::endElement(const char16_t* localName, xmlNamespace* ns) {
    bool ok = true;
    try {
        _scratch.clear();
        if (_flags & flagTagOpen) {
            _flags &= ~uint32_t(flagTagOpen);
            _scratch.append(u" />");
        } else {
            if (!(_flags & flagHasText)) _indent(2);
            _flags &= ~uint32_t(flagHasText);
            _scratch.append(u"</");
            ok = _appendQualified(localName, ns);
            _scratch.appendChar(u'>');
        }
        if (_flags & flagFormatted) _scratch.appendChar(u'\n');
        if (ok) ok = _writeScratch();
    } catch (const std::exception&) {
        ok = false;
    }
    _scratch.clear();
    _map.scopePop();
    return ok;
}

bool xmlWriter::flush() {
    try {
        _scratch.clear();
        _closeStartTag(true);
        if (!_writeScratch()) return false;
        return _out->flush();
    } catch (const std::exception&) {
        _scratch.clear();
        return false;
    }
}
