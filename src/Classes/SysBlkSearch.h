// Where a drive's system blocks may sit and which pages of such a block carry system data: the
// search rule the production flow, its erase and allocation stages and the Erase Count Tool share,
// and the simulated drive places a produced drive's system block by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sysblk {

// Spare marks of the stored system records (the first redundant bytes of their pages).
inline constexpr uint8_t kOrgBadBlkMark[4] = {0x4B, 0x4F, 0x4F, 0x4B};      // "KOOK"
inline constexpr uint8_t kSysInfoMark[2] = {0xFD, 0xFF};                    // system and device information
inline constexpr uint8_t kCardInfoMark[4] = {0x4B, 0x43, 0x43, 0x4B};       // "KCCK"
inline constexpr uint8_t kFullRWBadBlkMark[4] = {0x4B, 0x4E, 0x4E, 0x4B};   // "KNNK"

// Page addresses where production places system blocks, in the order they are tried.
inline constexpr uint32_t kSearchTable[15] = {0x0,     0x100,   0x200,   0x1100,  0x3200,  0x7400,  0x11600, 0x11800,
                                              0x15C00, 0x33100, 0x33200, 0x39400, 0x77600, 0x77800, 0x7FC00};

// The shift that turns a block into its first page address: 8 for blocks of 384 real pages (page-count
// shift 9 with fake pages), else the page-count shift.
uint8_t SearchShift(uint8_t pageCountShift, uint16_t fakeBlockSize);

// Appends to `list` the page addresses at which a system block may begin, below `limit`: the entries
// of the fixed search table that are multiples of 2^searchShift, ascending, then the scan values
// (every 384 pages below 0x10000, every 1408 pages below 0x20000) that are multiples of
// 2^pageCountShift and not already listed.
void BuildSearchList(std::vector<uint32_t>& list, uint32_t limit, uint8_t pageCountShift, uint8_t searchShift);

// The SLC index at which the walk through a candidate block starts.
uint32_t FirstSlcIndex(uint32_t sCodeLength, uint32_t pageBytes, uint8_t cellType);

// The number of entries of a 240-byte SLC table: up to the zero that ends it (a zero after the first
// entry), or 240.
size_t SlcTableEntries(const uint8_t* slcTable);

} // namespace sysblk
