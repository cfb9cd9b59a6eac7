// The simulated drive's timing model: each command waits its latency and its data's transfer time on
// the station's sleeper, outside the drive, so the waits of different drives overlap.
#include "SimRig.h"

#include "platform/sim/DriveCpuCount.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace simtest;

namespace {

constexpr char kPart[] = "SIM-M8K-1CE";

struct TimingCase {
    const char* name;
    const char* simulation;     // [Simulation] keys
    bool codeInfo;              // the command: GET CODE INFO (32 bytes in), else WRITE(10) of 64 KiB
    bool passes;
    uint64_t sleptMs;           // what the sleeper waited in all
};

class SimTimingTest : public ::testing::TestWithParam<std::tuple<TimingCase, bool>> {};

TEST_P(SimTimingTest, CommandsWaitTheirLatencyAndTransfer) {
    const auto& [c, bulk] = GetParam();
    Rig rig(OnePort(kPart, "Produced=1\nCapacityMB=64", c.simulation), bulk, kPart);
    ASSERT_TRUE(rig.Open(0));
    const uint64_t before = rig.clock.totalSleptMs();
    bool ok = true;
    for (int i = 0; i < 2; ++i) {
        if (c.codeInfo) {
            uint8_t info[32];
            ok = rig.fn.GetCodeInfo(info, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut) && ok;
        } else {
            std::vector<uint8_t> data(65536, 0x5A);
            ok = rig.fn.WriteSectors(data.data(), 0, 128, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut) && ok;
        }
    }
    EXPECT_EQ(ok, c.passes);
    EXPECT_EQ(rig.clock.totalSleptMs() - before, c.sleptMs);
}

INSTANTIATE_TEST_SUITE_P(
    Drive, SimTimingTest,
    ::testing::Combine(
        ::testing::Values(
            // No timing model: commands answer at once, as before.
            TimingCase{"Instant", "", true, true, 0},
            // 2,500 us + 32 bytes at 8 MB/s (4 us), twice: 2 ms, then 3 ms with the 504 us carried over.
            TimingCase{"LatencyCarriesItsMicroseconds", "CommandLatencyUs=2500\nTransferMBps=8", true, true, 5},
            // 64 KiB at 8 MB/s: 8,192 us (no latency), twice.
            TimingCase{"TransferTimeOfTheData", "TransferMBps=8", false, true, 16},
            // 5 s per command: past GET CODE INFO's 3 s time-out, three tries 500 ms apart, twice.
            TimingCase{"LatencyPastTheTimeOutFails", "CommandLatencyUs=5000000", true, false,
                       2 * (3 * 3000 + 2 * 500)}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<TimingCase, bool>>& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_Bulk" : "_PassThrough");
    });

TEST(SimTiming, BadTimingValuesNameTheKey) {
    for (const char* line : {"CommandLatencyUs=fast", "TransferMBps=-1", "CommandLatencyUs=10000001"}) {
        const fs::path dir = MakeStationFolder(OnePort(kPart, "", line));
        gw::io::FakeClock clock;
        std::string error;
        EXPECT_FALSE(gw::sim::SimStation::Load(dir, clock, clock, error)) << line;
        EXPECT_NE(error.find(std::string(line).substr(0, std::string(line).find('='))), std::string::npos) << error;
        fs::remove_all(dir);
    }
}

TEST(SimTiming, CommandCpuIsCountedOnlyWhenAskedFor) {
    Rig rig(OnePort(kPart, ""), false, kPart);
    ASSERT_TRUE(rig.Open(0));
    const auto drive = rig.station->Drive(0);
    uint8_t info[32];
    ASSERT_TRUE(rig.fn.GetCodeInfo(info, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    EXPECT_EQ(drive->CpuNs(), 0u);
    gw::sim::CountDriveCpu(true);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(rig.fn.GetCodeInfo(info, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    gw::sim::CountDriveCpu(false);
    const uint64_t counted = drive->CpuNs();
    EXPECT_GT(counted, 0u);
    ASSERT_TRUE(rig.fn.GetCodeInfo(info, rig.h.hVolume, rig.h.hPipeIn, rig.h.hPipeOut));
    EXPECT_EQ(drive->CpuNs(), counted);
}

// A sleeper whose waits end only once `expected` of them are in progress at the same time (or after
// a generous limit), noting the most it saw at once.
class MeetingSleeper final : public gw::io::Sleeper {
public:
    explicit MeetingSleeper(int expected) : expected_(expected) {}
    void sleepMs(uint32_t) override {
        std::unique_lock lock(m_);
        ++inside_;
        most_ = std::max(most_, inside_);
        met_.notify_all();
        met_.wait_for(lock, std::chrono::seconds(10), [this] { return most_ >= expected_; });
        --inside_;
    }
    int Most() {
        std::lock_guard lock(m_);
        return most_;
    }

private:
    std::mutex m_;
    std::condition_variable met_;
    const int expected_;
    int inside_ = 0;
    int most_ = 0;
};

TEST(SimTiming, WaitsOfTwoDrivesOverlap) {
    const fs::path dir = MakeStationFolder(
        "[Simulation]\nCommandLatencyUs=20000\n[Port0]\nHub=Root\nHubPort=1\nPart=" + std::string(kPart) +
        "\n[Port1]\nHub=Root\nHubPort=2\nPart=" + kPart + "\n");
    gw::io::FakeClock clock;
    MeetingSleeper drives(2);
    std::string error;
    const auto station = gw::sim::SimStation::Load(dir, clock, drives, error);
    ASSERT_TRUE(station) << error;
    gw::io::HandleTable table;
    station->Install(table);
    bool ok[2] = {false, false};
    std::vector<std::thread> hosts;
    for (int port = 0; port < 2; ++port) {
        hosts.emplace_back([&, port] {
            UFDFunction fn;
            UFDEnvironment env;
            env.handles = &table;
            env.sleeper = &clock;
            fn.SetEnvironment(env);
            stDriveHandles h;
            OpenDevice(station->Port(port).volumePath, h, false, table);
            uint8_t info[32];
            ok[port] = fn.GetCodeInfo(info, h.hVolume, h.hPipeIn, h.hPipeOut);
            CloseDevice(h.hVolume, h.hPipeIn, h.hPipeOut, false, table);
        });
    }
    for (std::thread& t : hosts) t.join();
    EXPECT_TRUE(ok[0]);
    EXPECT_TRUE(ok[1]);
    // Both drives were inside their command's wait at once: neither drive nor station serialised them.
    EXPECT_EQ(drives.Most(), 2);
    station->Uninstall(table);
    fs::remove_all(dir);
}

} // namespace
