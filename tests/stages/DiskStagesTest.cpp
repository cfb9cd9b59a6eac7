// The disk stages on produced simulated drives: format (whole disk, partitions, NTFS), files preload,
// capacity and label check and the disconnect's verify pass, checked with fsck.fat, fsck.exfat,
// mtools and the ntfs-3g tools on the drive's exported sectors.
#include "ReadBack.h"
#include "StageRig.h"

#include "Classes/LittleEndian.h"
#include "Classes/UFDSectorDevice.h"
#include "Classes/VolumeReader.h"
#include "VolumeTools.h"

#include <cstdlib>
#include <filesystem>

using stagetest::StageRig;
using gw::sim::JournalEntry;

namespace {

namespace fs = std::filesystem;

using stagetest::kConnect;
using stagetest::kFormat;
// Stage numbers handed to Run, which answers -1 when every stage passes and otherwise the number
// of the stage that failed, as the tests below compare.
constexpr int kPreload = 56, kCheckCapacity = 60, kDisconnect = 62;

// A StageRig on a produced simulated drive of the given size, with the connect already run; its
// helpers read the drive back through a sector device built on the flow's handles.
struct DiskRig : StageRig {
    voltest::TempDir temp;
    explicit DiskRig(uint32_t capacityMB, const std::string& extra = "")
        : StageRig("Produced=1\nCapacityMB=" + std::to_string(capacityMB) + "\n" + extra)
    {
        // Connect runs first, so the handles that Device() takes are in place; a failure is only
        // reported, and the rig is still built.
        EXPECT_EQ(Run({kConnect}), -1) << flow->strErrorInfo;
        // The capacity the stages read is the last LBA over 2,048: one MB under the drive's size.
        flow->u32CardSizeParam = (capacityMB - 1) * 2048;
        // The default label that the format writes and that the capacity check compares against,
        // unless a test sets another.
        flow->stParam.strFormatLabel = "DATA";
    }
    // A fresh device on each call, so every helper uses the flow's current handles.
    UFDSectorDevice Device()
    {
        const stDriveHandles& h = flow->gstProcData.stHandles;
        return UFDSectorDevice(flow->clUFDFunction, h.hVolume, h.hPipeIn, h.hPipeOut);
    }
    // The volume of the area at areaStart, exported into an image of its own.
    std::string ExportVolume(uint64_t areaStart, uint64_t& volumeStart, VolumeLayout::Kind& kind, uint64_t count = 0)
    {
        UFDSectorDevice device = Device();
        std::string error;
        // The volume goes to a file in the rig's temp folder; an empty path means failure, with
        // the reason in error.
        const std::string path = readback::ExportVolume(device, Drive(), temp, areaStart, volumeStart, kind, error, count);
        EXPECT_FALSE(path.empty()) << error;
        return path;
    }
    // fsck of the area's volume; the output on failure.
    voltest::ToolResult Fsck(uint64_t areaStart)
    {
        UFDSectorDevice device = Device();
        return readback::Fsck(device, Drive(), temp, areaStart);
    }
    VolumeReader::Label Label(uint64_t areaStart)
    {
        UFDSectorDevice device = Device();
        VolumeReader reader(device);
        VolumeReader::Label label;
        // Open and ReadLabel must both succeed; if either fails, a default-constructed label comes
        // back and the caller's comparison fails as well.
        EXPECT_TRUE(reader.Open(areaStart) && reader.ReadLabel(label)) << reader.Error();
        return label;
    }
    std::vector<JournalEntry> Writes()
    {
        std::vector<JournalEntry> out;
        for (const JournalEntry& e : Drive().Journal())
            if (e.kind == JournalEntry::Kind::Command && e.cdb[0] == 0x2A) out.push_back(e);
        return out;
    }
    static uint32_t Lba(const JournalEntry& e)
    {
        // WRITE(10) carries its LBA big-endian in CDB bytes 2 to 5; bytes 00 03 20 00 give 0x32000
        // = 204,800 = 100 * 2,048, the start of a partition placed after a 100 MB one.
        return uint32_t(e.cdb[2]) << 24 | uint32_t(e.cdb[3]) << 16 | uint32_t(e.cdb[4]) << 8 | e.cdb[5];
    }
    // Only enable, size and label are set; MBR, preload and type keep whatever the test gives
    // them.
    void EnablePartition(stPublicPartition& p, uint32_t sizeMB, const std::string& label)
    {
        p.Enable = 1;
        p.DiskSize = sizeMB;
        p.VolumeLabel = label;
    }
};

std::string BootLabel(DiskRig& rig, uint64_t areaStart)
{
    UFDSectorDevice device = rig.Device();
    VolumeReader reader(device);
    EXPECT_TRUE(reader.Open(areaStart));
    uint8_t boot[512] = {};
    // Open finds where the volume begins (sector 64 behind an MBR, 0 without one), and the label
    // is read from that sector.
    device.ReadSectors(boot, reader.Layout().volumeStart, 1);
    // The FAT boot sector keeps its 11-byte volume label at offset 71 on FAT32 and at 43 on
    // FAT12/16, padded with spaces, hence "DATA       ".
    const size_t at = reader.Kind() == VolumeLayout::kFAT32 ? 71 : 43;
    return std::string(reinterpret_cast<char*>(boot + at), 11);
}

void MakeTree(const std::string& root)
{
    // The tree has nested folders, a name longer than 8.3, a file of several clusters and a
    // non-ASCII name, so a read-back compares more than one plain file.
    fs::create_directories(root + "/Folder A/Sub");
    voltest::WriteFile(root + "/Readme.txt", "read me");
    voltest::WriteFile(root + "/SixteenCharsName", std::string(70000, 'q'));
    voltest::WriteFile(root + "/Folder A/Sub/Grüße.txt", std::string(65536, 'g'));
}

// The tree of the area's volume: mtools for FAT, the volume reader for exFAT.
std::map<std::string, std::string> VolumeTree(DiskRig& rig, uint64_t areaStart)
{
    UFDSectorDevice device = rig.Device();
    std::string error;
    const auto tree = readback::VolumeTree(device, rig.Drive(), rig.temp, areaStart, error);
    EXPECT_TRUE(tree) << error;
    // On failure an empty map comes back, so the caller's comparison fails next to the reported
    // error.
    return tree.value_or(std::map<std::string, std::string>{});
}

// --- whole disk -----------------------------------------------------------------------------------

struct WholeDiskCase {
    uint32_t capacityMB;
    uint32_t formatType;
    uint8_t mbr;
    VolumeLayout::Kind kind;
};

TEST(FatFormat, WholeDiskVolumesPassTheirCheckersWithTheLabel)
{
    // Capacity sets the kind: 1,900 MB gives FAT16, 8,000 MB FAT32 and 33,000 MB exFAT, with and
    // without an MBR.
    const WholeDiskCase cases[] = {
        {1900, 0, 0, VolumeLayout::kFAT16},   {1900, 0, 1, VolumeLayout::kFAT16},
        {8000, 2, 1, VolumeLayout::kFAT32},   {8000, 0, 0, VolumeLayout::kFAT32},
        {33000, 0, 0, VolumeLayout::kExFAT}, {33000, 0, 1, VolumeLayout::kExFAT},
    };
    for (const WholeDiskCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.capacityMB) + " MB, type " + std::to_string(c.formatType) + ", MBR " +
                     std::to_string(c.mbr));
        DiskRig rig(c.capacityMB);
        rig.flow->stParam.u32FormatType = c.formatType;
        rig.flow->stParam.u8MBR = c.mbr;
        ASSERT_EQ(rig.Run({kFormat}), -1) << rig.flow->strErrorInfo;
        EXPECT_EQ(rig.flow->u8Formatted, 1);
        // The logged count is 64 sectors more than the card-size parameter: for 1,900 MB, 1,899 *
        // 2,048 + 64 = 3,889,216.
        const uint64_t count = uint64_t(c.capacityMB - 1) * 2048 + 64;
        EXPECT_NE(rig.Log().find("Format Sector Num : " + std::to_string(count) + "\n"), std::string::npos);
        EXPECT_NE(rig.Log().find("Format : Pass!"), std::string::npos);
        uint64_t start = 0;
        VolumeLayout::Kind kind{};
        rig.ExportVolume(0, start, kind);
        EXPECT_EQ(kind, c.kind);
        // With an MBR the volume starts at sector 64; without one it starts at sector 0.
        EXPECT_EQ(start, c.mbr ? 64u : 0u);
        const auto fsck = rig.Fsck(0);
        EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
        // exFAT keeps its label in a directory entry read as UTF-16 by the reader; FAT keeps it in
        // the boot sector.
        if (kind == VolumeLayout::kExFAT) {
            EXPECT_EQ(rig.Label(0).text, u"DATA");
        } else {
            EXPECT_EQ(BootLabel(rig, 0), "DATA       ");
        }
    }
}

