/*
 * Keeps the data source's own texts in a table built into the module and copies a text, looked up
 * by number, into a caller's buffer. A request for the own module goes through a binary search of
 * that table, while a request for another module reads a resource from that library instead. Both
 * paths give either the whole text with its terminator or a failure, so a caller does not receive
 * a cut-off text. The search depends on the table's rows staying in ascending order of id.
 */
#include "caldrin/cal_strings.h"

#include <cstring>

#include "caldrin/cal_context.h"
#include "platform/pal_resource.h"

// Rows must stay in strictly ascending id order, because calOwnString halves the table by id and
// can miss a row that stands in the wrong place. Gaps such as 102 to 104 are fine and read as
// missing. Text 219 carries two %d, so a new wording must keep both for the int arguments it is
// formatted with.
const CalString kCalStrings[] = {
    {0, " "},
    {3, "Version 1.00 Dec. 16, 2011"},
    {70, "Paper Size"},
    {71, "Scan Mode"},
    {72, "Resolution"},
    {73, "PullPushScan"},
    {74, "Duplex Scanning"},
    {75, "Brightness"},
    {80, "A3L"},
    {81, "A4L"},
    {82, "A4C"},
    {83, "A5L"},
    {84, "A5C"},
    {85, "B4L"},
    {86, "B5L"},
    {87, "B5C"},
    {88, "Ledger L"},
    {89, "Legal L"},
    {90, "Letter L"},
    {91, "Letter C"},
    {92, "Half Letter L"},
    {93, "Half Letter C"},
    {94, "8KL"},
    {95, "16KL"},
    {96, "16KC"},
    {97, "FLS 8 1/4 * 13 in"},
    {98, "FLS 8 1/2 * 13 in"},
    {99, "FLS 220 * 330 mm"},
    {100, "FLS 8 1/8 * 13 1/4 in"},
    {101, "FLS 8 * 13 in"},
    {105, "Text"},
    {106, "Photo"},
    {107, "150dpi x 150dpi"},
    {108, "300dpi x 300dpi"},
    {109, "600dpi x 600dpi"},
    {110, "OFF"},
    {111, "ON"},
    {115, "Flatbed Scanning, please wait"},
    {116, "ADF Scanning, please wait"},
    {117, "Duplex Scanning, please wait"},
    {120, "Read Data Error"},
    {121, "Scanner not ready"},
    {122, "Document JAM on machine"},
    {125, "Machine error"},
    {126, "Scanner Busy"},
    {144, "Unknow error."},
    {145, "Low Memory Condition encountered, free up some memory and try again."},
    {147, "Source is connected to max possible apps."},
    {148, "An operation error just occurred."},
    {149, "Bad capabilities error."},
    {150, "Disk access (or write) error."},
    {152, "Bad protocol error."},
    {153, "Bad value error."},
    {154, "DG DAT MSG is out of expected sequence."},
    {159, "Unknown Error value in condition code."},
    {160, "General failure in response to DAT_IDENTITY.  "},
    {161, "General failure in response to DAT_USERINTERFACE.  "},
    {162, "General failure in response to DAT_NULL.  "},
    {163, "General failure in response to MSG_ENABLEDS.  "},
    {164, "General failure in response to MSG_DISABLEDS.  "},
    {165, "General failure in response to MSG_OPENDS.  "},
    {166, "General failure in response to MSG_CLOSEDS.  "},
    {167, "General failure in response to DAT_CAPS.  "},
    {168, "General failure in response to DAT_STATUS.  "},
    {169, "General failure in response to DAT_PENDINGXFER.  "},
    {170, "General failure in response to DAT_XFERMECH.  "},
    {171, "General failure in response to DAT_XFERMECH, MSG_SET, non-supported type.  "},
    {172, "General failure in response to DAT_SETUPMEMXFER, not supported.  "},
    {173, "General failure in response to DAT_SETUPFILEXFER, not supported.  "},
    {174, "General failure in response to DAT_XFERGROUP, not supported.  "},
    {175, "General failure in response to DAT_SETUPNATIVEXFER, non-supported type.  "},
    {176, "General failure in response to DAT_SETUPNATIVEXFER.  "},
    {177, "General failure in transfer file open.  "},
    {178, "General failure in transfer reading file header.  "},
    {179, "General failure in transfer file is wrong type.  "},
    {180, "General failure in transfer reading file info header.  "},
    {181, "General failure in transfer bad info header info.  "},
    {182, "General failure in transfer.  "},
    {183, "General failure in response to DAT_IMAGEINFO.  "},
    {184, "General failure in response to DAT_IMAGEMEMXFER, wrong setup type.  "},
    {185, "General failure in response to DAT_IMAGEMEMXFER.  "},
    {186, "General failure in response to DAT_IMAGENATIVEXFER.  "},
    {187, "General failure in response to DAT_IMAGEFILEXFER.  "},
    {188, "General failure creating a container.  "},
    {189, "General failure in response to DAT_PALETTE8.  "},
    {202, "Version 1.10"},
    {215, "Click [ESC] button to stop scanning."},
    {218, "ADF (duplex) No Paper"},
    {219, "Invalid value : must be within %d to %d !"},
    {220, "Connect OK"},
    {221, "UseUSB"},
    {222, "UseAuto"},
    {223, "IPNum"},
    {224, "IPSel"},
    {225, "ManuIP"},
    {226, "AutoIP"},
    {227, "Pull Scan"},
    {228, "Push Scan"},
    {229, "Ip Address"},
    {230, "Device Name"},
    {240, "D&ocument Size"},
    {241, "Scan &Mode"},
    {242, "&Resolution"},
    {243, "&Duplex Scanning"},
    {244, "&Brightness"},
    {245, "&Help"},
    {246, "&About"},
    {247, "About"},
    {248, "&Scan"},
    {249, "&Close"},
    {250, "I/O T&ype"},
    {251, "I/O Type"},
    {252, "Scan &Type"},
    {253, "&Cancel"},
    {254, "&OK"},
    {255, "&USB"},
    {256, "Net&work"},
    {259, "&Search"},
    {260, "Co&nnect"},
    {261, "S&top"},
    {263, "Press \"Start\" key to initiate scan"},
    {264, "Searching Machine ..."},
    {265, "Push Scan"},
    {266, "Initializing"},
};
// The header declares the array without a bound, so other files learn its length from this count,
// which follows the rows when one is added.
const size_t kCalStringCount = sizeof kCalStrings / sizeof kCalStrings[0];

