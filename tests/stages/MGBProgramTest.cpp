// MGB table programming on the simulated drive: the builders' tables stored in their division blocks
// with the division marks, the division list of each layout, and the refusals.
#include "SysDataRig.h"

#include "mgb/MGBDefine.h"
#include "mgb/MGBED3MDefine.h"

#include <algorithm>
#include <cstring>
#include <span>

using namespace stagetest;

namespace {

// Selects which of the flow's two table-programming entry points a case drives, so one
// parameterized test covers both with the same inputs.
enum class Routine { Setup, Rebuild };

// Forwards identical arguments to SetupMGBRedundancy or RebuildDivisionBlock and returns its
// result, true when the tables were programmed, which the assertions below rely on.
bool Program(MPFlowAction74051& f, Routine r, std::span<const uint8_t> d0, uint16_t d0Size,
             std::span<const uint8_t> dx, uint16_t dxSize, uint16_t n, uint16_t pageSize)
{
    return r == Routine::Setup ? f.SetupMGBRedundancy(d0, d0Size, dx, dxSize, n, pageSize)
                               : f.RebuildDivisionBlock(d0, d0Size, dx, dxSize, n, pageSize);
}

// Builds the 64-byte spare area expected after division d's page: byte 0 is 0xE0 + d kept to its
// low eight bits, so division 32 gives 0x00 and 33 gives 0x01; byte 2 is 0x01 and every other byte
// is zero.
std::vector<uint8_t> DivisionMark(uint32_t d)
{
    std::vector<uint8_t> mark(64, 0);
    mark[0] = static_cast<uint8_t>(0xE0 + d);
    mark[2] = 0x01;
    return mark;
}

// A D0 record of `size` bytes whose division list at `offset` names the blocks; filler elsewhere.
std::vector<uint8_t> D0With(uint32_t size, uint32_t offset, const std::vector<uint16_t>& blocks)
{
    // Bytes outside the list get 0x5A XOR their index, truncated to a byte, so copying the wrong
    // span or padding with the wrong bytes shows up in the page compare.
    std::vector<uint8_t> d0(size);
    for (uint32_t i = 0; i < size; ++i) d0[i] = static_cast<uint8_t>(0x5A ^ i);
    // Each block number is written big-endian, two bytes apart, starting at offset; the caller
    // must size the record so that offset + 2 * blocks.size() fits.
    for (size_t i = 0; i < blocks.size(); ++i) mgb::PutBE16(d0.data() + offset + 2 * i, blocks[i]);
    return d0;
}

// One builder's output: the D0 record and the concatenated Dx records with their per-record sizes,
// the division count, and mba, the byte offset in D0 where that builder writes the division block
// list.
struct Tables {
    std::vector<uint8_t> d0, dx;
    uint16_t d0Size = 0, dxSize = 0, divisions = 0;
    uint32_t mba = 0;
};

Tables GenericTables()
{
    std::vector<uint16_t> list;
    MGBDefine b(1, 8192, 256, 4000, 0, &list, nullptr, 1000, 1, 0);
    EXPECT_TRUE(b.IsBuilt()) << b.GetErrorText();
    // mba 4: the generic builder's division list starts at byte 4 of D0.
    return {{b.D0Table().begin(), b.D0Table().end()}, {b.DxTables().begin(), b.DxTables().end()},
            b.GetD0TabSize(), b.GetDxTabSize(), b.GetTotalDivision(), 4};
}

Tables ED3MTables()
{
    std::vector<uint16_t> list{0, 1, 2, 3, 10, 11, 500, 501, 1022, 1023};
    MGBED3MDefine b(8192, 256, 1024, 1, &list, nullptr, 350, 1, 300, 1, 10, 0, 0);
    b.SetPort(0xFF, {});
    b.SetOrgPBlkSetCnt(10);
    EXPECT_TRUE(b.BuildMGB(8192, 256, 24)) << b.GetErrorText();
    // mba 8: the ED3M builder's list starts at byte 8 of D0.
    return {{b.D0Table().begin(), b.D0Table().end()}, {b.DxTables().begin(), b.DxTables().end()},
            b.GetD0TabSize(), b.GetDxTabSize(), b.GetTotalDivision(), 8};
}

struct BuiltCase {
    const char* name;
    const char* part;
    // Produces the tables when called inside the test, so each case builds its own fresh tables.
    Tables (*tables)();
    Routine routine;
};

class BuiltTables : public ::testing::TestWithParam<BuiltCase> {};

// For each division, the block named in D0's list must match vecDivisionBlk, and page 0 of that
// block must hold the record zero-padded to 8192 bytes followed by the 64-byte mark.
TEST_P(BuiltTables, AreProgrammedPageByPageWithTheirDivisionMarks)
{
    const BuiltCase& c = GetParam();
    auto rig = ReadyRig(c.part);
    MPFlowAction74051& f = *rig->flow;
    const Tables t = c.tables();
    // At least D0 and one Dx record, so the Dx offset arithmetic is exercised.
    ASSERT_GE(t.divisions, 2u);
    ASSERT_TRUE(Program(f, c.routine, t.d0, t.d0Size, t.dx, t.dxSize, t.divisions, 8192)) << f.strErrorInfo;
    ASSERT_EQ(f.vecDivisionBlk.size(), t.divisions);
    for (uint32_t d = 0; d < t.divisions; ++d) {
        // Reads the block number big-endian from D0 at mba + 2 * d, the place the routine is
        // expected to take it from.
        const uint16_t block = mgb::GetBE16(t.d0.data() + t.mba + 2 * d);
        EXPECT_EQ(f.vecDivisionBlk[d], block);
        std::vector<uint8_t> expected(8192, 0);
        // Division 0 is the D0 record; division d > 0 is Dx record d - 1, e.g. division 3 starts
        // at byte 2 * dxSize of dx.
        if (d == 0) std::memcpy(expected.data(), t.d0.data(), t.d0Size);
        else std::memcpy(expected.data(), t.dx.data() + (d - 1) * t.dxSize, t.dxSize);
        // A block becomes its first page address by a left shift of 8 on this part, so block 40 is
        // page 10240.
        const auto image = rig->Drive().ReadFlashPage(0, uint32_t{block} << 8);
        // The simulated page image is 8192 data bytes followed by 64 spare bytes.
        ASSERT_EQ(image.size(), 8192u + 64u);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image.begin())) << "division " << d;
        EXPECT_EQ(std::vector<uint8_t>(image.begin() + 8192, image.end()), DivisionMark(d)) << "division " << d;
    }
}

