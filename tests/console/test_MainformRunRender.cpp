// The main window as the operator sees it on a real display: the port labels' colours in every state
// and the window during a run with each auto-machine link panel shown. The tests also run offscreen.
#include "QtConsoleFixture.h"

#include "DutPanelConsole.h"
#include "FormSerialPort.h"
#include "FormTCPIP.h"
#include "TcpRobot.h"
#include "XTestInput.h"

#include "flow/engine/FlowStages.h"
#include "flow/engine/threadMPFlow.h"
#include "platform/sim/SimStation.h"

#include "platform/qt/FormView.h"
#include "platform/qt/LayoutCheck.h"
#include "platform/qt/QtApplication.h"

#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPlainTextEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QPushButton>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

class MainWindowRunX11 : public QtConsoleTest {
protected:
    MainWindowRunX11() : QtConsoleTest("gw_run_x11") {}
    ~MainWindowRunX11() override
    {
        ResetConsoleGlobals();
        ResetRunGlobals();
    }
    // The window as a run holds it, as the start leaves it: the controls in their running state and the
    // run marked active, so the scan timers leave the controls alone whenever they tick.
    static void EnterRun(TvclMainForm& form)
    {
        form.SetUIState(uiRunning);
        form.SetUIState(uiScanning);
        BeginRun(form);
    }
    // A run's end without its reply: the run clock stops and the controls are back.
    static void LeaveRun(TvclMainForm& form)
    {
        g_Running = 0;
        g_CurrentSerialNumber.HoldForRun(false);
        form.vclStartRuningTime.setEnabled(false);
        form.SetUIState(uiScanFinished);
    }
    // QC mode, as the parameter window's QC box and the summary give it.
    static void EnterQcMode(TvclMainForm& form, bool on = true)
    {
        form.vclFormParameter->vclcbxQC.setChecked(on);
        form.UpdateSettingInfo(0);
    }
    // The operator's own click, through the X server, in the middle of the widget.
    static void Click(XTestInput& pointer, QWidget* w)
    {
        const QPoint at = w->mapToGlobal(w->rect().center());
        pointer.MoveTo(at.x(), at.y());
        pointer.Press();
        pointer.Release();
    }
    // The ticks of the timers that rescan after device changes, as many as a slow machine may see
    // while a test looks at the window.
    static void TickScanTimers(TvclMainForm& form)
    {
        for (int tick = 0; tick < 2; ++tick)
            for (gwf::Timer* timer : {&form.DeviceChangeTimer, &form.vclChangeDevTimer})
                if (timer->OnTimer)
                    timer->OnTimer(timer);
    }
};

QColor BackgroundBehind(QWidget* w);

