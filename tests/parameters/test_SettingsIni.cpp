/*
 * Drives the parameter form through loading and saving INI recipe files, then checks the written
 * keys, the form's controls, the shown messages and the applied parameter set. Each test builds a
 * form with MakeForm and writes INI text under the station folder. It then calls LoadParameterIni
 * or SaveParameterIni and reads results back with Key, ReadText, Messages or Shown. Globals such
 * as g_AutoMachineMode, g_TCPIPPortText, g_QCRecheckCount, g_ExternalSN and g_Language are state
 * the load and save share with the tests, so each test sets them before the call. Hooks in
 * partHooks stand in for code-bank loading, capacity calculation and the disk size percentage.
 */
#include "SettingsFixture.h"

#include <atomic>
#include <fstream>
#include <thread>

// Saves a recipe over an existing file from a form with most controls filled, then reloads it into
// a new form. The applied set after the reload must equal the one CopyParameter built after the
// save. The file's own comments, [UserDef] key and Foreign key must survive the save in place,
// with CR LF line ends.
TEST_F(SettingsTest, GoldenRoundTripKeepsForeignKeysAndGivesTheSameAppliedSet)
{
    const fs::path path = station.root / "recipe.ini";
    // The existing recipe opens with a comment and uses CR LF, so the check after the save can
    // demand that the saved text begins with the same comment and [Tag] lines byte for byte.
    WriteText(path, "; plant recipe, line 1\r\n[Tag]\r\nINITag=QuorinINI\r\n[UserDef]\r\nWaitRCount=55\r\n"
                    "[StandardSetting]\r\nFactoryCode=ABCDEFG\r\nForeign=keep me\r\n; a comment\r\n"
                    "[QCSetting]\r\nChkFATCnt=1\r\n");
    // The default INI has to be tagged, because the save records the recipe's file name under
    // [Path] INIFile in it.
    WriteText(DefaultIniPath(), kTagged);
    TvclFormParameter& f = MakeForm();
    // These globals are written into the recipe; they are zeroed before the reload, so seeing them
    // again proves they came from the file.
    g_QCRecheckCount = 1;
    g_AutoMachineMode = 2;
    g_TCPIPPortText = "7100";
    f.vclIniFilePathEdit.setText(path.string());
    f.vclVIDEdit.setText("1234");
    f.vclPIDEdit.setText("5678");
    f.vclbcdDeviceEdit.setText("0100");
    f.vclVendorStringEdit.setText("Acme");
    f.vclProductStringEdit.setText("Stick");
    f.vclInqVendorStringEdit.setText("AcmeQ");
    f.vclInqProductStringEdit.setText("StickQ");
    f.vclBeginSerialEdit.setText("000000000000000000000100");
    f.vclEndSerialEdit.setText("000000000000000000000FFF");
    f.vclCbErase.setItemIndex(2);
    f.vclCbDiskType.setItemIndex(1);
    f.vclReadWriteCompareCheckBox.setChecked(true);
    f.vclRbtnRWCmpSize.setChecked(true);
    f.vclReadWriteCompareEdit.setText("64");
    // Saved as RWPercentage 25: the file holds tenths of a percent, so 2.5 becomes 25.
    f.vclEdtRWCmpPercent.setText("2.5");
    f.vclFullRWCheckBox.setChecked(true);
    f.vclFormatCheckBox.setChecked(true);
    f.vclCbFormatType.setItemIndex(2);
    f.vclcbxMBR.setChecked(true);
    f.vcledtFormatLabel.setText("ACME");
    f.vclCbLEDIdle.setText("On");
    f.vclCbLEDRead.setText("2 Hz");
    f.vclCbLEDWrite.setText("1 Hz");
    f.vclRbtnPercentage.setChecked(true);
    // Saved under [DiskSize] Percentage as 93.5, while after the reload the up-down control shows
    // 935, its position counting tenths.
    f.vclEdCardSizePercent.setText("93.5");
    f.vclEdtQCVID.setText("AAAA");
    f.vcledtChkMB.setText("1.5");
    f.vclEdtSecurityVolume.setText("SECVOL");
    f.vclEdtSecurityDiskSize.setText("12");
    f.vclEdtPartition1Volume.setText("P1VOL");   // an empty one would load as the format label
    // Set in the work struct directly, as no control is filled for these.
    f.stParameterWork.stPartition1.DiskSize = 1234;
    f.stParameterWork.u32CardSize = 3000;
    ASSERT_TRUE(f.SaveParameterIni(path.string()));
    // CopyParameter turns the saved work values into stParameterApplied, whose copy is the
    // reference for the reload.
    ASSERT_TRUE(f.CopyParameter());
    const stUIParameterMP saved = f.stParameterApplied;

    const std::string text = ReadText(path);
    EXPECT_EQ(text.rfind("; plant recipe, line 1\r\n[Tag]\r\nINITag=QuorinINI\r\n", 0), 0u);
    EXPECT_NE(text.find("[UserDef]\r\nWaitRCount=55\r\n"), std::string::npos);
    EXPECT_NE(text.find("Foreign=keep me\r\n"), std::string::npos);
    EXPECT_NE(text.find("; a comment\r\n"), std::string::npos);
    EXPECT_EQ(Key(path, "StandardSetting", "FactoryCode"), "ABCDEFG");
    EXPECT_EQ(Key(path, "DiskSize", "Percentage"), "93.5");
    EXPECT_EQ(Key(path, "StandardSetting", "RWPercentage"), "25");
    EXPECT_EQ(Key(path, "TCPIP", "TCPIP_PORT"), "7100");
    EXPECT_EQ(Key(path, "Security", "PassWord"), "<none>");   // never in clear
    // The default INI keeps only the recipe's file name, not its full path.
    EXPECT_EQ(Key(DefaultIniPath(), "Path", "INIFile"), path.filename().string());

    // Clearing the globals and destroying the form keeps the reload from passing on state left by
    // the save.
    g_AutoMachineMode = 0;
    g_TCPIPPortText.clear();
    g_QCRecheckCount = 0;
    form.reset();
    TvclFormParameter& g = MakeForm();
    g.vclIniFilePathEdit.setText(path.string());
    ASSERT_TRUE(g.LoadParameterIni(path.string(), 1));
    EXPECT_EQ(g.u8ParameterStatus, 1);
    EXPECT_EQ(g.stParameterApplied, saved);
    EXPECT_EQ(g_AutoMachineMode, 2);
    EXPECT_EQ(g_TCPIPPortText, "7100");
    EXPECT_EQ(g_QCRecheckCount, 1);
    // The file keeps the seven-character FactoryCode, but the loaded field holds only its first
    // five characters.
    EXPECT_EQ(FieldText(g.szFactoryCode), "ABCDE");
    // 93.5 percent read back as position 935, tenths of a percent.
    EXPECT_EQ(g.vclUpDnCardSizePercent.position(), 935);
    EXPECT_EQ(g.vclEdtQCVID.text(), "AAAA");
}

