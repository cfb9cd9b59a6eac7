// The one lock sequence of every reader and writer of the serial counter's files: the station's draw
// lock, then the locks of up to two files (SerialFile::Acquire) in the order of their names, so two
// stations that lock the same two files never wait for each other.
// - One wait (SerialLockWait) for all of them: kLockWaitMs on the clock, the window's on its thread.
// - A lock not had in time gives up at once: nothing is read or written, the work does not run, and
//   the caller learns which file stayed busy (the counter file, when this station's own draws held
//   the draw lock that long); the window is told, when asked, that nothing was written to it.
// - A second path that names the first file is not locked twice: the work gets it as Missing.
// - Everything the work does happens under all the locks had; they are let go when it returns.
// - Once the waits are ended (the station closes on a signal), every wait under way or to come gives
//   up at once, as at its deadline; a lock had without waiting is still had.
#pragma once

#include "SerialDrawLock.h"
#include "SerialFile.h"
#include "SerialLockWait.h"

#include "platform/io/Clock.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

class SerialLocks {
public:
    // The work under the locks: each file's lock as it was had (Missing for a path that is empty,
    // names no file or names the first one) and the file.
    using Work = std::function<bool(SerialFile::Lock, SerialFile&, SerialFile::Lock, SerialFile&)>;

    // The work's result; false without it when a lock was not had in time, and `stuck` names the file
    // that stayed locked (with `tellWindow`, or when the station's close ended the wait, the window on
    // its thread hears that nothing was written).
    bool Run(const std::string& first, const std::string& second, bool tellWindow, const Work& work,
             std::string* stuck = nullptr);

    // The draw lock alone, for another writer of the counter; not owned when the wait gave up.
    SerialDrawLock::Held Acquire();

    // The clock the waits are measured on (the system clock unless a test gives another).
    void SetClock(const gw::io::Clock* clock);
    // The window's side of the waits on its thread; without one they give up at the deadline only.
    void SetWindowWait(SerialWindowWait wait);
    // Ends every wait under way and to come (true), or lets waits run to their deadline again (false).
    void EndWaits(bool ended);
    // The waits are ended: a lock not had gave up for the close, not at its deadline.
    bool Ended() const { return ended_.load(); }

private:
    const gw::io::Clock& Clock() const;
    SerialWindowWait WindowWait() const;

    mutable std::mutex mutex_;   // guards clock_ and window_; held only to copy them
    const gw::io::Clock* clock_ = nullptr;
    SerialWindowWait window_;
    std::atomic<bool> ended_{false};
    SerialDrawLock drawLock_;
};