// Relative luminance and contrast ratio as the web's accessibility rules define them.
double RelativeLuminance(const QColor& c)
{
    auto channel = [](int value) {
        const double v = value / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

double ContrastRatio(const QColor& a, const QColor& b)
{
    const double la = RelativeLuminance(a), lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ColorOf(gwf::Color c) { return QColor(static_cast<int>((c >> 16) & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>(c & 0xFF)); }

struct LabelCase {
    const char* what;
    std::function<void(TvclMainForm&, DutPanelConsole&)> act;   // on port 0
    gwf::Color background;
    bool enabled;
};

} // namespace

// Every state a port label shows: its colour is the label's background, and the text on it reads
// (contrast at least 4.5:1), on a disabled panel too.
TEST_F(MainWindowRunX11, PortLabelsShowTheirStateAsBackgroundAndTheTextReads)
{
    app.setScreenSize(1366, 768);
    TvclMainForm form(std::make_unique<NullSystemSetup>());
    DutPanelConsole console(form);
    auto passed = [](TvclMainForm&, DutPanelConsole& c) {
        c.SetPanelColor(0, gwf::clGreen);
        c.SetPanelCaption(0, "PASS ,Time:35s, Capacity:7800MB");
    };
    auto failed = [](TvclMainForm&, DutPanelConsole& c) {
        c.SetPanelColor(0, gwf::clRed);
        c.SetPanelCaption(0, "E51 Format Fail");
    };
    auto hold = [](bool on) { return [on](TvclMainForm& f, DutPanelConsole&) { f.vclcbxHoldMsg.setChecked(on); }; };
    auto show = [](int state) { return [state](TvclMainForm& f, DutPanelConsole&) { f.SetPortDisplay(0, state); }; };
    auto then = [](auto a, auto b) {
        return [a, b](TvclMainForm& f, DutPanelConsole& c) { a(f, c); b(f, c); };
    };
    const LabelCase cases[] = {
        {"Ready", show(Ready), gwf::clBlue, true},
        {"Ready after a passed run", then(passed, show(Ready)), gwf::clBlue, true},
        {"Ready after a failed run", then(failed, show(Ready)), gwf::clBlue, true},
        {"Ready outside the size check",
         [](TvclMainForm& f, DutPanelConsole&) {
             stUIParameterMP& p = f.vclFormParameter->stParameterWork;
             p.u8UpgradeSizeCheck = 1;
             p.u32UpgradeSizeLow = 8000;
             p.u32UpgradeSizeHigh = 16000;
             f.SetPortDisplay(0, Ready);
             p.u8UpgradeSizeCheck = 0;
         },
         gwf::clRed, true},
        {"Flash ID fail", show(FlashIdFail), gwf::clRed, true},
        {"CE count fail", show(CECountFail), gwf::clRed, true},
        {"passed", then(show(Ready), passed), gwf::clGreen, true},
        {"failed", then(show(Ready), failed), gwf::clRed, true},
        {"started", then(show(Ready), [](TvclMainForm&, DutPanelConsole& c) {
             c.SetPanelColor(0, gwf::clYellow);
             c.SetPanelCaption(0, "Start ");
         }), gwf::clYellow, true},
        {"cleared", then(passed, then(hold(false), show(Cleared))), gwf::clBtnFace, false},
        {"cleared holding a pass", then(show(Ready), then(passed, then(hold(true), show(Cleared)))), gwf::clGreen, false},
        {"cleared holding a fail", then(show(Ready), then(failed, then(hold(true), show(Cleared)))), gwf::clRed, false},
        {"cleared holding Ready", then(show(Ready), then(hold(true), show(Cleared))), gwf::clBlue, false},
    };
    form.show();
    app.processMessages();
    // (The showing clears the rows.)
    form.vclSGDevInfo.setCell(3, 1, "7800");
    form.vclSGDevInfo.setCell(5, 1, "4D8F/7405");
    form.vclSGDevInfo.setCell(6, 1, "98 3A 98 B3 76 72 ");
    QWidget* panel = app.view(form).widget()->findChild<QWidget*>("vclFormUFDDut1");
    ASSERT_NE(panel, nullptr);
    auto* label = panel->findChild<QLabel*>("vclpnlUFDDut");
    ASSERT_NE(label, nullptr);
    for (const LabelCase& c : cases) {
        SCOPED_TRACE(c.what);
        form.SetPortDisplay(0, Ready);
        c.act(form, console);
        app.processMessages();
        EXPECT_FALSE(form.DutPanel[0]->vclpnlUFDDut.caption().empty() && c.background != gwf::clBtnFace);
        EXPECT_EQ(form.DutPanel[0]->vclpnlUFDDut.color(), c.background);
        EXPECT_EQ(label->isEnabled(), c.enabled);
        const QPalette::ColorGroup group = !label->isEnabled() ? QPalette::Disabled
                                          : label->isActiveWindow() ? QPalette::Active : QPalette::Inactive;
        const QColor back = label->palette().color(group, QPalette::Window);
        const QColor text = label->palette().color(group, QPalette::WindowText);
        EXPECT_TRUE(label->autoFillBackground());
        EXPECT_EQ(back.name().toStdString(), ColorOf(c.background).name().toStdString());
        EXPECT_EQ(label->grab().toImage().pixelColor(1, 1).name().toStdString(), back.name().toStdString());
        EXPECT_GE(ContrastRatio(text, back), 4.5) << text.name().toStdString() << " on " << back.name().toStdString();
    }
    form.hide();
}

namespace {

// Driver > Install as it ends on a simulated station: the drives are reached through the vendor driver.
void InstallVendorDriver(TvclMainForm& form)
{
    const fs::path rule = gw::os::stationFolder() / "Driver" / "rules.d" / "70-gangwright-vendor.rules";
    form.SetDriveAccess(true, {true, "Vendor driver installed: " + rule.string() + " (simulated station: udev not told)"});
}

// The colour drawn at a point of a widget.
QColor PixelAt(QWidget* w, QPoint at) { return w->grab().toImage().pixelColor(at); }

// A progress bar's text reads on its bar (contrast at least 4.5:1) where the bar is filled and where
// it is not: the text colour of each part against a pixel of that part away from the text.
void ExpectProgressTextReads(QWidget* window, QProgressBar* bar, const char* what)
{
    const QPalette::ColorGroup group = !bar->isEnabled() ? QPalette::Disabled
                                       : bar->isActiveWindow() ? QPalette::Active : QPalette::Inactive;
    const int middle = bar->height() / 2;
    const QColor empty = PixelAt(bar, QPoint(bar->width() - 4, middle));
    const QColor text = bar->palette().color(group, QPalette::Text);
    EXPECT_GE(ContrastRatio(text, empty), 4.5) << what << ": " << text.name().toStdString() << " on " << empty.name().toStdString();
    if (bar->value() > bar->minimum()) {
        const QColor filled = PixelAt(bar, QPoint(4, middle));
        const QColor onFill = bar->palette().color(group, QPalette::HighlightedText);
        EXPECT_GE(ContrastRatio(onFill, filled), 4.5) << what << ": " << onFill.name().toStdString() << " on "
                                                      << filled.name().toStdString();
    }
    (void)window;
}

} // namespace

// The texts of the port panels and of the window around them read on what they are drawn on
// (contrast at least 4.5:1) in MP and in QC mode: a running port's progress text on its bar, a
// disabled panel's port number and "0%", the labels and boxes on the window's own colour, the
// "Driver" label's text; and the edges of the "Driver" label and of a passed port's green label show
// against the window (also the green QC window) at 4.5:1 or more.
TEST_F(MainWindowRunX11, PanelAndWindowTextsReadInEachMode)
{
    app.setScreenSize(1366, 768);
    TvclMainForm form(std::make_unique<NullSystemSetup>());
    DutPanelConsole console(form);
    form.show();
    app.processMessages();
    form.SetPortDisplay(0, Ready);
    form.DutPanel[0]->vclPgsBarUFDDut.setPosition(50);
    form.SetPortDisplay(1, Cleared);
    form.SetPortDisplay(2, Ready);
    console.SetPanelColor(2, gwf::clGreen);
    console.SetPanelCaption(2, "PASS ,Time:35s, Capacity:7800MB");
    InstallVendorDriver(form);
    for (bool qc : {false, true}) {
        SCOPED_TRACE(qc ? "QC mode" : "MP mode");
        EnterQcMode(form, qc);
        app.processMessages();
        QWidget* window = app.view(form).widget();
        QWidget* running = window->findChild<QWidget*>("vclFormUFDDut1");
        QWidget* idle = window->findChild<QWidget*>("vclFormUFDDut2");
        ASSERT_NE(running, nullptr);
        ASSERT_NE(idle, nullptr);
        ExpectProgressTextReads(window, running->findChild<QProgressBar*>("vclPgsBarUFDDut"), "running port");
        auto* idleBar = idle->findChild<QProgressBar*>("vclPgsBarUFDDut");
        ASSERT_FALSE(idleBar->isEnabled());
        ExpectProgressTextReads(window, idleBar, "disabled port");
        // Texts drawn on the window's colour, an idle panel's port number among them.
        for (QWidget* w : {idle->findChild<QWidget*>("vclgbxUFDDut"), window->findChild<QWidget*>("vclLblYield"),
                           window->findChild<QWidget*>("vclgbxTCPIP"), window->findChild<QWidget*>("vclcbxHoldMsg"),
                           window->findChild<QWidget*>("vcllblShowMode"), window->findChild<QWidget*>("vclGbMPInfo")}) {
            ASSERT_NE(w, nullptr);
            SCOPED_TRACE(w->objectName().toStdString());
            const QPalette::ColorGroup group = !w->isEnabled() ? QPalette::Disabled : QPalette::Inactive;
            const QColor text = w->palette().color(group, QPalette::WindowText);
            const QColor back = BackgroundBehind(w);
            EXPECT_GE(ContrastRatio(text, back), 4.5) << text.name().toStdString() << " on " << back.name().toStdString();
        }
        // The "Driver" label's text on the label, and the edges of the label and of a passed port's
        // label (green, as the QC window is) against the window's colour.
        auto* driver = window->findChild<QLabel*>("vclDriverStatus");
        ASSERT_NE(driver, nullptr);
        ASSERT_TRUE(driver->isVisible());
        auto* passed = window->findChild<QWidget*>("vclFormUFDDut3")->findChild<QLabel*>("vclpnlUFDDut");
        ASSERT_NE(passed, nullptr);
        for (QLabel* label : {driver, passed}) {
            SCOPED_TRACE(label->objectName().toStdString());
            const QColor text = label->palette().color(QPalette::Inactive, QPalette::WindowText);
            const QColor fill = label->autoFillBackground() ? label->palette().color(QPalette::Inactive, QPalette::Window)
                                                            : BackgroundBehind(label);
            EXPECT_GE(ContrastRatio(text, fill), 4.5) << "text " << text.name().toStdString() << " on " << fill.name().toStdString();
            const QColor edge = PixelAt(label, QPoint(0, label->height() / 2));
            const QColor back = BackgroundBehind(label);
            EXPECT_GE(ContrastRatio(edge, back), 4.5) << "edge " << edge.name().toStdString() << " on " << back.name().toStdString();
        }
        ASSERT_TRUE(app.view(form).savePng(
            QString::fromStdString(ScreenshotPath(qc ? "main_texts_QC.png" : "main_texts_MP.png").string())));
    }
    form.hide();
}

// During a run Stop shows under Setup; the link panels below it stay clear of it and read well, in
// every panel arrangement, on the usual screen sizes.
TEST_F(MainWindowRunX11, LinkPanelsStayClearOfStopDuringARun)
{
    const std::pair<int, int> screens[] = {{1366, 768}, {1920, 1080}};
    for (const auto& [width, height] : screens) {
        for (const char* link : {"serial", "tcpip"}) {
            const std::string tag = std::string(link) + "_" + std::to_string(width) + "x" + std::to_string(height);
            SCOPED_TRACE(tag);
            app.setScreenSize(width, height);
            TvclMainForm form(std::make_unique<NullSystemSetup>());
            DutPanelConsole console(form);
            form.show();
            app.processMessages();
            const bool serial = std::string(link) == "serial";
            (serial ? form.vclMItemSerialPort : form.vclMItemTCPIP).click();
            EnterRun(form);
            for (int port = 0; port < 16; ++port) {
                console.SetPanelColor(static_cast<uint8_t>(port), gwf::clYellow);
                console.SetPanelCaption(static_cast<uint8_t>(port), "Flash Scan...(40%)");
            }
            for (int layout = 0; layout < 4; ++layout) {
                SCOPED_TRACE(layout);
                form.DutLayout = static_cast<std::uint8_t>(layout);
                form.FormResize(&form);
                TickScanTimers(form);
                app.processMessages();
                QWidget* window = app.view(form).widget();
                QWidget* stop = window->findChild<QWidget*>("vclBtnStop");
                QWidget* panel = window->findChild<QWidget*>(serial ? "vclFormSerialPort" : "vclFormTCPIP");
                ASSERT_NE(stop, nullptr);
                ASSERT_NE(panel, nullptr);
                ASSERT_TRUE(stop->isVisible());
                ASSERT_TRUE(panel->isVisible());
                EXPECT_FALSE(stop->geometry().intersects(panel->geometry()))
                    << "Stop " << stop->geometry().top() << ".." << stop->geometry().bottom() << ", link panel from "
                    << panel->geometry().top();
                const std::vector<std::string> problems = LayoutProblems(form);
                EXPECT_TRUE(problems.empty()) << gw::qt::LayoutReport(problems);
                const fs::path png = ScreenshotPath("main_run_" + tag + "_layout" + std::to_string(layout) + ".png");
                ASSERT_TRUE(app.view(form).savePng(QString::fromStdString(png.string())));
                EXPECT_FALSE(QImage(QString::fromStdString(png.string())).isNull());
            }
            LeaveRun(form);
            form.hide();
        }
    }
}

namespace {

// The colour a widget's text is drawn on when it fills no background of its own: the nearest filled
// ancestor's.
QColor BackgroundBehind(QWidget* w)
{
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (p->autoFillBackground() || p->isWindow())
            return p->palette().color(p->isEnabled() ? QPalette::Inactive : QPalette::Disabled, QPalette::Window);
    return w->palette().color(QPalette::Disabled, QPalette::Window);
}

} // namespace

// During a run Scan, Setup, Reset and the serial link's group are disabled: their texts stay legible
// (contrast at least 3:1, what large or inactive text needs) on what they are drawn on.
TEST_F(MainWindowRunX11, DisabledTextsStayLegibleDuringARun)
{
    app.setScreenSize(1366, 768);
    TvclMainForm form(std::make_unique<NullSystemSetup>());
    form.show();
    app.processMessages();
    form.vclMItemSerialPort.click();
    EnterRun(form);
    TickScanTimers(form);
    app.processMessages();
    QWidget* window = app.view(form).widget();
    for (const char* name : {"vclBtnScan", "vclBtnSetup", "vclbtnReset", "vclgbxSerialPort"}) {
        SCOPED_TRACE(name);
        QWidget* w = window->findChild<QWidget*>(name);
        ASSERT_NE(w, nullptr);
        ASSERT_FALSE(w->isEnabled());
        const bool button = qobject_cast<QPushButton*>(w) != nullptr;
        const QColor text = w->palette().color(QPalette::Disabled, button ? QPalette::ButtonText : QPalette::WindowText);
        const QColor back = button ? w->palette().color(QPalette::Disabled, QPalette::Button) : BackgroundBehind(w);
        EXPECT_GE(ContrastRatio(text, back), 3.0) << text.name().toStdString() << " on " << back.name().toStdString();
    }
    LeaveRun(form);
    form.hide();
}

// The link's log takes the right-hand column from the link's group down to the run clock: on the
// small screens at least 8 lines of the log's own font show at once.
TEST_F(MainWindowRunX11, LinkLogFillsTheColumnDownToTheRunClock)
{
    const std::pair<int, int> screens[] = {{1024, 768}, {1366, 768}, {1920, 1080}};
    for (const auto& [width, height] : screens) {
        for (const bool serial : {false, true}) {
            const std::string tag = std::string(serial ? "serial" : "tcpip") + "_" + std::to_string(width) + "x" +
                                    std::to_string(height);
            SCOPED_TRACE(tag);
            app.setScreenSize(width, height);
            TvclMainForm form(std::make_unique<NullSystemSetup>());
            form.show();
            (serial ? form.vclMItemSerialPort : form.vclMItemTCPIP).click();
            app.processMessages();
            QWidget* window = app.view(form).widget();
            auto* memo = window->findChild<QPlainTextEdit*>(serial ? "vclSerialPortMemo" : "vclMemoMSG");
            QWidget* clock = window->findChild<QWidget*>("vclStartRuningLab");
            ASSERT_NE(memo, nullptr);
            ASSERT_NE(clock, nullptr);
            ASSERT_TRUE(memo->isVisible());
            const QWidget* column = window->findChild<QWidget*>("vclRightPanel");
            const QRect log(memo->mapTo(column, QPoint()), memo->size());
            const QRect clockRect(clock->mapTo(column, QPoint()), clock->size());
            EXPECT_LE(log.bottom(), clockRect.top());
            EXPECT_LE(clockRect.top() - log.bottom(), 12) << "log ends at " << log.bottom() << ", clock at " << clockRect.top();
            const int margin = static_cast<int>(std::ceil(memo->document()->documentMargin()));
            const int lines = (memo->viewport()->height() - 2 * margin) / memo->fontMetrics().lineSpacing();
            if (height <= 768) {
                EXPECT_GE(lines, 8) << "viewport " << memo->viewport()->height() << ", line " << memo->fontMetrics().lineSpacing();
            }
            const std::vector<std::string> problems = LayoutProblems(form);
            EXPECT_TRUE(problems.empty()) << gw::qt::LayoutReport(problems);
            const fs::path png = ScreenshotPath("main_link_log_" + tag + ".png");
            ASSERT_TRUE(app.view(form).savePng(QString::fromStdString(png.string())));
            form.hide();
        }
    }
}

namespace {

// One state of the station as the operator meets it, entered on a shown window whose 16 ports hold
// the shipped station's drives.
struct ScreenState {
    const char* name;
    std::function<void(TvclMainForm&, DutPanelConsole&)> enter;
};

void ShowReadyPorts(TvclMainForm& form)
{
    for (int port = 0; port < 16; ++port) {
        form.vclSGDevInfo.setCell(3, port + 1, "7800");
        form.vclSGDevInfo.setCell(5, port + 1, "4E51/6140");
        form.vclSGDevInfo.setCell(6, port + 1, "98 3A 98 B3 76 72 ");
        form.SetPortDisplay(port, Ready);
    }
}

// A run under way: ports in a step, passed and failed.
void ShowRunningPorts(DutPanelConsole& console)
{
    for (int port = 0; port < 16; ++port) {
        const auto p = static_cast<uint8_t>(port);
        switch (port % 3) {
        case 0:
            console.SetPanelColor(p, gwf::clYellow);
            console.SetPanelCaption(p, "A0861 Build Org Bad Block and Program  40%");
            break;
        case 1:
            console.SetPanelColor(p, gwf::clGreen);
            console.SetPanelCaption(p, "PASS ,Time:35s, Capacity:7800MB");
            break;
        default:
            console.SetPanelColor(p, gwf::clRed);
            console.SetPanelCaption(p, "E02 Invalid USB Handle.");
            break;
        }
    }
}

// The log's entries shown whole (their first and last rows inside the view).
int WholeEntriesShown(QPlainTextEdit* memo)
{
    int whole = 0;
    const int bottom = memo->viewport()->height();
    for (QTextBlock block = memo->document()->begin(); block.isValid(); block = block.next()) {
        QTextCursor first(block), last(block);
        last.movePosition(QTextCursor::EndOfBlock);
        if (memo->cursorRect(first).top() >= 0 && memo->cursorRect(last).bottom() < bottom)
            ++whole;
    }
    return whole;
}

// The newest entry of the log shown whole, without scrolling.
bool NewestEntryShownWhole(QPlainTextEdit* memo)
{
    const QTextBlock block = memo->document()->lastBlock();
    QTextCursor first(block), last(block);
    last.movePosition(QTextCursor::EndOfBlock);
    return memo->cursorRect(first).top() >= 0 && memo->cursorRect(last).bottom() < memo->viewport()->height();
}

// The TCP/IP link shown and the robot's messages arriving one after the other, each shown by the
// loop before the next comes.
std::function<void(TvclMainForm&, DutPanelConsole&)> RobotMessages(int count, bool driver)
{
    return [count, driver](TvclMainForm& f, DutPanelConsole&) {
        if (driver)
            InstallVendorDriver(f);
        f.vclMItemTCPIP.click();
        for (int n = 0; n < count; ++n) {
            f.vclFormTCPIP->LogLine("S Recv IP:127.0.0.2 Port:" + std::to_string(40100 + n) + " @LANTEST+");
            f.App().delayMs(50);
        }
    };
}

// The window's menus: none opens an empty popup.
void ExpectNoEmptyMenu(QWidget* window)
{
    for (QAction* entry : window->findChild<QMenuBar*>()->actions()) {
        if (!entry->isVisible() || !entry->menu())
            continue;
        const QList<QAction*> items = entry->menu()->actions();
        EXPECT_TRUE(std::any_of(items.begin(), items.end(), [](QAction* a) { return a->isVisible(); }))
            << entry->text().toStdString() << " opens an empty menu";
    }
}

// No port mapped in the mapping mode (16 2.TreeView, 64 3.EEPROM) with the station's language files and
// the language of the menu item chosen.
// The window in one of the station's languages (its shipped language files).
void SpeakIn(TvclMainForm& f, gwf::MenuItem TvclMainForm::*language)
{
    fs::copy(fs::path(GW_SOURCE_DIR) / "station" / "Configuration Files" / "Lang",
             gw::os::stationFolder() / "Configuration Files" / "Lang",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    (f.*language).click();
}

std::function<void(TvclMainForm&, DutPanelConsole&)> NoPortMappedIn(gwf::MenuItem TvclMainForm::*language, int mode)
{
    return [language, mode](TvclMainForm& f, DutPanelConsole&) {
        SpeakIn(f, language);
        f.PortMappingMode = static_cast<std::uint8_t>(mode);
        ASSERT_TRUE(f.vclFormUSBMapping->LoadPortMapping((mode == 64 ? EEPROMIniPath() : HubIniPath()).string()));
    };
}

// Start pressed while the station's scan is due and no drive is counted yet: the status bar says that
// the ports are being scanned, and it still says so while the scan runs.
// The ports as a scan leaves them while no settings file is loaded (its short text, in red), in a
// panel layout, and the Start pressed then.
std::function<void(TvclMainForm&, DutPanelConsole&)> RefusedSettingsShown(gwf::MenuItem TvclMainForm::*layout,
                                                                          gwf::MenuItem TvclMainForm::*language = nullptr)
{
    return [layout, language](TvclMainForm& f, DutPanelConsole&) {
        if (language)
            SpeakIn(f, language);
        if (layout)
            (f.*layout).click();
        const std::string text = f.SettingsRefusalShown().brief;
        ASSERT_FALSE(text.empty());
        for (int port = 0; port < 16; ++port) {
            f.SetPortDisplay(port, Cleared);
            f.vclSGDevInfo.setCell(TvclMainForm::kStatusCol, port + 1, text);
            f.DutPanel[static_cast<std::size_t>(port)]->vclpnlUFDDut.setColor(gwf::clRed);
            f.DutPanel[static_cast<std::size_t>(port)]->vclpnlUFDDut.setCaption(text);
        }
        f.vclBtnStart.click();
        EXPECT_EQ(f.vclStateBar.panelText(0), text);
    };
}

std::function<void(TvclMainForm&, DutPanelConsole&)> StartBeforeTheScanIn(gwf::MenuItem TvclMainForm::*language)
{
    return [language](TvclMainForm& f, DutPanelConsole&) {
        SpeakIn(f, language);
        f.portScan.ScanDueAtTick();
        f.FollowScanState();
        f.vclBtnStart.click();
        f.portScan.ScanBegins();
    };
}

// A robot's start held while the auto machine's countdown runs to its scan: the status bar says so and
// how long after the last device change the scan follows (WatchDogTime at its longest). A scan under
// way keeps it held while the test looks at the window.
std::function<void(TvclMainForm&, DutPanelConsole&)> RobotStartHeldIn(gwf::MenuItem TvclMainForm::*language)
{
    return [language](TvclMainForm& f, DutPanelConsole&) {
        SpeakIn(f, language);
        f.WatchDogTime = 40;
        f.portScan.ScanDueAfterCountdown(f.WatchDogTime);
        f.FollowScanState();
        RunMP(f, std::string(16, '1'), kSerialLink);
        f.portScan.ScanBegins();
        ASSERT_TRUE(f.StartHeld());
    };
}

} // namespace

// Every state the operator meets, on the two smallest screens the station runs on: no caption is
// cut (the port panels' and the status bar's too), no control lies on another, no menu opens empty.
// Screenshots: main_state_<state>_<size>.png.
TEST_F(MainWindowRunX11, EveryStateReadsWholeOnSmallScreens)
{
    const ScreenState states[] = {
        {"idle", [](TvclMainForm&, DutPanelConsole&) {}},
        {"running", [](TvclMainForm& f, DutPanelConsole& c) {
             EnterRun(f);
             ShowRunningPorts(c);
         }},
        // A driver change asked for during the run says that it follows the run's end.
        {"driver_change_during_run", [](TvclMainForm& f, DutPanelConsole& c) {
             EnterRun(f);
             ShowRunningPorts(c);
             f.ReinstallVendorDriver();
             EXPECT_EQ(f.vclStateBar.panelText(0), "Inf Update's reinstall follows the run's end.");
         }},
        {"QC", [](TvclMainForm& f, DutPanelConsole&) { EnterQcMode(f); }},
        {"serial", [](TvclMainForm& f, DutPanelConsole&) { f.vclMItemSerialPort.click(); }},
        // The link's log after ten and after twelve of the robot's messages, with and without the
        // vendor driver's label in the column.
        {"tcpip_10", RobotMessages(10, false)},
        {"tcpip_12", RobotMessages(12, false)},
        {"tcpip_10_driver", RobotMessages(10, true)},
        {"tcpip_12_driver", RobotMessages(12, true)},
        {"driver_QC", [](TvclMainForm& f, DutPanelConsole& c) {
             InstallVendorDriver(f);
             EnterQcMode(f);
             ShowRunningPorts(c);
         }},
        {"2x8", [](TvclMainForm& f, DutPanelConsole&) { f.vclDutLayoutType2.click(); }},
        {"1x8", [](TvclMainForm& f, DutPanelConsole&) { f.vclDutLayoutType3.click(); }},
        {"1x8_running", [](TvclMainForm& f, DutPanelConsole& c) {
             f.vclDutLayoutType3.click();
             EnterRun(f);
             ShowRunningPorts(c);
         }},
        // 2.TreeView with the station's empty HUB.ini: what to do instead of the port panels.
        {"no_port_mapped", [](TvclMainForm& f, DutPanelConsole&) {
             f.PortMappingMode = 16;
             ASSERT_TRUE(f.vclFormUSBMapping->LoadPortMapping(HubIniPath().string()));
         }},
        {"no_port_mapped_driver", [](TvclMainForm& f, DutPanelConsole&) {
             InstallVendorDriver(f);
             f.PortMappingMode = 16;
             ASSERT_TRUE(f.vclFormUSBMapping->LoadPortMapping(HubIniPath().string()));
         }},
        // 3.EEPROM without its file: what the file holds and how to make one.
        {"no_port_mapped_EEPROM", [](TvclMainForm& f, DutPanelConsole&) {
             f.PortMappingMode = 64;
             ASSERT_TRUE(f.vclFormUSBMapping->LoadPortMapping(EEPROMIniPath().string()));
         }},
        // The same in the two Chinese languages.
        {"no_port_mapped_CHT", NoPortMappedIn(&TvclMainForm::vclLanguageCT, 16)},
        {"no_port_mapped_CHS", NoPortMappedIn(&TvclMainForm::vclLanguageCS, 16)},
        {"no_port_mapped_EEPROM_CHT", NoPortMappedIn(&TvclMainForm::vclLanguageCT, 64)},
        {"no_port_mapped_EEPROM_CHS", NoPortMappedIn(&TvclMainForm::vclLanguageCS, 64)},
        // No settings file loaded (this station folder has none): the ports and a Start say so.
        {"settings_refused", RefusedSettingsShown(nullptr)},
        {"settings_refused_2x8", RefusedSettingsShown(&TvclMainForm::vclDutLayoutType2)},
        {"settings_refused_1x8", RefusedSettingsShown(&TvclMainForm::vclDutLayoutType3)},
        {"settings_refused_CHT", RefusedSettingsShown(nullptr, &TvclMainForm::vclLanguageCT)},
        {"settings_refused_CHS", RefusedSettingsShown(nullptr, &TvclMainForm::vclLanguageCS)},
        {"start_before_the_scan", StartBeforeTheScanIn(&TvclMainForm::vclLanguageENG)},
        {"start_before_the_scan_CHT", StartBeforeTheScanIn(&TvclMainForm::vclLanguageCT)},
        {"start_before_the_scan_CHS", StartBeforeTheScanIn(&TvclMainForm::vclLanguageCS)},
        {"robot_start_held", RobotStartHeldIn(&TvclMainForm::vclLanguageENG)},
        {"robot_start_held_CHT", RobotStartHeldIn(&TvclMainForm::vclLanguageCT)},
        {"robot_start_held_CHS", RobotStartHeldIn(&TvclMainForm::vclLanguageCS)},
    };

    for (const auto& [width, height] : {std::pair{1024, 768}, std::pair{1366, 768}}) {
        for (const ScreenState& state : states) {
            const std::string tag = std::string(state.name) + "_" + std::to_string(width) + "x" + std::to_string(height);
            SCOPED_TRACE(tag);
            app.setScreenSize(width, height);
            TvclMainForm form(std::make_unique<NullSystemSetup>());
            DutPanelConsole console(form);
            form.show();
            app.processMessages();
            // The ports are mapped, but for the states that say otherwise.
            MapPortsWithoutDrives(form);
            // What the status bar says on a station started from its usual folder; the scans the
            // changes of drive access asked for have run.
            InstallVendorDriver(form);
            form.SetDriveAccess(false, {true, "Vendor driver removed: " + (gw::os::stationFolder() / "Driver" / "rules.d" /
                                                                          "70-gangwright-vendor.rules").string() + " deleted"});
            TickScanTimers(form);
            ShowReadyPorts(form);
            form.vclStateBar.setPanelText(1, "Station folder /home/operator/gangwright/.run-station: simulated station, 16 drives");
            state.enter(form, console);
            TickScanTimers(form);
            app.processMessages();
            const auto problems = gw::qt::CheckLayout(app.view(form));
            EXPECT_TRUE(problems.empty()) << gw::qt::LayoutReport(problems);
            QWidget* window = app.view(form).widget();
            ExpectNoEmptyMenu(window);
            // What to do with no port mapped reads whole where the ports would show, and in short on
            // the status bar (checked whole above), the whole text in its tool tip.
            if (std::string(state.name).rfind("no_port_mapped", 0) == 0) {
                auto* hint = window->findChild<QLabel*>("vcllblPortHint");
                ASSERT_NE(hint, nullptr);
                EXPECT_TRUE(hint->isVisible());
                const std::string whole = hint->text().toStdString();
                EXPECT_EQ(whole, form.vclStateBar.panelHint(0));
                const std::string file = (form.PortMappingMode == 64 ? EEPROMIniPath() : HubIniPath()).string();
                EXPECT_NE(whole.find(file), std::string::npos) << whole;
                // The menu as the window's menu bar shows it.
                EXPECT_NE(whole.find(form.vclDevice.caption() + " > " + form.vclMItemDetectDevice.caption()),
                          std::string::npos) << whole;
                if (g_Language == 0) {
                    EXPECT_EQ(form.vclStateBar.panelText(0).rfind("No port is mapped: ", 0), 0u);
                    EXPECT_EQ(whole.rfind("No port is mapped: " + file, 0), 0u);
                }
                EXPECT_FALSE(window->findChild<QWidget*>("vclFormUFDDut1")->isVisible());
            }
            if (std::string(state.name).rfind("robot_start_held", 0) == 0) {
                EXPECT_TRUE(form.StartHeld());
                EXPECT_NE(form.vclStateBar.panelText(0).find("40"), std::string::npos) << form.vclStateBar.panelText(0);
                form.portScan.ScanEnds();
            }
            if (std::string(state.name).rfind("start_before_the_scan", 0) == 0) {
                EXPECT_NE(form.vclStateBar.panelText(0).find(form.vclBtnStart.caption()), std::string::npos)
                    << form.vclStateBar.panelText(0);
                form.portScan.ScanEnds();
            }
            if (auto* log = window->findChild<QPlainTextEdit*>("vclMemoMSG"); log && log->isVisible()) {
                // The view follows the robot's messages: the newest shows whole, with the seven before it.
                EXPECT_TRUE(NewestEntryShownWhole(log)) << "the newest message is out of view";
                EXPECT_GE(WholeEntriesShown(log), 8);
                EXPECT_EQ(log->horizontalScrollBar()->maximum(), 0) << "entries are cut";
            }
            ASSERT_TRUE(app.view(form).savePng(QString::fromStdString(ScreenshotPath("main_state_" + tag + ".png").string())));
            if (g_Running)
                LeaveRun(form);
            form.hide();
            ResetConsoleGlobals();
        }
    }
}

namespace {

// The lowest contrast of a button's text colour on its face as drawn: the face's pixels down a
// column between the frame and the text, which a style may shade from top to bottom.
double TextContrastOnFace(QPushButton* button)
{
    const QImage image = button->grab().toImage();
    const QPalette::ColorGroup group = !button->isEnabled() ? QPalette::Disabled
                                       : button->isActiveWindow() ? QPalette::Active : QPalette::Inactive;
    const QColor text = button->palette().color(group, QPalette::ButtonText);
    double lowest = 21;
    for (int y = 4; y < image.height() - 4; ++y)
        lowest = std::min(lowest, ContrastRatio(text, image.pixelColor(5, y)));
    return lowest;
}

} // namespace

// In QC mode the window turns green, its buttons do not: each button's text reads on its face
// (contrast at least 4.5:1), and a disabled one looks disabled (its text far from the enabled text).
TEST_F(MainWindowRunX11, ButtonsReadAndDisabledOnesLookDisabledInQcMode)
{
    app.setScreenSize(1024, 768);
    TvclMainForm form(std::make_unique<NullSystemSetup>());
    form.show();
    app.processMessages();
    EnterQcMode(form);
    form.vclMItemTCPIP.click();
    app.processMessages();
    QWidget* window = app.view(form).widget();
    for (const bool listening : {false, true}) {
        form.vclFormTCPIP->SetTCPIPConnected(listening ? 0 : 1);
        app.processMessages();
        QWidget* link = window->findChild<QWidget*>("vclFormTCPIP");
        ASSERT_NE(link, nullptr);
        for (const char* name : {"vclBtnStart", "vclBtnScan", "vclBtnSetup", "vclbtnReset", "vclbtnConnect", "vclbtnDisconnect"}) {
            SCOPED_TRACE(std::string(name) + (listening ? ", listening" : ", idle"));
            auto* button = (std::string(name).find("onnect") != std::string::npos ? link : window)->findChild<QPushButton*>(name);
            ASSERT_NE(button, nullptr);
            ASSERT_TRUE(button->isVisible());
            EXPECT_GE(TextContrastOnFace(button), 4.5);
            if (!button->isEnabled()) {
                const QColor off = button->palette().color(QPalette::Disabled, QPalette::ButtonText);
                const QColor on = button->palette().color(QPalette::Inactive, QPalette::ButtonText);
                EXPECT_GE(ContrastRatio(off, on), 2.0) << off.name().toStdString() << " disabled, " << on.name().toStdString() << " enabled";
            }
        }
    }
    ASSERT_TRUE(app.view(form).savePng(QString::fromStdString(ScreenshotPath("main_QC_buttons_1024x768.png").string())));
    form.hide();
}

// Connect turns Auto Scan Device on and so scans the ports: until the scan ends Start, Scan and Setup
// are greyed, and the operator's pointer on one of them shows why; then they work again, with their own
// hints. The operator's own pointer clicks and points, through the X server.
TEST_F(MainWindowRunX11, AfterConnectTheGreyedButtonsSayWhyX11)
{
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs an X server (runs under Xvfb)";
    XTestInput pointer;
    ASSERT_TRUE(pointer) << "no X test extension on the display";
    app.setScreenSize(1024, 768);
    gw::ini::IniFile(folder / "Configuration Files" / "Configuration.ini").WriteString("TCPIP", "BindAddress", "127.0.0.1");
    TvclMainForm form(std::make_unique<NullSystemSetup>());
    form.show();
    form.vclMItemTCPIP.click();
    form.vclFormTCPIP->vcledtPort.setText(std::to_string(FreeLoopbackPort()));
    app.processMessages();
    QWidget* window = app.view(form).widget();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    auto button = [&](const char* name) { return window->findChild<QPushButton*>(name); };
    QPushButton* start = button("vclBtnStart");
    QPushButton* connect = button("vclbtnConnect");
    ASSERT_TRUE(start && connect && start->isEnabled());
    const auto click = [&](QWidget* w) { Click(pointer, w); };

    click(connect);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !start->isEnabled(); }, 10000)) << "Connect greyed nothing";
    // The scan waits until the pointer has shown why, however slow the machine.
    ASSERT_TRUE(form.DeviceChangeTimer.enabled());
    form.DeviceChangeTimer.setEnabled(false);
    const QString why = "The ports are being scanned: Start, Scan and Setup work again once the scan ends.";
    for (const char* name : {"vclBtnStart", "vclBtnScan", "vclBtnSetup"}) {
        EXPECT_FALSE(button(name)->isEnabled()) << name;
        EXPECT_EQ(button(name)->toolTip(), why) << name;
    }
    // A click on the greyed Start does nothing; the pointer moved onto it and resting there shows why.
    click(start);
    const QPoint rest = start->mapToGlobal(start->rect().center() + QPoint(3, 1));
    pointer.MoveTo(rest.x(), rest.y());
    EXPECT_TRUE(QTest::qWaitFor([&] { return QToolTip::isVisible() && QToolTip::text() == why; }, 10000))
        << "tool tip: " << QToolTip::text().toStdString();

    // The scan at the next device-change tick gives the buttons back.
    form.DeviceChangeTimer.setEnabled(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return start->isEnabled(); }, 20000));
    EXPECT_EQ(start->toolTip(), "");
    EXPECT_EQ(button("vclBtnScan")->toolTip(), "Crtl + S");
    EXPECT_EQ(button("vclBtnSetup")->toolTip(), "Crtl + A");
    form.vclFormTCPIP->vclbtnDisconnect.click();
    form.hide();
}

