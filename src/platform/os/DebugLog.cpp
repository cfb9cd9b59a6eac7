#include "DebugLog.h"

#include "StationFolder.h"
#include "TraceChannel.h"

#include <cerrno>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace gw::os {

namespace {
std::mutex g_debugLogMutex;
} // namespace

void writeDebugInfo(std::string_view line)
{
    const auto path = stationFolder() / "log" / "DebugInfo.txt";
    std::lock_guard lock(g_debugLogMutex);
    // Opened for appending and created when missing, never truncated: a log that cannot be opened
    // keeps its content. The "log" folder itself is not created here.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    sendTraceLine(line);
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

} // namespace gw::os
