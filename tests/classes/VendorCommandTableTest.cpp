// Every command the layer builds, byte for byte: CDB, direction, length and time-out.
#include "UFDTestSupport.h"

#include <gtest/gtest.h>

using namespace ufdtest;
using gw::io::DataDirection;

namespace {

// One expected command. send issues it through whichever object owns the method, and the other
// fields give the leading CDB bytes, CDB length, guard use, direction, data length and time-out.
struct Row {
    const char* name;
    std::function<void(UFDFunction&, UFDCommand&, UFDHandle)> send;
    std::vector<uint8_t> cdb;   // bytes from 0 on; the rest up to the CDB length are 0 (guard letters aside)
    size_t cdbLength;
    // When true, the test overwrites expected bytes 14 and 15, so it suits only 16-byte CDBs; the
    // one 10-byte row leaves it false.
    bool guard;
    DataDirection dir;
    uint32_t length;
    // Compared with the recorded timeoutMs after multiplying by 1000, so 20 must arrive as 20000.
    uint32_t timeoutSec;
};

// Passed as the two trailing arguments of every send call.
constexpr UFDHandle kNone = -1;
// Shared by all rows and never inspected. Its 65536 bytes match the largest transfer in the table,
// ScsiRead10 of 128 sectors.
uint8_t buf[65536];

std::vector<Row> Rows() {
    // Reboot(3) and RebootToSCode expect the same CDB bytes and differ only in direction and data
    // length.
    const auto In = DataDirection::In, Out = DataDirection::Out, None = DataDirection::None;
    // Multi-byte arguments appear high byte first: GetStatus's 0x1234 fills bytes 3 and 4 as 0x12,
    // 0x34, DownloadCode's 1000 gives 0x03, 0xE8, and ScsiRead10's 0x01020304 fills bytes 2 to 5.
    // In rows opening 0xCA, 0x04 or 0xCA, 0x05, byte 3 where present is the length in 512-byte
    // units: 0x20 for 16384, 0x10 for 8192, 0x07 for 3584.
    return {
        {"GetCodeInfo", [](auto& f, auto&, UFDHandle h) { f.GetCodeInfo(buf, h, kNone, kNone); }, {0xCA, 0x00, 0x00}, 16, true, In, 512, 3},
        {"SwitchCode", [](auto& f, auto&, UFDHandle h) { f.SwitchCode(buf, h, kNone, kNone); }, {0xCA, 0x00, 0x01}, 16, true, In, 512, 3},
        {"ReturnToBCode", [](auto& f, auto&, UFDHandle h) { f.ReturnToBCode(buf, h, kNone, kNone); }, {0xCA, 0x00, 0x56}, 16, true, In, 0, 3},
        {"InitialMGB", [](auto& f, auto&, UFDHandle h) { f.InitialMGB(h, kNone, kNone); }, {0xCA, 0x00, 0x57}, 16, true, In, 0, 3},
        {"ReadDeviceTag", [](auto& f, auto&, UFDHandle h) { f.ReadDeviceTag(buf, h, kNone, kNone); }, {0xCA, 0x00, 0x55}, 16, true, In, 32, 3},
        {"GetStatus", [](auto& f, auto&, UFDHandle h) { f.GetStatus(buf, 40, 1, 0x1234, 0x07, h, kNone, kNone); },
         {0xCA, 0x01, 0x07, 0x12, 0x34}, 16, true, In, 512, 3},
        {"GetStatusKind3", [](auto& f, auto&, UFDHandle h) { f.GetStatus(buf, 16, 3, 0x1234, 0x07, h, kNone, kNone); },
         {0xCA, 0x82, 0x07, 0x12, 0x34}, 16, true, In, 512, 3},
        {"DownloadCode", [](auto&, auto& c, UFDHandle h) { c.VendorDownloadCode(buf, 1000, h, kNone, kNone); },
         {0xCA, 0x03, 0x80, 0x00, 0x03, 0xE8, 0x01, 0x00}, 16, true, Out, 1000, 3},
        {"GetFlashID", [](auto& f, auto&, UFDHandle h) { f.GetFlashID(buf, 0x00, 6, h, kNone, kNone); },
         {0xCA, 0x04, 0x01, 0x01, 0x00, 0x00, 0x06}, 16, true, In, 512, 3},
        {"EraseBlock", [](auto& f, auto&, UFDHandle h) { tstInvalidBlockList l{}; f.EraseBlock(l, 1, 1, 4, 256, 50, 0x0102, h, kNone, kNone); },
         {0xCA, 0x04, 0x02, 0x10, 0x01, 0x01, 0x02, 0x00, 0x32, 0x01, 0x00, 0x04}, 16, true, In, 8192, 20},
        {"EraseBlockSkipList", [](auto& f, auto&, UFDHandle h) { tstInvalidBlockList l{}; f.EraseBlockSkipList(l, 1, 1, {}, 6, 256, 50, 0x0102, h, kNone, kNone); },
         {0xCA, 0x04, 0x02, 0x10, 0x01, 0x01, 0x02, 0x00, 0x32, 0x01, 0x00, 0x06}, 16, true, In, 8192, 200},
        {"DetectOriginalInvalidBlock", [](auto& f, auto&, UFDHandle h) { tstInvalidBlockList l{}; f.DetectOriginalInvalidBlock(l, 2, 0, 256, 50, 0x10, h, kNone, kNone); },
         {0xCA, 0x04, 0x03, 0x10, 0x02, 0x00, 0x10, 0x00, 0x32, 0x01, 0x00, 0x00}, 16, true, In, 8192, 3},
        {"ReadPhyicalPage", [](auto& f, auto&, UFDHandle h) { f.ReadPhyicalPage(buf, 1, false, 16, 0x5A, 0x00012345, h, kNone, kNone); },
         {0xCA, 0x04, 0x04, 0x20, 0x01, 0x00, 0x01, 0x23, 0x45, 0x5A, 0x10}, 16, true, In, 16384, 3},
        {"GetReadRetryTable8", [](auto& f, auto&, UFDHandle h) { f.GetReadRetryTable(buf, 0, 8, 0x100, h, kNone, kNone); },
         {0xCA, 0x04, 0x04, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x02, 0x20}, 16, true, In, 2048, 3},
        {"GetReadRetryTable11", [](auto& f, auto&, UFDHandle h) { f.GetReadRetryTable(buf, 3, 11, 0x200, h, kNone, kNone); },
         {0xCA, 0x04, 0x04, 0x07, 0x03, 0x00, 0x00, 0x02, 0x00, 0x00, 0x02, 0x80}, 16, true, In, 3584, 3},
        {"GetRedundant", [](auto& f, auto&, UFDHandle h) { f.GetSetRedundant(buf, true, h, kNone, kNone); },
         {0xCA, 0x04, 0x05, 0x01}, 16, true, In, 512, 3},
        {"GetEnhanceSLCParameter", [](auto& f, auto&, UFDHandle h) { f.GetEnhanceSLCParameter(h, kNone, kNone); },
         {0xCA, 0x04, 0x07}, 16, true, In, 0, 3},
        {"SetFMC", [](auto& f, auto&, UFDHandle h) { f.SetFMC(nullptr, FMC_NORMAL, 1, h, kNone, kNone); },
         {0xCA, 0x05, 0x00, 0x01, 0x00}, 16, true, Out, 512, 3},
        {"WritePhyicalPage", [](auto& f, auto&, UFDHandle h) { f.WritePhyicalPage(buf, 1, 0x22, 8, 0x11, 0x00012345, h, kNone, kNone); },
         {0xCA, 0x05, 0x01, 0x20, 0x01, 0x00, 0x01, 0x23, 0x45, 0x11, 0x08, 0x22}, 16, true, Out, 16384, 3},
        {"SetRedundant", [](auto& f, auto&, UFDHandle h) { f.GetSetRedundant(buf, false, h, kNone, kNone); },
         {0xCA, 0x05, 0x02, 0x01}, 16, true, Out, 512, 3},
        {"DownloadBadBlockMark", [](auto& f, auto&, UFDHandle h) { stBadBlockMarkEntry e[2] = {{0, 0x1000}, {1, 0x2000}}; f.DownloadBadBlockMark(e, 2, 0xFF, 0x00, 3, h, kNone, kNone); },
         {0xCA, 0x05, 0x03, 0x01, 0x02, 0xFF, 0x00, 0x00, 0x03}, 16, true, Out, 512, 3},
        {"Reboot", [](auto& f, auto&, UFDHandle h) { f.Reboot(3, h, kNone, kNone); }, {0xCA, 0x06, 0x00, 0x00, 0x03}, 16, true, None, 0, 3},
        {"RebootOnDisconnect", [](auto& f, auto&, UFDHandle h) { f.RebootOnDisconnect(h, kNone, kNone); }, {0xCA, 0x06, 0x00, 0x00, 0x02}, 16, true, None, 0, 3},
        {"RebootToSCode", [](auto& f, auto&, UFDHandle h) { f.RebootToSCode(h, kNone, kNone); }, {0xCA, 0x06, 0x00, 0x00, 0x03}, 16, true, In, 31, 3},
        {"SendConfigBlock", [](auto& f, auto&, UFDHandle h) { f.SendConfigBlock(buf, h, kNone, kNone); }, {0xCA, 0x10}, 16, true, Out, 512, 3},
        {"ReadConfigBlock", [](auto& f, auto&, UFDHandle h) { f.ReadConfigBlock(buf, h, kNone, kNone); }, {0xCA, 0x11}, 16, true, In, 512, 3},
        {"ConfigFlashDisk", [](auto&, auto& c, UFDHandle h) { c.VendorConfigFlashDisk(buf, h, kNone, kNone); }, {0xCA, 0x19}, 16, true, Out, 512, 3},
        {"WritePageWithRdnt", [](auto& f, auto&, UFDHandle h) { const uint8_t r[4] = {1, 2, 3, 4}; f.WritePageWithRdnt(buf, 4096, r, 0x01020304, 2, h, kNone, kNone); },
         {0xCA, 0x8E, 0x02, 0x01, 0x02, 0x03, 0x04, 0x00, 0x01, 0x02, 0x03, 0x04}, 16, true, Out, 4096, 3},
        {"ReadPageWithRdnt", [](auto& f, auto&, UFDHandle h) { f.ReadPageWithRdnt(buf, 2048, 0x01020304, 2, h, kNone, kNone); },
         {0xCA, 0x8F, 0x02, 0x01, 0x02, 0x03, 0x04}, 16, true, In, 2048, 3},
        {"FullRW", [](auto& f, auto&, UFDHandle h) { tstInvalidBlockList l{}; f.FullRW(l, 1, 0, nullptr, 1, 0xAA, 0x33, 0x01, 5, 0x0102, h, kNone, kNone); },
         {0xCA, 0x93, 0x01, 0x01, 0x02, 0x00, 0x05, 0xAA, 0x33, 0x01}, 16, true, In, 1024, 20},
        {"ReadSysData", [](auto&, auto& c, UFDHandle h) { c.ReadSysData(buf, 1024, 3, h, kNone, kNone); }, {0xCA, 0x95, 0x03, 0x02}, 16, true, In, 1024, 3},
        {"ScsiInquiry", [](auto&, auto& c, UFDHandle h) { c.ScsiInquiry(buf, h, kNone, kNone); }, {0x12, 0x00, 0x00, 0x00, 0x80}, 16, true, In, 2048, 3},
        {"ScsiReadCapacity", [](auto&, auto& c, UFDHandle h) { c.ScsiReadCapacity(buf, h, kNone, kNone); }, {0x25}, 10, false, In, 8, 3},
        {"ScsiReadSector", [](auto&, auto& c, UFDHandle h) { c.ScsiReadSector(buf, 0, 1, h, kNone, kNone); },
         {0x28, 0, 0, 0, 0, 0, 0, 0, 1}, 16, false, In, 512, 3},
        {"ScsiRead10", [](auto&, auto& c, UFDHandle h) { c.ScsiRead10(buf, 0x01020304, 128, h, kNone, kNone); },
         {0x28, 0, 0x01, 0x02, 0x03, 0x04, 0, 0x00, 0x80}, 16, false, In, 65536, 3},
        {"ScsiWrite10", [](auto&, auto& c, UFDHandle h) { c.ScsiWrite10(buf, 0x01020304, 2, h, kNone, kNone); },
         {0x2A, 0, 0x01, 0x02, 0x03, 0x04, 0, 0x00, 0x02}, 16, false, Out, 1024, 30},
        {"ScsiTestUnitReady", [](auto&, auto& c, UFDHandle h) { c.ScsiTestUnitReady(h, kNone, kNone); }, {0x00}, 16, false, None, 0, 3},
    };
}

} // namespace

