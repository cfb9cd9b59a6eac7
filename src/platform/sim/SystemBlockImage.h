// The pages of a system block as production leaves them on a drive: what the simulated drive holds
// after a production run, and what tests write through the vendor page commands.
#pragma once
#include "platform/sim/NandArray.h"

#include <array>
#include <cstdint>
#include <vector>

namespace gw::sim {

// One flash page: its address on CE 0, its data and its 64 spare bytes.
struct FlashPageImage {
    uint32_t address = 0;
    std::vector<uint8_t> data;
    std::array<uint8_t, kSpareBytes> spare{};
};

// The records a system block holds.
struct SystemBlockRecords {
    std::vector<uint8_t> sysInfo;            // 4096 bytes; byte 728: the table page's address (SetTablePageAddress)
    std::vector<uint8_t> devInfo;            // 2054 bytes
    std::vector<uint8_t> cardInfo;           // 2337 bytes
    std::vector<uint16_t> orgBadBlocks;
    bool withFullRW = false;                 // a Full R/W table follows the card information
    std::vector<uint16_t> fullRWBadBlocks;
};

// Where production puts a system block's pages: the SLC table of the part, the SLC index the system
// data start at, and the page size.
struct SystemBlockPlace {
    std::array<uint8_t, 240> slcTable{};
    uint32_t firstIndex = 0;
    uint32_t pageBytes = 8192;
};

// The pages of the system block that begins at page `blockAddress`, on consecutive SLC pages from the
// first index: the bad-block table ("KOOK"), the system information (0xFD 0xFF), the device information
// (0xFD 0xFF), the card information ("KCCK") and, with withFullRW, the Full R/W table ("KNNK").
// Records longer than a page are cut to it.
std::vector<FlashPageImage> SystemBlockPages(const SystemBlockPlace& place, uint32_t blockAddress,
                                             const SystemBlockRecords& records);
// Writes the table page's address into a system-information record (big-endian at byte 728).
void SetTablePageAddress(std::vector<uint8_t>& sysInfo, uint32_t address);

// The SLC table production uses for blocks of `pagesPerBlock` pages: pages 0, 1, 3, 5, ... below the
// block's end (at most 239 entries, none above 255), then a zero.
std::array<uint8_t, 240> SampleSlcTable(uint32_t pagesPerBlock);

} // namespace gw::sim
