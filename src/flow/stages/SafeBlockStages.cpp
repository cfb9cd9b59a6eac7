// Stage A0860: the safe block, the safe information and the common sCode bank of every system block.
#include "StageSupport.h"

#include "Classes/AFMI.h"
#include "Classes/Trace.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using namespace stages;

constexpr char kSafeInfoTag[] = "QuorinSafeInfoTg";
constexpr uint32_t kSafeBlockBytes = 1024;
constexpr uint32_t kSafeRecordBytes = 108, kSafeDataBytes = 224, kSafeTailAt = 3980;
constexpr uint32_t kSectorBytes = 512, kCommonSectors = 8;

// Sends the FMC of a mode from the flow's record; on failure logs and sets E28.
bool SetStageFMC(MPFlowAction74051& f, uint8_t mode, const char* name)
{
    f.ofsFlowLog << "Set " << name << " FMC setting ." << std::endl;
    const stDriveHandles& h = f.gstProcData.stHandles;
    if (f.clUFDFunction.SetFMC(f.pAFMI, mode, false, 0, h.hVolume, h.hPipeIn, h.hPipeOut)) return true;
    f.ofsFlowLog << "CMD Fail:Get Set " << name << " FMC fail" << std::endl;
    f.SetErrorInfo("E28", "");
    return false;
}

// The alternating variant's view of the mode byte (record byte 37): while a copy is written, bit 0 of
// the flow's own record is the copy's parity; the byte is put back when the copy is done, on every path.
// The shared record of the part is never written.
class ModeByteOfCopy {
public:
    ModeByteOfCopy(MPFlowAction74051& f, bool alternating, uint32_t copy) : m_Byte(f.pAFMI[AFMIPos::u8FmcFlags])
    {
        m_Saved = m_Byte;
        if (alternating) m_Byte = static_cast<uint8_t>((m_Byte & ~1u) | (copy & 1u));
    }
    ~ModeByteOfCopy() { m_Byte = m_Saved; }
    ModeByteOfCopy(const ModeByteOfCopy&) = delete;
    ModeByteOfCopy& operator=(const ModeByteOfCopy&) = delete;
    // The mode byte of the copy as the pages carry it.
    uint8_t Mode() const { return static_cast<uint8_t>(m_Byte | 0x80); }

private:
    uint8_t& m_Byte;
    uint8_t m_Saved = 0;
};

// Safe-information sectors a page carries, by page-size code.
uint32_t SafeInfoSectors(uint8_t pageCode)
{
    switch (pageCode) {
    case 1: return 6;
    case 2: return 13;
    case 3: return 16;
    default: return 3;
    }
}

// Programs a page and, when the part keeps plane copies, its copy one block further; the trace line
// goes before each write in the alternating variant.
bool ProgramWithPlaneCopy(MPFlowAction74051& f, const std::vector<uint8_t>& data, uint32_t page, uint8_t option,
                          const char* kind, const char* trace)
{
    for (uint32_t copy = 0; copy < SystemPageCopies(f); ++copy) {
        const uint32_t at = page + copy * PlaneCopyOffset(f);
        if (trace) SendTrace(std::string(trace) + std::to_string(at));
        if (!f.ProgramSysDataPage(data.data(), static_cast<uint32_t>(data.size()), at, option, kind)) return false;
    }
    return true;
}

} // namespace

