#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "HostFolder.h"
#include "SectorDevice.h"
#include "UFDFunction.h"

class DirectoryWriter;
class FileReadAhead;

// Copies a host folder tree into a freshly formatted FAT12/16/32 or exFAT volume by raw sector I/O.
class CopyFunction {
public:
    enum Result : uint8_t {
        kCopied = 0,
        kNoVolume,        // no boot sector, or one this copier does not know
        kFolderMissing,   // the folder cannot be listed
        kUnreadable,      // a host item cannot be examined or read
        kFileTooLarge,    // a file of 4 GiB or more on FAT
        kVolumeFull,      // the content does not fit the free clusters
        kRootFull,        // the fixed FAT12/16 root directory has no room left
        kBadName,         // a name the volume cannot hold
        kIOError,         // a sector read or write failed
    };

    // Copies onto a drive through its own UFDFunction and the drive's handles; areaStart is the first
    // sector of the area that holds the partition.
    CopyFunction(uint32_t areaStart, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut,
                 const UFDEnvironment& ufdEnvironment = UFDEnvironment{});
    // Copies onto another sector device (an image file).
    CopyFunction(SectorDevice& device, uint32_t areaStart);
    ~CopyFunction();
    CopyFunction(const CopyFunction&) = delete;
    CopyFunction& operator=(const CopyFunction&) = delete;

    bool CopyFolder(const std::string& folder);
    Result LastResult() const { return m_result; }
    const std::string& LastError() const { return m_error; }

    // FAT: the short-name checksum that long-name entries carry, and the long-name entries of a name.
    static uint8_t ShortNameChecksum(const uint8_t* field11);
    static std::vector<uint8_t> MakeLongNameEntries(const std::u16string& name, uint8_t checksum);
    // exFAT: the name hash (over the upper-cased name) and the entry-set checksum.
    static uint16_t NameHash(const std::u16string& name);
    // The same over a name already upper-cased by the volume's own up-case table.
    static uint16_t NameHashOfUpper(const std::u16string& upper);
    static uint16_t EntrySetChecksum(const uint8_t* set, size_t entries);

private:
    using Runs = std::vector<std::pair<uint32_t, uint32_t>>;  // first cluster and count of each run

    bool Fail(Result result, const std::string& text);
    // Lists the tree once, checking names and sizes, before anything is written.
    bool ScanFolder(const std::string& folder, std::vector<gw::classes::HostItem>& items, uint64_t& bytes, int depth);
    // FAT
    bool CopyFAT();
    bool HoldFAT(uint32_t cluster);
    uint32_t FATEntry(uint32_t cluster);
    void SetFATEntry(uint32_t cluster, uint32_t value);
    uint32_t FindFreeCluster(uint32_t from);
    uint32_t AllocateCluster(uint32_t previous);
    bool BuildChain(uint64_t size, uint32_t& first, Runs& runs);
    static std::vector<uint8_t> MakeDirEntries(const gw::classes::HostItem& item, const std::string& field, uint32_t cluster);
    bool AddEntries(DirectoryWriter& dir, const std::vector<uint8_t>& set, const gw::classes::HostItem& item);
    bool CopySubDir(const gw::classes::HostItem& item, uint32_t cluster, uint32_t parentCluster);
    bool CopyItems(const std::vector<gw::classes::HostItem>& items, DirectoryWriter& dir, uint32_t ownCluster);
    bool WriteFAT();
    bool UpdateFSInfo();
    bool WriteCluster(uint32_t cluster, const uint8_t* data, uint32_t bytes);
    // exFAT
    bool CopyExFAT();
    bool CopyExFATDir(const std::vector<gw::classes::HostItem>& items, DirectoryWriter& dir);
    bool ExFATAllocate(uint32_t count, uint32_t& first);
    bool SetExFATLink(uint32_t cluster, uint32_t next);
    uint32_t LinkDirCluster(uint32_t current);
    static std::vector<uint8_t> MakeEntrySet(const gw::classes::HostItem& item, uint32_t firstCluster, uint64_t length,
                                             uint8_t flags);
    uint64_t DirSizeEstimate(const gw::classes::HostItem& folder) const;
    bool WriteBitmap();
    bool FlushExFATFAT();
    bool ListChecked(const std::string& folder, std::vector<gw::classes::HostItem>& items);
    bool WriteFileData(const gw::classes::HostItem& item, const Runs& runs);
    bool WriteDataSectors(const uint8_t* data, uint64_t sector, uint32_t count);
    // The files whose data the copy reads, in its order.
    void StartReadAhead();
    void ListReadAhead(const std::vector<gw::classes::HostItem>& items, std::vector<const gw::classes::HostItem*>& out) const;
    uint64_t ClusterSector(uint32_t cluster) const;

    std::unique_ptr<UFDFunction> m_function;
    std::unique_ptr<SectorDevice> m_ownDevice;
    SectorDevice* m_device;
    uint32_t m_areaStart;
    Result m_result = kCopied;
    std::string m_error;

    // Volume geometry, sectors relative to the volume start.
    uint64_t m_volumeStart = 0;
    uint32_t m_sectorsPerCluster = 0;
    uint32_t m_reserved = 0;
    uint32_t m_fatSectors = 0;
    uint32_t m_fatCount = 2;
    uint32_t m_rootEntries = 0;
    uint32_t m_rootCluster = 0;
    uint32_t m_dataStart = 0;
    uint32_t m_clusterLimit = 0;  // first cluster number past the volume
    uint32_t m_entryBits = 32;
    uint32_t m_fsInfoSector = 0;
    // FAT part held in memory and the range changed by this copy.
    std::vector<uint8_t> m_fat;
    uint32_t m_heldSectors = 0;
    uint32_t m_dirtyFirst = UINT32_MAX, m_dirtyLast = 0;  // FAT: held sectors; exFAT: bitmap bytes
    uint32_t m_searchFrom = 2;
    uint32_t m_taken = 0;
    // exFAT
    uint32_t m_fatOffset = 0;
    uint32_t m_heap = 0;
    uint32_t m_bitmapCluster = 0;
    std::vector<uint8_t> m_bitmap;
    uint32_t m_nextFree = 0;
    std::map<uint64_t, std::vector<uint8_t>> m_fatCache;

    std::vector<gw::classes::HostItem> m_items;  // the folder's tree as the scan found it
    bool m_fatVolume = false;
    uint64_t m_neededClusters = 0;  // at least what the folder takes
    std::unique_ptr<FileReadAhead> m_readAhead;
    std::set<std::pair<uint64_t, uint64_t>> m_openFolders;
};
