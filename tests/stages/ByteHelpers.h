// Byte helpers the stage tests share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace stagetest {

// The bytes at `data`, `size` of them.
inline std::vector<uint8_t> Bytes(const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(p, p + size);
}

// The big-endian 32-bit value at `at`.
inline uint32_t BE32At(const std::vector<uint8_t>& d, size_t at)
{
    return (uint32_t{d[at]} << 24) | (uint32_t{d[at + 1]} << 16) | (uint32_t{d[at + 2]} << 8) | d[at + 3];
}

} // namespace stagetest