namespace {

// Message boxes answered from the script; a modal window shown on the screen, for the operator's own
// pointer.
class ModalOnScreen : public gwf::ScriptedDialogs {
public:
    explicit ModalOnScreen(gw::qt::QtApplication& app) : screen_(app) {}
    int showModal(gwf::Form& form) override { return screen_.showModal(form); }

private:
    gw::qt::QtDialogs screen_;
};

// Counts the mouse releases a widget receives (a button's click ends with one).
class ReleaseWatch : public QObject {
public:
    int seen = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonRelease)
            ++seen;
        return false;
    }
};

// The shipped simulated station on real time, for the operator's own pointer: its drives are
// polled, and the runs of a window it serves pass each step at once (run control is under test, not
// the stages). It leaves with its owner, whatever stops the test.
struct RealTimeStation {
    explicit RealTimeStation(const fs::path& folder)
    {
        CopyShippedStation(folder);
        sim = gw::sim::SimStation::Load(folder, gw::io::systemClock(), gw::io::systemSleeper(), error);
        if (!sim)
            return;
        sim->Install();
        sim->StartPolling();
        for (std::size_t i = 0; i < kFlowStageCount; ++i)
            passing.Bind(static_cast<enFlowStage>(i), [](MPFlowAction74051&) { return false; });
    }
    ~RealTimeStation()
    {
        if (!sim)
            return;
        sim->StopPolling();
        sim->Uninstall();
    }
    void PassEveryStep(TvclMainForm& form) const
    {
        form.workerSetup.prepare = [this](threadMPFlow& worker) {
            worker.Flow().SetStages(passing);
            FlowProgram& program = worker.Flow().stParam.vecFlowAction;
            program.clear();
            for (int code : {2, 3, 5, 6, 7})   // steps the worker adds no reconnect wait to
                program.push_back(static_cast<enFlowAction>(code));
        };
    }
    std::shared_ptr<gw::sim::SimStation> sim;
    std::string error;
    FlowStageSet passing;
};

