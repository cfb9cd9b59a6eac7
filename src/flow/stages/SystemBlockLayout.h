// The system-block layout the allocation and address stages leave in the flow's controller record:
// which of its page counts is which, and the shape of its five sCode bank tables.
#pragma once

#include "parameters/ParameterRecords.h"

#include <cstddef>
#include <cstdint>

namespace stages {

// Positions in stQR6140LT::u16PageStride of the record page counts, counted in positions of a
// system block's page list.
namespace PageCount {
constexpr size_t SafeBlk = 0;
constexpr size_t OrgBadBlk = 1;
constexpr size_t SysInfo = 2;
constexpr size_t DevInfo = 3;
constexpr size_t CardInfo = 4;
constexpr size_t SafeInfo = 5;
} // namespace PageCount

// A table of stQR6140LT::stTable holds 32 sCode banks of 8 entries; bank b, entry e is element 8 b + e.
constexpr size_t kBanksPerTable = 32;
constexpr size_t kEntriesPerBank = 8;

// Repeat counts of bank 0's entries and of the later banks' entries, by the page-size code.
uint8_t Bank0Repeat(uint8_t pageSizeCode);
uint8_t LaterBankRepeat(uint8_t pageSizeCode);

} // namespace stages
