/*
 * Builds the generic MGB division tables of one flash: a D0 record holding the division-block
 * list, the empty queue and the first map entries, then Dx records holding the rest of the map.
 * The constructor normalises the system and bad block list, turns it into a bitmap and builds at
 * once, leaving m_bBuilt with an error code and text. Every fill goes through Walk, which hands
 * out unlisted blocks from one shared cursor. So the order divisions, queue, D0 map, Dx maps
 * decides which block lands where, and GetMGBSummary reports the counts afterwards.
 */
#include "MGBDefine.h"

#include <algorithm>
#include <cstdint>

using namespace mgb;

namespace {
// Blocks added to the data-block count to give the map length; any other page count adds none.
// Example: 256 pages per block and 1000 data blocks give a map length of 1013.
uint16_t ReservedBlocks(uint16_t pagesPerBlock) {
    switch (pagesPerBlock) {
    case 128: case 256: case 512: return 13;
    case 192: case 384: return 17;
    default: return 0;
    }
}
} // namespace

// When blockList is given, the table normalises and keeps the caller's vector in place; otherwise
// it uses its own list.
MGBDefine::MGBDefine(uint8_t ceCount, uint16_t pageBytes, uint16_t pagesPerBlock, uint32_t blockCount,
                     uint8_t planeShift, std::vector<uint16_t>* blockList, std::ostream* log, uint16_t dataBlocks,
                     uint8_t mode, uint8_t pblkSetCount)
    : m_u32BlockCount(blockCount), m_u8PlaneShift(planeShift), m_BlockList(blockList ? *blockList : m_OwnList),
      m_Log(log), m_u8PBlkSetCnt(pblkSetCount) {
    // Plane shifts beyond four planes have no stride; BuildMGBTable refuses them.
    m_bPairing = ceCount == 2 && planeShift == 0;
    // Example: plane shift 1 gives a stride of 2, so the walk visits only even blocks; mode 3
    // halves that to 1.
    m_u16Stride = planeShift <= 2 ? static_cast<uint16_t>(1u << planeShift) : 0;
    if (mode == 3) m_u16Stride /= 2;
    // Normalisation must come before Assign, because the bitmap has to hold the aligned numbers
    // the walk compares its cursor with.
    NormaliseBlockList(m_BlockList, {planeShift, mode, false});
    LogBlockList(m_Log, m_BlockList);
    m_Listed.Assign(m_BlockList);
    m_u16ReservedBlk = ReservedBlocks(pagesPerBlock);
    m_u32MapLength = uint32_t(dataBlocks) + m_u16ReservedBlk;
    m_bBuilt = BuildMGBTable(pageBytes, pagesPerBlock);
}

// Logs the reason and sets the generic not-enough-blocks code only when no earlier error is
// recorded, so the first failure's code survives. It always returns false, so callers return its
// result directly.
bool MGBDefine::Refuse(const std::string& reason) {
    if (m_Log) *m_Log << "MGB build refused: " << reason << std::endl;
    if (m_u8ErrorCode == kMGBOk) {
        m_u8ErrorCode = kMGBMaxMappingBlk;
        m_strErrorText = kTextMaxMappingBlk;
    }
    return false;
}

