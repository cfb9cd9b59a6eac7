// Stands in for GetTickCount and Sleep: every wait of the station goes through a Clock and a Sleeper
// so tests can run retries, reconnect waits and timers on a fake time line.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace gw::io {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary, fixed origin; never goes back.
    virtual uint64_t nowMs() const = 0;
};

class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void sleepMs(uint32_t ms) = 0;
};

class SystemClock final : public Clock {
public:
    uint64_t nowMs() const override {
        using namespace std::chrono;
        return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
};

class SystemSleeper final : public Sleeper {
public:
    void sleepMs(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

// A clock that only moves when told to; sleeping on it advances it at once. Thread-safe.
class FakeClock final : public Clock, public Sleeper {
public:
    explicit FakeClock(uint64_t startMs = 0) : now_(startMs) {}
    uint64_t nowMs() const override { return now_.load(); }
    void sleepMs(uint32_t ms) override {
        now_ += ms;
        sleeps_ += 1;
        slept_ += ms;
    }
    void advance(uint64_t ms) { now_ += ms; }
    uint64_t sleepCount() const { return sleeps_.load(); }
    uint64_t totalSleptMs() const { return slept_.load(); }

private:
    std::atomic<uint64_t> now_;
    std::atomic<uint64_t> sleeps_{0};
    std::atomic<uint64_t> slept_{0};
};

// The process-wide defaults used where no clock or sleeper is injected.
inline Clock& systemClock() { static SystemClock c; return c; }
inline Sleeper& systemSleeper() { static SystemSleeper s; return s; }

} // namespace gw::io
