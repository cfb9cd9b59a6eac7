/*
 * Tests the settings window TvclFormParameter through its own widgets, with clicks, typing, focus
 * changes and setters. The fixture puts scripted dialogs on the application and zeroes the global
 * changed and saved flags, because both outlive a test. The tests cover the fresh window's
 * defaults and layout, and the chaining between the MP, QC and Partition boxes. They check that
 * boxes enable their controls and that combo text is written into the working set stParameterWork,
 * with fallbacks. They also cover the key filters and exit rules of the edits, the password gate,
 * the auto-machine menu, the RD presets, the run snapshot, and the captions read from language
 * files.
 */
#include "Formparameter.h"

#include "platform/forms/Application.h"
#include "platform/forms/Dialogs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Password service whose reply the test sets. asked counts the calls, so a test can tell that the
// Edit button asked.
class ScriptedPassword : public SettingsPasswordService {
public:
    bool answer = false;
    int asked = 0;
    bool AskSettingsPassword(gwf::Form&) override
    {
        ++asked;
        return answer;
    }
};

// Behaves as the console's Auto Machine menu: the two items exclude each other and their click
// handlers set the window's radio group.
class FakeMenu : public AutoMachineMenu {
public:
    // Keeps the form so that menu clicks can move the window's radio group, as the real menu does.
    explicit FakeMenu(TvclFormParameter& form) : form_(form) {}
    bool serial = false, tcpip = false;
    std::vector<std::string> calls;
    void SetSerialPortChecked(bool on) override { serial = on; calls.push_back(on ? "serial on" : "serial off"); }
    void SetTCPIPChecked(bool on) override { tcpip = on; calls.push_back(on ? "tcpip on" : "tcpip off"); }
    // A click toggles the item. Turning serial on clears tcpip and selects index 1; turning it off
    // selects index 0 only when tcpip is off too.
    void SerialPortClick() override
    {
        calls.push_back("serial click");
        serial = !serial;
        if (serial) {
            tcpip = false;
            form_.vclRdGAutoMachine.setItemIndex(1);
        } else if (!tcpip) {
            form_.vclRdGAutoMachine.setItemIndex(0);
        }
    }
    // Same as the serial click but with index 2, and it clears serial when turning on.
    void TCPIPClick() override
    {
        calls.push_back("tcpip click");
        tcpip = !tcpip;
        if (tcpip) {
            serial = false;
            form_.vclRdGAutoMachine.setItemIndex(2);
        } else if (!serial) {
            form_.vclRdGAutoMachine.setItemIndex(0);
        }
    }

private:
    TvclFormParameter& form_;
};

// Each test builds a fresh form on an application whose dialogs are scripted, so message boxes and
// file choices are recorded and answered rather than shown.
class FormParameterTest : public ::testing::Test {
protected:
    FormParameterTest()
    {
        app.setDialogs(&dialogs);
        // Both flags are globals and keep their values across tests, so each test starts them at
        // 0.
        g_ParameterChanged = 0;
        g_ParameterSaved = 0;
    }
    // dialogs is destroyed before app, in reverse order of declaration, so the application drops
    // its pointer first.
    ~FormParameterTest() override { app.setDialogs(nullptr); }

    gwf::Application app;
    gwf::ScriptedDialogs dialogs;
    TvclFormParameter form;
};

} // namespace

TEST_F(FormParameterTest, FreshWindowHoldsDefaultsAndDesignState)
{
    EXPECT_EQ(form.caption(), "Parameter");
    // The working set starts with the 59-code default flow; the applied set stays empty until
    // something applies it.
    EXPECT_EQ(form.stParameterWork.vecFlowAction.size(), 59u);
    EXPECT_TRUE(form.stParameterApplied.vecFlowAction.empty());
    EXPECT_EQ(form.u8ParameterStatus, 0);
    EXPECT_EQ(form.vclVIDEdit.text(), "0000");
    EXPECT_EQ(form.vclCbLEDIdle.text(), "Off");
    EXPECT_EQ(form.vclCbLEDRead.text(), "4 Hz");
    EXPECT_TRUE(form.vclcbxMP.checked());
    EXPECT_FALSE(form.vclcbxQC.checked());
    EXPECT_FALSE(form.vclgbxQC.enabled());
    EXPECT_TRUE(form.vclPageCTLParameter.tabsAtBottom());

    // Only Manufacture and Partition tabs are visible; QC Enable and its group moved beside MP.
    std::vector<std::string> tabs;
    // All pages are walked, but only those with a visible tab are collected.
    for (gwf::TabSheet* page : form.vclPageCTLParameter.pages())
        if (page->tabVisible())
            tabs.push_back(page->name());
    EXPECT_EQ(tabs, (std::vector<std::string>{"vclTabSHMP", "vclTabSHPatition"}));
    // QC Enable and its group are moved onto the Manufacture page at design time.
    EXPECT_EQ(form.vclgbxQC.parent(), &form.vclTabSHMP);
    EXPECT_EQ(form.vclcbxQC.parent(), &form.vclTabSHMP);
    // The QC group starts exactly at the MP group's right edge, with no gap.
    EXPECT_EQ(form.vclgbxQC.left(), form.vclgbxMP.left() + form.vclgbxMP.width());
    EXPECT_EQ(form.vclgbxQC.height(), form.vclgbxMP.height());

    // Component names are the window's vocabulary.
    for (const char* name : {"vclcbxsCode4", "vcledtSafeInfo3_Ignore", "vclcbxAddrSysBlk2", "vcledtLNFlag8",
                             "RadioButton13", "vclBtnPartition1BuildIMG", "vclEdP2Percentage", "vclEdtlSecurityPSW"})
        EXPECT_NE(form.findComponent(name), nullptr) << name;
    // find returns the typed component by name, and the text shows the design value.
    EXPECT_EQ(form.find<gwf::ComboBox>("vclcbxAddrSysBlk4")->text(), "0x00077800");
    EXPECT_EQ(form.find<gwf::Edit>("vcledtsCode0_Ignore")->text(), "00000000");
    EXPECT_EQ(form.find<gwf::Edit>("vcledtsCode1_Ignore")->text(), "FFFFFFFF");
}

