// The flash stages of bring-up: the flash ID behind every chip enable (open/short test), the
// geometry and FMC setting of the process data, and the controller's Normal FMC setting.
#include "StageSupport.h"

#include "Classes/AFMI.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <string_view>

namespace {

using namespace stages;

// SettingProcessData refuses any total above this: 65535 blocks pass and 65536 fail with E20.
constexpr uint32_t kMaxTotalBlocks = 0xFFFF;   // block lists hold 16-bit numbers, 0xFFFF marks an empty entry

// 2^shift, or 0 for a shift no 32-bit figure can hold (the geometry test then fails).
uint64_t Pow2(uint8_t shift) { return shift < 32 ? uint64_t{1} << shift : 0; }

// u8CnfgFm0Byte3 of the cell types that carry it: 0x10, 0x30 with byte 37 bit 3.
uint8_t CnfgFm0Byte3(const uint8_t* afmi) { return (AFMI::Byte(afmi, AFMIPos::u8FmcFlags) & 0x08) ? 0x30 : 0x10; }

// The bytes both blocks take alike; tlcBit says whether the cell type counts for bit 0 and byte 20.
void BuildCommonFMC(const uint8_t* a, uint8_t planeType, bool tlcBit, tstFMCBlock& f)
{
    auto B = [a](size_t pos) { return AFMI::Byte(a, pos); };
    // Bit 0 comes from tlcBit, bit 1 from process node 1, and bit 7 from FMC mode bit 1; all three
    // together give 0x83.
    f.u8ModeSw = static_cast<uint8_t>((tlcBit ? 0x01 : 0) | (B(AFMIPos::u8ProcessNode) == 1 ? 0x02 : 0) |
                                      (B(AFMIPos::u8FmcMode) & 0x02 ? 0x80 : 0));
    // The block is not cleared here, so this ORs into whatever u8CtrlFm0Byte2 already holds, and
    // the other bits stay as they were.
    if (B(AFMIPos::u8FmcCtrl0B2) & 0x80) f.u8CtrlFm0Byte2 |= 0x40;
    f.u8CtrlFm1Byte2 = static_cast<uint8_t>(B(AFMIPos::u8FmcCtrl1B2) | (B(AFMIPos::u8FmcMode) & 0x01 ? 0x20 : 0));
    // Without FMC mode bit 0, u8CtrlFm2Byte1 keeps its earlier value and only u8CtrlFm1Byte2
    // misses its 0x20.
    if (B(AFMIPos::u8FmcMode) & 0x01) f.u8CtrlFm2Byte1 = 0x0D;
    // Only the low two bits of the page-size code and the low three bits of the config byte are
    // used; code 2 with config 5 gives (2<<5)|5 = 0x45.
    f.u8CnfgFm0Byte0 = static_cast<uint8_t>(((B(AFMIPos::u8PageSizeCode) & 0x03) << 5) | (B(AFMIPos::u8FmcCnfg0) & 0x07));
    // The plane type goes into the top two bits and the pages-per-block log2 into the low bits, so
    // plane type 1 with log2 8 gives 0x48.
    f.u8CnfgFm0Byte2 = static_cast<uint8_t>((planeType << 6) | B(AFMIPos::u8PagesPerBlockLog2));
    f.u8CnfgFm0Byte3 = tlcBit ? CnfgFm0Byte3(a) : 0x00;
}

// Pairs a label with a pointer to a member, so a single loop can print the same field from both
// the Normal and the Safe block.
struct FMCField {
    std::string_view label;
    uint8_t tstFMCBlock::*field;
};
// The table of "Show FMC Setting", in its order (u8CtrlFm0Byte2 appears twice).
constexpr FMCField kFMCFields[] = {
    {"u8ModeSw", &tstFMCBlock::u8ModeSw},
    {"u8MapFm0Byte0", &tstFMCBlock::u8MapFm0Byte0},
    {"u8MapFm0Byte1", &tstFMCBlock::u8MapFm0Byte1},
    {"u8MapFm0Byte2", &tstFMCBlock::u8MapFm0Byte2},
    {"u8MapFm0Byte3", &tstFMCBlock::u8MapFm0Byte3},
    {"u8CtrlFm0Byte1", &tstFMCBlock::u8CtrlFm0Byte1},
    {"u8CtrlFm0Byte2", &tstFMCBlock::u8CtrlFm0Byte2},
    {"u8CtrlFm0Byte3", &tstFMCBlock::u8CtrlFm0Byte3},
    {"u8CnfgFm0Byte0", &tstFMCBlock::u8CnfgFm0Byte0},
    {"u8CnfgFm0Byte2", &tstFMCBlock::u8CnfgFm0Byte2},
    {"u8CnfgFm0Byte3", &tstFMCBlock::u8CnfgFm0Byte3},
    {"u8CtrlFm1Byte0", &tstFMCBlock::u8CtrlFm1Byte0},
    {"u8CtrlFm1Byte1", &tstFMCBlock::u8CtrlFm1Byte1},
    {"u8CtrlFm1Byte2", &tstFMCBlock::u8CtrlFm1Byte2},
    {"u8CtrlEccByte0", &tstFMCBlock::u8CtrlEccByte0},
    {"u8CtrlEccByte1", &tstFMCBlock::u8CtrlEccByte1},
    {"u8CtrlEccByte3", &tstFMCBlock::u8CtrlEccByte3},
    {"u8CnfgDummyFmByte2", &tstFMCBlock::u8CnfgDummyFmByte2},
    {"u8CnfgDummyFmByte3", &tstFMCBlock::u8CnfgDummyFmByte3},
    {"u8CtrlFm0Byte2", &tstFMCBlock::u8CtrlFm0Byte2},
    {"u8CnfgFm0Byte1", &tstFMCBlock::u8CnfgFm0Byte1},
    {"u8CtrlFm2Byte0", &tstFMCBlock::u8CtrlFm2Byte0},
    {"u8CtrlFm2Byte1", &tstFMCBlock::u8CtrlFm2Byte1},
    {"u8CtrlFm2Byte3", &tstFMCBlock::u8CtrlFm2Byte3},
    {"u8AddrFm1Byte2", &tstFMCBlock::u8AddrFm1Byte2},
    {"u8AddrFm1Byte3", &tstFMCBlock::u8AddrFm1Byte3},
    {"u8NumByteRwByte1", &tstFMCBlock::u8NumByteRwByte1},
    {"u8NumByteRwByte2", &tstFMCBlock::u8NumByteRwByte2},
    {"u8CnfgDummyFmByte1", &tstFMCBlock::u8CnfgDummyFmByte1},
};

// Writes the raw bytes of the block exactly as they sit in memory, replacing any earlier file.
void WriteDump(const std::filesystem::path& file, const tstFMCBlock& block)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (out) out.write(reinterpret_cast<const char*>(&block), sizeof block);   // a failed dump is skipped
}

} // namespace

