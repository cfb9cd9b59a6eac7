/*
 * Holds the generic geometry table and builds the blank D0 and Dx templates that the builders copy
 * before placing blocks. Each template starts as all 0xFF with a four-byte signature at 0, then
 * zeroes fixed ranges, so any slot never filled keeps 0xFF.
 */
#include "MGBRecords.h"

#include <algorithm>
#include <cstring>

namespace mgb {

const std::vector<GenericGeometry>& GenericGeometries() {
    // Rows give name, page bytes, pages per block, D, R, S, K and the erase-check flag. For 2568
    // the map offset is 1096 + 20 × 304 = 7176, the aux offset is 7232 and the D0 size is 7264.
    // 25616 adds 26 bytes, so its list starts at 7264.
    static const std::vector<GenericGeometry> table = {
        {1282, 2048, 128, 1000, 5, 144, 1, false},    {1284, 4096, 128, 2000, 19, 144, 4, false},
        {1924, 4096, 192, 2000, 13, 208, 3, false},   {2564, 4096, 256, 2000, 9, 304, 2, false},
        {1288, 8192, 128, 2000, 20, 144, 4, false},   {1928, 8192, 192, 1330, 20, 208, 4, false},
        {2568, 8192, 256, 1000, 20, 304, 4, false},   {3848, 8192, 384, 660, 15, 448, 3, false},
        {5128, 8192, 512, 500, 10, 656, 2, false},    {12816, 16384, 128, 2000, 20, 144, 4, false},
        {25616, 16384, 256, 1000, 20, 304, 4, true},  {51216, 16384, 512, 500, 10, 656, 2, false},
    };
    return table;
}

// A linear scan that returns a pointer into the static table, which stays valid for the whole run.
const GenericGeometry* FindGenericGeometry(uint32_t pageBytes, uint32_t pagesPerBlock) {
    for (const auto& g : GenericGeometries())
        if (g.pageBytes == pageBytes && g.pagesPerBlock == pagesPerBlock) return &g;
    return nullptr;
}

namespace {
void Fill(std::vector<uint8_t>& buf, uint32_t offset, uint32_t size, uint8_t value) {
    std::fill_n(buf.begin() + offset, size, value);
}
void PutSignature(std::vector<uint8_t>& buf, const char* sig) { std::memcpy(buf.data(), sig, 4); }
} // namespace

std::vector<uint8_t> GenericD0Template(const GenericGeometry& g) {
    std::vector<uint8_t> t(g.D0Size(), 0xFF);
    PutSignature(t, "QUOR");
    // These are bytes 72-207, between the 34-entry block list (4-71) and the queue at 208; the
    // list and the queue stay 0xFF.
    Fill(t, 72, 136, 0x00);   // two rows of 34 words
    Fill(t, 648, 440, 0x00);  // 220 words behind the queue
    // Byte 1089, the last-queue-index byte, keeps its 0xFF.
    t[1088] = 0x00;           // index of the first queue entry
    t[1092] = 0x01;
    if (g.eraseCheckList) Fill(t, kGenEraseCheckOffset, 2, 0x00); // count 0: no erase-check entries
    return t;
}

std::vector<uint8_t> GenericDxTemplate(const GenericGeometry& g) {
    std::vector<uint8_t> t(g.DxSize(), 0xFF);
    PutSignature(t, "ROUQ");
    return t;
}

std::vector<uint8_t> TlcD0Template(const TlcGeometry& g) {
    const uint32_t h = g.headBytes;
    std::vector<uint8_t> t(g.D0Size(), 0xFF);
    PutSignature(t, "QUOR");
    // Every later offset moves by the head bytes; with no head word this fill writes nothing.
    Fill(t, 4, h, g.headFill);
    Fill(t, h + 72, 136, 0x00);
    Fill(t, h + 1208, 1000, 0x00);
    Fill(t, h + 2208, 2, 0x00);   // SLC queue: index of the first entry
    Fill(t, h + 2412, 200, 0x00);
    t[h + 2612] = 0x00;           // MLC queue: index of the first entry
    t[h + 2616] = 0x01;
    Fill(t, h + 2764, 144, 0x00);
    return t;
}

std::vector<uint8_t> TlcDxTemplate(const TlcGeometry& g) {
    std::vector<uint8_t> t(g.DxSize(), 0xFF);
    PutSignature(t, "ROUQ");
    // The zeroed half sits behind the D map entries: D 500 leaves 0xFF at bytes 4-1003 and zeros
    // at 1004-2003.
    Fill(t, 4 + 2u * g.divisionSize, 2u * g.divisionSize, 0x00);
    return t;
}

} // namespace mgb
