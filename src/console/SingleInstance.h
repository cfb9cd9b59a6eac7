// One station per station folder, and one station per machine when it drives real drives: a lock file
// in the station folder and a local socket named from it, over which a second start asks the first to
// bring its window to the front. Where the folder's file system takes no locks, the socket alone keeps
// a second station of the folder on this machine away.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class SingleInstance {
public:
    enum class Outcome {
        First,           // this process is the station; it holds the locks
        Second,          // another process runs this station (it was asked to raise its window)
        MachineBusy,     // another station drives this machine's USB drives (it was asked too)
        Failed,          // the lock file could not be opened
    };

    // The lock file's name in the station folder.
    static constexpr const char* kLockFileName = "Gangwright.lock";

    // Takes the station folder's lock and, with realDrives, the machine's. On First, onRaise runs on
    // the listener thread for every raise request of a later start.
    static std::unique_ptr<SingleInstance> Acquire(const std::filesystem::path& stationFolder, bool realDrives,
                                                   std::function<void()> onRaise, Outcome& outcome,
                                                   std::string& error);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Replaces what runs (on the listener thread) for a raise request.
    void SetRaiseHandler(std::function<void()> onRaise);

    // The abstract local socket name of a station folder's lock file.
    static std::string SocketName(const std::filesystem::path& stationFolder);
    // Sends a raise request to the socket of that name; false when nobody listens.
    static bool SendRaise(const std::string& socketName);

    // The abstract socket name that stands for the machine's real drives. Tests give it a name of their
    // own so that they never meet a station (or another test run) on the same machine.
    static std::string MachineSocketName();
    static void SetMachineSocketName(std::string name);

private:
    SingleInstance() = default;
    void Listen();

    int lockFd_ = -1;
    int stationSocket_ = -1;
    int machineSocket_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::mutex mutex_;
    std::function<void()> onRaise_;
    std::thread listener_;
};
