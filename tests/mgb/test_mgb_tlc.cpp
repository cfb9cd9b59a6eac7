// TLC MGB builders: a 2568 OBP build traced block by block and its short variants, the family
// differences, queue limits, refusals and the per-port log file.
#include "MGBTLCDefine.h"
#include "MgbRecords.h"
#include "platform/os/StationFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

using namespace mgbtest;

namespace fs = std::filesystem;



// The figures of one TLC build; defaults are those of the 2568 OBP build traced below.
struct Figures {
    uint16_t page = 8192, ppb = 256;
    uint32_t blocks = 1024;
    uint8_t shift = 1;
    // Two adjacent blocks are listed each time. With shift 1 the builder keeps one block per pair:
    // {0, 2, 10, 500, 1022}.
    Blocks list{0, 1, 2, 3, 10, 11, 500, 501, 1022, 1023};
    uint16_t data = 350;
    uint8_t mode = 1;
    // With 300 SLC blocks, the SLC range ends at 298 and MLC starts at 300, as the worked
    // example's ranges show.
    uint16_t slc = 300;
    uint8_t ce = 1, pblk = 10, vp = 0, tlc = 0;
    uint16_t request = 24;
    uint16_t pin = 0;
};

// Builds in the constructor and owns the copy of the list and the log stream that the builder
// points to. `b` is declared last, so it is destroyed before `log` and `list`.
template <typename Builder>
struct Built {
    Blocks list;
    std::ostringstream log;
    std::unique_ptr<Builder> b;
    // The pin and the original PBlk count are set before BuildMGB, because the build reads them.
    explicit Built(const Figures& s, const mgb::MGBLogOptions& options = {}, uint8_t port = 0xFF) : list(s.list) {
        b = std::make_unique<Builder>(s.page, s.ppb, s.blocks, s.shift, &list, &log, s.data, s.mode, s.slc, s.ce,
                                      s.pblk, s.vp, s.tlc);
        b->SetPort(port, options);
        b->u16MlcQueuePin = s.pin;
        b->SetOrgPBlkSetCnt(s.pblk);
        b->BuildMGB(s.page, s.ppb, s.request);
    }
    Builder* operator->() { return b.get(); }
};

