// Copies a folder into a formatted image with the station's copier (the image keeps the copy), the
// same folder into a copy of that image with mcopy (FAT only), and the same bytes written one after
// the other into a fresh sparse file of the image's size (the raw write); prints time and bytes. The station's copy and the raw write count their best of three rounds.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "BenchTools.h"
#include "Classes/CopyFunction.h"
#include "Classes/LittleEndian.h"
#include "Classes/SectorDevice.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Files(const std::string& dir)
{
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) out.push_back(e.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Makes the raw write's target what the station writes into: a fresh sparse file of the image's
// size. Done before the clock starts, as the image's own reset is: removing or truncating a file
// that holds data can discard its blocks synchronously, which is no part of writing.
bool PrepareRawTarget(const std::string& target, uint64_t size)
{
    std::remove(target.c_str());
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    const bool ok = out >= 0 && ftruncate(out, static_cast<off_t>(size)) == 0;
    if (out >= 0) ::close(out);
    return ok;
}

// Reads every file and writes its bytes one after the other from the start of the prepared target,
// in 64 KiB pieces.
uint64_t RawWrite(const std::vector<std::string>& files, const std::string& target)
{
    const int out = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    std::vector<char> buf(65536);
    uint64_t total = 0;
    for (const auto& f : files) {
        const int in = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
        ssize_t n;
        while (in >= 0 && (n = ::read(in, buf.data(), buf.size())) > 0) {
            if (::write(out, buf.data(), static_cast<size_t>(n)) != n) break;
            total += static_cast<uint64_t>(n);
        }
        if (in >= 0) ::close(in);
    }
    ::close(out);
    return total;
}

// Copies the data extents of a sparse image.
bool SparseCopy(const std::string& from, const std::string& to)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    struct stat st {};
    bool ok = in >= 0 && out >= 0 && fstat(in, &st) == 0 && ftruncate(out, st.st_size) == 0;
    std::vector<char> buf(1 << 20);
    for (off_t at = 0; ok && at < st.st_size;) {
        const off_t data = lseek(in, at, SEEK_DATA);
        if (data < 0) break;
        off_t hole = lseek(in, data, SEEK_HOLE);
        for (off_t p = data; ok && p < hole;) {
            const size_t n = static_cast<size_t>(std::min<off_t>(hole - p, static_cast<off_t>(buf.size())));
            ok = pread(in, buf.data(), n, p) == static_cast<ssize_t>(n) && pwrite(out, buf.data(), n, p) == static_cast<ssize_t>(n);
            p += static_cast<off_t>(n);
        }
        at = hole;
    }
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string image, folder;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--image") == 0) image = argv[i + 1];
        else if (std::strcmp(argv[i], "--copy") == 0) folder = argv[i + 1];
    }
    if (image.empty() || folder.empty()) {
        std::cerr << "usage: bench_copy --image PATH --copy DIR   (PATH holds a formatted volume)\n";
        return 2;
    }
    const std::vector<std::string> files = Files(folder);
    // Warm the page cache so that every contender reads the source from memory.
    const std::string rawTarget = image + ".raw";
    const uint64_t imageBytes = fs::file_size(image);
    if (!PrepareRawTarget(rawTarget, imageBytes)) {
        std::cerr << "cannot create " << rawTarget << "\n";
        return 1;
    }
    const uint64_t total = RawWrite(files, rawTarget);

    // A pristine copy of the formatted image: each round of the station's copy starts from it, and
    // mcopy gets it last.
    const std::string pristine = image + ".orig";
    if (!SparseCopy(image, pristine)) {
        std::cerr << "cannot copy " << image << "\n";
        return 1;
    }
    uint64_t offset = 0;
    bool exfat = false;
    {
        ImageSectorDevice dev;
        std::vector<uint8_t> s(512);
        if (!dev.Open(image, 0, false) || !dev.ReadSectors(s.data(), 0, 1)) {
            std::cerr << "cannot read " << image << "\n";
            return 1;
        }
        if (le::Get16(s.data() + 510) == 0xAA55 && (s[446] == 0 || s[446] == 0x80)) offset = le::Get32(s.data() + 454);
        dev.ReadSectors(s.data(), offset, 1);
        exfat = std::memcmp(s.data() + 3, "EXFAT   ", 8) == 0;
    }

    // Best of three rounds each, so that other load on the machine counts as little as it can.
    constexpr int kRounds = 3;
    double ours = 1e9, raw = 1e9;
    uint64_t written = 0;
    for (int round = 0; round < kRounds; ++round) {
        if (round > 0 && !SparseCopy(pristine, image)) return 1;
        ImageSectorDevice dev;
        if (!dev.Open(image, 0, false)) {
            std::cerr << dev.Error() << "\n";
            return 1;
        }
        CopyFunction copy(dev, 0);
        ::sync();  // every contender starts without dirty pages of the others
        const auto start = std::chrono::steady_clock::now();
        const bool ok = copy.CopyFolder(folder);
        ours = std::min(ours, bench::Seconds(start));
        written = dev.BytesWritten();
        if (!ok) {
            std::cerr << "copy failed: " << copy.LastError() << "\n";
            return 1;
        }
    }
    for (int round = 0; round < kRounds; ++round) {
        if (!PrepareRawTarget(rawTarget, imageBytes)) return 1;
        ::sync();
        const auto start = std::chrono::steady_clock::now();
        RawWrite(files, rawTarget);
        raw = std::min(raw, bench::Seconds(start));
    }
    std::remove(rawTarget.c_str());

    bench::PeerRun peer;
    if (!exfat) {
        std::vector<std::string> args{"mcopy", "-s", "-Q", "-i", pristine + "@@" + std::to_string(offset * 512)};
        for (const auto& e : fs::directory_iterator(folder)) args.push_back(e.path().string());
        args.push_back("::");
        ::sync();
        peer = bench::RunPeer(args);
    }
    std::remove(pristine.c_str());

    const double mib = static_cast<double>(total) / (1 << 20);
    std::printf("copy %zu files, %llu bytes, onto %s\n", files.size(), static_cast<unsigned long long>(total),
                exfat ? "exFAT" : "FAT");
    std::printf("  %-10s %9.4f s  %9.1f MiB/s  %12llu bytes written\n", "station", ours, mib / ours,
                static_cast<unsigned long long>(written));
    if (exfat) {
        std::printf("  %-10s (no exFAT support)\n", "mcopy");
    } else {
        std::printf("  %-10s %9.4f s  %9.1f MiB/s  %12llu bytes written  (exit %d)\n", "mcopy", peer.seconds,
                    mib / peer.seconds, static_cast<unsigned long long>(peer.bytesWritten), peer.exitCode);
    }
    std::printf("  %-10s %9.4f s  %9.1f MiB/s  %12llu bytes written\n", "raw write", raw, mib / raw,
                static_cast<unsigned long long>(total));
    std::printf("  station rate / raw rate = %.0f%%\n", 100.0 * raw / ours);
    return 0;
}
