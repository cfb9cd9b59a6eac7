/*
 * Brings the station up in a fixed order and turns the result into console output. StartStation
 * resolves the station folder, refuses a non-folder in its place, prepares the subfolders, loads
 * the firmware guard values, then picks simulated or real drive access. Each failure returns early
 * with ok still false and error set, so a caller sees the first problem only. StationStatusText
 * and ReportStationStartup only read the returned StationStartup and belong after StartStation.
 */
#include "StationStartup.h"

#include "Classes/FirmwareSettings.h"
#include "platform/io/HandleTable.h"
#include "platform/io/UsbTopologySource.h"
#include "platform/linux/LinuxDeviceOpener.h"
#include "platform/linux/SysfsUsbTopology.h"
#include "platform/os/StationFolder.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace gw::console {

namespace fs = std::filesystem;

StationStartup StartStation(io::Clock& clock, io::Sleeper& sleeper) {
    StationStartup s;
    std::error_code ec;
    // An absolute path is wanted for messages; if it cannot be formed, the folder as given is kept
    // rather than failing start-up.
    s.folder = fs::absolute(os::stationFolder(), ec);
    if (ec) s.folder = os::stationFolder();
    // The status is read before the folders are prepared, so folderCreated below still tells
    // whether the folder existed before this run.
    const fs::file_status status = fs::status(s.folder, ec);
    if (fs::exists(status) && !fs::is_directory(status)) {
        s.error = "the station folder " + s.folder.string() + " is not a folder";
        return s;
    }
    if (!os::ensureStationFolders()) {
        s.error = "cannot prepare the station folder " + s.folder.string() +
                  " (\"Configuration Files\", \"Reference\", \"log\", \"Driver\")";
        return s;
    }
    s.folderCreated = !fs::exists(status);
    // The guard values of the controller firmware in use, before anything talks to a drive.
    if (!LoadStationFirmwareGuard(s.folder, s.error)) return s;
    if (sim::SimStation::Enabled(s.folder)) {
        s.mode = StationMode::Simulated;
        s.simulation = sim::SimStation::Load(s.folder, clock, sleeper, s.error);
        if (!s.simulation) return s;
        s.simulation->Install();
        // Only connected ports count: a simulation of 16 ports with 12 connected gives drives =
        // 12.
        for (const auto& port : s.simulation->Ports()) s.drives += port.connected ? 1 : 0;
    } else {
        s.mode = StationMode::Real;
        linux_io::registerLinuxDevices();
        auto topology = std::make_shared<linux_io::SysfsUsbTopology>();
        // Hubs nested too deep become warnings, not errors: start-up still succeeds and
        // ReportStationStartup prints them.
        for (const std::string& hub : topology->hubsTooDeep())
            s.warnings.push_back("USB hub " + hub + " hangs more than " + std::to_string(io::kMaxHubTiers) +
                                 " tiers of hubs below its root hub: refused, its ports are not used");
        io::setUsbTopologySource(std::move(topology));
    }
    s.ok = true;
    return s;
}

std::string StationStatusText(const StationStartup& startup) {
    std::string text = "Station folder " + startup.folder.string() + ": ";
    if (startup.mode == StationMode::Real) return text + "real drives (USB topology from /sys)";
    return text + "simulated station, " + std::to_string(startup.drives) + (startup.drives == 1 ? " drive" : " drives");
}

int ReportStationStartup(const StationStartup& startup, std::FILE* out, std::FILE* err) {
    if (startup.folderCreated)
        std::fprintf(out, "Station folder %s did not exist: created it\n", startup.folder.c_str());
    if (!startup.ok) {
        std::fprintf(err, "gangwright: %s\n", startup.error.c_str());
        return 1;
    }
    for (const std::string& warning : startup.warnings) std::fprintf(err, "gangwright: %s\n", warning.c_str());
    std::fprintf(out, "%s\n", StationStatusText(startup).c_str());
    return 0;
}

void StopAtStartupStepForTest(const char* step) {
    // Stops only on an exact match of the variable with step; an unset variable does nothing.
    const char* stopAt = std::getenv("GANGWRIGHT_TEST_STOP_AT");
    if (stopAt && std::strcmp(stopAt, step) == 0)
        std::raise(SIGSTOP);
}

} // namespace gw::console
