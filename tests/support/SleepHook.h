// A sleeper on a fake clock that lets a test act at each pause: the clock moves on by the pause, then
// the test's call runs with the pause's number (1 for the first).
#pragma once

#include "platform/io/Clock.h"

#include <atomic>
#include <cstdint>
#include <functional>

class SleepHook final : public gw::io::Sleeper {
public:
    SleepHook(gw::io::FakeClock& clock, std::function<void(int)> onPause)
        : clock_(clock), onPause_(std::move(onPause)) {}
    void sleepMs(std::uint32_t ms) override
    {
        clock_.advance(ms);
        onPause_(++pauses_);
    }

private:
    gw::io::FakeClock& clock_;
    std::function<void(int)> onPause_;
    std::atomic<int> pauses_{0};
};
