// The exFAT half of CopyFunction: entry sets, contiguous file runs, directory clusters linked in the
// FAT as a directory grows, and the allocation bitmap rewritten at the end.
#include <algorithm>
#include <cstring>

#include "CopyFunction.h"
#include "DirectoryWriter.h"
#include "LittleEndian.h"
#include "UpCaseTable.h"

using gw::classes::HostItem;

namespace {


// The DOS time goes in the low half and the date in the high half. A negative centiAt skips the
// centiseconds byte, which the access time has no room for.
void PutTimestamp(uint8_t* entry, int at, int centiAt, int offsetAt, const timespec& t)
{
    const gw::classes::DosTime d = gw::classes::ToDosTime(t);
    le::Put32(entry + at, d.time | (static_cast<uint32_t>(d.date) << 16));
    if (centiAt >= 0) entry[centiAt] = d.centiseconds;
    entry[offsetAt] = d.utcOffset;
}

// 15 UTF-16 units per name entry, so 31 units need 3 entries.
uint32_t NameEntries(const std::u16string& name)
{
    return static_cast<uint32_t>((name.size() + 14) / 15);
}

}  // namespace

uint16_t CopyFunction::NameHash(const std::u16string& name)
{
    // Upper-cases the name with the up-case table, then hashes the result.
    return NameHashOfUpper(UpCaseTable::ToUpper(name));
}

uint16_t CopyFunction::NameHashOfUpper(const std::u16string& upper)
{
    uint16_t hash = 0;
    for (char16_t c : upper) {
        // Hashes the low byte and then the high byte of each unit, rotating right by one bit and
        // adding.
        for (uint8_t b : {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)}) {
            hash = static_cast<uint16_t>(((hash & 1) ? 0x8000 : 0) + (hash >> 1) + b);
        }
    }
    return hash;
}

uint16_t CopyFunction::EntrySetChecksum(const uint8_t* set, size_t entries)
{
    uint16_t sum = 0;
    for (size_t i = 0; i < entries * 32; ++i) {
        // Bytes 2-3 of the first entry hold this checksum, so they are skipped; MakeEntrySet calls
        // this only after every other byte is set.
        if (i == 2 || i == 3) continue;
        sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[i]);
    }
    return sum;
}

// Takes count clusters straight from m_nextFree without looking for holes, setting one bitmap bit
// per cluster, where cluster 2 is bit 0 of byte 0. Taking 5 from cluster 10 sets bits 8-12 and
// marks byte 1 dirty.
bool CopyFunction::ExFATAllocate(uint32_t count, uint32_t& first)
{
    // Written as a subtraction so a large count cannot overflow the sum.
    if (count == 0 || m_nextFree < 2 || m_nextFree >= m_clusterLimit || count > m_clusterLimit - m_nextFree) {
        return Fail(kVolumeFull, "the volume is full");
    }
    first = m_nextFree;
    for (uint32_t c = first; c < first + count; ++c) m_bitmap[(c - 2) / 8] |= static_cast<uint8_t>(1u << ((c - 2) % 8));
    m_dirtyFirst = std::min(m_dirtyFirst, (first - 2) / 8);
    m_dirtyLast = std::max(m_dirtyLast, (first + count - 3) / 8);
    m_nextFree += count;
    return true;
}

bool CopyFunction::SetExFATLink(uint32_t cluster, uint32_t next)
{
    // Each FAT sector is read once into the cache, changed there, and written out later by
    // FlushExFATFAT.
    const uint64_t sector = m_volumeStart + m_fatOffset + static_cast<uint64_t>(cluster) * 4 / SectorDevice::kSectorBytes;
    auto it = m_fatCache.find(sector);
    if (it == m_fatCache.end()) {
        std::vector<uint8_t> s(SectorDevice::kSectorBytes);
        if (!m_device->ReadSectors(s.data(), sector, 1)) return Fail(kIOError, "cannot read the FAT");
        it = m_fatCache.emplace(sector, std::move(s)).first;
    }
    le::Put32(it->second.data() + (static_cast<uint64_t>(cluster) * 4) % SectorDevice::kSectorBytes, next);
    return true;
}

uint32_t CopyFunction::LinkDirCluster(uint32_t current)
{
    uint32_t next = 0;
    // The new cluster is linked from current and ends the chain. 0 is returned on any failure.
    if (!ExFATAllocate(1, next) || !SetExFATLink(current, next) || !SetExFATLink(next, 0xFFFFFFFF)) return 0;
    return next;
}

bool CopyFunction::FlushExFATFAT()
{
    // The map is ordered, so sectors are written in ascending order.
    for (const auto& [sector, data] : m_fatCache) {
        if (!m_device->WriteSectorsVerify(data.data(), sector, false, 1)) return Fail(kIOError, "cannot write the FAT");
    }
    return true;
}

