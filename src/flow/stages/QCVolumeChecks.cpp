// The QC checks that read the drive's first volume: its used size, the compare of its files with a
// reference folder on the station, and the write/read compare of its free clusters.
#include "QCStages.h"

#include "StageSupport.h"

#include "Classes/GetUSBDevice.h"
#include "Classes/HostFolder.h"
#include "Classes/Trace.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

using stages::qc::QCVolume;

namespace {

// This chunk size sets the step of QCCompareFile, which compares file contents one chunk at a
// time.
constexpr size_t kCompareChunk = 2048;
// Each pass writes and reads back at most this many sectors.
constexpr uint32_t kRWRun = SectorDevice::kMaxRun;   // sectors per write and read-back
// Every byte of each written sector is this value.
constexpr uint8_t kRWPattern = 0xA3;

// A file of the drive opened for reading in order.
class DriveFile {
public:
    virtual ~DriveFile() = default;
    // Up to count bytes; got is 0 at the end. False on a read error.
    virtual bool Read(uint8_t* buffer, size_t count, size_t& got) = 0;
};

// The files of the drive's first volume.
class DriveFiles {
public:
    virtual ~DriveFiles() = default;
    // The counts are added to `size` and not reset, so callers pass a fresh FolderSize.
    virtual bool Statistics(VolumeReader::FolderSize& size) = 0;
    // The file at a path relative to the root ('/' between names); null when there is no such file.
    virtual std::unique_ptr<DriveFile> Open(const std::string& path) = 0;
};

class FatFile : public DriveFile {
public:
    bool Read(uint8_t* buffer, size_t count, size_t& got) override { return file.Read(buffer, count, got); }
    VolumeReader::File file;
};

class FatFiles : public DriveFiles {
public:
    explicit FatFiles(VolumeReader& reader) : m_reader(reader) {}
    // The empty path is the root folder.
    bool Statistics(VolumeReader::FolderSize& size) override { return m_reader.GetFolderSize("", size); }
    std::unique_ptr<DriveFile> Open(const std::string& path) override
    {
        auto file = std::make_unique<FatFile>();
        // A file that does not open gives null, which QCCompareFile reports as EC5.
        if (!m_reader.OpenFile(path, file->file)) return nullptr;
        return file;
    }

private:
    VolumeReader& m_reader;
};

class BytesFile : public DriveFile {
public:
    // The whole file is held in memory and read out in order.
    explicit BytesFile(std::string bytes) : m_bytes(std::move(bytes)) {}
    bool Read(uint8_t* buffer, size_t count, size_t& got) override
    {
        // Once m_at reaches the end, got is 0, which ends ReadFull.
        got = std::min(count, m_bytes.size() - m_at);
        std::memcpy(buffer, m_bytes.data() + m_at, got);
        m_at += got;
        return true;
    }

private:
    std::string m_bytes;
    size_t m_at = 0;
};

class NtfsFiles : public DriveFiles {
public:
    explicit NtfsFiles(NtfsTools& tools) : m_tools(tools) {}
    bool Statistics(VolumeReader::FolderSize& size) override
    {
        std::vector<NtfsTools::Entry> entries;
        if (!m_tools.ListTree(entries)) return false;
        for (const NtfsTools::Entry& e : entries) {
            // Directories count as folders; every other entry counts as a file and adds its size.
            if (e.directory) ++size.folders;
            else ++size.files, size.bytes += e.size;
        }
        return true;
    }
    std::unique_ptr<DriveFile> Open(const std::string& path) override
    {
        std::string bytes;
        // NTFS files are read whole through the tools and then served from memory.
        if (!m_tools.ReadFile(path, bytes)) return nullptr;
        return std::make_unique<BytesFile>(std::move(bytes));
    }

private:
    NtfsTools& m_tools;
};

// Folders, files and bytes below a folder of the station; false when a folder cannot be listed.
bool HostFolderSize(const std::string& folder, VolumeReader::FolderSize& size, int depth = 0)
{
    std::vector<gw::classes::HostItem> items;
    std::string error;
    // A folder nested past kMaxDepth fails the count just as a folder that cannot be listed does.
    if (depth > VolumeReader::kMaxDepth || !gw::classes::ListFolder(folder, items, error)) return false;
    for (const gw::classes::HostItem& item : items) {
        if (item.isDirectory) {
            ++size.folders;
            if (!HostFolderSize(item.path, size, depth + 1)) return false;
        } else {
            ++size.files;
            size.bytes += item.size;
        }
    }
    return true;
}

// Reads up to count bytes, as many as the file still has.
bool ReadFull(DriveFile& file, uint8_t* buffer, size_t count, size_t& got)
{
    got = 0;
    // It loops because one Read may return fewer bytes than asked; a return of 0 ends the file
    // early.
    while (got < count) {
        size_t n = 0;
        if (!file.Read(buffer + got, count - got, n)) return false;
        if (n == 0) break;
        got += n;
    }
    return true;
}

// Compares a reference file with the drive's file, 2,048 bytes at a time: 0 equal, 1 a file does not
// open or read (EC5), 2 sizes differ (EC6), 3 contents differ (EC7).
int QCCompareFile(MPFlowAction74051& flow, const std::string& reference, DriveFiles& drive, const std::string& drivePath)
{
    std::ifstream host(reference, std::ios::binary);
    // The drive file is opened only when the reference opened, and either failure gives EC5.
    std::unique_ptr<DriveFile> file = host ? drive.Open(drivePath) : nullptr;
    if (!file) {
        flow.SetErrorInfo("EC5", "");
        return 1;
    }
    uint8_t a[kCompareChunk], b[kCompareChunk];
    for (;;) {
        host.read(reinterpret_cast<char*>(a), kCompareChunk);
        // gcount gives the short last read; end of file sets failbit but not badbit, so only bad()
        // is treated as an error.
        const auto hostCount = static_cast<size_t>(host.gcount());
        size_t driveCount = 0;
        if (host.bad() || !ReadFull(*file, b, kCompareChunk, driveCount)) {
            flow.SetErrorInfo("EC5", "");
            return 1;
        }
        // A size difference shows up chunk by chunk. With a reference of 5,000 bytes and a drive
        // file of 4,096, the third chunk gives 904 against 0, which is EC6.
        if (hostCount != driveCount) {
            flow.SetErrorInfo("EC6", "");
            return 2;
        }
        if (std::memcmp(a, b, hostCount) != 0) {
            SendTrace("Compare " + reference + " and " + drivePath + "error");
            flow.SetErrorInfo("EC7", "");
            return 3;
        }
        // A file whose size is an exact multiple ends on a chunk of 0 against 0; for example,
        // 4,096 bytes ends on the third pass.
        if (hostCount < kCompareChunk) return 0;
    }
}

// Compares every file below a reference folder with the drive's file at the same path below the
// root; the first non-zero result of a file compare, 1 when a folder cannot be listed (EC5).
int QCWalkFolder(MPFlowAction74051& flow, const std::string& folder, DriveFiles& drive, const std::string& drivePrefix,
                 int depth = 0)
{
    std::vector<gw::classes::HostItem> items;
    std::string error;
    if (depth > VolumeReader::kMaxDepth || !gw::classes::ListFolder(folder, items, error)) {
        flow.ofsFlowLog << "    " << error << std::endl;
        flow.SetErrorInfo("EC5", "");
        return 1;
    }
    for (const gw::classes::HostItem& item : items) {
        // Paths on the drive are joined with '/' from the root, so "a/b.txt" mirrors the reference
        // subfolder a.
        const std::string drivePath = drivePrefix + item.name;
        const int result = item.isDirectory ? QCWalkFolder(flow, item.path, drive, drivePath + "/", depth + 1)
                                            : QCCompareFile(flow, item.path, drive, drivePath);
        // The walk stops at the first file that fails, and its error code stays set.
        if (result != 0) return result;
    }
    return 0;
}

// The free clusters of the volume as absolute sector runs, in volume order.
bool FreeRuns(QCVolume& volume, std::vector<VolumeReader::SectorRun>& runs, std::string& error)
{
    if (volume.Kind() == VolumeLayout::kNTFS) {
        NtfsTools* tools = volume.Ntfs();
        // The NTFS tools are given the volume's start so that their runs come out as disk sectors
        // like the reader's.
        if (tools && tools->FreeRuns(volume.Start(), runs)) return true;
        error = tools ? tools->Error() : volume.Error();
        return false;
    }
    VolumeReader* reader = volume.Reader();
    if (reader && reader->FreeRuns(runs)) return true;
    error = reader ? reader->Error() : volume.Error();
    return false;
}

} // namespace