// Each row gets a fresh Station, so the first recorded call is the one its send produced. Any
// later calls are not checked.
TEST(VendorCommandTable, EveryCommandByteForByte) {
    const auto afmi = MakeAFMI(3, 12, 96, 8);   // 16 KiB pages, 4000 blocks, 256 pages per block
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        Station st;
        UFDFunction f(st.env);
        f.SetAFMI(afmi.data());
        UFDCommand cmd(afmi.data(), st.env);
        row.send(f, cmd, st.hVolume);
        // ASSERT leaves the whole test, so a row that records nothing also skips every row after
        // it.
        ASSERT_FALSE(st.calls().empty());
        const Call& c = st.calls().front();
        // The expected CDB is cdbLength zeros with the row's bytes copied over the front. Reboot's
        // five bytes thus become 16 bytes with zeros from byte 5 on, before the guard letters.
        std::vector<uint8_t> want(row.cdbLength, 0);
        std::copy(row.cdb.begin(), row.cdb.end(), want.begin());
        if (row.guard) {
            want[14] = UFDVendor::kGuardLetter14;
            want[15] = UFDVendor::kGuardLetter15;
        }
        EXPECT_EQ(c.cdb, want);
        EXPECT_EQ(c.dir, row.dir);
        EXPECT_EQ(c.length, row.length);
        EXPECT_EQ(c.timeoutMs, row.timeoutSec * 1000);
    }
}

