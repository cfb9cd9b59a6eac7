// The QC stages on produced simulated drives formatted and preloaded by the disk stages: the QC
// recipe, one table of mutations with the code each gives, the used size against fsck.fat, mtools and
// dump.exfat, the write/read compare of the free clusters (fsck after it), and the NTFS used size
// against ntfsinfo.
#include "StageRig.h"

#include "Classes/CopyFunction.h"
#include "Classes/LittleEndian.h"
#include "Classes/UFDSectorDevice.h"
#include "Classes/VolumeReader.h"
#include "flow/engine/HeadlessPortConsole.h"
#include "flow/engine/RunState.h"
#include "flow/stages/QCStages.h"
#include "parameters/FlashPartSelect.h"
#include "platform/forms/Application.h"
#include "VolumeTools.h"

#include <bit>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>

using stagetest::StageRig;
using gw::sim::JournalEntry;

namespace {

namespace fs = std::filesystem;

using stagetest::kConnect;
using stagetest::kFormat;
// Flow action codes of the two QC stages; Run returns the first of these codes that fails, so
// tests compare its result against them directly.
constexpr int kQC1 = 69, kQC2 = 70;
// The QC recipe as a flow program: the codes are run in order and end with the two QC stages, kQC1
// then kQC2.
const std::vector<int> kQCRecipe = {0, 2, 3, 48, 72, 69, 70};

// A stage rig whose drive reports as produced with the given capacity, connected through the
// connect stage, with a labelled format and a small source folder ready for preloading and file
// comparison.
struct QCRig : StageRig {
    voltest::TempDir temp;
    std::string source;

    explicit QCRig(uint32_t capacityMB, const std::string& extra = "")
        : StageRig("Produced=1\nCapacityMB=" + std::to_string(capacityMB) + "\n" + extra)
    {
        // Keeps the caller's GANGWRIGHT_HOME so the destructor can put it back after the rig
        // points it at its own folder.
        if (const char* home = std::getenv("GANGWRIGHT_HOME")) homeBefore = home;
        ::setenv("GANGWRIGHT_HOME", dir.c_str(), 1);
        // Read-back of system data on and block comparison off: the settings most tests expect
        // unless a case rewrites Default.ini.
        UserDef(1, 0);
        // The part as a run takes it, with the version block of its sCode image.
        auto part = std::make_shared<stFlashPartData>(*stagetest::BankPart(dir, "SIM-M8K-1CE"));
        // The constructor fills SCodeCodeInfo from the sCode image; the sCode version mutation
        // later swaps in a part without this step.
        EXPECT_EQ(FindSCodeCodeInfo(part->SCodeImage.data(), part->SCodeImage.size(),
                                    gw::sim::SampleFlashParts()[0].sCodeName, part->SCodeCodeInfo),
                  CodeInfoTag::Found);
        flow->SetFlashPart(part);
        // Connects before the card size is set, so later stages find open drive handles in
        // gstProcData.stHandles.
        EXPECT_EQ(Run({kConnect}), -1) << flow->strErrorInfo;
        // Card size in 512-byte sectors, one megabyte short of the capacity: 64 MB gives 63 * 2048
        // = 129,024 sectors, and a capacity of 1 gives 0.
        flow->u32CardSizeParam = (capacityMB - 1) * 2048;
        flow->stParam.strFormatLabel = "QCDISK";
        source = temp.File("src");
        fs::create_directories(source + "/Sub");
        voltest::WriteFile(source + "/a.bin", std::string(200, 'a'));
        voltest::WriteFile(source + "/b.bin", std::string(100, 'b'));
        voltest::WriteFile(source + "/four.bin", voltest::Pattern(4096, 4));
        voltest::WriteFile(source + "/Sub/c.txt", voltest::Pattern(70000, 7));
    }
    // The test program's own station folder again.
    ~QCRig() { homeBefore.empty() ? ::unsetenv("GANGWRIGHT_HOME") : ::setenv("GANGWRIGHT_HOME", homeBefore.c_str(), 1); }
    // Empty when the variable was unset before the rig, which the destructor treats as a reason to
    // unset it again.
    std::string homeBefore;

