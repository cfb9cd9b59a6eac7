// The station's draw lock (the "SerialNum" event of the original station): one holder at a time among
// this process's readers and writers of the serial counter. A ticket lock: waiters get it in the order
// they asked for it, so a port that draws back to back never keeps another waiting. A waiter whose
// wait gives up leaves the queue, and the turn passes over it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <utility>

class SerialLockWait;

class SerialDrawLock {
public:
    // The lock while held; let go when it goes.
    class Held {
    public:
        explicit Held(SerialDrawLock* lock = nullptr) : lock_(lock) {}
        Held(Held&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
        Held& operator=(Held&& other) noexcept;
        ~Held() { unlock(); }
        bool owns_lock() const { return lock_ != nullptr; }
        void unlock();

    private:
        SerialDrawLock* lock_;
    };

    // Waits for this caller's turn as `wait` allows; not owned when the wait gave up.
    Held Lock(SerialLockWait& wait);

private:
    void Unlock();

    std::mutex mutex_;
    std::condition_variable turn_;
    uint64_t next_ = 0;
    uint64_t serving_ = 0;
    std::set<uint64_t> gaveUp_;
};