TEST_F(FormParameterTest, UncheckingMPFlowSwitchesToQCModeAndBack)
{
    const std::vector<gwf::Component*> mpGroups = {
        &form.vclDeviceSettingGroupBox, &form.vclGbCardSerialNum,   &form.vclEraseGroupBox,
        &form.vclReadWriteCompareGroupBox, &form.vclGbCardSizePercent, &form.vclFATFormatGroupBox,
        &form.vclGbLEDSetting};
    // A user click on MP Flow runs its handler, which turns QC on in the same step.
    form.vclcbxMP.userClick();
    EXPECT_FALSE(form.vclcbxMP.checked());
    EXPECT_TRUE(form.vclcbxQC.checked());
    EXPECT_TRUE(form.vclgbxQC.enabled());
    EXPECT_TRUE(form.vclgbxQC.visible());
    EXPECT_TRUE(form.vclgbxMP.visible());
    // Partition Enable is disabled while QC mode is on.
    EXPECT_FALSE(form.vclcbxPartition.enabled());
    for (gwf::Component* g : mpGroups) {
        EXPECT_FALSE(g->visible()) << g->name();
        EXPECT_FALSE(g->enabled()) << g->name();
    }
    // The MP group shrinks to the flash part group; the QC group sits right of it.
    EXPECT_EQ(form.vclGbFlashPartNumber.left(), form.vclgbxMP.left());
    // The MP group shrinks to fit the flash part group plus its left margin on both sides. For
    // example, a left of 8 and a flash group 300 wide give 316.
    EXPECT_EQ(form.vclgbxMP.width(), form.vclGbFlashPartNumber.width() + 2 * form.vclgbxMP.left());
    EXPECT_EQ(form.vclgbxMP.height(), form.vclGbFlashPartNumber.height() + form.vclgbxMP.top() + 10);
    EXPECT_EQ(form.vclgbxQC.left(), form.vclgbxMP.left() + form.vclgbxMP.width() + 5);
    // The QC group then sits 5 pixels to the right of MP and fills the page's height less 80.
    EXPECT_EQ(form.vclgbxQC.height(), form.vclTabSHMP.height() - 80);
    EXPECT_EQ(form.vclcbxQC.left(), form.vclcbxMP.left() + 100);
    EXPECT_EQ(form.vclcbxQC.top(), form.vclcbxMP.top());

    // Clicking QC off brings MP back, the reverse of the switch above.
    form.vclcbxQC.userClick();
    EXPECT_TRUE(form.vclcbxMP.checked());
    EXPECT_FALSE(form.vclcbxQC.checked());
    EXPECT_FALSE(form.vclgbxQC.enabled());
    EXPECT_FALSE(form.vclgbxQC.visible());
    EXPECT_TRUE(form.vclcbxPartition.enabled());
    for (gwf::Component* g : mpGroups) {
        EXPECT_TRUE(g->visible()) << g->name();
        EXPECT_TRUE(g->enabled()) << g->name();
    }
    // Back in MP mode, the flash part group sits right of the device group again, with MP's left
    // margin as the gap.
    EXPECT_EQ(form.vclGbFlashPartNumber.left(),
              form.vclDeviceSettingGroupBox.left() + form.vclDeviceSettingGroupBox.width() + form.vclgbxMP.left());
    EXPECT_EQ(form.vclgbxMP.height(), form.vclTabSHMP.height() - 80);
}

TEST_F(FormParameterTest, ModeBoxChainingTable)
{
    // Each step sets one box from code (as the loader and the remote commands do); the handlers chain.
    enum Box { MP, QC, Partition };
    // box and on say what to set; the other fields are the expected state afterwards.
    struct Step { Box box; bool on; bool mp, qc, partition, qcGroupEnabled, partitionEnabled; };
    const Step steps[] = {
        {Partition, true, true, false, true, false, true},
        {QC, true, false, true, false, true, false},
        {MP, true, true, false, false, false, true},
        {MP, false, false, true, false, true, false},
        {QC, false, true, false, false, false, true},
        {Partition, true, true, false, true, false, true},
        {MP, false, false, true, false, true, false},
    };
    gwf::CheckBox* boxes[] = {&form.vclcbxMP, &form.vclcbxQC, &form.vclcbxPartition};
    int n = 0;
    for (const Step& s : steps) {
        // In step 2, QC on turns MP off and forces Partition off and disabled. In step 4, MP off
        // turns QC back on, so MP and QC always end up opposite.
        boxes[s.box]->setChecked(s.on);
        EXPECT_EQ(form.vclcbxMP.checked(), s.mp) << "step " << n;
        EXPECT_EQ(form.vclcbxQC.checked(), s.qc) << "step " << n;
        EXPECT_EQ(form.vclcbxPartition.checked(), s.partition) << "step " << n;
        EXPECT_EQ(form.vclgbxQC.enabled(), s.qcGroupEnabled) << "step " << n;
        EXPECT_EQ(form.vclcbxPartition.enabled(), s.partitionEnabled) << "step " << n;
        // The device group is shown exactly when MP is checked.
        EXPECT_EQ(form.vclDeviceSettingGroupBox.visible(), s.mp) << "step " << n;
        ++n;
    }
}

