// The majority vote and the two read-retry table decoders, on tables built here byte by byte.
#include "flow/stages/RetryTables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A stored table: 8 copies of each count, then 8 sets of the table and its inverse.
std::vector<uint8_t> Stored(uint8_t retries, uint8_t registers, const std::vector<uint8_t>& table)
{
    const size_t size = table.size();
    std::vector<uint8_t> out(16 + 16 * size);
    std::fill(out.begin(), out.begin() + 8, retries);
    std::fill(out.begin() + 8, out.begin() + 16, registers);
    for (size_t s = 0; s < 8; ++s)
        for (size_t b = 0; b < size; ++b) {
            out[16 + 2 * size * s + b] = table[b];
            out[16 + 2 * size * s + size + b] = static_cast<uint8_t>(~table[b]);
        }
    return out;
}
std::vector<uint8_t> Table(size_t size, uint8_t seed)
{
    std::vector<uint8_t> t(size);
    for (size_t b = 0; b < size; ++b) t[b] = static_cast<uint8_t>(seed + 3 * b);
    return t;
}
// Copy s of table byte b, and of its inverse.
uint8_t& Copy(std::vector<uint8_t>& stored, size_t size, size_t s, size_t b) { return stored[16 + 2 * size * s + b]; }
uint8_t& InverseCopy(std::vector<uint8_t>& stored, size_t size, size_t s, size_t b)
{
    return stored[16 + 2 * size * s + size + b];
}

struct Notes {
    std::vector<std::string> lines;
    retry::Note Sink()
    {
        return [this](const std::string& line) { lines.push_back(line); };
    }
    bool Has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
};

TEST(RetryVote, MajorityOfFiveInAnyPositions)
{
    struct Case {
        std::vector<uint8_t> copies;
        std::optional<uint8_t> value;
    };
    const std::vector<Case> cases = {
        {{0x12, 0x12, 0x12, 0x12, 0x12, 0x34, 0x34, 0x34}, 0x12},
        {{0x34, 0x34, 0x34, 0x12, 0x12, 0x12, 0x12, 0x12}, 0x12},
        {{0x34, 0x12, 0x34, 0x12, 0x12, 0x34, 0x12, 0x12}, 0x12},
        {{0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x99}, 0x12},
        {{0x12, 0x12, 0x12, 0x12, 0x34, 0x34, 0x34, 0x34}, std::nullopt},
        {{0x01, 0x02, 0x03, 0x04, 0x12, 0x12, 0x12, 0x12}, std::nullopt},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0x00},
    };
    for (const Case& c : cases) EXPECT_EQ(retry::VoteByte(c.copies.data(), 1), c.value);
    // Copies apart by a stride, as the table sets lie.
    std::vector<uint8_t> spread(8 * 64, 0xEE);
    for (size_t s = 0; s < 8; ++s) spread[s * 64] = s < 3 ? 0x34 : 0x12;
    EXPECT_EQ(retry::VoteByte(spread.data(), 64), 0x12);
}

TEST(RetryTableHynix, DecodesByMajorityThenByInverse)
{
    const std::vector<uint8_t> table = Table(32, 0x40);
    std::vector<uint8_t> stored = Stored(8, 4, table);
    // Byte 3: 5 x 0x12 and 3 x 0x34 in scattered copies; byte 7: 4 / 4, its inverse intact.
    for (size_t s = 0; s < 8; ++s) Copy(stored, 32, s, 3) = (s == 1 || s == 4 || s == 6) ? 0x34 : 0x12;
    for (size_t s = 0; s < 8; ++s) Copy(stored, 32, s, 7) = s < 4 ? 0x12 : 0x34;
    std::vector<uint8_t> out(32, 0);
    Notes notes;
    ASSERT_TRUE(retry::DecodeRetryTable(stored, out, notes.Sink()));
    std::vector<uint8_t> want = table;
    want[3] = 0x12;
    EXPECT_EQ(out, want);
    EXPECT_TRUE(notes.Has("Search u8RRTBuff[] Fail,Go to Search Inv_Set"));
    EXPECT_TRUE(notes.Has("Inv_Set u8RRTBuff[7] = " + std::to_string(uint8_t(~table[7]))));
    EXPECT_EQ(notes.lines.size(), 2u);

    // No majority in the inverse copies either: refused, the output left at 0xFF where not decoded.
    for (size_t s = 0; s < 8; ++s) InverseCopy(stored, 32, s, 7) = static_cast<uint8_t>(s);
    Notes failed;
    EXPECT_FALSE(retry::DecodeRetryTable(stored, out, failed.Sink()));
    EXPECT_TRUE(failed.Has("Search Inv_Set u8RRTBuff Fail"));
    EXPECT_EQ(out[8], 0xFF);
}