// The window on the simulated station in real time, clicked by the operator's own pointer through the
// X server (a 1366 x 768 screen).
class StationWindowX11 : public MainWindowRunX11 {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "needs an X server (runs under Xvfb)";
        pointer.emplace();
        ASSERT_TRUE(*pointer) << "no X test extension on the display";
        app.setScreenSize(1366, 768);
        station.emplace(folder);
        ASSERT_TRUE(station->sim) << station->error;
    }
    void Click(QWidget* w) { MainWindowRunX11::Click(*pointer, w); }
    // The window shown on the station, its steps all passing, with the 16 drives Ready as 1.Sequence
    // maps them once its scan has ended.
    void ShowSixteenReady(TvclMainForm& form)
    {
        station->PassEveryStep(form);
        form.show();
        form.vclMItemSequenceMapping.click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return s32_DeviceCnt == 16 && !form.DeviceChangeTimer.enabled(); }, 60000));
    }
    std::optional<XTestInput> pointer;
    std::optional<RealTimeStation> station;
};

} // namespace

// A Start pressed right after the port-mapping editor's Save (2.TreeView, HUB.ini mapping the 16
// drives, the window showing them Ready): before the station's own scan has come, every port it shows
// runs; pressed as that scan shows its last drive Ready, the run begins once the scan has ended, on
// every port. No panel turns red, and Pass, Fail and Total count exactly the ends the panels show. The
// operator's own pointer presses Save and Start through the X server; "Save File OK!!" is answered OK.
TEST_F(StationWindowX11, AStartRightAfterTheMapEditorSavesRunsEveryPortItShows)
{
    ModalOnScreen onScreen(app);
    app.setDialogs(&onScreen);
    {
        TvclMainForm form(std::make_unique<NullSystemSetup>());
        // HUB.ini maps the drives as 1.Sequence finds them, and the window shows them Ready.
        ShowSixteenReady(form);
        if (HasFatalFailure())
            return;
        fs::copy_file(SequenceIniPath(), HubIniPath(), fs::copy_options::overwrite_existing);
        QWidget* window = app.view(form).widget();
        QPushButton* start = window->findChild<QPushButton*>("vclBtnStart");
        ASSERT_NE(start, nullptr);
        const auto click = [&](QWidget* w) { Click(w); };
        const auto shown = [&](const char* head, gwf::Color colour) {
            return std::count_if(form.DutPanel.begin(), form.DutPanel.end(), [&](TvclFormUFDDut* panel) {
                return panel->vclpnlUFDDut.caption().rfind(head, 0) == 0 && panel->vclpnlUFDDut.color() == colour;
            });
        };
        const auto red = [&] {
            return std::count_if(form.DutPanel.begin(), form.DutPanel.end(),
                                 [](TvclFormUFDDut* panel) { return panel->vclpnlUFDDut.color() == gwf::clRed; });
        };
        enum class Moment { BeforeTheScan, AtTheScansEnd };
        for (const Moment moment : {Moment::BeforeTheScan, Moment::AtTheScansEnd}) {
            SCOPED_TRACE(moment == Moment::BeforeTheScan ? "Start before the scan" : "Start at the scan's end");
            const std::uint32_t passed = g_PassCount.load();
            // The editor's modal loop runs inside the menu's handler: the hand works from its own timer.
            enum class Step { Editor, Closing, Scanning, Done } step = Step::Editor;
            // Start is pressed as the scan shows its last drive Ready, inside the scan; the scan goes
            // on once the click has been handled, however slow the machine.
            struct Shown : gwf::Observer {
                std::function<void()> act;
                void changed(gwf::Component&, gwf::Prop) override { act(); }
            } lastShown;
            lastShown.act = [&] {
                if (step != Step::Scanning || !form.portScan.Scanning() || !form.b1PortDetected[15])
                    return;
                step = Step::Done;
                ReleaseWatch watch;
                start->installEventFilter(&watch);
                click(start);
                EXPECT_TRUE(QTest::qWaitFor([&] { return watch.seen > 0; }, 20000)) << "Start got no click";
                start->removeEventFilter(&watch);
            };
            QTimer::singleShot(0, [&] { form.vclMItemDetectDevice.click(); });
            QTimer hand;
            QObject::connect(&hand, &QTimer::timeout, [&] {
                QWidget* editor = app.view(*form.vclFormUSBMapping).widget();
                switch (step) {
                case Step::Editor:
                    if (!editor->isVisible())
                        break;
                    if (!editor->isActiveWindow()) {
                        editor->activateWindow();
                        break;
                    }
                    onScreen.answerMessage(gwf::mrOk);
                    click(editor->findChild<QPushButton*>("vclBtnSave"));
                    step = Step::Closing;
                    break;
                case Step::Closing:
                    if (form.vclFormUSBMapping->visible())
                        break;
                    if (moment == Moment::BeforeTheScan) {
                        click(start);
                        step = Step::Done;
                    } else {
                        step = Step::Scanning;
                        form.DutPanel[15]->vclpnlUFDDut.addObserver(&lastShown);
                    }
                    break;
                case Step::Scanning:
                case Step::Done:
                    break;
                }
            });
            hand.start(5);
            ASSERT_TRUE(QTest::qWaitFor([&] { return step == Step::Done; }, 30000));
            hand.stop();
            form.DutPanel[15]->vclpnlUFDDut.removeObserver(&lastShown);
            ASSERT_TRUE(QTest::qWaitFor([&] { return g_PassCount.load() + g_FailCount.load() == passed + 16 || red() > 0; }, 60000));
            ASSERT_TRUE(QTest::qWaitFor([&] { return !g_Running && start->isEnabled(); }, 30000));
            EXPECT_EQ(red(), 0);
            EXPECT_EQ(shown("PASS", gwf::clGreen), 16);
            EXPECT_EQ(form.vclLbMPInfoPass.caption(), std::to_string(passed + 16));
            EXPECT_EQ(form.vclLbMPInfoFail.caption(), "0");
            EXPECT_EQ(form.vclLbMPInfoTotalCnts.caption(), std::to_string(passed + 16));
        }
        form.hide();
    }
}

