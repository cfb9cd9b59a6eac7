/*
 * Runs a poll-driven server that accepts IPv4 connections, closes peers missing from an allow
 * list, and reads each allowed connection as a single message. A message ends when the peer
 * closes, when it falls silent for silenceMs, or when it is refused at the size or read-time
 * limit. Each Turn flushes due refusal count lines, derives the poll timeout from the earliest
 * deadline, and polls the wake pipe, the listener and every open connection. It then reads, ends
 * or refuses messages before it accepts new connections. Start repeats Turn on a thread until Stop
 * writes to the wake pipe. SendTcpText and SendTcpTextRetrying are the sending side.
 */
#include "tcp_message_server.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace gw::linux_io {

namespace {

std::string ErrnoText(int error) { return std::strerror(error); }

std::string Trim(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

sockaddr_in SocketAddress(const in_addr& address, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr = address;
    return a;
}

} // namespace

std::string DottedAddress(const in_addr& address)
{
    // s_addr is held in network order, so its bytes in memory are already the octets from first to
    // last on any host.
    const auto* b = reinterpret_cast<const unsigned char*>(&address.s_addr);
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return text;
}

std::vector<in_addr_t> ParseAllowedPeers(const std::string& list, std::vector<std::string>& bad)
{
    std::vector<in_addr_t> peers;
    std::size_t start = 0;
    // The loop runs while start <= size, so the entry after the last comma is visited too; find's
    // npos is clamped to size. For "a,,b" the entries are "a", "" (skipped) and "b". An empty list
    // yields no peers.
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string entry = Trim(list.substr(start, comma - start));
        start = comma + 1;
        if (entry.empty())
            continue;
        in_addr address{};
        // inet_pton stores the address in network order, the same form as sin_addr.s_addr, which
        // AcceptWaiting compares against.
        if (inet_pton(AF_INET, entry.c_str(), &address) == 1)
            peers.push_back(address.s_addr);
        else
            bad.push_back(entry);
    }
    return peers;
}

int OpenTcpListener(const in_addr& address, int port, int backlog, std::string& error)
{
    // Non-blocking, so AcceptWaiting's accept loop gets EAGAIN once the backlog is empty instead
    // of stalling the loop thread.
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) {
        error = ErrnoText(errno);
        return -1;
    }
    const int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in at = SocketAddress(address, port);
    // errno is read before close so the reason for the failed bind or listen is kept.
    if (bind(s, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || listen(s, backlog) != 0) {
        error = ErrnoText(errno);
        close(s);
        return -1;
    }
    return s;
}

// ---------------- RefusedPeerLog ----------------

std::optional<std::string> RefusedPeerLog::Refused(const std::string& peer, std::uint64_t nowMs)
{
    // Only a peer's first refusal returns a line; later ones are counted until Due reports them.
    for (Fold& fold : folds_) {
        if (fold.peer == peer) {
            ++fold.count;
            return std::nullopt;
        }
    }
    folds_.push_back({peer, nowMs, 0});
    return "Refused peer " + peer;
}

std::vector<std::string> RefusedPeerLog::Due(std::uint64_t nowMs)
{
    std::vector<std::string> lines;
    for (auto it = folds_.begin(); it != folds_.end();) {
        // The fold's window is still open. With foldMs 10000 and sinceMs 5000, the fold waits
        // until nowMs reaches 15000.
        if (nowMs - it->sinceMs < foldMs_) {
            ++it;
        } else if (it->count == 0) {
            it = folds_.erase(it);   // quiet: its next refusal is logged at once again
        } else {
            // Emitting the count line restarts the window, so refusals after it fold into the next
            // line.
            lines.push_back("Refused peer " + it->peer + " " + std::to_string(it->count) + " more times");
            it->sinceMs = nowMs;
            it->count = 0;
            ++it;
        }
    }
    return lines;
}

