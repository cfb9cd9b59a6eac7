/*
 * Keeps the serial-number file path in a mutex-guarded global and answers, on any thread, whether
 * a path matches it or the counter's applied file. Paths are compared through SameFile.
 */
#include "CountingFiles.h"

#include "SerialCounter.h"
#include "SerialFile.h"

#include <mutex>

namespace {

std::mutex g_mutex;
std::string g_serialNumberFile;

std::string SerialNumberFile()
{
    std::lock_guard lock(g_mutex);
    return g_serialNumberFile;
}

} // namespace

void SetCountingSerialNumberFile(const std::string& path)
{
    std::lock_guard lock(g_mutex);
    g_serialNumberFile = path;
}

bool IsCountingFile(const std::filesystem::path& file)
{
    const std::string path = file.string();
    return SameFile(path, g_CurrentSN.State().filePath) || SameFile(path, SerialNumberFile());
}

bool IsSerialNumberFile(const std::filesystem::path& file)
{
    const std::string path = file.string();
    const SerialCounterState counter = g_CurrentSN.State();
    // The applied counter file counts as a serial-number file only while the counter is external.
    return (counter.external && SameFile(path, counter.filePath)) || SameFile(path, SerialNumberFile());
}
