// Shared helpers of the ZIP tests: fixtures made by independent tools, test streams and configuration.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/zip/zip_options.h"
#include "foundation/core/error_log.h"
#include "foundation/stream/file_stream.h"
#include "foundation/stream/stream_buffered.h"
#include "foundation/stream/stream_linked.h"
#include "foundation/zip/zip_archive.h"
#include "tests/support/temp_dir.h"

namespace ziptest {

inline std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Runs a shell command and answers its standard output; exit status in *status.
inline std::string run(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = pclose(p);
    if (status) *status = rc;
    return out;
}

inline std::string readFile(const std::string& path) { return run("cat '" + path + "'"); }

inline void writeFile(const std::string& path, const std::string& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        if (nl > at) out.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

// A temporary folder removed with the fixture (the shared one, with its path as a member).
class TempDir : public tsupport::TempDir {
 public:
    TempDir() : tsupport::TempDir("ziptest."), path(tsupport::TempDir::path()) {}
    const std::string path;
};

// Deterministic member contents: text that deflates well, bytes that do not, and runs of both.
inline std::string contents(size_t size, uint32_t seed) {
    std::string s;
    s.reserve(size);
    uint32_t x = seed * 2654435761u + 1;
    static const char* words[] = {"Glyphs ", "Path ", "Canvas ", "FixedPage ", "<Brush/>", "0,0 ", "\n"};
    while (s.size() < size) {
        x = x * 1103515245u + 12345u;
        if ((x >> 28) < 3) {
            for (int i = 0; i < 64 && s.size() < size; ++i) {
                x = x * 1103515245u + 12345u;
                s.push_back(char(x >> 24));
            }
        } else {
            s += words[(x >> 16) % 7];
        }
    }
    s.resize(size);
    return s;
}

// Options with the two backing switches chosen by the test.
inline opcZipOptions backingOptions(bool decode, bool distribute) {
    opcZipOptions o;
    o.backingDecode = decode;
    o.backingDistribute = distribute;
    return o;
}

// An error log active on the test's thread for its length.
class ActiveLog {
 public:
    ActiveLog() : log(nullptr, 64) { cmnErrorLog::makeActive(&log); }
    ~ActiveLog() { cmnErrorLog::makeActive(nullptr); }
    std::string texts() const {
        std::string all;
        for (uint32_t i = 0; i < log.count(); ++i) all += std::string(log.event(i).text) + "\n";
        return all;
    }
    cmnErrorLog log;
};

// The bytes of a forward-only source (a pipe): no random access, no re-reading; a seek moves only
// forward, by reading and dropping bytes.
class PipeStream : public cmnStream {
 public:
    explicit PipeStream(const std::string& path) : cmnStream(accessRead) {
        m_pipe = popen(("cat '" + path + "'").c_str(), "r");
    }
    ~PipeStream() override {
        if (m_pipe) pclose(m_pipe);
    }
    bool peek(void* b, uint32_t n, uint32_t& moved) noexcept override { return notSupported(b, n, moved); }
    bool read(void* b, uint32_t n, uint32_t& moved) noexcept override {
        moved = 0;
        if (failed() || !m_pipe) return false;
        moved = uint32_t(fread(b, 1, n, m_pipe));
        if (moved == 0) m_flags |= flagEnd;
        m_position += moved;
        return true;
    }
    int64_t seek(int64_t offset, uint32_t origin) noexcept override {
        const int64_t target = origin == seekCurrent ? m_position + offset : origin == seekBegin ? offset : -1;
        if (target < m_position) return setError(errBadArgument, false), -1;
        char buf[4096];
        while (m_position < target) {
            uint32_t got = 0;
            const uint32_t ask = uint32_t(std::min<int64_t>(sizeof buf, target - m_position));
            if (!read(buf, ask, got) || got == 0) return setError(errSystem, false), -1;
        }
        return m_position;
    }
    bool write(const void* b, uint32_t n, uint32_t& moved) noexcept override { return notSupported(b, n, moved); }

 private:
    FILE* m_pipe = nullptr;
};

// The pipeline's kind of input: a forward-only pipe behind a read buffer.
inline cmnStream* openPipe(const std::string& path, uint32_t buffer = 65536) {
    cmnStream* pipe = new PipeStream(path);
    cmnStream* s = new cmnStreamBuffered(pipe, cmnStream::accessRead, buffer);
    pipe->release();
    return s;
}

// A file that can be sought back over but does not offer random access (no central-directory load).
class RereadableView : public cmnStreamLinked {
 public:
    explicit RereadableView(cmnStream* link) : cmnStreamLinked(link, accessRead) { m_flags = flagRereadable; }
    bool peek(void* b, uint32_t n, uint32_t& moved) noexcept override {
        const bool ok = m_link->peek(b, n, moved);
        if (!ok) inheritError(*m_link);
        return ok;
    }
    bool read(void* b, uint32_t n, uint32_t& moved) noexcept override {
        const bool ok = m_link->read(b, n, moved);
        if (!ok) inheritError(*m_link);
        if (ok && moved == 0) m_flags |= flagEnd;
        m_position = m_link->tell();
        return ok;
    }
    int64_t seek(int64_t offset, uint32_t origin) noexcept override {
        const int64_t r = m_link->seek(offset, origin);
        if (r < 0) inheritError(*m_link);
        else m_position = r;
        return r;
    }
    bool write(const void* b, uint32_t n, uint32_t& moved) noexcept override { return notSupported(b, n, moved); }
};

inline cmnStream* openFile(const std::string& path, uint32_t access = cmnStream::accessRead) {
    const std::u16string name = wide(path);
    return new cmnFileStream(name.c_str(), access, access & cmnStream::accessWrite ? cmnFileStream::createAlways
                                                                                    : cmnFileStream::openExisting,
                             0, nullptr);
}

inline cmnStream* openRereadable(const std::string& path) {
    cmnStream* f = openFile(path);
    cmnStream* s = new RereadableView(f);
    f->release();
    return s;
}

// Reads a member stream to its end.
inline bool drain(cmnStream* s, std::string& out, uint32_t chunk = 40000) {
    std::vector<char> buf(chunk);
    for (;;) {
        uint32_t got = 0;
        if (!s->read(buf.data(), chunk, got)) return false;
        if (got == 0) return true;
        out.append(buf.data(), got);
    }
}

// Opens, reads and closes one member; false when it is not found or any step fails.
inline bool readMember(opcZip& zip, const std::string& name, std::string& out, uint32_t access = 9) {
    const std::u16string w = wide(name);
    const char16_t* names[] = {w.c_str()};
    uint32_t index = 0;
    cmnStream* s = zip.memberOpen(names, 1, access, &index, -1);
    if (!s) return false;
    const bool ok = drain(s, out);
    const bool closed = s->close();
    s->release();
    return ok && closed;
}

inline std::string python() { return "/usr/bin/python3"; }

}  // namespace ziptest
