// SCSI status and bulk-only recovery end to end: the simulated drive answers CHECK CONDITION with the
// sense a drive would give, loses or delays status wrappers, and checks its own firmware guard values.
#include "SimRig.h"

#include "Classes/FirmwareSettings.h"
#include "Classes/VendorCommands.h"

#include <algorithm>
#include <cstring>

using namespace simtest;

namespace {


struct Lines : gw::io::LogSink {
    std::vector<std::string> lines;
    void line(const std::string& t) override { lines.push_back(t); }
    size_t count(const std::string& part) const {
        return size_t(std::count_if(lines.begin(), lines.end(),
                                    [&](const std::string& l) { return l.find(part) != std::string::npos; }));
    }
};

void UseLog(Rig& rig, Lines& log, std::shared_ptr<const UFDVendor::FirmwareGuard> guard = nullptr) {
    UFDEnvironment env = rig.fn.Environment();
    env.log = &log;
    env.guard = std::move(guard);
    rig.fn.SetEnvironment(env);
}

class SimStatusTest : public ::testing::TestWithParam<bool> {
public:
    static std::string Way(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Bulk" : "PassThrough"; }
};

} // namespace

// A command the drive answers with CHECK CONDITION fails; its sense reaches the log and the caller.
TEST_P(SimStatusTest, CheckConditionFailsTheCommandWithItsSense) {
    struct Case {
        const char* name;
        uint8_t mediaMode;   // 0: leave as produced
        bool write;
        uint32_t lba;
        uint8_t key, asc;
        const char* logged;
    };
    const Case cases[] = {
        {"no medium", UFDVendor::kMediaNoMedia, false, 0, 0x02, 0x3A, "CDB 28 00 check condition, sense key 02 ASC 3A ASCQ 00"},
        {"write protected", UFDVendor::kMediaReadOnly, true, 0, 0x07, 0x27, "CDB 2A 00 check condition, sense key 07 ASC 27 ASCQ 00"},
        {"LBA out of range", 0, false, 64 * 2048 - 1, 0x05, 0x21, "CDB 28 00 check condition, sense key 05 ASC 21 ASCQ 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(OnePort(kPart16K, "Produced=1\nCapacityMB=64"), GetParam(), kPart16K);
        Lines log;
        UseLog(rig, log);
        ASSERT_TRUE(rig.Open(0));
        if (c.mediaMode) {
            ASSERT_TRUE(rig.fn.ConfigFlashDisk(c.mediaMode, rig.fn.MediaModeGuard(), rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
        }
        std::vector<uint8_t> buffer(2 * 512, 0xA5);
        const uint64_t sleptBefore = rig.clock.totalSleptMs();
        const bool ok = c.write ? rig.fn.WriteSectors(buffer.data(), c.lba, 2, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut)
                                : rig.fn.ReadSectors(buffer.data(), c.lba, 2, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut);
        EXPECT_FALSE(ok) << "a CHECK CONDITION never passes for success";
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xA5; })) << "nothing copied";
        EXPECT_TRUE(rig.fn.LastSense().Valid);
        EXPECT_EQ(rig.fn.LastSense().Key, c.key);
        EXPECT_EQ(rig.fn.LastSense().ASC, c.asc);
        EXPECT_GE(log.count(c.logged), 1u);
        EXPECT_GE(rig.clock.totalSleptMs() - sleptBefore, 1000u) << "the layer's own tries apply";
        EXPECT_EQ(log.count("reset recovery"), 0u) << "a failed command is no transport fault";
    }
}

// After a reboot the drive reports UNIT ATTENTION once; the command is sent again at once.
TEST_P(SimStatusTest, UnitAttentionAfterAReturnIsRetriedAtOnce) {
    Rig rig(OnePort(kPart16K, "Produced=1\nCapacityMB=64\nUnitAttention=1\nReconnectDelayMs=100"), GetParam(), kPart16K);
    Lines log;
    UseLog(rig, log);
    ASSERT_TRUE(rig.Open(0));
    rig.station->Drive(0)->Unplug();
    rig.clock.advance(100);
    ASSERT_TRUE(rig.Open(0));
    const uint64_t sleeps = rig.clock.sleepCount();
    UFDCommand cmd(rig.afmi.data(), rig.fn.Environment());
    uint8_t capacity[8] = {};
    EXPECT_TRUE(cmd.ScsiReadCapacity(capacity, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    EXPECT_EQ(capacity[2], 0xFF);
    EXPECT_EQ(rig.clock.sleepCount(), sleeps) << "no wait before the retry";
    EXPECT_EQ(log.count("sense key 06 ASC 29 ASCQ 00"), 1u);
    EXPECT_TRUE(cmd.ScsiTestUnitReady(rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    EXPECT_EQ(log.count("check condition"), 1u) << "once only";
}

INSTANTIATE_TEST_SUITE_P(Transports, SimStatusTest, ::testing::Bool(), SimStatusTest::Way);

// A status wrapper that never comes, and one of the previous command that comes first: both bring
// reset recovery, and each command ends with its own status and data.
TEST(SimBulkRecovery, LostAndStaleStatusAreRecovered) {
    Rig rig(OnePort(kPart16K, "Produced=1\nCapacityMB=64\nLostStatus=Write10@1\nStaleStatus=Read10@1"), true, kPart16K);
    Lines log;
    UseLog(rig, log);
    ASSERT_TRUE(rig.Open(0));
    std::vector<uint8_t> a(512, 0x11), b(512, 0x22), back(512);
    ASSERT_TRUE(rig.fn.WriteSectors(a.data(), 10, 1, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    ASSERT_TRUE(rig.fn.WriteSectors(b.data(), 20, 1, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));   // status lost
    EXPECT_EQ(log.count("no status wrapper, reset recovery"), 1u);
    UFDCommand cmd(rig.afmi.data(), rig.fn.Environment());
    ASSERT_TRUE(cmd.ScsiRead10(back.data(), 10, 1, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    EXPECT_EQ(back, a);
    // This read first meets the wrapper of the read before, with that read's tag and a good status.
    ASSERT_TRUE(cmd.ScsiRead10(back.data(), 20, 1, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    EXPECT_EQ(back, b);
    EXPECT_EQ(log.count("invalid status wrapper"), 1u) << "the stale tag was refused";
    // Nothing is left behind: the next commands get their own status at once.
    ASSERT_TRUE(cmd.ScsiRead10(back.data(), 10, 1, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    EXPECT_EQ(back, a);
    EXPECT_TRUE(cmd.ScsiTestUnitReady(rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    EXPECT_EQ(log.count("reset recovery"), 2u);
}

// The drive's firmware checks the guard values of its own Simulation.ini.
TEST(SimFirmwareGuard, OtherLettersAreRefusedMatchingOnesBringTheDriveUp) {
    const std::string ini = "[Simulation]\nGuardLetters=QX\nMediaModeGuard=1D2E\n"
                            "[Port0]\nHub=Root\nHubPort=1\nPart=" + std::string(kPart16K) +
                            "\n[Port1]\nHub=Root\nHubPort=2\nPart=" + kPart16K + "\nProduced=1\nCapacityMB=64\n";
    for (const bool bulk : {false, true}) {
        SCOPED_TRACE(bulk ? "bulk" : "pass-through");
        {
            // The station's default letters.
            Rig rig(ini, bulk, kPart16K);
            ASSERT_TRUE(rig.Open(0));
            uint8_t info[32];
            EXPECT_FALSE(rig.fn.GetCodeInfo(info, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
            EXPECT_TRUE(rig.fn.FirmwareRefusedVendorCommands());
        }
        Rig rig(ini, bulk, kPart16K);
        auto guard = std::make_shared<UFDVendor::FirmwareGuard>();
        guard->letter14 = 'Q';
        guard->letter15 = 'X';
        guard->mediaModeGuard = "1D2E";
        Lines log;
        UseLog(rig, log, guard);
        ASSERT_TRUE(rig.Open(0));
        EXPECT_EQ(rig.State(), CODE_STATE_BCODE);
        ASSERT_TRUE(rig.ToMCode());
        EXPECT_EQ(rig.State(), CODE_STATE_MCODE);
        uint8_t id[64] = {};
        ASSERT_TRUE(rig.fn.GetFlashID(id, 0, 8, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
        EXPECT_EQ(std::memcmp(id, rig.afmi.data() + 16, 8), 0);
        EXPECT_FALSE(rig.fn.FirmwareRefusedVendorCommands());
        ASSERT_TRUE(rig.Open(1));
        EXPECT_EQ(rig.State(), CODE_STATE_SCODE);
        EXPECT_EQ(rig.fn.MediaModeGuard(), "1D2E");
        ASSERT_TRUE(rig.fn.ConfigFlashDisk(UFDVendor::kMediaReadOnly, rig.fn.MediaModeGuard(), rig.h.hVolume,
                                           rig.h.hPipeIn, rig.h.hPipeOut));
        EXPECT_EQ(rig.station->Drive(1)->MediaMode(), UFDVendor::kMediaReadOnly);
        // Today's guard value is not this firmware's.
        EXPECT_FALSE(rig.fn.ConfigFlashDisk(UFDVendor::kMediaRW, UFDVendor::kMediaModeGuard, rig.h.hVolume,
                                            rig.h.hPipeIn, rig.h.hPipeOut));
        EXPECT_EQ(rig.station->Drive(1)->MediaMode(), UFDVendor::kMediaReadOnly);
        for (const std::string& line : log.lines) {
            EXPECT_EQ(line.find("QX"), std::string::npos) << line;
            EXPECT_EQ(line.find("1D2E"), std::string::npos) << line;
        }
    }
}
