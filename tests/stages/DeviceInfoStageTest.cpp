// The device information on a simulated drive: descriptors, serial number, logical units, the
// copies in every system block, and what it hands on to the card information.
#include "RecordRig.h"
#include "ByteHelpers.h"

#include "Classes/AFMI.h"
#include "platform/sim/SimDrive.h"

#include <cstring>

using namespace stagetest;

namespace {

// Logical-unit entries start at byte 280, right after the 24 bytes that follow the 256-byte
// descriptor area, and are 277 bytes each. Byte 279 holds the count of extra units.
constexpr size_t kLun0 = 280, kLunSize = 277;

// A local overload taking int literals, so that byte tables can be written without casts;
// stagetest::Bytes takes a pointer and a size instead.
std::vector<uint8_t> Bytes(std::initializer_list<int> values)
{
    std::vector<uint8_t> out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

// A 62-byte string descriptor slot: bLength, 3, the characters, then `fill` code units up to 30.
std::vector<uint8_t> StringSlot(uint8_t length, const std::string& text, uint8_t fill)
{
    std::vector<uint8_t> slot(62, 0);
    slot[0] = length;
    slot[1] = 3;
    // Each character goes in the low byte of a 16-bit code unit and every high byte stays zero.
    // The slot always holds 30 code units, whatever bLength says.
    for (size_t i = 0; i < 30; ++i) slot[2 + 2 * i] = i < text.size() ? static_cast<uint8_t>(text[i]) : fill;
    return slot;
}

// The bytes of a default stLunInquiryInfo, which the record uses for unused entries and for the
// middle of entry 0.
std::vector<uint8_t> DefaultLun()
{
    stLunInquiryInfo lun;
    const auto* p = reinterpret_cast<const uint8_t*>(&lun);
    return std::vector<uint8_t>(p, p + sizeof lun);
}

// The 2054-byte record in block 0x100.
std::vector<uint8_t> Record(StageRig& rig) { return ReadBack(rig, 0x100 + kDevInfoAt, 2054); }

struct Unit {
    uint8_t type;
    uint32_t first, last;
    uint8_t attribute;
    const char* vendor;
};

Unit UnitAt(const std::vector<uint8_t>& r, size_t i)
{
    // Entry i starts at 280 + 277i: its type is at 0, the 8-character vendor at 8, two big-endian
    // fields at 268 and 272, and the attribute at 276.
    const size_t at = kLun0 + kLunSize * i;
    // The thread_local string keeps vendor valid after return. Each call overwrites it, so the
    // pointer must be used before the next call, as the loop below does.
    static thread_local std::string vendor;
    vendor = Text(r, at + 8, 8);
    return {r[at], BE32At(r, at + 268), BE32At(r, at + 272), r[at + 276], vendor.c_str()};
}

TEST(DeviceInfo, DefaultSettingsGiveTheGoldenRecordInEveryBlock)
{
    auto rig = RecordRig();
    rig->flow->strDiskTypeText = "Removble";
    ASSERT_TRUE(rig->Do(kDevInfoStep)) << rig->flow->strErrorInfo;

    // The descriptors add up to 64 bytes: device 18, configuration 9, interface 9, two endpoints
    // of 7, qualifier 10, language 4. The three string slots follow at 64, 126 and 188, so the
    // serial slot is the one read at byte 188.
    std::vector<uint8_t> g = Bytes({0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x02, 0x01, 0x02, 0x03, 0x01,
                                    0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32,
                                    0x09, 0x04, 0x00, 0x00, 0x02, 0x08, 0x06, 0x50, 0x00,
                                    0x07, 0x05, 0x81, 0x02, 0x00, 0x02, 0x00,
                                    0x07, 0x05, 0x02, 0x02, 0x00, 0x02, 0x00,
                                    0x0A, 0x06, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x01, 0x00,
                                    0x04, 0x03, 0x09, 0x04});
    for (const auto& slot : {StringSlot(14, "Quorin", ' '), StringSlot(30, "USB Flash Disk", ' '),
                             StringSlot(50, "000000000000000000000001", 0)})
        g.insert(g.end(), slot.begin(), slot.end());
    // Padding to 256 bytes puts the following 24 bytes at 256, so the unit table starts exactly at
    // kLun0, 280.
    g.resize(256, 0);
    const auto part = Bytes({0x00, 0x12, 0x12, 0x20, 0x32, 0x0A, 0x3C, 0x04, 0x40, 0x0E, 0x7E, 0x1E, 0xBC, 0x32,   // directory
                             0x00, 0x78, 0x00, 0x3F, 0, 0, 0, 0, 0x00, 0x00});   // 7,864,383 sectors, no STB, no extra unit
    g.insert(g.end(), part.begin(), part.end());
    // The type, the removable bit 0x80 and the first inquiry bytes. These are followed by 8-, 16-
    // and 4-character vendor, product and revision fields, which fill the first 36 bytes.
    std::vector<uint8_t> unit0 = Bytes({0x00, 0x80, 0x04, 0x02, 0x1F, 0, 0, 0});
    for (const std::string& field : {std::string("Quorin  "), std::string("USB Flash Disk  "), std::string("    ")})
        unit0.insert(unit0.end(), field.begin(), field.end());
    const std::vector<uint8_t> fallback = DefaultLun();
    // Bytes 36 to 268 come from the default entry, and the last nine bytes are a zero first field,
    // 7,864,383 and attribute 0: 277 bytes in all.
    unit0.insert(unit0.end(), fallback.begin() + 36, fallback.begin() + 268);
    for (int v : {0, 0, 0, 0, 0x00, 0x78, 0x00, 0x3F, 0}) unit0.push_back(static_cast<uint8_t>(v));
    g.insert(g.end(), unit0.begin(), unit0.end());
    for (int i = 0; i < 3; ++i) g.insert(g.end(), fallback.begin(), fallback.end());
    // Zeros up to 1394, then a 16-character text, then zeros up to the full 2054 bytes.
    g.resize(1394, 0);
    for (char c : std::string("QuorinTekDevInfo")) g.push_back(static_cast<uint8_t>(c));
    g.resize(2054, 0);

    // Both system blocks hold an identical record, and each page is marked FD FF in its spare
    // area.
    for (uint32_t block : {0x100u, 0x200u}) {
        EXPECT_EQ(ReadBack(*rig, block + kDevInfoAt, 2054), g) << block;
        EXPECT_EQ(SpareOf(*rig, block + kDevInfoAt), Mark({0xFD, 0xFF}));
    }
    EXPECT_EQ(rig->flow->strSerialNumber, "000000000000000000000001");
    const uint8_t* card = rig->flow->gstProcData.stCardInfo.u8Data;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(card + 155), 32), "000000000000000000000001" + std::string(8, '\0'));
    // Bytes 195 to 198 hold the capacity little-endian in 2048-sector units: (7864383 + 1) / 2048
    // = 3840.
    EXPECT_EQ(card[195] | card[196] << 8 | card[197] << 16 | card[198] << 24, (7864383 + 1) / 2048);
    const std::string log = rig->Log();
    EXPECT_NE(log.find("Total sector :7864383\n"), std::string::npos);
    EXPECT_NE(log.find("Sn 000000000000000000000001\n"), std::string::npos);
}

