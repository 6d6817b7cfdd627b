// Private profile functions, full paths, default languages and MulDiv against Windows' behaviour; files
// the writer makes read back identically with python's configparser.
#include <climits>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core_test_util.h"
#include "platform/pal.h"
#include "platform/pal_profile.h"
#include "platform/pal_registry.h"

namespace {

const char kIni[] =
    "; a comment\r\n"
    "[Main]\r\n"
    "plain=value\r\n"
    "  spaced  =   padded value   \r\n"
    "dq=\"quoted text\"\r\n"
    "sq='single'\r\n"
    "half=\"open\r\n"
    "empty=\r\n"
    "bare\r\n"
    "Case=Upper\r\n"
    "dup=first\r\n"
    "dup=second\r\n"
    "eq=a=b\r\n"
    ";hidden=1\r\n"
    "[Numbers]\r\n"
    "dec=42\r\nneg=-5\r\nhex=0x1F\r\nhexu=0XfF\r\noct=0o17\r\nbin=0b101\r\nlead=010\r\ntail=12abc\r\n"
    "none=abc\r\nblank=   \r\npad=  7\r\nplus=+8\r\nwrap=4294967297\r\nmax=2147483647\r\n"
    "[main]\r\n"
    "later=not seen\r\n";

}  // namespace

TEST(PalProfile, StringsFollowWindowsRules) {
  coretest::TempDir dir;
  const std::string file = dir.file("t.ini");
  coretest::writeFile(file, kIni);
  struct Case {
    const char* section;
    const char* key;
    const char* def;
    const char* value;
  } cases[] = {
      {"Main", "plain", "d", "value"},
      {"MAIN", "PLAIN", "d", "value"},  // sections and keys without case
      {"Main", "spaced", "d", "padded value"},
      {"Main", "dq", "d", "quoted text"},
      {"Main", "sq", "d", "single"},
      {"Main", "half", "d", "\"open"},
      {"Main", "empty", "d", ""},
      {"Main", "bare", "d", "d"},  // a key without '=' has no value
      {"Main", "case", "d", "Upper"},
      {"Main", "dup", "d", "first"},
      {"Main", "eq", "d", "a=b"},
      {"Main", "hidden", "d", "d"},
      {"Main", "later", "d", "d"},  // only the first section of a name
      {"Main", "missing", "default  ", "default"},  // trailing blanks of the default go
      {"Main", "missing", nullptr, ""},
      {"Nope", "plain", "d", "d"},
  };
  for (const Case& c : cases) {
    char buf[64];
    std::memset(buf, 'x', sizeof buf);
    const DWORD n = GetPrivateProfileStringA(c.section, c.key, c.def, buf, sizeof buf, file.c_str());
    EXPECT_STREQ(buf, c.value) << c.section << "/" << c.key;
    EXPECT_EQ(n, std::strlen(c.value)) << c.key;
  }
  // Cut to the buffer: size - 1 characters and the result says so.
  char small[5];
  EXPECT_EQ(GetPrivateProfileStringA("Main", "plain", "", small, sizeof small, file.c_str()), 4u);
  EXPECT_STREQ(small, "valu");
  EXPECT_EQ(GetPrivateProfileStringA("Main", "plain", "", small, 0, file.c_str()), 0u);
  // A missing file gives the default.
  char buf[16];
  EXPECT_EQ(GetPrivateProfileStringA("Main", "plain", "def", buf, sizeof buf, dir.file("none.ini").c_str()), 3u);
  EXPECT_STREQ(buf, "def");
}

TEST(PalProfile, ListsOfKeysAndSections) {
  coretest::TempDir dir;
  const std::string file = dir.file("t.ini");
  coretest::writeFile(file, kIni);
  char buf[256];
  DWORD n = GetPrivateProfileStringA(nullptr, nullptr, "", buf, sizeof buf, file.c_str());
  EXPECT_EQ(std::string(buf, n), std::string("Main\0Numbers\0main\0", 18));
  EXPECT_EQ(buf[n], 0);
  n = GetPrivateProfileStringA("Numbers", nullptr, "", buf, sizeof buf, file.c_str());
  EXPECT_EQ(std::string(buf, 8), std::string("dec\0neg\0", 8));
  // A cut list ends with two terminators and answers size - 2.
  char small[8];
  n = GetPrivateProfileStringA("Numbers", nullptr, "", small, sizeof small, file.c_str());
  EXPECT_EQ(n, 6u);
  EXPECT_EQ(std::string(small, 8), std::string("dec\0ne\0\0", 8));
}

