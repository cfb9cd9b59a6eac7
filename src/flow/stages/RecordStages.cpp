// The original-bad-block table, the system information and the card information, programmed into
// every system block, and the card information printed to the step log.
#include "RecordWrite.h"

#include "Classes/AFMI.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace stages {

// Copies go only to the first min(u16SysDataCopies, 4) system blocks, and a count of 0 writes
// nothing and returns true. In each block the hooks run in this order: beforeBlock, the spare-byte
// log, setting the spare bytes, afterSpare, then beforeCopy before each copy.
bool WriteRecordToSystemBlocks(MPFlowAction74051& f, uint32_t recordPage, const uint8_t* data, uint32_t size,
                               const RecordWriteRule& rule)
{
    const uint16_t flashType = AFMI::LE16(f.pAFMI, AFMIPos::u16ProgramMethod);
    // Program methods 8 and 10 skip the spare-byte command further down.
    const bool marksItself = flashType == 8 || flashType == 10;
    // A second copy needs both the AFMI flag at 1 and a nonzero plane type; either one alone gives
    // a single copy.
    const bool twoCopies = AFMI::Byte(f.pAFMI, AFMIPos::u8TwoPlaneCopies) == 1 && f.gstProcData.PlaneType != 0;
    // Pages per block. With a shift of 8 this is 256, so copy 1 of a record at page P goes to P +
    // 256.
    const uint32_t nextBlock = uint32_t{1} << BlockPageShift(f);
    const stDriveHandles& h = f.gstProcData.stHandles;
    const uint16_t blocks = std::min<uint16_t>(f.stChip.u16SysDataCopies, 4);
    for (uint16_t k = 0; k < blocks; ++k) {
        if (rule.beforeBlock) rule.beforeBlock(k);
        // Each block gets its own copy of the mark. The rule is const, and the spare-byte call
        // takes a writable pointer.
        std::array<uint8_t, 64> spare = rule.spare;
        if (rule.logSpare) {
            f.ofsFlowLog << "RDNT Byte :" << std::endl;
            f.DumpHexToLog(f.ofsFlowLog, spare.data(), 64);
        }
        // The || short-circuit skips the call entirely for self-marking parts, so it cannot fail
        // there.
        if (!marksItself && !f.clUFDFunction.GetSetRedundant(spare.data(), false, h.hVolume, h.hPipeIn, h.hPipeOut)) {
            f.ofsFlowLog << rule.spareFailLog << std::endl;
            f.SetErrorInfo(rule.spareFailCode, "");
            return false;
        }
        if (rule.afterSpare) rule.afterSpare(k);
        const uint32_t page = RecordPageInBlock(f, recordPage, k);
        for (uint32_t copy = 0; copy < (twoCopies ? 2u : 1u); ++copy) {
            if (rule.beforeCopy) rule.beforeCopy(k);
            // Any copy that fails stops the whole write, so later blocks are never attempted.
            if (!f.ProgramSysDataPage(data, size, page + copy * nextBlock, 0, rule.kind)) {
                f.ofsFlowLog << rule.programFailLog << std::endl;
                f.SetErrorInfo(rule.programFailCode, "");
                return false;
            }
        }
    }
    return true;
}

} // namespace stages

