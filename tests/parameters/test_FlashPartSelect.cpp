// Flash part selection rules: the sCode name and its digit tables, aliases, default percentages,
// flash-ID texts and the small loading rules.
#include "FlashPartSelect.h"
#include "platform/sim/SampleCodeBank.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

using Record = std::array<std::uint8_t, 128>;

// A normal part: 4 KiB pages, 128 pages per block, one plane, 4096 blocks.
Record NormalPart()
{
    // The first 8 bytes hold the name. Byte 38 is page-size code 1 (4 KiB), byte 39 gives 2^12 =
    // 4096 blocks and byte 43 gives 2^7 = 128 pages per block.
    Record r{};
    const char name[] = "PARTNAME";
    std::copy(name, name + 8, r.begin());
    r[38] = 1;
    r[39] = 12;
    r[43] = 7;
    return r;
}

std::string NameOf(const Record& r, std::uint32_t ce = 1, std::string_view path = "Cfile/74051C00_ABC0.bin")
{
    // These defaults are one chip enable, controller "74051" and USB, with a file name whose
    // variant digit is "0".
    return MakeSCodeName(r.data(), ce, "74051", "USB", path).strName;
}

TEST(SCodeName, WorkedExample)
{
    const Record r = NormalPart();
    const stSCodeName n = MakeSCodeName(r.data(), 1, "74051", "USB", "74051C00_ABC0.bin");
    // In "74051S031_201", "0" is the process digit, "3" follows the USB interface, "1" is the
    // digit for 128 pages, "2" is the 4 KiB page digit, "0" is the variant digit and "1" is the
    // plane digit for one plane on one chip enable.
    EXPECT_EQ(n.strName, "74051S031_201");
    EXPECT_EQ(n.u8ProcessType, 0);
    EXPECT_EQ(n.stGeometry.u16PageKB, 4);
    EXPECT_EQ(n.stGeometry.u16PagesPerBlock, 128);
    EXPECT_EQ(n.stGeometry.u8Planes, 1);
    EXPECT_EQ(n.stGeometry.u32Blocks, 4096u);
    EXPECT_EQ(std::string(n.stGeometry.szPartName, 8), "PARTNAME");
    // With SATA the interface digit becomes "X", and an empty path still gives variant "0".
    EXPECT_EQ(MakeSCodeName(r.data(), 1, "74051", "SATA", "").strName, "74051S0X1_201");
}

// Every part of the simulated station's sample bank carries the sCode the station looks it up by.
TEST(SCodeName, SampleBankPartsNameTheirSCode)
{
    for (const gw::sim::FlashPartSpec& p : gw::sim::SampleFlashParts()) {
        // Each sample part is turned into its record, and the name made from that record is
        // checked against the sCode the part lists.
        const std::vector<std::uint8_t> r = gw::sim::BuildAFMIRecord(p);
        EXPECT_EQ(MakeSCodeName(r.data(), p.ceCount, "74051", "USB", std::string("Cfile/") + gw::sim::kSampleBankFileName)
                      .strName,
                  p.sCodeName)
            << p.name;
    }
}

TEST(SCodeName, ProcessDigits)
{
    struct Case {
        std::uint8_t cell, node;
        const char* digit;
        std::uint8_t type;
    };
    // The cases set the cell value against the node value. Cell values 0 and those above 5 give
    // digit "0" and process type 0.
    const Case cases[] = {{1, 0, "1", 1}, {2, 1, "2", 1}, {3, 3, "2", 1}, {3, 4, "", 1}, {4, 9, "6", 2},
                          {5, 0, "9", 3}, {0, 7, "0", 0}, {6, 0, "0", 0}, {15, 0, "0", 0}};
    for (const Case& c : cases) {
        const stProcessDigit d = SCodeProcessDigit(c.cell, c.node);
        EXPECT_EQ(d.digit, c.digit) << int(c.cell) << "/" << int(c.node);
        EXPECT_EQ(d.u8ProcessType, c.type) << int(c.cell) << "/" << int(c.node);
    }
    Record r = NormalPart();
    // Only the low nibble of byte 60 reaches the process digit, so 0x13 names "1".
    r[60] = 0x13;   // the high nibble is ignored
    EXPECT_EQ(NameOf(r), "74051S131_201");
    // Byte 61 is the second input of the process digit. With 4 there the digit is empty and the
    // name loses a character.
    r[61] = 4;      // a TLC part of an unknown node names no process digit
    EXPECT_EQ(NameOf(r), "74051S31_201");
}

