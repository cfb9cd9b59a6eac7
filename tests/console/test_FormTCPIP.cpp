// The TCP/IP auto-machine link on real loopback sockets: the station listens on 127.0.0.1, the robots
// connect from (and take replies on) 127.0.0.2 and 127.0.0.4; 127.0.0.3 is not allowed. Run control
// is reached through the main window's hooks, which these tests fill.
#include "ConsoleFixture.h"
#include "TcpRobot.h"
#include "../support/SleepHook.h"

#include "AutoHandlerCMD.h"
#include "FormTCPIP.h"

#include "platform/ini/IniFile.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include <sys/wait.h>

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

class TcpLinkTest : public ConsoleTest {
protected:
    TcpLinkTest() : port(FreeLoopbackPort()), robot("127.0.0.2", port) { b1RunMP = false; }
    ~TcpLinkTest() override { b1RunMP = false; }

    TvclFormTCPIP& Panel(const std::string& allowed = "127.0.0.2, 127.0.0.4")
    {
        gw::ini::IniFile config(folder / "Configuration Files" / "Configuration.ini");
        config.WriteString("TCPIP", "BindAddress", "127.0.0.1");
        config.WriteString("TCPIP", "AllowedPeers", allowed);
        TvclMainForm& f = Make();
        f.autoMachineRun.RunMP = [this](const std::string& mask, RunOrigin origin) {
            runs.push_back(mask);
            origins.push_back(origin);
        };
        f.autoMachineRun.StopRun = [this] { ++stops; };
        f.vclFormTCPIP->vcledtPort.setText(std::to_string(port));
        return *f.vclFormTCPIP;
    }
    TvclFormTCPIP& Listening(const std::string& allowed = "127.0.0.2, 127.0.0.4")
    {
        TvclFormTCPIP& p = Panel(allowed);
        EXPECT_TRUE(ConnectLink(p));
        return p;
    }
    // The shipped station (with the built sample bank) in the test's folder, its RCM folder empty.
    fs::path StationWithEmptyRcm()
    {
        CopyShippedStation(folder);
        const fs::path rcm = folder / "RCM";
        fs::remove_all(rcm);
        fs::create_directories(rcm);
        return rcm;
    }
    // Runs the GUI loop (real time: the server reads real sockets) until done() or 4 s passed.
    bool Pump(const std::function<bool()>& done) { return PumpUntil(app, done); }
    std::vector<std::string> Lines() const { return form->vclFormTCPIP->vclMemoMSG.lines(); }
    bool Logged(const std::string& line) const { return HasLine(Lines(), line); }
    bool LoggedStart(const std::string& start) const
    {
        const auto lines = Lines();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
    }
    // Sends a message from the robot and waits until the station has logged its receipt and handled it.
    void Exchange(const TcpRobot& from, const std::string& text)
    {
        const std::size_t before = Lines().size();
        ASSERT_TRUE(from.Send(port, text)) << text;
        ASSERT_TRUE(Pump([&] { return Lines().size() > before; })) << text;
        app.processMessages();
    }

    // A START_TEST from the robot that run control takes (the run is then over at once).
    void StartRunFrom(const TcpRobot& from)
    {
        form->autoMachineRun.RunMP = [](const std::string&, RunOrigin) { g_Running = 1; };
        Exchange(from, "@START_TEST 1+");
        g_Running = 0;
    }

    int port;
    TcpRobot robot;
    std::vector<std::string> runs;
    std::vector<RunOrigin> origins;
    int stops = 0;
};

} // namespace

TEST(AutoHandlerCMD, TcpParsingUpperCasesDropsTheAtCutsAtThePlusAndPads)
{
    struct Case {
        std::string text, upper, command, parameter;
        bool blank;
    };
    const Case cases[] = {
        {"@START_TEST 1111+", "@START_TEST 1111+", "START_TEST", "1111000000000000", true},
        {"@start_test 1+", "@START_TEST 1+", "START_TEST", "1000000000000000", true},
        {"START_TEST 1111+", "START_TEST 1111+", "TART_TEST", "1111000000000000", true},
        {"@START_TEST 11111111111111111111+", "@START_TEST 11111111111111111111+", "START_TEST", "1111111111111111", true},
        {"@START_TEST 1+2", "@START_TEST 1+2", "START_TEST", "1000000000000000", true},
        {"@TIME_OUT+", "@TIME_OUT+", "", "", false},
        {"@auto_download d:\\rcm\\a+b.ini", "@AUTO_DOWNLOAD D:\\RCM\\A+B.INI", "AUTO_DOWNLOAD", "D:\\RCM\\A+B.INI", true},
        {" 1", " 1", "", "1000000000000000", true},
    };
    for (const Case& c : cases) {
        const AutoHandlerMessage m = ParseTCPIPMessage(c.text);
        EXPECT_EQ(m.text, c.upper) << c.text;
        EXPECT_EQ(m.command, c.command) << c.text;
        EXPECT_EQ(m.parameter, c.parameter) << c.text;
        EXPECT_EQ(m.hasBlank, c.blank) << c.text;
    }
}

