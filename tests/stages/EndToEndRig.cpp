/*
 * Builds and tears down one simulated station run for the end-to-end tests. The free helpers
 * compose the Simulation.ini text from per-port keys. The constructor fills a temporary station
 * folder, resets station-wide counters, loads the simulated station into the handle table and
 * applies the parameter window into a run snapshot. Start creates one threadMPFlow worker per
 * chosen port that holds a drive, resumes them together and pumps the application's message loop
 * on the calling thread until no panel is busy. Results are then read from the console panels and
 * the files under Reference, and the destructor undoes the setup in reverse order.
 */
#include "EndToEndRig.h"

#include "../platform/sim/SimRig.h"

#include "Classes/GetUSBDevice.h"
#include "flow/engine/RunState.h"
#include "parameters/FlowRecipes.h"
#include "parameters/Formparameter.h"
#include "parameters/ParameterHooks.h"
#include "parameters/SettingsFiles.h"
#include "platform/ini/IniFile.h"
#include "platform/os/StationFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace e2e {

namespace {

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty string, which StepLog relies on to fall back to
    // the Info log.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const fs::path kShipped = fs::path(GW_SOURCE_DIR) / "station";

} // namespace

PortKeys SamePorts(int count, const std::string& part, const std::string& extra)
{
    PortKeys ports;
    // Ports past kPorts are ignored, so a count of 20 fills only ports 0 to 15, and a count of
    // zero or less leaves every port empty.
    for (int p = 0; p < count && p < kPorts; ++p) ports[size_t(p)] = DriveKeys(part, extra);
    return ports;
}

std::string DriveKeys(const std::string& part, const std::string& extra)
{
    // A newline is added only when `extra` lacks one: ("X", "A=1") gives "Part=X\nA=1\n", and
    // ("X", "") gives "Part=X\n".
    return "Part=" + part + "\n" + extra + (extra.empty() || extra.back() == '\n' ? "" : "\n");
}

std::string SimulationIni(const PortKeys& ports, const std::string& simulation)
{
    std::ostringstream ini;
    ini << "[Simulation]\nCodeBank=" << gw::sim::kSampleBankFileName << "\nRootHubPorts=4\nReconnectDelayMs=1500\n"
        << simulation << "\n";
    for (int hub = 1; hub <= 4; ++hub) ini << "[Hub" << hub << "]\nParent=Root\nParentPort=" << hub << "\nPorts=4\n";
    // Port p sits on hub p/4+1 at hub port p%4+1; for example, port 6 is Hub2 port 3. An empty
    // entry still writes "Part=" so the port section exists without a drive.
    for (int p = 0; p < kPorts; ++p)
        ini << "[Port" << p << "]\nHub=Hub" << (p / 4 + 1) << "\nHubPort=" << (p % 4 + 1) << "\n"
            << (ports[size_t(p)].empty() ? "Part=\n" : ports[size_t(p)]);
    return ini.str();
}

std::string ShippedSimulationIni() { return ReadAll(kShipped / "Configuration Files" / gw::sim::kSimulationIni); }

EndToEndRig::EndToEndRig(const StationSpec& spec) : dir_(simtest::MakeStationFolder(spec.simulation, spec.parts))
{
    // Set before anything else so that code reading the station folder resolves to this temporary
    // directory.
    gw::os::setStationFolder(dir_);
    for (const char* sub : {"Reference", "log", "blkinfo"}) fs::create_directories(dir_ / sub);
    fs::copy_file(kShipped / "Default.ini", dir_ / "Default.ini");
    fs::copy_file(kShipped / "Configuration Files" / "ErrorCodeList.txt", dir_ / "Configuration Files" / "ErrorCodeList.txt");
    gw::ini::IniFile settings(dir_ / "Default.ini");
    for (const SettingsKey& k : spec.settings) settings.WriteString(k.section, k.key, k.value);
    // Runs after the settings keys are written but before the station loads and the window reads
    // them.
    if (spec.prepare) spec.prepare(dir_);

    // Station-wide state a run starts from.
    g_StopRequest = 0;
    g_PassCount = 0;
    g_FailCount = 0;
    ClearErrorHistogram();
    g_ReportPath.clear();
    g_UseVendorDriver = 0;
    g_QCRecheckCount = 0;
    g_ExternalSN = 0;
    SetSNFilePath({});

    // A failed load leaves station_ null with the reason in loadError_. Every later use checks
    // station_, and Messages() reports the reason.
    station_ = gw::sim::SimStation::Load(dir_, clock_, clock_, loadError_);
    if (station_) station_->Install(table_);
    app_.setDialogs(&dialogs_);
    SetPartHooksFactory({});
    window_ = std::make_unique<TvclFormParameter>();
    // Applied() is the result that counts; the return value is ignored here.
    Reapply();
    BindProductionStages(stages_);
    for (int p = 0; p < kPorts; ++p)
        if (station_) portMap_.Set(p, simtest::PortMapping(station_->Port(p), station_->RootHubPath()));
}

