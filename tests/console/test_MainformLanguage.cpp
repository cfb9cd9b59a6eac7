/*
 * Checks the language menu, which rewrites the captions of the main, parameter and mapping windows
 * from ini files under "Configuration Files/Lang". It also checks how a missing key, section or
 * file falls back, and how UpdateSettingInfo sums up the parameter window's recipe in the setting
 * labels, the window title, the mode label and the background colour. LanguageTest copies the Lang
 * folder into each test's folder, so a test can truncate or delete those files freely. The Quiet
 * helpers set a control with its handler detached, then reattach it, so the parameter window's own
 * reactions don't change the values being checked.
 */
#include "ConsoleFixture.h"

namespace {

// Sets a control's value without running its handlers (the recipe's own rules are not under test).
template <class C, class F> void Quiet(C& control, F set)
{
    // std::exchange takes the handler out and leaves nullptr, so set() runs with nothing attached;
    // moving it back keeps later edits handled.
    auto change = std::exchange(control.OnChange, nullptr);
    set();
    control.OnChange = std::move(change);
}
template <class C> void QuietCheck(C& box, bool on)
{
    // The same detach-and-restore as Quiet, for OnClick, because ticking a box fires OnClick
    // rather than OnChange.
    auto click = std::exchange(box.OnClick, nullptr);
    box.setChecked(on);
    box.OnClick = std::move(click);
}

} // namespace

class LanguageTest : public ConsoleTest {
protected:
    LanguageTest()
    {
        // The copy is recursive and goes into the test's own folder, so edits here never touch the
        // files under GW_SOURCE_DIR.
        fs::copy(fs::path(GW_SOURCE_DIR) / "station" / "Configuration Files" / "Lang",
                 folder / "Configuration Files" / "Lang", fs::copy_options::recursive);
    }
    // Row 0 holds the column titles.
    std::string Title(int col) { return form->vclSGDevInfo.cell(col, 0); }
    fs::path LangFile(const char* name) { return folder / "Configuration Files" / "Lang" / name; }
};

TEST_F(LanguageTest, EachLanguageRewritesEveryWindowsCaptions)
{
    TvclMainForm& f = Make();
    f.show();
    TvclFormParameter& p = *f.vclFormParameter;
    TvclFormUSBMapping& mapping = *f.vclFormUSBMapping;
    struct Expect {
        gwf::MenuItem* item;
        std::uint8_t language;
        const char *start, *mpInfo, *file, *exit, *grid[7], *save, *ok, *mode;
    };
    // The g_Language value expected is 1 for the first item, 2 for the second and 0 for English.
    // English comes last so the form ends the test in English. In the second row only three grid
    // titles differ from English.
    const Expect expects[] = {
        {&f.vclLanguageCT, 1, "開始", "量產資訊", "檔案", "離開",
         {"埠 #", "進度", "狀態", "容量", "序號", "VID/PID", "快閃記憶體"}, "儲存", "確定", "模式 : "},
        {&f.vclLanguageCS, 2, "开始", "量产信息", "文件", "退出",
         {"埠 #", "进度", "状态", "Capacity", "Serial Number", "VID/PID", "Flash ID"}, "保存", "确定", "模式 : "},
        {&f.vclLanguageENG, 0, "Start", "MP Info", "File", "Exit",
         {"Port #", "Progress", "Status", "Capacity", "Serial Number", "VID/PID", "Flash ID"}, "Save", "OK", "Mode : "},
    };
    for (const Expect& e : expects) {
        SCOPED_TRACE(e.start);
        e.item->click();
        EXPECT_EQ(g_Language, e.language);
        EXPECT_TRUE(e.item->checked());
        // Only the clicked item may be ticked; the other two must be cleared.
        for (gwf::MenuItem* other : {&f.vclLanguageENG, &f.vclLanguageCT, &f.vclLanguageCS})
            EXPECT_EQ(other->checked(), other == e.item);
        EXPECT_EQ(f.vclBtnStart.caption(), e.start);
        EXPECT_EQ(f.vclGbMPInfo.caption(), e.mpInfo);
        EXPECT_EQ(f.vclFile.caption(), e.file);
        EXPECT_EQ(f.vclExit.caption(), e.exit);
        for (int col = 0; col < 7; ++col)
            EXPECT_EQ(Title(col), e.grid[col]) << col;
        EXPECT_EQ(p.vclBtnSave.caption(), e.save);
        EXPECT_EQ(mapping.vclBtnOK.caption(), e.ok);
        // rfind with position 0 only matches at the start, so this checks the mode label begins
        // with the expected prefix and ignores the mode name after it.
        EXPECT_EQ(f.vclLblModeSettingInfo.caption().rfind(e.mode, 0), 0u) << f.vclLblModeSettingInfo.caption();
        // The font stays at size 10 whichever language is chosen.
        EXPECT_EQ(f.font().size, 10);
    }
}

