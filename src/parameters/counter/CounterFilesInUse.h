// The counter files that the lock sequence (SerialLocks::Run) is busy with now, on any thread: while it
// waits for their locks and while it reads and writes them under the locks. The end that a signal's
// time limit forces names them, so a station stuck on a counter file (a share that stopped answering)
// says which file it was still waiting for.
#pragma once

#include <string>
#include <vector>

// Marks the files (empty paths are passed over) as in use for the object's lifetime.
class CounterFilesInUse {
public:
    explicit CounterFilesInUse(std::vector<std::string> paths);
    ~CounterFilesInUse();
    CounterFilesInUse(const CounterFilesInUse&) = delete;
    CounterFilesInUse& operator=(const CounterFilesInUse&) = delete;

    // Every counter file in use now, each once, in the order of their names.
    static std::vector<std::string> Now();

private:
    std::vector<std::string> paths_;
};