TEST_F(TcpLinkTest, OneCommandTable)
{
    ASSERT_NE(port, 0);
    TvclFormTCPIP& p = Listening();
    TvclFormParameter& param = *form->vclFormParameter;
    const struct {
        std::string sent;
        std::vector<std::string> runs;   // all masks that reached run control so far
        int stops;
        std::string logged;   // a line the station logs for it (besides "S Recv …")
    } cases[] = {
        {"@START_TEST 1111+", {"1111000000000000"}, 0, ""},
        {"@start_test 1+", {"1111000000000000", "1000000000000000"}, 0, ""},
        {"START_TEST 1111+", {"1111000000000000", "1000000000000000"}, 0, "R : START_TEST 1111+ (Unknow Command)"},
        {"@START_TEST 1x1+", {"1111000000000000", "1000000000000000"}, 0, "R : @START_TEST 1X1+ (Unknow Command)"},
        {"@TIME_OUT+", {"1111000000000000", "1000000000000000"}, 1, ""},
        {"TIME_OUT", {"1111000000000000", "1000000000000000"}, 2, ""},
        {"@TIME_OUT+ now", {"1111000000000000", "1000000000000000"}, 2, "R : @TIME_OUT+ NOW (Unknow Command)"},
        {"TEST_DONE", {"1111000000000000", "1000000000000000"}, 2, "R : TEST_DONE (Unknow Command)"},
        {"@LOT 12", {"1111000000000000", "1000000000000000"}, 2, "R : @LOT 12 (Unknow Command)"},
        {"@LANTEST+", {"1111000000000000", "1000000000000000"}, 2, ""},
        {"@RESET_HUB+", {"1111000000000000", "1000000000000000"}, 2, ""},
        {"@OPEN_AP_OK+", {"1111000000000000", "1000000000000000"}, 2, ""},
        {"@switch_qcmode+", {"1111000000000000", "1000000000000000"}, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        const std::size_t before = Lines().size();
        Exchange(robot, c.sent);
        const auto lines = Lines();
        ASSERT_GT(lines.size(), before);
        EXPECT_EQ(lines[before].rfind("S Recv IP:127.0.0.2 Port:", 0), 0u) << lines[before];
        EXPECT_EQ(lines[before].substr(lines[before].size() - c.sent.size()), c.sent);
        EXPECT_EQ(lines.size(), before + (c.logged.empty() ? 1 : 2));
        if (!c.logged.empty()) {
            EXPECT_TRUE(Logged(c.logged));
        }
        EXPECT_EQ(runs, c.runs);
        EXPECT_EQ(stops, c.stops);
    }
    EXPECT_EQ(origins, (std::vector<RunOrigin>{RunOrigin::TCPIP, RunOrigin::TCPIP}));
    EXPECT_TRUE(b1RunMP);
    EXPECT_EQ(p.ReplyBuffer(), "@LANTestOK+");
    EXPECT_TRUE(param.vclcbxQC.checked());
    EXPECT_FALSE(param.vclcbxMP.checked());
    EXPECT_TRUE(std::find(calls.begin(), calls.end(), "RunHubRestart") == calls.end());
    // Nothing but the end-of-run reply is ever sent.
    EXPECT_EQ(robot.Receive(300), "");
    // During a run a start is ignored.
    g_Running = 1;
    Exchange(robot, "@START_TEST 1+");
    EXPECT_EQ(runs.size(), 2u);
    g_Running = 0;
}

TEST_F(TcpLinkTest, APeerThatIsNotAllowedIsClosedUnread)
{
    TvclFormTCPIP& p = Listening();
    const TcpRobot stranger("127.0.0.3", 0);
    stranger.Send(port, "@START_TEST 1+");
    ASSERT_TRUE(Pump([&] { return Logged("Refused peer 127.0.0.3"); }));
    EXPECT_EQ(Lines().size(), 1u);
    EXPECT_TRUE(runs.empty());
    EXPECT_FALSE(b1RunMP);
    // The link goes on for the allowed robot.
    Exchange(robot, "@START_TEST 1+");
    EXPECT_EQ(runs.size(), 1u);
    EXPECT_TRUE(p.Listening());
}

// The port the tests give their station and robots: outside the kernel's ephemeral range, so no
// connection of any process takes it as its own (other processes' connections from 127.0.0.2-4 leave
// TIME_WAITs there that refuse a robot's bind), never given to another test process while this one
// runs, and taken by the station and its robots.
TEST(FreeLoopbackPort, NoConnectionTakesItAndNoOtherTestProcessIsGivenIt)
{
    const auto [low, high] = EphemeralPorts();
    std::vector<int> mine;
    for (int i = 0; i < 8; ++i) {
        const int port = FreeLoopbackPort();
        ASSERT_NE(port, 0);
        EXPECT_TRUE(port < low || port > high) << port << " in " << low << "-" << high;
        mine.push_back(port);
    }
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int i = 0; i < 8; ++i) {
            const int port = FreeLoopbackPort();
            if (write(pipeFds[1], &port, sizeof port) != sizeof port)
                _exit(1);
        }
        _exit(0);
    }
    close(pipeFds[1]);
    std::vector<int> theirs;
    for (int port; read(pipeFds[0], &port, sizeof port) == sizeof port;)
        theirs.push_back(port);
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(theirs.size(), 8u);
    std::vector<int> all = mine;
    all.insert(all.end(), theirs.begin(), theirs.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    for (int port : theirs)
        EXPECT_NE(port, 0);

    // The station and its robots take it.
    std::string error;
    const int station = gw::linux_io::OpenTcpListener(LoopbackAddress("127.0.0.1", 0).sin_addr, mine[0], SOMAXCONN, error);
    EXPECT_GE(station, 0) << error;
    const TcpRobot robot("127.0.0.2", mine[0]);
    const TcpRobot other("127.0.0.4", mine[0]);
    close(station);
}

