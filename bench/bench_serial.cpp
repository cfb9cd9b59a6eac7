// The cost of one serial-number draw (MakeSerialNumber of type 0): the station's lock, the counter
// file's lock, the read of its keys, the write of the new BeginSN and of the station's record of its
// draws, as a station with ExternalSN=1 draws. One port drawing back to back, then 16
// ports at once (their longest single draw shows how long a port can be kept waiting). The peer is the
// write a draw cannot do without: the same BeginSN written into the same file by the INI writer.
// Each folder is measured empty and again with 20,000 other files beside the counter file (a plant's
// logs and reports): a draw must not cost more for them.
// Then the station's record of its draws at 10, 1,000 and 10,000 intervals: one draw's read, note and
// write of the record, beside the same file's bytes written alone, as the record's writer does (temporary
// file, flush, rename) and plainly (open, write, close).
//   bench_serial [draws per port]   (default 2000; folders on /dev/shm and on the temporary folder)
//   bench_serial --help             prints this usage
#include "flow/engine/MPFlowAction74051.h"
#include "parameters/counter/SerialCounter.h"
#include "parameters/counter/SerialDrawRecord.h"
#include "parameters/SerialNumber.h"
#include "platform/ini/IniFile.h"
#include "platform/os/StationFolder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

double Since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

constexpr int kFilesBeside = 20000;

// Measures the draws in a new folder below `base` holding `beside` other files; returns the time of one
// draw of one port, in microseconds.
double Measure(const fs::path& base, int draws, int beside)
{
    const fs::path dir = base / ("gw-bench-serial-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    // A station folder: the station's record of its draws lives in "Configuration Files".
    fs::create_directories(dir / "Configuration Files");
    for (int i = 0; i < beside; ++i) std::ofstream(dir / ("Lot" + std::to_string(i) + ".txt")) << i << "\n";
    gw::os::setStationFolder(dir);
    const std::string sn = (dir / "QRSN.ini").string(), settings = (dir / "Default.ini").string();
    const std::string zeros(24, '0'), effs(24, 'F');
    std::ofstream(sn) << "[ManufactureSetting]\nBeginSN=" << zeros << "\nEndSN=" << effs << "\n";
    std::ofstream(settings) << "[Tag]\nINITag=QuorinINI\n[ManufactureSetting]\nBeginSN=" << zeros << "\n";
    g_CurrentSN.Seed(zeros, effs, sn, true);

    // One port.
    MPFlowAction74051 port((dir / "Port0Log.txt").string());
    auto start = std::chrono::steady_clock::now();
    int failed = 0;
    for (int i = 0; i < draws; ++i) failed += port.MakeSerialNumber(0).empty() ? 1 : 0;
    const double one = Since(start) / draws * 1e6;

    // Sixteen ports at once.
    constexpr int kPorts = 16;
    std::vector<std::unique_ptr<MPFlowAction74051>> flows;
    for (int p = 0; p < kPorts; ++p)
        flows.push_back(std::make_unique<MPFlowAction74051>((dir / ("Port" + std::to_string(p) + "Log.txt")).string()));
    std::vector<double> longest(kPorts, 0);
    std::atomic<int> failedAll{0};
    const int each = std::max(draws / kPorts, 1);
    start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int p = 0; p < kPorts; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < each; ++i) {
                const auto t = std::chrono::steady_clock::now();
                failedAll += flows[static_cast<size_t>(p)]->MakeSerialNumber(0).empty() ? 1 : 0;
                longest[static_cast<size_t>(p)] = std::max(longest[static_cast<size_t>(p)], Since(t));
            }
        });
    for (std::thread& t : threads) t.join();
    const double all = Since(start);

    // The peer: the write alone.
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < draws; ++i)
        gw::ini::IniFile(sn).WriteString("ManufactureSetting", "BeginSN", std::to_string(i));
    const double write = Since(start) / draws * 1e6;

    std::printf("%s, %d other files in the folder\n", base.c_str(), beside);
    std::printf("  one port:  %8.1f us per draw (%d draws, %d failed)\n", one, draws, failed);
    std::printf("  16 ports:  %8.0f draws/s, longest single draw %.1f ms (%d draws, %d failed)\n",
                kPorts * each / all, *std::max_element(longest.begin(), longest.end()) * 1e3, kPorts * each,
                failedAll.load());
    std::printf("  peer:      %8.1f us per BeginSN write of the INI writer alone\n", write);
    gw::os::setStationFolder({});
    fs::remove_all(dir);
    return one;
}