TEST(FatFormat, CapacityNotMatchingTheCardSizeFailsBeforeAnyWrite)
{
    DiskRig rig(1900);
    // One MB (2,048 sectors) more than the drive has, so the sizes no longer match.
    rig.flow->u32CardSizeParam += 2048;
    // The journal starts just before the stage, so Writes() covers the format alone.
    rig.Drive().StartJournal();
    EXPECT_EQ(rig.Run({kFormat}), kFormat);
    EXPECT_EQ(rig.flow->strErrorInfo, "E55 FAT Formatting Failed :  ");
    EXPECT_TRUE(rig.Writes().empty());
}

TEST(FatFormat, FiveZeroCapacitiesFailWithTheWaitsBetweenReads)
{
    // Card size becomes (1 - 1) * 2,048 = 0.
    DiskRig rig(1);   // a last LBA under 2,048: zero megabytes
    const uint64_t sleeps = rig.clock.sleepCount(), slept = rig.clock.totalSleptMs();
    EXPECT_EQ(rig.Run({kFormat}), kFormat);
    EXPECT_EQ(rig.flow->strResultCode, "51");
    EXPECT_EQ(rig.clock.sleepCount() - sleeps, 5u);
    // Five reads with waits of 1,000, 1,000, 600, 600 and 600 ms, 3,800 ms in all.
    EXPECT_EQ(rig.clock.totalSleptMs() - slept, 1000u + 1000 + 600 + 600 + 600);
}

