// A log memo flooded with lines, timed by the processor time of the thread that adds them.
#pragma once
#include "platform/forms/Controls.h"

#include <ctime>
#include <string>

// Processor time this thread has used, in seconds.
inline double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The n-th line of the flood.
inline std::string FloodLine(int n) { return "Refused peer 10.0.0." + std::to_string(n % 250) + " #" + std::to_string(n); }

// Adds lines 0, 1, ... to the memo until count are in or a second of this thread has passed; how many
// went in.
inline int FloodMemo(gw::forms::Memo& memo, int count)
{
    const double start = ThreadSeconds();
    int added = 0;
    while (added < count && (added % 1000 != 0 || ThreadSeconds() - start < 1.0)) {
        memo.addLine(FloodLine(added));
        ++added;
    }
    return added;
}