struct UnitCase {
    const char* name;
    bool p1, p2, security, p1CDROM, p1ReadOnly, p2CDROM;
    uint8_t count;
    std::vector<Unit> units;   // entries 0 to 2
};

TEST(DeviceInfo, UnitTableFollowsThePartitions)
{
    // Partition 1's DiskSize of 1000 gives 2,048,000 sectors, so its second field is 2047999.
    // Unused entries carry a different vendor text from the enabled ones.
    const Unit whole{0, 0, 7864383, 0, "Quorin  "}, p1{0, 0, 2047999, 0, "Quorin  "}, none{0, 0, 0, 0, "QR6140ET"};
    // The second field holds a sector count minus one, not an end sector. Partition 2's 200 gives
    // 409599, and security's 300 gives 614399, starting at 2048000 + 409600 = 2457600 when
    // partition 2 precedes it.
    const UnitCase cases[] = {
        {"none", false, false, false, false, false, false, 0, {whole, none, none}},
        {"partition 1", true, false, false, false, false, false, 0, {p1, none, none}},
        {"1 + 2 CD-ROM", true, true, false, false, false, true, 1, {p1, {5, 2048000, 409599, 0x82, "QR6140ET"}, none}},
        {"1 CD-ROM", true, false, false, true, false, false, 0, {{5, 0, 2047999, 0x82, "Quorin  "}, none, none}},
        {"1 read-only", true, false, false, false, true, false, 0, {{0, 0, 2047999, 3, "Quorin  "}, none, none}},
        {"1 + security", true, false, true, false, false, false, 1, {p1, {0, 2048000, 614399, 0, "Quorin  "}, none}},
        {"all three", true, true, true, false, false, false, 2,
         {p1, {0, 2048000, 409599, 0, "Quorin  "}, {0, 2457600, 614399, 0, "Quorin  "}}},
    };
    for (const UnitCase& c : cases) {
        auto rig = RecordRig();
        stUIParameterMP& p = rig->flow->stParam;
        p.stPartition1 = {.Enable = c.p1, .ReadOnly = c.p1ReadOnly, .CDROMEnable = c.p1CDROM, .DiskSize = 1000};
        p.stPartition2 = {.Enable = c.p2, .CDROMEnable = c.p2CDROM, .DiskSize = 200};
        p.stSecurity.Enable = c.security;
        p.stSecurity.DiskSize = 300;
        ASSERT_TRUE(rig->Do(kDevInfoStep)) << c.name << rig->flow->strErrorInfo;
        const std::vector<uint8_t> r = Record(*rig);
        // Byte 279 counts the units beyond the first: one each for partition 2 and security.
        EXPECT_EQ(r[279], c.count) << c.name;
        for (size_t i = 0; i < 3; ++i) {
            const Unit u = UnitAt(r, i);
            EXPECT_EQ(u.type, c.units[i].type) << c.name << " unit " << i;
            EXPECT_EQ(u.first, c.units[i].first) << c.name << " unit " << i;
            EXPECT_EQ(u.last, c.units[i].last) << c.name << " unit " << i;
            EXPECT_EQ(u.attribute, c.units[i].attribute) << c.name << " unit " << i;
            EXPECT_EQ(std::string(u.vendor), c.units[i].vendor) << c.name << " unit " << i;
        }
    }
}