namespace {

using namespace stages;

// Fills from the front and zeros the rest. For example, Mark({0xFD, 0xFF}) gives FD FF followed by
// 62 zero bytes.
std::array<uint8_t, 64> Mark(std::initializer_list<uint8_t> head)
{
    std::array<uint8_t, 64> mark{};
    std::copy(head.begin(), head.end(), mark.begin());
    return mark;
}

// A text copied into its field, at most the field's width, zeros behind; a text that fills the
// field has no ending zero.
void PutFieldText(uint8_t* field, size_t width, const char* text, size_t length)
{
    // A text longer than the field is cut: width 5 with "ABCDEFG" stores "ABCDE".
    std::memset(field, 0, width);
    std::memcpy(field, text, std::min(length, width));
}
// The length runs up to the first NUL, or all N characters when there is none.
template <size_t N>
void PutFieldText(uint8_t* field, size_t width, const std::array<char, N>& text)
{
    size_t length = 0;
    while (length < N && text[length] != '\0') ++length;
    PutFieldText(field, width, text.data(), length);
}
// Uses size(), so any NUL inside the string is copied as well.
void PutFieldText(uint8_t* field, size_t width, const std::string& text)
{
    PutFieldText(field, width, text.data(), text.size());
}

// Card-information fields this file fills.
namespace Card {
constexpr size_t szFWVersion = 41;        // 17
constexpr size_t szAFMIVersion = 58;      // 16
constexpr size_t szMCodeVersion = 74;     // 16
constexpr size_t szSCodeVersion = 90;     // 16
constexpr size_t szTestFunction = 115;    // 16
constexpr size_t szSerialNumber = 155;    // 32
constexpr size_t u32InitBadBlk = 187;
constexpr size_t u32EraseBadBlk = 191;
constexpr size_t u32CardSizeMB = 195;
constexpr size_t szToolVersion = 328;     // 23
constexpr size_t szManufacturer = 378;    // 5
// From here to the end of tstCardInfo, BuildCardInfo zeros the bytes.
constexpr size_t kProgrammed = 2048;
} // namespace Card

// Its 22 characters plus the NUL counted by sizeof make 23 bytes, exactly the tool-version field
// width, so the NUL is stored.
constexpr char kToolVersion[] = "UFD_Kivmar_V003T011_00";

// The cell sub-type of byte 775: cell type 1 maps process nodes 0-2 to 1, 3, 5, cell type 2 to 0, 2, 4.
uint8_t CellSubType(const uint8_t* afmi)
{
    const uint8_t cell = AFMI::CellType(afmi), node = AFMI::Byte(afmi, AFMIPos::u8ProcessNode);
    // Nodes above 2 and any other cell type give 0. For example, cell 1 with node 2 gives 5, and
    // cell 2 with node 1 gives 2.
    if (node > 2) return 0;
    if (cell == 1) return static_cast<uint8_t>(1 + 2 * node);
    if (cell == 2) return static_cast<uint8_t>(2 * node);
    return 0;
}

} // namespace

// Returns true on failure: the negated writer result, or the list not fitting.
bool MPFlowAction74051::BuildOrgBadBlockTable()
{
    const uint32_t pageBytes = PageBytes(gstProcData);
    std::vector<uint8_t> page(pageBytes, 0);
    std::vector<uint16_t>& list = gstProcData.OrgBadBlkList;
    NormaliseBlockList(list);
    // The page holds a 2-byte count plus 2 bytes per block. A 2048-byte page fits (2048 - 2) / 2 =
    // 1023 entries. The first test keeps the unsigned subtraction from wrapping.
    if (pageBytes < 2 || list.size() > (pageBytes - 2) / 2) {
        ofsFlowLog << "ERR :Program and Read Org Bad Blk fail.(Too many bad block)" << std::endl;
        SetErrorInfo("E41", "");
        return true;
    }
    // The count and the entries are big-endian, entries starting at byte 2. The rest of the page
    // stays zero.
    PutBE16(page.data(), static_cast<uint16_t>(list.size()));
    for (size_t i = 0; i < list.size(); ++i) PutBE16(page.data() + 2 + 2 * i, list[i]);
    ofsFlowLog << "Org Bad Block Table :" << std::endl;
    // Only the used bytes are dumped, though the whole page is programmed.
    DumpHexToLog(ofsFlowLog, page.data(), static_cast<uint32_t>(2 + 2 * list.size()));

    RecordWriteRule rule;
    rule.kind = "OrgBadBlk";
    rule.spare = Mark({'K', 'O', 'O', 'K'});
    rule.spareFailLog = "CMD Fail:Command Error (Set RDNT)";
    rule.spareFailCode = "E40";
    rule.programFailLog = "ERR :Program and Read Org Bad Blk fail.";
    rule.programFailCode = "E41";
    // Puts the log into hex with a base prefix, so block indices and later values print as 0x...
    rule.beforeBlock = [this](uint16_t) { ofsFlowLog << std::hex << std::showbase; };
    rule.afterSpare = [this](uint16_t k) { ofsFlowLog << std::hex << std::showbase << "Program OBB table " << k << std::endl; };
    return !WriteRecordToSystemBlocks(*this, stChip.u32OrgBadBlkAddr, page.data(), pageBytes, rule);
}

