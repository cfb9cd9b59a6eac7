/*
 * Copies a host folder tree onto an existing FAT12/16/32 or exFAT volume by raw sector reads and
 * writes. CopyFolder resets all per-copy state, finds and parses the boot sector, then scans the
 * whole tree, checking names, sizes, link loops and depth, before anything is written. Only after
 * that does it start reading file data ahead, in the same depth-first order the copy consumes it,
 * and branch to CopyFAT or CopyExFAT. For FAT, a growing prefix of the first FAT is held in
 * memory, clusters are taken first-fit, and directories are filled through DirectoryWriter with
 * long-name sets. The changed FAT range is written to every FAT copy at the end, then FSInfo; Fail
 * keeps only the first error.
 */
#include "CopyFunction.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DirectoryWriter.h"
#include "FileReadAhead.h"
#include "LittleEndian.h"
#include "UFDSectorDevice.h"
#include "UpCaseTable.h"
#include "VolumeReader.h"

using gw::classes::HostItem;

namespace {

// ScanFolder fails once a folder lies more than this many levels below the copied one.
constexpr int kMaxCopyDepth = 64;

// Rejects empty names, names over 255 UTF-16 units, control units below 0x20 and the listed ASCII
// characters; every unit at 0x80 or above passes. The c < 0x20 test comes first, so strchr never
// sees a zero character, which it would match against its own terminator.
bool HostNameFitsVolume(const std::u16string& name)
{
    if (name.empty() || name.size() > 255) return false;
    for (char16_t c : name) {
        if (c < 0x20 || (c < 0x80 && std::strchr("\"*/:<>?\\|", static_cast<char>(c)))) return false;
    }
    return true;
}

// Fills one 32-byte short entry. field must hold at least 11 bytes. Offset 18, the last-access
// date, also gets the modification date, and the first cluster is split into a high half at 20 and
// a low half at 26.
void PutShortEntry(uint8_t* e, const std::string& field, const HostItem& item, uint32_t cluster)
{
    std::memset(e, 0, 32);
    std::memcpy(e, field.data(), 11);
    e[11] = item.attributes;
    const auto created = gw::classes::ToDosTime(item.created);
    const auto modified = gw::classes::ToDosTime(item.modified);
    le::Put16(e + 14, created.time);
    le::Put16(e + 16, created.date);
    le::Put16(e + 18, modified.date);
    le::Put16(e + 20, cluster >> 16);
    le::Put16(e + 22, modified.time);
    le::Put16(e + 24, modified.date);
    le::Put16(e + 26, cluster & 0xFFFF);
    // ScanFolder rejects FAT files of 4 GiB or more, so this cast keeps the whole size of every
    // file copied to FAT.
    le::Put32(e + 28, static_cast<uint32_t>(item.size));
}

}  // namespace

// Rotate right by one bit, then add, over the 11 name bytes. Each long-name entry carries this sum
// so a reader can tie it to the short entry that follows.
uint8_t CopyFunction::ShortNameChecksum(const uint8_t* field11)
{
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) ? 0x80 : 0) + (sum >> 1) + field11[i]);
    return sum;
}

std::vector<uint8_t> CopyFunction::MakeLongNameEntries(const std::u16string& name, uint8_t checksum)
{
    // Byte offsets of the 13 UTF-16 slots in a long-name entry, which skip the ordinal, attribute,
    // type, checksum and cluster fields.
    static const int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    // The name plus one terminator unit, rounded up to 13 units per entry. A 20-unit name needs
    // (20+1+12)/13 = 2 entries; a 13-unit name also needs 2, since the terminator gets an entry of
    // its own.
    const size_t k = (name.size() + 1 + 12) / 13;
    std::vector<uint8_t> out(k * 32, 0);
    // Entries are stored in reverse. The first in the buffer holds the name's last part, with
    // ordinal k plus the 0x40 flag, and the last holds ordinal 1, directly before the short entry.
    for (size_t j = k; j >= 1; --j) {
        uint8_t* e = out.data() + (k - j) * 32;
        e[0] = static_cast<uint8_t>(j | (j == k ? 0x40 : 0));
        e[11] = 0x0F;
        e[13] = checksum;
        for (int i = 0; i < 13; ++i) {
            const size_t at = (j - 1) * 13 + i;
            // After the name comes one zero unit, then 0xFFFF fill. For a 20-unit name, entry 2
            // holds units 13-19, a zero at 20, and 0xFFFF for 21-25.
            const uint16_t c = at < name.size() ? name[at] : at == name.size() ? 0 : 0xFFFF;
            le::Put16(e + offsets[i], c);
        }
    }
    return out;
}


