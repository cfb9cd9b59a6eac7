// Stands in for the VCL's TApplication: the GUI thread's queue, synchronised calls, timers and waits.
#include "platform/forms/Application.h"

#include "platform/forms/Controls.h"
#include "platform/forms/Dialogs.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <exception>
#include <stdexcept>

namespace gw::forms {

// Shared by a worker waiting in synchronize() and the GUI thread that runs its call. done is set
// after the call ran, with error holding whatever it threw. dropped is set when the destructor
// discards the call unrun. The shared_ptr keeps it alive for whichever side finishes last.
struct SyncState {
    std::mutex m;
    std::condition_variable cv;
    bool done = false, dropped = false;
    std::exception_ptr error;
};

namespace {
// The newest live Application. Each constructor installs itself and keeps the one it replaced in
// previous_.
std::atomic<Application*> g_current{nullptr};

// An exception escaping a handler reaches the operator as the application's error message, as the
// VCL's default exception handler does; the loop goes on.
void reportHandlerError(const char* what) {
    // Anything messageBox throws is swallowed here, so reporting a failure can never escape
    // runHandler into the loop.
    try {
        messageBox(what, app().title().empty() ? "Error" : app().title(), mbOK, MsgType::Error);
    } catch (...) {
    }
}
} // namespace

void runHandler(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        reportHandlerError(e.what());
    } catch (...) {
        reportHandlerError("Unknown error");
    }
}

// Delegates with the system sleeper, then clears it. With no sleeper, waitForWork and delayMs wait
// in real time on the condition variable.
Application::Application() : Application(io::systemClock(), io::systemSleeper()) { sleeper_ = nullptr; }

Application::Application(io::Clock& clock, io::Sleeper& sleeper)
    : clock_(&clock), sleeper_(&sleeper), guiThread_(std::this_thread::get_id()),
      defaultDialogs_(std::make_unique<ScriptedDialogs>()) {
    previous_ = g_current.exchange(this);
}

// Under the lock, terminated_ and closing_ make later synchronize() calls fail, and the queue is
// taken out. Posted calls in it never run. Each synchronize waiter gets dropped=true, so it
// returns false instead of blocking for ever.
Application::~Application() {
    std::deque<Call> dropped;
    {
        std::lock_guard lock(mutex_);
        terminated_ = closing_ = true;
        dropped.swap(queue_);
    }
    for (Call& c : dropped)
        if (c.sync) {
            std::lock_guard lock(c.sync->m);
            c.sync->dropped = true;
            c.sync->cv.notify_all();
        }
    // Every timer still registered loses its link to this application.
    for (Timer* t : timers_) t->app_ = nullptr;
    timers_.clear();
    // A worker that queued a call may still be waking the loop: the loop outlives that wake-up.
    {
        std::unique_lock lock(mutex_);
        wakersDone_.wait(lock, [&] { return wakers_ == 0; });
    }
    Application* self = this;
    // previous_ is restored only while this is still the current application. If a later one took
    // over, g_current is left as it is.
    g_current.compare_exchange_strong(self, previous_);
}

Application* Application::current() { return g_current.load(); }

// The fallback's constructor installs it as current. Later calls therefore return through
// current() and no longer reach the mutex.
Application& app() {
    if (Application* a = Application::current()) return *a;
    static std::mutex m;
    static std::unique_ptr<Application> fallback;
    std::lock_guard lock(m);
    if (!fallback) fallback = std::make_unique<Application>();
    return *fallback;
}

// The call is queued and wakers_ counted under the lock. wake() runs after the lock is released,
// because it takes mutex_ itself. wakers_ tells the destructor that a thread is still between
// queueing and the end of its wake-up.
bool Application::enqueue(Call call, bool refuseWhenClosing) {
    {
        std::lock_guard lock(mutex_);
        if (refuseWhenClosing && closing_) return false;
        queue_.push_back(std::move(call));
        ++wakers_;
    }
    wake();
    std::lock_guard lock(mutex_);
    if (--wakers_ == 0) wakersDone_.notify_all();
    return true;
}

void Application::post(std::function<void()> call) {
    enqueue(Call{std::move(call), nullptr}, false);
}

// On the GUI thread the call runs at once, because waiting for the loop there could never end. Any
// exception goes straight to the caller. Elsewhere the thread blocks until done or dropped. A
// stored error is rethrown, and done distinguishes "ran" from "dropped".
bool Application::synchronize(std::function<void()> call) {
    if (isGuiThread()) {
        call();
        return true;
    }
    auto state = std::make_shared<SyncState>();
    if (!enqueue(Call{std::move(call), state}, true)) return false;
    std::unique_lock lock(state->m);
    state->cv.wait(lock, [&] { return state->done || state->dropped; });
    if (state->error) std::rethrow_exception(state->error);
    return state->done;
}

size_t Application::pendingCalls() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void Application::wake() {
    std::lock_guard lock(mutex_);
    cv_.notify_all();
}

// At most the calls queued at entry run here. Calls posted meanwhile wait for the next round, so a
// call that reposts itself cannot keep this loop going. Each call is popped under the lock but
// runs outside it, so calls may post more.
bool Application::runQueuedAndTimers() {
    size_t n;
    {
        std::lock_guard lock(mutex_);
        n = queue_.size();
    }
    bool ran = false;
    for (size_t i = 0; i < n; ++i) {
        Call call;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) break;
            call = std::move(queue_.front());
            queue_.pop_front();
        }
        ran = true;
        // An exception from a synchronised call is stored for the waiting worker to rethrow, not
        // shown to the operator. Posted calls go through runHandler instead.
        if (call.sync) {
            std::exception_ptr error;
            try {
                call.fn();
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard lock(call.sync->m);
            call.sync->error = error;
            call.sync->done = true;
            call.sync->cv.notify_all();
        } else {
            runHandler(call.fn);
        }
    }
    // fireDueTimers is called first, so due timers fire even when no call ran.
    return fireDueTimers() || ran;
}