TEST(SCodeName, PagesPerBlockDigits)
{
    // Only 128, 192, 256, 384 and 512 pages per block have digits, and any other count gives "X".
    const std::pair<std::uint32_t, const char*> cases[] = {
        {128, "1"}, {192, "2"}, {256, "3"}, {384, "4"}, {512, "5"}, {64, "X"}, {258, "X"}};
    for (auto [p, d] : cases)
        EXPECT_EQ(SCodePagesDigit(p), d) << p;
    Record r = NormalPart();
    // Byte 43 of 8 gives 256 pages, and the 64 fake pages in byte 46 come off first, which gives
    // the 192-page digit "2".
    r[43] = 8;   // 256 - 64 fake pages = 192
    r[46] = 64;
    EXPECT_EQ(NameOf(r), "74051S032_201");
    r[46] = 0;   // a TLC part with 256 pages: digit 3, summary 258
    // With byte 60 set to 1 the 256 pages still name digit 3, while the geometry reports 258 pages
    // per block.
    r[60] = 1;
    const stSCodeName n = MakeSCodeName(r.data(), 1, "74051", "USB", "");
    EXPECT_EQ(n.strName, "74051S133_201");
    EXPECT_EQ(n.stGeometry.u16PagesPerBlock, 258);
}

TEST(SCodeName, PageSizeDigits)
{
    struct Case {
        std::uint8_t code, k12;
        const char* digit;
        std::uint16_t kb;
    };
    // Code 3 gives 16 KiB in both cases, and the second flag picks "5" over "4". Unknown code 4
    // gives "X" and leaves the page size as passed in (99).
    const Case cases[] = {{0, 0, "1", 2}, {1, 0, "2", 4}, {2, 0, "3", 8}, {3, 1, "5", 16}, {3, 0, "4", 16},
                          {4, 0, "X", 99}};
    for (const Case& c : cases) {
        std::uint16_t kb = 99;
        EXPECT_EQ(SCodePageSizeDigit(c.code, c.k12, kb), c.digit) << int(c.code);
        EXPECT_EQ(kb, c.kb) << int(c.code);
    }
}

TEST(SCodeName, PlaneDigits)
{
    struct Case {
        std::uint8_t shift;
        bool tlc;
        // The digit depends on the plane shift, the TLC flag and the chip-enable count. A count of
        // 3 and plane shift 3 never give a digit.
        const char* digits[5];   // n = 1, 2, 4, 8, 3
    };
    const Case cases[] = {{0, false, {"1", "3", "7", "H", ""}},
                          {1, false, {"2", "5", "9", "K", ""}},
                          {1, true, {"E", "F", "G", "K", ""}},
                          {2, false, {"B", "C", "D", "", ""}},
                          {2, true, {"B", "C", "D", "", ""}},
                          {3, false, {"", "", "", "", ""}}};
    const std::uint32_t ns[] = {1, 2, 4, 8, 3};
    for (const Case& c : cases)
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(SCodePlaneDigit(c.shift, c.tlc, ns[i]), c.digits[i]) << int(c.shift) << c.tlc << ns[i];

    Record r = NormalPart();
    // Byte 67 holds plane shift 1 in bits 3 and up, and byte 62 selects the TLC letters, so 4 chip
    // enables give "G" and two planes.
    r[67] = 1 << 3;
    r[62] = 1;   // TLC two-plane letters
    const stSCodeName n = MakeSCodeName(r.data(), 4, "74051", "USB", "");
    EXPECT_EQ(n.strName, "74051S031_20G");
    EXPECT_EQ(n.stGeometry.u8Planes, 2);
    // 255 chip enables have no plane digit, so the name is 12 characters long.
    EXPECT_EQ(NameOf(r, 255), "74051S031_20");   // no plane digit: shorter than 13, matches nothing
    r[67] = 3 << 3;   // plane shift 3 leaves the plane count as it was
    stFlashGeometry before;
    before.u8Planes = 4;
    // With plane shift 3 the plane count comes from the geometry passed in.
    EXPECT_EQ(MakeSCodeName(r.data(), 1, "74051", "USB", "", before).stGeometry.u8Planes, 4);
}

