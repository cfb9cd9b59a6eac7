#include "SerialCounter.h"

#include "SerialNumber.h"
#include "SettingsFiles.h"
#include "Classes/Trace.h"
#include "platform/forms/Application.h"
#include "platform/forms/Dialogs.h"
#include "platform/ini/IniFile.h"

#include <algorithm>
#include <atomic>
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
namespace gwf = gw::forms;

namespace {
constexpr auto kPollSlice = std::chrono::milliseconds(10);
constexpr const char* kSerialSection = "ManufactureSetting";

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
    std::optional<std::string> mask;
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
    if (doc.ValueExists(kSerialSection, "SNMask")) values.mask = doc.ReadString(kSerialSection, "SNMask", "");
    for (const auto& [key, value] : {std::pair{"BeginSN", values.begin}, std::pair{"EndSN", values.end}})
        if (!value.empty() && !IsSerialHex(value))
            return name + "holds " + key + " \"" + value + "\", which is no hexadecimal number.";
    if (!values.begin.empty() && !values.end.empty() && CompareSerialValues(values.begin, values.end) > 0)
        return name + "holds BeginSN " + values.begin + " above EndSN " + values.end + ".";
    return std::nullopt;
}

// Only into a file that exists: a missing path is a fault to report, not a new stray file.
bool WriteSerialFileBeginSN(const std::string& path, const std::string& value)
{
    std::error_code ec;
    if (path.empty() || !fs::is_regular_file(path, ec)) return false;
    return gw::ini::IniFile(path, StationCodePage()).WriteString(kSerialSection, "BeginSN", value);
}

} // namespace

// A wait for one of the serial-number locks, with one deadline for all it waits for. Off the window's
// thread it sleeps between tries; on it each pause runs the window's loop, so the window repaints and
// answers while another program holds the file, and a second wait started from inside the loop gives
// up at once rather than wait for the first.
class SerialLockWait {
public:
    SerialLockWait(const gw::io::Clock& clock, std::function<void(const std::string&)> notice)
        : clock_(clock), start_(clock.nowMs()), notice_(std::move(notice))
    {
        gwf::Application* app = gwf::Application::current();
        if (app && app->isGuiThread()) {
            gui_ = app;
            bool idle = false;
            nested_ = !g_guiSerialLockWait.compare_exchange_strong(idle, true);
        }
    }
    ~SerialLockWait()
    {
        if (noticed_ && notice_) notice_({});
        if (gui_ && !nested_) g_guiSerialLockWait = false;
    }
    SerialLockWait(const SerialLockWait&) = delete;
    SerialLockWait& operator=(const SerialLockWait&) = delete;

    // True when a wait of the window's thread is already running the loop this one was started from.
    bool Nested() const { return nested_; }
    bool OnWindowThread() const { return gui_ != nullptr; }

    // One pause while `what` is held elsewhere; false once the deadline passed.
    bool Pause(const std::string& what, std::chrono::milliseconds slice)
    {
        if (nested_ || clock_.nowMs() - start_ >= SerialCounter::kLockWaitMs) return false;
        if (!gui_) {
            std::this_thread::sleep_for(slice);
            return true;
        }
        if (!noticed_ && notice_) {
            noticed_ = true;
            notice_("Waiting for " + what + " ...");
        }
        gui_->processMessages();
        std::this_thread::sleep_for(std::min(slice, std::chrono::milliseconds(5)));
        return true;
    }

private:
    static inline std::atomic<bool> g_guiSerialLockWait{false};
    const gw::io::Clock& clock_;
    const uint64_t start_;
    std::function<void(const std::string&)> notice_;
    gwf::Application* gui_ = nullptr;
    bool nested_ = false;
    bool noticed_ = false;
};

namespace {

// An exclusive lock on the file a path names, for a read, increment and write that no other process
// may interleave. A write replaces the file by a new one under the same name, so a lock taken on the
// file the name no longer names is dropped and taken again on the new one.
class SerialFileLock {
public:
    enum class Result { Locked, Missing, TimedOut, Failed };

