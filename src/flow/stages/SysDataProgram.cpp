// Program-and-verify of system-data pages: the normal page commands, the Hynix F16 path with its
// paired pages, the spare-byte marks of the record kinds, and the write command that carries its own
// four mark bytes. Every routine returns true when the page was written, read back and found equal.
#include "StageSupport.h"

#include "Classes/AFMI.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

using namespace stages;

// The record kinds the Hynix F16 path knows, with the FMC mode it sets for them and their mark.
enum class SpareMark : uint8_t { None, SysData, AllFD, KCCK, KOOK, AllFB };
struct KindRow {
    std::string_view kind;
    uint8_t fmcMode;
    SpareMark mark;
};
constexpr KindRow kKinds[] = {
    {"SafeBlk", FMC_SAFE, SpareMark::None},         {"SafeInfo", FMC_SAFEINFO, SpareMark::AllFB},
    {"OrgBadBlk", FMC_NORMAL, SpareMark::KOOK},     {"SysInfo", FMC_NORMAL, SpareMark::SysData},
    {"DevInfo", FMC_NORMAL, SpareMark::SysData},    {"CardInfo", FMC_NORMAL, SpareMark::KCCK},
    {"sCode", FMC_NORMAL, SpareMark::AllFD},        {"sCodeCommon", FMC_COMMON, SpareMark::AllFD},
};

const KindRow* FindKind(std::string_view kind)
{
    for (const KindRow& row : kKinds)
        if (row.kind == kind) return &row;
    return nullptr;
}

// The 64 redundant bytes of a mark.
void FillMark(SpareMark mark, uint8_t* rdnt64)
{
    std::memset(rdnt64, 0, 64);
    switch (mark) {
    case SpareMark::SysData: rdnt64[0] = 0xFD; rdnt64[1] = 0xFF; break;
    case SpareMark::AllFD: std::memset(rdnt64, 0xFD, 64); break;
    case SpareMark::AllFB: std::memset(rdnt64, 0xFB, 64); break;
    case SpareMark::KCCK: std::memcpy(rdnt64, "KCCK", 4); break;
    case SpareMark::KOOK: std::memcpy(rdnt64, "KOOK", 4); break;
    case SpareMark::None: break;
    }
}

uint16_t FlashSubType(const MPFlowAction74051& f) { return AFMI::LE16(f.pAFMI2, AFMIPos::u16ProgramMethod); }

// A device-wide page number as the page commands address it.
struct CEPage {
    uint8_t ce = 0;
    uint32_t page = 0;
};

// Splits the page over the chip enables: pages per CE = (total blocks / chips) << s. A flow without
// a chip count, or a page beyond the last chip, has no address: E30, as no write can be sent.
bool SplitPage(MPFlowAction74051& f, uint32_t page, CEPage& out)
{
    const auto& p = f.gstProcData;
    const uint8_t shift = BlockPageShift(f);
    const uint64_t perCE = p.FlashChipCount ? (uint64_t{p.u32TotalBlocks / p.FlashChipCount} << shift) : 0;
    if (perCE == 0 || page / perCE >= p.FlashChipCount) {
        f.ofsFlowLog << "Err :Page " << std::dec << page << " lies outside the " << unsigned{p.FlashChipCount}
                     << " chip(s) of the flash" << std::endl;
        f.SetErrorInfo("E30", "");
        return false;
    }
    out.ce = static_cast<uint8_t>(page / perCE);
    out.page = static_cast<uint32_t>(page % perCE);
    return true;
}

// "<kind>CE<ce>Addr0x<page, at least four upper-case hex digits>", the dump name of the page routines.
std::string HexDumpName(const std::string& kind, const CEPage& at)
{
    char text[32];
    std::snprintf(text, sizeof text, "CE%uAddr0x%04X", unsigned{at.ce}, at.page);
    return kind + text;
}

// Writes one dump file into the port's folder and logs its path; nothing while the output-data flag
// is clear. A file that cannot be written is skipped.
void DumpPage(MPFlowAction74051& f, const std::string& name, const uint8_t* data, uint32_t size, bool written)
{
    if (!f.u8OutputData) return;
    const std::string path = (PortDumpFolder(f) / (name + (written ? "_W.bin" : "_R.bin"))).string();
    f.ofsDump.open(path, std::ios::binary | std::ios::trunc);
    if (f.ofsDump) f.ofsDump.write(reinterpret_cast<const char*>(data), size);
    f.ofsDump.close();
    f.ofsDump.clear();
    f.ofsFlowLog << (written ? "Write file name :" : "Read file path :") << path << std::endl;
}

} // namespace

