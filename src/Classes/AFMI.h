// The flash part record (AFMI): 128 bytes per supported NAND part, read by byte position.
// Accessors and the derived geometry are pure functions over the record's bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t AFMI_RECORD_SIZE = 128;

// Byte positions of the named fields.
namespace AFMIPos {
constexpr size_t szPartName = 0;            // char[16], zero-padded, no terminator needed
constexpr size_t u8FlashID = 16;            // u8[8]
constexpr size_t u8FmcCnfg0 = 36;
constexpr size_t u8FmcFlags = 37;
constexpr size_t u8PageSizeCode = 38;
constexpr size_t u8BlockCountLog2 = 39;
constexpr size_t u8SysInfo40 = 40;
constexpr size_t u16FakeBlocks = 41;        // BE
constexpr size_t u8PagesPerBlockLog2 = 43;
constexpr size_t u8SysInfo44 = 44;
constexpr size_t u16FakePages = 45;         // BE
constexpr size_t u8BadBlockMarkMode = 49;
constexpr size_t u8SysInfo53 = 53;
constexpr size_t u8SysInfo54 = 54;
constexpr size_t u8ReadWaitCycle = 55;
constexpr size_t u8FmcCtrl1B1 = 56;
constexpr size_t u8FmcCtrl1B2 = 57;
constexpr size_t u8SafeBlockVariant = 58;
constexpr size_t u8FmcOption59 = 59;
constexpr size_t u8CellType = 60;
constexpr size_t u8ProcessNode = 61;
constexpr size_t u8TLCFlag = 62;
constexpr size_t u8Page12K = 66;
constexpr size_t u8PlaneType = 67;
constexpr size_t u8FmcCtrl0B2 = 68;
constexpr size_t u8FmcMode = 69;
constexpr size_t u8EccCtrl1 = 70;
constexpr size_t u8EccCtrl0 = 71;
constexpr size_t u8EccCtrl3 = 72;
constexpr size_t u8FmcCtrl0B3 = 74;
constexpr size_t u8CECount = 75;
constexpr size_t u8SysInfo76 = 76;
constexpr size_t u8SysInfo77 = 77;
constexpr size_t u8SysInfo78 = 78;
constexpr size_t u8TwoPlaneCopies = 79;
constexpr size_t u16TwoPlaneOption = 80;    // BE
constexpr size_t u8MGBParam = 88;
constexpr size_t u8FixedDiskAllowed = 95;
constexpr size_t u8SysInfo96 = 96;
constexpr size_t u8SysInfo97 = 97;
constexpr size_t u8FlashIndex = 98;
constexpr size_t u16MGBBlockFigure = 100;   // LE
constexpr size_t u16ProgramMethod = 102;    // LE
constexpr size_t u8SysInfo111 = 111;
constexpr size_t u8SysInfoTail = 112;       // u8[16]; byte 113 is the FAT alignment offset
} // namespace AFMIPos

// The derived geometry of the selected part, as the capacity computation receives it.
struct stFlashGeometry {
    char szPartName[16] = {};
    uint16_t u16PageKB = 0;          // 2, 4, 8 or 16
    uint16_t u16PagesPerBlock = 0;   // real pages per block
    uint8_t u8Planes = 0;            // 1, 2 or 4
    uint32_t u32Blocks = 0;          // real blocks per chip enable
    uint32_t u32FakeBlocks = 0;
};

// Accessors over one 128-byte record. A null record reads as all zero bytes.
namespace AFMI {
uint8_t Byte(const uint8_t* rec, size_t pos);
uint16_t BE16(const uint8_t* rec, size_t pos);
uint16_t LE16(const uint8_t* rec, size_t pos);

// The part name with every NUL byte left out (all 16 bytes may carry characters).
std::string PartName(const uint8_t* rec);

uint32_t PageKB(const uint8_t* rec);               // 2^(byte 38 + 1)
uint32_t PageBytes(const uint8_t* rec);            // PageKB x 1024
uint32_t PageSectors(const uint8_t* rec);          // PageKB x 2
uint32_t RealBlocks(const uint8_t* rec);           // 2^byte 39 - BE16(41), 0 when the fake count is larger
uint32_t FakeBlocks(const uint8_t* rec);           // BE16(41)
uint32_t RealPagesPerBlock(const uint8_t* rec);    // 2^byte 43 - BE16(45), 0 when the fake count is larger
// The block shift s of page addresses (page = block << s | page in block): byte 43, but 8 for blocks
// of 512 pages with fake pages (their 384 real pages are addressed as 256-page blocks).
uint8_t BlockPageShift(uint8_t pagesPerBlockLog2, uint16_t fakePages);
uint8_t BlockPageShift(const uint8_t* rec);
uint8_t PlaneShift(const uint8_t* rec);            // bits 3-5 of byte 67
uint32_t Planes(const uint8_t* rec);               // 2^PlaneShift
uint32_t ChipEnables(const uint8_t* rec);          // byte 75; 0 and 255 count as 1
uint8_t CellType(const uint8_t* rec);              // low nibble of byte 60
uint8_t BadBlockMarkMode(const uint8_t* rec);      // byte 49 with bit 7 cleared
bool IsFlag62(const uint8_t* rec);                 // byte 62 exactly 1 (TLC used three of four)
bool IsPage12K(const uint8_t* rec);                // byte 66 nonzero and page code 3

// The one-line accessors of the flow stages.
uint8_t SysInfo40(const uint8_t* rec);
uint8_t MGBParam(const uint8_t* rec);
uint8_t FlashIndex(const uint8_t* rec);
uint16_t MGBBlockFigure(const uint8_t* rec);       // LE word at 100, as stored (0 means 180 to its readers)
void SetMGBBlockFigure(uint8_t* rec, uint16_t value);

stFlashGeometry MakeFlashGeometry(const uint8_t* rec);
} // namespace AFMI
