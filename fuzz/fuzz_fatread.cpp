// Volumes read back by the folder copier. The station's formatter makes each kind of volume once (FAT12,
// FAT16, FAT32, exFAT; bare or behind a partition table); an input picks one, overwrites a stretch of it
// (partition table, boot sector, FAT, bitmap, directories) and a small folder is copied onto it. Every
// input starts from the volume as formatted: what the input and the copier changed is put back after it.
//
// Input: byte 0 picks the volume, bytes 1-3 give the first sector overwritten (little-endian), the rest
// is written there.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "Classes/CopyFunction.h"
#include "FuzzVolumes.h"

namespace {

std::string g_folder;
std::vector<std::unique_ptr<fuzzvolumes::UndoDevice>> g_volumes;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const auto root = std::filesystem::temp_directory_path() / ("gw_fuzz_fatread_" + std::to_string(getpid()));
    std::filesystem::create_directories(root / "Sub folder");
    std::ofstream(root / "Readme.txt") << "hello";
    std::ofstream(root / "Sub folder" / "a file with a long name.bin") << std::string(5000, 'x');
    g_folder = root.string();
    g_volumes = fuzzvolumes::MakeVolumes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4) return 0;
    fuzzvolumes::UndoDevice& device = *g_volumes[data[0] % g_volumes.size()];
    auto& bytes = device.Bytes();
    const uint64_t offset = (uint64_t(data[1]) | uint64_t(data[2]) << 8 | uint64_t(data[3]) << 16) * 512;
    if (offset < bytes.size()) {
        const size_t n = std::min<uint64_t>(size - 4, bytes.size() - offset);
        device.Save(offset, n);
        std::memcpy(bytes.data() + offset, data + 4, n);
    }
    CopyFunction copy(device, 0);
    copy.CopyFolder(g_folder);
    device.Restore();
    return 0;
}
