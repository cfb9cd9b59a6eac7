#include "EraseCountScan.h"

#include "Classes/AFMI.h"
#include "Classes/SysBlkSearch.h"
#include "MGBCommon.h"
#include "MGBFamily.h"
#include "MGBRecords.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace mgb {

namespace {

constexpr uint32_t kGenericD0Bytes = 7290;
constexpr uint32_t kTlcD0Bytes = 7556;
constexpr uint32_t kTlcDxBytes = 2004;
constexpr uint32_t kMaxFailedReads = 5;
constexpr char kReadFail[] = "Read Flash Page Fail.";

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

MGBTablePage DivisionTablePage(uint16_t block, const EraseCountGeometry& g)
{
    const uint32_t page = uint32_t{block} << g.shift;
    const uint32_t perCE = std::max<uint32_t>(g.PagesPerCE(), 1);
    return {static_cast<uint8_t>(page / perCE), page % perCE};
}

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

bool EraseCountScan::ReadPage(uint8_t ce, uint32_t page, std::vector<uint8_t>& data, uint8_t* spare)
{
    std::memset(spare, 0, 64);
    const bool read = ReadMGBPageData(m_Fn, m_H, ce, page, data);
    return ReadMGBPageSpare(m_Fn, m_H, spare) && read;
}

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

    std::array<uint8_t, 128> record{};
    std::memcpy(record.data(), afmi, record.size());
    m_pAFMI = record.data();
    m_Fn.SetAFMI(m_pAFMI);
    m_ReadFailures = 0;
    ShowGeometry();
    m_Sink.pump();
    FindSystemBlock();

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
    if (m_G.planeCode <= 2) add("Plane      = " + std::to_string(1u << m_G.planeCode));
}

void EraseCountScan::FindSystemBlock()
{
    // The production search rule's candidates on chip enable 0.
    std::vector<uint32_t> candidates;
    sysblk::BuildSearchList(candidates, m_G.PagesPerCE(), AFMI::Byte(m_pAFMI, AFMIPos::u8PagesPerBlockLog2), m_G.shift);
    for (uint32_t page : candidates) m_Sink.trace(Hex("Page:0x%X", page));
    if (!m_Fn.SetFMC(m_pAFMI, FMC_NORMAL, 0, m_H.hVolume, m_H.hPipeIn, m_H.hPipeOut)) return;

    std::vector<uint8_t> data(m_G.pageBytes);
    uint8_t spare[64];
    bool obb = false, sys = false, dev = false, card = false;
    uint32_t found = 0;
    const uint32_t pagesInBlock = std::min<uint32_t>(m_G.realPages, 1u << m_G.shift);
    for (uint32_t first : candidates) {
        for (uint32_t offset = 0; offset < pagesInBlock && found < 2; ++offset) {
            const uint32_t page = first + offset;
            m_Sink.status(Hex("Find System Blk 0x%02X", page));
            m_Sink.pump();
            if (!ReadPage(0, page, data, spare)) {
                m_Sink.status(kReadFail);
                return;
            }
            if (SpareIs(spare, "KOOK") && !obb) {
                const uint32_t count = GetBE16(data.data());
                const bool fits = count <= (m_G.pageBytes - 2) / 2;
                obb = fits;
                if (found == 1) {
                    m_Sink.addLine(EraseCountMemo::OBB, Hex("OBB Address      = 0x%04X", page));
                    if (fits) ShowOrgBadBlock(data.data() + 2, count);
                }
            }
            const bool sysMark = spare[0] == 0xFD && spare[1] == 0xFF;
            if (sysMark && !sys) {
                sys = true;
                if (found == 0) {
                    m_Sink.addLine(EraseCountMemo::FlashInfo, Hex("SysInfo Address  = 0x%04X", page));
                    continue;
                }
            }
            if (sysMark && !dev) {
                dev = true;
                if (found == 0) m_Sink.addLine(EraseCountMemo::FlashInfo, Hex("DevInfo Address  = 0x%04X", page));
            }
            if (SpareIs(spare, "KCCK") && !card) {
                card = true;
                if (found == 0) m_Sink.addLine(EraseCountMemo::FlashInfo, Hex("CardInfo Address = 0x%04X", page));
            }
            if (obb && card && sys) {
                obb = card = sys = false;
                m_SysBlk[found++] = page >> m_G.shift;
            }
        }
        if (found == 2) break;
    }
}

void EraseCountScan::ShowOrgBadBlock(const uint8_t* entries, uint32_t count)
{
    // Every member of a plane unit is bad when one is.
    const uint32_t unit = 1u << m_G.planeCode;
    m_OrgBadBlk.clear();
    for (uint32_t i = 0; i < count; ++i) {
        const uint16_t block = static_cast<uint16_t>(GetBE16(entries + 2 * i) & ~(unit - 1));
        if (std::find(m_OrgBadBlk.begin(), m_OrgBadBlk.end(), block) == m_OrgBadBlk.end()) m_OrgBadBlk.push_back(block);
    }
    m_Sink.addLine(EraseCountMemo::OBB, "OBB Count:" + std::to_string(m_OrgBadBlk.size() * unit));
    const uint32_t perCE = std::max<uint32_t>(m_G.realBlocks, 1);
    for (uint16_t block : m_OrgBadBlk)
        for (uint32_t member = block; member < uint32_t{block} + unit; ++member)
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
        uint32_t count = GetBE16(d0.data() + kGenEraseCheckOffset);
        if (count > 12) count = 0;
        m_Sink.addLine(EraseCountMemo::RTBB, "Count: " + std::to_string(count));
        const uint32_t perCE = std::max<uint32_t>(m_G.realBlocks, 1);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t e = GetBE16(d0.data() + kGenEraseCheckOffset + 2 + 2 * i);
            if (e != 0xFFFF) m_Sink.trace("CE: " + std::to_string(e / perCE + 1) + Hex("  Block:0x%04X", e % perCE));
        }
    }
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
            const uint32_t count = (data[0] == 0xAF && data[1] == 0x9E) ? 0 : spare[1] * 256u + spare[2];
            m_Sink.addLine(EraseCountMemo::EraseCnt, CELine(ce, b, "    ") + "    Count:" + std::to_string(count));
        }
    }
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
    const uint32_t perCE = std::max<uint32_t>(m_G.PagesPerCE(), 1);
    for (uint32_t x = 1023; x <= 0xFFFF; ++x) {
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
    const uint32_t head = MGBMbaOffset(family) - kTlcMbaOffset;
    const uint8_t* mba = d0.data() + MGBMbaOffset(family);
    const uint8_t* counts = d0.data() + 72 + head;
    const uint8_t* rows = d0.data() + 2764 + head;
    if (haveD0) {
        for (uint32_t i = 0; i < kTlcBlkMapRows; ++i) {
            const uint16_t block = GetBE16(mba + 2 * i);
            if (block == 0xFFFF) continue;
            m_Sink.trace(Hex("mba:0x%04X", block));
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
