#include "StageRig.h"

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
    EXPECT_NE(log.find("gstProcData.strPyNumb :" + rig.flow->strVolumePath + "\n"), std::string::npos);
    EXPECT_NE(log.find("Kivmar skipping check version on m/sCode.\n"), std::string::npos);
    // The card information carries a C-locale date (mm/dd/yy hh:mm:ss), the chip name and interface.
    const uint8_t* card = rig.flow->gstProcData.stCardInfo.u8Data;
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
    rig.flow->pAFMI[69] |= 0x08;
    rig.flow->pAFMI[55] = 0x3C;
    EXPECT_EQ(rig.Run({0}), -1);
    EXPECT_NE(rig.Log().find("Enable EDO ,Modify Read Wait Cycle 3c\n"), std::string::npos);
}

// The download sends the controller record's mCode length, 8192 bytes, whatever the image's own
// length: a longer image goes cut, a shorter one is refused before anything is sent.
TEST(BringUp, MCodeDownloadSendsTheControllersLengthAndLogsBoth)
{
    struct Case {
        const char* name;
        long extra;   // bytes added to (or taken from) the bank's image
        bool passes;
    };
    const Case cases[] = {{"the bank's image", 0, true}, {"longer", 1000, true}, {"shorter", -2000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StageRig rig("");
        ASSERT_EQ(rig.mcode.size(), 8192u);
        auto part = std::make_shared<stFlashPartData>(*stagetest::BankPart(rig.dir, "SIM-M8K-1CE"));
        part->MCodeImage.resize(size_t(long(part->MCodeImage.size()) + c.extra), 0x6D);
        rig.flow->SetFlashPart(part);
        ASSERT_EQ(rig.Run({0, 3, 4, 6, 7}), -1) << rig.flow->strErrorInfo;
        rig.Drive().StartJournal();
        EXPECT_EQ(rig.Do(9), c.passes) << rig.flow->strErrorInfo;
        char expected[80];
        std::snprintf(expected, sizeof expected, "mCode Len (GUI) %#zx\nmCode Len (para) 0x2000\n",
                      part->MCodeImage.size());
        EXPECT_NE(rig.Log().find(expected), std::string::npos) << rig.Log();
        std::vector<uint16_t> sent;
        for (const gw::sim::JournalEntry& e : rig.Drive().Journal())
            if (e.kind == gw::sim::JournalEntry::Kind::Command && gw::sim::OperationName(e.cdb.data(), 16) == "Download")
                sent.push_back(uint16_t(e.cdb[4] << 8 | e.cdb[5]));
        if (c.passes) {
            EXPECT_EQ(sent, std::vector<uint16_t>{8192});
            EXPECT_EQ(rig.flow->u32MCodeLen, 8192u);
            // The controller names its mCode by the last 16 bytes it received: the bank image's own tail.
            EXPECT_EQ(rig.Drive().CodeInfo(), gw::sim::CodeInfoBlock(gw::sim::MCodeName()));
        } else {
            EXPECT_TRUE(sent.empty());
            EXPECT_EQ(rig.flow->strResultCode, "06");
        }
    }
}

TEST(BringUp, ProducedDriveRunningSCodeReturnsToBootCode)
{
    StageRig rig("Produced=1\nCapacityMB=64");
    ASSERT_EQ(rig.Run({3}), -1);
    ASSERT_EQ(rig.CodeState(), CODE_STATE_SCODE);
    EXPECT_EQ(rig.Run({4}), -1) << rig.flow->strErrorInfo;
    EXPECT_EQ(rig.CodeState(), CODE_STATE_BCODE);
    EXPECT_EQ(rig.Run({9, 10}), -1) << rig.flow->strErrorInfo;
}

TEST(BringUp, VolumeThatNeverOpensGivesSixTriesAndLeavesNothingOpen)
{
    StageRig rig("FailVolumeOpens=100");
    const uint64_t before = rig.clock.totalSleptMs();
    const size_t sleepsBefore = rig.clock.sleepCount();
    EXPECT_EQ(rig.Run({0, 3}), 3);
    EXPECT_EQ(rig.clock.sleepCount() - sleepsBefore, 6u);
    EXPECT_EQ(rig.clock.totalSleptMs() - before, 6u * 2500u);
    EXPECT_EQ(rig.flow->strErrorInfo.substr(0, 3), "E02");
    const std::string log = rig.Log();
    EXPECT_NE(log.find("Cannot open the drive," + rig.flow->strVolumePath + "\nLoop : 6\n"), std::string::npos) << log;
    EXPECT_EQ(rig.OpenHandles(), 0u);
}

TEST(BringUp, OpenThatFailsTwiceSucceedsOnTheThirdTry)
{
    StageRig rig("FailVolumeOpens=2");
    EXPECT_EQ(rig.Run({3}), -1);
    EXPECT_EQ(rig.OpenHandles(), 1u);
}

TEST(BringUp, VendorModeWithAFailingInboundPipeLeaksNoOutboundPipe)
{
    StageRig rig("FailPipe00Opens=100");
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
    EXPECT_NE(rig.Log().find("CMD Fail:Get mCode revision fail\n\n"), std::string::npos);
}

} // namespace