    void UserDef(int readSys, int compareSysBlk)
    {
        // Rewrites the whole file with CRLF line ends on every call, so the last call decides both
        // keys.
        std::ofstream(dir / "Default.ini") << "[UserDef]\r\nReadSysEnable=" << readSys
                                           << "\r\nCompareSysBlk=" << compareSysBlk << "\r\n";
    }
    UFDSectorDevice Device()
    {
        const stDriveHandles& h = flow->gstProcData.stHandles;
        // A fresh sector device over the connected handles; each call builds a new one, and no
        // state carries between them.
        return UFDSectorDevice(flow->clUFDFunction, h.hVolume, h.hPipeIn, h.hPipeOut);
    }
    uint32_t NormalCapacityMB()
    {
        const stDriveHandles& h = flow->gstProcData.stHandles;
        // Capacity as the drive reports it in normal mode; for the 64 MB rig this is 63 MB, which
        // the capacity mutation's log line shows.
        return flow->clUFDFunction.GetDiskCapacityMB(false, false, h.hVolume, h.hPipeIn, h.hPipeOut);
    }
    // Formats as the format stage does and fills the first volume from `source`.
    void FormatAndPreload(const std::string& folder = "")
    {
        // Runs the real format stage, so the label, MBR, partition and format type set on stParam
        // before the call take effect.
        ASSERT_EQ(Run({kFormat}), -1) << flow->strErrorInfo;
        const stDriveHandles& h = flow->gstProcData.stHandles;
        // Copies onto volume 0 through the same handles and environment the flow uses.
        CopyFunction copy(0, h.hVolume, h.hPipeIn, h.hPipeOut, flow->clUFDFunction.Environment());
        ASSERT_TRUE(copy.CopyFolder(folder.empty() ? source : folder)) << copy.LastError();
    }
    // Every QC check on, the expected values those of the drive as produced and preloaded.
    void ExpectTheDrive(uint64_t usedBytes)
    {
        stQCSetting& qc = flow->stParam.stQC;
        // Resets every QC setting first so nothing from an earlier call or case survives, then
        // turns on each identity, format, label, capacity and used-size check.
        qc = stQCSetting{};
        qc.u8QCEnable = qc.u8ChkVID = qc.u8ChkPID = qc.u8ChkVendorStr = qc.u8ChkProductStr = 1;
        qc.u8ChkInqVendorStr = qc.u8ChkInqProductStr = qc.u8ChkDiskFormat = qc.u8ChkDiskLabel = 1;
        qc.u8ChkCapacity = qc.u8ChkUsedSize = 1;
        qc.u32ChkCapacityMB = NormalCapacityMB();
        // Whole kilobytes, rounded down; the default preload on 64 MB gives 80 KB, so the used KB
        // mutation expects 81.
        qc.u32ChkUsedKB = static_cast<uint32_t>(usedBytes / 1024);
        stQCWindowValues& w = flow->stQCWindow;
        w.strVID = "4E51";
        w.strPID = "6140";
        w.strInqVendor = "QR6140ET";
        w.strInqProduct = "Flash Drive";
        w.strVendor = w.strProduct = "";   // the produced set carries no USB strings
        // With partition 1 enabled the first volume carries that partition's label, not the format
        // label.
        w.strFormatLabel = flow->stParam.stPartition1.Enable ? flow->stParam.stPartition1.VolumeLabel
                                                             : flow->stParam.strFormatLabel;
        w.bCompareFile = true;
        w.strSourcePath = source;
        // The flash name the QC stages compare against the drive's card information.
        flow->strFlashListText = "SIM-M8K-1CE";
    }
    // The first volume exported into an image of its own.
    std::string Export(uint64_t& start, VolumeLayout::Kind& kind)
    {
        UFDSectorDevice device = Device();
        VolumeReader reader(device);
        EXPECT_TRUE(reader.Open(0)) << reader.Error();
        start = reader.Layout().volumeStart;
        kind = reader.Kind();
        uint8_t boot[512] = {};
        device.ReadSectors(boot, start, 1);
        // Sector count from the boot sector: exFAT's 64-bit VolumeLength at byte 72; for FAT the
        // 16-bit total at byte 19, or the 32-bit total at byte 32 when the 16-bit one is zero.
        const uint64_t count = kind == VolumeLayout::kExFAT ? le::Get64(boot + 72)
                               : le::Get16(boot + 19)      ? le::Get16(boot + 19)
                                                           : le::Get32(boot + 32);
        const std::string path = temp.File("volume.img");
        // Every export uses the same file name, so the old image is removed before a new one is
        // written.
        fs::remove(path);
        std::string error;
        EXPECT_TRUE(Drive().ExportSectors(path, start, count, error)) << error;
        return path;
    }
    // Writes an image back over the volume at start (after a tool changed it).
    void Import(const std::string& path, uint64_t start)
    {
        const std::string bytes = voltest::ReadFile(path);
        UFDSectorDevice device = Device();
        // Writes the whole image, byte length divided by 512, back from the volume's first sector.
        ASSERT_TRUE(device.WriteSectorsVerify(reinterpret_cast<const uint8_t*>(bytes.data()), start, false,
                                              bytes.size() / 512));
    }
    // The used bytes of the first volume as the outside tools count them: fsck.fat's used clusters
    // (checked against mtools' free bytes) or dump.exfat's total less free clusters.
    uint64_t OracleUsedBytes()
    {
        uint64_t start = 0;
        VolumeLayout::Kind kind{};
        const std::string image = Export(start, kind);
        uint8_t boot[512] = {};
        // Byte 13 of this boot sector is read below as FAT sectors per cluster; the exFAT path
        // does not use it.
        Device().ReadSectors(boot, start, 1);
        if (kind == VolumeLayout::kExFAT) {
            const auto dump = voltest::Run({"dump.exfat", image});
            std::smatch total, free, size;
            const std::regex totalRe("Total Clusters:\\s+(\\d+)"), freeRe("Free Clusters:\\s+(\\d+)"),
                sizeRe("Cluster size:\\s+(\\d+)");
            EXPECT_TRUE(std::regex_search(dump.output, total, totalRe) && std::regex_search(dump.output, free, freeRe) &&
                        std::regex_search(dump.output, size, sizeRe))
                << dump.output;
            // exFAT used bytes are clusters in use times cluster size, as dump.exfat reports them.
            return (std::stoull(total[1]) - std::stoull(free[1])) * std::stoull(size[1]);
        }
        // Cluster size assumes 512-byte sectors: 4 sectors per cluster gives 2,048 bytes.
        const uint64_t clusterBytes = uint64_t{boot[13]} * 512;
        const auto fsck = voltest::Run({"fsck.fat", "-n", "-v", image});
        std::smatch m;
        // fsck.fat -v prints used and total clusters as "used/total clusters".
        EXPECT_TRUE(std::regex_search(fsck.output, m, std::regex("(\\d+)/(\\d+) clusters"))) << fsck.output;
        const uint64_t used = std::stoull(m[1]) * clusterBytes, total = std::stoull(m[2]) * clusterBytes;
        const auto mdir = voltest::Mtools("mdir", image, 0, {"-a", "::"});
        std::smatch f;
        // Joins digit groups that mdir separates with spaces, turning "1 234 567" into "1234567",
        // so the byte count parses as one number.
        std::string text = std::regex_replace(mdir.output, std::regex("(\\d) (?=\\d)"), "$1");
        EXPECT_TRUE(std::regex_search(text, f, std::regex("(\\d+) bytes free"))) << mdir.output;
        // Two independent tools must agree before the figure is trusted: total bytes less mtools'
        // free bytes must equal fsck.fat's used bytes.
        EXPECT_EQ(total - std::stoull(f[1]), used) << "mtools and fsck.fat disagree";
        return used;
    }
    std::string Code() const { return flow->strResultCode; }
    std::vector<JournalEntry> Writes()
    {
        std::vector<JournalEntry> out;
        for (const JournalEntry& e : Drive().Journal())
            if (e.kind == JournalEntry::Kind::Command && e.cdb[0] == 0x2A) out.push_back(e);
        return out;
    }
};

// --- the QC recipe --------------------------------------------------------------------------------

TEST(QCRecipe, PassesOnEveryLayoutWithEveryCheckOn)
{
    // Each layout is formatted, preloaded and checked with every QC check on; the expected values
    // come from the drive itself.
    struct Case {
        const char* name;
        uint32_t capacityMB;
        uint8_t mbr;
        bool partitions;
    };
    const Case cases[] = {
        {"FAT32", 2100, 0, false},
        {"exFAT", 33000, 0, false},
        {"FAT16 with MBR", 400, 1, false},
        {"two partitions", 400, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QCRig rig(c.capacityMB);
        auto& p = rig.flow->stParam;
        p.u8MBR = c.mbr;
        if (c.partitions) {
            p.stPartition1 = {};
            // Partition sizes of 100 and 120 with labels ONE and TWO; ExpectTheDrive then takes
            // the label from partition 1.
            p.stPartition1.Enable = 1, p.stPartition1.DiskSize = 100, p.stPartition1.VolumeLabel = "ONE";
            p.stPartition1.MBR = 1;
            p.stPartition2.Enable = 1, p.stPartition2.DiskSize = 120, p.stPartition2.VolumeLabel = "TWO";
        }
        rig.FormatAndPreload();
        // The expected used size is measured by the outside tools after preloading, so the stage
        // must match fsck.fat, mtools or dump.exfat.
        rig.ExpectTheDrive(rig.OracleUsedBytes());
        EXPECT_EQ(rig.Run(kQCRecipe), -1) << rig.flow->strErrorInfo << "\n" << rig.Log();
        // The identity checks must log in this order; the vendor and product string lines appear
        // twice because both the USB-string and inquiry-string flags are set.
        EXPECT_NE(rig.Log().find("    Check VID.\n    Check PID.\n    Check Vendor Str.\n    Check Product Str.\n"
                                 "    Check Vendor Str.\n    Check Product Str.\n"),
                  std::string::npos);
        EXPECT_NE(rig.Log().find("  QC Compare Card Info 2.\n"), std::string::npos);
    }
}

// --- mutations ------------------------------------------------------------------------------------

TEST(QCCompare, EachMutationGivesItsCode)
{
    // One mutation per row: change runs after the drive is prepared and expectations are set, code
    // is the strResultCode the QC stages must give, and log, when not empty, must appear in the
    // port log.
    struct Case {
        const char* name;
        std::function<void(QCRig&)> change;
        std::string code;   // "" passes
        std::string log{};   // the port log's line of the failed check: what was expected, what was found
        uint32_t capacityMB = 64;
    };
    // Expected USB strings are compared as 30-character fields: "Quorin" plus 24 blanks, against
    // 30 blanks found on a drive with no vendor string.
    const std::string blanks24(24, ' '), blanks30(30, ' ');
    const auto fileOf = [](QCRig& r, const std::string& name, const std::string& bytes) {
        voltest::WriteFile(r.source + "/" + name, bytes);
    };
    const Case cases[] = {
        {"VID", [](QCRig& r) { r.flow->stQCWindow.strVID = "4E52"; }, "91", "    VID: expected 4E52, found 4E51.\n"},
        {"empty VID", [](QCRig& r) { r.flow->stQCWindow.strVID = ""; }, "91", "    VID: expected 0000, found 4E51.\n"},
        {"PID", [](QCRig& r) { r.flow->stQCWindow.strPID = "6141"; }, "92", "    PID: expected 6141, found 6140.\n"},
        {"inquiry vendor", [](QCRig& r) { r.flow->stQCWindow.strInqVendor = "QR6140"; }, "93",
         "    Inquiry vendor: expected \"QR6140  \", found \"QR6140ET\".\n"},
        {"inquiry product", [](QCRig& r) { r.flow->stQCWindow.strInqProduct = "Flash Driv"; }, "94",
         "    Inquiry product: expected \"Flash Driv      \", found \"Flash Drive     \".\n"},
        {"USB vendor string", [](QCRig& r) { r.flow->stQCWindow.strVendor = "Quorin"; }, "93",
         "    USB vendor string: expected \"Quorin" + blanks24 + "\", found \"" + blanks30 + "\".\n"},
        {"USB product string", [](QCRig& r) { r.flow->stQCWindow.strProduct = "Disk"; }, "94"},
        {"flash name", [](QCRig& r) { r.flow->strFlashListText = "SIM-M8K-2CE"; }, "95",
         "    Flash part: expected \"SIM-M8K-2CE\", found \"SIM-M8K-1CE\".\n"},
        {"flash name alias",
         [](QCRig& r) {
             // A card information block naming the part without its first three characters, at
             // byte offsets 131 and 200.
             std::vector<uint8_t> card(2048, 0);
             std::memcpy(card.data() + 131, "UCG8T2ETR_2CE", 13);
             std::memcpy(card.data() + 200, "UCG8T2ETR_2CE", 13);
             r.Drive().StoreCardInformation(card);   // the disk is new again
             r.FormatAndPreload();
             // Passes because the name matches by alias: FlashNameAlias maps H27QCG8T2EDAT_4CE to
             // QCG8T2EDAT_4CE in IdentityTextFields.
             r.flow->strFlashListText = "H27UCG8T2ETR_2CE";
         },
         ""},
        {"sCode version",
         [](QCRig& r) {
             auto part = std::make_shared<stFlashPartData>(*stagetest::BankPart(r.dir, "SIM-M8K-1CE"));
             // A fresh copy from the bank has no SCodeCodeInfo filled in, unlike the one the
             // constructor set.
             r.flow->SetFlashPart(part);   // no version block found for it
         },
         "B1"},
        {"capacity", [](QCRig& r) { ++r.flow->stParam.stQC.u32ChkCapacityMB; }, "9C", "    Capacity: expected 64 MB, found 63 MB.\n"},
        {"file system", [](QCRig& r) { r.flow->stParam.u32FormatType = 2; }, "98", "    File system: expected FAT32, found FAT16.\n"},
        {"label", [](QCRig& r) { r.flow->stQCWindow.strFormatLabel = "QCDISK2"; }, "9E", "    Volume label: expected \"QCDISK2\", found \"QCDISK     \".\n"},
        {"no label expected", [](QCRig& r) { r.flow->stQCWindow.strFormatLabel = ""; }, "9E",
         "    Volume label: expected no label, found \"QCDISK     \".\n"},
        {"used KB", [](QCRig& r) { ++r.flow->stParam.stQC.u32ChkUsedKB; }, "9D", "    Used size: expected 81 KB, found 80 KB.\n"},
        {"extra empty folder", [](QCRig& r) { fs::create_directories(r.source + "/Empty"); }, "C2"},
        {"extra empty file", [&](QCRig& r) { fileOf(r, "empty.txt", ""); }, "C4"},
        {"swapped sizes",
         [&](QCRig& r) {
             fileOf(r, "a.bin", std::string(100, 'a'));
             fileOf(r, "b.bin", std::string(200, 'b'));
         },
         "C6"},
        {"last byte of 4,096",
         [&](QCRig& r) {
             std::string bytes = voltest::Pattern(4096, 4);
             bytes.back() ^= 1;
             fileOf(r, "four.bin", bytes);
         },
         "C7"},
        {"reference missing", [](QCRig& r) { r.flow->stQCWindow.strSourcePath = r.temp.File("none"); }, "C1"},
        {"reference empty text", [](QCRig& r) { r.flow->stQCWindow.strSourcePath = ""; }, "C1"},
        {"vendor driver", [](QCRig&) { g_UseVendorDriver = 1; }, "C0"},
        {"device information outside block 0", [](QCRig& r) { r.UserDef(1, 1); }, "C8"},
        {"no boot signature",
         [](QCRig& r) {
             // Clears the first boot signature byte at offset 510 of sector 0, the unpartitioned
             // volume's boot sector.
             uint8_t boot[512];
             UFDSectorDevice device = r.Device();
             device.ReadSectors(boot, 0, 1);
             boot[510] = 0;
             device.WriteSectorsVerify(boot, 0, false, 1);
         },
         "71"},
        {"capacity 0", [](QCRig&) {}, "51", "", 1},
    };
    // Every case gets a rig of its own, so no mutation reaches the next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QCRig rig(c.capacityMB);
        // The capacity 0 case (capacityMB 1) has a card size of 0 and is neither formatted nor
        // measured; it expects nothing used and must fail with 51.
        if (c.capacityMB > 1) {
            rig.FormatAndPreload();
            rig.ExpectTheDrive(rig.OracleUsedBytes());
        } else {
            rig.ExpectTheDrive(0);
        }
        c.change(rig);
        const int failed = rig.Run({kQC1, kQC2});
        // The vendor-driver case sets a global, so it is cleared after every run before the next
        // case builds its rig.
        g_UseVendorDriver = 0;
        if (c.code.empty()) {
            EXPECT_EQ(failed, -1) << rig.flow->strErrorInfo;
        } else {
            EXPECT_NE(failed, -1);
            EXPECT_EQ(rig.Code(), c.code) << rig.flow->strErrorInfo;
            if (!c.log.empty()) {
                EXPECT_NE(rig.Log().find(c.log), std::string::npos) << rig.Log();
            }
        }
    }
}

TEST(QCCompare, BootSectorFailuresNameTheStageAndStep)
{
    // The first two runs never format, so sector 0 holds no boot sector and both QC stages must
    // fail on it.
    QCRig rig(64);
    rig.ExpectTheDrive(0);
    EXPECT_EQ(rig.Run({kQC1}), kQC1);   // never formatted: sector 0 holds no boot sector
    // The suffix names the stage and step: QC-11 and QC-21 for stage 1 and 2 on the unpartitioned
    // boot sector, QC-12 and QC-22 for the partition's.
    EXPECT_EQ(rig.flow->strErrorInfo, "E71 Boot Sector Check Failed. QC-11");
    EXPECT_EQ(rig.Run({kQC2}), kQC2);
    EXPECT_EQ(rig.flow->strErrorInfo, "E71 Boot Sector Check Failed. QC-21");
    // A partition table whose volume has lost its signature.
    rig.flow->stParam.u8MBR = 1;
    rig.FormatAndPreload();
    rig.ExpectTheDrive(0);
    uint8_t boot[512];
    UFDSectorDevice device = rig.Device();
    // With an MBR the first volume's boot sector is read at sector 64; clearing byte 511 removes
    // its second signature byte.
    device.ReadSectors(boot, 64, 1);
    boot[511] = 0;
    device.WriteSectorsVerify(boot, 64, false, 1);
    EXPECT_EQ(rig.Run({kQC1}), kQC1);
    EXPECT_EQ(rig.flow->strErrorInfo, "E71 Boot Sector Check Failed. QC-12");
    EXPECT_EQ(rig.Run({kQC2}), kQC2);
    EXPECT_EQ(rig.flow->strErrorInfo, "E71 Boot Sector Check Failed. QC-22");
    EXPECT_NE(rig.Log().find("    Check Partition Boot Sector Fail(QC-02).\n"), std::string::npos);
}

TEST(QCCompare, IdentityTextFields)
{
    using stages::qc::Padded;
    // Padded fills to the width but never cuts, so text longer than a field cannot compare equal
    // to it.
    EXPECT_EQ(Padded("ABC", 8, ' '), "ABC     ");
    EXPECT_EQ(Padded("TOO LONG!", 8, ' '), "TOO LONG!");   // never equals an 8-byte field
    // A string descriptor: length byte 10 (2 + 2 * 4), type 3, then four UTF-16LE characters; the
    // trailing 'X' lies past the length and is not read.
    const uint8_t descriptor[] = {2 + 2 * 4, 3, 'Q', 0, 'u', 0, 'o', 0, 'r', 0, 'X', 0};
    EXPECT_EQ(stages::qc::UsbStringField(descriptor, sizeof descriptor), "Quor" + std::string(26, ' '));
    // Length 64 holds (64 - 2) / 2 = 31 characters, yet the field keeps only 30.
    uint8_t longer[64] = {64, 3};
    for (int i = 2; i < 64; i += 2) longer[i] = 'L';
    EXPECT_EQ(stages::qc::UsbStringField(longer, sizeof longer), std::string(30, 'L'));
    EXPECT_EQ(stages::qc::FlashNameAlias("H27QCG8T2EDAT_4CE"), "QCG8T2EDAT_4CE");
    EXPECT_EQ(stages::qc::FlashNameAlias("SIM-M8K-1CE"), "SIM-M8K-1CE");
}

TEST(QCCompare, WithoutReadBackTheIdsComeFromThePortMapAndTheStringsFromTheSearch)
{
    // With read-back off, VID and PID come from the station's port map entry 0, and the strings
    // and flash name from the search's copies in gstProcData.
    QCRig rig(64);
    rig.FormatAndPreload();
    rig.ExpectTheDrive(rig.OracleUsedBytes());
    rig.UserDef(0, 0);
    stUSBPortMapping entry;
    entry.VendorID = 0x4E51;
    entry.ProductID = 0x6140;
    PortMapStore::Station().Set(0, entry);
    auto& p = rig.flow->gstProcData;
    // The search's copies of the device and card information.
    const uint8_t vendor[] = {2 + 2 * 3, 3, 'Q', 0, 'R', 0, 'T', 0};
    // Clears all descriptors, then places a vendor string descriptor "QRT" at offset 64 of the
    // device information copy.
    std::memset(p.stDevInfo.u8Descriptors, 0, sizeof p.stDevInfo.u8Descriptors);
    std::memcpy(p.stDevInfo.u8Descriptors + 64, vendor, sizeof vendor);
    std::memcpy(p.stStoredCardInfo.u8Data + 200, "SIM-M8K-1CE", 11);
    std::memcpy(p.stStoredCardInfo.u8Data + 131, "SIM-M8K-1CE", 11);
    rig.flow->stQCWindow.strVendor = "QRT";
    EXPECT_EQ(rig.Run({kQC1, kQC2}), -1) << rig.flow->strErrorInfo;
    // Only the port map changes, so the PID check alone must fail with 92.
    entry.ProductID = 0x6141;
    PortMapStore::Station().Set(0, entry);
    EXPECT_EQ(rig.Run({kQC1}), kQC1);
    EXPECT_EQ(rig.Code(), "92");
    // Read back, the drive's own device information has no vendor string.
    rig.UserDef(1, 0);
    // Read-back on again: the drive's device information has no vendor string, so the expected
    // "QRT" fails with 93.
    EXPECT_EQ(rig.Run({kQC1}), kQC1);
    EXPECT_EQ(rig.Code(), "93");
    // The port map belongs to the station, not the rig, so it is emptied before later tests run.
    PortMapStore::Station().Set(0, stUSBPortMapping{});
}

TEST(QCCompare, QCFlagOffRunsOnlyTheWriteReadCompare)
{
    QCRig rig(64);
    rig.ExpectTheDrive(0);
    rig.flow->stParam.stQC.u8QCEnable = 0;
    rig.Drive().StartJournal();
    // With QC off and no write/read compare, the stages pass on a drive that was never formatted
    // and send no Inquiry.
    EXPECT_EQ(rig.Run({kQC1, kQC2}), -1) << rig.flow->strErrorInfo;   // nothing formatted, nothing checked
    EXPECT_EQ(rig.Commands("Inquiry"), 0u);
    rig.flow->stQCWindow.bRWCompare = true;
    rig.flow->stQCWindow.iRWPercentage = 1;
    // Even with QC off, a 1% write/read compare on an unformatted drive fails with 71, the boot
    // sector failure code.
    EXPECT_EQ(rig.Run({kQC1}), kQC1);   // the write/read compare needs a volume
    EXPECT_EQ(rig.Code(), "71");
    rig.FormatAndPreload();
    rig.Drive().StartJournal();
    EXPECT_EQ(rig.Run({kQC1}), -1) << rig.flow->strErrorInfo;
    EXPECT_FALSE(rig.Writes().empty());
}

// --- file system and used size --------------------------------------------------------------------

TEST(QCCompare, ExpectedFileSystem)
{
    struct Case {
        uint32_t capacityMB, formatType;
        std::string label;
    };
    // 1,900 MB expects FAT16; our 2,003 MB drive is FAT32 and passes (its normal-mode capacity, the
    // FAT area taken off, is under 2,000 MB); exFAT passes whatever is expected.
    for (const Case& c : {Case{1900, 0, "FAT16"}, Case{2003, 0, "FAT32"}, Case{33000, 2, "exFAT"}}) {
        SCOPED_TRACE(c.label);
        QCRig rig(c.capacityMB);
        rig.flow->stParam.u32FormatType = c.formatType;
        rig.FormatAndPreload();
        rig.ExpectTheDrive(rig.OracleUsedBytes());
        if (c.capacityMB == 2003) {
            // The 2,003 MB case holds only if the normal-mode capacity stays under 2,000 MB, as
            // the comment above explains.
            EXPECT_LT(rig.NormalCapacityMB(), 2000u);
        }
        EXPECT_EQ(rig.Run({kQC1, kQC2}), -1) << rig.flow->strErrorInfo;
    }
    EXPECT_EQ(stages::qc::ExpectedFileSystem(0, 1900), "FAT16");
    EXPECT_EQ(stages::qc::ExpectedFileSystem(0, 15), "FAT12");
    EXPECT_EQ(stages::qc::ExpectedFileSystem(3, 64), "NTFS");

    // OEM bytes "NTGR" add up to the same 315 as "NTFS": still the FAT16 volume it is.
    QCRig rig(64);
    rig.FormatAndPreload();
    rig.ExpectTheDrive(rig.OracleUsedBytes());
    uint8_t boot[512];
    UFDSectorDevice device = rig.Device();
    device.ReadSectors(boot, 0, 1);
    // Overwrites the first four bytes of the OEM name at offset 3 of the FAT16 boot sector.
    std::memcpy(boot + 3, "NTGR", 4);
    device.WriteSectorsVerify(boot, 0, false, 1);
    EXPECT_EQ(rig.Run({kQC1, kQC2}), -1) << rig.flow->strErrorInfo;
}

TEST(QCUsedSize, FatFiguresEqualTheOutsideTools)
{
    struct Case {
        uint32_t capacityMB, formatType;
        VolumeLayout::Kind kind;
    };
    // Capacity and format type choose the FAT variant: 12 MB gives FAT12, 200 MB FAT16, and type 2
    // on 300 MB FAT32.
    for (const Case& c : {Case{12, 0, VolumeLayout::kFAT12}, Case{200, 0, VolumeLayout::kFAT16},
                         Case{300, 2, VolumeLayout::kFAT32}}) {
        SCOPED_TRACE(c.capacityMB);
        QCRig rig(c.capacityMB);
        rig.flow->stParam.u32FormatType = c.formatType;
        // Forty more fixture files, so the count spans many clusters and directory entries.
        voltest::MakeFixture(rig.source + "/More", 40);
        rig.FormatAndPreload();
        uint64_t start = 0;
        VolumeLayout::Kind kind{};
        // Exported only to learn the volume kind; the image itself is unused here.
        rig.Export(start, kind);
        EXPECT_EQ(kind, c.kind);
        uint64_t used = 0;
        ASSERT_TRUE(rig.flow->QCGetUsedSize(used)) << rig.flow->strErrorInfo;
        EXPECT_EQ(used, rig.OracleUsedBytes());
        // Sub/c.txt alone holds 70,000 bytes, so any figure at or below that missed data.
        EXPECT_GT(used, 70000u);
    }
}

// The exFAT allocation bitmap of the first volume: its first sector and byte length.
void ExFatBitmap(QCRig& rig, uint64_t& sector, uint64_t& bytes)
{
    // Scans only the first cluster of the root directory for the allocation bitmap entry, type
    // 0x81; FirstCluster sits at entry byte 20 and DataLength at byte 24.
    UFDSectorDevice device = rig.Device();
    VolumeReader reader(device);
    ASSERT_TRUE(reader.Open(0));
    const VolumeLayout& l = reader.Layout();
    std::vector<uint8_t> root(l.sectorsPerCluster * 512);
    ASSERT_TRUE(device.ReadMany(root.data(), l.ClusterSector(l.rootCluster), l.sectorsPerCluster));
    for (size_t at = 0; at < root.size(); at += 32) {
        if (root[at] != 0x81) continue;
        sector = l.ClusterSector(le::Get32(&root[at + 20]));
        bytes = le::Get64(&root[at + 24]);
        return;
    }
    // FAIL returns from this void function, leaving sector and bytes as the caller set them.
    FAIL() << "no bitmap entry";
}

TEST(QCUsedSize, ExFatCountsEverySetBitAndAbove4GiBExactly)
{
    // 33,000 MB formats as exFAT; three files of 300,000 bytes set bits beyond the system
    // clusters.
    QCRig rig(33000);
    for (int i = 0; i < 3; ++i) voltest::WriteFile(rig.source + "/f" + std::to_string(i), voltest::Pattern(300000, i));
    rig.FormatAndPreload();
    uint64_t sector = 0, length = 0;
    ExFatBitmap(rig, sector, length);
    UFDSectorDevice device = rig.Device();
    // A delete in the middle: clear a run of set bits that has set bits after it, as a file removed
    // between others leaves the bitmap.
    std::vector<uint8_t> bitmap(512);
    ASSERT_TRUE(device.ReadSectors(bitmap.data(), sector, 1));
    size_t lastSet = 0;
    // Finds the highest set bit among the first sector's 512 * 8 = 4,096 bits.
    for (size_t i = 0; i < bitmap.size() * 8; ++i)
        if (bitmap[i / 8] >> (i % 8) & 1) lastSet = i;
    ASSERT_GT(lastSet, 10u);
    // Clears three bits starting at half that index, leaving set bits on both sides of the hole.
    for (size_t i = lastSet / 2; i < lastSet / 2 + 3; ++i) bitmap[i / 8] &= static_cast<uint8_t>(~(1u << (i % 8)));
    ASSERT_TRUE(device.WriteSectorsVerify(bitmap.data(), sector, false, 1));
    uint64_t used = 0;
    ASSERT_TRUE(rig.flow->QCGetUsedSize(used)) << rig.flow->strErrorInfo;
    EXPECT_EQ(used, rig.OracleUsedBytes());

    // Past 4 GiB: mark clusters in use far beyond the files.
    std::vector<uint8_t> ones(16 * 512, 0xFF);
    // The written sectors, one past the bitmap's first, must lie inside the bitmap's byte length.
    ASSERT_LT(ones.size() + 512, length);
    ASSERT_TRUE(device.WriteSectorsVerify(ones.data(), sector + 1, false, 16));
    ASSERT_TRUE(rig.flow->QCGetUsedSize(used)) << rig.flow->strErrorInfo;
    EXPECT_GT(used, uint64_t{4} << 30);
    EXPECT_EQ(used, rig.OracleUsedBytes());
}

// --- write/read compare ---------------------------------------------------------------------------

struct RecordingConsole : HeadlessPortConsole {
    // Records every panel caption in order, so the test can check each progress step.
    std::vector<std::string> captions;
    void SetPanelCaption(uint8_t, const std::string& caption) override { captions.push_back(caption); }
};

TEST(QCWriteRead, WholeFreeSpaceLeavesFilesAndVolumeIntact)
{
    QCRig rig(64);
    voltest::MakeFixture(rig.source + "/More", 30);
    rig.FormatAndPreload();
    // Fragment the free space: remove files from the middle of the data area.
    uint64_t start = 0;
    VolumeLayout::Kind kind{};
    const std::string image = rig.Export(start, kind);
    // Deletes two files from the middle of the data area so the free space splits into several
    // runs.
    ASSERT_EQ(voltest::Mtools("mdel", image, 0, {"::/a.bin", "::/four.bin"}).exitCode, 0);
    rig.Import(image, start);
    // The same files leave the source folder, or the file compare would expect them on the drive.
    fs::remove(rig.source + "/a.bin");
    fs::remove(rig.source + "/four.bin");

    // Captions are checked only after processMessages, which is why an Application on the fake
    // clock is built here.
    gw::forms::Application app(rig.clock, rig.clock);
    RecordingConsole console;
    rig.flow->pConsole = &console;
    rig.ExpectTheDrive(rig.OracleUsedBytes());
    rig.flow->stQCWindow.bRWCompare = true;
    rig.flow->stQCWindow.iRWPercentage = 100;
    rig.Drive().StartJournal();
    ASSERT_EQ(rig.Run({kQC1, kQC2}), -1) << rig.flow->strErrorInfo;   // QC2 compares every file again
    app.processMessages();
    std::vector<std::string> expected;
    // With a 100% share the caption must step through every percentage from 0 to 100, once each.
    for (int i = 0; i <= 100; ++i) expected.push_back("QC: W/R Compare " + std::to_string(i) + "%");
    EXPECT_EQ(console.captions, expected);

    const auto fsck = voltest::Run({"fsck.fat", "-n", rig.Export(start, kind)});
    EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
    // Every free sector got the pattern once, the holes the deletes left included.
    UFDSectorDevice device = rig.Device();
    VolumeReader reader(device);
    ASSERT_TRUE(reader.Open(0));
    std::vector<VolumeReader::SectorRun> runs;
    ASSERT_TRUE(reader.FreeRuns(runs));
    ASSERT_GT(runs.size(), 1u);
    uint64_t free = 0, written = 0;
    for (const auto& run : runs) free += run.count;
    // Sums each WRITE(10) transfer length from CDB bytes 7 and 8; the total must equal the free
    // sectors, so each free sector is written once.
    for (const JournalEntry& e : rig.Writes()) written += uint32_t(e.cdb[7]) << 8 | e.cdb[8];
    EXPECT_EQ(written, free);
    uint8_t sector[512];
    ASSERT_TRUE(device.ReadSectors(sector, runs.front().first, 1));
    // The first free sector still holds the compare pattern, whose first byte the test checks.
    EXPECT_EQ(sector[0], 0xA3);
    // The lock is free again.
    EXPECT_TRUE(rig.table.lockVolume(rig.flow->strVolumePath));
    rig.table.unlockVolume(rig.flow->strVolumePath);
    // The console is a local that is about to go out of scope, so the flow drops its pointer to
    // it.
    rig.flow->pConsole = nullptr;
}

TEST(QCWriteRead, ZeroShareWritesNothing)
{
    QCRig rig(64);
    rig.FormatAndPreload();
    rig.ExpectTheDrive(0);
    rig.flow->stParam.stQC.u8QCEnable = 0;
    rig.flow->stQCWindow.bRWCompare = true;
    rig.flow->stQCWindow.iRWPercentage = 0;
    rig.Drive().StartJournal();
    // A 0% share passes without sending a single WRITE(10).
    EXPECT_EQ(rig.Run({kQC1}), -1) << rig.flow->strErrorInfo;
    EXPECT_TRUE(rig.Writes().empty());
}

TEST(QCWriteRead, CorruptReadWriteFaultAndRefusedLockFail)
{
    // Count the writes of a format and preload, so that the fault hits the first write after them.
    uint32_t writes = 0;
    {
        // A separate rig runs a format and preload with the journal on, only to count its writes.
        QCRig probe(64);
        probe.Drive().StartJournal();
        probe.FormatAndPreload();
        writes = static_cast<uint32_t>(probe.Writes().size());
    }
    struct Case {
        const char* name;
        std::string extra;
        std::string code;
    };
    const Case cases[] = {
        {"corrupt sector in the free space", "CorruptSectors=" + std::to_string(60 * 2048) + "-" + std::to_string(60 * 2048 + 3), "CA"},
        {"write fault", "FailCommands=Write10@" + std::to_string(writes) + "x100", "CB"},
        {"volume locked elsewhere", "", "CB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QCRig rig(64, c.extra);
        rig.FormatAndPreload();
        rig.ExpectTheDrive(0);
        rig.flow->stParam.stQC.u8QCEnable = 0;
        rig.flow->stQCWindow.bRWCompare = true;
        rig.flow->stQCWindow.iRWPercentage = 100;
        // Only the lock case has no extra settings; the rig takes the lock first, so the stage
        // must fail with CB before writing anything.
        const bool locked = c.extra.empty();
        if (locked) {
            ASSERT_TRUE(rig.table.lockVolume(rig.flow->strVolumePath));
        }
        rig.Drive().StartJournal();
        EXPECT_EQ(rig.Run({kQC1}), kQC1);
        EXPECT_EQ(rig.Code(), c.code) << rig.flow->strErrorInfo;
        if (locked) {
            EXPECT_TRUE(rig.Writes().empty());
            rig.table.unlockVolume(rig.flow->strVolumePath);
        }
        // Whichever way the stage failed, its lock must be released afterwards.
        EXPECT_TRUE(rig.table.lockVolume(rig.flow->strVolumePath));
        rig.table.unlockVolume(rig.flow->strVolumePath);
    }
}

// --- NTFS -----------------------------------------------------------------------------------------

TEST(QCNtfs, UsedMegabytesCompareByTheirFirstFourCharacters)
{
    using stages::qc::ExpectedMegabytesText;
    using stages::qc::MegabytesText;
    // 4,000,000 bytes is 3.8147 MB, and the used figures compare by their first four characters,
    // "3.81".
    const double used = 4000000.0 / 1048576.0;   // 3.8147 MB
    EXPECT_EQ(MegabytesText(used), ExpectedMegabytesText(3.81));
    EXPECT_NE(MegabytesText(used), ExpectedMegabytesText(3.8));

    QCRig rig(64);
    rig.flow->stParam.u32FormatType = 3;
    // Formatted as NTFS without a preload.
    ASSERT_EQ(rig.Run({kFormat}), -1) << rig.flow->strErrorInfo;
    const std::string image = rig.temp.File("ntfs.img");
    std::string error;
    // Exports 63 * 2048 sectors from sector 0, the drive's 63 MB normal-mode capacity.
    ASSERT_TRUE(rig.Drive().ExportSectors(image, 0, 63 * 2048, error)) << error;
    const auto info = voltest::Run({"ntfsinfo", "-m", image});
    std::smatch size, total, free;
    ASSERT_TRUE(std::regex_search(info.output, size, std::regex("Cluster Size: (\\d+)")) &&
                std::regex_search(info.output, total, std::regex("Volume Size in Clusters: (\\d+)")) &&
                std::regex_search(info.output, free, std::regex("Free Clusters: (\\d+)")))
        << info.output;
    // Used bytes as ntfsinfo counts them: volume clusters less free clusters, times the cluster
    // size.
    const uint64_t usedBytes = (std::stoull(total[1]) - std::stoull(free[1])) * std::stoull(size[1]);

    rig.ExpectTheDrive(usedBytes);
    auto& qc = rig.flow->stParam.stQC;
    // The label and file comparisons are off; the used-size check is in megabytes, taken from the
    // formatted figure.
    qc.u8ChkDiskLabel = 0;
    qc.u8ChkUsedSizeMB = 1;
    rig.flow->stParam.u32FormatType = 3;
    rig.flow->stQCWindow.bCompareFile = false;
    // Expected MB is parsed back from the tool's own four-character text, so both sides round the
    // same way.
    qc.dblChkUsedMB = std::stod(MegabytesText(static_cast<double>(usedBytes) / 1048576.0));
    EXPECT_EQ(rig.Run({kQC1, kQC2}), -1) << rig.flow->strErrorInfo << rig.Log();
    // Adding 0.01 changes the four-character text, so QC2 alone fails with the used-size code 9D.
    qc.dblChkUsedMB += 0.01;
    EXPECT_EQ(rig.Run({kQC2}), kQC2);
    EXPECT_EQ(rig.Code(), "9D");
}

} // namespace
