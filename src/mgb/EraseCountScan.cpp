/*
 * Scans a drive's flash for per-block erase counts and reports them through an EraseCountSink, as
 * lines in its memos, with status, trace and pump calls between reads. Scan opens the volume and
 * copies the 128-byte AFMI record into a local array; m_pAFMI and m_Fn point at that copy only
 * while Scan runs. ShowGeometry fills m_G, then FindSystemBlock records the two system blocks in
 * m_SysBlk, and then at most one of two readers runs. Both readers look for a D0 page marked 0xE0
 * in the spare and 'Q' in the data: the generic reader then reads a count from the spare of each
 * block's first page, and the TLC reader follows D0's block table to division pages that list
 * blocks with their counts. m_ReadFailures counts failed data reads across the whole scan.
 */
#include "EraseCountScan.h"

#include "Classes/AFMI.h"
#include "MGBCommon.h"
#include "MGBFamily.h"
#include "MGBRecords.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace mgb {

namespace {

// Bytes of the found D0 page that are kept; a shorter page is copied whole and the rest stays
// zero.
constexpr uint32_t kGenericD0Bytes = 7290;
constexpr uint32_t kTlcD0Bytes = 7556;
constexpr uint32_t kTlcDxBytes = 2004;
// Failed data reads a scan tolerates before ReadCounted ends a loop; the sixth failure ends it.
constexpr uint32_t kMaxFailedReads = 5;
constexpr char kReadFail[] = "Read Flash Page Fail.";

// Text past 31 characters is cut off.
std::string Hex(const char* format, uint32_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

bool SpareIs(const uint8_t* spare, const char* mark) { return std::memcmp(spare, mark, 4) == 0; }

} // namespace

EraseCountScan::EraseCountScan(const UFDEnvironment& env, EraseCountSink& sink)
    : m_Fn(env), m_Sink(sink)
{
}

// A zero CE-count byte is taken as one chip enable, so the readers always scan CE 0.
EraseCountGeometry EraseCountGeometryOf(const uint8_t* a)
{
    EraseCountGeometry g;
    const uint8_t byte75 = AFMI::Byte(a, AFMIPos::u8CECount);
    g.pageBytes = AFMI::PageBytes(a);
    g.realBlocks = AFMI::RealBlocks(a);
    g.realPages = AFMI::RealPagesPerBlock(a);
    g.shift = AFMI::BlockPageShift(a);
    g.ceCount = byte75 ? byte75 : 1;
    g.planeCode = AFMI::PlaneShift(a);
    return g;
}

// Example: with shift 8, block 0x300 is page 0x30000, which with 0x20000 pages per CE is CE 1,
// page 0x10000. A zero page count per CE is taken as one.
MGBTablePage DivisionTablePage(uint16_t block, const EraseCountGeometry& g)
{
    const uint32_t page = uint32_t{block} << g.shift;
    const uint32_t perCE = std::max<uint32_t>(g.PagesPerCE(), 1);
    return {static_cast<uint8_t>(page / perCE), page % perCE};
}

// The buffer is zeroed before the read, and the read size is given in whole KiB of the buffer's
// size.
bool ReadMGBPageData(UFDFunction& fn, const stDriveHandles& h, uint8_t ce, uint32_t page, std::vector<uint8_t>& data)
{
    std::fill(data.begin(), data.end(), 0);
    const auto kib = static_cast<uint8_t>(data.size() / 1024);
    return fn.ReadPhyicalPage(data.data(), ce, false, kib, 0, page, h.hVolume, h.hPipeIn, h.hPipeOut);
}

bool ReadMGBPageSpare(UFDFunction& fn, const stDriveHandles& h, uint8_t* spare)
{
    std::memset(spare, 0, 64);
    return fn.GetSetRedundant(spare, true, h.hVolume, h.hPipeIn, h.hPipeOut);
}

// The spare is read even when the data read failed; the result holds only when both reads
// succeeded.
bool EraseCountScan::ReadPage(uint8_t ce, uint32_t page, std::vector<uint8_t>& data, uint8_t* spare)
{
    std::memset(spare, 0, 64);
    const bool read = ReadMGBPageData(m_Fn, m_H, ce, page, data);
    return ReadMGBPageSpare(m_Fn, m_H, spare) && read;
}

// A failed data read ends the loop only once failures pass kMaxFailedReads; until then the page
// goes on to the spare read and can be returned as read. A failed spare read ends the loop at
// once. The counter is not reset here, so after the sixth failure every later failed data read
// ends its loop.
bool EraseCountScan::ReadCounted(uint8_t ce, uint32_t page, std::vector<uint8_t>& data, uint8_t* spare, bool& endLoop)
{
    std::memset(spare, 0, 64);
    endLoop = false;
    if (!ReadMGBPageData(m_Fn, m_H, ce, page, data) && ++m_ReadFailures > kMaxFailedReads) {
        std::fill(data.begin(), data.end(), 0);
        m_Sink.status(kReadFail);
        endLoop = true;
        return false;
    }
    if (!ReadMGBPageSpare(m_Fn, m_H, spare)) {
        m_Sink.status(kReadFail);
        endLoop = true;
        return false;
    }
    return true;
}

// CE numbers are shown counting from 1, so ce 0 and block 0x12 give "CE: 1", the gap, then
// "Block:0x0012".
std::string EraseCountScan::CELine(uint32_t ce, uint32_t block, const char* gap) const
{
    return "CE: " + std::to_string(ce + 1) + gap + Hex("Block:0x%04X", block);
}

void EraseCountScan::Scan(const std::string& volumePath, const uint8_t* afmi)
{
    m_Sink.status("Connect Device .....");
    gw::io::HandleTable& table = *m_Fn.Environment().handles;
    m_H = stDriveHandles{};
    OpenDevice(volumePath, m_H, false, table);
    // Without an open volume nothing is read, and the closer below is never set up.
    if (!gw::io::isOpenHandle(m_H.hVolume)) {
        m_Sink.addLine(EraseCountMemo::FlashInfo, "Not find device");
        m_Sink.status("Not find device");
        return;
    }
    // The volume belongs to this scan only.
    struct Closer {
        stDriveHandles& h;
        gw::io::HandleTable& table;
        ~Closer() { CloseDevice(h.hVolume, h.hPipeIn, h.hPipeOut, false, table); h = stDriveHandles{}; }
    } closer{m_H, table};

    // The scan works on its own copy of the record; both pointers to it are cleared at the end of
    // Scan.
    std::array<uint8_t, 128> record{};
    std::memcpy(record.data(), afmi, record.size());
    m_pAFMI = record.data();
    m_Fn.SetAFMI(m_pAFMI);
    m_ReadFailures = 0;
    // ShowGeometry fills m_G, which FindSystemBlock and both readers rely on, so it must run
    // first.
    ShowGeometry();
    m_Sink.pump();
    FindSystemBlock();

    // Cell type 0 takes the generic reader. Cell types 1 to 5 take the TLC reader only when the
    // page-size code and the pages-per-block log, written as decimals, join to "28" or "38". Any
    // other part gets no erase-count listing.
    const uint8_t cell = AFMI::Byte(m_pAFMI, AFMIPos::u8CellType);
    const std::string key = std::to_string(AFMI::Byte(m_pAFMI, AFMIPos::u8PageSizeCode)) +
                            std::to_string(AFMI::Byte(m_pAFMI, AFMIPos::u8PagesPerBlockLog2));
    if (cell == 0) GenericReader();
    else if (cell <= 5 && (key == "28" || key == "38")) TlcReader();
    m_pAFMI = nullptr;
    m_Fn.SetAFMI(nullptr);
}

void EraseCountScan::ShowGeometry()
{
    const uint8_t* a = m_pAFMI;
    // Block counts are powers of two taken from the record's log, capped at 2^31 so the shift
    // stays in range.
    const uint32_t nominalBlocks = 1u << std::min<uint8_t>(AFMI::Byte(a, AFMIPos::u8BlockCountLog2), 31);
    const uint32_t gap = AFMI::BE16(a, AFMIPos::u16FakeBlocks);
    m_G = EraseCountGeometryOf(a);

    std::string id = "Flash ID = ";
    for (size_t i = 0; i < 6; ++i) id += Hex("%02X ", AFMI::Byte(a, AFMIPos::u8FlashID + i));
    const auto add = [this](const std::string& line) { m_Sink.addLine(EraseCountMemo::FlashInfo, line); };
    add(id);
    add("Page     = " + std::to_string(AFMI::PageKB(a)) + " KBytes");
    add("Block     = " + std::to_string(1u << std::min<uint8_t>(AFMI::Byte(a, AFMIPos::u8PagesPerBlockLog2), 31)) +
        " Pages");
    add("CE count  = " + std::to_string(m_G.ceCount));
    add("Total     = " + std::to_string(nominalBlocks) + " Blocks");
    add("Gap       = " + std::to_string(gap) + " Blocks");
    add("Real      = " + std::to_string(nominalBlocks > gap ? nominalBlocks - gap : 0) + " Blocks");
    static const char* const kPlaneLines[] = {"Plane      = 1", "Plane      = 2", "Plane      = 3"};
    if (m_G.planeCode < std::size(kPlaneLines)) add(kPlaneLines[m_G.planeCode]);
}

// The candidate first pages of the system blocks, traced for the operator: the fixed table's entries
// that are whole blocks below the limit, then every 384th page below 0x10000 and every 1408th up to
// 0x20000 that is a whole block below the limit and not listed yet; sorted ascending.
std::vector<uint32_t> EraseCountScan::BuildSysBlkPageList(uint32_t limit, uint8_t pagesLog2)
{
    static constexpr uint32_t kFixed[] = {0x0,     0x100,   0x200,   0x1100,  0x3200,  0x7400,  0x11600, 0x11800,
                                          0x15C00, 0x33100, 0x33200, 0x39400, 0x77600, 0x77800, 0x7FC00};
    // Example: pagesLog2 8 makes the unit 256, so 0x0 and 0x100 come from the table and the walk
    // adds 768, 1536 and so on below 0x10000.
    const uint32_t unit = 1u << std::min<uint8_t>(pagesLog2, 31);
    const auto usable = [&](uint32_t page) { return page % unit == 0 && page < limit; };
    std::vector<uint32_t> list;
    for (uint32_t page : kFixed)
        if (usable(page)) list.push_back(page);
    const size_t fixed = list.size();
    for (uint32_t v = 0; v <= 0x20000; v += v < 0x10000 ? 384 : 1408)
        if (usable(v) && std::find(list.begin(), list.begin() + fixed, v) == list.begin() + fixed) list.push_back(v);
    std::sort(list.begin(), list.end());
    return list;
}

void EraseCountScan::FindSystemBlock()
{
    const uint8_t pagesLog2 = std::min<uint8_t>(AFMI::Byte(m_pAFMI, AFMIPos::u8PagesPerBlockLog2), 31);
    const uint64_t limit = uint64_t{m_G.realBlocks} << pagesLog2;
    // The list is only traced; the search below walks the pages itself.
    for (uint32_t page : BuildSysBlkPageList(static_cast<uint32_t>(std::min<uint64_t>(limit, UINT32_MAX)), pagesLog2))
        m_Sink.trace(Hex("Page:0x%X", page));
    // Without the normal FMC the search ends with no report, and m_SysBlk is left unchanged.
    if (!m_Fn.SetFMC(m_pAFMI, FMC_NORMAL, 0, m_H.hVolume, m_H.hPipeIn, m_H.hPipeOut)) return;

    // The pages 0 to 4095 of chip enable 0, page by page; page numbers are page addresses (block <<
    // shift | page in block), and an address past a block's real pages names no page.
    constexpr uint32_t kWalkPages = 4096;
    std::vector<uint8_t> data(m_G.pageBytes);
    uint8_t spare[64];
    bool obb = false, sys = false, dev = false, card = false;
    uint32_t found = 0;
    // Example: with shift 8 and realPages 0xC0, page 0x1FF has in-block offset 0xFF and is
    // skipped.
    const uint32_t inBlock = (1u << m_G.shift) - 1;
    for (uint32_t page = 0; page < std::min(kWalkPages, m_G.PagesPerCE()) && found < 2; ++page) {
        if ((page & inBlock) >= m_G.realPages) continue;
        m_Sink.status(Hex("Find System Blk 0x%02X", page));
        m_Sink.pump();
        if (!ReadPage(0, page, data, spare)) {
            m_Sink.status(kReadFail);
            return;
        }
        // A bad-block table page counts only when its leading big-endian count fits the page, so a
        // later page can still be taken. Its lines are shown only for the second system block.
        if (SpareIs(spare, "KOOK") && !obb) {
            const uint32_t count = GetBE16(data.data());
            const bool fits = count <= (m_G.pageBytes - 2) / 2;
            obb = fits;
            if (found == 1) {
                m_Sink.addLine(EraseCountMemo::OBB, Hex("OBB Address      = 0x%04X", page));
                if (fits) ShowOrgBadBlock(data.data() + 2, count);
            }
        }
        // In the first block the system-information page ends its step at once, so that same page
        // cannot also count as device information.
        const bool sysMark = spare[0] == 0xFD && spare[1] == 0xFF;
        if (sysMark && !sys) {
            sys = true;
            if (found == 0) {
                m_Sink.addLine(EraseCountMemo::FlashInfo, Hex("SysInfo Address  = 0x%04X", page));
                continue;
            }
        }
        // dev is never cleared, so only one page is ever taken as device information over the
        // whole search.
        if (sysMark && !dev) {
            dev = true;
            if (found == 0) m_Sink.addLine(EraseCountMemo::FlashInfo, Hex("DevInfo Address  = 0x%04X", page));
        }
        if (SpareIs(spare, "KCCK") && !card) {
            card = true;
            if (found == 0) m_Sink.addLine(EraseCountMemo::FlashInfo, Hex("CardInfo Address = 0x%04X", page));
        }
        // A block is complete with its bad-block table, card page and system page; device
        // information is not needed.
        if (obb && card && sys) {
            obb = card = sys = false;
            m_SysBlk[found++] = page >> m_G.shift;
        }
    }
}

void EraseCountScan::ShowOrgBadBlock(const uint8_t* entries, uint32_t count)
{
    // With more than one plane an entry stands for its even block and the next one: the count shows
    // every plane's block of each entry, the lines the pair.
    const uint32_t planes = 1u << m_G.planeCode;
    m_OrgBadBlk.clear();
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t block = GetBE16(entries + 2 * i);
        // Example with two planes: entries 0x0011, 0x0010 and 0x0020 keep blocks 0x10 and 0x20,
        // the count shows 4, and the lines show 0x10, 0x11, 0x20 and 0x21.
        if (planes > 1) block &= 0xFFFE;
        if (std::find(m_OrgBadBlk.begin(), m_OrgBadBlk.end(), block) == m_OrgBadBlk.end()) m_OrgBadBlk.push_back(block);
    }
    m_Sink.addLine(EraseCountMemo::OBB, "OBB Count:" + std::to_string(m_OrgBadBlk.size() * planes));
    // Entries number blocks across all chip enables: with 0x800 real blocks, 0x810 shows as CE 2,
    // block 0x0010.
    const uint32_t perCE = std::max<uint32_t>(m_G.realBlocks, 1);
    for (uint16_t block : m_OrgBadBlk)
        for (uint32_t member = block; member < uint32_t{block} + (planes > 1 ? 2 : 1); ++member)
            m_Sink.addLine(EraseCountMemo::OBB, "CE: " + std::to_string(member / perCE + 1) +
                                                    Hex("    Block: 0x%04X", member % perCE));
}