TEST(RetryTableHynix, AcceptsOnlyItsCountsAndSize)
{
    struct Case {
        uint8_t retries, registers;
        bool ok;
    };
    for (const Case& c : {Case{8, 4, true}, Case{27, 1, false}, Case{8, 8, false}, Case{4, 4, false}}) {
        std::vector<uint8_t> out(32, 0);
        Notes notes;
        EXPECT_EQ(retry::DecodeRetryTable(Stored(c.retries, c.registers, Table(32, 1)), out, notes.Sink()), c.ok)
            << int(c.retries) << "/" << int(c.registers);
        EXPECT_EQ(notes.Has("Total_RRCnt or RR_RegCnt Error."), !c.ok);
    }
    // A count without a majority counts as 0.
    std::vector<uint8_t> stored = Stored(8, 4, Table(32, 1));
    for (size_t s = 0; s < 4; ++s) stored[s] = 9;
    std::vector<uint8_t> out(32);
    EXPECT_FALSE(retry::DecodeRetryTable(stored, out, [](const std::string&) {}));
    // The SLC layout's size is not this decoder's.
    EXPECT_FALSE(retry::DecodeRetryTable(Stored(8, 4, Table(27, 1)), out, [](const std::string&) {}));
}

TEST(RetryTableSlcTlc, SlcAndTlcHeadersAndTheirSizes)
{
    struct Case {
        uint8_t retries, registers;
        size_t size, outSize;
        bool ok;
    };
    const std::vector<Case> cases = {
        {27, 1, 27, 27, true},      // SLC
        {27, 8, 216, 216, true},    // TLC
        {27, 4, 27, 27, false},     // another register count: refused without a message
        {26, 1, 27, 27, false},     // byte 7 not 0x1B
        {27, 8, 27, 27, false},     // a TLC header on a 448-byte table: never read past it
        {27, 1, 216, 216, false},   // an SLC header on a 3472-byte table
        {27, 1, 27, 216, false},    // output of the other layout
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> table = Table(c.size, 0x21);
        std::vector<uint8_t> out(c.outSize, 0);
        Notes notes;
        EXPECT_EQ(retry::DecodeRetryTableSlcTlc(Stored(c.retries, c.registers, table), out, notes.Sink()), c.ok)
            << int(c.retries) << "/" << int(c.registers) << " on " << c.size;
        if (c.ok) {
            EXPECT_EQ(out, table);
        }
    }
    // Bytes 7 and 8 choose the layout; a failed count vote of the SLC layout is named.
    std::vector<uint8_t> slc = Stored(27, 1, Table(27, 3));
    for (size_t s = 0; s < 4; ++s) slc[s] = 0x55;
    std::vector<uint8_t> out(27);
    Notes notes;
    EXPECT_FALSE(retry::DecodeRetryTableSlcTlc(slc, out, notes.Sink()));
    EXPECT_TRUE(notes.Has("Search Total_RRCnt Fail"));
    EXPECT_TRUE(notes.Has("Total_RRCnt or RR_RegCnt Error."));
}

TEST(RetryTableSlcTlc, TlcByteWithItsLastCopyDeviatingAndInverseFallback)
{
    const std::vector<uint8_t> table = Table(216, 0x10);
    std::vector<uint8_t> stored = Stored(27, 8, table);
    Copy(stored, 216, 7, 100) = static_cast<uint8_t>(table[100] ^ 0xFF);
    for (size_t s = 0; s < 8; ++s) Copy(stored, 216, s, 5) = static_cast<uint8_t>(0x80 + s);   // no majority
    std::vector<uint8_t> out(216);
    Notes notes;
    ASSERT_TRUE(retry::DecodeRetryTableSlcTlc(stored, out, notes.Sink()));
    EXPECT_EQ(out, table);
    EXPECT_EQ(notes.lines, (std::vector<std::string>{"Total_RRCnt = 27", "Inv_Set u8RRTBuff[5] = " +
                                                                            std::to_string(uint8_t(~table[5]))}));
    // SLC: the fallback is announced, the value is not.
    std::vector<uint8_t> slc = Stored(27, 1, Table(27, 0x10));
    for (size_t s = 0; s < 8; ++s) Copy(slc, 27, s, 2) = static_cast<uint8_t>(0x80 + s);
    std::vector<uint8_t> slcOut(27);
    Notes slcNotes;
    ASSERT_TRUE(retry::DecodeRetryTableSlcTlc(slc, slcOut, slcNotes.Sink()));
    EXPECT_EQ(slcOut, Table(27, 0x10));
    EXPECT_EQ(slcNotes.lines, std::vector<std::string>{"Search u8RRTBuff[] Fail,Go to Search Inv_Set"});
}

} // namespace
