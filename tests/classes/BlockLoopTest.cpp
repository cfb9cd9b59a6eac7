// The erase, scan and full read/write loops: runs, gaps, lists and their bounds.
#include "UFDTestSupport.h"

#include <gtest/gtest.h>

using namespace ufdtest;

namespace {
using BlockRun = std::pair<uint16_t, uint16_t>;   // first block, count

// The runs the drive saw for vendor function 04 (erase/scan: first at 5, count at 7) or 93 (first 3, count 5).
std::vector<BlockRun> BlockRuns(const std::vector<Call>& calls) {
    // Calls that are neither vendor function 04 nor 93 are skipped; both fields are read
    // big-endian from the CDB.
    std::vector<BlockRun> r;
    for (const Call& c : calls) {
        if (IsVendor(c, 0x04)) r.emplace_back(BE16At(c.cdb, 5), BE16At(c.cdb, 7));
        if (IsVendor(c, 0x93)) r.emplace_back(BE16At(c.cdb, 3), BE16At(c.cdb, 5));
    }
    return r;
}

// Each run answers with `perRun` invalid blocks numbered from the run's first block.
void AnswerLists(Station& st, uint32_t perRun) {
    // The reply is a big-endian count word followed by that many big-endian block numbers. For
    // example, perRun 2 on a run starting at 100 gives 0002 0064 0065.
    st.drive->respond = [perRun](const Call& c, uint8_t* b, uint32_t) {
        const uint16_t first = IsVendor(c, 0x93) ? BE16At(c.cdb, 3) : BE16At(c.cdb, 5);
        PutBE16(b, perRun);
        for (uint32_t i = 0; i < perRun; ++i) PutBE16(b + 2 + 2 * i, first + i);
        return true;
    };
}

// Copies out the list's entries in order, up to its count word.
std::vector<uint16_t> Entries(const tstInvalidBlockList& l) {
    std::vector<uint16_t> e;
    for (size_t i = 0; i < BlockListCount(l); ++i) e.push_back(BlockListEntry(l, i));
    return e;
}
} // namespace

// Mode 1 splits blocks into runs of at most 100. Mode 2 moves the first block by 200 per run and
// counts pairs, so 450 blocks become 225 pairs. Mode 3 numbers pairs from first / 2 to (first +
// count) / 2. For example, 530 from 10 gives pairs 5 to 270: 100, 100 and 65.
TEST(EraseBlock, RunsByMode) {
    struct Case {
        uint8_t mode;
        uint32_t count, first;
        std::vector<BlockRun> runs;
    };
    const Case cases[] = {
        {1, 250, 0, {{0, 100}, {100, 100}, {200, 50}}},
        {2, 450, 0, {{0, 100}, {200, 100}, {400, 25}}},   // runs of 100 block pairs
        {3, 500, 0, {{0, 100}, {100, 100}, {200, 50}}},   // up to half the blocks
        // Behind block 0 a range's pairs start at first / 2 and end at (first + count) / 2.
        {3, 300, 100, {{50, 100}, {150, 50}}},
        {3, 530, 10, {{5, 100}, {105, 100}, {205, 65}}},
        // The device region behind an SLC region of 180 blocks reaches the pairs 90 to 1023, which
        // the SLC region's pairs 0 to 89 leave.
        {3, 1868, 180, {{90, 100}, {190, 100}, {290, 100}, {390, 100}, {490, 100}, {590, 100}, {690, 100},
                        {790, 100}, {890, 100}, {990, 34}}},
        {1, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " count " << c.count << " first " << c.first);
        Station st;
        AnswerLists(st, 1);
        UFDFunction f(st.env);
        tstInvalidBlockList list{};
        EXPECT_TRUE(f.EraseBlock(list, 0, c.mode, 4, 256, c.count, c.first, st.hVolume, -1, -1));
        EXPECT_EQ(BlockRuns(st.calls()), c.runs);
        // With one listed block per run, each entry equals its run's first block, which shows the
        // lists are appended in run order.
        EXPECT_EQ(BlockListCount(list), c.runs.size()) << "one entry per run, gathered in order";
        for (size_t i = 0; i < c.runs.size(); ++i) EXPECT_EQ(BlockListEntry(list, i), c.runs[i].first);
    }
}