std::optional<std::uint64_t> RefusedPeerLog::NextDueMs() const
{
    std::optional<std::uint64_t> next;
    // Each fold is due at sinceMs + foldMs, and the earliest is returned. Quiet folds count too,
    // so Turn wakes in time to erase them.
    for (const Fold& fold : folds_)
        next = std::min(next.value_or(UINT64_MAX), fold.sinceMs + foldMs_);
    return next;
}

// ---------------- TcpMessageServer ----------------

TcpMessageServer::TcpMessageServer(int listenSocket, std::vector<in_addr_t> allowed, io::Clock& clock,
                                   MessageHandler onMessage, NoteHandler onNote, TcpMessageRules rules)
    : listen_(listenSocket), allowed_(std::move(allowed)), clock_(clock), onMessage_(std::move(onMessage)),
      onNote_(std::move(onNote)), rules_(rules), refusals_(rules.foldMs), readBuffer_(rules.maxBytes + 1)
{
    // Stop writes to wake_[1] and Turn polls wake_[0]. Without the pipe, over_ makes Start and
    // Turn do nothing.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        onNote_("Server not started: " + ErrnoText(errno));
        over_ = true;
    }
}

TcpMessageServer::~TcpMessageServer()
{
    // The loop thread is joined before the descriptors it polls are closed.
    Stop();
    CloseAll();
    for (int fd : wake_)
        if (fd >= 0)
            close(fd);
    if (listen_ >= 0)
        close(listen_);
}

void TcpMessageServer::Start()
{
    if (over_ || thread_.joinable())
        return;
    thread_ = std::thread([this] {
        // Turn(-1) sleeps until activity or the next deadline; the thread ends once Turn returns
        // false.
        while (Turn(-1)) {
        }
    });
}