TEST(SCodeName, VariantDigit)
{
    EXPECT_EQ(SCodeVariantDigit("74051C00ABCD.bin"), "D");
    EXPECT_EQ(SCodeVariantDigit("/somewhere/else/74051C00XYZD_1.bin"), "D");   // whole path, still D
    EXPECT_EQ(SCodeVariantDigit("74051C00_ABC0.bin"), "0");
    EXPECT_EQ(SCodeVariantDigit("74051C00_AB"), "0");    // no twelfth character
    EXPECT_EQ(SCodeVariantDigit("0123456789D"), "D");    // no tag: the eleventh character
    EXPECT_EQ(SCodeVariantDigit(""), "0");
    // The variant digit of the file takes the place of the middle digit of "_201".
    EXPECT_EQ(NameOf(NormalPart(), 1, "Cfile/74051C00_01D.bin"), "74051S031_2D1");
}

TEST(SCodeName, BlocksLessFakeBlocks)
{
    Record r = NormalPart();
    // Byte 42 holds fake blocks, which come off the block count.
    r[42] = 96;   // 4096 - 96
    EXPECT_EQ(MakeSCodeName(r.data(), 1, "74051", "USB", "").stGeometry.u32Blocks, 4000u);
    // When the fake blocks outnumber the 64 blocks, the count stops at 0 instead of going below
    // it.
    r[39] = 6;    // 64 blocks but 96 fake: no blocks at all
    EXPECT_EQ(MakeSCodeName(r.data(), 1, "74051", "USB", "").stGeometry.u32Blocks, 0u);
}

TEST(FlashPartNames, AliasesBothWays)
{
    // The alias lookup adds or drops the "H27" prefix, and only for exact whole names in its
    // table.
    EXPECT_EQ(AliasBankToShown("UCG8T2ETR_2CE"), "H27UCG8T2ETR_2CE");
    EXPECT_EQ(AliasBankToShown("CG8T2ETRK_4CESp"), "H27UCG8T2ETRK_4CESp");
    EXPECT_EQ(AliasShownToBank("H27QCG8T2EDAT_4CE"), "QCG8T2EDAT_4CE");
    EXPECT_EQ(AliasShownToBank("H27UCG8T2ETR_2CESp"), "UCG8T2ETR_2CESp");
    EXPECT_EQ(AliasBankToShown("ucg8t2etr_2ce"), "ucg8t2etr_2ce");   // case counts
    EXPECT_EQ(AliasBankToShown("UCG8T2ETR_2CE "), "UCG8T2ETR_2CE ");  // whole names only
    EXPECT_EQ(AliasShownToBank("K9ABGD8U0C"), "K9ABGD8U0C");
}

