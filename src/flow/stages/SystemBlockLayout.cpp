// System-block allocation and layout: which blocks carry the system data (A0660), which pages of such
// a block are used (A0661), on which page each record and each sCode bank lies (A0662, A0663), and the
// card size the later stages size the drive by (A0761).
#include "SystemBlockLayout.h"

#include "StageSupport.h"

#include "Classes/SysBlkSearch.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iomanip>
#include <string>

namespace stages {

uint8_t Bank0Repeat(uint8_t pageSizeCode)
{
    switch (pageSizeCode) {
    case 1: return 6;
    case 2: return 12;
    case 3: return 16;
    default: return 3;
    }
}

uint8_t LaterBankRepeat(uint8_t pageSizeCode) { return pageSizeCode == 0 ? 2 : 4; }

} // namespace stages

namespace {

using namespace stages;

constexpr const char* kListsNotReady = "System blk list & Slc page not init.\n";

bool Contains(const std::vector<uint16_t>& sorted, uint32_t block)
{
    return block <= UINT16_MAX && std::binary_search(sorted.begin(), sorted.end(), static_cast<uint16_t>(block));
}

uint8_t PageSizeCode(const MPFlowAction74051& flow) { return AFMI::Byte(flow.pAFMI, AFMIPos::u8PageSizeCode); }

// Pages of 8 KiB or more (2^(code + 1) KiB).
bool LargePages(const MPFlowAction74051& flow) { return PageSizeCode(flow) >= 2; }

// Positions of page list A one sCode bank entry takes: two for generic flash with large pages.
size_t EntryPositions(const MPFlowAction74051& flow) { return CellType(flow.pAFMI) == 0 && LargePages(flow) ? 2 : 1; }

} // namespace

bool MPFlowAction74051::AllocationSystemBlock()
{
    tstProcessData& p = gstProcData;
    uint16_t& count = stChip.u16SysDataCopies;
    count = AFMI::Byte(pAFMI, AFMIPos::u8SafeBlockVariant) == 1 ? 4 : 2;
    const uint8_t shift = sysblk::SearchShift(p.u8PageCountShift, p.u16FakeBlockSize);
    const auto limit =
        static_cast<uint32_t>(std::min<uint64_t>(shift < 32 ? uint64_t{p.u32TotalBlocks} << shift : 0, UINT32_MAX));
    std::vector<uint32_t> candidates;
    BuildSysBlkSearchList(candidates, limit);
    std::sort(p.OrgBadBlkList.begin(), p.OrgBadBlkList.end());
    // A block the Full R/W test found bad must not carry the boot data either.
    std::vector<uint16_t> fullRWBad = p.FullRWBadBlkList;
    std::sort(fullRWBad.begin(), fullRWBad.end());

    const bool evenBlocksOnly = CellType(pAFMI) == 5;
    const bool multiPlane = (AFMI::Byte(pAFMI, AFMIPos::u8PlaneType) & 0x08) != 0;
    const bool neighbourPairs = AFMI::BE16(pAFMI, AFMIPos::u16TwoPlaneOption) == 1;
    const uint32_t halfCE = BlocksPerCE(p) / 2;
    // A part that writes every system page twice puts the copy one block further (page + 2^s): no
    // system block may take the block of another one's copy, nor put its copy on another system
    // block. The copies of neighbouring-plane parts land on the odd blocks the rules leave free.
    const uint32_t copyBlocks = SystemPageCopies(*this) == 2 ? (PlaneCopyOffset(*this) >> shift) : 0;
    std::vector<uint32_t> chosen, taken;   // taken: the chosen blocks and their copies' blocks
    for (uint32_t page : candidates) {
        if (chosen.size() >= count) break;
        const uint32_t block = page >> shift;
        if (evenBlocksOnly && (block & 1)) continue;
        if (multiPlane && !neighbourPairs && block >= halfCE) continue;
        if (multiPlane && neighbourPairs && (block & 1)) continue;
        if (Contains(p.OrgBadBlkList, block) || Contains(fullRWBad, block)) continue;
        // A block the erase left as it was (the plane partner of a bad block, say) takes no system data.
        if (LeftUnerased(*this, block) || (copyBlocks && LeftUnerased(*this, block + copyBlocks))) continue;
        const auto isTaken = [&taken](uint32_t b) { return std::find(taken.begin(), taken.end(), b) != taken.end(); };
        if (isTaken(block) || (copyBlocks && isTaken(block + copyBlocks))) continue;
        chosen.push_back(page);
        taken.push_back(block);
        if (copyBlocks) taken.push_back(block + copyBlocks);
    }

    clSysBlk.vecAvoidBlk = p.OrgBadBlkList;
    clSysBlk.vecSysPage = chosen;   // never an invalid page: a short list fails the stage below
    std::fill(std::begin(clSysBlk.SysPageCursor), std::end(clSysBlk.SysPageCursor), 0);

    ofsFlowLog << std::hex << std::showbase << std::nouppercase;
    ofsFlowLog << "System block total count :" << count << std::endl;
    ofsFlowLog << "Max page addr :" << limit << std::endl;
    ofsFlowLog << "System block page addr list : " << std::endl;
    for (uint32_t page : chosen) ofsFlowLog << std::setw(6) << page << std::endl;
    std::fill(std::begin(SysBlkPage), std::end(SysBlkPage), 0);
    std::copy_n(chosen.begin(), std::min<size_t>(chosen.size(), std::size(SysBlkPage)), SysBlkPage);

    if (chosen.size() < count) {
        ofsFlowLog << "Fail :Can't find good block by search rule." << std::endl;
        SetErrorInfo("E2F", "");
        return true;
    }
    return false;
}

