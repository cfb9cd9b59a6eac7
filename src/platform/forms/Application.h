// Stands in for the VCL's TApplication and the GUI thread's message loop: posted calls, calls
// synchronised from worker threads, timers, ProcessMessages and a waiting DelayMs. The headless loop
// runs on an injectable clock (tests advance it); the Qt renderer derives the loop that drives Qt.
#pragma once
#include "platform/io/Clock.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace gw::forms {

class Dialogs;
class ScriptedDialogs;
class Form;
class Timer;

class Application {
public:
    // Headless loop on the system clock, waits on real time.
    Application();
    // Headless loop on a given time line: waits go through the sleeper (a FakeClock advances itself).
    Application(io::Clock& clock, io::Sleeper& sleeper);
    virtual ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The application made last and still alive (nullptr when none).
    static Application* current();

    // Any thread: queue a call for the GUI thread.
    void post(std::function<void()> call);
    // Any thread: run the call on the GUI thread and wait until it ran (directly when called on the GUI
    // thread). An exception of the call reaches the caller. Returns false when the application ended
    // before the call could run (it is then dropped).
    bool synchronize(std::function<void()> call);

    // Calls posted or synchronised and not yet run.
    size_t pendingCalls() const;

    // GUI thread: run the native events, the posted calls queued so far and the due timers, once.
    void processMessages();
    // Waits at least ms milliseconds (until the clock shows more than ms passed). On the GUI thread messages, timers and posted calls keep being
    // processed (handlers may run inside and may wait themselves); on any other thread it only sleeps.
    void delayMs(uint32_t ms);
    // Nesting depth of delayMs on the GUI thread (0 when not waiting).
    int delayDepth() const { return delayDepth_; }

    // GUI thread: run the loop until terminate(); returns the exit code.
    int run();
    // Any thread: ends run() (and modal waits) with this code.
    void terminate(int code = 0);
    bool terminated() const;

    bool isGuiThread() const { return std::this_thread::get_id() == guiThread_; }
    uint64_t nowMs() const { return clock_->nowMs(); }
    io::Clock& clock() const { return *clock_; }

    // The service behind message boxes, file dialogs and modal forms. The headless loop starts with
    // scripted dialogs that answer nothing (mrNone, no file); tests install their own.
    Dialogs& dialogs();
    void setDialogs(Dialogs* dialogs);   // not owned; nullptr restores the default

    const std::string& title() const { return title_; }
    void setTitle(std::string t) { title_ = std::move(t); }

    // The screen's size in pixels: what a test set, else the loop's own (the headless loop's is
    // 1920 x 1080, the Qt loop reports the primary screen).
    int screenWidth() const { return screenWidth_ > 0 ? screenWidth_ : nativeScreenSize().first; }
    int screenHeight() const { return screenHeight_ > 0 ? screenHeight_ : nativeScreenSize().second; }
    // Sets the screen size reported from now on (0 x 0 returns to the loop's own).
    void setScreenSize(int width, int height) { screenWidth_ = width; screenHeight_ = height; }
    // Whether a size was set (the windows then take the whole of it as the screen's available area).
    bool screenSizeSet() const { return screenWidth_ > 0 && screenHeight_ > 0; }

    // Called when a top-level form becomes visible (a renderer shows a window for it).
    virtual void formShown(Form& form);

protected:
    // The screen size of the loop itself.
    virtual std::pair<int, int> nativeScreenSize() const { return {1920, 1080}; }
    // Any thread: a call was posted or the timers changed; the loop should look again.
    virtual void wake();
    // GUI thread: process the renderer's own events (nothing headless).
    virtual void processNativeEvents() {}
    // GUI thread: wait at most maxMs for new work (posted call, native event).
    virtual void waitForWork(uint32_t maxMs);
    // GUI thread: the loop of run().
    virtual void exec();
    // Milliseconds until the next timer is due (UINT32_MAX when none).
    uint32_t msToNextTimer() const;
    // Runs the posted calls and the due timers; returns whether anything ran.
    bool runQueuedAndTimers();

private:
    friend class Timer;
    void addTimer(Timer* t);
    void removeTimer(Timer* t);
    bool fireDueTimers();

    struct Call {
        std::function<void()> fn;
        std::shared_ptr<struct SyncState> sync;   // set for synchronize()
    };
    // Queues a call and wakes the loop; false (nothing queued) when refusing and the loop is closing.
    bool enqueue(Call call, bool refuseWhenClosing);

    io::Clock* clock_;
    io::Sleeper* sleeper_;     // nullptr: real-time waits on the condition variable
    std::thread::id guiThread_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    // Callers between queueing a call and the end of their wake-up; the destructor waits for them.
    int wakers_ = 0;
    std::condition_variable wakersDone_;
    std::deque<Call> queue_;
    bool terminated_ = false;
    bool closing_ = false;   // being destroyed: synchronize() refuses
    int exitCode_ = 0;
    std::vector<Timer*> timers_;
    int delayDepth_ = 0;
    Dialogs* dialogs_ = nullptr;
    std::unique_ptr<ScriptedDialogs> defaultDialogs_;
    std::string title_;
    int screenWidth_ = 0, screenHeight_ = 0;
    Application* previous_ = nullptr;
};

// The current application, or a headless one on the system clock made on first use (a station without
// a display; code that runs before any loop was set up).
Application& app();

// Runs handlers the way the GUI loop runs them: an exception they throw reaches the operator as an
// error message box (the VCL's default exception handler) and goes no further.
void runHandler(const std::function<void()>& handler);

} // namespace gw::forms
