// The original bad blocks of a drive: read from the table an earlier production stored (A0412), or
// scanned by the controller after it was told where the factory marks sit (A0460, A0461), with the
// user's own bad blocks merged last (A04B0); and the flow edits that choose between those roads and
// the erase stage by cell type (A0411, A0511).
#include "StageSupport.h"

#include <cstring>
#include <iomanip>
#include <string_view>

namespace {

using namespace stages;

// The action codes the two flow edits strike from the rest of the program; RemoveLaterFlowAction
// matches them as the numbers stand.
constexpr auto kCodeSearchOrgBadBlock = static_cast<enFlowAction>(20);
constexpr auto kCodeSetBadBlockMark = static_cast<enFlowAction>(21);
constexpr auto kCodeDetectOriginalBadBlock = static_cast<enFlowAction>(22);
constexpr auto kCodeEraseBlock = static_cast<enFlowAction>(26);
constexpr auto kCodeEraseBlockSlcMlc = static_cast<enFlowAction>(27);
// The largest list a mode builds: modes 4 and 12 take columns 0 to 5 of two pages and mode 13
// columns 2 to 11, twelve positions each. Add does no bounds check, so a new mode must stay within
// this count.
constexpr size_t kMaxMarkPositions = 12;

// The mark positions of one mark mode, with command bytes 5 and 6 and the mode's step-log line.
struct MarkList {
    // Only the first `count` entries are sent and dumped; the rest stay zero.
    stBadBlkMarkPos positions[kMaxMarkPositions] = {};
    uint32_t count = 0;
    // eq0 sets byte5 and notFF sets byte6 to 0xFF; the default mode leaves both at 0x00.
    uint8_t byte5 = 0x00;
    uint8_t byte6 = 0x00;
    std::string_view line;