void EraseCountScan::GenericReader()
{
    m_Sink.status("Device initialization.....");
    if (!m_Fn.SetFMC(m_pAFMI, FMC_NORMAL, 0, m_H.hVolume, m_H.hPipeIn, m_H.hPipeOut)) {
        m_Sink.addLine(EraseCountMemo::FlashInfo, "Device initialization fail");
        m_Sink.status("Device initialization fail");
        return;
    }
    std::vector<uint8_t> data(m_G.pageBytes), d0(kGenericD0Bytes, 0);
    uint8_t spare[64];
    bool endLoop = false, haveD0 = false;
    // When read failures end a loop, only the rest of that CE is left out; the search goes on with
    // the next CE.
    for (uint32_t ce = 0; ce < m_G.ceCount && !haveD0; ++ce) {
        for (uint32_t b = 0; b < m_G.realBlocks; ++b) {
            const uint32_t page = b << m_G.shift;
            m_Sink.status(Hex("Find MGB CE: 0x%04X", page));
            m_Sink.pump();
            if (!ReadCounted(static_cast<uint8_t>(ce), page, data, spare, endLoop)) {
                if (endLoop) break;
                continue;
            }
            if (spare[0] == 0xE0 && data[0] == 'Q') {
                std::memcpy(d0.data(), data.data(), std::min<size_t>(d0.size(), data.size()));
                haveD0 = true;
                break;
            }
        }
    }
    if (haveD0) {
        // More than twelve entries are taken as an empty list.
        uint32_t count = GetBE16(d0.data() + kGenEraseCheckOffset);
        if (count > 12) count = 0;
        m_Sink.addLine(EraseCountMemo::RTBB, "Count: " + std::to_string(count));
        const uint32_t perCE = std::max<uint32_t>(m_G.realBlocks, 1);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t e = GetBE16(d0.data() + kGenEraseCheckOffset + 2 + 2 * i);
            if (e != 0xFFFF) m_Sink.trace("CE: " + std::to_string(e / perCE + 1) + Hex("  Block:0x%04X", e % perCE));
        }
    }
    // One block is checked per plane group. Blocks whose numbers match the system blocks found on
    // CE 0 are skipped in every CE.
    const uint32_t step = 1u << m_G.planeCode;
    for (uint32_t ce = 0; ce < m_G.ceCount; ++ce) {
        for (uint32_t b = 0; b < m_G.realBlocks; b += step) {
            m_Sink.status(Hex("Check erase count 0x%04X...", b));
            m_Sink.pump();
            if (b == m_SysBlk[0] || b == m_SysBlk[1]) continue;
            if (!ReadCounted(static_cast<uint8_t>(ce), b << m_G.shift, data, spare, endLoop)) {
                if (endLoop) break;
                continue;
            }
            if (data[0] == 0x50 && data[1] == 0x61) continue;
            // Example: spare bytes 1 and 2 of 0x01 and 0x2C give a count of 300.
            const uint32_t count = (data[0] == 0xAF && data[1] == 0x9E) ? 0 : spare[1] * 256u + spare[2];
            m_Sink.addLine(EraseCountMemo::EraseCnt, CELine(ce, b, "    ") + "    Count:" + std::to_string(count));
        }
    }
    // The count listing runs even without D0; only this last line shows whether D0 was found.
    m_Sink.addLine(EraseCountMemo::EraseCnt, haveD0 ? "Done" : "No MGB");
}

