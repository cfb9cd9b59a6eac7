// The bulk-only wrappers byte for byte, the status-wrapper checks, time-outs and retries.
#include "UFDTestSupport.h"

#include <gtest/gtest.h>

using namespace ufdtest;

namespace {
// A 31-byte bulk-only command wrapper: "USBC", a fixed tag, the little-endian transfer length,
// flags (0x80 for data-in), the LUN byte, the CDB length and the CDB zero-padded to 16 bytes.
std::vector<uint8_t> Cbw(uint32_t length, uint8_t flags, uint8_t lun, uint8_t cdbLength, std::vector<uint8_t> cdb) {
    std::vector<uint8_t> w = {'U', 'S', 'B', 'C', 0x08, 0x90, 0xF1, 0x81,
                              static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                              static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24), flags, lun, cdbLength};
    cdb.resize(16, 0);
    w.insert(w.end(), cdb.begin(), cdb.end());
    return w;
}

// A written wrapper with the tag the Cbw() helper puts in (tags change with every command).
std::vector<uint8_t> Untagged(std::vector<uint8_t> w) {
    const uint8_t tag[4] = {0x08, 0x90, 0xF1, 0x81};
    // Only 31-byte writes are wrappers; data writes of other sizes pass through unchanged.
    if (w.size() == 31) std::copy(tag, tag + 4, w.begin() + 4);
    return w;
}

struct Lines : gw::io::LogSink {
    std::vector<std::string> lines;
    void line(const std::string& t) override { lines.push_back(t); }
    bool has(const std::string& part) const {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
};

// Fixed-format sense, 18 bytes: response code 0x70, sense key in byte 2, additional length 10 (18
// − 8) in byte 7, ASC in 12, ASCQ in 13.
std::vector<uint8_t> FixedSense(uint8_t key, uint8_t asc, uint8_t ascq) {
    std::vector<uint8_t> s(18, 0);
    s[0] = 0x70;
    s[2] = key;
    s[7] = 10;
    s[12] = asc;
    s[13] = ascq;
    return s;
}
} // namespace

// A "failed" status fails the command; REQUEST SENSE on the same pipes fetches why, for the log and
// for the caller; the layer's own tries apply.
TEST(BulkOnly, FailedStatusFailsTheCommandAndFetchesItsSense) {
    PipeStation ps;
    Lines log;
    ps.env.log = &log;
    // Each of the three tries gets a failed status, the sense data and a good status for the
    // REQUEST SENSE. The six writes are a TUR wrapper and a REQUEST SENSE wrapper per try.
    for (int i = 0; i < 3; ++i) {
        ps.in->reads.push_back({true, Csw(1)});
        ps.in->reads.push_back({true, FixedSense(0x02, 0x3A, 0x00)});
        ps.in->reads.push_back({true, Csw()});
    }
    UFDCommand cmd(nullptr, ps.env);
    EXPECT_FALSE(cmd.ScsiTestUnitReady(-1, ps.hIn, ps.hOut));
    ASSERT_EQ(ps.out->writes.size(), 6u);
    // The TUR wrapper has no data phase (length 0, flags 0), LUN byte 0x20 and a 16-byte CDB.
    // REQUEST SENSE asks for 18 bytes data-in with a 6-byte CDB.
    EXPECT_EQ(Untagged(ps.out->writes[0]), Cbw(0, 0x00, 0x20, 16, {0x00}));
    EXPECT_EQ(Untagged(ps.out->writes[1]), Cbw(18, 0x80, 0x20, 6, {0x03, 0, 0, 0, 18}));
    EXPECT_EQ(cmd.LastBulkStatus(), 1);
    EXPECT_TRUE(cmd.LastSense().Valid);
    EXPECT_EQ(cmd.LastSense().Key, 0x02);
    EXPECT_EQ(cmd.LastSense().ASC, 0x3A);
    EXPECT_TRUE(log.has("CDB 00 00 check condition, sense key 02 ASC 3A ASCQ 00"));
    // Two waits of 500 ms separate the three tries.
    EXPECT_EQ(ps.clock.totalSleptMs(), 1000u);
    EXPECT_EQ(ps.in->resets, 0) << "a failed command is no transport fault";
}

