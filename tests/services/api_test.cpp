/*
 * Checks the service layer's error names, raster mode codes, exported ordinals, service table,
 * small services and processor capabilities against tables of expected values written out in the
 * tests. An `OutputDouble` stands in for the output device, recording what the services do to it.
 * The ordinal table is state of the whole process and its first registration decides its contents,
 * so the tests that depend on who registers first run in child processes. The capability tests
 * first feed made-up probes to the decision function, then run the real probe and the override.
 */
#include "output_double.h"

#include "platform/pal_library.h"
#include "services/api/vyx_api.h"
#include "services/api/vyx_cpu_guard.h"
#include "services/exports/vyx_exports.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(VyxErrors, ListHoldsEveryCodeOnce) {
  const std::pair<const char*, int32_t> expected[] = {
      {"VYX_ERR_SUCCESS", 0},         {"VYX_ERR_UNSPECIFIED", -1},    {"VYX_ERR_OUTOFMEMORY", -3},
      {"VYX_ERR_INVALIDPARAM", -4},   {"VYX_ERR_BUFTOOSMALL", -5},    {"VYX_ERR_WRITEFAILURE", -6},
      {"VYX_ERR_BADFILE", -7},        {"VYX_ERR_CMS", -9},            {"VYX_ERR_UNSUPPORTED", -10},
      {"VYX_ERR_BADFORMAT", -256},    {"VYX_ERR_FILENOTFOUND", -128}, {"VYX_ERR_INVALIDFORMAT", -129},
      {"VYX_ERR_READFAILURE", -130},  {"VYX_ERR_CMMPROFILE", -131},   {"VYX_ERR_CMMWORLD", -132},
      {"VYX_ERR_CMMIMAGE", -133},     {"VYX_ERR_CMMAPPLY", -134}};
  // An assertion rather than an expectation: the loop below indexes both arrays by the same `i`,
  // so a shorter list would be read past its end.
  ASSERT_EQ(std::size(kVyxErrors), std::size(expected));
  std::set<int32_t> values;
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_STREQ(kVyxErrors[i].name, expected[i].first);
    EXPECT_EQ(kVyxErrors[i].value, expected[i].second);
    EXPECT_STREQ(vyxErrorName(expected[i].second), expected[i].first);
    // A set keeps one copy of a repeated value, so its size equals the list's length only if no
    // two names share a code.
    values.insert(kVyxErrors[i].value);
  }
  EXPECT_EQ(values.size(), std::size(expected));
  // -2 and -8 are gaps between listed codes, and a gap must give null rather than a neighbour's
  // name.
  EXPECT_EQ(vyxErrorName(-2), nullptr);
  EXPECT_EQ(vyxErrorName(-8), nullptr);
}

// Builds a format whose count is the list's length and whose other colorants stay zero. Nothing
// checks the length, so a list must fit the colorant array; the longest one used here has eight
// entries.
VyxRasterFormat formatOf(std::initializer_list<uint8_t> bits) {
  VyxRasterFormat f{};
  f.count = static_cast<uint32_t>(bits.size());
  size_t i = 0;
  for (uint8_t b : bits) f.colorants[i++].bits = b;
  return f;
}

TEST(VyxModeCode, ClassifiesEveryListedFormat) {
  struct Case {
    std::initializer_list<uint8_t> bits;
    uint32_t code;
  };
  // The match is on the exact sequence, not on total bits: {2,2,1,1} is 14 while {1,1,2,2} is 0,
  // and a single 24-bit colorant is 6 while {8,8,8} is 0. Code 0 means no listed format.
  const Case cases[] = {
      {{1}, 1}, {{2}, 2}, {{3}, 3}, {{4}, 4}, {{8}, 5}, {{24}, 6}, {{32}, 7},
      {{1, 1}, 8},
      {{1, 1, 1}, 9}, {{2, 2, 2}, 10}, {{3, 3, 3}, 11}, {{4, 4, 4}, 12},
      {{1, 1, 1, 1}, 13}, {{2, 2, 1, 1}, 14}, {{2, 2, 2, 1}, 15}, {{2, 2, 2, 2}, 16}, {{3, 3, 3, 3}, 17},
      {{4, 4, 2, 2}, 18}, {{4, 4, 4, 4}, 19}, {{8, 8, 8, 8}, 20},
      {{1, 1, 1, 1, 1, 1}, 21},
      // Combinations not listed.
      {{}, 0}, {{5}, 0}, {{16}, 0}, {{2, 2}, 0}, {{1, 2, 1, 1}, 0}, {{1, 1, 2, 2}, 0}, {{8, 8, 8}, 0},
      {{1, 1, 1, 1, 1}, 0}, {{2, 2, 2, 2, 2, 2}, 0}, {{1, 1, 1, 1, 1, 1, 1}, 0}, {{1, 1, 1, 1, 1, 1, 1, 1}, 0},
  };
  for (const Case& c : cases) {
    VyxRasterFormat f = formatOf(c.bits);
    std::string label;
    for (uint8_t b : c.bits) label += std::to_string(b) + ",";
    EXPECT_EQ(vyxModeCode(f), c.code) << label;
  }
  // Colorants beyond the count do not take part.
  VyxRasterFormat f = formatOf({1});
  // The count stays 1, so the widths {1, 8} must still classify as {1}; reading the second entry
  // would give {1, 8}, which is not in the list above.
  f.colorants[1].bits = 8;
  EXPECT_EQ(vyxModeCode(f), 1u);
}

