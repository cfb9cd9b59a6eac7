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
