// Volumes read back by the folder copier: the input is the start of a drive (partition table, boot
// sector, FAT or exFAT structures, directories); a small folder is copied onto it.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Classes/CopyFunction.h"
#include "Classes/SectorDevice.h"

namespace {
std::string g_folder;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const auto root = std::filesystem::temp_directory_path() / ("gw_fuzz_fatread_" + std::to_string(getpid()));
    std::filesystem::create_directories(root / "Sub folder");
    std::ofstream(root / "Readme.txt") << "hello";
    std::ofstream(root / "Sub folder" / "a file with a long name.bin") << std::string(5000, 'x');
    g_folder = root.string();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (4u << 20)) return 0;
    std::vector<uint8_t> drive(std::max<size_t>(size, 1u << 20), 0);
    drive.resize((drive.size() + 511) / 512 * 512);
    std::copy(data, data + size, drive.begin());
    MemorySectorDevice device(std::move(drive));
    CopyFunction copy(device, 0);
    copy.CopyFolder(g_folder);
    return 0;
}