// The three filters are never called by these tests; they only supply addresses to look for in the
// ordinal table.
void filterA() {}
void filterB() {}
void filterC() {}

// Needs to make the first registration in its process: had an earlier call passed other filter
// exports or none, ordinals 35, 46 and 47 would not resolve to the functions given here.
TEST(VyxOrdinals, EveryOrdinalResolvesToItsService) {
  struct Row {
    uint32_t ordinal;
    void (*proc)();
  };
  // Brings functions of different signatures to one pointer type so they fit one array. The
  // results are only compared, never called through.
  auto p = [](auto f) { return reinterpret_cast<void (*)()>(f); };
  const Row rows[] = {
      {8, p(VyxAlloc)}, {9, p(VyxFree)}, {10, p(VyxJobDataWrite)}, {11, p(VyxLogEvent)},
      {12, p(VyxCpuCapsGet)}, {13, p(VyxTextureAlloc)}, {14, p(VyxTextureFree)},
      {15, p(VyxHalftoneCreate)}, {16, p(VyxHalftoneDestroy)}, {17, p(VyxHalftoneLoad)},
      {18, p(VyxHalftoneTextureImage)}, {19, p(VyxHalftoneTextureColor)}, {20, p(VyxJBIGEncoderDeinit)},
      {21, p(VyxJBIGEncoderInit)}, {22, p(VyxJBIGImageBandAdd)}, {23, p(VyxJBIGImageBegin)},
      {24, p(VyxJBIGImageEnd)}, {25, p(VyxCmmInit)}, {26, p(VyxCmmDeinit)}, {27, p(VyxCmmWorldApplyImage)},
      {28, p(VyxCmmWorldApplyColor)}, {29, p(VyxCmmWorldCreate)}, {30, p(VyxCmmWorldDestroy)},
      {31, p(VyxCmmWorldLoad)}, {32, p(VyxErrDiffCreate)}, {33, p(VyxErrDiffDestroy)},
      {34, p(VyxErrDiffImage)}, {35, filterA}, {36, p(VyxErrDiffLoadConfig)}, {37, p(VyxErrDiffConfigure)},
      {38, p(VyxCmmWorldCreateEx)}, {39, p(VyxCmmWorldApplyColorEx)}, {40, p(VyxCmmWorldApplyImageEx)},
      {41, p(VyxCmmProfileQuery)}, {42, p(VyxCmmProfileLoad)}, {43, p(VyxCmmProfileDestroy)},
      {44, p(VyxJBIGImageFlush)}, {45, p(VyxCacheFlush)}, {46, filterB}, {47, filterC},
  };
  VyxFilterExports filter{filterA, filterB, filterC};
  ASSERT_EQ(vyxServicesRegisterOrdinals(&filter), 0u);
  for (const Row& r : rows) {
    void* address = nullptr;
    EXPECT_EQ(palOrdinalLookup(u"Dunmere", r.ordinal, &address), 0u) << r.ordinal;
    EXPECT_EQ(address, reinterpret_cast<void*>(r.proc)) << r.ordinal;
  }
  // 7 and 48 lie just outside the range 8 to 47, so a lookup that is off by one at either end is
  // caught here.
  void* address = nullptr;
  EXPECT_NE(palOrdinalLookup(u"Dunmere", 7, &address), 0u);
  EXPECT_NE(palOrdinalLookup(u"Dunmere", 48, &address), 0u);
  // The export list names each service once, in ordinal order.
  std::set<std::string> names;
  // Strictly rising ordinals also rule out a repeated ordinal. The 37 names are the 40 ordinals
  // from 8 to 47 less 35, 46 and 47, which the caller's filter exports supply.
  for (size_t i = 0; i < kVyxOrdinalExportCount; ++i) {
    names.insert(kVyxOrdinalExports[i].name);
    if (i) {
      EXPECT_LT(kVyxOrdinalExports[i - 1].ordinal, kVyxOrdinalExports[i].ordinal);
    }
  }
  EXPECT_EQ(names.size(), 37u);
  palOrdinalUnregister(u"Dunmere");
}

