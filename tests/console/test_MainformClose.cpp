#include "ConsoleFixture.h"

TEST_F(ConsoleTest, CloseIsRefusedWithoutAQuestionWhileTheStationWorks)
{
    TvclMainForm& f = Make();
    TvclFormUFDDut& panel = f.vclDevicePanel.create<TvclFormUFDDut>("Dut5", nullptr, &f.vclSGDevInfo);
    f.DutPanel[5] = &panel;
    const std::function<void(bool)> busy[] = {
        [](bool on) { g_Running = on; },
        [&](bool on) { f.b1Scanning = on; },
        [&](bool on) { panel.b1Running.store(on); },   // a card-information run sets neither flag
    };
    for (const auto& set : busy) {
        set(true);
        EXPECT_FALSE(f.close());
        set(false);
    }
    EXPECT_TRUE(dialogs.shown().empty());
    EXPECT_FALSE(app.terminated());
    EXPECT_EQ(g_Closing, 0);
}

TEST_F(ConsoleTest, CloseAsksInTheLanguageAndCancelKeepsTheWindow)
{
    TvclMainForm& f = Make();
    const std::pair<std::uint8_t, const char*> questions[] = {
        {0, "Exit This Program ?"}, {1, "是否離開程序 ?"}, {2, "是否离开程序 ?"}, {7, "Exit This Program ?"}};
    // Shown first: showing applies the stored configuration (its language and driver install).
    f.show();
    for (const auto& [language, text] : questions) {
        g_Language = language;
        dialogs.clear();
        dialogs.answerMessage(gwf::mrCancel);
        calls.clear();
        f.show();
        EXPECT_FALSE(f.close());
        ASSERT_EQ(dialogs.shown().size(), 1u);
        EXPECT_EQ(dialogs.shown()[0].text, text);
        EXPECT_EQ(dialogs.shown()[0].caption, "Vevedor");
        EXPECT_EQ(dialogs.shown()[0].buttons, gwf::mbOKCancel);
        EXPECT_EQ(g_Closing, 0);
        EXPECT_TRUE(f.visible());
        EXPECT_TRUE(calls.empty());
    }
    g_Language = 0;
    // Cancel leaves the Space start working.
    f.vclChkSpaceStar.setChecked(true);
    EXPECT_TRUE(f.previewKey("Space"));
}

TEST_F(ConsoleTest, ConfirmedCloseReleasesTheSystemSettingsInOrder)
{
    TvclMainForm& f = Make(/*vendorInstalled=*/true);
    f.vclAutoUnInstallDriver.setChecked(true);
    calls.clear();
    dialogs.answerMessage(gwf::mrOk);
    const uint64_t sleptBefore = clock.totalSleptMs();
    EXPECT_TRUE(f.close());
    const std::vector<std::string> expected = {"IsFilterDriverMode", "IsFilterDriverMode", "UninstallVendorDriver",
                                               "SetSelectiveSuspend(0)"};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(g_Closing, 1);
    EXPECT_EQ(g_UseVendorDriver, 0);
    // Saved ticked, so the next start installs again.
    EXPECT_TRUE(f.vclInstallDriver.checked());
    EXPECT_TRUE(f.vclAutoUnInstallDriver.checked());
    EXPECT_GE(clock.totalSleptMs() - sleptBefore, 2000u);
    EXPECT_TRUE(app.terminated());
    EXPECT_FALSE(f.visible());
}

TEST_F(ConsoleTest, ASignalClosesWithoutAQuestionOnceTheRunHasEnded)
{
    TvclMainForm& f = Make();
    f.show();
    g_Running = 1;
    f.CloseBySignal();
    EXPECT_EQ(g_StopRequest.load(), 1);
    EXPECT_FALSE(app.terminated());
    clock.advance(1000);
    app.processMessages();
    EXPECT_FALSE(app.terminated());
    g_Running = 0;
    clock.advance(250);
    app.processMessages();
    EXPECT_TRUE(app.terminated());
    EXPECT_EQ(g_Closing, 1);
    EXPECT_TRUE(dialogs.shown().empty());
    EXPECT_EQ(calls.back(), "SetSelectiveSuspend(0)");
}

// A signal's close that waits for a run keeps Configuration.ini's values current, layout changes
// made meanwhile included: the time limit's end writes them. A close that wrote the file leaves
// nothing for it to write.
TEST_F(ConsoleTest, ASignalsCloseKeepsTheSettingsForTheTimeLimitsEnd)
{
    TvclMainForm& f = Make();
    f.show();
    const fs::path config = folder / "Configuration Files" / "Configuration.ini";
    const auto layout = [&] { return gw::ini::IniFile(config).ReadInteger("Configuration", "DutLayout", -1); };
    f.vclDutLayoutType1.click();
    g_Running = 1;
    f.CloseBySignal();
    f.vclDutLayoutType3.click();
    clock.advance(250);
    app.processMessages();
    EXPECT_NE(layout(), 2);
    ASSERT_TRUE(ConfigurationSnapshot::Station().WriteKept(std::chrono::seconds(1)));
    EXPECT_EQ(layout(), 2);

    f.vclDutLayoutType2.click();
    g_Running = 0;
    clock.advance(250);
    app.processMessages();
    ASSERT_TRUE(app.terminated());
    EXPECT_EQ(layout(), 1);
    fs::remove(config);
    EXPECT_TRUE(ConfigurationSnapshot::Station().WriteKept(std::chrono::seconds(1)));
    EXPECT_FALSE(fs::exists(config));
}
