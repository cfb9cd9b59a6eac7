// Simulated drive figures: sector write and read throughput through the command layer (both ways a
// drive is reached) next to a plain memcpy of the same bytes, and the memory a 16-drive station of
// 8 GiB drives holds after 1 GiB was written to each drive.
//
// usage: bench_sim [MiB per throughput run (256)] [MiB written per drive (1024)]
#include "Classes/UFDCommand.h"
#include "Classes/UFDFunction.h"
#include "platform/io/Clock.h"
#include "platform/io/HandleTable.h"
#include "platform/sim/SampleCodeBank.h"
#include "platform/sim/SimStation.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

size_t RssBytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            size_t kb = 0;
            status >> kb;
            return kb * 1024;
        }
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

std::shared_ptr<gw::sim::SimStation> Station(int drives, uint64_t sectors) {
    gw::sim::SimStationConfig config;
    config.rootHubPorts = 15;
    const gw::sim::FlashPartSpec part = gw::sim::SampleFlashParts()[0];
    for (int port = 0; port < drives; ++port) {
        gw::sim::SimPortConfig p;
        p.port = port;
        p.hubPort = port + 1;
        p.part = part.name;
        p.drive.afmi = gw::sim::BuildAFMIRecord(part);
        p.produced = true;
        p.producedSectors = sectors;
        config.ports.push_back(p);
    }
    if (drives > 15) {   // the sixteenth on a hub
        config.hubs.push_back({"Hub1", "Root", 15, 4});
        config.ports.back().hub = "Hub1";
        config.ports.back().hubPort = 1;
    }
    return gw::sim::SimStation::Create(config, gw::io::systemClock(), gw::io::systemSleeper());
}

struct Port {
    UFDFunction fn;
    stDriveHandles h;
    bool bulk;
};

void Open(gw::sim::SimStation& station, gw::io::HandleTable& table, int port, bool bulk, Port& out) {
    UFDEnvironment env;
    env.handles = &table;
    out.fn.SetEnvironment(env);
    out.bulk = bulk;
    const auto state = station.Port(port);
    OpenDevice(bulk ? state.interfacePath : state.volumePath, out.h, bulk, table);
}

// Fills a 64 KiB part whose every 4 KiB chunk is distinct (stamped with its sector and a seed).
void Stamp(std::vector<uint8_t>& part, uint64_t lba, uint64_t seed) {
    for (size_t chunk = 0; chunk < part.size(); chunk += 4096) {
        const uint64_t stamp[2] = {lba + chunk / 512, seed};
        std::memcpy(part.data() + chunk, stamp, sizeof stamp);
    }
}

bool WriteRange(Port& p, uint64_t firstLba, uint64_t sectors, uint64_t seed, bool pattern) {
    std::vector<uint8_t> part(65536);
    for (size_t i = 0; i < part.size(); ++i) part[i] = pattern ? (i < 32768 ? 0x55 : 0xAA) : uint8_t(i * 131 + 7);
    for (uint64_t lba = firstLba; lba < firstLba + sectors; lba += 128) {
        if (!pattern) Stamp(part, lba, seed);
        if (!p.fn.WriteSectors(part.data(), uint32_t(lba), 128, p.h.hVolume, p.h.hPipeIn, p.h.hPipeOut)) return false;
    }
    return true;
}

