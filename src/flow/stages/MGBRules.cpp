/*
 * Computes the MGB rules that need no drive command, from values the flow has already collected.
 * GatherAvoidBlocks turns the flow's system-page list, bad-block lists and erase map into one
 * unsorted list of block numbers, logging each through BlockField; it may also set the flow's
 * u8MarkPairFlag, and nothing here clears it. UserAreaBlocks converts a fitted size in MiB into a
 * rounded-up block count. NextTlcAttempt turns the figures from a failed TLC build into the next
 * retry step, and MGBBuilderErrorCode maps builder codes to stage codes.
 */
#include "MGBRules.h"

#include "StageSupport.h"

#include "Classes/AFMI.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace stages {

std::string BlockField(uint32_t block)
{
    // Formatting twice right-aligns the whole "0x" text rather than only the digits. 0x12 gives
    // six spaces and then "0x12", and the largest value, 0xffffffff, fills all ten places.
    char digits[16], text[24];
    std::snprintf(digits, sizeof digits, "0x%x", block);
    std::snprintf(text, sizeof text, "%10s", digits);
    return text;
}

namespace {

void AddListed(MPFlowAction74051& f, std::vector<uint16_t>& avoid, const std::vector<uint16_t>& list, bool pairs)
{
    f.ofsFlowLog << "Block count :" << std::dec << list.size() << std::endl;
    for (uint16_t b : list) {
        f.ofsFlowLog << BlockField(b) << std::endl;
        avoid.push_back(b);
        if (!pairs) continue;
        // The neighbour is computed in 16 bits, so block 0xFFFF pairs with block 0.
        const auto next = static_cast<uint16_t>(b + 1);
        f.ofsFlowLog << BlockField(next) << std::endl;
        avoid.push_back(next);
    }
}

} // namespace

std::vector<uint16_t> GatherAvoidBlocks(MPFlowAction74051& f)
{
    std::vector<uint16_t> avoid;
    const std::vector<uint32_t>& system = f.clSysBlk.vecSysPage;
    f.ofsFlowLog << "Sys Blk Cnt " << std::dec << system.size() << std::endl;
    f.ofsFlowLog << "Bad Blk Cnt " << f.gstProcData.EraseBadBlkList.size() << std::endl;
    f.ofsFlowLog << "System Blk Addr :" << std::endl;
    const uint8_t shift = BlockPageShift(f);
    // Each system block with the block of its plane copies, when the part writes them.
    const uint32_t copies = SystemPageCopies(f);
    for (uint32_t page : system) {
        for (uint32_t copy = 0; copy < copies; ++copy) {
            // Each copy adds PlaneCopyOffset pages before the shift, and the cast keeps only the
            // low 16 bits of the block number.
            const auto block = static_cast<uint16_t>((page + copy * PlaneCopyOffset(f)) >> shift);
            f.ofsFlowLog << BlockField(block) << std::endl;
            avoid.push_back(block);
        }
    }
    // A flag the flow has already set stays set, so pairing also applies when the part name
    // differs.
    if (AFMI::PartName(f.pAFMI) == kMarkPairPart) f.u8MarkPairFlag = 1;
    const bool pairs = f.u8MarkPairFlag != 0;
    const char* head = pairs ? "Invalid Blk Addr (mark blk & blk address  +1 ):" : "Invalid Blk Addr :";
    f.ofsFlowLog << head << std::endl;
    AddListed(f, avoid, f.gstProcData.OrgBadBlkList, pairs);
    f.ofsFlowLog << (pairs ? "Invalid Blk Addr (mark blk & blk address  +1 ) (Full R/W):"
                           : "Invalid Blk Addr (Full R/W):")
                 << std::endl;
    AddListed(f, avoid, f.gstProcData.FullRWBadBlkList, pairs);
    // The blocks the run's erase left as they were and no list above names (the plane partners the
    // erase kept with a bad block): the mapping hands none of them out.
    std::vector<uint16_t> unerased;
    if (!f.vecErasedBlk.empty()) {
        // listed is indexed by block number up to the size of the erase map, and avoided blocks
        // beyond that size are ignored. With a 4096-entry map, block 10 is added when it is not
        // erased and no list names it. Block numbers stop at 0xFFFF so they fit the list type.
        std::vector<uint8_t> listed(f.vecErasedBlk.size(), 0);
        for (uint16_t b : avoid)
            if (b < listed.size()) listed[b] = 1;
        for (uint32_t b = 0; b < f.vecErasedBlk.size() && b <= 0xFFFF; ++b)
            if (!f.vecErasedBlk[b] && !listed[b]) unerased.push_back(static_cast<uint16_t>(b));
    }
    if (!unerased.empty()) {
        f.ofsFlowLog << "Unerased Blk Addr :" << std::endl;
        AddListed(f, avoid, unerased, false);
    }
    return avoid;
}

