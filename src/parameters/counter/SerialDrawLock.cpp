/*
 * A ticket queue: each Lock takes the next ticket and waits until serving_ reaches it. It waits in
 * 10 ms slices so the wait can give up, and Unlock moves serving_ past tickets whose waiters gave
 * up.
 */
#include "SerialDrawLock.h"

#include "SerialLockWait.h"

#include <chrono>
#include <string>

namespace {
constexpr auto kPollSlice = std::chrono::milliseconds(10);
} // namespace

SerialDrawLock::Held SerialDrawLock::Lock(SerialLockWait& wait)
{
    static const std::string kWhat = "the serial numbers of this station's ports";
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t ticket = next_++;
    while (serving_ != ticket) {
        bool go = true;
        if (wait.OnWindowThread()) {
            // On the window thread the mutex is let go during the pause, so the holder's Unlock is
            // not blocked meanwhile.
            lock.unlock();
            go = wait.Pause(kWhat, kPollSlice);
            lock.lock();
        } else {
            turn_.wait_for(lock, kPollSlice);
            go = !wait.Expired();
        }
        // serving_ is checked again, so a turn that came during the last slice is still taken
        // rather than skipped.
        if (!go && serving_ != ticket) {
            // The turn passes over a waiter that gave up.
            gaveUp_.insert(ticket);
            return Held();
        }
    }
    return Held(this);
}

void SerialDrawLock::Unlock()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++serving_;
    while (gaveUp_.erase(serving_) != 0) ++serving_;
    turn_.notify_all();
}

SerialDrawLock::Held& SerialDrawLock::Held::operator=(Held&& other) noexcept
{
    if (this != &other) {
        unlock();
        lock_ = std::exchange(other.lock_, nullptr);
    }
    return *this;
}

void SerialDrawLock::Held::unlock()
{
    if (lock_) std::exchange(lock_, nullptr)->Unlock();
}