// The device is built from *m_function, which works because m_function is declared, and so
// constructed, before m_ownDevice.
CopyFunction::CopyFunction(uint32_t areaStart, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut,
                           const UFDEnvironment& ufdEnvironment)
    : m_function(std::make_unique<UFDFunction>(ufdEnvironment)),
      m_ownDevice(std::make_unique<UFDSectorDevice>(*m_function, hVolume, hIn, hOut)),
      m_device(m_ownDevice.get()),
      m_areaStart(areaStart)
{
}

// Only borrows the device, which the caller must keep alive for as long as this object copies.
CopyFunction::CopyFunction(SectorDevice& device, uint32_t areaStart)
    : m_device(&device), m_areaStart(areaStart)
{
}

CopyFunction::~CopyFunction() = default;

// Only the first failure since CopyFolder reset m_result is kept. It always returns false, so
// callers can return its result directly.
bool CopyFunction::Fail(Result result, const std::string& text)
{
    if (m_result == kCopied) {
        m_result = result;
        m_error = text;
    }
    return false;
}

// Lists the tree into items and adds up the file bytes and m_neededClusters: one cluster per
// folder plus each file rounded up to whole clusters. With 4096-byte clusters, a 5000-byte file
// counts 2 and an empty file counts 0. Only the top call checks that the folder exists.
bool CopyFunction::ScanFolder(const std::string& folder, std::vector<HostItem>& items, uint64_t& bytes, int depth)
{
    struct stat st {};
    if (depth == 0 && (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
        return Fail(kFolderMissing, "no such folder: " + folder);
    }
    if (depth > kMaxCopyDepth) return Fail(kBadName, "folders nested too deep: " + folder);
    if (!ListChecked(folder, items)) return false;
    // m_sectorsPerCluster was set from the boot sector before any scan runs.
    const uint64_t clusterBytes = static_cast<uint64_t>(m_sectorsPerCluster) * SectorDevice::kSectorBytes;
    for (auto& item : items) {
        if (item.isDirectory) {
            ++m_neededClusters;
            // m_openFolders holds the device and inode of each folder on the current path. A
            // failed insert means a folder is its own ancestor, while the same folder reached by
            // two separate paths is allowed, since each entry is erased after its subtree.
            if (!m_openFolders.insert({item.device, item.inode}).second) {
                return Fail(kUnreadable, "folder contains itself through a link: " + item.path);
            }
            if (!ScanFolder(item.path, item.children, bytes, depth + 1)) return false;
            m_openFolders.erase({item.device, item.inode});
        } else {
            // Only FAT volumes are limited here; exFAT files may exceed 4 GiB.
            if (m_fatVolume && item.size >= (1ull << 32)) {
                return Fail(kFileTooLarge, "a file of 4 GiB or more cannot be stored on FAT: " + item.path);
            }
            bytes += item.size;
            m_neededClusters += (item.size + clusterBytes - 1) / clusterBytes;
        }
    }
    return true;
}

bool CopyFunction::ListChecked(const std::string& folder, std::vector<HostItem>& items)
{
    std::string error;
    if (!gw::classes::ListFolder(folder, items, error)) return Fail(kUnreadable, error);
    for (size_t i = 0; i < items.size(); ++i) {
        if (!HostNameFitsVolume(items[i].wide)) return Fail(kBadName, "name not allowed on the volume: " + items[i].path);
        // A pure-ASCII name skips the check; any other name must convert back from UTF-16 to
        // exactly the same bytes, so a lossy UTF-8 decode is refused.
        const bool ascii = std::all_of(items[i].name.begin(), items[i].name.end(), [](char c) { return (c & 0x80) == 0; });
        if (!ascii && gw::classes::Utf16ToUtf8(items[i].wide) != items[i].name) {
            return Fail(kBadName, "name is not valid UTF-8: " + items[i].path);
        }
        // Only neighbours are compared, so a case-only duplicate is caught when the listing puts
        // the two names next to each other.
        if (i > 0 && items[i].upper == items[i - 1].upper) {
            return Fail(kBadName, "names differ only in case: " + items[i - 1].path + ", " + items[i].path);
        }
    }
    return true;
}

// Every per-copy field is reset so one object can run several copies; m_result returns to kCopied
// so Fail records again.
bool CopyFunction::CopyFolder(const std::string& folder)
{
    m_result = kCopied;
    m_error.clear();
    m_openFolders.clear();
    m_items.clear();
    m_neededClusters = 0;
    m_taken = 0;
    m_heldSectors = 0;
    m_fat.clear();
    // Clusters 0 and 1 are not data clusters, so the search starts at 2.
    m_searchFrom = 2;
    // First above last means nothing has changed, which WriteFAT and WriteBitmap take as nothing
    // to write.
    m_dirtyFirst = UINT32_MAX;
    m_dirtyLast = 0;
    m_bitmapCluster = 0;
    std::string error;
    if (!VolumeLayout::FindVolume(*m_device, m_areaStart, m_volumeStart, error)) return Fail(kIOError, error);
    std::vector<uint8_t> s(SectorDevice::kSectorBytes);
    if (!m_device->ReadSectors(s.data(), m_volumeStart, 1)) return Fail(kIOError, "cannot read the boot sector");
    VolumeLayout layout;
    // NTFS parses as a volume but is refused here.
    if (!layout.Parse(s.data(), m_volumeStart, error) || layout.kind == VolumeLayout::kNTFS) {
        return Fail(kNoVolume, layout.kind == VolumeLayout::kNTFS ? "the copier does not write NTFS volumes" : error);
    }
    m_sectorsPerCluster = layout.sectorsPerCluster;
    m_rootCluster = layout.rootCluster;
    m_clusterLimit = layout.clusterLimit;
    m_dataStart = layout.dataStart;

    uint64_t bytes = 0;
    if (layout.kind == VolumeLayout::kExFAT) {
        m_fatOffset = layout.fatOffset;
        m_heap = layout.dataStart;
        m_fatVolume = false;
        if (!ScanFolder(folder, m_items, bytes, 0)) return false;
        // Only a coarse check. The cluster-level check against m_neededClusters happens in
        // CopyExFAT, before anything is written.
        if (bytes / SectorDevice::kSectorBytes > layout.volumeLength) return Fail(kVolumeFull, "the folder holds more than the volume");
        // Read-ahead starts only after a successful scan. Resetting it after the copy stops it
        // whether the copy succeeded or not.
        StartReadAhead();
        const bool ok = CopyExFAT();
        m_readAhead.reset();
        return ok;
    }
    m_reserved = layout.reserved;
    m_fatCount = layout.fatCount;
    m_rootEntries = layout.rootEntries;
    m_fatSectors = layout.fatSectors;
    m_entryBits = layout.entryBits;
    m_fsInfoSector = layout.fsInfoSector;
    m_fatVolume = true;
    // FAT has no up-front space check; a shortfall shows up as kVolumeFull from AllocateCluster
    // during the copy.
    if (!ScanFolder(folder, m_items, bytes, 0)) return false;
    StartReadAhead();
    const bool ok = CopyFAT();
    m_readAhead.reset();
    return ok;
}

// Walks depth-first in the same order as CopyItems and CopyExFATDir, so each Take in WriteFileData
// meets the piece it expects. FAT lists empty files too, because its WriteFileData loop takes one
// piece even for size 0.
void CopyFunction::ListReadAhead(const std::vector<HostItem>& items, std::vector<const HostItem*>& out) const
{
    for (const auto& item : items) {
        if (item.isDirectory) {
            ListReadAhead(item.children, out);
        } else if (m_fatVolume || item.size > 0) {
            out.push_back(&item);  // exFAT keeps no data for an empty file and never opens it
        }
    }
}

void CopyFunction::StartReadAhead()
{
    std::vector<const HostItem*> order;
    ListReadAhead(m_items, order);
    m_readAhead = std::make_unique<FileReadAhead>(std::move(order));
}

uint64_t CopyFunction::ClusterSector(uint32_t cluster) const
{
    // Cluster 2 is the first in the data area. With dataStart 100 and 8 sectors per cluster,
    // cluster 5 is at volume start + 100 + 24.
    return m_volumeStart + m_dataStart + static_cast<uint64_t>(cluster - 2) * m_sectorsPerCluster;
}

bool CopyFunction::HoldFAT(uint32_t cluster)
{
    // This is the byte just past the entry; FAT12 adds 2 because FATEntry reads two bytes. For
    // FAT16 cluster 300: 600 + 2 = 602 bytes, which needs 2 sectors.
    const uint64_t needBytes = static_cast<uint64_t>(cluster) * m_entryBits / 8 + (m_entryBits == 32 ? 4 : 2);
    const uint32_t needSectors = static_cast<uint32_t>((needBytes + SectorDevice::kSectorBytes - 1) / SectorDevice::kSectorBytes);
    if (needSectors <= m_heldSectors) return true;
    if (needSectors > m_fatSectors) return Fail(kIOError, "cluster outside the FAT");
    // Grows to at least the needed sectors plus one run, to double what is held, and to two runs,
    // but never past the FAT. A scan across many clusters therefore reads the FAT in large
    // batches.
    const uint32_t target = std::min(m_fatSectors, std::max({needSectors + SectorDevice::kMaxRun, m_heldSectors * 2, 2 * SectorDevice::kMaxRun}));
    // A damaged boot sector can claim a FAT far larger than the drive: its last sector must be there
    // before memory is taken for it.
    uint8_t last[SectorDevice::kSectorBytes];
    if (!m_device->ReadSectors(last, m_volumeStart + m_reserved + target - 1, 1)) return Fail(kIOError, "cannot read the FAT");
    // The held prefix is kept; only the new sectors are read behind it.
    m_fat.resize(static_cast<size_t>(target) * SectorDevice::kSectorBytes);
    if (!m_device->ReadMany(m_fat.data() + static_cast<size_t>(m_heldSectors) * SectorDevice::kSectorBytes,
                           m_volumeStart + m_reserved + m_heldSectors, target - m_heldSectors)) {
        return Fail(kIOError, "cannot read the FAT");
    }
    m_heldSectors = target;
    return true;
}

uint32_t CopyFunction::FATEntry(uint32_t c)
{
    const uint8_t* f = m_fat.data();
    // The top four bits of a FAT32 entry are masked off.
    if (m_entryBits == 32) return le::Get32(f + 4 * static_cast<size_t>(c)) & 0x0FFFFFFF;
    if (m_entryBits == 16) return le::Get16(f + 2 * static_cast<size_t>(c));
    // FAT12 packs two 12-bit entries into three bytes. Entry c starts at byte c + c/2, and odd
    // entries use the high 12 bits: c = 3 reads bytes 4-5 and shifts right by 4.
    const uint32_t v = le::Get16(f + c + c / 2);
    return (c & 1) ? v >> 4 : v & 0xFFF;
}

void CopyFunction::SetFATEntry(uint32_t c, uint32_t value)
{
    uint8_t* f = m_fat.data();
    size_t at;
    if (m_entryBits == 32) {
        at = 4 * static_cast<size_t>(c);
        // Keeps the top four bits already on disk.
        le::Put32(f + at, (le::Get32(f + at) & 0xF0000000) | (value & 0x0FFFFFFF));
    } else if (m_entryBits == 16) {
        at = 2 * static_cast<size_t>(c);
        le::Put16(f + at, value);
    } else {
        at = c + c / 2;
        const uint32_t old = le::Get16(f + at);
        // Keeps the nibble that belongs to the neighbouring FAT12 entry.
        le::Put16(f + at, (c & 1) ? (old & 0x000F) | ((value & 0xFFF) << 4) : (old & 0xF000) | (value & 0xFFF));
    }
    m_dirtyFirst = std::min(m_dirtyFirst, static_cast<uint32_t>(at / SectorDevice::kSectorBytes));
    // Sector indices within the held FAT. at + 1 covers the second byte of a FAT12 or FAT16 entry;
    // for FAT12 that byte can fall into the next sector when at is a sector's last byte.
    m_dirtyLast = std::max(m_dirtyLast, static_cast<uint32_t>((at + 1) / SectorDevice::kSectorBytes));
}

uint32_t CopyFunction::FindFreeCluster(uint32_t from)
{
    // Reads the FAT in as the scan goes. It returns m_clusterLimit both when nothing is free and
    // when HoldFAT failed, in which case Fail has already recorded the error.
    for (uint32_t c = std::max(from, 2u); c < m_clusterLimit; ++c) {
        if (!HoldFAT(c)) return m_clusterLimit;
        if (FATEntry(c) == 0) return c;
    }
    return m_clusterLimit;
}

uint32_t CopyFunction::AllocateCluster(uint32_t previous)
{
    // First-fit from just past the last cluster handed out; the search never moves back.
    const uint32_t c = FindFreeCluster(m_searchFrom);
    if (c >= m_clusterLimit) {
        Fail(kVolumeFull, "the volume is full");
        return 0;
    }
    // The new cluster is marked end-of-chain before the previous one is linked to it, so the chain
    // stays terminated at every step.
    SetFATEntry(c, m_entryBits == 32 ? 0x0FFFFFFF : m_entryBits == 16 ? 0xFFFF : 0xFFF);
    if (previous) SetFATEntry(previous, c);
    m_searchFrom = c + 1;
    // m_taken is what UpdateFSInfo subtracts from the free count.
    ++m_taken;
    return c;
}

bool CopyFunction::WriteCluster(uint32_t cluster, const uint8_t* data, uint32_t bytes)
{
    // Cluster 0 stands for the fixed FAT12/16 root region, which begins right after the FAT
    // copies.
    const uint64_t sector = cluster ? ClusterSector(cluster) : m_volumeStart + m_reserved + m_fatCount * m_fatSectors;
    // Callers pass whole sectors, so the division is exact.
    if (!m_device->WriteSectorsVerify(data, sector, false, bytes / SectorDevice::kSectorBytes)) return Fail(kIOError, "write failed");
    return true;
}

bool CopyFunction::CopyFAT()
{
    const uint32_t clusterBytes = m_sectorsPerCluster * SectorDevice::kSectorBytes;
    std::vector<uint8_t> root;
    uint32_t rootCluster = 0;
    // FAT12/16 keep the root in a fixed region; FAT32 keeps it in a cluster chain.
    bool fixed = m_entryBits != 32;
    if (fixed) {
        // 512 root entries take 16384 bytes, which is 32 sectors.
        const uint32_t sectors = (m_rootEntries * 32 + SectorDevice::kSectorBytes - 1) / SectorDevice::kSectorBytes;
        root.resize(static_cast<size_t>(sectors) * SectorDevice::kSectorBytes);
        if (!m_device->ReadMany(root.data(), m_volumeStart + m_reserved + m_fatCount * m_fatSectors, sectors)) {
            return Fail(kIOError, "cannot read the root directory");
        }
        root.resize(static_cast<size_t>(m_rootEntries) * 32);
        root.resize(static_cast<size_t>(sectors) * SectorDevice::kSectorBytes, 0);
    } else {
        // Continue at the last cluster of the root directory's chain.
        rootCluster = m_rootCluster;
        if (rootCluster < 2 || rootCluster >= m_clusterLimit) return Fail(kNoVolume, "bad root directory cluster");
        // Walks to the chain's last cluster. The step count stops a looping chain once it exceeds
        // the number of clusters.
        for (uint32_t steps = 0;; ++steps) {
            if (!HoldFAT(rootCluster)) return false;
            const uint32_t next = FATEntry(rootCluster);
            if (next < 2 || next >= m_clusterLimit) break;
            if (steps > m_clusterLimit) return Fail(kNoVolume, "the root directory's chain loops");
            rootCluster = next;
        }
        root.resize(clusterBytes);
        if (!m_device->ReadMany(root.data(), ClusterSector(rootCluster), m_sectorsPerCluster)) {
            return Fail(kIOError, "cannot read the root directory");
        }
    }
    size_t slot = 0;
    const size_t capacity = fixed ? m_rootEntries : clusterBytes / 32;
    while (slot < capacity && root[slot * 32] != 0) ++slot;
    DirectoryWriter::WriteFn write;
    if (fixed) {
        // The fixed root region is written whole, keeping what follows the entries in its last sector.
        write = [this, root](uint32_t, const uint8_t* d) mutable {
            // Writes into the lambda's own copy of the region and writes all of it through cluster
            // 0.
            std::memcpy(root.data(), d, static_cast<size_t>(m_rootEntries) * 32);
            return WriteCluster(0, root.data(), static_cast<uint32_t>(root.size()));
        };
    } else {
        write = [this, clusterBytes](uint32_t c, const uint8_t* d) { return WriteCluster(c, d, clusterBytes); };
    }
    // Extends a full cluster-based directory by one cluster chained after current.
    auto grow = [this](uint32_t current) { return AllocateCluster(current); };
    DirectoryWriter dir(std::vector<uint8_t>(root.begin(), root.begin() + static_cast<std::ptrdiff_t>(capacity * 32)),
                        rootCluster, slot, fixed, write, grow);
    // Every slot before the first free one is reserved in the name generator, so Generate avoids
    // the short names already present.
    for (size_t i = 0; i < slot; ++i) dir.Names().Reserve(std::string(reinterpret_cast<const char*>(&root[i * 32]), 11));
    if (!CopyItems(m_items, dir, 0)) return false;
    if (!dir.Finish()) return false;
    // The FAT goes out only after all directories and data, and FSInfo last.
    return WriteFAT() && UpdateFSInfo();
}

std::vector<uint8_t> CopyFunction::MakeDirEntries(const HostItem& item, const std::string& field, uint32_t cluster)
{
    uint8_t shortEntry[32];
    PutShortEntry(shortEntry, field, item, cluster);
    // The checksum is taken from the finished short entry, and the long-name entries go in front
    // of it.
    std::vector<uint8_t> set = MakeLongNameEntries(item.wide, ShortNameChecksum(shortEntry));
    set.insert(set.end(), shortEntry, shortEntry + 32);
    return set;
}

bool CopyFunction::BuildChain(uint64_t size, uint32_t& first, Runs& runs)
{
    const uint64_t clusterBytes = static_cast<uint64_t>(m_sectorsPerCluster) * SectorDevice::kSectorBytes;
    // An empty file needs 0 clusters, so first stays 0 and runs stays empty.
    const uint64_t count = (size + clusterBytes - 1) / clusterBytes;
    first = 0;
    uint32_t previous = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const uint32_t c = AllocateCluster(previous);
        if (c == 0) return false;
        if (!first) first = c;
        // Adjacent clusters merge into runs: allocating 10, 11, 12, 20 gives {10,3} and {20,1}.
        if (!runs.empty() && runs.back().first + runs.back().second == c) ++runs.back().second;
        else runs.push_back({c, 1});
        previous = c;
    }
    return true;
}

