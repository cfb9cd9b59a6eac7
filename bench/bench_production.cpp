// Production figures of the station: the default recipe run by the main window's Start on one port,
// then on all 16 ports of the shipped simulated station, on the real clock. Each run is a child
// process on a fresh copy of the station folder, with the program's own start-up, scan, Start and
// port workers, so the figures are those an operator's run has: the wall time from Start to the end
// of the last port, the CPU time of the whole process per drive and the part of it spent inside the
// simulated drives' command handling, and the peak resident memory.
//
// usage: bench_production                      one port, then 16 ports of the shipped station
//        bench_production [--station DIR] [--ports MASK]
//                                              one run of that station folder (its Simulation.ini,
//                                              Default.ini and settings INI, its code bank; run on a
//                                              copy, the folder is left as it was) on the ports whose
//                                              character in MASK (16 characters of 0 and 1) is 1
//                                              (default: all 16)
//        ... [--latency-us N] [--mbps N]       the drives' timing model ([Simulation] CommandLatencyUs
//                                              and TransferMBps) set to these values in the copy
// Before its figures each run prints one line per port of its mask, "port NN: CODE TEXT" (NN from 01;
// CODE "00" for a pass, else the port's result code; TEXT the port's status in the device grid).
// Exit status 0 when every run completed, whatever its ports' results; 1 when a station could not
// start, its drives were not identified or a run did not end; 2 for wrong arguments.
#include "FormUFDDut.h"
#include "Mainform.h"
#include "StationStartup.h"
#include "SystemSetup.h"

#include "Classes/UFDCommand.h"
#include "flow/stages/ProductionStages.h"
#include "platform/forms/Forms.h"
#include "platform/ini/IniFile.h"
#include "platform/os/StationFolder.h"
#include "platform/sim/SimStation.h"
#include "platform/sim/DriveCpuCount.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kIdentifyLimitS = 120;
constexpr double kRunLimitS = 3600;

// What a run's child process hands back.
struct ChildFigures {
    int completed = 0;            // the run ended
    int drives = 0;               // ports run
    double wallS = 0;             // Start to the end of the last port
    double startSpreadS = 0;      // first port's start to the last port's start
    double portMinS = 0, portMaxS = 0;   // one port's own time, start to end
    double runCpuS = 0;           // the process's CPU from Start to the end of the last port
    double simCpuS = 0;           // ... the part inside the simulated drives' command handling
    unsigned reboots = 0;         // of all drives run
    unsigned reconnectDelayMs = 0;
};

struct RunFigures {
    bool ok = false;
    ChildFigures child;
    double cpuS = 0;              // user + system CPU of the whole child process (start-up and scan too)
    long peakRssKiB = 0;
};

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double CpuSeconds(const rusage& u)
{
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double ProcessCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return CpuSeconds(u);
}