TEST(DeviceInfo, PartitionOneOffWithALaterPartitionIsRefusedBeforeAnything)
{
    for (const bool security : {false, true}) {
        auto rig = RecordRig();
        stUIParameterMP& p = rig->flow->stParam;
        (security ? p.stSecurity.Enable : p.stPartition2.Enable) = 1;
        rig->Drive().StartJournal();
        EXPECT_FALSE(rig->Do(kDevInfoStep));
        EXPECT_EQ(rig->flow->strErrorInfo, "E45 System Data Write Failed. Partition 1 disabled.");
        // The refusal happens before any drive command is sent, and the current serial number
        // stays at 24 zeros.
        EXPECT_TRUE(rig->Drive().Journal().empty());
        EXPECT_EQ(g_CurrentSN.get(), std::string(24, '0'));
    }
}

TEST(DeviceInfo, DiskTypeSetsTheRemovableBitOfEveryEntry)
{
    // "Removble" and "Removable" both set the bit and "Fixed" clears it; the bit is set in all
    // four entries.
    for (const auto& [text, bit] : {std::pair<const char*, uint8_t>{"Removble", 0x80}, {"Fixed", 0x00}, {"Removable", 0x80}}) {
        auto rig = RecordRig();
        rig->flow->strDiskTypeText = text;
        ASSERT_TRUE(rig->Do(kDevInfoStep)) << rig->flow->strErrorInfo;
        const std::vector<uint8_t> r = Record(*rig);
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(r[kLun0 + kLunSize * i + 1], bit) << text << " " << i;
    }
}

struct SerialCase {
    int type;
    const char* length;
    const char* mask;
    uint8_t bLength;
    std::string chars;   // of the descriptor, as far as bLength reaches
};

TEST(DeviceInfo, SerialDescriptorLengthFollowsTheSerial)
{
    // bLength is 2 + 2 × the serial's characters: 62 for 30 and also for the fixed 24-character
    // type 7 slot, 34 for 16, and 22 for 10.
    const SerialCase cases[] = {
        {7, "24", "", 62, "0123456789AB" + std::string(18, '\0')},
        {6, "30", "BAT7##########################", 62, "BAT7" + std::string(25, '0') + "1"},
        {6, "16", "BAT7############", 34, "BAT7000000000001"},
        {6, "16", "BAT7######", 22, "BAT7000001"},
    };
    for (const SerialCase& c : cases) {
        auto rig = RecordRig();
        rig->flow->stParam.u32SNType = static_cast<uint32_t>(c.type);
        rig->flow->strSNLength = c.length;
        rig->flow->strSNMask = c.mask;
        ASSERT_TRUE(rig->Do(kDevInfoStep)) << rig->flow->strErrorInfo;
        const std::vector<uint8_t> r = Record(*rig);
        EXPECT_EQ(r[188], c.bLength) << c.mask;
        EXPECT_EQ(r[256 + 13], c.bLength) << c.mask;
        // Byte 16 of the device descriptor is iSerialNumber in the USB standard; type 7 leaves it
        // 0, and the other type points at string 3.
        EXPECT_EQ(r[16], c.type == 7 ? 0 : 3);
        std::string chars;
        // Collects the low byte of each code unit from byte 190, stopping at the row's length or
        // at 30.
        for (size_t i = 0; i < c.chars.size() && i < 30; ++i) chars += static_cast<char>(r[190 + 2 * i]);
        EXPECT_EQ(chars, c.chars.substr(0, 30)) << c.mask;
        const uint8_t* card = rig->flow->gstProcData.stCardInfo.u8Data;
        // Type 7 puts its own text into the card information, leaves the current serial number
        // unset and logs that there is none.
        if (c.type == 7) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(card + 155), 32), "0123456789AB" + std::string(20, '\0'));
            EXPECT_EQ(g_CurrentSN.get(), std::string(24, '0'));
            EXPECT_NE(rig->Log().find("Sn : No serial number\n"), std::string::npos);
        }
    }
}