TEST(MGBOBPDefine, WorkedExample) {
    // The map length is data + 1 = 351, and shift 1 gives a walk step of 2.
    Built<MGBOBPDefine> r(Figures{});
    EXPECT_EQ(r.list, (Blocks{0, 2, 10, 500, 1022}));
    EXPECT_NE(r.log.str().find("Block count :5\n"), std::string::npos);
    EXPECT_EQ(r->GetStep(), 2);
    EXPECT_EQ(r->GetReservedBlk(), 1);
    EXPECT_EQ(r->GetMapLength(), 351u);
    ASSERT_TRUE(r->IsBuilt()) << r->GetErrorText();
    EXPECT_EQ(r->CeLists()[0].SlcAligned, Range(4, 298, 2, {10}));
    EXPECT_EQ(r->CeLists()[0].MlcAligned, Range(300, 1020, 2, {500}));
    EXPECT_EQ(r->GetMinEmptySlcQueue(), 38u);
    EXPECT_EQ(r->GetMinEmptyMlcQueue(), 4u);
    EXPECT_EQ(r->GetTotalDivision(), 2);
    EXPECT_EQ(r->GetD0TabSize(), 7556);
    EXPECT_EQ(r->GetDxTabSize(), 2004);

    auto d0 = r->D0Table();
    // The 72 map slots are 24 rows of three, filled from the SLC blocks in steps of 2 and skipping
    // the listed 10.
    const Blocks map = Entries(d0, 2620, 72);
    ASSERT_EQ(map.size(), 72u);
    EXPECT_EQ(Blocks(map.begin(), map.begin() + 6), (Blocks{4, 6, 8, 12, 14, 16}));
    EXPECT_EQ(Blocks(map.end() - 3, map.end()), (Blocks{144, 146, 148}));
    // The division blocks come straight after the map: 150 and 152.
    EXPECT_EQ(Entries(d0, 4, 34), (Blocks{150, 152}));
    // The rest of the SLC range, 154 to 298, is 73 blocks, so the length word is 72.
    EXPECT_EQ(Entries(d0, 208, 500), Range(154, 298, 2));
    EXPECT_EQ(mgb::GetBE16(d0.data() + 2210), 72);
    // The surplus is 73 queued minus the minimum of 38, which gives 35.
    EXPECT_EQ(r->GetSlcSurplus(), 35);
    EXPECT_EQ(r->GetSlcSurplusPerCe(), 35);
    // 33 MLC queue blocks minus the minimum of 4 gives 29 extra.
    EXPECT_EQ(r->GetMlcExtra(), 29);
    EXPECT_EQ(Entries(d0, 2212, 100), Range(300, 364, 2));
    EXPECT_EQ(d0[2613], 32);
    // The Dx record takes 366 to 1020 without 500, which is 327 entries; 24 rows + 327 = 351
    // mapped.
    EXPECT_EQ(Entries(r->DxTables(), 4, 500), Range(366, 1020, 2, {500}));
    EXPECT_EQ(r->GetMappedBlk(), 351u);
    EXPECT_EQ(r->GetShortfall(), 0);
    EXPECT_EQ(r->GetTotalMappingBlk(), 350);
    EXPECT_EQ(r->GetMGBSummary(),
              "  Plane type                 :Two\n"
              "  Total Block                :1024\n"
              "  SLC Block Partition        :300\n"
              "  Total Division             :2\n"
              "  Sys + bad block            :5\n"
              "  Min Empty SLC Queue        :38\n"
              "  Min Empty MLC Queue        :4\n"
              "  Surplus Blk(mov to SLC EQ) :35\n"
              "  Surplus Blk(MLC to SLC EQ) :0\n"
              "  Surplus Blk(mov to MLC EQ) :29\n"
              "  Total mapping block        :350\n"
              "  Reserved block Cnt         :1\n");
}

TEST(MGBOBPDefine, WorkedExampleShortOfMlcBlocks) {
    Figures s;
    // The map length becomes 401. MLC room is 360 blocks; the queue keeps its minimum 4, so Dx
    // gets 356, and 24 + 356 = 380 leaves 21 short.
    s.data = 400;
    Built<MGBOBPDefine> r(s);
    EXPECT_FALSE(r->IsBuilt());
    EXPECT_EQ(r->GetMlcExtra(), 0);
    EXPECT_EQ(r->GetMlcQueueLen(), 4);
    EXPECT_EQ(Entries(r->DxTables(), 4, 500).size(), 356u);
    EXPECT_EQ(r->GetErrorCode(), 4);
    EXPECT_EQ(r->GetErrorText(), "  Max Mapping Blk aren't enough.  ");
    EXPECT_EQ(r->GetShortfall(), 21);
}

TEST(MGBOBPDefine, WorkedExampleShortOfSlcBlocks) {
    Figures s;
    // The SLC blocks become 4 to 178 without 10, which is 87. The map takes 72 and the divisions
    // 2, leaving 13 against the minimum of 38: 25 short.
    s.slc = 180;
    Built<MGBOBPDefine> r(s);
    EXPECT_FALSE(r->IsBuilt());
    EXPECT_EQ(r->GetSlcQueueLen(), 13);
    EXPECT_EQ(r->GetErrorCode(), 1);
    EXPECT_EQ(r->GetErrorText(), "Fill Div0 Fail.");
    EXPECT_EQ(r->GetSlcShortagePerCe(), 25);
    EXPECT_EQ(r->GetMinEmptySlcQueue(), 13u);
}