TEST_F(LanguageTest, MissingSectionsKeysAndFilesFallBackAsDesigned)
{
    TvclMainForm& f = Make();
    f.show();
    // Only "Main", and in it only one key: the rest of the main window and the menus are English.
    std::ofstream(LangFile("CHT.ini"), std::ios::trunc) << "[Main]\nvclBtnStart=開始\n";
    f.vclLanguageCT.click();
    EXPECT_EQ(f.vclBtnStart.caption(), "開始");
    EXPECT_EQ(f.vclBtnScan.caption(), "Scan");
    EXPECT_EQ(f.vclFile.caption(), "File");
    EXPECT_EQ(f.vclLanguageCS.caption(), "Simplified Chinese");
    EXPECT_EQ(Title(1), "進度");

    // No file: the captions and grid titles stay, but the code's own texts follow the new language.
    fs::remove(LangFile("CHS.ini"));
    f.vclLanguageCS.click();
    EXPECT_EQ(g_Language, 2);
    EXPECT_TRUE(f.vclLanguageCS.checked());
    EXPECT_EQ(f.vclBtnStart.caption(), "開始");
    EXPECT_EQ(Title(1), "進度");
    EXPECT_EQ(Title(6), "快閃記憶體");
    dialogs.clear();
    // Answering Cancel makes close() return false. The single confirmation shown uses the
    // Simplified text, since texts built in code follow g_Language rather than the file.
    dialogs.answerMessage(gwf::mrCancel);
    EXPECT_FALSE(f.close());
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].text, "是否离开程序 ?");
}

