// The disk stages after the reboot into the runtime firmware: the format of the whole disk or of its
// partitions (FAT, exFAT, NTFS) and its verify pass, the files preload, the capacity and label check,
// and the disconnect that verifies the format before handing the drive back to mCode.
#include "StageSupport.h"

#include "Classes/CopyFunction.h"
#include "Classes/FileSystem.h"
#include "Classes/GetUSBDevice.h"
#include "Classes/HostFolder.h"
#include "Classes/NtfsTools.h"
#include "Classes/UFDSectorDevice.h"
#include "Classes/VolumeReader.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The waits add up to 3800 ms. A capacity that first reads non-zero on the third read has cost
// 2600 ms of waiting.
constexpr uint32_t kCapacityWaitsMs[] = {1000, 1000, 600, 600, 600};   // before each of the five reads
// 128 sectors of 512 bytes is 64 KiB per write, and a count this size always fits the uint16_t
// that WriteSectors takes.
constexpr uint16_t kNtfsWriteRun = 128;                                 // sectors per WRITE(10)

using stages::Handles;
using stages::Sleep;
using stages::VolumeLock;

// Up to five reads with the waits before them; the first non-zero capacity, or 0.
uint32_t ReadCapacityRetrying(const MPFlowAction74051& flow, const std::function<uint32_t()>& read)
{
    // The wait comes before each read, the first one included, so even a drive that answers at
    // once costs 1000 ms.
    for (uint32_t wait : kCapacityWaitsMs) {
        Sleep(flow, wait);
        if (const uint32_t capacity = read()) return capacity;
    }
    return 0;
}

// One area to format as the formatter takes it.
struct FormatArea {
    uint8_t type = FileSystem::kChooseBySize;
    uint32_t mbr = 0;
    // Start and count are sectors, held in 64 bits so that FatFormatStage can check they fit in 32
    // bits before narrowing.
    uint64_t start = 0;
    uint64_t count = 0;
    std::string isoPath;
    bool cdrom = false;
    std::string label;
    bool preloaded = false;   // filled by this flow's files preload
};

// Only format type 2 forces FAT32; every other value lets the formatter choose by size.
uint8_t FormatterType(uint32_t formatType) { return formatType == 2 ? FileSystem::kFAT32 : FileSystem::kChooseBySize; }

std::string SecurityLabel(const stSecurityPartition& security)
{
    const auto& field = security.VolumeLabel;
    // VolumeLabel is a fixed array: the label ends at its first NUL, or spans the whole array if
    // it has none.
    return std::string(field.data(), std::find(field.begin(), field.end(), '\0'));
}

// The label as the NTFS format takes it: at most 11 characters; all blanks is no label.
std::string NtfsLabel(const std::string& label)
{
    std::string out;
    size_t characters = 0;
    for (size_t i = 0; i < label.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx, so only lead bytes are counted as
        // characters. "ABCDEFGHIJKL" becomes "ABCDEFGHIJK", and a two-byte "é" counts once and is
        // kept whole.
        const bool lead = (static_cast<unsigned char>(label[i]) & 0xC0) != 0x80;
        if (lead && ++characters > 11) break;
        out.push_back(label[i]);
    }
    return out.find_first_not_of(' ') == std::string::npos ? std::string() : out;
}

} // namespace

// Nothing is loaded here: this only reports whether NtfsTools finds a formatter.
bool MPFlowAction74051::LoadFmifs() { return !NtfsTools::FindFormatter().empty(); }