// A file without [Tag], or with INITag=FAIL, is refused: the load returns false, the VID edit
// keeps 1111 and no default INI is written. A file that does not exist is refused too, while any
// other tag value loads.
TEST_F(SettingsTest, TagRules)
{
    TvclFormParameter& f = MakeForm();
    const fs::path path = station.root / "t.ini";
    f.vclVIDEdit.setText("1111");
    for (const char* content : {"[ManufactureSetting]\nVID=2222\n", "[Tag]\nINITag=FAIL\n[ManufactureSetting]\nVID=2222\n"}) {
        WriteText(path, content);
        EXPECT_FALSE(f.LoadParameterIni(path.string(), 1)) << content;
        EXPECT_EQ(f.vclVIDEdit.text(), "1111");
        // A refused load must not record itself in the default INI.
        EXPECT_FALSE(fs::exists(DefaultIniPath()));
    }
    EXPECT_FALSE(f.LoadParameterIni((station.root / "missing.ini").string(), 1));
    WriteText(path, "[Tag]\nINITag=SomethingElse\n[ManufactureSetting]\nVID=2222\n");
    EXPECT_TRUE(f.LoadParameterIni(path.string(), 1));
    EXPECT_EQ(f.vclVIDEdit.text(), "2222");
}

// A load with second argument 0 leaves the recipe's [Path] INIFile as found, with Default as
// IniMode in both files, and names the recipe in the default INI. A load with 1 rewrites the
// recipe's INIFile to its own file name.
TEST_F(SettingsTest, PathRulesOfALoad)
{
    TvclFormParameter& f = MakeForm();
    const fs::path path = station.root / "p.ini";
    WriteText(path, kTagged + "[Path]\nINIFile=elsewhere.ini\n");
    ASSERT_TRUE(f.LoadParameterIni(path.string(), 0));
    EXPECT_EQ(Key(path, "Path", "INIFile"), "elsewhere.ini");
    EXPECT_EQ(Key(path, "Path", "IniMode"), "Default");
    EXPECT_EQ(Key(DefaultIniPath(), "Path", "INIFile"), "p.ini");
    EXPECT_EQ(Key(DefaultIniPath(), "Path", "IniMode"), "Default");
    ASSERT_TRUE(f.LoadParameterIni(path.string(), 1));
    EXPECT_EQ(Key(path, "Path", "INIFile"), "p.ini");
    // Lookup of the settings INI in use.
    EXPECT_EQ(SettingsIniInUse(), path);
    WriteText(path, kTagged + "[UserDef]\nWaitRCount=33\n");
    EXPECT_EQ(ReadSettingsInteger("UserDef", "WaitRCount", 40), 33);
    fs::remove(path);
    // With the recipe gone the lookup falls back to the default INI.
    EXPECT_EQ(SettingsIniInUse(), DefaultIniPath());
}