void TcpMessageServer::Stop()
{
    if (!thread_.joinable())
        return;
    const char byte = 1;
    // A single byte is enough: the next poll sees fds[0] readable, and that Turn ends the loop.
    while (write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
}

std::size_t TcpMessageServer::BytesHeld() const
{
    std::size_t bytes = 0;
    for (const Incoming& in : open_)
        bytes += in.text.size();
    return bytes;
}

void TcpMessageServer::CloseAll()
{
    for (Incoming& in : open_)
        close(in.fd);
    open_.clear();
}

bool TcpMessageServer::AcceptWaiting(std::uint64_t now)
{
    // At openMax accepting stops and further connections stay in the backlog. Refused peers never
    // enter open_, so they do not use up room.
    while (open_.size() < rules_.openMax) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        const int connection =
            accept4(listen_, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
        // EAGAIN or EWOULDBLOCK means the backlog is empty, and EINTR and ECONNABORTED lose only
        // one connection. Any other errno returns false, and Turn reads that errno for its note.
        if (connection < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED;
        if (address.sin_family != AF_INET ||
            std::find(allowed_.begin(), allowed_.end(), address.sin_addr.s_addr) == allowed_.end()) {
            close(connection);
            if (std::optional<std::string> line = refusals_.Refused(DottedAddress(address.sin_addr), now))
                onNote_(std::move(*line));
            continue;
        }
        // acceptedMs and lastDataMs both start at now, so both the silence and the read limit
        // count from the accept.
        open_.push_back({connection, address, {}, now, now});
    }
    return true;
}

bool TcpMessageServer::Turn(int waitMs)
{
    if (over_)
        return false;
    std::uint64_t now = clock_.nowMs();
    for (std::string& line : refusals_.Due(now))
        onNote_(std::move(line));
    // The poll wakes at the next message deadline (silence or whole read) or count line.
    std::uint64_t wakeAt = refusals_.NextDueMs().value_or(UINT64_MAX);
    for (const Incoming& in : open_)
        wakeAt = std::min({wakeAt, in.lastDataMs + rules_.silenceMs, in.acceptedMs + rules_.readMs});
    // The listener is left out while the connections are full or accepting is paused. A pollfd
    // with fd -1 is ignored by poll.
    const bool listening = open_.size() < rules_.openMax && now >= acceptPausedUntil_;
    if (!listening && acceptPausedUntil_ > now)
        wakeAt = std::min(wakeAt, acceptPausedUntil_);
    // The order matters: fds[0] is the wake pipe, fds[1] the listener, and fds[2..] follow open_
    // in list order, which the read loop pairs by index i.
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listening ? listen_ : -1, POLLIN, 0}};
    for (const Incoming& in : open_)
        fds.push_back({in.fd, POLLIN, 0});
    int timeout = -1;
    // A deadline already past gives 0, so poll returns at once. For example, lastDataMs 1000 with
    // silenceMs 200 and acceptedMs 900 with readMs 1000 give wakeAt 1200; at now 1150 the timeout
    // is 50.
    if (wakeAt != UINT64_MAX)
        timeout = static_cast<int>(std::min<std::uint64_t>(wakeAt > now ? wakeAt - now : 0, INT32_MAX));
    // waitMs only shortens the wait. With no deadline and waitMs -1, poll waits for activity
    // alone.
    if (waitMs >= 0)
        timeout = timeout < 0 ? waitMs : std::min(timeout, waitMs);
    if (poll(fds.data(), fds.size(), timeout) < 0) {
        // An interrupted poll just ends this turn; Start's loop calls Turn again.
        if (errno == EINTR)
            return true;
        onNote_("Server stopped: " + ErrnoText(errno));
        CloseAll();
        over_ = true;
        return false;
    }
    if (fds[0].revents != 0) {
        CloseAll();
        over_ = true;
        return false;
    }
    if (fds[1].revents & (POLLERR | POLLNVAL)) {
        onNote_("Server stopped: the listening socket failed");
        CloseAll();
        over_ = true;
        return false;
    }
    // What arrived on the connections being read.
    std::size_t i = 2;
    // The time is read again because poll may have slept.
    now = clock_.nowMs();
    // i advances for every entry, whether it is kept or erased, so each index stays on the entry
    // it was built for. Connections accepted later in this turn are not in fds.
    for (auto it = open_.begin(); it != open_.end(); ++i) {
        Incoming& in = *it;
        const auto peer = [&in] { return DottedAddress(in.address.sin_addr); };
        bool ended = false;
        if (fds[i].revents != 0) {
            // The buffer holds maxBytes + 1, so one read can show that a message is too long. With
            // maxBytes 511, holding 500 and receiving 12 gives 512, and the message is refused.
            const ssize_t n = recv(in.fd, readBuffer_.data(), readBuffer_.size(), 0);
            if (n > 0 && in.text.size() + static_cast<std::size_t>(n) > rules_.maxBytes) {
                onNote_("Refused a message of more than " + std::to_string(rules_.maxBytes) + " bytes from " + peer());
                close(in.fd);
                it = open_.erase(it);
                continue;
            }
            if (n > 0) {
                in.text.append(readBuffer_.data(), static_cast<std::size_t>(n));
                in.lastDataMs = now;
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                ended = true;   // the peer closed its side (or reset it)
            }
        }
        if (!ended) {
            // A silent message ended when its silence was over, however late this turn came; one
            // still being sent at its limit will not end in time either.
            const std::uint64_t silenceEnd = in.lastDataMs + rules_.silenceMs;
            const std::uint64_t limit = in.acceptedMs + rules_.readMs;
            // The message is still within both its silence and its read limit, so reading
            // continues.
            if (now < silenceEnd && now < limit) {
                ++it;
                continue;
            }
            // Here one of the two times has passed. If silence would end after the limit, the
            // message is refused. Otherwise it ended silently in time and is delivered. With
            // silence 200, read 1000 and accept at 0: last byte at 700 gives silenceEnd 900,
            // delivered even at now 1500; last byte at 900 gives 1100, refused.
            if (silenceEnd > limit) {
                onNote_("Refused a message not ended within " + std::to_string(rules_.readMs) + " ms from " + peer());
                close(in.fd);
                it = open_.erase(it);
                continue;
            }
        }
        close(in.fd);
        // The socket is closed before the handler runs, and the text is moved out.
        onMessage_({std::move(in.text), in.address.sin_addr, ntohs(in.address.sin_port)});
        it = open_.erase(it);
    }
    // Accepting comes after the read loop so new connections cannot upset the fds indexing. A
    // failure pauses accepting for 100 ms.
    if (fds[1].revents & POLLIN) {
        const bool ok = AcceptWaiting(now);
        // Out of descriptors or memory: say so once and retry at a calm pace.
        if (!ok && !acceptFailed_)
            onNote_("Accept failed: " + ErrnoText(errno));
        acceptFailed_ = !ok;
        acceptPausedUntil_ = ok ? 0 : now + 100;
    }
    return true;
}

