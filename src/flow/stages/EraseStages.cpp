// The erase stages: the whole of every chip enable leaving out the original bad blocks (A0560), and
// for the TLC families the SLC region and the device region of every chip enable (A0560 SLC/MLC).
#include "StageSupport.h"

#include "Classes/SysBlkSearch.h"

#include <iomanip>

namespace {

using namespace stages;


// How the erase commands and the FMC request of a stage address the planes.
struct EraseAccess {
    uint8_t addressing = 1;   // 1 single plane, 2 and 3 the two multi-plane forms
    uint8_t fmcVariant = 3;
    uint8_t planeShift = 0;
};

bool TLCFlag(const uint8_t* afmi) { return AFMI::Byte(afmi, AFMIPos::u8TLCFlag) == 1; }

EraseAccess BlockStepAccess(const uint8_t* afmi)
{
    if (!(AFMI::Byte(afmi, AFMIPos::u8PlaneType) & 0x08)) return {};
    return {static_cast<uint8_t>(AFMI::BE16(afmi, AFMIPos::u16TwoPlaneOption) == 1 ? 2 : 3), 4, 0};
}

EraseAccess RegionAccess(const uint8_t* afmi, bool withTLCRow)
{
    const uint8_t planes = (AFMI::Byte(afmi, AFMIPos::u8PlaneType) >> 3) & 0x07;
    if (planes != 1 || (withTLCRow && TLCFlag(afmi))) return {};
    return {static_cast<uint8_t>(AFMI::BE16(afmi, AFMIPos::u16TwoPlaneOption) == 1 ? 2 : 3), 4, 1};
}

// The SLC region of a chip enable in blocks: the record's figure for the TLC families, 0 otherwise.
uint32_t SlcRegionBlocks(const uint8_t* afmi)
{
    const uint8_t cell = AFMI::Byte(afmi, AFMIPos::u8CellType);
    if (cell < 1 || cell > 5) return 0;
    const uint16_t figure = AFMI::LE16(afmi, AFMIPos::u16MGBBlockFigure);
    return figure == 0 ? 180 : figure;
}

// The blocks of one chip enable that a list names, relative to the chip enable.
std::vector<uint16_t> SkipList(const std::vector<uint16_t>& list, uint32_t ce, uint32_t blocksPerCE)
{
    const uint32_t base = ce * blocksPerCE;
    std::vector<uint16_t> skip;
    for (uint16_t b : list)
        if (b >= base && b < base + blocksPerCE) skip.push_back(static_cast<uint16_t>(b - base));
    return skip;
}

} // namespace

void MPFlowAction74051::AddEveryFourthBlockToOBB()
{
    if (!TLCFlag(pAFMI)) return;
    const uint32_t total = BlocksPerCE(gstProcData) * gstProcData.FlashChipCount;
    for (uint32_t i = 0; i < total; i += 4) gstProcData.OrgBadBlkList.push_back(static_cast<uint16_t>(i + 3));
    NormaliseBlockList(gstProcData.OrgBadBlkList);
}