bool MPFlowAction74051::InitSystemBlockDataBuffer()
{
    const size_t n = pSlcTable ? sysblk::SlcTableEntries(pSlcTable) : 0;
    clSysBlk.vecSlcPage.assign(n, 0);
    for (size_t i = 0; i < n; ++i) clSysBlk.vecSlcPage[i] = pSlcTable[i];
    std::fill(std::begin(clSysBlk.SlcPageCursor), std::end(clSysBlk.SlcPageCursor), 0);
    gstProcData.u16SlcPageCount = static_cast<uint16_t>(n);
    ofsFlowLog << "Slc page cnt :" << std::dec << n << std::endl;
    return false;
}

bool MPFlowAction74051::BuildSysBlkPageLists(ClSystemBlk& sysBlk, std::vector<uint32_t>& listA,
                                             std::vector<uint32_t>& listB, uint16_t step)
{
    sysBlk.strError.clear();
    if (!sysBlk.vecSysPage.empty() && !sysBlk.vecSlcPage.empty()) sysBlk.u8Ready = 1;
    if (!sysBlk.u8Ready) {
        sysBlk.strError = kListsNotReady;
        return false;
    }
    if (step == 0) {
        // A step of 0 would pair every block with itself, for ever.
        sysBlk.strError = "System blk list step is 0.\n";
        return false;
    }
    const std::vector<uint32_t>& pages = sysBlk.vecSysPage;
    size_t& cursor = sysBlk.SysPageCursor[0];
    cursor = 0;
    while (cursor < pages.size() && cursor + step < pages.size()) {
        for (uint16_t p : sysBlk.vecSlcPage) listA.push_back(pages[cursor] + p);
        cursor += step;
        for (uint16_t p : sysBlk.vecSlcPage) listB.push_back(pages[cursor] + p);
        cursor += step;
    }
    cursor = std::min(cursor, pages.size());
    return true;
}

namespace {

// One line per address: its label and the address in lower-case hexadecimal with the 0x prefix.
void LogHexLines(std::ostream& log, std::initializer_list<std::pair<const char*, uint32_t>> lines)
{
    log << std::hex << std::showbase << std::nouppercase;
    for (const auto& [label, address] : lines) log << label << address << std::endl;
}

// Page list A and B of the system-block pairs; false (logged, E0A set) when they cannot be built.
bool PairPageLists(MPFlowAction74051& flow, std::vector<uint32_t>& listA, std::vector<uint32_t>& listB)
{
    if (flow.BuildSysBlkPageLists(flow.clSysBlk, listA, listB, 1) && !listA.empty() && !listB.empty()) return true;
    flow.ofsFlowLog << "ERR :" << (flow.clSysBlk.strError.empty() ? "System block page list empty\n" : flow.clSysBlk.strError)
                    << std::flush;
    flow.SetErrorInfo("E0A", "");
    return false;
}

} // namespace

bool MPFlowAction74051::AssignSystemBlockAddr()
{
    std::vector<uint32_t> listA, listB;
    if (!PairPageLists(*this, listA, listB)) return true;
    stChip.u32PairBlkOffset = listB[0] - listA[0];

    auto& counts = stChip.u16PageStride;
    const bool generic = CellType(pAFMI) == 0;
    const uint16_t large = generic ? 2 : 1;
    for (size_t c : {PageCount::SafeInfo, PageCount::OrgBadBlk, PageCount::SysInfo, PageCount::DevInfo,
                     PageCount::CardInfo})
        counts[c] = LargePages(*this) ? large : 1;
    counts[PageCount::SafeBlk] = LargePages(*this) ? large : (generic ? 2 : 1);

    const size_t safeInfoAt = counts[PageCount::SafeBlk];
    const size_t sCodeAt = safeInfoAt + counts[PageCount::SafeInfo];
    if (sCodeAt >= listA.size()) {
        // A short SLC table leaves no page for the safe information or the sCode in the block.
        ofsFlowLog << "ERR :Not allocate scode start addr " << std::endl;
        SetErrorInfo("E0A", "");
        return true;
    }
    stChip.u32SafeBlkAddr = listA[0];
    stChip.u32SafeInfoAddr = listA[safeInfoAt];
    stChip.u32SCodeAddr = listA[sCodeAt];

    LogHexLines(ofsFlowLog, {{"Pair block offset    :", stChip.u32PairBlkOffset},
                             {"Safe block addr      :", stChip.u32SafeBlkAddr},
                             {"Safe Info            :", stChip.u32SafeInfoAddr},
                             {"sCode start addr     :", stChip.u32SCodeAddr}});
    return false;
}