void Compare(const fs::path& base, int draws)
{
    const double empty = Measure(base, draws, 0);
    const double crowded = Measure(base, draws, kFilesBeside);
    std::printf("  one draw with %d files beside the counter: %.2f times that of an empty folder (%.1f us / %.1f us)\n\n",
                kFilesBeside, crowded / empty, crowded, empty);
}

// The record's cost for one draw at each size, in a new station folder below `base`.
void MeasureRecord(const fs::path& base)
{
    const fs::path dir = base / ("gw-bench-record-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    gw::os::setStationFolder(dir);
    const std::string counterFile = (dir / "QRSN.ini").string();
    const auto value = [](unsigned long long v) {
        char text[32];
        std::snprintf(text, sizeof text, "%024llX", v);
        return std::string(text);
    };
    std::printf("%s, the record of the draws\n", base.c_str());
    for (const unsigned intervals : {10u, 1000u, 10000u}) {
        // Intervals far apart; the one in the middle is open, and each draw extends it.
        SerialDrawRecord record;
        for (unsigned long long i = 0; i < intervals; ++i) record.intervals.push_back({value(i << 20), value((i << 20) + 0x10)});
        record.counterFile = counterFile;
        record.last = record.intervals[intervals / 2].last;
        if (std::optional<std::string> fault = WriteSerialDrawRecord(record)) {
            std::printf("  %s\n", fault->c_str());
            break;
        }
        const int draws = intervals >= 10000 ? 50 : intervals >= 1000 ? 200 : 1000;
        int failed = 0;
        auto start = std::chrono::steady_clock::now();
        for (int d = 0; d < draws; ++d) {
            SerialDrawRecord read;
            if (ReadSerialDrawRecord(read)) ++failed;
            NoteSerialDraw(read, counterFile, SerialPlus(read.last, 1));
            if (WriteSerialDrawRecord(read)) ++failed;
        }
        const double draw = Since(start) / draws * 1e6;

        std::string bytes;
        {
            std::ifstream in(SerialStatePath(), std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        const fs::path peer = dir / "Configuration Files" / "Peer.ini";
        start = std::chrono::steady_clock::now();
        for (int d = 0; d < draws; ++d) failed += gw::ini::writeFileAtomically(peer, bytes) ? 0 : 1;
        const double atomic = Since(start) / draws * 1e6;
        start = std::chrono::steady_clock::now();
        for (int d = 0; d < draws; ++d) std::ofstream(peer, std::ios::binary | std::ios::trunc) << bytes;
        const double plain = Since(start) / draws * 1e6;

        std::printf("  %5u intervals, %6zu bytes: %8.1f us a draw: read, note, write (%d draws, %d failed)\n"
                    "        peer, the same bytes: %8.1f us written through a temporary file (the draw %.1f times "
                    "that), %.1f us written plainly (%.1f times)\n",
                    intervals, bytes.size(), draw, draws, failed, atomic, draw / atomic, plain, draw / plain);
    }
    std::printf("\n");
    gw::os::setStationFolder({});
    fs::remove_all(dir);
}

int Usage(std::FILE* to)
{
    std::fprintf(to, "usage: bench_serial [draws per port (2000, at least 16)]\n"
                     "  The cost of one serial draw, one port and 16 ports at once, in an empty folder and beside\n"
                     "  %d other files, then of the record of the draws at 10, 1,000 and 10,000 intervals, on\n"
                     "  /dev/shm and on the temporary folder; each beside the bare write of the same file.\n",
                 kFilesBeside);
    return to == stdout ? 0 : 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) return Usage(stdout);
    char* end = nullptr;
    const long asked = argc > 1 ? std::strtol(argv[1], &end, 10) : 2000;
    if (argc > 2 || (argc > 1 && (end == argv[1] || *end != '\0' || asked < 1))) return Usage(stderr);
    const int draws = static_cast<int>(std::clamp(asked, 16L, 100000000L));
    std::vector<fs::path> bases;
    if (fs::exists("/dev/shm")) bases.push_back("/dev/shm");
    bases.push_back(fs::temp_directory_path());
    for (const fs::path& base : bases) Compare(base, draws);
    for (const fs::path& base : bases) MeasureRecord(base);
    return 0;
}