TEST_F(FormParameterTest, PartitionEnableGovernsWholeDiskControls)
{
    const std::vector<gwf::Component*> wholeDisk = {
        &form.vclRbtnDefault, &form.vclRbtnPercentage, &form.vclUpDnCardSizePercent, &form.vclEdCardSizePercent,
        &form.vclFormatCheckBox, &form.vclCbFormatType, &form.vclcbxMBR, &form.vcledtFormatLabel};

    // Turning partitions on ticks partition 1 and greys the whole-disk size and format controls.
    form.vclcbxPartition.userClick();
    EXPECT_TRUE(form.vclcbxPartition1.checked());
    EXPECT_TRUE(form.vclcbxPartition1.enabled());
    for (gwf::Component* c : wholeDisk)
        EXPECT_FALSE(c->enabled()) << c->name();
    // MP Flow on with partitions: the card-size percentage stays off.
    form.vclcbxMP.setChecked(false);
    form.vclcbxMP.setChecked(true);
    EXPECT_FALSE(form.vclcbxPartition.checked());  // QC Enable forced it off on the way

    // These boxes are enabled and ticked from code, so the untick below has something to clear.
    form.vclcbxPartition.setChecked(true);
    form.vclcbxPartition2.setEnabled(true);
    form.vclcbxPartition2.setChecked(true);
    form.vclcbxPartition1IMGPreload.setEnabled(true);
    form.vclcbxPartition1IMGPreload.setChecked(true);
    // Turning partitions off unticks and disables every box that depends on them, and gives the
    // whole-disk controls back.
    form.vclcbxPartition.userClick();
    for (gwf::CheckBox* box : {&form.vclcbxPartition1, &form.vclcbxPartition2, &form.vclcbxSecurity,
                               &form.vclcbxPartition1IMGPreload}) {
        EXPECT_FALSE(box->checked()) << box->name();
        EXPECT_FALSE(box->enabled()) << box->name();
    }
    for (gwf::Component* c : wholeDisk)
        EXPECT_TRUE(c->enabled()) << c->name();
    EXPECT_FALSE(form.vcllblPartition1ISOSize.enabled());
}

TEST_F(FormParameterTest, QCEnableForcesPartitionOffAndReenablesWholeDiskControls)
{
    // Partition on disables the format box; QC on must then turn it off and enable that box again.
    form.vclcbxPartition.userClick();
    ASSERT_FALSE(form.vclFormatCheckBox.enabled());
    form.vclcbxQC.userClick();
    EXPECT_FALSE(form.vclcbxPartition.checked());
    EXPECT_FALSE(form.vclcbxMP.checked());
    EXPECT_TRUE(form.vclFormatCheckBox.enabled());
    EXPECT_FALSE(form.vclFATFormatGroupBox.visible());
}

TEST_F(FormParameterTest, BoxesEnableTheirControls)
{
    struct Case { gwf::CheckBox& box; std::vector<gwf::Component*> controls; };
    const Case cases[] = {
        {form.vclReadWriteCompareCheckBox,
         {&form.vclReadWriteCompareEdit, &form.vclRbtnRWCmpSize, &form.vclRbtnRWCmpPercent, &form.vclEdtRWCmpPercent}},
        {form.vclFormatCheckBox, {&form.vclCbFormatType}},
        {form.vclLEDCheckBox, {&form.vclCbLEDIdle, &form.vclCbLEDRead, &form.vclCbLEDWrite}},
    };
    for (const Case& c : cases) {
        // On, off, on again, so each control has to follow the box in both directions.
        for (bool on : {true, false, true}) {
            c.box.setChecked(on);
            for (gwf::Component* ctl : c.controls)
                EXPECT_EQ(ctl->enabled(), on) << c.box.name() << " " << ctl->name();
        }
    }
}

TEST_F(FormParameterTest, CombosWriteTheWorkingSetWithFallbacks)
{
    // Text is matched to the items ignoring case: "fixed" selects item 1 and is kept as typed.
    form.vclCbDiskType.userSetText("fixed");
    EXPECT_EQ(form.stParameterWork.u32DiskType, 1u);
    EXPECT_EQ(form.vclCbDiskType.text(), "fixed");
    // Text matching no item stores 0 and replaces the text with item 0, "Removble".
    form.vclCbDiskType.userSetText("Removable");
    EXPECT_EQ(form.stParameterWork.u32DiskType, 0u);
    EXPECT_EQ(form.vclCbDiskType.text(), "Removble");

    form.vclCbErase.userSelect(2);
    EXPECT_EQ(form.stParameterWork.u32EraseMode, 2u);
    // Here the fallback text "Full Erase" is shown, even though item 0 is "Full Erase (Erase
    // Good)".
    form.vclCbErase.userSetText("Quick");
    EXPECT_EQ(form.stParameterWork.u32EraseMode, 0u);
    EXPECT_EQ(form.vclCbErase.text(), "Full Erase");
    form.vclCbErase.userSelect(1);
    form.vclCbErase.setText("Full Erase");  // the fallback is no item either: 0 again, text kept
    EXPECT_EQ(form.stParameterWork.u32EraseMode, 0u);
    EXPECT_EQ(form.vclCbErase.text(), "Full Erase");

    // The format box must be on for its type combo to be enabled.
    form.vclFormatCheckBox.setChecked(true);
    form.vclCbFormatType.userSelect(2);
    EXPECT_EQ(form.stParameterWork.u32FormatType, 2u);
    // An unknown type stores 0 and shows "Default".
    form.vclCbFormatType.userSetText("NTFS");
    EXPECT_EQ(form.stParameterWork.u32FormatType, 0u);
    EXPECT_EQ(form.vclCbFormatType.text(), "Default");
}

