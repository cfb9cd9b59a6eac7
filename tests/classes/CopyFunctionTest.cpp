/*
 * Tests copying a host folder onto freshly formatted FAT12, FAT16, FAT32 and exFAT images, with
 * and without a partition table. FormatVolume formats an image and finds where the volume starts
 * inside it. Copy runs CopyFunction over that image and returns its result code. The written
 * volume is then checked by reading it back through mtools, fsck.fat or fsck.exfat, the test
 * reader ReadExFAT, or raw boot and directory sectors. The failure tests check each result code
 * the copy reports, RecordingDevice sits between CopyFunction and an image to log write sizes, and
 * the HostFolder tests check short names, DOS times and listing order on their own.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "CopyFunction.h"
#include "ExFATReader.h"
#include "FileSystem.h"
#include "HostFolder.h"
#include "LittleEndian.h"
#include "VolumeTools.h"

namespace fs = std::filesystem;
using voltest::MakeFixture;
using voltest::Pattern;
using voltest::TempDir;

namespace {

// An image path plus the byte offset of the volume inside it; the offset stays zero when no
// partition table is written.
struct Volume {
    std::string image;
    uint64_t offsetBytes = 0;
};

// Creates vol.img of `sectors` 512-byte sectors and formats all of it. With mbr, sector 0 holds
// the partition table, so the volume offset is the first entry's start LBA (entry at byte 446,
// start field 8 bytes in, hence 454) times 512.
Volume FormatVolume(const TempDir& dir, uint64_t sectors, bool mbr, uint8_t type = FileSystem::kChooseBySize)
{
    Volume v{dir.File("vol.img"), 0};
    ImageSectorDevice dev;
    EXPECT_TRUE(dev.Open(v.image, sectors * 512, true));
    std::ostringstream log;
    FileSystem f(dev, type, mbr ? 1 : 0, 3, 0, 0, log);
    // Format returns 0 on success; EXPECT rather than ASSERT lets the caller's own checks report
    // what went wrong.
    EXPECT_EQ(f.Format(0, static_cast<uint32_t>(sectors), false, "", false, "PRELOAD"), 0);
    std::vector<uint8_t> s(512);
    dev.ReadSectors(s.data(), 0, 1);
    if (mbr) v.offsetBytes = le::Get32(s.data() + 454) * 512ull;
    return v;
}

// Reopens the existing image and copies `folder` into the area that starts at drive sector 0, even
// for mbr volumes; the volume behind the partition table is then located by CopyFunction itself.
CopyFunction::Result Copy(const Volume& v, const std::string& folder, std::string* error = nullptr)
{
    ImageSectorDevice dev;
    EXPECT_TRUE(dev.Open(v.image, 0, false));
    CopyFunction copy(dev, 0);
    const bool ok = copy.CopyFolder(folder);
    // The bool from CopyFolder must agree with LastResult being kCopied; on a mismatch the stored
    // error text is printed.
    EXPECT_EQ(ok, copy.LastResult() == CopyFunction::kCopied) << copy.LastError();
    if (error) *error = copy.LastError();
    return copy.LastResult();
}

// The volume as an image of its own, for checkers that take no offset.
std::string VolumeFile(const Volume& v, const TempDir& dir)
{
    // Without an offset the image already is the volume; otherwise the bytes from the offset to
    // the end of the image are copied into window.img.
    if (!v.offsetBytes) return v.image;
    const std::string target = dir.File("window.img");
    EXPECT_TRUE(voltest::CopyWindow(v.image, target, v.offsetBytes, fs::file_size(v.image) - v.offsetBytes));
    return target;
}

void ExpectFATClean(const Volume& v, const TempDir& dir)
{
    // fsck.fat -n only checks and never repairs. The output must also contain no "arning", which
    // catches both "Warning" and "warning".
    const auto r = voltest::Run({"fsck.fat", "-n", VolumeFile(v, dir)});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("arning"), std::string::npos) << r.output;
}

// Parameters: test name, volume size in sectors, and whether a partition table is written.
class FATRoundTrip : public ::testing::TestWithParam<std::tuple<const char*, uint64_t, bool>> {};

}  // namespace

TEST_P(FATRoundTrip, MtoolsReadsBackTheTree)
{
    // Round trip: copy the fixture, check the FAT with fsck, pull every file back out with mcopy
    // and compare both trees as path-to-content maps.
    const auto& [name, sectors, mbr] = GetParam();
    TempDir dir;
    const std::string src = dir.File("src");
    MakeFixture(src, 60);  // "Many" spans two clusters of entries on 4 KiB clusters
    const Volume v = FormatVolume(dir, sectors, mbr);
    ASSERT_EQ(Copy(v, src), CopyFunction::kCopied);
    ExpectFATClean(v, dir);
    const std::string out = dir.File("out");
    fs::create_directories(out);
    // image@@offset makes mtools address the volume inside the image; -s copies subfolders too,
    // and the UTF-8 locale lets long names come back as UTF-8.
    const auto r = voltest::Run({"mcopy", "-s", "-n", "-i", v.image + "@@" + std::to_string(v.offsetBytes), "::/*", out},
                                {"LC_ALL=C.UTF-8"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(voltest::Tree(out), voltest::Tree(src));
}

// The lambda turns each tuple's first element into the test name; sizes run from 15 MiB plus 64
// sectors up to 4096 MiB.
INSTANTIATE_TEST_SUITE_P(Volumes, FATRoundTrip,
                         ::testing::Values(std::make_tuple("FAT12", 15 * 2048 + 64, false),
                                           std::make_tuple("FAT12_MBR", 16384, true),
                                           std::make_tuple("FAT16", 64 * 2048, false),
                                           std::make_tuple("FAT16_MBR", 600 * 2048, true),
                                           std::make_tuple("FAT32", 2000 * 2048, false),
                                           std::make_tuple("FAT32_MBR", 4096 * 2048, true)),
                         [](const auto& info) { return std::string(std::get<0>(info.param)); });

TEST(CopyFunctionExFAT, OwnReaderAndFsckReadBackTheTree)
{
    // The same exFAT check with and without a partition table; each pass gets a fresh temp dir.
    for (bool mbr : {false, true}) {
        TempDir dir;
        const std::string src = dir.File("src");
        MakeFixture(src, 1400);  // "Many" needs two 128 KiB clusters of entries
        // 32769 MiB, one MiB more than the 32768 MiB that AreasBehindTheDriveStart uses as the
        // exFAT threshold.
        const Volume v = FormatVolume(dir, 32769ull * 2048, mbr);
        ASSERT_EQ(Copy(v, src), CopyFunction::kCopied);
        ImageSectorDevice dev;
        ASSERT_TRUE(dev.Open(v.image, 0, false));
        std::vector<std::string> errors;
        // ReadExFAT is given the volume's first sector on the drive and gathers any inconsistency
        // into `errors`.
        const auto files = voltest::ReadExFAT(dev, v.offsetBytes / 512, errors);
        // errors.front() sits in the failure message, so it is only evaluated when `errors` is not
        // empty.
        EXPECT_TRUE(errors.empty()) << errors.front();
        std::map<std::string, std::string> got;
        // Directories become "<dir>" so the map compares directly with voltest::Tree's form.
        for (const auto& [path, f] : files) got[path] = f.directory ? "<dir>" : f.bytes;
        EXPECT_EQ(got, voltest::Tree(src));
        // In the exFAT stream extension flags, bit 0 allows allocation and bit 1 means no FAT
        // chain. The test expects the two-cluster Many to keep its chain (0x01) and Empty to be
        // marked contiguous (0x03).
        EXPECT_EQ(files.at("empty.dat").flags, 0x01);
        EXPECT_EQ(files.at("empty.dat").firstCluster, 0u);
        EXPECT_EQ(files.at("Empty").flags, 0x03);
        EXPECT_EQ(files.at("Many").flags, 0x01);
        // FAT attribute bits: 0x10 marks a directory, 0x20 is the archive bit on files.
        EXPECT_EQ(files.at("Empty").attributes, 0x10);
        EXPECT_EQ(files.at("HELLO.TXT").attributes, 0x20);
        // Items come in upper-cased name order; on a fresh volume the first item's data follows the root.
        EXPECT_EQ(files.at("empty.dat").firstCluster, 0u);
        // Upper-cased, "EMPTY" sorts before "EMPTY.DAT" because a prefix sorts first, and
        // empty.dat has no data. So Empty's directory is the first cluster allocated after the
        // root.
        EXPECT_EQ(files.at("Empty").firstCluster, 5u);
        // fsck.exfat gets the volume alone, since it takes no offset.
        const auto r = voltest::Run({"fsck.exfat", "-n", VolumeFile(v, dir)});
        EXPECT_EQ(r.exitCode, 0) << r.output;
    }
}

// The formatted area starts at sector 20480 of a larger drive image, and CopyFunction is given
// that same start.
TEST(CopyFunction, AreasBehindTheDriveStart)
{
    // A second partition: the area starts at 10 MiB, with and without its own partition table.
    const uint32_t start = 10 * 2048;
    // 64 MiB gives a FAT volume and 32769 MiB an exFAT volume.
    for (uint64_t sectors : {64ull * 2048, 32769ull * 2048}) {
        for (bool mbr : {false, true}) {
            TempDir dir;
            const std::string src = dir.File("src");
            MakeFixture(src, 3);
            const std::string img = dir.File("drive.img");
            {
                ImageSectorDevice dev;
                ASSERT_TRUE(dev.Open(img, (start + sectors) * 512, true));
                std::ostringstream log;
                FileSystem f(dev, FileSystem::kChooseBySize, mbr, 3, 0, 0, log);
                ASSERT_EQ(f.Format(start, static_cast<uint32_t>(sectors), false, "", false, "P2"), 0);
                // The start passed here is the area's first sector, not the volume's; with mbr the
                // volume lies further in.
                CopyFunction copy(dev, start);
                ASSERT_TRUE(copy.CopyFolder(src)) << copy.LastError();
            }
            // With a partition table the volume sits 64 sectors into areas larger than 16384
            // sectors, else 1. Both sizes here are larger, so with mbr it is 20480 + 64 = 20544.
            const uint64_t volume = start + (mbr ? (sectors > 16384 ? 64 : 1) : 0);
            const std::string window = dir.File("window.img");
            // The window runs from the volume's first sector to the end of the drive image.
            ASSERT_TRUE(voltest::CopyWindow(img, window, volume * 512, (start + sectors - volume) * 512));
            const bool exfat = sectors > 32768ull * 2048;
            const auto r = voltest::Run({exfat ? "fsck.exfat" : "fsck.fat", "-n", window});
            EXPECT_EQ(r.exitCode, 0) << r.output;
            ImageSectorDevice dev;
            ASSERT_TRUE(dev.Open(img, 0, false));
            std::vector<uint8_t> boot(512);
            ASSERT_TRUE(dev.ReadSectors(boot.data(), volume, 1));
            // exFAT records the drive-absolute start (20480 or 20544). FAT's hidden-sector count
            // at byte 28 is relative to the area: 64 with a partition table, 0 without.
            if (exfat) EXPECT_EQ(le::Get64(boot.data() + 64), volume);  // partition offset on the drive
            else EXPECT_EQ(le::Get32(boot.data() + 28), mbr ? 64u : 0u);
        }
    }
}

// Reads the first root sector of a FAT32 volume raw and checks the long-name entries byte by byte.
TEST(CopyFunctionFAT, ShortAndLongNameEntries)
{
    TempDir dir;
    const std::string src = dir.File("src");
    fs::create_directories(src);
    voltest::WriteFile(src + "/Readme.txt", "x");
    voltest::WriteFile(src + "/ThirteenChars", "y");
    const Volume v = FormatVolume(dir, 2000 * 2048, false);
    ASSERT_EQ(Copy(v, src), CopyFunction::kCopied);
    ImageSectorDevice dev;
    ASSERT_TRUE(dev.Open(v.image, 0, false));
    std::vector<uint8_t> b(512), root(512);
    dev.ReadSectors(b.data(), 0, 1);
    // The root is taken to be the first data sector: reserved sectors (byte 14) plus two FATs of
    // the FAT32 per-FAT sector count at byte 36.
    const uint64_t rootSector = le::Get16(b.data() + 14) + 2ull * le::Get32(b.data() + 36);
    dev.ReadSectors(root.data(), rootSector, 1);
    const uint8_t* e = root.data() + 32;  // entry 0 is the label
    // 0x41 is sequence number 1 with the last-entry flag 0x40; attribute 0x0F at byte 11 marks a
    // long-name entry.
    EXPECT_EQ(e[0], 0x41);
    EXPECT_EQ(e[11], 0x0F);
    // Long-name characters are UTF-16 in three runs: five from byte 1, six from byte 14, two from
    // byte 28. "Readme.txt" has ten characters, so the 10th, 't', lands at 14 + 4*2 = 22.
    EXPECT_EQ(le::Get16(e + 1), 'R');
    EXPECT_EQ(le::Get16(e + 22), 't');
    EXPECT_EQ(le::Get16(e + 24), 0);  // the terminator after ten characters, then two 0xFFFF
    EXPECT_EQ(le::Get16(e + 28), 0xFFFF);
    EXPECT_EQ(le::Get16(e + 30), 0xFFFF);
    // The short entry follows its long-name entry; "Readme.txt" fits 8.3 and is stored upper-cased
    // without a tail.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e + 32), 11), "README  TXT");
    // Byte 13 of each long-name entry holds the checksum of the 11-byte short name it belongs to.
    EXPECT_EQ(e[13], CopyFunction::ShortNameChecksum(e + 32));
    // Thirteen characters take two entries; the second holds only the terminator and padding.
    const uint8_t* t = root.data() + 96;
    // Entries are stored last part first. The entry at byte 96 (slot 3) is part 2 with the last
    // flag (0x42), holding only the terminator since 13 characters exactly fill part 1.
    EXPECT_EQ(t[0], 0x42);
    EXPECT_EQ(le::Get16(t + 1), 0);
    EXPECT_EQ(le::Get16(t + 3), 0xFFFF);
    // Part 1 follows with sequence 0x01 and no last flag, then the short entry at byte 64 from t.
    EXPECT_EQ(t[32], 0x01);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t + 64), 11), "THIRTE~1   ");
}

// All blocks share src; each one removes what it added, so later copies see only their own items.
TEST(CopyFunctionFAT, FailuresAreReportedNotSkipped)
{
    TempDir dir;
    const std::string src = dir.File("src");
    fs::create_directories(src);
    {
        // A file of 4 GiB on FAT fails before anything is written.
        const Volume v = FormatVolume(dir, 2000 * 2048, false);
        voltest::WriteFile(src + "/huge.bin", "");
        // truncate makes a sparse 2^32-byte file without writing data. FAT sizes are 32-bit, so 4
        // GiB is one byte too many.
        ASSERT_EQ(truncate((src + "/huge.bin").c_str(), 1ll << 32), 0);
        EXPECT_EQ(Copy(v, src), CopyFunction::kFileTooLarge);
        fs::remove(src + "/huge.bin");
    }
    {
        // A volume that fills up.
        const Volume v = FormatVolume(dir, 15 * 2048, false);
        voltest::WriteFile(src + "/big.bin", "");
        ASSERT_EQ(truncate((src + "/big.bin").c_str(), 16ll << 20), 0);
        EXPECT_EQ(Copy(v, src), CopyFunction::kVolumeFull);
        ExpectFATClean(v, dir);  // the old FAT stays
        fs::remove(src + "/big.bin");
    }
    {
        // An item that cannot be read.
        const Volume v = FormatVolume(dir, 64 * 2048, false);
        // A symlink to a path that does not exist cannot be opened, giving kUnreadable.
        fs::create_symlink(src + "/nowhere", src + "/dangling");
        EXPECT_EQ(Copy(v, src), CopyFunction::kUnreadable);
        fs::remove(src + "/dangling");
        // A source folder that does not exist gives kFolderMissing, not kUnreadable.
        EXPECT_EQ(Copy(v, dir.File("missing")), CopyFunction::kFolderMissing);
    }
    {
        // Names Windows cannot hold, or cannot tell apart, fail the copy.
        const Volume v = FormatVolume(dir, 64 * 2048, false);
        voltest::WriteFile(src + "/a:b", "");
        EXPECT_EQ(Copy(v, src), CopyFunction::kBadName);
        fs::remove(src + "/a:b");
        // These two names differ only in case, which Windows cannot tell apart.
        voltest::WriteFile(src + "/same.txt", "");
        voltest::WriteFile(src + "/SAME.txt", "");
        EXPECT_EQ(Copy(v, src), CopyFunction::kBadName);
        fs::remove(src + "/same.txt");
        fs::remove(src + "/SAME.txt");
    }
    {
        // A FAT16 root that is full: 200 names of three entries each need 600 of its 512 slots.
        const Volume v = FormatVolume(dir, 64 * 2048, false);
        // Each name has 23 to 25 characters, so it needs two long-name entries and a short entry.
        for (int i = 0; i < 200; ++i) voltest::WriteFile(src + "/a long file name " + std::to_string(i) + ".text", "z");
        std::string error;
        EXPECT_EQ(Copy(v, src, &error), CopyFunction::kRootFull);
        EXPECT_NE(error.find("root directory is full"), std::string::npos) << error;
    }
}

// Such a sysfs file reports st_size 4096, yet a read returns far fewer bytes. A symlink to it sits
// in a subfolder between files that read fine.
TEST(CopyFunction, FileShorterThanListedFailsAsUnreadable)
{
    // A kernel attribute file is listed with 4096 bytes but yields only a few.
    std::string shortFile;
    for (const char* f : {"/sys/kernel/uevent_seqnum", "/sys/kernel/profiling", "/sys/power/state"}) {
        struct stat st {};
        // Only a regular file of exactly 4096 bytes qualifies; when several do, the last one found
        // wins.
        if (stat(f, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 4096) shortFile = f;
    }
    if (shortFile.empty()) GTEST_SKIP() << "no kernel attribute file to read";
    // FAT16 and exFAT must both fail the same way.
    for (uint64_t sectors : {64ull * 2048, 32769ull * 2048}) {  // FAT16, exFAT
        TempDir dir;
        const std::string src = dir.File("src");
        fs::create_directories(src + "/d");
        voltest::WriteFile(src + "/a.txt", "before");
        voltest::WriteFile(src + "/d/b.txt", "before too");
        fs::create_symlink(shortFile, src + "/d/c.txt");
        voltest::WriteFile(src + "/e.txt", "after");
        const Volume v = FormatVolume(dir, sectors, false);
        std::string error;
        EXPECT_EQ(Copy(v, src, &error), CopyFunction::kUnreadable);
        // The error names the link's path in the source tree, not the sysfs target.
        EXPECT_EQ(error, "cannot read " + src + "/d/c.txt");
    }
}

// The drive is filled with 0xA5 before formatting, so any tail byte the copy fails to clear would
// show as 0xA5.
TEST(CopyFunctionFAT, LastSectorTailIsZero)
{
    TempDir dir;
    const std::string src = dir.File("src");
    fs::create_directories(src);
    voltest::WriteFile(src + "/ten.bin", "0123456789");
    const std::string img = dir.File("vol.img");
    // 64 << 20 bytes is 64 MiB; the Open calls that follow pass 0 and the existing file is used.
    voltest::WriteFile(img, std::string(64 << 20, '\xA5'));  // a drive full of old data
    {
        ImageSectorDevice dev;
        ASSERT_TRUE(dev.Open(img, 0, false));
        std::ostringstream log;
        FileSystem f(dev, FileSystem::kChooseBySize, 0, 3, 0, 0, log);
        ASSERT_EQ(f.Format(0, 64 * 2048, false, "", false, ""), 0);
    }
    const Volume v{img, 0};
    ASSERT_EQ(Copy(v, src), CopyFunction::kCopied);
    ImageSectorDevice dev;
    ASSERT_TRUE(dev.Open(img, 0, false));
    std::vector<uint8_t> b(512), data(512);
    dev.ReadSectors(b.data(), 0, 1);
    // Data starts after the reserved sectors, two FATs of the per-FAT count at byte 22, and 32
    // root sectors (512 entries of 32 bytes).
    const uint64_t dataStart = le::Get16(b.data() + 14) + 2ull * le::Get16(b.data() + 22) + 32;
    dev.ReadSectors(data.data(), dataStart, 1);  // cluster 2, the file's first
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data.data()), 10), "0123456789");
    // ASSERT stops at the first non-zero byte and prints its index.
    for (size_t i = 10; i < 512; ++i) ASSERT_EQ(data[i], 0) << i;
}

namespace {

// Records the writes that reach an image.
class RecordingDevice : public SectorDevice {
public:
    // Holds the image by reference, so the image must outlive the recorder.
    explicit RecordingDevice(ImageSectorDevice& image) : m_image(image) {}
    bool ReadSectors(uint8_t* b, uint64_t first, uint32_t count) override { return m_image.ReadSectors(b, first, count); }
    // Each write is logged as (first sector, sector count) before it reaches the image; reads pass
    // through unlogged.
    bool WriteSectorsVerify(const uint8_t* b, uint64_t first, bool verifyOnly, uint64_t count) override
    {
        writes.push_back({first, count});
        return m_image.WriteSectorsVerify(b, first, verifyOnly, count);
    }
    // Writes in the order they were issued.
    std::vector<std::pair<uint64_t, uint64_t>> writes;

private:
    ImageSectorDevice& m_image;
};

}  // namespace

// Runs on FAT32 and exFAT.
TEST(CopyFunction, FileDataMovesIn64KiBPieces)
{
    for (uint64_t sectors : {2000ull * 2048, 32769ull * 2048}) {
        TempDir dir;
        const std::string src = dir.File("src");
        fs::create_directories(src);
        // 65536 bytes is exactly 128 sectors; 65537 needs 128 sectors plus one more for the last
        // byte.
        voltest::WriteFile(src + "/a.bin", Pattern(65536, 1));
        voltest::WriteFile(src + "/b.bin", Pattern(65537, 2));
        const Volume v = FormatVolume(dir, sectors, false);
        ImageSectorDevice image;
        ASSERT_TRUE(image.Open(v.image, 0, false));
        RecordingDevice dev(image);
        CopyFunction copy(dev, 0);
        ASSERT_TRUE(copy.CopyFolder(src)) << copy.LastError();
        // a.bin is one 128-sector piece; b.bin 128 sectors and then one.
        ASSERT_GE(dev.writes.size(), 3u);
        EXPECT_EQ(dev.writes[0].second, 128u);
        EXPECT_EQ(dev.writes[1].second, 128u);
        EXPECT_EQ(dev.writes[2].second, 1u);
        // b.bin's second piece follows its first without a gap.
        EXPECT_EQ(dev.writes[2].first, dev.writes[1].first + 128);
    }
}

// On a FAT16 volume with 2 KiB clusters, the big file has to span the holes left by deleted files.
TEST(CopyFunctionFAT, FileInSeveralRunsReadsBack)
{
    // Small files copied, every other one removed, then a large file fills the holes they left.
    TempDir dir;
    const std::string first = dir.File("first"), second = dir.File("second");
    fs::create_directories(first);
    fs::create_directories(second);
    // 6000 bytes take three 2 KiB clusters each, so the ten deleted files free 30 clusters.
    for (int i = 0; i < 20; ++i) voltest::WriteFile(first + "/f" + std::to_string(i), Pattern(6000, i));
    // 300000 bytes need 147 clusters, more than the holes, so the file runs through the holes and
    // then on past the remaining small files.
    voltest::WriteFile(second + "/big.bin", Pattern(300000, 99));
    const Volume v = FormatVolume(dir, 64 * 2048, false);  // FAT16, 2 KiB clusters
    ASSERT_EQ(Copy(v, first), CopyFunction::kCopied);
    const std::string at = v.image + "@@" + std::to_string(v.offsetBytes);
    // mdel takes short names, which are upper-cased: F0, F2 up to F18.
    for (int i = 0; i < 20; i += 2) ASSERT_EQ(voltest::Run({"mdel", "-i", at, "::/F" + std::to_string(i)}).exitCode, 0);
    ASSERT_EQ(Copy(v, second), CopyFunction::kCopied);
    ExpectFATClean(v, dir);
    const std::string out = dir.File("out");
    fs::create_directories(out);
    ASSERT_EQ(voltest::Run({"mcopy", "-n", "-i", at, "::/BIG.BIN", out + "/big.bin"}).exitCode, 0);
    EXPECT_EQ(voltest::ReadFile(out + "/big.bin"), Pattern(300000, 99));
}

// A sparse 33 GiB file is larger than the 32769 MiB volume.
TEST(CopyFunctionExFAT, VolumeFullFailsBeforeWriting)
{
    TempDir dir;
    const std::string src = dir.File("src");
    fs::create_directories(src);
    voltest::WriteFile(src + "/big.bin", "");
    ASSERT_EQ(truncate((src + "/big.bin").c_str(), 33ll << 30), 0);
    const Volume v = FormatVolume(dir, 32769ull * 2048, false);
    // AllocatedBytes measures the image's allocated space; an unchanged value shows the copy wrote
    // nothing before failing.
    const uint64_t before = voltest::AllocatedBytes(v.image);
    EXPECT_EQ(Copy(v, src), CopyFunction::kVolumeFull);
    EXPECT_EQ(voltest::AllocatedBytes(v.image), before);
}

TEST(HostFolder, ShortNamesAndTimes)
{
    // The generator keeps the names it has issued, so each result depends on the earlier calls.
    gw::classes::ShortNameGenerator g;
    EXPECT_EQ(g.Generate(u"Readme.txt"), "README  TXT");
    // "README  TXT" is already taken, so the same name in capitals gets the ~1 tail.
    EXPECT_EQ(g.Generate(u"README.TXT"), "README~1TXT");
    // The basis keeps the first six letters with spaces dropped, and the extension is cut to
    // three. Both .html and .htm map to ALONGN/HTM, so the second gets ~2.
    EXPECT_EQ(g.Generate(u"A long name.html"), "ALONGN~1HTM");
    EXPECT_EQ(g.Generate(u"A long name.htm"), "ALONGN~2HTM");
    // The leading dot is dropped and the name gets a tail.
    EXPECT_EQ(g.Generate(u".profile"), "PROFIL~1   ");
    // Each of ü and ß becomes '_', and the lossy result gets a tail.
    EXPECT_EQ(g.Generate(u"Grüße.txt"), "GR__E~1 TXT");
    EXPECT_EQ(g.Generate(u"a+b.c"), "A_B~1   C  ");
    const uint8_t field[] = "README  TXT";
    // The checksum of the field written for "Readme.txt" is 0x73.
    EXPECT_EQ(CopyFunction::ShortNameChecksum(field), 0x73);

    // In POSIX TZ the sign is inverted, so "CST-8" is UTC+8.
    setenv("TZ", "CST-8", 1);
    tzset();
    const auto d = gw::classes::ToDosTime(timespec{1700000001, 230000000});  // 2023-11-15 06:13:21 +08:00
    EXPECT_EQ(d.date, ((2023 - 1980) << 9) | (11 << 5) | 15);
    // DOS time keeps seconds halved: 21 s is stored as 10. The lost second plus 0.23 s gives 123
    // centiseconds.
    EXPECT_EQ(d.time, (6 << 11) | (13 << 5) | 10);
    EXPECT_EQ(d.centiseconds, 123);
    // Bit 7 marks the offset valid; the low 7 bits count quarter hours. +8 h is 32 = 0x20, so 0x80
    // | 0x20 = 0xA0.
    EXPECT_EQ(d.utcOffset, 0xA0);
    setenv("TZ", "UTC+5:30", 1);
    tzset();
    // "UTC+5:30" is 5.5 h west, -22 quarter hours, kept as a 7-bit two's complement value.
    EXPECT_EQ(gw::classes::ToDosTime(timespec{1700000000, 0}).utcOffset, 0x80 | (-22 & 0x7F));
    // Restores the default time zone so later tests are unaffected.
    unsetenv("TZ");
    tzset();
}

TEST(HostFolder, ListingIsSortedByUpperCasedName)
{
    TempDir dir;
    for (const char* n : {"b", "A", "c.txt", "_x", "Ä"}) voltest::WriteFile(dir.File(n), "");
    mkdir(dir.File("B2").c_str(), 0755);
    // Removing write permission makes b read-only.
    chmod(dir.File("b").c_str(), 0444);
    std::vector<gw::classes::HostItem> items;
    std::string error;
    ASSERT_TRUE(gw::classes::ListFolder(dir.Path(), items, error)) << error;
    std::vector<std::string> names;
    for (const auto& i : items) names.push_back(i.name);
    // Order follows the upper-cased names: "_X" comes after "C.TXT" since '_' is above the
    // letters, and "Ä" comes last because its UTF-8 bytes are above ASCII.
    EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "B2", "c.txt", "_x", "Ä"}));
    // b is read-only, giving 0x21 (archive plus read-only); the folder B2 gets the directory bit
    // 0x10.
    EXPECT_EQ(items[1].attributes, 0x21);
    EXPECT_EQ(items[2].attributes, 0x10);
}