// Threads registering at the same time, and later calls with other (or no) filter exports, all leave
// the table as the first call made it.
bool filledOnce() {
  // The threads capture this local by reference, which is sound because all of them are joined
  // before the function returns.
  VyxFilterExports filter{filterA, filterB, filterC};
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      // Odd threads offer the filters and even ones offer none, so either outcome is valid. What
      // may not happen is a failed call or a mixture, such as 35 resolving while 46 does not.
      if (vyxServicesRegisterOrdinals(i % 2 ? &filter : nullptr) != 0) ++failures;
    });
  for (std::thread& t : threads) t.join();
  void* a35 = nullptr;
  void* a46 = nullptr;
  const bool with = palOrdinalLookup(u"Dunmere", 35, &a35) == 0;
  const bool with46 = palOrdinalLookup(u"Dunmere", 46, &a46) == 0;
  // Whichever thread came first decided, for all three filter ordinals at once.
  const bool consistent = with == with46 && (!with || (a35 == reinterpret_cast<void*>(filterA) &&
                                                       a46 == reinterpret_cast<void*>(filterB)));
  // `filterC` in every slot makes a refill visible: ordinal 35 would then give `filterC`, where
  // the first fill leaves either `filterA` or nothing.
  const VyxFilterExports other{filterC, filterC, filterC};
  // Removing the registered name forces the next call to register again, which shows that the
  // contents outlive the name and still come from the first call.
  palOrdinalUnregister(u"Dunmere");
  const bool again = vyxServicesRegisterOrdinals(&other) == 0;
  void* b35 = nullptr;
  const bool unchanged = (palOrdinalLookup(u"Dunmere", 35, &b35) == 0) == with && b35 == a35;
  void* a36 = nullptr;
  // Ordinal 36 is no filter, so it must resolve whichever thread won.
  const bool services =
      palOrdinalLookup(u"Dunmere", 36, &a36) == 0 && a36 == reinterpret_cast<void*>(VyxErrDiffLoadConfig);
  return failures == 0 && consistent && again && unchanged && services;
}

bool withoutFilterExports() {
  // The missing filter leaves a hole at 35 without shifting or hiding its neighbour 36.
  void* address = nullptr;
  return vyxServicesRegisterOrdinals(nullptr) == 0 && palOrdinalLookup(u"Dunmere", 35, &address) != 0 &&
         palOrdinalLookup(u"Dunmere", 36, &address) == 0;
}