namespace stages {

uint8_t BlockPageShift(const MPFlowAction74051& f)
{
    return AFMI::BlockPageShift(f.gstProcData.u8PageCountShift, f.gstProcData.u16FakeBlockSize);
}

std::filesystem::path PortDumpFolder(const MPFlowAction74051& f)
{
    char name[16];
    std::snprintf(name, sizeof name, "Port%02u", unsigned{f.u8Port} + 1);
    const std::filesystem::path folder = std::filesystem::path(f.strBaseFolder) / name;
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

} // namespace stages

bool MPFlowAction74051::ProgramSysDataPage(const uint8_t* data, uint32_t size, uint32_t page, uint8_t pageOption,
                                           std::string kind)
{
    const uint16_t subType = FlashSubType(*this);
    if ((subType == 8 || subType == 10) && FindKind(kind)) return venCmdReadWrite_Hynix_F16(data, size, page, 0, kind);

    CEPage at;
    if (!SplitPage(*this, page, at)) return false;
    const std::string name = HexDumpName(kind, at);
    uint8_t enhancedSLC = 0;
    if (subType == 5) {
        ofsFlowLog << "  Enable Enhance SLC (F20 64Gb B Die & 32Gb MLC)." << std::endl;
        enhancedSLC = 2;
    } else if (subType == 7) {
        ofsFlowLog << "  Enable Enhance SLC (F20 64Gb A Die )." << std::endl;
        enhancedSLC = 4;
    }
    // The commands carry whole KiB; the bytes of the page past them are written as zero.
    const uint8_t kib = static_cast<uint8_t>(size / 1024);
    const stDriveHandles& h = gstProcData.stHandles;
    bool sound = true;
    if (!clUFDFunction.WritePhyicalPage(data, at.ce, enhancedSLC, kib, pageOption, at.page, h.hVolume, h.hPipeIn,
                                        h.hPipeOut)) {
        SetErrorInfo("E30", "");
        sound = false;
    }
    DumpPage(*this, name, data, size, true);

    std::vector<uint8_t> read(std::max<uint32_t>(size, kib * 1024u), 0);
    if (!clUFDFunction.ReadPhyicalPage(read.data(), at.ce, true, kib, pageOption, at.page, h.hVolume, h.hPipeIn,
                                       h.hPipeOut)) {
        SetErrorInfo("E31", "");
        sound = false;
    }
    DumpPage(*this, name, read.data(), size, false);

    if (std::memcmp(read.data(), data, size) != 0) {
        ofsFlowLog << "Data compare fail!! " << std::endl;
        ofsFlowLog << "ORG Data :" << std::endl;
        DumpHexToLog(ofsFlowLog, data, size);
        ofsFlowLog << "Read Data :" << std::endl;
        DumpHexToLog(ofsFlowLog, read.data(), size);
        SetErrorInfo("E32", "");
        sound = false;
    }
    return sound;
}

bool MPFlowAction74051::venCmdReadWrite_Hynix_F16(const uint8_t* data, uint32_t size, uint32_t page,
                                                  uint8_t pageOption, std::string kind)
{
    const tstProcessData& p = gstProcData;
    const uint32_t pageBytes = AFMI::PageBytes(pAFMI);
    if (size > pageBytes) {
        ofsFlowLog << "Err :Prog real size(" << size << ") > page size(" << pageBytes << ")" << std::endl;
        SetErrorInfo("E30", "Write CMD Fail");
        return false;
    }
    CEPage at;
    if (!SplitPage(*this, page, at)) return false;
    const std::string name = HexDumpName(kind, at);
    std::vector<uint8_t> write(pageBytes, 0), read(pageBytes, 0);
    std::memcpy(write.data(), data, size);

    // The run: the data page and the pages paired with it, up to the next SLC page but one. It takes
    // the table's figure only from counted entries that rise; otherwise, and in any case, it ends
    // with the block's last real page, so it never reaches into the next block.
    const uint8_t shift = BlockPageShift(*this);
    const uint32_t span = 1u << shift;
    const uint32_t realPages = std::min<uint32_t>(AFMI::RealPagesPerBlock(pAFMI), span);
    const uint32_t position = at.page & (span - 1);
    const uint32_t count = std::min<uint32_t>(p.u16SlcPageCount, 240);
    uint32_t i = 0;
    for (uint32_t e = 0; e < count; ++e) {
        if (pSlcTable[e] == static_cast<uint8_t>(position)) {
            i = e;
            break;
        }
    }
    const uint32_t toBlockEnd = position < realPages ? realPages - position : 0;
    uint32_t run = toBlockEnd;
    if (i + 2 < count && pSlcTable[i + 2] > pSlcTable[i]) run = std::min<uint32_t>(run, pSlcTable[i + 2] - pSlcTable[i]);

    const KindRow* row = FindKind(kind);
    const uint8_t mode = row ? row->fmcMode : uint8_t{FMC_NORMAL};
    const stDriveHandles& h = gstProcData.stHandles;
    const uint8_t kib = static_cast<uint8_t>(pageBytes / 1024);
    bool sound = true;
    for (uint32_t k = 0; k < run && sound; ++k) {
        const uint32_t target = at.page + k;
        if (k == 0) {
            std::memcpy(write.data(), data, size);
            if (!clUFDFunction.SetFMC(pAFMI, mode, false, 0, h.hVolume, h.hPipeIn, h.hPipeOut)) {
                ofsFlowLog << "CMD Fail:Get Set Normal FMC fail" << std::endl;
                SetErrorInfo("E29", "");
                sound = false;
                break;
            }
            SetSysDataRdntMark(kind);   // "SafeBlk" has no mark: the controller's bytes stay
        } else {
            std::fill(write.begin(), write.end(), (target & 1) ? 0xAA : 0xFF);
            if (!clUFDFunction.SetFMC(pAFMI, FMC_DISECC_AND_CONV, false, 0, h.hVolume, h.hPipeIn, h.hPipeOut)) {
                ofsFlowLog << "CMD Fail:Disable ECC FMC fail" << std::endl;
                SetErrorInfo("E29", "Disable ECC FMC fail");
                sound = false;
                break;
            }
            uint8_t spare[64];
            std::memset(spare, 0xFF, sizeof spare);
            if (!clUFDFunction.GetSetRedundant(spare, false, h.hVolume, h.hPipeIn, h.hPipeOut)) {
                ofsFlowLog << "CMD Fail:Command Error (Set RDNT)" << std::endl;
                return false;
            }
        }
        if (!clUFDFunction.WritePhyicalPage(write.data(), at.ce, 0, kib, pageOption, target, h.hVolume, h.hPipeIn,
                                            h.hPipeOut)) {
            SetErrorInfo("E30", "Write CMD Fail");
            sound = false;
            break;
        }
        if (k == 0) DumpPage(*this, name, write.data(), size, true);
    }
    if (!sound) return false;

    if (!clUFDFunction.SetFMC(pAFMI, mode, false, 0, h.hVolume, h.hPipeIn, h.hPipeOut)) {
        ofsFlowLog << "CMD Fail:Get Set Normal FMC fail" << std::endl;
        SetErrorInfo("E29", "");
        sound = false;
    }
    if (!clUFDFunction.ReadPhyicalPage(read.data(), at.ce, true, kib, pageOption, at.page, h.hVolume, h.hPipeIn,
                                       h.hPipeOut)) {
        SetErrorInfo("E30", "Read CMD Fail");
        sound = false;
    }
    DumpPage(*this, name, read.data(), size, false);
    if (std::memcmp(read.data(), data, size) != 0) {
        SetErrorInfo("E32", "");
        ofsFlowLog << "Compare Fail." << std::endl;
        return false;
    }
    ofsFlowLog << "Compare Pass." << std::endl;
    return sound;
}

bool MPFlowAction74051::SetSysDataRdntMark(std::string kind)
{
    const KindRow* row = FindKind(kind);
    if (!row || row->mark == SpareMark::None) {
        ofsFlowLog << kind << std::endl;
        ofsFlowLog << "UnKnow or Without RDNT Mark" << std::endl;
        return false;
    }
    uint8_t rdnt[64];
    FillMark(row->mark, rdnt);
    const stDriveHandles& h = gstProcData.stHandles;
    if (clUFDFunction.GetSetRedundant(rdnt, false, h.hVolume, h.hPipeIn, h.hPipeOut)) return true;
    ofsFlowLog << "CMD Fail:Command Error (Set RDNT)" << std::endl;
    SetErrorInfo("E42", "");
    return false;
}

bool MPFlowAction74051::ProgramPagesWithRdnt(const uint8_t* data, uint32_t size, uint32_t page, const uint8_t* mark,
                                             std::string kind)
{
    CEPage at;
    if (!SplitPage(*this, page, at)) return false;
    const std::string name = kind + "CE" + std::to_string(at.ce) + "Addr" + std::to_string(at.page);
    ofsFlowLog << "MGB RDNT Byte :" << std::endl;
    DumpHexToLog(ofsFlowLog, mark, 4);

    const stDriveHandles& h = gstProcData.stHandles;
    bool sound = true;
    if (!clUFDFunction.WritePageWithRdnt(data, size, mark, at.page, at.ce, h.hVolume, h.hPipeIn, h.hPipeOut)) {
        SetErrorInfo("E54", "");
        sound = false;
    }
    DumpPage(*this, name, data, size, true);
    std::vector<uint8_t> read(size, 0);
    if (!clUFDFunction.ReadPageWithRdnt(read.data(), size, at.page, at.ce, h.hVolume, h.hPipeIn, h.hPipeOut)) {
        SetErrorInfo("E54", "");
        sound = false;
    }
    DumpPage(*this, name, read.data(), size, false);
    if (std::memcmp(read.data(), data, size) != 0) {
        ofsFlowLog << "Data compare fail!!(sCode) " << std::endl;
        SetErrorInfo("E32", "");
        sound = false;
    }
    return sound;
}
