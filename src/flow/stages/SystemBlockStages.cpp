// The system-block search: finds the system data an earlier production left on the drive (step A03B2)
// and, for a rebuild, the two system blocks of that production, which it erases (step A03B3).
#include "StageSupport.h"

#include "Classes/SysBlkSearch.h"
#include "Classes/Trace.h"

#include <cstring>
#include <iomanip>
#include <string_view>

namespace {

using namespace stages;

constexpr uint32_t kSysInfoBytes = sizeof(tstSysInfo);
constexpr uint32_t kDevInfoBytes = sizeof(tstDevInfo);
constexpr uint32_t kCardInfoBytes = sizeof(tstCardInfo);
constexpr size_t kBrandBytes = 16;
constexpr uint32_t kRedundantBytes = 64;
constexpr uint32_t kWalkSlcEntries = 240;   // entries of an SLC table

bool HasMark(const uint8_t* rdnt, const uint8_t* mark, size_t length) { return std::memcmp(rdnt, mark, length) == 0; }
bool HasMark4(const uint8_t* rdnt, const uint8_t (&mark)[4]) { return HasMark(rdnt, mark, 4); }
bool HasSysMark(const uint8_t* rdnt) { return HasMark(rdnt, sysblk::kSysInfoMark, 2); }

// What both searches need of the flow's geometry.
struct SearchFrame {
    uint32_t pageBytes = 0;
    uint8_t kib = 0;
    uint8_t shift = 0;            // block = page address >> shift
    uint32_t limit = 0;           // the page address just behind the real blocks of CE 0
    uint32_t firstIndex = 0;      // the SLC index the walk through a block starts at
    size_t slcEntries = 0;        // counted entries of the SLC table
    uint32_t realPages = 0;
};

SearchFrame MakeFrame(const MPFlowAction74051& flow)
{
    const MPFlowAction74051::tstProcessData& p = flow.gstProcData;
    SearchFrame f;
    f.pageBytes = PageBytes(p);
    f.kib = static_cast<uint8_t>(std::min<uint32_t>(f.pageBytes / 1024, 0xFF));
    f.shift = sysblk::SearchShift(p.u8PageCountShift, p.u16FakeBlockSize);
    const uint64_t limit = f.shift < 32 ? uint64_t{BlocksPerCE(p)} << f.shift : 0;
    f.limit = static_cast<uint32_t>(std::min<uint64_t>(limit, UINT32_MAX));
    f.firstIndex = sysblk::FirstSlcIndex(flow.u32SCodeLen, f.pageBytes, CellType(flow.pAFMI));
    f.slcEntries = sysblk::SlcTableEntries(flow.pSlcTable);
    f.realPages = RealPagesPerBlock(p);
    return f;
}

// The SLC page offset at index i, or none when the walk through a block must end there: at the end
// of the 240-entry table, or at an entry the block does not have. Entries past the table's counted
// ones are page 0 of the block, so a short table does not cut the walk short.
bool SlcPage(const MPFlowAction74051& flow, const SearchFrame& f, uint32_t i, uint32_t& offset)
{
    if (i >= kWalkSlcEntries) return false;
    offset = i < f.slcEntries ? flow.pSlcTable[i] : 0;
    return offset < f.realPages;
}

// A stored bad-block table page: its entries when its count fits the page.
bool ReadBlockTable(const std::vector<uint8_t>& page, std::vector<uint16_t>& entries)
{
    if (page.size() < 2) return false;
    const uint16_t count = ReadBE16(page.data());
    if (count > (page.size() - 2) / 2) return false;
    entries.clear();
    for (uint32_t i = 0; i < count; ++i) entries.push_back(ReadBE16(page.data() + 2 + 2 * i));
    return true;
}

void LogBlockTable(std::ostream& log, std::string_view countText, const std::vector<uint16_t>& entries)
{
    log << countText << std::dec << entries.size() << std::endl;
    log << std::hex << std::showbase;
    for (uint16_t entry : entries) log << std::setw(20) << entry << std::endl;
}

// Reads one page of a candidate block and its redundant bytes (zero when their read failed).
struct PageRead {
    bool pageRead = false;
    bool rdntRead = false;
};
PageRead ReadSearchPage(MPFlowAction74051& flow, const SearchFrame& f, uint32_t address, std::vector<uint8_t>& page,
                        uint8_t (&rdnt)[kRedundantBytes])
{
    const stDriveHandles& h = flow.gstProcData.stHandles;
    PageRead read;
    std::fill(page.begin(), page.end(), 0);
    read.pageRead = flow.clUFDFunction.ReadPhyicalPage(page.data(), 0, false, f.kib, 0, address, h.hVolume, h.hPipeIn,
                                                       h.hPipeOut);
    std::memset(rdnt, 0, kRedundantBytes);
    read.rdntRead = read.pageRead && flow.clUFDFunction.GetSetRedundant(rdnt, true, h.hVolume, h.hPipeIn, h.hPipeOut);
    if (!read.rdntRead) std::memset(rdnt, 0, kRedundantBytes);
    return read;
}

// An original bad-block table page: logged, and its entries replace the list when its count fits.
bool TakeOrgTable(MPFlowAction74051& flow, uint32_t address, const std::vector<uint8_t>& page)
{
    flow.ofsFlowLog << "OBB addr :" << address << std::endl;
    std::vector<uint16_t> entries;
    if (!ReadBlockTable(page, entries)) return false;
    flow.gstProcData.OrgBadBlkList = entries;
    LogBlockTable(flow.ofsFlowLog, "Obb count : ", entries);
    return true;
}

bool IsForceEraseWithoutSearch(const MPFlowAction74051& flow)
{
    const auto& name = flow.stParam.szFlashName;
    const std::string_view part(name.data(), strnlen(name.data(), name.size()));
    return flow.stParam.u32EraseMode == 1 && flow.u8InfoMode == 0 && flow.stParam.stQC.u8QCEnable == 0 &&
           part != "H27UDG8M2M";
}

} // namespace

