// Partition sizes: the worked split, the remainder rule, the overflow check, percentages and ISO sizes.
#include "Partitions.h"

#include "FATLayout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

// Nominal 16384 MiB, disk size 15134 MiB, partition 1 at 60.0 percent, partition 2 checked, MBR.
stPartitionLayout WorkedSplit()
{
    stPartitionLayout l;
    l.u32Nominal = 16384;
    l.u32Total = 15134;
    l.bMBR = true;
    l.p1.bChecked = true;
    l.p1.iPosition = 600;
    l.p2.bChecked = true;
    l.p2.iPosition = 300;
    return l;
}

TEST(Partitions, WorkedSplit)
{
    stPartitionLayout l = WorkedSplit();
    EXPECT_EQ(PartitionShare(600, 16384, true, nullptr), 9849u);   // 9830 fitted
    // Partition 1 takes its share of 9849, and partition 2 gets the remainder 15134 - 9849 = 5285,
    // shrunk to 5282. Its position is then worked back from that size: 5282 / 16384 = 32.24
    // percent, stored as 322 tenths.
    RecalcPartitionSizes(l, nullptr);
    EXPECT_EQ(l.p1.u32DiskSize, 9849u);
    EXPECT_EQ(l.p1.strSizeEdit, "9839");
    EXPECT_EQ(l.p2.u32DiskSize, 5282u);   // remainder 5285 tried at 5275
    EXPECT_EQ(l.p2.strSizeEdit, "5271");
    EXPECT_EQ(l.p2.iPosition, 322);
    EXPECT_EQ(l.p2.strPercentEdit, "32.2");
    EXPECT_TRUE(l.p2.bChecked);
    EXPECT_TRUE(PartitionSizesFit(l, 15134));
}

TEST(Partitions, RemainderUpTo2057IsTakenUnchanged)
{
    EXPECT_EQ(ShrinkToFit(2057, true, nullptr), 2057u);
    EXPECT_EQ(ShrinkToFit(10, true, nullptr), 10u);
    EXPECT_EQ(ShrinkToFit(0, true, nullptr), 0u);
    EXPECT_EQ(ShrinkToFit(5285, true, nullptr), 5282u);
    // Above 2057, the shrink is expected never to add and to remove at most 70.
    for (std::uint32_t rem : {2058u, 2100u, 3000u, 9000u, 20000u}) {
        const std::uint32_t r = ShrinkToFit(rem, true, nullptr);
        EXPECT_LE(r, rem) << rem;
        EXPECT_GE(r + 70, rem) << rem;
    }
    EXPECT_EQ(PartitionRemainder(100, 80, 30), 0u);
    EXPECT_EQ(PartitionRemainder(100, 80, 10), 10u);
}

TEST(Partitions, NothingLeftDropsPartition2)
{
    stPartitionLayout l = WorkedSplit();
    l.u32Total = 15122;   // 92.3 percent of the nominal capacity
    // At 96.0 percent, partition 1's share leaves nothing of 15122. Partition 2 is therefore
    // unchecked, and its position, size and text are reset even though it held 4000.
    l.p1.iPosition = 960;
    l.p2.strSizeEdit = "4000";
    l.p2.u32DiskSize = 4000;
    RecalcPartitionSizes(l, nullptr);
    EXPECT_FALSE(l.p2.bChecked);
    EXPECT_EQ(l.p2.iPosition, 0);
    EXPECT_EQ(l.p2.u32DiskSize, 0u);
    EXPECT_EQ(l.p2.strSizeEdit, "0");
}

TEST(Partitions, OverflowIsDetected)
{
    stPartitionLayout l = WorkedSplit();
    l.p1.strSizeEdit = "9839";
    l.p2.strSizeEdit = "5400";
    // 9839 + 5400 = 15239 exceeds 15134, while 9839 + 5295 = 15134 exactly, so a sum equal to the
    // capacity is allowed.
    EXPECT_FALSE(PartitionSizesFit(l, 15134));
    l.p2.strSizeEdit = "5295";
    EXPECT_TRUE(PartitionSizesFit(l, 15134));
    EXPECT_TRUE(PartitionSizesFit(l, 0));   // no capacity yet: nothing to check
    // An unchecked partition 2 is not counted, whatever its text says.
    l.p2.bChecked = false;
    l.p2.strSizeEdit = "99999";
    EXPECT_TRUE(PartitionSizesFit(l, 15134));
}

TEST(Partitions, Partition1ShrinksAroundPartition2)
{
    stPartitionLayout l = WorkedSplit();
    l.p1.iPosition = 900;
    l.p2.iPosition = 300;
    RecalcPartition1Size(l, nullptr);
    // Partition 2's share (30 %) leaves 15134 - 4924 for partition 1.
    const std::uint32_t s2 = PartitionShare(300, 16384, true, nullptr);
    EXPECT_LE(l.p1.u32DiskSize + s2, 15134u);
    // Partition 1 asked for 90 percent and must come down so that both partitions fit; its percent
    // text follows the new position.
    EXPECT_LT(l.p1.iPosition, 900);
    EXPECT_EQ(l.p1.strPercentEdit, PercentText(l.p1.iPosition * 0.1));
}