// Each key in this file hits one loader rule: a value out of range takes its default, a value too
// long is cut, and RWType 1 selects the percentage compare.
TEST_F(SettingsTest, LoaderRulesOfTheMainSections)
{
    TvclFormParameter& f = MakeForm();
    const fs::path path = station.root / "l.ini";
    // Out of range here: SNType -1, UserDefineSNLen 7, EraseMode 9, DiskType -1 and FormatType 5.
    // The password has 40 characters and the volume label 22, both longer than their fields.
    WriteText(path, kTagged +
                        "[ManufactureSetting]\nMPEnable=0\nVendorName=X\nInqVendorName=\nSNType=-1\nUserDefineSNLen=7\n"
                        "ProductName=Written Once\n"
                        "[StandardSetting]\nFormatEnable=0\nEraseMode=9\nDiskType=-1\nRWType=1\nRWPercentage=945\n"
                        "FactoryCode=ABCDEFG\nFormatType=5\n"
                        "[DiskSize]\nPercentage=940\nSizeType=7\n"
                        "[Partition2]\nFormatType=2\n"
                        "[Security]\nPassWord=0123456789012345678901234567890123456789\nVolumeLabel=ABCDEFGHIJKLMNOPQRSTUV\n"
                        "[QCSetting]\nQCEnable=1\n");
    ASSERT_TRUE(f.LoadParameterIni(path.string(), 1));
    EXPECT_FALSE(f.vclcbxMP.checked());   // MPEnable=0 is honoured
    EXPECT_TRUE(f.vclcbxQC.checked());
    EXPECT_FALSE(f.vclFormatCheckBox.checked());   // FormatEnable=0 is honoured
    // The file's VendorName X does not reach the edit; the expected text is what the loader puts
    // there instead.
    EXPECT_EQ(f.vclVendorStringEdit.text(), "Dorv");
    EXPECT_EQ(f.vclProductStringEdit.text(), "Written Once");
    // An empty InqVendorName loads as empty and takes no default.
    EXPECT_EQ(f.vclInqVendorStringEdit.text(), "");
    EXPECT_EQ(f.vclCbSNSetting.text(), "Default");
    EXPECT_EQ(f.vclCbxSNLen.itemIndex(), 0);
    EXPECT_EQ(f.stParameterWork.u32EraseMode, 0u);
    EXPECT_EQ(f.vclCbDiskType.itemIndex(), 0);
    EXPECT_EQ(f.vclCbFormatType.itemIndex(), 0);
    EXPECT_TRUE(f.vclRbtnRWCmpPercent.checked());
    // RWPercentage 945 tenths shows as 94.5.
    EXPECT_EQ(f.vclEdtRWCmpPercent.text(), "94.5");
    EXPECT_EQ(FieldText(f.szFactoryCode), "ABCDE");
    EXPECT_EQ(f.vclUpDnCardSizePercent.position(), 940);
    // SizeType 7 is not a known size type, so the default radio button is ticked.
    EXPECT_TRUE(f.vclRbtnDefault.checked());
    EXPECT_EQ(f.vclCbPartition2FormatType.itemIndex(), 2);
    // A 40-character password keeps 31 characters, and the 22-character volume label keeps its
    // first 15.
    EXPECT_EQ(FieldText(f.stParameterWork.stSecurity.PassWord).size(), 31u);
    EXPECT_EQ(FieldText(f.stParameterWork.stSecurity.VolumeLabel), "ABCDEFGHIJKLMNO");

    // "MPSetting.ini" replaces the factory code, "5" when it lacks the key.
    WriteText(MPSettingIniPath(), "[CONFIG]\nLogPath=x\n");
    // The same recipe, reloaded with MPSetting.ini present, no longer yields its own FactoryCode
    // ABCDE.
    ASSERT_TRUE(f.LoadParameterIni(path.string(), 1));
    EXPECT_EQ(FieldText(f.szFactoryCode), "5");

    // A percentage that is no number (an empty one included, but for partition 1, where empty means
    // the disk's own) takes its default, with a message; the set stays valid.
    f.u8Partition2Supported = 1;
    // file is appended after the tag and MPEnable=1, message is text the single dialog must
    // contain, and the two positions are the expected up-down values.
    const struct {
        const char* file;
        const char* message;   // nullptr: none
        int cardPosition;
        int p2Position;
    } cases[] = {
        {"[DiskSize]\nPercentage=abc\n", "Percentage 'abc'", 940, 0},
        {"[DiskSize]\nPercentage=\n", "Percentage ''", 940, 0},
        {"[Partition2]\nEnable=1\nPercentage=\n", "Percentage ''", 940, 400},
        {"[Partition2]\nEnable=1\nPercentage=x\n", "Percentage 'x'", 940, 400},
        {"[Partition1]\nPercentage=\n", nullptr, 940, 0},
    };
    // Each case must load with status 1 and show exactly one message quoting the bad value, or
    // none for the empty partition 1 percentage.
    for (const auto& c : cases) {
        WriteText(path, kTagged + "[ManufactureSetting]\nMPEnable=1\n" + c.file);
        dialogs.clear();
        ASSERT_TRUE(f.LoadParameterIni(path.string(), 1)) << c.file;
        EXPECT_EQ(f.u8ParameterStatus, 1) << c.file;
        EXPECT_EQ(f.vclUpDnCardSizePercent.position(), c.cardPosition) << c.file;
        EXPECT_EQ(f.vclUDP2Percentage.position(), c.p2Position) << c.file;
        if (c.message) {
            ASSERT_EQ(Messages().size(), 1u) << c.file;
            EXPECT_NE(Messages()[0].find(c.message), std::string::npos) << Messages()[0];
        } else {
            EXPECT_TRUE(Messages().empty()) << c.file;
        }
    }
}

