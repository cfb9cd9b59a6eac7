// The Full R/W test (A0A62): the controller writes and reads back every block of every chip enable;
// the blocks that failed join the flow's Full R/W bad-block list, which is stored as one table page
// ("KNNK") in every system block. With the test off the list found on the drive is stored again.
#include "StageSupport.h"

#include "Classes/AFMI.h"

#include <algorithm>
#include <vector>

namespace {

using namespace stages;

constexpr uint8_t kFullRWMark[4] = {'K', 'N', 'N', 'K'};
constexpr char kTooLong[] = "ERR :Program and Read RW Bad Blk fail.(Too many bad block)";

// Entries one table page holds.
uint32_t TableCapacity(uint32_t pageBytes) { return pageBytes >= 2 ? (pageBytes - 2) / 2 : 0; }

// The table page of a sorted list that fits it.
std::vector<uint8_t> TablePage(const std::vector<uint16_t>& list, uint32_t pageBytes)
{
    std::vector<uint8_t> page(pageBytes, 0);
    for (size_t i = 0; i < list.size(); ++i) {
        page[2 + 2 * i] = static_cast<uint8_t>(list[i] >> 8);
        page[3 + 2 * i] = static_cast<uint8_t>(list[i]);
    }
    page[0] = static_cast<uint8_t>(list.size() >> 8);
    page[1] = static_cast<uint8_t>(list.size());
    return page;
}

// Programs the table into every system block; a failed copy is logged, sets E56 and leaves the others
// to be written. True when every copy was written.
bool WriteTableCopies(MPFlowAction74051& f, const std::vector<uint8_t>& page, const char* errorText, size_t count)
{
    const uint32_t copies = std::min<uint32_t>(f.stChip.u16SysDataCopies, 4);
    bool all = true;
    for (uint32_t i = 0; i < copies; ++i) {
        const int64_t at = int64_t{f.stChip.u32FullRWBadBlkAddr} + f.SysBlkPage[i] - f.SysBlkPage[0];
        if (at < 0 || at > UINT32_MAX ||
            !f.ProgramPagesWithRdnt(page.data(), static_cast<uint32_t>(page.size()), static_cast<uint32_t>(at),
                                    kFullRWMark, "Full_RW_MarkBB")) {
            f.ofsFlowLog << errorText << std::dec << count << std::endl;
            f.SetErrorInfo("E56", "");
            all = false;
        }
    }
    return all;
}

// The list sorted without repeats; E41 when it does not fit one page (nothing is written then).
bool FitsOnePage(MPFlowAction74051& f, std::vector<uint16_t>& list, uint32_t pageBytes)
{
    NormaliseBlockList(list);
    if (list.size() <= TableCapacity(pageBytes)) return true;
    f.ofsFlowLog << kTooLong << std::endl;
    f.SetErrorInfo("E41", "");
    return false;
}

} // namespace

