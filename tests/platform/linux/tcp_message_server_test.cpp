// The robot link's message server and reply sender on real loopback sockets, with every time they
// keep on a fake clock: the test moves the clock and turns the server's loop itself, and waits only
// for socket events (a connection accepted, bytes read), never for time to pass.
#include "platform/io/Clock.h"
#include "platform/linux/tcp_message_server.h"
#include "../../support/SleepHook.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace gw::linux_io;

namespace {

in_addr Address(const char* ip)
{
    in_addr a{};
    inet_pton(AF_INET, ip, &a);
    return a;
}

sockaddr_in At(const char* ip, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr = Address(ip);
    return a;
}

int PortOf(int socket)
{
    sockaddr_in a{};
    socklen_t length = sizeof a;
    getsockname(socket, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

// A socket bound to 127.0.0.1 at a port of the kernel's choice, not listening: connections to it are
// refused until the test calls listen.
int BoundSocket()
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = At("127.0.0.1", 0);
    EXPECT_EQ(bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    return s;
}

// The text of the next connection to a listening socket (empty when none came within 5 s).
std::string AcceptText(int listening)
{
    pollfd p{listening, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0)
        return {};
    const int c = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = recv(c, buffer, sizeof buffer, 0)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    close(c);
    return text;
}

class TcpMessageServerTest : public ::testing::Test {
protected:
    explicit TcpMessageServerTest(TcpMessageRules rules = {})
    {
        std::string error;
        const int listening = OpenTcpListener(Address("127.0.0.1"), 0, SOMAXCONN, error);
        EXPECT_GE(listening, 0) << error;
        port = PortOf(listening);
        server = std::make_unique<TcpMessageServer>(
            listening, std::vector<in_addr_t>{Address("127.0.0.1").s_addr}, clock,
            [this](TcpMessageServer::Received m) { messages.push_back(std::move(m)); },
            [this](std::string line) { notes.push_back(std::move(line)); }, rules);
    }
    ~TcpMessageServerTest() override
    {
        for (int c : clients)
            close(c);
    }

    // A connection from the address to the server.
    int Connect(const char* from = "127.0.0.1")
    {
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in a = At(from, 0);
        const sockaddr_in to = At("127.0.0.1", port);
        EXPECT_EQ(bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
        clients.push_back(s);
        return s;
    }
    void Close(int client)
    {
        close(client);
        std::erase(clients, client);
    }
    // Turns the loop (the fake clock standing still) until done() holds; false after 5 s.
    bool TurnUntil(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end || !server->Turn(10))
                return false;
        }
        return true;
    }
    void MoveTo(std::uint64_t ms)
    {
        ASSERT_GE(ms, clock.nowMs());
        clock.advance(ms - clock.nowMs());
    }
    bool Quiet() const { return messages.empty() && notes.empty(); }

    gw::io::FakeClock clock{0};
    int port = 0;
    std::unique_ptr<TcpMessageServer> server;
    std::vector<TcpMessageServer::Received> messages;
    std::vector<std::string> notes;
    std::vector<int> clients;
};

} // namespace

// One connection accepted at 0 ms: what it sends when, when the server next wakes, and what the
// server makes of it then. A message ends at its peer's close or 200 ms after its last byte, and must
// have ended within 1000 ms of its accept, whenever the server happens to wake.
TEST_F(TcpMessageServerTest, AMessageEndsAtItsCloseOrSilenceAndMustEndWithinASecondOfItsAccept)
{
    struct Send {
        std::uint64_t atMs;
        std::string text;
    };
    struct Case {
        const char* name;
        std::vector<Send> sends;
        std::optional<std::uint64_t> closeAtMs;
        std::optional<std::uint64_t> quietAtMs;   // a turn then finds nothing ended yet
        std::uint64_t wakeMs;                     // the server's next turn after that
        std::optional<std::string> message;       // handed over then, or else
        const char* note;                         // the refusal logged then
    };
    const std::string refusedLate = "Refused a message not ended within 1000 ms from 127.0.0.1";
    const Case cases[] = {
        {"closed", {{100, "@START_TEST 1+"}}, 150, {}, 150, "@START_TEST 1+", nullptr},
        {"two segments, then silent", {{100, "@START_TEST "}, {250, "1+"}}, {}, 449, 450, "@START_TEST 1+", nullptr},
        {"silence ended at the limit", {{800, "@A"}}, {}, 999, 1000, "@A", nullptr},
        // The silence ended at 900 ms; the server woke only at 1100 ms.
        {"silence ended in time, server woke late", {{700, "@A"}}, {}, 899, 1100, "@A", nullptr},
        {"silence ended past the limit", {{850, "@A"}}, {}, 999, 1100, {}, refusedLate.c_str()},
        {"still sending at the limit", {{0, "@"}, {150, "A"}, {300, "B"}, {450, "C"}, {600, "D"}, {750, "E"}, {900, "F"}},
         {}, 999, 1000, {}, refusedLate.c_str()},
        {"more than 511 bytes", {{10, std::string(400, 'A')}, {20, std::string(112, 'B')}}, {}, {}, 20, {},
         "Refused a message of more than 511 bytes from 127.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        notes.clear();
        const int client = Connect();
        ASSERT_TRUE(TurnUntil([&] { return server->Reading() == 1; }));
        const std::uint64_t accepted = clock.nowMs();
        std::size_t sent = 0;
        for (const Send& s : c.sends) {
            MoveTo(accepted + s.atMs);
            ASSERT_EQ(send(client, s.text.data(), s.text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.text.size()));
            sent += s.text.size();
            ASSERT_TRUE(TurnUntil([&] { return server->BytesHeld() == sent || !Quiet(); }));
        }
        if (c.quietAtMs) {
            MoveTo(accepted + *c.quietAtMs);
            server->Turn(0);
            EXPECT_TRUE(Quiet());
        }
        MoveTo(accepted + c.wakeMs);
        if (c.closeAtMs)
            Close(client);
        ASSERT_TRUE(TurnUntil([&] { return !Quiet(); }));
        server->Turn(0);
        if (c.message) {
            EXPECT_EQ(notes, std::vector<std::string>{});
            EXPECT_EQ(messages.size(), 1u);
            if (!messages.empty()) {
                EXPECT_EQ(messages[0].text, *c.message);
                EXPECT_EQ(DottedAddress(messages[0].peer), "127.0.0.1");
            }
        } else {
            EXPECT_TRUE(messages.empty());
            EXPECT_EQ(notes, std::vector<std::string>{c.note});
        }
        EXPECT_EQ(server->Reading(), 0u);
        if (!c.closeAtMs)
            Close(client);
    }
}

// Refused peers are closed unread: one line at once, then one count line per 10 s of the clock, while
// an allowed peer's message goes through beside them.
TEST_F(TcpMessageServerTest, RefusedPeersAreClosedUnreadAndLoggedOnceThenCountedPerFoldTime)
{
    for (int i = 0; i < 3; ++i) {
        MoveTo(i);
        const int stranger = Connect("127.0.0.3");
        // Closed by the server: its side reads the end.
        ASSERT_TRUE(TurnUntil([&] {
            pollfd p{stranger, POLLIN, 0};
            return poll(&p, 1, 0) == 1;
        }));
        char byte;
        EXPECT_LE(recv(stranger, &byte, 1, 0), 0);
    }
    const int robot = Connect();
    ASSERT_EQ(send(robot, "@LANTEST+", 9, MSG_NOSIGNAL), 9);
    Close(robot);
    ASSERT_TRUE(TurnUntil([&] { return messages.size() == 1; }));
    EXPECT_EQ(messages[0].text, "@LANTEST+");
    EXPECT_EQ(notes, std::vector<std::string>{"Refused peer 127.0.0.3"});
    MoveTo(9999);
    server->Turn(0);
    EXPECT_EQ(notes.size(), 1u);
    MoveTo(10000);
    server->Turn(0);
    EXPECT_EQ(notes, (std::vector<std::string>{"Refused peer 127.0.0.3", "Refused peer 127.0.0.3 2 more times"}));
}

namespace {
class TwoAtOnceTest : public TcpMessageServerTest {
protected:
    TwoAtOnceTest() : TcpMessageServerTest({.openMax = 2}) {}
};
} // namespace

// Connections are read side by side up to the limit; a silent one holds nobody else's message, and
// the ones past the limit wait in the backlog until a place is free.
TEST_F(TwoAtOnceTest, ASilentPeerHoldsNoOtherMessageAndConnectionsPastTheLimitWait)
{
    Connect();   // silent
    const int second = Connect();
    ASSERT_TRUE(TurnUntil([&] { return server->Reading() == 2; }));
    const int third = Connect();
    ASSERT_EQ(send(third, "@START_TEST 1+", 14, MSG_NOSIGNAL), 14);
    Close(third);
    for (int i = 0; i < 5; ++i)
        server->Turn(10);
    EXPECT_EQ(server->Reading(), 2u);
    EXPECT_TRUE(messages.empty());
    ASSERT_EQ(send(second, "@LANTEST+", 9, MSG_NOSIGNAL), 9);
    Close(second);
    ASSERT_TRUE(TurnUntil([&] { return messages.size() == 2; }));
    EXPECT_EQ(messages[0].text, "@LANTEST+");
    EXPECT_EQ(messages[1].text, "@START_TEST 1+");
    EXPECT_EQ(server->Reading(), 1u);
}

// On its own thread the loop waits for the sockets; Stop ends it at once, within a message being read.
TEST_F(TcpMessageServerTest, StopEndsTheRunningLoopAtOnce)
{
    Connect();
    server->Start();
    const auto t0 = std::chrono::steady_clock::now();
    server->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_FALSE(server->Turn(0));
}

TEST(RefusedPeerLog, OneLineAtOnceThenOneCountPerFoldTime)
{
    RefusedPeerLog log(10000);
    struct Step {
        std::uint64_t atMs;
        const char* peer;   // nullptr: only the count lines due then
        std::vector<std::string> lines;
    };
    const Step steps[] = {
        {0, "127.0.0.3", {"Refused peer 127.0.0.3"}},
        {1, "127.0.0.3", {}},
        {2, "127.0.0.5", {"Refused peer 127.0.0.5"}},
        {9999, "127.0.0.3", {}},
        {10000, nullptr, {"Refused peer 127.0.0.3 2 more times"}},
        {10001, "127.0.0.3", {}},
        {10002, nullptr, {}},   // 127.0.0.5 was refused once only: nothing to count
        {20000, nullptr, {"Refused peer 127.0.0.3 1 more times"}},
        // A quiet fold time forgets the address: its next refusal is logged at once.
        {30000, nullptr, {}},
        {30001, "127.0.0.3", {"Refused peer 127.0.0.3"}},
        {30002, "127.0.0.5", {"Refused peer 127.0.0.5"}},
    };
    for (const Step& step : steps) {
        std::vector<std::string> lines = log.Due(step.atMs);
        if (step.peer)
            if (std::optional<std::string> line = log.Refused(step.peer, step.atMs))
                lines.push_back(*line);
        EXPECT_EQ(lines, step.lines) << step.atMs;
    }
    EXPECT_EQ(log.NextDueMs(), std::optional<std::uint64_t>(40001));
}

TEST(AllowedPeers, AddressesOfTheListAndTheEntriesThatAreNone)
{
    std::vector<std::string> bad;
    const std::vector<in_addr_t> peers = ParseAllowedPeers(" 127.0.0.1,,10.1.2.3 , robot, 300.1.1.1", bad);
    ASSERT_EQ(peers.size(), 2u);
    EXPECT_EQ(DottedAddress(in_addr{peers[0]}), "127.0.0.1");
    EXPECT_EQ(DottedAddress(in_addr{peers[1]}), "10.1.2.3");
    EXPECT_EQ(bad, (std::vector<std::string>{"robot", "300.1.1.1"}));
}

// A text whose connection is refused (the peer not listening yet, or no local port free) is tried
// again after a pause; it goes out once the peer listens.
TEST(SendTcpText, ARefusedConnectionIsTriedAgainAndReachesAPeerThatListensLate)
{
    const int peer = BoundSocket();
    gw::io::FakeClock clock;
    SleepHook sleeper(clock, [&](int pause) {
        if (pause == 2) {
            ASSERT_EQ(listen(peer, 4), 0);
        }
    });
    int tries = 0;
    EXPECT_EQ(SendTcpTextRetrying(Address("127.0.0.1"), PortOf(peer), "@TEST_DONE 00", 3000, clock, sleeper, 3000,
                                  250, &tries),
              "");
    EXPECT_EQ(tries, 3);
    EXPECT_EQ(clock.nowMs(), 500u);
    EXPECT_EQ(AcceptText(peer), "@TEST_DONE 00");
    close(peer);
}

// A peer that never listens: tried every 250 ms for 3 s of the clock, then given up with the reason.
TEST(SendTcpText, GivesUpAfterItsRetryTimeWithTheLastError)
{
    const int peer = BoundSocket();
    gw::io::FakeClock clock;
    int tries = 0;
    EXPECT_EQ(SendTcpTextRetrying(Address("127.0.0.1"), PortOf(peer), "@TEST_DONE 00", 3000, clock, clock, 3000, 250,
                                  &tries),
              "Connection refused");
    EXPECT_EQ(tries, 13);
    EXPECT_EQ(clock.nowMs(), 3000u);
    close(peer);
}
