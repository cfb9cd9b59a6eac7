// FAT layout arithmetic against worked sizes, and the alignment offset going to the given byte only.
#include "FATLayout.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

// One worked size with the MBR option ticked: the request in MiB, the FAT kind and sectors per
// cluster expected for it, the size FitFATLayout grows it to, the usable MiB CheckFATLayout
// reports and the MiB CalcFATOverhead gives.
struct FatRow {
    std::uint32_t request;   // MiB
    std::uint8_t kind;
    std::uint8_t cluster;
    std::uint32_t fit;
    std::uint32_t usable;
    std::uint32_t overhead;
};

// MBR option ticked.
const FatRow kRows[] = {
    {8, 0, 8, 8, 7, 0},
    {100, 1, 4, 136, 99, 0},
    {1000, 1, 32, 1000, 999, 0},
    {3800, 2, 8, 3807, 3792, 7},
    {3900, 2, 8, 3902, 3892, 7},
    {15000, 2, 16, 15006, 14985, 14},
    {30000, 2, 32, 30031, 29985, 14},
    {32768, 2, 64, 32769, 32759, 8},
    {40000, 2, 64, 40000, 40000, 9},
};

// An 8 KiB-page, two-plane part: 32 sectors per page on all planes.
std::array<std::uint8_t, 128> TwoPlane8K()
{
    // Byte 38 set to 2 selects 8 KiB pages, and bits 3 and up of byte 67 hold plane shift 1,
    // giving two planes, so one page on both planes is 2 x 16 = 32 sectors.
    std::array<std::uint8_t, 128> rec{};
    rec[38] = 2;
    rec[67] = 1 << 3;
    return rec;
}

TEST(FATLayout, NineWorkedSizes)
{
    for (const FatRow& r : kRows) {
        SCOPED_TRACE(r.request);
        // There are 2048 sectors of 512 bytes in each MiB, so 3800 MiB is 7782400 sectors.
        const std::uint32_t sectors = r.request * 2048;
        EXPECT_EQ(GetFATTypeBySize(sectors), r.kind);
        EXPECT_EQ(GetClusterSectors(sectors, r.kind), r.cluster);
        // With no record and no offset pointer, only the fitted size is checked and no alignment
        // byte is written.
        EXPECT_EQ(FitFATLayout(r.request, true, nullptr, nullptr), r.fit);
        EXPECT_EQ(CheckFATLayout(sectors, false, false, true, nullptr, nullptr), r.usable);
        EXPECT_EQ(CalcFATOverhead(r.request, true), r.overhead);
    }
}

TEST(FATLayout, MbrChangesOnlyUsableSize)
{
    // At 2028 MiB the MBR option costs one usable MiB (2023 against 2024), while the fitted size
    // stays the same either way.
    EXPECT_EQ(CheckFATLayout(2028 * 2048, false, false, true, nullptr, nullptr), 2023u);
    EXPECT_EQ(CheckFATLayout(2028 * 2048, false, false, false, nullptr, nullptr), 2024u);
    for (std::uint32_t m : {100u, 3800u, 15000u, 30000u})
        EXPECT_EQ(FitFATLayout(m, true, nullptr, nullptr), FitFATLayout(m, false, nullptr, nullptr)) << m;
}

