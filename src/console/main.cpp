// The program Gangwright: the production station's window on a station folder, driving the simulated
// station when "Configuration Files/Simulation.ini" exists, else the real drives.
#include "Mainform.h"
#include "SingleInstance.h"
#include "SystemSetup.h"

#include "platform/io/Clock.h"
#include "platform/io/HandleTable.h"
#include "platform/io/UsbTopologySource.h"
#include "platform/linux/LinuxDeviceOpener.h"
#include "platform/linux/SysfsUsbTopology.h"
#include "platform/os/StationFolder.h"
#include "platform/qt/QtApplication.h"
#include "platform/sim/SimStation.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace {

// ---------------- drive access ----------------

// What start-up brought up for the station's drives; torn down at exit.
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

// The simulated station when the folder has a Simulation.ini (polling, so rebooted drives come back),
// else the Linux transports, the sysfs topology and its udev monitor. False with `error` set when the
// simulation cannot be loaded.
bool BringUpDriveAccess(const std::filesystem::path& folder, DriveAccess& access, std::string& error)
{
    if (gw::sim::SimStation::Enabled(folder)) {
        std::string why;
        access.simulation =
            gw::sim::SimStation::Load(folder, gw::io::systemClock(), gw::io::systemSleeper(), why);
        if (!access.simulation) {
            error = gw::sim::SimStation::ConfigPath(folder).string() + ": " + why;
            return false;
        }
        access.simulation->Install();
        access.simulation->StartPolling();
        return true;
    }
    gw::linux_io::registerLinuxDevices();
    gw::io::setUsbTopologySource(std::make_shared<gw::linux_io::SysfsUsbTopology>());
    return true;
}

// ---------------- signals ----------------

// SIGINT and SIGTERM are taken by a thread of their own (they are blocked everywhere else) and close
// the window on the GUI thread.
class SignalWatcher {
public:
    static void BlockSignals()
    {
        sigset_t set = Set();
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
    }
    explicit SignalWatcher(gw::forms::Application& app)
    {
        thread_ = std::thread([this, &app] {
            const sigset_t set = Set();
            const timespec wait{0, 200 * 1000 * 1000};
            while (!stop_.load()) {
                if (sigtimedwait(&set, nullptr, &wait) > 0)
                    app.post([] {
                        if (vclMainForm)
                            vclMainForm->CloseBySignal();
                    });
            }
        });
    }
    ~SignalWatcher()
    {
        stop_.store(true);
        thread_.join();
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
    std::atomic<bool> stop_{false};
    std::thread thread_;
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

    const auto folder = gw::os::stationFolder();
    if (!gw::os::ensureStationFolders()) {
        std::fprintf(stderr, "gangwright: cannot prepare the station folder %s\n", folder.c_str());
        return 1;
    }

    gw::qt::QtApplication app(argc, argv);
    app.setTitle(kApplicationTitle);

    // One station per folder (and one per machine with real drives), before any drive is touched.
    SingleInstance::Outcome outcome = SingleInstance::Outcome::Failed;
    std::string error;
    auto instance = SingleInstance::Acquire(folder, !gw::sim::SimStation::Enabled(folder), nullptr, outcome, error);
    if (outcome == SingleInstance::Outcome::Second)
        return 0;
    if (outcome == SingleInstance::Outcome::MachineBusy) {
        std::fprintf(stderr, "gangwright: %s\n", error.c_str());
        return 0;
    }
    if (!instance)
        std::fprintf(stderr, "gangwright: %s\n", error.c_str());

    DriveAccess drives;
    if (!BringUpDriveAccess(folder, drives, error)) {
        std::fprintf(stderr, "gangwright: %s\n", error.c_str());
        return 1;
    }

    SignalWatcher signalWatcher(app);
    std::unique_ptr<TvclMainForm> mainForm;
    gw::forms::runHandler([&] { mainForm = std::make_unique<TvclMainForm>(MakeSystemSetup(), std::move(instance)); });
    if (mainForm && mainForm->ShowOnStart() && !app.terminated()) {
        gw::forms::runHandler([&] { mainForm->show(); });
        app.run();
    }
    mainForm.reset();
    return 0;
}
