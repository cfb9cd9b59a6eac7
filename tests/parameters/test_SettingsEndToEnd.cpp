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
                                    "\nFlashID=SIM-T8K-4CE\nFormatEnable=1\nRWEnable=1\n[UserDef]\nLogEnable=1\n");
    TvclFormParameter& f = MakeForm();
    EXPECT_TRUE(Messages().empty()) << (Messages().empty() ? "" : Messages()[0]);
    EXPECT_EQ(f.u8ParameterStatus, 1);
    EXPECT_EQ(f.u8CodeFileLoaded, 1);
    EXPECT_EQ(f.vclCbFlashList.text(), "SIM-T8K-4CE");
    EXPECT_EQ(f.u8ProcessType, 1);
    EXPECT_EQ(f.u16FlashCECnt, 4);
    const stUIParameterMP& applied = f.stParameterApplied;
    EXPECT_EQ(applied.strFlashID, "SIM-T8K-4CE");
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
                            gw::sim::kSampleBankFileName + "\nFlashID=SIM-T8K-4CE\n";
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

// A recipe written on a Windows station names its bank by a full Windows path: the bank is found by
// its file name in "Configuration Files/Cfile", whatever the letter case.
TEST_F(SettingsTest, AWindowsCodePathFindsItsBankInCfile)
{
    SetPartHooksFactory({});
    std::string lower = gw::sim::kSampleBankFileName;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    gw::sim::SampleCodeBank().WriteFile((CodeFileFolder() / lower).string());
    WriteText(DefaultIniPath(), std::string("[Tag]\r\nINITag=QuorinINI\r\n[StandardSetting]\r\n"
                                            "CodePath=C:\\QRMP\\Configuration Files\\Cfile\\") +
                                    gw::sim::kSampleBankFileName + "\r\nFlashID=SIM-T8K-4CE\r\n");
    TvclFormParameter& f = MakeForm();
    EXPECT_TRUE(Messages().empty()) << (Messages().empty() ? "" : Messages()[0]);
    EXPECT_EQ(f.u8CodeFileLoaded, 1);
    EXPECT_EQ(f.vclCbFlashList.text(), "SIM-T8K-4CE");
    EXPECT_EQ(f.u8ParameterStatus, 1);
    EXPECT_EQ(f.stParameterApplied.strFlashID, "SIM-T8K-4CE");
    EXPECT_EQ(f.CodeFilePath(), (CodeFileFolder() / lower).string());
}

// A bank that is nowhere on the station: the rest of the recipe loads, one message names the bank,
// and nothing is applied until the operator chooses a bank.
TEST_F(SettingsTest, AMissingBankLoadsTheRestAndKeepsTheSetInvalid)
{
    SetPartHooksFactory({});
    const fs::path bank = CodeFileFolder() / gw::sim::kSampleBankFileName;
    gw::sim::SampleCodeBank().WriteFile(bank.string());
    fs::create_directories(CodeFileFolder() / "Folder.bin");
    const struct {
        const char* codePath;
        const char* says;
    } cases[] = {
        {"C:\\QRMP\\Configuration Files\\Cfile\\Nowhere.bin", "Nowhere.bin' names a code bank that is not on this station"},
        {"Folder.bin", "Folder.bin' names a folder, not a code bank file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codePath);
        WriteText(DefaultIniPath(), std::string("[Tag]\nINITag=QuorinINI\n[ManufactureSetting]\nVID=2222\n"
                                                "VendorName=Acme\n[StandardSetting]\nCodePath=") +
                                        c.codePath + "\nFlashID=SIM-T8K-4CE\n");
        dialogs.clear();
        TvclFormParameter& f = MakeForm();
        ASSERT_EQ(Messages().size(), 1u) << ::testing::PrintToString(Messages());
        EXPECT_NE(Messages()[0].find(c.says), std::string::npos) << Messages()[0];
        EXPECT_EQ(f.vclIniFilePathEdit.text(), DefaultIniPath().string());   // loaded, not refused
        EXPECT_EQ(f.vclVIDEdit.text(), "2222");
        EXPECT_EQ(f.vclVendorStringEdit.text(), "Acme");
        EXPECT_EQ(f.u8ParameterStatus, 0);
        EXPECT_EQ(f.stParameterApplied.strVID, "0000");   // nothing applied
        f.GetParameterFromUI();
        EXPECT_EQ(f.u8ParameterStatus, 0);   // still invalid at the next collection

        // The operator chooses the bank: the set can be applied again.
        dialogs.answerFile(bank.string());
        f.vclBtnLoadCodeClick(&f.vclBtnLoadCode);
        f.vclCbFlashList.setText("SIM-T8K-4CE");
        ASSERT_TRUE(f.GetParameterFromUI());
        EXPECT_EQ(f.u8ParameterStatus, 1);
        EXPECT_TRUE(f.CopyParameter());
        EXPECT_EQ(f.stParameterApplied.strVID, "2222");
        form.reset();
    }
}