bool MPFlowAction74051::BuildSysInfo()
{
    constexpr uint32_t kSize = 2048;
    // Zero-initialised, so every byte not set below is written as 0.
    std::array<uint8_t, kSize> rec{};
    const uint8_t* a = pAFMI;
    const tstFMCBlock& fmc = gstProcData.stNormalFMC;
    // The flash-interface register image.
    const std::pair<size_t, uint8_t> registers[] = {
        {36, fmc.u8CtrlEccByte0},      {37, fmc.u8CtrlEccByte1},      {39, fmc.u8CtrlEccByte3},
        {41, fmc.u8CtrlFm0Byte1},      {43, fmc.u8CtrlFm0Byte3},      {44, fmc.u8CtrlFm1Byte0},
        {45, fmc.u8CtrlFm1Byte1},      {48, fmc.u8CtrlFm2Byte0},      {49, fmc.u8CtrlFm2Byte1},
        {56, fmc.u8CnfgFm0Byte0},      {58, fmc.u8CnfgFm0Byte2},      {59, fmc.u8CnfgFm0Byte3},
        {65, fmc.u8CnfgDummyFmByte1},  {66, fmc.u8CnfgDummyFmByte2},  {67, fmc.u8CnfgDummyFmByte3},
        {72, fmc.u8MapFm0Byte0},       {73, fmc.u8MapFm0Byte1},       {74, fmc.u8MapFm0Byte2},
        {75, fmc.u8MapFm0Byte3},       {326, fmc.u8AddrFm1Byte2},     {327, fmc.u8AddrFm1Byte3},
    };
    for (const auto& [at, value] : registers) rec[at] = value;

    std::memcpy(rec.data() + 512, "QuorinTek", 9);
    rec[720] = static_cast<uint8_t>(gstProcData.u16DivisionCount);
    rec[721] = gstProcData.FlashChipCount;
    WriteBE32(rec.data() + 722, AFMI::RealBlocks(a));
    rec[726] = AFMI::BlockPageShift(a);
    rec[727] = AFMI::Byte(a, AFMIPos::u8PageSizeCode);
    PutBE16(rec.data() + 744, gstProcData.u16SlcPageCount);
    rec[746] = AFMI::Byte(a, 67);
    // Bit 0 of the AFMI byte is replaced by the LED switch. With AFMI 0x36, LED on gives 0x37 and
    // LED off gives 0x36.
    rec[747] = static_cast<uint8_t>((AFMI::Byte(a, 68) & 0xFE) | (stParam.u8LEDEnable ? 1 : 0));
    rec[748] = AFMI::Byte(a, 69);
    rec[749] = AFMI::Byte(a, 96);
    rec[750] = AFMI::Byte(a, 97);
    PutBE16(rec.data() + 753, AFMI::LE16(a, AFMIPos::u16ProgramMethod));
    for (size_t i = 0; i < 3; ++i) rec[755 + i] = AFMI::Byte(a, 76 + i);
    // This fills 758 to 773 from AFMI 112 to 127. The next line may then overwrite 759, so the
    // order matters.
    for (size_t i = 0; i < 16; ++i) rec[758 + i] = AFMI::Byte(a, 112 + i);
    if (u8FatFit != 0xFF) rec[759] = u8FatFit;
    rec[774] = AFMI::Byte(a, 111);
    rec[775] = CellSubType(a);
    rec[776] = u8Port;
    if (stParam.u8LEDEnable) {
        rec[777] = stParam.u8LEDIdle;
        rec[778] = stParam.u8LEDRead;
        rec[779] = stParam.u8LEDWrite;
    } else {
        // With LEDs off, all three LED bytes are 0xFF.
        std::memset(rec.data() + 777, 0xFF, 3);
    }
    rec[780] = AFMI::Byte(a, 80);
    rec[781] = AFMI::Byte(a, 81);
    PutBE16(rec.data() + 782, AFMI::MGBBlockFigure(a));
    rec[784] = u8MgbInfoA;
    rec[785] = u8MgbInfoB;
    rec[786] = AFMI::Byte(a, 40);
    rec[787] = AFMI::Byte(a, 44);
    rec[793] = AFMI::Byte(a, 53);
    rec[794] = AFMI::Byte(a, 54);
    // Without a table, bytes 1024 to 1263 stay zero.
    if (pSlcTable) std::memcpy(rec.data() + 1024, pSlcTable, 240);

    RecordWriteRule rule;
    rule.kind = "SysInfo";
    rule.spare = Mark({0xFD, 0xFF});
    rule.spareFailLog = "CMD Fail:Command Error (Set RDNT)";
    rule.spareFailCode = "E42";
    rule.programFailLog = "ERR :Program and Read sys info data fail.";
    rule.programFailCode = "E45";
    // Each copy names its own block's record pages; copy 0 carries the sCode banks of the first system
    // block's table, every later copy those of the second block's table.
    rule.beforeBlock = [&](uint16_t k) {
        ofsFlowLog << (k == 0 ? "Program sysinfo 0 " : "Program sysinfo 1 ") << std::endl;
        const auto& banks = stChip.stTable[k == 0 ? 0 : 1];
        // 32 entries of 6 bytes fill 528 to 719, taking every eighth table entry: 0, 8, ..., 248.
        for (size_t bank = 0; bank < 32; ++bank) PutBankEntry(rec.data() + 528 + 6 * bank, banks[8 * bank]);
        WriteBE32(rec.data() + 728, RecordPageInBlock(*this, stChip.u32OrgBadBlkAddr, k));
        WriteBE32(rec.data() + 732, RecordPageInBlock(*this, stChip.u32CardInfoAddr, k));
        WriteBE32(rec.data() + 736, RecordPageInBlock(*this, stChip.u32DevInfoAddr, k));
    };
    rule.afterSpare = [this](uint16_t k) { ofsFlowLog << "Program sys info data " << k << std::endl; };
    return !WriteRecordToSystemBlocks(*this, stChip.u32SysInfoAddr, rec.data(), kSize, rule);
}

