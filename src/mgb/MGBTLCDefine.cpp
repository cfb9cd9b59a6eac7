/*
 * Builds the TLC MGB tables of one drive for the OBP, ED3M and Hynix TLC families: a D0 record and
 * the Dx records behind it. The constructor normalises the bad and system block list and derives
 * the block step and map length. BuildMGB then trims the SLC map count and runs BuildMGBTable,
 * which picks the family's geometry, checks the inputs, sorts each chip enable's free blocks into
 * SLC and MLC lists, and fills D0 and then the Dx records. Two cursors shared by these steps index
 * the lists, so the SLC map, record blocks and SLC queue take successive SLC positions, and the
 * MLC queue and Dx entries take successive MLC positions.
 */
#include "MGBTLCDefine.h"

#include <algorithm>
#include <cstdio>

using namespace mgb;

namespace {

// Geometries of the three families.
constexpr TlcGeometry kObp1928{1928, 800, 0, 0xFF, 14, 216, 4, 8};
// Fields are name, D, head bytes, head fill, K, R, E and the SLC addend. kHead2568 gives a D0 size
// of 2916 + 4 + 14 × 312 + 8 × 4 + 240 = 7560 and a Dx size of 4 + 4 × 500 = 2004.
constexpr TlcGeometry kObp2568{2568, 500, 0, 0xFF, 14, 312, 4, 8};
constexpr TlcGeometry kHead1928{1928, 900, 4, 0x00, 14, 216, 4, 8};
constexpr TlcGeometry kHead2568{2568, 500, 4, 0xFF, 14, 312, 4, 8};
constexpr TlcGeometry kHead38416{38416, 500, 4, 0xFF, 10, 456, 2, 6};

// OBP and Hynix TLC accept 8192- or 16384-byte pages, while ED3M accepts only three exact pairs.
// Hynix TLC uses the 2568 layout for 384 pages too. Null marks an unsupported part.
template <MGBTLCFamily F>
const TlcGeometry* SelectGeometry(uint16_t pageSize, uint16_t pagesPerBlock) {
    const bool bigPage = pageSize == 8192 || pageSize == 16384;
    switch (F) {
    case MGBTLCFamily::OBP:
        if (!bigPage) return nullptr;
        return pagesPerBlock == 192 ? &kObp1928 : pagesPerBlock == 256 ? &kObp2568 : nullptr;
    case MGBTLCFamily::ED3M:
        if (pageSize == 8192 && pagesPerBlock == 192) return &kHead1928;
        if (pageSize == 8192 && pagesPerBlock == 256) return &kHead2568;
        if (pageSize == 16384 && pagesPerBlock == 384) return &kHead38416;
        return nullptr;
    case MGBTLCFamily::HynixTLCM:
        if (!bigPage) return nullptr;
        if (pagesPerBlock == 192) return &kHead1928;
        return pagesPerBlock == 256 || pagesPerBlock == 384 ? &kHead2568 : nullptr;
    }
    return nullptr;
}

template <MGBTLCFamily F>
constexpr const char* LogPrefix() {
    switch (F) {
    case MGBTLCFamily::OBP: return "MGBOBP";
    case MGBTLCFamily::ED3M: return "MGBED3M";
    case MGBTLCFamily::HynixTLCM: return "MGBHynixTLCM";
    }
    return "";
}

// snprintf cuts off output longer than 95 characters.
std::string Format(const char* format, uint32_t a, uint32_t b) {
    char line[96];
    std::snprintf(line, sizeof line, format, a, b);
    return line;
}

// Smallest non-zero size of the chosen lists over all chip enables; 0 when every list is empty.
uint32_t ShortestList(const std::vector<tstCeBlockList>& ces, bool slc) {
    uint32_t shortest = 0;
    for (const auto& ce : ces)
        for (const auto* list : {slc ? &ce.SlcAligned : &ce.MlcAligned, slc ? &ce.SlcOdd : &ce.MlcOdd})
            if (!list->empty() && (shortest == 0 || list->size() < shortest)) shortest = uint32_t(list->size());
    return shortest;
}

} // namespace