TEST(BulkOnly, UnitAttentionIsRetriedOnceAtOnce) {
    PipeStation ps;
    Lines log;
    ps.env.log = &log;
    // Sense key 06 with ASC 29 is a unit attention. The first one is retried at once without a
    // wait, so the writes are TUR, REQUEST SENSE and TUR.
    auto attention = [&] {
        ps.in->reads.push_back({true, Csw(1)});
        ps.in->reads.push_back({true, FixedSense(0x06, 0x29, 0x00)});
        ps.in->reads.push_back({true, Csw()});
    };
    attention();
    ps.in->reads.push_back({true, Csw()});
    UFDCommand cmd(nullptr, ps.env);
    EXPECT_TRUE(cmd.ScsiTestUnitReady(-1, ps.hIn, ps.hOut));
    EXPECT_EQ(ps.out->writes.size(), 3u);
    EXPECT_EQ(ps.clock.sleepCount(), 0u);
    // A successful command leaves no sense behind.
    EXPECT_FALSE(cmd.LastSense().Valid);

    // A second attention in a row is a failed try like any other.
    for (int i = 0; i < 4; ++i) attention();
    EXPECT_FALSE(cmd.ScsiTestUnitReady(-1, ps.hIn, ps.hOut));
    EXPECT_EQ(ps.clock.sleepCount(), 2u);
    EXPECT_EQ(cmd.LastSense().Key, 0x06);
}

TEST(BulkOnly, EveryWrapperCarriesANewTagAndOnlyItsOwnStatusCounts) {
    PipeStation ps;
    ps.in->reads.push_back({true, Csw()});
    ps.in->reads.push_back({true, Csw()});
    UFDCommand cmd(nullptr, ps.env);
    ASSERT_TRUE(cmd.ScsiTestUnitReady(-1, ps.hIn, ps.hOut));
    ASSERT_TRUE(cmd.ScsiTestUnitReady(-1, ps.hIn, ps.hOut));
    ASSERT_EQ(ps.out->writes.size(), 2u);
    EXPECT_NE(TagOf(ps.out->writes[0]), TagOf(ps.out->writes[1]));

    // The previous command's status wrapper, late: refused, reset recovery, the retry gets its own.
    auto stale = Csw();
    // The stale status carries the previous command's tag (bytes 4–7 of its wrapper).
    std::copy(ps.out->writes[1].begin() + 4, ps.out->writes[1].begin() + 8, stale.begin() + 4);
    ps.in->reads.push_back({true, stale});
    ps.in->reads.push_back({true, Csw()});
    EXPECT_TRUE(cmd.ScsiTestUnitReady(-1, ps.hIn, ps.hOut));
    // Reset recovery is one reset plus a halt clear on each pipe. Then the retry's fresh wrapper
    // makes four writes in all.
    EXPECT_EQ(ps.in->resets, 1);
    EXPECT_EQ(ps.in->halts, 1);
    EXPECT_EQ(ps.out->halts, 1);
    EXPECT_EQ(ps.out->writes.size(), 4u);
}

TEST(BulkOnly, MissingStatusBringsResetRecoveryBeforeTheNextWrapper) {
    PipeStation ps;
    // A status read that times out triggers the same reset recovery before the retry's wrapper.
    ps.in->reads.push_back({false, {}});   // the status read times out
    ps.in->reads.push_back({true, Csw()});
    UFDCommand cmd(nullptr, ps.env);
    EXPECT_TRUE(cmd.ScsiTestUnitReady(-1, ps.hIn, ps.hOut));
    EXPECT_EQ(ps.in->resets, 1);
    EXPECT_EQ(ps.in->halts, 1);
    EXPECT_EQ(ps.out->halts, 1);
    EXPECT_EQ(ps.out->writes.size(), 2u);
}