bool MPFlowAction74051::QCCountUsedClusters(uint64_t volumeStart, uint64_t& bytes)
{
    const stDriveHandles& h = gstProcData.stHandles;
    UFDSectorDevice device(clUFDFunction, h.hVolume, h.hPipeIn, h.hPipeOut);
    VolumeReader reader(device);
    // This method accepts only exFAT; any other kind, or a failure, logs the reader's error and
    // sets E71.
    if (reader.OpenVolume(volumeStart) && reader.Kind() == VolumeLayout::kExFAT && reader.UsedBytes(bytes)) return true;
    ofsFlowLog << "    " << reader.Error() << std::endl;
    SetErrorInfo("E71", "");
    return false;
}

bool MPFlowAction74051::QCGetUsedSize(uint64_t& bytes)
{
    // bytes stays 0 whenever the method returns false.
    bytes = 0;
    QCVolume volume(*this);
    const QCVolume::Step found = volume.Find();
    std::string error;
    if (found == QCVolume::Step::kNone) {
        switch (volume.Kind()) {
        case VolumeLayout::kExFAT: return QCCountUsedClusters(volume.Start(), bytes);
        case VolumeLayout::kNTFS: {
            NtfsTools* tools = volume.Ntfs();
            NtfsTools::Facts facts;
            if (tools && tools->ReadFacts(facts)) {
                bytes = facts.UsedBytes();
                return true;
            }
            error = tools ? tools->Error() : volume.Error();
            break;
        }
        default:
            if (VolumeReader* reader = volume.Reader(); reader && reader->UsedBytes(bytes)) return true;
            // If the reader opened but UsedBytes failed, the cached reader's error is logged; if
            // the reader did not open, the retried open leaves its text in volume.Error().
            error = volume.Reader() ? volume.Reader()->Error() : volume.Error();
        }
    }
    // A failed Find leaves `error` empty, so only E71 is set and nothing is logged.
    if (!error.empty()) ofsFlowLog << "    " << error << std::endl;
    SetErrorInfo("E71", "");
    return false;
}

