// Stands in for CreateProcess / WaitForSingleObject / TerminateProcess on the station's helper
// programs: a child started from an argument vector (never through a shell), waited for with a
// time-out, and ended on request; only the child this object started is ever signalled.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace gw::os {

class ChildProcess {
public:
    enum class State { NotStarted, Running, Exited, Signalled, TimedOut, StartFailed };

    struct Result {
        State state = State::NotStarted;
        int exitCode = -1;   // for Exited
        int signal = 0;      // for Signalled
        std::string error;   // for StartFailed
        // Started, ran to its end and returned 0.
        bool succeeded() const { return state == State::Exited && exitCode == 0; }
    };

    ChildProcess() = default;
    // Ends and reaps a child still running.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Where the child's output goes and what it finds in its environment besides ours.
    struct Options {
        std::string outputPath;          // standard output into this file (created or emptied); else /dev/null
        std::string errorPath;           // standard error likewise; the output path itself merges the two
        std::vector<std::string> env;    // "NAME=value" entries set over the inherited environment
    };

    // Starts argv[0] (looked up on PATH when it holds no '/') with argv as its arguments, standard
    // input, output and error on /dev/null, no other descriptor inherited. False when it cannot start.
    bool start(const std::vector<std::string>& argv);
    bool start(const std::vector<std::string>& argv, const Options& options);

    // Waits until the child ends or the time-out passes; a child still running at the time-out is
    // ended (SIGKILL) and reaped, and the result says TimedOut.
    Result wait(std::chrono::milliseconds timeout);

    // Any thread: ends this object's child if it still runs (SIGTERM, then SIGKILL after a grace
    // period in wait). Returns whether a running child was signalled.
    bool terminate();

    pid_t pid() const;
    bool running() const;
    // Never waits: reaps the child when it has ended and returns whether it has (true also when it
    // was never started); result() then tells how it ended.
    bool ended();
    Result result() const;

    // Starts, waits and returns the result in one call.
    static Result run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);
    static Result run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout, const Options& options);

private:
    // Reaps the child when it ended; mutex held.
    bool reapLocked(bool block);

    mutable std::mutex mutex_;
    pid_t pid_ = -1;
    bool reaped_ = true;
    bool terminateRequested_ = false;
    Result result_;
};

} // namespace gw::os