    void Add(uint16_t page, uint16_t column) { positions[count++] = {page, column}; }
    // Columns 0 to last of one page.
    void AddColumns(uint16_t page, uint16_t last)
    {
        // Inclusive of `last`: AddColumns(0, 5) adds six positions.
        for (uint16_t column = 0; column <= last; ++column) Add(page, column);
    }
    // The first data byte and the first redundant byte of two pages: (a, 0), (b, 0), (a, P), (b, P).
    void AddFirstAndRedundant(uint16_t a, uint16_t b, uint16_t redundant)
    {
        // Four positions in this order, which is also the order they are sent and dumped.
        Add(a, 0);
        Add(b, 0);
        Add(a, redundant);
        Add(b, redundant);
    }
};

// Builds the positions from the drive's geometry: P is the page's byte count used as a column, L
// the last real page, and T the page for mode 6.
MarkList MarkListOf(const uint8_t* afmi, const MPFlowAction74051::tstProcessData& p)
{
    // The top bit is not part of the mode: 0x82 reads as mode 2.
    const uint8_t mode = AFMI::Byte(afmi, AFMIPos::u8BadBlockMarkMode) & 0x7F;
    const uint16_t P = static_cast<uint16_t>(PageBytes(p));             // column of the first redundant byte
    const uint32_t realPages = RealPagesPerBlock(p);
    const uint16_t L = static_cast<uint16_t>(realPages - 1);            // the last page of a block
    const bool pages384 = p.u8PageCountShift == 9 && p.u16FakeBlockSize != 0;
    // For a part with 384 pages (shift 9 with a fake block size) T is 127; otherwise a third of
    // the pages, rounded: 256 pages give (256 + 1) / 3 = 85.
    const uint16_t T = pages384 ? 127 : static_cast<uint16_t>((realPages + 1) / 3);
    MarkList m;
    // Every mode but 0, 1, 4, 12, 13 and the undefined ones marks a bad block by "not eq 0xFF".
    auto notFF = [&m] { m.byte6 = 0xFF; };
    auto eq0 = [&m] { m.byte5 = 0xFF; };
    switch (mode) {
    case 1:
        m.line = "Mode 1 :Normal, First Page,First Red, eq 0 ";
        m.Add(0, P);
        eq0();
        break;
    case 2:
        m.line = "Mode 2 :Normal, First and Second Page,First, not eq 0xFF ";
        m.Add(0, 0);
        m.Add(1, 0);
        notFF();
        break;
    case 3:
        m.line = "Mode 3 :Normal, First and Second Page,First and First Red, not eq 0xFF ";
        m.AddFirstAndRedundant(0, 1, P);
        notFF();
        break;
    // Modes 4 and 12, like 10 and 14, differ only in their log line.
    case 4:
    case 12:
        m.line = mode == 4 ? "Mode 4 :Ed3, First and Second Page,Col 0-5, eq 0 "
                           : "Normal, First and Second Page,Col 0-5, eq 0 ";
        m.AddColumns(0, 5);
        m.AddColumns(1, 5);
        eq0();
        break;
    case 5:
        m.line = "Mode 5 :Normal, First and Last Page,First and First Red, not eq 0xFF ";
        m.AddFirstAndRedundant(0, L, P);
        notFF();
        break;
    case 6:
        m.line = "Mode 6 :ED3 /Erase and Enable BCS, First and Last Page,First and First Red, not eq 0xFF ";
        m.AddFirstAndRedundant(0, T, P);
        notFF();
        break;
    case 7:
        m.line = "Mode 7 :Normal, First and Last Page,First Red , not eq 0xFF ";
        m.Add(0, P);
        m.Add(L, P);
        notFF();
        break;
    case 8:
        m.line = "Mode 8 :OBP 21 nm, First and Last Page,First and First Red, not eq 0xFF ";
        m.AddFirstAndRedundant(0, 63, P);
        notFF();
        break;
    case 9:
        m.line = "Mode 9 :OBP 19 nm, First and Last Page,First and First Red, not eq 0xFF ";
        m.AddFirstAndRedundant(0, 87, P);
        notFF();
        break;
    case 10:
    case 14:
        m.line = mode == 10 ? "Mode 10 :OBP 19 nm, First Page,First and First Red, not eq 0xFF "
                            : " Normal, First Page, First Red and First data, not eq 0xFF ";
        m.Add(0, 0);
        m.Add(0, P);
        notFF();
        break;
    // Three geometries: 256-page TLC (shift 8, cell 5) takes both bytes of pages 0 and 257,
    // 384-page TLC only the redundant byte of pages 0 and 127, anything else the redundant byte of
    // the first and last page.
    case 11: {
        m.line = "Hynix TLC, First and Last Page,First Red , not eq 0xFF ";
        // The whole bytes 43 and 60 are compared here.
        const uint8_t pageShift = AFMI::Byte(afmi, AFMIPos::u8PagesPerBlockLog2);
        const uint8_t cell = AFMI::Byte(afmi, AFMIPos::u8CellType);
        if (pageShift == 8 && cell == 5) {
            m.AddFirstAndRedundant(0, 257, P);
        } else if (pageShift == 9 && cell == 5 && p.u16FakeBlockSize != 0) {
            m.Add(0, P);
            m.Add(127, P);
        } else {
            m.Add(0, P);
            m.Add(L, P);
        }
        notFF();
        break;
    }
    case 13:
        m.line = "SDK TLC 1ynm, Read first 12byte of upper page (WL0), not eq 00h";
        m.AddColumns(2, 11);
        eq0();
        break;
    // The line stays empty, so SetBadBlockMark writes no mode line for these.
    default:   // 0 and the modes without a definition
        m.Add(0, 0);
        break;
    }
    return m;
}

// Writes the entries, one a line, in lower-case hexadecimal with the 0x prefix.
void LogHexEntries(std::ostream& log, const std::vector<uint16_t>& entries, int width)
{
    // The hex and showbase flags stay on the stream afterwards, which is why later writes of
    // counts put std::dec first. With width 0 there is no padding: 26 prints as "0x1a".
    log << std::hex << std::showbase << std::nouppercase;
    for (uint16_t entry : entries) log << std::setw(width) << entry << std::endl;
}

} // namespace

// Cell types 0, 4 and 5 keep either the table read (a system block was found) or the mark-and-scan
// pair (none found); types 1 to 3 always scan; any other type keeps all three. Returns false, the
// value these stages give for no failure.
bool MPFlowAction74051::ModifyOrgBadBlockFlow()
{
    const uint8_t cell = CellType(pAFMI);
    if (cell == 0 || cell == 4 || cell == 5) {
        if (gstProcData.u8SysBlkFound) {
            ofsFlowLog << "Find system blk ,remove Detect OBB Flow " << std::endl;
            RemoveLaterFlowAction(kCodeSetBadBlockMark);
            RemoveLaterFlowAction(kCodeDetectOriginalBadBlock);
        } else {
            ofsFlowLog << "Can't Find system blk ,remove Search OBB " << std::endl;
            RemoveLaterFlowAction(kCodeSearchOrgBadBlock);
        }
    } else if (cell <= 3) {
        RemoveLaterFlowAction(kCodeSearchOrgBadBlock);
    }
    return false;
}

