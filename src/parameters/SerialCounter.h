// The station's serial-number counter g_CurrentSN: the counter value given to the last drive, the
// applied end serial, the counter file every drawn value is persisted to, and the lock that
// serialises the draws of all ports (the "SerialNum" event of the original station). Readers get
// copies.
//
// One file counts at a time: the serial-number file while ExternalSN is set, else the applied settings
// INI (SerialFile is the way in to it). Only a draw moves its BeginSN forward, and never below the
// file's value; every other write of the serial keys (applying the settings, saving them, the end of a
// run) holds the same locks, compares the values as numbers and never lowers BeginSN. Applying the
// settings goes on from the larger of the counter file's BeginSN and the other mode's file's, so a
// switch of ExternalSN never hands out a number again.
#pragma once

#include "SerialFile.h"

#include "platform/io/Clock.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace gw::ini {
class IniDocument;
}
class SerialLockWait;

// The window's side of a wait for a serial-number lock on the window's thread (the operator console
// gives it): the window's loop runs while another program holds a file, and the window says so.
struct SerialWindowWait {
    // One pause while `what` is held elsewhere; false when the wait must give up at once.
    std::function<bool(const std::string& what)> pause;
    // A wait that paused is over.
    std::function<void()> over;
    // A wait gave up: nothing was written to `path`.
    std::function<void(const std::string& path)> gaveUp;
    // A wait on another thread (a port's draw) for `what`, held elsewhere, begins (waiting) or is over;
    // it must only post to the window.
    std::function<void(const std::string& what, bool waiting)> elsewhere;
};

// The counter file of the mode and the other mode's file: the serial-number file and the settings
// INI, in the order ExternalSN gives. The serial-number file is used as it is named, even when it is
// missing (the start then refuses), never replaced by the settings INI.
struct SerialFiles {
    std::string counter;
    std::string other;
};
SerialFiles SerialFilesFor(bool externalSN, const std::string& snFilePath, const std::string& settingsIniPath);

// The serial keys a save writes: BeginSN forward only; EndSN and SNMask where given, else the file's
// stay.
struct SerialKeys {
    std::string begin;
    std::optional<std::string> end;
    std::optional<std::string> mask;
    // The keys the window shows: a save that cannot write them as a sound range fails.
    bool shown = false;
};

// What a draw reads and may change.
struct SerialCounterState {
    std::string current;    // the counter value given to the last drive
    std::string end;        // the applied end serial
    std::string mask;       // the serial mask a draw rewrote (type 3); empty: the applied mask holds
    std::string filePath;   // the counter file: where each drawn value goes ([ManufactureSetting] BeginSN)
    bool external = false;  // the counter file is the serial-number file: it must hold a BeginSN
};

class SerialCounter {
public:
    static constexpr uint64_t kLockWaitMs = 60000;

    enum class DrawResult { Drawn, LockTimeOut, Refused, FileNotWritten, FileFault };

    // Applying the settings: the end, the counter file, and a rewritten mask forgotten. Under the
    // locks of both files, the counter file's BeginSN becomes the largest of its own, the other
    // file's (`otherPath`, the file of the other ExternalSN mode) and a begin the operator set above
    // them; a settings INI without one gets it, a serial-number file without one stays as it is (the
    // start refuses). When the other file could not be read under its lock, the start is refused
    // (StartFault) until the next apply. Refused (false, nothing changes) while a run holds the counter.
    bool Seed(std::string begin, std::string end, std::string filePath, std::string otherPath = {},
              bool external = false);
    // The value the window read from the counter file: known, so applying it writes nothing.
    // Refused while a run holds the counter.
    bool set(std::string current);
    std::string get() const;
    SerialCounterState State() const;

    // Why a run must not start on the applied counter file (missing, no regular file, a fault, a
    // serial-number file without BeginSN, or the other mode's file not compared), naming it; nullopt
    // when it may.
    std::optional<std::string> StartFault() const;

    // The clock the lock wait is measured on (the system clock unless a test gives another).
    void SetClock(const gw::io::Clock* clock);

    // From the start of a run to its end nothing but a draw moves the counter: Seed and set are
    // refused meanwhile.
    void HoldForRun(bool held);

    // One draw. Waits at most kLockWaitMs on the clock for the lock of this process and then for an
    // exclusive lock on the counter file (other processes and stations drawing from the same file wait
    // for it); under both, the file's BeginSN and EndSN are read, so a draw continues from the last
    // number any of them drew, within the narrower of the file's and the applied end. `step` sees a
    // copy of the state and returns false to refuse (nothing changes). A counter value that is not
    // above the file's is refused too (Refused, its text in `fault`). A new value is written to the
    // file and stored only when the write succeeded; then the listener hears of it, still under the
    // lock. A file with a fault (SerialFileFault, or a serial-number file without BeginSN) gives
    // FileFault and its text in `fault`.
    DrawResult Draw(const std::function<bool(SerialCounterState&)>& step, std::string* fault = nullptr);