void Throughput(uint64_t mib) {
    gw::io::HandleTable table;
    auto station = Station(1, 16ull << 21);   // one 8 GiB drive
    station->Install(table);
    const uint64_t sectors = mib * 2048;
    const double bytes = double(sectors) * 512;

    // memcpy of the same bytes in the same 64 KiB parts, into memory that is new to the process.
    std::vector<uint8_t> source(65536);
    for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 131 + 7);
    double memcpySeconds = 0;
    {
        // Untouched memory, as the store's new chunks are: page faults count on both sides.
        uint8_t* target = static_cast<uint8_t*>(std::malloc(size_t(bytes)));
        auto start = Clock::now();
        for (size_t at = 0; at < size_t(bytes); at += 65536) std::memcpy(target + at, source.data(), 65536);
        memcpySeconds = Seconds(start);
        asm volatile("" : : "r"(target) : "memory");
        std::free(target);
    }
    // memcpy of the same bytes out of memory that holds them, into one 64 KiB buffer (what a read does).
    double readSeconds = 0;
    {
        std::vector<uint8_t> resident(size_t(bytes), 0x5A), target(65536);
        auto start = Clock::now();
        for (size_t at = 0; at < resident.size(); at += 65536) {
            std::memcpy(target.data(), resident.data() + at, 65536);
            asm volatile("" : : "r"(target.data()) : "memory");
        }
        readSeconds = Seconds(start);
    }
    std::printf("memcpy of %llu MiB in 64 KiB parts: %.0f MiB/s into new memory, %.0f MiB/s out of resident memory\n",
                (unsigned long long)mib, mib / memcpySeconds, mib / readSeconds);
    for (bool bulk : {false, true}) {
        Port p;
        Open(*station, table, 0, bulk, p);
        const uint64_t base = bulk ? sectors : 0;
        auto start = Clock::now();
        const bool wrote = WriteRange(p, base, sectors, 1, false);
        const double writeSeconds = Seconds(start);
        std::vector<uint8_t> part(65536);
        start = Clock::now();
        bool read = true;
        for (uint64_t lba = base; lba < base + sectors && read; lba += 128)
            read = p.fn.ReadSectors(part.data(), uint32_t(lba), 128, p.h.hVolume, p.h.hPipeIn, p.h.hPipeOut);
        const double simReadSeconds = Seconds(start);
        std::printf("%-13s WRITE(10) %6.0f MiB/s (%3.0f%% of memcpy into new memory)%s, "
                    "READ(10) %6.0f MiB/s (%3.0f%% of memcpy out of resident memory)%s\n",
                    bulk ? "bulk-only:" : "pass-through:", mib / writeSeconds, 100 * memcpySeconds / writeSeconds,
                    wrote ? "" : " FAILED", mib / simReadSeconds, 100 * readSeconds / simReadSeconds,
                    read ? "" : " FAILED");
        CloseDevice(p.h.hVolume, p.h.hPipeIn, p.h.hPipeOut, bulk, table);
    }
    station->Uninstall(table);
}

void Memory(uint64_t mibPerDrive, bool pattern) {
    const size_t rssBefore = RssBytes();
    gw::io::HandleTable table;
    auto station = Station(16, 16ull << 20);   // 16 drives of 8 GiB
    station->Install(table);
    const uint64_t sectors = mibPerDrive * 2048;
    std::vector<std::thread> workers;
    std::vector<int> ok(16, 0);
    const auto start = Clock::now();
    for (int port = 0; port < 16; ++port) {
        workers.emplace_back([&, port] {
            Port p;
            Open(*station, table, port, port % 2 == 1, p);
            // The same image on every drive, as a production run preloads it.
            ok[port] = WriteRange(p, 0, sectors, 0, pattern);
            CloseDevice(p.h.hVolume, p.h.hPipeIn, p.h.hPipeOut, p.bulk, table);
        });
    }
    for (std::thread& t : workers) t.join();
    const double seconds = Seconds(start);
    int passed = 0;
    for (int v : ok) passed += v;
    const double held = double(station->BytesHeld()) / (1 << 20);
    const double rss = double(RssBytes() - std::min(rssBefore, RssBytes())) / (1 << 20);
    std::printf("16 drives x 8 GiB, %llu MiB written to each (%s): %.1f s from 16 threads (%.0f MiB/s in all), "
                "%d drives written, station holds %.1f MiB, process grew by %.1f MiB\n",
                (unsigned long long)mibPerDrive,
                pattern ? "the R/W compare pattern 0x55/0xAA" : "the same image of distinct 4 KiB chunks", seconds,
                16.0 * mibPerDrive / seconds, passed, held, rss);
    station->Uninstall(table);
}

} // namespace

int main(int argc, char** argv) {
    const uint64_t throughputMiB = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    const uint64_t perDriveMiB = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
    Throughput(throughputMiB);
    Memory(perDriveMiB, true);
    Memory(perDriveMiB, false);
    return 0;
}