TEST(FATLayout, ClusterSizeBoundaries)
{
    struct Case {
        std::uint32_t mib;
        std::uint8_t kind;
        std::uint8_t cluster;
    };
    // A size above a kind's range gives 0 sectors per cluster (128 MiB as FAT12, 2048 MiB as
    // FAT16), and so does the unknown kind 7.
    const Case cases[] = {{15, 0, 8},   {16, 0, 4},      {127, 0, 4},      {128, 0, 0},     {63, 1, 2},
                          {64, 1, 4},   {1023, 1, 32},   {1024, 1, 64},    {2047, 1, 64},   {2048, 1, 0},
                          {255, 2, 2},  {256, 2, 8},     {8191, 2, 8},     {8192, 2, 16},   {16384, 2, 32},
                          {32767, 2, 32}, {32768, 2, 64}, {100, 7, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(GetClusterSectors(c.mib * 2048, c.kind), c.cluster) << c.mib << " kind " << int(c.kind);
    // Fifteen MiB plus 2047 sectors is still FAT12. The switch from FAT16 to FAT32 lies between
    // 1999 and 2000 MiB.
    EXPECT_EQ(GetFATTypeBySize(15 * 2048 + 2047), FAT_KIND_12);
    EXPECT_EQ(GetFATTypeBySize(1999 * 2048), FAT_KIND_16);
    EXPECT_EQ(GetFATTypeBySize(2000 * 2048), FAT_KIND_32);
}

TEST(FATLayout, OffsetGoesToTheGivenByteOnlyWhenASizePasses)
{
    auto rec = TwoPlane8K();
    rec[113] = 0x77;
    std::uint8_t offset = 0xFF;
    // 3800 MiB fits at 3807 MiB, and the offset is 32 sectors per page on both planes less the
    // 8-sector cluster, which is 24.
    EXPECT_EQ(FitFATLayout(3800, true, rec.data(), &offset), 3807u);
    EXPECT_EQ(offset, 32 - 8);   // one page on both planes less one cluster

    offset = 0xFF;
    // When no size passes, the request comes back unchanged and the offset byte keeps its 0xFF.
    EXPECT_EQ(FitFATLayout(1000, true, rec.data(), &offset), 1000u);   // nothing passes
    EXPECT_EQ(offset, 0xFF);

    offset = 0xFF;
    // Above 32 GiB the request is kept and the offset is written as 0.
    EXPECT_EQ(FitFATLayout(40000, true, rec.data(), &offset), 40000u);   // untested above 32 GiB
    EXPECT_EQ(offset, 0);

    offset = 0xFF;
    // With no record there is no page geometry, so the offset is left alone.
    FitFATLayout(3800, true, nullptr, &offset);   // no part: no offset
    EXPECT_EQ(offset, 0xFF);
    // When an offset pointer is given, record byte 113 keeps its 0x77.
    EXPECT_EQ(rec[113], 0x77);   // a given byte keeps the record untouched
}

TEST(FATLayout, WithoutAByteTheOffsetGoesToTheRecordBelow32GiBOnly)
{
    auto rec = TwoPlane8K();
    rec[113] = 0x77;
    // Without an offset pointer the record's byte 113 takes the offset, but only for the 3800 MiB
    // request and not for the one above 32 GiB.
    EXPECT_EQ(FitFATLayout(40000, true, rec.data()), 40000u);
    EXPECT_EQ(rec[113], 0x77);
    EXPECT_EQ(FitFATLayout(3800, true, rec.data()), 3807u);
    EXPECT_EQ(rec[113], 24);
}

TEST(FATLayout, OffsetWrapsToOneByte)
{
    // An all-zero record reads as 2 KiB pages on one plane, which is 4 sectors, so with 8-sector
    // clusters the result 4 - 8 wraps to 252.
    std::array<std::uint8_t, 128> rec{};   // 2 KiB pages, one plane: 4 sectors
    std::uint8_t offset = 0;
    SetFATAlignOffset(8, rec.data(), &offset);
    EXPECT_EQ(offset, static_cast<std::uint8_t>(4 - 8));
}

TEST(FATLayout, FitNeverBelowRequest)
{
    // Every 97th size from 1 MiB up to 32 GiB is checked, so that each FAT kind is sampled.
    for (std::uint32_t m = 1; m <= 32768; m += 97) {
        EXPECT_GE(FitFATLayout(m, true), m);
    }
}

TEST(FATLayout, TinyRequestHasNoDataArea)
{
    // 100 sectors is only 50 KiB, which leaves no whole MiB of data area.
    EXPECT_EQ(CheckFATLayout(100, false, false, true, nullptr, nullptr), 0u);
}

} // namespace
