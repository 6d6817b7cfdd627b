// The installer's string table and dialog templates, and their registration with the pictures, icon and
// licence as module resources. The program and its satellite library hold the same set.
#include <cstring>
#include <vector>

#include "install/inst_text.h"
#include "install/install.h"
#include "platform/pal_resource.h"

namespace {

struct Text {
  int id;
  const char* text;
};

constexpr Text kTexts[] = {
    {202, "Welcome to the (Name) Setup Wizard"},
    {203, "This wizard will guide you through the installation of (Name).\r\n\r\nIt is recommended that you close all "
          "other applications before starting Setup. This will make it possible to update relevant system files "
          "without having to reboot your computer."},
    {204, "License Agreement"},
    {205, "Please review the license terms before installing (Name)."},
    {206, "If you accept the terms of the agreement, select the first option below. You must accept the agreement to "
          "install (Name). "},
    {207, "I &accept the terms of the License Agreement"},
    {208, "I &do not accept the terms of the License Agreement"},
    {209, "Select Model:"},
    {210, "Please select a model to install, Setup Wizard will install following driver in your computer: \r\n\r\n1. "
          "XPS Printer Driver."},
    {211, "Please wait while (Name) is being installed."},
    {212, "Completing the (Name) Setup Wizard"},
    {213, "(Name) has been installed on your computer.\r\n\r\nClick Finish to close this wizard."},
    {214, "Cancel"},
    {216, "Please plug the USB to connect PC and device."},
    {217, "Are you sure you want to quit (Name) Setup?"},
    // The installer's own texts for what the package's texts do not cover.
    {kTextNoModels, "Setup cannot continue: the package description file \"DRVINFO.INI\" is missing or lists no "
                    "models (key \"MODELLIST\" of section \"MODELINFO\")."},
    {kTextModelRefused, "The package description of the model \"(Model)\" cannot be used: (Reason). Nothing has been "
                        "copied or installed."},
    {kTextFailed, "(Name) could not be installed: (Reason).\r\n\r\nClick Finish to close this wizard."},
    {kTextQueueNotFound, "(Name) has been installed, but its printer was not found: no printer queue appeared "
                         "within the time allowed. Check that the device is connected, then look for the printer "
                         "in the Printers folder.\r\n\r\nClick Finish to close this wizard."},
    {kTextInstalling, "Setup"},
};

// Dialog templates: the caption, then one control a line ("<id> <kind> [text]"). Pictures name their
// bitmap resource.
constexpr Text kDialogs[] = {
    {101, "\n-1 bitmap 109\n1001 static\n1002 static\n"},
    {102, "\n1003 static\n1004 static\n1005 static\n1006 textbox\n1007 radio\n1008 radio\n"},
    {103, "\n-1 bitmap 110\n1010 static\n1009 combo\n1011 static\n"},
    {104, "\n-1 bitmap 111\n1016 static\n1017 static\n"},
    {105, "Setup\n1015 progress\n1014 static\n"},
    {106, "Setup\n1019 static\n-1 bitmap 112\n2 button\n"},
};

struct Table {
  std::vector<palResourceEntry> entries;
  palResourceTable table{};
  Table() {
    for (const Text& t : kTexts)
      entries.push_back({u"TEXT", PAL_MAKEINTRESOURCEW(t.id), reinterpret_cast<const unsigned char*>(t.text),
                         static_cast<uint32_t>(std::strlen(t.text))});
    for (const Text& d : kDialogs)
      entries.push_back({u"DIALOG", PAL_MAKEINTRESOURCEW(d.id), reinterpret_cast<const unsigned char*>(d.text),
                         static_cast<uint32_t>(std::strlen(d.text))});
    table = {entries.data(), static_cast<uint32_t>(entries.size())};
  }
};

}  // namespace

// The pictures, the icon and the licence, embedded from install/res at build time.
extern const palResourceTable instPictureResources;

void instRegisterResources() noexcept {
  try {
    static const Table texts;
    palResourceRegister(&texts.table);
    palResourceRegister(&instPictureResources);
  } catch (...) {
  }
}