bool MGBDefine::BuildMGBTable(uint16_t pageBytes, uint16_t pagesPerBlock) {
    const GenericGeometry* g = FindGenericGeometry(pageBytes, pagesPerBlock);
    if (!g) {
        m_u8ErrorCode = kMGBFlashTypeNoSupport;
        m_strErrorText = kTextFlashTypeNoSupport;
        return false;
    }
    if (m_u32BlockCount > kMaxBlockCount)
        return Refuse("block count " + std::to_string(m_u32BlockCount) + " above 65535");
    if (m_u8PlaneShift > 2) return Refuse("plane shift " + std::to_string(m_u8PlaneShift) + " not supported");
    if (m_u16Stride == 0) return Refuse("mode 3 with plane shift 0 gives a block stride of 0");

    m_u16DivisionSize = g->divisionSize;
    const uint32_t divisions = DivisionCount(m_u32MapLength, g->divisionSize);
    if (divisions > kMaxDivisions)
        return Refuse(std::to_string(divisions) + " divisions exceed the 34 of the D0 record");
    m_u16DivisionCnt = static_cast<uint16_t>(divisions);

    // Blocks left after the listed blocks, the map and one block per division, counted in plane
    // sets. The value is signed, so a short flash gives a negative value instead of wrapping.
    const int64_t spare = int64_t(m_u32BlockCount >> m_u8PlaneShift) -
                          (int64_t(m_BlockList.size()) + m_u32MapLength + divisions);
    if (m_u8PBlkSetCnt == 0) m_u8PBlkSetCnt = static_cast<uint8_t>(g->pblkSetCount);
    const int64_t needed = int64_t(m_u8PBlkSetCnt) + g->MinEQAddend();
    // A short spare is taken out of the pblk set count. Example: needed 20 from a set count of 10
    // and a spare of 16 give a shortfall of 4, lowering the set count to 6 and MinEQ to 16. A
    // spare of 15 would lower it to 5, below 6, and fail.
    if (spare >= needed) {
        m_u16MinEQ = static_cast<uint16_t>(needed);
        m_u16Surplus = static_cast<uint16_t>(spare - needed);
    } else {
        const int64_t shortfall = needed - spare;
        const int64_t lowered = int64_t(m_u8PBlkSetCnt) - shortfall;
        m_u16MinEQ = static_cast<uint16_t>(needed - shortfall);
        m_u16Surplus = 0;
        if (lowered < 6) {
            m_u8ErrorCode = kMGBMaxMappingBlk;
            m_strErrorText = kTextMaxMappingBlkShort;
            return false;
        }
        m_u8PBlkSetCnt = static_cast<uint8_t>(lowered);
    }

    m_u16D0Size = static_cast<uint16_t>(g->D0Size());
    m_u16DxSize = static_cast<uint16_t>(g->DxSize());
    std::vector<uint8_t> d0Template = GenericD0Template(*g);
    const std::vector<uint8_t> dxTemplate = GenericDxTemplate(*g);
    m_D0.assign(m_u16D0Size, 0);
    // DivisionCount includes D0 itself, so there are divisions minus one Dx records.
    m_Dx.assign(size_t(m_u16DivisionCnt - 1) * m_u16DxSize, 0);

    if (!FillDiv0(*g, d0Template)) {
        if (m_u8ErrorCode == kMGBOk) {
            m_u8ErrorCode = kMGBFillDiv0Fail;
            m_strErrorText = kTextFillDiv0Fail;
        }
        return false;
    }
    FillDivX(*g, dxTemplate);
    // A mapped count below the map length means the walks ran out of blocks. If the pairing cursor
    // reached the middle, that reason is logged; both paths end with the same code and text.
    if (m_u32MapLength > m_u32MappedCnt) {
        if (m_bPairing && m_u32Cursor >= m_u32BlockCount / 2)
            return Refuse("pairing walk reached the second chip enable at block " + std::to_string(m_u32Cursor));
        m_u8ErrorCode = kMGBMaxMappingBlk;
        m_strErrorText = kTextMaxMappingBlk;
        return false;
    }
    return true;
}

// Writes up to count big-endian block numbers into dst and returns how many it wrote, moving the
// shared cursor by the stride past every listed block. With countMapped it also adds each number
// to m_u32MappedCnt and stops at the map length. Pairing example with 2048 blocks and stride 1:
// cursor 5 fills slot 0 with 5 and slot 1 with partner 1029. A listed partner leaves the odd slot
// open for the next cursor's partner.
uint32_t MGBDefine::Walk(uint8_t* dst, uint32_t count, bool pairing, bool countMapped) {
    // The pairing walk ends at the middle, so it never hands out a partner twice or one beyond the flash.
    const uint32_t half = m_u32BlockCount / 2;
    const uint32_t end = pairing ? half : m_u32BlockCount;
    uint32_t slot = 0;
    while (slot < count && m_u32Cursor < end && (!countMapped || m_u32MappedCnt < m_u32MapLength)) {
        if (m_Listed.Contains(m_u32Cursor)) {
            m_u32Cursor += m_u16Stride;
            continue;
        }
        uint32_t block = m_u32Cursor;
        bool filled = true;
        if (pairing) {
            if (slot % 2 == 0) {
                // The even slot takes the cursor block; its partner goes into the next slot.
                PutBE16(dst + 2 * slot++, block);
                if (countMapped) ++m_u32MappedCnt;
                continue;
            }
            block = m_u32Cursor + half;
            filled = !m_Listed.Contains(block);
        }
        if (filled) {
            PutBE16(dst + 2 * slot++, block);
            if (countMapped) ++m_u32MappedCnt;
        }
        m_u32Cursor += m_u16Stride;
    }
    // A walk that stops behind an even slot has used the cursor block: the next walk must not take
    // it again.
    if (pairing && slot % 2 == 1) m_u32Cursor += m_u16Stride;
    return slot;
}

