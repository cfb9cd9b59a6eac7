// A flow object on a simulated drive, reached through the real command layer on a fake clock, with
// the production stages bound.
#pragma once

#include "../platform/sim/SimRig.h"
#include "Classes/GetUSBDevice.h"
#include "flow/engine/MPFlowAction74051.h"
#include "flow/stages/ProductionStages.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace stagetest {

namespace fs = std::filesystem;

struct StageRig {
    fs::path dir;
    gw::io::FakeClock clock{1000};
    gw::io::HandleTable table;
    std::shared_ptr<gw::sim::SimStation> station;
    std::vector<uint8_t> mcode;
    FlowStageSet stages;
    std::unique_ptr<MPFlowAction74051> flow;
    std::string logPath;

    explicit StageRig(const std::string& portKeys, const std::string& part = "SIM-M8K-1CE",
                      const std::vector<gw::sim::FlashPartSpec>& parts = gw::sim::SampleFlashParts())
        : dir(simtest::MakeStationFolder(simtest::OnePort(part, portKeys), parts))
    {
        std::string error;
        station = gw::sim::SimStation::Load(dir, clock, clock, error);
        EXPECT_TRUE(station) << error;
        if (station) station->Install(table);
        logPath = (dir / "Port1Log.txt").string();
        flow = std::make_unique<MPFlowAction74051>(logPath);
        UFDEnvironment env;
        env.handles = &table;
        env.sleeper = &clock;
        flow->clUFDFunction.SetEnvironment(env);
        const std::vector<uint8_t> record = simtest::BankRecord(dir, part);
        std::copy(record.begin(), record.end(), flow->pAFMI);
        flow->u32AFMILen = 128;
        flow->u32SlcTableLen = 240;
        mcode = simtest::BankMCode(dir);
        flow->pMCode = mcode.data();
        flow->u32MCodeLen = static_cast<uint32_t>(mcode.size());
        std::copy(part.begin(), part.end(), flow->stParam.szFlashName.begin());
        if (station) {
            flow->strVolumePath = station->Port(0).volumePath;
            flow->strDriverPath = station->Port(0).interfacePath;
        }
        BindProductionStages(stages);
        flow->SetStages(stages);
    }
    ~StageRig()
    {
        flow.reset();
        g_UseVendorDriver = 0;
        if (station) station->Uninstall(table);
        fs::remove_all(dir);
    }
    gw::sim::SimDrive& Drive() { return *station->Drive(0); }
    bool Do(int code)
    {
        auto action = static_cast<enFlowAction>(code);
        return flow->DoFlowAction(action);
    }
    // Runs the codes in order; the first that fails, or -1.
    int Run(const std::vector<int>& codes)
    {
        for (int code : codes)
            if (!Do(code)) return code;
        return -1;
    }
    std::string Log()
    {
        flow->ofsFlowLog.flush();
        std::ifstream in(logPath, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    int CodeState()
    {
        const stDriveHandles& h = flow->gstProcData.stHandles;
        return flow->clUFDFunction.GetCodeState(nullptr, h.hVolume, h.hPipeIn, h.hPipeOut);
    }
    size_t OpenHandles() const { return table.openCount(); }
};

} // namespace stagetest
