// The program Gangwright: the production station.
// It prepares the station folder and brings up the drive access of the station: the simulated
// station when "Configuration Files/Simulation.ini" exists, else the Linux transports and sysfs.
#include "Classes/UFDCommand.h"
#include "StationStartup.h"

#include <cstdio>

int main() {
    SetAccessDeniedHandler([](const std::string& text) { std::fprintf(stderr, "gangwright: %s\n", text.c_str()); });
    const gw::console::StationStartup startup = gw::console::StartStation();
    if (const int status = gw::console::ReportStationStartup(startup); status != 0) return status;
    if (startup.simulation) {
        for (const auto& p : startup.simulation->Ports())
            if (p.connected)
                std::printf("  port %2d: %s port %d, %s\n", p.port + 1, p.hubPath.c_str(), p.hubPort,
                            p.volumePath.c_str());
        startup.simulation->Uninstall();
    }
    return 0;
}