bool MGBDefine::FillDiv0(const GenericGeometry& g, std::vector<uint8_t>& d0Template) {
    uint8_t* t = d0Template.data();
    if (Walk(t + kGenMbaOffset, m_u16DivisionCnt, false, false) < m_u16DivisionCnt)
        return Refuse("no good block left for every division record");

    // The queue takes MinEQ plus the surplus, but never more entries than it has room for; the
    // part above MinEQ is reported as surplus moved.
    const uint32_t queueLength = std::min<uint32_t>(uint32_t(m_u16MinEQ) + m_u16Surplus, kGenQueEntries);
    m_u16SurplusMoved = static_cast<uint16_t>(queueLength - m_u16MinEQ);
    const uint32_t queued = Walk(t + kGenQueOffset, queueLength, m_bPairing, false);
    // Stores the index of the last queued entry, capped at 218.
    if (queued > 0) t[kGenQueLastIndex] = static_cast<uint8_t>(std::min<uint32_t>(queued - 1, 218));

    // The D0 map is filled after the division list and the queue, so it takes the blocks behind
    // theirs and starts the mapped count.
    Walk(t + g.MapOffset(), kGenD0MapEntries, m_bPairing, true);
    std::copy(d0Template.begin(), d0Template.end(), m_D0.begin());
    return true;
}

bool MGBDefine::FillDivX(const GenericGeometry& g, const std::vector<uint8_t>& dxTemplate) {
    // Each Dx record starts from the template and takes divisionSize map entries from offset 4,
    // continuing the cursor and the mapped count from where the previous map stopped.
    for (uint32_t division = 1; division < m_u16DivisionCnt; ++division) {
        uint8_t* record = m_Dx.data() + size_t(division - 1) * m_u16DxSize;
        std::copy(dxTemplate.begin(), dxTemplate.end(), record);
        Walk(record + 4, g.divisionSize, m_bPairing, true);
    }
    return true;
}

uint16_t MGBDefine::GetTotalMappingBlk() {
    // Overwrites the mapped count with the map length minus the reserved blocks, which is the
    // data-block count. A summary built afterwards therefore shows this value instead of the
    // walks' count.
    m_u32MappedCnt = m_u32MapLength - m_u16ReservedBlk;
    return static_cast<uint16_t>(m_u32MappedCnt);
}

const std::string& MGBDefine::GetMGBSummary(std::string& summary) {
    using std::to_string;
    m_strSummary = SummaryText({
        {"  Plane type             :", PlaneType(m_u8PlaneShift)},
        {"  Total Block            :", to_string(m_u32BlockCount)},
        {"  Total Division         :", to_string(m_u16DivisionCnt)},
        {"  Sys + bad block        :", to_string(m_BlockList.size())},
        {"  Min Empty Queue        :", to_string(m_u16MinEQ)},
        {"  Surplus Blk(mov to EQ) :", to_string(m_u16SurplusMoved)},
        {"  Total mapping block    :", to_string(m_u32MappedCnt)},
        {"  Reserved block Cnt     :", to_string(m_u16ReservedBlk)},
    });
    // The text is kept in the member and copied to the caller's string, and the returned reference
    // points to the caller's string.
    summary = m_strSummary;
    return summary;
}