namespace {

// Notes the blocks of the CE that the erase commands covered, as the addressing pairs them: mode 2
// counts neighbouring pairs, mode 3 erases each block with its partner half a chip further.
void NoteErased(MPFlowAction74051& flow, uint32_t ce, uint8_t addressing, const std::vector<UFDFunction::EraseRun>& runs)
{
    std::vector<uint8_t>& erased = flow.vecErasedBlk;
    if (erased.empty()) return;   // no record kept in this run
    const uint32_t blocks = BlocksPerCE(flow.gstProcData), half = blocks / 2, base = ce * blocks;
    const auto note = [&](uint32_t b) {
        if (b < blocks && base + b < erased.size()) erased[base + b] = 1;
    };
    for (const UFDFunction::EraseRun& run : runs) {
        const uint32_t span = addressing == 2 ? 2u * run.count : run.count;
        for (uint32_t b = run.first; b < uint32_t{run.first} + span; ++b) {
            note(b);
            if (addressing == 3 && b < half) note(b + half);
        }
    }
}

// One erase of a CE's range, by skip list when there is one; false when the command failed. The
// blocks it covered are noted once the run's erase stages keep the record.
bool EraseRange(MPFlowAction74051& flow, tstInvalidBlockList& reply, uint32_t ce, const EraseAccess& access,
                uint8_t option, uint16_t pagesPerBlock, uint32_t first, uint32_t count, const std::vector<uint16_t>& skip)
{
    const stDriveHandles& h = flow.gstProcData.stHandles;
    reply.fill(0);
    const auto c = static_cast<uint8_t>(ce);
    std::vector<UFDFunction::EraseRun> runs;
    const bool erased =
        skip.empty() ? flow.clUFDFunction.EraseBlock(reply, c, access.addressing, option, pagesPerBlock, count, first,
                                                     h.hVolume, h.hPipeIn, h.hPipeOut, &runs)
                     : flow.clUFDFunction.EraseBlockSkipList(reply, c, access.addressing, skip, option, pagesPerBlock,
                                                             count, first, h.hVolume, h.hPipeIn, h.hPipeOut, &runs);
    NoteErased(flow, ce, access.addressing, runs);
    return erased;
}

// The record of what this run erased starts with the run's first erase stage: nothing yet.
void StartEraseRecord(MPFlowAction74051& flow)
{
    if (flow.vecErasedBlk.empty()) flow.vecErasedBlk.assign(flow.gstProcData.u32TotalBlocks, 0);
}

// Appends the reply's blocks of the CE to the after-erase list and dumps the reply.
void TakeReply(MPFlowAction74051& flow, const tstInvalidBlockList& reply, uint32_t base, bool append)
{
    const uint16_t count = BlockListCount(reply);
    if (append)
        for (uint16_t i = 0; i < count && 2u + 2u * i + 1 < reply.size(); ++i)
            flow.gstProcData.EraseBadBlkList.push_back(static_cast<uint16_t>(BlockListEntry(reply, i) + base));
    flow.DumpHexToLog(flow.ofsFlowLog, reply.data(), std::min<uint32_t>(2u * count + 2, static_cast<uint32_t>(reply.size())));
}

// Sorts the after-erase list and writes it; with merge, adds the entries the original list lacks.
void ListAfterErase(MPFlowAction74051& flow, bool merge)
{
    std::vector<uint16_t>& erased = flow.gstProcData.EraseBadBlkList;
    std::vector<uint16_t>& org = flow.gstProcData.OrgBadBlkList;
    std::sort(erased.begin(), erased.end());
    flow.ofsFlowLog << "After Erase Invalid Block List :" << std::endl;
    flow.ofsFlowLog << "Block count :" << std::dec << erased.size() << std::endl;
    flow.ofsFlowLog << std::hex << std::showbase << std::nouppercase;
    for (uint16_t b : erased) {
        flow.ofsFlowLog << std::setw(15) << b << std::endl;
        if (merge && std::find(org.begin(), org.end(), b) == org.end()) org.push_back(b);
    }
}

// The block lists hold 16-bit device-wide block numbers: on a drive of more blocks they would name
// two blocks at once, so such a drive is refused before anything is erased.
bool BlockListsHoldTheDrive(MPFlowAction74051& flow)
{
    const uint32_t total = flow.gstProcData.u32TotalBlocks;
    if (total <= 0x10000) return true;
    flow.ofsFlowLog << "CMD Fail:Total block count " << std::dec << total << " over 65536" << std::endl;
    flow.SetErrorInfo("E2D", "");
    return false;
}

// The region erases' start: the Normal FMC setting with the stage's variant, and the SLC region's
// size, which must fit the chip enable (a larger one would wrap the device region's count).
bool StartRegionErase(MPFlowAction74051& flow, const EraseAccess& access, uint32_t& slc)
{
    if (!BlockListsHoldTheDrive(flow)) return false;
    if (!SetNormalFMCOrFail(flow, access.fmcVariant)) return false;
    const uint32_t blocks = BlocksPerCE(flow.gstProcData);
    slc = SlcRegionBlocks(flow.pAFMI);
    flow.ofsFlowLog << "Slc blk size " << std::dec << slc << std::endl;
    flow.ofsFlowLog << "Dev blk size " << blocks << std::endl;
    if (slc <= blocks) return true;
    flow.ofsFlowLog << "CMD Fail:Erase Block Fail\n" << std::endl;
    flow.SetErrorInfo("E2D", "");
    return false;
}

// Pages per block of the region erases: 256 for blocks of 384 real pages, else 2^(page-count shift).
uint16_t RegionPagesPerBlock(const MPFlowAction74051::tstProcessData& p)
{
    if (p.u8PageCountShift == 9 && p.u16FakeBlockSize != 0) return 256;
    return static_cast<uint16_t>(p.u8PageCountShift < 16 ? 1u << p.u8PageCountShift : 0);
}

} // namespace