void EraseCountScan::TlcReader()
{
    m_Sink.status("Device initialization.....");
    if (!m_Fn.SetFMC(m_pAFMI, FMC_NORMAL, 0, m_H.hVolume, m_H.hPipeIn, m_H.hPipeOut)) {
        m_Sink.addLine(EraseCountMemo::EraseCnt, "Device initialization false");
        m_Sink.status("Device initialization false");
    }
    std::vector<uint8_t> data(m_G.pageBytes), d0(kTlcD0Bytes, 0);
    uint8_t spare[64];
    bool endLoop = false, haveD0 = false;
    // Search pages are numbered across chip enables: with 0x20000 pages per CE, page 0x20010 is
    // read as CE 1, page 0x10.
    const uint32_t perCE = std::max<uint32_t>(m_G.PagesPerCE(), 1);
    for (uint32_t x = kD0SearchFirstPage; x <= kD0SearchLastPage; ++x) {
        m_Sink.status(Hex("Find MGB 0x%04X", x));
        m_Sink.pump();
        if (!ReadCounted(static_cast<uint8_t>(x / perCE), x % perCE, data, spare, endLoop)) {
            if (endLoop) break;
            continue;
        }
        if (spare[0] == 0xE0 && data[0] == 'Q') {
            m_Sink.trace(Hex("MGB D0 Address:0x%04X", x % perCE));
            std::memcpy(d0.data(), data.data(), std::min<size_t>(d0.size(), data.size()));
            haveD0 = true;
            break;
        }
    }
    // The record layout of the family the MGB stage builds for this part.
    const MGBFamily family = MGBFamilyOf(m_pAFMI);
    // The count and row tables move by the same amount that the family's block-table offset lies
    // past the TLC one.
    const uint32_t head = MGBMbaOffset(family) - kTlcMbaOffset;
    const uint8_t* mba = d0.data() + MGBMbaOffset(family);
    const uint8_t* counts = d0.data() + 72 + head;
    const uint8_t* rows = d0.data() + 2764 + head;
    if (haveD0) {
        for (uint32_t i = 0; i < kTlcBlkMapRows; ++i) {
            const uint16_t block = GetBE16(mba + 2 * i);
            if (block == 0xFFFF) continue;
            m_Sink.trace(Hex("mba:0x%04X", block));
            // A row whose first word is 0xFFFF shows count 0 whatever its count entry holds.
            m_Sink.trace(GetBE16(rows + 6 * i) == 0xFFFF ? std::string("EraseCnt:0x0")
                                                         : "EraseCnt: " + std::to_string(GetBE16(counts + 2 * i)));
        }
    }
    if (!haveD0) {
        m_Sink.addLine(EraseCountMemo::EraseCnt, "Not Find MGB");
        return;
    }
    std::vector<uint32_t> list;
    std::vector<uint8_t> dx(kTlcDxBytes);
    // Entry 0 of the table is not read as a division, and a division page counts only if it starts
    // with "ROUQ".
    for (uint32_t i = 1; i < kMaxDivisions; ++i) {
        const uint16_t block = GetBE16(mba + 2 * i);
        if (block == 0xFFFF) continue;
        const MGBTablePage at = DivisionTablePage(block, m_G);
        m_Sink.trace(Hex("Find DxMGB : %04X", uint32_t{block} << m_G.shift));
        m_Sink.pump();
        if (!ReadCounted(at.ce, at.page, data, spare, endLoop)) {
            if (endLoop) break;
            continue;
        }
        if (std::memcmp(data.data(), "ROUQ", 4) != 0) continue;
        std::memcpy(dx.data(), data.data(), std::min<size_t>(dx.size(), data.size()));
        // Each entry packs the block above the count, so block 0x0123 with count 7 becomes
        // 0x01230007, and the sort orders by block, then by count.
        for (uint32_t j = 0; j < kDxEntries; ++j)
            list.push_back((uint32_t{GetBE16(dx.data() + 4 + 2 * j)} << 16) | GetBE16(dx.data() + 1004 + 2 * j));
    }
    std::sort(list.begin(), list.end());
    const uint32_t blocksPerCE = std::max<uint32_t>(m_G.realBlocks, 1);
    for (uint32_t entry : list) {
        const uint32_t block = entry >> 16;
        if (block == 0xFFFF) continue;
        m_Sink.addLine(EraseCountMemo::EraseCnt, "CE:" + std::to_string(block / blocksPerCE + 1) +
                                                     Hex("    Block:0x%04X", block % blocksPerCE) +
                                                     "    Count:" + std::to_string(entry & 0xFFFF));
    }
    m_Sink.addLine(EraseCountMemo::EraseCnt, "Done");
}

} // namespace mgb
