// Volumes read by the QC and label checks: the input is the start of a drive (partition table, boot
// sector, FAT or exFAT structures, folders, file data); the rest of an 8 MiB drive reads as zeros (a volume claiming more ends in a failed read).
// The reader lists, reads, counts and looks up names on it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Classes/VolumeReader.h"

namespace {

class InputDevice : public SectorDevice {
public:
    static constexpr uint64_t kSectors = 8ull * 2048;

    InputDevice(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool ReadSectors(uint8_t* buffer, uint64_t first, uint32_t count) override
    {
        if (count == 0 || count > kMaxRun || first >= kSectors || count > kSectors - first) return false;
        const uint64_t from = first * kSectorBytes;
        const uint64_t bytes = static_cast<uint64_t>(count) * kSectorBytes;
        std::memset(buffer, 0, static_cast<size_t>(bytes));
        if (from < m_size) std::memcpy(buffer, m_data + from, static_cast<size_t>(std::min<uint64_t>(bytes, m_size - from)));
        return true;
    }
    bool WriteSectorsVerify(const uint8_t*, uint64_t, bool, uint64_t) override
    {
        __builtin_trap();  // the reader never writes
    }

private:
    const uint8_t* m_data;
    size_t m_size;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (4u << 20)) return 0;
    InputDevice device(data, size);
    VolumeReader reader(device);
    if (!reader.Open(0)) return 0;
    VolumeReader::Label label;
    reader.ReadLabel(label);
    std::vector<std::pair<std::string, VolumeReader::Entry>> tree;
    reader.ListTree(tree);
    size_t files = 0;
    for (const auto& [path, entry] : tree) {
        if (entry.directory || ++files > 8) continue;
        VolumeReader::File file;
        if (!reader.OpenFile(path, file)) continue;
        // Read in the QC compare's 2,048-byte pieces, at most 1 MiB of each file.
        uint8_t piece[2048];
        size_t got = 0;
        for (int i = 0; i < 512 && file.Read(piece, sizeof piece, got) && got > 0; ++i) {
        }
    }
    if (!tree.empty()) {
        VolumeReader::Entry entry;
        std::string upper = tree.back().first;
        std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
        reader.Find(upper, entry);
    }
    VolumeReader::FolderSize folderSize;
    reader.GetFolderSize("", folderSize);
    // Free bytes are the same walk of the allocation as used bytes.
    uint64_t used = 0;
    reader.UsedBytes(used);
    std::vector<VolumeReader::SectorRun> runs;
    reader.FreeRuns(runs);
    return 0;
}