bool MPFlowAction74051::BuildCardInfo()
{
    // Fills the shared card record in place. Fields not set here keep the values written earlier.
    uint8_t* card = gstProcData.stCardInfo.u8Data;
    PutFieldText(card + Card::szFWVersion, 17, stParam.szFWVersion);
    PutFieldText(card + Card::szAFMIVersion, 16, stParam.szAFMIVersion);
    PutFieldText(card + Card::szMCodeVersion, 16, stParam.szMCodeVersion);
    PutFieldText(card + Card::szSCodeVersion, 16, stParam.szSCodeVersion);
    PutFieldText(card + Card::szTestFunction, 16, stParam.szEraseModeName);
    PutFieldText(card + CardInfoPos::szFlashName, 16, stParam.szFlashName);
    // Both counts are stored little-endian, matching how ShowCardInfo reads them.
    le::Put32(card + Card::u32InitBadBlk, 24);
    le::Put32(card + Card::u32EraseBadBlk, 24);
    PutFieldText(card + Card::szToolVersion, 23, kToolVersion, sizeof kToolVersion);
    PutFieldText(card + Card::szManufacturer, 5, strFactoryCode);
    // Only whole KiB reach the flash: the record keeps nothing past them.
    std::memset(card + Card::kProgrammed, 0, sizeof(tstCardInfo) - Card::kProgrammed);

    RecordWriteRule rule;
    rule.kind = "CardInfo";
    rule.spare = Mark({'K', 'C', 'C', 'K'});
    rule.logSpare = false;
    rule.spareFailLog = "ERR :Program and Read device info data fail.(spare data write)";
    rule.spareFailCode = "E45";
    rule.programFailLog = "ERR :Program and Read device info data fail.";
    rule.programFailCode = "E45";
    rule.afterSpare = [this](uint16_t k) {
        ofsFlowLog << "Program Card info data " << k << std::endl;
        ofsFlowLog << "Size " << std::dec << sizeof(tstCardInfo) << std::endl;
    };
    // Writes the whole struct. The zeroing above is what lets the bytes past 2048 compare as zero.
    return !WriteRecordToSystemBlocks(*this, stChip.u32CardInfoAddr, card, sizeof(tstCardInfo), rule);
}

