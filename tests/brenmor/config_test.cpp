// Initialisation through the library's entry: option strings, the configuration file and its flag words,
// the callback table and the imports.
#include <climits>
#include <cstring>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "brenmor_host.h"

using bhost::Job;

namespace {

// Writes in binary mode, so the "\r\n" line ends in the texts reach the file as given. A second
// call with the same name replaces the file, which lets the loops below reuse one name, and the
// returned path goes straight into an option string.
std::string iniFile(const std::string& name, const std::string& text) {
  return bhost::writeText(bhost::scratch("config") + "/" + name, text);
}

// Every field that the configuration fills, compared with the built-in defaults.
void expectDefaults(const VyoConfig& c) {
  // Taking the defaults from a freshly constructed VyoConfig means they are not repeated here. The
  // tests that expect the literal 600 for dpiX still have to follow a change of that default.
  const VyoConfig d;
  EXPECT_EQ(c.dpiX, d.dpiX);
  EXPECT_EQ(c.dpiY, d.dpiY);
  EXPECT_EQ(c.cmm, d.cmm);
  EXPECT_EQ(c.hts, d.hts);
  EXPECT_EQ(c.format, d.format);
  EXPECT_EQ(c.caps, d.caps);
  EXPECT_EQ(c.feedEdge, d.feedEdge);
  EXPECT_EQ(c.duplexMode, d.duplexMode);
  EXPECT_EQ(c.mediaFlags, d.mediaFlags);
  EXPECT_EQ(c.options, d.options);
  EXPECT_EQ(c.manDuplexBin, d.manDuplexBin);
  EXPECT_EQ(c.contrast, d.contrast);
  EXPECT_EQ(c.brightness, d.brightness);
  EXPECT_EQ(c.brushScaleDpi, d.brushScaleDpi);
  EXPECT_EQ(c.penScaleDpi, d.penScaleDpi);
  EXPECT_STREQ(c.halftone, "");
  EXPECT_STREQ(c.profile, "");
}

}  // namespace

// A name that cannot be bound leaves its Module member null, because module() stores an address
// only when palProcAddress returns 0. The null `extended` therefore shows that the lookup of
// kVyoInitializeExName failed.
TEST(BrenmorEntry, BindsByWindowsNamesWithoutAnExtendedEntry) {
  bhost::Module& m = bhost::module();
  ASSERT_EQ(m.loadError, 0u);
  EXPECT_NE(m.initialize, nullptr);
  EXPECT_NE(m.deinitialize, nullptr);
  EXPECT_EQ(m.extended, nullptr);
}

TEST(BrenmorEntry, FillsTheModuleSlotsOnly) {
  Job job(nullptr);
  ASSERT_EQ(job.result, 0);
  // Reads the callback table as a plain array of pointers, which holds only while VyoCallbacks
  // consists of nothing but pointer-sized slots.
  const auto* slots = reinterpret_cast<void* const*>(&job.cb);
  for (uint32_t i = 0; i < kVyoCallbackSlots; ++i) {
    // Slots 0 to 5 and 7 to 17 must be set, while 6 and 18 upwards stay null. Job zeroes the table
    // before initialising, so a slot the library leaves alone reads as null here.
    const bool filled = i <= 17 && i != 6;
    EXPECT_EQ(slots[i] != nullptr, filled) << "slot " << i;
  }
  EXPECT_EQ(job.c().writer, job.writer.context());
  expectDefaults(job.c().config);
  // With a null option string no file is opened, so `opened` stays 0 next to the defaults.
  EXPECT_EQ(job.c().config.opened, 0u);
}

TEST(BrenmorEntry, ImportsResolveThroughTheLoadersOrdinals) {
  Job job(nullptr);
  ASSERT_EQ(job.result, 0);
  // The log entry is the host's recorder, reached by ordinal 11 of "Dunmere".
  EXPECT_EQ(reinterpret_cast<void*>(job.c().imports.logEvent), reinterpret_cast<void*>(&bhost::recordLog));
  // registerOrdinals replaces just the entries 11 and 17, so this import must be the very function
  // linked into the test program.
  EXPECT_EQ(reinterpret_cast<void*>(job.c().imports.jbigImageEnd), reinterpret_cast<void*>(&VyxJBIGImageEnd));
}