// The code bank named by CodePath is loaded from CodeFileFolder before any other key is applied. A
// failed bank shows "DownLoad Code Fail", leaves the controls as they were, sets status 0 and
// writes no default INI. A loaded bank fills the flash list, from which FlashID picks the entry.
TEST_F(SettingsTest, CodeBankIsLoadedFirstAndAFailureChangesNothing)
{
    TvclFormParameter& f = MakeForm();
    const fs::path path = station.root / "c.ini";
    f.vclVIDEdit.setText("1111");
    // Preset to 1 so its drop to 0 shows that a failed bank marks the set invalid.
    f.u8ParameterStatus = 1;
    WriteText(path, kTagged + "[ManufactureSetting]\nVID=2222\n[StandardSetting]\nCodePath=bank.bin\nFlashID=PartB\n");
    WriteText(CodeFileFolder() / "bank.bin", "bank");
    std::string loaded;
    bool bankLoads = false;
    // Stands in for the bank load: it records the path asked for and fills the flash list only
    // when bankLoads is set, so PartB then sits at index 1.
    f.partHooks.LoadCodeFile = [&](const std::string& p, std::string&) {
        loaded = p;
        if (bankLoads)
            f.vclCbFlashList.setItems({"PartA", "PartB"});
        return bankLoads;
    };
    dialogs.clear();
    EXPECT_FALSE(f.LoadParameterIni(path.string(), 1));
    EXPECT_EQ(loaded, (CodeFileFolder() / "bank.bin").string());
    EXPECT_TRUE(Shown("DownLoad Code Fail"));
    EXPECT_EQ(f.vclVIDEdit.text(), "1111");
    EXPECT_EQ(f.u8ParameterStatus, 0);
    EXPECT_FALSE(fs::exists(DefaultIniPath()));

    bankLoads = true;
    int partChanges = 0;
    f.partHooks.FlashListChange = [&] { ++partChanges; };
    EXPECT_TRUE(f.LoadParameterIni(path.string(), 1));
    EXPECT_EQ(f.vclCbFlashList.itemIndex(), 1);
    EXPECT_EQ(f.u8CodeFileLoaded, 1);
    // At least once, as the change handler may run more than once during a load.
    EXPECT_GE(partChanges, 1);
    EXPECT_EQ(f.u8ParameterStatus, 1);

    // A FlashID absent from the bank's list still loads, with a message, and leaves the list's
    // text empty.
    WriteText(path, kTagged + "[StandardSetting]\nCodePath=bank.bin\nFlashID=Gone\n");
    dialogs.clear();
    EXPECT_TRUE(f.LoadParameterIni(path.string(), 1));
    EXPECT_TRUE(Shown("Flash ID  No Support"));
    EXPECT_EQ(f.vclCbFlashList.text(), "");
}

TEST_F(SettingsTest, LoaderRulesOfPartitionAndQCSections)
{
    TvclFormParameter& f = MakeForm();
    // Partition 1 has no Percentage key in this file, so it takes this hook's 93.5, seen as
    // position 935.
    f.partHooks.GetDiskSizePercent = [] { return 93.5; };
    const fs::path path = station.root / "q.ini";
    const fs::path image = station.root / "p2.IMG";
    WriteText(image, "x");
    // The partition 1 and QC image paths point where no file exists. Partition 2 is ticked with
    // 0.0 percent, and security is enabled on a form that does not support it.
    WriteText(path, kTagged + "[Partition]\nPartitionEnable=1\n"
                              "[Partition1]\nEnable=1\nPreloadPath=/data/p1\nFilePreloadEnable=1\n"
                              "IMGPreloadPath=/nowhere/p1.IMG\nIMGFilePreloadEnable=1\n"
                              "[Partition2]\nEnable=1\nPercentage=0.0\n"
                              "[Security]\nEnable=1\nDiskSize=77\nVolumeLabel=SEC\n"
                              "[QCSetting]\nQCEnable=1\nQCComparePath=/other\nQCComparePathEnable=1\n"
                              "QCCompareIMGPath=/nowhere/qc.IMG\nQCCompareIMGPathEnable=1\n"
                              "RWQComparePercentage=0\nRWQCompareEnable=1\n");
    ASSERT_TRUE(f.LoadParameterIni(path.string(), 1));
    EXPECT_EQ(f.vclUDPartition1Percentage.position(), 935);
    // A missing image clears both paths of its partition and unticks both boxes.
    EXPECT_EQ(f.vclEdtPartition1IMGPreload.text(), "");
    EXPECT_EQ(f.vclEdtPartition1Preload.text(), "");
    EXPECT_FALSE(f.vclcbxPartition1IMGPreload.checked());
    EXPECT_FALSE(f.vclcbxPartition1FilePreload.checked());
    EXPECT_FALSE(f.vclcbxPartition2.checked());   // ticked with 0 % is unticked
    EXPECT_FALSE(f.vclcbxSecurity.checked());     // security unsupported
    // Security's size and volume label still load although its box stays unticked.
    EXPECT_EQ(f.vclEdtSecurityDiskSize.text(), "77");
    EXPECT_EQ(f.vclEdtSecurityVolume.text(), "SEC");
    // The QC VID and product strings follow the main ones, not the file.
    EXPECT_EQ(f.vclEdtQCVID.text(), f.vclVIDEdit.text());
    EXPECT_EQ(f.vclEdtQCProductor.text(), f.vclProductStringEdit.text());
    // The partition 1 preload folder was cleared with its missing image, so the QC compare source
    // stays the file's QCComparePath.
    EXPECT_EQ(f.edSrcPath.text(), "/other");
    EXPECT_FALSE(f.chkCompareIMGFile.checked());
    EXPECT_FALSE(f.chkCompareFile.checked());
    // RWQCompareEnable with RWQComparePercentage 0 loads unticked.
    EXPECT_FALSE(f.vclChkRWQCompare.checked());

    // A preload folder of partition 1 is the compare source whatever the file says; 935 reads as 935.
    WriteText(path, kTagged + "[Partition1]\nPercentage=935\nPreloadPath=/data/p1\n"
                              "[QCSetting]\nQCComparePath=/other\n"
                              "[Partition2]\nEnable=1\nPercentage=5.0\n");
    // With partition 2 supported, the enabled partition 2 at 5.0 percent stays ticked at position
    // 50.
    f.u8Partition2Supported = 1;
    ASSERT_TRUE(f.LoadParameterIni(path.string(), 1));
    EXPECT_EQ(f.vclUDPartition1Percentage.position(), 935);
    EXPECT_EQ(f.edSrcPath.text(), "/data/p1");
    EXPECT_EQ(f.vclUDP2Percentage.position(), 50);
    EXPECT_TRUE(f.vclcbxPartition2.checked());

    // Without partition 2 support a file that enables it loads with it unticked.
    f.u8Partition2Supported = 0;
    ASSERT_TRUE(f.LoadParameterIni(path.string(), 1));
    EXPECT_FALSE(f.vclcbxPartition2.checked());
}

