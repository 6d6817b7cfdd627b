// The "(Name)" placeholder, the quit confirmation and its reading order, the model-list split and the
// program's own resources.
#include <cstring>

#include "installer_fixture.h"

namespace insttest {
namespace {

struct NameCase {
  const char* text;
  const char* title;
  const char* shown;
};
// The placeholder is matched exactly and in one pass. In "((Name))" the outer brackets are plain
// text, so title "N" gives "(N)", while "(name)" and "(NAME)" stay as they are. The title is plain
// text too: "50%d" must not be taken as a format.
const NameCase kNames[] = {
    {"", "T", ""},
    {"no placeholder", "T", "no placeholder"},
    {"(Name)", "Halvane", "Halvane"},
    {"Welcome to (Name) and (Name).", "Halvane", "Welcome to Halvane and Halvane."},
    {"(Name)(Name)", "ab", "abab"},
    {"a (Name) b", "X(Name)Y", "a X(Name)Y b"},  // inserted text is not searched again
    {"(Name) (Name)", "(Name)", "(Name) (Name)"},
    {"((Name))", "N", "(N)"},
    {"(Nam (name) (NAME) Name)", "T", "(Nam (name) (NAME) Name)"},
    {"x(Name)y", "", "xy"},  // no title: the placeholder goes
    {"100% (Name) %s", "50%d", "100% 50%d %s"},
};

TEST(ReplaceNameTest, EveryPlaceholderIsReplacedLeftToRightOnce) {
  for (const NameCase& c : kNames) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReplaceName(c.text, c.title), c.shown);
  }
}

// Ten placeholders with a 127-character title would give 1270 characters, but the result stops at
// 1007. Seven titles make 889, so the cut falls 118 characters into the eighth: a title can be cut
// in its middle.
TEST(ReplaceNameTest, TextsAreCutAtTheirLength) {
  const std::string text = "(Name)(Name)(Name)(Name)(Name)(Name)(Name)(Name)(Name)(Name)";
  const std::string shown = ReplaceName(text, std::string(127, 'x'));
  EXPECT_EQ(shown, std::string(1007, 'x'));
}

struct SplitCase {
  const char* list;
  std::vector<std::string> entries;
};

TEST(SplitListTest, EmptyPiecesAreSkippedAndEntriesKeepTheirWidth) {
  const std::string longName(80, 'm');
  // The separator alone parts the entries and blanks are kept, so "a b, c" gives "a b" and " c".
  // Separators at either end or in a row add no empty entry.
  const SplitCase cases[] = {
      {"", {}},
      {",,,", {}},
      {"P1,,P2", {"P1", "P2"}},
      {",P1,", {"P1"}},
      {"one", {"one"}},
      {"a b, c", {"a b", " c"}},
  };
  // SplitList gets this array as a flat pointer plus the number of slots and their width, so the
  // 50 and 64 passed below must match these dimensions.
  char entries[50][64];
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.list);
    // No byte is zero before the call, so an entry compares equal only if SplitList wrote its
    // terminator. It also keeps a previous case's text from passing for this one's.
    std::memset(entries, 0x7f, sizeof entries);
    const int n = SplitList(c.list, ',', &entries[0][0], 50, 64);
    ASSERT_EQ(n, static_cast<int>(c.entries.size()));
    for (int i = 0; i < n; ++i) EXPECT_EQ(entries[i], c.entries[static_cast<size_t>(i)]);
  }
  // An 80-character entry keeps 63 characters plus the terminator in its 64-byte slot. The rest is
  // dropped rather than becoming another entry, so "short" is still entry 1.
  const std::string cut = longName + "," + "short";
  ASSERT_EQ(SplitList(cut.c_str(), ',', &entries[0][0], 50, 64), 2);
  EXPECT_EQ(std::string(entries[0]), std::string(63, 'm'));
  EXPECT_EQ(std::string(entries[1]), "short");
  // Sixty pieces for fifty slots: the count returned is the number stored, and the first fifty, M0
  // to M49, are the ones kept.
  std::string many;
  for (int i = 0; i < 60; ++i) many += "M" + std::to_string(i) + ",";
  EXPECT_EQ(SplitList(many.c_str(), ',', &entries[0][0], 50, 64), 50);
  EXPECT_STREQ(entries[49], "M49");
}

