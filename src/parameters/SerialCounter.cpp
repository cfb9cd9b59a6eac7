#include "SerialCounter.h"

#include "SettingsFiles.h"
#include "platform/ini/IniFile.h"

#include <chrono>
#include <filesystem>
#include <thread>

SerialCounter g_CurrentSN;

namespace {
constexpr auto kPollSlice = std::chrono::milliseconds(10);
} // namespace

bool WriteSerialFileBeginSN(const std::string& path, const std::string& value)
{
    // Only into a file that exists: a missing path is a fault to report, not a new stray file.
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return false;
    return gw::ini::IniFile(path, StationCodePage()).WriteString("ManufactureSetting", "BeginSN", value);
}

std::string SerialFilePathFor(bool externalSN, const std::string& snFilePath, const std::string& settingsIniPath)
{
    std::error_code ec;
    if (externalSN && !snFilePath.empty() && std::filesystem::is_regular_file(snFilePath, ec)) return snFilePath;
    return settingsIniPath;
}

void SerialCounter::Seed(std::string begin, std::string end, std::string filePath)
{
    std::lock_guard lock(stateMutex_);
    state_ = {std::move(begin), std::move(end), {}, std::move(filePath)};
}

void SerialCounter::set(std::string current)
{
    std::lock_guard lock(stateMutex_);
    state_.current = std::move(current);
}

std::string SerialCounter::get() const
{
    std::lock_guard lock(stateMutex_);
    return state_.current;
}

SerialCounterState SerialCounter::State() const
{
    std::lock_guard lock(stateMutex_);
    return state_;
}

void SerialCounter::SetClock(const gw::io::Clock* clock)
{
    std::lock_guard lock(stateMutex_);
    clock_ = clock;
}

void SerialCounter::SetDrawListener(std::function<void(const SerialCounterState&)> listener)
{
    std::lock_guard lock(stateMutex_);
    listener_ = std::move(listener);
}

std::unique_lock<std::timed_mutex> SerialCounter::Acquire()
{
    const gw::io::Clock* clock = nullptr;
    {
        std::lock_guard lock(stateMutex_);
        clock = clock_ ? clock_ : &gw::io::systemClock();
    }
    std::unique_lock<std::timed_mutex> lock(drawMutex_, std::defer_lock);
    const uint64_t start = clock->nowMs();
    // Plain try_lock between slices: a timed try-lock goes through pthread_mutex_clocklock, which the
    // thread sanitizer's runtime does not see, so it would take every later unlock for a fault.
    while (!lock.try_lock()) {
        if (clock->nowMs() - start >= kLockWaitMs) break;
        std::this_thread::sleep_for(kPollSlice);
    }
    return lock;
}

SerialCounter::DrawResult SerialCounter::Draw(const std::function<bool(SerialCounterState&)>& step)
{
    const std::unique_lock<std::timed_mutex> held = Acquire();
    if (!held.owns_lock()) return DrawResult::LockTimeOut;
    SerialCounterState next = State();
    if (!step(next)) return DrawResult::Refused;
    if (!WriteSerialFileBeginSN(next.filePath, next.current)) return DrawResult::FileNotWritten;
    std::function<void(const SerialCounterState&)> listener;
    {
        std::lock_guard lock(stateMutex_);
        state_ = next;
        listener = listener_;
    }
    if (listener) listener(next);
    return DrawResult::Drawn;
}