// Returns 0 on success and 1 on any failure. u8Formatted is set only after every sector has been
// written.
uint8_t MPFlowAction74051::FormatNtfs(const std::string& label)
{
    if (!LoadFmifs()) return 1;
    const stDriveHandles& h = gstProcData.stHandles;
    if (clUFDFunction.GetDiskCapacityMB(true, false, h.hVolume, h.hPipeIn, h.hPipeOut) == 0) return 1;
    // The capacity read above refreshes the cached sector count that sizes the image and the write
    // loop.
    const uint32_t sectors = clUFDFunction.CachedCapacity();
    // mkntfs lays the volume into a sparse image of the disk; then every sector of the disk is written
    // from it, the gaps as zeros, as a full format does.
    NtfsTools::TempFile image(uint64_t{sectors} * 512);
    if (image.Path().empty()) return 1;
    NtfsTools tools(image.Path());
    // The formatter has at most five minutes; its error text goes to the log.
    if (!tools.Format(NtfsLabel(label), true, std::chrono::minutes(5))) {
        ofsFlowLog << tools.Error() << std::endl;
        return 1;
    }
    const int fd = ::open(image.Path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    std::vector<uint8_t> run(kNtfsWriteRun * 512u);
    bool ok = true;
    // With 1000 sectors, seven runs of 128 cover sectors 0 to 895, and the last run at 896 writes
    // 104 sectors.
    for (uint32_t at = 0; ok && at < sectors; at += kNtfsWriteRun) {
        const uint16_t count = static_cast<uint16_t>(std::min<uint32_t>(kNtfsWriteRun, sectors - at));
        const size_t bytes = count * 512u;
        // A short read of the image or a failed write ends the loop, leaving ok false.
        ok = ::pread(fd, run.data(), bytes, static_cast<off_t>(uint64_t{at} * 512)) == static_cast<ssize_t>(bytes) &&
             clUFDFunction.WriteSectors(run.data(), at, count, h.hVolume, h.hPipeIn, h.hPipeOut);
    }
    ::close(fd);
    if (!ok) {
        ofsFlowLog << "NTFS image write failed" << std::endl;
        return 1;
    }
    u8Formatted = 1;
    return 0;
}

// This stage also serves as DisconnectDevice's check. With u8DisconnectFormat set, the capacity
// read and the formatter run in verify mode, and areas filled by the preload are also verified
// after the copy.
bool MPFlowAction74051::FatFormatStage()
{
    const stDriveHandles& h = gstProcData.stHandles;
    const bool verify = gstProcData.u8DisconnectFormat != 0;
    const uint32_t capacity = ReadCapacityRetrying(*this, [&] {
        return clUFDFunction.GetDiskCapacityMB(verify, false, h.hVolume, h.hPipeIn, h.hPipeOut);
    });
    if (capacity == 0) {
        SetErrorInfo("E51", "");
        return true;
    }

    // What is to be formatted, checked before the volume is locked or anything is written.
    const stPublicPartition& p1 = stParam.stPartition1;
    const stPublicPartition& p2 = stParam.stPartition2;
    const stSecurityPartition& security = stParam.stSecurity;
    std::vector<FormatArea> areas;
    bool ntfs = false;
    // With any partition enabled, the areas follow each other from sector 0 in the order partition
    // 1, partition 2, security partition.
    if (p1.Enable || p2.Enable || security.Enable) {
        if (!p1.Enable) {
            // The others would sit behind a partition that does not exist.
            SetErrorInfo("E55", "Partition 1 disabled.");
            return true;
        }
        const uint8_t type = FormatterType(stParam.u32FormatType);
        const uint64_t size1 = uint64_t{p1.DiskSize} * stages::kSectorsPerMB;
        areas.push_back({type, p1.MBR, 0, size1, p1.ISOPath, p1.CDROMEnable != 0, p1.VolumeLabel,
                         gstProcData.u8Preloaded[0] != 0});
        uint64_t next = size1;
        if (p2.Enable) {
            const uint64_t size2 = uint64_t{p2.DiskSize} * stages::kSectorsPerMB;
            areas.push_back({type, p2.MBR, next, size2, p2.ISOPath, p2.CDROMEnable != 0, p2.VolumeLabel,
                             gstProcData.u8Preloaded[1] != 0});
            next += size2;
        }
        if (security.Enable) {
            areas.push_back({FormatterType(p2.FormatType), 0, next, uint64_t{security.DiskSize} * stages::kSectorsPerMB, "",
                             false, SecurityLabel(security), false});
        }
    } else {
        // For a whole-disk format, the capacity in MB times kSectorsPerMB must equal
        // u32CardSizeParam exactly, or E55 is set.
        if (uint64_t{capacity} * stages::kSectorsPerMB != u32CardSizeParam) {
            SetErrorInfo("E55", "");
            return true;
        }
        ntfs = stParam.u32FormatType == 3;
        if (!ntfs) {
            // Since capacity × kSectorsPerMB equals u32CardSizeParam here, the count is
            // u32CardSizeParam + 64. That is one more than the last sector
            // BuildDeviceInfoAndProgram programs (u32CardSizeParam - 1 + 64).
            const uint64_t count = uint64_t{capacity} * stages::kSectorsPerMB + 64;
            ofsFlowLog << "Format Sector Num : " << std::dec << count << std::endl;
            areas.push_back({FormatterType(stParam.u32FormatType), stParam.u8MBR, 0, count, "", false,
                             stParam.strFormatLabel, false});
        }
    }
    // The verify for NTFS passes only if sector 0 carries an NTFS signature and ends in 0x55 0xAA.
    if (ntfs && verify) {
        // Formatting again would be no check: the volume only has to be there.
        uint8_t boot[512] = {};
        if (clUFDFunction.ReadSectors(boot, 0, 1, h.hVolume, h.hPipeIn, h.hPipeOut) &&
            VolumeLayout::SignatureKind(boot) == VolumeLayout::kNTFS && boot[510] == 0x55 && boot[511] == 0xAA)
            return false;
        ofsFlowLog << FileSystem::ResultLogLine(FileSystem::kMakeBootSectorError) << std::endl;
        SetErrorInfo("E55", FileSystem::ResultText(FileSystem::kMakeBootSectorError));
        return true;
    }
    if (ntfs && !LoadFmifs()) {
        SetErrorInfo("E55", "NTFS formatter not found.");
        return true;
    }

    VolumeLock lock(Handles(*this), strVolumePath);
    // The lock is taken only without the vendor driver.
    if (!g_UseVendorDriver && !lock.Take(*this)) {
        // Sectors written under a mounted file system would be overwritten from the kernel's cache.
        SetErrorInfo("E55", "Volume in use.");
        return true;
    }

    if (ntfs) {
        // NTFS always formats the whole disk, with the label from strFormatLabelEdit rather than
        // strFormatLabel.
        if (FormatNtfs(strFormatLabelEdit) == 0) return false;
        ofsFlowLog << FileSystem::ResultLogLine(FileSystem::kDiskSizeError) << std::endl;
        SetErrorInfo("E55", FileSystem::ResultText(FileSystem::kDiskSizeError));
        return true;
    }
    for (const FormatArea& area : areas) {
        uint8_t result = FileSystem::kDiskSizeError;
        // An area ending past the 32-bit sector range is not formatted and fails with
        // kDiskSizeError.
        if (area.start + area.count <= UINT32_MAX) {
            FileSystem formatter(area.type, area.mbr, h.hVolume, h.hPipeIn, h.hPipeOut, ofsFlowLog,
                                 clUFDFunction.Environment());
            formatter.SetVerifyAfterCopy(verify && area.preloaded);
            result = formatter.Format(static_cast<uint32_t>(area.start), static_cast<uint32_t>(area.count), verify,
                                      area.isoPath, area.cdrom, area.label);
            // The flag is overwritten for each area, so it reflects the last area formatted.
            u8Formatted = formatter.Formatted() ? 1 : 0;
        }
        ofsFlowLog << FileSystem::ResultLogLine(result) << std::endl;
        if (result != FileSystem::kDone) {
            SetErrorInfo("E55", FileSystem::ResultText(result));
            return true;
        }
    }
    return false;
}

// On success volumeSector is the start of a FAT or exFAT volume. It is the sector itself if that
// holds a volume boot record; otherwise, if the sector holds an MBR, it is the sector plus the LBA
// of the first partition entry. For an MBR at 0 whose entry has LBA 2048, it is 2048.
bool MPFlowAction74051::GetBootSectorFsType(uint32_t sector, uint32_t& volumeSector)
{
    const stDriveHandles& h = gstProcData.stHandles;
    uint8_t s[512] = {};
    if (!clUFDFunction.ReadSectors(s, sector, 1, h.hVolume, h.hPipeIn, h.hPipeOut)) return false;
    if (s[510] != 0x55 || s[511] != 0xAA) return false;
    const VolumeLayout::Kind kind = VolumeLayout::SignatureKind(s);
    if (kind != VolumeLayout::kUnknown && kind != VolumeLayout::kNTFS) {
        volumeSector = sector;
        return true;
    }
    if (kind == VolumeLayout::kNTFS) return false;   // the copier writes FAT and exFAT volumes only
    const uint8_t* entry = s + 446;
    // The LBA is stored little-endian. The last byte is widened to uint32_t before the 24-bit
    // shift so the shift does not go through a signed int.
    const uint32_t lba = static_cast<uint32_t>(entry[8] | entry[9] << 8 | entry[10] << 16 | uint32_t{entry[11]} << 24);
    // The entry counts only if its boot flag is 0x00 or 0x80, its type byte is non-zero, and its
    // LBA is non-zero and cannot overflow when added to the sector.
    if ((entry[0] == 0x00 || entry[0] == 0x80) && entry[4] != 0 && lba != 0 && lba <= UINT32_MAX - sector) {
        volumeSector = sector + lba;
        return true;
    }
    return false;
}

bool MPFlowAction74051::FilesPreloadStage()
{
    const stPublicPartition* parts[] = {&stParam.stPartition1, &stParam.stPartition2};
    if (!parts[0]->Enable && !parts[1]->Enable) return false;
    ofsFlowLog << "  Files Preload : " << std::endl;
    for (int i = 0; i < 2; ++i) {
        const stPublicPartition& p = *parts[i];
        if (!p.Enable || !p.FilePreloadEnable) continue;
        const std::string n = std::to_string(i + 1);
        ofsFlowLog << "    Partition" << n << " : " << std::endl;
        std::error_code ec;
        // The error_code overload reports a missing or unreadable path as false instead of
        // throwing; both end in E70.
        if (!std::filesystem::is_directory(p.PreloadPath, ec)) {
            ofsFlowLog << "    Directory2 is not exists." << std::endl;
            SetErrorInfo("E70", "");
            return true;
        }
        // Partition 2 starts where partition 1 ends, the same start FatFormatStage gives it.
        const uint64_t areaStart = i == 0 ? 0 : uint64_t{stParam.stPartition1.DiskSize} * stages::kSectorsPerMB;
        uint32_t volumeSector = 0;
        if (areaStart > UINT32_MAX || !GetBootSectorFsType(static_cast<uint32_t>(areaStart), volumeSector)) {
            ofsFlowLog << "    Check Partition" << n << " Boot Sector Fail." << std::endl;
            SetErrorInfo("E71", "");
            return true;
        }
        ofsFlowLog << "    Folder Path" << n << " : " << p.PreloadPath << std::endl;
        const stDriveHandles& h = gstProcData.stHandles;
        CopyFunction copy(static_cast<uint32_t>(areaStart), h.hVolume, h.hPipeIn, h.hPipeOut, clUFDFunction.Environment());
        // From here the volume differs from what the format wrote, whether the copy ends well or not.
        gstProcData.u8Preloaded[i] = 1;
        // The copy is given the area start, not volumeSector; the boot sector check above only has
        // to pass.
        if (!copy.CopyFolder(p.PreloadPath)) {
            ofsFlowLog << "    " << copy.LastError() << std::endl;
            SetErrorInfo("E72", "");
            return true;
        }
    }
    return false;
}

// Unlike the stages, this returns true when the label matches. A CD-ROM partition 1 or an NTFS
// volume counts as a match without being compared.
bool MPFlowAction74051::CheckDiskLabel()
{
    if (bPartition1CDROM) return true;
    const std::string expected =
        stParam.stPartition1.Enable ? stParam.stPartition1.VolumeLabel : stParam.strFormatLabel;
    const stDriveHandles& h = gstProcData.stHandles;
    UFDSectorDevice device(clUFDFunction, h.hVolume, h.hPipeIn, h.hPipeOut);
    VolumeReader reader(device);
    bool match = false;
    // If the volume cannot be opened, match stays false and E55 is set, with the reader's error
    // logged when it has one.
    if (reader.Open(0)) {
        if (reader.Kind() == VolumeLayout::kNTFS) return true;
        match = stages::VolumeLabelMatches(reader, expected);
    }
    if (!match) {
        if (!reader.Error().empty()) ofsFlowLog << "  " << reader.Error() << std::endl;
        SetErrorInfo("E55", "Disk Label Error.");
    }
    return match;
}

bool MPFlowAction74051::CheckCapacity()
{
    ofsFlowLog << " After Fat Format : Read capacity." << std::endl;
    const stDriveHandles& h = gstProcData.stHandles;
    bool found = false;
    const uint32_t capacity = ReadCapacityRetrying(*this, [&] {
        // Each read also updates u32DiskCapacityMB and found, so after the retries both hold the
        // values from the last read.
        u32DiskCapacityMB = clUFDFunction.GetPartitionCapacityMB(found, h.hVolume, h.hPipeIn, h.hPipeOut);
        return u32DiskCapacityMB;
    });
    if (capacity == 0) {
        SetErrorInfo("E51", "");
        return true;
    }
    // A CD-ROM partition 1 counts as found, so it cannot fail with E49.
    if (bPartition1CDROM) found = true;
    if (!found) {
        SetErrorInfo("E49", "");
        return true;
    }
    if (!CheckDiskLabel()) return true;
    ofsFlowLog << "  Disk Size : " << std::dec << capacity << "MB" << std::endl;
    return false;
}

// In QC mode the drive goes back to mCode without any check. Otherwise FatFormatStage runs as a
// verify, and the drive is returned to mCode and sent the mCode image whatever the verify found.
// The results of the switch and the download are not checked.
bool MPFlowAction74051::DisconnectDevice()
{
    ofsFlowLog << "Disconnect device " << std::endl;
    const stDriveHandles& h = gstProcData.stHandles;
    const auto toMCode = [&] {
        clUFDFunction.SwitchCodeState(CODE_STATE_MCODE, nullptr, h.hVolume, h.hPipeIn, h.hPipeOut);
    };
    const auto download = [&] {
        clUFDFunction.DownloadCode(DOWNLOAD_FROM_MEMORY, pMCode, u32MCodeLen, {}, h.hVolume, h.hPipeIn, h.hPipeOut);
    };
    if (stParam.stQC.u8QCEnable) {
        toMCode();
        Sleep(*this, 2000);
        download();
        return false;
    }
    // The flag must be set before the call and cleared after it, or FatFormatStage would format
    // instead of verifying.
    gstProcData.u8DisconnectFormat = 1;
    const bool verifyFailed = FatFormatStage();
    toMCode();
    download();
    gstProcData.u8DisconnectFormat = 0;
    // A volume that does not read back as formatted fails the drive (the verify has set the error).
    return verifyFailed;
}

// With an empty expected label, only a volume without a label matches.
bool stages::VolumeLabelMatches(VolumeReader& reader, const std::string& expected)
{
    VolumeReader::Label label;
    if (!reader.ReadLabel(label)) return false;
    if (expected.empty()) return label.state != VolumeReader::Label::kPresent;
    if (label.state != VolumeReader::Label::kPresent) return false;
    if (reader.Layout().IsFAT()) {
        std::string field = FileSystem::LabelField(expected);
        // A FAT label is compared as its 11-byte field padded with blanks, so "DATA" is compared
        // as "DATA" followed by seven blanks.
        field.resize(11, ' ');
        return label.field == field;
    }
    // Other volumes are compared as UTF-16 text against at most the first 11 code units of the
    // expected label.
    return label.text == gw::classes::Utf8ToUtf16(expected).substr(0, 11);
}