TEST_F(FormParameterTest, LEDCombosFallBackToOff)
{
    form.vclCbLEDIdle.userSetText("PWM");  // a code, but not an item of the combo
    EXPECT_EQ(form.vclCbLEDIdle.text(), "Off");
    form.vclCbLEDRead.userSetText("on");   // an item, letter case ignored
    EXPECT_EQ(form.vclCbLEDRead.text(), "on");
    // LEDTextToCode turns the kept text into its code, whatever the letter case.
    EXPECT_EQ(LEDTextToCode(form.vclCbLEDRead.text()), 255);
    form.vclCbLEDWrite.userSelect(3);
    EXPECT_EQ(LEDTextToCode(form.vclCbLEDWrite.text()), 50);
}

TEST_F(FormParameterTest, KeyFiltersOfTheEdits)
{
    struct Case { gwf::Edit& edit; const char* typed; const char* result; };
    const Case cases[] = {
        {form.vclVIDEdit, "a1g.F", "A1F"},
        {form.vclPIDEdit, "bc-d", "BCD"},
        {form.vclbcdDeviceEdit, "1a2.", "12"},
        {form.vclSerialMaskEdit, "#a#z", "#A#"},
        {form.vclBeginSerialEdit, "0f#", "0F"},
        {form.vclReadWriteCompareEdit, "5x", "5"},  // emptied to "0", then "05" normalised
        {form.vclEdtRWCmpPercent, "9.5a", "9.5"},
        {form.vclEdCardSizePercent, "93.a5", "93.5"},
        {form.vclEdtQCVID, "ab", "AB"},
        {*form.vcledtLNFlag[0], "ff", "FF"},
        {form.vcledtJumpSlcPage, "a5", "5"},
    };
    // Both groups are enabled so the edits inside them take typing.
    form.vclgbxQC.setEnabled(true);
    form.vclgbxRD.setEnabled(true);
    // Only the key filter here: the mask's change handler would refill an emptied mask with "#".
    form.vclSerialMaskEdit.OnChange = nullptr;
    for (const Case& c : cases) {
        // Each edit is enabled and emptied first, so only the typed keys decide the result.
        c.edit.setEnabled(true);
        c.edit.setText("");
        // Hex edits upper-case letters and drop anything that is not a hex digit; "a1g.F" keeps a,
        // 1 and F. Number edits drop letters, and the percentage edits keep a single dot.
        c.edit.userType(c.typed);
        EXPECT_EQ(c.edit.text(), c.result) << c.edit.name();
    }

    // Enter is swallowed and moves the focus on.
    form.show();
    form.vclVIDEdit.setEnabled(true);
    form.vclVIDEdit.userFocus();
    // A return of 0 means the key was swallowed.
    EXPECT_EQ(form.vclVIDEdit.userKey('\r'), 0);
    EXPECT_NE(form.activeControl(), &form.vclVIDEdit);
    // The disk-size edit does not treat Enter.
    form.vclEdDiskSize.setEnabled(true);
    form.vclEdDiskSize.show();
    form.vclEdDiskSize.userFocus();
    EXPECT_EQ(form.vclEdDiskSize.userKey('\r'), 0);
    // The key is still swallowed, but the focus stays on the disk-size edit.
    EXPECT_EQ(form.activeControl(), &form.vclEdDiskSize);
}

TEST_F(FormParameterTest, ExitRulesOfTheUSBEdits)
{
    form.vclVIDEdit.setText("0951");
    // Moving the focus away from an edit runs its exit rule; the PID edit is only the place the
    // focus goes to.
    form.vclVIDEdit.userFocus();
    form.vclPIDEdit.userFocus();
    // A VID of 0951 is replaced on exit.
    EXPECT_EQ(form.vclVIDEdit.text(), "4D8F");

    form.vclVendorStringEdit.setText("A");
    form.vclVendorStringEdit.userFocus();
    form.vclPIDEdit.userFocus();
    // A one-letter vendor string is replaced on exit.
    EXPECT_EQ(form.vclVendorStringEdit.text(), "Dorv");

    form.vclProductStringEdit.setText("");
    form.vclProductStringEdit.userFocus();
    form.vclPIDEdit.userFocus();
    // An empty product string gets a default, but an empty inquiry vendor below stays empty.
    EXPECT_EQ(form.vclProductStringEdit.text(), "USB Flash Disk");

    form.vclInqVendorStringEdit.setText("");
    form.vclInqVendorStringEdit.userFocus();
    form.vclPIDEdit.userFocus();
    EXPECT_EQ(form.vclInqVendorStringEdit.text(), "");
}

