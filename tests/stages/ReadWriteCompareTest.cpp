// The disk-level read and write compare on a produced drive running its firmware.
#include "StageRig.h"
#include "Classes/BigEndian.h"

#include "flow/engine/RunState.h"

#include <string>
#include <tuple>
#include <vector>

using stagetest::StageRig;
using gw::sim::JournalEntry;

namespace {


// A drive whose READ CAPACITY gives the last LBA `mb` x 2048: a capacity of `mb` MB.
std::string DiskOf(uint32_t mb, const std::string& more = {})
{
    // DiskOf(4000) reports last LBA 8,192,000, the value the size-mode log shows.
    return "Produced=1\nCapacityMB=" + std::to_string(mb + 1) + "\n" + more;
}

// The first sector of every WRITE(10), with its sector count checked.
std::vector<uint32_t> WrittenChunks(StageRig& rig)
{
    std::vector<uint32_t> firsts;
    for (const JournalEntry& e : rig.Drive().Journal()) {
        // 0x2A is WRITE(10); its bytes 7 and 8 hold the big-endian sector count, so each chunk
        // must be 128 sectors (64 KB), and bytes 2 to 5 hold the first LBA.
        if (e.kind != JournalEntry::Kind::Command || e.cdb[0] != 0x2A) continue;
        EXPECT_EQ((e.cdb[7] << 8) | e.cdb[8], 128);
        firsts.push_back(be::Get32(e.cdb.data() + 2));
    }
    return firsts;
}

std::vector<uint32_t> Multiples(uint32_t count, uint32_t step)
{
    std::vector<uint32_t> out;
    // Multiples(3, 128) is {0, 128, 256}, the evenly spread chunk starts the stage is expected to
    // write.
    for (uint32_t i = 0; i < count; ++i) out.push_back(i * step);
    return out;
}

// Opens the drive (running its firmware) and runs the compare with its journal on.
bool Compare(StageRig& rig)
{
    EXPECT_EQ(rig.Run({3}), -1) << rig.flow->strErrorInfo;
    // The journal starts only after the open stage, so only the compare's own commands are
    // counted.
    rig.Drive().StartJournal();
    return rig.Do(53);
}

TEST(ReadWriteCompare, SizeModeSpreadsItsChunksOverTheWholeDisk)
{
    StageRig rig(DiskOf(4000));
    rig.flow->stParam.u8RWType = 0;
    rig.flow->stParam.u32RWSize = 10;
    ASSERT_TRUE(Compare(rig)) << rig.flow->strErrorInfo;
    // 10 MB is 160 chunks of 64 KB, spread by 8,192,000 / 160 = 51,200 sectors, so the last chunk
    // starts at 159 x 51,200 = 8,140,800.
    EXPECT_EQ(WrittenChunks(rig), Multiples(160, 51200));
    EXPECT_EQ(rig.flow->stParam.u32RWSize, 10u);
    const std::string log = rig.Log();
    EXPECT_NE(log.find("===[ A0A60 Read & Write compare ]===\nLast LBA :8192000\nCompare Section (secotr)  160\n"
                       "Compare offset  (secotr) 51200\nData compare addr : 0\nData compare addr : 51200\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Data compare addr : 8140800\n"), std::string::npos);
}

TEST(ReadWriteCompare, SizeAboveTheCapacityTestsTheWholeDiskAndLowersTheSizeForLaterStages)
{
    StageRig rig(DiskOf(64));
    rig.flow->stParam.u32RWSize = 100;
    uint32_t seenByNextStage = 0;
    // The handler records the size as the format stage receives it, showing that the lowered size
    // carries over to later stages.
    rig.stages.Bind(enFlowStage::FatFormatStage, [&](MPFlowAction74051& flow) {
        seenByNextStage = flow.stParam.u32RWSize;
        return false;
    });
    ASSERT_TRUE(Compare(rig)) << rig.flow->strErrorInfo;
    // 100 MB exceeds the 64 MB disk, so the stage writes 1024 back-to-back chunks of 128 sectors.
    EXPECT_EQ(WrittenChunks(rig), Multiples(1024, 128));   // every sector of the 64 MB
    EXPECT_EQ(rig.flow->stParam.u32RWSize, 64u);
    EXPECT_TRUE(rig.Do(54));
    EXPECT_EQ(seenByNextStage, 64u);
}

// N = ((capacity x RWPercentage / 100) / 10) x 16: 0.5 % is 5 MB of 1,000 MB, and 0 MB of 100 MB,
// which still compares one chunk.
TEST(ReadWriteCompare, PercentModeBelowOneMegabyteStillComparesOneChunk)
{
    // The percentage counts tenths of a percent. 1000 MB at 5 gives 5 MB, 80 chunks 2,048,000 / 80
    // = 25,600 apart; 100 MB gives 0 MB, which still writes the one chunk at 0 with an offset of
    // the whole 204,800 sectors.
    const std::tuple<uint32_t, std::vector<uint32_t>, const char*> cases[] = {
        {1000, Multiples(80, 25600), "Compare Section (secotr)  80\nCompare offset  (secotr) 25600\n"},
        {100, {0}, "Compare Section (secotr)  1\nCompare offset  (secotr) 204800\n"},
    };
    for (const auto& [mb, chunks, line] : cases) {
        SCOPED_TRACE(mb);
        StageRig rig(DiskOf(mb));
        rig.flow->stParam.u8RWType = 1;
        rig.flow->stParam.u16RWPercentage = 5;
        ASSERT_TRUE(Compare(rig)) << rig.flow->strErrorInfo;
        EXPECT_EQ(WrittenChunks(rig), chunks);
        EXPECT_NE(rig.Log().find(line), std::string::npos);
    }
}

TEST(ReadWriteCompare, PercentModeTakesItsShareOfTheCapacity)
{
    StageRig rig(DiskOf(1000));
    rig.flow->stParam.u8RWType = 1;
    // 1,600 chunks spread over 2,048,000 sectors are 1,280 apart.
    rig.flow->stParam.u16RWPercentage = 100;   // 10 %: 100 MB, 1,600 chunks
    ASSERT_TRUE(Compare(rig)) << rig.flow->strErrorInfo;
    EXPECT_EQ(WrittenChunks(rig), Multiples(1600, 1280));
}

TEST(ReadWriteCompare, StopRequestEndsItAfterTheCurrentChunk)
{
    StageRig rig(DiskOf(64));
    // The flag is global, so it is cleared again before the checks; otherwise later tests would
    // stop too. Only the chunk at 0 gets written.
    g_StopRequest = 1;
    EXPECT_FALSE(Compare(rig));
    g_StopRequest = 0;
    EXPECT_EQ(rig.flow->strErrorInfo, "EFC MP Stopped ");
    EXPECT_EQ(WrittenChunks(rig), std::vector<uint32_t>{0});
}

// With RWSize 10 on 64 MB the last chunk starts at 159 x 819 = 130,221.
TEST(ReadWriteCompare, FailuresGiveE52WithTheirLogLines)
{
    const std::pair<std::string, std::string> cases[] = {
        {"FailCommands=Write10 x1000000", "CMD Fail:Write cmd fail for r&w compare\n"},
        // the capacity read takes the first two READ(10)s
        {"FailCommands=Read10@2x1000000", "CMD Fail:Read cmd fail for r&w compare\n"},
        {"CorruptSectors=130300-130300", "Data compare addr : 130221\nData compare fail!! \n"},
    };
    for (const auto& [fault, line] : cases) {
        SCOPED_TRACE(fault);
        StageRig rig(DiskOf(64, fault));
        EXPECT_FALSE(Compare(rig));
        EXPECT_EQ(rig.flow->strErrorInfo, "E52 Data Comparison Failed (I). ");
        EXPECT_NE(rig.Log().find(line), std::string::npos) << rig.Log();
    }
}

TEST(ReadWriteCompare, UnknownTypeFailsWithoutWriting)
{
    StageRig rig(DiskOf(64));
    // Only 0 (size) and 1 (percent) are known types.
    rig.flow->stParam.u8RWType = 2;
    EXPECT_FALSE(Compare(rig));
    EXPECT_EQ(rig.flow->strErrorInfo, "E52 Data Comparison Failed (I). ");
    EXPECT_NE(rig.Log().find("Unknown R/W compare type : 2\n"), std::string::npos);
    EXPECT_TRUE(WrittenChunks(rig).empty());
}

TEST(ReadWriteCompare, NoCapacityFailsWithE51)
{
    StageRig rig(DiskOf(64, "FailCommands=ReadCapacity x1000000"));
    EXPECT_FALSE(Compare(rig));
    EXPECT_EQ(rig.flow->strErrorInfo, "E51 Capacity Check Failed. ");
    EXPECT_NE(rig.Log().find("CMD Fail:Read capacity\n"), std::string::npos);
    // The capacity failure ends the stage before any chunk is written.
    EXPECT_TRUE(WrittenChunks(rig).empty());
}

} // namespace
