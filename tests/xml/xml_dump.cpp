// Dumps the reader's events for one file, one event a line (see xml_test_events.h), so a script can
// compare them with another parser's.
//   xml_dump [-f flags] [-b buffer-units] [-c chunk-bytes] [-s] file
// -c feeds the reader at most that many bytes per read; -s also answers every other read with
// "no data for now", and the dump calls parse again as a piece reader would.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "foundation/core/error_log.h"
#include "xml_test_events.h"
#include "xml_test_support.h"

int main(int argc, char** argv) {
    uint32_t flags = 0, buffer = 8192, chunk = 1u << 30;
    bool stall = false;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::printf("usage: xml_dump [-f flags] [-b units] [-c bytes] [-s] file\n"
                        "prints the reader's events for the file, one a line; -f reader flags, -b buffer units,\n"
                        "-c at most that many bytes per read, -s answer every other read with no data for now\n");
            return 0;
        }
        if (!std::strcmp(argv[i], "-f") && i + 1 < argc) flags = std::strtoul(argv[++i], nullptr, 0);
        else if (!std::strcmp(argv[i], "-b") && i + 1 < argc) buffer = std::strtoul(argv[++i], nullptr, 0);
        else if (!std::strcmp(argv[i], "-c") && i + 1 < argc) chunk = std::strtoul(argv[++i], nullptr, 0);
        else if (!std::strcmp(argv[i], "-s")) stall = true;
        else path = argv[i];
    }
    if (!path) {
        std::fprintf(stderr, "usage: xml_dump [-f flags] [-b units] [-c bytes] [-s] file\n");
        return 2;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot open %s\n", path);
        return 2;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    cmnErrorLog log(nullptr, 64);
    cmnErrorLog::makeActive(&log);
    int result = 0;
    xmlTestRecorder rec;
    {
        xmlNamespaceTbl table;
        auto* stream = new xmlTestTrickleStream(bytes, chunk, stall);
        try {
            xmlReader reader(u"dump", stream, table, flags, 0, buffer);
            int calls = 0;
            do {
                result = reader.parse(rec);
            } while (result == xmlReader::parseNoData && ++calls < 100000000);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "exception: %s\n", e.what());
        }
        stream->release();
    }
    rec.flushText();
    std::fwrite(rec.out.data(), 1, rec.out.size(), stdout);
    for (const cmnErrorEvent& e : log) std::fprintf(stderr, "%s: %s\n", e.source, e.text);
    cmnErrorLog::makeActive(nullptr);
    return result == xmlReader::parseComplete ? 0 : 1;
}
