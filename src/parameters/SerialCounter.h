// The station's serial-number counter g_CurrentSN: the counter value given to the last drive, the
// applied end serial, the counter file every drawn value is persisted to, and the lock that
// serialises the draws of all ports (the "SerialNum" event of the original station). Readers get
// copies.
//
// One file counts at a time: the serial-number file while ExternalSN is set, else the applied settings
// INI. Only a draw moves its BeginSN forward; every other write of the serial keys (applying the
// settings, saving them, the end of a run) holds the same locks, compares the values as numbers and
// never lowers BeginSN. The file of the other mode is kept at least as far as the last draw, so a
// switch of ExternalSN never hands out a number again.
#pragma once

#include "platform/io/Clock.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace gw::ini {
class IniDocument;
}
class SerialLockWait;

// The counter file of the mode and the file kept level with it: the serial-number file and the
// settings INI, in the order ExternalSN gives. The serial-number file is used as it is named, even
// when it is missing (the start then refuses), never replaced by the settings INI.
struct SerialFiles {
    std::string counter;
    std::string mirror;
};
SerialFiles SerialFilesFor(bool externalSN, const std::string& snFilePath, const std::string& settingsIniPath);

// What is wrong with an existing serial-number file, naming it: empty, not text, a BeginSN or EndSN
// that is no hexadecimal number, or BeginSN above EndSN. nullopt for a sound file and for a path that
// names no file. Such a file is never drawn from, reset or written.
std::optional<std::string> SerialFileFault(const std::filesystem::path& path);

// The serial keys of a file or of the window.
struct SerialKeys {
    std::string begin;
    std::string end;
    std::string mask;
};

// What a draw reads and may change.
struct SerialCounterState {
    std::string current;    // the counter value given to the last drive
    std::string end;        // the applied end serial
    std::string mask;       // the serial mask a draw rewrote (type 3); empty: the applied mask holds
    std::string filePath;   // the counter file: where each drawn value goes ([ManufactureSetting] BeginSN)
    std::string mirrorPath; // the other mode's file, brought up to each drawn value (forward only)
    bool external = false;  // the counter file is the serial-number file: it must hold a BeginSN
};

class SerialCounter {
public:
    static constexpr uint64_t kLockWaitMs = 60000;

    enum class DrawResult { Drawn, LockTimeOut, Refused, FileNotWritten, FileFault };

    // Applying the settings: the end, the counter file and the file kept level with it, and a
    // rewritten mask forgotten. A begin above the counter file's BeginSN (as numbers) is the operator's
    // new start and is written to it, as is the begin for a settings INI that holds none; a lower one
    // writes nothing. Refused (false, nothing changes) while a run holds the counter.
    bool Seed(std::string begin, std::string end, std::string filePath, std::string mirrorPath = {},
              bool external = false);
    // The value the window read from the counter file: known, so applying it writes nothing.
    // Refused while a run holds the counter.
    bool set(std::string current);
    std::string get() const;
    SerialCounterState State() const;

    // Why a run must not start on the applied counter file (missing, no regular file, a fault, or a
    // serial-number file without BeginSN), naming it; nullopt when it may.
    std::optional<std::string> StartFault() const;

    // The clock the lock wait is measured on (the system clock unless a test gives another).
    void SetClock(const gw::io::Clock* clock);

    // From the start of a run to its end nothing but a draw moves the counter: Seed and set are
    // refused meanwhile.
    void HoldForRun(bool held);

    // One draw. Waits at most kLockWaitMs on the clock for the lock of this process and then for an
    // exclusive lock on the counter file (other processes drawing from the same file wait for it);
    // under both, the file's BeginSN and EndSN are read, so a draw continues from the last number any
    // of them drew. `step` sees a copy of the state and returns false to refuse (nothing changes). A
    // new counter value is written to the file (flushed to disk) and stored only when the write
    // succeeded; then the file of the other mode is brought up to it and the listener hears of it,
    // still under the lock. A file with a fault (SerialFileFault, or a serial-number file without
    // BeginSN) gives FileFault and its text in `fault`.
    DrawResult Draw(const std::function<bool(SerialCounterState&)>& step, std::string* fault = nullptr);

    // Raises [ManufactureSetting] BeginSN of the existing file `path` to `value` under the locks, when
    // the file holds a lower number or none; a higher one stays. False when the file is missing, has a
    // fault, stayed locked, or was not written.
    bool Advance(const std::string& path, const std::string& value);

    // The serial keys the window read from `path`: a save writes EndSN and SNMask into that file only
    // where the window's values differ from these (the operator edited them).
    void NoteRead(const std::string& path, SerialKeys keys);

    // Saves `doc` (loaded from `path`) over its file with the window's serial keys, under the locks:
    // BeginSN becomes the larger of the file's and the window's, EndSN and SNMask the window's where the
    // operator edited them (NoteRead), else the file's. A file with a fault keeps its keys. False when
    // the file stayed locked or was not written.
    bool SaveKeys(gw::ini::IniDocument& doc, const std::string& path, const SerialKeys& window);

    // Takes the draw lock for another writer of the counter; not owned when kLockWaitMs passed on the
    // clock. On the window's thread the wait runs the window's loop.
    std::unique_lock<std::timed_mutex> Acquire();

    // Told of every stored draw (the window shows the counter and a rewritten mask); called under the
    // draw lock, so it must only post.
    void SetDrawListener(std::function<void(const SerialCounterState&)> listener);

    // Told (on the window's thread) while a wait for a lock there lasts: the text says what is waited
    // for, an empty text that the wait is over.
    void SetWaitNotice(std::function<void(const std::string&)> notice);

private:
    const gw::io::Clock& Clock() const;
    std::function<void(const std::string&)> Notice() const;
    std::unique_lock<std::timed_mutex> Acquire(SerialLockWait& wait);
    // A writer other than a draw: `write` runs with the draw lock and the lock on `path` held (Yes),
    // with the file missing, or (No) with a lock not had in time, which the window was told.
    enum class FileLocked { Yes, Missing, No };
    bool UnderWriterLocks(const std::string& path, const std::function<bool(FileLocked)>& write);

    mutable std::mutex stateMutex_;   // guards the fields below; held only to copy them
    SerialCounterState state_;
    std::function<void(const SerialCounterState&)> listener_;
    std::function<void(const std::string&)> notice_;
    std::string readPath_;
    SerialKeys read_;
    const gw::io::Clock* clock_ = nullptr;
    bool heldForRun_ = false;
    std::timed_mutex drawMutex_;
};

// The station-wide counter.
extern SerialCounter g_CurrentSN;
