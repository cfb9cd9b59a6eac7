/*
 * Reads FAT12, FAT16, FAT32 and exFAT volumes through a SectorDevice: it finds the volume behind a
 * partition table, parses the boot sector into a VolumeLayout, then resolves paths folder by
 * folder, lists trees, reads files and scans allocation. Open or OpenVolume must succeed before
 * any other call. They reset the shared state: the cached 64 KiB FAT window and the exFAT up-case
 * map, which LoadUpCase fills once. Each method returns false on failure and keeps the reason
 * through Fail. NTFS volumes are recognized but not read.
 */
#include "VolumeReader.h"

#include <algorithm>
#include <cstring>

#include "CopyFunction.h"
#include "HostFolder.h"
#include "LittleEndian.h"
#include "UpCaseTable.h"

namespace {

constexpr uint32_t kSector = SectorDevice::kSectorBytes;
// 32 bytes per entry times 65,536 entries gives 2 MiB, the cap that ReadChain applies to a FAT
// folder's chain.
constexpr uint64_t kFATFolderBytes = 65536ull * 32;       // a FAT folder holds at most 65,536 entries
constexpr uint64_t kExFATFolderBytes = 256ull << 20;      // an exFAT folder is at most 256 MiB
constexpr uint64_t kFATWindow = 64 * 1024;
// One 16-bit value for each of the 65,536 UTF-16 code units: 128 KiB.
constexpr uint64_t kUpCaseMaxBytes = 65536ull * 2;

// Rejects names that would break path splitting or lead back up the tree: empty names, "." and
// "..", and any name holding NUL, '/' or '\'.
bool StoredNameAllowed(const std::u16string& name)
{
    if (name.empty()) return false;
    if (name == u"." || name == u"..") return false;
    for (char16_t c : name) {
        if (c == 0 || c == u'/' || c == u'\\') return false;
    }
    return true;
}

// Builds the display form of an 8.3 entry: base and extension with trailing spaces cut, lowercased
// where byte 12 sets bit 3 (base) or bit 4 (extension), joined by a dot only when an extension
// remains. Example: "README  TXT" with byte 12 = 0x18 gives "readme.txt".
std::u16string ShortName(const uint8_t* e)
{
    auto part = [](const uint8_t* p, size_t n, bool lower) {
        std::u16string s;
        for (size_t i = 0; i < n; ++i) {
            // Each byte becomes the UTF-16 unit of the same value; only A to Z are lowercased.
            char16_t c = p[i];
            if (lower && c >= 'A' && c <= 'Z') c = static_cast<char16_t>(c + 32);
            s.push_back(c);
        }
        while (!s.empty() && s.back() == u' ') s.pop_back();
        return s;
    };
    uint8_t field[11];
    std::memcpy(field, e, 11);
    // A stored first byte of 0x05 stands for 0xE5, which would otherwise mark a deleted entry.
    if (field[0] == 0x05) field[0] = 0xE5;
    std::u16string name = part(field, 8, e[12] & 0x08);
    const std::u16string ext = part(field + 8, 3, e[12] & 0x10);
    if (!ext.empty()) name += u"." + ext;
    return name;
}

}  // namespace

// Splits on both '/' and '\' and drops empty parts, so "/a//b\" gives {"a","b"}, while "" or "/"
// gives nothing, which Resolve takes as the root. The appended "/" flushes the last part.
std::vector<std::string> VolumeReader::SplitPath(const std::string& path)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : path + "/") {
        if (c == '/' || c == '\\') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    return parts;
}

// ---------------------------------------------------------------------------------------------
// VolumeLayout

const char* VolumeLayout::KindName(Kind kind)
{
    switch (kind) {
    case kFAT12: return "FAT12";
    case kFAT16: return "FAT16";
    case kFAT32: return "FAT32";
    case kExFAT: return "exFAT";
    case kNTFS: return "NTFS";
    default: return "";
    }
}

// Reads the area's first sector. When it carries the 0xAA55 mark, has no file-system signature and
// its first partition entry has status 0x00 or 0x80, the volume starts at that entry's starting
// sector (offset 454), counted from areaStart. Otherwise the area itself is the volume.
bool VolumeLayout::FindVolume(SectorDevice& device, uint64_t areaStart, uint64_t& volumeStart, std::string& error)
{
    std::vector<uint8_t> s(kSector);
    if (!device.ReadSectors(s.data(), areaStart, 1)) {
        error = "cannot read the partition table";
        return false;
    }
    uint32_t offset = 0;
    if (le::Get16(s.data() + 510) == 0xAA55 && SignatureKind(s.data()) == kUnknown && (s[446] == 0x00 || s[446] == 0x80))
        offset = le::Get32(s.data() + 454);
    volumeStart = areaStart + offset;
    return true;
}

// Checks the name at offset 3 first, then the FAT type strings at 82 (FAT32) and 54 (FAT16,
// FAT12); Parse still takes the FAT width from the cluster count, not from these strings.
VolumeLayout::Kind VolumeLayout::SignatureKind(const uint8_t* s)
{
    if (std::memcmp(s + 3, "NTFS    ", 8) == 0) return kNTFS;
    if (std::memcmp(s + 3, "EXFAT   ", 8) == 0) return kExFAT;
    if (std::memcmp(s + 82, "FAT32", 5) == 0) return kFAT32;
    if (std::memcmp(s + 54, "FAT16", 5) == 0) return kFAT16;
    if (std::memcmp(s + 54, "FAT12", 5) == 0) return kFAT12;
    return kUnknown;
}

