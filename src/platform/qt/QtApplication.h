// Stands in for the VCL's Application on a display: the forms loop driven by Qt's event loop, a window
// for every form that is shown, and message boxes and file dialogs as Qt dialogs.
#pragma once
#include "platform/forms/Forms.h"
#include "platform/qt/FormView.h"

#include <atomic>
#include <map>
#include <memory>

class QApplication;
class QObject;
class QTimer;

namespace gw::qt {

class QtApplication : public forms::Application {
public:
    // Uses the running QApplication or makes one (argc/argv must outlive it).
    QtApplication(int& argc, char** argv);
    QtApplication();
    ~QtApplication() override;

    // The view of a form, made on first use (shown forms get one automatically).
    FormView& view(forms::Form& form);
    void formShown(forms::Form& form) override;

protected:
    std::pair<int, int> nativeScreenSize() const override;
    void wake() override;
    void processNativeEvents() override;
    void waitForWork(uint32_t maxMs) override;
    void exec() override;

private:
    class Pump;
    void pump();
    void scheduleTimers();
    std::unique_ptr<QApplication> ownApp_;
    std::unique_ptr<Pump> pump_;
    std::unique_ptr<QTimer> tick_;
    std::unique_ptr<forms::Dialogs> dialogs_;
    std::map<forms::Form*, std::unique_ptr<FormView>> views_;
    std::atomic<bool> wakePending_{false};
};

// Message boxes, file dialogs and modal forms shown with Qt.
class QtDialogs : public forms::Dialogs {
public:
    explicit QtDialogs(QtApplication& app) : app_(app) {}
    int messageBox(const std::string& text, const std::string& caption, unsigned buttons,
                   forms::MsgType type) override;
    std::optional<std::string> fileDialog(const forms::FileRequest& request) override;
    int showModal(forms::Form& form) override;

private:
    QtApplication& app_;
};

// Converts a VCL-style filter ("Ini file(*.ini)|*.ini|Any file(*.*)|*.*") into Qt's form
// ("Ini file(*.ini) (*.ini);;Any file(*.*) (*.*)").
QString qtFilter(const std::string& vclFilter);

} // namespace gw::qt
