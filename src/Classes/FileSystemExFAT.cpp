// The exFAT half of FileSystem.
#include <algorithm>
#include <cstring>
#include <vector>

#include "BootCode.h"
#include "HostFolder.h"
#include "FileSystem.h"
#include "LittleEndian.h"
#include "UpCaseTable.h"

namespace {


// Rounds value up to a multiple of unit, e.g. RoundUp(123, 64) = 128 and RoundUp(128, 64) = 128;
// value + unit - 1 must fit in 32 bits.
uint32_t RoundUp(uint32_t value, uint32_t unit)
{
    return (value + unit - 1) / unit * unit;
}

}  // namespace

// The volume length picks the cluster shift and FAT offset from four bands. The FAT is sized for a
// first cluster estimate and padded to whole clusters, and the heap goes after it, so the final
// cluster count, taken from the heap offset, can fall below that estimate. Worked example: n =
// 1,000,000 without MBR gives s = 64 and FAT offset 128; c0 = 15623, f0 = 123, FAT length 128,
// heapMin = 256; mib = 488 keeps heap 256; 15621 clusters, a 1953-byte bitmap, one bitmap cluster.
FileSystem::ExFATLayout FileSystem::ComputeExFATLayout(uint32_t n, bool mbr)
{
    ExFATLayout x;
    // The MBR option puts 64 sectors for the partition sector and its gap in front of the volume;
    // FormatExFAT refuses n below 1024 first, so the subtraction stays positive.
    x.partitionOffset = mbr ? 64 : 0;
    x.volumeLength = n - x.partitionOffset;
    const uint32_t l = x.volumeLength;
    if (l <= 524288) {
        x.clusterShift = 3;
        x.fatOffset = 128;
    } else if (l <= 8388608) {
        x.clusterShift = 6;
        x.fatOffset = 128;
    } else if (l <= 67108864) {
        x.clusterShift = 6;
        x.fatOffset = 2048;
    } else {
        x.clusterShift = 8;
        x.fatOffset = 2048;
    }
    const uint32_t s = 1u << x.clusterShift;
    const uint32_t c0 = (l - x.fatOffset) / s;
    const uint32_t f0 = static_cast<uint32_t>((4ull * c0 + SectorDevice::kSectorBytes - 1) / SectorDevice::kSectorBytes);
    x.fatLength = RoundUp(f0, s);
    // The heap starts at the size table's offset, but never before the end of the FAT rounded up to 256.
    const uint32_t heapMin = RoundUp(x.fatOffset + x.fatLength, 256);
    uint32_t heap = heapMin;
    // Volume length in MiB at 2048 sectors of 512 bytes per MiB.
    const uint32_t mib = l >> 11;
    // The thresholds are tested in rising order and the last one met wins, e.g. mib = 40000 passes
    // 32768 but not 65536, so heap = 6144.
    if (mib >= 2048) heap = 1152;
    if (mib >= 4096) heap = 4096;
    if (mib >= 8192) heap = 6144;
    if (mib >= 16384) heap = 10240;
    if (mib >= 32768) heap = 6144;
    if (mib >= 65536) heap = 10240;
    if (mib >= 131072) heap = 6144;
    // The max keeps the heap behind the FAT even where the table value is smaller.
    x.heapOffset = std::max(heap, heapMin);
    x.clusterCount = (l - x.heapOffset) / s;
    x.bitmapBytes = (x.clusterCount + 7) / 8;
    // A cluster holds 512 * s bytes; the division rounds up to whole clusters.
    x.bitmapClusters = (x.bitmapBytes + SectorDevice::kSectorBytes * s - 1) / (SectorDevice::kSectorBytes * s);
    // Cluster 2 onward holds the bitmap, then the up-case table, then the root directory, one
    // contiguous run that BitmapFromFAT relies on.
    x.upCaseCluster = 2 + x.bitmapClusters;
    x.upCaseClusters = (UpCaseTable::kBytes + SectorDevice::kSectorBytes * s - 1) / (SectorDevice::kSectorBytes * s);
    x.rootCluster = x.upCaseCluster + x.upCaseClusters;
    // Clusters 2 to rootCluster are in use, rootCluster - 1 of them; the division truncates, so
    // root cluster 5 of 15621 clusters gives 0.
    x.percentInUse = static_cast<uint32_t>((x.rootCluster - 1) * 100ull / x.clusterCount);
    return x;
}

