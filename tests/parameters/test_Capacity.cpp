// Capacity and disk size: the worked example, the rounding, the TLC factor, the modes, the MiB edit's
// checks and the upgrade bounds.
#include "Capacity.h"
#include "FATLayout.h"

#include <gtest/gtest.h>

#include <array>

namespace {

stFlashGeometry Geometry(std::uint16_t pageKB, std::uint16_t pages, std::uint32_t blocks, std::uint8_t planes = 1)
{
    stFlashGeometry g;
    g.u16PageKB = pageKB;
    g.u16PagesPerBlock = pages;
    g.u32Blocks = blocks;
    g.u8Planes = planes;
    return g;
}

// 4096 blocks of 256 pages of 8 KiB on 2 chip enables at 92.3 percent, MBR option ticked.
stCapacityInput WorkedExample()
{
    stCapacityInput in;
    in.geometry = Geometry(8, 256, 4096);
    in.u16FlashCECnt = 2;
    in.u32SizeType = SIZE_TYPE_DEFAULT;
    in.defaultPercent = 92.3;
    in.bMBR = true;
    return in;
}

TEST(Capacity, WorkedExample)
{
    const stCapacityInput in = WorkedExample();
    EXPECT_EQ(CalcRawCapacity(in.geometry, false), 8192u);
    EXPECT_EQ(CalcNominalCapacity(in.geometry, 2, false), 16384u);
    std::array<std::uint8_t, 128> rec{};
    const auto r = CalcFlashCapacity(in, rec.data());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->u32NoneFATMB, 15122u);
    EXPECT_EQ(r->u32DiskCapacity, 15134u);
    EXPECT_EQ(r->u32CardSize, 0u);   // Default mode keeps the stored size
    EXPECT_EQ(r->u32CardSizeSectors, 15134u * 2048);
    EXPECT_EQ(r->u32CardSizeBlocks, (15134u * 1024 + 2047) / 2048);
    EXPECT_EQ(r->u32Usable, 15119u);
}

TEST(Capacity, RoundDownPow2)
{
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {8304, 8192}, {8192, 8192}, {300000, 300000}, {32, 32}, {33, 32}, {20, 20},
        {262143, 131072}, {262144, 262144}, {65537, 65536}};
    for (auto [n, want] : cases)
        EXPECT_EQ(RoundDownPow2(n), want) << n;
}

TEST(Capacity, TlcCountsThreeQuartersBeforeRounding)
{
    const stFlashGeometry g = Geometry(8, 256, 4096);
    EXPECT_EQ(CalcRawCapacity(g, true), 6144u);
    EXPECT_EQ(CalcNominalCapacity(g, 1, true), 4096u);
    // A TLC block of 2 MiB carries 3 MiB of blocks: 1000 MiB need 334 blocks.
    EXPECT_EQ(CalcCardSizeBlocks(1000, g, true), 334u);
}

TEST(Capacity, NoBlocksComputesNothing)
{
    stCapacityInput in = WorkedExample();
    in.geometry.u32Blocks = 0;
    EXPECT_FALSE(CalcFlashCapacity(in, nullptr));
}

TEST(Capacity, PercentageModeTakesTheEdit)
{
    stCapacityInput in = WorkedExample();
    in.u32SizeType = SIZE_TYPE_PERCENTAGE;
    in.editPercent = 50;
    const auto r = CalcFlashCapacity(in, nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->u32NoneFATMB, 8192u);
    EXPECT_GE(r->u32DiskCapacity, 8192u);
}

TEST(Capacity, MissingDefaultFallsBackToOnePercentage)
{
    stCapacityInput in = WorkedExample();
    in.defaultPercent.reset();
    const auto r = CalcFlashCapacity(in, nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->u32NoneFATMB, 15237u);   // 16384 x 93 %
    EXPECT_DOUBLE_EQ(GetDiskSizePercent(SIZE_TYPE_DEFAULT, std::nullopt, 0), 93.0);
    EXPECT_DOUBLE_EQ(GetDiskSizePercent(SIZE_TYPE_DISK_SIZE, std::nullopt, 0), 93.0);
    EXPECT_DOUBLE_EQ(GetDiskSizePercent(SIZE_TYPE_PERCENTAGE, 95.5, 88.0), 88.0);
}

TEST(Capacity, DiskSizeMode)
{
    stCapacityInput in = WorkedExample();
    in.u32SizeType = SIZE_TYPE_DISK_SIZE;
    in.u32CardSize = 12000;
    auto r = CalcFlashCapacity(in, nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->u32NoneFATMB, 0u);
    EXPECT_EQ(r->u32DiskCapacity, 12000u);   // used unchanged, not fitted
    EXPECT_EQ(r->u32CardSize, 12000u);

    in.u32CardSize = 0;   // no size yet: the default percentage gives it, and it is stored
    r = CalcFlashCapacity(in, nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->u32DiskCapacity, 15134u);
    EXPECT_EQ(r->u32CardSize, 15134u);

    in.bPreviewDefault = true;   // preview: same size, nothing stored
    r = CalcFlashCapacity(in, nullptr);
    EXPECT_EQ(r->u32DiskCapacity, 15134u);
    EXPECT_EQ(r->u32CardSize, 0u);
}

