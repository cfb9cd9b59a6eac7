/*
 * Exercises the main form's port grid and the sixteen port panels: the grid's size and titles,
 * where SetGridRow puts each field, ShowPortCount, ClearGridInfo, and how SetPortDisplay turns a
 * stored row and a state into a panel caption, a colour and a status cell. Each test takes its
 * form from Make() and sets shared globals such as s32_DeviceCnt and g_Closing. It puts them back
 * to zero at the end so later tests start clean. Grid cells are addressed as cell(column, row),
 * and port n sits on row n + 1 under the title row.
 */
#include "ConsoleFixture.h"

namespace {

// Fills a row with a fixed serial "SN1" and an empty last field, so the cases differ only in
// capacity, VID/PID and flash ID.
void FillRow(TvclMainForm& f, int port, const std::string& capacity, const std::string& vidPid,
             const std::string& flashId)
{
    f.SetGridRow(port, {capacity, vidPid, "SN1", flashId, {}});
}

} // namespace

TEST_F(ConsoleTest, GridHasItsPortsAndTitles)
{
    TvclMainForm& f = Make();
    // Seventeen rows are the title row plus sixteen ports, so the last port's number "16" sits at
    // row 16 of column 0.
    EXPECT_EQ(f.vclSGDevInfo.rowCount(), 17);
    EXPECT_EQ(f.vclSGDevInfo.colCount(), 7);
    EXPECT_EQ(f.vclSGDevInfo.cell(0, 16), "16");
    EXPECT_EQ(f.vclSGDevInfo.cell(6, 0), "Flash ID");
    EXPECT_EQ(f.vclSGDevInfo.colWidth(1), 142);
    // Panel tags are zero-based while their captions are one-based, so panel 0 shows "1".
    for (int i = 0; i < 16; ++i) {
        ASSERT_NE(f.DutPanel[static_cast<size_t>(i)], nullptr);
        EXPECT_EQ(f.DutPanel[static_cast<size_t>(i)]->tag(), i);
        EXPECT_EQ(f.DutPanel[static_cast<size_t>(i)]->vclgbxUFDDut.caption(), std::to_string(i + 1));
        EXPECT_FALSE(f.DutPanel[static_cast<size_t>(i)]->vclbtnUFDDut.visible());
    }
    // The fields land out of their struct order: capacity in column 3, serial in 4, VID/PID in 5
    // and flash ID in 6. Port 2 goes to row 3.
    f.SetGridRow(2, {"7800", "4D8F/7405", "0123", "98 3A ", "tool"});
    EXPECT_EQ(f.vclSGDevInfo.cell(3, 3), "7800");
    EXPECT_EQ(f.vclSGDevInfo.cell(4, 3), "0123");
    EXPECT_EQ(f.vclSGDevInfo.cell(5, 3), "4D8F/7405");
    EXPECT_EQ(f.vclSGDevInfo.cell(6, 3), "98 3A ");

    // With a device count of 3 the scan-flash button on the parameter window is enabled, and with
    // 0 it is disabled; the count is left at 0 for the tests that follow.
    s32_DeviceCnt = 3;
    f.ShowPortCount();
    EXPECT_EQ(f.vcllblPortCnt2.caption(), "3");
    EXPECT_TRUE(f.vclFormParameter->vclBtnScanFlash.enabled());
    s32_DeviceCnt = 0;
    f.ShowPortCount();
    EXPECT_FALSE(f.vclFormParameter->vclBtnScanFlash.enabled());

    // Without b1BulkClear the info is emptied; with it set the same call leaves "7800" in place.
    stMainGridInfo info{"7800", "4D8F/7405", "SN", "ID", {}};
    f.ClearGridInfo(info);
    EXPECT_EQ(info.strCapacity, "");
    EXPECT_EQ(info.strFlashID, "");
    info.strCapacity = "7800";
    f.b1BulkClear = true;
    f.ClearGridInfo(info);
    EXPECT_EQ(info.strCapacity, "7800");
    f.b1BulkClear = false;
}

