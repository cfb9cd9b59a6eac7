// A robot on real loopback sockets for the station's TCP/IP link: it sends each message over a new
// connection from its own address and listens for the station's replies on that address at the
// station's port.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

inline sockaddr_in LoopbackAddress(const char* ip, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// The kernel's ephemeral ports (the range connect and a bind to port 0 take their ports from).
inline std::pair<int, int> EphemeralPorts()
{
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 32768, high = 60999;
    range >> low >> high;
    return {low, high};
}

// A port for a test's station and robots on 127.0.0.1 to 127.0.0.4 that nothing else takes while the
// test runs: outside the kernel's ephemeral range, so no connection of any process ever has it as
// its own port (their TIME_WAITs would refuse the robots' binds even with SO_REUSEADDR); free for TCP
// on the four addresses, probed as the station and the robots bind (SO_REUSEADDR); and held for this
// process by a UDP socket bound to it without SO_REUSEADDR (a port space of its own, so it keeps
// nothing of TCP from binding), so no other test process is given it. 0 when none is free.
inline int FreeLoopbackPort()
{
    static std::mutex lock;
    static std::vector<int> held;   // the UDP sockets holding the ports given, kept to the process's end
    const auto [low, high] = EphemeralPorts();
    std::vector<int> ports;
    for (int port = 10000; port <= 65535; ++port)
        if (port < low || port > high)
            ports.push_back(port);
    if (ports.empty())
        return 0;
    const std::size_t start = std::random_device{}() % ports.size();
    const std::lock_guard<std::mutex> guard(lock);
    for (std::size_t i = 0; i < ports.size() && i < 4000; ++i) {
        const int port = ports[(start + i) % ports.size()];
        const int hold = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in at = LoopbackAddress("127.0.0.1", port);
        if (bind(hold, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
            close(hold);   // another test process holds it
            continue;
        }
        bool free = true;
        for (const char* ip : {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
            const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int on = 1;
            setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            const sockaddr_in tcp = LoopbackAddress(ip, port);
            free = free && bind(probe, reinterpret_cast<const sockaddr*>(&tcp), sizeof tcp) == 0;
            close(probe);
        }
        if (free) {
            held.push_back(hold);
            return port;
        }
        close(hold);
    }
    return 0;
}

// Binds s to ip:port, again for up to 2 s while the address is in use; whether it is bound.
inline bool BindWhileInUse(int s, const sockaddr_in& at)
{
    for (int attempt = 0;; ++attempt) {
        if (bind(s, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0)
            return true;
        if (errno != EADDRINUSE || attempt == 20)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Connects the station's TCP/IP link (Connect clicked), again for up to 2 s while its port is in use;
// whether it listens.
template <class Link> bool ConnectLink(Link& link)
{
    for (int attempt = 0;; ++attempt) {
        link.vclbtnConnect.click();
        if (link.Listening())
            return true;
        const std::vector<std::string> lines = link.vclMemoMSG.lines();
        const std::string inUse = "failed: " + std::string(std::strerror(EADDRINUSE));
        if (attempt == 20 || lines.empty() || lines.back().size() < inUse.size() ||
            lines.back().compare(lines.back().size() - inUse.size(), inUse.size(), inUse) != 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

class TcpRobot {
public:
    // Listens for replies on ip:port (port 0: only sends); with listenNow false the address is only
    // bound (connections to it are refused) until Listen.
    TcpRobot(const char* ip, int port, bool listenNow = true) : ip_(ip)
    {
        if (port == 0)
            return;
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        EXPECT_TRUE(BindWhileInUse(listen_, LoopbackAddress(ip, port))) << ip << ":" << port << ": " << std::strerror(errno);
        if (listenNow)
            Listen();
    }
    void Listen() const { EXPECT_EQ(listen(listen_, 4), 0); }
    ~TcpRobot()
    {
        if (listen_ >= 0)
            close(listen_);
    }
    TcpRobot(const TcpRobot&) = delete;
    TcpRobot& operator=(const TcpRobot&) = delete;

    // Connects from this robot's address to the station at 127.0.0.1:stationPort and sends the
    // parts, pauseMs apart; the connection, left open (the station must then end the message by its
    // silence), or -1 when a part did not go out.
    int Open(int stationPort, std::initializer_list<std::string> parts, int pauseMs = 0) const
    {
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in from = LoopbackAddress(ip_, 0);
        const sockaddr_in to = LoopbackAddress("127.0.0.1", stationPort);
        bool ok = bind(s, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0 &&
                  connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
        bool first = true;
        for (const std::string& part : parts) {
            if (!first && pauseMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            first = false;
            ok = ok && send(s, part.data(), part.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(part.size());
        }
        if (!ok) {
            close(s);
            return -1;
        }
        return s;
    }
    // Open, the connection then closed.
    bool Send(int stationPort, std::initializer_list<std::string> parts, int pauseMs = 0) const
    {
        const int s = Open(stationPort, parts, pauseMs);
        if (s >= 0)
            close(s);
        return s >= 0;
    }
    bool Send(int stationPort, const std::string& text) const { return Send(stationPort, {text}); }

    // The text of the next reply connection within waitMs; empty when none came.
    std::string Receive(int waitMs = 3000) const
    {
        pollfd p{listen_, POLLIN, 0};
        if (listen_ < 0 || poll(&p, 1, waitMs) <= 0)
            return {};
        const int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return {};
        std::string text;
        char buffer[256];
        for (;;) {
            pollfd q{c, POLLIN, 0};
            if (poll(&q, 1, 1000) <= 0)
                break;
            const ssize_t n = recv(c, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        close(c);
        return text;
    }

    const char* ip() const { return ip_; }

private:
    const char* ip_;
    int listen_ = -1;
};
