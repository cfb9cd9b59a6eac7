/*
 * Writes the station's own settings into Configuration.ini through one process-wide
 * ConfigurationSnapshot, and holds on to values that failed or were deferred so that a later
 * WriteKept can write them. Write and WriteKept both wait until no write is under way, then pass
 * to WriteTaken. WriteTaken marks the write, drops the mutex for the file work, then retakes it to
 * record the outcome and wake waiters. Keep replaces the kept pair. Each write starts by
 * discarding the kept pair, so after a failure the kept pair is either values kept during the
 * write or the values that failed.
 */
#include "ConfigurationSnapshot.h"

#include "platform/ini/IniFile.h"

#include <algorithm>
#include <cerrno>

namespace {

constexpr const char* kConfigurationSection = "Configuration";

} // namespace

ConfigurationSnapshot& ConfigurationSnapshot::Station()
{
    // A function-local static, built on the first call. C++ makes that first construction
    // thread-safe, so any thread may be the first caller.
    static ConfigurationSnapshot snapshot;
    return snapshot;
}

namespace {

// The write lock is waited for up to the folder lock limit, or until `deadline` when there is one.
bool WriteValues(const std::string& path, const stConfigurationValues& values,
                 std::optional<std::chrono::steady_clock::time_point> deadline)
{
    // The existing file is loaded first, so only the keys set below change and every other line
    // stays. When the load fails nothing is written and the result is false.
    gw::ini::IniDocument config;
    if (!config.load(path))
        return false;
    config.WriteInteger(kConfigurationSection, "PortMappingMode", values.PortMappingMode);
    config.WriteInteger(kConfigurationSection, "SPDetect", values.SPDetect);
    config.WriteInteger(kConfigurationSection, "Language", values.Language);
    config.WriteInteger(kConfigurationSection, "DutLayout", values.DutLayout);
    // An empty hash leaves whatever PW the file already holds.
    if (!values.PasswordHash.empty())
        config.WriteString(kConfigurationSection, "PW", values.PasswordHash);
    config.WriteInteger(kConfigurationSection, "HoldMessage", values.HoldMessage ? 1 : 0);
    // With no value, ReStartHub keeps the file's current entry.
    if (values.ReStartHub)
        config.WriteInteger(kConfigurationSection, "ReStartHub", *values.ReStartHub ? 1 : 0);
    config.WriteInteger("SerialPort", "DelayTime", values.DelayTime);
    config.WriteInteger("Driver", "Install", values.Install ? 1 : 0);
    // AutoUninstall is stored as 1 only together with Install. For example, Install false with
    // AutoUninstall true writes 0.
    config.WriteInteger("Driver", "AutoUninstall", values.Install && values.AutoUninstall ? 1 : 0);
    config.WriteInteger("AutoScanDev", "AutoScanDevMode", values.AutoScanDevMode);
    if (!deadline)
        return config.UpdateFile();
    // The time left until the deadline is clamped to zero. A deadline already passed therefore
    // gives 0 ms, not a negative duration.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    return config.UpdateFileWithin(std::max(left, std::chrono::milliseconds(0)));
}

} // namespace

bool ConfigurationSnapshot::WriteTaken(std::unique_lock<std::mutex>& lock, const std::string& path,
                                       const stConfigurationValues& values,
                                       std::optional<std::chrono::steady_clock::time_point> deadline, int* error)
{
    // writing_ is set before the mutex is released. Other Write and WriteKept callers then wait on
    // idle_ while this thread works on the file without the lock. kept_ is cleared because the
    // values now being written supersede it.
    writing_ = true;
    kept_.reset();
    lock.unlock();
    // errno is cleared first, so a failure that sets no errno reports 0 in `error`.
    errno = 0;
    const bool written = WriteValues(path, values, deadline);
    if (error)
        *error = written ? 0 : errno;
    lock.lock();
    // Values that could not be written stay kept for a later WriteKept, unless newer ones came.
    if (!written && !kept_)
        kept_.emplace(path, values);
    writing_ = false;
    // notify_all, because a Write and a WriteKept may be waiting together.
    idle_.notify_all();
    return written;
}

bool ConfigurationSnapshot::Write(const std::string& path, const stConfigurationValues& values, int* error)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits out any write under way, so only one thread touches the file at a time.
    idle_.wait(lock, [this] { return !writing_; });
    return WriteTaken(lock, path, values, std::nullopt, error);
}

void ConfigurationSnapshot::Keep(const std::string& path, const stConfigurationValues& values)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // emplace replaces any pair kept earlier. Only the latest values are kept.
    kept_.emplace(path, values);
}

bool ConfigurationSnapshot::WriteKept(std::chrono::milliseconds limit)
{
    // One deadline for the wait on a write under way and the wait on the file's lock together.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock<std::mutex> lock(mutex_);
    // If a write under way has not finished by the deadline, the call gives up without writing.
    if (!idle_.wait_until(lock, deadline, [this] { return !writing_; }))
        return false;
    // Nothing is kept, either because nothing was ever kept or because the kept values were
    // written since. This counts as success.
    if (!kept_)
        return true;
    // Path and values are copied out of kept_, because WriteTaken resets kept_ before it writes.
    const auto [path, values] = *kept_;
    // The deadline set at entry is passed on, so the file-lock wait gets only what the idle wait
    // left of `limit`.
    return WriteTaken(lock, path, values, deadline);
}