// Each builder runs through both entry points on a part of its own kind; the lambda turns each
// case's name into the test name suffix.
INSTANTIATE_TEST_SUITE_P(
    Builders, BuiltTables,
    ::testing::Values(BuiltCase{"GenericSetup", "SIM-M8K-1CE", GenericTables, Routine::Setup},
                      BuiltCase{"GenericRebuild", "SIM-M8K-1CE", GenericTables, Routine::Rebuild},
                      BuiltCase{"ED3MSetup", kED3M, ED3MTables, Routine::Setup},
                      BuiltCase{"ED3MRebuild", kED3M, ED3MTables, Routine::Rebuild}),
    [](const auto& info) { return std::string(info.param.name); });

// With zero divisions the routine still sends EnhanceSLC once and logs it, programs nothing and
// succeeds.
TEST(MGBProgram, NoDivisionsPassesAndStillSendsTheEnhancedSlcCommand)
{
    auto rig = ReadyRig(kEnhanced5);
    const std::vector<uint8_t> none;
    rig->Drive().StartJournal();
    EXPECT_TRUE(rig->flow->SetupMGBRedundancy(none, 0, none, 0, 0, 8192));
    EXPECT_EQ(Commands(rig->Drive(), "EnhanceSLC").size(), 1u);
    EXPECT_TRUE(Programs(rig->Drive()).empty());
    EXPECT_NE(rig->Log().find("Get Enhance SLC Parameter\n"), std::string::npos);
}

TEST(MGBProgram, EnhancedSlcFailureStopsBeforeAnyPage)
{
    // EnhanceSLC is failed three times; the routine must give up before any page program and
    // report E10.
    auto rig = ReadyRig(kEnhanced7, "FailCommands=EnhanceSLC x3");
    const std::vector<uint8_t> d0 = D0With(64, 4, {40});
    rig->Drive().StartJournal();
    EXPECT_FALSE(rig->flow->SetupMGBRedundancy(d0, 64, {}, 0, 1, 8192));
    // The error text starts with the code and a space and ends with the failing step's message.
    EXPECT_EQ(rig->flow->strErrorInfo.substr(0, 4), "E10 ");
    EXPECT_TRUE(rig->flow->strErrorInfo.ends_with(" Get Enhance SLC Parameter Fail")) << rig->flow->strErrorInfo;
    EXPECT_NE(rig->Log().find("CMD Fail:Get Enhance SLC Parameter Fail\n"), std::string::npos);
    EXPECT_TRUE(Programs(rig->Drive()).empty());
}