stUserArea UserAreaBlocks(uint32_t fittedMB, uint32_t pageKB, uint32_t realPages, uint32_t planes, bool tlc)
{
    stUserArea a;
    // TLC sizes are truncated to whole MiB before the one-and-a-half factor. 16 KiB pages and 192
    // real pages give 3072 KiB, so blockMB is 3 + 1 = 4 while blockKiB is 4608, and 100 MiB needs
    // 25 blocks.
    const uint64_t pagesKiB = uint64_t{realPages} * pageKB;
    if (tlc) {
        const uint64_t x = pagesKiB / 1024;
        a.blockMB = static_cast<uint32_t>(x + x / 2);
        a.blockKiB = static_cast<uint32_t>(pagesKiB + pagesKiB / 2);
    } else {
        a.blockMB = static_cast<uint32_t>(pagesKiB * planes / 1024);
        a.blockKiB = static_cast<uint32_t>(pagesKiB * planes);
    }
    if (a.blockMB > 0) {
        a.blocks = fittedMB / a.blockMB + (fittedMB % a.blockMB ? 1 : 0);
    } else if (a.blockKiB > 0) {
        const uint64_t kib = uint64_t{fittedMB} * 1024;
        a.blocks = static_cast<uint32_t>((kib + a.blockKiB - 1) / a.blockKiB);
    }
    return a;
}

stTlcRetryStep NextTlcAttempt(const stTlcRetryInput& in)
{
    stTlcRetryStep s;
    s.newPBlk = in.pblk;
    s.newFigure = in.figure;
    const uint32_t planes = 1u << in.planeShift;
    const uint32_t ces = in.ceCount ? in.ceCount : 1;
    // With a shortfall of 5, two chip enables and no vp, need is 7. A surplus of 4 per CE covers
    // it (8 ≥ 7), so k is 4, and with two planes the figure drops by 8, from 180 to 172. Without a
    // surplus, a shortage of 3 per CE raises the figure by (3 + 2) * 2 = 10.
    s.need = in.shortfall + ces * (in.vp ? 2u : 1u);
    int64_t moved = 0;
    if (uint32_t{in.surplusPerCe} * ces >= s.need) {
        s.k = (s.need + ces - 1) / ces;
        moved = int64_t{in.figure} - int64_t{s.k} * planes;
    } else if (in.shortagePerCe > 0) {
        moved = int64_t{in.figure} + (int64_t{in.shortagePerCe} + 2) * planes;
    } else if (in.pblk > kTlcLowestPBlk) {
        s.action = TlcRetryAction::StepPBlk;
        // A PBlk step returns before the range check and leaves newFigure unchanged.
        s.newPBlk = static_cast<uint8_t>(in.pblk - 1);
        return s;
    } else {
        return s;
    }
    // A figure out of range ends in Fail without store. A valid 50th move ends in Fail with store
    // set, so the stage stops but the last figure is kept.
    if (moved < 1 || moved > std::min<int64_t>(in.maxFigure, 0xFFFF)) return s;
    s.newFigure = static_cast<uint16_t>(moved);
    if (in.moves + 1 >= kTlcMaxFigureMoves) {
        s.store = true;
        return s;
    }
    s.action = TlcRetryAction::MoveFigure;
    return s;
}

const char* MGBBuilderErrorCode(uint8_t builderCode)
{
    switch (builderCode) {
    case 1: return "E36";
    case 2: return "E37";
    case 3: return "E38";
    case 4: return "E31";
    default: return "E30";
    }
}

} // namespace stages