bool MPFlowAction74051::QCComparePreload()
{
    // Here false means failed, the opposite of the stages; with the vendor driver in use the
    // compare is refused with EC0.
    if (g_UseVendorDriver) {
        SetErrorInfo("EC0", "");
        return false;
    }
    if (!stQCWindow.bCompareFile) return true;
    const std::string& reference = stQCWindow.strSourcePath;
    std::error_code ec;
    if (reference.empty() || !std::filesystem::is_directory(reference, ec)) {
        SetErrorInfo("EC1", "");
        return false;
    }
    VolumeReader::FolderSize want, have;
    // A reference tree that cannot be counted is treated like a missing folder, giving EC1.
    if (!HostFolderSize(reference, want)) {
        SetErrorInfo("EC1", "");
        return false;
    }
    QCVolume volume(*this);
    std::unique_ptr<DriveFiles> drive;
    if (volume.Find() == QCVolume::Step::kNone) {
        if (volume.Kind() == VolumeLayout::kNTFS) {
            if (NtfsTools* tools = volume.Ntfs()) drive = std::make_unique<NtfsFiles>(*tools);
        } else if (VolumeReader* reader = volume.Reader()) {
            drive = std::make_unique<FatFiles>(*reader);
        }
    }
    if (!drive || !drive->Statistics(have)) {
        // The drive's own folders cannot be read: nothing of it can match.
        if (!volume.Error().empty()) ofsFlowLog << "    " << volume.Error() << std::endl;
        SetErrorInfo("EC5", "");
        return false;
    }
    ofsFlowLog << "    Reference " << want.folders << " folders, " << want.files << " files, " << want.bytes
               << " bytes; drive " << have.folders << " folders, " << have.files << " files, " << have.bytes
               << " bytes." << std::endl;
    // Differences are tested in the order bytes, folders, files, so a tree differing in both bytes
    // and files reports EC3.
    const std::pair<bool, const char*> checks[] = {
        {want.bytes != have.bytes, "EC3"},
        {want.folders != have.folders, "EC2"},
        {want.files != have.files, "EC4"},
    };
    for (const auto& [differs, code] : checks) {
        if (differs) {
            SetErrorInfo(code, "");
            return false;
        }
    }
    // The counts match, so each reference file is compared by path and content.
    return QCWalkFolder(*this, reference, *drive, "") == 0;
}

