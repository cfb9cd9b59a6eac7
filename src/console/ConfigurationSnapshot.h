// The station's own settings that Configuration.ini receives when the station closes, and a copy of
// them kept for a close that cannot finish: while a signal's close waits for a run to stop, the main
// window keeps the copy current, and the signal's time limit writes it before it ends the process.
// Writing needs only the values and the file, nothing of the windows, so any thread may do it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

struct stConfigurationValues {
    std::uint8_t PortMappingMode = 0;
    std::uint8_t SPDetect = 0;
    std::uint8_t Language = 0;
    std::uint8_t DutLayout = 0;
    std::string PasswordHash;             // not written when empty
    bool HoldMessage = true;
    std::optional<bool> ReStartHub;       // not written while the TCP/IP panel does not exist
    int DelayTime = 0;
    bool Install = false;
    bool AutoUninstall = false;
    std::uint8_t AutoScanDevMode = 0;
};

class ConfigurationSnapshot {
public:
    // The station's one copy.
    static ConfigurationSnapshot& Station();

    // Writes the values into the file (its other lines and keys stay); false when the file cannot be
    // read or written, with the errno of the failure in `error` when given. What was kept counts as
    // written; values not written are kept.
    bool Write(const std::string& path, const stConfigurationValues& values, int* error = nullptr);
    // Keeps the values for WriteKept.
    void Keep(const std::string& path, const stConfigurationValues& values);
    // Writes the kept values, unless none are kept or they were written since; false when the file
    // could not be written in `limit`: the wait for a write under way and the wait for the file's write
    // lock (another program's write) share it, so the call returns within about `limit`.
    bool WriteKept(std::chrono::milliseconds limit);

private:
    // Writes with the writing flag taken (the lock held on entry and on return, not during the write),
    // waiting for the file's write lock until `deadline` when there is one.
    bool WriteTaken(std::unique_lock<std::mutex>& lock, const std::string& path, const stConfigurationValues& values,
                    std::optional<std::chrono::steady_clock::time_point> deadline, int* error = nullptr);

    std::mutex mutex_;              // guards writing_ and kept_
    std::condition_variable idle_;  // writing_ went false
    bool writing_ = false;          // one write at a time
    std::optional<std::pair<std::string, stConfigurationValues>> kept_;
};
