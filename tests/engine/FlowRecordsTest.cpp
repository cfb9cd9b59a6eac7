/*
 * Compares default-constructed flow records with golden images, byte for byte. Each record is
 * turned into bytes with BytesOf and compared with an Image of the record's size built from a list
 * of spans. LunRuns gives the spans of one logical-unit record at any base, so the
 * device-information test can place four copies after its own descriptor spans. Other tests read
 * single fields by offset, follow the chain of page offsets in a logical-unit record, and check
 * the fill regions of the mapping-table read-back buffers.
 */
#include "EngineTestSupport.h"

#include <cstring>
#include <set>

using namespace enginetest;

namespace {

// The non-zero bytes of a default logical-unit record, at offsets within the record.
std::vector<Span> LunRuns(size_t base)
{
    // Offsets are relative to base. The same list serves the standalone record at base 0 and each
    // copy inside the device-information record.
    return {
        {base + 0, Hex("00 80 04 02 1F")},
        {base + 8, Ascii("QR6140ETFlash Drive     0000")},
        {base + 36, Hex("00 80 00 20")},
        {base + 40, Ascii("12345678123456781234567812345678")},
        {base + 72, Hex("00 83 00 18 02 01 00 14")},
        {base + 80, Ascii("Flash")},
        {base + 86, Ascii("Drive")},
        {base + 96, Ascii("2.00")},
        {base + 100, Hex("00 12 01 01 00 14 01 00 00 00 02 00")},
        {base + 120, Hex("00 12 01 01 00 14 01")},
        {base + 140, Hex("00 0A 01 01")},
        {base + 256, Hex("00 24 24 24 48 1C 64 14 78 14 8C 0C")},
    };
}

TEST(DefaultRecords, SystemInformationGolden)
{
    // The record is 4096 bytes. The golden image sets three spans: the name at 512 and two short
    // byte runs at 759 and 777.
    const Bytes golden = Image(4096, {{512, Ascii("QuorinTek")}, {759, Hex("01 08 08 04")}, {777, Hex("FF FF FF")}});
    EXPECT_EQ(BytesOf(tstSysInfo{}), golden);
}

TEST(DefaultRecords, LogicalUnitGolden)
{
    EXPECT_EQ(BytesOf(stLunInquiryInfo{}), Image(277, LunRuns(0)));
}

TEST(DefaultRecords, DeviceInformationGolden)
{
    std::vector<Span> runs = {
        {0, Hex("12 01 00 02 00 00 00 40 8F 4D 05 74 00 02 01 02 00 01")},
        {18, Hex("09 02 20 00 01 01 00 80 32")},
        {27, Hex("09 04 00 00 02 08 06 50 00")},
        {36, Hex("07 05 81 02 00 02 00")},
        {43, Hex("07 05 02 02 00 02 00")},
        {50, Hex("0A 06 00 02 00 00 00 40 01 00")},
        {60, Hex("04 03 09 04")},
        {64, Hex("3E 03")}, {66, Utf16("USB     ")},
        {126, Hex("3E 03")}, {128, Utf16("Flash Drive     ")},
        {188, Hex("3E 03")}, {190, Utf16("0123456789AB")},
        {256, Hex("00 12 12 20 32 0A 3C 04 40 3E 7E 3E BC 3E")},
        {1394, Ascii("QuorinTekDevInfo")},
    };
    // The four logical-unit records follow each other, 277 bytes apart (the size of one record, as
    // in LogicalUnitGolden). Unit 3 starts at 280 + 3 × 277 = 1111 and ends at 1388, before the
    // signature at 1394.
    for (size_t lun = 0; lun < 4; ++lun)
        for (const Span& r : LunRuns(280 + 277 * lun))
            runs.push_back(r);
    EXPECT_EQ(BytesOf(tstDevInfo{}), Image(2054, runs));
}

TEST(DefaultRecords, CardInformationIsZero) { EXPECT_EQ(BytesOf(tstCardInfo{}), Bytes(2337, 0)); }

TEST(DefaultRecords, IdentityAndSignatures)
{
    const Bytes dev = BytesOf(tstDevInfo{});
    // These fields are checked by position, apart from the golden images: the identity bytes at
    // 8..11 and the two signatures.
    EXPECT_EQ(Bytes(dev.begin() + 8, dev.begin() + 12), Hex("8F 4D 05 74"));
    EXPECT_EQ(std::string(dev.begin() + 1394, dev.begin() + 1410), "QuorinTekDevInfo");
    const Bytes sys = BytesOf(tstSysInfo{});
    EXPECT_EQ(std::string(sys.begin() + 512, sys.begin() + 521), "QuorinTek");
}

TEST(DefaultRecords, LogicalUnitPagesFollowEachOther)
{
    const stLunInquiryInfo lun;
    unsigned end = 0;
    // u8PageDir holds a start and a length byte for each page. Every page must start where the
    // previous one ended, beginning at 0, and the six pages together end at 152.
    for (int page = 0; page < 6; ++page) {
        EXPECT_EQ(lun.u8PageDir[2 * page], end) << "page " << page;
        end = lun.u8PageDir[2 * page] + lun.u8PageDir[2 * page + 1];
    }
    EXPECT_EQ(end, 152u);
    // The revision field's terminator does not spill into the serial-number page.
    EXPECT_EQ(BytesOf(lun)[36], 0x00);
    // Bytes 16..31 of u8Inquiry hold the product name, padded with spaces to the full 16
    // characters.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(lun.u8Inquiry + 16), 16), "Flash Drive     ");
}

// The read-back buffers of the mapping tables start with their fill values.
TEST(DefaultRecords, MappingTableReadBuffers)
{
    const Bytes d0 = BytesOf(stD0ReadBuffer{});
    // Returns the one value shared by every byte in [from, to). It returns -1 when the range holds
    // two or more values, and also when the range is empty, since the set's size is then 0.
    const auto fill = [&](size_t from, size_t to) {
        std::set<uint8_t> values(d0.begin() + static_cast<std::ptrdiff_t>(from), d0.begin() + static_cast<std::ptrdiff_t>(to));
        return values.size() == 1 ? int(*values.begin()) : -1;
    };
    EXPECT_EQ(std::string(d0.begin(), d0.begin() + 4), "QUOR");
    struct Region {
        size_t from, to;
        int value;
    };
    // The regions tile the buffer from byte 4 to 7124 without gaps, alternating 0xFF and 0x00,
    // with a single 0x01 byte at 2616.
    const Region regions[] = {
        {4, 72, 0xFF}, {72, 208, 0x00}, {208, 1208, 0xFF}, {1208, 2210, 0x00}, {2210, 2412, 0xFF},
        {2412, 2613, 0x00}, {2613, 2616, 0xFF}, {2616, 2617, 0x01}, {2617, 7036, 0xFF}, {7036, 7084, 0x00},
        {7084, 7124, 0xFF},
    };
    for (const Region& r : regions)
        EXPECT_EQ(fill(r.from, r.to), r.value) << r.from << ".." << r.to;

    const Bytes dx = BytesOf(stDxReadBuffer{});
    // The second buffer is a 2004-byte image: a four-letter header, then 1000 bytes of 0xFF from
    // offset 4.
    EXPECT_EQ(dx, Image(2004, {{0, Ascii("ROUQ")}, {4, Bytes(1000, 0xFF)}}));
}

} // namespace