TEST_F(InstallerTest, TheQuitBoxReadsRightToLeftForArabicOnly) {
  // Arabic has primary language 1 in the low ten bits, so its sublanguages lie 1024 apart, from
  // 1025 (0x0401) to 16385 (0x4001). The next step, 17409 (0x4401), is left out and must not get
  // the flag, so testing the low bits alone would fail here.
  const std::vector<LANGID> arabic = {1025, 2049,  3073,  4097,  5121,  6145,  7169,  8193,
                                      9217, 10241, 11265, 12289, 13313, 14337, 15361, 16385};
  // The counter is wider than LANGID because a 16-bit one would wrap from 0xFFFF to 0 and the loop
  // would not end.
  for (uint32_t id = 0; id <= 0xFFFF; ++id) {
    palSetDefaultLanguages(0x0409, static_cast<LANGID>(id));
    const bool isArabic = std::find(arabic.begin(), arabic.end(), id) != arabic.end();
    ASSERT_EQ(RtlReadingFlag(), isArabic ? MB_RTLREADING : 0u) << id;
  }
  useSatellite();
  for (LANGID id : {LANGID(1025), LANGID(16385), LANGID(0x0409), LANGID(0x0419), LANGID(17409)}) {
    // The records are emptied each round so that at(0) below is this round's No box and not one
    // from an earlier language.
    palUiClearRecords();
    palSetDefaultLanguages(0x0409, id);
    palUiScriptAnswer(IDNO);
    EXPECT_FALSE(ConfirmQuit(nullptr));
    palUiScriptAnswer(IDYES);
    EXPECT_TRUE(ConfirmQuit(nullptr));
    const palMessageBoxRecord box = palUiMessageBoxes().at(0);
    EXPECT_EQ(box.text, "Are you sure you want to quit Halvane Mirrow 8 Setup?");
    EXPECT_EQ(box.caption, "Halvane Mirrow 8");
    const bool rtl = std::find(arabic.begin(), arabic.end(), id) != arabic.end();
    EXPECT_EQ(box.type, MB_YESNO | MB_ICONINFORMATION | (rtl ? MB_RTLREADING : 0u)) << id;
  }
}

// The steps are told apart by the page and by the number of boxes already shown, since a refused
// cancel leaves the same page open. Two answers of No and a last Yes make the three boxes counted
// at the end.
TEST_F(InstallerTest, NoKeepsTheWizardOpenAndYesClosesIt) {
  palSetDefaultLanguages(0x0409, 0x0401);
  when([] { return onPage(101); }, [] {
    // The answer has to be waiting before the click, because the click leads to the box that takes
    // it.
    palUiScriptAnswer(IDNO);
    palUiClick(sheet(), IDCANCEL);
  });
  when([] { return onPage(101) && palUiMessageBoxes().size() == 1; }, [] {
    EXPECT_EQ(palUiMessageBoxes()[0].type & MB_RTLREADING, MB_RTLREADING);
    palUiClick(sheet(), ID_PSNEXT);
  });
  when([] { return onPage(102); }, [] {
    palUiScriptAnswer(IDNO);
    palUiClick(sheet(), IDCANCEL);
  });
  when([] { return onPage(102) && palUiMessageBoxes().size() == 2; }, [] {
    palUiScriptAnswer(IDYES);
    palUiClick(sheet(), IDCANCEL);
  });
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(palUiMessageBoxes().size(), 3u);
  EXPECT_TRUE(palUiWindows().empty());
}

