#include "WindowLockWait.h"

#include "platform/forms/Application.h"
#include "platform/forms/Dialogs.h"
#include "platform/ini/IniFile.h"

#include <chrono>
#include <thread>

namespace gwf = gw::forms;

WindowLockWait::WindowLockWait(gwf::Application& app, std::function<void(const std::string&)> status)
    : app_(app), status_(std::move(status))
{
}

WindowLockWait::~WindowLockWait() = default;

void WindowLockWait::Install(SerialCounter& counter)
{
    std::weak_ptr<int> alive = alive_;
    counter.SetWindowWait({[this](const std::string& what) { return Pause(what); }, [this] { Over(); },
                           [this](const std::string& path) { GaveUp(path); },
                           [this, alive, app = &app_](const std::string& what, bool waiting) {
                               // From a port's thread: only the application, which outlives the window.
                               app->post([this, alive, what, waiting] {
                                   if (alive.lock()) Elsewhere(what, waiting);
                               });
                           }});
    gw::ini::setLockWaitPause([this, app = &app_](const std::filesystem::path& file) {
        if (!app->isGuiThread()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return true;
        }
        if (file.empty()) {
            Over();
            return true;
        }
        return Pause("the settings file \"" + file.string() + "\", locked by another program");
    });
}

void WindowLockWait::Uninstall(SerialCounter& counter)
{
    counter.SetWindowWait({});
    gw::ini::setLockWaitPause({});
}

void WindowLockWait::Defer(std::function<void()> call) { deferred_.push_back(std::move(call)); }

bool WindowLockWait::Pause(const std::string& what)
{
    // Begun inside another wait's loop turn: that wait holds what this one waits for.
    if (inTurn_) {
        nestedGaveUp_ = true;
        return false;
    }
    if (status_) status_("Waiting for " + what + " ...");
    inTurn_ = true;
    app_.processMessages();
    inTurn_ = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void WindowLockWait::Over()
{
    if (inTurn_) return;   // a nested wait ends; the one outside still waits
    if (status_) status_({});
    std::weak_ptr<int> alive = alive_;
    for (std::function<void()>& call : std::exchange(deferred_, {}))
        app_.post([alive, call = std::move(call)] {
            if (alive.lock()) call();
        });
}

void WindowLockWait::GaveUp(const std::string& path)
{
    const bool nested = std::exchange(nestedGaveUp_, false);
    gwf::messageBox(SerialFileName(path) + (nested ? "is in use by another step of this station"
                                                   : "stayed locked by another program for 60 s") +
                        ": nothing was written to it. Try again.",
                    app_.title());
}

void WindowLockWait::Elsewhere(const std::string& what, bool waiting)
{
    if (waiting) {
        ++portsWaiting_[what];
    } else if (auto it = portsWaiting_.find(what); it != portsWaiting_.end() && --it->second <= 0) {
        portsWaiting_.erase(it);
    }
    // A wait of the window's own thread shows its text meanwhile and clears it when over.
    if (inTurn_ || !status_) return;
    if (portsWaiting_.empty()) {
        if (!waiting) status_({});
        return;
    }
    status_("Waiting for " + portsWaiting_.begin()->first + " ...");
}