// 34 divisions starting at block 100 push the mark's byte 0 past 0xFF: division 31 carries 0xFF,
// 32 wraps to 0x00 and 33 to 0x01.
TEST(MGBProgram, DivisionMarksWrapFrom32On)
{
    auto rig = ReadyRig("SIM-M8K-1CE");
    std::vector<uint16_t> blocks;
    for (uint16_t d = 0; d < 34; ++d) blocks.push_back(static_cast<uint16_t>(100 + d));
    const std::vector<uint8_t> d0 = D0With(256, 4, blocks);
    // 33 Dx records of 16 bytes each, all filled with 0x3C.
    const std::vector<uint8_t> dx(33 * 16, 0x3C);
    rig->Drive().StartJournal();
    ASSERT_TRUE(rig->flow->SetupMGBRedundancy(d0, 256, dx, 16, 34, 8192)) << rig->flow->strErrorInfo;
    const auto programs = Programs(rig->Drive());
    ASSERT_EQ(programs.size(), 34u);
    EXPECT_EQ(programs[31].spare, DivisionMark(31));
    EXPECT_EQ(programs[32].spare[0], 0x00);
    EXPECT_EQ(programs[33].spare[0], 0x01);
    // The last division lies in block 133, so its page is 133 << 8 = 34048.
    EXPECT_EQ(programs[33].address, 133u << 8);
}

// A record set both routines must refuse before touching the drive; d0Size is checked against a D0
// buffer of 128 bytes, and Dx records are 16 bytes each.
struct RefusalCase {
    const char* name;
    uint16_t d0Size;
    size_t dxBytes;
    uint16_t divisions;
};

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

// Each case is run through both entry points; neither may send any command or leave anything in
// the division list.
TEST_P(Refusals, NothingIsWritten)
{
    const RefusalCase& c = GetParam();
    auto rig = ReadyRig(kEnhanced5);
    // 35 listed blocks, so even the 35-division case has its whole list inside D0.
    std::vector<uint16_t> blocks(35);
    for (uint16_t d = 0; d < 35; ++d) blocks[d] = static_cast<uint16_t>(100 + d);
    const std::vector<uint8_t> d0 = D0With(128, 4, blocks);
    const std::vector<uint8_t> dx(c.dxBytes, 0x3C);
    for (Routine r : {Routine::Setup, Routine::Rebuild}) {
        rig->Drive().StartJournal();
        EXPECT_FALSE(Program(*rig->flow, r, d0, c.d0Size, dx, 16, c.divisions, 8192));
        EXPECT_TRUE(rig->Drive().Journal().empty());   // not even the enhanced-SLC command
        EXPECT_TRUE(rig->flow->vecDivisionBlk.empty());
    }
}

