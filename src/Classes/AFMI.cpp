/*
 * Decodes a 128-byte flash part record by byte position, turning log2 codes and raw counts into
 * page sizes, block and page counts, and plane and chip-enable counts. Every accessor reads
 * through Byte, which gives 0 for a null record or a position past the record. Derived sizes are
 * computed in 64 bits and clamped to 32 bits. MakeFlashGeometry gathers them into one
 * stFlashGeometry, and SetMGBBlockFigure is the one writer.
 */
#include "AFMI.h"

namespace AFMI {
namespace {
// An exponent of 63 or more gives 0 instead of shifting, so an out-of-range log2 byte yields a
// zero count downstream.
uint64_t Pow2(uint32_t e) { return e < 63 ? (uint64_t{1} << e) : 0; }
uint32_t Clamp32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }
} // namespace

uint8_t Byte(const uint8_t* rec, size_t pos) {
    return (rec && pos < AFMI_RECORD_SIZE) ? rec[pos] : 0;
}
uint16_t BE16(const uint8_t* rec, size_t pos) {
    return static_cast<uint16_t>((Byte(rec, pos) << 8) | Byte(rec, pos + 1));
}
uint16_t LE16(const uint8_t* rec, size_t pos) {
    return static_cast<uint16_t>(Byte(rec, pos) | (Byte(rec, pos + 1) << 8));
}

std::string PartName(const uint8_t* rec) {
    std::string name;
    for (size_t i = 0; i < 16; ++i)
        if (char c = static_cast<char>(Byte(rec, AFMIPos::szPartName + i))) name.push_back(c);
    return name;
}

// Example: code 2 gives 2^3 = 8 KB. A code of 62 or more makes Pow2 return 0, so the page size
// reads as 0.
uint32_t PageKB(const uint8_t* rec) { return Clamp32(Pow2(Byte(rec, AFMIPos::u8PageSizeCode) + 1u)); }
uint32_t PageBytes(const uint8_t* rec) { return Clamp32(uint64_t{PageKB(rec)} * 1024); }
uint32_t PageSectors(const uint8_t* rec) { return Clamp32(uint64_t{PageKB(rec)} * 2); }

uint32_t FakeBlocks(const uint8_t* rec) { return BE16(rec, AFMIPos::u16FakeBlocks); }
// Example: byte 39 = 12 and a fake count of 96 give 4096 - 96 = 4000 blocks. A fake count at or
// above the total gives 0 instead of wrapping.
uint32_t RealBlocks(const uint8_t* rec) {
    const uint64_t all = Pow2(Byte(rec, AFMIPos::u8BlockCountLog2));
    const uint64_t fake = FakeBlocks(rec);
    return all > fake ? Clamp32(all - fake) : 0;
}
uint32_t RealPagesPerBlock(const uint8_t* rec) {
    const uint64_t all = Pow2(Byte(rec, AFMIPos::u8PagesPerBlockLog2));
    const uint64_t fake = BE16(rec, AFMIPos::u16FakePages);
    return all > fake ? Clamp32(all - fake) : 0;
}
// Only a 512-page block (log2 9) with a nonzero fake-page count changes the shift; every other
// value passes through.
uint8_t BlockPageShift(uint8_t pagesPerBlockLog2, uint16_t fakePages) {
    return pagesPerBlockLog2 == 9 && fakePages != 0 ? 8 : pagesPerBlockLog2;
}
uint8_t BlockPageShift(const uint8_t* rec) {
    return BlockPageShift(Byte(rec, AFMIPos::u8PagesPerBlockLog2), BE16(rec, AFMIPos::u16FakePages));
}
uint8_t PlaneShift(const uint8_t* rec) { return (Byte(rec, AFMIPos::u8PlaneType) >> 3) & 0x07; }
// PlaneShift is at most 7, so the result is at most 128 and fits the u8Planes field.
uint32_t Planes(const uint8_t* rec) { return 1u << PlaneShift(rec); }
uint32_t ChipEnables(const uint8_t* rec) {
    const uint8_t n = Byte(rec, AFMIPos::u8CECount);
    return (n == 0 || n == 255) ? 1 : n;
}
uint8_t CellType(const uint8_t* rec) { return Byte(rec, AFMIPos::u8CellType) & 0x0F; }
uint8_t BadBlockMarkMode(const uint8_t* rec) { return Byte(rec, AFMIPos::u8BadBlockMarkMode) & 0x7F; }
bool IsFlag62(const uint8_t* rec) { return Byte(rec, AFMIPos::u8TLCFlag) == 1; }
bool IsPage12K(const uint8_t* rec) {
    // Both conditions must hold; a nonzero byte 66 with any other page code reads as false.
    return Byte(rec, AFMIPos::u8Page12K) != 0 && Byte(rec, AFMIPos::u8PageSizeCode) == 3;
}

uint8_t SysInfo40(const uint8_t* rec) { return Byte(rec, AFMIPos::u8SysInfo40); }
uint8_t MGBParam(const uint8_t* rec) { return Byte(rec, AFMIPos::u8MGBParam); }
uint8_t FlashIndex(const uint8_t* rec) { return Byte(rec, AFMIPos::u8FlashIndex); }
uint16_t MGBBlockFigure(const uint8_t* rec) { return LE16(rec, AFMIPos::u16MGBBlockFigure); }
// Stores the low byte first, so MGBBlockFigure reads the same value back.
void SetMGBBlockFigure(uint8_t* rec, uint16_t value) {
    if (!rec) return;
    rec[AFMIPos::u16MGBBlockFigure] = static_cast<uint8_t>(value & 0xFF);
    rec[AFMIPos::u16MGBBlockFigure + 1] = static_cast<uint8_t>(value >> 8);
}

stFlashGeometry MakeFlashGeometry(const uint8_t* rec) {
    stFlashGeometry g;
    // Copies all 16 bytes raw, NULs included, unlike PartName, which drops them.
    for (size_t i = 0; i < 16; ++i) g.szPartName[i] = static_cast<char>(Byte(rec, AFMIPos::szPartName + i));
    g.u16PageKB = static_cast<uint16_t>(PageKB(rec));
    g.u16PagesPerBlock = static_cast<uint16_t>(RealPagesPerBlock(rec));
    g.u8Planes = static_cast<uint8_t>(Planes(rec));
    g.u32Blocks = RealBlocks(rec);
    g.u32FakeBlocks = FakeBlocks(rec);
    return g;
}

} // namespace AFMI
