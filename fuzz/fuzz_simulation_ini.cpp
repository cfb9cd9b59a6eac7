// Loads arbitrary bytes as a station's "Configuration Files/Simulation.ini": the load either refuses
// the file with a message or gives a station whose ports all answer the topology queries.
#include "platform/io/Clock.h"
#include "platform/sim/SampleCodeBank.h"
#include "platform/sim/SimStation.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A station folder made once: the sample code bank in "Cfile", the input written as Simulation.ini.
struct Station {
    fs::path root;
    gw::io::FakeClock clock;
    Station() {
        char pattern[] = "/tmp/gw_fuzz_simulation_XXXXXX";
        root = fs::path(mkdtemp(pattern));
        fs::create_directories(root / "Configuration Files" / "Cfile");
        gw::sim::SampleCodeBank().WriteFile((root / "Configuration Files" / "Cfile" / gw::sim::kSampleBankFileName).string());
    }
};

// A CodeBank key may name any file of the machine (a device, a FIFO); the bank reader has a target of
// its own, so inputs that name another bank are left out.
bool namesAnotherBank(std::string_view text) {
    constexpr std::string_view key = "codebank";
    for (size_t i = 0; i + key.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < key.size() && (text[i + k] | 0x20) == key[k]) ++k;
        if (k == key.size()) return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Station station;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (namesAnotherBank(text)) return 0;
    {
        std::ofstream out(gw::sim::SimStation::ConfigPath(station.root), std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    std::string error;
    const auto sim = gw::sim::SimStation::Load(station.root, station.clock, station.clock, error);
    if (!sim) {
        if (error.empty()) std::abort();   // a refusal always says why
        return 0;
    }
    for (const auto& port : sim->Ports()) {
        if (port.port < 0 || port.port >= gw::sim::kProductionPorts) std::abort();
        if (port.connected && !sim->hubNode(port.hubPath)) std::abort();
    }
    return 0;
}