bool MPFlowAction74051::AssignSCodeBankAddr()
{
    std::vector<uint32_t> listA, listB;
    if (!PairPageLists(*this, listA, listB)) return true;
    const auto start = std::find(listA.begin(), listA.end(), stChip.u32SCodeAddr);
    if (start == listA.end()) {
        ofsFlowLog << "ERR :Not allocate scode start addr " << std::endl;
        SetErrorInfo("E0A", "");
        return true;
    }

    // Every bank of the image reaches the flash, its last partial one too.
    const uint32_t bankSize = stChip.u16SCodeBankSize;
    const uint64_t banks = bankSize ? (uint64_t{u32SCodeLen} + bankSize - 1) / bankSize : 0;
    const uint8_t code = PageSizeCode(*this);
    const size_t laterEntries = code == 0 ? 2 : 1;
    const size_t positions = EntryPositions(*this);
    const auto& counts = stChip.u16PageStride;
    const uint16_t copies = std::min<uint16_t>(stChip.u16SysDataCopies, std::size(SysBlkPage));

    // The whole plan is checked before any table is written.
    size_t pos = static_cast<size_t>(start - listA.begin());
    const size_t bank0At = pos;
    pos += kEntriesPerBank * positions;
    const size_t laterAt = pos;
    pos += static_cast<size_t>(banks > 1 ? banks - 1 : 0) * laterEntries * positions;
    const size_t recordsAt = pos;
    const size_t records[5] = {recordsAt, recordsAt + counts[PageCount::OrgBadBlk],
                               recordsAt + counts[PageCount::OrgBadBlk] + counts[PageCount::SysInfo],
                               recordsAt + counts[PageCount::OrgBadBlk] + counts[PageCount::SysInfo] + counts[PageCount::DevInfo],
                               recordsAt + counts[PageCount::OrgBadBlk] + counts[PageCount::SysInfo] +
                                   counts[PageCount::DevInfo] + counts[PageCount::CardInfo]};
    if (banks > kBanksPerTable || laterAt - positions >= listA.size() || records[4] >= listA.size()) {
        if (banks > kBanksPerTable)
            ofsFlowLog << "ERR :sCode bank count " << std::dec << banks << " over " << kBanksPerTable << std::endl;
        ofsFlowLog << "ERR :sCode bank size over define size" << std::endl;
        SetErrorInfo("E0B", "");
        return true;
    }

    for (auto& table : stChip.stTable) table.fill(stSysTableEntry{});
    ofsFlowLog << std::nouppercase;
    const auto fill = [&](size_t bank, size_t count, size_t at, uint8_t repeat) {
        ofsFlowLog << "Bank " << std::dec << bank << std::endl;
        const std::string shown = bank == 0 ? "0.5" : std::to_string(repeat);
        for (size_t e = 0; e < count; ++e, at += positions) {
            for (uint16_t k = 0; k < copies; ++k) {
                const uint32_t value = (listA[at] + SysBlkPage[k] - SysBlkPage[0]) << 8;
                stChip.stTable[k][kEntriesPerBank * bank + e] = MakeBankEntry(0, repeat, value >> 8);
                const int width = k == 0 ? 0 : 10;
                ofsFlowLog << std::hex << std::showbase << (k == 0 ? "" : " ") << std::setw(width) << 0 << ' '
                           << std::setw(width) << shown << ' ' << std::setw(width) << value;
            }
            ofsFlowLog << std::endl;
        }
    };
    fill(0, kEntriesPerBank, bank0At, Bank0Repeat(code));
    for (size_t b = 1; b < banks; ++b) fill(b, laterEntries, laterAt + (b - 1) * laterEntries * positions, LaterBankRepeat(code));

    stChip.u32OrgBadBlkAddr = listA[records[0]];
    stChip.u32SysInfoAddr = listA[records[1]];
    stChip.u32DevInfoAddr = listA[records[2]];
    stChip.u32CardInfoAddr = listA[records[3]];
    stChip.u32FullRWBadBlkAddr = listA[records[4]];
    LogHexLines(ofsFlowLog, {{"Org bad block        :", stChip.u32OrgBadBlkAddr},
                             {"System infor         :", stChip.u32SysInfoAddr},
                             {"Device infor         :", stChip.u32DevInfoAddr},
                             {"Card infor           :", stChip.u32CardInfoAddr},
                             {"Full RW Bad Blk table     :", stChip.u32FullRWBadBlkAddr}});
    return false;
}

bool MPFlowAction74051::CheckCardSize()
{
    const uint32_t blocks = stParam.u32CardSizeBlocks;
    u32CardSizeParam = stParam.u32CardSizeSectors;
    u32CardSizeBlk = blocks;
    ofsFlowLog << std::dec;
    ofsFlowLog << "Card size (Sector) : " << int64_t{blocks} * gstProcData.u32LogicalBlkSize * 2 - 1 << std::endl;
    ofsFlowLog << "Card size (Block ) : " << blocks << std::endl;
    gstProcData.CardBlkCount = static_cast<uint16_t>(blocks);
    return false;
}
