#pragma once
// Read-only access to the FAT12/16/32 or exFAT volume of a drive or image by raw sector reads, in
// place of the mounted drive letter the disk and QC stages would read on the first platform: the
// volume label, folder listings and statistics, file contents, used bytes and the free space.
// Every value read from the medium is checked before use; a damaged volume gives an error, never a
// crash or an endless walk. The reader never writes.
#include <cstdint>
#include <string>
#include <vector>

#include "SectorDevice.h"

// Where a volume lies and how its boot sector describes it (sectors relative to the volume start).
struct VolumeLayout {
    enum Kind : uint8_t { kUnknown, kFAT12, kFAT16, kFAT32, kExFAT, kNTFS };

    Kind kind = kUnknown;
    uint64_t volumeStart = 0;      // absolute sector of the boot sector
    uint32_t sectorsPerCluster = 0;
    uint32_t clusterLimit = 0;     // first cluster number past the volume (cluster count + 2)
    uint32_t dataStart = 0;        // FAT: first sector of cluster 2; exFAT: the cluster heap
    uint32_t rootCluster = 0;      // FAT32 and exFAT
    // FAT
    uint32_t reserved = 0;
    uint32_t fatSectors = 0;
    uint32_t fatCount = 0;
    uint32_t rootEntries = 0;      // FAT12/16 fixed root directory
    uint32_t entryBits = 0;        // 12, 16 or 32
    uint32_t fsInfoSector = 0;
    // exFAT
    uint32_t fatOffset = 0;
    uint64_t volumeLength = 0;

    // The file system a boot sector names by its signature texts (OEM name "NTFS" or "EXFAT", or the
    // FAT type text of the BPB), without checking its geometry; kUnknown for any other sector.
    static Kind SignatureKind(const uint8_t* sector);
    // The volume's first sector for an area: sector 0 of the area, or the LBA of its first partition
    // entry when the area starts with a partition table (a sector with the boot signature that is no
    // boot sector itself) whose first entry has boot indicator 0x00 or 0x80.
    static bool FindVolume(SectorDevice& device, uint64_t areaStart, uint64_t& volumeStart, std::string& error);
    // Parses a boot sector (512 bytes). NTFS is recognised by its OEM name only; FAT and exFAT are
    // checked for a usable geometry. False with a reason when the sector describes no known volume.
    bool Parse(const uint8_t* sector, uint64_t start, std::string& error);

    bool IsFAT() const { return kind == kFAT12 || kind == kFAT16 || kind == kFAT32; }
    uint32_t ClusterCount() const { return clusterLimit >= 2 ? clusterLimit - 2 : 0; }
    uint64_t ClusterBytes() const { return static_cast<uint64_t>(sectorsPerCluster) * SectorDevice::kSectorBytes; }
    // Absolute sector of a cluster of the data area.
    uint64_t ClusterSector(uint32_t cluster) const
    {
        return volumeStart + dataStart + static_cast<uint64_t>(cluster - 2) * sectorsPerCluster;
    }
    // Name of the kind as the QC stage reports it ("FAT12", "FAT16", "FAT32", "exFAT", "NTFS", "").
    static const char* KindName(Kind kind);
};

class VolumeReader {
public:
    struct Entry {
        std::string name;            // UTF-8
        std::u16string wide;
        std::string shortName;       // FAT: the 11-byte 8.3 field as stored
        bool directory = false;
        uint16_t attributes = 0;
        uint64_t size = 0;           // bytes (0 for a FAT folder)
        uint64_t validSize = 0;      // exFAT valid data length; FAT: the size
        uint32_t firstCluster = 0;
        uint8_t flags = 0;           // exFAT stream flags (0x01 allocation possible, 0x02 no FAT chain)
    };
    // The volume-label entry of the root directory.
    struct Label {
        enum State : uint8_t { kNone, kEmpty, kPresent };
        State state = kNone;         // no entry; exFAT empty-label entry (0x03); a label
        std::string field;           // FAT: the 11 bytes as stored
        std::u16string text;         // exFAT: the label characters (at most 11)
    };
    // The counters of a folder walk: folders at all levels, files and their total bytes.
    struct FolderSize {
        uint64_t folders = 0;
        uint64_t files = 0;
        uint64_t bytes = 0;
    };
    struct SectorRun {
        uint64_t first = 0;          // absolute sector
        uint64_t count = 0;
        bool operator==(const SectorRun&) const = default;
    };

