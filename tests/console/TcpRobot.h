// A robot on real loopback sockets for the station's TCP/IP link: it sends each message over a new
// connection from its own address and listens for the station's replies on that address at the
// station's port.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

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

// A port that is free on 127.0.0.1 and on 127.0.0.2 (the kernel's choice for the first).
inline int FreeLoopbackPort()
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int a = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in any = LoopbackAddress("127.0.0.1", 0);
        socklen_t length = sizeof any;
        bind(a, reinterpret_cast<sockaddr*>(&any), sizeof any);
        getsockname(a, reinterpret_cast<sockaddr*>(&any), &length);
        const int port = ntohs(any.sin_port);
        // Free too on the addresses the tests' robots listen on.
        bool free = true;
        for (const char* robot : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
            const int b = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in at = LoopbackAddress(robot, port);
            free = free && bind(b, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
            close(b);
        }
        close(a);
        if (free)
            return port;
    }
    return 0;
}

class TcpRobot {
public:
    // Listens for replies on ip:port (port 0: only sends).
    TcpRobot(const char* ip, int port) : ip_(ip), port_(port)
    {
        if (port == 0)
            return;
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const sockaddr_in a = LoopbackAddress(ip, port);
        EXPECT_EQ(bind(listen_, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0) << ip << ":" << port;
        EXPECT_EQ(listen(listen_, 4), 0);
    }
    ~TcpRobot()
    {
        if (listen_ >= 0)
            close(listen_);
    }
    TcpRobot(const TcpRobot&) = delete;
    TcpRobot& operator=(const TcpRobot&) = delete;

    // Connects from this robot's address to the station at 127.0.0.1:stationPort and sends the
    // parts, pauseMs apart; the connection is closed after the last one unless keepOpenMs is given
    // (the station must then end the message by its silence).
    bool Send(int stationPort, std::initializer_list<std::string> parts, int pauseMs = 0, int keepOpenMs = 0) const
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
        if (keepOpenMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(keepOpenMs));
        close(s);
        return ok;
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
    int port_;
    int listen_ = -1;
};