TEST(MGBOBPDefine, ShortageIsRoundedUpPerChipEnable) {
    // Two chip enables, the second without SLC blocks: the SLC queue falls 5 short of (18 + 8) x 2.
    Figures s;
    s.ce = 2;
    s.blocks = 2048;
    s.shift = 0;
    s.pblk = 6;
    s.slc = 85; // CE 0: 12 map rows (36 blocks), 2 division blocks, 47 queue blocks
    s.list = Range(1024, 1024 + 84, 1);
    Built<MGBOBPDefine> r(s);
    ASSERT_EQ(r->GetSlcQueueLen(), 47);
    EXPECT_EQ(r->GetErrorCode(), 1);
    EXPECT_EQ(r->GetErrorText(), "Fill Div0 Fail.");
    // The 5 blocks missing are split over two chip enables and rounded up, giving 3 per chip
    // enable.
    EXPECT_EQ(r->GetSlcShortagePerCe(), 3);
}

TEST(MGBOBPDefine, TlcFlagNormalisation) {
    struct Case { uint8_t mode, tlc; Blocks in, out; };
    // Each case gives the list the builder keeps for its mode and tlc flag. Running the free
    // normaliser again on that result must return it unchanged.
    for (const Case& c : {Case{1, 1, {5, 6, 7}, {4, 6, 7}}, {1, 0, {5, 6, 7}, {4, 6}}, {3, 0, {1030}, {6, 1030}},
                          {3, 1, {1031}, {7, 1031}}}) {
        Figures s;
        s.list = c.in;
        s.mode = c.mode;
        s.tlc = c.tlc;
        Built<MGBOBPDefine> r(s);
        EXPECT_EQ(r.list, c.out);
        Blocks again = r.list;
        mgb::NormaliseBlockList(again, {1, c.mode, c.tlc != 0});
        EXPECT_EQ(again, r.list);
    }
}

TEST(MGBOBPDefine, DxOffsetOfDivision22) {
    Figures s;
    s.ppb = 192;
    s.blocks = 30000;
    s.shift = 0;
    s.list.clear();
    s.slc = 200;
    // 23200 entries with 800 per division; the 29 Dx records of 3204 bytes make up 92916 bytes.
    s.data = 29 * 800 - 1;
    Built<MGBOBPDefine> r(s);
    ASSERT_TRUE(r->IsBuilt()) << r->GetErrorText();
    ASSERT_EQ(r->GetTotalDivision(), 30);
    ASSERT_EQ(r->DxTables().size(), 92916u);
    // Division 22's record starts at 21 x 3204 = 67284, and its first entry is 200 + 100 + 21 x
    // 800 = 17100.
    const auto rec = r->DxTables().subspan(67284, 3204);
    EXPECT_EQ(std::string(rec.begin(), rec.begin() + 4), "ROUQ");
    EXPECT_EQ(mgb::GetBE16(rec.data() + 4), 200 + 100 + 21 * 800);
}

TEST(MGBOBPDefine, BlockMapRowsFollowTheRequest) {
    struct Case { uint8_t ce; uint16_t request; uint16_t rows; };
    // A request of 0 or above 24 gives 24 rows, 5 gives 5, and 10 with four chip enables gives 8.
    for (Case c : {Case{1, 0, 24}, {1, 30, 24}, {1, 5, 5}, {4, 10, 8}}) {
        Figures s;
        s.ce = c.ce;
        s.blocks = 1024u * c.ce;
        s.list.clear();
        s.request = c.request;
        Built<MGBOBPDefine> r(s);
        EXPECT_EQ(r->GetSlcBlkMapCnt(), c.rows);
        EXPECT_EQ(Entries(r->D0Table(), 2620, 72).size(), 3u * c.rows);
    }
}