    // A file opened for reading in order, a piece at a time.
    class File {
    public:
        // Reads up to count bytes; got is 0 at the end. False on a read error or a broken chain.
        bool Read(uint8_t* buffer, size_t count, size_t& got);
        uint64_t Size() const { return m_entry.size; }

    private:
        friend class VolumeReader;
        VolumeReader* m_reader = nullptr;
        Entry m_entry;
        uint64_t m_offset = 0;
        uint32_t m_cluster = 0;       // cluster holding m_offset (when m_offset is inside the file)
        uint64_t m_clusterIndex = 0;
    };

    static constexpr int kMaxDepth = 64;

    // The names of a path; '/' and '\\' separate them, empty names are dropped.
    static std::vector<std::string> SplitPath(const std::string& path);

    explicit VolumeReader(SectorDevice& device) : m_device(device) {}
    // Finds and parses the volume of the area that starts at areaStart. An NTFS volume opens (its kind
    // is known) but offers nothing else here: the NTFS tools read it.
    bool Open(uint64_t areaStart);
    // Parses the boot sector at volumeStart itself.
    bool OpenVolume(uint64_t volumeStart);
    const VolumeLayout& Layout() const { return m_layout; }
    VolumeLayout::Kind Kind() const { return m_layout.kind; }
    const std::string& Error() const { return m_error; }

    bool ReadLabel(Label& label);
    // Entries of one folder ("" or "/" is the root; '/' or '\\' separate names, matched without regard
    // to case as the volume's own file system does), without "." and "..".
    bool List(const std::string& folder, std::vector<Entry>& entries);
    // Every entry below the root, depth first, with paths relative to the root joined by '/'.
    bool ListTree(std::vector<std::pair<std::string, Entry>>& out);
    bool Find(const std::string& path, Entry& entry);
    bool OpenFile(const std::string& path, File& file);
    bool ReadWholeFile(const std::string& path, std::string& bytes);
    // Adds the counters of everything below folder to size (the caller clears them first).
    bool GetFolderSize(const std::string& folder, FolderSize& size);
    // Bytes of the allocated clusters (FAT: non-zero entries of the clusters; exFAT: set bits of the bitmap).
    bool UsedBytes(uint64_t& bytes);
    // Bytes of all clusters of the data area.
    uint64_t TotalBytes() const { return static_cast<uint64_t>(m_layout.ClusterCount()) * m_layout.ClusterBytes(); }
    // Runs of free clusters as absolute sector ranges, in order.
    bool FreeRuns(std::vector<SectorRun>& runs);
    bool FreeBytes(uint64_t& bytes);

private:
    bool Fail(const std::string& text);
    bool NeedFileSystem();
    bool FATByte(uint64_t offset, uint8_t& value);
    bool NextCluster(uint32_t cluster, uint32_t& next);
    bool ReadChain(uint32_t first, uint64_t maxBytes, bool contiguous, std::vector<uint8_t>& out, bool toEnd);
    bool ReadRoot(std::vector<uint8_t>& out);
    bool ReadFolder(const Entry& folder, std::vector<uint8_t>& out);
    bool ParseFolder(const std::vector<uint8_t>& bytes, std::vector<Entry>& entries);
    bool ParseFAT(const std::vector<uint8_t>& bytes, std::vector<Entry>& entries);
    bool ParseExFAT(const std::vector<uint8_t>& bytes, std::vector<Entry>& entries);
    enum class Want { kAny, kFolder, kFile };
    bool Resolve(const std::string& path, Want want, Entry& entry, bool& isRoot);
    bool Walk(const Entry* folder, const std::string& prefix, int depth, std::vector<std::pair<std::string, Entry>>* out,
              FolderSize* size, std::vector<uint32_t>& open);
    std::u16string Upper(const std::u16string& s);
    bool LoadUpCase();
    // Calls visit(first cluster, count) for each run of clusters whose allocation equals used.
    template <typename Visit>
    bool ScanAllocation(Visit visit);
    bool BitmapLocation(uint32_t& first, uint64_t& length);

    SectorDevice& m_device;
    VolumeLayout m_layout;
    std::string m_error;
    // One window of the FAT held in memory.
    std::vector<uint8_t> m_fatWindow;
    uint64_t m_fatWindowFirst = UINT64_MAX;  // byte offset of the window in the FAT
    // exFAT up-case table (empty: the recommended table).
    std::vector<uint16_t> m_upcase;
    bool m_upcaseLoaded = false;
};