void MPFlowAction74051::BuildSysBlkSearchList(std::vector<uint32_t>& list, uint32_t limit) const
{
    const tstProcessData& p = gstProcData;
    sysblk::BuildSearchList(list, limit, p.u8PageCountShift, sysblk::SearchShift(p.u8PageCountShift, p.u16FakeBlockSize));
}

bool MPFlowAction74051::CheckSystemBlkExist()
{
    if (IsForceEraseWithoutSearch(*this)) {
        ofsFlowLog << "Force Erase :: Without Search System Blk  " << std::endl;
        return false;
    }
    tstProcessData& p = gstProcData;
    const stDriveHandles& h = p.stHandles;
    p.u8SysBlkFound = 0;
    uint8_t status[2] = {};
    if (!clUFDFunction.GetStatus(status, sizeof status, 2, 0x0028, 0, h.hVolume, h.hPipeIn, h.hPipeOut)) {
        ofsFlowLog << "Get Status :: check sCode exist bit Fail  " << std::endl;
        SetErrorInfo("E22", "");
        return true;
    }
    const SearchFrame f = MakeFrame(*this);
    std::vector<uint8_t> page(f.pageBytes);
    uint8_t brand[kBrandBytes];
    std::memcpy(brand, p.stSysInfo.u8Data + tstSysInfo::kBrandOffset, kBrandBytes);
    std::vector<uint32_t> candidates;
    BuildSysBlkSearchList(candidates, f.limit);
    const bool qc = stParam.stQC.u8QCEnable != 0;
    const uint32_t sysCopy = std::min(f.pageBytes, kSysInfoBytes);
    const uint32_t devCopy = std::min(f.pageBytes, kDevInfoBytes);
    const uint32_t cardCopy = std::min(f.pageBytes, kCardInfoBytes);

    bool orgHeld = false, rwHeld = false, cardHeld = false, sysHeld = false, devHeld = false;
    uint16_t fullSets = 0;   // end-of-page tests that found the table, card and system information held
    bool readFailed = false;
    tstSysInfo matched;      // the system information whose brand matched, zero-filled
    std::vector<uint16_t> entries;
    for (size_t c = 0; c < candidates.size() && !p.u8SysBlkFound && !readFailed; ++c) {
        uint32_t offset = 0;
        for (uint32_t i = f.firstIndex; SlcPage(*this, f, i, offset); ++i) {
            const uint32_t address = candidates[c] + offset;
            uint8_t rdnt[kRedundantBytes];
            const PageRead read = ReadSearchPage(*this, f, address, page, rdnt);
            if (!read.pageRead || !read.rdntRead) readFailed = true;
            if (!read.pageRead) break;
            if (HasMark4(rdnt, sysblk::kOrgBadBlkMark) && !orgHeld) orgHeld = TakeOrgTable(*this, address, page);
            if (HasSysMark(rdnt) && !sysHeld) {
                // Only a page with the brand is system information; its bytes reach the image then.
                if (std::memcmp(page.data() + tstSysInfo::kBrandOffset, brand, kBrandBytes) == 0 &&
                    f.pageBytes >= tstSysInfo::kBrandOffset + kBrandBytes) {
                    sysHeld = true;
                    std::memset(matched.u8Data, 0, sizeof matched.u8Data);
                    std::memcpy(matched.u8Data, page.data(), sysCopy);
                    std::memcpy(p.stSysInfo.u8Data, page.data(), sysCopy);
                    if (qc) std::memcpy(stQCSysInfo.u8Data, page.data(), sysCopy);
                    ofsFlowLog << "Sys Info addr :" << address << std::endl;
                }
                if (readFailed) break;
                continue;
            }
            if (HasSysMark(rdnt) && sysHeld && !devHeld) {
                devHeld = true;
                if (qc) std::memcpy(&stQCDevInfo, page.data(), devCopy);
                ofsFlowLog << "Device Info addr :" << address << std::endl;
                std::memset(static_cast<void*>(&p.stDevInfo), 0, kDevInfoBytes);
                std::memcpy(static_cast<void*>(&p.stDevInfo), page.data(), devCopy);
            }
            if (HasMark4(rdnt, sysblk::kCardInfoMark) && !cardHeld) {
                cardHeld = true;
                if (qc) std::memcpy(stQCCardInfo.u8Data, page.data(), cardCopy);
                ofsFlowLog << "CARD Info addr :" << address << std::endl;
                std::memset(p.stStoredCardInfo.u8Data, 0, kCardInfoBytes);
                std::memcpy(p.stStoredCardInfo.u8Data, page.data(), cardCopy);
            }
            if (HasMark4(rdnt, sysblk::kFullRWBadBlkMark) && !rwHeld) {
                ofsFlowLog << "RWBB addr :" << address << std::endl;
                if (ReadBlockTable(page, entries)) {
                    rwHeld = true;
                    p.FullRWBadBlkList = entries;
                    LogBlockTable(ofsFlowLog, "RWBB count : ", entries);
                }
            }
            // End of page.
            const bool fullSet = orgHeld && cardHeld && sysHeld;
            if (fullSet) ++fullSets;
            if (fullSet && (rwHeld || fullSets > 10)) {
                p.u8SysBlkFound = 1;
                p.stSysInfo = matched;
                break;
            }
            clUFDFunction.SetSysBlkSearchFlag(sysHeld ? 1 : 0);
            if (readFailed || i > f.firstIndex + (sysHeld ? 50 : 20)) break;
        }
        sysHeld = false;
    }
    if (!readFailed) return false;
    SetErrorInfo("E22", "");
    return true;
}