// Replaces the bad-block list with the table stored at the address the system information holds
// (big-endian). Returns true only on E26 or E25; a missing address or an oversized count leaves
// the list as it was and passes.
bool MPFlowAction74051::SearchOrgBadBlock()
{
    tstProcessData& p = gstProcData;
    const uint32_t pageBytes = PageBytes(p);
    const uint32_t address = ReadBE32(p.stSysInfo.u8Data + tstSysInfo::kOrgBadBlkPageOffset);
    const bool found = p.u8SysBlkFound != 0;
    // Without a readable table the list keeps what it holds: the table the system-block search found
    // in the block, which may rightly be empty (a drive without bad blocks).
    if (address == 0) {
        ofsFlowLog << "Can not find OBB table." << std::endl;
        return false;
    }
    if (!found) {
        ofsFlowLog << "Found sCode ,but the org bad blk table is missing." << std::endl;
        SetErrorInfo("E26", "");
        return true;
    }
    std::vector<uint8_t> page(pageBytes, 0);
    const stDriveHandles& h = p.stHandles;
    // The page size goes to the read in KiB: 16384 bytes are sent as 16.
    if (pageBytes == 0 || !clUFDFunction.ReadPhyicalPage(page.data(), 0, true, static_cast<uint8_t>(pageBytes / 1024), 0,
                                                         address, h.hVolume, h.hPipeIn, h.hPipeOut)) {
        SetErrorInfo("E25", "");
        return true;
    }
    ofsFlowLog << "Obb table addr : " << std::dec << address << std::endl;
    const uint16_t count = ReadBE16(page.data());
    // The table holds a big-endian count, then that many big-endian entries; with 16384-byte pages
    // at most (16384 - 2) / 2 = 8191 entries fit, so a larger count cannot be real.
    if (count > (pageBytes - 2) / 2) {
        ofsFlowLog << "Ignore The Error OBB Table. " << std::endl;
        return false;
    }
    p.OrgBadBlkList.clear();
    ofsFlowLog << "Obb count : " << std::dec << count << std::endl;
    for (uint32_t i = 1; i <= count; ++i) p.OrgBadBlkList.push_back(ReadBE16(page.data() + 2 * i));
    // Logged in the table's own order, before NormaliseBlockList runs.
    LogHexEntries(ofsFlowLog, p.OrgBadBlkList, 0);
    NormaliseBlockList(p.OrgBadBlkList);
    return false;
}

// Sends the mode's mark positions; a failed send sets E27 but the positions are still dumped, and
// the stage returns true only then.
bool MPFlowAction74051::SetBadBlockMark()
{
    const MarkList m = MarkListOf(pAFMI, gstProcData);
    if (!m.line.empty()) ofsFlowLog << m.line << std::endl;
    // The same masked mode as MarkListOf uses, sent with the positions.
    const uint8_t mode = AFMI::Byte(pAFMI, AFMIPos::u8BadBlockMarkMode) & 0x7F;
    const stDriveHandles& h = gstProcData.stHandles;
    const bool sent =
        clUFDFunction.DownloadBadBlockMark(m.positions, m.count, m.byte5, m.byte6, mode, h.hVolume, h.hPipeIn, h.hPipeOut);
    if (!sent) {
        ofsFlowLog << "CMD Fail:Download Bad Block Mark Fail" << std::endl;
        SetErrorInfo("E27", "");
    }
    ofsFlowLog << "Download Mark Format : (2 bytes page offset+2 bytes column address)*Quantity" << std::endl;
    // Each position as big-endian page then column: page 1, column 16384 dumps as 00 01 40 00.
    uint8_t bytes[4 * kMaxMarkPositions] = {};
    for (uint32_t i = 0; i < m.count; ++i) {
        bytes[4 * i] = static_cast<uint8_t>(m.positions[i].u16PageOffset >> 8);
        bytes[4 * i + 1] = static_cast<uint8_t>(m.positions[i].u16PageOffset);
        bytes[4 * i + 2] = static_cast<uint8_t>(m.positions[i].u16Column >> 8);
        bytes[4 * i + 3] = static_cast<uint8_t>(m.positions[i].u16Column);
    }
    DumpHexToLog(ofsFlowLog, bytes, 4 * m.count);
    return !sent;
}