// A START_TEST of the allowed robot is acted on within 2 s while another peer keeps the link busy.
TEST_F(TcpLinkTest, ASlowPeerOrARefusedFloodNeverHoldsTheRobotsStart)
{
    Listening();
    // One byte every 150 ms from an allowed address: never a 200 ms pause.
    auto trickle = [this](const std::atomic<bool>& stop) {
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in from = LoopbackAddress("127.0.0.4", 0);
        const sockaddr_in to = LoopbackAddress("127.0.0.1", port);
        if (bind(s, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0 &&
            connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
            const std::string text = "@START_TEST 0000000000000001+";
            for (std::size_t i = 0; !stop.load() && send(s, &text[i % text.size()], 1, MSG_NOSIGNAL) == 1; ++i)
                std::this_thread::sleep_for(150ms);
        }
        close(s);
    };
    // 50 connections at once, again and again, from an address that is not allowed.
    auto flood = [this](const std::atomic<bool>& stop) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 50; ++t)
            threads.emplace_back([this, &stop] {
                const TcpRobot stranger("127.0.0.3", 0);
                for (int n = 0; n < 40 && !stop.load(); ++n)
                    stranger.Send(port, "@START_TEST 0000000000000001+");
            });
        for (std::thread& t : threads)
            t.join();
    };
    struct Case {
        const char* name;
        std::function<void(const std::atomic<bool>&)> peer;
        const char* line;   // what the station logs of that peer before it is stopped
    };
    const Case cases[] = {
        // The trickled text is refused whole once its second is over.
        {"trickling peer", trickle, "Refused a message not ended within 1000 ms from 127.0.0.4"},
        {"refused flood", flood, "Refused peer 127.0.0.3"},
    };
    for (const Case& c : cases) {
        runs.clear();
        std::atomic<bool> stop{false};
        std::thread busy([&] { c.peer(stop); });
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(robot.Send(port, "@START_TEST 1+")) << c.name;
        EXPECT_TRUE(PumpUntil(app, [&] { return !runs.empty(); }, 2s)) << c.name;
        EXPECT_TRUE(Pump([&] { return Logged(c.line); })) << c.name;
        stop.store(true);
        busy.join();
        app.processMessages();
        EXPECT_EQ(runs, std::vector<std::string>{"1000000000000000"}) << c.name;
    }
    // The whole flood is one log line (its count follows after ten seconds).
    const auto lines = Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("127.0.0.3") != std::string::npos; }),
              1);
}

