// XML reader throughput on a generated 50 MB FixedPage (Path- and Glyphs-heavy, as pages are read: no
// text, no comments), against libxml2's streaming reader (`xmllint --stream --noout`) on the same file
// in the same run. Prints the ratio of the two best times.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/bench_ratio.h"
#include "foundation/core/error_log.h"
#include "foundation/stream/file_stream.h"
#include "foundation/xml/xml_reader.h"

namespace {

// Writes one synthetic page to disk, has each of two parsers read it five times, and compares
// their fastest passes. main sets g_path and generates the page before the benchmarks run, because
// both of them open that path. They share results through the globals here: each pass lowers a
// best time that starts at 1e30, and main turns these into throughput and ratios once both have
// finished. The page is deleted last, after its size has been read.
std::string g_path;
// Best wall-clock and processor times: processor time is what a loaded machine leaves intact.
double g_ours = 1e30, g_xmllint = 1e30, g_oursCpu = 1e30, g_xmllintCpu = 1e30;

uint64_t g_elements = 0;

// Appends random elements until `target` bytes are reached, then closes the open canvases so that
// the page stays well formed. The fixed seed keeps the workload the same from run to run. The
// reserve leaves 64 KB over the target for the last element and the closing tags.
void generatePage(const std::string& path, size_t target) {
    std::mt19937 rng(7);
    // Both bounds are included: num(30, 70) draws from 41 values.
    auto num = [&](int lo, int hi) { return std::to_string(lo + int(rng() % unsigned(hi - lo + 1))); };
    auto dec = [&]() { return num(0, 1000) + "." + num(0, 99); };
    std::string out;
    out.reserve(target + 65536);
    out += "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
           "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\" "
           "Width=\"816\" Height=\"1056\" xml:lang=\"en-US\">\n";
    out += "<FixedPage.Resources><ResourceDictionary>"
           "<SolidColorBrush x:Key=\"b0\" Color=\"#FF203040\" /></ResourceDictionary></FixedPage.Resources>\n";
    int depth = 0;
    while (out.size() < target) {
        unsigned kind = rng() % 16;
        // A canvas opens only below depth 6 and closes only when one is open. A draw of 0 or 1
        // that fails its depth test falls through to the plain Path branch, which otherwise takes
        // 2 to 8.
        if (kind == 0 && depth < 6) {
            out += "<Canvas RenderTransform=\"1,0,0,1," + dec() + "," + dec() + "\" Opacity=\"0.9\">\n";
            ++depth;
        } else if (kind == 1 && depth > 0) {
            out += "</Canvas>\n";
            --depth;
        } else if (kind < 9) {
            out += "<Path Fill=\"#FF" + num(10, 99) + num(10, 99) + num(10, 99) + "\" Data=\"M " + dec() + "," + dec();
            int n = 4 + int(rng() % 40);
            for (int i = 0; i < n; ++i) {
                // Every fifth segment is a curve and needs three points, so two more follow the
                // first; the others are lines with one point.
                out += (i % 5 == 4) ? " C " : " L ";
                out += dec() + "," + dec();
                if (i % 5 == 4) out += " " + dec() + "," + dec() + " " + dec() + "," + dec();
            }
            out += " Z\" />\n";
        } else if (kind < 11) {
            out += "<Path Stroke=\"{StaticResource b0}\" StrokeThickness=\"0.75\" StrokeLineJoin=\"Round\">"
                   "<Path.Data><PathGeometry><PathFigure StartPoint=\"" + dec() + "," + dec() + "\" IsClosed=\"true\">"
                   "<PolyLineSegment Points=\"" + dec() + "," + dec() + " " + dec() + "," + dec() + " " + dec() + "," +
                   dec() + "\" /></PathFigure></PathGeometry></Path.Data></Path>\n";
        } else {
            int n = 8 + int(rng() % 60);
            std::string text, indices;
            for (int i = 0; i < n; ++i) {
                char c = static_cast<char>('a' + rng() % 26);
                if (rng() % 7 == 0) c = ' ';
                text += c;
                if (i) indices += ';';
                // One entry per character, index then advance: 'a' (97) gives 68 and a space (32)
                // gives 3. The suffix added to UnicodeString below has no entries of its own.
                indices += std::to_string(int(c) - 29) + "," + num(30, 70);
            }
            out += "<Glyphs OriginX=\"" + dec() + "\" OriginY=\"" + dec() +
                   "\" FontRenderingEmSize=\"12\" FontUri=\"/Resources/Fonts/0A1B2C3D-0000-0000-0000-000000000001.odttf\" "
                   "Fill=\"#FF000000\" UnicodeString=\"" + text + " &amp; caf\xC3\xA9\" Indices=\"" + indices + "\" />\n";
        }
    }
    while (depth-- > 0) out += "</Canvas>\n";
    out += "</FixedPage>\n";
    std::ofstream(path, std::ios::binary).write(out.data(), std::streamsize(out.size()));
}

struct Counter : xmlConsumer {
    uint64_t elements = 0;
    uint64_t attributes = 0;
    int beginElement(const xmlName_t&, const xmlDeclaredNamespaces&, const xmlAttributes& attrs, void*) override {
        ++elements;
        attributes += attrs.count();
        return 1;
    }
};

void BM_Reader(benchmark::State& state) {
    cmnErrorLog log(nullptr, 16);
    cmnErrorLog::makeActive(&log);
    std::u16string name(g_path.begin(), g_path.end());
    // The timed span covers opening the file, parsing and closing it, much as the xmllint command
    // does all three.
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        const double c0 = benchProcessCpu();
        xmlNamespaceTbl table;
        auto* file = new cmnFileStream(name.c_str(), cmnStream::accessRead, 0, 0, nullptr);
        Counter c;
        int r;
        {
            // The inner block destroys the reader before the stream it reads from is released.
            xmlReader reader(u"page", file, table, 6, 0, 8192);
            r = reader.parse(c);
        }
        file->release();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        g_oursCpu = std::min(g_oursCpu, benchProcessCpu() - c0);
        if (r != 1) state.SkipWithError("parse failed");
        g_ours = std::min(g_ours, s);
        g_elements = c.elements;
        state.SetIterationTime(s);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(g_path)));
    // The log lives on this function's stack, so it must stop being the active one before
    // returning.
    cmnErrorLog::makeActive(nullptr);
}

