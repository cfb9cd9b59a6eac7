// The original-bad-block table, system information and card information written into every system
// block of a simulated drive, read back through the command layer, and the card information printed.
#include "RecordRig.h"

#include "Classes/AFMI.h"

#include <cstring>

using namespace stagetest;

namespace {

// The step codes of the original-bad-block, system-information and card-information stages.
constexpr int kObbStep = 39, kSysInfoStep = 40, kCardInfoStep = 42;

// ---- original bad blocks ---------------------------------------------------------------------------

TEST(OrgBadBlockTable, ListedOnceSortedAndStoredInEveryBlock)
{
    // The default rig has system blocks at 0x100 and 0x200.
    auto rig = RecordRig();
    // The list is unsorted and holds 7 twice; the step sorts it and removes the duplicate in
    // place.
    rig->flow->gstProcData.OrgBadBlkList = {300, 7, 3, 7};
    ASSERT_TRUE(rig->Do(kObbStep)) << rig->flow->strErrorInfo;
    EXPECT_EQ(rig->flow->gstProcData.OrgBadBlkList, (std::vector<uint16_t>{3, 7, 300}));
    for (uint32_t block : {0x100u, 0x200u}) {
        const std::vector<uint8_t> page = ReadBack(*rig, block + kObbAt, 8192);
        std::vector<uint8_t> expected(8192, 0);
        // The page starts with a big-endian 16-bit count (3), then the entries 3, 7 and 300
        // (0x012C) as big-endian words, followed by zeros.
        const uint8_t head[] = {0x00, 0x03, 0x00, 0x03, 0x00, 0x07, 0x01, 0x2C};
        std::copy(std::begin(head), std::end(head), expected.begin());
        EXPECT_EQ(page, expected) << block;
        // The spare of the record page starts with 'K','O','O','K' and is zero after that.
        EXPECT_EQ(SpareOf(*rig, block + kObbAt), Mark({'K', 'O', 'O', 'K'}));
    }
}

TEST(OrgBadBlockTable, EmptyListGivesCountZeroAndATwoByteDump)
{
    auto rig = RecordRig();
    ASSERT_TRUE(rig->Do(kObbStep)) << rig->flow->strErrorInfo;
    // An empty list writes a page of zeros, which is a count of 0 and no entries.
    EXPECT_EQ(ReadBack(*rig, 0x100 + kObbAt, 8192), std::vector<uint8_t>(8192, 0));
    const std::string log = rig->Log();
    // The dump is looked for after the table heading, so the two count bytes "0h  0  0" must come
    // straight before the RDNT section.
    const size_t at = log.find("Org Bad Block Table :\n");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(log.find("    0h  0  0\nRDNT Byte :\n", at), std::string::npos);
}

TEST(OrgBadBlockTable, AFullPagePassesOneMoreIsRefusedBeforeAnyWrite)
{
    // 4095 entries need 2 + 2 × 4095 = 8192 bytes and fill the 8 KiB page exactly; 4096 entries
    // would need 8194 bytes.
    for (const size_t entries : {size_t{4095}, size_t{4096}}) {
        auto rig = RecordRig();
        std::vector<uint16_t>& list = rig->flow->gstProcData.OrgBadBlkList;
        for (size_t b = 0; b < entries; ++b) list.push_back(static_cast<uint16_t>(b + 10));
        rig->Drive().StartJournal();
        const bool passed = rig->Do(kObbStep);
        if (entries == 4095) {
            ASSERT_TRUE(passed) << rig->flow->strErrorInfo;
            const std::vector<uint8_t> page = ReadBack(*rig, 0x200 + kObbAt, 8192);
            EXPECT_EQ(page[0] << 8 | page[1], 4095);
            // The last entry sits at bytes 8190..8191, and b = 4094 gives 4094 + 10 = 4104.
            EXPECT_EQ(page[8190] << 8 | page[8191], 4094 + 10);
        } else {
            EXPECT_FALSE(passed);
            EXPECT_EQ(rig->flow->strErrorInfo, "E41 OBB Data Write Failed. ");
            EXPECT_NE(rig->Log().find("ERR :Program and Read Org Bad Blk fail.(Too many bad block)\n"), std::string::npos);
            // The refusal comes before any page or spare write reaches the drive.
            EXPECT_TRUE(Commands(rig->Drive(), "WritePage").empty());
            EXPECT_TRUE(Commands(rig->Drive(), "WriteRedundant").empty());
        }
    }
}

// ---- failures of every record stage ------------------------------------------------------------------

struct FailureCase {
    // The stage to run, the drive keys that make its write fail, and the expected error and log
    // line.
    int step;
    const char* keys;
    const char* error;
    const char* line;
};

TEST(RecordStages, ARefusedMarkOrAFailedProgramStopsWithTheStagesCode)
{
    // Each stage is tried with a refused spare-mark write and with a refused page program; each
    // failure repeats three times. The card-information stage reports E45 in both cases, while the
    // other stages give the spare failure a code of its own.
    const FailureCase cases[] = {
        {kObbStep, "FailCommands=WriteRedundant x3", "E40 OBB Mark Write Failed. ", "CMD Fail:Command Error (Set RDNT)"},
        {kObbStep, "FailCommands=WritePage x3", "E41 OBB Data Write Failed. ", "ERR :Program and Read Org Bad Blk fail."},
        {kSysInfoStep, "FailCommands=WriteRedundant x3", "E42 System Info Mark Write Failed. ", "CMD Fail:Command Error (Set RDNT)"},
        {kSysInfoStep, "FailCommands=WritePage x3", "E45 System Data Write Failed. ", "ERR :Program and Read sys info data fail."},
        {kDevInfoStep, "FailCommands=WriteRedundant x3", "E43 Device Info Mark Write Failed. ", "CMD Fail:Command Error (Set RDNT)"},
        {kDevInfoStep, "FailCommands=WritePage x3", "E45 System Data Write Failed. ", "ERR :Program and Read device info data fail."},
        {kCardInfoStep, "FailCommands=WriteRedundant x3", "E45 System Data Write Failed. ",
         "ERR :Program and Read device info data fail.(spare data write)"},
        {kCardInfoStep, "FailCommands=WritePage x3", "E45 System Data Write Failed. ", "ERR :Program and Read device info data fail."},
    };
    for (const FailureCase& c : cases) {
        auto rig = RecordRig(c.keys);
        EXPECT_FALSE(rig->Do(c.step)) << c.step << " " << c.keys;
        EXPECT_EQ(rig->flow->strErrorInfo, c.error) << c.step << " " << c.keys;
        // The log line is matched with its newline, so the match covers the end of that line.
        EXPECT_NE(rig->Log().find(std::string(c.line) + "\n"), std::string::npos) << c.step;
    }
}

// ---- system information ------------------------------------------------------------------------------

// Distinct values in every part-record byte the system information copies (bytes that steer the
// page commands keep their values).
void MarkCopiedRecordBytes(uint8_t* afmi)
{
    // Each listed byte b gets 0x40 + b, e.g. byte 67 becomes 0x83, and bytes 112..127 get
    // 0x90..0x9F, so every copied byte can be told apart in the golden page.
    for (size_t b : {40, 44, 53, 54, 67, 68, 69, 76, 77, 78, 80, 81, 96, 97, 111})
        afmi[b] = static_cast<uint8_t>(0x40 + b);
    for (size_t b = 112; b < 128; ++b) afmi[b] = static_cast<uint8_t>(0x90 + b - 112);
    // The figure 0x01B4 comes back in system-information bytes 782 and 783 as 0x01 and 0xB4.
    AFMI::SetMGBBlockFigure(afmi, 0x01B4);
}

// The system information of the worked layout, written out byte by byte: the copy in the system block
// at `block`, whose sCode banks are those of the table at `bankBlock`.
std::vector<uint8_t> GoldenSysInfo(const MPFlowAction74051& f, uint32_t block, bool led, uint8_t fatLayout,
                                   uint32_t bankBlock)
{
    const uint8_t* a = f.pAFMI;
    std::vector<uint8_t> g(2048, 0);
    // Each pair is a system-information offset and its value; the values are those PrepareSysInfo
    // puts in the normal FMC bytes, 0x20 + i for byte i, e.g. 0x2E for byte 14.
    const int registers[][2] = {{36, 0x2E}, {37, 0x2F}, {39, 0x30}, {41, 0x25}, {43, 0x27}, {44, 0x28}, {45, 0x29},
                                    {48, 0x2B}, {49, 0x2C}, {56, 0x31}, {58, 0x33}, {59, 0x34}, {65, 0x35}, {66, 0x36},
                                    {67, 0x37}, {72, 0x21}, {73, 0x22}, {74, 0x23}, {75, 0x24}, {326, 0x3A}, {327, 0x3B}};
    for (const auto& r : registers) g[static_cast<size_t>(r[0])] = static_cast<uint8_t>(r[1]);
    std::memcpy(g.data() + 512, "QuorinTek", 9);
    // Writes a 32-bit value big-endian at `at`.
    auto be32 = [&g](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) g[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    // Bank 0's first entry and banks 1 to 4 of the bank table; banks 5 to 31 are empty.
    const uint32_t firsts[] = {bankBlock + 5, bankBlock + 0x15, bankBlock + 0x17, bankBlock + 0x19, bankBlock + 0x1B};
    // Each bank entry takes 6 bytes from 528: byte +1 is the repeat count (6 for bank 0, 4 for the
    // others) and bytes +2..+5 hold the first page shifted left by 8, e.g. 0x105 << 8 = 0x10500
    // for bank 0 of block 0x100.
    for (size_t bank = 0; bank < 5; ++bank) {
        g[528 + 6 * bank + 1] = bank == 0 ? 6 : 4;
        be32(528 + 6 * bank + 2, firsts[bank] << 8);
    }
    // 3 and 1 match the low byte of the division count 0x0103 and the chip count of 1 that
    // PrepareSysInfo sets.
    g[720] = 3;
    g[721] = 1;
    be32(722, 4000);
    g[726] = 8;
    g[727] = 2;
    // The record pages named here are those of the copy's own block, in this order: bad-block
    // table, card information, device information.
    be32(728, block + kObbAt);
    be32(732, block + kCardInfoAt);
    be32(736, block + kDevInfoAt);
    g[744] = 0;
    // 120 is the SLC page count that PrepareSysInfo sets.
    g[745] = 120;
    g[746] = 0x40 + 67;
    // The LED flag sits in the low bit of part byte 68: 0x84 with the bit cleared becomes 0x85
    // when the LED is enabled.
    g[747] = static_cast<uint8_t>(((0x40 + 68) & 0xFE) | (led ? 1 : 0));
    g[748] = 0x40 + 69;
    g[749] = 0x40 + 96;
    g[750] = 0x40 + 97;
    // Part bytes 103 and 102 are copied in swapped order and keep the part's own values, since
    // MarkCopiedRecordBytes does not touch them.
    g[753] = a[103];
    g[754] = a[102];
    g[755] = 0x40 + 76;
    g[756] = 0x40 + 77;
    g[757] = 0x40 + 78;
    for (size_t i = 0; i < 16; ++i) g[758 + i] = static_cast<uint8_t>(0x90 + i);
    // A FAT layout of 0xFF leaves byte 759 with part byte 113, which is 0x91.
    if (fatLayout != 0xFF) g[759] = fatLayout;
    g[774] = 0x40 + 111;
    g[776] = 5;
    // The LED codes come from the parameters only when the LED is enabled; otherwise all three
    // bytes are 0xFF.
    if (led) {
        g[777] = 0x0C;
        g[778] = 0x11;
        g[779] = 0x13;
    } else {
        g[777] = g[778] = g[779] = 0xFF;
    }
    g[780] = 0x40 + 80;
    g[781] = 0x40 + 81;
    g[782] = 0x01;
    g[783] = 0xB4;
    g[784] = 2;
    g[785] = 20;
    g[786] = 0x40 + 40;
    g[787] = 0x40 + 44;
    g[793] = 0x40 + 53;
    g[794] = 0x40 + 54;
    // The SLC table is copied as 240 bytes from offset 1024.
    std::memcpy(g.data() + 1024, f.pSlcTable, 240);
    return g;
}

void PrepareSysInfo(MPFlowAction74051& f, bool led, uint8_t fatLayout)
{
    MarkCopiedRecordBytes(f.pAFMI);
    auto* fmc = reinterpret_cast<uint8_t*>(&f.gstProcData.stNormalFMC);
    // FMC bytes 1..27 get 0x21..0x3B, the values the golden register pairs expect; byte 0 is left
    // as it is.
    for (size_t i = 1; i < 28; ++i) fmc[i] = static_cast<uint8_t>(0x20 + i);
    f.gstProcData.u16DivisionCount = 0x0103;   // the low byte is kept
    f.gstProcData.FlashChipCount = 1;
    f.gstProcData.u16SlcPageCount = 120;
    f.u8MgbInfoA = 2;
    f.u8MgbInfoB = 20;
    f.u8FatFit = fatLayout;
    f.u8Port = 5;
    f.stParam.u8LEDEnable = led ? 1 : 0;
    f.stParam.u8LEDIdle = 0x0C;
    f.stParam.u8LEDRead = 0x11;
    f.stParam.u8LEDWrite = 0x13;
}

TEST(SysInfo, CopiesZeroAndOneAreGolden)
{
    // The LED is on with FAT layout 0x07, or off with 0xFF, which leaves byte 759 at the part's
    // value.
    for (const auto& [led, fatLayout] : {std::pair<bool, uint8_t>{true, 0x07}, {false, 0xFF}}) {
        auto rig = RecordRig();
        PrepareSysInfo(*rig->flow, led, fatLayout);
        ASSERT_TRUE(rig->Do(kSysInfoStep)) << rig->flow->strErrorInfo;
        for (uint32_t block : {0x100u, 0x200u}) {
            // With two blocks, each copy's banks come from its own block's table.
            EXPECT_EQ(ReadBack(*rig, block + kSysInfoAt, 2048), GoldenSysInfo(*rig->flow, block, led, fatLayout, block))
                << "block " << block << " led " << led;
            // The spare of each system-information page starts with 0xFD, 0xFF and is zero after
            // that.
            EXPECT_EQ(SpareOf(*rig, block + kSysInfoAt), Mark({0xFD, 0xFF}));
        }
        if (!led) {
            EXPECT_EQ(ReadBack(*rig, 0x100 + kSysInfoAt, 2048)[759], 0x91);   // the part's byte 113
        }
    }
}

// Every copy names the record pages of its own block; copy 0 carries the banks of the first system
// block's table, every later copy those of the second block's table.
TEST(SysInfo, FourSystemBlocksNameTheirOwnRecordsAndTheBanksOfTheSecondTable)
{
    const std::vector<uint32_t> blocks = {0x100, 0x200, 0x300, 0x400};
    // Four system blocks, so copies 2 and 3 show which table they take their banks from.
    auto rig = RecordRig("", blocks);
    PrepareSysInfo(*rig->flow, true, 0x07);
    ASSERT_TRUE(rig->Do(kSysInfoStep)) << rig->flow->strErrorInfo;
    for (uint32_t block : blocks)
        EXPECT_EQ(ReadBack(*rig, block + kSysInfoAt, 2048),
                  GoldenSysInfo(*rig->flow, block, true, 0x07, block == 0x100 ? 0x100 : 0x200))
            << block;
}

// ---- card information ----------------------------------------------------------------------------------

template <size_t N>
void SetField(std::array<char, N>& field, const std::string& text)
{
    // The field is cleared and then filled with at most N characters; text as long as the field or
    // longer leaves no terminator.
    field.fill('\0');
    std::copy_n(text.begin(), std::min(text.size(), N), field.begin());
}

TEST(CardInfo, FieldsOfThisStageAreStoredAndTheTailIsZero)
{
    auto rig = RecordRig();
    stUIParameterMP& p = rig->flow->stParam;
    SetField(p.szFWVersion, "QR6140_74051_BankV17");   // the code path's file name, 17 characters kept
    SetField(p.szAFMIVersion, "AFMI_V0123456789");
    SetField(p.szMCodeVersion, "74051M033_T07");
    SetField(p.szSCodeVersion, "74051S033_T07");
    SetField(p.szEraseModeName, "Erase After MP");
    SetField(p.szFlashName, "SIM-M8K-1CE");
    // The factory code is expected at card offset 378, with offset 383 left zero.
    rig->flow->strFactoryCode = "QRF01";
    // The device-information step runs first, and the card-information stage stores the card
    // record it leaves.
    ASSERT_TRUE(rig->Do(kDevInfoStep)) << rig->flow->strErrorInfo;
    ASSERT_TRUE(rig->Do(kCardInfoStep)) << rig->flow->strErrorInfo;

    const std::vector<uint8_t> card(rig->flow->gstProcData.stCardInfo.u8Data,
                                    rig->flow->gstProcData.stCardInfo.u8Data + sizeof(tstCardInfo));
    EXPECT_EQ(Text(card, 41, 17), "QR6140_74051_Bank");
    EXPECT_EQ(Text(card, 58, 16), "AFMI_V0123456789");
    EXPECT_EQ(Text(card, 74, 16), std::string("74051M033_T07\0\0\0", 16));
    EXPECT_EQ(Text(card, 90, 16), std::string("74051S033_T07\0\0\0", 16));
    EXPECT_EQ(Text(card, 115, 16), std::string("Erase After MP\0\0", 16));
    EXPECT_EQ(Text(card, 131, 16), std::string("SIM-M8K-1CE\0\0\0\0\0", 16));
    // The first serial the seeded counter draws, 24 characters, followed by 8 zero bytes.
    EXPECT_EQ(Text(card, 155, 32), "000000000000000000000001" + std::string(8, '\0'));
    // 24 as a little-endian 32-bit value, twice.
    EXPECT_EQ(Text(card, 187, 8), std::string("\x18\0\0\0\x18\0\0\0", 8));
    // 7864320 sectors / 2048 = 3840 MiB = 0x0F00, stored little-endian as 00 0F 00 00.
    EXPECT_EQ(Text(card, 195, 4), std::string("\x00\x0F\0\0", 4));   // 3840 MiB
    EXPECT_EQ(Text(card, 328, 23), std::string("UFD_Kivmar_V003T011_00\0", 23));
    EXPECT_EQ(Text(card, 378, 5), "QRF01");
    EXPECT_EQ(card[383], 0);
    // The record is 2337 bytes, and its last 289 bytes, from offset 2048 on, are zero.
    EXPECT_EQ(std::vector<uint8_t>(card.begin() + 2048, card.end()), std::vector<uint8_t>(289, 0));
    for (uint32_t block : {0x100u, 0x200u}) {
        // ReadBack rounds 2337 bytes up to a 3 KiB read and then trims it, so the comparison
        // covers the whole record.
        EXPECT_EQ(ReadBack(*rig, block + kCardInfoAt, 2337), card) << block;
        EXPECT_EQ(SpareOf(*rig, block + kCardInfoAt), Mark({'K', 'C', 'C', 'K'}));
    }
    EXPECT_NE(rig->Log().find("Program Card info data 1\nSize 2337\n"), std::string::npos);
}

// The card information as printed, from "<Card Info>" on.
std::string PrintedCard(StageRig& rig)
{
    // Decimal is set so that numbers print in decimal even if the step log was left in another
    // base.
    rig.flow->ofsFlowLog << std::dec;   // the numbers follow the step log's base
    rig.flow->ShowCardInfo();
    const std::string log = rig.Log();
    // rfind takes the last printed card, so an earlier print in the same log is not matched.
    const size_t at = log.rfind("<Card Info>");
    return at == std::string::npos ? std::string() : log.substr(at);
}

TEST(CardInfo, ShownAsTextBeforeAndAfterTheDeviceInformation)
{
    auto rig = RecordRig();
    uint8_t* card = rig->flow->gstProcData.stCardInfo.u8Data;
    // The card is cleared first, so only the fields placed below have data.
    std::memset(card, 0, sizeof(tstCardInfo));
    auto put = [card](size_t at, const std::string& text) { std::memcpy(card + at, text.data(), text.size()); };
    put(1, "2026/03/07 14:05:09");
    put(25, "QR6140ENLT");
    put(41, "QR6140_74051_Bank");
    put(58, "AFMI_V0123456789");
    put(74, "74051M033_T07");
    put(90, "74051S033_T07");
    card[106] = 2;
    put(107, "USB");
    put(115, "Full Erase");
    put(131, "SIM-M8K-1CE");
    const uint8_t id[] = {0x9A, 0x70, 0x00, 0x32, 0x76, 0x56};
    // The six-byte flash ID is printed as decimal values each followed by a space; the zero byte
    // does not appear in the printed list.
    std::memcpy(card + 147, id, sizeof id);
    card[187] = 24;
    card[191] = 24;
    // Fields print at their full stored length, NUL bytes included, e.g. three NULs after each
    // code version.
    const std::string head = "<Card Info>\nManufacture Date: 2026/03/07 14:05:09\nController ID: QR6140ENLT\n"
                             "Firmware Version: QR6140_74051_Bank\nAFMI Version: AFMI_V0123456789\n"
                             "mCode Version: 74051M033_T07" + std::string(3, '\0') + "\n"
                             "sCode Version: 74051S033_T07" + std::string(3, '\0') + "\n"
                             "Chip Type: 2\nCard Type: USB\nTest Function Type: Full Erase\nFlash Name: SIM-M8K-1CE\n"
                             "Flash ID: 154 112 50 118 86 \n";
    const std::string tail = "Init Bad Block Number: 24\nErase Bad Block Number: 24\n";
    // Before the device-information step, the serial is 32 NUL bytes and the card size is 0; after
    // step 41, both carry the drawn serial and 3840.
    EXPECT_EQ(PrintedCard(*rig), head + "Product Serial Number: " + std::string(32, '\0') + "\n" + tail +
                                     "Card Size: 0\n</Card Info>\n");
    ASSERT_TRUE(rig->Do(kDevInfoStep)) << rig->flow->strErrorInfo;
    EXPECT_EQ(PrintedCard(*rig), head + "Product Serial Number: 000000000000000000000001" + std::string(8, '\0') +
                                     "\n" + tail + "Card Size: 3840\n</Card Info>\n");
}

} // namespace