TEST(BrenmorEntry, OptionStringsNameFileAndSection) {
  // Each section carries its own dpi.x, so the value read tells which section was used: 301 for
  // "default", 302 for "Printer B", 303 for "other", and 600 when no key was found at all.
  const std::string path = iniFile("options.ini",
                                   "[default]\r\ndpi.x=301\r\n[Printer B]\r\ndpi.x=302\r\n[other]\r\ndpi.x=303\r\n");
  // The two lengths sit on either side of the limit: a field of 260 characters is refused with
  // VYO_ERR_INVALIDPARAM, one of 259 is accepted.
  const std::string longField(260, 'x');
  const std::string atLimit(259, 'y');
  struct Case {
    std::string options;
    bool null;
    int32_t result;
    int32_t dpiX;
    uint32_t opened;
  } cases[] = {
      {"name," + path + ",Printer B", false, 0, 302, 1},
      {"name," + path, false, 0, 301, 1},                    // no section: "default"
      {"name,," + path + ",,other,ignored", false, 0, 303, 1},  // empty fields are skipped
      {",,name,," + path + ",other", false, 0, 303, 1},
      {"name," + path + ",missing", false, 0, 600, 1},       // a section without keys
      {"", false, 0, 600, 0},
      {"", true, 0, 600, 0},
      {"name", false, 0, 600, 0},
      {"name," + longField, false, VYO_ERR_INVALIDPARAM, 0, 0},
      {"name," + path + "," + longField, false, VYO_ERR_INVALIDPARAM, 0, 0},
      {"name," + path + "," + atLimit, false, 0, 600, 1},
      {"name," + path + ",other," + longField, false, 0, 303, 1},  // fields after the third are not read
  };
  for (const Case& c : cases) {
    // The null flag separates a null option pointer from an empty string; both must give the
    // defaults.
    Job job(c.null ? nullptr : c.options.c_str());
    EXPECT_EQ(job.result, c.result) << c.options;
    if (c.result != 0) {
      // A refused option string must leave both the context and the callback table untouched. The
      // null ctx also makes Job's destructor skip finish and deinitialize.
      EXPECT_EQ(job.ctx, nullptr) << c.options;
      EXPECT_EQ(job.cb.band, nullptr) << c.options;
      continue;
    }
    ASSERT_NE(job.ctx, nullptr);
    EXPECT_EQ(job.c().config.dpiX, c.dpiX) << c.options;
    // `opened` reports that the file was opened, not that the section was found: the "missing"
    // section gives 1 together with the default 600.
    EXPECT_EQ(job.c().config.opened, c.opened) << c.options;
  }
}

TEST(BrenmorEntry, MissingFileIsLoggedWithItsAbsolutePathAndDefaultsStay) {
  const std::string folder = bhost::scratch("missing");
  // The relative file name is resolved against the process's working directory, so the change has
  // to come before the Job is constructed.
  ASSERT_EQ(chdir(folder.c_str()), 0);
  Job job("name,sub/../nothing.ini,sec");
  // Leaves the scratch folder before the result is checked, so a failed assertion further down
  // does not end the test with the process still inside it.
  ASSERT_EQ(chdir((std::string(TOVREL_SOURCE_DIR) + "/tests").c_str()), 0);
  ASSERT_EQ(job.result, 0);
  expectDefaults(job.c().config);
  EXPECT_EQ(job.c().config.opened, 0u);
  const auto logs = bhost::recorder().logsCopy();
  // Job clears the recorder before it initialises the module, so this single entry belongs to this
  // initialisation.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].severity, 2);
  EXPECT_EQ(logs[0].source, "VyoConfigParse");
  // The folder "sub" does not exist, yet "sub/.." must be folded away in the logged path.
  // canonical() resolves symbolic links in the scratch path, so that the expected text matches the
  // real working directory.
  EXPECT_EQ(logs[0].message, "Could not open configuration file, using defaults; pName: " +
                                 std::filesystem::canonical(folder).string() + "/nothing.ini");
}