bool CopyFunction::AddEntries(DirectoryWriter& dir, const std::vector<uint8_t>& set, const HostItem& item)
{
    if (dir.AddAll(set)) return true;
    // Only a full directory becomes kRootFull. Otherwise false is returned without a new result,
    // leaving whatever Fail already holds.
    return dir.Full() ? Fail(kRootFull, "the root directory is full at " + item.path) : false;
}

bool CopyFunction::CopySubDir(const HostItem& item, uint32_t cluster, uint32_t parentCluster)
{
    const uint32_t clusterBytes = m_sectorsPerCluster * SectorDevice::kSectorBytes;
    std::vector<uint8_t> buffer(clusterBytes, 0);
    // "." points to the folder itself; ".." gets the parent's cluster, which is 0 for children of
    // the root.
    PutShortEntry(buffer.data(), ".          ", item, cluster);
    PutShortEntry(buffer.data() + 32, "..         ", item, parentCluster);
    // Starts at slot 2, after the two dot entries.
    DirectoryWriter sub(
        std::move(buffer), cluster, 2, false,
        [this, clusterBytes](uint32_t c, const uint8_t* d) { return WriteCluster(c, d, clusterBytes); },
        [this](uint32_t current) { return AllocateCluster(current); });
    return CopyItems(item.children, sub, cluster) && sub.Finish();
}

