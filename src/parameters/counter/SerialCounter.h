// The station's serial-number counter g_CurrentSN: the counter value given to the last drive, the
// applied end serial and the counter file every drawn value is persisted to.
// - One file counts at a time: the serial-number file while ExternalSN is set, else the applied
//   settings INI (SerialCounterFile); each settings INI is its own counter with its own BeginSN, EndSN and
//   SNMask. SerialFile is the way in to it.
// - Every writer of a counter file goes through one lock sequence (SerialLocks): this station's draw
//   lock, then the files' locks, which other stations on the same files take too. Besides the draws,
//   the apply, the saves of the keys and the end of a run, Write serves the writers of a whole file
//   or of other keys (SaveKeepingCounter, WriteDefaultSNFile, WriteIniPathToDefaultIni) for the files
//   that count now (IsCountingFile).
// - BeginSN only moves forward, and is compared as a number: by the file's own draws, by a draw that goes
//   on above a value this station has seen drawn (SerialDrawRecord), by the operator raising Begin
//   Serial for that file (an apply, a save of the window's keys), by the end of a run (the
//   serial-number file) and by a Save as that makes the chosen file the counting recipe (ExternalSN=0).
//   No other file's BeginSN moves it.
// - No draw from any counter file gives a value inside an interval of the station's record of its draws
//   (SerialDrawRecord); the record is written before the counter file, and a record that cannot be read
//   or written stops the draw.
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
    // file's lock its BeginSN is raised to `begin` when the operator set it above the file's; nothing
    // else is written. A settings INI without BeginSN gets the begin it shows (the loader's default); a
    // serial-number file without one stays as it is (the start refuses). A lock that failed
    // or stayed busy refuses the start (StartFault) until the next apply, which says it (the window is
    // not told). Refused (false, nothing changes) while a run holds the counter.
    bool Seed(std::string begin, std::string end, std::string filePath, bool external = false);
    // The value the window read from the counter file: known, so applying it writes nothing.
    // Refused while a run holds the counter.
    bool set(std::string current);
    std::string get() const;
    SerialCounterState State() const;

    // Why a run must not start on the applied counter file (missing, no regular file, a fault, a
    // serial-number file without BeginSN, or its lock not had at the apply), naming it; nullopt when it
    // may.
    std::optional<std::string> StartFault() const;

    // From the start of a run to its end nothing but a draw moves the counter: Seed and set are
    // refused meanwhile.
    void HoldForRun(bool held);

    // One draw. Waits at most kLockWaitMs on the clock for the draw lock and then for the counter
    // file's lock (other processes and stations drawing from the same file wait for it); under both,
    // the file's BeginSN and EndSN and the station's record are read, once each, so a draw continues
    // from the last number any of them drew, within the narrower of the file's and the applied end,
    // and goes on above every recorded interval the value meets. `step` sees a copy of the state and
    // returns false to refuse (nothing changes); a refusal above an interval names the record in
    // `fault`. A counter value that is not above the file's is refused too (Refused, its text in
    // `fault`). The value is recorded first, then written to the file, and stored only when both
    // writes succeeded (else FileNotWritten, naming the file and the cause); then the listener hears of
    // it, still under the lock. A file with a fault (SerialFileFault, or a serial-number file without
    // BeginSN) or a record that cannot be read gives FileFault and its text in `fault`.
    DrawResult Draw(const std::function<bool(SerialCounterState&)>& step, std::string* fault = nullptr);

    // Raises [ManufactureSetting] BeginSN of the existing file `path` to `value` under the locks, when
    // the file holds a lower number or none; a higher one stays. False when the file is missing, has a
    // fault, stayed locked, or was not written; `why` then names the file and the cause.
    bool Advance(const std::string& path, const std::string& value, std::string* why = nullptr);

    // Another writer of the files `first` and `second` (either may be empty): `write` runs under the
    // lock sequence, with the locks held of those of the two that count now, and its result is
    // returned; it runs without them when neither counts (the INI writer takes the file's lock). A lock
    // not had in time gives up at once: `write` does not run, and `stuck` names the file that stayed
    // busy, or, without `stuck`, the window is told. A lock the file system does not take leaves the
    // write to the INI writer's rules.
    bool Write(const std::string& first, const std::string& second, const std::function<bool()>& write,
               std::string* stuck = nullptr);

    // Saves `doc` (loaded from `path`) over its file with the window's serial keys `keys`, under the
    // locks, by the rules of SaveSerialKeys; with `needsBegin` (a serial-number file) an existing file
    // without BeginSN is left as it was. False when nothing was written (the file stayed locked, the
    // keys were refused, or the write failed); `note` gets why, or after a save that a lower Begin
    // Serial was not written; empty otherwise. A caller that takes `note` says itself that the file
    // stayed locked (its lock's state tells); without it the window is told.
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
