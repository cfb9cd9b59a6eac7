#pragma once
#include <cstdint>
#include <string>

// The recommended exFAT up-case table (5836 bytes compressed, table checksum 0xE619D30D).
class UpCaseTable {
public:
    static constexpr uint32_t kBytes = 5836;
    static constexpr uint32_t kChecksum = 0xE619D30D;
    // The compressed table as stored on the volume (little-endian 16-bit values; the host is little-endian).
    static const uint8_t* Bytes();
    static uint16_t ToUpper(uint16_t c);
    static std::u16string ToUpper(const std::u16string& s);
};