TEST(BulkOnly, ReadCapacityWrapperAndReply) {
    PipeStation ps;
    // An 8-byte READ CAPACITY reply is copied as is into the caller's buffer.
    ps.in->reads.push_back({true, {0x00, 0x0F, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x00}});
    ps.in->reads.push_back({true, Csw()});
    UFDCommand cmd(nullptr, ps.env);
    uint8_t cap[8] = {};
    ASSERT_TRUE(cmd.ScsiReadCapacity(cap, 0, ps.hIn, ps.hOut));
    EXPECT_EQ(Untagged(ps.out->writes[0]), Cbw(8, 0x80, 0x20, 10, {0x25}));
    EXPECT_EQ(cap[1], 0x0F);
    EXPECT_EQ(cap[6], 0x02);
}

TEST(BulkOnly, Write10Of128SectorsIsOneWrapperAndOne64KiBWrite) {
    PipeStation ps;
    ps.in->reads.push_back({true, Csw()});
    // 128 sectors of 512 bytes are 65,536. The i * 7 pattern makes any misordered or dropped byte
    // show up.
    std::vector<uint8_t> data(65536);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    UFDCommand cmd(nullptr, ps.env);
    ASSERT_TRUE(cmd.ScsiWrite10(data.data(), 0x1000, 128, -1, ps.hIn, ps.hOut));
    ASSERT_EQ(ps.out->writes.size(), 2u);
    // The LBA 0x1000 sits big-endian in CDB bytes 2–5 (byte 4 = 0x10), and 128 sectors in bytes
    // 7–8. LUN byte 0x50 pairs with the 30,000 ms timeout, since BulkTimeoutCode(30) is 5.
    EXPECT_EQ(Untagged(ps.out->writes[0]), Cbw(65536, 0x00, 0x50, 16, {0x2A, 0, 0, 0, 0x10, 0, 0, 0, 0x80}));
    EXPECT_EQ(ps.out->writes[1], data);
    // every transfer carries the command's time-out
    EXPECT_EQ(ps.out->writeTimeouts, (std::vector<uint32_t>{30000, 30000}));
    EXPECT_EQ(ps.in->readTimeouts, std::vector<uint32_t>{30000});
}

TEST(BulkOnly, VendorInZeroBytesSendsDataInFlagWithLengthZero) {
    PipeStation ps;
    ps.in->reads.push_back({true, Csw()});
    UFDFunction f(ps.env);
    ASSERT_TRUE(f.InitialMGB(-1, ps.hIn, ps.hOut));
    // Zero length, yet the data-in flag is set. The guard letters fill CDB bytes 14 and 15.
    EXPECT_EQ(Untagged(ps.out->writes[0]), Cbw(0, 0x80, 0x20, 16, {0xCA, 0x00, 0x57, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                          UFDVendor::kGuardLetter14, UFDVendor::kGuardLetter15}));
}

TEST(BulkOnly, TimeoutCodeOfTheLunByte) {
    // Results are bounded: 32,767 gives 15, and 32,768 falls to 0.
    EXPECT_EQ(UFDVendor::BulkTimeoutCode(3), 2);
    EXPECT_EQ(UFDVendor::BulkTimeoutCode(20), 5);
    EXPECT_EQ(UFDVendor::BulkTimeoutCode(30), 5);
    EXPECT_EQ(UFDVendor::BulkTimeoutCode(200), 8);
    EXPECT_EQ(UFDVendor::BulkTimeoutCode(32767), 15);
    EXPECT_EQ(UFDVendor::BulkTimeoutCode(32768), 0);
}

