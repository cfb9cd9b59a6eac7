// Stands in for the external trace viewer window and the copy-data message it receives: trace lines
// travel as datagrams on a local (abstract-namespace) unix datagram socket that a viewer binds.
//
// Channel: AF_UNIX, SOCK_DGRAM, abstract address "\0gangwright-trace" (no file in the file system),
// which a viewer binds (TraceViewerSocket below is one). Each trace line is one
// datagram of exactly kTraceDatagramSize (255) bytes: the text, then zero bytes; a viewer reads the
// text up to the first zero byte or the datagram's end. When no viewer has bound the address, a send
// fails at once and nothing happens. A send blocks while the viewer's receive queue is full, so a line
// is handed over before the sender goes on.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace gw::os {

inline constexpr size_t kTraceDatagramSize = 255;

// The abstract socket name (without the leading zero byte); "gangwright-trace" unless set.
std::string traceSocketName();
// Points the channel at another name (tests; an empty name returns to the default).
void setTraceSocketName(std::string name);

// Sends one datagram to the viewer. Returns false when no viewer listens (or the send failed).
bool sendTraceDatagram(std::string_view bytes);

// Sends one trace line as its datagram: the text up to its first zero byte, cut to its first
// kTraceDatagramSize bytes at a character boundary, then zero bytes. Nothing happens when no viewer
// listens.
void sendTraceLine(std::string_view text);

// The viewer's end: binds the channel's address and receives datagrams.
class TraceViewerSocket {
public:
    explicit TraceViewerSocket(const std::string& name = traceSocketName());
    ~TraceViewerSocket();
    TraceViewerSocket(const TraceViewerSocket&) = delete;
    TraceViewerSocket& operator=(const TraceViewerSocket&) = delete;

    // False when the address could not be bound (another viewer holds it).
    bool listening() const { return m_fd >= 0; }
    // The next datagram's bytes, or nullopt when none arrives within the time-out.
    std::optional<std::string> receive(std::chrono::milliseconds timeout);

private:
    int m_fd = -1;
};

} // namespace gw::os