bool MPFlowAction74051::CheckSystemBlkExistForUpdate()
{
    tstProcessData& p = gstProcData;
    const stDriveHandles& h = p.stHandles;
    p.u8SysBlkFound = 0;
    bool failed = false;   // E22: the status command or a read failed
    uint8_t status[2] = {};
    if (!clUFDFunction.GetStatus(status, sizeof status, 2, 0x0028, 0, h.hVolume, h.hPipeIn, h.hPipeOut)) {
        ofsFlowLog << "Get Status :: check sCode exist bit Fail  " << std::endl;
        failed = true;
    }
    const SearchFrame f = MakeFrame(*this);
    std::vector<uint8_t> page(f.pageBytes);
    std::vector<uint32_t> candidates;
    BuildSysBlkSearchList(candidates, f.limit);

    uint16_t pair[2] = {0xFFFF, 0xFFFF};
    unsigned found = 0;
    for (size_t c = 0; c < candidates.size() && found < 2; ++c) {
        bool orgHeld = false, cardHeld = false, sysHeld = false, devHeld = false;
        uint32_t offset = 0;
        for (uint32_t i = f.firstIndex; SlcPage(*this, f, i, offset); ++i) {
            const uint32_t address = candidates[c] + offset;
            SendTrace("Page address: " + std::to_string(address));
            uint8_t rdnt[kRedundantBytes];
            const PageRead read = ReadSearchPage(*this, f, address, page, rdnt);
            if (!read.pageRead || !read.rdntRead) failed = true;
            if (HasMark4(rdnt, sysblk::kOrgBadBlkMark) && !orgHeld) {
                orgHeld = TakeOrgTable(*this, address, page);
            } else if (HasSysMark(rdnt)) {
                (sysHeld ? devHeld : sysHeld) = true;
            } else if (HasMark4(rdnt, sysblk::kCardInfoMark)) {
                cardHeld = true;
            }
            if (orgHeld && (cardHeld || sysHeld || devHeld)) {
                pair[found] = static_cast<uint16_t>(address >> f.shift);
                ofsFlowLog << "sys block addr" << found << ": " << pair[found] << std::endl;
                ++found;
                break;
            }
            if (i > f.firstIndex + 40 || failed) break;
        }
    }
    if (found < 2) {
        ofsFlowLog << "CMD Fail: Rebuild flow searching system block fail" << std::endl;
        SetErrorInfo("E22", "");
        return true;
    }
    // A search that could not read every page may have picked the wrong blocks: nothing is erased.
    if (failed) {
        SetErrorInfo("E22", "");
        return true;
    }
    p.u16SysBlkPair[0] = pair[0];
    p.u16SysBlkPair[1] = pair[1];

    const bool twoPlane = (AFMI::Byte(pAFMI, AFMIPos::u8PlaneType) & 0x08) != 0;
    const uint8_t fmcMode = twoPlane ? FMC_DISECC_AND_CONV : FMC_SAFEINFO;
    const uint8_t eraseMode = !twoPlane ? 1 : AFMI::BE16(pAFMI, AFMIPos::u16TwoPlaneOption) == 1 ? 2 : 3;
    const uint32_t blocksPerErase = twoPlane ? 2 : 1;
    const uint8_t cell = CellType(pAFMI);
    const uint8_t option = cell >= 1 && cell <= 4 ? 4 : 0;
    const uint64_t nominalPages = p.u8PageCountShift < 16 ? uint64_t{1} << p.u8PageCountShift : 0;
    // Plane mode 0: the FMC block carries no two-plane flag, so the controller erases each block of a
    // run alone, without its plane partner.
    if (!clUFDFunction.SetFMC(pAFMI, fmcMode, false, 0, h.hVolume, h.hPipeIn, h.hPipeOut)) {
        ofsFlowLog << "CMD Fail:Get Set Normal FMC fail" << std::endl;
        SetErrorInfo("E29", "");
        return true;
    }
    for (uint16_t block : pair) {
        // One run of one block at the system block, nothing else: without the two-plane flag the run
        // erases the block alone, never its plane partner (the neighbour in mode 2, the block half a chip
        // further in mode 3), which may be a data block: the mapping of a part of two planes half a chip
        // apart holds the partners of system blocks 0 and 1. The range is still given in the mode's
        // units: mode 2 counts block pairs, so two blocks are a run of one; mode 3 halves both ends, so
        // the range from 2 x block, two blocks long, is the run at the block.
        const uint32_t first = eraseMode == 3 ? 2u * block : block;
        tstInvalidBlockList reply{};
        if (nominalPages == 0 || nominalPages > 0xFFFF ||
            !clUFDFunction.EraseBlock(reply, 0, eraseMode, option, static_cast<uint16_t>(nominalPages), blocksPerErase,
                                      first, h.hVolume, h.hPipeIn, h.hPipeOut)) {
            ofsFlowLog << "CMD Fail:Erase Block Fail" << '\n' << std::endl;
            SetErrorInfo("E2D", "");
            return true;
        }
    }
    return !SetNormalFMCOrFail(*this);
}
