/*
 * Turns system-block records into flash pages. SystemBlockPages puts each record on the next SLC
 * page of the place's table. Page pads or cuts the record to the page size and writes its mark at
 * the start of the spare area. BlockTable encodes a bad-block list. SetTablePageAddress and
 * SampleSlcTable prepare inputs for SystemBlockPages.
 */
#include "platform/sim/SystemBlockImage.h"

#include <algorithm>
#include <cstring>

namespace gw::sim {

namespace {

constexpr uint32_t kTablePageAt = 728;

FlashPageImage Page(const SystemBlockPlace& place, uint32_t address, const std::vector<uint8_t>& record,
                    const std::vector<uint8_t>& mark) {
    FlashPageImage page;
    page.address = address;
    page.data.assign(place.pageBytes, 0);
    // A shorter record leaves zeros after it; a longer one is cut at pageBytes.
    std::memcpy(page.data.data(), record.data(), std::min<size_t>(record.size(), place.pageBytes));
    page.spare.fill(0xFF);
    std::copy(mark.begin(), mark.end(), page.spare.begin());
    return page;
}

std::vector<uint8_t> BlockTable(const std::vector<uint16_t>& blocks) {
    // A big-endian count, then big-endian entries: blocks {5, 300} give 00 02 00 05 01 2C.
    std::vector<uint8_t> table(2 + 2 * blocks.size());
    table[0] = uint8_t(blocks.size() >> 8);
    table[1] = uint8_t(blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
        table[2 + 2 * i] = uint8_t(blocks[i] >> 8);
        table[3 + 2 * i] = uint8_t(blocks[i]);
    }
    return table;
}

} // namespace

std::vector<FlashPageImage> SystemBlockPages(const SystemBlockPlace& place, uint32_t blockAddress,
                                             const SystemBlockRecords& records) {
    uint32_t index = place.firstIndex;
    // Each call moves to the next SLC entry. Past the table's end it yields the block's first
    // page.
    auto next = [&] { return blockAddress + (index < place.slcTable.size() ? place.slcTable[index++] : 0); };
    const std::vector<uint8_t> sysMark = {0xFD, 0xFF};
    std::vector<FlashPageImage> pages;
    pages.push_back(Page(place, next(), BlockTable(records.orgBadBlocks), {'K', 'O', 'O', 'K'}));
    pages.push_back(Page(place, next(), records.sysInfo, sysMark));
    pages.push_back(Page(place, next(), records.devInfo, sysMark));
    pages.push_back(Page(place, next(), records.cardInfo, {'K', 'C', 'C', 'K'}));
    if (records.withFullRW) pages.push_back(Page(place, next(), BlockTable(records.fullRWBadBlocks), {'K', 'N', 'N', 'K'}));
    return pages;
}

void SetTablePageAddress(std::vector<uint8_t>& sysInfo, uint32_t address) {
    if (sysInfo.size() < kTablePageAt + 4) sysInfo.resize(kTablePageAt + 4, 0);
    for (int i = 0; i < 4; ++i) sysInfo[kTablePageAt + i] = uint8_t(address >> (24 - 8 * i));
}

std::array<uint8_t, 240> SampleSlcTable(uint32_t pagesPerBlock) {
    std::array<uint8_t, 240> table{};
    const uint32_t end = std::min<uint32_t>(pagesPerBlock, 256);
    size_t n = 1;   // entry 0 is page 0
    // Only odd pages are listed, and the last entry is never written, so the table ends in zero: 8
    // pages per block give 0, 1, 3, 5, 7, then zeros.
    for (uint32_t page = 1; page < end && n < table.size() - 1; page += 2) table[n++] = uint8_t(page);
    return table;
}

} // namespace gw::sim