// Each in a freshly started child, so that the table is not yet filled.
TEST(VyxOrdinals, FilledOnceWhateverTheThreads) {
  // The threadsafe style starts the test program anew for the child instead of only forking, so
  // the child does not inherit a table that an earlier test in this process has filled.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(filledOnce() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(VyxOrdinals, WithoutFilterExportsTheirOrdinalsDoNotResolve) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(withoutFilterExports() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(VyxServiceTable, SizeWordAndEntriesInOrder) {
  const VyxServiceTable* t = vyxServiceTable();
  EXPECT_EQ(t->size, sizeof(VyxServiceTable));
  // With 4-byte pointers the size is 4 + 37 * 4 = 152: the size word and 37 entries.
  if (sizeof(void*) == 4) {
    EXPECT_EQ(t->size, 152u);
  }
  // The order is the table's own and differs from the ordinals'. The log entry differs too: the
  // table holds `vyxServiceLogNop`, while ordinal 11 resolves to `VyxLogEvent`.
  auto p = [](auto f) { return reinterpret_cast<void*>(f); };
  void* const expected[] = {
      p(VyxAlloc), p(VyxFree), p(VyxCacheFlush), p(VyxCmmInit), p(VyxCmmDeinit), p(VyxCmmProfileDestroy),
      p(VyxCmmProfileLoad), p(VyxCmmProfileQuery), p(VyxCmmWorldApplyColor), p(VyxCmmWorldApplyColorEx),
      p(VyxCmmWorldApplyImage), p(VyxCmmWorldApplyImageEx), p(VyxCmmWorldCreate), p(VyxCmmWorldCreateEx),
      p(VyxCmmWorldDestroy), p(VyxCmmWorldLoad), p(VyxCpuCapsGet), p(VyxErrDiffConfigure), p(VyxErrDiffCreate),
      p(VyxErrDiffDestroy), p(VyxErrDiffImage), p(VyxErrDiffLoadConfig), p(VyxHalftoneCreate),
      p(VyxHalftoneDestroy), p(VyxHalftoneLoad), p(VyxHalftoneTextureImage), p(VyxHalftoneTextureColor),
      p(VyxJBIGEncoderDeinit), p(VyxJBIGEncoderInit), p(VyxJBIGImageBandAdd), p(VyxJBIGImageBegin),
      p(VyxJBIGImageEnd), p(VyxJBIGImageFlush), p(VyxJobDataWrite), p(vyxServiceLogNop), p(VyxTextureAlloc),
      p(VyxTextureFree)};
  static_assert(std::size(expected) == kVyxServiceTableEntries);
  // Read the entries as the module does: a size word, then consecutive function addresses.
  const auto* base = reinterpret_cast<const unsigned char*>(t) + offsetof(VyxServiceTable, alloc);
  for (size_t i = 0; i < kVyxServiceTableEntries; ++i) {
    void* entry;
    std::memcpy(&entry, base + i * sizeof(void*), sizeof entry);
    EXPECT_EQ(entry, expected[i]) << "entry " << i;
  }
}

TEST(VyxSimpleServices, JobDataWrite) {
  struct Case {
    uint32_t accept, length;
    int32_t result;
  };
  // A write succeeds only if the output takes the whole length: 9 of 10 bytes is a failure, and a
  // zero length succeeds even when nothing is accepted. The last error is set only on failure.
  const Case cases[] = {{~0u, 10, 0}, {10, 10, 0}, {9, 10, VYX_ERR_WRITEFAILURE}, {0, 1, VYX_ERR_WRITEFAILURE},
                        {0, 0, 0}};
  const uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  for (const Case& c : cases) {
    OutputDouble out;
    out.accept = c.accept;
    EXPECT_EQ(VyxJobDataWrite(out.context(), data, c.length), c.result) << c.accept << "/" << c.length;
    EXPECT_EQ(out.lastError, c.result ? 6 : 0);
  }
}

TEST(VyxSimpleServices, TexturesMemoryCacheAndLog) {
  OutputDouble out;
  void* t = VyxTextureAlloc(out.context(), 64);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(out.textureBlocks, 1);
  VyxTextureFree(out.context(), t);
  EXPECT_EQ(out.textureBlocks, 0);

  void* block = VyxAlloc(nullptr, 100);
  ASSERT_NE(block, nullptr);
  // Writing all 100 bytes lets a memory checker notice a block that is too short.
  std::memset(block, 0xA5, 100);
  VyxFree(nullptr, block);
  // Releasing null must be harmless, for memory blocks and for profiles alike.
  VyxFree(out.context(), nullptr);
  VyxCmmProfileDestroy(nullptr);

  // The selector must reach the device unchanged and in a single purge, including 0 and combined
  // bits.
  for (uint32_t selector : {0u, VYX_CACHE_TEXTURE, VYX_CACHE_COLOR | VYX_CACHE_OTHER, 7u}) {
    out.purges.clear();
    EXPECT_EQ(VyxCacheFlush(out.context(), selector), 0);
    ASSERT_EQ(out.purges.size(), 1u);
    EXPECT_EQ(out.purges[0], selector);
  }
  // Without an owner there is nothing to purge, yet the flush still reports success.
  out.hasOwner = false;
  out.purges.clear();
  EXPECT_EQ(VyxCacheFlush(out.context(), VYX_CACHE_TEXTURE), 0);
  EXPECT_TRUE(out.purges.empty());

  VyxLogEvent(1, "VyoDocBegin", "%s %d %ls", "x", 3, u"y");
  vyxServiceLogNop(2, "HalftoneInit", "%d", nullptr);
}

