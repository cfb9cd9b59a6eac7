// The program Gangwright: the production station's window on a station folder, driving the simulated
// station when "Configuration Files/Simulation.ini" exists, else the real drives.
#include "Classes/UFDCommand.h"
#include "ConfigurationSnapshot.h"
#include "FormTethwind.h"
#include "Mainform.h"
#include "SingleInstance.h"
#include "StationStartup.h"
#include "flow/stages/ProductionStages.h"
#include "parameters/counter/CounterFilesInUse.h"
#include "SystemSetup.h"

#include "platform/qt/QtApplication.h"
#include "platform/sim/SimStation.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace {

// ---------------- drive access ----------------

// Tears down at exit what start-up brought up for the station's drives.
struct DriveAccess {
    std::shared_ptr<gw::sim::SimStation> simulation;   // null with real drives
    ~DriveAccess()
    {
        if (simulation) {
            simulation->StopPolling();
            simulation->Uninstall();
        }
    }
};

// ---------------- signals ----------------

// A signal gives the station this long to stop its run and close; then the process ends anyway (a
// step that does not return, or a close that cannot finish, never keeps it alive).
constexpr auto kSignalGrace = std::chrono::seconds(9);
// The end's write of Configuration.ini starts this long before it and gets only the time left (a write
// under way, or another program holding the file's lock, never carries the end past kSignalGrace).
constexpr auto kConfigurationWriteLimit = std::chrono::seconds(2);

// What the station was still waiting for at the time limit, where it is known: the serial counter's
// files it was busy with (a share that stopped answering holds a port's draw or the window's apply).
std::string StillWaitingFor()
{
    std::string files;
    for (const std::string& path : CounterFilesInUse::Now())
        files += (files.empty() ? " (still waiting for the serial number file \"" : ", \"") + path + "\"";
    return files.empty() ? files : files + ")";
}

// SIGINT and SIGTERM are taken by a thread of their own (they are blocked everywhere else) and close
// the window on the GUI thread. The watcher outlives everything else of main, so the time limit also
// covers the tear-down of the loop and of the drive access.
class SignalWatcher {
public:
    static void BlockSignals()
    {
        sigset_t set = Set();
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
    }
    SignalWatcher()
    {
        thread_ = std::thread([this] {
            const sigset_t set = Set();
            const timespec wait{0, 200 * 1000 * 1000};
            std::optional<std::chrono::steady_clock::time_point> deadline;
            bool writeBegun = false;
            const auto left = [&deadline] {
                return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    *deadline - std::chrono::steady_clock::now()),
                                std::chrono::milliseconds(0));
            };
            while (!stop_.load()) {
                if (sigtimedwait(&set, nullptr, &wait) > 0) {
                    if (!deadline)
                        deadline = std::chrono::steady_clock::now() + kSignalGrace;
                    std::lock_guard<std::mutex> lock(mutex_);
                    signalled_ = true;
                    PostClose();
                }
                // Configuration.ini as the window kept it while it waited (a close that got as far as
                // writing it has written it already).
                if (deadline && !writeBegun && std::chrono::steady_clock::now() >= *deadline - kConfigurationWriteLimit) {
                    writeBegun = true;
                    ConfigurationSnapshot::Station().WriteKept(left());
                }
                if (deadline && std::chrono::steady_clock::now() >= *deadline) {
                    // What the window kept since, or what the first write could not write: one try.
                    if (!ConfigurationSnapshot::Station().WriteKept(left()))
                        std::fprintf(stderr, "gangwright: Configuration.ini not written\n");
                    std::fprintf(stderr, "gangwright: not ended %lld s after the signal; ending now%s\n",
                                 static_cast<long long>(kSignalGrace.count()), StillWaitingFor().c_str());
                    std::_Exit(1);
                }
            }
        });
    }
    ~SignalWatcher()
    {
        stop_.store(true);
        thread_.join();
    }
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

    // The loop that a signal closes the window on (nullptr: none, before it exists and once it ends);
    // a signal that came before is passed on to it.
    void Attach(gw::forms::Application* app)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        app_ = app;
        if (signalled_)
            PostClose();
    }

