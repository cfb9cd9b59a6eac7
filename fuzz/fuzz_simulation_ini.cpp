// Loads arbitrary bytes as a station's "Configuration Files/Simulation.ini": the load either refuses
// the file with a message or gives a station whose ports all answer the topology queries.
#include "platform/ini/IniFile.h"
#include "platform/io/Clock.h"
#include "platform/sim/SampleCodeBank.h"
#include "platform/sim/SimStation.h"

#include <algorithm>
#include <cctype>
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
        root = fs::canonical(mkdtemp(pattern));
        fs::create_directories(root / "Configuration Files" / "Cfile");
        gw::sim::SampleCodeBank().WriteFile((root / "Configuration Files" / "Cfile" / gw::sim::kSampleBankFileName).string());
    }
};

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Whether path, its links and ".." followed, lies inside folder (a canonical path).
bool Inside(const fs::path& folder, const fs::path& path) {
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(path, ec);
    return !ec && std::mismatch(folder.begin(), folder.end(), real.begin(), real.end()).first == folder.end();
}

// A CodeBank value may name any file of the machine (a device, a FIFO that never answers), which the
// load would read; the bank reader has a target of its own. Only inputs with a CodeBank value (in any
// section, more than the load reads) naming a file outside the station folder are left out.
bool namesAFileOutside(const fs::path& root, std::string_view text) {
    for (const gw::ini::IniSection& section : gw::ini::IniDocument::parse(text).outline().sections)
        for (const auto& [key, value] : section.values)
            if (EqualNoCase(key, "CodeBank") && !Inside(root, gw::sim::SimStation::CodeBankPath(root, value)))
                return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Station station;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (namesAFileOutside(station.root, text)) return 0;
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