// Scans every chip enable with the safe FMC setting and appends its bad blocks to the list, which
// keeps what it already held. The first failing chip enable ends the loop; the list is still
// normalised and logged, the error set, and the normal setting is not restored.
bool MPFlowAction74051::DetectOriginalBadBlock()
{
    tstProcessData& p = gstProcData;
    const stDriveHandles& h = p.stHandles;
    ofsFlowLog << "Set Safe FMC setting ." << std::endl;
    if (!clUFDFunction.SetFMC(pAFMI, FMC_SAFE, false, 0, h.hVolume, h.hPipeIn, h.hPipeOut)) {
        ofsFlowLog << "CMD Fail:Get Set Safe FMC fail" << std::endl;
        SetErrorInfo("E28", "");
        return true;
    }
    const uint32_t blocks = BlocksPerCE(p);
    const bool pages384 = p.u8PageCountShift == 9 && p.u16FakeBlockSize != 0;
    // A 384-page part is scanned as 256 pages; a shift of 16 or more sends 0.
    const uint16_t pagesPerBlock =
        pages384 ? 256 : static_cast<uint16_t>(p.u8PageCountShift < 16 ? 1u << p.u8PageCountShift : 0);
    std::string failure;
    for (uint32_t ce = 0; ce < p.FlashChipCount && failure.empty(); ++ce) {
        tstInvalidBlockList reply{};
        if (!clUFDFunction.DetectOriginalInvalidBlock(reply, static_cast<uint8_t>(ce), 0, pagesPerBlock, blocks, 0,
                                                      h.hVolume, h.hPipeIn, h.hPipeOut)) {
            ofsFlowLog << "CMD Fail:Detect Original Invalid Block Fail\n" << std::endl;
            failure = "E2A";
        }
        // The reply's count is read even after a failed command, so its dump shows what came back.
        const uint16_t count = BlockListCount(reply);
        // Reaching kTooManyBadBlocks gives E2B and none of this chip enable's entries are added.
        if (count >= kTooManyBadBlocks) {
            ofsFlowLog << "Too manay bad block .Org Bad Block table count :" << std::dec << count << std::endl;
            failure = "E2B";
        }
        if (failure.empty())
            for (uint16_t i = 0; i < count; ++i)
                p.OrgBadBlkList.push_back(static_cast<uint16_t>(BlockListEntry(reply, i) + ce * blocks));
        ofsFlowLog << "CE " << ce << " Bad Block List :" << std::endl;
        // The count field and its entries, 2 * count + 2 bytes (three entries dump 8), never past
        // the reply's size.
        DumpHexToLog(ofsFlowLog, reply.data(), std::min<uint32_t>(2u * count + 2, static_cast<uint32_t>(reply.size())));
    }
    NormaliseBlockList(p.OrgBadBlkList);
    ofsFlowLog << "Original Invalid Block List :" << std::endl;
    ofsFlowLog << "Block count :" << std::dec << p.OrgBadBlkList.size() << std::endl;
    LogHexEntries(ofsFlowLog, p.OrgBadBlkList, 15);
    if (!failure.empty()) {
        SetErrorInfo(failure, "");
        return true;
    }
    ofsFlowLog << "Set Normal FMC setting ." << std::endl;
    // The stage's result is the negation of SetNormalFMCOrFail's.
    return !SetNormalFMCOrFail(*this);
}

// Merges the user's blocks into the list found so far; none defined passes with the list
// unchanged.
bool MPFlowAction74051::MarkUserDefinedBadBlock()
{
    const std::vector<uint16_t>& user = stParam.vecUserMarkOBB;
    if (user.empty()) {
        ofsFlowLog << "User haven't define mark bad block" << std::endl;
        return false;
    }
    ofsFlowLog << "Mark bad block " << std::dec << user.size() << std::endl;
    std::vector<uint16_t>& list = gstProcData.OrgBadBlkList;
    list.insert(list.end(), user.begin(), user.end());
    // Logged in decimal, since the count above set std::dec on the stream.
    for (uint16_t entry : user) ofsFlowLog << std::setw(10) << entry << std::endl;
    NormaliseBlockList(list);
    return false;
}

// Cell type 0 keeps the normal erase, types 1 to 5 keep the SLC/MLC erase, and any higher type
// keeps both.
bool MPFlowAction74051::ModifyEraseFlow()
{
    const uint8_t cell = CellType(pAFMI);
    if (cell == 0) {
        ofsFlowLog << "SLC Erase ,remove Erase EX3/ED3 Flash Flow " << std::endl;
        RemoveLaterFlowAction(kCodeEraseBlockSlcMlc);
    } else if (cell <= 5) {
        ofsFlowLog << "SLC/MLC Erase ,remove Erase Normal Flash Flow " << std::endl;
        RemoveLaterFlowAction(kCodeEraseBlock);
    }
    return false;
}