TEST(BulkOnly, ShortDataInCopiesOnlyWhatCameAndLeavesZerosBehind) {
    PipeStation ps;
    ps.in->reads.push_back({true, std::vector<uint8_t>(100, 0xEE)});
    ps.in->reads.push_back({true, Csw()});
    UFDCommand cmd(nullptr, ps.env);
    // The buffer is prefilled with 0x33. Zeros after the 100 received bytes show it is cleared
    // before the copy.
    std::vector<uint8_t> out(512, 0x33);
    ASSERT_TRUE(cmd.ScsiReadSector(out.data(), 0, 1, -1, ps.hIn, ps.hOut));
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 100, [](uint8_t b) { return b == 0xEE; }));
    EXPECT_TRUE(std::all_of(out.begin() + 100, out.end(), [](uint8_t b) { return b == 0; }));
}

// A status wrapper that is not ours fails the try and brings reset recovery; three tries, two waits.
TEST(BulkOnly, WrongStatusWrapperFailsTheTryAndResets) {
    struct Case {
        const char* name;
        std::vector<uint8_t> csw;
    };
    // Three faults: the tag's last byte altered, the signature's last byte changed, and a 12-byte
    // status instead of 13.
    auto badTag = Csw();
    badTag[7] = 0x82;
    auto badSig = Csw();
    badSig[3] = 'C';
    auto shortCsw = Csw();
    shortCsw.pop_back();
    for (const Case& c : {Case{"tag", badTag}, Case{"signature", badSig}, Case{"length", shortCsw}}) {
        SCOPED_TRACE(c.name);
        PipeStation ps;
        for (int i = 0; i < 3; ++i) ps.in->reads.push_back({true, c.csw});
        UFDCommand cmd(nullptr, ps.env);
        EXPECT_FALSE(cmd.ScsiTestUnitReady(-1, ps.hIn, ps.hOut));
        EXPECT_EQ(ps.out->writes.size(), 3u);
        EXPECT_EQ(ps.in->resets, 3);
        EXPECT_EQ(ps.clock.sleepCount(), 2u);
        // Three tries, each reset, with two 500 ms waits between them.
        EXPECT_EQ(ps.clock.totalSleptMs(), 1000u);
    }
}

TEST(BulkOnly, WrongWrapperThenGoodOneSucceedsOnTheRetry) {
    PipeStation ps;
    auto bad = Csw();
    bad[0] = 0;
    ps.in->reads.push_back({true, bad});
    ps.in->reads.push_back({true, Csw()});
    UFDCommand cmd(nullptr, ps.env);
    EXPECT_TRUE(cmd.ScsiTestUnitReady(-1, ps.hIn, ps.hOut));
    // One failed try costs exactly one 500 ms wait.
    EXPECT_EQ(ps.clock.totalSleptMs(), 500u);
}

TEST(BulkOnly, ShortWriteFailsTheTry) {
    for (bool wrapper : {false, true}) {
        SCOPED_TRACE(wrapper ? "wrapper" : "data");
        PipeStation ps;
        ps.out->shortWriteBy = 1;
        ps.out->shortWrapper = wrapper;
        // Six good statuses are queued, but each failed try reads only one 13-byte status.
        for (int i = 0; i < 6; ++i) ps.in->reads.push_back({true, Csw()});
        UFDCommand cmd(nullptr, ps.env);
        uint8_t sector[512] = {};
        EXPECT_FALSE(cmd.ScsiWrite10(sector, 0, 1, -1, ps.hIn, ps.hOut));
        // a short data write comes after its wrapper; a short wrapper is followed by no data
        EXPECT_EQ(ps.out->writes.size(), wrapper ? 3u : 6u);
        EXPECT_EQ(ps.in->readSizes, (std::vector<uint32_t>{13, 13, 13})) << "the status is read after each failed try";
    }
}

TEST(BulkOnly, FailedWrapperWriteReadsTheStatusThenFails) {
    PipeStation ps;
    // Every wrapper write fails, yet each try still reads a 13-byte status before failing.
    ps.out->writeOk = false;
    UFDCommand cmd(nullptr, ps.env);
    EXPECT_FALSE(cmd.ScsiTestUnitReady(-1, ps.hIn, ps.hOut));
    EXPECT_EQ(ps.in->readSizes, (std::vector<uint32_t>{13, 13, 13}));
}

