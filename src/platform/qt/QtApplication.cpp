// Stands in for the VCL's Application on a display: the forms loop on Qt's event loop, and Qt dialogs.
#include "platform/qt/QtApplication.h"
#include "platform/qt/QtText.h"

#include <QGuiApplication>
#include <QScreen>

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPalette>
#include <QTimer>

#include <climits>

namespace gw::qt {

using namespace gw::forms;

namespace {

// These have static storage, so the default constructor hands QApplication an argc and argv that
// outlive it.
int defaultArgc = 1;
char defaultName[] = "gangwright";
char* defaultArgv[] = {defaultName, nullptr};
} // namespace

// Receives the wake-up events posted from any thread and runs the forms queue on the GUI thread.
class QtApplication::Pump : public QObject {
public:
    explicit Pump(QtApplication& app) : app_(app) {}
    bool event(QEvent* e) override {
        // Only the wake-up event runs the forms queue; any other event gets QObject's own
        // handling.
        if (e->type() != QEvent::User) return QObject::event(e);
        app_.pump();
        return true;
    }

private:
    QtApplication& app_;
};

QtApplication::QtApplication() : QtApplication(defaultArgc, defaultArgv) {}

QtApplication::QtApplication(int& argc, char** argv) {
    // A QApplication is made only when none is running; ownApp_ is the first member declared, so
    // it is destroyed after all the others.
    if (!QApplication::instance()) ownApp_ = std::make_unique<QApplication>(argc, argv);
    // A disabled control's text stays legible on the windows' coloured backgrounds (the style's pale
    // grey all but vanishes on them): a dark grey, still lighter than enabled text.
    QPalette palette = QApplication::palette();
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(0x55, 0x55, 0x55));
    QApplication::setPalette(palette);
    pump_ = std::make_unique<Pump>(*this);
    tick_ = std::make_unique<QTimer>();
    tick_->setSingleShot(true);
    // The single-shot tick fires when the forms' next timer is due, and pump then arms it again
    // for the following one.
    QObject::connect(tick_.get(), &QTimer::timeout, pump_.get(), [this] { pump(); });
    dialogs_ = std::make_unique<QtDialogs>(*this);
    // The forms reach these dialogs until the destructor clears them, which happens before
    // dialogs_ is freed.
    setDialogs(dialogs_.get());
}

