/*
 * Page arithmetic for the system-block search: the alignment shift, the ordered candidate list,
 * the SLC walk's starting index and an SLC table's length.
 */
#include "SysBlkSearch.h"

#include <algorithm>

namespace sysblk {

namespace {

// A shift of 32 or more cannot build a 32-bit mask, so only 0 counts as a multiple then.
bool MultipleOfPow2(uint32_t value, uint8_t shift) { return shift >= 32 ? value == 0 : (value & ((uint32_t{1} << shift) - 1)) == 0; }

} // namespace

uint8_t SearchShift(uint8_t pageCountShift, uint16_t fakeBlockSize)
{
    return pageCountShift == 9 && fakeBlockSize != 0 ? 8 : pageCountShift;
}

void BuildSearchList(std::vector<uint32_t>& list, uint32_t limit, uint8_t pageCountShift, uint8_t searchShift)
{
    const size_t first = list.size();
    for (uint32_t entry : kSearchTable)
        if (MultipleOfPow2(entry, searchShift) && entry < limit) list.push_back(entry);
    std::sort(list.begin() + static_cast<std::ptrdiff_t>(first), list.end());
    const size_t tableEnd = list.size();
    // The scan values ascend, so only the table part can already hold one of them.
    for (uint32_t v = 0; v < 0x20000; v += v < 0x10000 ? 384 : 1408) {
        // Scan values run 0, 384, ..., 65280, 65664, then 1408 apart, e.g. 67072, up to 0x20000.
        if (!MultipleOfPow2(v, pageCountShift) || v >= limit) continue;
        if (!std::binary_search(list.begin() + static_cast<std::ptrdiff_t>(first),
                                list.begin() + static_cast<std::ptrdiff_t>(tableEnd), v))
            list.push_back(v);
    }
}

uint32_t FirstSlcIndex(uint32_t sCodeLength, uint32_t pageBytes, uint8_t cellType)
{
    // Example: a 20000-byte S-code gives n = 4; 16 KiB pages with cellType 0 give 26, other cell
    // types 13, and pages under 8 KiB give 14.
    const uint32_t n = std::min<uint32_t>(sCodeLength / 4096, 10);
    if (pageBytes < 8192) return n + 10;
    return cellType == 0 ? (n + 9) * 2 : n + 9;
}

size_t SlcTableEntries(const uint8_t* slcTable)
{
    constexpr size_t kTableBytes = 240;
    for (size_t i = 1; i < kTableBytes; ++i)
        if (slcTable[i] == 0) return i;
    return kTableBytes;
}

} // namespace sysblk