// --- partitions -----------------------------------------------------------------------------------

TEST(FatFormat, PartitionsLieOneAfterAnotherAndPassFsck)
{
    struct Case {
        bool second, security;
    };
    // Partition 2 alone, the security area alone, then both after partition 1.
    for (const Case c : {Case{true, false}, Case{false, true}, Case{true, true}}) {
        SCOPED_TRACE(std::to_string(c.second) + std::to_string(c.security));
        DiskRig rig(400);
        auto& p = rig.flow->stParam;
        rig.EnablePartition(p.stPartition1, 100, "ONE");
        // Only partition 1 asks for an MBR; the others start straight at their area.
        p.stPartition1.MBR = 1;
        if (c.second) rig.EnablePartition(p.stPartition2, 120, "TWO");
        if (c.security) {
            p.stSecurity.Enable = 1;
            p.stSecurity.DiskSize = 80;
            std::strcpy(p.stSecurity.VolumeLabel.data(), "SAFE");
            p.stPartition2.FormatType = 2;   // the security partition takes partition 2's type rule
        }
        ASSERT_EQ(rig.Run({kFormat}), -1) << rig.flow->strErrorInfo;
        std::vector<std::pair<uint64_t, std::string>> areas{{0, "ONE        "}};
        // Areas follow one another: partition 2 at 100 MB (204,800 sectors), and the security area
        // after partition 2 at 220 MB (450,560) or after partition 1 at 100 MB.
        if (c.second) areas.push_back({100 * 2048, "TWO        "});
        if (c.security) areas.push_back({(c.second ? 220 : 100) * 2048, "SAFE       "});
        for (const auto& [start, label] : areas) {
            const auto fsck = rig.Fsck(start);
            EXPECT_EQ(fsck.exitCode, 0) << start << "\n" << fsck.output;
            EXPECT_EQ(BootLabel(rig, start), label);
        }
        if (c.security) {
            UFDSectorDevice device = rig.Device();
            VolumeReader reader(device);
            ASSERT_TRUE(reader.Open(areas.back().first));
            // The 80 MB security area, under partition 2's type 2, must come out as FAT32.
            EXPECT_EQ(reader.Kind(), VolumeLayout::kFAT32);
        }
    }
}

