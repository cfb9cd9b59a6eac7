// The flash part record: accessors, derived geometry, the command header and the FMC block.
#include "UFDTestSupport.h"

#include "Classes/AFMI.h"

#include <gtest/gtest.h>

using namespace ufdtest;

// Checks the flash part record readers against hand-built 128-byte records from MakeAFMI. It also
// checks the UFDCommand geometry header built from the same record, and the 512-byte FMC block
// from BuildFMCBlock, including the copy SetFMC sends. Each test writes raw record bytes, then
// compares accessor results or whole byte images with expected values, so these tables pin byte
// offsets and field widths. The first record traces as follows: 2^12 blocks less 96 fake leave
// 4000; 2^8 pages less the two fake pages at bytes 45-46 leave 254; page code 2 gives 8 KiB, which
// is 8192 bytes or 16 sectors of 512.
TEST(AFMI, DerivedGeometryRules) {
    auto a = MakeAFMI(2, 12, 96, 8);
    a[45] = 0, a[46] = 2;    // two fake pages
    a[67] = 0x10;            // plane shift 2
    a[75] = 4;
    const char name[16] = {'H', 'Y', '2', '7', 'U', 'C', '\0', '8', 'A', '2', 'M', '5', 'R', 'B', 'X', 'Z'};
    std::memcpy(a.data(), name, 16);
    EXPECT_EQ(AFMI::PartName(a.data()), "HY27UC8A2M5RBXZ") << "NUL bytes are left out, all 16 bytes count";
    EXPECT_EQ(AFMI::PageKB(a.data()), 8u);
    EXPECT_EQ(AFMI::PageBytes(a.data()), 8192u);
    EXPECT_EQ(AFMI::PageSectors(a.data()), 16u);
    EXPECT_EQ(AFMI::RealBlocks(a.data()), 4000u);
    EXPECT_EQ(AFMI::RealPagesPerBlock(a.data()), 254u);
    EXPECT_EQ(AFMI::Planes(a.data()), 4u);
    EXPECT_EQ(AFMI::ChipEnables(a.data()), 4u);

    // MakeFlashGeometry copies the 16 name bytes as they are, NULs included, while u32FakeBlocks
    // keeps the raw 96 rather than a derived count.
    const stFlashGeometry g = AFMI::MakeFlashGeometry(a.data());
    EXPECT_EQ(0, std::memcmp(g.szPartName, name, 16));
    EXPECT_EQ(g.u16PageKB, 8);
    EXPECT_EQ(g.u16PagesPerBlock, 254);
    EXPECT_EQ(g.u8Planes, 4);
    EXPECT_EQ(g.u32Blocks, 4000u);
    EXPECT_EQ(g.u32FakeBlocks, 96u);
}

TEST(AFMI, EdgeValues) {
    auto a = MakeAFMI(3, 10, 1024, 9);
    // Chip-enable bytes of 0 and of 255 both read as one chip enable.
    for (uint8_t ce : {0, 255}) {
        a[75] = ce;
        EXPECT_EQ(AFMI::ChipEnables(a.data()), 1u);
    }
    // No real blocks: zero in the geometry, 180 in the command header.
    EXPECT_EQ(AFMI::RealBlocks(a.data()), 0u);
    EXPECT_EQ(UFDCommand(a.data()).u16Blocks, 180);
    // Bytes 41-42 hold the fake-block count big-endian, so this makes it 0x0500 = 1280 against
    // 1024 blocks; the real count stays 0 rather than wrapping.
    a[41] = 0x05;   // more fake blocks than blocks
    EXPECT_EQ(AFMI::RealBlocks(a.data()), 0u);

    a[60] = 0x13;
    EXPECT_EQ(AFMI::CellType(a.data()), 3);
    a[62] = 1;
    EXPECT_TRUE(AFMI::IsFlag62(a.data()));
    // Only the value 1 reads as set; 3 also has bit 0 set but reads false.
    a[62] = 3;
    EXPECT_FALSE(AFMI::IsFlag62(a.data()));
    a[66] = 1;
    EXPECT_TRUE(AFMI::IsPage12K(a.data()));
    // Page code 2 instead of 3 turns the 12K reading off while byte 66 stays 1.
    a[38] = 2;
    EXPECT_FALSE(AFMI::IsPage12K(a.data()));
    a[49] = 0x85;
    EXPECT_EQ(AFMI::BadBlockMarkMode(a.data()), 5);

    // The figure is stored little-endian at bytes 100-101, the opposite order from the fake-block
    // count.
    AFMI::SetMGBBlockFigure(a.data(), 0x1234);
    EXPECT_EQ(a[100], 0x34);
    EXPECT_EQ(a[101], 0x12);
    EXPECT_EQ(AFMI::MGBBlockFigure(a.data()), 0x1234);
    // Page code 0 gives 2 KiB; with the header cases below, code n gives 2 << n KiB (0→2, 3→16,
    // 5→64, 7→256).
    EXPECT_EQ(AFMI::PageKB(nullptr), 2u) << "a missing record reads as zero bytes";
}