void BM_Xmllint(benchmark::State& state) {
    const std::string cmd = "xmllint --stream --noout '" + g_path + "'";
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        const double c0 = benchChildrenCpu();
        // std::system waits for the command, so the wall time also includes starting a shell and
        // xmllint.
        int rc = std::system(cmd.c_str());
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        g_xmllintCpu = std::min(g_xmllintCpu, benchChildrenCpu() - c0);
        if (rc != 0) state.SkipWithError("xmllint failed");
        g_xmllint = std::min(g_xmllint, s);
        state.SetIterationTime(s);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(g_path)));
}

BENCHMARK(BM_Reader)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Xmllint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    g_path = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_xml_fixedpage.fpage";
    // 50 << 20 is 52,428,800 bytes, which the report, dividing by 1e6, shows as about 52.4 MB.
    generatePage(g_path, size_t(50) << 20);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double mb = double(std::filesystem::file_size(g_path)) / 1e6;
    // A benchmark left out by a command-line filter keeps its 1e30, and then no comparison is
    // printed. A ratio above 1 means that the reader was faster than xmllint.
    if (g_ours < 1e29 && g_xmllint < 1e29)
        std::printf("xml reader: %.0f MB/s, xmllint --stream: %.0f MB/s (%.1f MB, %llu elements); "
                    "libxml2 time / reader time = %.2f (processor time: %.2f)\n",
                    mb / g_ours, mb / g_xmllint, mb, (unsigned long long)g_elements, g_xmllint / g_ours,
                    g_xmllintCpu / g_oursCpu);
    std::filesystem::remove(g_path);
    return 0;
}
