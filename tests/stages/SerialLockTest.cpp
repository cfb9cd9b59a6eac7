// The limits of the serial-number locks: another program holding the counter file makes a draw give up
// at the deadline, or at once when the station closes on a signal, and the port's log says why each failed draw gave the drive no serial number.
#include "ChildProcess.h"

#include "flow/engine/MPFlowAction74051.h"
#include "parameters/counter/SerialCounter.h"
#include "platform/ini/IniFile.h"
#include "platform/io/Clock.h"
#include "platform/os/StationFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

namespace fs = std::filesystem;

namespace {

const std::string k24F(24, 'F');

class SerialLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("gw-serial-lock-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        gw::os::setStationFolder(dir);
        snFile = (dir / "QRSN.ini").string();
        std::ofstream(snFile) << "[ManufactureSetting]\nBeginSN=000000000000000000000009\nEndSN=" << k24F << "\n";
        flow = std::make_unique<MPFlowAction74051>((dir / "Port3Log.txt").string());
        held = (dir / "held").string();
        release = (dir / "release").string();
        g_CurrentSN.Reset();
        g_CurrentSN.Seed("000000000000000000000009", k24F, snFile);
    }
    void TearDown() override
    {
        if (holder > 0) {
            std::ofstream(release) << "go";
            WaitChild(holder);
        }
        flow.reset();
        g_CurrentSN.SetClock(nullptr);
        gw::os::setStationFolder({});
        fs::remove_all(dir);
    }
    std::string PortLog()
    {
        flow->ofsFlowLog.flush();
        std::ifstream in(dir / "Port3Log.txt");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string FileBeginSN() { return gw::ini::IniFile(snFile).ReadString("ManufactureSetting", "BeginSN", "-"); }
    // Another program holds the counter file until `release` is written; the counter's clock stands
    // still unless the test moves it. A draw on port 0 begins and waits for the file.
    std::future<std::string> DrawWhileAnotherProgramHoldsTheFile()
    {
        holder = SpawnChild({GW_SERIAL_DRAW_HELPER, "--hold", snFile, held, release});
        EXPECT_GT(holder, 0);
        EXPECT_TRUE(WaitForPath(held));
        g_CurrentSN.SetClock(&clock);
        auto draw = std::async(std::launch::async, [this] { return flow->MakeSerialNumber(0); });
        EXPECT_EQ(draw.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        return draw;
    }
    // The other program lets the file go; the file is drawn from as before.
    void LetGoAndDrawAgain()
    {
        std::ofstream(release) << "go";
        EXPECT_EQ(WaitChild(std::exchange(holder, -1)), 0);
        EXPECT_EQ(FileBeginSN(), "000000000000000000000009");
        EXPECT_EQ(flow->MakeSerialNumber(0), "00000000000000000000000A");
    }

    fs::path dir;
    std::string snFile;
    std::unique_ptr<MPFlowAction74051> flow;
    gw::io::FakeClock clock{1000};
    std::string held, release;   // the holder's signal that it holds the file, and ours to let it go
    pid_t holder = -1;
};

} // namespace

TEST_F(SerialLockTest, AnotherProgramHoldingTheFileMakesTheDrawGiveUpAtTheDeadline)
{
    auto draw = DrawWhileAnotherProgramHoldsTheFile();
    // The draw waits while the clock stays short of the deadline, and gives up once it passed.
    clock.advance(SerialCounter::kLockWaitMs - 1);
    EXPECT_EQ(draw.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    clock.advance(1);
    EXPECT_EQ(draw.get(), "");
    EXPECT_EQ(flow->strErrorInfo, "E45 System Data Write Failed. SerialNum lock time-out.");
    EXPECT_NE(PortLog().find("Sn : E45 System Data Write Failed. SerialNum lock time-out.\n"), std::string::npos);
    LetGoAndDrawAgain();
}

TEST_F(SerialLockTest, AStationClosingOnASignalEndsAPortsWaitForTheFileAtOnce)
{
    // The clock never reaches the deadline: only the end of the waits lets the draw go.
    auto draw = DrawWhileAnotherProgramHoldsTheFile();
    g_CurrentSN.EndWaits();
    ASSERT_EQ(draw.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(draw.get(), "");
    // Nothing timed out: the port's log names the file the draw waited for and why it stopped.
    const std::string why = "E45 System Data Write Failed. Serial number file \"" + snFile +
                            "\" was not drawn from: the station was asked to end while the draw waited for the file.";
    EXPECT_EQ(flow->strErrorInfo, why);
    EXPECT_NE(PortLog().find("Sn : " + why + "\n"), std::string::npos) << PortLog();
    // A lock had without waiting is still had once the waits are ended.
    LetGoAndDrawAgain();
}

TEST_F(SerialLockTest, ThePortLogSaysWhyADrawGaveNoSerialNumber)
{
    const std::string gone = (dir / "gone" / "QRSN.ini").string();
    const struct {
        std::string why;
        std::function<void()> arrange;
    } cases[] = {
        {"Serial number out of range.",
         [&] {
             std::ofstream(snFile) << "[ManufactureSetting]\nBeginSN=00000000000000000000000F\nEndSN=F\n";
         }},
        {"Serial number file \"" + gone + "\" is missing.", [&] { g_CurrentSN.Seed("1", k24F, gone); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        c.arrange();
        EXPECT_EQ(flow->MakeSerialNumber(0), "");
        EXPECT_NE(PortLog().find("Sn : E45 System Data Write Failed. " + c.why + "\n"), std::string::npos)
            << PortLog();
    }
}