template <MGBTLCFamily F>
MGBTLCDefine<F>::MGBTLCDefine(uint16_t pageSize, uint16_t pagesPerBlock, uint32_t totalBlocks, uint8_t planeShift,
                              std::vector<uint16_t>* blockList, std::ostream* log, uint16_t dataBlocks, uint8_t mode,
                              uint16_t slcPartition, uint8_t ceCount, uint8_t pblkSetCount, uint8_t vpMode,
                              uint8_t tlcFlag)
    : m_u32TotalBlocks(totalBlocks), m_u8PlaneShift(planeShift), m_u16PageSize(pageSize),
      m_BlockList(blockList ? *blockList : m_OwnList), m_Log(log), m_u8Mode(mode), m_u16SlcPartition(slcPartition),
      m_u8CECnt(ceCount), m_u8PBlkSetCnt(pblkSetCount), m_u8VPMode(vpMode), m_u8TLCFlag(tlcFlag) {
    // Plane shifts beyond four planes have no step; BuildMGBTable refuses them.
    m_u16Step = planeShift <= 2 ? static_cast<uint16_t>(1u << planeShift) : 0;
    // The step is 1, 2 or 4 for plane shifts 0-2, doubled in VP mode and halved in mode 3. In mode
    // 3, plane shift 1 gives 1 and plane shift 0 gives 0.
    if (vpMode) m_u16Step *= 2;
    if (mode == 3) m_u16Step /= 2;
    // The list is normalised before the bitmap is built from it, so Contains answers for the
    // plane-aligned, de-duplicated list.
    NormaliseBlockList(m_BlockList, {planeShift, mode, tlcFlag != 0});
    LogBlockList(m_Log, m_BlockList);
    m_Listed.Assign(m_BlockList);
    // The map length is the data blocks plus the reserved one: 1000 data blocks on a 256-page part
    // give 1001. Other page counts reserve none.
    m_u16ReservedBlk = (pagesPerBlock == 128 || pagesPerBlock == 192 || pagesPerBlock == 256 || pagesPerBlock == 384) ? 1 : 0;
    m_u32MapLength = uint32_t(dataBlocks) + m_u16ReservedBlk;
}

template <MGBTLCFamily F>
void MGBTLCDefine<F>::SetPort(uint8_t port, const MGBLogOptions& options) {
    m_u8Port = port;
    // The log file is named after the family prefix, and Open also gets the CE count and the VP
    // flag.
    m_LogFile.Open(LogPrefix<F>(), port, m_u8CECnt, m_u8VPMode != 0, options);
}

template <MGBTLCFamily F>
bool MGBTLCDefine<F>::BuildMGB(uint16_t /*pageSize*/, uint16_t pagesPerBlock, uint16_t slcBlkMapCnt) {
    // The SLC map count is cut to a multiple of CE count × step, shifted down by the plane shift.
    // With 4 CEs, step 2 and shift 1 this is 4, so 10 becomes 8. A step of 0 would give unit 0;
    // unit 1 keeps the modulo defined, and BuildMGBTable refuses that case.
    uint32_t unit = m_u8PlaneShift <= 2 ? (uint32_t(m_u8CECnt) * m_u16Step) >> m_u8PlaneShift : 1;
    if (unit == 0) unit = 1;
    m_u16SlcBlkMapCnt = static_cast<uint16_t>(slcBlkMapCnt - slcBlkMapCnt % unit);
    m_bBuilt = BuildMGBTable(m_u16PageSize, pagesPerBlock);
    return m_bBuilt;
}

template <MGBTLCFamily F>
uint16_t MGBTLCDefine<F>::GetWalkStep() const {
    // Without VP mode the walk matches the step. In VP mode, non-ED3M single-plane parts with 1, 2
    // or 4 CEs walk every block, and all others walk every second block.
    if (!m_u8VPMode) return m_u16Step;
    const bool singleStep = F != MGBTLCFamily::ED3M && m_u8PlaneShift == 0 &&
                            (m_u8CECnt == 1 || m_u8CECnt == 2 || m_u8CECnt == 4);
    return singleStep ? 1 : 2;
}

