// Start-up of the station: the station folder, then drive access, simulated when the folder holds a
// "Configuration Files/Simulation.ini", else the Linux transports and the USB tree from /sys.
#pragma once
#include "platform/io/Clock.h"
#include "platform/sim/SimStation.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace gw::console {

enum class StationMode { Simulated, Real };

struct StationStartup {
    bool ok = false;
    std::string error;                       // why the station cannot start (names the file at fault)
    std::filesystem::path folder;            // the station folder, absolute
    bool folderCreated = false;              // it did not exist and start-up created it
    StationMode mode = StationMode::Real;
    int drives = 0;                          // simulated drives present at start
    std::vector<std::string> warnings;       // what the station refuses but runs without
    std::shared_ptr<sim::SimStation> simulation;   // installed in the handle table and as topology source
};

// Prepares the station folder and brings up drive access. A Simulation.ini that cannot be used (a
// folder, a broken link, not text, cut short, naming no drive, ...) fails start-up: the station never
// turns to real drives because that file could not be read.
StationStartup StartStation(io::Clock& clock = io::systemClock(), io::Sleeper& sleeper = io::systemSleeper());

// One line saying which station folder and which mode the station runs in, for the console and the
// main window's status bar: "Station folder /srv/st: simulated station, 16 drives".
std::string StationStatusText(const StationStartup& startup);

// Prints the outcome (the created folder, warnings and the status line to `out`, an error to `err`)
// and returns the program's exit status: 0 when the station started, else 1.
int ReportStationStartup(const StationStartup& startup, std::FILE* out = stdout, std::FILE* err = stderr);

// For the tests that signal the program at a given step of its start-up: when the environment variable
// GANGWRIGHT_TEST_STOP_AT names `step`, the process stops itself there (SIGSTOP) and goes on at SIGCONT.
// Steps: "station" (drive access is up, no window yet), "window" (the window is being made), "show" (it
// loads Configuration.ini), "scan" (an identification of the drives begins).
void StopAtStartupStepForTest(const char* step);

} // namespace gw::console