TEST(UFDCommandHeader, WidthsOfTheGeometryHeader) {
    struct Case {
        uint8_t pageCode, blockLog2;
        uint16_t fake;
        uint8_t ppbLog2;
        uint8_t kib;
        uint16_t pageSize, blocks, ppb;
    };
    // Page code 3 gives 16 KiB = 16384 bytes and 2^12 - 96 = 4000 blocks. Code 5 gives 65536
    // bytes, which wraps to 0 in u16PageSize. Code 7 gives 256 KiB, which wraps to 0 in u8PageKB.
    // 2^16 blocks read as 180, the same value the header shows for zero real blocks.
    const Case cases[] = {
        {0, 11, 0, 6, 2, 2048, 2048, 64},
        {3, 12, 96, 8, 16, 16384, 4000, 256},
        {5, 10, 0, 9, 64, 0, 1024, 512},       // 64 KiB does not fit 16 bits
        {7, 16, 0, 7, 0, 0, 180, 128},         // 2^8 KiB does not fit 8 bits; 2^16 blocks wrap to 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.pageCode));
        const auto a = MakeAFMI(c.pageCode, c.blockLog2, c.fake, c.ppbLog2);
        UFDCommand cmd(a.data());
        EXPECT_EQ(cmd.u8PageKB, c.kib);
        EXPECT_EQ(cmd.u16PageSize, c.pageSize);
        EXPECT_EQ(cmd.u16Blocks, c.blocks);
        EXPECT_EQ(cmd.u16PagesPerBlock, c.ppb);
    }
}

namespace {
// Nonzero bytes across 36-81 feed the record-driven fields that the mode table below compares.
std::array<uint8_t, 128> RichRecord() {
    std::array<uint8_t, 128> a{};
    a[36] = 0x05, a[37] = 0x09, a[38] = 0x02, a[43] = 0x08, a[55] = 0x11, a[56] = 0x22, a[59] = 0x06;
    a[60] = 0x12, a[61] = 2, a[67] = 0x08, a[68] = 0x80, a[69] = 0x0B, a[70] = 0x01, a[71] = 0x43;
    a[72] = 0x90, a[74] = 0x20, a[77] = 0x04, a[80] = 0x00, a[81] = 0x01;
    return a;
}
// Only the first 32 bytes differ between modes; the other 480 are checked for zero separately.
std::vector<uint8_t> Head(const tstFMCBlock& b) {
    const auto* p = reinterpret_cast<const uint8_t*>(&b);
    return std::vector<uint8_t>(p, p + 32);
}
} // namespace