template <MGBTLCFamily F>
bool MGBTLCDefine<F>::Refuse(const std::string& reason) {
    const std::string line = "MGB build refused: " + reason;
    if (m_Log) *m_Log << line << std::endl;
    WriteLogLine(line);
    // Only the first error is kept, so a geometry error or an earlier refusal is not overwritten.
    // Returning false lets callers return Refuse(...) directly.
    if (m_u8ErrorCode == kMGBOk) {
        m_u8ErrorCode = kMGBMaxMappingBlk;
        m_strErrorText = kTextMaxMappingBlk;
    }
    return false;
}

template <MGBTLCFamily F>
bool MGBTLCDefine<F>::BuildMGBTable(uint16_t pageSize, uint16_t pagesPerBlock) {
    bool result = false;
    m_Geometry = SelectGeometry<F>(pageSize, pagesPerBlock);
    // The checks run in this order. An unsupported geometry sets its own error and writes no
    // refusal line.
    if (!m_Geometry) {
        m_u8ErrorCode = kMGBFlashTypeNoSupport;
        m_strErrorText = kTextFlashTypeNoSupport;
    } else if (m_u32TotalBlocks > kMaxBlockCount) {
        Refuse("block count " + std::to_string(m_u32TotalBlocks) + " above 65535");
    } else if (m_u8CECnt == 0) {
        Refuse("chip-enable count 0");
    } else if (m_u8PlaneShift > 2) {
        Refuse("plane shift " + std::to_string(m_u8PlaneShift) + " not supported");
    } else if (m_u16Step == 0) {
        Refuse("mode 3 with plane shift 0 gives a block step of 0");
    } else {
        const TlcGeometry& g = *m_Geometry;
        ClassifyBlocks();
        m_u16DivisionSize = g.divisionSize;
        const uint32_t vp = m_u8VPMode ? 2 : 1;
        // Example: with PBlk set count 14, SLC addend 8, 2 CEs and no VP, the SLC queue needs (42
        // + 8) × 2 = 100 blocks and the MLC queue needs 4 × 2 = 8. The minimums start at these
        // values, and FillD0 lowers the SLC one to what it found.
        m_u32SlcQueueReq = (3u * m_u8PBlkSetCnt + g.slcAddend) * m_u8CECnt * vp;
        m_u32MlcQueueReq = 4u * m_u8CECnt * vp;
        m_u32MinEmptySlc = m_u32SlcQueueReq;
        m_u32MinEmptyMlc = m_u32MlcQueueReq;
        m_u16D0Size = static_cast<uint16_t>(g.D0Size());
        m_u16DxSize = static_cast<uint16_t>(g.DxSize());
        const uint32_t divisions = DivisionCount(m_u32MapLength, g.divisionSize);
        if (divisions > kMaxDivisions) {
            Refuse(std::to_string(divisions) + " divisions exceed the 34 of the D0 record");
        } else {
            m_u16TotalDiv = static_cast<uint16_t>(divisions);
            std::vector<uint8_t> d0Template = TlcD0Template(g);
            std::vector<uint8_t> dxTemplate = TlcDxTemplate(g);
            m_D0.assign(m_u16D0Size, 0);
            // D0 is division 0, so only divisions − 1 Dx records follow it.
            m_Dx.assign(size_t(divisions - 1) * m_u16DxSize, 0);
            // FillD0 may already have set an error through Refuse. FillDiv0Fail is written only
            // when none is set, as when the SLC queue falls short.
            if (!FillD0(d0Template)) {
                if (m_u8ErrorCode == kMGBOk) {
                    m_u8ErrorCode = kMGBFillDiv0Fail;
                    m_strErrorText = kTextFillDiv0Fail;
                }
            } else {
                FillDx(dxTemplate);
                result = true;
            }
            m_u16Shortfall = 0;
            // Even with both records filled, the build fails when fewer entries were mapped than
            // the map length; the shortfall is kept.
            if (result && m_u32MapLength > m_u32MappedBlk) {
                m_u8ErrorCode = kMGBMaxMappingBlk;
                m_strErrorText = kTextMaxMappingBlk;
                m_u16Shortfall = static_cast<uint16_t>(m_u32MapLength - m_u32MappedBlk);
                result = false;
            }
        }
    }
    // The summary is logged on every path, refusals included.
    LogMGBSummary();
    return result;
}

