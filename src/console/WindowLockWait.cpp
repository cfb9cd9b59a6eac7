/*
 * Runs the lock waits of the window's own thread by turning its message loop. Install hands Pause,
 * Over, GaveUp and a posting Elsewhere to the serial counter, and a pause to the settings files'
 * lock wait; Uninstall clears both. Pause sets inTurn_ around one loop turn, so a wait that starts
 * inside that turn gives up, and Over and Elsewhere leave the bar alone. shown_ lets TakeBack
 * remove only the text a wait put there, and alive_ keeps posted calls from running once the
 * object is gone.
 */
#include "WindowLockWait.h"

#include "platform/forms/Application.h"
#include "platform/forms/Controls.h"
#include "platform/forms/Dialogs.h"
#include "platform/ini/IniFile.h"

#include <chrono>
#include <string>
#include <thread>

namespace gwf = gw::forms;

namespace {

std::string Waiting(const std::string& what) { return "Waiting for " + what + " ..."; }

} // namespace

WindowLockWait::WindowLockWait(gwf::Application& app, gwf::StatusBar& bar) : app_(app), bar_(bar) {}

WindowLockWait::~WindowLockWait() = default;

void WindowLockWait::Install(SerialCounter& counter)
{
    // The weak pointer expires when the object and its alive_ are destroyed, so a port's post that
    // arrives later does nothing.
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
        // Off the window's thread, a pause only sleeps 1 ms and keeps waiting, touching neither
        // the loop nor the bar.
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

void WindowLockWait::EndWaits(std::function<void(const std::string&)> say) { ended_ = std::move(say); }

void WindowLockWait::Show(const std::string& text)
{
    shown_ = text;
    bar_.setPanelText(0, text);
}

void WindowLockWait::TakeBack()
{
    if (bar_.panelText(0) != shown_) return;   // shown meanwhile by another part of the window
    // With ports waiting for "b" and "a", the map's order makes the bar name "a".
    Show(portsWaiting_.empty() ? std::string() : Waiting(portsWaiting_.begin()->first));
}

bool WindowLockWait::Pause(const std::string& what)
{
    if (ended_) return false;
    // Begun inside another wait's loop turn: that wait holds what this one waits for.
    if (inTurn_) {
        nestedGaveUp_ = true;
        return false;
    }
    Show(Waiting(what));
    inTurn_ = true;
    // Handlers run in this turn may start another wait, which sees inTurn_ and gives up. They may
    // also call EndWaits, which is checked right after.
    app_.processMessages();
    inTurn_ = false;
    // A signal's close came in this turn.
    if (ended_) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void WindowLockWait::Over()
{
    if (inTurn_) return;   // a nested wait ends; the one outside still waits
    TakeBack();
    std::weak_ptr<int> alive = alive_;
    // exchange empties deferred_ before anything is posted. Each call is posted, so it runs after
    // the wait's caller has returned, not inside it.
    for (std::function<void()>& call : std::exchange(deferred_, {}))
        app_.post([alive, call = std::move(call)] {
            if (alive.lock()) call();
        });
}

void WindowLockWait::GaveUp(const std::string& path)
{
    // The flag is cleared here so the in-use wording applies to one give-up only.
    const bool nested = std::exchange(nestedGaveUp_, false);
    if (ended_) {
        ended_(SerialFileName(path) + "not written: the station was asked to end while it waited for the file.");
        return;
    }
    // The seconds come from integer division; for example, 2500 ms would show as "2 s".
    gwf::messageBox(SerialFileName(path) + (nested ? std::string("is in use by another step of this station")
                                                   : "stayed locked by another program for " +
                                                         std::to_string(SerialCounter::kLockWaitMs / 1000) + " s") +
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
    // A wait of the window's own thread shows its text meanwhile, and the ports' when over.
    if (inTurn_) return;
    // After the increment above, the map holds at least what, so begin() is valid here.
    if (waiting)
        Show(Waiting(portsWaiting_.begin()->first));
    else
        TakeBack();
}