bool CopyFunction::CopyExFAT()
{
    const uint32_t clusterBytes = m_sectorsPerCluster * SectorDevice::kSectorBytes;
    m_fatCache.clear();
    // exFAT uses these two fields as the range of changed bitmap bytes.
    m_dirtyFirst = UINT32_MAX;
    m_dirtyLast = 0;

    // Follow the root directory's chain to its last cluster, reading the bitmap entry on the way.
    std::vector<uint8_t> root(clusterBytes);
    uint32_t rootCluster = m_rootCluster;
    uint64_t bitmapLength = 0;
    for (uint32_t steps = 0;; ++steps) {
        if (!m_device->ReadMany(root.data(), ClusterSector(rootCluster), m_sectorsPerCluster)) {
            return Fail(kIOError, "cannot read the root directory");
        }
        for (uint32_t i = 0; i < clusterBytes; i += 32) {
            // Entry type 0x81 is the allocation bitmap; its first cluster is at byte 20 and its
            // length at 24, and the first one found is used.
            if (root[i] == 0x81 && m_bitmapCluster == 0) {
                m_bitmapCluster = le::Get32(root.data() + i + 20);
                bitmapLength = le::Get64(root.data() + i + 24);
            }
        }
        std::vector<uint8_t> s(SectorDevice::kSectorBytes);
        const uint64_t fatSector = m_volumeStart + m_fatOffset + static_cast<uint64_t>(rootCluster) * 4 / SectorDevice::kSectorBytes;
        if (!m_device->ReadSectors(s.data(), fatSector, 1)) return Fail(kIOError, "cannot read the FAT");
        // The chain is followed by reading FAT sectors directly from disk, not through the cache.
        const uint32_t next = le::Get32(s.data() + (rootCluster * 4u) % SectorDevice::kSectorBytes);
        if (next < 2 || next >= m_clusterLimit) break;
        if (steps > m_clusterLimit) return Fail(kNoVolume, "the root directory's chain loops");
        rootCluster = next;
    }
    const uint32_t clusters = m_clusterLimit - 2;
    // The bitmap must hold one bit for every cluster.
    if (m_bitmapCluster < 2 || m_bitmapCluster >= m_clusterLimit || bitmapLength < (clusters + 7) / 8) {
        return Fail(kNoVolume, "the volume has no usable allocation bitmap");
    }
    // Read the bitmap a run at a time, so that a boot sector claiming more than the drive holds fails
    // at the drive's end rather than by its claim.
    const uint64_t bitmapSectors = ((clusters + 7ull) / 8 + SectorDevice::kSectorBytes - 1) / SectorDevice::kSectorBytes;
    // The bitmap must end inside the cluster heap.
    if (ClusterSector(m_bitmapCluster) + bitmapSectors >
        m_volumeStart + m_dataStart + static_cast<uint64_t>(clusters) * m_sectorsPerCluster) {
        return Fail(kNoVolume, "the allocation bitmap lies outside the volume");
    }
    m_bitmap.clear();
    for (uint64_t done = 0; done < bitmapSectors;) {
        // At most kMaxRun sectors per read, with the buffer growing one read at a time.
        const uint32_t part = static_cast<uint32_t>(std::min<uint64_t>(bitmapSectors - done, SectorDevice::kMaxRun));
        m_bitmap.resize(static_cast<size_t>(done + part) * SectorDevice::kSectorBytes);
        if (!m_device->ReadSectors(m_bitmap.data() + done * SectorDevice::kSectorBytes, ClusterSector(m_bitmapCluster) + done, part)) {
            return Fail(kIOError, "cannot read the allocation bitmap");
        }
        done += part;
    }
    // New clusters are taken behind the last cluster in use, so every file is one contiguous run.
    uint32_t last = 0;
    // Scans backwards for the highest set bit: byte 3 = 0x05 gives bit 2, so cluster 3*8 + 2 + 2 =
    // 28.
    for (size_t i = (clusters + 7) / 8; i-- > 0;) {
        if (m_bitmap[i]) {
            for (int bit = 7; bit >= 0; --bit) {
                if (m_bitmap[i] & (1u << bit)) {
                    last = static_cast<uint32_t>(i * 8 + bit) + 2;
                    break;
                }
            }
            break;
        }
    }
    // Also past the root's last cluster, so new clusters follow everything in use.
    m_nextFree = std::max(last, rootCluster) + 1;
    // The scan's cluster total is checked here, before anything is written.
    if (m_neededClusters > m_clusterLimit - m_nextFree) return Fail(kVolumeFull, "the folder does not fit the free space");

    size_t slot = 0;
    while (slot < clusterBytes / 32 && root[slot * 32] != 0) ++slot;
    auto write = [this, clusterBytes](uint32_t c, const uint8_t* d) { return WriteCluster(c, d, clusterBytes); };
    auto grow = [this](uint32_t current) { return LinkDirCluster(current); };
    // Works on a copy of the root's last cluster, so new entries follow the existing ones.
    DirectoryWriter dir(root, rootCluster, slot, false, write, grow);
    if (!CopyExFATDir(m_items, dir) || !dir.Finish() || !FlushExFATFAT()) return false;
    // The bitmap last: a failed copy leaves its clusters free.
    return WriteBitmap();
}

