// DS_Entry: the one-application rule, MSG_PROCESSEVENT, the two dispatch tables, and the identity,
// user-interface, status and pending-transfer operations with their failure boxes.
#include <cstdio>
#include <cstring>
#include <string>

#include "caldrin/cal_context.h"
#include "caldrin/cal_strings.h"
#include "platform/pal.h"
#include "platform/pal_library.h"
#include "platform/pal_registry.h"

namespace {

// Receives the calls made to the TWAIN source and routes them by data group and data type through
// two tables to handlers with one common signature. The handlers share the SourceContext, whose
// state field decides which operations are allowed: opening moves it from kState300 to kState400,
// showing the settings window to kState500, and announcing an image to kState600. Failures leave a
// condition code there, which the application can fetch with a status request. Messages in the
// other direction go through the source manager's DSM_Entry. The scanner link is opened for single
// queries and closed again afterwards.
typedef TW_UINT16 (*Handler)(SourceContext& c, TW_IDENTITY* origin, TW_UINT16 msg, TW_MEMREF data);
struct DispatchEntry {
  TW_UINT16 dat;
  Handler handler;
};

// Records the condition for a later DAT_STATUS request and returns the general failure code. A
// textId of 0 fails without a message box.
TW_UINT16 fail(SourceContext& c, TW_UINT16 condition, int textId) {
  c.condition.ConditionCode = condition;
  if (textId) calShowTwainFailure(textId, condition);
  return TWRC_FAILURE;
}

void releaseResourceModule(SourceContext& c) {
  // Only a library that loadResourceModule loaded itself is freed. Once the pointer is null,
  // calResources falls back to the source's own module.
  if (c.resourceIsCompanion && c.resourceModule) palLibraryFree(c.resourceModule, nullptr);
  c.resourceModule = nullptr;
  c.resourceIsCompanion = false;
}


// The companion resource library, under the Windows folder.
void loadResourceModule(SourceContext& c) {
  if (c.resourceModule) return;
  // Building the strings can throw, and calDsEntry is noexcept, so an escaping exception would end
  // the process. The companion library is optional: any failure just leaves the built-in resources
  // in use.
  try {
    std::string path = palSettingsRoot() + "TWAIN_32/Caldrin/Nolvik.DLL";
    std::u16string wide;
    // Going through unsigned char keeps bytes above 127 from being sign-extended when they are
    // widened.
    for (unsigned char ch : path) wide += static_cast<char16_t>(ch);
    HMODULE m = nullptr;
    if (palFileExistsW(wide.c_str()) && palLibraryLoadW(wide.c_str(), &m, nullptr) == 0 && m) {
      c.resourceModule = m;
      c.resourceIsCompanion = true;
    }
  } catch (...) {
  }
}

// Opens the link and reads the status; leaves the link open when the scanner is ready.
bool checkScannerReady(SourceContext& c) {
  calApplyLinkSettings(c);
  const HWND active = palGetActiveWindow();
  const int connected = calLinkConnect(c.link);
  // A link that did not open is still closed before the message box appears. Busy gets its own
  // text; the other results are reported as not ready.
  if (connected != kLinkOpen) {
    calLinkClose(c.link);
    calShowScanMessage(active, connected == kLinkBusy ? kTextBusy : kTextNotReady);
    return false;
  }
  uint8_t status = 0;
  if (!calCmdGetStatus(c.link, &status)) {
    calLinkClose(c.link);
    calShowScanMessage(active, kTextNotReady);
    return false;
  }
  // The one exit that keeps the link open. MSG_OPENDS relies on it to read the device state over
  // the same connection.
  if (status == kStatusReady) return true;
  calLinkClose(c.link);
  const int text = status == kStatusJam ? kTextJam : status == kStatusMachineError ? kTextMachineError
                                                 : status == kStatusBusy         ? kTextBusy
                                                                                 : kTextNotReady;
  calShowScanMessage(active, text);
  return false;
}

TW_UINT16 identity(SourceContext& c, TW_IDENTITY* origin, TW_UINT16 msg, TW_MEMREF data) {
  switch (msg) {
    case MSG_GET:
      if (!data) return fail(c, TWCC_BADVALUE, 0);
      std::memcpy(data, &c.source, sizeof c.source);
      return TWRC_SUCCESS;
    case MSG_OPENDS: {
      if (c.openFlag) return TWRC_FAILURE;
      c.openFlag = 1;
      if (c.state != kState300) return fail(c, TWCC_SEQERROR, kTextOpenDs);
      // Loaded before the scanner check, so that the messages shown by that check can already come
      // from the companion library.
      loadResourceModule(c);
      // Once the application's Id is stored, calDsEntry turns away callers with a different one.
      if (origin) c.application = *origin;
      if (data) std::memcpy(&c.source, data, sizeof c.source);
      calLoadSettings(c);
      palInitCommonControlsIp();
      c.scannerReady = checkScannerReady(c);
      if (!c.scannerReady) {
        calLinkClose(c.link);
        releaseResourceModule(c);
        // A failed open must not lock the source out for the rest of this load: the user may switch
        // the scanner on and try again.
        c.openFlag = 0;
        // An Id of 0 switches off the caller check in calDsEntry, so the next open may come from
        // another application.
        c.application.Id = 0;
        return TWRC_FAILURE;
      }
      c.state = kState400;
      CalDeviceState device{};
      const bool read = calCmdGetDeviceState(c.link, &device);
      // The duplex answer is already in the local device copy, so the link can be released before
      // the result is examined.
      calLinkClose(c.link);
      if (!read) {
        calShowScanMessage(palGetActiveWindow(), kTextMachineError);
        releaseResourceModule(c);
        return TWRC_FAILURE;
      }
      c.duplexCapable = device.duplexCapable();
      return TWRC_SUCCESS;
    }
    case MSG_CLOSEDS: {
      TW_UINT16 rc = TWRC_SUCCESS;
      // Only the state change depends on the sequence check. The cleanup below runs in either
      // case, so a close in the wrong state reports an error and still releases link, buffers and
      // resources.
      if (c.state >= kState400 && c.state <= kState700) {
        c.application.Id = 0;
        if (c.settingsWindow) {
          palShowWindow(c.settingsWindow, 0);
          palDestroyWindow(c.settingsWindow);
          c.settingsWindow = nullptr;
        }
        c.state = kState300;
        c.openFlag = 0;
      } else {
        rc = fail(c, TWCC_SEQERROR, kTextCloseDs);
      }
      // The link is normally closed between operations, so it has to be opened again to send the
      // release. The push scan is ended locally only if both the connection and the command
      // succeed.
      if (c.pushScanActive) {
        calApplyLinkSettings(c);
        if (calLinkConnect(c.link) == kLinkOpen && calCmdPushScanRelease(c.link)) calEndPushScan(c);
      }
      calLinkClose(c.link);
      calReleaseStripBuffer(c);
      // An image whose strips the application never fetched goes with the source.
      calReleaseImage(c);
      c.rowsDelivered = 0;
      // Comes last because the failure box above may still need text from the companion library.
      releaseResourceModule(c);
      return rc;
    }
    default:
      return fail(c, TWCC_BADPROTOCOL, kTextIdentity);
  }
}

TW_UINT16 userInterface(SourceContext& c, TW_IDENTITY*, TW_UINT16 msg, TW_MEMREF data) {
  TW_USERINTERFACE* ui = static_cast<TW_USERINTERFACE*>(data);
  switch (msg) {
    case MSG_ENABLEDS: {
      if (c.state != kState400) return fail(c, TWCC_SEQERROR, kTextEnableDs);
      if (!ui) return fail(c, TWCC_BADVALUE, kTextEnableDs);
      c.owner = ui->hParent;
      // Without a user interface there is no settings window to wait for: the image is announced
      // at once and the state goes straight to kState600.
      if (!ui->ShowUI) {
        calNotifyXferReady();
        return TWRC_SUCCESS;
      }
      HMODULE res = calResources(c);
      HWND wait = palCreateDialogParamA(res, 730, c.owner, calWaitMess, 0);
      // The wait box is optional. If it cannot be created, the settings window is still opened,
      // and the box is destroyed below whether or not that succeeds.
      if (wait) {
        char text[128];
        if (calLoadString(c.ownModule, 202, text, sizeof text)) palSetDlgItemTextA(wait, 736, text);
        if (calLoadString(res, 266, text, sizeof text)) palSetDlgItemTextA(wait, 738, text);
        palSetDlgItemTextA(wait, 732, kCalProduct);
        palShowWindow(wait, 1);
        palUpdateWindow(wait);
      }
      palUiSleep(1000);
      HWND settings = palCreateDialogParamA(res, 700, c.owner, calSetting, 0);
      TW_UINT16 rc = TWRC_SUCCESS;
      if (settings) {
        c.settingsWindow = settings;
        palShowWindow(settings, 1);
        palUpdateWindow(settings);
        // Set only once the window exists; after a failure the source stays in kState400 and can
        // be enabled again.
        c.state = kState500;
      } else {
        rc = fail(c, TWCC_LOWMEMORY, kTextEnableDs);
      }
      if (wait) palDestroyWindow(wait);
      return rc;
    }
    case MSG_DISABLEDS:
      if (c.state < kState400 || c.state > kState700) return fail(c, TWCC_SEQERROR, kTextDisableDs);
      // The window may be absent, since a source enabled without a user interface has none. The
      // pointer is cleared because calDsEntry passes events to the window as long as it is set.
      if (c.settingsWindow) {
        if (ui && !ui->ShowUI) palShowWindow(c.settingsWindow, 0);
        palDestroyWindow(c.settingsWindow);
        c.settingsWindow = nullptr;
      }
      c.state = kState400;
      return TWRC_SUCCESS;
    default:
      return fail(c, TWCC_BADPROTOCOL, kTextUserInterface);
  }
}

TW_UINT16 status(SourceContext& c, TW_IDENTITY*, TW_UINT16 msg, TW_MEMREF data) {
  if (msg != MSG_GET) return fail(c, TWCC_BADPROTOCOL, kTextStatus);
  if (!data) return fail(c, TWCC_BADVALUE, kTextStatus);
  TW_STATUS* s = static_cast<TW_STATUS*>(data);
  // Reading does not reset the condition, so a repeated request returns the same code.
  s->ConditionCode = c.condition.ConditionCode;
  s->Reserved = 0;
  return TWRC_SUCCESS;
}

// The pending-count query; false when the scanner could not be asked.
bool pendingQuery(SourceContext& c, TW_UINT16* count) {
  *count = 0;
  calApplyLinkSettings(c);
  const int connected = calLinkConnect(c.link);
  if (connected != kLinkOpen) {
    calLinkClose(c.link);
    calShowScanMessage(palGetActiveWindow(), connected == kLinkBusy ? kTextBusy : kTextNotReady);
    return false;
  }
  CalDeviceState device{};
  const bool read = calCmdGetDeviceState(c.link, &device);
  calLinkClose(c.link);
  if (!read) {
    calShowScanMessage(palGetActiveWindow(), kTextMachineError);
    return false;
  }
  // The count is a yes or no, not a number of sheets: 1 when the feeder holds paper and the
  // current image came from the feeder, otherwise 0. Paper in the feeder does not count after an
  // image from elsewhere.
  if (device.feederLoaded() && c.image.fedFromFeeder) *count = 1;
  return true;
}

TW_UINT16 pendingTransfers(SourceContext& c, TW_IDENTITY*, TW_UINT16 msg, TW_MEMREF data) {
  TW_PENDINGXFERS* p = static_cast<TW_PENDINGXFERS*>(data);
  TW_UINT16 rc = TWRC_SUCCESS;
  TW_UINT16 count = 0;
  switch (msg) {
    case MSG_GET:
      if (c.state >= kState400 && c.state <= kState700) {
        if (!pendingQuery(c, &count)) rc = TWRC_FAILURE;
      } else {
        rc = fail(c, TWCC_SEQERROR, kTextPendingXfers);
      }
      break;
    case MSG_ENDXFER:
    case MSG_RESET:
      break;
    default:
      return fail(c, TWCC_BADPROTOCOL, kTextPendingXfers);
  }
  if (c.settingsWindow) {
    palBringWindowToTop(c.settingsWindow);
    palUpdateWindow(c.settingsWindow);
  }
  if (!pendingQuery(c, &count)) rc = TWRC_FAILURE;
  // pendingQuery sets the count to 0 before it tries the scanner, so a failed query reports no
  // pending images along with the failure code.
  if (p) p->Count = count;
  return rc;
}

// This and the small functions like it adapt the untyped data pointer to the type the real
// operation expects, so that all of them fit the Handler signature.
TW_UINT16 capability(SourceContext& c, TW_IDENTITY*, TW_UINT16 msg, TW_MEMREF data) {
  return calCapability(c, msg, static_cast<TW_CAPABILITY*>(data));
}

TW_UINT16 imageLayout(SourceContext& c, TW_IDENTITY*, TW_UINT16 msg, TW_MEMREF data) {
  return calImageLayout(c, msg, static_cast<TW_IMAGELAYOUT*>(data));
}

TW_UINT16 setupMemXfer(SourceContext& c, TW_IDENTITY*, TW_UINT16 msg, TW_MEMREF data) {
  return calSetupMemXfer(c, msg, static_cast<TW_SETUPMEMXFER*>(data));
}

TW_UINT16 setupFileXfer(SourceContext& c, TW_IDENTITY*, TW_UINT16 msg, TW_MEMREF data) {
  return calSetupFileXfer(c, msg, static_cast<TW_SETUPFILEXFER*>(data));
}

TW_UINT16 xferGroup(SourceContext& c, TW_IDENTITY*, TW_UINT16 msg, TW_MEMREF data) {
  return calXferGroup(c, msg, static_cast<TW_UINT32*>(data));
}

// The entry with the null handler ends the search loop in calDsEntry and must stay last; entries
// placed after it would not be found.
constexpr DispatchEntry kControlTable[] = {
    {DAT_IDENTITY, identity},         {DAT_USERINTERFACE, userInterface},   {DAT_CAPABILITY, capability},
    {DAT_STATUS, status},             {DAT_PENDINGXFERS, pendingTransfers}, {DAT_SETUPMEMXFER, setupMemXfer},
    {DAT_SETUPFILEXFER, setupFileXfer}, {DAT_XFERGROUP, xferGroup},           {0, nullptr},
};
TW_UINT16 imageInfo(SourceContext& c, TW_IDENTITY*, TW_UINT16 msg, TW_MEMREF data) {
  return calImageInfo(c, msg, static_cast<TW_IMAGEINFO*>(data));
}

TW_UINT16 imageMemXfer(SourceContext& c, TW_IDENTITY*, TW_UINT16 msg, TW_MEMREF data) {
  return calImageMemXfer(c, msg, static_cast<TW_IMAGEMEMXFER*>(data));
}

TW_UINT16 imageNativeXfer(SourceContext& c, TW_IDENTITY*, TW_UINT16 msg, TW_MEMREF data) {
  return calImageNativeXfer(c, msg, data);
}

// The data pointer is unnamed because calImageFileXfer takes only the context and the message.
TW_UINT16 imageFileXfer(SourceContext& c, TW_IDENTITY*, TW_UINT16 msg, TW_MEMREF) {
  return calImageFileXfer(c, msg);
}

constexpr DispatchEntry kImageTable[] = {
    {DAT_IMAGEINFO, imageInfo},           {DAT_IMAGELAYOUT, imageLayout},         {DAT_IMAGEMEMXFER, imageMemXfer},
    {DAT_IMAGENATIVEXFER, imageNativeXfer}, {DAT_IMAGEFILEXFER, imageFileXfer}, {0, nullptr},
};

// Loads the source manager by name for this one call and releases it again. If the library or its
// entry point cannot be found, the message is dropped without an error.
void notify(TW_UINT16 msg) {
  SourceContext& c = calContext();
  HMODULE dsm = nullptr;
  if (palLibraryLoadW(u"TWAIN_32.DLL", &dsm, nullptr) != 0 || !dsm) return;
  void* entry = nullptr;
  // The source is passed as the origin and the application as the destination, the reverse of a
  // call arriving in calDsEntry.
  if (palProcAddress(dsm, "DSM_Entry", &entry, nullptr) == 0 && entry)
    reinterpret_cast<DSMENTRYPROC>(entry)(&c.source, &c.application, DG_CONTROL, DAT_NULL, msg, nullptr);
  palLibraryFree(dsm, nullptr);
}

}  // namespace

