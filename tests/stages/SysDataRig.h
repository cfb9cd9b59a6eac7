// Flash parts and helpers for the tests of system-data and MGB page programming: a flow brought up
// to its process data on a simulated drive of one of these parts, and readers of the drive's journal.
#pragma once

#include "StageRig.h"

#include "platform/sim/SampleCodeBank.h"
#include "platform/sim/SimDrive.h"

#include <fstream>
#include <memory>
#include <vector>

namespace stagetest {

inline constexpr char k384Pages[] = "SIM-M8K-384P";     // 512-page blocks with 128 fake pages
inline constexpr char kHynix2CE[] = "SIM-HYF16-2CE";    // sub-type 8, two chips, 240 real pages a block
inline constexpr char kEnhanced5[] = "SIM-ESLC5";
inline constexpr char kEnhanced7[] = "SIM-ESLC7";
inline constexpr char kPage4K[] = "SIM-M4K-1CE";
inline constexpr char kED3M[] = "SIM-T8K-ED3M";         // cell type 1, byte 75 = 1

// Appends a part of 8 KiB pages and 4096 blocks of 256 pages, as `edit` changes it, with a flash ID
// and an sCode name of its own.
template <class Edit>
void AddTestPart(std::vector<gw::sim::FlashPartSpec>& parts, const char* name, Edit edit)
{
    gw::sim::FlashPartSpec p;
    p.name = name;
    const auto n = static_cast<uint8_t>(parts.size());
    p.flashId = {0x9A, 0x70, n, 0x32, 0x76, 0x56, 0x01, 0x00};
    p.pageSizeCode = 2;
    p.blockCountLog2 = 12;
    p.pagesPerBlockLog2 = 8;
    p.sCodeName = "74051S033_T" + std::to_string(10 + n);
    edit(p);
    parts.push_back(p);
}

// The sample parts and the parts these tests need.
inline std::vector<gw::sim::FlashPartSpec> SysDataParts()
{
    std::vector<gw::sim::FlashPartSpec> parts = gw::sim::SampleFlashParts();
    auto add = [&parts](const char* name, auto edit) { AddTestPart(parts, name, edit); };
    add(k384Pages, [](auto& p) {
        p.pagesPerBlockLog2 = 9;
        p.fakePages = 128;
    });
    add(kHynix2CE, [](auto& p) {
        p.fakePages = 16;
        p.ceCount = 2;
        p.flashSubType = 8;
    });
    add(kEnhanced5, [](auto& p) { p.flashSubType = 5; });
    add(kEnhanced7, [](auto& p) { p.flashSubType = 7; });
    add(kPage4K, [](auto& p) { p.pageSizeCode = 1; });
    add(kED3M, [](auto& p) {
        p.blockCountLog2 = 10;
        p.cellType = 1;
        p.tlcFlag = 1;
    });
    return parts;
}

// A flow of the part brought up to its process data (bring-up, open/short test, process data).
inline std::unique_ptr<StageRig> ReadyRig(const std::string& part, const std::string& keys = "",
                                          const std::vector<gw::sim::FlashPartSpec>& parts = SysDataParts())
{
    auto rig = std::make_unique<StageRig>(keys, part, parts);
    EXPECT_EQ(rig->Run({0, 3, 4, 6, 7, 9, 10, 12, 14}), -1) << rig->flow->strErrorInfo;
    rig->flow->u8OutputData = 0;
    return rig;
}

// SLC entries 0, 2, 4, ... 238 (120 of them), zeros behind.
inline std::vector<uint8_t> EvenSlcTable()
{
    std::vector<uint8_t> table(240, 0);
    for (size_t i = 0; i < 120; ++i) table[i] = static_cast<uint8_t>(2 * i);
    return table;
}

// Gives the flow the part's SLC table and its counted entries, as the stage A0661 leaves them.
inline void UseSlcTable(StageRig& rig, const std::vector<uint8_t>& table, uint16_t count)
{
    auto part = std::make_shared<stFlashPartData>();
    std::copy(rig.flow->pAFMI, rig.flow->pAFMI + AFMI_RECORD_SIZE, part->AFMIRecord.begin());
    std::copy(table.begin(), table.begin() + std::min<size_t>(table.size(), 240), part->SlcTable.begin());
    part->MCodeImage = rig.mcode;
    rig.flow->SetFlashPart(part);
    rig.flow->gstProcData.u16SlcPageCount = count;
}

struct ProgramNote {
    uint32_t ce, address;
    std::vector<uint8_t> spare;
};

// The pages the drive programmed since its journal started, in order.
inline std::vector<ProgramNote> Programs(gw::sim::SimDrive& drive)
{
    std::vector<ProgramNote> out;
    for (const auto& e : drive.Journal())
        if (e.kind == gw::sim::JournalEntry::Kind::Program) out.push_back({e.ce, e.address, e.data});
    return out;
}

// The command blocks of one operation ("WritePage", "ReadPage", "SetFMC", ...) since the journal started.
inline std::vector<std::array<uint8_t, 16>> Commands(gw::sim::SimDrive& drive, const std::string& operation)
{
    std::vector<std::array<uint8_t, 16>> out;
    for (const auto& e : drive.Journal())
        if (e.kind == gw::sim::JournalEntry::Kind::Command && gw::sim::OperationName(e.cdb.data(), 16) == operation)
            out.push_back(e.cdb);
    return out;
}

// The page addresses of the page reads since the journal started.
inline std::vector<uint32_t> ReadAddresses(gw::sim::SimDrive& drive)
{
    std::vector<uint32_t> out;
    for (const auto& cdb : Commands(drive, "ReadPage"))
        out.push_back((uint32_t{cdb[5]} << 24) | (uint32_t{cdb[6]} << 16) | (uint32_t{cdb[7]} << 8) | cdb[8]);
    return out;
}

inline std::vector<uint8_t> FileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

} // namespace stagetest
