// Every volume the formatter writes must be accepted by checkers nobody here wrote.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "FileSystem.h"
#include "LittleEndian.h"
#include "SectorDevice.h"
#include "VolumeTools.h"

namespace {

// One volume size in 512-byte sectors; 2048 sectors make one MiB.
struct MatrixCase {
    const char* name;
    uint64_t sectors;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const MatrixCase& c, std::ostream* os)
{
    *os << c.name;
}

// Parameters are the size, whether to write a partition table, and whether to give a volume label.
class FormatMatrix : public ::testing::TestWithParam<std::tuple<MatrixCase, bool, bool>> {};

// The exFAT rules the checker may let pass but readers rely on.
void CheckExFATInvariants(SectorDevice& dev, uint64_t volume)
{
    // Reads the 12-sector main boot region and the 12-sector backup region that follows it.
    std::vector<uint8_t> boot(24 * 512);
    ASSERT_TRUE(dev.ReadMany(boot.data(), volume, 24));
    const uint8_t* b = boot.data();
    // Standard exFAT boot sector fields: FAT offset, FAT length, cluster heap offset and cluster
    // count; byte 109 is the sectors-per-cluster shift.
    const uint32_t fatOffset = le::Get32(b + 80), fatLength = le::Get32(b + 84), heap = le::Get32(b + 88);
    const uint32_t clusters = le::Get32(b + 92), shift = b[109];
    EXPECT_GE(heap, fatOffset + fatLength);
    // A 512-byte FAT sector holds 128 four-byte entries and the first two entries are reserved, so
    // for example 10 FAT sectors cover at most 1278 clusters.
    EXPECT_GE(uint64_t(fatLength) * 128, uint64_t(clusters) + 2);
    // The end of the cluster heap must fit within the volume length stored at offset 72.
    EXPECT_LE(heap + (uint64_t(clusters) << shift), le::Get64(b + 72));
    // The backup region must be a byte-for-byte copy of the main one.
    EXPECT_EQ(std::memcmp(b, b + 12 * 512, 12 * 512), 0);
    // Sector 11 is the checksum sector; its first word must match FileSystem::BootChecksum of the
    // region.
    EXPECT_EQ(le::Get32(b + 11 * 512), FileSystem::BootChecksum(b));
}

}  // namespace

TEST_P(FormatMatrix, CheckersAccept)
{
    const auto& [c, mbr, labelled] = GetParam();
    voltest::TempDir dir;
    const std::string img = dir.File("v.img");
    std::ostringstream log;
    {
        ImageSectorDevice dev;
        ASSERT_TRUE(dev.Open(img, c.sectors * 512, true));
        // The third argument is 1 when a partition table is wanted.
        FileSystem fs(dev, FileSystem::kChooseBySize, mbr ? 1 : 0, 0x2A, 0, 0, log);
        ASSERT_EQ(fs.Format(0, static_cast<uint32_t>(c.sectors), false, "", false, labelled ? "Data 2026" : ""), 0);
        ASSERT_TRUE(fs.Formatted());
    }
    // The formatter must log nothing at any size.
    EXPECT_EQ(log.str(), "");
    uint64_t offset = 0;
    std::vector<uint8_t> s(512);
    {
        ImageSectorDevice dev;
        ASSERT_TRUE(dev.Open(img, 0, false));
        ASSERT_TRUE(dev.ReadSectors(s.data(), 0, 1));
        // The first partition entry starts at byte 446, and its starting LBA sits 8 bytes in, at
        // 454.
        if (mbr) offset = le::Get32(s.data() + 454);
        ASSERT_TRUE(dev.ReadSectors(s.data(), offset, 1));
        // exFAT is recognised by the OEM name at offset 3.
        if (std::memcmp(s.data() + 3, "EXFAT   ", 8) == 0) CheckExFATInvariants(dev, offset);
    }
    const bool exfat = std::memcmp(s.data() + 3, "EXFAT   ", 8) == 0;
    // The checkers take no offset: a partitioned volume is checked through a sparse copy of its window.
    std::string target = img;
    if (offset) {
        target = dir.File("p.img");
        // The copy spans from the partition start to the end of the image.
        ASSERT_TRUE(voltest::CopyWindow(img, target, offset * 512, (c.sectors - offset) * 512));
    }
    if (exfat) {
        const auto r = voltest::Run({"fsck.exfat", "-n", target});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        if (labelled) {
            const auto l = voltest::Run({"exfatlabel", target});
            EXPECT_NE(l.output.find("Data 2026"), std::string::npos) << l.output;
        }
    } else {
        const auto r = voltest::Run({"fsck.fat", "-n", target});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        // Matches both "Warning" and "warning", so any fsck.fat warning fails the case.
        EXPECT_EQ(r.output.find("arning"), std::string::npos) << r.output;
        // mtools take the byte offset themselves, so they read the original image.
        const auto m = voltest::Mtools("mdir", img, offset * 512, {"::"});
        EXPECT_EQ(m.exitCode, 0) << m.output;
        // mdir prints the label, or "has no label" when none was given.
        EXPECT_NE(m.output.find(labelled ? "Data 2026" : "has no label"), std::string::npos) << m.output;
        const auto i = voltest::Mtools("minfo", img, offset * 512, {"::"});
        EXPECT_EQ(i.exitCode, 0) << i.output;
    }
    // Sparse images stay sparse: the formatter writes only the metadata.
    EXPECT_LT(voltest::AllocatedBytes(img), 80ull << 20);
}

// Going by the names, the sizes straddle the points where the chosen type changes: 16 MiB, 2000
// MiB and 32768 MiB.
static const MatrixCase kSizes[] = {
    {"8MiB", 16384},
    {"FAT12_15MiB", 15 * 2048 + 64},
    {"FAT12_Largest", 16 * 2048 - 1},  // the most FAT12 clusters the size table would give
    {"FAT16_16MiB", 16 * 2048},
    {"FAT16_32MiB", 32 * 2048 + 64},
    {"FAT16_1999MiB", 1999 * 2048 + 64},
    {"FAT32_2000MiB", 2000 * 2048},
    {"FAT32_2048MiB", 2048 * 2048 + 64},
    {"CHS_16500000", 16500000},
    {"FAT32_7_9GiB", 8090 * 2048 + 64},
    {"FAT32_32768MiB", 32768ull * 2048},
    {"ExFAT_32769MiB", 32769ull * 2048},
    {"ExFAT_130GiB", 133120ull * 2048 + 64},
    {"ExFAT_1TiB", 1ull << 31},
};

// 14 sizes times two partition choices times two label choices give 56 cases, named like
// 8MiB_MBR_Label.
INSTANTIATE_TEST_SUITE_P(Sizes, FormatMatrix,
                         ::testing::Combine(::testing::ValuesIn(kSizes), ::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_MBR" : "_NoMBR") +
                                    (std::get<2>(info.param) ? "_Label" : "_NoLabel");
                         });