TEST(VendorCommandTable, DataOutBlocksCarryTheirPayload) {
    Station st;
    UFDFunction f(st.env);
    const auto afmi = MakeAFMI(3, 12, 96, 8);
    f.SetAFMI(afmi.data());

    uint8_t rdnt[64];
    for (int i = 0; i < 64; ++i) rdnt[i] = static_cast<uint8_t>(i + 1);
    // The redundant block goes out as 512 bytes: the caller's 64 bytes lead and every byte after
    // them must be zero.
    ASSERT_TRUE(f.GetSetRedundant(rdnt, false, st.hVolume, -1, -1));
    const auto& red = st.calls().back().dataOut;
    EXPECT_TRUE(std::equal(rdnt, rdnt + 64, red.begin()));
    EXPECT_TRUE(std::all_of(red.begin() + 64, red.end(), [](uint8_t b) { return b == 0; }));

    // Each entry goes out as two 16-bit values, high byte first: {0x0001, 0x2000} becomes 00 01 20
    // 00. The byte after two entries is 0.
    stBadBlockMarkEntry e[2] = {{0x0001, 0x2000}, {0x00FF, 0x2001}};
    ASSERT_TRUE(f.DownloadBadBlockMark(e, 2, 0x00, 0xFF, 5, st.hVolume, -1, -1));
    const auto& marks = st.calls().back().dataOut;
    EXPECT_EQ(std::vector<uint8_t>(marks.begin(), marks.begin() + 9),
              (std::vector<uint8_t>{0x00, 0x01, 0x20, 0x00, 0x00, 0xFF, 0x20, 0x01, 0x00}));
    // At four bytes per entry, 129 entries need 516 bytes, past the 512-byte block, so nothing may
    // be sent.
    EXPECT_FALSE(f.DownloadBadBlockMark(e, 129, 0, 0, 0, st.hVolume, -1, -1)) << "more than the block holds";

    std::vector<uint8_t> page(8192, 0x5C);
    // The caller's 8192 bytes of 0x5C go out as the full 16384-byte page of this AFMI, padded with
    // zeros.
    ASSERT_TRUE(f.WritePhyicalPage(page.data(), 0, 0, 8, 0, 7, st.hVolume, -1, -1));
    const auto& sent = st.calls().back().dataOut;
    ASSERT_EQ(sent.size(), 16384u);
    EXPECT_TRUE(std::all_of(sent.begin(), sent.begin() + 8192, [](uint8_t b) { return b == 0x5C; }));
    EXPECT_TRUE(std::all_of(sent.begin() + 8192, sent.end(), [](uint8_t b) { return b == 0; }));
}

