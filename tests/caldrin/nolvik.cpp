// A stand-in of the companion resource library: the data source's texts under the same ids, and
// dialog templates, among them a settings window with the push-scan, duplex and I/O type controls
// that the data source's own template lacks. It has no code but its resource look-up.
#include <cstring>
#include <string>
#include <vector>

#include "caldrin/cal_strings.h"
#include "platform/pal_resource.h"

namespace {

struct Dialog {
  int id;
  const char* text;
};
constexpr Dialog kDialogs[] = {
    {700, "Halvane Mirrow TWAIN-8\n701 combo\n702 combo\n703 combo\n704 combo\n705 trackbar\n706 edit\n"
          "720 static\n721 combo\n722 static\n723 static\n724 static\n725 static\n726 static\n727 static\n"
          "710 button\n711 button\n712 button\n713 button\n714 button\n"},
    {730, "Initializing\n732 static\n736 static\n738 static\n"},
    {760, "I/O Type\n761 radio\n762 radio\n763 ipaddress\n764 button\n765 button\n1 button\n2 button\n"},
    {780, "Searching Machine ...\n781 listview\n782 button\n783 button\n784 static\n1 button\n2 button\n"},
    {800, "Push Scan\n801 static\n2 button\n"},
    {810, "Transferring Image...\n790 static\n791 static\n2 button\n"},
};

// The table of resources, built once as the library loads; the platform layer serves it to loaders.
struct Table {
  std::vector<palResourceEntry> entries;
  palResourceTable table{};
  Table() {
    for (size_t i = 0; i < kCalStringCount; ++i)
      entries.push_back({u"TEXT", PAL_MAKEINTRESOURCEW(kCalStrings[i].id),
                         reinterpret_cast<const unsigned char*>(kCalStrings[i].text),
                         static_cast<uint32_t>(std::strlen(kCalStrings[i].text))});
    for (const Dialog& d : kDialogs)
      entries.push_back({u"DIALOG", PAL_MAKEINTRESOURCEW(d.id), reinterpret_cast<const unsigned char*>(d.text),
                         static_cast<uint32_t>(std::strlen(d.text))});
    table = {entries.data(), static_cast<uint32_t>(entries.size())};
    palResourceRegister(&table);
  }
};
const Table g_table;

}  // namespace