// Each byte is added to the sum after the sum is rotated right by one bit, wrapping at 32 bits;
// bytes 1, 2 give 1, then 0x80000000 + 2.
uint32_t FileSystem::TableChecksum(const uint8_t* data, uint32_t length)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum = ((sum >> 1) | (sum << 31)) + data[i];
    return sum;
}

// Covers 11 sectors (5632 bytes) but skips bytes 106, 107 (VolumeFlags) and 112 (PercentInUse), so
// those fields can change without the checksum being rebuilt.
uint32_t FileSystem::BootChecksum(const uint8_t* region)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 11 * SectorDevice::kSectorBytes; ++i) {
        if (i == 106 || i == 107 || i == 112) continue;
        sum = ((sum >> 1) | (sum << 31)) + region[i];
    }
    return sum;
}

void FileSystem::SetBootChecksum(uint8_t* region)
{
    const uint32_t checksum = BootChecksum(region);
    // Sector 11 of the region gets the checksum 128 times, little-endian, once per 4 bytes.
    for (uint32_t i = 0; i < SectorDevice::kSectorBytes; i += 4) le::Put32(region + 11 * SectorDevice::kSectorBytes + i, checksum);
}

void FileSystem::SetFATChain(uint8_t* fat, uint32_t start, uint32_t count)
{
    // Each entry points to the next cluster and the chain's last gets FFFFFFFF, e.g. start 3,
    // count 2 sets entry 3 = 4 and entry 4 = FFFFFFFF. Entries at 256 and beyond are not written;
    // FormatExFAT refuses layouts whose root cluster reaches 256.
    for (uint32_t c = start; c < start + count && c < kFATImageBytes / 4; ++c) {
        le::Put32(fat + 4 * c, c + 1 == start + count ? 0xFFFFFFFF : c + 1);
    }
}

void FileSystem::BitmapFromFAT(const uint8_t* fat, uint8_t* bitmap)
{
    // Sets bit c - 2 for each cluster from 2 up to the first zero FAT entry, so it covers only a
    // run of allocated clusters starting at 2. Bits are only ORed in, so the bitmap must start
    // zeroed.
    for (uint32_t c = 2; c < kFATImageBytes / 4 && le::Get32(fat + 4 * c) != 0; ++c) {
        bitmap[(c - 2) / 8] |= static_cast<uint8_t>(1u << ((c - 2) % 8));
    }
}