// Two clicks on Start, the second while the first is still being handled (the start's one-second wait):
// Start is greyed from the first click on, so the second one does nothing; one run of the 16 Ready
// drives, counted once, and no "Process is running." box in the middle of it. The operator's own
// pointer clicks through the X server; the second click follows once the first has reached Start.
TEST_F(StationWindowX11, ASecondStartClickDuringTheStartDoesNothing)
{
    {
        TvclMainForm form(std::make_unique<NullSystemSetup>());
        ShowSixteenReady(form);
        if (HasFatalFailure())
            return;
        QWidget* window = app.view(form).widget();
        QPushButton* start = window->findChild<QPushButton*>("vclBtnStart");
        ASSERT_NE(start, nullptr);
        // Whether Start was enabled as each click's release reached it.
        struct Releases : QObject {
            std::vector<bool> enabled;
            bool eventFilter(QObject* watched, QEvent* event) override
            {
                if (event->type() == QEvent::MouseButtonRelease)
                    enabled.push_back(static_cast<QWidget*>(watched)->isEnabled());
                return false;
            }
        } releases;
        start->installEventFilter(&releases);
        // The start's own wait runs inside the first click's handler: the hand works from its own timer.
        int clicks = 0;
        QTimer hand;
        QObject::connect(&hand, &QTimer::timeout, [&] {
            if (clicks == 0 || (clicks == 1 && releases.enabled.size() == 1)) {
                Click(start);
                ++clicks;
            }
        });
        hand.start(5);
        ASSERT_TRUE(QTest::qWaitFor([&] { return releases.enabled.size() == 2; }, 30000))
            << "the second click did not reach Start";
        hand.stop();
        start->removeEventFilter(&releases);
        EXPECT_EQ(releases.enabled, (std::vector<bool>{true, false}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return g_PassCount.load() + g_FailCount.load() >= 16 && !g_Running; }, 60000));
        // A second run would have begun by now (Start's wait is one second).
        QTest::qWait(1500);
        EXPECT_FALSE(g_Running);
        EXPECT_EQ(g_PassCount.load(), 16u);
        EXPECT_EQ(form.vclLbMPInfoTotalCnts.caption(), "16");
        for (const gwf::ScriptedDialogs::Shown& shown : dialogs.shown())
            EXPECT_NE(shown.text, "Process is running.");
        form.hide();
    }
}