TEST_F(ConsoleTest, PortDisplayStates)
{
    TvclMainForm& f = Make();
    TvclFormUFDDut& panel = *f.DutPanel[4];
    struct Case {
        int layout;
        const char* capacity;
        const char* flashId;
        const char* label;
    };
    // Layouts 0, 1 and 3 join the parts on one line and layout 2 stacks them with newlines. A
    // capacity of "0" drops the capacity part and an empty flash ID drops the ID part. In layout 2
    // the ID loses its "ID:" prefix only when a capacity is shown, e.g. "[7800MB]\n[98 3A ]"
    // against "[ID:98 3A ]".
    const Case ready[] = {
        {0, "7800", "", "[4D8F/7405]:[Capacity:7800MB]"},
        {0, "7800", "98 3A ", "[4D8F/7405]:[Capacity:7800MB]:[ID:98 3A ]"},
        {1, "0", "98 3A ", "[4D8F/7405]:[ID:98 3A ]"},
        {3, "0", "", "[4D8F/7405]"},
        {2, "7800", "", "[4D8F/7405]\n[7800MB]"},
        {2, "7800", "98 3A ", "[4D8F/7405]\n[7800MB]\n[98 3A ]"},
        {2, "0", "98 3A ", "[4D8F/7405]\n[ID:98 3A ]"},
        {2, "0", "", "[4D8F/7405]"},
    };
    for (const Case& c : ready) {
        f.DutLayout = static_cast<std::uint8_t>(c.layout);
        FillRow(f, 4, c.capacity, "4D8F/7405", c.flashId);
        f.SetPortDisplay(4, Ready);
        EXPECT_EQ(panel.vclpnlUFDDut.caption(), c.label) << c.layout << c.capacity << c.flashId;
        EXPECT_EQ(panel.vclpnlUFDDut.color(), gwf::clBlue);
        // Port 4's status is column 2 of row 5.
        EXPECT_EQ(f.vclSGDevInfo.cell(2, 5), "Ready");
        EXPECT_TRUE(panel.vclgbxUFDDut.enabled());
    }
    f.DutLayout = 0;

    // FlashIdFail adds the stored ID to the panel caption but not to the status cell, and it
    // resets the progress bar from 40 to 0.
    f.GridInfo[4].strFlashID = "AD DE 14 A7 42 4A ";
    panel.vclPgsBarUFDDut.setPosition(40);
    f.SetPortDisplay(4, FlashIdFail);
    EXPECT_EQ(panel.vclpnlUFDDut.caption(), "E10 Read Flash ID Fail [ID:AD DE 14 A7 42 4A ]");
    EXPECT_EQ(f.vclSGDevInfo.cell(2, 5), "E10 Read Flash ID Fail ");
    EXPECT_EQ(panel.vclpnlUFDDut.color(), gwf::clRed);
    EXPECT_EQ(panel.vclPgsBarUFDDut.position(), 0);
    // CECountFail adds no ID even though one is still stored.
    f.SetPortDisplay(4, CECountFail);
    EXPECT_EQ(panel.vclpnlUFDDut.caption(), "EB2 Flash CE Count Fail");
    EXPECT_EQ(f.vclSGDevInfo.cell(2, 5), "EB2 Flash CE Count Fail");

    // Cleared with Hold Message keeps the label; without, it empties it. The row goes either way.
    f.SetPortDisplay(4, Cleared);
    // The label kept here relies on Hold Message being ticked when the form is made; the flash ID
    // column is emptied as well as the status.
    EXPECT_EQ(panel.vclpnlUFDDut.caption(), "EB2 Flash CE Count Fail");
    EXPECT_FALSE(panel.vclgbxUFDDut.enabled());
    EXPECT_EQ(f.vclSGDevInfo.cell(2, 5), "");
    EXPECT_EQ(f.vclSGDevInfo.cell(6, 5), "");
    f.vclcbxHoldMsg.setChecked(false);
    f.SetPortDisplay(4, Cleared);
    EXPECT_EQ(panel.vclpnlUFDDut.caption(), "");
    EXPECT_EQ(panel.vclpnlUFDDut.color(), gwf::clBtnFace);

    // A busy panel keeps its run display.
    panel.b1Running.store(true);
    panel.vclpnlUFDDut.setCaption("Erase Block");
    f.vclSGDevInfo.setCell(2, 5, "Erase Block");
    for (int state : {Ready, FlashIdFail, CECountFail}) {
        f.SetPortDisplay(4, state);
        EXPECT_EQ(panel.vclpnlUFDDut.caption(), "Erase Block");
        EXPECT_EQ(f.vclSGDevInfo.cell(2, 5), "Erase Block");
    }
    panel.b1Running.store(false);

    // Nothing is drawn once the window is closing.
    g_Closing = 1;
    f.SetPortDisplay(4, FlashIdFail);
    EXPECT_EQ(panel.vclpnlUFDDut.caption(), "Erase Block");
    g_Closing = 0;
}

TEST_F(ConsoleTest, UpgradeSizeCheckColoursReadyOutsideTheRange)
{
    TvclMainForm& f = Make();
    stUIParameterMP& p = f.vclFormParameter->stParameterWork;
    p.u8UpgradeSizeCheck = 1;
    p.u32UpgradeSizeLow = 7000;
    p.u32UpgradeSizeHigh = 8000;
    // The range includes its low end and excludes its high end: 7000 and 7999 stay blue, 8000 and
    // 6999 turn red. The panel's u32UpgradeUserSize takes the capacity in every case.
    const std::pair<const char*, gwf::Color> cases[] = {
        {"7000", gwf::clBlue}, {"7999", gwf::clBlue}, {"8000", gwf::clRed}, {"6999", gwf::clRed}};
    for (const auto& [capacity, color] : cases) {
        FillRow(f, 0, capacity, "4D8F/7405", "");
        f.SetPortDisplay(0, Ready);
        EXPECT_EQ(f.DutPanel[0]->vclpnlUFDDut.color(), color) << capacity;
        EXPECT_EQ(f.DutPanel[0]->u32UpgradeUserSize, std::stoul(capacity));
    }
}

TEST_F(ConsoleTest, RowsTakeTheColourOfTheirStatus)
{
    TvclMainForm& f = Make();
    // A status starting "E" colours the row red and one starting "PASS" green; "Ready" and an
    // empty status leave the default colour.
    const std::pair<const char*, gwf::Color> cases[] = {{"E51 Capacity Check Failed.", gwf::clRed},
                                                        {"PASS  SN=000123", gwf::clGreen},
                                                        {"Ready", gwf::clDefault},
                                                        {"", gwf::clDefault}};
    for (const auto& [status, color] : cases) {
        f.vclSGDevInfo.setCell(2, 9, status);
        for (int col = 1; col <= 6; ++col)
            EXPECT_EQ(f.vclSGDevInfo.cellColor(col, 9), color) << status << " col " << col;
        // The port-number column keeps the default colour whatever the status.
        EXPECT_EQ(f.vclSGDevInfo.cellColor(0, 9), gwf::clDefault);
    }
    // A worker's progress text goes through the same colouring.
    f.vclSGDevInfo.setCell(2, 3, "PASS");
    // After the progress message for port 2, row 3 is still expected to be green from its "PASS"
    // status.
    f.OnWMUser(2, {"...(10%)", 2});
    EXPECT_EQ(f.vclSGDevInfo.cellColor(3, 3), gwf::clGreen);
}