bool CopyFunction::CopyItems(const std::vector<HostItem>& items, DirectoryWriter& dir, uint32_t ownCluster)
{
    for (const auto& item : items) {
        // The short name is generated before any cluster is taken.
        const std::string field = dir.Names().Generate(item.wide);
        uint32_t first = 0;
        Runs runs;
        if (item.isDirectory) {
            // The folder's cluster is taken and its entry added before its contents are copied.
            first = AllocateCluster(0);
            if (first == 0 || !AddEntries(dir, MakeDirEntries(item, field, first), item) ||
                !CopySubDir(item, first, ownCluster)) {
                return false;
            }
        } else if (!BuildChain(item.size, first, runs) || !AddEntries(dir, MakeDirEntries(item, field, first), item) ||
                   !WriteFileData(item, runs)) {
            return false;
        }
    }
    return true;
}

bool CopyFunction::WriteDataSectors(const uint8_t* data, uint64_t sector, uint32_t count)
{
    if (m_device->WriteSectorsVerify(data, sector, false, count)) return true;
    return Fail(kIOError, "write failed at sector " + std::to_string(sector));
}

// Spreads each read-ahead piece over the runs, rounding the last write up to whole sectors. With
// 4096-byte clusters, runs {10,2},{20,1} and a 10000-byte file, 8192 bytes go to cluster 10
// onwards and 1808 to cluster 20 as 4 sectors.
bool CopyFunction::WriteFileData(const HostItem& item, const Runs& runs)
{
    const uint64_t clusterBytes = static_cast<uint64_t>(m_sectorsPerCluster) * SectorDevice::kSectorBytes;
    auto run = runs.begin();
    uint64_t usedOfRun = 0;
    uint64_t left = item.size;
    do {
        const FileReadAhead::Piece* piece = m_readAhead->Take(item);
        // No piece means the read-ahead order no longer matches the copy order.
        if (!piece) return Fail(kIOError, "file data out of step at " + item.path);
        if (!piece->error.empty()) return Fail(kUnreadable, piece->error);
        // A piece is whole clusters except at the file's end, so it may span runs but never splits a sector.
        const uint8_t* data = piece->data.data();
        uint64_t bytes = std::min<uint64_t>(left, FileReadAhead::kPieceBytes);
        left -= bytes;
        while (bytes > 0 && run != runs.end()) {
            const uint64_t part = std::min(bytes, run->second * clusterBytes - usedOfRun);
            const uint64_t sector = ClusterSector(run->first) + usedOfRun / SectorDevice::kSectorBytes;
            if (!WriteDataSectors(data, sector, static_cast<uint32_t>((part + SectorDevice::kSectorBytes - 1) / SectorDevice::kSectorBytes))) return false;
            data += part;
            bytes -= part;
            usedOfRun += part;
            if (usedOfRun == run->second * clusterBytes) {
                ++run;
                usedOfRun = 0;
            }
        }
    } while (left > 0);
    return true;
}

