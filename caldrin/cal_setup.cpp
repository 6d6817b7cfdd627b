// The transfer set-ups: DAT_SETUPMEMXFER (fixed buffer sizes), DAT_SETUPFILEXFER (the file name; BMP
// is the only format) and DAT_XFERGROUP (always DG_IMAGE).
#include <cstdio>
#include <cstring>

#include "caldrin/cal_context.h"
#include "caldrin/cal_strings.h"

namespace {

constexpr TW_UINT32 kMinBuffer = 3648, kMaxBuffer = 65535, kPreferredBuffer = 65000;

// 700 is never entered but is accepted wherever 600 is.
bool setUpState(const SourceContext& c) { return c.state >= kState400 && c.state <= kState700; }

TW_UINT16 refuse(SourceContext& c, TW_UINT16 condition, int textId) {
  c.condition.ConditionCode = condition;
  calShowTwainFailure(textId, condition);
  return TWRC_FAILURE;
}

bool isQuery(TW_UINT16 msg) { return msg == MSG_GET || msg == MSG_GETCURRENT || msg == MSG_GETDEFAULT; }

}  // namespace

TW_UINT16 calSetupMemXfer(SourceContext& c, TW_UINT16 msg, TW_SETUPMEMXFER* setup) noexcept {
  if (!setUpState(c)) return refuse(c, TWCC_SEQERROR, kTextSetupMemXfer);
  if (isQuery(msg)) {
    if (!setup) return refuse(c, TWCC_BADVALUE, kTextSetupMemXfer);
    *setup = {kMinBuffer, kMaxBuffer, kPreferredBuffer};
    return TWRC_SUCCESS;
  }
  if (msg == MSG_SET || msg == MSG_RESET) return TWRC_SUCCESS;
  return refuse(c, TWCC_BADPROTOCOL, kTextSetupMemXfer);
}

TW_UINT16 calSetupFileXfer(SourceContext& c, TW_UINT16 msg, TW_SETUPFILEXFER* setup) noexcept {
  if (!setUpState(c)) return refuse(c, TWCC_SEQERROR, kTextSetupFileXfer);
  if (!isQuery(msg) && msg != MSG_SET && msg != MSG_RESET) return refuse(c, TWCC_BADPROTOCOL, kTextSetupFileXfer);
  if (!setup) return refuse(c, TWCC_BADVALUE, kTextSetupFileXfer);
  if (isQuery(msg)) {
    std::snprintf(setup->FileName, sizeof setup->FileName, "%s", kCalDefaultFileName);
    std::snprintf(c.fileName, sizeof c.fileName, "%s", kCalDefaultFileName);
    setup->Format = TWFF_BMP;
    return TWRC_SUCCESS;
  }
  if (setup->Format != TWFF_BMP) {
    // Refused quietly: the application asked for a format this source does not write.
    c.condition.ConditionCode = TWCC_BUMMER;
    return TWRC_FAILURE;
  }
  // The application's record may lack a terminator: take at most the field's 255 characters.
  const size_t n = strnlen(setup->FileName, sizeof setup->FileName - 1);
  std::memcpy(c.fileName, setup->FileName, n);
  c.fileName[n] = 0;
  return TWRC_SUCCESS;
}

TW_UINT16 calXferGroup(SourceContext& c, TW_UINT16 msg, TW_UINT32* group) noexcept {
  if (!setUpState(c)) return refuse(c, TWCC_SEQERROR, kTextXferGroup);
  if (isQuery(msg) || msg == MSG_RESET) {
    if (!group) return refuse(c, TWCC_BADVALUE, kTextXferGroup);
    *group = DG_IMAGE;
    return TWRC_SUCCESS;
  }
  if (msg == MSG_SET) return TWRC_SUCCESS;
  return refuse(c, TWCC_BADPROTOCOL, kTextXferGroup);
}