template <MGBTLCFamily F>
void MGBTLCDefine<F>::ClassifyBlocks() {
    // Each CE gets a slice of total ÷ CE count blocks, and blocks past CE count × slice are never
    // classified. The first SLC-partition blocks of a slice are SLC and the rest are MLC; listed
    // blocks are skipped.
    m_CeLists.assign(m_u8CECnt, tstCeBlockList{});
    const uint32_t perCe = m_u32TotalBlocks / m_u8CECnt;
    const uint32_t walk = GetWalkStep();
    const bool vp = m_u8VPMode != 0;
    for (uint32_t c = 0; c < m_u8CECnt; ++c) {
        tstCeBlockList& ce = m_CeLists[c];
        uint32_t start = perCe * c;
        const uint32_t slcEnd = start + m_u16SlcPartition;
        const uint32_t end = start + perCe;
        // In VP mode the walk starts at the first unlisted step-aligned block. With step 4, walk 2
        // and block 0 listed, the start is 4; then 4 is aligned, 6 odd and 8 aligned. The SLC end
        // still counts from the slice start.
        if (vp) {
            for (uint32_t b = start; b < end; b += walk)
                if (!m_Listed.Contains(b) && b % m_u16Step == 0) {
                    start = b;
                    break;
                }
        }
        for (uint32_t b = start; b < end; b += walk) {
            if (m_Listed.Contains(b)) continue;
            const bool aligned = !vp || b % m_u16Step == 0;
            const bool slc = b < slcEnd;
            auto& list = aligned ? (slc ? ce.SlcAligned : ce.MlcAligned) : (slc ? ce.SlcOdd : ce.MlcOdd);
            list.push_back(static_cast<uint16_t>(b));
        }
    }
}

template <MGBTLCFamily F>
template <typename Put>
uint32_t MGBTLCDefine<F>::TakeRoundRobin(bool slc, uint32_t& cursor, uint32_t shortest, uint32_t count, Put put) {
    uint32_t k = 0;
    while (cursor < shortest && k < count) {
        for (const auto& ce : m_CeLists) {
            const auto& aligned = slc ? ce.SlcAligned : ce.MlcAligned;
            const auto& odd = slc ? ce.SlcOdd : ce.MlcOdd;
            if (k < count && !aligned.empty()) put(k++, aligned[cursor]);
            if (k < count && !odd.empty()) put(k++, odd[cursor]);
        }
        ++cursor;
    }
    return k;
}

template <MGBTLCFamily F>
void MGBTLCDefine<F>::LogD0Line(const char* format, uint32_t index, uint32_t block) {
    // Hynix TLC lines also go to the trace when it is open, even with normal logging off.
    const bool trace = F == MGBTLCFamily::HynixTLCM && m_LogFile.HasTrace();
    if (!Logging() && !trace) return;
    const std::string line = Format(format, index, block);
    WriteLogLine(line);
    if (trace) m_LogFile.Trace(line);
}