TEST(BrenmorEntry, KeysReadFromTheSection) {
  const std::string path = iniFile("all.ini",
                                   "[job]\r\n"
                                   "dpi.x = 300\r\ndpi.y=1200\r\nhalftone=/screens/a.ths\r\nprofile=\"gray.icc\"\r\n"
                                   "cmm=3\r\nhts=0\r\nformat=OCM_COLOR_GRAY8\r\ncaps=VYO_CAPS_TRIM_BAND|0x20\r\n"
                                   "feededge=VYO_FEEDEDGE_LONG\r\nduplexMode=0\r\nmediaFlags=VYO_MEDIA_MIRRORED\r\n"
                                   "options=1\r\nmanDuplexFlags=VYO_MANUAL_DUPLEX_BIN\r\nmanDuplexBin=70000\r\n"
                                   "intentText=OCM_INTENT_PERCEPTUAL\r\nintentImage=3\r\nintentGraphics=1\r\n"
                                   "preserveKText=TRUE\r\npreserveKImage=FALSE\r\npreserveKGraphics=1\r\n"
                                   "BRIGHTNESS=-20\r\ncontrast=0x10\r\nerrDiff=2\r\ntransMode=VYO_TRANSPARENCY_MODE_BLEND\r\n"
                                   "brushScaleDpi=200\r\npenScaleDpi=-1\r\n");
  // The file spells the section "[job]" and the options ask for "JOB"; "BRIGHTNESS" is likewise
  // written in capitals. Section and key names are thus matched without regard to case, unlike the
  // flag names inside a value.
  Job job(("x," + path + ",JOB").c_str());
  ASSERT_EQ(job.result, 0);
  const VyoConfig& c = job.c().config;
  EXPECT_EQ(c.opened, 1u);
  EXPECT_EQ(c.dpiX, 300);
  EXPECT_EQ(c.dpiY, 1200);
  EXPECT_STREQ(c.halftone, "/screens/a.ths");
  // The quotes around the value in the file are not part of the result.
  EXPECT_STREQ(c.profile, "gray.icc");
  EXPECT_EQ(c.cmm, 3u);
  EXPECT_EQ(c.hts, 0u);
  EXPECT_EQ(c.format, 0x10u);
  // The word mixes a name and a number: VYO_CAPS_TRIM_BAND is 1, and 1 | 0x20 gives 0x21.
  EXPECT_EQ(c.caps, 0x21u);
  EXPECT_EQ(c.feedEdge, 2u);
  EXPECT_EQ(c.duplexMode, 0u);
  EXPECT_EQ(c.mediaFlags, 1u);
  EXPECT_EQ(c.options, 1u);
  EXPECT_EQ(c.manDuplexFlags, 2u);
  // 70000 does not fit in 16 bits, so 70000 - 65536 = 4464 is what remains.
  EXPECT_EQ(c.manDuplexBin, static_cast<int16_t>(70000 & 0xFFFF));  // the low 16 bits
  EXPECT_EQ(c.intentText, 2u);
  EXPECT_EQ(c.intentImage, 3u);
  EXPECT_EQ(c.intentGraphics, 1u);
  EXPECT_EQ(c.preserveKText, 1u);
  EXPECT_EQ(c.preserveKImage, 0u);
  EXPECT_EQ(c.preserveKGraphics, 1u);
  EXPECT_EQ(c.brightness, -20);
  // Plain numeric keys accept hexadecimal too: 0x10 is read as 16.
  EXPECT_EQ(c.contrast, 16);
  EXPECT_EQ(c.errDiff, 2u);
  EXPECT_EQ(c.transMode, 1u);
  EXPECT_EQ(c.brushScaleDpi, 200);
  EXPECT_EQ(c.penScaleDpi, -1);
}