// The inserted title itself contains "(Name)". A second search of the result would put the title
// into itself, so the page texts must show it unchanged.
TEST_F(InstallerTest, ATitleHoldingThePlaceholderIsInsertedOncePerPlaceholder) {
  writeFile(pkg_ + "/DRVINFO.INI", drvInfo("Mirrow (Name) 8"));
  when([] { return onPage(101); }, [] {
    EXPECT_EQ(view(page(), 1001).text, "Welcome to the Mirrow (Name) 8 Setup Wizard");
    EXPECT_EQ(palGetWindowText(sheet()), "Mirrow (Name) 8");
    palUiClick(sheet(), ID_PSNEXT);
  });
  when([] { return onPage(102); }, [] {
    EXPECT_EQ(view(page(), 1005).text,
              "If you accept the terms of the agreement, select the first option below. You must accept the "
              "agreement to install Mirrow (Name) 8. ");
    palUiScriptAnswer(IDYES);
    palUiClick(sheet(), IDCANCEL);
  });
  EXPECT_EQ(run(), 0);
}

TEST_F(InstallerTest, TheProgramsOwnResourcesServeWithoutTheSatellite) {
  SetResourceInstance(nullptr);  // the program itself: this test's own registration
  char text[128];
  ASSERT_TRUE(LoadText(209, text, sizeof text));
  EXPECT_STREQ(text, "Select Model:");
  EXPECT_NE(palLoadIconA(nullptr, 108), nullptr);
  HWND d = palCreateDialogParamA(nullptr, 105, nullptr, nullptr, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(view(d, 1015).kind, PAL_PROGRESS);
  palDestroyWindow(d);
  // The last 19 characters are compared, the length of "/test_installer.dll", because the folder
  // in front depends on where the test runs.
  EXPECT_EQ(GetSatellitePath().substr(GetSatellitePath().size() - 19), "/test_installer.dll");
}

}  // namespace
}  // namespace insttest

namespace insttest {
namespace {

// The first two checks count on AMD64 being set at the start. The last line puts it back so that
// the Intel setting does not outlive this test.
TEST_F(InstallerTest, TheDriverSystemFolderFollowsTheNativeArchitecture) {
  EXPECT_TRUE(Is64BitWindows());
  EXPECT_EQ(GetDriverSystemFolder(), windows_ + "\\SysWow64");
  palSetupSetNativeArchitecture(PROCESSOR_ARCHITECTURE_INTEL);
  EXPECT_FALSE(Is64BitWindows());
  EXPECT_EQ(GetDriverSystemFolder(), windows_ + "/System32");
  palSetupSetNativeArchitecture(PROCESSOR_ARCHITECTURE_AMD64);
}

}  // namespace
}  // namespace insttest

namespace insttest {
namespace {

TEST_F(InstallerTest, TheSatelliteIsLoadedOnlyWhenItIsTrusted) {
  const std::string sat = pkg_ + "/install.dll";
  // Each row's arrange step changes one thing about a fresh copy of the library, and loads tells
  // whether LoadSatellite must still accept it.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool loads;
  };
  const Case cases[] = {
      {"owner's file", [] {}, true},
      {"writable by the group", [&] { chmod(sat.c_str(), 0775); }, false},
      {"writable by anyone", [&] { chmod(sat.c_str(), 0757); }, false},
      {"a link", [&] {
         // The link leads to a copy of the same library outside the package, so it is refused for
         // being a link and not for what it points to.
         copyExecutable(SATELLITE_LIBRARY, outside_ + "/install.so");
         unlink(sat.c_str());
         symlink((outside_ + "/install.so").c_str(), sat.c_str());
       }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    copyExecutable(SATELLITE_LIBRARY, root_.file("fresh.dll"));
    // copy_file fails when its target exists, so the last round's file goes first. The mode is
    // then set to 0755, so each row starts alike whatever the row before did.
    unlink(sat.c_str());
    std::filesystem::copy_file(root_.file("fresh.dll"), sat);
    chmod(sat.c_str(), 0755);
    c.arrange();
    HMODULE m = LoadSatellite(sat);
    EXPECT_EQ(m != nullptr, c.loads);
    if (m) palLibraryFree(m, nullptr);
  }
  EXPECT_EQ(LoadSatellite("install.dll"), nullptr);  // by full path only
  EXPECT_EQ(LoadSatellite(pkg_ + "/missing.dll"), nullptr);
}

}  // namespace
}  // namespace insttest
