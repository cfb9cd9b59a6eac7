#pragma once
// NTFS volumes through the ntfs-3g programs (mkntfs, ntfsinfo, ntfsls, ntfscat), run as child
// programs with an argument vector and a time-out on a block device or an image file: the format,
// the volume facts a mounted drive letter would give (label, cluster size, total and free space), a
// listing, file contents, and the cluster bitmap for the free space.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "VolumeReader.h"

class NtfsTools {
public:
    struct Facts {
        std::string label;
        uint32_t clusterBytes = 0;
        uint64_t totalClusters = 0;
        uint64_t freeClusters = 0;
        uint64_t TotalBytes() const { return totalClusters * clusterBytes; }
        uint64_t FreeBytes() const { return freeClusters * clusterBytes; }
        uint64_t UsedBytes() const { return (totalClusters - freeClusters) * clusterBytes; }
    };
    struct Entry {
        std::string path;    // relative to the root, '/' between names
        bool directory = false;
        uint64_t size = 0;
    };

    // A temporary file in TMPDIR (else /tmp), sparse of the given size, removed when it goes out of
    // scope; Path() is empty when it could not be made.
    class TempFile {
    public:
        explicit TempFile(uint64_t bytes = 0);
        ~TempFile();
        TempFile(const TempFile&) = delete;
        TempFile& operator=(const TempFile&) = delete;
        const std::string& Path() const { return m_path; }

    private:
        std::string m_path;
    };

    // device: the block device or image holding the volume at its first byte.
    explicit NtfsTools(std::string device, std::chrono::milliseconds timeout = std::chrono::minutes(2));

    // The NTFS formatter's path as PATH finds it (an executable "mkntfs"), or "" when it is missing.
    static std::string FindFormatter();

    // Formats the device NTFS with 4096-byte clusters and the label; a full format writes every
    // sector, which takes as long as the medium needs (timeout).
    bool Format(const std::string& label, bool quick, std::chrono::milliseconds timeout);
    bool ReadFacts(Facts& facts);
    // Entries of one folder ("" is the root), without "." and "..".
    bool List(const std::string& folder, std::vector<Entry>& entries);
    // Every entry below the root, depth first.
    bool ListTree(std::vector<Entry>& entries);
    bool ReadFile(const std::string& path, std::string& bytes);
    // The cluster bitmap ($Bitmap): bit n set when cluster n is in use.
    bool ClusterBitmap(std::vector<uint8_t>& bitmap);
    // Free clusters as absolute sector ranges of the drive, the volume starting at volumeStart.
    bool FreeRuns(uint64_t volumeStart, std::vector<VolumeReader::SectorRun>& runs);
    const std::string& Error() const { return m_error; }

private:
    // Runs a tool; its standard output lands in output. The error names the tool and what it said.
    bool Run(const std::vector<std::string>& argv, std::string& output, std::chrono::milliseconds timeout);
    bool Fail(const std::string& text);

    std::string m_device;
    std::chrono::milliseconds m_timeout;
    std::string m_error;
};
