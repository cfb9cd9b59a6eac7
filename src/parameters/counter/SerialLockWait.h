// A wait for one of the serial counter's locks (the station's draw lock, a counter file's lock), with
// one deadline for all it waits for: kLockWaitMs on the counter's clock from the wait's start.
// - Off the window's thread (a port's draw) it sleeps between tries; the window hears once what it
//   waits for and when that wait is over (SerialWindowWait::elsewhere), so it must only post.
// - On the window's thread each pause is the window's (SerialWindowWait::pause): its loop runs and it
//   says what it waits for, and it can end the wait at once. The window hears when a wait that paused
//   is over, and why nothing was written when one gave up.
// - Without a window's side the waits give up at the deadline only.
// - Waits that were ended (the station closes on a signal) give up at once, wherever they run.
#pragma once

#include "platform/io/Clock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// The window's side of a wait for a serial-number lock on the window's thread (the operator console
// gives it): the window's loop runs while another program holds a file, and the window says so.
struct SerialWindowWait {
    // One pause while `what` is held elsewhere; false when the wait must give up at once.
    std::function<bool(const std::string& what)> pause;
    // A wait that paused is over.
    std::function<void()> over;
    // A wait gave up: nothing was written to `path`.
    std::function<void(const std::string& path)> gaveUp;
    // A wait on another thread (a port's draw) for `what`, held elsewhere, begins (waiting) or is over;
    // it must only post to the window.
    std::function<void(const std::string& what, bool waiting)> elsewhere;
};

class SerialLockWait {
public:
    static constexpr uint64_t kLockWaitMs = 60000;

    // The deadline starts now on `clock`; `window` is used as the thread it runs on needs it. Once
    // `ended` (when given) is set, the wait is over as if its deadline had passed.
    SerialLockWait(const gw::io::Clock& clock, SerialWindowWait window, const std::atomic<bool>* ended = nullptr);
    // Tells the window that a wait that paused, or a port's wait it heard of, is over.
    ~SerialLockWait();
    SerialLockWait(const SerialLockWait&) = delete;
    SerialLockWait& operator=(const SerialLockWait&) = delete;

    bool Expired() const;
    // The waits are the window's (its loop runs in each pause).
    bool OnWindowThread() const { return static_cast<bool>(window_.pause); }

    // One pause while `what` is held elsewhere, of at most `slice` off the window's thread; false once
    // the wait must give up.
    bool Pause(const std::string& what, std::chrono::milliseconds slice);
    // Nothing was written to `path`: the window says why.
    void GaveUp(const std::string& path) const;

private:
    const gw::io::Clock& clock_;
    const uint64_t start_;
    const std::atomic<bool>* ended_;
    SerialWindowWait window_;
    bool paused_ = false;
    std::function<void(const std::string& what, bool waiting)> elsewhere_;
    std::string told_;
};
