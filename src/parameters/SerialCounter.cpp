#include "SerialCounter.h"

#include "SerialNumber.h"
#include "SettingsFiles.h"
#include "Classes/Trace.h"
#include "platform/forms/Application.h"
#include "platform/ini/IniFile.h"

#include <algorithm>
#include <utility>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>


SerialCounter g_CurrentSN;

namespace fs = std::filesystem;
namespace gwf = gw::forms;

namespace {
constexpr auto kPollSlice = std::chrono::milliseconds(10);
constexpr auto kFilePollSlice = std::chrono::milliseconds(1);
} // namespace

// A wait for one of the serial-number locks, with one deadline on the counter's clock for all it waits
// for. Off the window's thread it sleeps between tries; on it each pause is the window's (its loop runs
// and it says what it waits for), which can also end the wait at once.
class SerialLockWait {
public:
    SerialLockWait(const gw::io::Clock& clock, SerialWindowWait window) : clock_(clock), start_(clock.nowMs())
    {
        gwf::Application* app = gwf::Application::current();
        if (app && app->isGuiThread() && window.pause) window_ = std::move(window);
        else if (!app || !app->isGuiThread()) elsewhere_ = std::move(window.elsewhere);
    }
    ~SerialLockWait()
    {
        if (paused_ && window_.over) window_.over();
        if (!told_.empty()) elsewhere_(told_, false);
    }
    SerialLockWait(const SerialLockWait&) = delete;
    SerialLockWait& operator=(const SerialLockWait&) = delete;

    bool Expired() const { return clock_.nowMs() - start_ >= SerialCounter::kLockWaitMs; }
    bool OnWindowThread() const { return static_cast<bool>(window_.pause); }

    // One pause while `what` is held elsewhere, of at most `slice` off the window's thread; false once
    // the wait must give up.
    bool Pause(const std::string& what, std::chrono::milliseconds slice)
    {
        if (Expired()) return false;
        if (!window_.pause) {
            // The window hears what a port waits for, once, and when the wait is over.
            if (elsewhere_ && told_.empty() && !what.empty()) elsewhere_(told_ = what, true);
            std::this_thread::sleep_for(slice);
            return true;
        }
        paused_ = true;
        return window_.pause(what) && !Expired();
    }
    // Nothing was written to `path`: the window says why.
    void GaveUp(const std::string& path) const
    {
        if (window_.gaveUp) window_.gaveUp(path);
    }

private:
    const gw::io::Clock& clock_;
    const uint64_t start_;
    SerialWindowWait window_;
    bool paused_ = false;
    std::function<void(const std::string& what, bool waiting)> elsewhere_;
    std::string told_;
};

bool SerialCounter::DrawLock::Lock(SerialLockWait& wait)
{
    static const std::string kWhat = "the serial numbers of this station's ports";
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t ticket = next_++;
    while (serving_ != ticket) {
        bool go = true;
        if (wait.OnWindowThread()) {
            lock.unlock();
            go = wait.Pause(kWhat, kPollSlice);
            lock.lock();
        } else {
            turn_.wait_for(lock, kPollSlice);
            go = !wait.Expired();
        }
        if (!go && serving_ != ticket) {
            // The turn passes over a waiter that gave up.
            gaveUp_.insert(ticket);
            return false;
        }
    }
    return true;
}

void SerialCounter::DrawLock::Unlock()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++serving_;
    while (gaveUp_.erase(serving_) != 0) ++serving_;
    turn_.notify_all();
}

SerialCounter::Held& SerialCounter::Held::operator=(Held&& other) noexcept
{
    if (this != &other) {
        unlock();
        lock_ = std::exchange(other.lock_, nullptr);
    }
    return *this;
}

void SerialCounter::Held::unlock()
{
    if (lock_) std::exchange(lock_, nullptr)->Unlock();
}