// The ID buffer holds 8 bytes per chip enable for 8 chip enables. Each chip enable whose first
// kFlashIDLength bytes equal the AFMI record's ID counts as populated. Returns true on failure
// (E10 or E11) and false on success.
bool MPFlowAction74051::OpenShortTestStep()
{
    const stDriveHandles& h = gstProcData.stHandles;
    uint8_t ids[64] = {};
    if (!clUFDFunction.GetFlashID(ids, 0, kFlashIDLength, h.hVolume, h.hPipeIn, h.hPipeOut)) {
        ofsFlowLog << "CMD Fail:Get Flash ID fail" << std::endl;
        SetErrorInfo("E10", "");
        return true;
    }
    ofsFlowLog << "Get Flash ID buffer" << std::endl;
    DumpHexToLog(ofsFlowLog, ids, sizeof ids);

    const uint8_t* expected = pAFMI + AFMIPos::u8FlashID;
    uint8_t kept[kFlashIDLength] = {};
    uint8_t count = 0;
    uint8_t map[4] = {};
    // Suppose chip enables 0, 2 and 5 match. Then map[0] becomes 0x20 and map[1] becomes 0x05, and
    // count is 3.
    for (uint8_t ce = 0; ce < 8; ++ce) {
        if (std::memcmp(ids + 8 * ce, expected, kFlashIDLength) != 0) continue;
        // The populated chip enables in order, one nibble each, the low nibble first.
        map[count / 2] |= static_cast<uint8_t>(count % 2 ? ce << 4 : ce);
        ++count;
        // Every kept copy equals the expected ID, so keeping the last match loses nothing.
        std::memcpy(kept, ids + 8 * ce, kFlashIDLength);
    }
    std::memcpy(gstProcData.u8CEMap, map, sizeof map);
    gstProcData.FlashChipCount = count;
    // Clearing the field first leaves every byte past kFlashIDLength at zero.
    std::memset(gstProcData.u8FlashID, 0, sizeof gstProcData.u8FlashID);
    std::memcpy(gstProcData.u8FlashID, kept, kFlashIDLength);

    ofsFlowLog << "Flash Map :" << unsigned{map[0]} << ' ' << unsigned{map[1]} << ' ' << unsigned{map[2]} << ' '
               << unsigned{map[3]} << std::endl;
    ofsFlowLog << "Flash chip number : " << unsigned{count} << std::endl;
    ofsFlowLog << std::noshowbase << "Got the Flash ID : ";
    for (uint8_t byte : kept)
        ofsFlowLog << unsigned{byte} << ' ';
    ofsFlowLog << std::endl;

    // No chip enable answering counts as a failure even for a part whose ID reads as zero bytes.
    if (count == 0) {
        // The detail lists chip enable 0's ID bytes in hex, since no chip enable matched.
        std::string detail = "First ID ";
        for (size_t i = 0; i < kFlashIDLength; ++i) {
            char byte[4];
            std::snprintf(byte, sizeof byte, "%x ", unsigned{ids[i]});
            detail += byte;
        }
        SetErrorInfo("E11", detail);
        return true;
    }
    tstCardInfo& card = gstProcData.stCardInfo;
    card.u8Data[CardInfoPos::u8ChipType] = count;
    std::memcpy(card.u8Data + CardInfoPos::szFlashName, stParam.szFlashName.data(), 16);
    uint8_t* cardID = card.u8Data + CardInfoPos::u8FlashID;
    std::memset(cardID, 0, 8);
    // The copy stops at the first zero byte of the ID, so any later bytes stay at the zero from
    // the memset.
    for (size_t i = 0; i < sizeof gstProcData.u8FlashID && gstProcData.u8FlashID[i] != 0; ++i)
        cardID[i] = gstProcData.u8FlashID[i];
    return false;
}

