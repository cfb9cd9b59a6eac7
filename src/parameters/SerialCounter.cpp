#include "SerialCounter.h"

#include "SettingsFiles.h"
#include "platform/ini/IniFile.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

SerialCounter g_CurrentSN;

namespace fs = std::filesystem;

namespace {
constexpr auto kPollSlice = std::chrono::milliseconds(10);
constexpr const char* kSerialSection = "ManufactureSetting";

int SerialHexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsHexNumber(std::string_view text)
{
    if (text.empty()) return false;
    for (char c : text)
        if (SerialHexDigit(c) < 0) return false;
    return true;
}

// Text: no control bytes but tab, carriage return and line feed.
bool IsTextBytes(const std::string& bytes)
{
    for (unsigned char c : bytes)
        if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) return false;
    return true;
}

// BeginSN and EndSN as a serial-number file holds them (empty: not there or empty).
struct SerialFileValues {
    std::string begin;
    std::string end;
};

// Reads the values of an existing file; the fault text when the file must not be used.
std::optional<std::string> ReadSerialFile(const fs::path& path, SerialFileValues& values)
{
    const std::string name = "Serial number file \"" + path.string() + "\" ";
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return name + "is not a regular file.";
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return name + "could not be read.";
    if (bytes.empty()) return name + "is empty.";
    if (!IsTextBytes(bytes)) return name + "is not a text file.";
    gw::ini::IniDocument doc;
    if (!doc.load(path, StationCodePage())) return name + "could not be read.";
    values.begin = doc.ReadString(kSerialSection, "BeginSN", "");
    values.end = doc.ReadString(kSerialSection, "EndSN", "");
    for (const auto& [key, value] : {std::pair{"BeginSN", values.begin}, std::pair{"EndSN", values.end}})
        if (!value.empty() && !IsHexNumber(value))
            return name + "holds " + key + " \"" + value + "\", which is no hexadecimal number.";
    if (!values.begin.empty() && !values.end.empty() && CompareSerialValues(values.begin, values.end) > 0)
        return name + "holds BeginSN " + values.begin + " above EndSN " + values.end + ".";
    return std::nullopt;
}

// An exclusive lock on the file a path names, for a read, increment and write that no other process
// may interleave. A write replaces the file by a new one under the same name, so a lock taken on the
// file the name no longer names is dropped and taken again on the new one.
class SerialFileLock {
public:
    enum class Result { Locked, Missing, TimedOut, Failed };

    Result Lock(const std::string& path, const gw::io::Clock& clock)
    {
        const uint64_t start = clock.nowMs();
        for (;;) {
            Release();
            fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (fd_ < 0) return Result::Missing;
            while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
                if (errno == EINTR) continue;
                // A file system without locks cannot keep other stations out.
                if (errno != EWOULDBLOCK) {
                    error_ = errno;
                    return Result::Failed;
                }
                if (clock.nowMs() - start >= SerialCounter::kLockWaitMs) return Result::TimedOut;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            struct stat held {}, named {};
            if (::fstat(fd_, &held) != 0 || ::stat(path.c_str(), &named) != 0) return Result::Locked;
            if (held.st_dev == named.st_dev && held.st_ino == named.st_ino) return Result::Locked;
        }
    }
    ~SerialFileLock() { Release(); }
    int Error() const { return error_; }

private:
    void Release()
    {
        if (fd_ >= 0) ::close(fd_);   // closing releases the lock
        fd_ = -1;
    }
    int fd_ = -1;
    int error_ = 0;
};

} // namespace

int CompareSerialValues(std::string_view a, std::string_view b)
{
    auto significant = [](std::string_view t) {
        const std::size_t first = t.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view() : t.substr(first);
    };
    a = significant(a);
    b = significant(b);
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int d = SerialHexDigit(a[i]) - SerialHexDigit(b[i]);
        if (d != 0) return d;
    }
    return 0;
}

std::optional<std::string> SerialFileFault(const fs::path& path)
{
    std::error_code ec;
    if (path.empty() || !fs::exists(path, ec)) return std::nullopt;
    SerialFileValues values;
    return ReadSerialFile(path, values);
}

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

bool SerialCounter::Seed(std::string begin, std::string end, std::string filePath)
{
    bool known = false;
    {
        std::lock_guard lock(stateMutex_);
        if (heldForRun_) return false;
        known = begin == state_.current;
        state_ = {begin, std::move(end), {}, filePath};
    }
    // The file's value stands unless the operator gave another start; a file without one gets it.
    const std::unique_lock<std::timed_mutex> held = Acquire();
    SerialFileLock file;
    if (!held.owns_lock() || file.Lock(filePath, Clock()) != SerialFileLock::Result::Locked) return true;
    SerialFileValues values;
    if (ReadSerialFile(filePath, values) || values.begin == begin || (known && !values.begin.empty())) return true;
    WriteSerialFileBeginSN(filePath, begin);
    return true;
}

bool SerialCounter::set(std::string current)
{
    std::lock_guard lock(stateMutex_);
    if (heldForRun_) return false;
    state_.current = std::move(current);
    return true;
}

void SerialCounter::HoldForRun(bool held)
{
    std::lock_guard lock(stateMutex_);
    heldForRun_ = held;
}

const gw::io::Clock& SerialCounter::Clock() const
{
    std::lock_guard lock(stateMutex_);
    return clock_ ? *clock_ : gw::io::systemClock();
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
    const gw::io::Clock* clock = &Clock();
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

bool SerialCounter::WriteOver(const std::string& path, const std::function<bool(const std::string&)>& write)
{
    std::error_code ec;
    const std::string drawFile = State().filePath;
    if (drawFile.empty() || !fs::equivalent(path, drawFile, ec)) return write({});
    const std::unique_lock<std::timed_mutex> held = Acquire();
    SerialFileLock file;
    if (!held.owns_lock() || file.Lock(drawFile, Clock()) != SerialFileLock::Result::Locked) return false;
    SerialFileValues values;
    ReadSerialFile(drawFile, values);
    return write(values.begin);
}

SerialCounter::DrawResult SerialCounter::Draw(const std::function<bool(SerialCounterState&)>& step,
                                              std::string* fault)
{
    const std::unique_lock<std::timed_mutex> held = Acquire();
    if (!held.owns_lock()) return DrawResult::LockTimeOut;
    SerialCounterState next = State();
    SerialFileLock file;
    switch (file.Lock(next.filePath, Clock())) {
    case SerialFileLock::Result::Missing: return DrawResult::FileNotWritten;
    case SerialFileLock::Result::TimedOut: return DrawResult::LockTimeOut;
    case SerialFileLock::Result::Failed:
        if (fault)
            *fault = "Serial number file \"" + next.filePath + "\" could not be locked: " + std::strerror(file.Error());
        return DrawResult::FileFault;
    case SerialFileLock::Result::Locked: break;
    }
    // Another station on the same file may have drawn since: its value is where this draw goes on.
    SerialFileValues values;
    if (const std::optional<std::string> text = ReadSerialFile(next.filePath, values)) {
        if (fault) *fault = *text;
        return DrawResult::FileFault;
    }
    if (!values.begin.empty()) next.current = values.begin;
    if (!values.end.empty()) next.end = values.end;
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
