// The main window's side of the waits for locks that happen on its thread: the serial counter's files
// (SerialWindowWait) and the settings files' write locks. While another program holds one, the window's
// loop runs and the status bar says what it waits for; a wait that begins inside another one's loop
// turn gives up at once; a robot's command that arrives meanwhile waits until the wait is over; a wait
// that gave up says that nothing was written. The ports' waits for the counter file are told to the
// window's thread, and the status bar names what they wait for too until the last of them is over.
// A wait that ends takes back only its own text: the text of a wait still going on comes back, and a
// text another part of the window showed meanwhile stays. Once a close that a signal started, every
// wait gives up at once and says what was not written without a box.
#pragma once

#include "parameters/counter/SerialCounter.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace gw::forms {
class Application;
class StatusBar;
}

class WindowLockWait {
public:
    // The first panel of `bar` says what the waits wait for.
    WindowLockWait(gw::forms::Application& app, gw::forms::StatusBar& bar);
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

    // A close that a signal started: the wait under way and every later one give up at once, and one
    // that gives up tells `say` what was not written (no box waits for an answer then).
    void EndWaits(std::function<void(const std::string&)> say);

    // One pause while `what` is held elsewhere; false when the wait must give up at once.
    bool Pause(const std::string& what);
    void Over();
    void GaveUp(const std::string& path);
    // On the window's thread: a port's wait for `what` began (waiting) or is over.
    void Elsewhere(const std::string& what, bool waiting);

private:
    // A wait's text into the status bar.
    void Show(const std::string& text);
    // A wait is over: while the bar still shows a wait's text, the ports' wait still going on is named
    // there, or nothing.
    void TakeBack();

    gw::forms::Application& app_;
    gw::forms::StatusBar& bar_;
    std::string shown_;   // the text a wait last put into the status bar
    bool inTurn_ = false;
    bool nestedGaveUp_ = false;
    std::function<void(const std::string&)> ended_;   // set by EndWaits
    std::vector<std::function<void()>> deferred_;
    std::map<std::string, int> portsWaiting_;   // what the ports wait for: how many wait for it
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
