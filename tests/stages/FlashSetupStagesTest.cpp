/*
 * Checks stages 12, 14 and 15 of the flow against a simulated drive that StageRig builds from key
 * text. Each test runs the bring-up stages and asserts they return -1, then runs the stage under
 * test. Run gives -1 when every stage passes; in the failing cases here it gives the failing
 * stage's number, and strErrorInfo starts with its error code. Some tests rewrite pAFMI bytes or
 * flow fields between the two runs to steer the next stage. Results are read back from
 * gstProcData, the card info bytes, the log text and the drive.
 */
#include "StageRig.h"

#include "platform/sim/SampleCodeBank.h"

#include <cstdio>
#include <cstring>
#include <fstream>

using stagetest::StageRig;

namespace {

namespace fs = std::filesystem;

// Stage numbers that must all pass before any stage under test; every test runs them first on a
// fresh rig.
const std::vector<int> kBringUp = {0, 3, 4, 6, 7, 9, 10};

// Formats each byte as two uppercase hex digits and a space, e.g. {0x9A, 0xD7} gives "9A D7 "; the
// four-char buffer holds two digits, the space and the terminator.
std::string IdText(const std::array<uint8_t, 8>& id)
{
    std::string text;
    char byte[4];
    for (uint8_t b : id) {
        std::snprintf(byte, sizeof byte, "%02X ", unsigned{b});
        text += byte;
    }
    return text;
}

// ID of the first sample part; a slot that answers with it counts as populated.
const std::array<uint8_t, 8> kPartID = gw::sim::SampleFlashParts()[0].flashId;

// A drive of one chip enable whose slots in `populated` answer with the part's ID, the others with 0xFF.
std::string SlotKeys(const std::vector<int>& populated)
{
    std::string keys = "ChipEnables=1\n";
    for (int slot = 0; slot < 8; ++slot) {
        const bool on = std::find(populated.begin(), populated.end(), slot) != populated.end();
        // Slot 0 always gets a key, 0xFF bytes when it is not populated; other empty slots get
        // none. For example, {0, 2} writes keys for slots 0 and 2 only, and {} writes just slot 0
        // with 0xFF.
        if (on || slot == 0)
            keys += "FlashIDSlot" + std::to_string(slot) + "=" + (on ? IdText(kPartID) : IdText({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})) + "\n";
    }
    return keys;
}

// One table row: the test name suffix, the slots that answer with the part ID, and the CE map
// expected after stage 12.
struct SlotRow {
    const char* name;
    std::vector<int> populated;
    std::array<uint8_t, 4> map;
};

class SlotTable : public ::testing::TestWithParam<SlotRow> {};

TEST_P(SlotTable, PacksThePopulatedChipEnables)
{
    const SlotRow& row = GetParam();
    StageRig rig(SlotKeys(row.populated));
    ASSERT_EQ(rig.Run(kBringUp), -1) << rig.flow->strErrorInfo;
    EXPECT_EQ(rig.Run({12}), -1) << rig.flow->strErrorInfo;
    const auto& p = rig.flow->gstProcData;
    // The expected maps show the packing: populated slots go two to a byte, the first in the low
    // nibble. {0, 2} gives 0x20, all eight give 0x10 0x32 0x54 0x76, and {3} alone gives 0x03.
    EXPECT_EQ(std::vector<uint8_t>(p.u8CEMap, p.u8CEMap + 4), std::vector<uint8_t>(row.map.begin(), row.map.end()));
    EXPECT_EQ(p.FlashChipCount, row.populated.size());
    // Only six ID bytes are kept, so byte 6 is zero even though the part's ID has eight.
    EXPECT_EQ(0, std::memcmp(p.u8FlashID, kPartID.data(), 6));
    EXPECT_EQ(p.u8FlashID[6], 0);
    const uint8_t* card = p.stCardInfo.u8Data;
    // Card info holds the chip count at byte 106, the part name string from byte 131 and the ID
    // from byte 147.
    EXPECT_EQ(card[106], row.populated.size());
    EXPECT_STREQ(reinterpret_cast<const char*>(card + 131), "SIM-M8K-1CE");
    EXPECT_EQ(0, std::memcmp(card + 147, kPartID.data(), 6));
    EXPECT_EQ(card[153], 0);   // the flow keeps six ID bytes
}

INSTANTIATE_TEST_SUITE_P(Slots, SlotTable,
                         ::testing::Values(SlotRow{"Slots0And2", {0, 2}, {0x20, 0x00, 0x00, 0x00}},
                                           SlotRow{"AllEight", {0, 1, 2, 3, 4, 5, 6, 7}, {0x10, 0x32, 0x54, 0x76}},
                                           SlotRow{"Slot3Alone", {3}, {0x03, 0x00, 0x00, 0x00}}),
                         [](const auto& info) { return std::string(info.param.name); });

// With no slot matching, stage 12 fails with E11. Its message ends with slot 0's first six bytes
// in lowercase hex, which is why SlotKeys always writes slot 0. The count and map stay zero.
TEST(OpenShort, NoMatchingSlotFailsWithSlotZerosBytes)
{
    StageRig rig(SlotKeys({}));
    ASSERT_EQ(rig.Run(kBringUp), -1);
    EXPECT_EQ(rig.Run({12}), 12);
    EXPECT_EQ(rig.flow->strErrorInfo.substr(0, 4), "E11 ");
    EXPECT_EQ(rig.flow->strErrorInfo.substr(rig.flow->strErrorInfo.size() - 27), "First ID ff ff ff ff ff ff ");
    const auto& p = rig.flow->gstProcData;
    EXPECT_EQ(p.FlashChipCount, 0);
    EXPECT_EQ(std::vector<uint8_t>(p.u8CEMap, p.u8CEMap + 4), std::vector<uint8_t>(4, 0));
}

TEST(OpenShort, PartWhoseIDIsSixZeroBytesFailsWhenNoSlotMatches)
{
    StageRig rig("");
    ASSERT_EQ(rig.Run(kBringUp), -1);
    // Zeroes six pAFMI bytes from offset 16 after bring-up; stage 12 then fails with E11 rather
    // than treating zero bytes as a match.
    std::memset(rig.flow->pAFMI + 16, 0, 6);
    EXPECT_EQ(rig.Run({12}), 12);
    EXPECT_EQ(rig.flow->strErrorInfo.substr(0, 3), "E11");
}

TEST(OpenShort, CardFlashIDStopsBeforeAZeroByte)
{
    auto parts = gw::sim::SampleFlashParts();
    parts[0].flashId = {0x9A, 0xD7, 0x00, 0x32, 0x76, 0x56, 0x01, 0x00};
    StageRig rig("", "SIM-M8K-1CE", parts);
    ASSERT_EQ(rig.Run(kBringUp), -1);
    EXPECT_EQ(rig.Run({12}), -1) << rig.flow->strErrorInfo;
    const uint8_t* card = rig.flow->gstProcData.stCardInfo.u8Data + 147;
    // The ID has a zero at byte 2 and nonzero bytes after it, yet the card keeps only 9A D7 and
    // zeros, so copying stops at the first zero byte.
    EXPECT_EQ(std::vector<uint8_t>(card, card + 8), (std::vector<uint8_t>{0x9A, 0xD7, 0, 0, 0, 0, 0, 0}));
}

// The part of 8 KB pages, 2^12 blocks of 2^8 pages and no fake sizes, on two chip enables.
StageRig& ToSetting(StageRig& rig)
{
    // Uses EXPECT rather than ASSERT, so a failed bring-up is reported but the caller goes on. The
    // rig is returned only for chaining.
    EXPECT_EQ(rig.Run(kBringUp), -1);
    EXPECT_EQ(rig.Run({12}), -1) << rig.flow->strErrorInfo;
    return rig;
}
std::vector<gw::sim::FlashPartSpec> PlainParts()
{
    // Clearing fakeBlocks makes the real device size equal the device size, 4096 blocks in the
    // log.
    auto parts = gw::sim::SampleFlashParts();
    parts[0].fakeBlocks = 0;
    return parts;
}

TEST(SettingProcessData, GeometryOfTwoChips)
{
    StageRig rig("ChipEnables=2", "SIM-M8K-1CE", PlainParts());
    ToSetting(rig);
    EXPECT_EQ(rig.Run({14}), -1) << rig.flow->strErrorInfo;
    const auto& p = rig.flow->gstProcData;
    // 4096 blocks per chip on two chips gives 8192. A block of 256 pages of 8 KB is 2 MB, which is
    // 4096 sectors of 512 bytes.
    EXPECT_EQ(p.u32TotalBlocks, 8192u);
    EXPECT_EQ(p.u32LogicalBlkSize, 4096u);
    EXPECT_EQ(p.PlaneType, 0);
    const std::string log = rig.Log();
    for (const char* line : {"Page Size (KB)           :8\n", "Device Size (Block)      :4096\n",
                             "Block Size (Page)        :256\n", "Real Device Size (Block) :4096\n",
                             "Total Block (All Chip)   :8192\n", "Logic Block Size (Sector):4096\n",
                             "Plane Type :Setup to single plane\n", "gFile : Len:0xf0\n", "\nAFMI : Len:0x80\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    // Card info from byte 200 holds a copy of all 128 AFMI bytes, the 0x80 length the log reports.
    EXPECT_EQ(0, std::memcmp(p.stCardInfo.u8Data + 200, rig.flow->pAFMI, 128));
}

TEST(SettingProcessData, PlaneCodeThreeIsSinglePlaneWithoutALine)
{
    StageRig rig("ChipEnables=2", "SIM-M8K-1CE", PlainParts());
    ToSetting(rig);
    // 3 << 3 puts code 3 in bits 3 and up of byte 67. The stage then sets PlaneType 0 and writes
    // no "Plane Type" line.
    rig.flow->pAFMI[67] = 3 << 3;
    EXPECT_EQ(rig.Run({14}), -1);
    const auto& p = rig.flow->gstProcData;
    EXPECT_EQ(p.PlaneType, 0);
    EXPECT_EQ(rig.Log().find("Plane Type"), std::string::npos);
    // AFMI byte 43 is copied into CnfgFm0Byte2 of both FMC blocks.
    EXPECT_EQ(p.stNormalFMC.u8CnfgFm0Byte2, rig.flow->pAFMI[43]);
    EXPECT_EQ(p.stSafeFMC.u8CnfgFm0Byte2, rig.flow->pAFMI[43]);
}

TEST(SettingProcessData, CellTypeThreeCountsForTheSafeBlockOnly)
{
    StageRig rig("ChipEnables=2", "SIM-M8K-1CE", PlainParts());
    ToSetting(rig);
    // Cell type byte 60 set to 3, with byte 37 at 0x08, sets ModeSw bit 0 and CnfgFm0Byte3 0x30 in
    // the safe block only. No bad-column line is logged and the count byte stays 0.
    rig.flow->pAFMI[60] = 3;
    rig.flow->pAFMI[37] = 0x08;
    EXPECT_EQ(rig.Run({14, 15}), -1);
    const auto& p = rig.flow->gstProcData;
    EXPECT_EQ(p.stSafeFMC.u8ModeSw & 1, 1);
    EXPECT_EQ(p.stNormalFMC.u8ModeSw & 1, 0);
    EXPECT_EQ(p.stSafeFMC.u8CnfgFm0Byte3, 0x30);
    EXPECT_EQ(p.stNormalFMC.u8CnfgFm0Byte3, 0x00);
    EXPECT_EQ(rig.Log().find("Enable Bad Column Option"), std::string::npos);
    EXPECT_EQ(rig.Drive().FMCCountByte(), 0);
}

// A test name suffix and bytes to copy into pAFMI at `position` after stage 12, before stage 14
// reads the geometry.
struct GeometryFault {
    const char* name;
    size_t position;
    std::vector<uint8_t> bytes;
};

class GeometryFaults : public ::testing::TestWithParam<GeometryFault> {};

TEST_P(GeometryFaults, FailWithE20AfterTheirLog)
{
    StageRig rig("ChipEnables=2", "SIM-M8K-1CE", PlainParts());
    ToSetting(rig);
    std::copy(GetParam().bytes.begin(), GetParam().bytes.end(), rig.flow->pAFMI + GetParam().position);
    EXPECT_EQ(rig.Run({14}), 14);
    EXPECT_EQ(rig.flow->strErrorInfo.substr(0, 3), "E20");
    // The AFMI dump is still logged before stage 14 gives up with E20.
    EXPECT_NE(rig.Log().find("AFMI : Len:"), std::string::npos);
}

// Read high byte first, {0x10, 0x00} at byte 41 is 4096, the chip's whole block count, and {0x01,
// 0x00} at byte 45 is 256, a whole block's pages. Byte 39 set to 15 also fails.
INSTANTIATE_TEST_SUITE_P(Geometry, GeometryFaults,
                         ::testing::Values(GeometryFault{"FakeDeviceSizeIsWholeChip", 41, {0x10, 0x00}},
                                           GeometryFault{"FakeBlockSizeIsWholeBlock", 45, {0x01, 0x00}},
                                           GeometryFault{"SixtyFiveThousandBlocks", 39, {15}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SettingProcessData, OutputDataWritesBothBlocksIntoThePortsFolder)
{
    // Both flag values run on fresh rigs. The files must appear in Port01 only when u8OutputData
    // is 1, and never in the rig's own folder.
    for (const bool output : {true, false}) {
        StageRig rig("ChipEnables=2", "SIM-M8K-1CE", PlainParts());
        ToSetting(rig);
        rig.flow->u8OutputData = output ? 1 : 0;
        EXPECT_EQ(rig.Run({14}), -1);
        const fs::path folder = rig.dir / "Port01";
        const auto& p = rig.flow->gstProcData;
        for (const auto& [name, block] : {std::pair{"SafeFMC.bin", &p.stSafeFMC}, std::pair{"NormalFMC.bin", &p.stNormalFMC}}) {
            ASSERT_EQ(fs::exists(folder / name), output) << name;
            if (!output) continue;
            std::ifstream in(folder / name, std::ios::binary);
            const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
            ASSERT_EQ(bytes.size(), 512u);
            // Each file holds exactly the 512 bytes of its FMC struct as it sits in memory.
            EXPECT_EQ(0, std::memcmp(bytes.data(), block, 512)) << name;
        }
        EXPECT_FALSE(fs::exists(rig.dir / "SafeFMC.bin"));
    }
}

// Normal: byte 55 0x11, 56 0x22, 71 0x46, 36 2, 43 8; Safe: the packed map of CEs 0 and 1.
const char* const kGolden =
    "Show FMC Setting :\n"
    "Var                Normal  Safe\n"
    "u8ModeSw                0     0\n"
    "u8MapFm0Byte0        0x10  0x10\n"
    "u8MapFm0Byte1        0x32     0\n"
    "u8MapFm0Byte2        0x54     0\n"
    "u8MapFm0Byte3        0x76     0\n"
    "u8CtrlFm0Byte1       0x80  0x80\n"
    "u8CtrlFm0Byte2          0     0\n"
    "u8CtrlFm0Byte3        0x1   0x1\n"
    "u8CnfgFm0Byte0       0x42  0x42\n"
    "u8CnfgFm0Byte2        0x8   0x8\n"
    "u8CnfgFm0Byte3          0     0\n"
    "u8CtrlFm1Byte0       0x11  0x66\n"
    "u8CtrlFm1Byte1       0x22  0x66\n"
    "u8CtrlFm1Byte2          0     0\n"
    "u8CtrlEccByte0       0x46   0x6\n"
    "u8CtrlEccByte1          0     0\n"
    "u8CtrlEccByte3       0x80  0x80\n"
    "u8CnfgDummyFmByte2      0     0\n"
    "u8CnfgDummyFmByte3      0     0\n"
    "u8CtrlFm0Byte2          0     0\n"
    "u8CnfgFm0Byte1          0     0\n"
    "u8CtrlFm2Byte0       0x80  0x80\n"
    "u8CtrlFm2Byte1          0     0\n"
    "u8CtrlFm2Byte3        0x2   0x2\n"
    "u8AddrFm1Byte2       0x20  0x20\n"
    "u8AddrFm1Byte3       0x35  0x35\n"
    "u8NumByteRwByte1        0     0\n"
    "u8NumByteRwByte2      0x8   0x8\n"
    "u8CnfgDummyFmByte1   0x28  0x28\n"
    "\n";

TEST(SettingProcessData, FMCTableOfTheTwoChipPart)
{
    StageRig rig("ChipEnables=2", "SIM-M8K-1CE", PlainParts());
    ToSetting(rig);
    EXPECT_EQ(rig.Run({14}), -1);
    const std::string log = rig.Log();
    const size_t from = log.find("Show FMC Setting :\n");
    ASSERT_NE(from, std::string::npos);
    // to + 2 keeps the closing "\n\n", which kGolden also ends with.
    const size_t to = log.find("\n\n", from);
    EXPECT_EQ(log.substr(from, to + 2 - from), kGolden);
}

// A test name suffix, the bank part name, the drive keys and the count byte expected in the normal
// FMC after stage 15.
struct PartCountRow {
    const char* name;
    const char* part;
    const char* keys;
    uint8_t count;
};

class CountCE : public ::testing::TestWithParam<PartCountRow> {};

TEST_P(CountCE, NormalFMCCarriesTheMatchingSlotCountForCellTypesOneAndTwo)
{
    const PartCountRow& row = GetParam();
    StageRig rig(row.keys, row.part);
    ASSERT_EQ(rig.Run(kBringUp), -1);
    EXPECT_EQ(rig.Run({12, 14, 15}), -1) << rig.flow->strErrorInfo;
    EXPECT_EQ(rig.Drive().FMCCountByte(), row.count);
    // The bad-column line is logged exactly when the count byte is nonzero.
    EXPECT_EQ(rig.Log().find("  Enable Bad Column Option\n") != std::string::npos, row.count != 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cells, CountCE,
    ::testing::Values(PartCountRow{"CellTypeOneFourChips", "SIM-T8K-4CE", "ChipEnables=4", 4},
                      PartCountRow{"CellTypeOneSlotTwoEmpty", "SIM-T8K-4CE", "ChipEnables=4\nFlashIDSlot2=FF FF FF FF FF FF FF FF", 3},
                      PartCountRow{"CellTypeZero", "SIM-M16K-2CE", "ChipEnables=2", 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

TEST(SetNormalFMC, CountingChipEnablesFailsWhenTheirIDsCannotBeReadAgain)
{
    StageRig rig("ChipEnables=4\nFailCommands=FlashID@1x100", "SIM-T8K-4CE");
    ASSERT_EQ(rig.Run(kBringUp), -1);
    // The run returns 15, so stages 12 and 14 get past the failing key and stage 15's ID read is
    // the one that fails, with E29.
    EXPECT_EQ(rig.Run({12, 14, 15}), 15);
    EXPECT_EQ(rig.flow->strErrorInfo.substr(0, 3), "E29");
    EXPECT_NE(rig.Log().find("CMD Fail:Set Normal FMC fail\n"), std::string::npos);
}

TEST(BringUpVendorMode, WholeChainRunsOverThePipes)
{
    StageRig rig("ChipEnables=2", "SIM-M16K-2CE");
    // The global is set before bring-up, so every stage in this test goes over the vendor driver
    // path.
    g_UseVendorDriver = 1;
    EXPECT_EQ(rig.Run(kBringUp), -1) << rig.flow->strErrorInfo;
    EXPECT_EQ(rig.Run({12, 14, 15}), -1) << rig.flow->strErrorInfo;
    const auto& h = rig.flow->gstProcData.stHandles;
    // After the chain the volume handle is closed and the rig counts two handles still open.
    EXPECT_FALSE(gw::io::isOpenHandle(h.hVolume));
    EXPECT_EQ(rig.OpenHandles(), 2u);
    EXPECT_EQ(rig.CodeState(), CODE_STATE_MCODE);
    EXPECT_EQ(rig.flow->gstProcData.PlaneType, 1);
    EXPECT_NE(rig.Log().find("Plane Type :Two plane\n"), std::string::npos);
}

} // namespace