TEST(Capacity, AlignmentByteOfTheRecord)
{
    stCapacityInput in = WorkedExample();
    std::array<std::uint8_t, 128> rec{};
    rec[38] = 2;   // 8 KiB pages, one plane
    rec[113] = 0x55;
    in.u32SizeType = SIZE_TYPE_PERCENTAGE;
    in.editPercent = 1900 * 100.0 / 16384 + 0.001;   // 1900 MiB: below the fit, offset 0
    CalcFlashCapacity(in, rec.data());
    EXPECT_EQ(rec[113], 0);
    rec[113] = 0x55;
    in.editPercent = 1800 * 100.0 / 16384 + 0.001;   // below 1881: left alone
    CalcFlashCapacity(in, rec.data());
    EXPECT_EQ(rec[113], 0x55);
    in.editPercent = 92.3;   // fitted: one 8 KiB page less one 16-sector cluster
    CalcFlashCapacity(in, rec.data());
    EXPECT_EQ(rec[113], 16 - 16);
}

TEST(Capacity, UsableAbove32GiBIsOneLess)
{
    EXPECT_EQ(ShownUsableSize(40000, true), 39999u);
    EXPECT_EQ(ShownUsableSize(15134, true), 15119u);
}

TEST(Capacity, FitDiskSizeForUsableHoldsTheRequest)
{
    for (std::uint32_t request : {2100u, 3800u, 15000u, 30000u}) {
        const std::uint32_t t = FitDiskSizeForUsable(request, true, nullptr);
        EXPECT_GE(CheckFATLayout(t * 2048, false, false, true), request) << request;
        EXPECT_LT(t, request + 100) << request;
    }
}

TEST(Capacity, DiskSizeEdit)
{
    stDiskSizeEditInput in;
    in.u32Nominal = 16384;
    in.defaultPercent = 92.3;
    in.bMBR = true;
    in.strUsableLabel = "15119";

    auto r = DiskSizeEditLeave("1000", in, nullptr);
    EXPECT_EQ(r.u32CardSize, 1001u);
    EXPECT_EQ(r.strEditText, std::to_string(CheckFATLayout(1001 * 2048, false, false, true)));

    r = DiskSizeEditLeave("16000", in, nullptr);   // capped at 96 percent of the nominal capacity
    EXPECT_EQ(r.u32CardSize, 15728u);

    for (const char* text : {"", "0", "abc", "12abc"}) {
        r = DiskSizeEditLeave(text, in, nullptr);   // the default percentage of the nominal capacity
        EXPECT_EQ(r.u32CardSize, FitDiskSizeForUsable(15122, true, nullptr)) << text;
    }

    in.defaultPercent = 99.9;   // from the default the cap is the full nominal capacity
    r = DiskSizeEditLeave("", in, nullptr);
    EXPECT_EQ(r.u32CardSize, 16384u);

    EXPECT_EQ(ClampDiskSizeMB(20000, in).u32CardSize, 15728u);
    EXPECT_EQ(ClampDiskSizeMB(8000, in).u32CardSize, 8000u);
    EXPECT_EQ(ClampDiskSizeMB(0, in).strEditText, "15119");
}

TEST(Capacity, UpgradeSizeBounds)
{
    const auto b = UpgradeSizeBounds(6, 90);   // "008 G"
    ASSERT_TRUE(b);
    EXPECT_EQ(b->u32Low, 7348u);
    EXPECT_EQ(b->u32High, 8192u);
    EXPECT_EQ(UpgradeSizeBounds(0, 90)->u32High, 128u);
    EXPECT_EQ(UpgradeSizeBounds(11, 90)->u32High, 262144u);
    EXPECT_FALSE(UpgradeSizeBounds(-1, 90));   // the combo has no item yet: no check
    EXPECT_FALSE(UpgradeSizeBounds(12, 90));
}

TEST(Capacity, LeadingNumber)
{
    EXPECT_EQ(LeadingNumber("9839"), 9839u);
    EXPECT_EQ(LeadingNumber("100MB"), 100u);
    EXPECT_EQ(LeadingNumber("MB"), 0u);
    EXPECT_EQ(LeadingNumber(""), 0u);
    EXPECT_EQ(LeadingNumber("123456789012345", 11), 4294967295u);
    EXPECT_EQ(LeadingNumber("1234", 2), 12u);
}

} // namespace
