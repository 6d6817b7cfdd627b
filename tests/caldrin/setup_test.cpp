// The transfer set-ups: every message in and out of the states that admit them, the file name kept
// for file transfers, and BMP as the only format.
#include <cstring>

#include "caldrin_fixture.h"

namespace caltest {
namespace {

// Set-up messages are sent to the source in states 300, 400 and 600, and the return code, the
// condition, the message box and the caller's data are compared with a table. The reach helper
// always goes by way of state 300: it closes an open source, then opens and enables it again as
// far as needed. State 300 overrides the table, because there each message has to fail as out of
// sequence. The second test stays in state 400 and follows the file name kept in the context
// through accepted and refused calls.
class SetupTest : public CaldrinTest {
 protected:
  // Moves to 300, 400 or 600.
  void reach(int state) {
    if (calContext().state >= 400) {
      // From state 600 the source is closed directly, with no disable call before it.
      ASSERT_EQ(closeDs(), TWRC_SUCCESS);
    }
    if (state >= 400) {
      ASSERT_EQ(openDs(), TWRC_SUCCESS);
    }
    if (state >= 600) {
      ASSERT_EQ(enable(false), TWRC_SUCCESS);
    }
    // Boxes recorded on the way to the state must not count against the message under test.
    palUiReset();
  }
};

struct SetupCase {
  TW_UINT16 dat, msg;
  TW_UINT16 rc, condition;  // in states 400 and 600
};

TEST_F(SetupTest, EveryMessageInEveryState) {
  // Each DAT has one message it does not admit, which must end in TWCC_BADPROTOCOL. The condition
  // is compared only after a failure, so the 0 in the success rows is never looked at.
  const SetupCase cases[] = {
      {DAT_SETUPMEMXFER, MSG_GET, TWRC_SUCCESS, 0},          {DAT_SETUPMEMXFER, MSG_GETCURRENT, TWRC_SUCCESS, 0},
      {DAT_SETUPMEMXFER, MSG_GETDEFAULT, TWRC_SUCCESS, 0},   {DAT_SETUPMEMXFER, MSG_SET, TWRC_SUCCESS, 0},
      {DAT_SETUPMEMXFER, MSG_RESET, TWRC_SUCCESS, 0},        {DAT_SETUPMEMXFER, MSG_GETNEXT, TWRC_FAILURE, TWCC_BADPROTOCOL},
      {DAT_SETUPFILEXFER, MSG_GET, TWRC_SUCCESS, 0},         {DAT_SETUPFILEXFER, MSG_GETCURRENT, TWRC_SUCCESS, 0},
      {DAT_SETUPFILEXFER, MSG_GETDEFAULT, TWRC_SUCCESS, 0},  {DAT_SETUPFILEXFER, MSG_SET, TWRC_SUCCESS, 0},
      {DAT_SETUPFILEXFER, MSG_RESET, TWRC_SUCCESS, 0},       {DAT_SETUPFILEXFER, MSG_GETFIRST, TWRC_FAILURE, TWCC_BADPROTOCOL},
      {DAT_XFERGROUP, MSG_GET, TWRC_SUCCESS, 0},             {DAT_XFERGROUP, MSG_GETCURRENT, TWRC_SUCCESS, 0},
      {DAT_XFERGROUP, MSG_GETDEFAULT, TWRC_SUCCESS, 0},      {DAT_XFERGROUP, MSG_RESET, TWRC_SUCCESS, 0},
      {DAT_XFERGROUP, MSG_SET, TWRC_SUCCESS, 0},             {DAT_XFERGROUP, MSG_QUERYSUPPORT, TWRC_FAILURE, TWCC_BADPROTOCOL},
  };
  const std::map<TW_UINT16, std::string> boxes = {
      {DAT_SETUPMEMXFER, "General failure in response to DAT_SETUPMEMXFER, not supported.  "},
      {DAT_SETUPFILEXFER, "General failure in response to DAT_SETUPFILEXFER, not supported.  "},
      {DAT_XFERGROUP, "General failure in response to DAT_XFERGROUP, not supported.  "},
  };
  startScanner();
  for (int state : {300, 400, 600}) {
    reach(state);
    for (const SetupCase& k : cases) {
      SCOPED_TRACE(std::to_string(state) + " dat " + std::to_string(k.dat) + " msg " + std::to_string(k.msg));
      palUiReset();
      // 1, 2, 3, "scan.bmp" and 77 are marks unlike the replies expected from a query, so the
      // checks can tell data that was filled in from data left alone.
      TW_SETUPMEMXFER mem{1, 2, 3};
      TW_SETUPFILEXFER file{};
      std::snprintf(file.FileName, sizeof file.FileName, "scan.bmp");
      file.Format = TWFF_BMP;
      TW_UINT32 group = 77;
      void* data = k.dat == DAT_SETUPMEMXFER ? static_cast<void*>(&mem)
                   : k.dat == DAT_SETUPFILEXFER ? static_cast<void*>(&file)
                                                : static_cast<void*>(&group);
      // The state is judged before the message: in state 300 even MSG_GETNEXT, a bad protocol
      // elsewhere, has to report TWCC_SEQERROR.
      const TW_UINT16 rc = state == 300 ? TWRC_FAILURE : k.rc;
      const TW_UINT16 cc = state == 300 ? TWCC_SEQERROR : k.condition;
      EXPECT_EQ(call(DG_CONTROL, k.dat, k.msg, data), rc);
      if (rc == TWRC_FAILURE) {
        EXPECT_EQ(condition(), cc);
        const std::string tail = cc == TWCC_SEQERROR ? "DG DAT MSG is out of expected sequence." : "Bad protocol error.";
        // The comparison is with the whole list, so a second box for the same failure would be an
        // error as well.
        EXPECT_EQ(boxTexts(), std::vector<std::string>{boxes.at(k.dat) + tail});
        continue;
      }
      EXPECT_TRUE(boxTexts().empty());
      EXPECT_EQ(calContext().state, state);
      const bool query = k.msg == MSG_GET || k.msg == MSG_GETCURRENT || k.msg == MSG_GETDEFAULT;
      if (k.dat == DAT_SETUPMEMXFER) {
        if (query) {
          EXPECT_EQ(mem.MinBufSize, 3648u);
          EXPECT_EQ(mem.MaxBufSize, 65535u);
          EXPECT_EQ(mem.Preferred, 65000u);
        } else {
          EXPECT_EQ(mem.MinBufSize, 1u);  // nothing changes
        }
      } else if (k.dat == DAT_SETUPFILEXFER) {
        // MSG_RESET takes the caller's name just as MSG_SET does. A name set in state 400 must not
        // show up in state 600, where the queries again expect TWAIN.TMP after reach has closed
        // and reopened the source.
        EXPECT_STREQ(file.FileName, query ? "TWAIN.TMP" : "scan.bmp");
        EXPECT_STREQ(calContext().fileName, query ? "TWAIN.TMP" : "scan.bmp");
        EXPECT_EQ(file.Format, TWFF_BMP);
      } else {
        // MSG_RESET writes the group back to the caller like the queries do; only MSG_SET leaves
        // the 77 in place.
        EXPECT_EQ(group, k.msg == MSG_SET ? 77u : +DG_IMAGE);
      }
    }
  }
}

TEST_F(SetupTest, FileTransferTakesOnlyBmp) {
  startScanner();
  reach(400);
  TW_SETUPFILEXFER file{};
  std::snprintf(file.FileName, sizeof file.FileName, "first.bmp");
  file.Format = TWFF_BMP;
  // An accepted name has to be there first, so that the refused call below has something to leave
  // unchanged.
  ASSERT_EQ(call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &file), TWRC_SUCCESS);
  // TIFF (0) is refused without a box and the name stays.
  std::snprintf(file.FileName, sizeof file.FileName, "second.tif");
  file.Format = 0;
  EXPECT_EQ(call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &file), TWRC_FAILURE);
  EXPECT_EQ(condition(), TWCC_BUMMER);
  EXPECT_TRUE(boxTexts().empty());
  EXPECT_STREQ(calContext().fileName, "first.bmp");
  // A name that fills the whole field without a terminator is cut to 255 characters.
  std::memset(file.FileName, 'n', sizeof file.FileName);
  file.Format = TWFF_BMP;
  // MSG_RESET stores the name here too, so the cut applies on this path as well as for MSG_SET.
  EXPECT_EQ(call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_RESET, &file), TWRC_SUCCESS);
  EXPECT_EQ(std::strlen(calContext().fileName), 255u);
  EXPECT_EQ(closeDs(), TWRC_SUCCESS);
}

}  // namespace
}  // namespace caltest
