// Station folder resolution: GANGWRIGHT_HOME, else the executable's folder.
#include "StationFolder.h"

#include <cstdlib>
#include <mutex>
#include <system_error>
#include <unistd.h>

namespace gw::os {
namespace {
std::mutex g_mutex;
std::filesystem::path g_override;
} // namespace

std::filesystem::path executableFolder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // When /proc/self/exe cannot be read, the working folder is used instead; if that also fails,
    // current_path with ec gives an empty path.
    if (ec) return std::filesystem::current_path(ec);
    return exe.parent_path();
}

std::filesystem::path stationFolder() {
    std::lock_guard lock(g_mutex);
    // An override set by setStationFolder wins over the environment variable; an empty one or an
    // empty variable falls through, and the environment and the executable are consulted again on
    // each call.
    if (!g_override.empty()) return g_override;
    if (const char* home = std::getenv("GANGWRIGHT_HOME"); home && *home) return std::filesystem::path(home);
    return executableFolder();
}

void setStationFolder(const std::filesystem::path& folder) {
    std::lock_guard lock(g_mutex);
    g_override = folder;
}

bool ensureStationFolders() {
    const auto root = stationFolder();
    bool ok = true;
    for (const char* name : {"Configuration Files", "Reference", "log", "Driver", "RCM"}) {
        std::error_code ec;
        std::filesystem::create_directories(root / name, ec);
        // A folder counts only when it is a directory afterwards, so a plain file of that name
        // fails it; the loop still tries the rest.
        if (ec || !std::filesystem::is_directory(root / name)) ok = false;
    }
    return ok;
}

} // namespace gw::os
