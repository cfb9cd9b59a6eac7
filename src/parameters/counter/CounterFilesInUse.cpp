/*
 * Keeps one process-wide multiset of counter file paths behind a mutex. Each object adds its
 * non-empty paths when built and removes one copy of each when destroyed, so holders of the same
 * path overlap safely. Now lists each path once.
 */
#include "CounterFilesInUse.h"

#include <mutex>
#include <set>
#include <utility>

namespace {

struct InUse {
    std::mutex mutex;
    std::multiset<std::string> paths;
};

InUse& Files()
{
    static InUse files;
    return files;
}

} // namespace

CounterFilesInUse::CounterFilesInUse(std::vector<std::string> paths)
{
    for (std::string& path : paths)
        if (!path.empty()) paths_.push_back(std::move(path));
    InUse& files = Files();
    std::lock_guard lock(files.mutex);
    files.paths.insert(paths_.begin(), paths_.end());
}

CounterFilesInUse::~CounterFilesInUse()
{
    InUse& files = Files();
    std::lock_guard lock(files.mutex);
    // The constructor inserted these same paths, so each find meets a copy that is still in the
    // multiset.
    for (const std::string& path : paths_) files.paths.erase(files.paths.find(path));
}

std::vector<std::string> CounterFilesInUse::Now()
{
    InUse& files = Files();
    std::lock_guard lock(files.mutex);
    std::vector<std::string> now;
    for (auto it = files.paths.begin(); it != files.paths.end(); it = files.paths.upper_bound(*it)) now.push_back(*it);
    return now;
}