// Fills the layout from a boot sector read at start; offsets such as dataStart and fatOffset count
// sectors from the boot sector. All fields are reset first, so a failed parse keeps nothing from
// an earlier volume. NTFS is accepted by its name alone, before the 0xAA55 check, with no further
// fields.
bool VolumeLayout::Parse(const uint8_t* s, uint64_t start, std::string& error)
{
    *this = VolumeLayout{};
    volumeStart = start;
    if (std::memcmp(s + 3, "NTFS    ", 8) == 0) {
        kind = kNTFS;
        return true;
    }
    if (le::Get16(s + 510) != 0xAA55) {
        error = "no boot sector";
        return false;
    }
    if (std::memcmp(s + 3, "EXFAT   ", 8) == 0) {
        // Byte 109 is the log2 of sectors per cluster; a shift above 16 leaves sectorsPerCluster
        // at 0, which the check below rejects.
        const uint32_t shift = s[109];
        volumeLength = le::Get64(s + 72);
        sectorsPerCluster = shift <= 16 ? 1u << shift : 0;
        fatOffset = le::Get32(s + 80);
        fatSectors = le::Get32(s + 84);
        fatCount = 1;
        dataStart = le::Get32(s + 88);
        const uint32_t clusters = le::Get32(s + 92);
        rootCluster = le::Get32(s + 96);
        // Cluster numbers start at 2, so the limit is count + 2; a count whose sum would overflow
        // gives 0, which the check rejects.
        clusterLimit = clusters <= 0xFFFFFFF5u ? clusters + 2 : 0;
        // Byte 108 must give 512-byte sectors (log2 = 9). The FAT must lie between sector 24 and
        // the data area and hold 4 bytes per cluster number. The clusters must fit in the volume,
        // and the root must be a valid cluster.
        if (s[108] != 9 || sectorsPerCluster == 0 || dataStart >= volumeLength || fatOffset < 24 || clusters < 1 ||
            clusterLimit == 0 || dataStart + (static_cast<uint64_t>(clusters) << shift) > volumeLength ||
            rootCluster < 2 || rootCluster >= clusterLimit || static_cast<uint64_t>(fatOffset) + fatSectors > dataStart ||
            static_cast<uint64_t>(fatSectors) * kSector < static_cast<uint64_t>(clusterLimit) * 4) {
            error = "the exFAT boot sector does not describe a usable volume";
            return false;
        }
        kind = kExFAT;
        return true;
    }
    const uint32_t bytesPerSector = le::Get16(s + 11);
    sectorsPerCluster = s[13];
    reserved = le::Get16(s + 14);
    fatCount = s[16];
    rootEntries = le::Get16(s + 17);
    // A 16-bit field of 0 defers to the 32-bit field at 32 (total sectors) or 36 (FAT size).
    const uint32_t total = le::Get16(s + 19) ? le::Get16(s + 19) : le::Get32(s + 32);
    fatSectors = le::Get16(s + 22) ? le::Get16(s + 22) : le::Get32(s + 36);
    // The FAT12/16 root folder sits between the FATs and the data area; for example 512 entries
    // take 16,384 bytes, which is 32 sectors.
    const uint32_t rootSectors = (rootEntries * 32 + kSector - 1) / kSector;
    const uint64_t meta = static_cast<uint64_t>(reserved) + static_cast<uint64_t>(fatCount) * fatSectors + rootSectors;
    if (bytesPerSector != kSector || sectorsPerCluster == 0 || (sectorsPerCluster & (sectorsPerCluster - 1)) ||
        reserved == 0 || fatCount == 0 || fatSectors == 0 || total <= meta) {
        error = "the boot sector does not describe a FAT volume";
        return false;
    }
    dataStart = static_cast<uint32_t>(meta);
    const uint32_t clusters = static_cast<uint32_t>((total - meta) / sectorsPerCluster);
    // The FAT width follows from the cluster count alone: for example 100,000 sectors minus 600
    // metadata sectors, at 4 sectors per cluster, give 24,850 clusters, so FAT16.
    entryBits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
    // FAT32 keeps its root in a cluster chain, so a fixed root area is rejected.
    if (entryBits == 32 && rootEntries != 0) {
        error = "the boot sector does not describe a FAT volume";
        return false;
    }
    clusterLimit = clusters + 2;
    // The FAT must have an entry for every cluster.
    if ((static_cast<uint64_t>(clusterLimit) * entryBits + 7) / 8 > static_cast<uint64_t>(fatSectors) * kSector) {
        // Cluster numbers that have no FAT entry are cut off: for example one FAT16 sector holds
        // 256 entries, so the limit becomes 256.
        clusterLimit = static_cast<uint32_t>(static_cast<uint64_t>(fatSectors) * kSector * 8 / entryBits);
    }
    rootCluster = entryBits == 32 ? le::Get32(s + 44) : 0;
    fsInfoSector = entryBits == 32 ? le::Get16(s + 48) : 0;
    kind = entryBits == 12 ? kFAT12 : entryBits == 16 ? kFAT16 : kFAT32;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Opening, FAT access and chains

bool VolumeReader::Fail(const std::string& text)
{
    m_error = text;
    return false;
}

// The layout is cleared first, so a failed search leaves no volume open.
bool VolumeReader::Open(uint64_t areaStart)
{
    uint64_t start = 0;
    std::string error;
    m_layout = VolumeLayout{};
    if (!VolumeLayout::FindVolume(m_device, areaStart, start, error)) return Fail(error);
    return OpenVolume(start);
}

// Drops the cached FAT window and up-case map of any earlier volume; the new layout is stored only
// once it parses.
bool VolumeReader::OpenVolume(uint64_t start)
{
    m_error.clear();
    m_layout = VolumeLayout{};
    m_fatWindow.clear();
    // UINT64_MAX matches no window start, so the next FATByte call reads from the device.
    m_fatWindowFirst = UINT64_MAX;
    m_upcase.clear();
    m_upcaseLoaded = false;
    std::string error;
    std::vector<uint8_t> s(kSector);
    if (!m_device.ReadSectors(s.data(), start, 1)) return Fail("cannot read the boot sector");
    VolumeLayout layout;
    if (!layout.Parse(s.data(), start, error)) return Fail(error);
    m_layout = layout;
    return true;
}

// Gate for the calls that walk folders: true only for FAT and exFAT; otherwise the reason is
// stored.
bool VolumeReader::NeedFileSystem()
{
    if (m_layout.IsFAT() || m_layout.kind == VolumeLayout::kExFAT) return true;
    return Fail(m_layout.kind == VolumeLayout::kNTFS ? "an NTFS volume is read through the NTFS tools"
                                                      : "no volume is open");
}

// Returns one FAT byte through a cached 64 KiB window aligned to 64 KiB: for example offset 70,000
// loads the window at 65,536 and returns its byte 4,464. The last window is shortened to the end
// of the FAT.
bool VolumeReader::FATByte(uint64_t offset, uint8_t& value)
{
    const uint64_t fatBytes = static_cast<uint64_t>(m_layout.fatSectors) * kSector;
    if (offset >= fatBytes) return Fail("cluster outside the FAT");
    const uint64_t first = offset / kFATWindow * kFATWindow;
    if (first != m_fatWindowFirst) {
        const uint64_t bytes = std::min(kFATWindow, fatBytes - first);
        m_fatWindow.resize(static_cast<size_t>(bytes));
        // The FAT starts after the reserved sectors on FAT volumes and at fatOffset on exFAT; only
        // the first FAT is read.
        const uint64_t fatStart = m_layout.volumeStart + (m_layout.IsFAT() ? m_layout.reserved : m_layout.fatOffset);
        // Invalidated before the read, so a failed read leaves no window marked as loaded with
        // partial data.
        m_fatWindowFirst = UINT64_MAX;
        if (!m_device.ReadMany(m_fatWindow.data(), fatStart + first / kSector, bytes / kSector)) {
            return Fail("cannot read the FAT");
        }
        m_fatWindowFirst = first;
    }
    value = m_fatWindow[static_cast<size_t>(offset - first)];
    return true;
}

// The raw FAT entry of a cluster (2 <= cluster < clusterLimit).
bool VolumeReader::NextCluster(uint32_t cluster, uint32_t& next)
{
    const uint32_t bits = m_layout.IsFAT() ? m_layout.entryBits : 32;
    // FAT12 entries take 1.5 bytes each: cluster 5 starts at byte 7, cluster 6 at byte 9.
    const uint64_t at = bits == 12 ? cluster + cluster / 2 : static_cast<uint64_t>(cluster) * bits / 8;
    uint8_t b[4] = {0, 0, 0, 0};
    // At least two bytes are read, because a 12-bit entry spans a byte boundary; 32-bit entries
    // read four.
    for (uint32_t i = 0; i < std::max(2u, bits / 8); ++i) {
        if (!FATByte(at + i, b[i])) return false;
    }
    const uint32_t v = le::Get32(b);
    // An odd FAT12 cluster takes the upper 12 bits of its two bytes and an even one the lower 12.
    // FAT32 drops the top 4 bits; exFAT keeps all 32.
    if (bits == 12) next = (cluster & 1) ? (v & 0xFFFF) >> 4 : v & 0xFFF;
    else if (bits == 16) next = v & 0xFFFF;
    else if (m_layout.IsFAT()) next = v & 0x0FFFFFFF;
    else next = v;
    return true;
}

namespace {
// End marks (and the bad-cluster mark, which ends no valid chain either) start at these values.
uint32_t EndMark(const VolumeLayout& l)
{
    return !l.IsFAT() ? 0xFFFFFFF7u : l.entryBits == 12 ? 0xFF7u : l.entryBits == 16 ? 0xFFF7u : 0x0FFFFFF7u;
}
}  // namespace

// Reads a chain of clusters: byteCount bytes (whole clusters) when given, otherwise the whole chain
// up to its end mark, at most maxBytes.
bool VolumeReader::ReadChain(uint32_t first, uint64_t maxBytes, bool contiguous, std::vector<uint8_t>& out, bool toEnd)
{
    out.clear();
    const uint64_t clusterBytes = m_layout.ClusterBytes();
    // Without toEnd, wanted is the number of clusters that cover maxBytes, for example 2 for 5,000
    // bytes at 4,096-byte clusters. With toEnd, the links are followed to an end mark, failing
    // once the output would pass maxBytes.
    const uint64_t wanted = toEnd ? UINT64_MAX : (maxBytes + clusterBytes - 1) / clusterBytes;
    uint32_t c = first;
    for (uint64_t n = 0; n < wanted; ++n) {
        if (c < 2 || c >= m_layout.clusterLimit) {
            return Fail("cluster " + std::to_string(c) + " lies outside the volume");
        }
        // A chain longer than the volume's cluster count must revisit a cluster, which is how
        // loops are caught without a visited set.
        if (n >= m_layout.ClusterCount()) return Fail("a cluster chain loops");
        if (toEnd && out.size() + clusterBytes > maxBytes) return Fail("a folder is larger than its file system allows");
        const size_t at = out.size();
        out.resize(at + static_cast<size_t>(clusterBytes));
        if (!m_device.ReadMany(out.data() + at, m_layout.ClusterSector(c), m_layout.sectorsPerCluster)) {
            return Fail("cannot read cluster " + std::to_string(c));
        }
        if (n + 1 == wanted) break;
        // A contiguous (no-FAT-chain) extent occupies consecutive clusters, so the FAT is not
        // consulted.
        if (contiguous) {
            ++c;
            continue;
        }
        uint32_t next = 0;
        if (!NextCluster(c, next)) return false;
        // An end mark stops only a toEnd walk; a counted read relies on its count and on the range
        // check at the top of the loop.
        if (next >= EndMark(m_layout) && toEnd) break;
        c = next;
    }
    return true;
}

bool VolumeReader::ReadRoot(std::vector<uint8_t>& out)
{
    if (!NeedFileSystem()) return false;
    // FAT12/16 roots are a fixed area after the FATs, read whole and trimmed to rootEntries × 32
    // bytes; FAT32 and exFAT roots are chains read to their end mark.
    if (m_layout.kind == VolumeLayout::kFAT12 || m_layout.kind == VolumeLayout::kFAT16) {
        const uint32_t sectors = (m_layout.rootEntries * 32 + kSector - 1) / kSector;
        out.resize(static_cast<size_t>(sectors) * kSector);
        const uint64_t at = m_layout.volumeStart + m_layout.reserved + static_cast<uint64_t>(m_layout.fatCount) * m_layout.fatSectors;
        if (!m_device.ReadMany(out.data(), at, sectors)) return Fail("cannot read the root directory");
        out.resize(static_cast<size_t>(m_layout.rootEntries) * 32);
        return true;
    }
    const uint64_t limit = m_layout.IsFAT() ? kFATFolderBytes : kExFATFolderBytes;
    return ReadChain(m_layout.rootCluster, limit, false, out, true);
}

bool VolumeReader::ReadFolder(const Entry& folder, std::vector<uint8_t>& out)
{
    if (m_layout.IsFAT()) {
        if (folder.firstCluster == 0) return Fail("folder " + folder.name + " has no cluster");
        // A FAT folder entry carries size 0, so its chain is read to the end mark under the 2 MiB
        // cap.
        return ReadChain(folder.firstCluster, kFATFolderBytes, false, out, true);
    }
    if (folder.size > kExFATFolderBytes) return Fail("folder " + folder.name + " is larger than exFAT allows");
    if (folder.size == 0) {
        out.clear();
        return true;
    }
    // exFAT folders carry a size and are read as that many bytes, in whole clusters; flag bit 1
    // (no FAT chain) makes the clusters consecutive.
    return ReadChain(folder.firstCluster, folder.size, folder.flags & 0x02, out, false);
}

// ---------------------------------------------------------------------------------------------
// Folder entries

bool VolumeReader::ParseFolder(const std::vector<uint8_t>& bytes, std::vector<Entry>& entries)
{
    entries.clear();
    return m_layout.IsFAT() ? ParseFAT(bytes, entries) : ParseExFAT(bytes, entries);
}

bool VolumeReader::ParseFAT(const std::vector<uint8_t>& bytes, std::vector<Entry>& entries)
{
    // Positions of the 13 UTF-16 characters in a long-name entry: 5 at bytes 1-10, 6 at 14-25, 2
    // at 28-31.
    static const int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::u16string longName;
    uint32_t expect = 0;  // ordinal of the next long-name entry; 0 when no name is being collected
    uint8_t checksum = 0;
    bool complete = false;
    for (size_t i = 0; i + 32 <= bytes.size(); i += 32) {
        const uint8_t* e = bytes.data() + i;
        // A first byte of 0 ends the folder; entries after it are not looked at.
        if (e[0] == 0x00) break;
        // A deleted entry discards any long name being collected.
        if (e[0] == 0xE5) {
            expect = 0;
            complete = false;
            continue;
        }
        const uint8_t attributes = e[11];
        // Attribute 0x0F marks a long-name part; the top two attribute bits are ignored.
        if ((attributes & 0x3F) == 0x0F) {
            const uint32_t ordinal = e[0] & 0x1F;
            complete = false;
            if (e[0] & 0x40) {
                // The last part of a long name comes first; ordinals count down to 1.
                expect = ordinal <= 20 ? ordinal : 0;
                checksum = e[13];
                longName.assign(static_cast<size_t>(expect) * 13, u'\0');
            } else if (ordinal != expect || e[13] != checksum) {
                expect = 0;
            }
            if (expect == 0) continue;
            for (int k = 0; k < 13; ++k) longName[(ordinal - 1) * 13 + k] = static_cast<char16_t>(le::Get16(e + kOffsets[k]));
            --expect;
            // The name is complete only after part 1 arrives; for example a 3-part name arrives as
            // 0x43, 2, 1 and fills characters 26-38, 13-25, then 0-12.
            complete = expect == 0;
            continue;
        }
        // The long name is kept only when all its parts arrived and their checksum matches the
        // short entry that follows; otherwise the 8.3 name is shown.
        const bool longValid = complete && CopyFunction::ShortNameChecksum(e) == checksum;
        complete = false;
        expect = 0;
        if (attributes & 0x08) continue;  // the volume label
        if (e[0] == '.') continue;        // "." and ".."
        Entry entry;
        entry.shortName.assign(reinterpret_cast<const char*>(e), 11);
        if (longValid) {
            // A name that fills its last part exactly has no NUL; find then returns npos and the
            // whole buffer is kept.
            const size_t end = longName.find(u'\0');
            entry.wide = longName.substr(0, end);
        }
        if (entry.wide.empty()) entry.wide = ShortName(e);
        if (!StoredNameAllowed(entry.wide)) return Fail("a folder holds an entry with a name the file system does not allow");
        entry.name = gw::classes::Utf16ToUtf8(entry.wide);
        entry.attributes = attributes;
        entry.directory = attributes & 0x10;
        // The high 16 bits of the first cluster (offset 20) count only on FAT32; on FAT12/16 those
        // bytes are ignored.
        entry.firstCluster = le::Get16(e + 26) | (m_layout.entryBits == 32 ? static_cast<uint32_t>(le::Get16(e + 20)) << 16 : 0);
        // Folders report size 0; their length comes from their chain.
        entry.size = entry.directory ? 0 : le::Get32(e + 28);
        // FAT has no separate valid length, so all of a file's bytes count as valid.
        entry.validSize = entry.size;
        entries.push_back(std::move(entry));
    }
    return true;
}

// Reads only file entry sets (type 0x85). Each set is checked for its length, the checksum over
// all its entries, a stream entry (0xC0) and enough name entries (0xC1), then the hash of its
// up-cased name; any failure rejects the whole folder. Example: a 20-character name needs 2 name
// entries, so the set needs at least 3 secondaries.
bool VolumeReader::ParseExFAT(const std::vector<uint8_t>& bytes, std::vector<Entry>& entries)
{
    for (size_t i = 0; i + 32 <= bytes.size(); i += 32) {
        const uint8_t* e = bytes.data() + i;
        if (e[0] == 0x00) break;
        if (e[0] != 0x85) continue;  // free entries, the bitmap, up-case table, label and others
        const uint32_t secondaries = e[1];
        if (secondaries < 2 || secondaries > 18) return Fail("a file entry set has a bad length");
        if (i + 32ull * (secondaries + 1) > bytes.size()) return Fail("a file entry set runs past its folder");
        if (CopyFunction::EntrySetChecksum(e, secondaries + 1) != le::Get16(e + 2)) {
            return Fail("a file entry set has a bad checksum");
        }
        const uint8_t* stream = e + 32;
        const uint32_t nameLength = stream[3];
        const uint32_t nameEntries = (nameLength + 14) / 15;
        if (stream[0] != 0xC0 || nameLength == 0 || nameEntries > secondaries - 1) {
            return Fail("a file entry set lacks its stream or name entries");
        }
        Entry entry;
        for (uint32_t j = 0; j < nameEntries; ++j) {
            const uint8_t* n = e + 32 * (2 + j);
            if (n[0] != 0xC1) return Fail("a file entry set lacks its name entries");
            for (int k = 0; k < 15; ++k) entry.wide.push_back(static_cast<char16_t>(le::Get16(n + 2 + 2 * k)));
        }
        // Name entries hold 15 characters each; the name is cut to its stored length.
        entry.wide.resize(nameLength);
        if (!StoredNameAllowed(entry.wide)) return Fail("a folder holds an entry with a name the file system does not allow");
        // The hash is taken over the up-cased name, so the volume's up-case table must be loaded
        // first.
        if (!LoadUpCase()) return false;
        if (CopyFunction::NameHashOfUpper(Upper(entry.wide)) != le::Get16(stream + 4)) {
            return Fail("a file entry set has a bad name hash");
        }
        entry.name = gw::classes::Utf16ToUtf8(entry.wide);
        entry.attributes = le::Get16(e + 4);
        entry.directory = entry.attributes & 0x10;
        entry.flags = stream[1];
        entry.validSize = le::Get64(stream + 8);
        entry.firstCluster = le::Get32(stream + 20);
        entry.size = le::Get64(stream + 24);
        if (entry.validSize > entry.size) return Fail("a file's valid length exceeds its length: " + entry.name);
        entries.push_back(std::move(entry));
        // Skips the set's secondary entries; the loop step then moves past the primary entry.
        i += 32ull * secondaries;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// exFAT up-case table

bool VolumeReader::LoadUpCase()
{
    // Loads the volume's up-case table once per opened volume. The recommended table is recognized
    // by its length and checksum and is not loaded, so Upper falls back to UpCaseTable. Any other
    // table is checked and expanded into a full 65,536-entry map. A root with no up-case entry
    // also leaves the map empty.
    if (m_upcaseLoaded) return true;
    std::vector<uint8_t> root;
    if (!ReadRoot(root)) return false;
    for (size_t i = 0; i + 32 <= root.size() && root[i] != 0; i += 32) {
        const uint8_t* e = root.data() + i;
        if (e[0] != 0x82) continue;
        const uint32_t checksum = le::Get32(e + 4);
        const uint64_t length = le::Get64(e + 24);
        if (length == UpCaseTable::kBytes && checksum == UpCaseTable::kChecksum) break;  // the recommended table
        if (length == 0 || length > kUpCaseMaxBytes || (length & 1)) return Fail("the up-case table has a bad length");
        std::vector<uint8_t> table;
        if (!ReadChain(le::Get32(e + 20), length, false, table, false)) return false;
        uint32_t sum = 0;
        // The exFAT table checksum: rotate the 32-bit sum right by one, then add the next byte.
        for (uint64_t k = 0; k < length; ++k) sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + table[k];
        if (sum != checksum) return Fail("the up-case table has a bad checksum");
        m_upcase.resize(65536);
        // Characters past the end of the table, and those a run skips, map to themselves.
        for (uint32_t c = 0; c < 65536; ++c) m_upcase[c] = static_cast<uint16_t>(c);
        uint32_t at = 0;
        for (uint64_t k = 0; k + 1 < length && at < 65536; k += 2) {
            const uint16_t v = le::Get16(table.data() + k);
            // 0xFFFF followed by a count N is a compressed run: the next N positions keep their
            // own value; for example at 0x61, FFFF 001A skips 26 positions to 0x7B. When no count
            // follows, 0xFFFF is stored as an ordinary value.
            if (v == 0xFFFF && k + 3 < length) {  // a run of characters that map to themselves
                at += le::Get16(table.data() + k + 2);
                k += 2;
            } else {
                m_upcase[at++] = v;
            }
        }
        break;
    }
    // Set even when no up-case entry was found, so the root is not scanned again.
    m_upcaseLoaded = true;
    return true;
}

std::u16string VolumeReader::Upper(const std::u16string& s)
{
    // Without a loaded map (the recommended table, or a FAT volume) the built-in table does the
    // mapping.
    if (m_upcase.empty()) return UpCaseTable::ToUpper(s);
    std::u16string out(s);
    for (auto& c : out) c = static_cast<char16_t>(m_upcase[c]);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Paths, listings and statistics

bool VolumeReader::Resolve(const std::string& path, Want want, Entry& entry, bool& isRoot)
{
    // Walks the path one part at a time from the root, matching names case-insensitively through
    // Upper; a folder is read only when a further part follows. An empty path sets isRoot and
    // fails only when a file is wanted. On success, entry holds the last part's entry.
    if (!NeedFileSystem()) return false;
    const auto parts = SplitPath(path);
    isRoot = parts.empty();
    if (isRoot) return want == Want::kFile ? Fail("the root is not a file") : true;
    if (parts.size() > static_cast<size_t>(kMaxDepth)) return Fail("path nested too deep: " + path);
    // Loaded before the first comparison, so stored names and searched names are up-cased by the
    // same table.
    if (m_layout.kind == VolumeLayout::kExFAT && !LoadUpCase()) return false;
    std::vector<uint8_t> bytes;
    if (!ReadRoot(bytes)) return false;
    std::vector<Entry> entries;
    for (size_t p = 0; p < parts.size(); ++p) {
        if (!ParseFolder(bytes, entries)) return false;
        const std::u16string name = Upper(gw::classes::Utf8ToUtf16(parts[p]));
        // The first match wins when two entries up-case alike.
        auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return Upper(e.wide) == name; });
        if (it == entries.end()) return Fail("no such file or folder: " + path);
        entry = *it;
        const bool last = p + 1 == parts.size();
        // Every part but the last must be a folder; the last must be one too when a folder is
        // wanted.
        if ((!last || want == Want::kFolder) && !entry.directory) return Fail("not a folder: " + path);
        if (!last && !ReadFolder(entry, bytes)) return false;
    }
    if (want == Want::kFile && entry.directory) return Fail("not a file: " + path);
    return true;
}

bool VolumeReader::Find(const std::string& path, Entry& entry)
{
    bool isRoot = false;
    if (!Resolve(path, Want::kAny, entry, isRoot)) return false;
    return isRoot ? Fail("the root has no entry") : true;
}

bool VolumeReader::List(const std::string& folder, std::vector<Entry>& entries)
{
    Entry entry;
    bool isRoot = false;
    if (!Resolve(folder, Want::kFolder, entry, isRoot)) return false;
    std::vector<uint8_t> bytes;
    // The root is read afresh, since Resolve gives no entry for it.
    if (!(isRoot ? ReadRoot(bytes) : ReadFolder(entry, bytes))) return false;
    return ParseFolder(bytes, entries);
}

bool VolumeReader::Walk(const Entry* folder, const std::string& prefix, int depth,
                        std::vector<std::pair<std::string, Entry>>* out, FolderSize* size, std::vector<uint32_t>& seen)
{
    // Depth-first: each entry is added with its slash-joined path before its own contents, so a
    // folder precedes what it holds. out and size are each optional; seen carries the first
    // clusters of folders already entered.
    std::vector<uint8_t> bytes;
    if (!(folder ? ReadFolder(*folder, bytes) : ReadRoot(bytes))) return false;
    std::vector<Entry> entries;
    if (!ParseFolder(bytes, entries)) return false;
    // Frees the folder's bytes before recursing, so each level keeps only its parsed entries.
    bytes = {};
    for (const auto& e : entries) {
        const std::string path = prefix + e.name;
        if (out) out->emplace_back(path, e);
        if (!e.directory) {
            if (size) {
                ++size->files;
                size->bytes += e.size;
            }
            continue;
        }
        if (size) ++size->folders;
        // Depth counts from where the walk starts, so the limit applies below the folder given,
        // not below the volume root.
        if (depth + 1 >= kMaxDepth) return Fail("folders nested too deep: " + path);
        // A folder reached twice (a loop, or two entries sharing a folder's clusters) would make the
        // walk endless or exponential.
        if (e.firstCluster != 0) {
            if (std::find(seen.begin(), seen.end(), e.firstCluster) != seen.end()) {
                return Fail("folder " + path + " shares its clusters with another folder");
            }
            seen.push_back(e.firstCluster);
        }
        if (!Walk(&e, path + "/", depth + 1, out, size, seen)) return false;
    }
    return true;
}

bool VolumeReader::ListTree(std::vector<std::pair<std::string, Entry>>& out)
{
    out.clear();
    if (!NeedFileSystem()) return false;
    // The root's cluster is seeded so that an entry pointing back at it counts as shared; on
    // FAT12/16 this is 0, which the check skips.
    std::vector<uint32_t> seen{m_layout.rootCluster};
    return Walk(nullptr, "", 0, &out, nullptr, seen);
}

bool VolumeReader::GetFolderSize(const std::string& folder, FolderSize& size)
{
    Entry entry;
    bool isRoot = false;
    if (!Resolve(folder, Want::kFolder, entry, isRoot)) return false;
    std::vector<uint32_t> seen{m_layout.rootCluster};
    // The starting folder is seeded as well, so a subfolder leading back to it is caught.
    if (!isRoot) seen.push_back(entry.firstCluster);
    FolderSize counted;
    if (!Walk(isRoot ? nullptr : &entry, "", 0, nullptr, &counted, seen)) return false;
    // Counts are added to size rather than replacing it, so calls can total several folders; a
    // failed walk adds nothing.
    size.folders += counted.folders;
    size.files += counted.files;
    size.bytes += counted.bytes;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Files

bool VolumeReader::OpenFile(const std::string& path, File& file)
{
    Entry entry;
    bool isRoot = false;
    if (!Resolve(path, Want::kFile, entry, isRoot)) return false;
    // Checks the extent before any read: a nonempty file must start at a valid cluster and need no
    // more clusters than the volume has, and a contiguous exFAT file must also end inside the
    // volume. For example 10,000 bytes at 4,096-byte clusters need 3 clusters. An empty exFAT file
    // skips these checks.
    if (m_layout.IsFAT() || entry.size > 0) {
        const uint64_t clusters = (entry.size + m_layout.ClusterBytes() - 1) / m_layout.ClusterBytes();
        if (entry.size > 0 && (entry.firstCluster < 2 || entry.firstCluster >= m_layout.clusterLimit)) {
            return Fail("file " + path + " starts outside the volume");
        }
        if (clusters > m_layout.ClusterCount()) return Fail("file " + path + " is larger than the volume");
        if ((entry.flags & 0x02) && entry.firstCluster + clusters > m_layout.clusterLimit) {
            return Fail("file " + path + " runs past the end of the volume");
        }
    }
    file = File{};
    file.m_reader = this;
    file.m_entry = entry;
    file.m_cluster = entry.firstCluster;
    return true;
}

bool VolumeReader::File::Read(uint8_t* buffer, size_t count, size_t& got)
{
    // Reads up to count bytes from the current offset and stops at the end of the file; true with
    // got 0 means end of file. The offset and current cluster persist between calls, so sequential
    // reads only follow the chain forward.
    got = 0;
    if (!m_reader) return false;  // never opened
    VolumeReader& r = *m_reader;
    const VolumeLayout& l = r.m_layout;
    const uint64_t clusterBytes = l.ClusterBytes();
    std::vector<uint8_t> sectors;
    while (got < count && m_offset < m_entry.size) {
        // Step to the cluster that holds m_offset.
        const uint64_t index = m_offset / clusterBytes;
        while (m_clusterIndex < index) {
            if (m_entry.flags & 0x02) {
                ++m_cluster;
            } else {
                uint32_t next = 0;
                if (!r.NextCluster(m_cluster, next)) return false;
                m_cluster = next;
            }
            ++m_clusterIndex;
        }
        // Checked on every pass, since a chain link can point outside the volume or be an end
        // mark.
        if (m_cluster < 2 || m_cluster >= l.clusterLimit) {
            return r.Fail("file " + m_entry.name + " has a broken cluster chain");
        }
        const uint64_t inCluster = m_offset % clusterBytes;
        // Each pass reads at most to the end of the request, of the cluster and of the file: for
        // example offset 4,000 in a 4,096-byte cluster with 1,000 bytes asked gives 96 bytes, and
        // the next pass starts the next cluster.
        const uint64_t part = std::min({static_cast<uint64_t>(count - got), clusterBytes - inCluster, m_entry.size - m_offset});
        const uint64_t firstSector = inCluster / kSector;
        // Only the sectors covering the piece are read: bytes 4,000-4,095 of a cluster lie in its
        // sector 7 alone.
        const uint64_t lastSector = (inCluster + part - 1) / kSector;
        sectors.resize(static_cast<size_t>(lastSector - firstSector + 1) * kSector);
        if (!r.m_device.ReadMany(sectors.data(), l.ClusterSector(m_cluster) + firstSector, lastSector - firstSector + 1)) {
            return r.Fail("cannot read cluster " + std::to_string(m_cluster) + " of " + m_entry.name);
        }
        std::memcpy(buffer + got, sectors.data() + (inCluster - firstSector * kSector), static_cast<size_t>(part));
        // Bytes past the valid data length read as zero.
        if (m_offset + part > m_entry.validSize) {
            // Example: validSize 1,000 with a 200-byte piece at offset 900 zeroes the piece's last
            // 100 bytes.
            const uint64_t from = std::max(m_offset, m_entry.validSize) - m_offset;
            std::memset(buffer + got + from, 0, static_cast<size_t>(part - from));
        }
        got += static_cast<size_t>(part);
        m_offset += part;
    }
    return true;
}

// Reads in 64 KiB pieces until a read yields nothing; on failure, bytes holds what was read so
// far.
bool VolumeReader::ReadWholeFile(const std::string& path, std::string& bytes)
{
    File file;
    if (!OpenFile(path, file)) return false;
    bytes.clear();
    std::vector<uint8_t> piece(1 << 16);
    for (;;) {
        size_t got = 0;
        if (!file.Read(piece.data(), piece.size(), got)) return false;
        if (got == 0) return true;
        bytes.append(reinterpret_cast<const char*>(piece.data()), got);
    }
}

// ---------------------------------------------------------------------------------------------
// Label, allocation

bool VolumeReader::ReadLabel(Label& label)
{
    // Scans the root for the label. On FAT, the first entry with the volume-label bit that is
    // neither deleted nor a long-name part gives the raw 11-byte field. On exFAT, entry 0x83 gives
    // up to 11 UTF-16 characters; a cleared label entry (0x03) only marks the label as empty, and
    // the scan goes on.
    label = Label{};
    std::vector<uint8_t> root;
    if (!ReadRoot(root)) return false;
    for (size_t i = 0; i + 32 <= root.size(); i += 32) {
        const uint8_t* e = root.data() + i;
        if (e[0] == 0x00) break;
        if (m_layout.IsFAT()) {
            if (e[0] == 0xE5 || (e[11] & 0x3F) == 0x0F || !(e[11] & 0x08)) continue;
            label.state = Label::kPresent;
            label.field.assign(reinterpret_cast<const char*>(e), 11);
            return true;
        }
        if (e[0] == 0x83) {
            if (e[1] > 11) return Fail("the volume label is longer than 11 characters");
            label.text.clear();
            for (uint32_t k = 0; k < e[1]; ++k) label.text.push_back(static_cast<char16_t>(le::Get16(e + 2 + 2 * k)));
            label.state = label.text.empty() ? Label::kEmpty : Label::kPresent;
            return true;
        }
        if (e[0] == 0x03) label.state = Label::kEmpty;
    }
    return true;
}

bool VolumeReader::BitmapLocation(uint32_t& first, uint64_t& length)
{
    std::vector<uint8_t> root;
    if (!ReadRoot(root)) return false;
    for (size_t i = 0; i + 32 <= root.size() && root[i] != 0; i += 32) {
        const uint8_t* e = root.data() + i;
        // Type 0x81 is the allocation bitmap; flag bit 0 clear selects the first bitmap.
        if (e[0] == 0x81 && !(e[1] & 0x01)) {
            first = le::Get32(e + 20);
            length = le::Get64(e + 24);
            // One bit per cluster: for example 10,000 clusters need 1,250 bytes.
            if (length < (m_layout.ClusterCount() + 7ull) / 8) return Fail("the allocation bitmap is too short");
            return true;
        }
    }
    return Fail("the volume has no allocation bitmap");
}

template <typename Visit>
bool VolumeReader::ScanAllocation(Visit visit)
{
    // Visits the clusters from 2 upward as runs of equal state, calling visit(first, count, used).
    // On FAT a cluster is used when its entry is nonzero; on exFAT the allocation bitmap decides.
    // Example: with limit 10, clusters 2-4 used and 5-9 free give (2, 3, true), then (5, 5,
    // false).
    if (!NeedFileSystem()) return false;
    const uint32_t limit = m_layout.clusterLimit;
    uint32_t runFirst = 2;
    bool runUsed = false;
    auto step = [&](uint32_t c, bool used) {
        // Cluster 2 only sets the state of the first run.
        if (c == 2) {
            runUsed = used;
        } else if (used != runUsed) {
            visit(runFirst, c - runFirst, runUsed);
            runFirst = c;
            runUsed = used;
        }
    };
    if (m_layout.IsFAT()) {
        for (uint32_t c = 2; c < limit; ++c) {
            uint32_t value = 0;
            if (!NextCluster(c, value)) return false;
            step(c, value != 0);
        }
    } else {
        uint32_t cluster = 0;
        uint64_t length = 0;
        if (!BitmapLocation(cluster, length)) return false;
        // The bitmap is read a piece at a time along its chain.
        std::vector<uint8_t> piece;
        uint32_t c = 2;
        // The bitmap's chain is followed with the same loop guard as ReadChain; each cluster's
        // sectors are read at most kMaxRun at a time.
        for (uint64_t n = 0; c < limit; ++n) {
            if (cluster < 2 || cluster >= limit) return Fail("the allocation bitmap lies outside the volume");
            if (n >= m_layout.ClusterCount()) return Fail("the allocation bitmap's chain loops");
            for (uint32_t s = 0; s < m_layout.sectorsPerCluster && c < limit; s += SectorDevice::kMaxRun) {
                const uint32_t count = std::min(SectorDevice::kMaxRun, m_layout.sectorsPerCluster - s);
                piece.resize(static_cast<size_t>(count) * kSector);
                if (!m_device.ReadSectors(piece.data(), m_layout.ClusterSector(cluster) + s, count)) {
                    return Fail("cannot read the allocation bitmap");
                }
                // Bit 0 of the first byte is cluster 2; reading stops once every cluster has its
                // bit, and the rest of the bitmap is ignored.
                for (size_t bit = 0; bit < piece.size() * 8 && c < limit; ++bit, ++c) {
                    step(c, piece[bit / 8] & (1u << (bit % 8)));
                }
            }
            if (c >= limit) break;
            uint32_t next = 0;
            if (!NextCluster(cluster, next)) return false;
            if (next >= EndMark(m_layout)) return Fail("the allocation bitmap is shorter than the volume");
            cluster = next;
        }
    }
    // Emits the run still open at the end; a volume with no clusters emits nothing.
    if (limit > 2) visit(runFirst, limit - runFirst, runUsed);
    return true;
}

bool VolumeReader::UsedBytes(uint64_t& bytes)
{
    uint64_t clusters = 0;
    if (!ScanAllocation([&](uint32_t, uint32_t count, bool used) { clusters += used ? count : 0; })) return false;
    bytes = clusters * m_layout.ClusterBytes();
    return true;
}

bool VolumeReader::FreeRuns(std::vector<SectorRun>& runs)
{
    runs.clear();
    return ScanAllocation([&](uint32_t first, uint32_t count, bool used) {
        // Free runs are turned into sector ranges on the device.
        if (!used) runs.push_back({m_layout.ClusterSector(first), static_cast<uint64_t>(count) * m_layout.sectorsPerCluster});
    });
}

bool VolumeReader::FreeBytes(uint64_t& bytes)
{
    uint64_t clusters = 0;
    if (!ScanAllocation([&](uint32_t, uint32_t count, bool used) { clusters += used ? 0 : count; })) return false;
    bytes = clusters * m_layout.ClusterBytes();
    return true;
}