TEST(BrenmorEntry, AbsentSentinelAndMalformedValuesKeepDefaults) {
  // A value equal to a sentinel counts as an absent key, whether written in decimal, in
  // hexadecimal or in quotes. An empty number also keeps its default, whereas an empty flag word,
  // tested in FlagWords, replaces it with 0.
  struct Case {
    const char* text;
    const char* what;
  } cases[] = {
      {"[default]\r\n", "no keys"},
      {"[default]\r\ndpi.x=2147483647\r\ndpi.y=0x7FFFFFFF\r\n", "the numeric sentinel"},
      {"[default]\r\ndpi.x=\r\ncontrast=\r\n", "empty numbers"},
      {"[default]\r\ncaps=!@*&()^&%%22\r\nhalftone=!@*&()^&%%22\r\nformat=\"!@*&()^&%%22\"\r\n", "the text sentinel"},
      {"[default]\r\ndpi.x\r\ncaps\r\n", "keys without '='"},
      {"[other]\r\ndpi.x=1\r\ncaps=4\r\n", "keys of another section"},
      {"; [default]\r\n;dpi.x=1\r\n[default]\r\n;caps=4\r\n", "comments"},
  };
  for (const Case& c : cases) {
    // The same file is rewritten for each case, and the Job reads it during construction, so one
    // case cannot see the keys of another.
    Job job(("x," + iniFile("absent.ini", c.text)).c_str());
    ASSERT_EQ(job.result, 0) << c.what;
    SCOPED_TRACE(c.what);
    expectDefaults(job.c().config);
  }
  // Numbers follow the profile functions' reading: digits up to the first that does not fit.
  Job job(("x," + iniFile("malformed.ini", "[default]\r\ndpi.x=12abc\r\ndpi.y=abc\r\ncontrast=  -7 \r\n")).c_str());
  // Reading stops at the first character that is no digit, so "12abc" gives 12. "abc" has no
  // digits and gives 0, not the default 600, because the key is present. Blanks around -7 are
  // ignored.
  EXPECT_EQ(job.c().config.dpiX, 12);
  EXPECT_EQ(job.c().config.dpiY, 0);
  EXPECT_EQ(job.c().config.contrast, -7);
}

TEST(BrenmorEntry, FlagWords) {
  // A flag word is split at blanks and '|', and the values of its tokens are OR-ed. The first case
  // gives 1 | 0x20 | 0x40 = 0x61; in the second the lower-case name is unknown and adds nothing,
  // which leaves 0x60. A number counts up to its first unfit character, so "0x10zz|1" is 0x10 | 1
  // = 0x11.
  struct Case {
    const char* word;
    uint32_t value;
  } cases[] = {
      {"VYO_CAPS_TRIM_BAND|0x20 VYO_CAPS_OPT_BW", 0x61},
      {"vyo_caps_trim_band|0x20 VYO_CAPS_OPT_BW", 0x60},  // names are case-sensitive
      {"", 0},                                              // an empty word replaces the default
      {"   ", 0},
      {"||", 0},
      {"12", 12},
      {"0x1F", 0x1F},
      {"0X1f", 0x1F},
      {"017", 15},  // a leading 0 is octal
      {"08", 0},    // ... and 8 is not an octal digit
      {"0", 0},
      {"0x", 0},
      {"12abc", 12},
      {"0x10zz|1", 0x11},
      {"4294967296", 0xFFFFFFFF},  // saturates as the 32-bit runtime does
      {"-1", 0xFFFFFFFF},
      {"VYO_CAPS_REPEAT_DOC VYO_CAPS_TRIM_TOP", 0x1004},
      {"VYO_CAPS_REPEAT_DOC  |  VYO_CAPS_TRIM_TOP", 0x1004},
      {"OCM_COLOR_NONE|VYO_FEEDEDGE_EITHER", 0},
      {"UNKNOWN_NAME|4", 4},
      {"TRUE", 1},
      {"VYO_CAPS_TRIM_BAND\tVYO_CAPS_OPT_BW", 0},  // a tab does not split tokens
  };
  for (const Case& c : cases) {
    Job job(("x," + iniFile("flags.ini", std::string("[default]\r\ncaps=") + c.word + "\r\n")).c_str());
    ASSERT_EQ(job.result, 0) << c.word;
    EXPECT_EQ(job.c().config.caps, c.value) << "'" << c.word << "'";
  }
}