bool MPFlowAction74051::FullRWTestStage()
{
    MPFlowAction74051::tstProcessData& p = gstProcData;
    std::vector<uint16_t>& list = p.FullRWBadBlkList;
    const uint32_t pageBytes = PageBytes(p);
    if (!stParam.u8FullRW) {
        ofsFlowLog << "Without Full R/W." << std::endl;
        if (list.empty()) return false;
        if (!FitsOnePage(*this, list, pageBytes)) return true;
        const std::vector<uint8_t> page = TablePage(list, pageBytes);
        ofsFlowLog << "Full RW Bad Block Table :" << std::endl;
        DumpHexToLog(ofsFlowLog, page.data(), static_cast<uint32_t>(2 + 2 * list.size()));
        return !WriteTableCopies(*this, page, "Write Old Full RW Bad Blk Info Error :", list.size());
    }

    const uint32_t blocks = BlocksPerCE(p);
    // Device-wide block numbers are 16-bit on the flash: a larger device cannot be listed.
    if (uint64_t{blocks} * p.FlashChipCount > 0x10000) {
        ofsFlowLog << "Full R/W: " << std::dec << uint64_t{blocks} * p.FlashChipCount
                   << " blocks cannot be numbered in 16 bits" << std::endl;
        SetErrorInfo("E56", "");
        return true;
    }
    uint8_t pattern = stParam.u8FullRWPattern;
    uint8_t ecc = stParam.u8FullRWECC;
    const uint8_t option = stParam.u8FullRWOption;
    if (AFMI::Byte(pAFMI, AFMIPos::u8EccCtrl1) != 0 || (AFMI::Byte(pAFMI, AFMIPos::u8EccCtrl0) & 0x0F) == 0)
        ecc = static_cast<uint8_t>(AFMI::Byte(pAFMI, AFMIPos::u8EccCtrl3) >> 1);
    uint8_t mode = 1;
    if (AFMI::Byte(pAFMI, AFMIPos::u8PlaneType) & 0x08) {
        ofsFlowLog << "   Plane   : 2 Plane" << std::endl;
        if (AFMI::BE16(pAFMI, AFMIPos::u16TwoPlaneOption) == 1) {
            ofsFlowLog << "   Offset  : 1 Blk" << std::endl;
            mode = 2;
        } else {
            ofsFlowLog << "   Offset  : (Total Blk)/2" << std::endl;
            mode = 3;
        }
    } else {
        ofsFlowLog << "   Plane   : 1 Plane" << std::endl;
        ofsFlowLog << "   Offset  : 1 Blk" << std::endl;
    }
    ofsFlowLog << std::dec << "   Plane   : " << unsigned{mode} << std::endl
               << "   Pattern : " << unsigned{pattern} << std::endl
               << "   ECC     : " << unsigned{ecc} << std::endl
               << "   Opition : " << unsigned{option} << std::endl;

    const stDriveHandles& h = p.stHandles;
    bool failed = false;
    tstInvalidBlockList reply{};
    for (uint32_t e = 0; e < p.FlashChipCount && !failed; ++e) {
        ofsFlowLog << "Full RW CE:" << std::dec << e << std::endl;
        reply.fill(0);
        if (!clUFDFunction.FullRW(reply, static_cast<uint8_t>(e), u8Port, hMainWnd, mode, pattern, ecc, option, blocks,
                                  0, h.hVolume, h.hPipeIn, h.hPipeOut)) {
            ofsFlowLog << "CMD Fail:Full RW Fail \n";
            SetErrorInfo("E54", "");
            failed = true;
        }
        const uint16_t n = BlockListCount(reply);
        if (n >= kTooManyBadBlocks) {
            ofsFlowLog << "Too manay bad block .Bad Block table count :" << std::dec << n << std::endl;
            SetErrorInfo("E2B", "");
            failed = true;
        }
        const uint32_t listed = std::min<uint32_t>(n, (reply.size() - 2) / 2);
        for (uint32_t i = 0; i < listed && !failed; ++i) {
            if (BlockListEntry(reply, i) < blocks) continue;
            ofsFlowLog << "Full RW CE:" << std::dec << e << " names block " << BlockListEntry(reply, i)
                       << " outside its " << blocks << " blocks" << std::endl;
            SetErrorInfo("E54", "");
            failed = true;
        }
        if (!failed)
            for (uint32_t i = 0; i < listed; ++i)
                list.push_back(static_cast<uint16_t>(e * blocks + BlockListEntry(reply, i)));
        ofsFlowLog << "   Find Bad Blk Cnt : " << std::dec << n << std::endl;
        ofsFlowLog << "CE " << e << " Bad Block List :" << std::endl;
        DumpHexToLog(ofsFlowLog, reply.data(), 2 + 2 * listed);
    }
    std::sort(list.begin(), list.end());
    ofsFlowLog << "After Full RW Invalid Block List :" << std::endl;
    ofsFlowLog << "Block count :" << std::dec << list.size() << std::endl;
    for (uint16_t b : list) ofsFlowLog << "0x" << std::hex << b << std::dec << std::endl;
    if (list.empty()) return failed;
    if (!FitsOnePage(*this, list, pageBytes)) return true;
    if (!WriteTableCopies(*this, TablePage(list, pageBytes), "Write Full RW Bad Blk Info Error :", list.size()))
        failed = true;
    return failed;
}