TEST_F(FormParameterTest, ReadWritePercentageEdit)
{
    form.vclEdtRWCmpPercent.setEnabled(true);
    struct Case { const char* text; const char* afterExit; std::uint16_t stored; };
    // On exit, 100 becomes 99.9, and empty or 0.0 becomes 0. SetRWPercentage stores tenths and
    // truncates: 12.34 becomes 123.
    const Case cases[] = {{"100", "99.9", 999}, {"", "0", 0}, {"12.34", "12.34", 123}, {"0.0", "0", 0}};
    for (const Case& c : cases) {
        form.vclEdtRWCmpPercent.setText(c.text);
        form.vclEdtRWCmpPercent.userFocus();
        form.vclPIDEdit.userFocus();
        EXPECT_EQ(form.vclEdtRWCmpPercent.text(), c.afterExit) << c.text;
        form.SetRWPercentage();
        EXPECT_EQ(form.stParameterWork.u16RWPercentage, c.stored) << c.text;
    }
    // With no exit rule run, 150 is stored as 1000, that is 100.0 in tenths.
    form.vclEdtRWCmpPercent.setText("150");
    form.SetRWPercentage();
    EXPECT_EQ(form.stParameterWork.u16RWPercentage, 1000);
}

TEST_F(FormParameterTest, NormalizeNumberEdit)
{
    gwf::Edit& e = form.vclReadWriteCompareEdit;
    e.setEnabled(true);
    // An empty edit becomes "0", and a leading zero is dropped: "012" becomes "12".
    e.userSetText("");
    EXPECT_EQ(e.text(), "0");
    e.userSetText("012");
    EXPECT_EQ(e.text(), "12");
    form.NormalizeNumberEdit(form.vcledtChkMB);
    form.vcledtChkMB.setText("7.9");
    // Called directly on an edit with no handler, it cuts "7.9" down to its whole part, "7",
    // without a message.
    form.NormalizeNumberEdit(form.vcledtChkMB);
    EXPECT_EQ(form.vcledtChkMB.text(), "7");
    EXPECT_TRUE(dialogs.shown().empty());

    // Pasted text that is no number is reported and kept.
    e.userSetText("1x");
    EXPECT_EQ(e.text(), "1x");
    ASSERT_EQ(dialogs.messageTexts().size(), 1u);
    EXPECT_NE(dialogs.messageTexts()[0].find("1x"), std::string::npos);
}

TEST_F(FormParameterTest, SetEditLimits)
{
    // Each entry in g_EditLimits names an edit whose length limit and upper-case setting must
    // match the entry.
    for (const EditLimit& limit : g_EditLimits) {
        auto* edit = form.find<gwf::Edit>(limit.name);
        ASSERT_NE(edit, nullptr) << limit.name;
        EXPECT_EQ(edit->maxLength(), limit.maxLength) << limit.name;
        EXPECT_EQ(edit->charCase() == gwf::CharCase::Upper, limit.upperCase) << limit.name;
    }
    form.vclReadWriteCompareEdit.setEnabled(true);
    // Typing stops at the limit of 3 characters: "12345" typed after the design text "10" gives
    // "101".
    form.vclReadWriteCompareEdit.userType("12345");
    EXPECT_EQ(form.vclReadWriteCompareEdit.text(), "101");  // "10" at design, one more digit fits
    // Pasted text is cut to 24 characters and upper-cased.
    form.vclBeginSerialEdit.userSetText(std::string(30, 'a'));
    EXPECT_EQ(form.vclBeginSerialEdit.text(), std::string(24, 'A'));
}

TEST_F(FormParameterTest, EditButtonAsksThePassword)
{
    ScriptedPassword password;
    form.SetPasswordService(&password);
    form.vclPageCTLParameter.setEnabled(false);
    form.vclBtnSave.setEnabled(false);
    form.vclBtnSaveas.setEnabled(false);

    // A wrong password leaves the pages and Save locked and does not mark the settings changed.
    form.vclBtnEdit.userClick();
    EXPECT_EQ(password.asked, 1);
    EXPECT_FALSE(form.vclPageCTLParameter.enabled());
    EXPECT_FALSE(form.vclBtnSave.enabled());
    EXPECT_EQ(g_ParameterChanged, 0);

    password.answer = true;
    form.vclBtnEdit.userClick();
    EXPECT_TRUE(form.vclPageCTLParameter.enabled());
    EXPECT_TRUE(form.vclBtnSave.enabled());
    EXPECT_TRUE(form.vclBtnSaveas.enabled());
    // Unlocking marks the settings changed but not saved.
    EXPECT_EQ(g_ParameterChanged, 1);
    EXPECT_EQ(g_ParameterSaved, 0);

    // Without a password service the window stays locked.
    form.SetPasswordService(nullptr);
    // With no service, the click locks the pages again, even though the previous click had
    // unlocked them.
    form.vclBtnEdit.userClick();
    EXPECT_FALSE(form.vclPageCTLParameter.enabled());
}