TEST(VyxCpuProbe, DecidesFromVendorAndFeatureWords) {
  constexpr uint32_t kMmx = 1u << 23, kSse = 1u << 25, kSse2 = 1u << 26;
  constexpr uint32_t kXmmx = 1u << 22, k3dnow = 1u << 31, kX3dnow = 1u << 30;
  struct Case {
    const char* vendor;
    uint32_t std, extMax, ext;
    bool sseFaults, sse2Faults;
    uint32_t caps;
  };
  // The standard word gives 0x1, 0x2 and 0x4 for MMX, SSE and SSE2, and the extended word adds
  // 0x70. Extended bits count only if the extended maximum reaches 0x80000001, so the AMD row with
  // 0x80000000 yields 0x1. A fault removes just its own bit: 0x7 becomes 0x5 when SSE faults and
  // 0x1 when both do. An unlisted vendor gets 0 whatever its words say.
  const Case cases[] = {
      {"GenuineIntel", kMmx | kSse | kSse2, 0x80000008u, 0, false, false, 0x7},
      {"AuthenticAMD", kMmx | kSse | kSse2, 0x80000001u, kXmmx | k3dnow | kX3dnow, false, false, 0x77},
      {"CyrixInstead", kMmx | kSse | kSse2, 0x80000001u, kXmmx, false, false, 0},
      {"", kMmx | kSse | kSse2, 0, 0, false, false, 0},
      {"AuthenticAMD", kMmx, 0x80000000u, kXmmx | k3dnow | kX3dnow, false, false, 0x1},
      {"GenuineIntel", kMmx | kSse | kSse2, 0x80000001u, 0, true, false, 0x5},
      {"GenuineIntel", kMmx | kSse | kSse2, 0x80000001u, 0, true, true, 0x1},
      {"GenuineIntel", kMmx, 0x80000001u, 0, true, true, 0x1},
      {"GenuineIntel", 0, 0, 0, false, false, 0},
  };
  for (const Case& c : cases) {
    VyxCpuProbe p{};
    std::snprintf(p.vendor, sizeof p.vendor, "%s", c.vendor);
    p.standardEdx = c.std;
    p.extendedMax = c.extMax;
    p.extendedEdx = c.ext;
    p.sseFaults = c.sseFaults;
    p.sse2Faults = c.sse2Faults;
    EXPECT_EQ(vyxCpuCapsFromProbe(p), c.caps) << c.vendor << " " << std::hex << c.std;
  }
}

#if defined(__i386__) || defined(__x86_64__)
// `ud2` is defined to raise the invalid-opcode exception on every x86 processor, so the guard gets
// a real fault.
void illegal() { __asm__ volatile("ud2"); }
void harmless() { __asm__ volatile("nop"); }

TEST(VyxCpuProbe, GuardCatchesIllegalInstructions) {
  EXPECT_TRUE(vyx::detail::trialFaults(illegal));
  EXPECT_FALSE(vyx::detail::trialFaults(harmless));
  EXPECT_TRUE(vyx::detail::trialFaults(illegal));  // the guard is re-armed each time
}

TEST(VyxCpuProbe, ThisProcessorAndTheTestHook) {
  VyxCpuProbe p = vyxCpuProbeRun();
  uint32_t caps = VyxCpuCapsGet();
  EXPECT_EQ(caps, vyxCpuCapsFromProbe(p));
  std::string vendor = p.vendor;
  // Other vendors are left out because the decision function gives them no capabilities, as the
  // CyrixInstead row above shows.
  if (vendor == "GenuineIntel" || vendor == "AuthenticAMD") {
    EXPECT_FALSE(p.sseFaults);
    EXPECT_TRUE(caps & VYX_CPUCAPS_SSE2);  // every processor that runs this build has it enabled
  }
  {
    // Forcing zero must count as an override and not as "nothing forced". The direct call then
    // replaces the value inside the scope, and leaving the scope must still bring back the probed
    // capabilities.
    VyxCpuCapsForced forced(VYX_CPUCAPS_NONE);
    EXPECT_EQ(VyxCpuCapsGet(), 0u);
    vyxCpuCapsForce(VYX_CPUCAPS_MMX | VYX_CPUCAPS_X3DNOW);
    EXPECT_EQ(VyxCpuCapsGet(), VYX_CPUCAPS_MMX | VYX_CPUCAPS_X3DNOW);
  }
  EXPECT_EQ(VyxCpuCapsGet(), caps);
}
#endif

}  // namespace