// ---------------- Sending ----------------

TcpSendResult SendTcpText(const in_addr& address, int port, const std::string& text, int waitMs)
{
    TcpSendResult result;
    // The socket is non-blocking so that both connect and send can be bounded by waitMs.
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) {
        result.error = ErrnoText(errno);
        return result;
    }
    const sockaddr_in to = SocketAddress(address, port);
    if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        if (errno != EINPROGRESS) {
            result.error = ErrnoText(errno);
        } else {
            pollfd fd{s, POLLOUT, 0};
            int ready = 0;
            // An interrupted poll is restarted with the full waitMs.
            while ((ready = poll(&fd, 1, waitMs)) < 0 && errno == EINTR) {
            }
            int soError = 0;
            socklen_t length = sizeof soError;
            if (ready == 0)
                result.error = "no connection within " + std::to_string(waitMs) + " ms";
            else if (ready < 0)
                result.error = ErrnoText(errno);
            else if (getsockopt(s, SOL_SOCKET, SO_ERROR, &soError, &length) != 0 || soError != 0)
                result.error = ErrnoText(soError != 0 ? soError : errno);
        }
    }
    if (result.error.empty()) {
        // connected stays true even if sending fails below; error then holds the send failure.
        result.connected = true;
        std::size_t sent = 0;
        while (sent < text.size()) {
            pollfd fd{s, POLLOUT, 0};
            // Each chunk waits up to waitMs for buffer room; a timeout or a poll error ends
            // sending.
            if (poll(&fd, 1, waitMs) <= 0) {
                result.error = "the peer took nothing";
                break;
            }
            // MSG_NOSIGNAL makes a closed peer come back as an EPIPE error rather than SIGPIPE.
            const ssize_t n = send(s, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0) {
                result.error = ErrnoText(errno);
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
        // The connection is shut down both ways before close.
        shutdown(s, SHUT_RDWR);
    }
    close(s);
    return result;
}

std::string SendTcpTextRetrying(const in_addr& address, int port, const std::string& text, int waitMs,
                                io::Clock& clock, io::Sleeper& sleeper, std::uint64_t retryMs,
                                std::uint32_t pauseMs, int* tries)
{
    const std::uint64_t start = clock.nowMs();
    int count = 0;
    TcpSendResult result;
    for (;;) {
        const std::uint64_t spent = clock.nowMs() - start;
        const std::uint64_t left = spent < retryMs ? retryMs - spent : 0;
        // The wait is min(max(left, pauseMs), waitMs). With retryMs 5000, pauseMs 250 and waitMs
        // 2000, the first try waits 2000; at 4900 ms spent, 100 ms are left, so the wait is 250.
        const std::uint64_t wait = std::min<std::uint64_t>(std::max<std::uint64_t>(left, pauseMs), waitMs);
        result = SendTcpText(address, port, text, static_cast<int>(wait));
        ++count;
        // Any connected try ends the retries, even one whose send failed. Otherwise the loop stops
        // when one more pause would pass retryMs: at 4800 ms spent with pauseMs 250, 5050 > 5000.
        if (result.connected || clock.nowMs() - start + pauseMs > retryMs)
            break;
        sleeper.sleepMs(pauseMs);
    }
    if (tries)
        *tries = count;
    return result.error;
}

} // namespace gw::linux_io
