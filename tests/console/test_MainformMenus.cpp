/*
 * Tests the main form's smaller controls. These are the delay-time edit that feeds g_DelayTime,
 * the Space key as a shortcut for Start, SetUIState's enabling and hiding of controls, and the two
 * auto-machine menu items, which stay exclusive and are linked both ways with the parameter
 * window's radio group. It also covers the handlers behind the auto-scan, auto-uninstall, Erase
 * Count Tool, Inf Update and Setup items. The tests drive time through clock and
 * app.processMessages, and answer message boxes and modal windows through dialogs, so the handlers
 * run without a user.
 */
#include "ConsoleFixture.h"

TEST_F(ConsoleTest, DelayEditKeepsAWholeNumberWithinSixteenBits)
{
    TvclMainForm& f = Make();
    struct Case {
        const char* typed;
        const char* shown;
        std::uint16_t delay;
    };
    // Leading zeros are dropped and empty text becomes 0. Numbers above 65535, including one too
    // long for any integer type, show and store 65535. Text that is not all digits, such as "12ab"
    // or "x", also gives 65535.
    const Case cases[] = {{"007", "7", 7}, {"", "0", 0}, {"70000", "65535", 65535}, {"12", "12", 12},
                          {"99999999999999999999", "65535", 65535}, {"12ab", "65535", 65535}, {"x", "65535", 65535}};
    for (const Case& c : cases) {
        f.vcledtDelayTime.userSetText(c.typed);
        EXPECT_EQ(f.vcledtDelayTime.text(), c.shown) << c.typed;
        EXPECT_EQ(g_DelayTime, c.delay) << c.typed;
    }
    // Typing: digits and Backspace only; Enter moves on.
    f.vcledtDelayTime.userSetText("");
    // Typing keeps only digits, so "4a-2 " leaves "42".
    f.vcledtDelayTime.userType("4a-2 ");
    EXPECT_EQ(f.vcledtDelayTime.text(), "42");
    // Backspace is passed on (8 is returned) and deletes a digit. Enter is swallowed (0 is
    // returned) and stores the current text, so g_DelayTime becomes 4.
    EXPECT_EQ(f.vcledtDelayTime.userKey(8), 8);
    EXPECT_EQ(f.vcledtDelayTime.text(), "4");
    EXPECT_EQ(f.vcledtDelayTime.userKey(13), 0);
    EXPECT_EQ(g_DelayTime, 4);
}

TEST_F(ConsoleTest, SpaceRunsStartOnlyWhileTickedAndStartIsEnabled)
{
    TvclMainForm& f = Make();
    int starts = 0, scans = 0;
    f.vclBtnStart.OnClick = [&](gwf::Component*) { ++starts; };
    f.vclBtnScan.OnClick = [&](gwf::Component*) { ++scans; };

    EXPECT_FALSE(f.previewKey("Space"));   // unticked: the focused control keeps the key
    // Ticking the box moves focus to Start. Focus then moves to Scan to show Space still runs
    // Start, not the focused button.
    f.vclChkSpaceStar.setChecked(true);
    EXPECT_TRUE(f.vclBtnStart.focused());
    f.vclBtnScan.setFocus();
    EXPECT_TRUE(f.previewKey("Space"));
    EXPECT_EQ(starts, 1);
    f.SetUIState(uiScanning);   // Start disabled: the key is taken and nothing runs
    EXPECT_TRUE(f.previewKey("Space"));
    EXPECT_EQ(starts, 1);
    f.SetUIState(uiScanFinished);
    // Only Space is taken, and the parameter window does not take it at all, so neither button has
    // been run by these keys.
    EXPECT_FALSE(f.previewKey("Ctrl+S"));
    EXPECT_FALSE(f.vclFormParameter->previewKey("Space"));
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(scans, 0);
}