TEST(FatFormat, AFailingPartitionOneEndsTheStageBeforePartitionTwo)
{
    // The boot sector's write passes, the first FAT write fails.
    DiskRig rig(400, "FailCommands=Write10@1x100");
    auto& p = rig.flow->stParam;
    rig.EnablePartition(p.stPartition1, 100, "ONE");
    rig.EnablePartition(p.stPartition2, 120, "TWO");
    rig.Drive().StartJournal();
    EXPECT_EQ(rig.Run({kFormat}), kFormat);
    EXPECT_EQ(rig.flow->strErrorInfo, "E55 FAT Formatting Failed :  Make FAT Error.");
    EXPECT_NE(rig.Log().find("Format Error : Make FAT Error.\n"), std::string::npos);
    for (const JournalEntry& e : rig.Writes()) {
        // Every write lies under 204,800, inside partition 1's 100 MB, so partition 2 was never
        // reached.
        EXPECT_LT(DiskRig::Lba(e), 100u * 2048);
    }
}

TEST(FatFormat, PartitionTwoOrSecurityWithoutPartitionOneIsRefused)
{
    for (int which = 0; which < 2; ++which) {
        DiskRig rig(400);
        auto& p = rig.flow->stParam;
        // A size but no Enable flag, so partition 1 stays disabled.
        p.stPartition1.DiskSize = 100;
        if (which == 0) rig.EnablePartition(p.stPartition2, 120, "TWO");
        else p.stSecurity.Enable = 1, p.stSecurity.DiskSize = 50;
        rig.Drive().StartJournal();
        EXPECT_EQ(rig.Run({kFormat}), kFormat);
        EXPECT_EQ(rig.flow->strErrorInfo, "E55 FAT Formatting Failed :  Partition 1 disabled.");
        EXPECT_TRUE(rig.Writes().empty());
    }
}

// --- volume lock ----------------------------------------------------------------------------------

TEST(FatFormat, RefusedVolumeLockWritesNothing)
{
    DiskRig rig(64, "VolumeInUse=1");
    rig.Drive().StartJournal();
    // The expected wait is 1,000 + 4,500 = 5,500 ms.
    const uint64_t slept = rig.clock.totalSleptMs();
    EXPECT_EQ(rig.Run({kFormat}), kFormat);
    EXPECT_EQ(rig.flow->strErrorInfo, "E55 FAT Formatting Failed :  Volume in use.");
    EXPECT_TRUE(rig.Writes().empty());
    EXPECT_EQ(rig.clock.totalSleptMs() - slept, 1000u + 3 * 1500);   // one capacity read, three lock tries
}

TEST(FatFormat, GrantedVolumeLockIsReleasedAfterTheFormat)
{
    DiskRig rig(64);
    ASSERT_EQ(rig.Run({kFormat}), -1) << rig.flow->strErrorInfo;
    // The lock can be taken only if the stage gave it back; releasing it afterwards leaves the
    // table as it was.
    EXPECT_TRUE(rig.table.lockVolume(rig.flow->strVolumePath));
    rig.table.unlockVolume(rig.flow->strVolumePath);
}

// --- NTFS -----------------------------------------------------------------------------------------