TEST_F(TcpLinkTest, TheReplyGoesToTheRobotThatStartedTheRun)
{
    TvclFormTCPIP& p = Listening();
    const TcpRobot other("127.0.0.4", port);
    // A start that run control refuses: nobody is owed a reply.
    Exchange(robot, "@START_TEST 11+");
    p.SendTCPIP("@TEST_DONE FF");
    EXPECT_TRUE(Logged("Reply not sent: no robot started this run"));
    // One that it takes.
    StartRunFrom(robot);
    Exchange(other, "@LANTEST+");   // spoke last
    p.SendTCPIP("@TEST_DONE 00 00");
    EXPECT_TRUE(Logged("client Send : @TEST_DONE 00 00"));
    EXPECT_EQ(robot.Receive(), "@TEST_DONE 00 00");
    EXPECT_EQ(other.Receive(300), "");
    // The peer is used once: a second reply (an operator's run) has nobody to go to.
    const std::string notSent = "Reply not sent: no robot started this run";
    auto count = [&] {
        const auto lines = Lines();
        return std::count(lines.begin(), lines.end(), notSent);
    };
    const auto before = count();
    p.SendTCPIP("@TEST_DONE 00");
    EXPECT_EQ(count(), before + 1);
    EXPECT_EQ(robot.Receive(300), "");
    // An empty text is not sent, nor logged.
    const std::size_t lines = Lines().size();
    p.SendTCPIP("");
    EXPECT_EQ(Lines().size(), lines);
}

TEST_F(TcpLinkTest, SegmentsAreOneMessageAndAnOversizedMessageIsRefusedWhole)
{
    // The server's silence runs on the test's clock: only the test ends a silence, however slowly the
    // segments travel.
    TvclFormTCPIP& p = Panel();
    p.SetServerClock(clock);
    ASSERT_TRUE(ConnectLink(p));
    // Two segments 50 ms apart, the connection then closed.
    ASSERT_TRUE(robot.Send(port, {"@START_TEST 1", "1+"}, 50));
    ASSERT_TRUE(Pump([&] { return runs.size() == 1; }));
    EXPECT_EQ(runs[0], "1100000000000000");
    // The connection kept open: the message goes on until its silence is over.
    const int kept = robot.Open(port, {"@START_TEST 0", "1+"}, 50);
    ASSERT_GE(kept, 0);
    // A later message has been handed over: the server has read every byte sent before it.
    Exchange(robot, "@LANTEST+");
    EXPECT_EQ(runs.size(), 1u);
    clock.advance(gw::linux_io::TcpMessageRules{}.silenceMs);
    const bool ended = Pump([&] { return runs.size() == 2; });
    close(kept);
    ASSERT_TRUE(ended);
    EXPECT_EQ(runs[1], "0100000000000000");

    // 600 bytes whose tail would read as a command: nothing of it runs, nor is it logged as received.
    const std::size_t lines = Lines().size();
    const std::string tail = "@START_TEST 1111+";
    ASSERT_TRUE(robot.Send(port, std::string(600 - tail.size(), ' ') + tail));
    ASSERT_TRUE(Pump([&] { return Logged("Refused a message of more than 511 bytes from 127.0.0.2"); }));
    EXPECT_EQ(Lines().size(), lines + 1);
    EXPECT_EQ(runs.size(), 2u);
    // 511 bytes are a message.
    ASSERT_TRUE(robot.Send(port, "@START_TEST 1+" + std::string(511 - 14, ' ')));
    ASSERT_TRUE(Pump([&] { return runs.size() == 3; }));
}

