// Reading every member of a large deflated archive through opcZip, against a bare zlib inflate loop over
// the same members and against `unzip -p > /dev/null`, in the same run. The archive (about 300 MB of
// member data) is built at start by Info-ZIP's zip from generated files.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/core/error_log.h"
#include "foundation/stream/file_stream.h"
#include "foundation/zip/zip_archive.h"

namespace {

// Builds a temporary archive, records where each member's compressed data lies, and times three
// ways of decoding all of it. buildArchive must run first: it fills g_members, which both
// in-process passes walk in the same order, and g_total, the byte count their own benchmarks check
// each pass against. Those benchmarks and the unzip one keep their fastest pass in g_best, while
// the alternating benchmark collects time ratios in g_pairRatios. main prints both sets and then
// removes the directory.
struct Member {
    std::u16string name;
    int64_t dataOffset;
    uint64_t compSize;
    uint64_t size;
};

std::string g_dir, g_archive;
std::vector<Member> g_members;
uint64_t g_total = 0;
double g_best[3] = {1e30, 1e30, 1e30};  // seconds per pass: opcZip, bare zlib, unzip -p

void record(int which, double seconds) {
    if (seconds < g_best[which]) g_best[which] = seconds;
}

// Text that deflates about as well as page markup, with runs of less compressible bytes.
void writeMemberFile(const std::string& path, size_t size, uint32_t seed) {
    static const char* words[] = {"<Glyphs ", "OriginX=\"96.5\" ", "Fill=\"#FF000000\" ", "<Path Data=\"M 0,0 L ",
                                  "/>\n", "UnicodeString=\"", "Indices=\"", "</Canvas>\n"};
    std::string s;
    s.reserve(size);
    uint32_t x = seed;
    while (s.size() < size) {
        // A linear congruential step, wrapping modulo 2^32. The choices below use the upper bits,
        // since the low bits of such a generator repeat with short periods.
        x = x * 1103515245u + 12345u;
        // The top byte is below 40 in about 40 of 256 draws, some 16%; those add 24 characters
        // from the 32 between '0' and 'O' (5 bits each), and the rest add one of the eight words.
        if ((x >> 24) < 40) {
            for (int i = 0; i < 24; ++i) {
                x = x * 1103515245u + 12345u;
                s.push_back(char('0' + (x >> 27)));
            }
        } else {
            s += words[(x >> 16) & 7];
        }
    }
    // The last piece may run past the end, so the text is cut to the exact size.
    s.resize(size);
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(s.data(), 1, s.size(), f);
    std::fclose(f);
}

bool buildArchive() {
    // mkdtemp replaces the X's in place, so this has to be a writable array.
    char tmpl[] = "/tmp/bench_zip.XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    g_dir = tmpl;
    g_archive = g_dir + "/big.zip";
    const int kMembers = 24;
    const size_t kSize = 12u << 20;
    std::string list;
    for (int i = 0; i < kMembers; ++i) {
        const std::string name = "part" + std::to_string(i) + ".xml";
        // Sizes grow by 4099 bytes from 12,582,912, so no two members are alike in length; the 24
        // add up to 303,121,212 bytes. Each also has its own seed.
        writeMemberFile(g_dir + "/" + name, kSize + size_t(i) * 4099, 77u + uint32_t(i));
        list += " " + name;
    }
    // Changing directory first keeps the member names free of a path. The && chain deletes the
    // sources only after zip succeeds, and a failure of any step makes the build fail.
    if (std::system(("cd " + g_dir + " && zip -q -X big.zip" + list + " && rm" + list).c_str()) != 0) return false;
    // Member data offsets and sizes, for the bare zlib loop.
    cmnErrorLog log(nullptr, 16);
    cmnErrorLog::makeActive(&log);
    const std::u16string path(g_archive.begin(), g_archive.end());
    cmnStream* s = new cmnFileStream(path.c_str(), cmnStream::accessRead, cmnFileStream::openExisting, 0, nullptr);
    {
        opcZip zip(s, opcZip::modeRead);
        cmnHashIter<opcZipMember, const char*> it(zip.members());
        while (opcZipMember* m = it.next()) {
            // Must come before m_dataOffset is used: in a ZIP file the data follows the local
            // header, whose name and extra field lengths are stored in that header.
            if (!m->readLocalRecord()) return false;
            Member e;
            for (const char* p = m->name(); *p; ++p) e.name.push_back(char16_t(*p));
            e.dataOffset = m->m_dataOffset;
            e.compSize = m->m_compSize;
            e.size = m->m_size;
            g_total += e.size;
            g_members.push_back(e);
        }
    }
    s->release();
    cmnErrorLog::makeActive(nullptr);
    return !g_members.empty();
}

// One pass over every member through opcZip; answers the decoded byte count.
uint64_t passOpcZip(std::vector<char>& buf) {
    const std::u16string path(g_archive.begin(), g_archive.end());
    cmnStream* s = new cmnFileStream(path.c_str(), cmnStream::accessRead, cmnFileStream::openExisting, 0, nullptr);
    uint64_t total = 0;
    {
        opcZip zip(s, opcZip::modeRead);
        for (const Member& m : g_members) {
            const char16_t* names[] = {m.name.c_str()};
            uint32_t index = 0;
            cmnStream* ms = zip.memberOpen(names, 1, 9, &index, 0);
            // Ends on a failed read as well as at the end of the member; a failure shows up as a
            // total that falls short of g_total.
            uint32_t got = 0;
            while (ms->read(buf.data(), uint32_t(buf.size()), got) && got) total += got;
            ms->close();
            ms->release();
        }
    }
    s->release();
    return total;
}

// The same members through a bare zlib inflate loop over pread.
uint64_t passZlib(std::vector<unsigned char>& in, std::vector<unsigned char>& out) {
    const int fd = open(g_archive.c_str(), O_RDONLY);
    uint64_t total = 0;
    for (const Member& m : g_members) {
        z_stream z{};
        // Negative window bits select raw deflate with a 32 KB window, as ZIP members carry no
        // zlib header or trailer.
        inflateInit2(&z, -15);
        uint64_t left = m.compSize;
        off_t at = off_t(m.dataOffset);
        int rc = Z_OK;
        while (rc != Z_STREAM_END) {
            if (z.avail_in == 0) {
                // Capped at what is left of this member, so that inflate is never fed the next
                // member's header.
                const ssize_t n = pread(fd, in.data(), size_t(std::min<uint64_t>(in.size(), left)), at);
                if (n <= 0) break;
                at += n;
                left -= uint64_t(n);
                z.next_in = in.data();
                z.avail_in = uInt(n);
            }
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            rc = inflate(&z, Z_NO_FLUSH);
            // The output buffer is offered afresh on every call and its contents are dropped, so
            // the bytes produced are its size less the space still free.
            total += out.size() - z.avail_out;
            if (rc != Z_OK && rc != Z_STREAM_END) break;
        }
        inflateEnd(&z);
    }
    close(fd);
    return total;
}

double seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// opcZip time over bare zlib time, one entry per alternating pair.
std::vector<double> g_pairRatios;

void BM_OpcZipReadAll(benchmark::State& state) {
    cmnErrorLog log(nullptr, 16);
    cmnErrorLog::makeActive(&log);
    std::vector<char> buf(1 << 16);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        // The count is checked inside the timed span, but it is a single comparison per pass.
        if (passOpcZip(buf) != g_total) state.SkipWithError("short read");
        record(0, seconds(t0));
    }
    state.SetBytesProcessed(int64_t(state.iterations() * g_total));
    cmnErrorLog::makeActive(nullptr);
}

