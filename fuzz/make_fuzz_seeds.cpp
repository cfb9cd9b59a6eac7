// Writes the seed corpora that are made rather than kept in the sources: the station's own files in the
// shape each target reads, the sample code bank, a port-mapping file of the HUB.ini target's tree, and
// drive replies that walk the command layer's usual exchanges. Usage: make_fuzz_seeds <source> <out>.
#include "Classes/USBPortMapping.h"
#include "platform/io/MemoryUsbTopology.h"
#include "platform/sim/SampleCodeBank.h"

#include "FuzzVolumes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

fs::path g_out;

void put(const std::string& target, const std::string& name, const Bytes& data) {
    const fs::path dir = g_out / target;
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                      static_cast<std::streamsize>(data.size()));
}

Bytes file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes prefixed(uint8_t first, Bytes rest) {
    rest.insert(rest.begin(), first);
    return rest;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

void u32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A transfer that moves exactly `data` (the "short transfer" flag with the count).
void transfer(Bytes& b, const Bytes& data) {
    b.push_back(0x11);
    u32(b, uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
}

// The status wrapper of a command the command layer sent (its tag is fixed).
Bytes statusWrapper(uint8_t status) {
    Bytes w = {'U', 'S', 'B', 'S', 0x08, 0x90, 0xF1, 0x81, 0, 0, 0, 0, status};
    return w;
}

void driveReplies() {
    const Bytes info = [] {
        const auto block = gw::sim::CodeInfoBlock(gw::sim::MCodeName());
        return Bytes(block.begin(), block.end());
    }();
    for (uint8_t op = 0; op < 20; ++op) {
        // pass-through: the operation, its chip enable, then replies that succeed with a code block
        Bytes pt = {0x00, op, 0x00};
        for (int i = 0; i < 4; ++i) {
            pt.push_back(0x01);
            pt.insert(pt.end(), info.begin(), info.end());
            pt.resize(pt.size() + 480, 0);
        }
        put("drive_replies", "pass_through_" + std::to_string(op), pt);
        // bulk-only: wrapper written, a data phase, the status wrapper
        Bytes bulk = {0x01, op, 0x00};
        for (int i = 0; i < 3; ++i) {
            bulk.push_back(0x01);
            Bytes data = info;
            data.resize(512, 0);
            transfer(bulk, data);
            transfer(bulk, statusWrapper(0));
        }
        put("drive_replies", "bulk_" + std::to_string(op), bulk);
    }
    // a phase error and a wrong signature in the status wrapper
    Bytes bad = {0x01, 0x00, 0x00, 0x01};
    transfer(bad, statusWrapper(2));
    Bytes sig = statusWrapper(0);
    sig[3] = 'C';
    bad.push_back(0x01);
    transfer(bad, sig);
    put("drive_replies", "bulk_bad_wrappers", bad);
}

// The folder copier's volumes: for each, the stretches of sectors the formatter wrote (partition table,
// boot region, FAT, bitmap, root directory), each as an input that writes them back unchanged.
void volumes() {
    const auto all = fuzzvolumes::MakeVolumes();
    for (size_t v = 0; v < all.size(); ++v) {
        const auto& b = all[v]->Bytes();
        const uint64_t sectors = b.size() / 512;
        auto used = [&](uint64_t s) {
            return std::any_of(b.begin() + s * 512, b.begin() + (s + 1) * 512, [](uint8_t x) { return x != 0; });
        };
        int runs = 0;
        for (uint64_t s = 0; s < sectors && runs < 12;) {
            if (!used(s)) {
                ++s;
                continue;
            }
            const uint64_t first = s;
            while (s < sectors && s - first < 16 && used(s)) ++s;
            Bytes seed = {uint8_t(v), uint8_t(first), uint8_t(first >> 8), uint8_t(first >> 16)};
            seed.insert(seed.end(), b.begin() + first * 512, b.begin() + s * 512);
            put("fatread", "volume" + std::to_string(v) + "_sector" + std::to_string(first), seed);
            ++runs;
            while (s < sectors && used(s)) ++s;   // one seed per stretch
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <source folder> <output folder>\n", argv[0]);
        return 2;
    }
    try {
        const fs::path source = argv[1];
        g_out = argv[2];
        const fs::path station = source / "station";
        const fs::path config = station / "Configuration Files";
        const Bytes defaultIni = file(station / "Default.ini");
        const Bytes language = file(config / "Lang" / "ENG.ini");
        const Bytes simulation = file(config / "Simulation.ini");

        // INI reader: the first byte picks the legacy code page.
        put("ini", "default_ini", prefixed(0, defaultIni));
        put("ini", "eng_ini", prefixed(0, language));
        put("ini", "simulation_ini", prefixed(1, simulation));
        put("settings_ini", "default_ini", defaultIni);
        put("simulation_ini", "station", simulation);

        // The code bank target's input starts at the directory.
        const Bytes bank = gw::sim::SampleCodeBank().Build();
        put("codebank", "sample_bank", Bytes(bank.begin() + 64, bank.end()));

        // Port mapping of the HUB.ini target's tree (root hub port 16, external hub port 17).
        USBPortMappingTable table;
        std::array<bool, USB_PORT_MAPPING_COUNT> mapped{};
        gw::io::MemoryUsbTopology topo;
        table[0].HUBName = topo.addRootHub("USB\\ROOT_HUB20\\4&1&0", 17);
        table[0].PortNode = "[110]";
        table[1].HUBName = topo.plugHub(table[0].HUBName, 5, 20, "USB#VID_05E3&PID_0608#5&1&0&5#{f18a0e88-c30c-11d0-8815-00a0c906bed8}");
        table[1].PortNode = "[1511]";
        mapped[0] = mapped[1] = true;
        fs::create_directories(g_out / "hub_ini");
        if (!WritePortMappingFile(g_out / "hub_ini" / "two_ports", table, mapped))
            throw std::runtime_error("cannot write the port mapping seed");

        // User mark-bad-block lists: the first byte's low bit picks hexadecimal.
        put("user_mark_obb", "decimal", prefixed(0, text("10;20; 30 4000")));
        put("user_mark_obb", "hex", prefixed(1, text("0x10 0X2f;ff 1234")));

        driveReplies();
        volumes();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