// Uses the fixed map 0x10, 0x32, 0x54, 0x76, which pairs chip enables 0 to 7 in order in the same
// nibble layout OpenShortTestStep builds. Always returns true.
bool MPFlowAction74051::BuildNormalFMC(tstFMCBlock& f)
{
    const uint8_t cell = CellType(pAFMI);
    BuildCommonFMC(pAFMI, gstProcData.PlaneType, cell == 1 || cell == 2, f);
    auto B = [this](size_t pos) { return AFMI::Byte(pAFMI, pos); };
    f.u8MapFm0Byte0 = 0x10;
    f.u8MapFm0Byte1 = 0x32;
    f.u8MapFm0Byte2 = 0x54;
    f.u8MapFm0Byte3 = 0x76;
    // Bit 3 of the FMC mode becomes bit 0, so mode 0x09 gives 0x81.
    f.u8CtrlFm0Byte1 = static_cast<uint8_t>(0x80 | ((B(AFMIPos::u8FmcMode) >> 3) & 0x01));
    f.u8CtrlFm0Byte3 = B(AFMIPos::u8FmcCtrl0B3) | 0x01;
    f.u8CtrlFm1Byte0 = B(AFMIPos::u8ReadWaitCycle);
    f.u8CtrlFm1Byte1 = B(AFMIPos::u8FmcCtrl1B1);
    f.u8CtrlEccByte0 = B(AFMIPos::u8EccCtrl0);
    f.u8CtrlEccByte1 = B(AFMIPos::u8EccCtrl1);
    f.u8CtrlEccByte3 = B(AFMIPos::u8EccCtrl3);
    f.u8CnfgDummyFmByte2 = 0;
    f.u8CnfgDummyFmByte3 = 0;
    return true;
}