TEST_F(TcpLinkTest, AReplyToARobotThatDoesNotTakeItNeverStopsTheWindowsLoop)
{
    TvclFormTCPIP& p = Listening();
    // The robot's reply port accepts one connection and then no more (its queue is full and never
    // taken): a further connection waits for the whole time-out.
    const int full = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int reuse = 1;   // an earlier connection's TIME_WAIT on this address must not refuse the bind
    setsockopt(full, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    const sockaddr_in at = LoopbackAddress("127.0.0.4", port);
    ASSERT_EQ(bind(full, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(listen(full, 0), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 8; ++i) {
        const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        fillers.push_back(c);
        connect(c, reinterpret_cast<const sockaddr*>(&at), sizeof at);
        pollfd w{c, POLLOUT, 0};
        if (poll(&w, 1, 200) == 0)
            break;   // this one waits: the queue is full
    }
    StartRunFrom(TcpRobot("127.0.0.4", 0));

    int ticks = 0;
    gwf::Timer timer(nullptr, "testTimer", 100);
    timer.OnTimer = [&](gwf::Component*) { ++ticks; };
    timer.setEnabled(true);
    const auto t0 = SteadyClock::now();
    p.SendTCPIP("@TEST_DONE 00");
    EXPECT_LT(SteadyClock::now() - t0, 500ms);
    EXPECT_TRUE(Logged("client Send : @TEST_DONE 00"));
    // The sender still waits while the loop runs its timers.
    for (int i = 0; i < 10; ++i) {
        clock.advance(100);
        app.processMessages();
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_GE(ticks, 5);
    EXPECT_EQ(p.PendingReplies(), 1u);
    ASSERT_TRUE(Pump([&] { return LoggedStart("Reply to 127.0.0.4:" + std::to_string(port) + " failed: "); }));
    EXPECT_EQ(p.PendingReplies(), 0u);
    for (int c : fillers)
        close(c);
    close(full);

    // A robot that does not listen at all: refused, tried again for 3 s (on the fake clock here), then
    // given up with one line.
    StartRunFrom(robot);
    const int closedPort = FreeLoopbackPort();
    p.vcledtPort.setText(std::to_string(closedPort));
    gw::io::FakeClock replyClock;
    p.SetReplyTime(replyClock, replyClock);
    p.SendTCPIP("@TEST_DONE 01");
    EXPECT_TRUE(Logged("client Send : @TEST_DONE 01"));
    const std::string failed = "Reply to 127.0.0.2:" + std::to_string(closedPort) + " failed: Connection refused";
    EXPECT_TRUE(Pump([&] { return Logged(failed); }));
    EXPECT_EQ(replyClock.nowMs(), kTCPIPReplyRetryMs);
    const auto lines = Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), failed), 1);
    // The panel outlives this test's clock.
    ASSERT_TRUE(Pump([&] { return p.PendingReplies() == 0; }));
    p.SetReplyTime(gw::io::systemClock(), gw::io::systemSleeper());
}

// An end-of-run reply whose connection fails (the robot not listening yet; on a busy machine, no
// local port free) is tried again: it reaches the robot once it listens, and nothing says it failed.
TEST_F(TcpLinkTest, AReplyWhoseConnectionFailsIsTriedAgainUntilTheRobotTakesIt)
{
    TvclFormTCPIP& p = Listening();
    const TcpRobot late("127.0.0.4", port, false);
    StartRunFrom(TcpRobot("127.0.0.4", 0));
    gw::io::FakeClock replyClock;
    std::atomic<bool> listening{false};
    SleepHook pauses(replyClock, [&](int pause) {
        if (pause == 2) {
            late.Listen();
            listening.store(true);
        }
    });
    p.SetReplyTime(replyClock, pauses);
    p.SendTCPIP("@TEST_DONE 00 00");
    ASSERT_TRUE(Pump([&] { return listening.load(); }));
    EXPECT_EQ(late.Receive(), "@TEST_DONE 00 00");
    ASSERT_TRUE(Pump([&] { return p.PendingReplies() == 0; }));
    app.processMessages();
    EXPECT_FALSE(LoggedStart("Reply to ")) << Lines().back();
    EXPECT_EQ(replyClock.nowMs(), 2 * kTCPIPReplyPauseMs);
    p.SetReplyTime(gw::io::systemClock(), gw::io::systemSleeper());
}

TEST_F(TcpLinkTest, AutoDownloadTakesOnlyFilesOfTheRcmFolder)
{
    const fs::path rcm = StationWithEmptyRcm();
    std::string recipe = ReadFile(folder / "Default.ini");
    recipe.replace(recipe.find("VID=0000"), 8, "VID=1234");
    std::ofstream(rcm / "MyRecipe.ini") << recipe;
    std::string broken = ReadFile(folder / "Default.ini");
    broken.replace(broken.find("VID=0000"), 8, "VID=XY99");
    std::ofstream(rcm / "Broken.ini") << broken;
    const fs::path outside = folder / "Outside.ini";
    std::ofstream(outside) << recipe;
    fs::create_symlink(outside, rcm / "Link.ini");

    Listening();
    TvclFormParameter& param = *form->vclFormParameter;
    ASSERT_EQ(param.u8ParameterStatus, 1) << "the shipped recipe applies";
    const std::string ok[] = {"Open file success.", "R : DOWNLOADINIOK"};
    const std::string notApplied[] = {"Open file success.", "R : DOWNLOADINIFAIL"};
    const std::string refused[] = {"Open file fail.", "R : DOWNLOADINIFAIL"};
    const struct {
        std::string sent;
        const std::string* lines;
        const char* vid;
    } cases[] = {
        {"@AUTO_DOWNLOAD D:\\RCM\\MYRECIPE.INI", ok, "1234"},
        {"@AUTO_DOWNLOAD ../Outside.ini", refused, "1234"},
        {"@AUTO_DOWNLOAD " + outside.string(), refused, "1234"},
        {"@AUTO_DOWNLOAD D:\\RCM\\..\\OUTSIDE.INI", refused, "1234"},
        {"@AUTO_DOWNLOAD D:\\RCM\\LINK.INI", refused, "1234"},
        {"@AUTO_DOWNLOAD C:\\RCM\\MYRECIPE.INI", refused, "1234"},
        {"@AUTO_DOWNLOAD D:\\RCM\\MISSING.INI", refused, "1234"},
        {"@AUTO_DOWNLOAD BROKEN.INI", notApplied, "1234"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        Exchange(robot, c.sent);
        const auto lines = Lines();
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[lines.size() - 2], c.lines[0]);
        EXPECT_EQ(lines[lines.size() - 1], c.lines[1]);
        EXPECT_EQ(param.stParameterApplied.strVID, c.vid);
    }
    EXPECT_EQ(param.vclIniFilePathEdit.text(), (rcm / "Broken.ini").string());

    // DOWNLOADINI: the one file of the folder, its outcome only logged.
    fs::remove(rcm / "Broken.ini");
    fs::remove(rcm / "Link.ini");
    Exchange(robot, "DOWNLOADINI");
    EXPECT_EQ(Lines().back(), "R : DOWNLOADINIOK");
    std::ofstream(rcm / "second.ini") << recipe;
    Exchange(robot, "downloadini");
    EXPECT_EQ(Lines().back(), "R : DOWNLOADINIFAIL (Too much INI)");
    EXPECT_EQ(robot.Receive(200), "");
}

TEST_F(TcpLinkTest, CloseApClosesAsTheOperatorDoes)
{
    Listening();
    dialogs.clear();   // what the empty station's scan said
    g_Running = 1;
    Exchange(robot, "@CLOSE_AP+");
    app.processMessages();
    EXPECT_TRUE(dialogs.messageTexts().empty());
    EXPECT_EQ(g_Closing, 0);
    g_Running = 0;
    EXPECT_TRUE(form->vclFormTCPIP->Listening());

    dialogs.answerMessage(gwf::mrOk);
    Exchange(robot, "@close_ap+");
    ASSERT_TRUE(Pump([&] { return !dialogs.messageTexts().empty(); }));
    EXPECT_EQ(dialogs.messageTexts(), std::vector<std::string>{"Exit This Program ?"});
    EXPECT_EQ(g_Closing, 1);
    EXPECT_TRUE(app.terminated());
}

// Scripted answers that first let something happen while the question is open.
class QuestionDialogs : public gwf::ScriptedDialogs {
public:
    int messageBox(const std::string& text, const std::string& caption, unsigned buttons, gwf::MsgType type) override
    {
        if (whileOpen)
            std::exchange(whileOpen, nullptr)();
        return ScriptedDialogs::messageBox(text, caption, buttons, type);
    }
    std::function<void()> whileOpen;
};

TEST_F(TcpLinkTest, ARunStartedWhileTheExitQuestionIsOpenRefusesTheClose)
{
    Listening();
    form->autoMachineRun.RunMP = [](const std::string&, RunOrigin) { g_Running = 1; };
    const std::pair<const char*, std::function<void()>> closes[] = {
        {"Exit", [&] { form->vclExit.click(); }},
        {"@CLOSE_AP+", [&] { Exchange(robot, "@CLOSE_AP+"); }},
    };
    for (const auto& [name, close] : closes) {
        QuestionDialogs question;
        app.setDialogs(&question);
        question.answerMessage(gwf::mrOk);
        question.whileOpen = [&] { Exchange(robot, "@START_TEST 1+"); };
        close();
        EXPECT_TRUE(Pump([&] { return !question.shown().empty() && !question.whileOpen; })) << name;
        app.processMessages();
        EXPECT_EQ(question.messageTexts(), std::vector<std::string>{"Exit This Program ?"}) << name;
        EXPECT_EQ(g_Running, 1) << name;
        EXPECT_EQ(g_Closing, 0) << name;
        EXPECT_FALSE(app.terminated()) << name;
        EXPECT_TRUE(form->vclFormTCPIP->Listening()) << name;
        app.setDialogs(&dialogs);
        g_Running = 0;
    }
}

TEST_F(TcpLinkTest, ConnectDisconnectAndAPortThatIsTaken)
{
    TvclFormTCPIP& p = Panel();
    // Embedded in the right panel at top 197, below Setup (which ends at 172 on this 1920 x 1080
    // screen; Stop shows in Start's place), shown only with the TCP/IP link chosen.
    EXPECT_EQ(p.parent(), &form->vclRightPanel);
    EXPECT_EQ(p.left(), 0);
    EXPECT_EQ(p.top(), 197);
    EXPECT_FALSE(p.visible());
    form->vclMItemTCPIP.click();
    EXPECT_EQ(g_AutoMachineMode, 2);
    EXPECT_TRUE(p.visible() && p.vclgbxTCPIP.visible());
    EXPECT_FALSE(p.vclbtnDisconnect.enabled());

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        p.vclbtnConnect.click();
        ASSERT_TRUE(p.Listening());
        EXPECT_FALSE(p.vclbtnConnect.enabled());
        EXPECT_TRUE(p.vclbtnDisconnect.enabled());
        Exchange(robot, "@START_TEST 1+");
        EXPECT_EQ(runs.size(), static_cast<std::size_t>(round + 1));
        const auto t0 = SteadyClock::now();
        p.vclbtnDisconnect.click();
        EXPECT_LT(SteadyClock::now() - t0, 200ms);
        EXPECT_FALSE(p.Listening());
        EXPECT_TRUE(p.vclbtnConnect.enabled());
        EXPECT_FALSE(p.vclbtnDisconnect.enabled());
        EXPECT_FALSE(robot.Send(port, "@START_TEST 1+"));   // nobody listens now
    }

    // The port is taken: one line, and the buttons back to idle.
    const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in at = LoopbackAddress("127.0.0.1", port);
    const int on = 1;
    setsockopt(taken, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);   // past the lingering connections
    ASSERT_EQ(bind(taken, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    p.vclMemoMSG.userDblClick();
    EXPECT_TRUE(Lines().empty());
    p.vclbtnConnect.click();
    EXPECT_FALSE(p.Listening());
    EXPECT_EQ(Lines(), std::vector<std::string>{"Listen on port " + std::to_string(port) + " failed: Address already in use"});
    EXPECT_TRUE(p.vclbtnConnect.enabled());
    EXPECT_FALSE(p.vclbtnDisconnect.enabled());
    close(taken);

    // The settings file's [UserDef] SrvPort wins over the edit.
    gw::ini::IniFile(folder / "Default.ini").WriteString("UserDef", "SrvPort", "x1");
    EXPECT_EQ(TvclFormTCPIP::ReadServerPort(), "x1");
    p.vclbtnConnect.click();
    EXPECT_FALSE(p.Listening());
    EXPECT_EQ(Lines().back(), "Listen on port x1 failed: not a port number from 1 to 65535");
    // A bind address that is none.
    gw::ini::IniFile(folder / "Default.ini").WriteString("UserDef", "SrvPort", "");
    gw::ini::IniFile(folder / "Configuration Files" / "Configuration.ini").WriteString("TCPIP", "BindAddress", "robot");
    p.vclbtnConnect.click();
    EXPECT_FALSE(p.Listening());
    EXPECT_EQ(Lines().back(), "Listen on port " + std::to_string(port) + " failed: [TCPIP] BindAddress robot is not an IPv4 address");
}

TEST_F(TcpLinkTest, LanguagePortTextAndRestartHub)
{
    const fs::path lang = folder / "Configuration Files" / "Lang";
    fs::create_directories(lang);
    std::ofstream(lang / "CHT.ini") << "[TCPIP]\nvclbtnConnect=連線\nvcllblPort=埠 : \n";
    TvclFormTCPIP& p = Panel();
    p.vclbtnDisconnect.setCaption("x");
    form->vclLanguageCT.click();
    EXPECT_EQ(p.vclbtnConnect.caption(), "連線");
    EXPECT_EQ(p.vcllblPort.caption(), "埠 :");
    EXPECT_EQ(p.vclbtnDisconnect.caption(), "Disconnect");
    p.ApplyTCPIPLanguage((lang / "missing.ini").string());
    EXPECT_EQ(p.vclbtnConnect.caption(), "連線");
    form->vclLanguageENG.click();

    // The settings file keeps the port edit's text.
    EXPECT_EQ(form->vclFormParameter->partHooks.TCPIPPortEditText(), std::to_string(port));
    // Ticking "Restart Hub" resets the hubs at once; unticking does nothing.
    calls.clear();
    p.vclCbxReset_Hub.userClick();
    p.vclCbxReset_Hub.userClick();
    EXPECT_EQ(calls, std::vector<std::string>{"RunHubRestart"});
}

// A robot bins drives by row, and Sequence mapping fills the rows in the order drives are found:
// connecting the link with Sequence mapping selected warns on the status bar, in the link's log and
// in log/DebugInfo.txt; a fixed map says nothing.
TEST_F(TcpLinkTest, ConnectingWithSequenceMappingWarns)
{
    const std::string warning = "Warning: Sequence mapping";
    fs::create_directories(folder / "log");
    TvclFormTCPIP& p = Panel();
    for (const std::uint8_t mode : {16, 64, 0}) {
        SCOPED_TRACE(int(mode));
        form->PortMappingMode = mode;
        p.vclbtnConnect.click();
        EXPECT_TRUE(p.Listening());
        EXPECT_EQ(LoggedStart(warning), mode == 0);
        EXPECT_EQ(form->vclStateBar.panelText(0).rfind(warning, 0) == 0, mode == 0);
        EXPECT_EQ(ReadFile(folder / "log" / "DebugInfo.txt").find(warning) != std::string::npos, mode == 0);
        p.vclbtnDisconnect.click();
    }
}

// A recipe sent by AUTO_DOWNLOAD takes its code bank from Cfile by file name only: a path out of the
// station is never read as a bank, nor one elsewhere on the machine.
TEST_F(TcpLinkTest, AutoDownloadTakesTheBankFromCfileOnly)
{
    const fs::path rcm = StationWithEmptyRcm();
    const std::string recipe = ReadFile(folder / "Default.ini");
    const std::size_t at = recipe.find("CodePath=");
    ASSERT_NE(at, std::string::npos);
    const std::size_t end = recipe.find('\n', at);
    const std::string bankName = recipe.substr(at + 9, end - at - 9 - (recipe[end - 1] == '\r' ? 1 : 0));
    fs::copy_file(folder / "Configuration Files" / "Cfile" / bankName, folder / "elsewhere.bin");
    Listening();
    TvclFormParameter& param = *form->vclFormParameter;
    const struct {
        std::string codePath, edit;
    } cases[] = {
        {"../../../../../../../../../../etc/passwd", "passwd"},
        {(folder / "elsewhere.bin").string(), "elsewhere.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codePath);
        std::ofstream(rcm / "Robot.ini") << recipe.substr(0, at) + "CodePath=" + c.codePath + recipe.substr(end);
        dialogs.clear();
        Exchange(robot, "@AUTO_DOWNLOAD D:\\RCM\\ROBOT.INI");
        EXPECT_EQ(Lines().back(), "R : DOWNLOADINIFAIL");
        EXPECT_EQ(param.vcledtCodePath.text(), c.edit);
        for (const std::string& text : dialogs.messageTexts())
            EXPECT_EQ(text.find("DownLoad Code Fail"), std::string::npos) << text;
    }
}