QtApplication::~QtApplication() {
    // The forms stop reaching these dialogs before they are destroyed with the members.
    setDialogs(nullptr);
    views_.clear();
    tick_.reset();
    pump_.reset();
    // widgets of forms that went away are deleted late; they must go before the QApplication
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

FormView& QtApplication::view(Form& form) {
    // Views whose form() is null are dropped first; erase returns the next iterator, so no entry
    // is skipped.
    for (auto it = views_.begin(); it != views_.end();)   // views whose form went away
        it = it->second->form() ? std::next(it) : views_.erase(it);
    // A new form gets an empty entry, which is filled on the next line; later calls return the
    // same view.
    auto& v = views_[&form];
    if (!v) v = std::make_unique<FormView>(form);
    return *v;
}

void QtApplication::formShown(Form& form) { view(form); }

void QtApplication::wake() {
    // The exchange lets only the first call since the last pump post an event, so calls from any
    // thread in between cost one event.
    if (!wakePending_.exchange(true)) QCoreApplication::postEvent(pump_.get(), new QEvent(QEvent::User));
}

void QtApplication::pump() {
    // The flag is cleared before the queue runs, so work queued during the run posts a fresh
    // wake-up.
    wakePending_ = false;
    runQueuedAndTimers();
    // exit only makes the running event loop return; the tick is still rescheduled afterwards.
    if (terminated()) QCoreApplication::exit(0);
    scheduleTimers();
}

void QtApplication::scheduleTimers() {
    uint32_t ms = msToNextTimer();
    // UINT32_MAX means no timer is due, so the tick stops; otherwise the wait is capped at INT_MAX
    // for QTimer's int.
    if (ms == UINT32_MAX) tick_->stop();
    else tick_->start(static_cast<int>(std::min<uint32_t>(ms, INT_MAX)));
}

void QtApplication::processNativeEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void QtApplication::waitForWork(uint32_t maxMs) {
    // A zero wait returns without processing any events.
    if (maxMs == 0) return;
    QTimer limit;
    limit.setSingleShot(true);
    // The limit timer's event ends the wait after maxMs; with UINT32_MAX it waits until some other
    // event arrives.
    if (maxMs != UINT32_MAX) limit.start(static_cast<int>(std::min<uint32_t>(maxMs, INT_MAX)));
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void QtApplication::exec() {
    // A program that has already ended enters no loop; otherwise timers already due are armed
    // before exec starts.
    if (terminated()) return;
    scheduleTimers();
    QApplication::exec();
}

// ---- dialogs

int QtDialogs::messageBox(const std::string& text, const std::string& caption, unsigned buttons, MsgType type) {
    // Translates the button bit flags into Qt buttons, and the pressed Qt button back into a modal
    // result.
    static const std::pair<unsigned, QMessageBox::StandardButton> map[] = {
        {mbOK, QMessageBox::Ok}, {mbCancel, QMessageBox::Cancel}, {mbYes, QMessageBox::Yes}, {mbNo, QMessageBox::No},
        {mbAbort, QMessageBox::Abort}, {mbRetry, QMessageBox::Retry}, {mbIgnore, QMessageBox::Ignore}};
    static const std::pair<QMessageBox::StandardButton, int> results[] = {
        {QMessageBox::Ok, mrOk}, {QMessageBox::Cancel, mrCancel}, {QMessageBox::Yes, mrYes}, {QMessageBox::No, mrNo},
        {QMessageBox::Abort, mrAbort}, {QMessageBox::Retry, mrRetry}, {QMessageBox::Ignore, mrIgnore}};
    QMessageBox::StandardButtons qbuttons;
    for (auto [bit, b] : map)
        if (buttons & bit) qbuttons |= b;
    // With no known bit set, the box shows OK alone, so it always has a button.
    if (!qbuttons) qbuttons = QMessageBox::Ok;
    QMessageBox::Icon icon = type == MsgType::Information ? QMessageBox::Information
                             : type == MsgType::Warning ? QMessageBox::Warning
                             : type == MsgType::Error ? QMessageBox::Critical
                             : type == MsgType::Confirmation ? QMessageBox::Question : QMessageBox::NoIcon;
    // An empty caption takes the application's title.
    QMessageBox box(icon, qs(caption.empty() ? app_.title() : caption), qs(text), qbuttons);
    auto answer = static_cast<QMessageBox::StandardButton>(box.exec());
    for (auto [b, r] : results)
        if (b == answer) return r;
    // An answer missing from the table gives mrCancel when Cancel was offered, and mrNone
    // otherwise.
    return (buttons & mbCancel) ? mrCancel : mrNone;
}

QString qtFilter(const std::string& vclFilter) {
    QStringList parts = qs(vclFilter).split('|');
    QStringList out;
    // Parts are read in pairs of description and patterns, and a last unpaired part is dropped;
    // "Text|*.txt;*.log" becomes "Text (*.txt *.log)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        out << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
    return out.join(";;");
}

std::optional<std::string> QtDialogs::fileDialog(const FileRequest& r) {
    QString start = qs(r.initialDir);
    // Given a directory, only the file name's last component joins it, so "/data" and "old/a.ini"
    // give "/data/a.ini"; with no directory, the name is used as given.
    if (!r.fileName.empty()) start = start.isEmpty() ? qs(r.fileName) : start + "/" + QFileInfo(qs(r.fileName)).fileName();
    QString chosen;
    switch (r.kind) {
    case FileDialogKind::Open: chosen = QFileDialog::getOpenFileName(nullptr, qs(r.title), start, qtFilter(r.filter)); break;
    case FileDialogKind::Save:
        chosen = QFileDialog::getSaveFileName(nullptr, qs(r.title), start, qtFilter(r.filter));
        // A chosen name without a suffix gets the default extension, so "run" with "log" becomes
        // "run.log".
        if (!chosen.isEmpty() && !r.defaultExt.empty() && QFileInfo(chosen).suffix().isEmpty()) chosen += "." + qs(r.defaultExt);
        break;
    // A folder dialog uses only the title and the initial directory.
    case FileDialogKind::Folder: chosen = QFileDialog::getExistingDirectory(nullptr, qs(r.title), qs(r.initialDir)); break;
    }
    // An empty choice, as from a cancelled dialog, gives no value.
    if (chosen.isEmpty()) return std::nullopt;
    return chosen.toUtf8().toStdString();
}

int QtDialogs::showModal(Form& form) { return app_.view(form).execModal(); }

} // namespace gw::qt

namespace gw::qt {

std::pair<int, int> QtApplication::nativeScreenSize() const {
    // Returns the primary screen's full size; with no screen, the base class's size is used.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize size = screen->size();
        return {size.width(), size.height()};
    }
    return forms::Application::nativeScreenSize();
}

} // namespace gw::qt