HMODULE calResources(const SourceContext& c) noexcept { return c.resourceModule ? c.resourceModule : c.ownModule; }

TW_UINT16 calDsEntry(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) noexcept {
  SourceContext& c = calContext();
  // While an application is registered, a call without an identity or with another Id is refused
  // before the condition or the state is touched.
  if (c.application.Id != 0 && (!origin || origin->Id != c.application.Id)) return TWRC_NOTDSEVENT;
  if (msg == MSG_PROCESSEVENT) {
    TW_EVENT* event = static_cast<TW_EVENT*>(data);
    // Lets the modeless settings window handle its keyboard input, such as Tab and Enter. A
    // message it used is reported as TWRC_DSEVENT so that the application does not process it
    // again.
    if (c.settingsWindow && event && event->pEvent &&
        palIsDialogMessageA(c.settingsWindow, static_cast<palMSG*>(event->pEvent))) {
      event->TWMessage = MSG_NULL;
      return TWRC_DSEVENT;
    }
    return TWRC_NOTDSEVENT;
  }
  // Control operations keep the last condition so an application can still ask for it afterwards.
  if (dg != DG_CONTROL && dat != DAT_STATUS) c.condition.ConditionCode = TWCC_SUCCESS;
  // Groups other than control and image have no table and end as a protocol error, as does a data
  // type that the chosen table lacks.
  const DispatchEntry* table = dg == DG_CONTROL ? kControlTable : dg == DG_IMAGE ? kImageTable : nullptr;
  if (!table) {
    c.condition.ConditionCode = TWCC_BADPROTOCOL;
    return TWRC_FAILURE;
  }
  for (const DispatchEntry* e = table; e->handler; ++e)
    if (e->dat == dat) return e->handler(c, origin, msg, data);
  c.condition.ConditionCode = TWCC_BADPROTOCOL;
  return TWRC_FAILURE;
}

