// Binding of the output module: entry choice, the service table and the ordinal import, the binding's
// failures, the callback table's rules, and the vocabulary (code mapping, capability normalisation,
// colour hint bytes).
#include <string>

#include "filter/output/out_codes.h"
#include "foundation/core/error_log.h"
#include "tests/filter/output/out_fixture.h"

namespace {

using namespace outtest;

TEST(OutputBinding, ExtendedEntryPreferredAndGetsTheServiceTable) {
  tsupport::TempDir dir("out_bind_");
  Script s(dir);
  s.slots("plain").install();
  OutJob job;
  auto out = job.make();
  EXPECT_TRUE(out->extendedEntry());
  out.reset();
  const auto calls = s.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].slot, 101u);                             // the extended entry
  EXPECT_EQ(calls[0].items[0].str(), "P1");                   // the parameter text
  EXPECT_EQ(calls[0].items[1].u32(), sizeof(VyxServiceTable));  // 152 in the 32-bit library
  EXPECT_EQ(calls[0].items[2].u32(), 1u);                     // the table's job-data entry
  EXPECT_EQ(calls.back().slot, 102u);                         // deinitialized at destruction
}

TEST(OutputBinding, PlainEntryImportsJobDataByOrdinal) {
  tsupport::TempDir dir("out_bind_");
  Script s(dir);
  s.slots("plain").line("write 7 4a4f42").install();
  OutJob job;
  auto out = job.make(modulePlain());
  EXPECT_FALSE(out->extendedEntry());
  EXPECT_TRUE(out->jobBegin(nullptr, 42, 0));
  EXPECT_EQ(job.sink.bytes, "JOB");
  out.reset();
  const auto calls = s.calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0].slot, 100u);
  EXPECT_EQ(calls[0].items[2].u32(), 1u);  // the ordinal resolved
  EXPECT_EQ(calls[1].slot, 12u);           // options query
}

TEST(OutputBinding, NarrowParameterIsUtf8) {
  tsupport::TempDir dir("out_bind_");
  Script s(dir);
  s.slots("plain").install();
  OutJob job;
  job.config.setPrinterName(u"Dr\u00fccker \u5370");
  job.make().reset();
  EXPECT_EQ(s.calls()[0].items[0].str(), "Dr\xc3\xbc" "cker \xe5\x8d\xb0");
}