// A Start pressed after a change of the mapping mode, once the change has said in the debug log that
// the ports are scanned again, and before that scan has begun: the change forgot the drives, none is
// counted, and the Start is held (it used to be refused). The status bar says so, a close is refused
// saying why, and Setup is greyed: a click on it opens no parameter window beneath the start, which
// draws from what the window holds. Once the scan has ended the one click runs all 16 drives, counted
// once. The operator's own pointer presses Start and Setup through the X server; the scan's timer waits
// until the clicks have been handled, so they land before the scan however slow the machine.
TEST_F(StationWindowX11, AStartWhileTheRescanIsDueRunsOnceTheScanHasEnded)
{
    {
        TvclMainForm form(std::make_unique<NullSystemSetup>());
        ShowSixteenReady(form);
        if (HasFatalFailure())
            return;
        fs::copy_file(SequenceIniPath(), EEPROMIniPath(), fs::copy_options::overwrite_existing);
        QPushButton* start = app.view(form).widget()->findChild<QPushButton*>("vclBtnStart");
        ASSERT_NE(start, nullptr);
        const fs::path log = folder / "log" / "DebugInfo.txt";
        const std::string line = "Port mapping mode 64: the ports are scanned again";
        ASSERT_EQ(ReadFile(log).find(line), std::string::npos);
        form.vclMItemEEPROMMapping.click();
        const unsigned scanAfter = form.DeviceChangeTimer.interval();
        form.DeviceChangeTimer.setInterval(600000);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ReadFile(log).find(line) != std::string::npos; }, 30000));
        ASSERT_EQ(s32_DeviceCnt, 0);
        ASSERT_TRUE(form.DeviceChangeTimer.enabled() && !form.portScan.Scanning());
        ReleaseWatch watch;
        start->installEventFilter(&watch);
        Click(start);
        ASSERT_TRUE(QTest::qWaitFor([&] { return watch.seen > 0; }, 20000)) << "Start got no click";
        start->removeEventFilter(&watch);
        EXPECT_TRUE(form.StartHeld());
        EXPECT_FALSE(start->isEnabled());
        EXPECT_EQ(form.vclStateBar.panelText(0), "Start was pressed: the run begins once the ports have been scanned.");
        QPushButton* setup = app.view(form).widget()->findChild<QPushButton*>("vclBtnSetup");
        ASSERT_NE(setup, nullptr);
        EXPECT_FALSE(setup->isEnabled());
        ReleaseWatch setupWatch;
        setup->installEventFilter(&setupWatch);
        Click(setup);
        ASSERT_TRUE(QTest::qWaitFor([&] { return setupWatch.seen > 0; }, 20000)) << "Setup got no click";
        setup->removeEventFilter(&setupWatch);
        for (const gwf::ScriptedDialogs::Shown& shown : dialogs.shown())
            EXPECT_NE(shown.what, gwf::ScriptedDialogs::Shown::What::Modal) << shown.text;
        EXPECT_FALSE(form.vclFormParameter->visible());
        bool canClose = true;
        form.FormClose(&form, canClose);
        EXPECT_FALSE(canClose);
        EXPECT_EQ(form.vclStateBar.panelText(0), "Not closed: a start is held until the scan ends, and then runs.");
        form.DeviceChangeTimer.setInterval(scanAfter);
        ASSERT_TRUE(QTest::qWaitFor([&] { return g_PassCount.load() + g_FailCount.load() >= 16 && !g_Running; }, 90000));
        EXPECT_EQ(g_PassCount.load(), 16u);
        EXPECT_EQ(form.vclLbMPInfoTotalCnts.caption(), "16");
        for (const gwf::ScriptedDialogs::Shown& shown : dialogs.shown())
            EXPECT_NE(shown.text, "Process is running.");
        form.hide();
    }
}