namespace {

bool SameFile(const std::string& a, const std::string& b)
{
    if (a.empty() || b.empty()) return false;
    std::error_code ec;
    return a == b || fs::equivalent(a, b, ec);
}

// The larger of two counter values; a text that is no number does not count.
std::string Larger(const std::string& a, const std::string& b)
{
    if (!IsSerialHex(b)) return a;
    if (!IsSerialHex(a)) return b;
    return CompareSerialValues(b, a) > 0 ? b : a;
}

// The narrower of the file's and the applied end; one that is no number leaves the other.
std::string Narrower(const std::string& file, const std::string& applied)
{
    if (file.empty() || !IsSerialHex(applied)) return file.empty() ? applied : file;
    if (!IsSerialHex(file)) return file;
    return CompareSerialValues(applied, file) < 0 ? applied : file;
}

// The keys out of order, BeginSN above EndSN: the counter passed its range. Such a file is mended
// by a wider EndSN.
bool PassedItsRange(const SerialFileValues& values)
{
    return IsSerialHex(values.begin) && IsSerialHex(values.end) && CompareSerialValues(values.begin, values.end) > 0;
}

} // namespace

SerialFiles SerialFilesFor(bool externalSN, const std::string& snFilePath, const std::string& settingsIniPath)
{
    if (externalSN) return {snFilePath, settingsIniPath};
    return {settingsIniPath, snFilePath};
}