TEST(OutputBinding, FailuresThrowTheirMessages) {
  tsupport::TempDir dir("out_bind_");
  struct Case {
    const char* name;
    std::string script;
    std::u16string module;
    std::string message;
  };
  const Case cases[] = {
      {"no library", "slots plain", u"/nonexistent/module.so",
       "cimOut::cimOut: Could not load library /nonexistent/module.so; err: 126; Addl info: none"},
      {"initialisation", "slots plain\ninit -3", moduleFull(), "cimOut::cimOut: Output module failed to initialize; err: -3"},
      {"capabilities", "slots plain\nquery 1 -1", moduleFull(), "cimOut::cimOut: Query of capabilities failed; err: -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script s(dir, "fail");
    s.line(c.script).install();
    OutJob job;
    try {
      job.make(c.module);
      ADD_FAILURE() << "no exception";
    } catch (const cmnException& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(OutputBinding, CallbackTableRules) {
  tsupport::TempDir dir("out_bind_");
  struct Case {
    const char* slots;
    bool plainColor, extendedColor, bandMemory;
  };
  const Case cases[] = {
      {"plain 20 21 22", true, false, false},     // 23 missing: none of the four
      {"plain 20 21 22 23", false, true, false},  // all four: the plain colour slots go
      {"plain 34", true, false, false},           // band memory needs both slots
      {"plain 35", true, false, false},
      {"plain 34 35", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slots);
    Script s(dir, "rules");
    s.slots(c.slots).install();
    OutJob job;
    auto out = job.make();
    const VyoCallbacks& cb = out->callbacks();
    EXPECT_EQ(cb.colorConvert != nullptr && cb.imageConvert != nullptr, c.plainColor);
    EXPECT_EQ(cb.colorConvertEx && cb.imageConvertEx && cb.profileLoad && cb.profileUnload, c.extendedColor);
    EXPECT_EQ(!cb.colorConvertEx && !cb.imageConvertEx && !cb.profileLoad && !cb.profileUnload, !c.extendedColor);
    EXPECT_EQ(cb.bandAlloc != nullptr && cb.bandFree != nullptr, c.bandMemory);
    EXPECT_EQ(cb.bandAlloc == nullptr && cb.bandFree == nullptr, !c.bandMemory);
  }
}

TEST(OutputBinding, NoModuleOrNoQuerySlot) {
  tsupport::TempDir dir("out_bind_");
  Script s(dir);
  s.slots("0 1 7 8").install();
  for (bool bound : {false, true}) {
    SCOPED_TRACE(bound ? "module without query slot" : "no module");
    OutJob job;
    auto out = job.make(bound ? moduleFull() : std::u16string());
    EXPECT_EQ(out->caps(), 0u);
    EXPECT_EQ(out->options(), 0u);
    EXPECT_TRUE(out->jobBegin(nullptr, 1, 0));
    cimOutPage page = a4Page();
    ASSERT_TRUE(out->queryMedia(page, nullptr));
    // The filter's own answer: 24-bit colour at the requested resolution (96 without a ticket).
    EXPECT_EQ(out->side().xResolution, 96);
    EXPECT_EQ(out->side().width, 794);
    EXPECT_EQ(out->side().height, 1122);  // 11692 thousandths, truncated in the request
    EXPECT_EQ(out->formatWordA(), OCM_COLOR_BGR24);
    EXPECT_EQ(out->formatWordB(), OCM_COLOR_BGR24);
    EXPECT_EQ(out->side().outputA.planes[0].bitsPerSample, 24);
    EXPECT_EQ(out->side().renderA.profileId, 1u);
  }
}

TEST(OutputBinding, TraceMaskFromTheModule) {
  tsupport::TempDir dir("out_bind_");
  cmnTextLog* log = cmnTextLogCreate(dir.path().c_str(), "trace.log", "job");
  ASSERT_NE(log, nullptr);
  cmnTextLogMakeCurrent(log);
  struct Case {
    std::string answers;
    uint32_t mask;
  };
  const Case cases[] = {
      {"query 4 0 00100000\nquery 17 0 78563412", 0x12345678},  // option 0x1000: query 17
      {"query 4 0 00100000", 0xAA03A8},                         // not handled: the default mask
      {"query 4 0 00000000\nquery 17 0 78563412", 7},           // without the option nothing changes
  };
  for (const Case& c : cases) {
    cmnTextLogSetTraceMask(7);
    Script s(dir, "trace");
    s.slots("plain").line(c.answers).install();
    OutJob job;
    job.make().reset();
    EXPECT_EQ(log->traceMask, c.mask) << c.answers;
  }
  cmnTextLogMakeCurrent(nullptr);
  cmnTextLogFree(log);
}

TEST(OutputCodes, ModuleCodesMapToInternalCodes) {
  const std::pair<int32_t, uint32_t> cases[] = {{0, 0},   {-1, 1},  {-2, 10},  {-3, 3},  {-4, 4},  {-5, 5},
                                                {-6, 6},  {-7, 7},  {-8, 8},   {-9, 9},  {-10, 10}, {-11, 15},
                                                {-12, 16}, {-13, 17}, {-14, 1}, {5, 1},   {-256, 1}};
  for (auto [module, internal] : cases) EXPECT_EQ(cimOutMapCode(module), internal) << module;
}

TEST(OutputCodes, CapabilityNormalisation) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0x0, 0x0},
      {0x8, 0x48},                // gray adds black-and-white
      {0x1, 0x1A1},               // band to content: side to content and printable, band skip
      {0x80, 0x180},              // side to content adds side to printable
      {0x480, 0x5A0},             // ... and with an edge bit band skip
      {0x3C80, 0x1A1},            // all four edges with side to content: band to content and band skip
      {0x3D00, 0x180},            // all four edges with side to printable: side to content
      {0x3C00, 0x100},            // all four edges alone: side to printable
      {0x3C01, 0x1A1},
      {0x4000 | 0x10000, 0x14000},
  };
  for (auto [in, out] : cases) EXPECT_EQ(cimOutNormalizeCaps(in), out) << std::hex << in;
}

TEST(OutputCodes, ColourHintByteWorkedCases) {
  struct Case {
    uint32_t hint;
    uint8_t byte;
  };
  const Case cases[] = {
      {0x0, 0x0},
      {0x1, 0x1},              // text
      {0x2, 0x2},              // graphics
      {0x3, 0x3},              // text and graphics
      {0x8002, 0x12},          // graphics alone with the thin-line bit
      {0x8003, 0x3},           // with text it is no thin line
      {0x800A, 0xA},           // nor with an image (colour unknown: plain image)
      {0x4000 | 0x8002, 0x12},  // colour information does not count
      {0x10000 | 0x8002, 0x52},  // nor application data, which adds 0x40
      {0x8001, 0x1},           // thin line without graphics
      {0x4, 0x4},              // pattern without information
      {0x4004, 0x4},           // colour pattern
      {0x2004, 0x24},          // gray pattern
      {0x1004, 0x14},          // black-and-white pattern
      {0x5004, 0x4},           // colour wins
      {0x8, 0x8},
      {0x2008, 0x28},
      {0x1008, 0x18},
      {0x300C, 0x2C},
      {0x10000, 0x40},
  };
  for (const Case& c : cases) EXPECT_EQ(cimOutHintByte(c.hint), c.byte) << std::hex << c.hint;
  EXPECT_EQ(cimOutHintWord(0x4D), 0x1700Du);
  EXPECT_EQ(cimOutHintWord(0x12), 0x7002u);
}

}  // namespace
