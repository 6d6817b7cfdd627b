// Network scanner discovery: the broadcast request, the reply socket with its FD_READ notice, and the
// search dialog that lists the scanners that answered and keeps their addresses in the settings file.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "caldrin/cal_context.h"
#include "caldrin/cal_strings.h"
#include "platform/pal_profile.h"

namespace {

// Runs one scanner search inside a modal dialog. Opening the dialog or pressing the search button
// clears the previous results, binds the reply socket and then broadcasts a request carrying this
// computer's address. Replies come back as window messages: the dialog procedure reads the
// datagram, and an accepted one becomes a list row and a settings key. A timer drives the
// percentage and ends the search by itself. Socket, counters and the searching flag live in
// SourceContext, so the paths that end a search share the same cleanup.
constexpr DWORD kSendTimeoutMs = 100000;
constexpr UINT kTickMs = 300;
constexpr int kTicks = 100;
enum SearchControl { kList = 781, kSearch = 782, kStop = 783, kProgress = 784 };

// Can be called at any time, because INVALID_SOCKET marks that there is nothing to release. The
// palWsaCleanup here balances the startup that a successful bindDiscoverySocket leaves open.
void closeReplySocket(SourceContext& c) {
  if (c.searchSocket == INVALID_SOCKET) return;
  // A zero event mask cancels the FD_READ notices before the handle goes away.
  palWsaAsyncSelect(c.searchSocket, nullptr, 0, 0);
  palSocketClose(c.searchSocket);
  c.searchSocket = INVALID_SOCKET;
  palWsaCleanup();
}

// 1 bound, 0 not bound, -1 when sockets cannot start.
int bindDiscoverySocket(SourceContext& c, HWND dialog) {
  palWsaData wsa{};
  if (palWsaStartup(PAL_MAKEWORD(2, 2), &wsa) != 0) return -1;
  const SOCKET s = palSocketUdp();
  // The notice is requested only after the bind succeeds; WSAEWOULDBLOCK from that request is
  // accepted as success. On the other failures the socket and the startup are both given back
  // here, so c.searchSocket is left untouched.
  if (s == INVALID_SOCKET || palSocketBind(s, 0, kDiscoveryReplyPort) != 0 ||
      (palWsaAsyncSelect(s, dialog, kSearchNotice, FD_READ) != 0 && palWsaGetLastError() != WSAEWOULDBLOCK)) {
    if (s != INVALID_SOCKET) palSocketClose(s);
    palWsaCleanup();
    return 0;
  }
  c.searchSocket = s;
  return 1;
}

// 0 when the whole request went out, -1 otherwise.
int sendDiscovery(SourceContext& c) {
  // Cleared first so that a failed lookup cannot leave an old address behind. calSearchAccept
  // compares replies with this same field and refuses everything while it is empty.
  c.localAddress[0] = 0;
  uint32_t own = 0;
  if (palSocketHostAddress(&own)) calFormatDotted(own, c.localAddress, sizeof c.localAddress);
  // Without an address of its own the computer has nothing to put in the request, and no reply could
  // name it: nothing is sent.
  if (!c.localAddress[0]) return -1;
  palWsaData wsa{};
  if (palWsaStartup(PAL_MAKEWORD(2, 2), &wsa) != 0) return -1;
  int result = -1;
  const SOCKET s = palSocketUdp();
  if (s != INVALID_SOCKET) {
    if (palSocketSetSendTimeout(s, kSendTimeoutMs) == 0 || palWsaGetLastError() == WSAEWOULDBLOCK) {
      char request[48];
      // The product number and the address are joined without a separator, and n leaves out the
      // terminating null. At most 10 digits plus 15 address characters make 25, well within the 48
      // bytes.
      const int n = std::snprintf(request, sizeof request, "%u%s", static_cast<unsigned>(kCalProductId), c.localAddress);
      // A datagram socket may not send to the broadcast address until this option is on.
      palSocketSetBroadcast(s, true);
      if (palSocketSendTo(s, request, n, palSocketBroadcastAddress(), kDiscoveryRequestPort) == n) result = 0;
    }
    palSocketClose(s);
  }
  palWsaCleanup();
  return result;
}

// The "ip%d" keys in the settings file.
void removeFoundKeys() {
  char file[MAX_PATH];
  if (!calSettingsPath(file, sizeof file)) return;
  std::vector<char> keys(32768);
  // With a null key name the call returns the names of the keys in the section, each ended by a
  // null, which is why the loop steps by string length plus one.
  const DWORD n = GetPrivateProfileStringA(kCalProduct, nullptr, "", keys.data(), static_cast<DWORD>(keys.size()), file);
  std::vector<std::string> found;
  for (const char* k = keys.data(); k < keys.data() + n && *k; k += std::strlen(k) + 1) {
    int index = 0;
    char tail = 0;
    // The extra %c detects trailing characters: "ip3" converts one item and matches, "ip3x"
    // converts two and "ipmode" none, so other settings that begin with "ip" are kept.
    if (std::sscanf(k, "ip%d%c", &index, &tail) == 1 && index >= 0) found.push_back(k);
  }
  // A null value deletes the key. Deletion waits until the names have been collected.
  for (const std::string& k : found) WritePrivateProfileStringA(kCalProduct, k.c_str(), nullptr, file);
}

void setProgress(HWND w, const char* text) { palSetDlgItemTextA(w, kProgress, text); }

// Ends the search but keeps the dialog and its rows, so the user can still pick a scanner or
// search again.
void endSearching(SourceContext& c, HWND w) {
  c.searching = false;
  palKillTimer(w, 1);
  closeReplySocket(c);
  palEnableWindow(palGetDlgItem(w, kSearch), TRUE);
  palEnableWindow(palGetDlgItem(w, kStop), FALSE);
}

void startSearch(SourceContext& c, HWND w) {
  // Old keys must go before the count restarts at 0. If five scanners answered last time and two
  // answer now, ip2 to ip4 would otherwise survive as stale entries.
  removeFoundKeys();
  c.settings.foundCount = 0;
  // The reply port is fixed and bindDiscoverySocket overwrites the handle, so an earlier socket
  // has to be released first.
  closeReplySocket(c);
  bindDiscoverySocket(c, w);
  setProgress(w, "");
  c.searchProgress = 0;
  palKillTimer(w, 1);
  palSendDlgItemMessageA(w, kList, LVM_DELETEALLITEMS, 0, 0);
  // Sent after the bind, so that a quick reply already finds its port open.
  sendDiscovery(c);
  palSetTimer(w, 1, kTickMs);
  c.searching = true;
  palEnableWindow(palGetDlgItem(w, kStop), TRUE);
  palEnableWindow(palGetDlgItem(w, kSearch), FALSE);
}

void tick(SourceContext& c, HWND w) {
  // Ticks 1 to 100 show their number as a percentage; the 101st ends the search. At 300 ms each
  // that is about 30 seconds.
  if (++c.searchProgress > kTicks) {
    c.searchProgress = kTicks;
    endSearching(c, w);
    return;
  }
  char text[16];
  std::snprintf(text, sizeof text, "%d %%", c.searchProgress);
  setProgress(w, text);
}

void finish(SourceContext& c, HWND w, INT_PTR result) {
  closeReplySocket(c);
  c.searching = false;
  palKillTimer(w, 1);
  palEndDialog(w, result);
}

// Keeps a row chosen after a click: the first row that is focused or selected, or row 0 if none
// is. An empty list is left alone.
void listClicked(HWND w) {
  const HWND list = palGetDlgItem(w, kList);
  palSetFocus(list);
  const int rows = static_cast<int>(palSendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
  int pick = rows > 0 ? 0 : -1;
  for (int i = 0; i < rows; ++i)
    if (palSendMessageA(list, LVM_GETITEMSTATE, static_cast<WPARAM>(i), LVIS_FOCUSED | LVIS_SELECTED) != 0) {
      pick = i;
      break;
    }
  if (pick < 0) return;
  palLVITEMA state{};
  // The mask names the bits to change and the state gives their new values, so both bits are
  // switched on.
  state.stateMask = state.state = LVIS_FOCUSED | LVIS_SELECTED;
  palSendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(pick), reinterpret_cast<LPARAM>(&state));
}

void ok(SourceContext& c, HWND w) {
  const LRESULT focused = palSendDlgItemMessageA(w, kList, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED);
  // The stored row number is also the number in the "ip%d" key. Without a focused row it falls
  // back to 0, even when the list is empty.
  c.settings.selectedFound = focused < 0 ? 0 : static_cast<int32_t>(focused);
  finish(c, w, IDOK);
}

}  // namespace