bool MPFlowAction74051::ShowCardInfo()
{
    const uint8_t* card = gstProcData.stCardInfo.u8Data;
    std::ostream& log = ofsFlowLog;
    // Stops at the first NUL or at the width, whichever comes first.
    auto text = [card](size_t at, size_t width) {
        size_t n = 0;
        while (n < width && card[at + n] != 0) ++n;
        return std::string(reinterpret_cast<const char*>(card + at), n);
    };
    // Takes the full width, so any NULs inside the field go to the log as they are.
    auto bytes = [card](size_t at, size_t width) { return std::string(reinterpret_cast<const char*>(card + at), width); };
    auto le32 = [card](size_t at) {
        return uint32_t{card[at]} | uint32_t{card[at + 1]} << 8 | uint32_t{card[at + 2]} << 16 | uint32_t{card[at + 3]} << 24;
    };
    log << "<Card Info>" << std::endl;
    log << "Manufacture Date: " << text(CardInfoPos::szManufactureDate, 24) << std::endl;
    log << "Controller ID: " << text(CardInfoPos::szControllerID, 16) << std::endl;
    log << "Firmware Version: " << bytes(Card::szFWVersion, 17) << std::endl;
    log << "AFMI Version: " << bytes(Card::szAFMIVersion, 16) << std::endl;
    log << "mCode Version: " << bytes(Card::szMCodeVersion, 16) << std::endl;
    log << "sCode Version: " << bytes(Card::szSCodeVersion, 16) << std::endl;
    // Prints in whatever base the log is currently in. Earlier stages leave it in hex, and only
    // Card Size switches back to decimal.
    log << "Chip Type: " << unsigned{card[CardInfoPos::u8ChipType]} << std::endl;
    log << "Card Type: " << text(CardInfoPos::szCardType, 8) << std::endl;
    log << "Test Function Type: " << text(Card::szTestFunction, 16) << std::endl;
    log << "Flash Name: " << text(CardInfoPos::szFlashName, 16) << std::endl;
    log << "Flash ID: ";
    // Zero bytes of the ID are left out, so a short ID prints without padding.
    for (size_t i = 0; i < 8; ++i)
        if (card[CardInfoPos::u8FlashID + i] != 0) log << unsigned{card[CardInfoPos::u8FlashID + i]} << ' ';
    log << std::endl;
    log << "Product Serial Number: " << bytes(Card::szSerialNumber, 32) << std::endl;
    log << "Init Bad Block Number: " << le32(Card::u32InitBadBlk) << std::endl;
    log << "Erase Bad Block Number: " << le32(Card::u32EraseBadBlk) << std::endl;
    log << "Card Size: " << std::dec << le32(Card::u32CardSizeMB) << std::endl;
    log << "</Card Info>" << std::endl;
    // Only prints, and always passes.
    return false;
}