// Notes when each port's worker starts and ends, from a thread of its own (the Start handler keeps
// the window's loop busy while it starts the ports one after another).
class PortWatch {
public:
    explicit PortWatch(const TvclMainForm& form) : form_(form), thread_([this] { Watch(); }) {}
    ~PortWatch() { Stop(); }
    void Stop()
    {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
    }
    // Start and end of a port's worker in seconds from the watch's start; end < 0 while it runs.
    double Start(int port) const { return start_[static_cast<std::size_t>(port)]; }
    double End(int port) const { return end_[static_cast<std::size_t>(port)]; }

private:
    void Watch()
    {
        const auto origin = Clock::now();
        // One more look after the stop: the last port's end is seen even when it came just before.
        for (bool last = false; !last;) {
            last = stop_.load();
            for (std::size_t port = 0; port < 16; ++port) {
                const TvclFormUFDDut* panel = form_.DutPanel[port];
                const bool running = panel && panel->b1Running.load(std::memory_order_acquire);
                if (running && start_[port] < 0)
                    start_[port] = Seconds(origin);
                else if (!running && start_[port] >= 0 && end_[port] < 0)
                    end_[port] = Seconds(origin);
            }
            if (!last)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    const TvclMainForm& form_;
    std::array<double, 16> start_ = Filled(), end_ = Filled();
    std::atomic<bool> stop_{false};
    std::thread thread_;
    static std::array<double, 16> Filled()
    {
        std::array<double, 16> a;
        a.fill(-1);
        return a;
    }
};

bool IsMask(const std::string& mask)
{
    return mask.size() == 16 && mask.find_first_not_of("01") == std::string::npos;
}

// Runs the loop until done() holds or `limit` seconds passed.
template <class Done> bool LoopUntil(gw::forms::Application& app, double limit, Done done)
{
    const auto start = Clock::now();
    while (!done()) {
        if (Seconds(start) > limit)
            return false;
        app.delayMs(5);
    }
    return true;
}

bool AnyRunning(const TvclMainForm& form)
{
    for (const TvclFormUFDDut* panel : form.DutPanel)
        if (panel && panel->b1Running.load(std::memory_order_acquire))
            return true;
    return false;
}

// In the child: the station folder at `folder` started as the program starts it, its drives scanned,
// the ports outside `mask` taken out of the run, Start, and the end of the run.
ChildFigures RunStation(const fs::path& folder, const std::string& mask)
{
    ChildFigures figures;
    gw::os::setStationFolder(folder);
    gw::sim::CountDriveCpu(true);
    BindProductionStages(FlowStageSet::Production());
    SetAccessDeniedHandler([](const std::string& text) { std::fprintf(stderr, "bench_production: %s\n", text.c_str()); });
    const gw::console::StationStartup startup = gw::console::StartStation();
    if (!startup.ok) {
        std::fprintf(stderr, "bench_production: %s\n", startup.error.c_str());
        return figures;
    }
    startup.simulation->StartPolling();

    gw::forms::Application app;
    std::unique_ptr<TvclMainForm> form;
    gw::forms::runHandler([&] { form = std::make_unique<TvclMainForm>(MakeSystemSetup()); });
    if (!form) {
        std::fprintf(stderr, "bench_production: the main window did not start\n");
        return figures;
    }
    form->vclStateBar.setPanelText(1, gw::console::StationStatusText(startup));
    gw::forms::runHandler([&] { form->CreateStartupDialogs(); });
    gw::forms::runHandler([&] { form->show(); });

    auto ready = [&](int port) { return form->vclSGDevInfo.cell(2, port + 1) == "Ready"; };
    const bool identified = LoopUntil(app, kIdentifyLimitS, [&] {
        for (int port = 0; port < 16; ++port)
            if (mask[static_cast<std::size_t>(port)] == '1' && !ready(port))
                return false;
        return !form->portScan.Scanning();
    });
    if (!identified) {
        for (int port = 0; port < 16; ++port)
            if (mask[static_cast<std::size_t>(port)] == '1' && !ready(port))
                std::fprintf(stderr, "bench_production: port %02d not ready: \"%s\"\n", port + 1,
                             form->vclSGDevInfo.cell(2, port + 1).c_str());
    } else {
        for (int port = 0; port < 16; ++port) {
            if (mask[static_cast<std::size_t>(port)] == '1')
                ++figures.drives;
            else
                form->SetPortDisplay(port, Cleared);
        }
        auto simNs = [&] {
            uint64_t ns = 0;
            for (int port = 0; port < 16; ++port)
                if (const auto drive = startup.simulation->Drive(port))
                    ns += drive->CpuNs();
            return ns;
        };
        const uint64_t simBefore = simNs();
        const double cpuBefore = ProcessCpuSeconds();
        const auto start = Clock::now();
        PortWatch watch(*form);
        form->vclBtnStart.click();
        bool ended = LoopUntil(app, kRunLimitS, [&] { return !AnyRunning(*form); });
        figures.wallS = Seconds(start);
        watch.Stop();
        figures.runCpuS = ProcessCpuSeconds() - cpuBefore;
        figures.simCpuS = double(simNs() - simBefore) / 1e9;
        double firstStart = 1e300, lastStart = 0;
        figures.portMinS = 1e300;
        for (int port = 0; port < 16; ++port) {
            if (mask[static_cast<std::size_t>(port)] != '1' || watch.Start(port) < 0 || watch.End(port) < 0)
                continue;
            firstStart = std::min(firstStart, watch.Start(port));
            lastStart = std::max(lastStart, watch.Start(port));
            figures.portMinS = std::min(figures.portMinS, watch.End(port) - watch.Start(port));
            figures.portMaxS = std::max(figures.portMaxS, watch.End(port) - watch.Start(port));
            const auto drive = startup.simulation->Drive(port);
            figures.reboots += drive ? drive->RebootCount() : 0;
            figures.reconnectDelayMs = drive ? drive->Config().reconnectDelayMs : 0;
        }
        figures.startSpreadS = lastStart >= firstStart ? lastStart - firstStart : 0;
        if (figures.portMinS > figures.portMaxS)
            figures.portMinS = 0;
        // The window notices the end at its status timer's next tick.
        ended = ended && LoopUntil(app, 10, [] { return g_Running == 0; });
        figures.completed = ended ? 1 : 0;
        if (!ended)
            std::fprintf(stderr, "bench_production: the run did not end within %.0f s\n", kRunLimitS);
        for (int port = 0; port < 16 && ended; ++port) {
            if (mask[static_cast<std::size_t>(port)] != '1')
                continue;
            const TvclFormUFDDut& panel = *form->DutPanel[static_cast<std::size_t>(port)];
            std::printf("port %02d: %s %s\n", port + 1, panel.strResultCode.c_str(),
                        form->vclSGDevInfo.cell(2, port + 1).c_str());
        }
    }
    std::fflush(stdout);
    if (!figures.completed) {
        (void)form.release();   // its workers may still run: the child ends without taking it down
        return figures;
    }
    form.reset();
    startup.simulation->StopPolling();
    startup.simulation->Uninstall();
    return figures;
}

// One run in a child process on a fresh copy of the station folder(s); the later folders are copied
// over the earlier ones.
struct TimingModel {
    std::string latencyUs, mbps;   // empty: as the station's Simulation.ini says
};

RunFigures Run(const std::vector<fs::path>& sources, const std::string& mask, const TimingModel& timing)
{
    RunFigures run;
    std::string pattern = (fs::temp_directory_path() / "gw_bench_production_XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("bench_production: temporary folder");
        return run;
    }
    const fs::path folder = pattern;
    std::error_code ec;
    for (const fs::path& source : sources) {
        if (!fs::exists(source))
            continue;
        fs::copy(source, folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
        if (ec) {
            std::fprintf(stderr, "bench_production: copying %s: %s\n", source.c_str(), ec.message().c_str());
            fs::remove_all(folder, ec);
            return run;
        }
    }
    {
        gw::ini::IniFile sim(gw::sim::SimStation::ConfigPath(folder));
        if (!timing.latencyUs.empty())
            sim.WriteString("Simulation", "CommandLatencyUs", timing.latencyUs);
        if (!timing.mbps.empty())
            sim.WriteString("Simulation", "TransferMBps", timing.mbps);
    }
    int channel[2];
    if (pipe(channel) != 0) {
        std::perror("bench_production: pipe");
        return run;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(channel[0]);
        const ChildFigures figures = RunStation(folder, mask);
        const bool sent = write(channel[1], &figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
        std::fflush(stdout);
        _exit(sent ? 0 : 1);
    }
    close(channel[1]);
    if (pid > 0) {
        const bool got = read(channel[0], &run.child, sizeof run.child) == static_cast<ssize_t>(sizeof run.child);
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        run.cpuS = CpuSeconds(usage);
        run.peakRssKiB = usage.ru_maxrss;
        run.ok = got && run.child.completed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    close(channel[0]);
    fs::remove_all(folder, ec);
    return run;
}

void PrintFigures(const char* name, const RunFigures& run)
{
    const ChildFigures& c = run.child;
    const double drives = std::max(c.drives, 1);
    std::printf("%s: wall %.2f s from Start to the last port's end; ports started over %.2f s; one port's own time "
                "%.2f to %.2f s\n",
                name, c.wallS, c.startSpreadS, c.portMinS, c.portMaxS);
    std::printf("%s: CPU during the run %.3f s per drive, of it %.3f s inside the simulated drives (whole process "
                "with start-up and scan: %.2f s); %.1f reboots per drive (%.1f s reconnect wait each); "
                "peak RSS %.0f MiB\n",
                name, c.runCpuS / drives, c.simCpuS / drives, run.cpuS, c.reboots / drives,
                c.reconnectDelayMs / 1000.0, run.peakRssKiB / 1024.0);
}

int Usage()
{
    std::fprintf(stderr, "usage: bench_production [--station DIR] [--ports MASK (16 characters of 0 and 1)] "
                         "[--latency-us N] [--mbps N]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string station, mask;
    TimingModel timing;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string* value = arg == "--station"      ? &station
                             : arg == "--ports"      ? &mask
                             : arg == "--latency-us" ? &timing.latencyUs
                             : arg == "--mbps"       ? &timing.mbps
                                                     : nullptr;
        if (!value || i + 1 >= argc)
            return Usage();
        *value = argv[++i];
    }
    const auto number = [](const std::string& text) {
        return text.empty() || text.find_first_not_of("0123456789") == std::string::npos;
    };
    if ((!mask.empty() && !IsMask(mask)) || !number(timing.latencyUs) || !number(timing.mbps))
        return Usage();

    // The shipped station: its folder in the sources with the sample code bank the build made.
    const std::vector<fs::path> shipped{fs::path(GW_SOURCE_DIR) / "station", fs::path(GW_BINARY_DIR) / "station"};
    if (!station.empty() || !mask.empty()) {
        if (!station.empty() && !fs::is_directory(station)) {
            std::fprintf(stderr, "bench_production: %s is not a folder\n", station.c_str());
            return 2;
        }
        const RunFigures run = Run(station.empty() ? shipped : std::vector<fs::path>{fs::path(station)},
                                   mask.empty() ? std::string(16, '1') : mask, timing);
        if (!run.ok)
            return 1;
        PrintFigures("run", run);
        return 0;
    }

    std::printf("default recipe of the shipped station, real clock%s%s%s%s\n",
                timing.latencyUs.empty() ? "" : ", CommandLatencyUs=", timing.latencyUs.c_str(),
                timing.mbps.empty() ? "" : ", TransferMBps=", timing.mbps.c_str());
    const RunFigures one = Run(shipped, "1000000000000000", timing);
    if (!one.ok)
        return 1;
    PrintFigures("1 port", one);
    const RunFigures all = Run(shipped, std::string(16, '1'), timing);
    if (!all.ok)
        return 1;
    PrintFigures("16 ports", all);
    std::printf("1-port wall time %.2f s, 16-port wall time %.2f s: 16 ports take %.2f x one port (goal at most 1.5)\n",
                one.child.wallS, all.child.wallS, all.child.wallS / std::max(one.child.wallS, 1e-9));
    std::printf("one port's own time: %.2f s alone, at most %.2f s among 16 (%.2f x); Start spaces the 16 starts "
                "over %.2f s\n",
                one.child.portMaxS, all.child.portMaxS, all.child.portMaxS / std::max(one.child.portMaxS, 1e-9),
                all.child.startSpreadS);
    std::printf("peak RSS with 16 drives: %.0f MiB (goal under 2048 MiB)\n", all.peakRssKiB / 1024.0);
    return 0;
}