private:
    static sigset_t Set()
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        return set;
    }
    // Under mutex_.
    void PostClose()
    {
        if (app_)
            app_->post([] {
                if (vclMainForm)
                    vclMainForm->CloseBySignal();
            });
    }
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    gw::forms::Application* app_ = nullptr;
    bool signalled_ = false;
    std::thread thread_;
};

// The loop is known to the watcher while it lives.
class AttachedLoop {
public:
    AttachedLoop(SignalWatcher& watcher, gw::forms::Application& app) : watcher_(watcher) { watcher_.Attach(&app); }
    ~AttachedLoop() { watcher_.Attach(nullptr); }
    AttachedLoop(const AttachedLoop&) = delete;
    AttachedLoop& operator=(const AttachedLoop&) = delete;

private:
    SignalWatcher& watcher_;
};

bool HasDisplay()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (!HasDisplay()) {
        std::fprintf(stderr, "gangwright: no display: set DISPLAY or WAYLAND_DISPLAY (or QT_QPA_PLATFORM=offscreen)\n");
        return 2;
    }
    SignalWatcher::BlockSignals();
    SignalWatcher signalWatcher;
    // --connect: the auto-machine link the settings choose is connected once the window shows, as its
    // Connect button does (a robot station that starts again is at once ready for its robot).
    bool connectLink = false;
    for (int i = 1; i < argc; ++i)
        connectLink = connectLink || std::string_view(argv[i]) == "--connect";
    // Every flow the station runs uses the production stages.
    BindProductionStages(FlowStageSet::Production());
    SetAccessDeniedHandler([](const std::string& text) { std::fprintf(stderr, "gangwright: %s\n", text.c_str()); });

    // The station folder and its drive access: a Simulation.ini that cannot be used stops here.
    const gw::console::StationStartup startup = gw::console::StartStation();
    if (const int status = gw::console::ReportStationStartup(startup); status != 0)
        return status;
    // The station's folder and mode are seen at once also when the output goes to a log file.
    std::fflush(stdout);
    DriveAccess drives{startup.simulation};
    gw::console::StopAtStartupStepForTest("station");

    gw::qt::QtApplication app(argc, argv);
    app.setTitle(kApplicationTitle);
    const AttachedLoop attached(signalWatcher, app);

    // One station per folder (and one per machine with real drives), before any drive is used.
    SingleInstance::Outcome outcome = SingleInstance::Outcome::Failed;
    std::string error;
    auto instance = SingleInstance::Acquire(startup.folder, startup.mode == gw::console::StationMode::Real, nullptr,
                                            outcome, error);
    if (outcome == SingleInstance::Outcome::Second)
        return 0;
    if (outcome == SingleInstance::Outcome::MachineBusy) {
        std::fprintf(stderr, "gangwright: %s\n", error.c_str());
        return 0;
    }
    if (!instance)
        std::fprintf(stderr, "gangwright: %s\n", error.c_str());
    // Rebooted drives leave the bus and come back: the simulated station watches for that.
    if (drives.simulation)
        drives.simulation->StartPolling();

    std::unique_ptr<TvclMainForm> mainForm;
    gw::forms::runHandler([&] { mainForm = std::make_unique<TvclMainForm>(MakeSystemSetup(), std::move(instance)); });
    // The status bar says which station folder and mode this is, as the console did at start.
    if (mainForm) {
        mainForm->vclStateBar.setPanelText(1, gw::console::StationStatusText(startup));
        mainForm->SetDriverInfWindowFactory(MakeStationDriverInfWindow);
    }
    if (mainForm && mainForm->ShowOnStart() && !app.terminated())
        gw::forms::runHandler([&] { mainForm->CreateStartupDialogs(); });
    if (mainForm && mainForm->ShowOnStart() && !app.terminated()) {
        gw::forms::runHandler([&] { mainForm->show(); });
        if (connectLink && !app.terminated())
            gw::forms::runHandler([&] {
                if (!mainForm->ConnectAutoMachineLink())
                    std::fprintf(stderr, "gangwright: --connect: no auto-machine link is chosen (Auto Machine menu)\n");
            });
        app.run();
    }
    mainForm.reset();
    return 0;
}