TEST_F(LanguageTest, SettingInfoSummarisesEachRecipeKind)
{
    TvclMainForm& f = Make();
    TvclFormParameter& p = *f.vclFormParameter;
    // The path ends in ".ini.ini" so the shown name, "x.ini", proves only the last extension is
    // dropped, while the title carries the full path.
    Quiet(p.vclIniFilePathEdit, [&] { p.vclIniFilePathEdit.setText("/station/x.ini.ini"); });
    Quiet(p.vclCbFlashList, [&] { p.vclCbFlashList.setText("PART_A"); });

    // Production.
    QuietCheck(p.vclcbxMP, true);
    QuietCheck(p.vclcbxQC, false);
    QuietCheck(p.vclCBOpenShortTest, false);
    QuietCheck(p.vclcbxPartition, false);
    // With the percentage button on, the disk size shows the percent edit and the size label
    // together, e.g. "96%,7400 MB".
    QuietCheck(p.vclRbtnPercentage, true);
    Quiet(p.vclEdCardSizePercent, [&] { p.vclEdCardSizePercent.setText("96"); });
    p.vclRlblSize0.setCaption("7400");
    Quiet(p.vclCbErase, [&] { p.vclCbErase.setText("Normal Erase"); });
    QuietCheck(p.vclReadWriteCompareCheckBox, true);
    QuietCheck(p.vclRbtnRWCmpSize, true);
    Quiet(p.vclReadWriteCompareEdit, [&] { p.vclReadWriteCompareEdit.setText("100"); });
    QuietCheck(p.vclFormatCheckBox, true);
    Quiet(p.vclCbFormatType, [&] { p.vclCbFormatType.setText("FAT32"); });
    for (auto [edit, text] : {std::pair{&p.vclVIDEdit, "1234"}, std::pair{&p.vclPIDEdit, "5678"},
                              std::pair{&p.vclVendorStringEdit, "Quorin"}, std::pair{&p.vclProductStringEdit, "Stick"}})
        Quiet(*edit, [edit = edit, text = text] { edit->setText(text); });
    // The menu item starts hidden so the expectation below shows that MP mode makes it visible.
    f.vclMenuItDebugTool.setVisible(false);
    f.UpdateSettingInfo(0);
    // A second call gives the same texts, so the values are not appended twice.
    f.UpdateSettingInfo(0);   // each call starts from the bare captions
    const std::pair<gwf::Label*, const char*> production[] = {
        {&f.vclLblModeSettingInfo, "Mode : MP"},
        {&f.vclLblFlashSettingInfo, "Flash : PART_A"},
        {&f.vclLblDiskSizeSettingInfo, "Disk Size : 96%,7400 MB"},
        {&f.vclLblEraseModeSettingInfo, "Erase Mode : Normal Erase"},
        {&f.vclLblFormatSettingInfo, "Format : FAT32"},
        {&f.vclLblRWSettingInfo, "R/W : 100 MB"},
        {&f.vclLblVIDPIDSettingInfo, "VID / PID : 1234 / 5678"},
        {&f.vclLblVenProdSettingInfo, "Vendor / Product : Quorin / Stick"},
    };
    for (const auto& [label, text] : production)
        EXPECT_EQ(label->caption(), text) << label->name();
    EXPECT_EQ(f.vcllblShowINI.caption(), "x.ini");
    EXPECT_EQ(f.caption(), "UFD_Kivmar_V003T011_00 - [/station/x.ini.ini]");
    EXPECT_EQ(f.vcllblShowMode.caption(), "MP MODE");
    // MP's background colour is only required to differ from the default and from QC's green.
    const gwf::Color mpColor = f.vclPanelBG.color();
    EXPECT_NE(mpColor, gwf::clDefault);
    EXPECT_NE(mpColor, gwf::clGreen);
    EXPECT_TRUE(f.vclMenuItDebugTool.visible());

    // Partition 1 takes the place of the size choice.
    QuietCheck(p.vclcbxPartition, true);
    QuietCheck(p.vclcbxPartition1, true);
    Quiet(p.vclEdPartition1Percentage, [&] { p.vclEdPartition1Percentage.setText("93"); });
    Quiet(p.vclEdtPartition1DiskSize, [&] { p.vclEdtPartition1DiskSize.setText("7000"); });
    f.UpdateSettingInfo(0);
    EXPECT_EQ(f.vclLblDiskSizeSettingInfo.caption(), "Disk Size : Partition -- (93%) 7000 MB");

    // QC, also with the open/short test ticked: QC is summarised.
    QuietCheck(p.vclcbxMP, false);
    QuietCheck(p.vclcbxQC, true);
    QuietCheck(p.vclCBOpenShortTest, true);
    Quiet(p.vcledtCheckCapacityMB, [&] { p.vcledtCheckCapacityMB.setText("7600"); });
    for (auto [edit, text] : {std::pair{&p.vclEdtQCVID, "ABCD"}, std::pair{&p.vclEdtQCPID, "0001"},
                              std::pair{&p.vclEdtQCVendor, "QV"}, std::pair{&p.vclEdtQCProductor, "QP"}})
        Quiet(*edit, [edit = edit, text = text] { edit->setText(text); });
    QuietCheck(p.vclFormatCheckBox, false);
    QuietCheck(p.vclChkRWQCompare, true);
    p.vclTKRWPercentage.setPosition(30);
    f.UpdateSettingInfo(0);
    const std::pair<gwf::Label*, const char*> qc[] = {
        {&f.vclLblModeSettingInfo, "Mode : QC"},
        {&f.vclLblFlashSettingInfo, "Flash : PART_A"},
        {&f.vclLblDiskSizeSettingInfo, "Disk Size : 7600 MB"},
        {&f.vclLblEraseModeSettingInfo, "Erase Mode : "},
        {&f.vclLblFormatSettingInfo, "Format : Disable"},
        {&f.vclLblRWSettingInfo, "R/W : 30 %"},
        {&f.vclLblVIDPIDSettingInfo, "VID / PID : ABCD / 0001"},
        {&f.vclLblVenProdSettingInfo, "Vendor / Product : QV / QP"},
    };
    for (const auto& [label, text] : qc)
        EXPECT_EQ(label->caption(), text) << label->name();
    EXPECT_EQ(f.vclPanelBG.color(), gwf::clGreen);
    EXPECT_EQ(f.vcllblShowMode.caption(), "QC MODE");
    EXPECT_FALSE(f.vclMenuItDebugTool.visible());

    // Open/short alone, in Traditional Chinese: the mode, the flash part, and the menu item untouched.
    QuietCheck(p.vclcbxQC, false);
    f.vclMenuItDebugTool.setVisible(true);
    g_Language = 1;
    f.UpdateSettingInfo(1);
    EXPECT_EQ(f.vclLblModeSettingInfo.caption(), "模式 : 開/短路測試");
    EXPECT_EQ(f.vclLblFlashSettingInfo.caption(), "快閃記憶體 : PART_A");
    EXPECT_EQ(f.vclLblDiskSizeSettingInfo.caption(), "磁碟容量 : ");
    EXPECT_EQ(f.vcllblShowMode.caption(), "QC MODE");
    EXPECT_TRUE(f.vclMenuItDebugTool.visible());
    EXPECT_EQ(f.caption(), "UFD_Kivmar_V003T011_00 - [/station/x.ini.ini]");
}