template <MGBTLCFamily F>
bool MGBTLCDefine<F>::FillD0(std::vector<uint8_t>& d0Template) {
    const TlcGeometry& g = *m_Geometry;
    uint8_t* t = d0Template.data() + g.headBytes; // every field behind the head word
    const uint32_t n = m_u16TotalDiv;
    const uint32_t ce = m_u8CECnt;
    const uint32_t vp = m_u8VPMode ? 2 : 1;

    // 1. Rows of the SLC block map.
    uint32_t m = uint32_t(m_u16SlcBlkMapCnt) * 3;
    // m counts entries, so 8 rows asked give 24. A value of 0 or above 72 gives the full 24 rows.
    if (m == 0 || m > 72) m = 72;
    const uint32_t rows = m / 3;
    m_u16SlcBlkMapCnt = static_cast<uint16_t>(rows);

    // 2. Shortest lists.
    const uint32_t shortestSlc = ShortestList(m_CeLists, true);
    m_u32ShortestMlc = ShortestList(m_CeLists, false);

    // 3. SLC block map: three blocks a row, the chip enables taking turns. A chip enable without
    // the list leaves its row empty, and an empty row maps nothing.
    uint32_t row = 0;
    // A row takes three consecutive blocks at the SLC cursor and counts as one mapped block. An
    // empty list still uses up a row and leaves its entries at the template's 0xFF.
    auto fillRow = [&](const std::vector<uint16_t>& list, uint32_t c) {
        if (list.empty()) {
            ++row;
            return true;
        }
        if (m_u32SlcCursor + 3 > list.size()) {
            Refuse("SLC block map row " + std::to_string(row) + " reads past the " + std::to_string(list.size()) +
                   " SLC blocks of CE " + std::to_string(c));
            return false;
        }
        for (uint32_t col = 0; col < 3; ++col)
            PutBE16(t + kTlcBlkMapOffset + 6 * row + 2 * col, list[m_u32SlcCursor + col]);
        ++row;
        ++m_u32MappedBlk;
        return true;
    };
    // Each pass gives every CE a row from its aligned list, and from its odd list if that has
    // blocks, then moves the cursor on by three. An empty aligned list still uses a row.
    while (row < rows) {
        for (uint32_t c = 0; c < ce && row < rows; ++c) {
            if (!fillRow(m_CeLists[c].SlcAligned, c)) return false;
            if (row < rows && !m_CeLists[c].SlcOdd.empty() && !fillRow(m_CeLists[c].SlcOdd, c)) return false;
        }
        m_u32SlcCursor += 3;
    }
    if (Logging())
        for (uint32_t r = 0; r < rows; ++r)
            for (uint32_t col = 0; col < 3; ++col)
                WriteLogLine("tD0->u16BlkMap[" + std::to_string(r) + "][" + std::to_string(col) +
                             "]=" + std::to_string(GetBE16(t + kTlcBlkMapOffset + 6 * r + 2 * col)));

    // 4. The block of every division's record.
    TakeRoundRobin(true, m_u32SlcCursor, shortestSlc, n, [&](uint32_t i, uint16_t block) {
        // Record blocks for the n divisions follow the map rows on the same SLC cursor, with
        // u16Mba[i] holding division i's block.
        PutBE16(t + kTlcMbaOffset + 2 * i, block);
        LogD0Line("tD0->u16Mba[%d]=%d", i, block);
    });

    // 5. SLC empty queue.
    m_u16SlcQueueLen = static_cast<uint16_t>(
        TakeRoundRobin(true, m_u32SlcCursor, shortestSlc, kTlcSlcQueEntries, [&](uint32_t k, uint16_t block) {
            // The SLC queue takes up to 500 of the SLC blocks left after the record blocks.
            PutBE16(t + kTlcSlcQueOffset + 2 * k, block);
            LogD0Line("tD0->SlcEmpty.u16Que[%d]=%d", k, block);
        }));

    // 6. SLC check.
    m_u16SlcSurplusPerCe = m_u16SlcShortagePerCe = 0;
    // The shortage per CE rounds up: 100 needed, 70 queued and 4 CEs give (30 + 3) ÷ 4 = 8.
    // Returning false makes BuildMGBTable report FillDiv0Fail, and the minimum is lowered to what
    // was queued.
    if (m_u32MinEmptySlc > m_u16SlcQueueLen) {
        m_u16SlcShortagePerCe = static_cast<uint16_t>((m_u32MinEmptySlc - m_u16SlcQueueLen + ce - 1) / ce);
        m_u32MinEmptySlc = m_u16SlcQueueLen;
        m_u16SlcSurplus = 0;
        return false;
    }
    // A full queue counts the surplus from what the lists hold, not from 500. Shortest 200, 4 CEs,
    // no VP and a need of 100 give 800 − 100 = 700.
    const uint32_t slcHeld = m_u16SlcQueueLen == kTlcSlcQueEntries ? shortestSlc * ce * vp : m_u16SlcQueueLen;
    m_u16SlcSurplus = static_cast<uint16_t>(slcHeld - m_u32MinEmptySlc);
    m_u16SlcSurplusPerCe = static_cast<uint16_t>(m_u16SlcSurplus / ce);

    // 7. Index of the last SLC queue entry, at most 498 (the queue is never empty here).
    uint32_t last = m_u16SlcQueueLen - 1u;
    // A queue of 500 gives 499, lowered to 498; a queue of 120 gives 119.
    if (last >= 499) --last;
    PutBE16(t + kTlcSlcLastIndex, last);

    // 8. MLC queue size: what the MLC lists hold beyond the Dx records goes to the queue, up to 100.
    const uint32_t available = m_u32ShortestMlc * ce * vp;
    const uint32_t unit = ce * vp;
    // When CE count × VP is 8, each division adds its division size mod 8 to the need, which is 4
    // per division for 500.
    const int64_t extra = unit == 8 ? int64_t(m_u16DivisionSize % unit) * n : 0;
    const int64_t need = int64_t((m_u32MapLength + unit - 1) / unit) * unit + m_u32MlcQueueReq - m_u32MappedBlk + extra;
    // Example: map length 1001, 4 CEs, no VP, need 16 and 8 already mapped give 1004 + 16 − 8 =
    // 1012. With 1100 available, mlcExtra is 88 and the target 104, which the cap below lowers to
    // 100 with extra 100 − 16 = 84.
    int64_t mlcExtra = (need >= 0 && available > need) ? available - need : 0;
    uint32_t target = m_u32MlcQueueReq + uint32_t(mlcExtra);
    // Once u16MlcQueuePin is set it stays at 4 × CE count, so every later FillD0 on this object
    // takes this branch and queues 4 × CE count blocks. This holds even in VP mode, where the
    // requirement is twice that.
    if (target < 4 * ce || u16MlcQueuePin != 0) {
        mlcExtra = 0;
        target = 4 * ce;
        u16MlcQueuePin = static_cast<uint16_t>(4 * ce);
    }
    if (target > kTlcMlcQueEntries) {
        target = kTlcMlcQueEntries;
        mlcExtra = int64_t(kTlcMlcQueEntries) - 4 * ce;
    }
    m_u16MlcExtra = static_cast<uint16_t>(mlcExtra);

    // 9. MLC empty queue.
    m_u8MlcQueueLen = static_cast<uint8_t>(
        TakeRoundRobin(false, m_u32MlcCursor, m_u32ShortestMlc, target, [&](uint32_t k, uint16_t block) {
            // The MLC queue takes MLC positions from the cursor, and FillDx resumes where it
            // stops.
            PutBE16(t + kTlcMlcQueOffset + 2 * k, block);
            LogD0Line("tD0->MlcEmpty.u16Que[%d]=%d", k, block);
        }));

    // 10. Index of the last MLC queue entry, at most 98; an empty queue keeps the template's 0xFF.
    if (m_u8MlcQueueLen > 0) t[kTlcMlcLastIndex] = static_cast<uint8_t>(m_u8MlcQueueLen - 1 >= 99 ? m_u8MlcQueueLen - 2 : m_u8MlcQueueLen - 1);

    // 11. The finished record.
    std::copy(d0Template.begin(), d0Template.end(), m_D0.begin());
    // The copy above writes the whole template, head word included, into m_D0, which BuildMGBTable
    // sized to the D0 size.
    return true;
}

