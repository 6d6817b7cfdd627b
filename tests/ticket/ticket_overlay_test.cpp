// DocumentOverlay read from tickets: modes, layering, refusals, the file "Create" makes (only inside the
// overlay folder, with a plain extension, never over an existing file), the Base64 of embedded overlays,
// the folder settings and the written form. Loading and placing overlays is tested with the stages.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/pal.h"
#include "tests/support/temp_dir.h"
#include "tests/ticket/ticket_test_util.h"
#include "ticket/feature_exception.h"
#include "ticket/feature_files.h"
#include "ticket/feature_overlay.h"

namespace {

using tickettest::Job;
using tickettest::markup;
using tickettest::narrow;
using tickettest::wide;
using tickettest::written;

std::string strValue(const std::string& s) { return "<psf:Value xsi:type=\"xsd:string\">" + s + "</psf:Value>"; }

std::string createOverlay(const std::string& directory, const std::string& extension, bool withName = true) {
  std::string s = "<psf:Feature name=\"orv:DocumentOverlay\"><psf:Option name=\"orv:Create\">"
                  "<psf:ScoredProperty name=\"orv:Directory\">" + strValue(directory) + "</psf:ScoredProperty>"
                  "<psf:ScoredProperty name=\"orv:FileExtension\">" + strValue(extension) + "</psf:ScoredProperty>";
  if (withName)
    s += "<psf:ScoredProperty name=\"orv:Name\"><psf:ParameterRef name=\"orv:DocumentOverlayName\"/></psf:ScoredProperty>";
  s += "</psf:Option></psf:Feature>";
  if (withName)
    s += "<psf:ParameterInit name=\"orv:DocumentOverlayName\">" + strValue("Letterhead") + "</psf:ParameterInit>";
  return s;
}

// The temp folder as the platform maps drive paths into it.
std::string tempFolder() {
  char16_t buffer[MAX_PATH + 1];
  const DWORD n = palTempPathW(MAX_PATH + 1, buffer);
  return narrow(std::u16string(buffer, n).c_str());
}

TEST(TicketOverlay, TimeStem) {
  EXPECT_EQ(narrow(ptDocumentOverlay::timeStem(0x5F000000u).c_str()), "5F000000.");
  EXPECT_EQ(narrow(ptDocumentOverlay::timeStem(0x1234ABCDEF01ull).c_str()), "ABCDEF01.");
  EXPECT_EQ(narrow(ptDocumentOverlay::timeStem(0).c_str()), "00000000.");
}

TEST(TicketOverlay, CreateNamesAFileInTheOverlayFolder) {
  tsupport::TempDir dir;
  const std::string sub = dir.path().substr(tempFolder().size());  // the folder under the temp folder
  Job job;
  // A drive path maps into the temp folder, which is the default overlay folder.
  ptTicket* t = job.ticket(markup(createOverlay("D:\\" + sub, "xps")));
  ASSERT_TRUE(t->digest()) << job.messages();
  const ptDocumentOverlay* o = t->getOverlay();
  ASSERT_TRUE(o);
  EXPECT_EQ(o->mode(), ptDocumentOverlay::modeCreate);
  EXPECT_EQ(narrow(o->name()), "Letterhead");
  const std::string file = narrow(o->file().c_str());
  ASSERT_EQ(file.size(), dir.path().size() + 1 + 9 + 3) << file;
  EXPECT_EQ(file.substr(0, dir.path().size() + 1), dir.path() + "/");
  EXPECT_EQ(file.substr(file.size() - 4), ".xps");
  const std::string stem = file.substr(dir.path().size() + 1, 8);
  EXPECT_EQ(stem.find_first_not_of("0123456789ABCDEF"), std::string::npos) << stem;

  // That name taken: the next ticket moves on to a later time value.
  std::ofstream(file) << "taken";
  Job second;
  ptTicket* u = second.ticket(markup(createOverlay("D:\\" + sub, "xps")));
  ASSERT_TRUE(u->digest());
  ASSERT_TRUE(u->getOverlay());
  const std::string other = narrow(u->getOverlay()->file().c_str());
  EXPECT_NE(other, file);
  EXPECT_GT(std::stoul(other.substr(dir.path().size() + 1, 8), nullptr, 16), std::stoul(stem, nullptr, 16));

  // Written back: the directory and extension as given, the name by reference.
  const std::string out = written(*t);
  EXPECT_NE(out.find("D:\\" + sub), std::string::npos) << out;
  EXPECT_NE(out.find("<psf:ParameterRef name=\"orv:DocumentOverlayName\""), std::string::npos) << out;
}

// Directories and extensions that "Create" refuses (code 1: the ticket is refused).
TEST(TicketOverlay, CreateRefusals) {
  tsupport::TempDir dir;
  const std::string sub = dir.path().substr(tempFolder().size());
  const struct {
    std::string directory;
    std::string extension;
    bool accepted;
  } cases[] = {
      {"D:\\" + sub, "xps", true},
      {"C:\\" + sub + "\\", "XPS1", true},
      {dir.path(), "ovl", true},               // the local form of the same folder
      {sub, "ovl", true},                      // relative: inside the folder
      {"D:\\", "xps", true},                   // the overlay folder itself
      {"D:\\" + sub + "\\..\\..\\etc", "xps", false},
      {"D:\\..\\etc", "xps", false},
      {"..", "xps", false},
      {"D:\\" + sub + "\\.\\x", "xps", false},
      {"/etc", "xps", false},
      {"/", "xps", false},
      {"\\\\server\\share", "xps", false},
      {"D:\\" + sub, "", false},
      {"D:\\" + sub, "toolong123", false},
      {"D:\\" + sub, "x.y", false},
      {"D:\\" + sub, "x/y", false},
      {"D:\\" + sub, "../x", false},
      {"D:\\" + sub, "a b", false},
  };
  for (const auto& c : cases) {
    Job job;
    ptTicket* t = job.ticket(markup(createOverlay(c.directory, c.extension)));
    EXPECT_EQ(t->digest(), c.accepted) << c.directory << " / " << c.extension;
    if (c.accepted && t->getOverlay()) {
      const std::string file = narrow(t->getOverlay()->file().c_str());
      EXPECT_EQ(file.compare(0, tempFolder().size(), tempFolder()), 0) << file;
    }
  }
  // The Name parameter is required.
  Job job;
  EXPECT_FALSE(job.ticket(markup(createOverlay("D:\\" + sub, "xps", false)))->digest());
}

std::string includeOverlay(const std::string& option, const std::string& layering, const std::string& file,
                           const std::string& embedded = "") {
  std::string s = "<psf:Feature name=\"orv:DocumentOverlay\">" + option +
                  "<psf:Feature name=\"orv:Overlay\"><psf:Option><psf:ScoredProperty name=\"orv:File\">" + strValue(file);
  if (!embedded.empty()) s += "<psf:Property name=\"orv:Embedded\">" + embedded + "</psf:Property>";
  s += "</psf:ScoredProperty></psf:Option></psf:Feature>";
  if (!layering.empty()) s += "<psf:Feature name=\"orv:Layering\"><psf:Option name=\"" + layering + "\"/></psf:Feature>";
  return s + "</psf:Feature>";
}

// Without the job's overlay loading (the plain part factory here) every Include is dropped (code 4): the
// structure errors still refuse the ticket (code 1).
TEST(TicketOverlay, IncludeStructure) {
  const struct {
    const char* what;
    std::string body;
    bool accepted;
  } cases[] = {
      {"nameless option", includeOverlay("<psf:Option/>", "", "ovl.xps"), true},
      {"include", includeOverlay("<psf:Option name=\"orv:Include\"/>", "orv:Underlay", "ovl.xps"), true},
      {"none", "<psf:Feature name=\"orv:DocumentOverlay\"><psf:Option name=\"orv:None\"/></psf:Feature>", true},
      {"psk option: dropped", includeOverlay("<psf:Option name=\"psk:Include\"/>", "", "ovl.xps"), true},
      {"no option", "<psf:Feature name=\"orv:DocumentOverlay\"/>", false},
      {"unknown mode", includeOverlay("<psf:Option name=\"orv:Merge\"/>", "", "ovl.xps"), false},
      {"no overlay sub-feature", "<psf:Feature name=\"orv:DocumentOverlay\"><psf:Option name=\"orv:Include\"/></psf:Feature>", false},
      {"odd-even without Overlay2", includeOverlay("<psf:Option name=\"orv:IncludeOddEven\"/>", "", "ovl.xps"), false},
      {"layering psk", includeOverlay("<psf:Option/>", "psk:Underlay", "ovl.xps"), false},
      {"layering unknown", includeOverlay("<psf:Option/>", "orv:Beside", "ovl.xps"), false},
  };
  for (const auto& c : cases) {
    Job job;
    ptTicket* t = job.ticket(markup(c.body + "<psf:Feature name=\"psk:PageOrientation\"><psf:Option name=\"psk:Landscape\"/></psf:Feature>"));
    EXPECT_EQ(t->digest(), c.accepted) << c.what;
    const ptDocumentOverlay* o = t->getOverlay();
    if (std::string(c.what) == "none")
      EXPECT_TRUE(o && o->mode() == ptDocumentOverlay::modeNone) << c.what;
    else
      EXPECT_FALSE(o) << c.what << ": an overlay that cannot be loaded is dropped";
    if (c.accepted) {
      uint32_t orientation = 0;
      EXPECT_TRUE(t->getOrientation(&orientation) && orientation == 1) << c.what;
    }
  }
}

TEST(TicketOverlay, Base64OfEmbeddedOverlays) {
  const struct {
    const char16_t* text;
    const char* bytes;  // null: refused
  } cases[] = {
      {u"UEsDBA==", "PK\x03\x04"},
      {u"UEsD\r\nBA==", "PK\x03\x04"},     // wrapped lines decode as if unwrapped
      {u"  UE sD BA = =\t", "PK\x03\x04"},
      {u"QUJD", "ABC"},
      {u"QUI=", "AB"},
      {u"QQ==", "A"},
      {u"QUJDRA", "ABC"},                  // a partial last group is ignored
      {u"", ""},
      {u"QU*D", nullptr},
      {u"QUJD\x00e9", nullptr},
      {u"Q===", nullptr},
      {u"QQ==QUJD", nullptr},              // data after the padding
      {u"QU=D", nullptr},
      {u"-_AA", nullptr},                  // the URL alphabet is not this one
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out;
    const std::u16string text(c.text);
    const bool ok = ptBase64Decode(text.data(), text.size(), out);
    if (!c.bytes) {
      EXPECT_FALSE(ok) << narrow(c.text);
      continue;
    }
    ASSERT_TRUE(ok) << narrow(c.text);
    EXPECT_EQ(std::string(out.begin(), out.end()), std::string(c.bytes)) << narrow(c.text);
  }
}

TEST(TicketOverlay, PathsInFolder) {
  const std::u16string folder = u"/srv/ovl/";
  const struct {
    const char16_t* path;
    const char* local;  // null: refused
  } cases[] = {
      {u"/srv/ovl/a.xps", "/srv/ovl/a.xps"},
      {u"a.xps", "/srv/ovl/a.xps"},
      {u"forms\\a.xps", "/srv/ovl/forms/a.xps"},
      {u"/srv/ovl/../x", nullptr},
      {u"/srv/ovlx/a.xps", nullptr},
      {u"/srv/ovl", nullptr},
      {u"/srv/ovl/", nullptr},
      {u"..\\a.xps", nullptr},
      {u"/etc/passwd", nullptr},
      {u"", nullptr},
  };
  for (const auto& c : cases) {
    std::u16string out;
    const bool ok = ptPathInFolder(c.path, folder, out);
    EXPECT_EQ(ok, c.local != nullptr) << narrow(c.path);
    if (ok && c.local) {
      EXPECT_EQ(narrow(out.c_str()), c.local);
    }
  }
}

// The folder settings are the temp folder without a printer.
TEST(TicketOverlay, FolderDefaults) {
  EXPECT_EQ(narrow(ptPrinterFolder(nullptr, ptOverlayFolderValue).c_str()), tempFolder());
  EXPECT_EQ(narrow(ptPrinterFolder(nullptr, ptWatermarkImageFolderValue).c_str()), tempFolder());
  EXPECT_EQ(narrow(ptPrinterString(nullptr, ptWatermarkFontAliasValue, ptWatermarkFontAliasDefault).c_str()),
            "Liberation Sans");
}

}  // namespace
