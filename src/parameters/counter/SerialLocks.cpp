#include "SerialLocks.h"

#include "CounterFilesInUse.h"

#include <chrono>
#include <utility>

namespace {
constexpr auto kFilePollSlice = std::chrono::milliseconds(1);
} // namespace

void SerialLocks::SetClock(const gw::io::Clock* clock)
{
    std::lock_guard lock(mutex_);
    clock_ = clock;
}

void SerialLocks::SetWindowWait(SerialWindowWait wait)
{
    std::lock_guard lock(mutex_);
    window_ = std::move(wait);
}

void SerialLocks::EndWaits(bool ended) { ended_.store(ended); }

const gw::io::Clock& SerialLocks::Clock() const
{
    std::lock_guard lock(mutex_);
    return clock_ ? *clock_ : gw::io::systemClock();
}

SerialWindowWait SerialLocks::WindowWait() const
{
    std::lock_guard lock(mutex_);
    return window_;
}

SerialDrawLock::Held SerialLocks::Acquire()
{
    SerialLockWait wait(Clock(), WindowWait(), &ended_);
    return drawLock_.Lock(wait);
}

bool SerialLocks::Run(const std::string& first, const std::string& second, bool tellWindow, const Work& work,
                      std::string* stuck)
{
    SerialLockWait wait(Clock(), WindowWait(), &ended_);
    SerialDrawLock::Held held = drawLock_.Lock(wait);
    SerialFile a(first), b(SameFile(first, second) ? std::string() : second);
    SerialFile::Lock la = SerialFile::Lock::Missing, lb = SerialFile::Lock::Missing;
    // This station's own draws held the counter past the deadline: the counter file is what stayed busy.
    std::string gaveUp = held.owns_lock() ? std::string() : first;
    if (held.owns_lock()) {
        const auto pause = [&](const std::string& what) { return wait.Pause(what, kFilePollSlice); };
        const bool aFirst = b.Path().empty() || a.Path() <= b.Path();
        for (auto [file, lock] : {aFirst ? std::pair{&a, &la} : std::pair{&b, &lb}, aFirst ? std::pair{&b, &lb} : std::pair{&a, &la}}) {
            {
                const CounterFilesInUse waitingFor({file->Path()});
                *lock = file->Acquire(pause);
            }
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
        // A wait the station's close ended is always told (the window says it without a box).
        if (tellWindow || ended_.load()) wait.GaveUp(gaveUp);
        if (stuck) *stuck = gaveUp;
        return false;
    }
    const CounterFilesInUse workingOn({a.Path(), b.Path()});
    return work(la, a, lb, b);
}