bool SerialCounter::Seed(std::string begin, std::string end, std::string filePath, std::string otherPath, bool external)
{
    {
        std::lock_guard lock(stateMutex_);
        if (heldForRun_) return false;
        state_ = {begin, std::move(end), {}, filePath, external};
        applyFault_.reset();
    }
    std::optional<std::string> fault;
    std::string stuck;
    UnderLocks(filePath, otherPath, true, [&](SerialFile::Lock counterLock, SerialFile& counter, SerialFile::Lock otherLock,
                                               SerialFile& other) {
        if (counterLock == SerialFile::Lock::Failed) {
            fault = SerialFileName(filePath) + counter.Fault();
            return false;
        }
        SerialFileValues values;
        // A counter file that is missing or has a fault stops the start (StartFault) and stays as it is.
        if (counterLock != SerialFile::Lock::Locked || counter.Read(values)) return false;
        // A serial-number file without BeginSN was not made by this station: it stops the start.
        if (external && values.begin.empty()) return false;
        std::string next = values.begin;
        // The operator's new start, or the begin of a settings INI that holds none.
        if (IsSerialHex(begin) && (values.begin.empty() || CompareSerialValues(begin, values.begin) > 0)) next = begin;
        // The other mode's file: a switch of ExternalSN goes on from the larger of the two. A file that
        // is missing, no regular file or holds no number was never drawn from.
        if (otherLock == SerialFile::Lock::Failed) {
            fault = SerialFileName(otherPath) + other.Fault() + ": it was not compared with \"" + filePath + "\".";
            return false;
        }
        SerialFileValues theirs;
        if (otherLock == SerialFile::Lock::Locked) {
            other.Read(theirs);
            next = Larger(next, theirs.begin);
        }
        if (next != values.begin && !counter.RaiseBegin(next))
            fault = SerialFileName(filePath) + counter.Fault();
        return true;
    }, &stuck);
    if (!stuck.empty()) {
        const std::string& notCompared = stuck == filePath ? otherPath : filePath;
        fault = SerialFileName(stuck) + "stayed locked" +
                (notCompared.empty() ? std::string(".") : ": it was not compared with \"" + notCompared + "\".");
    }
    std::lock_guard lock(stateMutex_);
    applyFault_ = fault;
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

SerialWindowWait SerialCounter::WindowWait() const
{
    std::lock_guard lock(stateMutex_);
    return window_;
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
    if (!fs::exists(s.filePath, ec)) return SerialFileName(s.filePath) + "is missing.";
    SerialFileValues values;
    if (std::optional<std::string> fault = SerialFile(s.filePath).Read(values)) {
        if (!PassedItsRange(values)) return fault;
        return *fault + " This file's counter passed its range: its serial numbers are used up. To go on, widen the "
                        "range in Setup (Edit, an End Serial above " + values.begin + ", Save), or " +
               (s.external ? "choose a serial number file with a fresh range (SN Path)."
                           : "load a settings file with a fresh range.");
    }
    if (s.external && values.begin.empty()) return SerialFileName(s.filePath) + "holds no BeginSN.";
    std::lock_guard lock(stateMutex_);
    return applyFault_;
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

void SerialCounter::SetWindowWait(SerialWindowWait wait)
{
    std::lock_guard lock(stateMutex_);
    window_ = std::move(wait);
}

SerialCounter::Held SerialCounter::Acquire()
{
    SerialLockWait wait(Clock(), WindowWait());
    return Held(drawLock_.Lock(wait) ? &drawLock_ : nullptr);
}

bool SerialCounter::UnderLocks(const std::string& first, const std::string& second, bool tellWindow, const LockedWork& work,
                               std::string* stuck)
{
    const gw::ini::LockRequired counts;
    SerialLockWait wait(Clock(), WindowWait());
    Held held(drawLock_.Lock(wait) ? &drawLock_ : nullptr);
    SerialFile a(first), b(SameFile(first, second) ? std::string() : second);
    SerialFile::Lock la = SerialFile::Lock::Missing, lb = SerialFile::Lock::Missing;
    // This station's own draws held the counter past the deadline: the counter file is what stayed busy.
    std::string gaveUp = held.owns_lock() ? std::string() : first;
    if (held.owns_lock()) {
        const auto pause = [&](const std::string& what) { return wait.Pause(what, kFilePollSlice); };
        const bool aFirst = b.Path().empty() || a.Path() <= b.Path();
        for (auto [file, lock] : {aFirst ? std::pair{&a, &la} : std::pair{&b, &lb}, aFirst ? std::pair{&b, &lb} : std::pair{&a, &la}}) {
            *lock = file->Acquire(pause);
            if (*lock == SerialFile::Lock::GaveUp) {
                gaveUp = file->Path();
                break;
            }
        }
    }
    if (!gaveUp.empty()) {
        // Nothing is read or written: the ports go on drawing while the operator reads the message.
        a.Release();
        b.Release();
        held.unlock();
        if (tellWindow) wait.GaveUp(gaveUp);
        if (stuck) *stuck = gaveUp;
        return false;
    }
    return work(la, a, lb, b);
}

bool SerialCounter::Advance(const std::string& path, const std::string& value)
{
    return UnderLocks(path, {}, true, [&](SerialFile::Lock locked, SerialFile& file, SerialFile::Lock, SerialFile&) {
        return locked == SerialFile::Lock::Locked && file.RaiseBegin(value);
    });
}

bool SerialCounter::TakeLarger(const std::string& target, const std::string& source)
{
    return UnderLocks(target, source, true, [&](SerialFile::Lock lt, SerialFile& t, SerialFile::Lock ls, SerialFile& s) {
        if (lt != SerialFile::Lock::Locked) return false;
        // A file with a fault, or one without BeginSN (not made by this station), stays as it was.
        SerialFileValues mine;
        if (t.Read(mine) || mine.begin.empty()) return false;
        SerialFileValues theirs;
        if (ls != SerialFile::Lock::Locked) return ls != SerialFile::Lock::GaveUp && ls != SerialFile::Lock::Failed;
        s.Read(theirs);
        return !IsSerialHex(theirs.begin) || t.RaiseBegin(theirs.begin);
    });
}

bool SerialCounter::SaveKeys(gw::ini::IniDocument& doc, const std::string& path, const SerialKeys& keys,
                             bool needsBegin, std::string* note)
{
    static constexpr const char* kSection = "ManufactureSetting";
    std::string why;
    const bool saved = UnderLocks(path, {}, true, [&](SerialFile::Lock locked, SerialFile& file, SerialFile::Lock, SerialFile&) {
        if (locked == SerialFile::Lock::GaveUp || locked == SerialFile::Lock::Failed) return false;
        SerialFileValues values;
        std::optional<std::string> fault;
        if (locked == SerialFile::Lock::Locked) fault = file.Read(values);
        // A serial-number file without BeginSN was not made by this station: it stays as it is.
        if (!fault && locked == SerialFile::Lock::Locked && needsBegin && values.begin.empty()) {
            why = SerialFileName(path) + "holds no BeginSN, so it is not one this station made: it was left as it "
                                         "was. Choose another SN Path, or give the file a BeginSN.";
            return false;
        }
        const std::string begin = values.begin.empty() ? keys.begin : Larger(values.begin, keys.begin);
        const std::string end = keys.end ? *keys.end : values.end;
        if (keys.shown) {
            // A counter that passed its range is mended by a wider End Serial; any other fault stays
            // for the operator to mend in the file.
            if (fault && !PassedItsRange(values)) {
                why = *fault + " Nothing was written to it.";
                return false;
            }
            if (PassedItsRange({begin, end, {}})) {
                why = SerialFileName(path) + "holds BeginSN " + begin + ", above End Serial " + end +
                      ": no serial number is left in that range. Nothing was written to it. Enter an End Serial "
                      "above " + begin + " and Save again.";
                return false;
            }
            fault.reset();
        }
        // A file with a fault keeps its keys.
        if (fault) return doc.UpdateFile();
        for (const auto& [key, value] : {std::pair{"BeginSN", std::optional<std::string>(begin)},
                                         std::pair{"EndSN", keys.end}, std::pair{"SNMask", keys.mask}})
            if (value && (!value->empty() || doc.ValueExists(kSection, key))) doc.WriteString(kSection, key, *value);
        if (!doc.UpdateFile()) {
            why = SerialFileName(path) + "was not written.";
            return false;
        }
        // The counter never goes back: a lower Begin Serial stays unwritten.
        if (keys.shown && IsSerialHex(keys.begin) && CompareSerialValues(keys.begin, begin) < 0)
            why = "Begin Serial " + keys.begin + " was not written: " + SerialFileName(path) + "holds BeginSN " +
                  begin + " already, and BeginSN never goes back.";
        return true;
    });
    if (note) *note = why;
    return saved;
}

bool SaveKeepingLargerBegin(gw::ini::IniDocument& doc, const std::filesystem::path& as)
{
    const gw::ini::LockRequired counts;
    static constexpr const char* kSection = "ManufactureSetting";
    const auto keepLarger = [](gw::ini::IniDocument& ours, const gw::ini::IniDocument& onDisk) {
        const std::string mine = ours.ReadString(kSection, "BeginSN", "");
        const std::string kept = Larger(mine, onDisk.ReadString(kSection, "BeginSN", ""));
        if (kept != mine) ours.WriteString(kSection, "BeginSN", kept);
    };
    return as.empty() ? doc.UpdateFile(keepLarger) : doc.save(as, keepLarger);
}

SerialCounter::DrawResult SerialCounter::Draw(const std::function<bool(SerialCounterState&)>& step,
                                              std::string* fault)
{
    SerialCounterState next = State();
    std::string why;
    DrawResult result = DrawResult::Drawn;
    std::string stuck;
    UnderLocks(next.filePath, {}, false, [&](SerialFile::Lock locked, SerialFile& file, SerialFile::Lock, SerialFile&) {
        next = State();
        switch (locked) {
        case SerialFile::Lock::Missing:
            result = DrawResult::FileNotWritten;
            why = next.filePath.empty() ? "No serial number file is set." : SerialFileName(next.filePath) + "is missing.";
            return false;
        case SerialFile::Lock::GaveUp: result = DrawResult::LockTimeOut; return false;
        case SerialFile::Lock::NotRegular:
            result = DrawResult::FileFault;
            why = SerialFileName(next.filePath) + "is not a regular file.";
            return false;
        case SerialFile::Lock::Failed:
            // A file that cannot be opened for writing (read-only, immutable) was not written; one
            // that cannot be locked is a fault of its file system.
            result = file.WriteFault() ? DrawResult::FileNotWritten : DrawResult::FileFault;
            why = SerialFileName(next.filePath) + file.Fault();
            return false;
        case SerialFile::Lock::Locked: break;
        }
        // Another station on the same file may have drawn since: its value is where this draw goes on.
        SerialFileValues values;
        std::optional<std::string> text = file.Read(values);
        if (!text && next.external && values.begin.empty()) text = SerialFileName(next.filePath) + "holds no BeginSN.";
        if (!text) {
            std::lock_guard lock(stateMutex_);
            text = applyFault_;
        }
        if (text) {
            result = DrawResult::FileFault;
            why = *text;
            return false;
        }
        if (!values.begin.empty()) next.current = values.begin;
        next.end = Narrower(values.end, next.end);
        const std::string before = next.current;
        if (!step(next)) {
            result = DrawResult::Refused;
            return false;
        }
        // Whatever the type's width, the counter never goes back: that would give numbers again.
        if (CompareSerialValues(next.current, before) <= 0) {
            result = DrawResult::Refused;
            why = "Serial number " + next.current + " is not above " + before + ": the counter does not go back.";
            return false;
        }
        if (!file.WriteBegin(next.current)) {
            result = DrawResult::FileNotWritten;
            why = SerialFileName(next.filePath) + file.Fault();
            return false;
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
        return true;
    }, &stuck);
    if (!stuck.empty()) result = DrawResult::LockTimeOut;
    if (fault && !why.empty()) *fault = why;
    return result;
}
