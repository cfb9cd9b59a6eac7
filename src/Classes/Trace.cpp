#include "Trace.h"

#include "platform/os/StationFolder.h"
#include "platform/os/TraceChannel.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string_view>
#include <unistd.h>

namespace {

std::mutex g_debugLogMutex;

void sendTraceText(std::string_view text) {
    constexpr size_t kMax = gw::os::kTraceDatagramSize;
    text = text.substr(0, text.find('\0'));
    if (text.size() > kMax) {
        size_t cut = kMax;
        // Do not split a UTF-8 character: back off over continuation bytes.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text = text.substr(0, cut);
    }
    std::string datagram(kMax, '\0');
    datagram.replace(0, text.size(), text);
    gw::os::sendTraceDatagram(datagram);
}

} // namespace

void SendTrace(const char* text) { sendTraceText(text ? std::string_view(text) : std::string_view()); }

void SendTrace(const std::string& text) { sendTraceText(text); }

void WriteDebugInfo(const char* text) {
    const std::string_view line = text ? std::string_view(text) : std::string_view();
    const auto path = gw::os::stationFolder() / "log" / "DebugInfo.txt";
    std::lock_guard lock(g_debugLogMutex);
    // Opened for appending and created when missing, never truncated: a log that cannot be opened
    // keeps its content. The "log" folder itself is not created here.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    sendTraceText(line);
    std::string bytes;
    bytes.reserve(line.size() + 2);
    bytes.append(line).append("\r\n");
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    ::close(fd);
}
