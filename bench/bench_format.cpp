// Formats a sparse image with the station's formatter and the same size with the peer formatter
// (mkfs.fat or mkfs.exfat), and prints time and bytes written of both.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "BenchTools.h"
#include "Classes/FileSystem.h"
#include "Classes/SectorDevice.h"

// Formats the station's image first and then the peer's image of the same size, so both get the
// same sector count and label; the peer's image is removed again once measured, while the
// station's image stays in place.
int main(int argc, char** argv)
{
    std::string image, type, label;
    uint64_t mb = 0;
    bool mbr = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--image" && i + 1 < argc) image = argv[++i];
        else if (a == "--mb" && i + 1 < argc) mb = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--type" && i + 1 < argc) type = argv[++i];
        else if (a == "--label" && i + 1 < argc) label = argv[++i];
        else if (a == "--mbr") mbr = true;
        else {
            std::cerr << "unknown argument " << a << "\n";
            return 2;
        }
    }
    // Maps the type text to the number FileSystem takes (0 to 3); 9 marks an unknown or missing
    // type and is rejected just below.
    const uint8_t fatType = type == "fat12" ? 0 : type == "fat16" ? 1 : type == "fat32" ? 2 : type == "exfat" ? 3 : 9;
    // One MiB is 2048 sectors of 512 bytes, and the sector count is passed on as uint32_t, so, for
    // example, --mb 2097152 gives 4294967296 sectors and is refused.
    if (image.empty() || mb == 0 || fatType == 9 || mb * 2048 > 0xFFFFFFFFull) {
        std::cerr << "usage: bench_format --image PATH --mb N --type fat12|fat16|fat32|exfat [--mbr] [--label TEXT]\n";
        return 2;
    }
    const uint64_t sectors = mb * 2048;
    // Any earlier image is removed first, so nothing from a previous run counts in its allocated
    // bytes.
    std::remove(image.c_str());
    ImageSectorDevice dev;
    if (!dev.Open(image, sectors * 512, true)) {
        std::cerr << dev.Error() << "\n";
        return 1;
    }
    std::ostringstream log;
    FileSystem fs(dev, fatType == 3 ? uint8_t{FileSystem::kChooseBySize} : fatType, mbr ? 1 : 0, 1, 0, 0, log);
    // The clock covers only the format call, not opening or closing the image.
    const auto start = std::chrono::steady_clock::now();
    // FormatExFAT reports success as true, while Format reports it as 0.
    const bool ok = fatType == 3 ? fs.FormatExFAT(0, static_cast<uint32_t>(sectors), label)
                                 : fs.Format(0, static_cast<uint32_t>(sectors), false, "", false, label) == 0;
    const double ours = bench::Seconds(start);
    dev.Close();
    if (!ok) {
        std::cerr << "format failed\n";
        return 1;
    }

    const std::string peerImage = image + ".peer";
    std::remove(peerImage.c_str());
    { ImageSectorDevice peer; peer.Open(peerImage, sectors * 512, true); }
    std::vector<std::string> argv2;
    if (fatType == 3) {
        argv2 = {"mkfs.exfat"};
        if (!label.empty()) argv2.insert(argv2.end(), {"-L", label});
    } else {
        argv2 = {"mkfs.fat", "-F", fatType == 0 ? "12" : fatType == 1 ? "16" : "32"};
        if (!label.empty()) argv2.insert(argv2.end(), {"-n", label});
    }
    argv2.push_back(peerImage);
    const bench::PeerRun peer = bench::RunPeer(argv2);
    // The allocated blocks are read before the file is removed; 0 means stat failed.
    const uint64_t peerAllocated = bench::AllocatedBytes(peerImage);
    std::remove(peerImage.c_str());

    std::printf("format %s %llu MiB%s\n", type.c_str(), static_cast<unsigned long long>(mb), mbr ? " with MBR" : "");
    std::printf("  %-10s %9.4f s  %12llu bytes written  %12llu bytes allocated\n", "station", ours,
                static_cast<unsigned long long>(dev.BytesWritten()),
                static_cast<unsigned long long>(bench::AllocatedBytes(image)));
    std::printf("  %-10s %9.4f s  %12llu bytes written  %12llu bytes allocated  (exit %d)\n", argv2[0].c_str(),
                peer.seconds, static_cast<unsigned long long>(peer.bytesWritten),
                static_cast<unsigned long long>(peerAllocated), peer.exitCode);
    return 0;
}