void Application::processMessages() {
    if (!isGuiThread()) return;
    processNativeEvents();
    runQueuedAndTimers();
}

// The wake makes a waiting loop recompute its wait with the new timer.
void Application::addTimer(Timer* t) {
    timers_.push_back(t);
    wake();
}

void Application::removeTimer(Timer* t) { timers_.erase(std::remove(timers_.begin(), timers_.end(), t), timers_.end()); }

// Collects the idle due timers and fires them in order of due time, most overdue first. due_ moves
// on before the handler runs, and running_ is set. This stops a loop nested in the handler from
// firing the timer again. Example: with interval 100 and a firing at 1000, the next due time is
// 1100, however long the handler takes.
bool Application::fireDueTimers() {
    bool fired = false;
    std::vector<Timer*> due;
    uint64_t now = nowMs();
    for (Timer* t : timers_)
        if (!t->running_ && now >= t->due_) due.push_back(t);
    std::sort(due.begin(), due.end(), [](Timer* a, Timer* b) { return a->due_ < b->due_; });
    for (Timer* t : due) {
        // an earlier handler may have stopped or destroyed this timer, or (waiting inside) fired it already
        if (std::find(timers_.begin(), timers_.end(), t) == timers_.end() || t->running_ || nowMs() < t->due_) continue;
        std::weak_ptr<int> alive = t->life_;
        t->running_ = true;
        t->due_ = nowMs() + t->interval_;
        fired = true;
        runHandler([&] { if (t->OnTimer) t->OnTimer(t); });
        // If alive has expired, the handler is taken to have destroyed the timer, and t is not
        // written to.
        if (!alive.expired()) t->running_ = false;
    }
    return fired;
}

// A running timer is skipped, and an overdue one counts as 0. Example: due at 1500 and now 1200
// gives 300. With no idle timer the result is UINT32_MAX, which waitForWork takes as "wait until
// work arrives".
uint32_t Application::msToNextTimer() const {
    uint64_t now = nowMs();
    uint64_t best = UINT32_MAX;
    for (Timer* t : timers_)
        if (!t->running_) best = std::min<uint64_t>(best, t->due_ > now ? t->due_ - now : 0);
    return static_cast<uint32_t>(best);
}

// A wait of 0, or a non-empty queue, returns at once. A finite wait with a sleeper sleeps the
// whole maxMs without watching the queue. Endless waits, and waits without a sleeper, block on cv_
// until a call is queued or terminate() runs.
void Application::waitForWork(uint32_t maxMs) {
    if (maxMs == 0) return;
    std::unique_lock lock(mutex_);
    if (!queue_.empty()) return;
    if (sleeper_ && maxMs != UINT32_MAX) {
        lock.unlock();
        sleeper_->sleepMs(maxMs);
        return;
    }
    if (maxMs == UINT32_MAX) cv_.wait(lock, [&] { return !queue_.empty() || terminated_; });
    else cv_.wait_for(lock, std::chrono::milliseconds(maxMs), [&] { return !queue_.empty() || terminated_; });
}

void Application::delayMs(uint32_t ms) {
    if (!isGuiThread()) {
        if (sleeper_) sleeper_->sleepMs(ms);
        else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    // Depth keeps delayDepth_ counted for as long as this call lasts, and restores it on every way
    // out.
    struct Depth {
        int& d;
        explicit Depth(int& x) : d(x) { ++d; }
        ~Depth() { --d; }
    } depth(delayDepth_);
    const uint64_t start = nowMs();
    for (;;) {
        processMessages();
        // ends once more than ms whole milliseconds passed: the clock counts whole milliseconds, so
        // this is the first reading that proves at least ms really elapsed
        uint64_t elapsed = nowMs() - start;
        if (elapsed > ms) break;
        // Example: with ms=10 and elapsed 4, left is 7. With elapsed 10, left is 1, and the next
        // reading of 11 ends the loop. The floor of 1 keeps waitForWork from returning at once and
        // spinning.
        uint32_t left = static_cast<uint32_t>(ms - elapsed + 1);
        waitForWork(std::max<uint32_t>(1, std::min(left, msToNextTimer())));
    }
}

void Application::exec() {
    while (!terminated()) {
        processMessages();
        // A handler that called terminate() ends the loop here, without first waiting for the next
        // timer.
        if (terminated()) break;
        waitForWork(msToNextTimer());
    }
}

int Application::run() {
    exec();
    std::lock_guard lock(mutex_);
    // The lock is needed because terminate() may set exitCode_ from another thread.
    return exitCode_;
}

void Application::terminate(int code) {
    {
        std::lock_guard lock(mutex_);
        terminated_ = true;
        exitCode_ = code;
    }
    // The wake ends a loop blocked in waitForWork, whose predicate checks terminated_.
    wake();
}

bool Application::terminated() const {
    std::lock_guard lock(mutex_);
    return terminated_;
}

Dialogs& Application::dialogs() { return dialogs_ ? *dialogs_ : *defaultDialogs_; }

void Application::setDialogs(Dialogs* dialogs) { dialogs_ = dialogs; }

void Application::formShown(Form&) {}

} // namespace gw::forms
