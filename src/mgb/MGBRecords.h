// Byte layouts of the MGB records: the D0 and Dx records of the generic geometries and of the TLC
// families, their sizes and offsets, and the templates every build starts from.
#pragma once

#include <cstdint>
#include <vector>

namespace mgb {

// Generic record offsets that do not depend on the geometry.
inline constexpr uint32_t kGenMbaOffset = 4;        // `u16Mba`, 34 entries
inline constexpr uint32_t kGenQueOffset = 208;      // `u16Que`, 220 entries
inline constexpr uint32_t kGenQueEntries = 220;
inline constexpr uint32_t kGenQueLastIndex = 1089;  // byte: index of the last queue entry
inline constexpr uint32_t kGenPBlkSetOffset = 1096;
inline constexpr uint32_t kGenD0MapEntries = 24;    // D0's own block-map entries
inline constexpr uint32_t kGenEraseCheckOffset = 7264;

// One generic geometry: pages per block and page size in KiB name it (2568 = 256 pages of 8 KiB).
struct GenericGeometry {
    uint16_t name;
    uint16_t pageBytes;
    uint16_t pagesPerBlock;
    uint16_t divisionSize;  // D: block-map entries of one Dx record
    uint16_t pblkSetCount;  // R: PBlk set records in D0, also the default PBlk set count
    uint16_t pblkSetSize;   // S
    uint16_t auxCount;      // K: auxiliary records
    bool eraseCheckList;    // 25616: 26-byte erase-check list behind the auxiliary records

    uint32_t MapOffset() const { return kGenPBlkSetOffset + uint32_t(pblkSetCount) * pblkSetSize; }
    uint32_t AuxOffset() const { return MapOffset() + 56; }
    uint32_t D0Size() const { return AuxOffset() + 8u * auxCount + (eraseCheckList ? 26u : 0u); }
    uint32_t DxSize() const { return 4u + 2u * divisionSize; }
    uint16_t MinEQAddend() const { return static_cast<uint16_t>(auxCount + 2); }
};

// The twelve generic geometries, in the order 1282 … 51216.
const std::vector<GenericGeometry>& GenericGeometries();
// The geometry of a page size and pages-per-block pair, or null.
const GenericGeometry* FindGenericGeometry(uint32_t pageBytes, uint32_t pagesPerBlock);

std::vector<uint8_t> GenericD0Template(const GenericGeometry& g);
std::vector<uint8_t> GenericDxTemplate(const GenericGeometry& g);

// TLC records. D0 offsets are given for the records without a head word; the ED3M and Hynix TLC
// records carry a 32-bit head word at 4 and every later field 4 bytes further on.
inline constexpr uint32_t kTlcMbaOffset = 4;
inline constexpr uint32_t kTlcSlcQueOffset = 208;     // `SlcEmpty.u16Que`, 500 entries
inline constexpr uint32_t kTlcSlcQueEntries = 500;
inline constexpr uint32_t kTlcSlcLastIndex = 2210;    // big-endian 16-bit
inline constexpr uint32_t kTlcMlcQueOffset = 2212;    // `MlcEmpty.u16Que`, 100 entries
inline constexpr uint32_t kTlcMlcQueEntries = 100;
inline constexpr uint32_t kTlcMlcLastIndex = 2613;    // byte
inline constexpr uint32_t kTlcBlkMapOffset = 2620;    // `u16BlkMap`, 24 rows of 3
inline constexpr uint32_t kTlcBlkMapRows = 24;
inline constexpr uint32_t kTlcPBlkSetOffset = 2916;

// One TLC geometry of one family.
struct TlcGeometry {
    uint16_t name;          // 1928, 2568 or 38416
    uint16_t divisionSize;  // S: MLC entries of one Dx record
    uint8_t headBytes;      // 0, or 4 for the records with a head word
    uint8_t headFill;       // 0x00 or 0xFF
    uint16_t pblkSetCount;  // K
    uint16_t pblkSetSize;   // R
    uint16_t auxCount;      // E
    uint16_t slcAddend;     // SLC queue requirement = (3 × PBlk set count + addend) × CE count

    uint32_t D0Size() const { return kTlcPBlkSetOffset + headBytes + uint32_t(pblkSetCount) * pblkSetSize + 8u * auxCount + 240u; }
    uint32_t DxSize() const { return 4u + 4u * divisionSize; }
};

std::vector<uint8_t> TlcD0Template(const TlcGeometry& g);
std::vector<uint8_t> TlcDxTemplate(const TlcGeometry& g);

} // namespace mgb
