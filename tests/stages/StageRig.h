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

// The part's record, SLC table, mCode and the bank's first sCode image, as a run takes them.
inline std::shared_ptr<const stFlashPartData> BankPart(const fs::path& dir, const std::string& part)
{
    auto data = std::make_shared<stFlashPartData>();
    const std::vector<uint8_t> record = simtest::BankRecord(dir, part);
    std::copy(record.begin(), record.end(), data->AFMIRecord.begin());
    data->MCodeImage = simtest::BankMCode(dir);
    const std::string bankPath = (dir / "Configuration Files" / "Cfile" / gw::sim::kSampleBankFileName).string();
    clMergeCodeBank bank;
    bank.LoadCodeFile(bankPath);
    EXPECT_TRUE(bank.FindSlcTable(part, data->SlcTable.data()));
    uint8_t header[codebank::kHeaderSize];
    codebank::ReadHeader(bankPath, header);
    for (unsigned i = 0; i < codebank::kEntryCount; ++i) {
        if (codebank::ConvertedEntryAt(header, i).type() != 'S') continue;
        data->SCodeImage.resize(65536);
        uint32_t length = 0;
        codebank::ReadSection(bankPath, i, data->SCodeImage.data(), data->SCodeImage.size(), length);
        data->SCodeImage.resize(length);
        break;
    }
    return data;
}

// The sample parts and one more: the first sample part as `change` makes it, under its own name, a
// flash ID whose byte 6 is `idByte` and an sCode name ending in `sCodeTail`.
template <class Change>
std::vector<gw::sim::FlashPartSpec> PartsPlus(const std::string& name, uint8_t idByte, const std::string& sCodeTail,
                                              Change change)
{
    std::vector<gw::sim::FlashPartSpec> parts = gw::sim::SampleFlashParts();
    gw::sim::FlashPartSpec part = parts[0];
    part.name = name;
    part.flashId[6] = idByte;
    part.sCodeName = "74051S033_" + sCodeTail;
    change(part);
    parts.push_back(part);
    return parts;
}

// Step codes of the bring-up and disk tests.
constexpr int kConnect = 3, kFormat = 54;
// Bring-up, open/short test, process data and the Normal FMC setting: the steps before a flash search.
inline const std::vector<int> kToSearch = {0, 3, 4, 6, 7, 9, 10, 12, 14, 15};

// Runs one step code through the flow's dispatcher; false when the flow stops there.
inline bool DoCode(MPFlowAction74051& flow, int code)
{
    auto action = static_cast<enFlowAction>(code);
    return flow.DoFlowAction(action);
}

// Runs the codes in order; the first that fails, or -1.
inline int RunCodes(MPFlowAction74051& flow, const std::vector<int>& codes)
{
    for (int code : codes)
        if (!DoCode(flow, code)) return code;
    return -1;
}

// The flow's step log as written so far.
inline std::string ReadLog(MPFlowAction74051& flow, const std::string& logPath)
{
    flow.ofsFlowLog.flush();
    std::ifstream in(logPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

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
        flow->SetFlashPart(BankPart(dir, part));
        mcode = simtest::BankMCode(dir);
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
    bool Do(int code) { return DoCode(*flow, code); }
    // Runs the codes in order; the first that fails, or -1.
    int Run(const std::vector<int>& codes) { return RunCodes(*flow, codes); }
    std::string Log() { return ReadLog(*flow, logPath); }
    int CodeState()
    {
        const stDriveHandles& h = flow->gstProcData.stHandles;
        return flow->clUFDFunction.GetCodeState(nullptr, h.hVolume, h.hPipeIn, h.hPipeOut);
    }
    size_t OpenHandles() const { return table.openCount(); }
    // Programs one page through the vendor commands: Set RDNT with its spare bytes, then the page.
    bool WritePage(const gw::sim::FlashPageImage& page, uint8_t ce = 0)
    {
        const stDriveHandles& h = flow->gstProcData.stHandles;
        uint8_t spare[64];
        std::copy(page.spare.begin(), page.spare.end(), spare);
        const auto kib = static_cast<uint8_t>(page.data.size() / 1024);
        return flow->clUFDFunction.GetSetRedundant(spare, false, h.hVolume, h.hPipeIn, h.hPipeOut) &&
               flow->clUFDFunction.WritePhyicalPage(page.data.data(), ce, 0, kib, 0, page.address, h.hVolume, h.hPipeIn,
                                                    h.hPipeOut);
    }
    // Commands of one kind ("ReadPage", "Erase", ...) in the drive's journal.
    size_t Commands(const std::string& operation) const
    {
        size_t n = 0;
        for (const gw::sim::JournalEntry& e : station->Drive(0)->Journal())
            if (e.kind == gw::sim::JournalEntry::Kind::Command && gw::sim::OperationName(e.cdb.data(), 16) == operation) ++n;
        return n;
    }
};

} // namespace stagetest