TEST_F(ConsoleTest, UIStatesEnableAndDisableTheirControls)
{
    TvclMainForm& f = Make();
    EXPECT_FALSE(f.vclBtnStop.visible());
    // Scanning disables scan, device selection, Start, Setup and the delay edit, but leaves Reset
    // enabled.
    f.SetUIState(uiScanning);
    for (gwf::Component* c : std::initializer_list<gwf::Component*>{&f.vclBtnScan, &f.vclDevice, &f.vclBtnStart,
                                                                    &f.vclBtnSetup, &f.vcledtDelayTime})
        EXPECT_FALSE(c->enabled()) << c->name();
    EXPECT_TRUE(f.vclbtnReset.enabled());
    // Running shows Stop and also disables Reset and the parameter window's load-code button.
    f.SetUIState(uiRunning);
    EXPECT_TRUE(f.vclBtnStop.visible());
    EXPECT_FALSE(f.vclbtnReset.enabled());
    EXPECT_FALSE(f.vclFormParameter->vclBtnLoadCode.enabled());
    EXPECT_FALSE(f.vclBtnStart.enabled());   // only scan finished enables Start
    f.SetUIState(uiIdle);
    EXPECT_TRUE(f.vclFormParameter->vclBtnLoadCode.enabled());
    EXPECT_FALSE(f.vclBtnStart.enabled());
    EXPECT_FALSE(f.vclBtnStop.visible());
    f.SetUIState(uiRunning);
    f.SetUIState(uiScanFinished);
    EXPECT_FALSE(f.vclBtnStop.visible());
    for (gwf::Component* c : std::initializer_list<gwf::Component*>{&f.vclBtnScan, &f.vclDevice, &f.vclBtnStart,
                                                                    &f.vclBtnSetup, &f.vclbtnReset, &f.vcledtDelayTime})
        EXPECT_TRUE(c->enabled()) << c->name();
    // An unknown state leaves Start as the scan-finished state set it.
    f.SetUIState(7);
    EXPECT_TRUE(f.vclBtnStart.enabled());
}

TEST_F(ConsoleTest, AutoMachineItemsStayExclusiveAndDriveTheRadioGroup)
{
    TvclMainForm& f = Make();
    gwf::RadioGroup& radio = f.vclFormParameter->vclRdGAutoMachine;
    struct Step {
        gwf::MenuItem* item;
        bool serial, tcp;
        int mode;
    };
    // Clicking an unticked item ticks it and unticks the other, giving mode 1 for serial and 2 for
    // TCP/IP. Clicking the ticked item again unticks it and gives mode 0. The delay edit is shown
    // only in serial mode.
    const Step steps[] = {{&f.vclMItemSerialPort, true, false, 1}, {&f.vclMItemTCPIP, false, true, 2},
                          {&f.vclMItemSerialPort, true, false, 1}, {&f.vclMItemSerialPort, false, false, 0},
                          {&f.vclMItemTCPIP, false, true, 2},      {&f.vclMItemTCPIP, false, false, 0}};
    // The results must be the same whether or not the settings are unlocked.
    for (int changed : {0, 1}) {   // settings locked, and unlocked for editing
        g_ParameterChanged = static_cast<std::uint8_t>(changed);
        for (const Step& s : steps) {
            s.item->click();
            EXPECT_EQ(f.vclMItemSerialPort.checked(), s.serial) << s.item->name() << changed;
            EXPECT_EQ(f.vclMItemTCPIP.checked(), s.tcp) << s.item->name() << changed;
            EXPECT_EQ(g_AutoMachineMode, s.mode) << s.item->name() << changed;
            EXPECT_EQ(radio.itemIndex(), s.mode) << s.item->name() << changed;
            EXPECT_EQ(f.vcledtDelayTime.visible(), s.serial);
        }
    }
    // The parameter window's radio group drives the menu back while the settings are unlocked.
    g_ParameterChanged = 1;
    // Each radio index ticks the matching item, or neither for 0, and sets g_AutoMachineMode to
    // the index.
    for (int index : {2, 1, 0, 1}) {
        radio.setItemIndex(index);
        EXPECT_EQ(f.vclMItemSerialPort.checked(), index == 1) << index;
        EXPECT_EQ(f.vclMItemTCPIP.checked(), index == 2) << index;
        EXPECT_EQ(g_AutoMachineMode, index) << index;
    }
}