// Counts cell types 1 to 3 for tlcBit, where the Normal block counts only 1 and 2. The map
// addresses only the chip enables that answered. The ECC, wait and other fields not set here keep
// whatever the block held.
bool MPFlowAction74051::BuildSafeFMC(tstFMCBlock& f)
{
    const uint8_t cell = CellType(pAFMI);
    BuildCommonFMC(pAFMI, gstProcData.PlaneType, cell >= 1 && cell <= 3, f);
    f.u8MapFm0Byte0 = gstProcData.u8CEMap[0];
    f.u8MapFm0Byte1 = gstProcData.u8CEMap[1];
    f.u8MapFm0Byte2 = gstProcData.u8CEMap[2];
    f.u8MapFm0Byte3 = gstProcData.u8CEMap[3];
    return true;
}

// Derives the geometry from the AFMI record and the chip count that OpenShortTestStep set, so it
// must run after that step. For example, block shift 12 with 96 fake blocks gives 4000 real blocks
// per chip enable, and two chip enables give 8000 blocks in total. It then builds both FMC blocks,
// logs and dumps them, and returns true (E20) only when the geometry is unsound.
bool MPFlowAction74051::SettingProcessData()
{
    tstProcessData& p = gstProcData;
    p.u8PageShift = AFMI::Byte(pAFMI, AFMIPos::u8PageSizeCode);
    p.u8BlockShift = AFMI::Byte(pAFMI, AFMIPos::u8BlockCountLog2);
    p.u8PageCountShift = AFMI::Byte(pAFMI, AFMIPos::u8PagesPerBlockLog2);
    p.u16FakeDeviceSize = AFMI::BE16(pAFMI, AFMIPos::u16FakeBlocks);
    p.u16FakeBlockSize = AFMI::BE16(pAFMI, AFMIPos::u16FakePages);
    const uint64_t deviceBlocks = Pow2(p.u8BlockShift);
    const uint64_t blockPages = Pow2(p.u8PageCountShift);
    // When the fake count is not below the device count, the result is 0 rather than a wrapped
    // value, and the soundness test at the end fails.
    const uint64_t realBlocks = deviceBlocks > p.u16FakeDeviceSize ? deviceBlocks - p.u16FakeDeviceSize : 0;
    const uint64_t realPages = blockPages > p.u16FakeBlockSize ? blockPages - p.u16FakeBlockSize : 0;
    const uint64_t totalBlocks = realBlocks * p.FlashChipCount;
    // Page size in KB is 2^(shift+1), and a shift of 31 or more gives 0. The logical block size
    // counts two 512-byte sectors per KB, so 16 KB pages with 256 real pages give 16*2*256 = 8192.
    const uint64_t pageKB = p.u8PageShift < 31 ? Pow2(static_cast<uint8_t>(p.u8PageShift + 1)) : 0;
    p.u32TotalBlocks = static_cast<uint32_t>(std::min<uint64_t>(totalBlocks, UINT32_MAX));
    p.u32LogicalBlkSize = static_cast<uint32_t>(std::min<uint64_t>(pageKB * 2 * realPages, UINT32_MAX));
    p.u8DisconnectFormat = 0;

    ofsFlowLog << std::dec;
    ofsFlowLog << "Page Size (KB)           :" << pageKB << std::endl;
    ofsFlowLog << "Device Size (Block)      :" << deviceBlocks << std::endl;
    ofsFlowLog << "Block Size (Page)        :" << blockPages << std::endl;
    ofsFlowLog << "Fake Device Size (Block) :" << p.u16FakeDeviceSize << std::endl;
    ofsFlowLog << "Fake Block Size (Page)   :" << p.u16FakeBlockSize << std::endl;
    ofsFlowLog << "Real Device Size (Block) :" << realBlocks << std::endl;
    ofsFlowLog << "Real Block Size (Page)   :" << realPages << std::endl;
    ofsFlowLog << "Total Block (All Chip)   :" << p.u32TotalBlocks << std::endl;
    ofsFlowLog << "Logic Block Size (Sector):" << p.u32LogicalBlkSize << std::endl;

    // The plane bits are 3 to 5; values above 2 leave PlaneType 0 with no log line.
    p.PlaneType = 0;
    switch ((AFMI::Byte(pAFMI, AFMIPos::u8PlaneType) >> 3) & 0x07) {
    case 0: ofsFlowLog << "Plane Type :Setup to single plane" << std::endl; break;
    case 1: p.PlaneType = 1; ofsFlowLog << "Plane Type :Two plane" << std::endl; break;
    case 2: p.PlaneType = 2; ofsFlowLog << "Plane Type :Four plane" << std::endl; break;
    default: break;
    }
    // Both blocks are built after PlaneType is set, because BuildCommonFMC places it in
    // u8CnfgFm0Byte2.
    BuildNormalFMC(p.stNormalFMC);
    BuildSafeFMC(p.stSafeFMC);

    ofsFlowLog << "Show FMC Setting :" << std::endl;
    ofsFlowLog << std::hex << std::showbase << std::nouppercase;
    ofsFlowLog << "Var                " << std::setw(6) << "Normal" << std::setw(6) << "Safe" << std::endl;
    for (const FMCField& field : kFMCFields)
        ofsFlowLog << std::left << std::setw(19) << field.label << std::right << std::setw(6)
                   << unsigned{p.stNormalFMC.*field.field} << std::setw(6) << unsigned{p.stSafeFMC.*field.field}
                   << std::endl;
    ofsFlowLog << std::endl;

    // The dump files are written only when output data is enabled, into this port's folder.
    if (u8OutputData) {
        const std::filesystem::path folder = PortDumpFolder(*this);
        WriteDump(folder / "SafeFMC.bin", p.stSafeFMC);
        WriteDump(folder / "NormalFMC.bin", p.stNormalFMC);
    }

    ofsFlowLog << "gFile : Len:" << u32SlcTableLen << std::endl;
    DumpHexToLog(ofsFlowLog, pSlcTable, u32SlcTableLen);
    std::memcpy(p.stCardInfo.u8Data + CardInfoPos::u8AFMI, pAFMI, AFMI_RECORD_SIZE);
    // The hex dump leaves upper-case digits without a prefix; the length keeps the table's format.
    ofsFlowLog << std::endl << std::showbase << std::nouppercase << "AFMI : Len:" << u32AFMILen << std::endl;
    DumpHexToLog(ofsFlowLog, pAFMI, u32AFMILen);

    // The log and dumps above are written even when the geometry fails this test, so a refused
    // part is still recorded.
    const bool sound = deviceBlocks > p.u16FakeDeviceSize && blockPages > p.u16FakeBlockSize && totalBlocks != 0 &&
                       totalBlocks <= kMaxTotalBlocks;
    if (sound) return false;
    SetErrorInfo("E20", "");
    return true;
}

// Enables the bad column option only for cell types 1 and 2. Returns true (E29) when the Normal
// FMC command fails.
bool MPFlowAction74051::SetNormalFMCStep()
{
    const uint8_t cell = CellType(pAFMI);
    const bool countCE = cell == 1 || cell == 2;
    if (countCE) ofsFlowLog << "  Enable Bad Column Option" << std::endl;
    const stDriveHandles& h = gstProcData.stHandles;
    if (clUFDFunction.SetFMC(pAFMI, FMC_NORMAL, countCE, 0, h.hVolume, h.hPipeIn, h.hPipeOut)) return false;
    ofsFlowLog << "CMD Fail:Set Normal FMC fail" << std::endl;
    SetErrorInfo("E29", "");
    return true;
}