// Returns a pointer into the table, not to be freed, or null for an id without a row. The search
// finds the first row whose id is not below the wanted one: 112 stops at the row for 115, the ids
// differ, and the result is null.
const char* calOwnString(int id) noexcept {
  size_t lo = 0, hi = kCalStringCount;
  // Rows before lo have smaller ids and rows from hi on have equal or larger ones; the range
  // shrinks until the two meet.
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (kCalStrings[mid].id < id) lo = mid + 1;
    else hi = mid;
  }
  // For an id above the last row, such as 300, lo equals the count, so the bound is tested before
  // the row is read.
  return lo < kCalStringCount && kCalStrings[lo].id == id ? kCalStrings[lo].text : nullptr;
}

bool calLoadString(HMODULE module, int id, char* buffer, size_t bytes) noexcept {
  if (!buffer || bytes == 0) return false;
  // Emptied first, so that each failure below leaves a valid empty string even for a caller that
  // ignores the result.
  buffer[0] = 0;
  if (module == nullptr || module == calContext().ownModule) {
    const char* s = calOwnString(id);
    if (!s) return false;
    const size_t n = std::strlen(s);
    // Equality is refused too, since the terminator needs its own byte: "OFF" has length 3 and
    // needs a buffer of 4.
    if (n >= bytes) return false;
    std::memcpy(buffer, s, n + 1);
    return true;
  }
  // A companion library keeps each text as a "TEXT" resource named by its id (UTF-8, no terminator).
  const void* data = nullptr;
  DWORD size = 0;
  // A look-up that reports success but yields no data also counts as missing.
  if (palResourceFindW(0, module, u"TEXT", PAL_MAKEINTRESOURCEW(id), &data, &size) != 0 || !data) return false;
  // The size covers the text alone, so a resource of exactly `bytes` bytes would leave no place
  // for the terminator written below.
  if (size >= bytes) return false;
  std::memcpy(buffer, data, size);
  buffer[size] = 0;
  return true;
}