TEST(PalProfile, IntegersFollowWindowsRules) {
  coretest::TempDir dir;
  const std::string file = dir.file("t.ini");
  coretest::writeFile(file, kIni);
  struct Case {
    const char* key;
    UINT value;
  } cases[] = {
      {"dec", 42},       {"neg", static_cast<UINT>(-5)}, {"hex", 31},   {"hexu", 255}, {"oct", 15},
      {"bin", 5},        {"lead", 10},                   {"tail", 12},  {"none", 0},  {"pad", 7},
      {"plus", 8},       {"wrap", 1},                    {"max", 0x7FFFFFFF},
      {"blank", 99},  // an empty value gives the default
      {"absent", 99},
  };
  for (const Case& c : cases) EXPECT_EQ(GetPrivateProfileIntA("Numbers", c.key, 99, file.c_str()), c.value) << c.key;
}

TEST(PalProfile, WrittenFilesReadBackWithConfigparser) {
  coretest::TempDir dir;
  const std::string file = dir.file("w.ini");
  ASSERT_TRUE(WritePrivateProfileStringA("First", "alpha", "1", file.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("Second", "beta", "two words", file.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("first", "Gamma", "3", file.c_str()));  // into the existing section
  ASSERT_TRUE(WritePrivateProfileStringA("First", "ALPHA", "one", file.c_str()));  // replaces alpha
  ASSERT_TRUE(WritePrivateProfileStringA("Second", "gone", "x", file.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("Second", "gone", nullptr, file.c_str()));  // deletes the key
  ASSERT_TRUE(WritePrivateProfileStringA("Third", "t", "x", file.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("Third", nullptr, nullptr, file.c_str()));  // deletes the section
  ASSERT_TRUE(WritePrivateProfileStringA("Fourth", "path", "C:\\Temp\\a.ths", file.c_str()));
  // Line breaks and structure characters would write other lines than the one asked for.
  EXPECT_FALSE(WritePrivateProfileStringA("Second", "inject", "a\r\n[Evil]", file.c_str()));
  EXPECT_FALSE(WritePrivateProfileStringA("Sec]", "k", "v", file.c_str()));
  EXPECT_FALSE(WritePrivateProfileStringA("Second", "k=v", "v", file.c_str()));

  char buf[64];
  GetPrivateProfileStringA("FIRST", "alpha", "", buf, sizeof buf, file.c_str());
  EXPECT_STREQ(buf, "one");
  const std::string script =
      "import configparser, sys\n"
      "c = configparser.ConfigParser(interpolation=None)\n"
      "c.optionxform = str\n"
      "c.read(sys.argv[1])\n"
      "for s in c.sections():\n"
      "    for k, v in c[s].items():\n"
      "        print(f'{s}|{k}|{v}')\n";
  coretest::writeFile(dir.file("read.py"), script);
  const std::string out = dir.file("out.txt");
  ASSERT_EQ(std::system(("/usr/bin/python3 " + dir.file("read.py") + " " + file + " > " + out).c_str()), 0);
  EXPECT_EQ(coretest::readFile(out),
            "First|ALPHA|one\nFirst|Gamma|3\nSecond|beta|two words\nFourth|path|C:\\Temp\\a.ths\n");
}

TEST(PalProfile, ProfileIntReadsWinIniInTheSettingsFolder) {
  coretest::TempDir dir;
  palSettingsSetRoot(dir.path());
  coretest::writeFile(dir.file("WIN.INI"), "[windows]\r\nBeep=0x10\r\n");
  EXPECT_EQ(GetProfileIntA("Windows", "beep", 3), 16u);
  EXPECT_EQ(GetProfileIntA("Windows", "other", 3), 3u);
  // Bare file names live there too.
  ASSERT_TRUE(WritePrivateProfileStringA("s", "k", "v", "bare.ini"));
  EXPECT_EQ(coretest::readFile(dir.file("bare.ini")), "[s]\r\nk=v\r\n");
  palSettingsSetRoot("");
}

TEST(PalProfile, FullPathNames) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::string here = cwd;
  char tmp[512];
  ASSERT_GT(palTempPathA(sizeof tmp, tmp), 0u);
  struct Case {
    const char* name;
    std::string full;
    const char* part;
  } cases[] = {
      {"a.ini", here + "/a.ini", "a.ini"},
      {"sub/../b.ini", here + "/b.ini", "b.ini"},
      {"./x/./y//z.ini", here + "/x/y/z.ini", "z.ini"},
      {"/abs/../root.ini", "/root.ini", "root.ini"},
      {"sub\\win.ini", here + "/sub/win.ini", "win.ini"},
      {"C:\\Temp\\job.ini", std::string(tmp) + "job.ini", "job.ini"},
      {"folder/", here + "/folder/", nullptr},
      {"/../../..", "/", nullptr},
  };
  for (const Case& c : cases) {
    char buf[1024];
    char* part = nullptr;
    const DWORD n = GetFullPathNameA(c.name, sizeof buf, buf, &part);
    EXPECT_EQ(std::string(buf), c.full) << c.name;
    EXPECT_EQ(n, c.full.size()) << c.name;
    if (c.part) EXPECT_STREQ(part, c.part) << c.name;
    else EXPECT_EQ(part, nullptr) << c.name;
  }
  // Too small: the size needed with the terminator, the buffer untouched.
  char small[4] = "abc";
  EXPECT_EQ(GetFullPathNameA("a.ini", sizeof small, small, nullptr), here.size() + 7);
  EXPECT_STREQ(small, "abc");
  EXPECT_EQ(GetFullPathNameA("", sizeof small, small, nullptr), 0u);
}

TEST(PalProfile, DefaultLanguagesCanBeSet) {
  palSetDefaultLanguages(0x0419, 0x0407);
  EXPECT_EQ(GetUserDefaultUILanguage(), 0x0419);
  EXPECT_EQ(PRIMARYLANGID(GetUserDefaultUILanguage()), LANG_RUSSIAN);
  EXPECT_EQ(GetSystemDefaultUILanguage(), 0x0407);
  palSetDefaultLanguages(0, 0);
  setenv("LC_ALL", "ru_RU.UTF-8", 1);
  EXPECT_EQ(GetUserDefaultUILanguage(), 0x0419);
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(GetUserDefaultUILanguage(), 0x0409);
  setenv("TOVREL_USER_LANGUAGE", "0x0422", 1);  // the knob comes before the locale
  EXPECT_EQ(GetUserDefaultUILanguage(), 0x0422);
  EXPECT_EQ(GetSystemDefaultUILanguage(), 0x0409);
  unsetenv("TOVREL_USER_LANGUAGE");
  unsetenv("LC_ALL");
}

TEST(PalProfile, MulDivRoundsHalfAwayFromZero) {
  struct Case {
    INT a, b, c, r;
  } cases[] = {
      {8500, 600, 1000, 5100}, {5, 3, 2, 8},   {-5, 3, 2, -8},      {5, -3, 2, -8},        {-5, -3, 2, 8},
      {5, 3, -2, -8},          {2, 3, 4, 2},   {1, 1, 3, 0},        {2, 1, 3, 1},          {-2, 1, 3, -1},
      {7, 1, 0, -1},           {0, 5, 0, -1},  {INT_MAX, 2, 2, INT_MAX}, {INT_MAX, 2, 1, -1}, {INT_MIN, 1, 1, INT_MIN},
      {65536, 65536, 65536, 65536},
  };
  for (const Case& c : cases) EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.r) << c.a << "*" << c.b << "/" << c.c;
}
