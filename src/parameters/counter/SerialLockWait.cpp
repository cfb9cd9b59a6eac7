/*
 * Bounds every lock wait by one deadline, and sends each pause either to the window's loop or to a
 * sleep, chosen by the thread the wait was made on. The constructor keeps the window's pause only
 * on the GUI thread, and the elsewhere callback only off it. Pause records what the window was
 * told, so that the destructor closes each notice it opened.
 */
#include "SerialLockWait.h"

#include "platform/forms/Application.h"

#include <thread>
#include <utility>

namespace gwf = gw::forms;

SerialLockWait::SerialLockWait(const gw::io::Clock& clock, SerialWindowWait window, const std::atomic<bool>* ended)
    : clock_(clock), start_(clock.nowMs()), ended_(ended)
{
    gwf::Application* app = gwf::Application::current();
    // On the GUI thread without a pause neither callback is kept: the waits then sleep and give up
    // at the deadline only.
    if (app && app->isGuiThread() && window.pause) window_ = std::move(window);
    else if (!app || !app->isGuiThread()) elsewhere_ = std::move(window.elsewhere);
}

SerialLockWait::~SerialLockWait()
{
    if (paused_ && window_.over) window_.over();
    if (!told_.empty()) elsewhere_(told_, false);
}

bool SerialLockWait::Expired() const
{
    // E.g. a wait started at 1000 ms expires at 61000 ms.
    return (ended_ && ended_->load()) || clock_.nowMs() - start_ >= kLockWaitMs;
}

bool SerialLockWait::Pause(const std::string& what, std::chrono::milliseconds slice)
{
    if (Expired()) return false;
    if (!window_.pause) {
        // The window hears what a port waits for, once, and when the wait is over.
        if (elsewhere_ && told_.empty() && !what.empty()) elsewhere_(told_ = what, true);
        std::this_thread::sleep_for(slice);
        return true;
    }
    paused_ = true;
    // Expiry is checked again after the window's pause, since that pause can run long.
    return window_.pause(what) && !Expired();
}

void SerialLockWait::GaveUp(const std::string& path) const
{
    if (window_.gaveUp) window_.gaveUp(path);
}
