// The main window's side of the waits for locks that happen on its thread: the serial counter's files
// (SerialWindowWait) and the settings files' write locks. While another program holds one, the window's
// loop runs and the status bar says what it waits for; a wait that begins inside another one's loop
// turn gives up at once; a robot's command that arrives meanwhile waits until the wait is over; a wait
// that gave up says that nothing was written. The ports' waits for the counter file are told to the
// window's thread, and the status bar names what they wait for too until the last of them is over.
#pragma once

#include "parameters/SerialCounter.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace gw::forms {
class Application;
}

class WindowLockWait {
public:
    // `status` shows a text in the window's status bar.
    WindowLockWait(gw::forms::Application& app, std::function<void(const std::string&)> status);
    ~WindowLockWait();
    WindowLockWait(const WindowLockWait&) = delete;
    WindowLockWait& operator=(const WindowLockWait&) = delete;

    // Hands the waits to the serial counter and to the settings files' writes; Uninstall takes them back.
    void Install(SerialCounter& counter);
    void Uninstall(SerialCounter& counter);

    // True while a wait runs the window's loop: a command handled now would run inside it.
    bool Busy() const { return inTurn_; }
    // Runs `call` once the wait is over (from the window's loop).
    void Defer(std::function<void()> call);

    // One pause while `what` is held elsewhere; false when the wait must give up at once.
    bool Pause(const std::string& what);
    void Over();
    void GaveUp(const std::string& path);
    // On the window's thread: a port's wait for `what` began (waiting) or is over.
    void Elsewhere(const std::string& what, bool waiting);

private:
    gw::forms::Application& app_;
    std::function<void(const std::string&)> status_;
    bool inTurn_ = false;
    bool nestedGaveUp_ = false;
    std::vector<std::function<void()>> deferred_;
    std::map<std::string, int> portsWaiting_;   // what the ports wait for: how many wait for it
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