template <MGBTLCFamily F>
void MGBTLCDefine<F>::FillDx(std::vector<uint8_t>& dxTemplate) {
    // Dx record d sits at (d − 1) × Dx size. Each record copies the template and takes up to D MLC
    // blocks into its first half, counting each as mapped. When the lists run out, the rest stay
    // 0xFF and the shortfall check in BuildMGBTable fails the build.
    for (uint32_t d = 1; d < m_u16TotalDiv; ++d) {
        uint8_t* record = m_Dx.data() + size_t(d - 1) * m_u16DxSize;
        std::copy(dxTemplate.begin(), dxTemplate.end(), record);
        if (Logging()) WriteLogLine("tDX:" + std::to_string(d - 1));
        TakeRoundRobin(false, m_u32MlcCursor, m_u32ShortestMlc, m_u16DivisionSize, [&](uint32_t j, uint16_t block) {
            PutBE16(record + 4 + 2 * j, block);
            ++m_u32MappedBlk;
            if (Logging()) WriteLogLine(Format("tDX->u16BlkMap[%d]=%d", j, block));
        });
    }
}

template <MGBTLCFamily F>
uint16_t MGBTLCDefine<F>::GetTotalMappingBlk() {
    // This replaces the counted total with map length minus reserved, which is the data block
    // count. Later summaries show this figure, not the count from the build.
    m_u32MappedBlk = m_u32MapLength - m_u16ReservedBlk;
    return static_cast<uint16_t>(m_u32MappedBlk);
}