TEST_F(FormParameterTest, AutoMachineRadioGroupDrivesTheMenu)
{
    FakeMenu menu(form);
    form.SetAutoMachineMenu(&menu);

    // With the settings not marked changed, selecting an item leaves the menu untouched.
    form.vclRdGAutoMachine.userSelect(1);  // settings not marked changed: nothing
    EXPECT_TRUE(menu.calls.empty());

    g_ParameterChanged = 1;
    form.vclRdGAutoMachine.userSelect(2);
    EXPECT_TRUE(menu.tcpip);
    EXPECT_FALSE(menu.serial);
    form.vclRdGAutoMachine.userSelect(1);
    EXPECT_TRUE(menu.serial);
    EXPECT_FALSE(menu.tcpip);
    menu.calls.clear();
    // Before this, serial is on. Selecting 0 sets both items checked and then clicks each one. The
    // serial click turns serial off while tcpip is still on; the tcpip click turns tcpip off,
    // finds serial off too, and sets index 0.
    form.vclRdGAutoMachine.userSelect(0);
    EXPECT_FALSE(menu.serial);
    EXPECT_FALSE(menu.tcpip);
    EXPECT_EQ(form.vclRdGAutoMachine.itemIndex(), 0);
    EXPECT_EQ(menu.calls, (std::vector<std::string>{"serial on", "tcpip on", "serial click", "tcpip click"}));
}

TEST_F(FormParameterTest, QCBoxesExcludeEachOther)
{
    form.vclcbxQC.setChecked(true);
    // With QC on, its check boxes can be used; the used-size boxes exclude each other.
    form.vclChkUseMB.userClick();
    EXPECT_TRUE(form.vcledtChkMB.enabled());
    form.vclcbxCheckUsedSize.userClick();
    EXPECT_FALSE(form.vclChkUseMB.checked());
    EXPECT_FALSE(form.vcledtChkMB.enabled());
    EXPECT_TRUE(form.vcledtCheckUsedKB.enabled());

    form.chkCompareFile.userClick();
    EXPECT_TRUE(form.edSrcPath.enabled());
    EXPECT_TRUE(form.btSrcPath.enabled());
    // File compare and read/write compare exclude each other; read/write compare enables the
    // percentage track bar.
    form.vclChkRWQCompare.userClick();
    EXPECT_FALSE(form.chkCompareFile.checked());
    EXPECT_FALSE(form.edSrcPath.enabled());
    EXPECT_FALSE(form.btSrcPath.enabled());
    EXPECT_TRUE(form.vclTKRWPercentage.enabled());
    form.chkCompareFile.userClick();
    EXPECT_FALSE(form.vclChkRWQCompare.checked());

    // The IMG compare needs the file compare; clearing the file compare clears it.
    form.chkCompareIMGFile.userClick();
    EXPECT_TRUE(form.chkCompareFile.checked());
    form.chkCompareFile.userClick();
    EXPECT_FALSE(form.chkCompareIMGFile.checked());

    form.vclTKRWPercentage.setPosition(30);
    // The label shows the track bar position followed by " %".
    EXPECT_EQ(form.vclQCRWLabel.caption(), "30 %");
    form.vclTKRWPercentage.setPosition(0);
    EXPECT_EQ(form.vclQCRWLabel.caption(), "0 %");
}

TEST_F(FormParameterTest, UpdateQCEditStatesFollowsTheBoxes)
{
    form.vclcbxCheckVID.setChecked(true);
    // Both used-size boxes set, as a settings file can hold them.
    const auto usedMB = std::exchange(form.vclChkUseMB.OnClick, nullptr);
    form.vclChkUseMB.setChecked(true);
    form.vclChkUseMB.OnClick = usedMB;
    form.vclcbxCheckUsedSize.setChecked(true);
    form.vclEdtQCVID.setEnabled(false);
    form.vclEdtQCInqVendor.setEnabled(true);
    // UpdateQCEditStates settles the clash in favour of the used-size box and enables each QC edit
    // to match its box.
    form.UpdateQCEditStates();
    EXPECT_TRUE(form.vclEdtQCVID.enabled());
    EXPECT_TRUE(form.vclcbxCheckUsedSize.checked());
    EXPECT_FALSE(form.vclChkUseMB.checked());
    EXPECT_TRUE(form.vclEdtQCInqVendor.enabled());  // not one of the boxes it runs
    // The PID box was never ticked, so its edit is disabled.
    EXPECT_FALSE(form.vclEdtQCPID.enabled());
}

TEST_F(FormParameterTest, SourcePathDialog)
{
    dialogs.answerFile(std::nullopt);
    form.edSrcPath.setText("/keep");
    form.vclcbxQC.setChecked(true);
    form.chkCompareFile.setChecked(true);
    // A cancelled folder choice keeps the earlier path.
    form.btSrcPath.userClick();
    EXPECT_EQ(form.edSrcPath.text(), "/keep");
    dialogs.answerFile("/data/golden");
    form.btSrcPath.userClick();
    EXPECT_EQ(form.edSrcPath.text(), "/data/golden");
    ASSERT_EQ(dialogs.shown().size(), 2u);
    // The source path is picked as a folder, not a file.
    EXPECT_EQ(dialogs.shown()[0].file.kind, gwf::FileDialogKind::Folder);
}