// 34 divisions pass elsewhere but 35 are refused; 129 is one byte past the 128-byte buffer; a
// 9-byte D0 cannot hold three list entries at bytes 4 to 9; three divisions need two 16-byte Dx
// records, 32 bytes, but only 31 are given.
INSTANTIATE_TEST_SUITE_P(Records, Refusals,
                         ::testing::Values(RefusalCase{"ThirtyFiveDivisions", 128, 34 * 16, 35},
                                           RefusalCase{"D0LongerThanItsBuffer", 129, 2 * 16, 3},
                                           RefusalCase{"ListPastTheD0Record", 9, 2 * 16, 3},
                                           RefusalCase{"DxRecordsPastTheirBuffer", 128, 2 * 16 - 1, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// The AFMI bytes at offsets 60 and 75 choose the builder family whose list offset the routine
// reads; block is the block it should then program.
struct LayoutCase {
    const char* name;
    uint8_t cellType, byte75;
    Routine routine;
    uint16_t block;   // 32: the list at byte 4; 48: at byte 8
};

class DivisionList : public ::testing::TestWithParam<LayoutCase> {};

// D0 holds 32 at byte 4 and 48 at byte 8, so the single division block chosen shows which offset
// the routine read for the given AFMI bytes.
TEST_P(DivisionList, IsReadWhereTheChosenBuilderPutsIt)
{
    const LayoutCase& c = GetParam();
    auto rig = ReadyRig("SIM-M8K-1CE");
    rig->flow->pAFMI[60] = c.cellType;
    rig->flow->pAFMI[75] = c.byte75;
    std::vector<uint8_t> d0(64, 0);
    mgb::PutBE16(d0.data() + 4, 32);
    mgb::PutBE16(d0.data() + 8, 48);
    ASSERT_TRUE(Program(*rig->flow, c.routine, d0, 64, {}, 0, 1, 8192)) << rig->flow->strErrorInfo;
    EXPECT_EQ(rig->flow->vecDivisionBlk, (std::vector<uint16_t>{c.block}));
    const auto image = rig->Drive().ReadFlashPage(0, uint32_t{c.block} << 8);
    // Only D0's 64 bytes are compared; the rest of the page is padding.
    EXPECT_TRUE(std::equal(d0.begin(), d0.end(), image.begin()));
}

// ED3M and Hynix TLC layouts read byte 8, OBP and generic read byte 4; Rebuild does not follow
// Setup's choice, since bytes 5 and 4 give byte 8 on Setup but byte 4 on Rebuild.
INSTANTIATE_TEST_SUITE_P(Layouts, DivisionList,
                         ::testing::Values(LayoutCase{"ED3M", 1, 8, Routine::Setup, 48},
                                           LayoutCase{"OBP", 1, 9, Routine::Setup, 32},
                                           LayoutCase{"OBPOfCellType4", 4, 1, Routine::Setup, 32},
                                           LayoutCase{"HynixTLC", 5, 4, Routine::Setup, 48},
                                           LayoutCase{"GenericOfCellType5", 5, 5, Routine::Setup, 32},
                                           LayoutCase{"Generic", 0, 1, Routine::Setup, 32},
                                           LayoutCase{"RebuildED3M", 3, 9, Routine::Rebuild, 48},
                                           LayoutCase{"RebuildGeneric", 5, 4, Routine::Rebuild, 32}),
                         [](const auto& info) { return std::string(info.param.name); });

// On a 4096-byte page part a 3920-byte D0 is written as one whole page, and every write and read
// command gives the page size as 4 whole KiB.
TEST(MGBProgram, ARecordIsPaddedToAWholePage)
{
    auto rig = ReadyRig(kPage4K);
    const std::vector<uint8_t> d0 = D0With(3920, 4, {20});
    rig->Drive().StartJournal();
    ASSERT_TRUE(rig->flow->SetupMGBRedundancy(d0, 3920, {}, 0, 1, 4096)) << rig->flow->strErrorInfo;
    const auto writes = Commands(rig->Drive(), "WritePage");
    ASSERT_EQ(writes.size(), 1u);
    // 4096 / 1024 = 4.
    EXPECT_EQ(writes[0][10], 4);   // whole KiB of the page
    for (const auto& read : Commands(rig->Drive(), "ReadPage")) EXPECT_EQ(read[10], 4);
    const auto image = rig->Drive().ReadFlashPage(0, 20u << 8);
    EXPECT_TRUE(std::equal(d0.begin(), d0.end(), image.begin()));
    // 4096 - 3920 = 176 padding bytes, all zero.
    EXPECT_EQ(std::count(image.begin() + 3920, image.begin() + 4096, 0), 176);
}

// Division 1's Dx record is 8193 bytes, one more than the page: division 0 is programmed, then the
// routine stops with a log line and leaves strErrorInfo as it was.
TEST(MGBProgram, ARecordLargerThanThePageStopsAtItsDivision)
{
    auto rig = ReadyRig("SIM-M8K-1CE");
    const std::string before = rig->flow->strErrorInfo;
    const std::vector<uint8_t> d0 = D0With(64, 4, {40, 41});
    const std::vector<uint8_t> dx(8193, 0x11);
    rig->Drive().StartJournal();
    EXPECT_FALSE(rig->flow->SetupMGBRedundancy(d0, 64, dx, 8193, 2, 8192));
    EXPECT_EQ(rig->flow->strErrorInfo, before);   // no code of its own
    const std::string log = rig->Log();
    const size_t at = log.find("Err :Prog real size(");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(log.find(") > page size(", at), std::string::npos);
    const auto programs = Programs(rig->Drive());
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_EQ(programs[0].address, 40u << 8);
    // The division list is filled from D0 before programming, so it names both blocks although
    // only block 40 was written.
    EXPECT_EQ(rig->flow->vecDivisionBlk, (std::vector<uint16_t>{40, 41}));
}

TEST(MGBProgram, SetRdntFailureStops)
{
    // WriteRedundant is failed three times; the routine logs the Set RDNT failure and programs
    // nothing.
    auto rig = ReadyRig("SIM-M8K-1CE", "FailCommands=WriteRedundant x3");
    const std::vector<uint8_t> d0 = D0With(64, 4, {40});
    rig->Drive().StartJournal();
    EXPECT_FALSE(rig->flow->SetupMGBRedundancy(d0, 64, {}, 0, 1, 8192));
    EXPECT_NE(rig->Log().find("CMD Fail:Command Error (Set RDNT)\n"), std::string::npos);
    EXPECT_TRUE(Programs(rig->Drive()).empty());
}

// On a 384-page part the page address is still the block shifted by 8: block 10 gives page 2560.
TEST(MGBProgram, DivisionBlockOf384PagePartIsItsBlockShiftedBy8)
{
    auto rig = ReadyRig(k384Pages);
    const std::vector<uint8_t> d0 = D0With(64, 4, {10});
    rig->Drive().StartJournal();
    ASSERT_TRUE(rig->flow->SetupMGBRedundancy(d0, 64, {}, 0, 1, 8192)) << rig->flow->strErrorInfo;
    const auto programs = Programs(rig->Drive());
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_EQ(programs[0].address, 2560u);
}

} // namespace