    // Raises [ManufactureSetting] BeginSN of the existing file `path` to `value` under the locks, when
    // the file holds a lower number or none; a higher one stays. False when the file is missing, has a
    // fault, stayed locked, or was not written.
    bool Advance(const std::string& path, const std::string& value);

    // Raises BeginSN of the existing file `target` to that of `source` under the locks of both (a new
    // counter file goes on from the one it replaces). A target with a fault or without BeginSN stays as
    // it was. False when `target` was not brought up.
    bool TakeLarger(const std::string& target, const std::string& source);

    // Saves `doc` (loaded from `path`) over its file with the serial keys `keys`, under the locks:
    // BeginSN becomes the larger of the file's and the given one, EndSN and SNMask the given ones where
    // given, else the file's stay. With `needsBegin` (a serial-number file) an existing file without
    // BeginSN is left as it was (false). Keys that are not the window's leave a file with a fault as
    // it is and save the rest. The window's keys are written only as a sound range: a file whose
    // BeginSN passed its EndSN takes a wider End Serial, and a save that would leave BeginSN above
    // EndSN, or a file with any other fault, writes nothing (false). False too when the file stayed
    // locked or was not written. `note` gets why it failed, or, after a save, that a lower Begin
    // Serial was not written (with the file's BeginSN); empty otherwise.
    bool SaveKeys(gw::ini::IniDocument& doc, const std::string& path, const SerialKeys& keys, bool needsBegin = false,
                  std::string* note = nullptr);

    class DrawLock;
    // The draw lock while held; let go when it goes.
    class Held {
    public:
        explicit Held(DrawLock* lock = nullptr) : lock_(lock) {}
        Held(Held&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
        Held& operator=(Held&& other) noexcept;
        ~Held() { unlock(); }
        bool owns_lock() const { return lock_ != nullptr; }
        void unlock();

    private:
        DrawLock* lock_;
    };
    // The station's draw lock: waiters get it in the order they asked for it, so a port that draws
    // back to back never keeps another waiting.
    class DrawLock {
    public:
        // False when the wait gave up.
        bool Lock(SerialLockWait& wait);
        void Unlock();

    private:
        std::mutex mutex_;
        std::condition_variable turn_;
        uint64_t next_ = 0;
        uint64_t serving_ = 0;
        std::set<uint64_t> gaveUp_;
    };

    // Takes the draw lock for another writer of the counter; not owned when kLockWaitMs passed on the
    // clock. On the window's thread the wait is the window's.
    Held Acquire();

    // Told of every stored draw (the window shows the counter and a rewritten mask); called under the
    // draw lock, so it must only post.
    void SetDrawListener(std::function<void(const SerialCounterState&)> listener);

    // The window's side of the waits on its thread; without one they give up at the deadline only.
    void SetWindowWait(SerialWindowWait wait);

private:
    const gw::io::Clock& Clock() const;
    SerialWindowWait WindowWait() const;
    // The one lock sequence of every reader and writer of the counter files: the draw lock, then the
    // locks of `first` and of `second` (when not empty and not the same file), in the order of their
    // names, so two stations locking the same two files never wait for each other. `work` runs with
    // what was had. A lock not had in time gives up at once: nothing is read or written, `work` does
    // not run, the result is false and `stuck` names the file that stayed locked (told to the window
    // on its thread with `tellWindow`).
    using LockedWork = std::function<bool(SerialFile::Lock, SerialFile&, SerialFile::Lock, SerialFile&)>;
    bool UnderLocks(const std::string& first, const std::string& second, bool tellWindow, const LockedWork& work,
                    std::string* stuck = nullptr);

    mutable std::mutex stateMutex_;   // guards the fields below; held only to copy them
    SerialCounterState state_;
    std::optional<std::string> applyFault_;
    std::function<void(const SerialCounterState&)> listener_;
    SerialWindowWait window_;
    const gw::io::Clock* clock_ = nullptr;
    bool heldForRun_ = false;
    DrawLock drawLock_;
};

// The station-wide counter.
extern SerialCounter g_CurrentSN;

// Saves `doc` (a whole settings file read earlier) over its file under the file's write lock, the one
// the draws take: BeginSN becomes the larger of the file's, read under the lock, and the document's,
// so a draw on the file since it was read (of this station or another) is never set back; the rest
// is the document's. With `as`, the document is saved over that file instead (and bound to it).
// False when the file stayed locked or was not written (the write's reporter says why, errno kept).
bool SaveKeepingLargerBegin(gw::ini::IniDocument& doc, const std::filesystem::path& as = {});