TEST_F(FormParameterTest, RDPresets)
{
    auto text = [&](const char* name) { return form.find<gwf::Edit>(name)->text(); };
    // Turning RD on enables its group and ticks the bCodeRegg box.
    form.vclcbxRD.userClick();
    EXPECT_TRUE(form.vclgbxRD.enabled());
    EXPECT_TRUE(form.vclcbxbCodeRegg.checked());

    // A preset fills the ignore masks, the system block address, the flag edit and the jump page,
    // and ticks both modify boxes.
    form.RadioButton[7]->userClick();  // "8K -1"
    EXPECT_EQ(text("vcledtsCode0_Ignore"), "00001000");
    EXPECT_EQ(text("vcledtsCode1_Ignore"), "00000000");
    EXPECT_EQ(text("vcledtSafeInfo0_Ignore"), "00000000");
    EXPECT_EQ(text("vcledtSafeInfo1_Ignore"), "00001000");
    EXPECT_EQ(form.vclcbxAddrSysBlk[1]->text(), "0x0001F800");
    EXPECT_EQ(text("vcledtLNFlag1"), "00000010");
    EXPECT_TRUE(form.vclcbxModifySysBlk[0]->checked());
    EXPECT_TRUE(form.vclcbxModifySysBlk[1]->checked());
    EXPECT_EQ(form.vcledtJumpSlcPage.text(), "0");

    form.RadioButton[12]->userClick();  // "16K-2"
    EXPECT_EQ(text("vcledtsCode1_Ignore"), "00008000");
    EXPECT_EQ(form.vclcbxAddrSysBlk[1]->text(), "0x00012D00");
    EXPECT_EQ(form.vcledtJumpSlcPage.text(), "5");

    // "default" resets the masks, modify boxes, flag and jump page, but leaves system block
    // address 1 at the previous preset's value.
    form.RadioButton[0]->userClick();  // "default"
    for (const char* name : {"vcledtsCode0_Ignore", "vcledtsCode1_Ignore", "vcledtSafeInfo0_Ignore",
                             "vcledtSafeInfo1_Ignore"})
        EXPECT_EQ(text(name), "FFFFFFFF") << name;
    EXPECT_FALSE(form.vclcbxModifySysBlk[0]->checked());
    EXPECT_FALSE(form.vclcbxModifySysBlk[1]->checked());
    EXPECT_EQ(form.vcledtJumpSlcPage.text(), "0");
    EXPECT_EQ(form.vclcbxAddrSysBlk[1]->text(), "0x00012D00");
    EXPECT_EQ(text("vcledtLNFlag1"), "00000000");

    // Turning RD off disables the group, unticks bCodeRegg and ticks the function test box.
    form.vclcbxRD.userClick();
    EXPECT_FALSE(form.vclgbxRD.enabled());
    EXPECT_FALSE(form.vclcbxbCodeRegg.checked());
    EXPECT_TRUE(form.vclcbxFunctionTest.checked());
}

TEST_F(FormParameterTest, SpecialRDOptionBoxesExcludeEachOther)
{
    form.vclRDEraseBlockCheckBox.userClick();
    // A ticked special RD box is shown in bold, and loses the bold when another one takes over.
    EXPECT_TRUE(form.vclRDEraseBlockCheckBox.font().bold);
    form.vclRDUpdateSCodeCheckBox.userClick();
    EXPECT_FALSE(form.vclRDEraseBlockCheckBox.checked());
    EXPECT_FALSE(form.vclRDEraseBlockCheckBox.font().bold);
    form.vclRDEraseBlockCheckBox.userClick();
    EXPECT_FALSE(form.vclRDUpdateSCodeCheckBox.checked());
}

TEST_F(FormParameterTest, UpgradeBoxesGovernManufactureControls)
{
    form.vclChkUPDataVID.setChecked(true);
    // Unticking VID upgrade disables the VID and bcdDevice edits.
    form.vclChkUPDataVID.setChecked(false);
    EXPECT_FALSE(form.vclVIDEdit.enabled());
    EXPECT_FALSE(form.vclbcdDeviceEdit.enabled());
    // Scan flash enables both the scan button and the load-code button.
    form.vclChkScanFlash.setChecked(true);
    EXPECT_TRUE(form.vclBtnScanFlash.enabled());
    EXPECT_TRUE(form.vclBtnLoadCode.enabled());
}

TEST_F(FormParameterTest, RunSnapshotCarriesWindowValues)
{
    // The snapshot takes its parameters from the applied set, not from the working set.
    form.stParameterApplied.strVID = "1234";
    form.vclcbxQC.setChecked(true);
    form.vclcbxCheckVID.setChecked(true);
    form.vclEdtQCVID.setText("ABCD");
    form.vclCbDiskType.userSelect(1);
    form.vclTKRWPercentage.setPosition(40);
    form.stParameterWork.u32UpgradeSizeHigh = 4096;
    // Existing comment covers it.
    form.vclCbFlashList.OnChange = nullptr;   // no code bank here: only the shown text matters
    form.vclCbFlashList.addItem("SIM-M8K-1CE");
    form.vclCbFlashList.setItemIndex(form.vclCbFlashList.indexOf("SIM-M8K-1CE"));
    // The snapshot copies the window's values at the moment it is taken. The format label, serial
    // mask and MBR shown below are the fresh window's design values.
    const stRunSnapshot snap = form.TakeRunSnapshot();
    EXPECT_EQ(snap.strFlashListText, "SIM-M8K-1CE");
    EXPECT_EQ(snap.stParameter.strVID, "1234");
    EXPECT_TRUE(snap.bQCEnable);
    EXPECT_TRUE(snap.stQCWindow.bCheckVID);
    EXPECT_EQ(snap.stQCWindow.strVID, "ABCD");
    EXPECT_EQ(snap.stQCWindow.iRWPercentage, 40);
    EXPECT_EQ(snap.strDiskTypeText, "Fixed");
    EXPECT_EQ(snap.strFormatLabel, "QR6140EN");
    EXPECT_EQ(snap.strSNMask, std::string(24, '#'));
    EXPECT_TRUE(snap.bMBR);
    EXPECT_EQ(snap.u32UpgradeSizeHigh, 4096u);
}

