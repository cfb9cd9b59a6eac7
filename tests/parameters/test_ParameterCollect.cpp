/*
 * Tests how TvclFormParameter gathers its controls into the working set with GetParameterFromUI,
 * and how CopyParameter moves that set into the applied set and the run snapshot. Each test builds
 * the window with the SettingsTest fixture's MakeForm, edits controls, and then checks
 * u8ParameterStatus, stParameterWork, stParameterApplied and the dialog texts the fixture records.
 * The order is collect first, then copy: CopyParameter is expected to succeed only after a collect
 * that left status 1. A refused collect is expected to leave the working set as the check found
 * it.
 */
#include "SettingsFixture.h"

TEST_F(SettingsTest, NeitherMPNorQCCollectsEverythingButIsNotApplied)
{
    TvclFormParameter& f = MakeForm();
    // Clearing both click handlers means neither uncheck below runs a handler that could touch the
    // other box, so the test reaches the state with both modes off.
    f.vclcbxMP.OnClick = nullptr;
    f.vclcbxQC.OnClick = nullptr;
    f.vclcbxMP.setChecked(false);
    f.vclcbxQC.setChecked(false);
    f.vcledtFormatLabel.setText("LABEL9");
    const stUIParameterMP appliedBefore = f.stParameterApplied;
    // With neither mode on, collecting still succeeds and fills the working set. Status stays 0,
    // so CopyParameter refuses and the applied set keeps its earlier value.
    EXPECT_TRUE(f.GetParameterFromUI());
    EXPECT_EQ(f.u8ParameterStatus, 0);
    EXPECT_EQ(f.stParameterWork.strFormatLabel, "LABEL9");
    EXPECT_EQ(f.stParameterWork.u8MPEnable, 0);
    EXPECT_FALSE(f.CopyParameter());
    EXPECT_EQ(f.stParameterApplied, appliedBefore);
}

TEST_F(SettingsTest, CDROMImageMustFitItsPartition)
{
    TvclFormParameter& f = MakeForm();
    const fs::path iso = station.root / "disk.iso";
    std::ofstream(iso).close();
    // Exactly 700 MiB against a 700 MiB partition is the boundary case that must still pass.
    fs::resize_file(iso, 700ull << 20);   // sparse
    f.vclcbxPartition.setChecked(true);
    f.vclcbxPartition1CDROM.setChecked(true);
    f.vclEdtPartition1ISOPath.setText(iso.string());
    f.vclEdtPartition1DiskSize.setText("700");
    EXPECT_TRUE(f.GetParameterFromUI());
    EXPECT_EQ(f.u8ParameterStatus, 1);

    // One byte more rounds the ISO up to 701 MiB, which is larger than the 700 MiB set for
    // partition 1.
    fs::resize_file(iso, (700ull << 20) + 1);
    // The label is a probe: if it stays uncollected, collection stopped at the size check.
    f.vcledtFormatLabel.setText("NEWLABEL");
    // Clearing the recorded dialogs lets Shown see only the message from this collect.
    dialogs.clear();
    EXPECT_FALSE(f.GetParameterFromUI());
    EXPECT_EQ(f.u8ParameterStatus, 0);
    EXPECT_TRUE(Shown("Partition 1- ISO file large than allocate Partition size!!"));
    EXPECT_NE(f.stParameterWork.strFormatLabel, "NEWLABEL");   // nothing after the check collected
}

