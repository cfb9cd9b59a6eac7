#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include <memory>

#include "SectorDevice.h"
#include "UFDFunction.h"

// What the formatter takes from the outside world, so that a test can fix it: the clock (serial
// numbers, exFAT serial) and the 15-bit pseudo-random generator that is reseeded from the clock.
struct FormatEnvironment {
    std::function<std::chrono::system_clock::time_point()> now;
    std::function<void(uint32_t)> seedRandom;
    std::function<uint32_t()> nextRandom;  // 0 to 32767

    // Defaults: the system clock and a per-thread generator.
    static FormatEnvironment System();
};

// Writes FAT12/16/32 and exFAT volumes (and CD-ROM image areas) onto an area of a drive by raw
// sector writes.
class FileSystem {
public:
    enum : uint8_t { kFAT12 = 0, kFAT16 = 1, kFAT32 = 2, kChooseBySize = 255 };
    enum Result : uint8_t {
        kDone = 0,
        kDiskSizeError = 1,
        kCreateMBRError = 2,
        kMakeBootSectorError = 3,
        kMakeFATError = 4,
        kWriteDiskLabelError = 5,
    };
    static const char* ResultText(uint8_t code);     // the error text the FAT Format stage reports
    static const char* ResultLogLine(uint8_t code);  // the step-log line of the FAT Format stage
    static constexpr const char* kCHSErrorLine = "  C-H-S Value Error!!!  ";

    // Geometry of one FAT volume as Format lays it down.
    struct FATLayout {
        uint8_t type = kFAT32;
        uint32_t hidden = 0;             // H: sectors before the volume inside the area
        uint32_t volumeSectors = 0;      // V
        uint32_t sectorsPerCluster = 0;  // P
        uint32_t reserved = 0;           // R
        uint32_t fatSectors = 0;         // F, one copy
        uint32_t rootDirSectors = 0;     // D
        uint32_t clusters = 0;           // data clusters the volume really has
        bool valid = false;
    };
    // Partition table entry 1 as MakeMBR builds it for an area of n sectors.
    struct MBRLayout {
        uint32_t start = 0;
        uint32_t count = 0;
        uint8_t type = 0;
        uint8_t chsStart[3] = {};
        uint8_t chsEnd[3] = {};
        bool chsValid = true;
    };
    struct ExFATLayout {
        uint32_t partitionOffset = 0;  // sectors in front of the volume inside the area (64 with the MBR option)
        uint32_t volumeLength = 0;
        uint32_t clusterShift = 0;
        uint32_t fatOffset = 0;
        uint32_t fatLength = 0;
        uint32_t heapOffset = 0;
        uint32_t clusterCount = 0;
        uint32_t bitmapBytes = 0;
        uint32_t bitmapClusters = 0;
        uint32_t upCaseCluster = 0;
        uint32_t upCaseClusters = 0;
        uint32_t rootCluster = 0;
        uint32_t percentInUse = 0;
    };

    // Formats a drive through its own UFDFunction and the drive's handles.
    FileSystem(uint8_t fatType, uint32_t mbrOption, UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut, std::ostream& stepLog,
               const UFDEnvironment& ufdEnvironment = UFDEnvironment{},
               FormatEnvironment environment = FormatEnvironment::System());
    // Formats another sector device (an image file); the handles still feed the serial numbers.
    FileSystem(SectorDevice& device, uint8_t fatType, uint32_t mbrOption, UFDHandle hVolume, UFDHandle hIn,
               UFDHandle hOut, std::ostream& stepLog, FormatEnvironment environment = FormatEnvironment::System());
    ~FileSystem();
    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;

    uint8_t Format(uint32_t startSector, uint32_t sectorCount, bool verifyOnly, const std::string& imagePath,
                   bool imageFlag, const std::string& label);
    bool FormatExFAT(uint32_t startSector, uint32_t sectorCount, const std::string& label, bool verifyOnly = false);