TEST(EraseBlock, FailedRunEndsTheLoopAndStillWritesTheCount) {
    Station st;
    int sent = 0;
    st.drive->respond = [&](const Call&, uint8_t* b, uint32_t) {
        // The first run reports block 77. Every try of the second run fails, so the drive sees
        // four calls (one, then three tries) and the third run of the 300 blocks is never sent.
        if (++sent > 1) return false;   // the second run fails on all three tries
        PutBE16(b, 1);
        PutBE16(b + 2, 77);
        return true;
    };
    UFDFunction f(st.env);
    tstInvalidBlockList list{};
    EXPECT_FALSE(f.EraseBlock(list, 0, 1, 4, 256, 300, 0, st.hVolume, -1, -1));
    EXPECT_EQ(Entries(list), std::vector<uint16_t>{77});
    EXPECT_EQ(BlockRuns(st.calls()).size(), 4u);
}

TEST(EraseBlock, AFullListFailsTheOperation) {
    Station st;
    // 500 blocks in mode 1 make five runs; the fifth overflows the 4,095-entry list, which ends
    // full, and the call fails.
    AnswerLists(st, 1000);   // five runs would bring 5,000 entries
    UFDFunction f(st.env);
    tstInvalidBlockList list{};
    EXPECT_FALSE(f.EraseBlock(list, 0, 1, 4, 256, 500, 0, st.hVolume, -1, -1));
    EXPECT_EQ(BlockListCount(list), 4095);
    EXPECT_EQ(BlockRuns(st.calls()).size(), 5u);

    Station full;
    AnswerLists(full, 1000);
    tstInvalidBlockList rw{};
    // FullRW's runs are 10 blocks, so 50 blocks make five runs of 1,000 listed blocks each, again
    // more than the list holds.
    EXPECT_FALSE(UFDFunction(full.env).FullRW(rw, 0, 0, nullptr, 1, 0, 0, 0, 50, 0, full.hVolume, -1, -1));
}

TEST(EraseBlock, MalformedReplyCountIsAnError) {
    Station st;
    // A count of 4096 alone exceeds what the list can take, so nothing is gathered and the count
    // stays 0.
    st.drive->respond = [](const Call&, uint8_t* b, uint32_t) { PutBE16(b, 4096); return true; };
    tstInvalidBlockList list{};
    EXPECT_FALSE(UFDFunction(st.env).EraseBlock(list, 0, 1, 4, 256, 100, 0, st.hVolume, -1, -1));
    EXPECT_EQ(BlockListCount(list), 0);
}

