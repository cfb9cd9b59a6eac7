// The station's serial-number counter g_CurrentSN: the counter value given to the last drive, the
// applied end serial, the file every drawn value is persisted to, and the lock that serialises the
// draws of all ports (the "SerialNum" event of the original station). Readers get copies.
#pragma once

#include "platform/io/Clock.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

// Writes the value as [ManufactureSetting] BeginSN of the serial-number file at `path`, keeping
// every other line; false when the path is empty, names no existing file, or the file could not be
// written.
bool WriteSerialFileBeginSN(const std::string& path, const std::string& value);

// The file a drawn serial is persisted to: the external serial-number file while one is used and
// exists, else the settings INI.
std::string SerialFilePathFor(bool externalSN, const std::string& snFilePath, const std::string& settingsIniPath);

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

    enum class DrawResult { Drawn, LockTimeOut, Refused, FileNotWritten };

    // Applying the settings: a new counter, end and file; a rewritten mask is forgotten.
    void Seed(std::string begin, std::string end, std::string filePath);
    // The counter value alone (the begin-serial edit when the settings are collected).
    void set(std::string current);
    std::string get() const;
    SerialCounterState State() const;

    // The clock the lock wait is measured on (the system clock unless a test gives another).
    void SetClock(const gw::io::Clock* clock);

    // One draw. Waits for the lock at most kLockWaitMs on the clock; under it, `step` sees a copy of
    // the state and returns false to refuse (nothing changes). A new counter value is written to the
    // file first and stored only when the write succeeded; then the listener hears of it, still
    // under the lock.
    DrawResult Draw(const std::function<bool(SerialCounterState&)>& step);

    // Takes the draw lock for another writer of the counter (the end of a run writes the counter back
    // with it held); not owned when kLockWaitMs passed on the clock.
    std::unique_lock<std::timed_mutex> Acquire();

    // Told of every stored draw (the window shows the counter and a rewritten mask); called under the
    // draw lock, so it must only post.
    void SetDrawListener(std::function<void(const SerialCounterState&)> listener);

private:
    mutable std::mutex stateMutex_;   // guards the fields below; held only to copy them
    SerialCounterState state_;
    std::function<void(const SerialCounterState&)> listener_;
    const gw::io::Clock* clock_ = nullptr;
    std::timed_mutex drawMutex_;
};

// The station-wide counter.
extern SerialCounter g_CurrentSN;