bool calSearchAccept(SourceContext& c, HWND w, const char* text, size_t bytes, uint32_t sender, uint16_t port) noexcept {
  // Only replies to a search in progress, from the scanners' port, naming this computer.
  if (!c.searching || port != kDiscoveryRequestPort || !c.localAddress[0]) return false;
  // The datagram carries no terminator, so the length is compared before the bytes, and the match
  // must be exact.
  if (bytes != std::strlen(c.localAddress) || std::memcmp(text, c.localAddress, bytes) != 0) return false;
  if (c.settings.foundCount >= kSearchMaxFound) return false;
  char dotted[32];
  calFormatDotted(sender, dotted, sizeof dotted);
  const HWND list = palGetDlgItem(w, kList);
  const int rows = static_cast<int>(palSendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
  // A scanner may answer more than once; an address already in the first column is not added
  // again.
  for (int i = 0; i < rows; ++i) {
    char have[32];
    palLVITEMA get{};
    get.pszText = have;
    get.cchTextMax = sizeof have;
    palSendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&get));
    if (std::strcmp(have, dotted) == 0) return false;
  }
  char file[MAX_PATH], key[16];
  // The count before the increment serves as key number and row position: the third scanner
  // becomes ip2 in row 2, and the count then becomes 3.
  std::snprintf(key, sizeof key, "ip%d", c.settings.foundCount);
  if (calSettingsPath(file, sizeof file)) WritePrivateProfileStringA(kCalProduct, key, dotted, file);
  palLVITEMA item{};
  item.mask = LVIF_TEXT;
  item.iItem = c.settings.foundCount;
  item.pszText = dotted;
  const LRESULT row = palSendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
  char product[64];
  std::snprintf(product, sizeof product, "%s", kCalProduct);
  palLVITEMA name{};
  name.iSubItem = 1;
  name.pszText = product;
  palSendMessageA(list, LVM_SETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&name));
  ++c.settings.foundCount;
  return true;
}