TEST(EraseBlockSkipList, GapsBetweenListedBlocks) {
    struct Case {
        const char* name;
        uint8_t mode;
        uint32_t count, first;
        std::vector<uint16_t> skip;
        std::vector<BlockRun> runs;
    };
    // Listed blocks are sorted, duplicates merged, and the runs fill the gaps between them without
    // the 100-block cap. For example, {20, 5, 6, 7, 6} over 0 to 99 gives 0–4, 8–19 and 21–99. In
    // mode 2 a listed block drops its low bit (7 marks pair 6–7). In mode 3 it keeps its low ten
    // bits (1029 becomes 5), and entries outside the pair range are ignored.
    const Case cases[] = {
        {"mode 1", 1, 100, 0, {20, 5, 6, 7, 6}, {{0, 5}, {8, 12}, {21, 79}}},
        {"no list", 1, 100, 0, {}, {{0, 100}}},
        {"block 0 listed", 1, 10, 0, {0}, {{1, 9}}},
        {"listed last block kept out", 1, 100, 0, {99}, {{0, 99}}},
        {"listed beyond the range", 1, 100, 0, {50, 150}, {{0, 50}, {51, 49}}},
        {"listed before the range", 1, 100, 100, {5}, {{100, 100}}},
        {"mode 2 pairs, low bit cleared", 2, 100, 0, {7}, {{0, 3}, {8, 46}}},
        {"mode 3 low ten bits", 3, 2048, 0, {1029, 5}, {{0, 5}, {6, 1018}}},
        {"mode 3 behind an SLC region", 3, 1868, 180, {1124, 40}, {{90, 10}, {101, 923}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Station st;
        AnswerLists(st, 0);
        tstInvalidBlockList list{};
        EXPECT_TRUE(UFDFunction(st.env).EraseBlockSkipList(list, 1, c.mode, c.skip, 6, 256, c.count, c.first, st.hVolume, -1, -1));
        EXPECT_EQ(BlockRuns(st.calls()), c.runs);
        // Every call of the skip-list erase uses a 200,000 ms timeout.
        for (const Call& call : st.calls()) EXPECT_EQ(call.timeoutMs, 200000u);
    }
}

TEST(DetectOriginalInvalidBlock, RunsOfHundredAndTheBoundAt4095) {
    Station st;
    // Two listed blocks per run, each run's first and the one after, so the six entries show three
    // runs gathered in order.
    AnswerLists(st, 2);
    tstInvalidBlockList list{};
    UFDFunction f(st.env);
    ASSERT_TRUE(f.DetectOriginalInvalidBlock(list, 0, 0, 256, 250, 0, st.hVolume, -1, -1));
    EXPECT_EQ(BlockRuns(st.calls()), (std::vector<BlockRun>{{0, 100}, {100, 100}, {200, 50}}));
    EXPECT_EQ(Entries(list), (std::vector<uint16_t>{0, 1, 100, 101, 200, 201}));

    // 4,095 entries fit; a 4,096th fails and leaves the count word unwritten.
    Station exact;
    int run = 0;
    // Only the count word is written. 4,000 plus 95 makes exactly 4,095, which still fits.
    exact.drive->respond = [&](const Call&, uint8_t* b, uint32_t) { PutBE16(b, run++ == 0 ? 4000 : 95); return true; };
    tstInvalidBlockList ok{};
    EXPECT_TRUE(UFDFunction(exact.env).DetectOriginalInvalidBlock(ok, 0, 0, 256, 200, 0, exact.hVolume, -1, -1));
    EXPECT_EQ(BlockListCount(ok), 4095);

    Station over;
    // `run` is shared by both lambdas, so it is reset before the second station counts its
    // replies.
    run = 0;
    over.drive->respond = [&](const Call&, uint8_t* b, uint32_t) { PutBE16(b, run++ == 0 ? 4000 : 96); return true; };
    tstInvalidBlockList bad{};
    // Bytes 0 and 1 hold the big-endian count word. Presetting them to 0xABCD shows that a 4,096th
    // entry fails before the word is written and stops after the second of three runs.
    bad[0] = 0xAB;
    bad[1] = 0xCD;
    EXPECT_FALSE(UFDFunction(over.env).DetectOriginalInvalidBlock(bad, 0, 0, 256, 300, 0, over.hVolume, -1, -1));
    EXPECT_EQ(BlockListCount(bad), 0xABCD);
    EXPECT_EQ(BlockRuns(over.calls()).size(), 2u);
}

TEST(FullRW, RunsAndProgress) {
    struct Sink : gw::io::ProgressSink {
        std::vector<std::pair<uint32_t, std::string>> texts;
        void portText(uint32_t port, const std::string& t) override { texts.emplace_back(port, t); }
    } sink;
    Station st;
    AnswerLists(st, 0);
    tstInvalidBlockList list{};
    UFDFunction f(st.env);
    // Progress is reported before each run as first * 100 / count on port 7: 0, 10 * 100 / 25 = 40
    // and 80.
    ASSERT_TRUE(f.FullRW(list, 0, 7, &sink, 1, 0x55, 3, 0, 25, 0, st.hVolume, -1, -1));
    EXPECT_EQ(BlockRuns(st.calls()), (std::vector<BlockRun>{{0, 10}, {10, 10}, {20, 5}}));
    ASSERT_EQ(sink.texts.size(), 3u);
    EXPECT_EQ(sink.texts[0], std::make_pair(7u, std::string("...(0%)")));
    EXPECT_EQ(sink.texts[1].second, "...(40%)");
    EXPECT_EQ(sink.texts[2].second, "...(80%)");

    Station quiet;
    AnswerLists(quiet, 0);
    // Mode 2 over 50 blocks: the first block steps by 20 per run of 10 pairs, 25 pairs in all. A
    // null sink shows no progress.
    ASSERT_TRUE(UFDFunction(quiet.env).FullRW(list, 0, 0, nullptr, 2, 0, 0, 0, 50, 0, quiet.hVolume, -1, -1));
    EXPECT_EQ(BlockRuns(quiet.calls()), (std::vector<BlockRun>{{0, 10}, {20, 10}, {40, 5}}));

    Station half;
    AnswerLists(half, 0);
    // Mode 3 starts at first itself (10) here and stops at (10 + 40) / 2 = 25: runs of 10 and 5.
    ASSERT_TRUE(UFDFunction(half.env).FullRW(list, 0, 0, nullptr, 3, 0, 0, 0, 40, 10, half.hVolume, -1, -1));
    EXPECT_EQ(BlockRuns(half.calls()), (std::vector<BlockRun>{{10, 10}, {20, 5}})) << "never past (first + count) / 2";
}
