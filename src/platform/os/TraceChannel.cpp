// Stands in for the trace viewer window: a local unix datagram socket in the abstract namespace.
#include "TraceChannel.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace gw::os {
namespace {
std::mutex g_traceMutex;
std::string g_name;

// The abstract address of a name; its length goes to len.
sockaddr_un addressOf(const std::string& name, socklen_t& len) {
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // A name longer than sun_path less its leading zero byte is cut; len counts no trailing zero,
    // since an abstract address is every byte up to len.
    const size_t n = std::min(name.size(), sizeof addr.sun_path - 1);
    std::memcpy(addr.sun_path + 1, name.data(), n); // sun_path[0] stays 0: abstract namespace
    // For "gangwright-trace", 16 bytes, len is offsetof(sun_path) + 17.
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
    return addr;
}
} // namespace

std::string traceSocketName() {
    std::lock_guard lock(g_traceMutex);
    return g_name.empty() ? std::string("gangwright-trace") : g_name;
}

void setTraceSocketName(std::string name) {
    std::lock_guard lock(g_traceMutex);
    g_name = std::move(name);
}

bool sendTraceDatagram(std::string_view bytes) {
    // A fresh unbound socket for each send: no state is kept between lines, and SOCK_DGRAM keeps
    // each message whole.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    socklen_t len = 0;
    const sockaddr_un addr = addressOf(traceSocketName(), len);
    ssize_t sent;
    do {
        // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE; EINTR retries, and any other
        // error ends the loop with sent negative, so the result is false.
        sent = ::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr), len);
    } while (sent < 0 && errno == EINTR);
    ::close(fd);
    return sent == static_cast<ssize_t>(bytes.size());
}

void sendTraceLine(std::string_view text) {
    // find gives npos when there is no zero byte, and substr(0, npos) keeps the whole text.
    text = text.substr(0, text.find('\0'));
    if (text.size() > kTraceDatagramSize) {
        size_t cut = kTraceDatagramSize;
        // Do not split a UTF-8 character: back off over continuation bytes.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text = text.substr(0, cut);
    }
    // Always a full 255-byte datagram: the text, then zero bytes up to the size.
    std::string datagram(kTraceDatagramSize, '\0');
    datagram.replace(0, text.size(), text);
    sendTraceDatagram(datagram);
}

TraceViewerSocket::TraceViewerSocket(const std::string& name) {
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return;
    socklen_t len = 0;
    const sockaddr_un addr = addressOf(name, len);
    // Binding fails when another socket already holds the abstract name, so one viewer listens at
    // a time; m_fd -1 then makes listening() false.
    if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

TraceViewerSocket::~TraceViewerSocket() {
    if (m_fd >= 0) ::close(m_fd);
}

std::optional<std::string> TraceViewerSocket::receive(std::chrono::milliseconds timeout) {
    if (m_fd < 0) return std::nullopt;
    pollfd p {m_fd, POLLIN, 0};
    // A time-out and a poll error both give nullopt.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    // 64 KiB holds any datagram sendTraceLine makes; recv cuts a longer one to the buffer.
    std::string buf(65536, '\0');
    const ssize_t r = ::recv(m_fd, buf.data(), buf.size(), 0);
    if (r < 0) return std::nullopt;
    buf.resize(static_cast<size_t>(r));
    return buf;
}

} // namespace gw::os
