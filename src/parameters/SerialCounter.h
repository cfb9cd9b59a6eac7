// The station's serial-number counter g_CurrentSN: the counter value given to the last drive, the
// applied end serial, the file every drawn value is persisted to, and the lock that serialises the
// draws of all ports (the "SerialNum" event of the original station). Readers get copies.
#pragma once

#include "platform/io/Clock.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// Writes the value as [ManufactureSetting] BeginSN of the serial-number file at `path`, keeping
// every other line; false when the path is empty, names no existing file, or the file could not be
// written.
bool WriteSerialFileBeginSN(const std::string& path, const std::string& value);

// The file a drawn serial is persisted to: the external serial-number file while one is used and
// exists, else the settings INI.
std::string SerialFilePathFor(bool externalSN, const std::string& snFilePath, const std::string& settingsIniPath);

// What is wrong with an existing serial-number file, naming it: empty, not text, a BeginSN or EndSN
// that is no hexadecimal number, or BeginSN above EndSN. nullopt for a sound file and for a path that
// names no file. Such a file is never drawn from, reset or written.
std::optional<std::string> SerialFileFault(const std::filesystem::path& path);

// Two counter texts of hexadecimal digits compared as numbers (letter case and leading zeros do not
// count): negative, zero or positive as a is below, equal to or above b.
int CompareSerialValues(std::string_view a, std::string_view b);

// What a draw reads and may change.
struct SerialCounterState {
    std::string current;    // the counter value given to the last drive
    std::string end;        // the applied end serial
    std::string mask;       // the serial mask a draw rewrote (type 3); empty: the applied mask holds
    std::string filePath;   // where each drawn value goes ([ManufactureSetting] BeginSN)
};

class SerialCounter {
public:
    static constexpr uint64_t kLockWaitMs = 60000;

    enum class DrawResult { Drawn, LockTimeOut, Refused, FileNotWritten, FileFault };

    // Applying the settings: the end and the file, and a rewritten mask forgotten. A begin other than
    // the value last known (drawn, applied or read from the file) is the operator's new start: it is
    // written to the file, as is a begin for a file that holds none (the file's value is what every
    // draw starts from). Refused (false, nothing changes) while a run holds the counter.
    bool Seed(std::string begin, std::string end, std::string filePath);
    // The value the window read from the serial-number file: known, so applying it writes nothing.
    // Refused while a run holds the counter.
    bool set(std::string current);
    std::string get() const;
    SerialCounterState State() const;

    // The clock the lock wait is measured on (the system clock unless a test gives another).
    void SetClock(const gw::io::Clock* clock);

    // From the start of a run to its end nothing but a draw moves the counter: Seed and set are
    // refused meanwhile.
    void HoldForRun(bool held);

    // One draw. Waits at most kLockWaitMs on the clock for the lock of this process and then for an
    // exclusive lock on the serial-number file (other processes drawing from the same file wait for
    // it); under both, the file's BeginSN and EndSN are read, so a draw continues from the last number
    // any of them drew. `step` sees a copy of the state and returns false to refuse (nothing changes).
    // A new counter value is written to the file (flushed to disk) and stored only when the write
    // succeeded; then the listener hears of it, still under the lock. A file with a fault
    // (SerialFileFault) gives FileFault and its text in `fault`.
    DrawResult Draw(const std::function<bool(SerialCounterState&)>& step, std::string* fault = nullptr);

    // For a writer that replaces a whole file: when `path` is the file the counter draws from, `write`
    // runs under the draw lock and the file's lock and gets the BeginSN the file holds then (empty when
    // none, or for any other file), which it writes back, so no draw is lost under the replacement.
    bool WriteOver(const std::string& path, const std::function<bool(const std::string& fileBegin)>& write);

    // Takes the draw lock for another writer of the counter (the end of a run writes the counter back
    // with it held); not owned when kLockWaitMs passed on the clock.
    std::unique_lock<std::timed_mutex> Acquire();

    // Told of every stored draw (the window shows the counter and a rewritten mask); called under the
    // draw lock, so it must only post.
    void SetDrawListener(std::function<void(const SerialCounterState&)> listener);

private:
    const gw::io::Clock& Clock() const;

    mutable std::mutex stateMutex_;   // guards the fields below; held only to copy them
    SerialCounterState state_;
    std::function<void(const SerialCounterState&)> listener_;
    const gw::io::Clock* clock_ = nullptr;
    bool heldForRun_ = false;
    std::timed_mutex drawMutex_;
};

// The station-wide counter.
extern SerialCounter g_CurrentSN;