TEST(MGBOBPDefine, QueuesStopAtTheirRoom) {
    Figures s;
    s.shift = 0;
    s.blocks = 8192;
    s.slc = 2000;
    s.data = 1000;
    s.list.clear();
    Built<MGBOBPDefine> r(s);
    ASSERT_TRUE(r->IsBuilt()) << r->GetErrorText();
    // Both queues stop at their slot counts, 500 and 100, and their length fields show 498 and 98.
    EXPECT_EQ(r->GetSlcQueueLen(), 500);
    EXPECT_EQ(mgb::GetBE16(r->D0Table().data() + 2210), 498);
    EXPECT_EQ(r->GetMlcQueueLen(), 100);
    EXPECT_EQ(r->D0Table()[2613], 98);

    // Eight chip enables in VP mode: MLC requirement 64, the queue target is capped at 100.
    Figures vp;
    vp.ce = 8;
    vp.vp = 1;
    vp.blocks = 8192;
    vp.pblk = 6;
    vp.data = 1000;
    vp.list.clear();
    Built<MGBOBPDefine> v(vp);
    ASSERT_TRUE(v->IsBuilt()) << v->GetErrorText();
    EXPECT_EQ(v->GetMinEmptyMlcQueue(), 64u);
    EXPECT_EQ(v->GetMlcQueueLen(), 100);
    EXPECT_EQ(v->GetMlcExtra(), 68);
    EXPECT_EQ(v->GetSlcQueueLen(), 500);
}

// Eight chip enables outside VP mode: every division needs S mod 8 = 4 more MLC blocks, which the
// queue does not get.
TEST(MGBOBPDefine, EightChipEnablesReserveFourBlocksPerDivision) {
    Figures s;
    s.ce = 8;
    s.shift = 0;
    s.blocks = 8 * 1024;
    s.slc = 200;
    s.data = 5999; // 6000 entries, 13 divisions
    s.list.clear();
    for (uint32_t c = 0; c < 8; ++c)
        for (uint32_t b = 960; b < 1024; ++b) s.list.push_back(uint16_t(c * 1024 + b)); // 760 MLC blocks per CE
    Built<MGBOBPDefine> r(s);
    ASSERT_TRUE(r->IsBuilt()) << r->GetErrorText();
    ASSERT_EQ(r->GetTotalDivision(), 13);
    // available 8 x 760 = 6080; need 6000 + 32 - 24 + 4 x 13 = 6060
    EXPECT_EQ(r->GetMlcExtra(), 20);
    // The queue is the minimum 32 plus the 20 extra blocks.
    EXPECT_EQ(r->GetMlcQueueLen(), 52);
}

TEST(MGBOBPDefine, MlcQueuePinKeepsTheMinimum) {
    Figures s;
    s.pin = 1;
    Built<MGBOBPDefine> r(s);
    EXPECT_EQ(r->GetMlcQueueLen(), 4);
    EXPECT_EQ(r->GetMlcExtra(), 0);
    // Pinning writes the queue length it kept, 4, back into the field; an unpinned build leaves it
    // at 0.
    EXPECT_EQ(r->u16MlcQueuePin, 4);
    Built<MGBOBPDefine> unpinned(Figures{});
    EXPECT_EQ(unpinned->u16MlcQueuePin, 0);
}

// A chip enable without SLC blocks leaves its rows empty; they map nothing, so the Dx records
// take over what the rows would have mapped.
TEST(MGBOBPDefine, EmptyRowsAreNotCountedAsMapped) {
    Figures s;
    s.ce = 2;
    s.shift = 0;
    s.blocks = 2048;
    s.slc = 150;
    s.data = 999;
    s.list = Range(650, 1173, 1);        // CE 0: 500 MLC blocks; CE 1: no SLC block
    for (uint16_t b : Range(1674, 2047, 1)) s.list.push_back(b); // CE 1: 500 MLC blocks
    Built<MGBOBPDefine> r(s);
    EXPECT_EQ(Entries(r->D0Table(), 2620, 72).size(), 36u);
    const auto dx = Entries(r->DxTables(), 4, 500).size() + Entries(r->DxTables().subspan(2004), 4, 500).size();
    // The 36 filled slots are 12 full rows. With 988 Dx entries, 12 + 988 = 1000 equals the map
    // length for data 999.
    EXPECT_EQ(r->GetMappedBlk(), 12 + dx);
    EXPECT_TRUE(r->IsBuilt()) << r->GetErrorText();
    EXPECT_EQ(dx, 988u);
}