TEST(VendorCommandTable, TwelveKPageMovesTwelveKiBAndHandsBackZerosBehind) {
    Station st;
    auto afmi = MakeAFMI(3, 12, 0, 8);
    // With this AFMI, one page moves 12288 bytes rather than 16384.
    afmi[66] = 1;
    st.drive->respond = [](const Call&, uint8_t* b, uint32_t n) { std::memset(b, 0xA7, n); return true; };
    UFDFunction f(st.env);
    f.SetAFMI(afmi.data());
    std::vector<uint8_t> out(16384, 0x11);
    ASSERT_TRUE(f.ReadPhyicalPage(out.data(), 0, false, 16, 0, 9, st.hVolume, -1, -1));
    EXPECT_EQ(st.calls()[0].length, 12288u);
    // Byte 3 follows the length in 512-byte units: 12288 / 512 = 24, against 0x20 for the
    // 16384-byte page.
    EXPECT_EQ(st.calls()[0].cdb[3], 24);
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 12288, [](uint8_t b) { return b == 0xA7; }));
    // Only 12288 bytes come from the drive's 0xA7 fill. The remaining 4096 bytes of out, filled
    // with 0x11 beforehand, must come back as zeros.
    EXPECT_TRUE(std::all_of(out.begin() + 12288, out.end(), [](uint8_t b) { return b == 0; }));
    // The write is also limited to 12288 bytes.
    ASSERT_TRUE(f.WritePhyicalPage(out.data(), 0, 0, 16, 0, 9, st.hVolume, -1, -1));
    EXPECT_EQ(st.calls()[1].length, 12288u);
}

// UFDCommand refuses these even with a null AFMI, and records nothing. 129 sectors would move
// 66048 bytes, where 128 move 65536. Code of exactly 65536 bytes is refused, while for sys data
// 65537 is the size tested.
TEST(VendorCommandTable, OversizedRequestsAreRefusedWithoutSending) {
    Station st;
    UFDCommand cmd(nullptr, st.env);
    EXPECT_FALSE(cmd.ScsiRead10(buf, 0, 129, st.hVolume, -1, -1));
    EXPECT_FALSE(cmd.ScsiWrite10(buf, 0, 129, st.hVolume, -1, -1));
    EXPECT_FALSE(cmd.VendorDownloadCode(buf, 65536, st.hVolume, -1, -1));
    EXPECT_FALSE(cmd.ReadSysData(buf, 65537, 0, st.hVolume, -1, -1));
    EXPECT_TRUE(st.calls().empty());
}