TEST_F(ConsoleTest, SmallMenuHandlers)
{
    TvclMainForm& f = Make();
    int scans = 0;
    f.vclBtnScan.OnClick = [&](gwf::Component*) { ++scans; };
    f.vclAutoScanDevOFF.click();
    EXPECT_EQ(g_AutoScanDevice, 0);
    EXPECT_FALSE(f.vclAutoScanDevOn.checked());
    f.vclAutoScanDevOn.click();
    EXPECT_EQ(g_AutoScanDevice, 1);
    EXPECT_TRUE(f.vclAutoScanDevOn.checked());
    EXPECT_FALSE(f.vclAutoScanDevOFF.checked());
    // ON scans as the Scan button does: at the next tick of the device-change timer.
    EXPECT_FALSE(f.vclBtnScan.enabled());
    EXPECT_TRUE(f.DeviceChangeTimer.enabled());
    clock.advance(3000);
    app.processMessages();
    EXPECT_TRUE(f.vclBtnScan.enabled());
    EXPECT_FALSE(f.DeviceChangeTimer.enabled());

    // Ctrl+S runs the Scan button's handler.
    EXPECT_TRUE(f.handleShortCut("Ctrl+S"));
    EXPECT_EQ(scans, 1);
    f.vclAutoUnInstallDriver.click();
    EXPECT_TRUE(f.vclAutoUnInstallDriver.checked());
    f.vclAutoUnInstallDriver.click();
    EXPECT_FALSE(f.vclAutoUnInstallDriver.checked());
    // With auto uninstall ticked and then unticked again, Inf Update ends disabled.
    EXPECT_FALSE(f.vclInfUpdate.enabled());

    // Erase Count Tool: the window made at start-up stays hidden; the item shows a new one modally.
    ASSERT_NE(f.vclFormDebugTool, nullptr);
    EXPECT_FALSE(f.vclFormDebugTool->visible());
    const TvclFormDebugTool* atStartUp = f.vclFormDebugTool.get();
    EXPECT_TRUE(f.vclMenuItDebugTool.enabled());
    std::string shownTool;
    dialogs.answerModal([&](gwf::Form& w) {
        shownTool = w.name();
        return gwf::mrOk;
    });
    f.vclMenuItDebugTool.click();
    EXPECT_EQ(shownTool, "vclFormDebugTool");
    // Clicking the item replaces vclFormDebugTool with a new window, named "vclFormDebugTool", and
    // shows it modally.
    EXPECT_NE(f.vclFormDebugTool.get(), atStartUp);

    // Inf Update shows the driver-INF window modally at 250, 200 and frees it.
    bool shown = false;
    // The factory swaps in a plain form so the click doesn't build the real driver window.
    f.SetDriverInfWindowFactory([](TvclMainForm&) { return std::make_unique<gwf::Form>("vclFormTethwind", "Inf"); });
    dialogs.answerModal([&](gwf::Form& w) {
        // While the window is modal, vclFormTethwind points at it and it sits at 250, 200. Once it
        // closes the pointer is null again.
        shown = w.left() == 250 && w.top() == 200 && vclMainForm->vclFormTethwind == &w;
        return gwf::mrOk;
    });
    f.vclInfUpdate.click();
    EXPECT_TRUE(shown);
    EXPECT_EQ(f.vclFormTethwind, nullptr);

    // Setup locks the parameter window for viewing and shows it modally on its first page.
    f.vclFormParameter->vclPageCTLParameter.setActivePageIndex(1);
    dialogs.answerModal([&](gwf::Form& w) {
        auto& p = static_cast<TvclFormParameter&>(w);
        // The page control and both save buttons must be disabled while the window is shown.
        shown = !p.vclPageCTLParameter.enabled() && !p.vclBtnSave.enabled() && !p.vclBtnSaveas.enabled() &&
                p.vclPageCTLParameter.activePageIndex() == 0;
        return gwf::mrOk;
    });
    shown = false;
    EXPECT_TRUE(f.handleShortCut("Ctrl+A"));
    EXPECT_TRUE(shown);
}