class LanguageTest : public FormParameterTest {
protected:
    // The fixture writes its files under the build folder; the percentage global is reset because
    // it is shared by every test in the process.
    LanguageTest() : dir(fs::path(GW_BINARY_DIR) / "test_parameter_language")
    {
        fs::create_directories(dir);
        // The design percentage: a flash part chosen by an earlier test of the process leaves its own.
        g_DefaultPercentageText = "92.3";
    }
    fs::path write(const char* name, const std::string& content)
    {
        const fs::path p = dir / name;
        // Written in binary so the CRLF line endings stay exactly as given.
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    fs::path dir;
};

TEST_F(LanguageTest, CaptionsFromAFixtureFile)
{
    g_DefaultPercentageText = "95.50";
    const fs::path file = write("fixture.ini",
                                "[Parameter]\r\n"
                                "vclTabSHMP=Fertigung\r\n"
                                "vclcbxMP=MP-Ablauf\r\n"
                                "vclTabSHRD=RD-Modus\r\n"
                                "vclRbtnDefault=Vorgabe --- (92.3%)\r\n"
                                "vclCbErase=ignored\r\n"
                                "[Other]\r\nvclBtnSave=Nope\r\n");
    form.vclBtnSave.setCaption("Speichern");
    // Only keys in the [Parameter] section are applied, so Save's key under [Other] has no effect.
    ApplyLanguageParameter(form, file);
    EXPECT_EQ(form.vclTabSHMP.caption(), "Fertigung");
    EXPECT_EQ(form.vclcbxMP.caption(), "MP-Ablauf");
    EXPECT_EQ(form.vclTabSHRD.caption(), "RD-Modus");   // a hidden page's caption too
    // A caption whose key is missing goes back to its English design text, even after being
    // changed in code.
    EXPECT_EQ(form.vclBtnSave.caption(), "Save");       // missing key: English
    EXPECT_EQ(form.vclLabelTotalMBSize1.caption(), "Total Size (MB)");
    // The percentage inside the translated text is swapped for the current global, 95.50, not the
    // file's 92.3.
    EXPECT_EQ(form.vclRbtnDefault.caption(), "Vorgabe --- (95.50%)");
    EXPECT_EQ(form.vclCbErase.items()[0], "Full Erase (Erase Good)");  // items are not captions

    // An empty section resets every caption to English.
    ApplyLanguageParameter(form, write("empty.ini", "[Parameter]\n"));
    EXPECT_EQ(form.vclTabSHMP.caption(), "Manufacture");
    EXPECT_EQ(form.vclRbtnDefault.caption(), "Default --- (95.50%)");

    // A missing file changes nothing.
    form.vclcbxMP.setCaption("as before");
    // A file that cannot be read leaves all captions as they are.
    ApplyLanguageParameter(form, dir / "missing.ini");
    EXPECT_EQ(form.vclcbxMP.caption(), "as before");
    EXPECT_EQ(form.vclRbtnDefault.caption(), "Default --- (95.50%)");
    // Puts the global back for later tests.
    g_DefaultPercentageText = "92.3";
}

TEST_F(LanguageTest, DefaultPercentageIsHeldAsANumber)
{
    // The fresh window holds the design percentage 92.3 as a double.
    EXPECT_DOUBLE_EQ(form.dblDefaultPercentage, 92.3);
    // The number is stored, and its text, as given, goes into the caption.
    form.SetDefaultPercentage(95.5, "95.50");
    EXPECT_EQ(form.vclRbtnDefault.caption(), "Default --- (95.50%)");
    // A language whose text still carries a percentage changes neither the number nor doubles the caption.
    ApplyLanguageParameter(form, write("legacy.ini", "[Parameter]\nvclRbtnDefault=Default --- (92.3%)\n"));
    EXPECT_EQ(form.vclRbtnDefault.caption(), "Default --- (95.50%)");
    EXPECT_DOUBLE_EQ(form.dblDefaultPercentage, 95.5);
    form.SetDefaultPercentage(93.0, "93");
    EXPECT_EQ(form.vclRbtnDefault.caption(), "Default --- (93%)");
    form.SetDefaultPercentage(92.3, "92.3");
}

TEST_F(LanguageTest, ShippedEnglishFileGivesTheDesignCaptions)
{
    // Reads the English language file that ships in the source tree.
    ApplyLanguageParameter(form, fs::path(GW_SOURCE_DIR) / "station/Configuration Files/Lang/ENG.ini");
    EXPECT_EQ(form.vclIniFilePathLabel.caption(), "Path : ");
    EXPECT_EQ(form.vclRbtnDefault.caption(), "Default --- (92.3%)");
    EXPECT_EQ(form.vclcbxRD.caption(), "RD Eable");
    // Every key in g_ParameterCaptionKeys must name a component that exists.
    for (const CaptionKey& key : g_ParameterCaptionKeys)
        EXPECT_NE(form.findComponent(key.name), nullptr) << key.name;
}
