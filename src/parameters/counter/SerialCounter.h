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
// - BeginSN only moves forward, and is compared as a number: by the file's own draws (one that goes on
//   above a value this station has seen drawn included), by a Begin Serial the operator typed for that
//   file and saved or applied, by the end of a run (the serial-number file) and by a Save as that makes
//   the chosen file the counting recipe (ExternalSN=0). Where the window's Begin Serial shows where the
//   draws go on (GoesOnFrom), applying or saving it writes nothing.
// - No draw gives a value inside an interval of the station's record of its draws (SerialDrawRecord);
//   the record is written before the counter file, and one that cannot be read or written stops the
//   draw.
// - What the next draws can give is answered in one place (Walk): the draw, the Start's range check
//   (WhyTooFewSerials) and the window's Begin Serial (GoesOnFrom) ask it.
// - From the start of a run to its end nothing but a draw moves the counter.
#pragma once

#include "SerialCounterStore.h"
#include "SerialDrawRecord.h"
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

// The step of a serial type: moves a copy of the counter state to the next value (and the mask a type
// rewrites), or returns false where the type's range ends.
using SerialStep = std::function<bool(SerialCounterState&)>;

// What the next draws of a counter can give (SerialCounter::Walk).
struct SerialDrawsAhead {
    unsigned left = 0;                         // the values the draws can give, up to the number asked for
    SerialCounterState first;                  // the state after the first of them (when left > 0)
    std::string goesOnFrom;                    // the value the first draw steps from
    std::optional<SerialInterval> stoppedBy;   // the recorded interval above which the step found no value
    std::string notAbove;                      // a value the step gave that is not above the one it went on from
};

class SerialCounter {
public:
    static constexpr uint64_t kLockWaitMs = SerialLockWait::kLockWaitMs;

    // LockTimeOut: a lock was not had within kLockWaitMs; Ended: the station's close ended the wait
    // (its text in Draw's `fault` names the file waited for).
    enum class DrawResult { Drawn, LockTimeOut, Ended, Refused, FileNotWritten, FileFault };

    // Applying the settings: the end, the counter file, and a rewritten mask forgotten. `begin` is the
    // operator's Begin Serial, or the file's own value as the window read it (never the value the
    // window shows the draws go on from): under the file's lock BeginSN is raised to it when above the
    // file's; nothing else is written. A settings INI without BeginSN gets `begin`; a serial-number
    // file without one stays as it is (the start refuses). A lock that failed or stayed busy refuses
    // the start (StartFault) until the next apply, which says it (the window is not told). Refused
    // (false, nothing changes) while a run holds the counter. `serialFile` is the serial-number file
    // the end of a run raises (EndRun) where the counter file is a settings INI.
    bool Seed(std::string begin, std::string end, std::string filePath, bool external = false,
              std::string serialFile = {});
    // The counter file's value as the window read it (BeginSN, never the value the window shows the
    // draws go on from above it). Refused while a run holds the counter.
    bool set(std::string current);
    std::string get() const;
    SerialCounterState State() const;

    // Why a run must not start on the applied counter file (missing, no regular file, a fault, a
    // serial-number file without BeginSN, or its lock not had at the apply), naming it; nullopt when it
    // may.
    std::optional<std::string> StartFault() const;
    // Whether the applied counter file can take a draw's write, as the Start proves it before any drive
    // is touched: under its lock the file is written again as it reads, the way a draw writes it, so
    // its content stays; a file that cannot take it (a full disk) is named, with the cause and what to
    // do. nullopt when it can, and where no counter file is applied or the file is missing (StartFault
    // names that).
    std::optional<std::string> WriteFault();

    // The one rule of what the next `wanted` draws from `start` give, by `step` (a plain "plus one"
    // when empty): a value inside an interval of `record` is not given, the draw goes on above the
    // interval; a value not above the one the draw went on from is not given either (the counter never
    // goes back). The first draw's start is worked out even when none is wanted.
    static SerialDrawsAhead Walk(const SerialDrawRecord& record, const SerialCounterState& start, unsigned wanted,
                                 const SerialStep& step = {});
    // The value the draws of a counter file holding `begin` go on from, as the window's Begin Serial
    // shows it (in at least as many digits); `begin` itself where the record cannot be read.
    static std::string GoesOnFrom(const std::string& begin);
    // Why `wanted` draws from `start` (its counter file, value and end) cannot all be given: the record
    // that cannot be read, or, naming the counter file and the record, how many values are left, which
    // recorded intervals took the rest and what the operator can do. nullopt when they can.
    static std::optional<std::string> WhyTooFewSerials(const SerialCounterState& start, unsigned wanted,
                                                       const SerialStep& step = {});
    // The same for the applied counter: from its file's BeginSN, within the narrower end.
    std::optional<std::string> WhyTooFewSerials(unsigned wanted, const SerialStep& step) const;

    // From the start of a run to its end nothing but a draw moves the counter: Seed and set are
    // refused meanwhile.
    void HoldForRun(bool held);

    // One draw, under the draw lock and the counter file's lock (each waited for at most kLockWaitMs
    // on the clock): from the file's BeginSN (the applied value where it has none), within the narrower
    // of the file's and the applied end, by `step`, and by the rule of Walk. The value is recorded
    // first, then written to the file, and stored only when both writes succeeded; then the listener
    // hears of it, still under the lock. A file with a fault or a record that cannot be read gives
    // FileFault. `fault` gets the text of every result but Drawn (empty where `step` itself refused).
    DrawResult Draw(const SerialStep& step, std::string* fault = nullptr);

    // Raises [ManufactureSetting] BeginSN of the existing file `path` to `value` under the locks, when
    // the file holds a lower number or none; a higher one stays. False when the file is missing, has a
    // fault, stayed locked, or was not written; `why` then names the file and the cause.
    bool Advance(const std::string& path, const std::string& value, std::string* why = nullptr);
    // The end of a run: the hold let go, and the counter's value kept (Advance) in the serial-number
    // file applied with the run's counter, which is the file its draws came from while ExternalSN is
    // set; under ExternalSN=0 it is the one raise of a file that does not count. A file chosen since
    // (SN Path in a Setup left open) counts from the next apply and gets nothing. True where nothing
    // was applied; false as Advance is.
    bool EndRun(std::string* why = nullptr);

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