// A CD-ROM partition's stored size never falls short of its ISO image: a file without the size (or
// with a smaller one) loads the image's size, with a line in the load's message, so the next
// partition never starts inside the image.
TEST_F(SettingsTest, ACdRomPartitionIsAtLeastItsImage)
{
    TvclFormParameter& f = MakeForm();
    const fs::path iso = station.root / "disc.iso";
    { std::ofstream(iso, std::ios::binary); }
    fs::resize_file(iso, 3 * 1048576 + 1);   // 4 MB, rounded up
    const fs::path path = station.root / "cd.ini";
    // used is the partition 1 DiskSize expected in the work struct, in MB; line is the whole text
    // expected after the message's file header.
    const struct {
        const char* size;
        std::uint32_t used;
        const char* line;   // the load message's line, or none
    } cases[] = {
        {"", 4, "[Partition1] DiskSize '0' is smaller than its ISO image (4 MB); 4 is used."},
        {"DiskSize=2\n", 4, "[Partition1] DiskSize '2' is smaller than its ISO image (4 MB); 4 is used."},
        {"DiskSize=4\n", 4, nullptr},
        {"DiskSize=9\n", 9, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // A missing DiskSize key is read as 0, as the first case's message shows.
        WriteText(path, kTagged + "[Partition]\nPartitionEnable=1\n[Partition1]\nEnable=1\nCDROMEnable=1\nISOPath=" +
                            iso.string() + "\n" + c.size);
        dialogs.clear();
        ASSERT_TRUE(f.LoadParameterIni(path.string(), 1));
        EXPECT_EQ(f.stParameterWork.stPartition1.DiskSize, c.used);
        if (c.line) {
            ASSERT_EQ(Messages().size(), 1u);
            // The load's message starts with "Settings file", the path and a colon, then one line
            // for each objection.
            EXPECT_EQ(Messages()[0], "Settings file " + path.string() + ":\n" + c.line);
        } else {
            EXPECT_EQ(Messages().size(), 0u) << ::testing::PrintToString(Messages());
        }
    }
}

// The save rewrites some controls while writing: a ticked read-write compare with its track bar at
// 0 is saved as disabled and unticked on the form. The password typed into the form never appears
// in the file.
TEST_F(SettingsTest, SaverRulesOfPartitionAndQCSections)
{
    TvclFormParameter& f = MakeForm();
    const fs::path path = station.root / "s.ini";
    WriteText(path, kTagged);
    f.vclIniFilePathEdit.setText(path.string());
    f.vclTKRWPercentage.setPosition(0);
    f.vclChkRWQCompare.setChecked(true);
    f.vclEdP2Percentage.setText("5.0");
    f.vclUDP2Percentage.setPosition(50);
    f.vclEdtlSecurityPSW.setText("secret");
    ASSERT_TRUE(f.SaveParameterIni(path.string()));
    EXPECT_EQ(Key(path, "QCSetting", "RWQCompareEnable"), "0");
    EXPECT_FALSE(f.vclChkRWQCompare.checked());
    EXPECT_EQ(Key(path, "Partition2", "Percentage"), "5.0");
    EXPECT_EQ(Key(path, "Partition1", "Percentage"), "60.0");
    EXPECT_EQ(ReadText(path).find("secret"), std::string::npos);

    // A working percentage above 100 is written as a percentage and kept so.
    f.vclEdCardSizePercent.setText("940");
    f.stParameterWork.dblPercentage = 940.0;
    ASSERT_TRUE(f.SaveParameterIni(path.string()));
    EXPECT_EQ(Key(path, "DiskSize", "Percentage"), "94.0");
    EXPECT_DOUBLE_EQ(f.stParameterWork.dblPercentage, 94.0);
}

// With g_ExternalSN set, BeginSN goes to the serial-number file named by SetSNFilePath, and the
// recipe keeps its own BeginSN.
TEST_F(SettingsTest, ExternalSerialNumberFile)
{
    TvclFormParameter& f = MakeForm();
    const fs::path path = station.root / "e.ini";
    const fs::path sn = station.root / "QRSN.ini";
    WriteText(path, kTagged + "[ManufactureSetting]\nBeginSN=OLD\n");
    WriteText(sn, "[ManufactureSetting]\nBeginSN=000000000000000000000001\n");
    g_ExternalSN = 1;
    SetSNFilePath(sn.string());
    f.vclIniFilePathEdit.setText(path.string());
    f.vclBeginSerialEdit.setText("000000000000000000000042");
    ASSERT_TRUE(f.SaveParameterIni(path.string()));
    EXPECT_EQ(Key(path, "ManufactureSetting", "BeginSN"), "OLD");
    EXPECT_EQ(Key(sn, "ManufactureSetting", "BeginSN"), "000000000000000000000042");
    // The shared file's mask is the operator's: the window's is written only once he edits it.
    EXPECT_EQ(ReadText(sn), "[ManufactureSetting]\nBeginSN=000000000000000000000042\n");
    f.vclSerialMaskEdit.setText("AB######################");
    ASSERT_TRUE(f.SaveParameterIni(path.string()));
    EXPECT_EQ(Key(sn, "ManufactureSetting", "SNMask"), "AB######################");
    // A serial-number file without BeginSN is not this station's: the save leaves it and says so.
    WriteText(sn, "[ManufactureSetting]\nEndSN=00000000000000FF\n");
    EXPECT_FALSE(f.SaveParameterIni(path.string()));
    EXPECT_EQ(ReadText(sn), "[ManufactureSetting]\nEndSN=00000000000000FF\n");
    // Nor does it say saved when the serial-number file has a fault.
    WriteText(sn, "[ManufactureSetting]\nBeginSN=FF\nEndSN=01\n");
    EXPECT_FALSE(f.SaveParameterIni(path.string()));

    // SNType 3 makes the load take BeginSN from the serial-number file; the window's mask after
    // the load is not that file's SNMask.
    WriteText(path, kTagged + "[ManufactureSetting]\nSNType=3\n");
    WriteText(sn, "[ManufactureSetting]\nBeginSN=0000000000000007\nEndSN=00000000000000FF\n"
                  "SNMask=19990101################\n");
    ASSERT_TRUE(f.LoadParameterIni(path.string(), 1));
    EXPECT_EQ(f.vclSerialMaskEdit.text(), "20261105################");
    EXPECT_EQ(f.vclBeginSerialEdit.text(), "0000000000000007");
    // Both calls report failure for a file that does not exist.
    EXPECT_FALSE(f.SaveSNSettings((station.root / "none.ini").string()));
    EXPECT_FALSE(f.LoadSNRange((station.root / "none.ini").string()));
}

// A worker thread loads, builds the flow and applies while the main thread pumps messages. The
// capacity hook must run on the main thread, so the load hands that part of its work to the GUI
// thread.
TEST_F(SettingsTest, ALinkThreadLoadsAndAppliesOnTheGuiThread)
{
    TvclFormParameter& f = MakeForm();
    const fs::path path = station.root / "remote.ini";
    WriteText(path, kTagged + "[ManufactureSetting]\nVID=7777\n");
    // Written by the hook and compared with the main thread's id after join.
    std::thread::id loadedOn;
    f.partHooks.CalcFlashCapacity = [&] {
        loadedOn = std::this_thread::get_id();
        return true;
    };
    // Atomic because the main loop polls it while the worker sets it; loaded and applied are
    // plain, as they are read only after join.
    std::atomic<bool> done{false};
    bool loaded = false;
    bool applied = false;
    std::thread link([&] {
        loaded = f.LoadParameterIni(path.string(), 1);
        // The QC box is ticked on the GUI thread before BuildMPFlowRemote, so the applied flow
        // must be the QC flow.
        app.synchronize([&] { f.vclcbxQC.setChecked(true); });   // the dispatcher's mode switch
        f.BuildMPFlowRemote();
        applied = f.CopyParameter();
        done = true;
    });
    // Without this pump, the worker's calls onto the GUI thread would wait forever and done would
    // never be set.
    while (!done)
        app.processMessages();
    link.join();
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(applied);
    EXPECT_EQ(loadedOn, std::this_thread::get_id());
    EXPECT_EQ(f.stParameterApplied.strVID, "7777");
    EXPECT_EQ(f.stParameterApplied.vecFlowAction, tstActionQCFlow().vecFlowAction);
}

// Values a recipe holds out of their range: one message lists each key with the value found and the
// value used; a value that cannot be used (VID, PID) leaves the set invalid.
TEST_F(SettingsTest, OutOfRangeValuesAreReportedInOneMessage)
{
    // Each case holds one bad value and expects exactly one message, whose line gives the key, the
    // value found and the value used; a bad VID or PID leaves status 0.
    TvclFormParameter& f = MakeForm();
    const fs::path path = station.root / "r.ini";
    const struct {
        const char* file;
        const char* line;
        int status;
    } cases[] = {
        {"[Tag]\nINITag=\n", "[Tag] INITag '' is empty; the file is loaded, and Save writes QuorinINI.", 1},
        {"[ManufactureSetting]\nSNType=9\n", "[ManufactureSetting] SNType '9' is out of range; 0 (Default) is used.", 1},
        {"[StandardSetting]\nRWPercentage=1500\n", "[StandardSetting] RWPercentage '1500' is outside 0 to 1000; 1000 is used.", 1},
        {"[StandardSetting]\nRWPercentage=-3\n", "[StandardSetting] RWPercentage '-3' is outside 0 to 1000; 0 is used.", 1},
        {"[StandardSetting]\nFlashCECnt=0\n", "[StandardSetting] FlashCECnt '0' is outside 1 to 8; 1 is used.", 1},
        {"[StandardSetting]\nFlashCECnt=16\n", "[StandardSetting] FlashCECnt '16' is outside 1 to 8; 1 is used.", 1},
        {"[TCPIP]\nTCPIP_PORT=70000\n", "[TCPIP] TCPIP_PORT '70000' is not a port number from 1 to 65535; 7000 is used.", 1},
        {"[TCPIP]\nTCPIP_PORT=0\n", "[TCPIP] TCPIP_PORT '0' is not a port number from 1 to 65535; 7000 is used.", 1},
        {"[TCPIP]\nTCPIP_PORT=http\n", "[TCPIP] TCPIP_PORT 'http' is not a port number from 1 to 65535; 7000 is used.", 1},
        {"[ManufactureSetting]\nVID=12G4\n", "VID '12G4' is not four hex digits.", 0},
        {"[ManufactureSetting]\nPID=ABC\n", "PID 'ABC' is not four hex digits.", 0},
    };
    std::string all = "[Tag]\nINITag=QuorinINI\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // A case that starts with [Tag] supplies its own tag and is not appended after the
        // standard tagged header.
        const std::string body = std::string(c.file).rfind("[Tag]", 0) == 0 ? c.file : kTagged + c.file;
        WriteText(path, body);
        dialogs.clear();
        // Preset to 7100 so the final 7000 shows that a rejected port replaces the global with its
        // default.
        g_TCPIPPortText = "7100";
        ASSERT_TRUE(f.LoadParameterIni(path.string(), 1));
        ASSERT_EQ(Messages().size(), 1u) << ::testing::PrintToString(Messages());
        EXPECT_EQ(Messages()[0], "Settings file " + path.string() + ":\n" + c.line);
        EXPECT_EQ(f.u8ParameterStatus, c.status);
    }
    EXPECT_EQ(g_TCPIPPortText, "7000");

    // All of them in one file: one message, a line for each, and nothing applied.
    WriteText(path, kTagged + "[ManufactureSetting]\nSNType=9\nVID=12G4\nPID=ABC\n"
                              "[StandardSetting]\nRWPercentage=1500\nFlashCECnt=0\n[TCPIP]\nTCPIP_PORT=70000\n"
                              "[DiskSize]\nPercentage=abc\n");
    // A valid file is loaded first, so its VID 1234 is the applied set the invalid load must keep.
    WriteText(station.root / "good.ini", kTagged + "[ManufactureSetting]\nVID=1234\n");
    ASSERT_TRUE(f.LoadParameterIni((station.root / "good.ini").string(), 1));
    ASSERT_EQ(f.stParameterApplied.strVID, "1234");
    dialogs.clear();
    ASSERT_TRUE(f.LoadParameterIni(path.string(), 1));
    ASSERT_EQ(Messages().size(), 1u) << ::testing::PrintToString(Messages());
    for (const char* key : {"SNType '9'", "VID '12G4'", "PID 'ABC'", "RWPercentage '1500'", "FlashCECnt '0'",
                            "TCPIP_PORT '70000'", "[DiskSize] Percentage 'abc'"})
        EXPECT_NE(Messages()[0].find(key), std::string::npos) << key;
    EXPECT_EQ(f.u8ParameterStatus, 0);
    // RWPercentage 1500 is clamped to 1000 tenths, shown as 100.0.
    EXPECT_EQ(f.vclEdtRWCmpPercent.text(), "100.0");
    EXPECT_EQ(f.vclVIDEdit.text(), "12G4");             // shown as found, for the operator to correct
    EXPECT_EQ(f.stParameterApplied.strVID, "1234");     // the last valid set stays applied
    f.vclVIDEdit.setText("12A4");
    f.vclPIDEdit.setText("0ABC");
    dialogs.clear();
    // Rereads the set from the controls: once VID and PID are four hex digits, the set becomes
    // valid with no message.
    f.GetParameterFromUI();
    EXPECT_EQ(f.u8ParameterStatus, 1);
    EXPECT_TRUE(Messages().empty());
}