TEST(FlashPartNames, SlcBaseNameAndLists)
{
    // The "_<count>CE" tail is dropped and the name is given in upper case. "_128CE", a missing
    // count, a missing "_" or a "CE" before the "_" give no name.
    EXPECT_EQ(SlcTableBaseName("H27UCG8T2ETR_2CE"), "H27UCG8T2ETR");
    EXPECT_EQ(SlcTableBaseName("PART_16CE"), "PART");
    EXPECT_FALSE(SlcTableBaseName("PART_128CE"));
    EXPECT_FALSE(SlcTableBaseName("PART_CE"));
    EXPECT_FALSE(SlcTableBaseName("CEPART_2"));
    EXPECT_FALSE(SlcTableBaseName("PART"));
    EXPECT_EQ(SlcTableBaseName("h27ucg8t2etr_2ce"), "H27UCG8T2ETR");   // looked at in upper case
    EXPECT_FALSE(SlcTableBaseName("Ace_2CE"));   // its first "CE" lies before the "_"
    // Empty entries between commas are dropped.
    EXPECT_EQ(SplitAFMINameList(",PART1,PART2,"), (std::vector<std::string>{"PART1", "PART2"}));
    EXPECT_TRUE(SplitAFMINameList(",").empty());
    // The file name is kept without its directories, whether they use backslashes or slashes. Here
    // the longer name is cut to its first 17 characters.
    EXPECT_EQ(CodeFileVersionName("C:\\x\\Configuration Files\\Cfile\\74051C00_0123456789.bin"), "74051C00_01234567");
    EXPECT_EQ(CodeFileVersionName("/a/b/bank.bin"), "bank.bin");
}

TEST(FlashPartNames, CodeInfoOfTheSCodeImage)
{
    // The image is 256 bytes of 0xAA with the name at offset 64. The 32 info bytes start 16 bytes
    // before the name, so info[16] is its first character.
    std::vector<std::uint8_t> image(256, 0xAA);
    const std::string name = "74051S031_201";
    std::copy(name.begin(), name.end(), image.begin() + 64);
    std::array<std::uint8_t, 32> info{};
    ASSERT_EQ(FindSCodeCodeInfo(image.data(), image.size(), name, info), CodeInfoTag::Found);
    EXPECT_EQ(info[0], 0xAA);
    EXPECT_EQ(info[16], '7');

    // A name at offset 0 leaves no 16 bytes before it, so the search is refused.
    std::vector<std::uint8_t> early(64, 0);
    std::copy(name.begin(), name.end(), early.begin());   // nothing before the tag: refused
    EXPECT_EQ(FindSCodeCodeInfo(early.data(), early.size(), name, info), CodeInfoTag::Refused);
    std::vector<std::uint8_t> late(44, 0);
    // Here the 32-byte block starting at offset 16 would end at 48, which lies past the 44-byte
    // image.
    std::copy(name.begin(), name.begin() + 11, late.begin() + 32);   // block runs past the end
    EXPECT_EQ(FindSCodeCodeInfo(late.data(), late.size(), name, info), CodeInfoTag::Refused);
    // A name shorter than the full 13 characters is reported missing, even though its text is in
    // the image.
    EXPECT_EQ(FindSCodeCodeInfo(image.data(), image.size(), "74051S031_", info), CodeInfoTag::Missing);
    EXPECT_EQ(FindSCodeCodeInfo(image.data(), image.size(), "74051S032_201", info), CodeInfoTag::Missing);
}

TEST(DefaultPercentage, StrictLenientAndFallback)
{
    // Lookups try a strict match first, then a lenient one, and fall back to "93" when neither
    // finds a value.
    const auto& builtin = BuiltinDefaultPercentages();
    ASSERT_EQ(builtin.size(), 16u);
    EXPECT_EQ(DefaultPercentageText({}, "K9ABGD8U0C"), "92.40");
    EXPECT_EQ(DefaultPercentageText({}, "MT29F64G08CBABA"), "95.50");
    EXPECT_EQ(DefaultPercentageText({}, "H27UAG8T2"), "91.20");   // strict: first entry containing it
    // Lenient: the first entry whose part number the name contains, in list order.
    EXPECT_FALSE(FindDefaultPercentage(builtin, "H27UAG8T2BTR_2CE", false));
    EXPECT_EQ(DefaultPercentageText({}, "H27UAG8T2BTR_2CE"), "91.50");
    EXPECT_EQ(DefaultPercentageText({}, "K9ACGD8U0A_4CE"), "95.50");
    EXPECT_EQ(DefaultPercentageText({}, "UNKNOWN"), "93");

    // File entries read as "NAME=value%". A value of 0 counts as no match, a value that is not a
    // number falls back to "93", and a line without "=" is ignored.
    const std::vector<std::string> file = {"K9ACGD8U0A=0%", "K9ACGD8U0=94.10%", "BAD=abc%", "NOEQ"};
    EXPECT_EQ(DefaultPercentageText(file, "K9ACGD8U0A"), "93");   // 0 in both passes: the fallback
    EXPECT_EQ(DefaultPercentageText(file, "K9ACGD8U0B"), "94.10");  // lenient only
    EXPECT_EQ(DefaultPercentageText(file, "BAD"), "93");
    EXPECT_EQ(DefaultPercentageText(file, "NOEQ"), "93");
}

class DefaultPercentageFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The directory name carries the process id, so parallel test runs keep apart.
        dir_ = std::filesystem::temp_directory_path() / ("gw_dp_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
    std::filesystem::path dir_;
};

TEST_F(DefaultPercentageFiles, ListFromTheNamedSettingsFile)
{
    // INIFile in the [Path] section of Default.ini names the settings file. Its
    // [DefaultPercentage] keys are read from "0" upward and stop at the first gap, so key 3 is
    // never reached.
    Write("Default.ini", "[Path]\nINIFile=Line.ini\n");
    Write("Line.ini", "[DefaultPercentage]\n0=AAA=90.00%\n1=BBB=91.00%\n3=DDD=93.00%\n");
    const auto file = DefaultPercentageFile(dir_);
    EXPECT_EQ(file, dir_ / "Line.ini");
    EXPECT_EQ(ReadDefaultPercentageList(file), (std::vector<std::string>{"AAA=90.00%", "BBB=91.00%"}));

    // When the named file does not exist, Default.ini itself is used.
    Write("Default.ini", "[Path]\nINIFile=Gone.ini\n[DefaultPercentage]\n1=AAA=90.00%\n");
    EXPECT_EQ(DefaultPercentageFile(dir_), dir_ / "Default.ini");
    EXPECT_TRUE(ReadDefaultPercentageList(dir_ / "Default.ini").empty());   // no key "0"
    EXPECT_TRUE(ReadDefaultPercentageList(dir_ / "missing.ini").empty());
}

TEST(FlashID, TextsAndChipEnables)
{
    Record r = NormalPart();
    // Record bytes 16 to 23 hold the flash ID. The text form shows the first six bytes, each
    // followed by a space, and the false flag gives an empty text.
    const std::uint8_t id[8] = {0xEC, 0xD7, 0x94, 0x7A, 0x54, 0xC3, 0x11, 0x22};
    std::copy(id, id + 8, r.begin() + 16);
    EXPECT_EQ(FlashIDToHex(r.data(), true), "EC D7 94 7A 54 C3 ");
    EXPECT_EQ(FlashIDToHex(r.data(), false), "");

    // There are eight slots of 8 bytes each. The count covers the run of slots from slot 0 onward
    // that match slot 0, so it stops at the first slot that differs.
    std::array<std::uint8_t, 64> slots{};
    for (int s = 0; s < 4; ++s)
        std::copy(id, id + 8, slots.begin() + 8 * s);
    EXPECT_EQ(CountSameIDSlots(slots.data()), 4);
    slots[4 * 8] = 0x98;   // slot 4 reports another ID
    EXPECT_EQ(CountSameIDSlots(slots.data()), 4);
    for (int s = 1; s < 8; ++s)
        std::copy(id, id + 8, slots.begin() + 8 * s);
    EXPECT_EQ(CountSameIDSlots(slots.data()), 8);
    slots[8 + 7] = 0;   // slot 1 differs in its last byte: later matches do not count
    EXPECT_EQ(CountSameIDSlots(slots.data()), 1);

    // Byte 75 holds the chip-enable count, and both 0 and 255 read as 1.
    r[75] = 0;
    EXPECT_EQ(RecordCECount(r.data()), 1u);
    r[75] = 255;
    EXPECT_EQ(RecordCECount(r.data()), 1u);
    r[75] = 4;
    EXPECT_EQ(RecordCECount(r.data()), 4u);
}

} // namespace