bool MPFlowAction74051::EraseBlockStep()
{
    tstProcessData& p = gstProcData;
    const EraseAccess access = BlockStepAccess(pAFMI);
    if (!BlockListsHoldTheDrive(*this)) return true;
    if (!SetNormalFMCOrFail(*this, access.fmcVariant)) return true;
    StartEraseRecord(*this);
    ofsFlowLog << (p.OrgBadBlkList.empty() ? "Force Earse" : "Full Earse") << std::endl;
    const uint32_t blocks = BlocksPerCE(p);
    const auto pagesPerBlock = static_cast<uint16_t>(p.u8PageCountShift < 16 ? 1u << p.u8PageCountShift : 0);
    std::string failure;
    tstInvalidBlockList reply{};
    for (uint32_t ce = 0; ce < p.FlashChipCount && failure.empty(); ++ce) {
        ofsFlowLog << "Erase Block CE:" << std::dec << ce << std::endl;
        const std::vector<uint16_t> skip = SkipList(p.OrgBadBlkList, ce, blocks);
        if (!EraseRange(*this, reply, ce, access, 0, pagesPerBlock, 0, blocks, skip)) {
            ofsFlowLog << "CMD Fail:Erase Block Fail\n" << std::endl;
            failure = "E2D";
        }
        const uint16_t count = BlockListCount(reply);
        if (count >= kTooManyBadBlocks) {
            ofsFlowLog << "Too manay bad block .Bad Block table count :" << std::dec << count << std::endl;
            failure = "E2B";
        }
        ofsFlowLog << "CE " << std::dec << ce << " Bad Block List :" << std::endl;
        TakeReply(*this, reply, ce * blocks, failure.empty());
    }
    ListAfterErase(*this, true);
    std::sort(p.OrgBadBlkList.begin(), p.OrgBadBlkList.end());
    if (!failure.empty()) SetErrorInfo(failure, "");
    if (!SetNormalFMCOrFail(*this)) return true;
    return !failure.empty();
}