bool MPFlowAction74051::BuildSafeBlockAndProgram()
{
    const uint32_t count = stChip.u16SysDataCopies;
    const bool alternating = AFMI::Byte(pAFMI, AFMIPos::u8SafeBlockVariant) == 1;
    const uint32_t distance = stChip.u32SafeInfoAddr - stChip.u32SafeBlkAddr;

    // What the pages are built from must be whole before anything is sent: the first sCode bank, a
    // safe-information page 1 to 255 pages behind the safe block (the safe block stores the distance
    // in one byte), a known number of system blocks and the safe block in page list A.
    if (pSCode == nullptr || u32SCodeLen < stChip.u16SCodeBankSize || stChip.u16SCodeBankSize < 4096) {
        ofsFlowLog << "ERR :sCode image of " << std::dec << u32SCodeLen << " bytes is shorter than its first bank"
                   << std::endl;
        SetErrorInfo("E0C", "");
        return true;
    }
    if (stChip.u32SafeInfoAddr <= stChip.u32SafeBlkAddr || distance > 0xFF || count == 0 || count > 4) {
        ofsFlowLog << "ERR :Safe info addr 0x" << std::hex << stChip.u32SafeInfoAddr << " is not 1 to 255 pages behind "
                   << "safe block addr 0x" << stChip.u32SafeBlkAddr << " (" << std::dec << count << " system blocks)"
                   << std::endl;
        SetErrorInfo("E0C", "");
        return true;
    }
    std::vector<uint32_t> listA, listB;
    BuildSysBlkPageLists(clSysBlk, listA, listB, 1);
    if (std::find(listA.begin(), listA.end(), stChip.u32SafeBlkAddr) == listA.end()) {
        ofsFlowLog << "ERR :Not allowcat safe block 0 start addr " << std::endl;
        SetErrorInfo("E0C", "");
        return true;
    }
    const uint8_t a = static_cast<uint8_t>(distance);
    auto safeBlockPage = [&](uint32_t c) { return stChip.u32SafeBlkAddr + SysBlkPage[c] - SysBlkPage[0]; };

    if (!SetStageFMC(*this, FMC_SAFE, "Safe")) return true;
    for (uint32_t c = 0; c < count; ++c) {
        const ModeByteOfCopy mode(*this, alternating, c);
        const uint8_t b = mode.Mode();
        std::vector<uint8_t> page(kSafeBlockBytes, 0);
        const uint8_t run[4] = {a, b, static_cast<uint8_t>(0xFF - a), static_cast<uint8_t>(0xFF - b)};
        for (uint32_t i = 0; i < 1008; ++i) page[i] = run[(i % 36) / 9];
        if (!ProgramWithPlaneCopy(*this, page, safeBlockPage(c), 0, "SafeBlk", alternating ? "SafeBlk:" : nullptr)) {
            ofsFlowLog << "ERR :Program and Read large numbers info fail." << std::endl;
            SetErrorInfo("E45", "");
            return true;
        }
    }

    if (!SetStageFMC(*this, FMC_SAFEINFO, "SafeInfo")) return true;
    const tstFMCBlock& fmc = gstProcData.stNormalFMC;
    for (uint32_t d = 0; d < count; ++d) {
        const ModeByteOfCopy mode(*this, alternating, d);
        uint8_t safe[kSafeDataBytes] = {};
        std::memcpy(safe, kSafeInfoTag, 16);
        const uint8_t fmcBytes[10] = {fmc.u8CtrlFm0Byte3,    fmc.u8CtrlFm2Byte1,
                                      fmc.u8CtrlEccByte0,    static_cast<uint8_t>(AFMI::Byte(pAFMI, AFMIPos::u8FmcMode) & 1 ? 0x10 : 0),
                                      fmc.u8CtrlEccByte3,    fmc.u8CnfgFm0Byte0,
                                      fmc.u8CnfgFm0Byte2,    fmc.u8CnfgFm0Byte3,
                                      fmc.u8CnfgDummyFmByte2, fmc.u8CnfgDummyFmByte3};
        std::memcpy(safe + 20, fmcBytes, sizeof fmcBytes);
        for (uint32_t i = 0; i < 4; ++i)
            WriteBE32(safe + 88 + 4 * i, i + 1 < count ? (SysBlkPage[i + 1] - SysBlkPage[0]) * 256 : 0xFFFFFFFF);
        safe[104] = 0;
        safe[105] = mode.Mode();
        safe[106] = 6;
        safe[107] = 0x80;

        uint8_t spare[64];
        std::memset(spare, 0xFB, sizeof spare);
        ofsFlowLog << "RDNT Byte :" << std::endl;
        DumpHexToLog(ofsFlowLog, spare, sizeof spare);
        if (!SetSpareBytesOrFail(*this, spare, "E43")) return true;

        WriteBE32(safe + 16, d == 0 ? stChip.u32SafeBlkAddr + stChip.u32PairBlkOffset : stChip.u32SafeBlkAddr);
        WriteBE32(safe + 30, stChip.u32SysInfoAddr + SysBlkPage[d] - SysBlkPage[0]);
        for (uint32_t e = 0; e < 9; ++e) {
            const stSysTableEntry& entry = stChip.stTable[0][e];
            const uint32_t value = d == 0 ? entry.u32Value : (SysBlkPage[d] << 8) | (entry.u32Value & 0xFFFF);
            PutBankEntry(safe + 34 + 6 * e, BankOption(entry), BankRepeat(entry), value);
        }
        if (d == count - 1 && d >= 1) WriteBE32(safe + 88 + 4 * (d - 1), 0);
        std::memcpy(safe + kSafeRecordBytes, pSCode + kSafeTailAt, kSafeDataBytes - kSafeRecordBytes);
        ofsFlowLog << "Safe data " << std::dec << d << std::endl;
        DumpHexToLog(ofsFlowLog, safe, sizeof safe);

        const uint32_t sectors = SafeInfoSectors(gstProcData.u8PageShift);
        std::vector<uint8_t> page((sectors + (sectors & 1)) * kSectorBytes, 0);
        for (uint32_t s = 0; s < sectors; ++s) std::memcpy(page.data() + s * kSectorBytes, safe, sizeof safe);
        if (!ProgramWithPlaneCopy(*this, page, safeBlockPage(d) + a, 0, "SafeInfo", alternating ? "SafeInfo:" : nullptr)) {
            ofsFlowLog << "ERR :Program and Read safe data fail." << std::endl;
            SetErrorInfo("E35", "");
            return true;
        }
    }

    ofsFlowLog << "===[ Program Common Code ]===" << std::endl;
    if (ProgramSCodeCommon()) return true;
    ofsFlowLog << "Set Normal FMC setting ." << std::endl;
    return !SetNormalFMCOrFail(*this);
}

