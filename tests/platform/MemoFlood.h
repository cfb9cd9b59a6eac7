// A log memo flooded with lines, timed by the processor time of the thread that adds them.
#pragma once
#include "platform/forms/Controls.h"

#include <ctime>
#include <string>

// What 100,000 lines may cost this thread: well under a second; a sanitizer slows the code many
// times, and there the bound only tells cost by the line from cost by the log (minutes).
// (clang marks AddressSanitizer only through __has_feature, g++ through __SANITIZE_ADDRESS__.)
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define GW_MEMO_FLOOD_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(GW_MEMO_FLOOD_SANITIZED)
inline constexpr double kFloodSeconds = 5.0;
#else
inline constexpr double kFloodSeconds = 0.5;
#endif

// The bound of the flooded memo: it keeps its newest 5,000 lines.
inline constexpr std::size_t kFloodMemoLines = 5000;

// Processor time this thread has used, in seconds.
inline double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The n-th line of the flood.
inline std::string FloodLine(int n) { return "Refused peer 10.0.0." + std::to_string(n % 250) + " #" + std::to_string(n); }

// Adds lines 0, 1, ... to the memo until count are in or twice kFloodSeconds of this thread have
// passed; how many went in.
inline int FloodMemo(gw::forms::Memo& memo, int count)
{
    const double start = ThreadSeconds();
    int added = 0;
    while (added < count && (added % 1000 != 0 || ThreadSeconds() - start < 2 * kFloodSeconds)) {
        memo.addLine(FloodLine(added));
        ++added;
    }
    return added;
}