bool FileSystem::FormatExFAT(uint32_t sl, uint32_t n, const std::string& label, bool verifyOnly)
{
    if (n < 1024) return false;
    // The label is cut to at most 11 UTF-16 units.
    const std::u16string name = gw::classes::Utf8ToUtf16(label).substr(0, 11);
    const ExFATLayout x = ComputeExFATLayout(n, m_mbrOption != 0);
    const uint32_t s = 1u << x.clusterShift;
    const uint64_t volume = static_cast<uint64_t>(sl) + x.partitionOffset;
    const uint64_t heap = volume + x.heapOffset;
    // Every structure cluster must have an entry in the 256-entry FAT image, and a volume with
    // fewer than 16 clusters is refused.
    if (x.clusterCount < 16 || x.rootCluster >= 256) return false;

    uint32_t serial = 0;
    uint32_t signature = 0;
    // Verify-only mode compares against the bytes the earlier format wrote, so the volume serial
    // (boot sector offset 100) and the disk signature (MBR offset 440) are read back, not made
    // anew.
    if (verifyOnly) {
        uint8_t old[SectorDevice::kSectorBytes];
        if (!ReadSector(volume, old)) return false;
        serial = le::Get32(old + 100);
        if (m_mbrOption) {
            if (!ReadSector(sl, old)) return false;
            signature = le::Get32(old + 440);
        }
    } else {
        // The clock time becomes 100-nanosecond ticks plus a fixed offset, and the serial is the
        // low 32 bits ANDed with the high 32 bits.
        const auto t = m_env.now().time_since_epoch();
        const uint64_t fileTime =
            static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t).count() / 100) +
            116444736000000000ull;
        serial = static_cast<uint32_t>(fileTime) & static_cast<uint32_t>(fileTime >> 32);
        if (m_mbrOption) signature = DiskSignature();
    }

    // Boot region: boot sector, 8 extended boot sectors, OEM and reserved sectors, checksum sector.
    std::vector<uint8_t> boot(12 * SectorDevice::kSectorBytes, 0);
    uint8_t* b = boot.data();
    b[0] = 0xEB;
    b[1] = 0x76;
    b[2] = 0x90;
    std::memcpy(b + 3, "EXFAT   ", 8);
    // Boot sector fields in exFAT order: partition offset, volume length, FAT offset and length,
    // heap offset, cluster count, root cluster, serial, revision 1.00, sector shift 9 (512 bytes),
    // cluster shift, one FAT, drive 0x80, percent in use.
    le::Put64(b + 64, volume);
    le::Put64(b + 72, x.volumeLength);
    le::Put32(b + 80, x.fatOffset);
    le::Put32(b + 84, x.fatLength);
    le::Put32(b + 88, x.heapOffset);
    le::Put32(b + 92, x.clusterCount);
    le::Put32(b + 96, x.rootCluster);
    le::Put32(b + 100, serial);
    le::Put16(b + 104, 0x0100);
    b[108] = 9;
    b[109] = static_cast<uint8_t>(x.clusterShift);
    b[110] = 1;
    b[111] = 0x80;
    b[112] = static_cast<uint8_t>(x.percentInUse);
    // PutBootCode is given bytes 120 to 510 of sector 0, ahead of the 55 AA signature.
    PutBootCode(b, 120, 510, "Non-system disk. Press any key to restart.\r\n");
    b[510] = 0x55;
    b[511] = 0xAA;
    // Sectors 1 to 8 are the extended boot sectors and carry only the signature; sectors 9 and 10
    // stay zero.
    for (int i = 1; i <= 8; ++i) {
        b[i * SectorDevice::kSectorBytes + 510] = 0x55;
        b[i * SectorDevice::kSectorBytes + 511] = 0xAA;
    }
    // Runs after every byte of sectors 0 to 10 is set; any later change to those sectors would
    // need the checksum sector rebuilt.
    SetBootChecksum(b);

    // FAT image: head, then the chains of the bitmap, the up-case table and the root directory.
    std::vector<uint8_t> fat(kFATImageBytes, 0);
    // Head entries: entry 0 = F8 FF FF FF, entry 1 = FF FF FF FF.
    std::memset(fat.data(), 0xFF, 8);
    fat[0] = 0xF8;
    SetFATChain(fat.data(), 2, x.bitmapClusters);
    SetFATChain(fat.data(), x.upCaseCluster, x.upCaseClusters);
    SetFATChain(fat.data(), x.rootCluster, 1);
    std::vector<uint8_t> bitmap(SectorDevice::kSectorBytes, 0);
    // One bitmap sector has 4096 bits, more than the 256 clusters the FAT image can mark.
    BitmapFromFAT(fat.data(), bitmap.data());

    // The up-case table is written as 12 sectors, padded with zeros past its own length.
    std::vector<uint8_t> upcase(12 * SectorDevice::kSectorBytes, 0);
    std::memcpy(upcase.data(), UpCaseTable::Bytes(), UpCaseTable::kBytes);

    std::vector<uint8_t> root(SectorDevice::kSectorBytes, 0);
    uint8_t* e = root.data();
    // Volume label entry: 0x83 with a name, 0x03 when the label is empty; byte 1 holds the
    // character count and the UTF-16 characters start at byte 2.
    e[0] = name.empty() ? 0x03 : 0x83;
    e[1] = static_cast<uint8_t>(name.size());
    for (size_t i = 0; i < name.size(); ++i) le::Put16(e + 2 + 2 * i, name[i]);
    e += 32;
    // Allocation bitmap entry: first cluster 2 at byte 20, length in bytes at byte 24.
    e[0] = 0x81;
    le::Put32(e + 20, 2);
    le::Put64(e + 24, x.bitmapBytes);
    e += 32;
    // Up-case table entry: the table checksum at byte 4, the first cluster and the table length.
    e[0] = 0x82;
    le::Put32(e + 4, TableChecksum(UpCaseTable::Bytes(), UpCaseTable::kBytes));
    le::Put32(e + 20, x.upCaseCluster);
    le::Put64(e + 24, UpCaseTable::kBytes);

    // Zero fill from the area's start (the partition offset is not added) over the heap offset and
    // the first 20 clusters: the MBR gap, both boot regions, the FAT and the clusters of the bitmap,
    // the up-case table and the root directory. A structure reaching past it (the bitmap of a very
    // large volume) is cleared too. The sectors written below are left out, so that verify-only mode
    // compares each sector once.
    const uint64_t upcaseAt = heap + static_cast<uint64_t>(x.upCaseCluster - 2) * s;
    const uint64_t rootAt = heap + static_cast<uint64_t>(x.rootCluster - 2) * s;
    // Ranges written below, as first sector and count: both boot regions (24), two FAT sectors,
    // one bitmap sector, 12 up-case sectors, one root sector and, with the MBR option, the
    // 64-sector MBR area.
    std::vector<std::pair<uint64_t, uint64_t>> written{
        {volume, 24}, {volume + x.fatOffset, 2}, {heap, 1}, {upcaseAt, 12}, {rootAt, 1}};
    if (m_mbrOption) written.emplace_back(sl, 64);
    // Sorted by first sector, because the gap walk below only moves forward.
    std::sort(written.begin(), written.end());
    // Capped at the area end. Example: the 1,000,000-sector volume without MBR ends the fill at sl
    // + 256 + 20 * 64 = sl + 1536.
    const uint64_t fillEnd = std::min<uint64_t>(uint64_t{sl} + x.heapOffset + 20ull * s, uint64_t{sl} + n);
    std::vector<std::pair<uint64_t, uint64_t>> zeroed{{sl, fillEnd - sl}};
    // A structure whose clusters reach past the fill end gets its own range, from the later of its
    // start and the fill end.
    for (const auto& [first, count] : {std::pair<uint64_t, uint64_t>{heap, uint64_t{x.bitmapClusters} * s},
                                       {upcaseAt, uint64_t{x.upCaseClusters} * s}, {rootAt, s}})
        if (first + count > fillEnd) zeroed.emplace_back(std::max(first, fillEnd), first + count - std::max(first, fillEnd));
    const bool afterCopy = verifyOnly && m_afterCopy;   // the copy changed the FAT, bitmap and root past their heads
    // After a copy, zero-filled sectors may hold copied data, so none of them is compared.
    if (afterCopy) zeroed.clear();
    for (const auto& [zeroFirst, zeroCount] : zeroed) {
        uint64_t at = zeroFirst;
        const uint64_t end = zeroFirst + zeroCount;
        // Zeros the gap in front of each written range that overlaps, then moves past that range.
        // With the MBR option the fill starts at sl: the MBR area {sl, 64} leaves no gap (at = sl
        // + 64), the boot regions none either (at = sl + 88), and then sectors sl + 88 up to the
        // FAT are zeroed.
        for (const auto& [first, count] : written) {
            if (first + count <= at || first >= end) continue;
            if (first > at && !ZeroSectors(at, first - at, verifyOnly)) return false;
            at = std::max(at, first + count);
        }
        // The tail after the last written range.
        if (end > at && !ZeroSectors(at, end - at, verifyOnly)) return false;
    }
    // A folder copy leaves the up-case table alone, so all 12 sectors are compared in every mode.
    if (!WriteOrVerify(upcase.data(), upcaseAt, 12, verifyOnly)) return false;
    if (afterCopy) {
        // Only the 8 FAT head bytes and the 32-byte label entry are compared after a copy.
        if (!VerifyHead(fat.data(), volume + x.fatOffset, 8) || !VerifyHead(root.data(), rootAt, 32)) return false;
    } else {
        if (!WriteOrVerify(fat.data(), volume + x.fatOffset, 2, verifyOnly)) return false;
        if (!WriteOrVerify(bitmap.data(), heap, 1, verifyOnly)) return false;
        if (!WriteOrVerify(root.data(), rootAt, 1, verifyOnly)) return false;
    }
    if (m_mbrOption) {
        // Partition 1 starts at sector 64 and spans the volume, with type 0x07.
        MBRLayout m;
        m.start = 64;
        m.count = x.volumeLength;
        m.type = 0x07;
        CHSBytes(m.start, m.chsStart);
        CHSBytes(static_cast<uint64_t>(m.start) + m.count - 1, m.chsEnd);
        std::vector<uint8_t> area(64 * SectorDevice::kSectorBytes, 0);
        // The buffer holds the partition sector and zeroed sectors up to the volume start.
        BuildMBRSector(m, signature, "Disk cannot be started. Press any key.\r\n", area.data());
        if (!WriteOrVerify(area.data(), sl, 64, verifyOnly)) return false;
    }
    // The main boot region at the volume start, then the identical backup 12 sectors later; both
    // go last, so a run that fails earlier leaves no new boot sector.
    if (!WriteOrVerify(boot.data(), volume, 12, verifyOnly)) return false;
    return WriteOrVerify(boot.data(), volume + 12, 12, verifyOnly);
}