TEST(BrenmorEntry, EveryFlagNameIsAccepted) {
  // Pins the size of the table, so a name added to or dropped from kVyoFlagNames has to be
  // reflected here.
  ASSERT_EQ(kVyoFlagNameCount, 59u);
  for (size_t i = 0; i < kVyoFlagNameCount; ++i) {
    const VyoFlagName& f = kVyoFlagNames[i];
    // OR-ed with a bit no name has, so names of value 0 show that they add nothing.
    EXPECT_EQ(vyoFlagWordParse((std::string(f.name) + "|0x40000000").c_str()), f.value | 0x40000000u) << f.name;
    // Compares each name with those before it, 59 * 58 / 2 = 1711 pairs in all. Were a name listed
    // twice with different values, its meaning would depend on the order of the search.
    for (size_t j = 0; j < i; ++j) EXPECT_STRNE(f.name, kVyoFlagNames[j].name);
  }
  Job job(("x," + iniFile("names.ini", "[default]\r\noptions=VYO_OPTION_IMAGE_HINTS VYO_OPTION_THINLINE_HINTS\r\n"
                                      "mediaFlags=VYO_MEDIA_ROTATE180\r\nformat=OCM_COLOR_CMYK16|OCM_COLOR_GRAY1\r\n"))
              .c_str());
  // Names in one word are simply combined. The format value joins two formats without complaint,
  // so the parser does not check that a combination makes sense.
  EXPECT_EQ(job.c().config.options, 0xAu);
  EXPECT_EQ(job.c().config.mediaFlags, 0x8u);
  EXPECT_EQ(job.c().config.format, 0x20080u);
}

TEST(BrenmorEntry, QueriesAnswerTheConfiguration) {
  // The four keys get four different values, so an answer taken from the wrong field would show.
  Job job(("x," + iniFile("query.ini", "[default]\r\ncaps=0x61\r\noptions=4\r\nbrushScaleDpi=99\r\npenScaleDpi=77\r\n"))
              .c_str());
  struct Case {
    uint32_t code;
    uint32_t value;
  } cases[] = {{VYO_QUERY_CAPS, 0x61}, {VYO_QUERY_OPTIONS, 4}, {VYO_QUERY_BRUSH_SCALE_DPI, 99},
               {VYO_QUERY_PEN_SCALE_DPI, 77}};
  for (const Case& c : cases) {
    // `size` goes in as the capacity of the buffer and comes back as the bytes needed: 8 becomes
    // 4.
    uint32_t answer = 0, size = 8;
    EXPECT_EQ(job.cb.query(job.ctx, c.code, 0, nullptr, &size, &answer), 0) << c.code;
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(answer, c.value) << c.code;
    // One byte short of the answer: the call fails, still reports the 4 bytes it needs, and leaves
    // the buffer alone.
    size = 3;
    answer = 0;
    EXPECT_EQ(job.cb.query(job.ctx, c.code, 0, nullptr, &size, &answer), VYO_ERR_BUFTOOSMALL);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(answer, 0u);
  }
  for (uint32_t code : {0u, 2u, 3u, 6u, 8u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 17u, 99u}) {
    // The buffer starts with a pattern instead of 0, so that even a stray write of 0 for an
    // unanswered code would be seen.
    uint32_t answer = 0xA5A5A5A5, size = 4;
    EXPECT_EQ(job.cb.query(job.ctx, code, 0, nullptr, &size, &answer), VYO_ERR_BADQUERY) << code;
    EXPECT_EQ(answer, 0xA5A5A5A5u);
  }
}