TEST(MGBTLCDefine, Refusals) {
    struct Case { uint32_t blocks; uint8_t shift, mode, ce; uint16_t slc, data; const char* reason; };
    for (Case c : {Case{1024, 0, 3, 1, 300, 350, "step of 0"}, {65536, 1, 1, 1, 300, 350, "above 65535"},
                   {1024, 1, 1, 0, 300, 350, "chip-enable count 0"}, {1024, 3, 1, 1, 300, 350, "plane shift 3"},
                   {65535, 0, 1, 1, 300, 20000, "divisions exceed the 34"},
                   {1024, 0, 1, 1, 10, 350, "row 2 reads past the 6 SLC blocks of CE 0"}}) {
        Figures s;
        s.blocks = c.blocks;
        s.shift = c.shift;
        s.mode = c.mode;
        s.ce = c.ce;
        s.slc = c.slc;
        s.data = c.data;
        // Every refusal ends with error 4 and no shortfall, and the log names the reason.
        Built<MGBOBPDefine> r(s);
        EXPECT_FALSE(r->IsBuilt());
        EXPECT_EQ(r->GetErrorCode(), 4);
        EXPECT_EQ(r->GetErrorText(), "  Max Mapping Blk aren't enough.  ");
        EXPECT_EQ(r->GetShortfall(), 0);
        EXPECT_NE(r.log.str().find(c.reason), std::string::npos) << r.log.str();
    }
}

TEST(MGBTLCDefine, GeometriesOfTheFamilies) {
    for (auto [page, ppb] : {std::pair{2048, 256}, {4096, 192}, {8192, 384}, {16384, 192}, {16384, 256}}) {
        Figures s;
        s.page = uint16_t(page);
        s.ppb = uint16_t(ppb);
        Built<MGBED3MDefine> r(s);
        EXPECT_EQ(r->GetErrorCode(), 3) << page << "/" << ppb;
        EXPECT_EQ(r->GetErrorText(), "  Flash type no support.  ");
        // A geometry ED3M refuses leaves no D0 table at all.
        EXPECT_TRUE(r->D0Table().empty());
    }
    for (auto [page, ppb] : {std::pair{4096, 256}, {8192, 384}, {8192, 128}}) {
        Figures s;
        s.page = uint16_t(page);
        s.ppb = uint16_t(ppb);
        Built<MGBOBPDefine> r(s);
        EXPECT_EQ(r->GetErrorCode(), 3) << page << "/" << ppb;
    }
    Figures s;
    s.ppb = 384;
    // HynixTLCM accepts 8192 x 384. Its 7560-byte D0 moves the division slots to byte 8.
    Built<MGBHynixTLCMDefine> h(s);
    ASSERT_TRUE(h->IsBuilt()) << h->GetErrorText();
    EXPECT_EQ(h->GetD0TabSize(), 7560);
    EXPECT_EQ(h->GetDxTabSize(), 2004);
    EXPECT_EQ(h->GetReservedBlk(), 1);
    EXPECT_EQ(Entries(h->D0Table(), 8, 34).size(), 2u); // 351 entries with S = 500: two divisions
}

TEST(MGBTLCDefine, SlcRequirementAndWalkStep) {
    struct Case { uint16_t page, ppb; uint8_t vp; uint32_t required; };
    for (Case c : {Case{16384, 384, 0, 48}, {16384, 384, 1, 96}, {8192, 256, 0, 52}, {8192, 256, 1, 104}}) {
        Figures s;
        s.page = c.page;
        s.ppb = c.ppb;
        s.vp = c.vp;
        s.ce = 2;
        s.blocks = 4096;
        s.slc = 800;
        s.pblk = 6;
        s.list.clear();
        Built<MGBED3MDefine> r(s);
        EXPECT_TRUE(r->IsBuilt()) << r->GetErrorText();
        // VP mode doubles the SLC requirement for each geometry.
        EXPECT_EQ(r->GetMinEmptySlcQueue(), c.required);
    }
    Figures s;
    s.vp = 1;
    s.shift = 0;
    s.ce = 2;
    s.blocks = 2048;
    EXPECT_EQ(Built<MGBED3MDefine>(s)->GetWalkStep(), 2);
    EXPECT_EQ(Built<MGBHynixTLCMDefine>(s)->GetWalkStep(), 1);
    s.ce = 4;
    s.blocks = 4096;
    EXPECT_EQ(Built<MGBOBPDefine>(s)->GetWalkStep(), 1);
}

class MGBLogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("gw_mgb_log_" + std::to_string(::getpid()));
        // Removing the folder first clears one left over by an earlier run with the same process
        // id.
        fs::remove_all(dir_);
        gw::os::setStationFolder(dir_);
    }
    void TearDown() override {
        gw::os::setStationFolder({});
        fs::remove_all(dir_);
    }
    std::vector<std::string> Lines(const std::string& name) {
        std::ifstream in(dir_ / "log" / name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::vector<std::string> lines;
        std::string text = ss.str(), line;
        // Lines are split on CRLF, and a last line without CRLF is dropped.
        for (size_t pos = 0, end; (end = text.find("\r\n", pos)) != std::string::npos; pos = end + 2)
            lines.push_back(text.substr(pos, end - pos));
        return lines;
    }
    fs::path dir_;
};

TEST_F(MGBLogFileTest, WritesThePortLogWithItsSummary) {
    std::vector<std::string> traced;
    mgb::MGBLogOptions on{1, [&](const std::string& t) { traced.push_back(t); }};
    Built<MGBOBPDefine> r(Figures{}, on, 3);
    ASSERT_TRUE(r->IsBuilt());
    // The builder is destroyed before the port log is read.
    r.b.reset();
    const auto lines = Lines("MGBOBP_Port3_CE1.txt");
    ASSERT_GT(lines.size(), 15u);
    EXPECT_EQ(lines[0], "tD0->u16BlkMap[0][0]=4");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "tD0->u16Mba[1]=152"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "tDX:0"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "tDX->u16BlkMap[0]=366"), lines.end());
    // The file ends with a 15-line summary opened by a rule of 61 '=' characters, and the trace
    // callback got exactly the same lines.
    EXPECT_EQ(lines[lines.size() - 15], std::string(61, '='));
    EXPECT_EQ(lines[lines.size() - 3], "  Reserved block Cnt         :1");
    EXPECT_EQ(lines.back(), "  Original PBlk set count    :10");
    EXPECT_EQ(traced, lines);

    Figures vp;
    vp.vp = 1;
    vp.page = 4096; // not supported: no fill, the summary alone
    Built<MGBED3MDefine> e(vp, on, 15);
    e.b.reset();
    const auto summary = Lines("MGBED3M_Port15_CE1_VP.txt");
    // With an unsupported geometry there is no fill, so the VP-named file holds only the 15
    // summary lines.
    EXPECT_EQ(summary.size(), 15u);
}

TEST_F(MGBLogFileTest, LogDisabledWritesNothingButHynixStillTracesItsD0Lines) {
    std::vector<std::string> traced;
    mgb::MGBLogOptions off{0, [&](const std::string& t) { traced.push_back(t); }};
    // With logging off no line is traced. With port 0xFF nothing is traced even when logging is
    // on.
    Built<MGBOBPDefine>(Figures{}, off, 3);
    EXPECT_TRUE(traced.empty());
    Built<MGBOBPDefine>(Figures{}, mgb::MGBLogOptions{1, [&](const std::string& t) { traced.push_back(t); }});
    EXPECT_TRUE(traced.empty()); // no port
    // HynixTLCM with logging off writes no file, yet it still traces its D0 division and queue
    // lines, though never its block-map lines.
    Built<MGBHynixTLCMDefine>(Figures{}, off, 3);
    EXPECT_FALSE(fs::exists(dir_ / "log" / "MGBOBP_Port3_CE1.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "log" / "MGBHynixTLCM_Port3_CE1.txt"));
    ASSERT_FALSE(traced.empty());
    EXPECT_EQ(traced.front(), "tD0->u16Mba[0]=150");
    EXPECT_NE(std::find(traced.begin(), traced.end(), "tD0->MlcEmpty.u16Que[0]=300"), traced.end());
    for (const auto& t : traced) EXPECT_EQ(t.rfind("tD0->u16BlkMap", 0), std::string::npos);
}

} // namespace
