// A whole simulated station run as an operator's Start runs it: a station folder with its
// Simulation.ini, the sample code bank and a settings INI; the parameter window loads the settings
// and applies them into the run snapshot; one real port worker per started port runs the production
// stages on its simulated drive, all ports at once on one fake clock; the results are read from the
// workers' result codes, their step logs and the report.
//
//   e2e::StationSpec spec;
//   spec.simulation = e2e::SimulationIni(e2e::SamePorts(16, "SIM-M8K-1CE"));
//   spec.settings = {{"StandardSetting", "FullRW", "1"}};
//   e2e::EndToEndRig rig(spec);
//   ASSERT_TRUE(rig.Applied()) << rig.Messages();
//   rig.Start();                              // every port with a drive; returns when all have ended
//   EXPECT_EQ(rig.Result(3), "00") << rig.ErrorInfo(3);
#pragma once

#include "flow/engine/HeadlessPortConsole.h"
#include "flow/engine/threadMPFlow.h"
#include "flow/stages/ProductionStages.h"
#include "platform/forms/Application.h"
#include "platform/forms/Dialogs.h"
#include "platform/io/Clock.h"
#include "platform/io/HandleTable.h"
#include "platform/sim/SampleCodeBank.h"
#include "platform/sim/SimStation.h"

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TvclFormParameter;

namespace e2e {

namespace fs = std::filesystem;

constexpr int kPorts = 16;

// One key of the settings INI: [section] key=value.
struct SettingsKey {
    std::string section, key, value;
};

struct StationSpec {
    // The "Configuration Files/Simulation.ini" text (see SimulationIni).
    std::string simulation;
    // Keys set in (or added to) a copy of the shipped station's Default.ini, which is the settings INI
    // in use. FlashID names the part of the run (the shipped file names SIM-M8K-1CE).
    std::vector<SettingsKey> settings;
    // The parts of the sample code bank written into "Configuration Files/Cfile".
    std::vector<gw::sim::FlashPartSpec> parts = gw::sim::SampleBankParts();
    // Runs on the station folder before the parameter window loads the settings (preload folders,
    // images, an external serial-number file...).
    std::function<void(const fs::path& folder)> prepare;
};

// The [PortN] keys of each production port, index = port; an empty string leaves the port empty.
using PortKeys = std::array<std::string, kPorts>;

// `count` ports (from port 0) holding a drive of the part, each with the extra keys; the rest empty.
PortKeys SamePorts(int count, const std::string& part, const std::string& extra = "");
// "Part=<part>\n" and the extra keys, for one entry of PortKeys.
std::string DriveKeys(const std::string& part, const std::string& extra = "");
// The shipped station's hubs (four 4-port hubs on the root hub) with these ports; `simulation` adds
// keys to [Simulation].
std::string SimulationIni(const PortKeys& ports, const std::string& simulation = "");
// The shipped station's own Simulation.ini.
std::string ShippedSimulationIni();

class EndToEndRig {
public:
    // Makes the station folder (it becomes the station folder of the process until the rig ends) and
    // loads the settings through the parameter window.
    explicit EndToEndRig(const StationSpec& spec);
    ~EndToEndRig();
    EndToEndRig(const EndToEndRig&) = delete;
    EndToEndRig& operator=(const EndToEndRig&) = delete;

    // The window applied the settings (a valid set); Messages() says why not.
    bool Applied() const;
    std::string Messages() const;
    // The snapshot the next Start takes; a test may change it first.
    stRunSnapshot& Run() { return run_; }
    // The parameter window that loaded the settings.
    TvclFormParameter& Window() { return *window_; }
    // After a test changed the window's controls: collects and applies the window again, as Start
    // does, and takes the snapshot anew. Whether the set applied.
    bool Reapply();
    // The stages the next Start's workers run (a test may wrap them).
    FlowStageSet& Stages() { return stages_; }

    // Starts a worker on every port of the mask (bit n = port n) that holds a drive, all at once, and
    // returns when all have ended. `recipe`, when not empty, replaces the flow program (a recipe run
    // on drives produced before, as the QC or card-information runs are). `infoMode` 1 is the
    // card-information run of a double click. Another Start runs on the same drives.
    void Start(uint16_t mask = 0xFFFF, const FlowProgram& recipe = {}, uint8_t infoMode = 0);

    // ---- after a Start ----
    // The port's result code ("00" passed, "2F" not started) and its flow's error text.
    std::string Result(int port) const;
    std::string ErrorInfo(int port);
    // The port's step log ("Reference/Port<n>Log.txt", or "Port<n>Info.txt" of a card-information run).
    std::string StepLog(int port) const;
    // The report ("Reference/Data_output.txt").
    std::string Report() const;
    // The port's worker and flow as its run left them.
    threadMPFlow& Worker(int port);
    MPFlowAction74051& Flow(int port) { return Worker(port).Flow(); }
    // The port panels the workers showed.
    HeadlessPortConsole& Console() { return console_; }
    // The logs window's lines of a card-information run.
    const std::vector<std::string>& LogLines(int port) { return console_.PanelOf(uint8_t(port)).logLines; }

    // ---- the station ----
    gw::sim::SimStation& Station() { return *station_; }
    gw::sim::SimDrive& Drive(int port) { return *station_->Drive(port); }
    bool HasDrive(int port) const { return station_ && station_->Drive(port) != nullptr; }
    gw::io::HandleTable& Handles() { return table_; }
    gw::io::FakeClock& Clock() { return clock_; }
    UFDEnvironment Environment();
    const fs::path& Folder() const { return dir_; }

private:
    fs::path dir_;
    gw::io::FakeClock clock_{1000};
    gw::forms::Application app_{clock_, clock_};
    gw::forms::ScriptedDialogs dialogs_;
    gw::io::HandleTable table_;
    std::shared_ptr<gw::sim::SimStation> station_;
    std::unique_ptr<TvclFormParameter> window_;
    stRunSnapshot run_;
    FlowStageSet stages_;
    PortMapStore portMap_;
    HeadlessPortConsole console_;
    std::array<std::unique_ptr<threadMPFlow>, kPorts> workers_;
    std::string loadError_;
};

} // namespace e2e