    // Verify-only mode over a volume that a folder copy has filled since it was formatted: the copy
    // changes the FATs past their head entries, the directories, the exFAT allocation bitmap and the
    // FAT32 FSInfo free count and hint, so only what it leaves alone is compared (partition table,
    // boot sectors and their backups, the rest of FSInfo, the FAT head entries, the label entry and
    // the exFAT up-case table).
    void SetVerifyAfterCopy(bool on) { m_afterCopy = on; }

    uint8_t FATType() const { return m_fatType; }
    bool Formatted() const { return m_formatted; }

    // The FAT label as the boot sector and label entry carry it, before the blank padding: at most 11
    // characters, leading and trailing blanks dropped, characters a FAT label cannot hold as '_'.
    static std::string LabelField(const std::string& label);
    static uint8_t ChooseFATType(uint32_t sizeMiB);
    static uint8_t PartitionTypeForSize(uint32_t sizeMiB);
    static uint32_t SectorsPerCluster(uint8_t fatType, uint32_t sizeMiB);
    static FATLayout ComputeFATLayout(uint8_t fatType, uint32_t volumeSectors, uint32_t hidden);
    static MBRLayout MakeMBR(uint32_t areaSectors);
    static ExFATLayout ComputeExFATLayout(uint32_t areaSectors, bool mbr);
    // C-H-S bytes (head, sector | cylinder high bits, cylinder low) of a sector with 255 heads x 63 sectors;
    // FE FF FF when the cylinder is 1024 or above.
    static void CHSBytes(uint64_t lba, uint8_t out[3]);
    static uint32_t TableChecksum(const uint8_t* data, uint32_t length);
    static uint32_t BootChecksum(const uint8_t* region);  // over sectors 0 to 10 of an exFAT boot region

private:
    FileSystem(SectorDevice* device, uint8_t fatType, uint32_t mbrOption, UFDHandle hVolume, UFDHandle hIn,
               UFDHandle hOut, std::ostream& stepLog, FormatEnvironment environment);
    uint32_t HandleValue() const;
    uint32_t DiskSignature();
    uint32_t VolumeSerial();
    bool WriteOrVerify(const uint8_t* buffer, uint64_t first, uint64_t count, bool verifyOnly);
    bool ZeroSectors(uint64_t first, uint64_t count, bool verifyOnly);
    bool ReadSector(uint64_t sector, uint8_t* out);
    // Compares the first `bytes` bytes of a sector with expected.
    bool VerifyHead(const uint8_t* expected, uint64_t sector, size_t bytes);
    uint8_t WriteMBR(uint32_t start, uint32_t count, bool verifyOnly, uint32_t& hidden, uint32_t& volumeSectors);
    void MakeFATBootSector(const FATLayout& layout, uint32_t serial, const std::string& label, uint8_t* sector) const;
    static void PutFATHead(uint8_t type, uint8_t* buffer);
    // exFAT: the 1024-byte FAT image (256 entries) and what is derived from it.
    static constexpr uint32_t kFATImageBytes = 1024;
    static void SetFATChain(uint8_t* fat, uint32_t start, uint32_t count);
    static void BitmapFromFAT(const uint8_t* fat, uint8_t* bitmapSector);
    static void SetBootChecksum(uint8_t* region);
    static void BuildMBRSector(const MBRLayout& m, uint32_t signature, const char* message, uint8_t* sector);
    void WriteImage(uint32_t startSector, uint32_t sectorCount, const std::string& path, bool verifyOnly);

    std::unique_ptr<UFDFunction> m_function;
    std::unique_ptr<SectorDevice> m_ownDevice;
    SectorDevice* m_device;
    UFDHandle m_volumeHandle;
    UFDHandle m_inPipeHandle;
    UFDHandle m_outPipeHandle;
    uint8_t m_fatType;
    uint32_t m_mbrOption;
    std::ostream& m_stepLog;
    bool m_formatted = false;
    bool m_afterCopy = false;
    FormatEnvironment m_env;
};