TEST(Partitions, CDROMPartitionFollowsItsISOSize)
{
    stPartitionLayout l = WorkedSplit();
    l.p2.bCDROM = true;
    l.p2.strSizeEdit = "701";
    RecalcPartition2Size(l, nullptr);
    // For a CD-ROM partition, the size text drives the position. The position keeps whole tenths
    // (42.8 becomes 42), while the text rounds the raw 4.28 percent to 4.3.
    EXPECT_EQ(l.p2.iPosition, 42);   // 701 / 16384 = 4.28 percent
    EXPECT_EQ(l.p2.strPercentEdit, "4.3");

    l.p2.strSizeEdit = "1";   // at least 0.1 percent
    RecalcPartition2Size(l, nullptr);
    EXPECT_EQ(l.p2.iPosition, 1);
}

TEST(Partitions, PercentTexts)
{
    const struct {
        const char* text;
        std::optional<int> tenths;
    } cases[] = {
        {"93.0", 930},
        {"930", 930},
        {"60", 600},
        {"abc", std::nullopt},
        {"99999999999999999999", 1000000},   // bounded, far outside any up-down
        {"-99999999999999999999", -1000000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PercentTextToTenths(c.text), c.tenths) << c.text;
    // PercentText writes one decimal place, so 5 becomes "5.0".
    EXPECT_EQ(PercentText(32.2), "32.2");
    EXPECT_EQ(PercentText(5), "5.0");
}

TEST(Partitions, TypedPercentageThenUpClick)
{
    // A typed value more than 3 tenths away from the click's value is stepped from the typed value
    // instead. Typed 75 with an up click gives 750 + 1 = 751, and with a down click gives 749.
    EXPECT_EQ(SyncPercentUpDown(601, true, "75"), 751);    // typed 75, then the up arrow
    EXPECT_EQ(SyncPercentUpDown(601, true, "60.0"), 601);  // a plain click
    EXPECT_EQ(SyncPercentUpDown(599, false, "75"), 749);
    EXPECT_EQ(SyncPercentUpDown(601, true, "60.2"), 601);  // within 3 tenths: a plain click
    EXPECT_EQ(SyncPercentUpDown(601, true, "99999999999999999999"), 1000001);  // bounded, no overflow
}

TEST(Partitions, PercentEditLeaveClips)
{
    // Leaving the edit with a value outside 600 to 960 tenths gives no position and a text clipped
    // to the nearer bound. A value inside the range gives its position and no text.
    auto r = PercentEditLeave("99", 600, 960);
    EXPECT_FALSE(r.position);
    EXPECT_EQ(r.clippedText, "96.0");
    r = PercentEditLeave("50", 600, 960);
    EXPECT_EQ(r.clippedText, "60.0");
    r = PercentEditLeave("72.5", 600, 960);
    EXPECT_EQ(r.position, 725);
    EXPECT_FALSE(r.clippedText);
}

TEST(Partitions, ISOFileSizeRoundsUp)
{
    // The process id in the folder name keeps concurrent runs from sharing files.
    const auto dir = std::filesystem::temp_directory_path() / ("gw_iso_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto iso = dir / "a name longer than most.iso";
    { std::ofstream(iso, std::ios::binary); }
    std::filesystem::resize_file(iso, 700ull * 1048576 + 1);   // sparse
    // 700 MiB plus one byte rounds up to 701 MiB, and exactly 700 MiB stays 700; a missing file or
    // a folder gives 0.
    EXPECT_EQ(GetISOFileSize(iso), 701u);
    std::filesystem::resize_file(iso, 700ull * 1048576);
    EXPECT_EQ(GetISOFileSize(iso), 700u);
    EXPECT_EQ(GetISOFileSize(dir / "missing.iso"), 0u);
    EXPECT_EQ(GetISOFileSize(dir), 0u);   // a folder is no file
    // A path past the old 199-character limit is measured all the same.
    auto deep = dir;
    // Six 40-character folder names push the path well past 199 characters.
    for (int i = 0; i < 6; ++i)
        deep /= std::string(40, char('a' + i));
    std::filesystem::create_directories(deep);
    { std::ofstream(deep / "x.iso", std::ios::binary); }
    std::filesystem::resize_file(deep / "x.iso", 700ull * 1048576);
    EXPECT_GT(deep.string().size(), 199u);
    EXPECT_EQ(GetISOFileSize(deep / "x.iso"), 700u);
    // Removes the whole temporary tree, including the deep path and the sparse files.
    std::filesystem::remove_all(dir);
}

} // namespace