void BM_BareZlib(benchmark::State& state) {
    std::vector<unsigned char> in(16384), out(1 << 16);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (passZlib(in, out) != g_total) state.SkipWithError("short inflate");
        record(1, seconds(t0));
    }
    state.SetBytesProcessed(int64_t(state.iterations() * g_total));
}

// Alternating passes of both, so that a change of machine load falls on both sides of each ratio.
void BM_AlternatingPairs(benchmark::State& state) {
    cmnErrorLog log(nullptr, 16);
    cmnErrorLog::makeActive(&log);
    std::vector<char> buf(1 << 16);
    std::vector<unsigned char> in(16384), out(1 << 16);
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        passOpcZip(buf);
        const double a = seconds(t0);
        t0 = std::chrono::steady_clock::now();
        passZlib(in, out);
        const double b = seconds(t0);
        // Only the ratio is kept; these passes do not enter g_best.
        g_pairRatios.push_back(a / b);
    }
    // Each iteration decodes the archive twice, once per reader.
    state.SetBytesProcessed(int64_t(state.iterations() * g_total * 2));
    cmnErrorLog::makeActive(nullptr);
}

void BM_UnzipToNull(benchmark::State& state) {
    const std::string command = "unzip -p '" + g_archive + "' > /dev/null";
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) state.SkipWithError("unzip failed");
        // Spelled out because the local `seconds` hides the function of that name.
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        record(2, seconds);
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * g_total));
}

BENCHMARK(BM_OpcZipReadAll)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_BareZlib)->Unit(benchmark::kMillisecond)->MinTime(3);
// The decoding happens in a child process, so the wall time measured around the command is
// reported by hand.
BENCHMARK(BM_UnzipToNull)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3);
BENCHMARK(BM_AlternatingPairs)->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

int main(int argc, char** argv) {
    if (!buildArchive()) {
        std::fprintf(stderr, "could not build the benchmark archive\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("archive: %zu members, %.1f MB decoded\n", g_members.size(), double(g_total) / 1e6);
    std::printf("best pass: opcZip %.1f ms, bare zlib %.1f ms, unzip -p %.1f ms\n", g_best[0] * 1e3, g_best[1] * 1e3,
                g_best[2] * 1e3);
    // 1.10 means that opcZip's fastest pass took 10% longer than zlib's.
    std::printf("ratio opcZip / bare zlib: %.3f (target at most 1.10)\n", g_best[0] / g_best[1]);
    std::printf("ratio opcZip / unzip -p:  %.3f\n", g_best[0] / g_best[2]);
    // A filter can leave the list empty, and the median index would then be out of range. With
    // eight pairs the index is 4, the upper of the two middle ratios.
    if (!g_pairRatios.empty()) {
        std::sort(g_pairRatios.begin(), g_pairRatios.end());
        std::printf("ratio opcZip / bare zlib, median of %zu alternating pairs: %.3f\n", g_pairRatios.size(),
                    g_pairRatios[g_pairRatios.size() / 2]);
    }
    std::system(("rm -rf '" + g_dir + "'").c_str());
    benchmark::Shutdown();
    return 0;
}