TEST(FatFormat, NtfsWholeDiskWithClusterSizeAndLabelPassesTheCapacityCheck)
{
    DiskRig rig(64);
    // Type 3 takes the NTFS path, and the label comes from the edit field; the check below matches
    // only its first eleven characters.
    rig.flow->stParam.u32FormatType = 3;
    rig.flow->strFormatLabelEdit = "NTFS LABEL TOO LONG";
    ASSERT_EQ(rig.Run({kFormat}), -1) << rig.flow->strErrorInfo;
    EXPECT_EQ(rig.flow->u8Formatted, 1);
    const std::string image = rig.temp.File("ntfs.img");
    std::string error;
    // 63 * 2,048 sectors, the whole 63 MB the stages see on a 64 MB drive.
    ASSERT_TRUE(rig.Drive().ExportSectors(image, 0, 63 * 2048, error)) << error;
    const auto info = voltest::Run({"ntfsinfo", "-m", image});
    ASSERT_EQ(info.exitCode, 0) << info.output;
    EXPECT_NE(info.output.find("Volume Name: NTFS LABEL "), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Cluster Size: 4096"), std::string::npos) << info.output;
    // No FAT area is taken off an NTFS volume's capacity.
    const stDriveHandles& h = rig.flow->gstProcData.stHandles;
    // The drive reports the full 63 MB, and the capacity check below must agree with it.
    EXPECT_EQ(rig.flow->clUFDFunction.GetDiskCapacityMB(false, false, h.hVolume, h.hPipeIn, h.hPipeOut), 63u);
    ASSERT_EQ(rig.Run({kCheckCapacity}), -1) << rig.flow->strErrorInfo;
    EXPECT_EQ(rig.flow->u32DiskCapacityMB, 63u);
    // The disconnect's verify pass writes nothing on an NTFS volume, and finds one that is gone.
    rig.Drive().StartJournal();
    EXPECT_EQ(rig.Run({kDisconnect}), -1) << rig.flow->strErrorInfo;
    EXPECT_TRUE(rig.Writes().empty());
    // A drive that was never formatted, under the NTFS type: the verify finds no volume and fails
    // with the boot sector text.
    DiskRig other(64);
    other.flow->stParam.u32FormatType = 3;
    EXPECT_EQ(other.Run({kDisconnect}), kDisconnect);
    EXPECT_EQ(other.flow->strErrorInfo, "E55 FAT Formatting Failed :  Make Boot Sector Error.");
}

TEST(FatFormat, NtfsWithoutItsFormatterFailsWithItsOwnText)
{
    DiskRig rig(64);
    rig.flow->stParam.u32FormatType = 3;
    // An empty temp folder as PATH hides every external program, the formatter included.
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", rig.temp.Path().c_str(), 1);
    rig.Drive().StartJournal();
    // The result is kept and PATH restored before any check, so the tools of later tests are found
    // again.
    const int failed = rig.Run({kFormat});
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(failed, kFormat);
    EXPECT_EQ(rig.flow->strErrorInfo, "E55 FAT Formatting Failed :  NTFS formatter not found.");
    EXPECT_TRUE(rig.Writes().empty());
}

// --- files preload --------------------------------------------------------------------------------

TEST(FilesPreload, TreesReadBackEqualOnFatAndExFatWithAndWithoutMBR)
{
    struct Case {
        uint32_t capacityMB, p1MB;
        uint8_t mbr;
    };
    // 1,000 MB partitions are FAT16; 33,000 MB partitions exFAT.
    for (const Case c : {Case{2100, 1000, 0}, Case{2100, 1000, 1}, Case{66100, 33000, 0}, Case{66100, 33000, 1}}) {
        SCOPED_TRACE(std::to_string(c.p1MB) + " MB, MBR " + std::to_string(c.mbr));
        DiskRig rig(c.capacityMB);
        // Plain paths in the temp folder, made into source folders here.
        const std::string src1 = rig.temp.File("src1"), src2 = rig.temp.File("src2");
        MakeTree(src1);
        fs::create_directories(src2 + "/Two");
        voltest::WriteFile(src2 + "/Two/file.bin", voltest::Pattern(100000, 2));
        auto& p = rig.flow->stParam;
        for (auto* part : {&p.stPartition1, &p.stPartition2}) {
            // Both partitions get the same size and no label, so partition 2 starts at p1MB *
            // 2,048: 2,048,000 sectors for 1,000 MB.
            rig.EnablePartition(*part, c.p1MB, "");
            part->MBR = c.mbr;
            part->FilePreloadEnable = 1;
        }
        p.stPartition1.PreloadPath = src1;
        p.stPartition2.PreloadPath = src2;
        ASSERT_EQ(rig.Run({kFormat, kPreload}), -1) << rig.flow->strErrorInfo;
        EXPECT_EQ(VolumeTree(rig, 0), voltest::Tree(src1));
        EXPECT_EQ(VolumeTree(rig, uint64_t{c.p1MB} * 2048), voltest::Tree(src2));
        const auto fsck = rig.Fsck(0);
        EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
        // The log names partition 2's source folder.
        EXPECT_NE(rig.Log().find("    Folder Path2 : " + src2 + "\n"), std::string::npos);
        // Partition 1's label check: empty label, preloaded files.
        EXPECT_EQ(rig.Run({kCheckCapacity}), -1) << rig.flow->strErrorInfo;
    }
}

TEST(FilesPreload, BootSectorCheckFindsAnExFatVolumeAtSectorZero)
{
    DiskRig rig(66100);
    auto& p = rig.flow->stParam;
    rig.EnablePartition(p.stPartition1, 33000, "X");
    ASSERT_EQ(rig.Run({kFormat}), -1) << rig.flow->strErrorInfo;
    // Preset to 99 so the test shows the call really stored the volume's start.
    uint32_t volume = 99;
    ASSERT_TRUE(rig.flow->GetBootSectorFsType(0, volume));
    EXPECT_EQ(volume, 0u);
}

TEST(FilesPreload, MissingFolderNoBootSectorAndTooLargeAFolderFail)
{
    DiskRig rig(200);
    auto& p = rig.flow->stParam;
    // A 4 MB partition, too small for the 5 MiB file added below.
    rig.EnablePartition(p.stPartition1, 4, "");
    p.stPartition1.FilePreloadEnable = 1;
    p.stPartition1.PreloadPath = rig.temp.File("missing");
    EXPECT_EQ(rig.Run({kPreload}), kPreload);
    EXPECT_EQ(rig.flow->strResultCode, "70");
    // Without the folder the stage ends with code 70.
    EXPECT_NE(rig.Log().find("    Directory2 is not exists.\n"), std::string::npos);

    const std::string src = rig.temp.File("big");
    fs::create_directories(src);
    p.stPartition1.PreloadPath = src;
    EXPECT_EQ(rig.Run({kPreload}), kPreload);   // nothing formatted yet
    EXPECT_EQ(rig.flow->strResultCode, "71");
    // The folder exists now, but with no boot sector the stage ends with 71.
    EXPECT_NE(rig.Log().find("    Check Partition1 Boot Sector Fail.\n"), std::string::npos);

    voltest::WriteFile(src + "/big.bin", std::string(5 * 1024 * 1024, 'b'));
    // Once the format has passed, a folder larger than the partition ends the preload with 72.
    EXPECT_EQ(rig.Run({kFormat, kPreload}), kPreload);
    EXPECT_EQ(rig.flow->strResultCode, "72");
}

// --- capacity and label check ---------------------------------------------------------------------

TEST(CheckCapacity, LabelsCompareByKind)
{
    struct Case {
        uint32_t capacityMB;
        std::string written, expected;
        bool passes;
    };
    // 64 MB drives give FAT volumes and 33,000 MB drives exFAT; an empty written label passes only
    // against an empty expected one, on both kinds.
    const Case cases[] = {
        {64, "DATA", "DATA", true},   {64, "DATA", "OTHER", false}, {64, "", "", true},
        {64, "", "DATA", false},      {33000, "", "DATA", false},   {33000, "DATA", "DATA", true},
        {33000, "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.capacityMB) + " '" + c.written + "' '" + c.expected + "'");
        DiskRig rig(c.capacityMB);
        rig.flow->stParam.strFormatLabel = c.written;
        ASSERT_EQ(rig.Run({kFormat}), -1) << rig.flow->strErrorInfo;
        // The label is changed after the format, so the check compares what was written with what
        // is now expected.
        rig.flow->stParam.strFormatLabel = c.expected;
        EXPECT_EQ(rig.Run({kCheckCapacity}), c.passes ? -1 : kCheckCapacity) << rig.flow->strErrorInfo;
        if (!c.passes) EXPECT_EQ(rig.flow->strErrorInfo, "E55 FAT Formatting Failed :  Disk Label Error.");
        else EXPECT_NE(rig.Log().find("  Disk Size : "), std::string::npos);
    }
}

TEST(CheckCapacity, NoBootSectorFailsUnlessPartitionOneIsACdRom)
{
    DiskRig rig(64);
    EXPECT_EQ(rig.Run({kCheckCapacity}), kCheckCapacity);
    // No format has run, so no boot sector is found and the code is 49.
    EXPECT_EQ(rig.flow->strResultCode, "49");
    // With partition 1 marked as a CD-ROM, the missing boot sector no longer fails the check.
    rig.flow->bPartition1CDROM = true;
    EXPECT_EQ(rig.Run({kCheckCapacity}), -1) << rig.flow->strErrorInfo;
}

TEST(CheckCapacity, FiveZeroCapacitiesFailWithE51)
{
    DiskRig rig(1);
    const uint64_t slept = rig.clock.totalSleptMs();
    EXPECT_EQ(rig.Run({kCheckCapacity}), kCheckCapacity);
    EXPECT_EQ(rig.flow->strResultCode, "51");
    // The same 3,800 ms of waits as the format's five zero reads.
    EXPECT_EQ(rig.clock.totalSleptMs() - slept, 3800u);
}

// --- disconnect -----------------------------------------------------------------------------------

// The switch to mCode, its download, then the dispatcher's disconnect reboot.
const std::string kToMCodeAndReboot = "SwitchCode Download SwitchCode ";

// The code-state commands the drive saw, in order.
std::string CodeCommands(DiskRig& rig)
{
    std::string out;
    for (const JournalEntry& e : rig.Drive().Journal()) {
        const std::string name = gw::sim::OperationName(e.cdb.data(), e.cdb.size());
        // Only these three operation names are kept, each followed by a space, to match
        // kToMCodeAndReboot.
        if (e.kind == JournalEntry::Kind::Command && (name == "Download" || name == "SwitchCode" || name == "ReturnToBCode"))
            out += name + " ";
    }
    return out;
}

TEST(Disconnect, VerifyPassesAfterFormatAndPreload)
{
    struct Case {
        uint32_t capacityMB;
        uint32_t formatType;
        uint8_t mbr;
    };
    for (const Case c : {Case{4200, 2, 0}, Case{66100, 0, 0}, Case{2100, 0, 1}}) {
        SCOPED_TRACE(std::to_string(c.capacityMB) + " MB, MBR " + std::to_string(c.mbr));
        DiskRig rig(c.capacityMB);
        const std::string src = rig.temp.File("src");
        MakeTree(src);
        auto& p = rig.flow->stParam;
        // Half the drive less 50 MB: 4,200 gives 2,050 MB, 66,100 gives 33,000 and 2,100 gives
        // 1,000.
        rig.EnablePartition(p.stPartition1, (c.capacityMB - 100) / 2, "DATA");
        p.stPartition1.MBR = c.mbr;
        p.stPartition1.FilePreloadEnable = 1;
        p.stPartition1.PreloadPath = src;
        p.u32FormatType = c.formatType;
        ASSERT_EQ(rig.Run({kFormat, kPreload, kCheckCapacity}), -1) << rig.flow->strErrorInfo;
        rig.Drive().StartJournal();
        EXPECT_EQ(rig.Run({kDisconnect}), -1) << rig.flow->strErrorInfo;
        // The verify only reads, so the journal holds no WRITE(10).
        EXPECT_TRUE(rig.Writes().empty());
        EXPECT_EQ(CodeCommands(rig), kToMCodeAndReboot);
        EXPECT_EQ(rig.flow->gstProcData.u8DisconnectFormat, 0);
    }
}

TEST(Disconnect, ChangedBootSectorFailsTheVerifyAndTheMCodeStillGoesDown)
{
    DiskRig rig(2100);
    ASSERT_EQ(rig.Run({kFormat}), -1) << rig.flow->strErrorInfo;
    UFDSectorDevice device = rig.Device();
    uint8_t boot[512];
    ASSERT_TRUE(device.ReadSectors(boot, 0, 1));
    // One bit of sector 0 is flipped and written back, so that sector no longer matches what the
    // format wrote.
    boot[13] ^= 0x01;
    ASSERT_TRUE(device.WriteSectorsVerify(boot, 0, false, 1));
    rig.Drive().StartJournal();
    EXPECT_EQ(rig.Run({kDisconnect}), kDisconnect);
    EXPECT_EQ(rig.flow->strErrorInfo, "E55 FAT Formatting Failed :  Make Boot Sector Error.");
    // Even after the failed verify, the switch, the download and the reboot are all issued.
    EXPECT_EQ(CodeCommands(rig), kToMCodeAndReboot);
    EXPECT_EQ(rig.flow->gstProcData.u8DisconnectFormat, 0);
}

TEST(Disconnect, QCFlowSwitchesToMCodeWaitsAndDownloads)
{
    DiskRig rig(64);
    // With QC enabled, the disconnect waits at least 2,000 ms between the switch and the download
    // and writes nothing.
    rig.flow->stParam.stQC.u8QCEnable = 1;
    rig.Drive().StartJournal();
    const uint64_t slept = rig.clock.totalSleptMs();
    EXPECT_EQ(rig.Run({kDisconnect}), -1);
    EXPECT_GE(rig.clock.totalSleptMs() - slept, 2000u);
    EXPECT_EQ(CodeCommands(rig), kToMCodeAndReboot);
    EXPECT_TRUE(rig.Writes().empty());
}

} // namespace
