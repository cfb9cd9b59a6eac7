// The program Gangwright: the production station.
// It prepares the station folder and brings up the drive access of the station: the simulated
// station when "Configuration Files/Simulation.ini" exists, else the Linux transports and sysfs.
#include "Classes/FirmwareSettings.h"
#include "Classes/UFDCommand.h"
#include "platform/io/Clock.h"
#include "platform/io/HandleTable.h"
#include "platform/io/UsbTopologySource.h"
#include "platform/linux/LinuxDeviceOpener.h"
#include "platform/linux/SysfsUsbTopology.h"
#include "platform/os/StationFolder.h"
#include "platform/sim/SimStation.h"

#include <cstdio>
#include <memory>
#include <string>

int main() {
    const auto folder = gw::os::stationFolder();
    if (!gw::os::ensureStationFolders()) {
        std::fprintf(stderr, "gangwright: cannot prepare the station folder %s\n", folder.c_str());
        return 1;
    }
    std::printf("Gangwright station folder: %s\n", folder.c_str());
    std::string settingsError;
    if (!LoadStationFirmwareGuard(folder, settingsError)) {
        std::fprintf(stderr, "gangwright: %s\n", settingsError.c_str());
        return 1;
    }
    SetAccessDeniedHandler([](const std::string& text) { std::fprintf(stderr, "gangwright: %s\n", text.c_str()); });

    if (gw::sim::SimStation::Enabled(folder)) {
        std::string error;
        auto station = gw::sim::SimStation::Load(folder, gw::io::systemClock(), gw::io::systemSleeper(), error);
        if (!station) {
            std::fprintf(stderr, "gangwright: %s: %s\n",
                         gw::sim::SimStation::ConfigPath(folder).c_str(), error.c_str());
            return 1;
        }
        station->Install();
        int drives = 0;
        for (const auto& p : station->Ports())
            if (p.connected) {
                ++drives;
                std::printf("  port %2d: %s port %d, %s\n", p.port + 1, p.hubPath.c_str(), p.hubPort,
                            p.volumePath.c_str());
            }
        std::printf("Simulated station: %d drives\n", drives);
        station->Uninstall();
    } else {
        gw::linux_io::registerLinuxDevices();
        gw::io::setUsbTopologySource(std::make_shared<gw::linux_io::SysfsUsbTopology>());
        std::printf("Real drives: USB topology from /sys\n");
    }
    return 0;
}
