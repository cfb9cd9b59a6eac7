/*
 * Tests the bring-up steps of MPFlowAction74051 on a simulated drive through StageRig. Run takes a
 * list of step codes and returns the first one that fails, or -1 when all pass; Do runs a single
 * step. Checks cover the code state reached, the card information, the mCode download, the retries
 * on opening the volume, and the error codes for each injected fault. One test drives a whole
 * station through EndToEndRig, using a code bank rewritten in its prepare hook.
 */
#include "EndToEndRig.h"
#include "StageRig.h"

#include "Classes/CodeBankWriter.h"
#include "parameters/Formparameter.h"

#include "platform/sim/SampleCodeBank.h"

#include <cstring>

using stagetest::StageRig;

namespace {

TEST(BringUp, FreshDrivePassesEveryStepAndEndsInMCode)
{
    StageRig rig("");
    EXPECT_EQ(rig.Run({0, 3, 4, 6, 7, 9, 10}), -1) << rig.flow->strErrorInfo;
    EXPECT_EQ(rig.CodeState(), CODE_STATE_MCODE);
    const std::string log = rig.Log();
    // The volume path is logged as the serial-number source.
    EXPECT_NE(log.find("gstProcData.strPyNumb :" + rig.flow->strVolumePath + "\n"), std::string::npos);
    EXPECT_NE(log.find("Kivmar skipping check version on m/sCode.\n"), std::string::npos);
    // The card information carries a C-locale date (mm/dd/yy hh:mm:ss), the chip name and interface.
    const uint8_t* card = rig.flow->gstProcData.stCardInfo.u8Data;
    // The date starts at byte 1 as a C string; 17 characters with '/' at 2 and ' ' at 8 match the
    // mm/dd/yy hh:mm:ss form.
    const std::string date(reinterpret_cast<const char*>(card + 1));
    EXPECT_EQ(date.size(), 17u) << date;
    EXPECT_EQ(date[2], '/');
    EXPECT_EQ(date[8], ' ');
    EXPECT_STREQ(reinterpret_cast<const char*>(card + 25), "QR6140ENLT");
    EXPECT_STREQ(reinterpret_cast<const char*>(card + 107), "USB");
}

TEST(BringUp, EDOPartLogsItsReadWaitCycleInHexadecimal)
{
    StageRig rig("");
    // Sets bit 0x08 of AFMI byte 69 and stores 0x3C in byte 55; the log must show that value in
    // lowercase hexadecimal, without a prefix.
    rig.flow->pAFMI[69] |= 0x08;
    rig.flow->pAFMI[55] = 0x3C;
    EXPECT_EQ(rig.Run({0}), -1);
    EXPECT_NE(rig.Log().find("Enable EDO ,Modify Read Wait Cycle 3c\n"), std::string::npos);
}

// The images of the firmware downloads the drive received since its journal started.
std::vector<std::vector<uint8_t>> Downloads(const gw::sim::SimDrive& drive)
{
    // Keeps only the download entries of the journal, in the order the drive received them.
    std::vector<std::vector<uint8_t>> images;
    for (const gw::sim::JournalEntry& e : drive.Journal())
        if (e.kind == gw::sim::JournalEntry::Kind::Download) images.push_back(e.data);
    return images;
}

// The download sends the controller record's mCode length, 8192 bytes, from a zero-filled buffer
// holding the image: a longer image goes cut, a shorter one with zeros after it.
TEST(BringUp, MCodeDownloadSendsTheControllersLengthZeroPaddedAndLogsBoth)
{
    // An image of exactly 8192 bytes, one 1000 bytes longer, and one 2048 bytes shorter.
    for (const size_t size : {size_t{8192}, size_t{9192}, size_t{6144}}) {
        SCOPED_TRACE(size);
        StageRig rig("");
        ASSERT_EQ(rig.mcode.size(), 8192u);
        // The part is copied so that resizing its mCode image does not change the bank's shared
        // part.
        auto part = std::make_shared<stFlashPartData>(*stagetest::BankPart(rig.dir, "SIM-M8K-1CE"));
        part->MCodeImage.resize(size, 0x6D);
        rig.flow->SetFlashPart(part);
        ASSERT_EQ(rig.Run({0, 3, 4, 6, 7}), -1) << rig.flow->strErrorInfo;
        rig.Drive().StartJournal();
        EXPECT_TRUE(rig.Do(9)) << rig.flow->strErrorInfo;
        EXPECT_TRUE(rig.Do(10)) << rig.flow->strErrorInfo;
        char expected[80];
        // %#zx logs the GUI length as 0x2000, 0x23e8 or 0x1800, while the controller's length is
        // always 0x2000.
        std::snprintf(expected, sizeof expected, "mCode Len (GUI) %#zx\nmCode Len (para) 0x2000\n", size);
        EXPECT_NE(rig.Log().find(expected), std::string::npos) << rig.Log();
        // Expected payload: the first min(size, 8192) image bytes, then zeros.
        std::vector<uint8_t> sent(8192, 0);
        std::copy_n(part->MCodeImage.begin(), std::min<size_t>(size, 8192), sent.begin());
        EXPECT_EQ(Downloads(rig.Drive()), std::vector<std::vector<uint8_t>>{sent});
        EXPECT_EQ(rig.flow->u32MCodeLen, 8192u);
    }
}

// A bank whose mCode image is shorter than the download loads, and every drive of the run gets the
// image followed by zeros up to the 8192 bytes.
TEST(BringUp, ABankWithAShorterMCodeLoadsAndItsDrivesGetTheImageZeroPadded)
{
    const gw::sim::FlashPartSpec part = gw::sim::SampleFlashParts()[0];
    std::vector<uint8_t> image = gw::sim::MakeMCodeBody();
    image.resize(6144 - 16);   // the bank adds the 16-byte name
    e2e::StationSpec spec;
    spec.simulation = e2e::SimulationIni(e2e::SamePorts(2, part.name));
    spec.parts = {part};
    // Rewrites the sample bank in the station folder with the same AFMI record, SLC table and
    // sCode, but a shortened mCode image.
    spec.prepare = [&](const std::filesystem::path& folder) {
        const std::string path = (folder / "Configuration Files" / "Cfile" / gw::sim::kSampleBankFileName).string();
        clMergeCodeBank sample;
        ASSERT_TRUE(sample.LoadCodeFile(path));
        std::vector<uint8_t> table(codebank::kSlcRecordSize, 0);
        std::copy(part.name.begin(), part.name.end(), table.begin());
        // The SLC record begins with the part name, and FindSlcTable fills the rest of it from the
        // sample bank.
        ASSERT_TRUE(sample.FindSlcTable(part.name, table.data() + codebank::kNameSize));
        codebank::CodeBankWriter w;
        w.AddRecords(codebank::MakeName("74051A_FLASHDATA"), codebank::kAFMIRecordSize, {gw::sim::BuildAFMIRecord(part)});
        w.AddRecords(codebank::MakeName("74051G_SLCTABLE"), codebank::kSlcRecordSize, {table});
        w.AddImage(gw::sim::MCodeName(), image);
        w.AddImage(gw::sim::SCodeEntryName(part.sCodeName), gw::sim::MakeSCodeBody(part.sCodeName, part.sCodeBytes));
        w.WriteFile(path);
    };
    e2e::EndToEndRig rig(spec);
    ASSERT_TRUE(rig.Applied()) << rig.Messages();
    // 6144 is the image plus the 16-byte name the bank adds.
    EXPECT_EQ(rig.Window().u32MCodeSize, 6144u);
    for (int port = 0; port < 2; ++port) rig.Drive(port).StartJournal();
    rig.Start(0x0003);
    const codebank::EntryName name = gw::sim::MCodeName();
    // The expected first download: the image, then the entry name the bank appended, then zeros up
    // to 8192.
    std::vector<uint8_t> sent(8192, 0);
    std::copy(image.begin(), image.end(), sent.begin());
    std::copy(name.begin(), name.end(), sent.begin() + static_cast<long>(image.size()));
    for (int port = 0; port < 2; ++port) {
        EXPECT_EQ(rig.Result(port), "00") << rig.ErrorInfo(port);
        const auto downloads = Downloads(rig.Drive(port));
        ASSERT_FALSE(downloads.empty());
        EXPECT_EQ(downloads.front(), sent);
    }
}

TEST(BringUp, ProducedDriveRunningSCodeReturnsToBootCode)
{
    // A produced drive starts in sCode; step 4 must bring it back to boot code before the download
    // steps.
    StageRig rig("Produced=1\nCapacityMB=64");
    ASSERT_EQ(rig.Run({3}), -1);
    ASSERT_EQ(rig.CodeState(), CODE_STATE_SCODE);
    EXPECT_EQ(rig.Run({4}), -1) << rig.flow->strErrorInfo;
    EXPECT_EQ(rig.CodeState(), CODE_STATE_BCODE);
    EXPECT_EQ(rig.Run({9, 10}), -1) << rig.flow->strErrorInfo;
}

TEST(BringUp, VolumeThatNeverOpensGivesSixTriesAndLeavesNothingOpen)
{
    // Every volume open fails, so the step gives up.
    StageRig rig("FailVolumeOpens=100");
    const uint64_t before = rig.clock.totalSleptMs();
    const size_t sleepsBefore = rig.clock.sleepCount();
    EXPECT_EQ(rig.Run({0, 3}), 3);
    EXPECT_EQ(rig.clock.sleepCount() - sleepsBefore, 6u);
    // Six waits of 2500 ms each, 15000 ms in all, measured on the rig's clock.
    EXPECT_EQ(rig.clock.totalSleptMs() - before, 6u * 2500u);
    EXPECT_EQ(rig.flow->strErrorInfo.substr(0, 3), "E02");
    const std::string log = rig.Log();
    EXPECT_NE(log.find("Cannot open the drive," + rig.flow->strVolumePath + "\nLoop : 6\n"), std::string::npos) << log;
    // No handle from the failed attempts remains open.
    EXPECT_EQ(rig.OpenHandles(), 0u);
}

TEST(BringUp, OpenThatFailsTwiceSucceedsOnTheThirdTry)
{
    // Two failed opens are followed by a successful third, which leaves exactly one handle open.
    StageRig rig("FailVolumeOpens=2");
    EXPECT_EQ(rig.Run({3}), -1);
    EXPECT_EQ(rig.OpenHandles(), 1u);
}

TEST(BringUp, VendorModeWithAFailingInboundPipeLeaksNoOutboundPipe)
{
    StageRig rig("FailPipe00Opens=100");
    // A global switch selects the vendor-pipe path; the failing inbound pipe must not leave the
    // outbound one open.
    g_UseVendorDriver = 1;
    EXPECT_EQ(rig.Run({3}), 3);
    EXPECT_EQ(rig.flow->strErrorInfo.substr(0, 3), "E02");
    EXPECT_EQ(rig.OpenHandles(), 0u);
}

TEST(BringUp, NoVolumePathFailsWithE01)
{
    StageRig rig("");
    rig.flow->strVolumePath.clear();
    EXPECT_EQ(rig.Run({3}), 3);
    EXPECT_EQ(rig.flow->strErrorInfo.substr(0, 3), "E01");
}

TEST(BringUp, FixedDiskOfAPartThatForbidsItFailsBeforeAnyOpen)
{
    StageRig rig("");
    rig.flow->strDiskTypeText = "Fixed";
    // AFMI byte 95 at zero refuses a fixed disk with E73 before any open; at 1 the same step
    // passes.
    rig.flow->pAFMI[95] = 0;
    EXPECT_EQ(rig.Run({3}), 3);
    EXPECT_EQ(rig.flow->strErrorInfo.substr(0, 3), "E73");
    EXPECT_EQ(rig.OpenHandles(), 0u);
    rig.flow->pAFMI[95] = 1;
    EXPECT_EQ(rig.Run({3}), -1);
}

struct FaultRow {
    const char* name;
    const char* keys;
    // The steps to run, and the one among them expected to fail.
    std::vector<int> codes;
    int failing;
    const char* error;
};

class BringUpFault : public ::testing::TestWithParam<FaultRow> {};

TEST_P(BringUpFault, StopsWithItsCode)
{
    const FaultRow& row = GetParam();
    StageRig rig(row.keys);
    EXPECT_EQ(rig.Run(row.codes), row.failing);
    EXPECT_EQ(rig.flow->strErrorInfo.substr(0, 3), row.error) << rig.flow->strErrorInfo;
}

// Traced: a bad project code stops step 4 with E03, a failing download stops step 9 with E06,
// running step 10 without a download gives E07, a FlashID fault stops step 12 with E10, and a
// SetFMC fault stops step 15 with E29.
INSTANTIATE_TEST_SUITE_P(
    Table, BringUpFault,
    ::testing::Values(FaultRow{"ProjectCode", "ProjectCode=99999", {0, 3, 4}, 4, "E03"},
                      FaultRow{"DownloadFails", "FailCommands=Download x100", {0, 3, 4, 9}, 9, "E06"},
                      FaultRow{"NoMCode", "", {0, 3, 4, 10}, 10, "E07"},
                      FaultRow{"FlashIDFails", "FailCommands=FlashID x100", {0, 3, 4, 9, 10, 12}, 12, "E10"},
                      FaultRow{"SetFMCFails", "FailCommands=SetFMC x100", {0, 3, 4, 9, 10, 12, 14, 15}, 15, "E29"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BringUp, NoMCodeLogsTheFailureWithItsEmptyLine)
{
    StageRig rig("");
    EXPECT_EQ(rig.Run({3, 10}), 10);
    // The failure line is followed by an empty line.
    EXPECT_NE(rig.Log().find("CMD Fail:Get mCode revision fail\n\n"), std::string::npos);
}

} // namespace
