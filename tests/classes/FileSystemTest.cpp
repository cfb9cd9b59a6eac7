/*
 * Tests how FileSystem formats sector images. Covered are the size tables that choose the FAT
 * type, the cluster size and the partition type; the MBR, boot sector, FAT and root fields each
 * layout writes; exFAT layout arithmetic and zero fill; label cleaning; and verify-only mode,
 * which compares a disk with what a format would write. FormatImage builds a fresh
 * ImageSectorDevice and FileSystem for one Format call with a fixed clock, so repeated calls at
 * the same second draw the same serials. ReadSectors reopens the image to read what was written.
 * Several tests run fsck.fat -n, which checks an image without changing it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "CopyFunction.h"
#include "FileSystem.h"
#include "LittleEndian.h"
#include "SectorDevice.h"
#include "UpCaseTable.h"
#include "VolumeReader.h"
#include "VolumeTools.h"

using voltest::TempDir;

namespace {

// One MiB in 512-byte sectors: 2048 × 512 = 1,048,576 bytes.
constexpr uint64_t kMiB = 2048;  // sectors


// What one Format call reported: its result code (0 on success), the FAT type FileSystem settled
// on, its Formatted() flag and the log text.
struct Formatted {
    uint8_t result = 0;
    uint8_t type = 0;
    bool flag = false;
    std::string log;
};

// By default, verifyOnly, seconds and start give a plain format at a fixed second of an area that
// starts at sector 0.
Formatted FormatImage(const std::string& path, uint64_t sectors, uint8_t type, bool mbr, const std::string& label,
                      bool verifyOnly = false, int64_t seconds = 1700000000, uint32_t start = 0)
{
    ImageSectorDevice dev;
    // The image is sized to start + sectors sectors, so an area that begins past sector 0 still
    // fits.
    EXPECT_TRUE(dev.Open(path, (start + sectors) * 512, true)) << dev.Error();
    std::ostringstream log;
    // The 0x1234 passed here shows up at MBR byte 440; its low byte is checked in
    // FourGiBFAT32WithMBR.
    FileSystem fs(dev, type, mbr ? 1 : 0, 0x1234, 0, 0, log, voltest::FixedClock(seconds));
    Formatted f;
    // sectors is narrowed to 32 bits. Every size used here fits, the largest being 32769 MiB =
    // 67,110,912 sectors.
    f.result = fs.Format(start, static_cast<uint32_t>(sectors), verifyOnly, "", false, label);
    f.type = fs.FATType();
    f.flag = fs.Formatted();
    f.log = log.str();
    return f;
}

std::vector<uint8_t> ReadSectors(const std::string& path, uint64_t first, uint32_t count)
{
    ImageSectorDevice dev;
    // count × 512 bytes. The device is opened anew for each read, so it sees what the FormatImage
    // device wrote.
    std::vector<uint8_t> out(static_cast<size_t>(count) * 512);
    EXPECT_TRUE(dev.Open(path, 0, false));
    EXPECT_TRUE(dev.ReadMany(out.data(), first, count));
    return out;
}

}  // namespace

TEST(FileSystemFormat, TypeChoiceBySize)
{
    // ChooseFATType takes MiB: below 16 gives FAT12, 16 to 1999 gives FAT16, and 2000 and up gives
    // FAT32.
    EXPECT_EQ(FileSystem::ChooseFATType(15), FileSystem::kFAT12);
    EXPECT_EQ(FileSystem::ChooseFATType(16), FileSystem::kFAT16);
    EXPECT_EQ(FileSystem::ChooseFATType(1999), FileSystem::kFAT16);
    EXPECT_EQ(FileSystem::ChooseFATType(2000), FileSystem::kFAT32);
    // Partition types as checked here: 15 MiB gives 0x01, 16 gives 0x04, 32 and 2047 give 0x0E,
    // and 2048 gives 0x0C.
    EXPECT_EQ(FileSystem::PartitionTypeForSize(15), 0x01);
    EXPECT_EQ(FileSystem::PartitionTypeForSize(16), 0x04);
    EXPECT_EQ(FileSystem::PartitionTypeForSize(32), 0x0E);
    EXPECT_EQ(FileSystem::PartitionTypeForSize(2047), 0x0E);
    EXPECT_EQ(FileSystem::PartitionTypeForSize(2048), 0x0C);
    // Each row holds a type, a size in MiB and the expected sectors per cluster. Rows come in
    // pairs around each step; for type 1, for example, the value doubles from 4 to 8 between 127
    // and 128 MiB.
    const struct { uint8_t type; uint32_t mib; uint32_t p; } table[] = {
        {0, 15, 8}, {1, 127, 4}, {1, 128, 8}, {1, 255, 8}, {1, 256, 16}, {1, 511, 16}, {1, 512, 32},
        {1, 1023, 32}, {1, 1024, 64}, {1, 1999, 64}, {2, 255, 2}, {2, 256, 8}, {2, 8191, 8}, {2, 8192, 16},
        {2, 16383, 16}, {2, 16384, 32}, {2, 32767, 32}, {2, 32768, 64},
    };
    for (const auto& row : table) {
        EXPECT_EQ(FileSystem::SectorsPerCluster(row.type, row.mib), row.p) << int(row.type) << " " << row.mib;
    }
}

TEST(FileSystemFormat, BoundariesChooseTheirType)
{
    TempDir dir;
    // Each odd size adds 64 sectors to a whole MiB count, which is less than one more MiB. So 15
    // MiB + 64 sectors stays FAT12, and 1999 MiB + 64 stays FAT16.
    const struct { uint64_t sectors; uint8_t type; } cases[] = {
        {15 * kMiB + 64, FileSystem::kFAT12}, {16 * kMiB, FileSystem::kFAT16}, {1999 * kMiB + 64, FileSystem::kFAT16},
        {2000 * kMiB, FileSystem::kFAT32},
    };
    for (const auto& c : cases) {
        const Formatted f = FormatImage(dir.File("t.img"), c.sectors, FileSystem::kChooseBySize, false, "");
        EXPECT_EQ(f.result, 0);
        EXPECT_EQ(f.type, c.type) << c.sectors;
        // The image is removed so that the next case starts from a new file.
        std::remove(dir.File("t.img").c_str());
    }
    // 32768 MiB is still FAT32 with 64 sectors per cluster; one MiB more is exFAT.
    Formatted f = FormatImage(dir.File("a.img"), 32768 * kMiB, FileSystem::kChooseBySize, false, "");
    EXPECT_EQ(f.type, FileSystem::kFAT32);
    // Byte 13 of the boot sector is the sectors-per-cluster count.
    EXPECT_EQ(ReadSectors(dir.File("a.img"), 0, 1)[13], 64);
    // One MiB more gives exFAT, which Formatted() confirms and the name at bytes 3 to 10 shows.
    f = FormatImage(dir.File("b.img"), 32769 * kMiB, FileSystem::kChooseBySize, false, "");
    EXPECT_EQ(f.result, 0);
    EXPECT_TRUE(f.flag);
    EXPECT_EQ(std::memcmp(ReadSectors(dir.File("b.img"), 0, 1).data() + 3, "EXFAT   ", 8), 0);
}

TEST(FileSystemFormat, ForcedFAT32KeepsAFAT32ClusterCount)
{
    // The stage forces FAT32 for any area; one too small for 65,525 clusters at the table's cluster
    // size gets smaller clusters, and one too small for FAT32 at all gets the type its size calls for.
    TempDir dir;
    // At 256 MiB the table gives FAT32 8 sectors per cluster. 524,288 sectors / 8 is 65,536
    // clusters before the reserved sectors and two FATs are taken out, which leaves fewer than
    // 65,525, so 4 is used. At 20 MiB the format falls back to FAT16.
    const struct { uint64_t mib; uint8_t type; uint32_t p; } cases[] = {{256, FileSystem::kFAT32, 4}, {20, FileSystem::kFAT16, 4}};
    for (const auto& c : cases) {
        const std::string img = dir.File("f.img");
        const Formatted f = FormatImage(img, c.mib * kMiB, FileSystem::kFAT32, false, "");
        ASSERT_EQ(f.result, 0);
        EXPECT_EQ(f.type, c.type);
        EXPECT_EQ(ReadSectors(img, 0, 1)[13], c.p);
        // Exit code 0 means fsck.fat found nothing to report.
        const auto r = voltest::Run({"fsck.fat", "-n", img});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        std::remove(img.c_str());
    }
}

TEST(FileSystemFormat, FourGiBFAT32WithMBR)
{
    TempDir dir;
    const std::string img = dir.File("4g.img");
    // 8,388,608 sectors is 4096 MiB, so the result is FAT32 with an MBR, and the partition starts
    // at sector 64.
    const Formatted f = FormatImage(img, 8388608, FileSystem::kChooseBySize, true, "GANGWRIGHT");
    ASSERT_EQ(f.result, 0);
    EXPECT_TRUE(f.flag);
    const auto head = ReadSectors(img, 0, 65);
    const uint8_t* e = head.data() + 446;
    // Partition entry 1 starts at byte 446: the boot flag 0x80, the type 0x0C at +4, the first
    // sector at +8 and the length at +12. Here the length is 8,388,608 − 64 = 8,388,544.
    EXPECT_EQ(e[0], 0x80);
    EXPECT_EQ(e[4], 0x0C);
    EXPECT_EQ(le::Get32(e + 8), 64u);
    EXPECT_EQ(le::Get32(e + 12), 8388544u);
    // Start C-H-S is that of sector 64, the end that of the last sector.
    EXPECT_EQ(std::vector<uint8_t>(e + 1, e + 4), (std::vector<uint8_t>{0x01, 0x02, 0x00}));
    // With 255 heads and 63 sectors per track, the last sector, 8,388,607, is cylinder 522, head
    // 42, sector 32. That packs as head 0x2A, then sector 32 with cylinder bits 9–8 (binary 10) on
    // top as 0xA0, then the cylinder's low byte 0x0A.
    EXPECT_EQ(std::vector<uint8_t>(e + 5, e + 8), (std::vector<uint8_t>{0x2A, 0xA0, 0x0A}));
    EXPECT_EQ(le::Get32(head.data() + 440) & 0xFF, 0x34u);
    // Sectors 1 to 63, between the MBR and the partition, stay zero.
    for (size_t i = 512; i < 64 * 512; ++i) ASSERT_EQ(head[i], 0) << i;
    const uint8_t* b = head.data() + 64 * 512;
    // Boot sector fields: 64 hidden sectors at +28, 8 sectors per cluster, a FAT size of 8176 at
    // +36, 32 reserved sectors, FSInfo in sector 1 and the backup boot sector in sector 6. The
    // FAT32 label sits at +71.
    EXPECT_EQ(le::Get32(b + 28), 64u);
    EXPECT_EQ(b[13], 8);
    EXPECT_EQ(le::Get32(b + 36), 8176u);
    EXPECT_EQ(le::Get16(b + 14), 32);
    EXPECT_EQ(le::Get16(b + 48), 1);
    EXPECT_EQ(le::Get16(b + 50), 6);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 71), 11), "GANGWRIGHT ");
    const auto reserved = ReadSectors(img, 64, 8);
    // Partition sector 1 is the FSInfo sector, and its lead signature sits at its start.
    EXPECT_EQ(le::Get32(reserved.data() + 512), 0x41615252u);
    // The backup copy at reserved sectors 6 and 7 equals sectors 0 and 1.
    EXPECT_EQ(std::memcmp(reserved.data(), reserved.data() + 6 * 512, 1024), 0);
    EXPECT_EQ(le::Get16(b + 510), 0xAA55);
}

TEST(FileSystemFormat, OneGiBFAT16WithoutMBR)
{
    TempDir dir;
    const std::string img = dir.File("1g.img");
    const Formatted f = FormatImage(img, 2097152, FileSystem::kChooseBySize, false, "");
    ASSERT_EQ(f.result, 0);
    EXPECT_EQ(f.type, FileSystem::kFAT16);
    const auto b = ReadSectors(img, 0, 1);
    // At 1 GiB, FAT16 uses 64 sectors per cluster, 128-sector FATs and 8 reserved sectors. The
    // 16-bit total at +19 is 0 because 2,097,152 needs the 32-bit field at +32.
    EXPECT_EQ(b[13], 64);
    EXPECT_EQ(le::Get16(b.data() + 22), 128);
    EXPECT_EQ(le::Get16(b.data() + 14), 8);
    EXPECT_EQ(le::Get16(b.data() + 19), 0);
    EXPECT_EQ(le::Get32(b.data() + 32), 2097152u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 43), 11), "NO NAME    ");
    // The FAT head and an empty root directory without a label entry.
    const auto fat = ReadSectors(img, 8, 1);
    // The FAT starts at sector 8, right after the reserved sectors. It holds the media byte 0xF8,
    // then 0xFF for the rest of entry 0 and all of entry 1, then zero for cluster 2.
    EXPECT_EQ(std::vector<uint8_t>(fat.begin(), fat.begin() + 5), (std::vector<uint8_t>{0xF8, 0xFF, 0xFF, 0xFF, 0}));
    // The root directory follows the two FATs: 8 + 2 × 128 = 264.
    const auto root = ReadSectors(img, 8 + 256, 1);
    EXPECT_EQ(root[0], 0);
}

TEST(FileSystemFormat, SmallFAT16KeepsSizeInSixteenBits)
{
    TempDir dir;
    FormatImage(dir.File("a.img"), 31 * kMiB, FileSystem::kChooseBySize, false, "");
    auto b = ReadSectors(dir.File("a.img"), 0, 1);
    // 31 MiB is 63,488 sectors, which fits in 16 bits, so the 32-bit field is 0. 32 MiB is 65,536
    // sectors, one past 65,535, so it moves to the 32-bit field.
    EXPECT_EQ(le::Get16(b.data() + 19), 31 * kMiB);
    EXPECT_EQ(le::Get32(b.data() + 32), 0u);
    FormatImage(dir.File("b.img"), 32 * kMiB, FileSystem::kChooseBySize, false, "");
    b = ReadSectors(dir.File("b.img"), 0, 1);
    EXPECT_EQ(le::Get16(b.data() + 19), 0);
    EXPECT_EQ(le::Get32(b.data() + 32), 32 * kMiB);
}

TEST(FileSystemFormat, FAT12HeadAndTinyPartition)
{
    TempDir dir;
    const std::string img = dir.File("8m.img");
    // An 8 MiB area (16,384 sectors) with an MBR; this small area starts at sector 1, not 64.
    const Formatted f = FormatImage(img, 16384, FileSystem::kChooseBySize, true, "");
    ASSERT_EQ(f.result, 0);
    const auto s = ReadSectors(img, 0, 3);
    // Entry 1 starts at sector 1 with a length of 16,383: the whole image after the MBR.
    EXPECT_EQ(le::Get32(s.data() + 454), 1u);
    EXPECT_EQ(le::Get32(s.data() + 458), 16383u);
    EXPECT_EQ(s[446 + 4], 0x0E);
    // The start C-H-S bytes 00 02 00 mean head 0, sector 2, cylinder 0, which is sector 1.
    EXPECT_EQ(std::vector<uint8_t>(s.begin() + 447, s.begin() + 450), (std::vector<uint8_t>{0x00, 0x02, 0x00}));
    // Reads the reserved-sector count from the boot sector in image sector 1, to find the FAT.
    const uint32_t r = le::Get16(s.data() + 512 + 14);
    const auto fat = ReadSectors(img, 1 + r, 1);
    // A FAT12 head is the three bytes F8 FF FF. The fourth byte, where cluster 2 begins, is zero.
    EXPECT_EQ(std::vector<uint8_t>(fat.begin(), fat.begin() + 4), (std::vector<uint8_t>{0xF8, 0xFF, 0xFF, 0x00}));
}

TEST(FileSystemFormat, ResultCodesAndImageArea)
{
    TempDir dir;
    // An area of zero sectors fails with the size error.
    EXPECT_EQ(FormatImage(dir.File("z.img"), 0, FileSystem::kChooseBySize, false, "").result, FileSystem::kDiskSizeError);
    EXPECT_STREQ(FileSystem::ResultText(2), "Create MBR Error.");
    EXPECT_STREQ(FileSystem::ResultLogLine(4), "Format Error : Make FAT Error.");

    ImageSectorDevice dev;
    // A 64-sector device. The areas below begin at sector 4, so 60 sectors reach exactly to its
    // end.
    ASSERT_TRUE(dev.Open(dir.File("cd.img"), 64 * 512, true));
    std::ostringstream log;
    const std::string iso = dir.File("x.iso");
    // 1543 bytes: three full sectors and 7 bytes of a fourth.
    voltest::WriteFile(iso, std::string(3 * 512 + 7, 'A'));
    {
        // With type 255 and an image path, Format copies that file into the area, as the cases
        // below read back.
        FileSystem fs(dev, 255, 0, 5, 0, 0, log);
        // A missing image still returns 0; only Formatted() shows that nothing was written.
        EXPECT_EQ(fs.Format(4, 60, false, dir.File("missing.iso"), true, ""), 0);
        EXPECT_FALSE(fs.Formatted());
    }
    {
        FileSystem fs(dev, 255, 0, 5, 0, 0, log);
        EXPECT_EQ(fs.Format(4, 60, false, iso, true, ""), 0);
        EXPECT_TRUE(fs.Formatted());
        std::vector<uint8_t> back(4 * 512);
        ASSERT_TRUE(dev.ReadMany(back.data(), 4, 4));
        // Byte 1542 is the image's last byte.
        EXPECT_EQ(back[3 * 512 + 6], 'A');
        EXPECT_EQ(back[3 * 512 + 7], 0);  // the tail of the last sector is zero
    }
    {
        // A CD-ROM area above 32768 MiB still gets its image, not exFAT.
        ImageSectorDevice big;
        ASSERT_TRUE(big.Open(dir.File("big.img"), 32769ull * kMiB * 512, true));
        FileSystem fs(big, 255, 0, 5, 0, 0, log);
        EXPECT_EQ(fs.Format(0, 32769 * kMiB, false, iso, true, ""), 0);
        EXPECT_TRUE(fs.Formatted());
        std::vector<uint8_t> back(512);
        ASSERT_TRUE(big.ReadSectors(back.data(), 0, 1));
        EXPECT_EQ(back[3], 'A');
    }
    {
        // An image larger than its area is refused.
        FileSystem fs(dev, 255, 0, 5, 0, 0, log);
        // A 3-sector area can't hold the 4 sectors the image needs. The result is still 0, but the
        // area is not formatted.
        EXPECT_EQ(fs.Format(4, 3, false, iso, true, ""), 0);
        EXPECT_FALSE(fs.Formatted());
    }
}

TEST(FileSystemFormat, VerifyOnlyReadsSerialsBack)
{
    TempDir dir;
    const std::string img = dir.File("v.img");
    // Formats at second 1000 with label A. The verify-only passes below read this disk back.
    ASSERT_EQ(FormatImage(img, 64 * kMiB, FileSystem::kChooseBySize, true, "A", false, 1000).result, 0);
    // A later second draws other serials, but verify-only takes them from the disk.
    Formatted v = FormatImage(img, 64 * kMiB, FileSystem::kChooseBySize, true, "A", true, 5000);
    EXPECT_EQ(v.result, 0);
    EXPECT_TRUE(v.flag);
    // A different label is a difference on the disk.
    v = FormatImage(img, 64 * kMiB, FileSystem::kChooseBySize, true, "B", true, 5000);
    // Verify-only compares the boot sector it would write with the one on disk, so label B fails
    // at that step.
    EXPECT_EQ(v.result, FileSystem::kMakeBootSectorError);

    const std::string ex = dir.File("x.img");
    ASSERT_EQ(FormatImage(ex, 32769 * kMiB, FileSystem::kChooseBySize, true, "", false, 1000).result, 0);
    // The exFAT volume verifies the same way at a later second.
    EXPECT_EQ(FormatImage(ex, 32769 * kMiB, FileSystem::kChooseBySize, true, "", true, 7000).result, 0);
    {
        ImageSectorDevice dev;
        ASSERT_TRUE(dev.Open(ex, 0, false));
        std::vector<uint8_t> s(512);
        ASSERT_TRUE(dev.ReadSectors(s.data(), 64 + 12, 1));  // backup boot sector
        // One flipped bit in byte 200 of the backup copy, at partition sector 12, must be noticed.
        // It is reported as kMakeFATError, and Formatted() goes false.
        s[200] ^= 1;
        ASSERT_TRUE(dev.WriteSectorsVerify(s.data(), 64 + 12, false, 1));
    }
    const Formatted bad = FormatImage(ex, 32769 * kMiB, FileSystem::kChooseBySize, true, "", true, 7000);
    EXPECT_EQ(bad.result, FileSystem::kMakeFATError);
    EXPECT_FALSE(bad.flag);
}

TEST(FileSystemFormat, LabelsAFATVolumeCanHold)
{
    // The label stands as entered in the boot sector and the label entry (letters keep their case),
    // except for what a checker refuses: signs a label cannot hold, and blanks in front.
    TempDir dir;
    const std::string img = dir.File("l.img");
    // The fields show how each label is cleaned. In "Grüße*1 long name", each of ü, ß and *
    // becomes one _, and the result is cut to 11 bytes: "Gr__e_1 lon".
    const struct { const char* label; const char* field; } cases[] = {
        {"Stick", "Stick      "},
        {"Grüße*1 long name", "Gr__e_1 lon"},
        {"  lead", "lead       "},
        {"A!#$%&'()-@", "A!#$%&'()-@"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(FormatImage(img, 64 * kMiB, FileSystem::kChooseBySize, false, c.label).result, 0) << c.label;
        const auto b = ReadSectors(img, 0, 1);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 43), 11), c.field) << c.label;
        // On FAT16 the root directory sits after the reserved sectors and both FATs. Its first
        // entry must be the label, with attribute 0x08.
        const auto root = ReadSectors(img, le::Get16(b.data() + 14) + 2 * le::Get16(b.data() + 22), 1);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(root.data()), 11), c.field) << c.label;
        EXPECT_EQ(root[11], 0x08);
        const auto r = voltest::Run({"fsck.fat", "-n", img});
        EXPECT_EQ(r.exitCode, 0) << c.label << "\n" << r.output;
    }
    // A label of blanks is no label.
    ASSERT_EQ(FormatImage(img, 64 * kMiB, FileSystem::kChooseBySize, false, "   ").result, 0);
    const auto b = ReadSectors(img, 0, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 43), 11), "NO NAME    ");
    // There is no label entry either: the root's first byte is 0, so the directory is empty.
    EXPECT_EQ(ReadSectors(img, le::Get16(b.data() + 14) + 2 * le::Get16(b.data() + 22), 1)[0], 0);
}

TEST(FileSystemFormat, PartitionTableCHS)
{
    // Areas that reach past cylinder 1023 end with FE FF FF instead of failing.
    for (uint32_t n : {16450624u, 16777216u, 16777217u}) {
        // 16,450,624 is 16,450,560 + 64, and the other two sizes are 2^24 sectors and one more.
        // Each area starts at sector 64, whose C-H-S is 1 2 0.
        const FileSystem::MBRLayout m = FileSystem::MakeMBR(n);
        EXPECT_TRUE(m.chsValid);
        EXPECT_EQ(std::vector<uint8_t>(m.chsStart, m.chsStart + 3), (std::vector<uint8_t>{1, 2, 0}));
        EXPECT_EQ(std::vector<uint8_t>(m.chsEnd, m.chsEnd + 3), (std::vector<uint8_t>{0xFE, 0xFF, 0xFF}));
    }
    // 16,450,560 is 1024 cylinders of 255 × 63 sectors. Its last sector, 16,450,559, is exactly
    // cylinder 1023, head 254, sector 63, which packs to the same FE FF FF as the cap.
    const FileSystem::MBRLayout m = FileSystem::MakeMBR(16450560);  // last sector in cylinder 1023
    EXPECT_EQ(std::vector<uint8_t>(m.chsEnd, m.chsEnd + 3), (std::vector<uint8_t>{254, 0xFF, 0xFF}));
}

TEST(FileSystemFormat, ExFAT125MillionSectors)
{
    // For 125,000,000 sectors with an MBR, the volume is everything after sector 64. Clusters are
    // 2^8 = 256 sectors, and the heap holds (124,999,936 − 6144) / 256 = 488,257 whole clusters.
    const FileSystem::ExFATLayout x = FileSystem::ComputeExFATLayout(125000000, true);
    EXPECT_EQ(x.partitionOffset, 64u);
    EXPECT_EQ(x.volumeLength, 124999936u);
    EXPECT_EQ(x.clusterShift, 8u);
    EXPECT_EQ(x.fatOffset, 2048u);
    EXPECT_EQ(x.fatLength, 3840u);
    EXPECT_EQ(x.heapOffset, 6144u);
    EXPECT_EQ(x.clusterCount, 488257u);
    // The bitmap needs one bit per cluster: 488,257 / 8, rounded up to 61,033 bytes, fits in one
    // 128 KiB cluster. So the bitmap is cluster 2, the up-case table cluster 3 and the root
    // directory cluster 4.
    EXPECT_EQ(x.bitmapBytes, 61033u);
    EXPECT_EQ(x.bitmapClusters, 1u);
    EXPECT_EQ(x.upCaseCluster, 3u);
    EXPECT_EQ(x.rootCluster, 4u);
    EXPECT_EQ(x.percentInUse, 0u);

    TempDir dir;
    const std::string img = dir.File("x.img");
    ASSERT_EQ(FormatImage(img, 125000000, FileSystem::kChooseBySize, true, "Stick").result, 0);
    const auto mbr = ReadSectors(img, 0, 1);
    // MBR type 0x07, with the end C-H-S capped at FE FF FF. Byte 454 is the low byte of the start
    // sector: 0x40 = 64.
    EXPECT_EQ(mbr[446 + 4], 0x07);
    EXPECT_EQ(std::vector<uint8_t>(mbr.begin() + 451, mbr.begin() + 455), (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0x40}));
    EXPECT_EQ(le::Get32(mbr.data() + 458), 124999936u);
    // The FAT sits 2048 sectors into the partition. It starts with F8 and seven FF bytes, then has
    // end-of-chain markers for the three one-cluster items in clusters 2 to 4, and cluster 5 is
    // free.
    const auto fat = ReadSectors(img, 64 + 2048, 1);
    const std::vector<uint8_t> head{0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::vector<uint8_t>(fat.begin(), fat.begin() + 8), head);
    for (int c = 2; c <= 4; ++c) EXPECT_EQ(le::Get32(fat.data() + 4 * c), 0xFFFFFFFFu);
    EXPECT_EQ(le::Get32(fat.data() + 20), 0u);
    // The first heap sector is the bitmap. Its first byte, 0x07, marks clusters 2, 3 and 4 as
    // used.
    EXPECT_EQ(ReadSectors(img, 64 + 6144, 1)[0], 0x07);
    const auto boot = ReadSectors(img, 64, 24);
    // The 12-sector main boot region and its backup at sectors 12 to 23 are identical. Sector 11
    // starts with BootChecksum's value for the region.
    EXPECT_EQ(std::memcmp(boot.data(), boot.data() + 12 * 512, 12 * 512), 0);
    EXPECT_EQ(le::Get32(boot.data() + 11 * 512), FileSystem::BootChecksum(boot.data()));
    // The root directory is cluster 4, which lies (4 − 2) × 256 sectors into the heap.
    const auto root = ReadSectors(img, 64 + 6144 + 2 * 256, 1);
    // Entry 0 is the label entry, 0x83, holding 5 characters for "Stick". The entry at byte 64 is
    // the up-case table entry, 0x82, with the table's checksum at its byte 4.
    EXPECT_EQ(root[0], 0x83);
    EXPECT_EQ(root[1], 5);
    EXPECT_EQ(root[64], 0x82);
    EXPECT_EQ(le::Get32(root.data() + 68), UpCaseTable::kChecksum);
}

// The exFAT zero fill runs from the area's start over the heap offset and 20 clusters (the MBR's
// partition offset not added): old data there is gone, data behind it stays.
TEST(FileSystemFormat, ExFATZeroFillCoversTheHeapOffsetAndTwentyClusters)
{
    TempDir dir;
    const std::string img = dir.File("z.img");
    const uint64_t sectors = 32769 * kMiB;
    const FileSystem::ExFATLayout x = FileSystem::ComputeExFATLayout(static_cast<uint32_t>(sectors), true);
    // 6144 + 20 × 256 = 11,264, counted from sector 0 of the image, even though the heap itself
    // starts at 64 + 6144.
    const uint64_t fillEnd = x.heapOffset + 20ull * (1u << x.clusterShift);
    ASSERT_EQ(fillEnd, 6144u + 20u * 256u);
    const uint64_t heap = 64 + x.heapOffset;
    // Each listed sector is marked with 0xA5 before formatting. Those below 11,264 must come back
    // zeroed, and sector 11,264 must keep its mark. For example, heap + 10 clusters = 64 + 6144 +
    // 2560 = 8768 lies inside the fill.
    const uint64_t junk[] = {64 + 24 + 10,        // between the backup boot region and the FAT
                             64 + x.fatOffset + 5, // inside the FAT
                             heap + 10 * 256,      // a heap cluster behind the root directory
                             fillEnd - 1,          // the last sector of the fill
                             fillEnd};             // the first behind it
    {
        ImageSectorDevice dev;
        ASSERT_TRUE(dev.Open(img, sectors * 512, true)) << dev.Error();
        const std::vector<uint8_t> old(512, 0xA5);
        for (uint64_t at : junk) ASSERT_TRUE(dev.WriteSectorsVerify(old.data(), at, false, 1));
    }
    ASSERT_EQ(FormatImage(img, sectors, FileSystem::kChooseBySize, true, "").result, 0);
    for (uint64_t at : junk) {
        const auto back = ReadSectors(img, at, 1);
        const bool kept = at >= fillEnd;
        EXPECT_EQ(back[0], kept ? 0xA5 : 0x00) << "sector " << at;
    }
    // Verify-only mode compares the zeroed sectors as well: the fill is there.
    EXPECT_EQ(FormatImage(img, sectors, FileSystem::kChooseBySize, true, "", true).result, 0);
}

TEST(FileSystemFormat, ExFATHeapNeverOverlapsTheFAT)
{
    // At 130 GiB and above the size table names a heap offset inside the FAT.
    for (uint64_t mib : {65535ull, 133120ull, 1048576ull, 2097151ull}) {
        // Sizes from 64 GiB to just under 2 TiB, each with and without an MBR, so the 64-sector
        // partition offset is tried both ways.
        for (bool mbr : {false, true}) {
            const FileSystem::ExFATLayout x = FileSystem::ComputeExFATLayout(static_cast<uint32_t>(mib * kMiB), mbr);
            // The heap must start after the FAT and on a 256-sector boundary. The FAT must be a
            // whole number of clusters and hold an entry for every cluster plus the two reserved
            // ones, at 128 four-byte entries per sector. The heap must end inside the volume.
            EXPECT_GE(x.heapOffset, x.fatOffset + x.fatLength) << mib;
            EXPECT_EQ(x.heapOffset % 256, 0u);
            EXPECT_EQ(x.fatLength % (1u << x.clusterShift), 0u);
            EXPECT_GE(uint64_t(x.fatLength) * 128, uint64_t(x.clusterCount) + 2);
            EXPECT_LE(uint64_t(x.heapOffset) + uint64_t(x.clusterCount << x.clusterShift), x.volumeLength);
        }
    }
}

TEST(FileSystemFormat, VerifyAfterCopyComparesWhatTheCopyLeavesAlone)
{
    struct Case {
        uint64_t sectors;
        uint8_t type;
        bool mbr;
    };
    // FAT16, FAT32 with its FSInfo, exFAT with its up-case table.
    for (const Case c : {Case{200 * kMiB, FileSystem::kChooseBySize, false}, Case{600 * kMiB, FileSystem::kFAT32, true},
                         Case{32769 * kMiB, FileSystem::kChooseBySize, true}}) {
        // Each case formats at second 1000 with label LABEL, copies the fixture in, and finds the
        // volume's first sector for the offsets below.
        SCOPED_TRACE(c.sectors);
        TempDir dir;
        const std::string img = dir.File("p.img"), src = dir.File("src");
        voltest::MakeFixture(src, 40);
        ASSERT_EQ(FormatImage(img, c.sectors, c.type, c.mbr, "LABEL", false, 1000).result, 0);
        uint64_t volume = 0;
        {
            ImageSectorDevice dev;
            ASSERT_TRUE(dev.Open(img, 0, false));
            CopyFunction copy(dev, 0);
            ASSERT_TRUE(copy.CopyFolder(src)) << copy.LastError();
            std::string error;
            ASSERT_TRUE(VolumeLayout::FindVolume(dev, 0, volume, error));
        }
        // Each verify builds a new FileSystem in verify-only mode at a later second, so serials
        // must come from the disk. afterCopy chooses whether what a copy changes is left out of
        // the comparison.
        const auto verify = [&](bool afterCopy) {
            ImageSectorDevice dev;
            EXPECT_TRUE(dev.Open(img, 0, false));
            std::ostringstream log;
            FileSystem fs(dev, c.type, c.mbr ? 1 : 0, 0x1234, 0, 0, log, voltest::FixedClock(5000));
            fs.SetVerifyAfterCopy(afterCopy);
            return fs.Format(0, static_cast<uint32_t>(c.sectors), true, "", false, "LABEL");
        };
        // Flips bit 0 of one byte. Calling it twice on the same place restores the sector.
        const auto change = [&](uint64_t sector, size_t at) {
            ImageSectorDevice dev;
            ASSERT_TRUE(dev.Open(img, 0, false));
            std::vector<uint8_t> s(512);
            ASSERT_TRUE(dev.ReadSectors(s.data(), sector, 1));
            s[at] ^= 0x01;
            ASSERT_TRUE(dev.WriteSectorsVerify(s.data(), sector, false, 1));
        };
        EXPECT_NE(verify(false), 0);   // the copy did change the volume
        EXPECT_EQ(verify(true), 0);
        const std::vector<uint8_t> boot = ReadSectors(img, volume, 1);
        // Only the exFAT case is larger than 32768 MiB.
        if (c.sectors > 32768 * kMiB) {
            // A changed up-case table entry is found; so is a changed label character.
            const uint64_t heap = volume + le::Get32(boot.data() + 88);
            const uint32_t shift = boot[109];
            const uint64_t upCase = heap + (uint64_t{FileSystem::ComputeExFATLayout(uint32_t(c.sectors), c.mbr).upCaseCluster - 2} << shift);
            change(upCase, 100);
            EXPECT_NE(verify(true), 0);
            change(upCase, 100);
            EXPECT_EQ(verify(true), 0);
            // Byte 2 of the root's first entry, the label entry, is the label's first character.
            change(heap + ((uint64_t{le::Get32(boot.data() + 96)} - 2) << shift), 2);
            EXPECT_NE(verify(true), 0);
            continue;
        }
        const uint32_t reserved = le::Get16(boot.data() + 14);
        // The FAT size is read from the 16-bit field at +22, or from the 32-bit field at +36 when
        // the 16-bit one is 0, as on FAT32.
        const uint32_t fat = le::Get16(boot.data() + 22) ? le::Get16(boot.data() + 22) : le::Get32(boot.data() + 36);
        if (c.type == FileSystem::kFAT32) {
            // In the FSInfo sector, byte 488 holds the free cluster count, which the copy changes.
            // Byte 0 starts the lead signature.
            change(volume + 1, 488);   // the free count may differ
            EXPECT_EQ(verify(true), 0);
            change(volume + 1, 0);     // the signature may not
            EXPECT_EQ(verify(true), FileSystem::kMakeBootSectorError);
            // Restores the signature so that the later checks see only their own change.
            change(volume + 1, 0);
        }
        // The second FAT starts reserved + one FAT size into the volume, and its head must still
        // match.
        change(volume + reserved + fat, 1);   // the second FAT's head
        EXPECT_EQ(verify(true), FileSystem::kMakeFATError);
        change(volume + reserved + fat, 1);
        change(volume + reserved + 2ull * fat, 3);   // the label entry is the root's first (FAT32: cluster 2)
        EXPECT_EQ(verify(true), FileSystem::kWriteDiskLabelError);
    }
}