    Result Lock(const std::string& path, SerialLockWait& wait)
    {
        for (;;) {
            Release();
            std::error_code ec;
            // Only a regular file: opening a FIFO or a device could block or lock something else.
            if (!fs::is_regular_file(path, ec)) return fs::exists(path, ec) ? Result::Failed : Result::Missing;
            fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (fd_ < 0) return Result::Missing;
            while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
                if (errno == EINTR) continue;
                // A file system without locks cannot keep other stations out.
                if (errno != EWOULDBLOCK) {
                    error_ = errno;
                    return Result::Failed;
                }
                if (!wait.Pause("the serial number file \"" + path + "\", locked by another program",
                                std::chrono::milliseconds(1)))
                    return Result::TimedOut;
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

// Under the file's lock: BeginSN raised to `value` when the file holds a lower number or none.
bool RaiseBeginSN(const std::string& path, const std::string& value)
{
    if (value.empty()) return true;   // no counter applied: nothing to keep
    SerialFileValues values;
    if (ReadSerialFile(path, values) || !IsSerialHex(value)) return false;
    if (!values.begin.empty() && CompareSerialValues(value, values.begin) <= 0) return true;
    return WriteSerialFileBeginSN(path, value);
}

bool SameFile(const std::string& a, const std::string& b)
{
    if (a.empty() || b.empty()) return false;
    std::error_code ec;
    return a == b || fs::equivalent(a, b, ec);
}

} // namespace

std::optional<std::string> SerialFileFault(const fs::path& path)
{
    std::error_code ec;
    if (path.empty() || !fs::exists(path, ec)) return std::nullopt;
    SerialFileValues values;
    return ReadSerialFile(path, values);
}

SerialFiles SerialFilesFor(bool externalSN, const std::string& snFilePath, const std::string& settingsIniPath)
{
    if (externalSN) return {snFilePath, settingsIniPath};
    return {settingsIniPath, snFilePath};
}

namespace {

std::string FileName(const std::string& path) { return "Serial number file \"" + path + "\" "; }

// What the window is told when one of its waits gave up.
void ReportLockedOnWindow(const SerialLockWait& wait, const std::string& path)
{
    if (!wait.OnWindowThread()) return;
    gwf::Application* app = gwf::Application::current();
    gwf::messageBox(FileName(path) + (wait.Nested() ? "is in use by another step of this station"
                                                    : "stayed locked by another program for 60 s") +
                        ": nothing was written to it. Try again.",
                    app ? app->title() : std::string());
}

} // namespace

bool SerialCounter::Seed(std::string begin, std::string end, std::string filePath, std::string mirrorPath, bool external)
{
    {
        std::lock_guard lock(stateMutex_);
        if (heldForRun_) return false;
        state_ = {begin, std::move(end), {}, filePath, std::move(mirrorPath), external};
    }
    // The file's value stands unless the operator gave a later start; a settings INI without one gets
    // it (a serial-number file without one stops the start instead).
    UnderWriterLocks(filePath, [&](FileLocked locked) {
        SerialFileValues values;
        if (locked != FileLocked::Yes || ReadSerialFile(filePath, values) || !IsSerialHex(begin)) return true;
        if (values.begin.empty() ? !external : CompareSerialValues(begin, values.begin) > 0)
            WriteSerialFileBeginSN(filePath, begin);
        return true;
    });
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

std::function<void(const std::string&)> SerialCounter::Notice() const
{
    std::lock_guard lock(stateMutex_);
    return notice_;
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

std::optional<std::string> SerialCounter::StartFault() const
{
    const SerialCounterState s = State();
    if (s.filePath.empty())
        return s.external ? std::optional<std::string>("No serial number file is set ([Configuration] SNPath).")
                          : std::nullopt;
    std::error_code ec;
    if (!fs::exists(s.filePath, ec)) return FileName(s.filePath) + "is missing.";
    SerialFileValues values;
    if (std::optional<std::string> fault = ReadSerialFile(s.filePath, values)) return fault;
    if (s.external && values.begin.empty()) return FileName(s.filePath) + "holds no BeginSN.";
    return std::nullopt;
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

void SerialCounter::SetWaitNotice(std::function<void(const std::string&)> notice)
{
    std::lock_guard lock(stateMutex_);
    notice_ = std::move(notice);
}

void SerialCounter::NoteRead(const std::string& path, SerialKeys keys)
{
    std::lock_guard lock(stateMutex_);
    readPath_ = path;
    read_ = std::move(keys);
}

std::unique_lock<std::timed_mutex> SerialCounter::Acquire()
{
    SerialLockWait wait(Clock(), Notice());
    return Acquire(wait);
}

std::unique_lock<std::timed_mutex> SerialCounter::Acquire(SerialLockWait& wait)
{
    std::unique_lock<std::timed_mutex> lock(drawMutex_, std::defer_lock);
    // A wait started inside another one's loop turn must not touch the lock that one may hold.
    if (wait.Nested()) return lock;
    // Plain try_lock between slices: a timed try-lock goes through pthread_mutex_clocklock, which the
    // thread sanitizer's runtime does not see, so it would take every later unlock for a fault.
    while (!lock.try_lock())
        if (!wait.Pause("the serial numbers of this station's ports", kPollSlice)) break;
    return lock;
}

bool SerialCounter::UnderWriterLocks(const std::string& path, const std::function<bool(FileLocked)>& write)
{
    SerialLockWait wait(Clock(), Notice());
    std::unique_lock<std::timed_mutex> held = Acquire(wait);
    SerialFileLock file;
    const SerialFileLock::Result locked = held.owns_lock() ? file.Lock(path, wait) : SerialFileLock::Result::TimedOut;
    if (locked == SerialFileLock::Result::TimedOut) {
        // Nothing is written: the ports go on drawing while the operator reads the message.
        if (held.owns_lock()) held.unlock();
        ReportLockedOnWindow(wait, path);
        return write(FileLocked::No);
    }
    switch (locked) {
    case SerialFileLock::Result::Locked: return write(FileLocked::Yes);
    case SerialFileLock::Result::Missing: return write(FileLocked::Missing);
    default: return write(FileLocked::No);
    }
}

bool SerialCounter::Advance(const std::string& path, const std::string& value)
{
    return UnderWriterLocks(path, [&](FileLocked locked) { return locked == FileLocked::Yes && RaiseBeginSN(path, value); });
}

bool SerialCounter::SaveKeys(gw::ini::IniDocument& doc, const std::string& path, const SerialKeys& window)
{
    std::string readPath;
    SerialKeys read;
    {
        std::lock_guard lock(stateMutex_);
        readPath = readPath_;
        read = read_;
    }
    const bool readHere = SameFile(readPath, path);
    return UnderWriterLocks(path, [&](FileLocked locked) {
        SerialFileValues values;
        if (locked == FileLocked::No) return false;
        // A file with a fault keeps its keys; a new file gets the window's.
        if (locked == FileLocked::Yes && ReadSerialFile(path, values)) return doc.UpdateFile();
        SerialKeys written = window;
        // BeginSN only ever moves forward; EndSN and SNMask are the operator's only where he changed them.
        if (!values.begin.empty() && !(IsSerialHex(window.begin) && CompareSerialValues(window.begin, values.begin) > 0))
            written.begin = values.begin;
        if (readHere && window.end == read.end && !values.end.empty()) written.end = values.end;
        if (readHere && window.mask == read.mask && values.mask) written.mask = *values.mask;
        for (const auto& [key, value] : {std::pair{"BeginSN", written.begin}, std::pair{"EndSN", written.end},
                                         std::pair{"SNMask", written.mask}})
            if (!value.empty() || doc.ValueExists(kSerialSection, key)) doc.WriteString(kSerialSection, key, value);
        if (!doc.UpdateFile()) return false;
        // What the operator saved is what the file holds now: a later edit of the file by hand stands
        // until he edits the window again.
        if (readHere && (written.end != read.end || written.mask != read.mask)) {
            std::lock_guard lock(stateMutex_);
            read_ = window;
        }
        return true;
    });
}

SerialCounter::DrawResult SerialCounter::Draw(const std::function<bool(SerialCounterState&)>& step,
                                              std::string* fault)
{
    SerialLockWait wait(Clock(), Notice());
    const std::unique_lock<std::timed_mutex> held = Acquire(wait);
    if (!held.owns_lock()) return DrawResult::LockTimeOut;
    SerialCounterState next = State();
    {
        SerialFileLock file;
        switch (file.Lock(next.filePath, wait)) {
        case SerialFileLock::Result::Missing: return DrawResult::FileNotWritten;
        case SerialFileLock::Result::TimedOut: return DrawResult::LockTimeOut;
        case SerialFileLock::Result::Failed:
            if (fault) {
                std::error_code ec;
                *fault = FileName(next.filePath) +
                         (fs::is_regular_file(next.filePath, ec) ? "could not be locked: " + std::string(std::strerror(file.Error()))
                                                                : std::string("is not a regular file."));
            }
            return DrawResult::FileFault;
        case SerialFileLock::Result::Locked: break;
        }
        // Another station on the same file may have drawn since: its value is where this draw goes on.
        SerialFileValues values;
        std::optional<std::string> text = ReadSerialFile(next.filePath, values);
        if (!text && next.external && values.begin.empty()) text = FileName(next.filePath) + "holds no BeginSN.";
        if (text) {
            if (fault) *fault = *text;
            return DrawResult::FileFault;
        }
        if (!values.begin.empty()) next.current = values.begin;
        if (!values.end.empty()) next.end = values.end;
        if (!step(next)) return DrawResult::Refused;
        if (!WriteSerialFileBeginSN(next.filePath, next.current)) return DrawResult::FileNotWritten;
    }
    // The other mode's file never falls behind a drawn number: a switch of ExternalSN goes on from here.
    if (!next.mirrorPath.empty() && !SameFile(next.mirrorPath, next.filePath)) {
        SerialFileLock mirror;
        const SerialFileLock::Result locked = mirror.Lock(next.mirrorPath, wait);
        if (locked != SerialFileLock::Result::Missing &&
            (locked != SerialFileLock::Result::Locked || !RaiseBeginSN(next.mirrorPath, next.current)))
            WriteDebugInfo(("Serial number file " + next.mirrorPath + " not brought up to " + next.current).c_str());
    }
    std::function<void(const SerialCounterState&)> listener;
    {
        std::lock_guard lock(stateMutex_);
        state_.current = next.current;
        state_.end = next.end;
        state_.mask = next.mask;
        listener = listener_;
    }
    if (listener) listener(next);
    return DrawResult::Drawn;
}
