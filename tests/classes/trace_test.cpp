/*
 * Tests the trace helpers with a station folder and trace socket name private to this process.
 * SendTrace sends each line as one fixed-size datagram to a listening viewer, cut to at most 255
 * bytes without splitting a UTF-8 character; the viewer reads up to the first zero byte.
 * WriteDebugInfo appends the line with CRLF to log/DebugInfo.txt and traces it, but only when that
 * log can be opened. Each test opens its viewer before sending, because lines sent while no viewer
 * listens are lost.
 */
#include "Trace.h"

#include "platform/os/StationFolder.h"
#include "platform/os/TraceChannel.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Binary mode keeps the CR bytes so the log can be compared exactly.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A station folder and a trace channel of this test process only.
class TraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The same id goes into the folder and the socket name so concurrent test processes never
        // receive each other's lines.
        const std::string id = std::to_string(::getpid());
        station = fs::temp_directory_path() / ("gw_trace_" + id);
        fs::remove_all(station);
        fs::create_directories(station / "log");
        gw::os::setStationFolder(station);
        gw::os::setTraceSocketName("gangwright-trace-test-" + id);
    }
    void TearDown() override {
        // Clearing both settings keeps later tests off this fixture's folder and channel.
        gw::os::setStationFolder({});
        gw::os::setTraceSocketName({});
        fs::remove_all(station);
    }
    fs::path log() const { return station / "log" / "DebugInfo.txt"; }
    fs::path station;
};

// The text a viewer shows for a datagram: up to the first zero byte.
std::string shown(const std::string& datagram) { return datagram.substr(0, datagram.find('\0')); }

} // namespace

TEST_F(TraceTest, ViewerReceivesFixedSizeLines) {
    gw::os::TraceViewerSocket viewer;
    ASSERT_TRUE(viewer.listening());
    // 254 bytes plus a 3-byte character exceeds 255, so the whole character is dropped, leaving
    // 254 'a'.
    const std::string longLine = std::string(254, 'a') + "\xE9\xA0\x90" + "tail"; // a 3-byte character across the cut
    const struct {
        std::string sent;
        std::string expected;
    } cases[] = {
        {"Page address: 512", "Page address: 512"},
        {"", ""},
        {std::string(300, 'x'), std::string(255, 'x')},
        {longLine, std::string(254, 'a')},
        {std::string("one\0two", 7), "one"},
    };
    for (const auto& c : cases) {
        SendTrace(c.sent);
        const auto got = viewer.receive(1s);
        ASSERT_TRUE(got.has_value());
        // Every datagram has the fixed size, even for the empty line.
        EXPECT_EQ(got->size(), gw::os::kTraceDatagramSize);
        EXPECT_EQ(shown(*got), c.expected);
    }
    SendTrace("c string");
    EXPECT_EQ(shown(viewer.receive(1s).value_or("")), "c string");
    // A null C string still sends a line, an empty one; the fallback "x" would show if nothing
    // arrived.
    SendTrace(static_cast<const char*>(nullptr));
    EXPECT_EQ(shown(viewer.receive(1s).value_or("x")), "");
}

TEST_F(TraceTest, WithoutViewerNothingHappens) {
    SendTrace("nobody listens"); // returns at once
    gw::os::TraceViewerSocket viewer;
    ASSERT_TRUE(viewer.listening());
    EXPECT_FALSE(viewer.receive(50ms).has_value()); // the earlier line was not queued anywhere
}

TEST_F(TraceTest, DebugLogAppendsLinesWithCrLfAndTracesThem) {
    gw::os::TraceViewerSocket viewer;
    std::ofstream(log(), std::ios::binary) << "earlier\r\n";
    const std::string longLine(10000, 'L'); // no fixed-size line buffer
    WriteDebugInfo("TCPIP threadMPFlow Device :3 StartFlag:0");
    WriteDebugInfo(longLine.c_str());
    EXPECT_EQ(readAll(log()), "earlier\r\nTCPIP threadMPFlow Device :3 StartFlag:0\r\n" + longLine + "\r\n");
    EXPECT_EQ(shown(viewer.receive(1s).value_or("")), "TCPIP threadMPFlow Device :3 StartFlag:0");
    // Only the trace is cut to 255 bytes; the log line above keeps all 10000.
    EXPECT_EQ(shown(viewer.receive(1s).value_or("")), std::string(255, 'L'));
}

TEST_F(TraceTest, DebugLogIsCreatedInAnExistingLogFolderOnly) {
    gw::os::TraceViewerSocket viewer;
    WriteDebugInfo("first");
    EXPECT_EQ(readAll(log()), "first\r\n");
    EXPECT_TRUE(viewer.receive(1s).has_value());

    fs::remove_all(station / "log");
    WriteDebugInfo("lost");
    EXPECT_FALSE(fs::exists(station / "log")); // the folder is not created
    EXPECT_FALSE(viewer.receive(50ms).has_value()); // and nothing is traced
}

TEST_F(TraceTest, DebugLogThatCannotBeOpenedIsLeftAlone) {
    gw::os::TraceViewerSocket viewer;
    // A log that cannot be opened for writing is never replaced by a new, empty one.
    fs::create_directory(log());
    // A file inside the directory shows the directory was neither removed nor recreated.
    std::ofstream(log() / "keep") << "x";
    WriteDebugInfo("line");
    EXPECT_TRUE(fs::is_directory(log()));
    EXPECT_EQ(readAll(log() / "keep"), "x");
    // When the log cannot be written, no trace is sent either.
    EXPECT_FALSE(viewer.receive(50ms).has_value());
}

TEST_F(TraceTest, DebugLogLinesFromManyThreadsNeverInterleave) {
    constexpr int kThreads = 16, kLines = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // Each thread writes its own length and letter, so a line mixed from two writers fails
            // the check against its port number.
            const std::string line = "port " + std::to_string(t) + " " + std::string(200 + t, char('a' + t));
            for (int i = 0; i < kLines; ++i) WriteDebugInfo(line.c_str());
        });
    for (auto& th : threads) th.join();
    std::istringstream in(readAll(log()));
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ASSERT_FALSE(line.empty());
        // getline splits at LF only, so each complete line still ends in its CR.
        ASSERT_EQ(line.back(), '\r');
        // substr(5) skips "port " and stoi stops at the following space.
        const int t = std::stoi(line.substr(5));
        EXPECT_EQ(line, "port " + std::to_string(t) + " " + std::string(200 + t, char('a' + t)) + "\r");
        ++count;
    }
    // No line is lost: 16 threads times 50 lines gives 800.
    EXPECT_EQ(count, kThreads * kLines);
}