bool MPFlowAction74051::EraseBlockSlcMlc()
{
    tstProcessData& p = gstProcData;
    const EraseAccess access = RegionAccess(pAFMI, true);
    const uint32_t blocks = BlocksPerCE(p);
    uint32_t slc = 0;
    if (!StartRegionErase(*this, access, slc)) return true;
    StartEraseRecord(*this);
    AddEveryFourthBlockToOBB();
    const uint16_t pagesPerBlock = RegionPagesPerBlock(p);
    std::string failure;
    tstInvalidBlockList reply{};
    for (uint32_t ce = 0; ce < p.FlashChipCount && failure.empty(); ++ce) {
        const std::vector<uint16_t> skip = SkipList(p.OrgBadBlkList, ce, blocks);
        const struct {
            uint32_t first, count;
            uint8_t option;
        } regions[2] = {{0, slc, 4}, {slc, blocks - slc, 6}};
        for (const auto& region : regions) {
            if (&region == &regions[1]) {
                ofsFlowLog << "Blk cnt " << std::dec << ((blocks >> access.planeShift) - (slc >> access.planeShift)) << std::endl;
                ofsFlowLog << "Blk gap " << ((uint32_t{pagesPerBlock}) << access.planeShift) << std::endl;
            }
            if (region.count == 0) continue;
            if (!EraseRange(*this, reply, ce, access, region.option, pagesPerBlock, region.first, region.count, skip)) {
                ofsFlowLog << "CMD Fail:Erase Block Fail\n" << std::endl;
                failure = "E2D";
                break;
            }
            if (BlockListCount(reply) >= kTooManyBadBlocks) {
                ofsFlowLog << "Too manay bad block .Bad Block table count :" << std::dec << BlockListCount(reply) << std::endl;
                failure = "E2B";
                break;
            }
            TakeReply(*this, reply, ce * blocks, true);
        }
    }
    ListAfterErase(*this, false);
    ListAfterErase(*this, true);
    p.OrgBadBlkList.push_back(4);
    std::sort(p.OrgBadBlkList.begin(), p.OrgBadBlkList.end());
    if (!failure.empty()) {
        SetErrorInfo(failure, "");
        return true;
    }
    return !SetNormalFMCOrFail(*this);
}

bool MPFlowAction74051::EraseAfterMPPass()
{
    tstProcessData& p = gstProcData;
    // After the format the user area holds the drive's files: a later reboot of the flow must not erase them.
    if (u8Formatted) {
        ofsFlowLog << "Erase after MP skipped: the drive is formatted" << std::endl;
        return false;
    }
    const EraseAccess access = RegionAccess(pAFMI, false);
    const uint32_t blocks = BlocksPerCE(p);
    uint32_t slc = 0;
    if (!StartRegionErase(*this, access, slc)) return true;
    // The blocks that hold the system data (with their plane copies one block further when the part
    // keeps them) and the mapping tables.
    const uint8_t shift = sysblk::SearchShift(p.u8PageCountShift, p.u16FakeBlockSize);
    const bool planeCopies = AFMI::Byte(pAFMI, AFMIPos::u8TwoPlaneCopies) == 1 &&
                             ((AFMI::Byte(pAFMI, AFMIPos::u8PlaneType) >> 3) & 0x07) != 0;
    std::vector<uint16_t> keep;
    for (uint32_t page : SysBlkPage) {
        keep.push_back(static_cast<uint16_t>(page >> shift));
        if (planeCopies) keep.push_back(static_cast<uint16_t>((page >> shift) + 1));
    }
    keep.insert(keep.end(), vecDivisionBlk.begin(), vecDivisionBlk.end());
    std::sort(keep.begin(), keep.end());
    NormaliseBlockList(p.OrgBadBlkList);
    const uint16_t pagesPerBlock = RegionPagesPerBlock(p);
    tstInvalidBlockList reply{};
    for (uint32_t ce = 0; ce < p.FlashChipCount; ++ce) {
        std::vector<uint16_t> skip = SkipList(keep, ce, blocks);
        const std::vector<uint16_t> bad = SkipList(p.OrgBadBlkList, ce, blocks);
        skip.insert(skip.end(), bad.begin(), bad.end());
        std::sort(skip.begin(), skip.end());
        const struct {
            uint32_t first, count;
            uint8_t option;
        } regions[2] = {{0, slc, 12}, {slc, blocks - slc, 14}};
        for (const auto& region : regions) {
            if (region.count == 0) continue;
            if (!EraseRange(*this, reply, ce, access, region.option, pagesPerBlock, region.first, region.count, skip)) {
                ofsFlowLog << "CMD Fail:Erase Block Fail\n" << std::endl;
                SetErrorInfo("E2D", "");
                return true;
            }
        }
    }
    return !SetNormalFMCOrFail(*this);
}

bool MPFlowAction74051::RWCompareMCodeStep() { return false; }
