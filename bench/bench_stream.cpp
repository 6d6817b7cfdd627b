// UTF-8 -> UTF-16 of 200 MB of text: the transcoding stream (over a memory stream) and the bare decoder,
// against glibc's iconv on the same bytes in the same run. Prints the ratios.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include "bench/bench_ratio.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "foundation/stream/stream_mem.h"
#include "foundation/stream/transcode.h"
#include "foundation/stream/utf8_codec.h"

namespace {

// Builds three 200 MB texts (mixed scripts, ASCII, CJK) and times three ways of turning each into
// UTF-16 through one reused 64 KB output buffer. text() makes a text on first use and keeps it, so
// the benchmarks run over the same bytes and the building stays outside the timed loops. The
// benchmarks take the text's number, 0 to 2, as their argument, and main puts that number back
// into the benchmark names to find the times and print the ratios.
constexpr size_t kTextBytes = 200u << 20;
constexpr size_t kOutBytes = 64u << 10;

// Words of several scripts, as they come in print jobs: markup and Latin text with runs of Cyrillic,
// Greek, Arabic, Hebrew, Devanagari, CJK and the odd emoji.
const char* const kMixed[] = {
    "<Glyphs UnicodeString=\"", "\" OriginX=\"96.5\" />\n", "the ", "invoice ", "Müller ", "café ", "naïve ",
    "Привет ", "документ ", "Ελληνικά ", "κόσμος ", "مرحبا ", "بالعالم ", "שלום ", "עולם ", "नमस्ते ",
    "दुनिया ", "你好", "世界", "日本語の", "テキスト", "한국어 ", "😀 ", "€ 12,50 ", "№ 7 ", "\t", "1234 ",
};
const char* const kAscii[] = {"<Path Data=\"M 10,10 L 20,20\" Fill=\"#FF000000\" />\n", "the ", "quick ", "brown ",
                              "fox ", "jumps ", "over ", "1234 ", "lazy ", "dog. "};
const char* const kCjk[] = {"你好", "世界", "日本語の", "テキスト", "中文文本", "印刷", "、", "。"};

template <size_t N>
std::vector<unsigned char> makeText(const char* const (&words)[N]) {
  std::vector<unsigned char> t;
  t.reserve(kTextBytes + 64);
  uint32_t seed = 12345;
  while (t.size() < kTextBytes) {
    seed = seed * 1664525u + 1013904223u;
    // The index comes from the upper half of the seed, as the low bits of such a generator modulo
    // 2^32 repeat after short cycles.
    const char* w = words[(seed >> 16) % N];
    t.insert(t.end(), w, w + std::strlen(w));
  }
  // The cut to the exact size can split a character, and iconv would stop on the torn tail with
  // EINVAL. The two steps below drop the trailing continuation bytes and then their lead byte: E4
  // BD, the start of a three-byte character, goes altogether, and so does a complete multi-byte
  // character at the end.
  t.resize(kTextBytes);
  while (!t.empty() && (t.back() & 0xC0) == 0x80) t.pop_back();  // end on a whole sequence
  if (!t.empty() && t.back() >= 0xC0) t.pop_back();
  return t;
}

const std::vector<unsigned char>& text(int kind) {
  static std::map<int, std::vector<unsigned char>> texts;
  auto it = texts.find(kind);
  if (it == texts.end())
    it = texts.emplace(kind, kind == 0 ? makeText(kMixed) : kind == 1 ? makeText(kAscii) : makeText(kCjk)).first;
  return it->second;
}

const char* kindName(int kind) { return kind == 0 ? "mixed" : kind == 1 ? "ascii" : "cjk"; }

void BM_TranscodeStream(benchmark::State& state) {
  const auto& t = text(static_cast<int>(state.range(0)));
  std::vector<unsigned char> out(kOutBytes);
  size_t produced = 0;
  for (auto _ : state) {
    cmnStreamMem mem(const_cast<unsigned char*>(t.data()), static_cast<uint32_t>(t.size()), cmnStream::accessRead, false);
    cmnTranscodeUTF8 tc(&mem, cmnStream::accessRead);
    produced = 0;
    uint32_t n = 0;
    while (tc.read(out.data(), kOutBytes, n) && n != 0) produced += n;
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(kindName(static_cast<int>(state.range(0))));
  state.counters["out_MB"] = static_cast<double>(produced) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

void BM_Decoder(benchmark::State& state) {
  const auto& t = text(static_cast<int>(state.range(0)));
  std::vector<unsigned char> out(kOutBytes);
  for (auto _ : state) {
    size_t at = 0;
    while (at < t.size()) {
      // in and room go in as limits, and in comes back as the bytes consumed. For ASCII, 65,536
      // bytes would need 131,072 bytes of UTF-16, so the output fills first and the unread rest is
      // offered again from the new position.
      uint32_t in = static_cast<uint32_t>(std::min<size_t>(t.size() - at, kOutBytes));
      uint32_t room = kOutBytes;
      cmnUtf8Decode(t.data() + at, in, room, out.data());
      // Without progress the position would stand still and the loop would not end.
      if (in == 0) break;
      at += in;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(kindName(static_cast<int>(state.range(0))));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

void BM_Iconv(benchmark::State& state) {
  const auto& t = text(static_cast<int>(state.range(0)));
  std::vector<unsigned char> out(kOutBytes);
  iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv_open failed");
    return;
  }
  size_t produced = 0;
  for (auto _ : state) {
    // Puts the descriptor back into its initial state, as it is reused across iterations.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = reinterpret_cast<char*>(const_cast<unsigned char*>(t.data()));
    size_t inLeft = t.size();
    produced = 0;
    while (inLeft != 0) {
      char* o = reinterpret_cast<char*>(out.data());
      size_t oLeft = kOutBytes;
      const size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
      produced += kOutBytes - oLeft;
      // E2BIG only says that the output buffer is full, which is normal here: in and inLeft have
      // moved on, and the next round writes over the same buffer.
      if (r == static_cast<size_t>(-1) && errno != E2BIG) {
        state.SkipWithError("iconv failed");
        break;
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  iconv_close(cd);
  state.SetLabel(kindName(static_cast<int>(state.range(0))));
  state.counters["out_MB"] = static_cast<double>(produced) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

BENCHMARK(BM_TranscodeStream)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decoder)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Iconv)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int kind = 0; kind < 3; ++kind) {
    // Appended rather than concatenated: GCC 12 warns falsely (-Wrestrict) on "/" + string in the 32-bit build.
    std::string arg = "/";
    arg += std::to_string(kind);
    // Names take the form BM_Iconv/0. A benchmark left out by a filter has no entry and its ratio
    // is skipped; 300 ms for iconv against 100 ms for ours prints 3.00x.
    const auto ic = reporter.times.find("BM_Iconv" + arg);
    if (ic == reporter.times.end() || ic->second <= 0) continue;
    for (const char* ours : {"BM_TranscodeStream", "BM_Decoder"}) {
      const auto o = reporter.times.find(ours + arg);
      if (o != reporter.times.end() && o->second > 0)
        std::printf("%s %s: %.2fx the speed of iconv\n", ours, kindName(kind), ic->second / o->second);
    }
  }
  benchmark::Shutdown();
  return 0;
}