bool CopyFunction::WriteFAT()
{
    if (m_dirtyFirst > m_dirtyLast) return true;
    // Capped so the write never reaches past the held buffer.
    const uint32_t last = std::min(m_dirtyLast, m_heldSectors - 1);
    for (uint32_t copy = 0; copy < m_fatCount; ++copy) {
        // The same dirty range goes into each FAT copy, at its own offset.
        const uint64_t at = m_volumeStart + m_reserved + static_cast<uint64_t>(copy) * m_fatSectors + m_dirtyFirst;
        if (!m_device->WriteSectorsVerify(m_fat.data() + static_cast<size_t>(m_dirtyFirst) * SectorDevice::kSectorBytes, at, false,
                                         last - m_dirtyFirst + 1)) {
            return Fail(kIOError, "cannot write the FAT");
        }
    }
    return true;
}

bool CopyFunction::UpdateFSInfo()
{
    // Only FAT32 with an FSInfo sector inside the reserved area, and only when clusters were
    // taken.
    if (m_entryBits != 32 || m_fsInfoSector == 0 || m_fsInfoSector >= m_reserved || m_taken == 0) return true;
    std::vector<uint8_t> s(SectorDevice::kSectorBytes);
    if (!m_device->ReadSectors(s.data(), m_volumeStart + m_fsInfoSector, 1)) return Fail(kIOError, "cannot read FSInfo");
    // Unless both FSInfo signatures match, the sector is left as it is.
    if (le::Get32(s.data()) != 0x41615252 || le::Get32(s.data() + 484) != 0x61417272) return true;
    const uint32_t free = le::Get32(s.data() + 488);
    // An unknown count (0xFFFFFFFF) stays unknown. A count smaller than what was taken becomes
    // unknown instead of wrapping.
    if (free != 0xFFFFFFFF) le::Put32(s.data() + 488, free >= m_taken ? free - m_taken : 0xFFFFFFFF);
    // The next-free hint becomes the cluster after the last one allocated.
    le::Put32(s.data() + 492, m_searchFrom);
    if (!m_device->WriteSectorsVerify(s.data(), m_volumeStart + m_fsInfoSector, false, 1)) {
        return Fail(kIOError, "cannot write FSInfo");
    }
    return true;
}