TEST(DeviceInfo, NamesLongerThanTheSlotAreCutAtThirty)
{
    auto rig = RecordRig();
    const std::string name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234";   // 31 characters
    rig->flow->stParam.strVendorName = name;
    rig->flow->stParam.strProductName = name;
    ASSERT_TRUE(rig->Do(kDevInfoStep)) << rig->flow->strErrorInfo;
    const std::vector<uint8_t> r = Record(*rig);
    // The 31-character names are cut to 30, with bLength 62, in both the slot and the length bytes
    // at 256 + 9 and 256 + 11.
    EXPECT_EQ(std::vector<uint8_t>(r.begin() + 64, r.begin() + 126), StringSlot(62, name.substr(0, 30), ' '));
    EXPECT_EQ(std::vector<uint8_t>(r.begin() + 126, r.begin() + 188), StringSlot(62, name.substr(0, 30), ' '));
    EXPECT_EQ(r[256 + 9], 62);
    EXPECT_EQ(r[256 + 11], 62);
}

TEST(DeviceInfo, FlashFamiliesThatMarkTheirOwnPagesGetNoSpareCommandFromTheStage)
{
    auto rig = RecordRig("", {0x100, 0x200}, kHynix2CE);
    // Swaps in another SLC table before the step so that the part's own per-page path is taken.
    UseSlcTable(*rig, EvenSlcTable(), 120);
    rig->Drive().StartJournal();
    ASSERT_TRUE(rig->Do(kDevInfoStep)) << rig->flow->strErrorInfo;
    // Each page's own path sets its FMC before it marks the page.
    std::vector<std::string> operations;
    for (const auto& e : rig->Drive().Journal())
        if (e.kind == gw::sim::JournalEntry::Kind::Command) operations.push_back(gw::sim::OperationName(e.cdb.data(), 16));
    const auto firstMark = std::find(operations.begin(), operations.end(), "WriteRedundant");
    const auto firstFMC = std::find(operations.begin(), operations.end(), "SetFMC");
    ASSERT_NE(firstFMC, operations.end());
    // The first SetFMC must come before the first redundant-byte write.
    EXPECT_LT(firstFMC - operations.begin(), firstMark - operations.begin());
    const std::string log = rig->Log();
    const size_t first = log.find("RDNT Byte :\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(log.find("RDNT Byte :\n", first + 1), std::string::npos);   // dumped for both blocks
}

TEST(DeviceInfo, TwoPlanePartsProgramBothCopiesOfABlockBeforeTheNextBlock)
{
    auto rig = RecordRig("", {0x200, 0x400});
    rig->flow->pAFMI[AFMIPos::u8TwoPlaneCopies] = 1;
    rig->flow->gstProcData.PlaneType = 1;
    rig->Drive().StartJournal();
    ASSERT_TRUE(rig->Do(kDevInfoStep)) << rig->flow->strErrorInfo;
    std::vector<uint32_t> pages;
    for (const ProgramNote& p : Programs(rig->Drive())) pages.push_back(p.address);
    // Block 0x200's two copies, at 0x221 and 0x321, are programmed before block 0x400's two, and
    // each second copy sits 0x100 pages above the first.
    EXPECT_EQ(pages, (std::vector<uint32_t>{0x221, 0x321, 0x421, 0x521}));
    // Both copies of a block hold the same record.
    EXPECT_EQ(ReadBack(*rig, 0x321, 2054), ReadBack(*rig, 0x221, 2054));
}

} // namespace