EndToEndRig::~EndToEndRig()
{
    // Workers were handed pointers to the console, port map, station and application, so they go
    // first.
    for (auto& worker : workers_) worker.reset();
    window_.reset();
    app_.setDialogs(nullptr);
    if (station_) station_->Uninstall(table_);
    station_.reset();
    g_QCRecheckCount = 0;
    gw::os::setStationFolder({});
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

bool EndToEndRig::Reapply()
{
    // As the operator's Start does: the window collected and applied again, then the snapshot taken.
    window_->GetParameterFromUI();
    window_->CopyParameter();
    run_ = window_->stRunApplied;
    // These two fields replace what the window's snapshot held.
    run_.iWaitRCount = ReadWaitRCount();
    run_.iFlashCECnt = ReadFlashCECnt();
    return Applied();
}

// All four must hold; a null station alone makes the set unapplied.
bool EndToEndRig::Applied() const { return station_ && window_ && window_->u8ParameterStatus == 1 && run_.spFlashPart; }

std::string EndToEndRig::Messages() const
{
    std::string all = loadError_;
    for (const std::string& m : dialogs_.messageTexts()) all += (all.empty() ? "" : "\n") + m;
    return all;
}

UFDEnvironment EndToEndRig::Environment()
{
    UFDEnvironment env;
    env.handles = &table_;
    env.sleeper = &clock_;
    return env;
}

void EndToEndRig::Start(uint16_t mask, const FlowProgram& recipe, uint8_t infoMode)
{
    // Workers from the previous Start are released, so ports outside the new mask end up with no
    // worker and ErrorInfo reports "not started".
    for (auto& worker : workers_) worker.reset();
    std::vector<int> started;
    for (int p = 0; p < kPorts; ++p) {
        if (!(mask & (1u << p)) || !HasDrive(p)) continue;
        const gw::sim::SimStation::PortState state = station_->Port(p);
        // The mapping is refreshed because a replug between runs can change the port's state.
        portMap_.Set(p, simtest::PortMapping(state, station_->RootHubPath()));
        PortWorkerLinks links;
        links.env = Environment();
        links.console = &console_;
        links.portMap = &portMap_;
        links.topology = station_.get();
        links.app = &app_;
        links.clock = &clock_;
        const auto port = uint8_t(p);
        // Busy is set before resuming so the wait loop below cannot see an idle panel before the
        // worker runs.
        console_.PanelBusy(port) = true;
        console_.PanelResultCode(port) = "2F";
        const std::string file = "Port" + std::to_string(p) + (infoMode ? "Info.txt" : "Log.txt");
        workers_[size_t(p)] = std::make_unique<threadMPFlow>(true, run_, (dir_ / "Reference" / file).string(), p,
                                                             &console_.PanelResultCode(port), &console_.PanelBusy(port),
                                                             infoMode, nullptr, links);
        MPFlowAction74051& flow = workers_[size_t(p)]->Flow();
        flow.SetStages(stages_);
        flow.strVolumePath = state.volumePath;
        // Card-information mode takes its own program, so `recipe` is ignored when infoMode is
        // set.
        if (infoMode) tstGetCardInfoActionFlow().ApplyTo(flow.stParam.vecFlowAction);
        else if (!recipe.empty()) flow.stParam.vecFlowAction = recipe;
        started.push_back(p);
    }
    // Every worker is built before any is resumed, so all chosen ports run at once.
    for (int p : started) workers_[size_t(p)]->Resume();
    const auto anyBusy = [&] {
        for (int p : started)
            if (console_.PanelBusy(uint8_t(p)).load(std::memory_order_acquire)) return true;
        return false;
    };
    // The workers' synchronised calls run on this thread's loop until they end.
    while (anyBusy()) {
        app_.processMessages();
        std::this_thread::yield();
    }
    // Busy clearing does not mean a thread has finished, so each worker is still waited for, and
    // messages posted at the end are drained.
    for (int p : started) workers_[size_t(p)]->WaitFor();
    app_.processMessages();
}

std::string EndToEndRig::Result(int port) const { return console_.panels.at(size_t(port)).resultCode; }

std::string EndToEndRig::ErrorInfo(int port) { return workers_.at(size_t(port)) ? Flow(port).strErrorInfo : "not started"; }

std::string EndToEndRig::StepLog(int port) const
{
    const std::string log = ReadAll(dir_ / "Reference" / ("Port" + std::to_string(port) + "Log.txt"));
    // A card-information run writes only the Info file, so an empty Log file falls through to it.
    return log.empty() ? ReadAll(dir_ / "Reference" / ("Port" + std::to_string(port) + "Info.txt")) : log;
}

std::string EndToEndRig::Report() const { return ReadAll(ReportFilePath()); }

threadMPFlow& EndToEndRig::Worker(int port)
{
    // Misuse is turned into an exception rather than a null dereference.
    if (!workers_.at(size_t(port))) throw std::logic_error("port " + std::to_string(port) + " was not started");
    return *workers_[size_t(port)];
}

} // namespace e2e