std::vector<uint8_t> CopyFunction::MakeEntrySet(const HostItem& item, uint32_t firstCluster, uint64_t length, uint8_t flags)
{
    // The set is one file entry (0x85) with k+1 secondary entries, a stream entry (0xC0), and k
    // name entries (0xC1).
    const uint32_t k = NameEntries(item.wide);
    std::vector<uint8_t> set((k + 2) * 32, 0);
    uint8_t* file = set.data();
    uint8_t* stream = file + 32;
    file[0] = 0x85;
    file[1] = static_cast<uint8_t>(k + 1);
    le::Put16(file + 4, item.attributes);
    PutTimestamp(file, 8, 20, 22, item.created);
    PutTimestamp(file, 12, 21, 23, item.modified);
    PutTimestamp(file, 16, -1, 24, item.accessed);
    stream[0] = 0xC0;
    stream[1] = flags;
    // ScanFolder limits names to 255 units, so the length fits this byte.
    stream[3] = static_cast<uint8_t>(item.wide.size());
    le::Put16(stream + 4, NameHash(item.wide));
    le::Put64(stream + 8, length);
    le::Put32(stream + 20, firstCluster);
    // Both the valid data length and the data length are set to the same value.
    le::Put64(stream + 24, length);
    for (uint32_t j = 0; j < k; ++j) {
        uint8_t* e = set.data() + (j + 2) * 32;
        e[0] = 0xC1;
        for (uint32_t i = 0; i < 15 && j * 15 + i < item.wide.size(); ++i) le::Put16(e + 2 + 2 * i, item.wide[j * 15 + i]);
    }
    // The checksum goes in last, once every other byte is final.
    le::Put16(file + 2, EntrySetChecksum(set.data(), k + 2));
    return set;
}

// Each child needs 2 + name entries of 32 bytes, rounded up to whole clusters, with at least one
// cluster. With 4096-byte clusters, 100 children with 20-unit names take 100 × 4 × 32 = 12800
// bytes, which rounds up to 16384.
uint64_t CopyFunction::DirSizeEstimate(const HostItem& folder) const
{
    const uint64_t clusterBytes = static_cast<uint64_t>(m_sectorsPerCluster) * SectorDevice::kSectorBytes;
    uint64_t bytes = 0;
    for (const auto& child : folder.children) bytes += (2 + NameEntries(child.wide)) * 32ull;
    return std::max<uint64_t>(1, (bytes + clusterBytes - 1) / clusterBytes) * clusterBytes;
}

bool CopyFunction::CopyExFATDir(const std::vector<HostItem>& items, DirectoryWriter& dir)
{
    const uint32_t clusterBytes = m_sectorsPerCluster * SectorDevice::kSectorBytes;
    for (const auto& item : items) {
        uint32_t first = 0;
        if (item.isDirectory) {
            // A folder takes its first cluster now; when its entries need more, they are linked in the FAT.
            const uint64_t length = DirSizeEstimate(item);
            // Flag 0x03 marks a contiguous single cluster; 0x01 makes a larger folder use a FAT
            // chain, which begins ended here and grows through LinkDirCluster.
            const bool chained = length > clusterBytes;
            if (!ExFATAllocate(1, first) || (chained && !SetExFATLink(first, 0xFFFFFFFF)) ||
                !dir.AddAll(MakeEntrySet(item, first, length, chained ? 0x01 : 0x03))) {
                return false;
            }
            DirectoryWriter sub(
                std::vector<uint8_t>(clusterBytes, 0), first, 0, false,
                [this, clusterBytes](uint32_t c, const uint8_t* d) { return WriteCluster(c, d, clusterBytes); },
                [this](uint32_t current) { return LinkDirCluster(current); });
            if (!CopyExFATDir(item.children, sub) || !sub.Finish()) return false;
        } else if (item.size == 0) {
            // An empty file gets no cluster and no read-ahead piece, matching ListReadAhead.
            if (!dir.AddAll(MakeEntrySet(item, 0, 0, 0x01))) return false;
        } else {
            // A file is one contiguous run that needs no FAT chain.
            const uint64_t count = (item.size + clusterBytes - 1) / clusterBytes;
            // Checked before the cast to 32 bits.
            if (count >= m_clusterLimit) return Fail(kVolumeFull, "the volume is full at " + item.path);
            if (!ExFATAllocate(static_cast<uint32_t>(count), first) ||
                !dir.AddAll(MakeEntrySet(item, first, item.size, 0x03)) ||
                !WriteFileData(item, {{first, static_cast<uint32_t>(count)}})) {
                return false;
            }
        }
    }
    return true;
}

bool CopyFunction::WriteBitmap()
{
    if (m_dirtyFirst > m_dirtyLast) return true;
    // The changed bitmap bytes are turned into whole sectors and written in one call.
    const uint32_t firstSector = m_dirtyFirst / SectorDevice::kSectorBytes, lastSector = m_dirtyLast / SectorDevice::kSectorBytes;
    if (!m_device->WriteSectorsVerify(m_bitmap.data() + static_cast<size_t>(firstSector) * SectorDevice::kSectorBytes,
                                      ClusterSector(m_bitmapCluster) + firstSector, false, lastSector - firstSector + 1)) {
        return Fail(kIOError, "cannot write the allocation bitmap");
    }
    return true;
}