// A drive whose handles did not open is not tried three times: no try could reach it.
TEST(BulkOnly, NoOpenHandleFailsAtOnce) {
    PipeStation ps;
    UFDCommand cmd(nullptr, ps.env);
    EXPECT_FALSE(cmd.ScsiTestUnitReady(-1, -1, -1));
    EXPECT_FALSE(cmd.ScsiTestUnitReady(0, 0, 0));
    // A pipe pair needs both handles open. With only the in pipe open, the call fails without
    // writing, reading or sleeping.
    EXPECT_FALSE(cmd.ScsiTestUnitReady(-1, ps.hIn, -1));
    EXPECT_EQ(ps.clock.sleepCount(), 0u);
    EXPECT_TRUE(ps.out->writes.empty());
    EXPECT_TRUE(ps.in->readSizes.empty());
}

TEST(PassThrough, RetriesThreeTimesFiveHundredMsApartOnTheFakeClock) {
    Station st;
    int failures = 2;
    // `failures--` fails the first two calls (2, then 1) and passes the third. The two 500 ms
    // waits bring the fake clock to 1000.
    st.drive->respond = [&](const Call&, uint8_t*, uint32_t) { return failures-- <= 0; };
    UFDCommand cmd(nullptr, st.env);
    EXPECT_TRUE(cmd.ScsiTestUnitReady(st.hVolume, -1, -1));
    EXPECT_EQ(st.calls().size(), 3u);
    EXPECT_EQ(st.clock.sleepCount(), 2u);
    EXPECT_EQ(st.clock.nowMs(), 1000u);

    // Three failures exhaust all three tries, and the output buffer keeps its 9s.
    failures = 3;
    uint8_t out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_FALSE(cmd.ScsiReadCapacity(out, st.hVolume, -1, -1));
    EXPECT_EQ(out[0], 9) << "nothing copied on failure";
}

TEST(Handles, OpenAndCloseByWay) {
    struct Opener : gw::io::DeviceOpener {
        std::vector<std::string> asked;
        std::shared_ptr<gw::io::ScsiTransport> openVolume(const std::string& p) override {
            asked.push_back(p);
            return p == "/dev/sdz" ? std::make_shared<RecordingTransport>() : nullptr;
        }
        std::shared_ptr<gw::io::BulkPipe> openPipe(const std::string& p) override {
            asked.push_back(p);
            return std::make_shared<ScriptedPipe>();
        }
    };
    gw::io::HandleTable table;
    auto opener = std::make_shared<Opener>();
    table.addOpener(opener);

    stDriveHandles h;
    // `true` opens pipes. The in pipe is asked for as "\\PIPE01" before the out pipe "\\PIPE00",
    // and no volume is opened.
    OpenDevice("usb-1-2:1.0", h, true, table);
    EXPECT_EQ(h.hVolume, -1);
    EXPECT_TRUE(gw::io::isOpenHandle(h.hPipeIn) && gw::io::isOpenHandle(h.hPipeOut));
    EXPECT_EQ(opener->asked, (std::vector<std::string>{"usb-1-2:1.0\\PIPE01", "usb-1-2:1.0\\PIPE00"}));
    EXPECT_TRUE(table.pipe(h.hPipeIn) && table.pipe(h.hPipeOut));
    EXPECT_TRUE(CloseDevice(h.hVolume, h.hPipeIn, -1, true, table));
    EXPECT_EQ(table.openCount(), 1u) << "a pipe handle of -1 is not closed; the other stays open";

    stDriveHandles v;
    OpenDevice("/dev/sdz", v, false, table);
    EXPECT_TRUE(gw::io::isOpenHandle(v.hVolume));
    EXPECT_EQ(v.hPipeIn, -1);
    OpenDevice("/dev/sdy", v, false, table);
    // The same struct is reused, so this shows that a failed open writes -1 over the earlier
    // handle.
    EXPECT_EQ(v.hVolume, -1) << "a failed open leaves -1";
}
