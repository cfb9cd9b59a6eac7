// A pseudo-terminal whose slave the station opens as its serial port while the test, on the master,
// plays the peer.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include <poll.h>
#include <pty.h>
#include <unistd.h>

struct PtyPeer {
    PtyPeer()
    {
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0)
            path = name;
    }
    ~PtyPeer() { Hangup(); }
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    void Send(const std::string& text) const
    {
        ASSERT_EQ(write(master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // What arrived within firstMs milliseconds, and then until 150 ms pass without a byte.
    std::string Receive(int firstMs = 1500) const
    {
        std::string got;
        pollfd p{master, POLLIN, 0};
        int wait = firstMs;
        while (poll(&p, 1, wait) > 0) {
            char buf[512];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, static_cast<std::size_t>(n));
            wait = 150;
        }
        return got;
    }
    // The peer goes away: both of its descriptors close.
    void Hangup()
    {
        if (master >= 0)
            close(master);
        if (slave >= 0)
            close(slave);
        master = slave = -1;
    }

    int master = -1, slave = -1;
    std::string path;
};