bool MPFlowAction74051::QCWriteReadCompare()
{
    // Here false means passed or skipped; true means a failure, as in the stages.
    if (!stQCWindow.bRWCompare) return false;
    QCVolume volume(*this);
    if (volume.Find() != QCVolume::Step::kNone) {
        SetErrorInfo("E71", "");
        return true;
    }
    std::vector<VolumeReader::SectorRun> runs;
    std::string error;
    if (!FreeRuns(volume, runs, error)) {
        ofsFlowLog << "    " << error << std::endl;
        SetErrorInfo("E71", "");
        return true;
    }
    uint64_t free = 0;
    for (const VolumeReader::SectorRun& run : runs) free += run.count;
    const uint64_t share = static_cast<uint64_t>(std::clamp(stQCWindow.iRWPercentage, 0, 100));
    // For example, 10,000 free sectors at 25% gives 2,500 sectors; a negative percentage clamps to
    // 0 and the test is skipped.
    const uint64_t total = free * share / 100;
    if (total == 0) return false;

    PostPanelCaption("QC: W/R Compare 0%");
    stages::VolumeLock lock(stages::Handles(*this), strVolumePath);
    // With the vendor driver no lock is taken.
    if (!g_UseVendorDriver && !lock.Take(*this)) {
        // Sectors written under a mounted file system would be overwritten from the kernel's cache.
        ofsFlowLog << "    Volume in use." << std::endl;
        SetErrorInfo("ECB", "");
        return true;
    }
    const stDriveHandles& h = gstProcData.stHandles;
    std::vector<uint8_t> pattern(kRWRun * SectorDevice::kSectorBytes, kRWPattern);
    std::vector<uint8_t> back(pattern.size());
    uint64_t done = 0;
    uint64_t shown = 0;
    for (const VolumeReader::SectorRun& run : runs) {
        for (uint64_t at = 0; at < run.count && done < total;) {
            const uint64_t sector = run.first + at;
            // The size is the smallest of the pass size, the rest of the run and the rest of the
            // total, so the last pass can stop partway through a run.
            const auto n = static_cast<uint16_t>(std::min<uint64_t>({kRWRun, run.count - at, total - done}));
            const size_t bytes = size_t{n} * SectorDevice::kSectorBytes;
            // Zeroing `back` keeps a short read from matching on the pattern left by the previous
            // pass.
            std::fill(back.begin(), back.begin() + static_cast<long>(bytes), 0);
            // The sector commands take 32-bit sectors, so a run reaching past UINT32_MAX fails
            // with ECB before anything is written.
            if (sector + n > UINT32_MAX ||
                !clUFDFunction.WriteSectors(pattern.data(), static_cast<uint32_t>(sector), n, h.hVolume, h.hPipeIn,
                                            h.hPipeOut) ||
                !clUFDFunction.ReadSectors(back.data(), static_cast<uint32_t>(sector), n, h.hVolume, h.hPipeIn,
                                           h.hPipeOut)) {
                ofsFlowLog << "    W/R command fail at sector " << sector << "." << std::endl;
                SetErrorInfo("ECB", "");
                return true;
            }
            if (std::memcmp(pattern.data(), back.data(), bytes) != 0) {
                ofsFlowLog << "    W/R data differ at sector " << sector << "." << std::endl;
                SetErrorInfo("ECA", "");
                return true;
            }
            at += n;
            done += n;
            // The caption is posted only when the integer percent changes, which is at most 101
            // times.
            const uint64_t percent = done * 100 / total;
            if (percent != shown) {
                shown = percent;
                PostPanelCaption("QC: W/R Compare " + std::to_string(percent) + "%");
            }
        }
    }
    return false;
}