void calSearchReceive(SourceContext& c, HWND w) noexcept {
  // A notice queued before the socket was closed can still be delivered afterwards.
  if (c.searchSocket == INVALID_SOCKET) return;
  char text[255];
  uint32_t sender = 0;
  uint16_t port = 0;
  const int n = palSocketRecvFrom(c.searchSocket, text, sizeof text, &sender, &port);
  if (n == SOCKET_ERROR) {
    if (palWsaGetLastError() == WSAEWOULDBLOCK) return;
    // A broken socket ends the search as a cancel: no choice was made.
    finish(c, w, IDCANCEL);
    return;
  }
  calSearchAccept(c, w, text, static_cast<size_t>(n), sender, port);
}

INT_PTR calSearchDlgProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  SourceContext& c = calContext();
  switch (message) {
    case WM_INITDIALOG: {
      const HMODULE res = calResources(c);
      char text[128];
      if (calLoadString(res, 264, text, sizeof text)) palSetWindowTextA(w, text);
      static constexpr int kTexts[][2] = {{kSearch, 259}, {kStop, 261}, {IDOK, 254}, {IDCANCEL, 253}};
      // When a string cannot be loaded, the control keeps the text it already has.
      for (const auto& t : kTexts)
        if (calLoadString(res, t[1], text, sizeof text)) palSetDlgItemTextA(w, t[0], text);
      const HWND list = palGetDlgItem(w, kList);
      palSetWindowLongA(list, GWL_EXSTYLE, palGetWindowLongA(list, GWL_EXSTYLE) | WS_EX_DLGMODALFRAME | WS_EX_TRANSPARENT);
      static constexpr int kColumns[][2] = {{229, 100}, {230, 250}};
      for (int i = 0; i < 2; ++i) {
        if (!calLoadString(res, kColumns[i][0], text, sizeof text)) text[0] = 0;
        palLVCOLUMNA col{LVCF_FMT | LVCF_WIDTH | LVCF_TEXT, LVCFMT_LEFT, kColumns[i][1], text};
        palSendMessageA(list, LVM_INSERTCOLUMNA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&col));
      }
      palEnableWindow(palGetDlgItem(w, kSearch), TRUE);
      palEnableWindow(palGetDlgItem(w, kStop), FALSE);
      startSearch(c, w);
      return TRUE;
    }
    case WM_TIMER:
      if (wParam == 1) tick(c, w);
      return TRUE;
    case kSearchNotice:
      // The low word of lParam holds the socket event; the high word would hold an error code.
      if ((lParam & 0xffff) == FD_READ) calSearchReceive(c, w);
      return TRUE;
    case WM_NOTIFY: {
      const auto* h = reinterpret_cast<const palNMHDR*>(lParam);
      if (!h || h->idFrom != kList) return FALSE;
      if (h->code == NM_CLICK) listClicked(w);
      if (h->code == NM_DBLCLK) ok(c, w);
      return TRUE;
    }
    case WM_COMMAND:
      switch (PAL_LOWORD(wParam)) {
        case kSearch: startSearch(c, w); break;
        case kStop:
          // Stopping by hand clears the percentage, whereas a search that runs out leaves the last
          // one showing.
          setProgress(w, "");
          c.searchProgress = 0;
          endSearching(c, w);
          break;
        case IDOK: ok(c, w); break;
        case IDCANCEL: finish(c, w, IDCANCEL); break;
        default: return FALSE;
      }
      return TRUE;
    default: return FALSE;
  }
}
