// The station's serial-number counter g_CurrentSN: the counter value given to the last drive, the
// applied end serial and the counter file every drawn value is persisted to.
// - One file counts at a time: the serial-number file while ExternalSN is set, else the applied
//   settings INI (SerialFilesFor). SerialFile is the way in to it.
// - Every reader and writer of the counter files goes through one lock sequence (SerialLocks): this
//   station's draw lock, then the files' locks, which other stations on the same files take too.
// - BeginSN only moves forward, and is compared as a number: a draw writes its value above the file's;
//   an apply, a save of the window's keys, the end of a run and a new counter file chosen with SN Path
//   raise it and never lower it.
// - A new or replacement counter never starts below a number this station has drawn: the counter's
//   store knows the highest (SerialCounterStore), and an apply of another counter file, or SN Path's
//   hand-over to a new file, brings that file up to it.
// - Applying the settings goes on from the larger of the counter file's BeginSN and the other mode's
//   file's, so a switch of ExternalSN never hands out a number again.
// - From the start of a run to its end nothing but a draw moves the counter.
#pragma once

#include "SerialCounterStore.h"
#include "SerialFile.h"
#include "SerialKeys.h"
#include "SerialLockWait.h"
#include "SerialLocks.h"

#include "platform/io/Clock.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace gw::ini {
class IniDocument;
}

class SerialCounter {
public:
    static constexpr uint64_t kLockWaitMs = SerialLockWait::kLockWaitMs;

    // LockTimeOut: a lock was not had within kLockWaitMs; Ended: the station's close ended the wait
    // (its text in Draw's `fault` names the file waited for).
    enum class DrawResult { Drawn, LockTimeOut, Ended, Refused, FileNotWritten, FileFault };

    // Applying the settings: the end, the counter file, and a rewritten mask forgotten. Under the
    // locks of both files, the counter file's BeginSN becomes the largest of its own, the other
    // file's (`otherPath`, the file of the other ExternalSN mode) and a begin the operator set above
    // them; when the counter file is another than the one applied before, also of the highest number
    // this station's counter stood at. A settings INI without one gets it, a serial-number file
    // without one stays as it is (the start refuses). When the other file could not be read under its
    // lock, the start is refused (StartFault) until the next apply. Refused (false, nothing changes)
    // while a run holds the counter.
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

    // From the start of a run to its end nothing but a draw moves the counter: Seed and set are
    // refused meanwhile.
    void HoldForRun(bool held);

    // One draw. Waits at most kLockWaitMs on the clock for the draw lock and then for the counter
    // file's lock (other processes and stations drawing from the same file wait for it); under both,
    // the file's BeginSN and EndSN are read, so a draw continues from the last number any of them
    // drew, within the narrower of the file's and the applied end. `step` sees a copy of the state and
    // returns false to refuse (nothing changes). A counter value that is not above the file's is
    // refused too (Refused, its text in `fault`). A new value is written to the file and stored only
    // when the write succeeded; then the listener hears of it, still under the lock. A file with a
    // fault (SerialFileFault, or a serial-number file without BeginSN) gives FileFault and its text in
    // `fault`.
    DrawResult Draw(const std::function<bool(SerialCounterState&)>& step, std::string* fault = nullptr);

    // Raises [ManufactureSetting] BeginSN of the existing file `path` to `value` under the locks, when
    // the file holds a lower number or none; a higher one stays. False when the file is missing, has a
    // fault, stayed locked, or was not written.
    bool Advance(const std::string& path, const std::string& value);

    // SN Path's hand-over: under the locks of both, BeginSN of the existing file `target` is raised to
    // the larger of the BeginSN of `source` (the counter it replaces) and the highest number this
    // station's counter stood at. A target with a fault or without BeginSN (not made by this station)
    // stays as it was, and so does a target that is `source` itself. False when `target` was not
    // brought up.
    bool CarryOver(const std::string& target, const std::string& source);

    // Saves `doc` (loaded from `path`) over its file with the window's serial keys `keys`, under the
    // locks, by the rules of SaveSerialKeys; with `needsBegin` (a serial-number file) an existing file
    // without BeginSN is left as it was. False when nothing was written (the file stayed locked, the
    // keys were refused, or the write failed); `note` gets why, or after a save that a lower Begin
    // Serial was not written; empty otherwise.
    bool SaveKeys(gw::ini::IniDocument& doc, const std::string& path, const SerialKeys& keys, bool needsBegin = false,
                  std::string* note = nullptr);

    // Takes the draw lock for another writer of the counter; not owned when kLockWaitMs passed on the
    // clock. On the window's thread the wait is the window's.
    SerialDrawLock::Held Acquire();

    // Told of every stored draw (the window shows the counter and a rewritten mask); called under the
    // draw lock, so it must only post.
    void SetDrawListener(SerialCounterStore::Listener listener);
    // The clock the lock waits are measured on (the system clock unless a test gives another).
    void SetClock(const gw::io::Clock* clock);
    // The window's side of the waits on its thread; without one they give up at the deadline only.
    void SetWindowWait(SerialWindowWait wait);

    // The station closes on a signal: every wait for the counter's locks, a port's draw included,
    // gives up at once, and so does every later one (a draw then fails the drive).
    void EndWaits();

    // As at program start: no counter applied, no number known and the waits not ended (the clock, the
    // window's side and the listener stay).
    void Reset();

private:
    SerialCounterStore store_;
    SerialLocks locks_;
};

// The station-wide counter.
extern SerialCounter g_CurrentSN;
