// A port worker on fake transports with recording stages, its own port map and a station folder of its
// own; the station's counters and histogram start at zero.
#pragma once

#include "EngineTestSupport.h"

#include "flow/engine/threadMPFlow.h"
#include "platform/forms/Application.h"
#include "platform/os/StationFolder.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

namespace workertest {

using namespace enginetest;

const Bytes kID = Hex("98 DE 94 93 76 D0");

struct GuiLoop {
    gw::io::FakeClock clock;
    gw::forms::Application loop{clock, clock};
};

// A port worker on fake transports, with recording stages and its own port map.
struct WorkerRig {
    TempFolder folder;
    ufdtest::Station station;
    RecordingStages stages;
    PortMapStore portMap;
    stRunSnapshot run;
    std::string result = "2F";
    std::atomic<bool> busy{true};
    // The flash ID slots the drive answers (a failed read when empty).
    Bytes slots;
    gw::io::UsbTopologySource* topology = nullptr;
    std::string flowName;   // the action name when the run ended
    threadMPFlow* running = nullptr;   // the worker while Run runs (for hooks on its own thread)
    PortConsole* console = nullptr;
    gw::forms::Application* app = nullptr;   // when set, Run keeps this (the GUI) thread's loop going
    uint8_t infoMode = 0;
    std::function<void(threadMPFlow&)> beforeStart;   // sets the worker's flow up before it runs
    size_t openWhenFree = 0;   // handles open when busy first read clear
    std::optional<GuiLoop> gui;

    WorkerRig()
    {
        auto part = std::make_shared<stFlashPartData>();
        std::copy(kID.begin(), kID.end(), part->AFMIRecord.begin() + 16);
        part->AFMIRecord[22] = 0x11;   // ID bytes 6 and 7 of the record
        part->AFMIRecord[23] = 0x22;
        run.spFlashPart = part;
        station.drive->respond = [this](const ufdtest::Call& c, uint8_t* buffer, uint32_t) {
            if (!ufdtest::IsVendor(c, 0x04) || c.cdb[2] != 0x01) return true;
            if (slots.empty()) return false;
            std::memcpy(buffer, slots.data(), slots.size());
            return true;
        };
        g_StopRequest = 0;
        gw::os::setStationFolder(folder.path);
        for (const char* sub : {"Configuration Files", "Reference", "log"})
            std::filesystem::create_directories(folder.path / sub);
        g_PassCount = 0;
        g_FailCount = 0;
        ClearErrorHistogram();
        g_ReportPath.clear();
    }
    ~WorkerRig()
    {
        g_StopRequest = 0;
        gw::os::setStationFolder({});
    }
    // Runs show on the console through a GUI loop of the rig's own (on the test's thread).
    void ShowOn(PortConsole& shownOn)
    {
        gui.emplace();
        app = &gui->loop;
        console = &shownOn;
    }
    std::string StationFile(const std::string& name) const { return (folder.path / name).string(); }

    // Runs the flow on port 2 to its end; the stage of code 3 "opens" the drive.
    void Run(std::vector<int> codes)
    {
        run.stParameter.vecFlowAction.clear();
        for (int c : codes)
            run.stParameter.vecFlowAction.push_back(static_cast<enFlowAction>(c));
        PortWorkerLinks links;
        links.env = station.env;
        links.portMap = &portMap;
        links.topology = topology;
        links.console = console;
        links.app = app;
        links.clock = &station.clock;
        threadMPFlow worker(true, run, folder.File("Port2Log.txt"), 2, &result, &busy, infoMode, nullptr, links);
        worker.Flow().SetStages(stages.set);
        stages.set.Bind(enFlowStage::ConnectDevice, [this](MPFlowAction74051& flow) {
            stages.ran.emplace_back("ConnectDevice");
            flow.gstProcData.stHandles.hVolume = station.hVolume;
            return false;
        });
        if (beforeStart) beforeStart(worker);
        running = &worker;
        worker.Resume();
        while (busy.load(std::memory_order_acquire)) {
            if (app) app->processMessages();
            std::this_thread::yield();
        }
        openWhenFree = station.table.openCount();
        worker.WaitFor();
        running = nullptr;
        flowName = worker.Flow().strActionName;
    }
};

} // namespace workertest
