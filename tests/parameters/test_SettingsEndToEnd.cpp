#include "SettingsFixture.h"

#include "platform/sim/SampleCodeBank.h"

// The window's own flash-part routines with the simulated station's code bank: a settings INI that
// names the bank and a part starts the window with a valid, applied set, and survives a save.
TEST_F(SettingsTest, StartsWithTheNamedBankAndPartAndSavesTheSameSet)
{
    SetPartHooksFactory({});
    gw::sim::SampleCodeBank().WriteFile((CodeFileFolder() / gw::sim::kSampleBankFileName).string());
    WriteText(DefaultIniPath(), std::string("[Tag]\nINITag=QuorinINI\n[ManufactureSetting]\nMPEnable=1\n"
                                            "[StandardSetting]\nCodePath=") +
                                    gw::sim::kSampleBankFileName +
                                    "\nFlashID=SIM-T16K-4CE\nFormatEnable=1\nRWEnable=1\n[UserDef]\nLogEnable=1\n");
    TvclFormParameter& f = MakeForm();
    EXPECT_TRUE(Messages().empty()) << (Messages().empty() ? "" : Messages()[0]);
    EXPECT_EQ(f.u8ParameterStatus, 1);
    EXPECT_EQ(f.u8CodeFileLoaded, 1);
    EXPECT_EQ(f.vclCbFlashList.text(), "SIM-T16K-4CE");
    EXPECT_EQ(f.u8ProcessType, 1);
    EXPECT_EQ(f.u16FlashCECnt, 4);
    const stUIParameterMP& applied = f.stParameterApplied;
    EXPECT_EQ(applied.strFlashID, "SIM-T16K-4CE");
    EXPECT_EQ(applied.vecFlowAction, tstDefaultEX3eD3ActionFlow().vecFlowAction);
    EXPECT_EQ(std::string(applied.szFWVersion.data()), gw::sim::kSampleBankFileName);
    ASSERT_TRUE(f.stRunApplied.spFlashPart);
    EXPECT_EQ(f.stRunApplied.stParameter, applied);

    const stUIParameterMP saved = applied;
    f.vclIniFilePathEdit.setText(DefaultIniPath().string());
    ASSERT_TRUE(f.SaveParameterIni(DefaultIniPath().string()));
    EXPECT_EQ(gw::ini::IniFile(DefaultIniPath()).ReadString("UserDef", "LogEnable", ""), "1");
    form.reset();
    TvclFormParameter& g = MakeForm();
    EXPECT_EQ(g.u8ParameterStatus, 1);
    EXPECT_EQ(g.stParameterApplied, saved);
}

// A load refills the flash list from the recipe's bank: the list's change handler runs for a
// selection only, never for the cleared list (which would drop the set's status and flash-ID text).
TEST_F(SettingsTest, LoadingTheBankRunsTheListHandlerOnlyForASelection)
{
    SetPartHooksFactory({});
    gw::sim::SampleCodeBank().WriteFile((CodeFileFolder() / gw::sim::kSampleBankFileName).string());
    const std::string ini = std::string("[Tag]\nINITag=QuorinINI\n[StandardSetting]\nCodePath=") +
                            gw::sim::kSampleBankFileName + "\nFlashID=SIM-T16K-4CE\n";
    WriteText(DefaultIniPath(), ini);
    WriteText(station.root / "second.ini", ini);
    TvclFormParameter& f = MakeForm();
    ASSERT_EQ(f.u8ParameterStatus, 1);
    std::vector<std::string> seen;
    auto handler = f.vclCbFlashList.OnChange;
    f.vclCbFlashList.OnChange = [&](gwf::Component* s) {
        seen.push_back(f.vclCbFlashList.text());
        handler(s);
    };
    ASSERT_TRUE(f.LoadParameterIni((station.root / "second.ini").string(), 1));
    for (const std::string& text : seen)
        EXPECT_FALSE(text.empty());
    EXPECT_EQ(f.u8ParameterStatus, 1);

    // The operator's own bank load keeps the set's status and shows the part's flash ID.
    seen.clear();
    ASSERT_TRUE(f.LoadCodeFile((CodeFileFolder() / gw::sim::kSampleBankFileName).string()));
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(f.u8ParameterStatus, 1);
    EXPECT_FALSE(f.strFlashIDText.empty());
}