// Recipes written by Traditional and Simplified Chinese stations hold Big5 and GBK bytes: they load
// with the right text, save back in their own encoding changing only the changed keys, and the
// applied set carries the drive strings in the station language's code page.
TEST_F(SettingsTest, LegacyEncodedRecipesKeepTheirTextAndTheirEncoding)
{
    // language is the g_Language value of the station, and vendorBytes is how the vendor string
    // must appear in that station's files and applied set.
    const struct {
        std::uint8_t language;
        const char* name;
        gw::ini::CodePage codePage;
        std::string vendorBytes;   // 全方 in the code page
    } cases[] = {
        {1, "Big5", gw::ini::CodePage::Big5, "\xA5\xFE\xA4\xE8"},
        {2, "GBK", gw::ini::CodePage::Gbk, "\xC8\xAB\xB7\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The station language chooses the code page of the applied strings; the last part of the
        // test shows that 0 uses cp1252.
        g_Language = c.language;
        WriteText(DefaultIniPath(), kTagged);
        // The recipe as a station of that language wrote it: CR LF, a comment, legacy bytes.
        const fs::path utf8 = station.root / (std::string(c.name) + "-utf8.ini");
        const fs::path legacy = station.root / (std::string(c.name) + ".ini");
        {
            // The recipe is first saved as UTF-8 from a fresh form; the form is destroyed
            // afterwards so each load starts from a new one.
            TvclFormParameter& f = MakeForm();
            f.vclIniFilePathEdit.setText(utf8.string());
            f.vclVendorStringEdit.setText("全方");
            f.vclProductStringEdit.setText("全方隨身碟");
            f.vclInqVendorStringEdit.setText("全方");
            f.vclInqProductStringEdit.setText("USB 碟");
            ASSERT_TRUE(f.SaveParameterIni(utf8.string()));
            form.reset();
        }
        // A CR LF comment with non-ASCII text is put in front, so the round trip must keep bytes
        // outside the keys as well.
        const std::string text = "; 全方 line recipe\r\n" + ReadText(utf8);
        WriteText(utf8, text);
        // The whole UTF-8 text is converted into the legacy code page to make the legacy copy; an
        // empty result would mean the text does not fit that page.
        const std::optional<std::string> bytes = gw::ini::encodeText(text, c.codePage);
        ASSERT_TRUE(bytes);
        WriteText(legacy, *bytes);
        // Confirms that the legacy file carries exactly the case's vendor bytes, the same bytes
        // the applied set is checked against below.
        ASSERT_NE(bytes->find("VendorName=" + c.vendorBytes + "\r\n"), std::string::npos);

        // Both copies must load to the same Unicode text: the work struct holds UTF-8, the applied
        // set holds bytes in the station's code page.
        for (const fs::path& file : {legacy, utf8}) {
            SCOPED_TRACE(file.filename().string());
            TvclFormParameter& f = MakeForm();
            dialogs.clear();
            ASSERT_TRUE(f.LoadParameterIni(file.string(), 1));
            EXPECT_TRUE(Messages().empty()) << ::testing::PrintToString(Messages());
            EXPECT_EQ(f.vclVendorStringEdit.text(), "全方");
            EXPECT_EQ(f.vclProductStringEdit.text(), "全方隨身碟");
            EXPECT_EQ(f.vclInqProductStringEdit.text(), "USB 碟");
            EXPECT_EQ(f.u8ParameterStatus, 1);
            EXPECT_EQ(f.stParameterWork.strVendorName, "全方");
            EXPECT_EQ(f.stParameterApplied.strVendorName, c.vendorBytes);
            EXPECT_EQ(f.stParameterApplied.strInqVendorName, c.vendorBytes);
            EXPECT_EQ(f.stParameterApplied.strInqProductName, *gw::ini::encodeText("USB 碟", c.codePage));
            EXPECT_EQ(f.stRunApplied.stParameter.strProductName, *gw::ini::encodeText("全方隨身碟", c.codePage));

            // Saved back: the file's own encoding, every byte as it was but the changed key's.
            const std::string loaded = ReadText(file);
            f.vclIniFilePathEdit.setText(file.string());
            f.vclProductStringEdit.setText("全方碟");
            ASSERT_TRUE(f.SaveParameterIni(file.string()));
            // For the UTF-8 copy the expected bytes are the text itself, so the save must keep
            // that file in UTF-8; cp only matters for the legacy copy.
            const gw::ini::CodePage cp = file == legacy ? c.codePage : gw::ini::CodePage::Cp1252;
            auto encoded = [&](const std::string& s) {
                return file == legacy ? *gw::ini::encodeText(s, cp) : s;
            };
            std::string expected = loaded;
            const std::string before = "ProductName=" + encoded("全方隨身碟") + "\r\n";
            ASSERT_NE(expected.find(before), std::string::npos);
            // The expected file is the loaded bytes with only the ProductName line replaced, so
            // any other change, line ends included, fails the comparison.
            expected.replace(expected.find(before), before.size(), "ProductName=" + encoded("全方碟") + "\r\n");
            EXPECT_TRUE(ReadText(file) == expected) << "the saved file differs beyond ProductName";
            form.reset();
        }
    }

    // A character the station language's code page cannot hold: the set is invalid, and the
    // message names the field.
    g_Language = 0;
    TvclFormParameter& f = MakeForm();
    dialogs.clear();
    // This is the UTF-8 copy from the GBK pass, saved there with the new ProductName; its Chinese
    // vendor string does not fit cp1252.
    ASSERT_TRUE(f.LoadParameterIni((station.root / "GBK-utf8.ini").string(), 1));
    EXPECT_EQ(f.vclVendorStringEdit.text(), "全方");
    EXPECT_EQ(f.u8ParameterStatus, 0);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_NE(Messages()[0].find("Vendor String '全方' holds a character the cp1252 code page cannot hold."),
              std::string::npos)
        << Messages()[0];
    EXPECT_EQ(f.stParameterApplied.strVendorName, "Quorin");   // nothing applied
}

// A settings file cut short (it ends inside a line, as a file whose writing stopped does) still loads,
// with a message naming the file and saying what is wrong with it; a complete file says nothing.
TEST_F(SettingsTest, ACutShortSettingsFileLoadsWithAMessage)
{
    TvclFormParameter& f = MakeForm();
    const fs::path path = station.root / "cut.ini";
    const std::string whole = kTagged + "[ManufactureSetting]\nVID=1234\nPID=5678\n";
    // Loads the whole file, then the same file cut three bytes short: dropping "78" and the
    // newline leaves the last line as PID=56.
    for (const std::size_t cut : {whole.size(), whole.size() - 3}) {
        SCOPED_TRACE(cut);
        WriteText(path, whole.substr(0, cut));
        dialogs.clear();
        ASSERT_TRUE(f.LoadParameterIni(path.string(), 1));
        // The complete file must load without any message.
        if (cut == whole.size()) {
            EXPECT_EQ(Messages().size(), 0u) << ::testing::PrintToString(Messages());
            continue;
        }
        // The cut value's own objection follows.
        ASSERT_EQ(Messages().size(), 1u);
        // The cut-line notice names the file and the partial line, and the PID check's own line
        // follows it.
        EXPECT_EQ(Messages()[0], "Settings file " + path.string() +
                                     ":\nThe file is cut short: it ends inside the line 'PID=56'; that value may be "
                                     "incomplete, and every key after it takes its default.\nPID '56' is not four "
                                     "hex digits.");
    }
}
