// Stands in for the Winsock server of a robot link (WSAStartup, socket, bind, listen, accept, recv,
// connect, send, closesocket): POSIX sockets, one message per connection, times on an injected clock.
#pragma once

#include "platform/io/Clock.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>

namespace gw::linux_io {

// An IPv4 address as dotted decimal text ("%d.%d.%d.%d").
std::string DottedAddress(const in_addr& address);
// The addresses of a comma-separated list; entries that are no IPv4 address are named in bad.
std::vector<in_addr_t> ParseAllowedPeers(const std::string& list, std::vector<std::string>& bad);

// A TCP socket bound to address:port (SO_REUSEADDR, so connections of an earlier session that linger
// do not keep the port) and listening with backlog; -1 with the reason in error when that failed.
int OpenTcpListener(const in_addr& address, int port, int backlog, std::string& error);

// The log lines of refused peers: an address's first refusal is logged at once; further refusals
// of it within foldMs of that line are counted and logged as one line when that time is over.
class RefusedPeerLog {
public:
    explicit RefusedPeerLog(std::uint64_t foldMs = 10000) : foldMs_(foldMs) {}
    // A refusal of peer at nowMs: the line to log now, if any.
    std::optional<std::string> Refused(const std::string& peer, std::uint64_t nowMs);
    // The count lines due at nowMs.
    std::vector<std::string> Due(std::uint64_t nowMs);
    // When the next count line may be due; nullopt when none is waiting.
    std::optional<std::uint64_t> NextDueMs() const;

private:
    struct Fold {
        std::string peer;
        std::uint64_t sinceMs = 0;
        std::uint64_t count = 0;
    };
    std::uint64_t foldMs_;
    std::list<Fold> folds_;
};

// When a message is whole, and how many are read at once.
struct TcpMessageRules {
    std::size_t maxBytes = 511;      // a longer message is refused whole
    std::uint64_t silenceMs = 200;   // a message ends when its peer closes its side or sends nothing this long
    std::uint64_t readMs = 1000;     // a message that has not ended this long after its accept is refused whole
                                     // (a silent one ended at its last byte + silenceMs, however late the
                                     // loop next looks)
    std::size_t openMax = 64;        // connections read side by side; more wait in the listen backlog
    std::uint64_t foldMs = 10000;    // refused peers: one line, then one count line per this time
};

// Accepts connections on a listening socket and reads them side by side: a peer that is not allowed
// is closed unread (and logged through RefusedPeerLog); from an allowed one a message is read under
// TcpMessageRules and handed to the message handler with its peer, in the order the messages end.
// Every time it keeps is read from the clock. The handlers run on the loop's thread and must not wait
// for the thread that stops the server.
class TcpMessageServer {
public:
    struct Received {
        std::string text;
        in_addr peer{};
        int port = 0;
    };
    using MessageHandler = std::function<void(Received message)>;
    using NoteHandler = std::function<void(std::string line)>;

    // Takes the listening socket (closed with the server).
    TcpMessageServer(int listenSocket, std::vector<in_addr_t> allowed, io::Clock& clock, MessageHandler onMessage,
                     NoteHandler onNote, TcpMessageRules rules = {});
    ~TcpMessageServer();
    TcpMessageServer(const TcpMessageServer&) = delete;
    TcpMessageServer& operator=(const TcpMessageServer&) = delete;

    // Runs the loop on a thread of its own until Stop.
    void Start();
    // Ends the loop at once (also within a message being read) and waits for its thread.
    void Stop();

    // One turn of the loop: waits for the sockets at most waitMs of real time (-1: until the next time
    // rule falls due on the clock), then accepts, reads and applies the time rules at the clock's time.
    // False once the loop is over (stopped, or the listening socket failed). Start calls it again and
    // again; a test calls it itself between moves of a fake clock.
    bool Turn(int waitMs);

    // The connections being read and the bytes they hold (on the loop's thread).
    std::size_t Reading() const { return open_.size(); }
    std::size_t BytesHeld() const;

private:
    struct Incoming {
        int fd = -1;
        sockaddr_in address{};
        std::string text;
        std::uint64_t acceptedMs = 0;
        std::uint64_t lastDataMs = 0;
    };
    // Accepts what waits in the backlog while there is room; false when accepting failed.
    bool AcceptWaiting(std::uint64_t now);
    void CloseAll();

    int listen_;
    int wake_[2] = {-1, -1};
    std::vector<in_addr_t> allowed_;
    io::Clock& clock_;
    MessageHandler onMessage_;
    NoteHandler onNote_;
    TcpMessageRules rules_;
    std::list<Incoming> open_;
    RefusedPeerLog refusals_;
    std::vector<char> readBuffer_;   // one read: a byte more than a message may hold
    std::uint64_t acceptPausedUntil_ = 0;
    bool acceptFailed_ = false;
    bool over_ = false;
    std::thread thread_;
};

// One try at sending text over a new connection to address:port, waiting at most waitMs for the
// connection and again for the peer to take the bytes; the connection is then shut down both ways.
struct TcpSendResult {
    bool connected = false;   // false: nothing reached the peer
    std::string error;        // empty when the text went out
};
TcpSendResult SendTcpText(const in_addr& address, int port, const std::string& text, int waitMs);

// SendTcpText, tried again pauseMs apart while the connection fails, until retryMs have passed on the
// clock since the first try (a busy machine may be short of local ports, or the peer not listening
// yet). Each try waits for its connection at most waitMs and the time left, and at least pauseMs. The error of
// the last try, empty when the text went out; tries counts them.
std::string SendTcpTextRetrying(const in_addr& address, int port, const std::string& text, int waitMs,
                                io::Clock& clock, io::Sleeper& sleeper, std::uint64_t retryMs,
                                std::uint32_t pauseMs, int* tries = nullptr);

} // namespace gw::linux_io
