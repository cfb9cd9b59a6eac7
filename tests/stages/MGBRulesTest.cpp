// The MGB stages' rules without a drive: the avoid list, the user area in blocks and the TLC retry rule.
#include "flow/stages/MGBRules.h"

#include "Classes/AFMI.h"

#include "platform/sim/SampleCodeBank.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

using namespace stages;

namespace {

namespace fs = std::filesystem;

// A flow object of a part named `name`, with no drive.
struct BareFlow {
    // Per-test scratch folder holding the flow's log file.
    fs::path dir;
    std::unique_ptr<MPFlowAction74051> flow;
    // The folder name joins the run's random seed and the current test's name, so tests in one run
    // do not share a folder.
    explicit BareFlow(const std::string& name)
        : dir(fs::temp_directory_path() / ("mgbrules_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                           "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name()))
    {
        fs::create_directories(dir);
        // The flow writes its log to Port1Log.txt in that folder, which Log reads back.
        flow = std::make_unique<MPFlowAction74051>((dir / "Port1Log.txt").string());
        // Only the name differs from the first sample part.
        gw::sim::FlashPartSpec spec = gw::sim::SampleFlashParts()[0];
        spec.name = name;
        auto part = std::make_shared<stFlashPartData>();
        const std::vector<uint8_t> record = gw::sim::BuildAFMIRecord(spec);
        std::copy(record.begin(), record.end(), part->AFMIRecord.begin());
        flow->SetFlashPart(part);
        // Shift 8 means 256 pages per block, so page 0x1100 is block 0x11.
        flow->gstProcData.u8PageCountShift = 8;
    }
    ~BareFlow()
    {
        // The flow is destroyed first so its log stream is closed before the folder is removed.
        flow.reset();
        fs::remove_all(dir);
    }
    std::string Log()
    {
        // Flushes the flow's log stream so everything written so far is in the file before it is
        // read.
        flow->ofsFlowLog.flush();
        std::ifstream in(dir / "Port1Log.txt");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

} // namespace

// System blocks come from vecSysPage >> 8, then the original bad list, then the Full R/W list,
// each in its own order with duplicates kept (3 appears twice); the erase-bad list is left out.
TEST(AvoidList, SystemBlocksComeFirstThenOriginalThenFullRW)
{
    BareFlow b("SIM-M8K-1CE");
    MPFlowAction74051& f = *b.flow;
    f.clSysBlk.vecSysPage = {0x1100, 0x3200};
    f.gstProcData.OrgBadBlkList = {9, 3};
    f.gstProcData.FullRWBadBlkList = {40, 3};
    f.gstProcData.EraseBadBlkList = {77};
    EXPECT_EQ(GatherAvoidBlocks(f), (std::vector<uint16_t>{0x11, 0x32, 9, 3, 40, 3}));
    // This part has no mark pairing, so the flag stays 0.
    EXPECT_EQ(f.u8MarkPairFlag, 0);
    const std::string log = b.Log();
    // The log prints block numbers in hexadecimal, right-aligned: 0x28 is block 40.
    EXPECT_NE(log.find("Sys Blk Cnt 2\nBad Blk Cnt 1\nSystem Blk Addr :\n      0x11\n      0x32\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Invalid Blk Addr :\nBlock count :2\n       0x9\n       0x3\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Invalid Blk Addr (Full R/W):\nBlock count :2\n      0x28\n"), std::string::npos) << log;
}

// On the mark-pair part each original and Full R/W bad block is followed by its upper neighbour: 9
// adds 10, 40 adds 41; system block 1, from page 0x100, gets none.
TEST(AvoidList, MarkPairPartAddsTheUpperNeighbourOfEveryListedBlock)
{
    BareFlow b(kMarkPairPart);
    MPFlowAction74051& f = *b.flow;
    f.clSysBlk.vecSysPage = {0x100};
    f.gstProcData.OrgBadBlkList = {9};
    f.gstProcData.FullRWBadBlkList = {40};
    EXPECT_EQ(GatherAvoidBlocks(f), (std::vector<uint16_t>{1, 9, 10, 40, 41}));
    EXPECT_EQ(f.u8MarkPairFlag, 1);
    const std::string log = b.Log();
    EXPECT_NE(log.find("Invalid Blk Addr (mark blk & blk address  +1 ):\nBlock count :1\n"), std::string::npos);
    EXPECT_NE(log.find("Invalid Blk Addr (mark blk & blk address  +1 ) (Full R/W):\n"), std::string::npos);
}

// A part that writes each system page twice keeps the copy one block further: the mapping avoids both.
TEST(AvoidList, PlaneCopyBlocksFollowTheirSystemBlocks)
{
    BareFlow b("SIM-M8K-1CE");
    MPFlowAction74051& f = *b.flow;
    // With these plane settings each system block has its copy in the next block: pages 0x0 and
    // 0x200 give blocks 0 and 2, and copies 1 and 3 follow each.
    f.pAFMI[AFMIPos::u8PlaneType] = 0x08;
    f.pAFMI[AFMIPos::u8TwoPlaneCopies] = 1;
    f.gstProcData.PlaneType = 1;
    f.clSysBlk.vecSysPage = {0x0, 0x200};
    f.gstProcData.OrgBadBlkList = {9};
    EXPECT_EQ(GatherAvoidBlocks(f), (std::vector<uint16_t>{0, 1, 2, 3, 9}));
    const std::string log = b.Log();
    EXPECT_NE(log.find("Sys Blk Cnt 2\nBad Blk Cnt 0\nSystem Blk Addr :\n       0x0\n       0x1\n       0x2\n       0x3\n"),
              std::string::npos)
        << log;
}

// The blocks the run's erase left as they were follow the lists, those the lists do not name already.
TEST(AvoidList, BlocksTheEraseLeftFollowTheLists)
{
    BareFlow b("SIM-M8K-1CE");
    MPFlowAction74051& f = *b.flow;
    f.clSysBlk.vecSysPage = {0x100};
    f.gstProcData.OrgBadBlkList = {1024};
    // One entry per block, 1 for erased; blocks 0, 1024 and 2047 are then marked unerased, but
    // 1024 is already in the original list, so only 0 and 2047 are appended.
    f.vecErasedBlk.assign(2048, 1);
    for (uint32_t block : {0u, 1024u, 2047u}) f.vecErasedBlk[block] = 0;
    EXPECT_EQ(GatherAvoidBlocks(f), (std::vector<uint16_t>{1, 1024, 0, 2047}));
    const std::string log = b.Log();
    EXPECT_NE(log.find("Unerased Blk Addr :\nBlock count :2\n       0x0\n     0x7ff\n"), std::string::npos) << log;
}

TEST(AvoidList, FakePagesOf512PageBlocksShiftBy8)
{
    BareFlow b("SIM-M8K-1CE");
    MPFlowAction74051& f = *b.flow;
    // Shift 9 means 512 pages per block; with a fake block size of 128, pages are still shifted by
    // 8: 0x3200 >> 8 = 0x32.
    f.gstProcData.u8PageCountShift = 9;
    f.gstProcData.u16FakeBlockSize = 128;
    f.clSysBlk.vecSysPage = {0x3200};
    EXPECT_EQ(GatherAvoidBlocks(f), (std::vector<uint16_t>{0x32}));
    f.gstProcData.u16FakeBlockSize = 0;
    // Without fake blocks the real shift applies: 0x3200 >> 9 = 0x19.
    EXPECT_EQ(GatherAvoidBlocks(f), (std::vector<uint16_t>{0x19}));
}

// Inputs to UserAreaBlocks (fitted MB, page KiB, real pages per block, planes, TLC flag) and its
// expected block size in MiB and block count.
struct AreaCase {
    uint32_t fittedMB, pageKB, realPages, planes;
    bool tlc;
    uint32_t blockMB, blocks;
};

class UserArea : public ::testing::TestWithParam<AreaCase> {};

// Blocks are the fitted size over the block size, rounded up; a block below 1 MiB reports blockMB
// 0 and is counted in KiB.
TEST_P(UserArea, CountsBlocksRoundedUp)
{
    const AreaCase& c = GetParam();
    const stUserArea a = UserAreaBlocks(c.fittedMB, c.pageKB, c.realPages, c.planes, c.tlc);
    EXPECT_EQ(a.blockMB, c.blockMB);
    EXPECT_EQ(a.blocks, c.blocks);
}

// E.g. 8 KiB x 256 pages is 2 MiB, so 4001 MB needs 2000.5, rounded up to 2001 blocks; 2 KiB x 96
// pages is 192 KiB, so 1 MB needs 1024 / 192 = 5.33, rounded up to 6.
INSTANTIATE_TEST_SUITE_P(
    Geometries, UserArea,
    ::testing::Values(AreaCase{4000, 8, 256, 1, false, 2, 2000},      // 2 MiB blocks, exact
                      AreaCase{4001, 8, 256, 1, false, 2, 2001},      // a remainder adds one
                      AreaCase{4000, 16, 256, 2, false, 8, 500},      // planes multiply
                      AreaCase{3000, 16, 256, 2, true, 6, 500},       // TLC: (4 + 4/2) MiB, planes ignored
                      AreaCase{100, 8, 384, 1, true, 4, 25},          // TLC: x = 3, 3 + 1 = 4 (truncated)
                      AreaCase{1000, 2, 128, 1, false, 0, 4000},      // 256 KiB block counts in KiB
                      AreaCase{1, 2, 96, 1, false, 0, 6},             // 192 KiB: 1024 / 192 rounded up
                      AreaCase{10, 8, 0, 1, false, 0, 0}));           // no pages: no block size

// One retry case: the input, the expected action, and the need, k, figure, PBlk count and store
// flag that come back.
struct RetryCase {
    const char* name;
    stTlcRetryInput in;
    TlcRetryAction action;
    uint32_t need, k;
    uint16_t newFigure;
    uint8_t newPBlk;
    bool store;
};

class RetryRule : public ::testing::TestWithParam<RetryCase> {};

TEST_P(RetryRule, GivesTheNextAttempt)
{
    const RetryCase& c = GetParam();
    const stTlcRetryStep s = NextTlcAttempt(c.in);
    EXPECT_EQ(s.action, c.action);
    EXPECT_EQ(s.need, c.need);
    EXPECT_EQ(s.k, c.k);
    EXPECT_EQ(s.newFigure, c.newFigure);
    EXPECT_EQ(s.newPBlk, c.newPBlk);
    EXPECT_EQ(s.store, c.store);
}

namespace {
// shortfall, surplus, shortage, figure, pblk, moves, ces, vp, plane shift, real blocks per CE
stTlcRetryInput In(uint16_t shortfall, uint16_t surplus, uint16_t shortage, uint16_t figure, uint8_t pblk,
                   uint32_t moves, uint8_t ces, bool vp, uint8_t shift, uint32_t max = 4096)
{
    // Fields in stTlcRetryInput order; max defaults to 4096 real blocks per chip enable.
    return {shortfall, surplus, shortage, figure, pblk, moves, ces, vp, shift, max};
}
} // namespace

// Surplus moves the figure down by whole plane sets (180 to 174 at plane shift 1); VP counts twice
// the chip enables in need (3 + 4 = 7 against 3 + 2 = 5); the PBlk count steps down but never
// below 6; a 50th move is stored and ends the retries while a 49th goes on; a figure that would
// fall below one or pass the chip ends at once, unchanged.
INSTANTIATE_TEST_SUITE_P(
    Figures, RetryRule,
    ::testing::Values(
        RetryCase{"SurplusMovesDownByWholePlaneSets", In(3, 3, 0, 180, 10, 0, 2, false, 1), TlcRetryAction::MoveFigure,
                  5, 3, 174, 10, false},
        RetryCase{"VPDoublesTheChipEnables", In(3, 4, 0, 180, 10, 0, 2, true, 1), TlcRetryAction::MoveFigure, 7, 4,
                  172, 10, false},
        RetryCase{"SurplusShortOfNeedFallsThrough", In(3, 2, 0, 180, 6, 0, 2, false, 1), TlcRetryAction::Fail, 5, 0,
                  180, 6, false},
        RetryCase{"ShortageMovesUp", In(0, 0, 3, 100, 10, 0, 2, false, 1), TlcRetryAction::MoveFigure, 2, 0, 110, 10,
                  false},
        RetryCase{"PBlkStepsDown", In(9, 0, 0, 180, 7, 3, 1, false, 0), TlcRetryAction::StepPBlk, 10, 0, 180, 6,
                  false},
        RetryCase{"PBlkStopsAtSix", In(9, 0, 0, 180, 6, 3, 1, false, 0), TlcRetryAction::Fail, 10, 0, 180, 6, false},
        RetryCase{"FiftiethMoveIsStoredAndEnds", In(0, 0, 1, 100, 10, 49, 1, false, 0), TlcRetryAction::Fail, 1, 0,
                  103, 10, true},
        RetryCase{"FortyNinthMoveGoesOn", In(0, 0, 1, 100, 10, 48, 1, false, 0), TlcRetryAction::MoveFigure, 1, 0,
                  103, 10, false},
        RetryCase{"BelowOneEndsAtOnce", In(3, 9, 0, 6, 10, 0, 2, false, 1), TlcRetryAction::Fail, 5, 3, 6, 10, false},
        RetryCase{"AboveTheChipEndsAtOnce", In(0, 0, 9, 4090, 10, 0, 1, false, 0), TlcRetryAction::Fail, 1, 0, 4090,
                  10, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Builder error codes 0 to 4 map to E30, E36, E37, E38 and E31 in that order.
TEST(BuilderCodes, MapToTheStageCodes)
{
    EXPECT_STREQ(MGBBuilderErrorCode(0), "E30");
    EXPECT_STREQ(MGBBuilderErrorCode(1), "E36");
    EXPECT_STREQ(MGBBuilderErrorCode(2), "E37");
    EXPECT_STREQ(MGBBuilderErrorCode(3), "E38");
    EXPECT_STREQ(MGBBuilderErrorCode(4), "E31");
}