bool MPFlowAction74051::ProgramSCodeCommon()
{
    if (!SetStageFMC(*this, FMC_COMMON, "Common")) return true;
    const uint32_t pageBytes = PageBytes(gstProcData);
    for (uint32_t j = 0; j < stChip.u16SysDataCopies && j < stChip.stTable.size(); ++j) {
        for (uint32_t k = 0; k < kCommonSectors; ++k) {
            const stSysTableEntry& entry = stChip.stTable[j][k];
            uint8_t spare[64];
            std::memset(spare, 0xFD, sizeof spare);
            ofsFlowLog << "RDNT Byte :" << std::endl;
            DumpHexToLog(ofsFlowLog, spare, sizeof spare);
            if (!SetSpareBytesOrFail(*this, spare, "E44")) return true;

            // r copies of sector k, padded to whole KiB; an entry without copies or with more than
            // the page holds has no page to write.
            const uint32_t r = BankRepeat(entry);
            const uint32_t length = (r + (r & 1)) * kSectorBytes;
            if (r == 0 || length > pageBytes) {
                ofsFlowLog << "ERR :Bank entry [" << std::dec << j << "][" << k << "] repeats its sector " << r
                           << " times on a page of " << pageBytes << " bytes" << std::endl;
                SetErrorInfo("E45", "Prog common fail.");
                return true;
            }
            std::vector<uint8_t> page(length, 0);
            for (uint32_t c = 0; c < r; ++c) std::memcpy(page.data() + c * kSectorBytes, pSCode + k * kSectorBytes, kSectorBytes);
            for (uint32_t copy = 0; copy < SystemPageCopies(*this); ++copy) {
                ofsFlowLog << "Program sCode data [" << "0" << "][" << std::dec << k << "]" << std::endl;
                if (!ProgramSysDataPage(page.data(), length, BankPage(entry) + copy * PlaneCopyOffset(*this),
                                        BankOption(entry), "sCodeCommon")) {
                    ofsFlowLog << "ERR :Program and Read device info data fail." << std::endl;
                    SetErrorInfo("E45", "Prog common fail.");
                    return true;
                }
            }
        }
    }
    return false;
}
