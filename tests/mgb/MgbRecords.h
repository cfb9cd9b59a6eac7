// Reading the block lists of built MGB records back in the tests.
#pragma once
#include "MGBDefine.h"

#include <cstdint>
#include <set>
#include <span>
#include <vector>

namespace mgbtest {

using Blocks = std::vector<uint16_t>;

// The big-endian entry at a byte offset of a record.
inline uint16_t At(std::span<const uint8_t> rec, uint32_t offset) { return mgb::GetBE16(rec.data() + offset); }

// The non-empty entries of [offset, offset + 2 count).
inline Blocks Entries(std::span<const uint8_t> rec, uint32_t offset, uint32_t count)
{
    Blocks out;
    for (uint32_t i = 0; i < count; ++i)
        if (uint16_t b = At(rec, offset + 2 * i); b != 0xFFFF) out.push_back(b);
    return out;
}

// Blocks from..to (both included) in steps, without those in skip.
inline Blocks Range(uint32_t from, uint32_t to, uint32_t step, const std::set<uint16_t>& skip = {})
{
    Blocks out;
    for (uint32_t b = from; b <= to; b += step)
        if (!skip.count(uint16_t(b))) out.push_back(uint16_t(b));
    return out;
}

} // namespace mgbtest