template <MGBTLCFamily F>
void MGBTLCDefine<F>::LogMGBSummary() {
    if (!Logging()) return;
    auto line = [this](const char* label, uint32_t value) { WriteLogLine(label + std::to_string(value)); };
    WriteLogLine(std::string(61, '='));
    line("  Total Block                :", m_u32TotalBlocks);
    line("  Sys + bad block            :", uint32_t(m_BlockList.size()));
    line("  SLC Block Partition        :", m_u16SlcPartition);
    line("  Total Division             :", m_u16TotalDiv);
    line("  SLC Block Map Count        :", m_u16SlcBlkMapCnt);
    line("  Min Empty SLC Queue        :", m_u32MinEmptySlc);
    line("  Min Empty MLC Queue        :", m_u32MinEmptyMlc);
    line("  Extra Empty SLC Queue      :", m_u16SlcSurplus);
    line("  Surplus Blk(MLC to SLC EQ) :", m_u16MlcToSlcSurplus);
    line("  Extra Empty MLC Queue      :", m_u16MlcExtra);
    line("  Total mapping block        :", m_u32MappedBlk);
    line("  Reserved block Cnt         :", m_u16ReservedBlk);
    line("  PBlk set count             :", m_u8PBlkSetCnt);
    line("  Original PBlk set count    :", m_u8OrgPBlkSetCnt);
}

template <MGBTLCFamily F>
std::string MGBTLCDefine<F>::GetMGBSummary() {
    using std::to_string;
    // The text is kept in m_strSummary and returned as a copy. It includes the plane type, which
    // the logged summary leaves out.
    m_strSummary = SummaryText({
        {"  Plane type                 :", PlaneType(m_u8PlaneShift)},
        {"  Total Block                :", to_string(m_u32TotalBlocks)},
        {"  SLC Block Partition        :", to_string(m_u16SlcPartition)},
        {"  Total Division             :", to_string(m_u16TotalDiv)},
        {"  Sys + bad block            :", to_string(m_BlockList.size())},
        {"  Min Empty SLC Queue        :", to_string(m_u32MinEmptySlc)},
        {"  Min Empty MLC Queue        :", to_string(m_u32MinEmptyMlc)},
        {"  Surplus Blk(mov to SLC EQ) :", to_string(m_u16SlcSurplus)},
        {"  Surplus Blk(MLC to SLC EQ) :", to_string(m_u16MlcToSlcSurplus)},
        {"  Surplus Blk(mov to MLC EQ) :", to_string(m_u16MlcExtra)},
        {"  Total mapping block        :", to_string(m_u32MappedBlk)},
        {"  Reserved block Cnt         :", to_string(m_u16ReservedBlk)},
    });
    return m_strSummary;
}

// The template's members are defined only in this file, so these three families are the only ones
// that link.
template class MGBTLCDefine<MGBTLCFamily::OBP>;
template class MGBTLCDefine<MGBTLCFamily::ED3M>;
template class MGBTLCDefine<MGBTLCFamily::HynixTLCM>;