TEST_F(SettingsTest, FlashIDAndFirmwareVersionFromTheirTexts)
{
    TvclFormParameter& f = MakeForm();
    // With OnChange cleared, setting the text loads no flash part, so only the text is parsed.
    f.vclCbFlashList.OnChange = nullptr;   // the texts only, no part behind them
    struct Flash { const char* text; const char* id; };
    // A name followed by a space and a bracket keeps the name, and a text without a bracket is
    // kept whole. A bracket at the start, or right after one letter, gives an empty ID.
    for (const Flash& c : {Flash{"PartX (8 CE)", "PartX"}, Flash{"NoParen", "NoParen"}, Flash{"(x)", ""},
                           Flash{"a(x)", ""}}) {
        f.vclCbFlashList.setText(c.text);
        f.GetParameterFromUI();
        EXPECT_EQ(f.stParameterWork.strFlashID, c.id) << c.text;
    }
    struct Code { const char* path; std::string version; };
    // The version is the last path part after either '\\' or '/', cut to 17 characters: the
    // 20-letter name keeps A through Q.
    for (const Code& c : {Code{"Cfile\\sub\\FW123.bin", "FW123.bin"}, Code{"/opt/banks/B.bin", "B.bin"},
                          Code{"plain.bin", "plain.bin"},
                          Code{"x\\ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQ"}}) {
        f.vcledtCodePath.setText(c.path);
        f.GetParameterFromUI();
        // strnlen with 17 reads the field even when all 17 characters are used and no terminator
        // follows them.
        EXPECT_EQ(std::string(f.stParameterWork.szFWVersion.data(),
                              strnlen(f.stParameterWork.szFWVersion.data(), 17)),
                  c.version)
            << c.path;
    }
}

TEST_F(SettingsTest, BadNumberLeavesTheWorkingSetAsItWas)
{
    TvclFormParameter& f = MakeForm();
    // A first good collect gives a known working set to compare against.
    ASSERT_TRUE(f.GetParameterFromUI());
    const stUIParameterMP before = f.stParameterWork;
    f.vcledtFormatLabel.setText("OTHER");
    f.vclcbxCheckUsedSize.setChecked(true);
    // The used-size field is read only while its box is checked. Its empty text is refused as an
    // integer, and the whole set is kept, including the new label.
    f.vcledtCheckUsedKB.setText("");
    dialogs.clear();
    EXPECT_FALSE(f.GetParameterFromUI());
    EXPECT_EQ(f.u8ParameterStatus, 0);
    EXPECT_TRUE(Shown("'' is not a valid integer value"));
    EXPECT_EQ(f.stParameterWork, before);
}

TEST_F(SettingsTest, ApplyingFillsTheRunSnapshotAndOnlyAValidSet)
{
    TvclFormParameter& f = MakeForm();
    f.vcledtFormatLabel.setText("FIRST");
    f.vclcbxCheckVID.setChecked(true);
    ASSERT_TRUE(f.GetParameterFromUI());
    ASSERT_EQ(f.u8ParameterStatus, 1);
    // The QC enable flag in the working set mirrors the QC box.
    EXPECT_EQ(f.stParameterWork.stQC.u8QCEnable, f.vclcbxQC.checked() ? 1 : 0);
    EXPECT_TRUE(f.CopyParameter());
    EXPECT_EQ(f.stRunApplied.stParameter, f.stParameterApplied);
    EXPECT_EQ(f.stRunApplied.strFormatLabel, "FIRST");
    EXPECT_TRUE(f.stRunApplied.stQCWindow.bCheckVID);
    // Copying also starts the global current serial number at the begin serial.
    EXPECT_EQ(g_CurrentSerialNumber.get(), f.vclBeginSerialEdit.text());

    // Later edits and a refused set leave the applied set and snapshot alone.
    const stRunSnapshot applied = f.stRunApplied;
    f.vcledtFormatLabel.setText("SECOND");
    f.vclBeginSerialEdit.setText("2");
    // A begin serial above the end serial is refused, so status drops to 0.
    f.vclEndSerialEdit.setText("1");
    f.GetParameterFromUI();
    EXPECT_EQ(f.u8ParameterStatus, 0);
    EXPECT_FALSE(f.CopyParameter());
    EXPECT_EQ(f.stRunApplied, applied);
    EXPECT_EQ(f.stParameterApplied.strFormatLabel, "FIRST");
    // Clearing the working flow list shows that the applied set holds its own copy of the vector.
    f.stParameterWork.vecFlowAction.clear();
    EXPECT_FALSE(f.stParameterApplied.vecFlowAction.empty());
}