TEST(FMCBlock, CompositionOfEveryMode) {
    const auto a = RichRecord();
    // Bytes 0-31 by mode; every mode shares the record-driven bytes 0, 6, 17, 19, 28-31.
    const std::vector<uint8_t> normal = {0xED, 0x10, 0x32, 0x54, 0x76, 0x81, 0x40, 0x21, 0x11, 0x22, 0x00, 0x80, 0x00, 0x02, 0x43, 0x11,
                                         0x90, 0x45, 0x00, 0x48, 0x34, 0x28, 0x00, 0x00, 0x00, 0x08, 0x20, 0x35, 0x00, 0x01, 0x02, 0x01};
    // The other modes start from normal with bytes 5, 7-9 and 14-16 changed. Safe also sets byte
    // 20, DisEcc clears 7 and sets 15 and 23, and Common and SafeInfo equal this base.
    auto base = normal;
    base[5] = 0x80, base[7] = 0x01, base[8] = 0x66, base[9] = 0x66, base[14] = 0x06, base[15] = 0x00, base[16] = 0x80;
    auto safe = base;
    safe[20] = 0x14;
    auto common = base;
    auto disecc = base;
    disecc[7] = 0x00, disecc[15] = 0x02, disecc[23] = 0xFF;
    const std::pair<uint8_t, std::vector<uint8_t>> modes[] = {
        {FMC_NORMAL, normal}, {FMC_SAFE, safe}, {FMC_COMMON, common}, {FMC_SAFEINFO, common}, {FMC_DISECC_AND_CONV, disecc}};
    for (const auto& [mode, want] : modes) {
        SCOPED_TRACE(int(mode));
        tstFMCBlock b;
        BuildFMCBlock(a.data(), mode, 2, 1, b);
        EXPECT_EQ(Head(b), want);
        // Bytes 32-511 stay zero in every mode tested, making up the 512-byte block.
        EXPECT_TRUE(std::all_of(b.u8Zero, b.u8Zero + 480, [](uint8_t v) { return v == 0; }));
    }
    tstFMCBlock one;
    BuildFMCBlock(a.data(), FMC_NORMAL, 1, 0, one);
    // One plane clears bit 6 of byte 0, so 0xED becomes 0xAD; four planes keep it set.
    EXPECT_EQ(one.u8ModeSw, 0xAD) << "plane bit only for plane modes 2 and 4";
    // Byte 31 carries the last BuildFMCBlock argument, here 0 against the 1 used above.
    EXPECT_EQ(one.u8Byte28_31[3], 0);
    BuildFMCBlock(a.data(), FMC_NORMAL, 4, 0, one);
    EXPECT_EQ(one.u8ModeSw, 0xED);

    auto plain = RichRecord();
    // Cell type 0, plane byte 0x10 (four planes, as in the geometry test) and byte 37 cleared.
    plain[60] = 0x00, plain[67] = 0x10, plain[37] = 0x00;
    BuildFMCBlock(plain.data(), FMC_SAFE, 1, 0, one);
    EXPECT_EQ(one.u8CnfgFm0Byte3, 0x04) << "cell type 0: only byte 77";
    for (uint8_t mode : {FMC_COMMON, FMC_SAFEINFO}) {
        BuildFMCBlock(plain.data(), mode, 1, 0, one);
        EXPECT_EQ(one.u8CnfgFm0Byte3, 0x24) << "Common and SafeInfo set bit 5 themselves";
    }
    // Checked on the SafeInfo build left in `one` by the loop.
    EXPECT_EQ(one.u8CnfgFm0Byte2, 0x88) << "four planes";
}

TEST(FMCBlock, SetFMCSendsTheBlockWithThisPortsSearchFlag) {
    Station st;
    const auto a = RichRecord();
    UFDFunction f(st.env);
    // The flag set here is what SetFMC writes into byte 31, so the expected block is built with 1.
    f.SetSysBlkSearchFlag(1);
    ASSERT_TRUE(f.SetFMC(a.data(), FMC_COMMON, 3, st.hVolume, -1, -1));
    tstFMCBlock want;
    BuildFMCBlock(a.data(), FMC_COMMON, 3, 1, want);
    const auto* p = reinterpret_cast<const uint8_t*>(&want);
    // SetFMC sends the whole 512-byte block as the data-out of its first request.
    EXPECT_EQ(st.calls()[0].dataOut, std::vector<uint8_t>(p, p + 512));
    EXPECT_EQ(st.calls()[0].dataOut[31], 1);
    // Byte 8 is 0x66 as in each non-normal mode, against 0x11 in normal.
    EXPECT_EQ(st.calls()[0].dataOut[8], 0x66);
}