void calNotifyXferReady() noexcept {
  // Set before the notification, because the application may call back into the source while it is
  // being notified and must then find kState600.
  calContext().state = kState600;
  notify(MSG_XFERREADY);
}

void calNotifyCloseDsReq() noexcept {
  notify(MSG_CLOSEDSREQ);
  calLinkClose(calContext().link);
}

// Shows the operation's text followed by the text for the condition. With condition 0 the first
// part stands alone, and if a string cannot be loaded no box appears.
void calShowTwainFailure(int textId, TW_UINT16 condition) noexcept {
  SourceContext& c = calContext();
  char text[180];
  if (!calLoadString(calResources(c), textId, text, sizeof text)) return;
  if (condition != 0) {
    // Conditions 3, 8 and those above 11 share the text for unknown conditions; the others are
    // offsets from the base. Condition 5 loads kTextConditionBase + 5, condition 8 loads
    // kTextUnknownCondition.
    const int extra = (condition == 3 || condition == 8 || condition > 11) ? kTextUnknownCondition
                                                                           : kTextConditionBase + condition;
    const size_t used = std::strlen(text);
    // The second string is written over the terminator of the first, and the size passed is what
    // remains: after 40 characters, 140 of the 180 bytes.
    if (!calLoadString(calResources(c), extra, text + used, sizeof text - used)) return;
  }
  palMessageBoxA(c.owner, text, kCalProduct, MB_OK);
}

void calShowScanMessage(HWND owner, int textId) noexcept {
  SourceContext& c = calContext();
  char text[128];
  // Unlike calShowTwainFailure, a missing string does not suppress the box; the user sees the text
  // number instead, so a scanner problem is still reported.
  if (!calLoadString(calResources(c), textId, text, sizeof text)) std::snprintf(text, sizeof text, "Error Code = %d", textId);
  palMessageBoxA(owner, text, kCalProduct, MB_ICONSTOP | MB_OK);
}
