/*
 * Renders the station's windows offscreen through the Qt view and checks what an operator would
 * see. Each window must fit 1024 x 768 and 1366 x 768 screens, its controls must scroll into view,
 * and the layout check must report no cut texts; screenshots are written for inspection. The
 * RenderTest fixture saves screenshots, loads and installs the shipped simulated station, and
 * opens the TCP/IP link for a robot at 127.0.0.2. The free helpers filter CheckLayout's problem
 * lines by control name and test whether a control can be reached. Several tests drive the form
 * through real timers, modal windows and a loopback robot, polling the message loop with short
 * delays, then reset the console and run globals when done.
 */
#include "QtConsoleFixture.h"

#include "MPReport.h"
#include "SettingsPassword.h"
#include "SmallDialogs.h"
#include "TcpRobot.h"
#include "FormTCPIP.h"
#include "FormTethwind.h"
#include "FormMPLogs.h"
#include "mgb/FormDebugTool.h"
#include "parameters/Formdir.h"
#include "Classes/FormUSBMapping.h"
#include "flow/engine/threadMPFlow.h"
#include "flow/stages/ProductionStages.h"

#include "platform/qt/FormView.h"
#include "platform/ini/IniFile.h"
#include "platform/qt/LayoutCheck.h"
#include "platform/qt/QtApplication.h"
#include "platform/sim/SimStation.h"

#include <QApplication>
#include <QFontDatabase>
#include <QImage>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

namespace {

// Fixture for the Qt rendering tests, built on QtConsoleTest constructed with "gw_console_qt",
// adding helpers for screenshots, the shipped simulated station and the robot's TCP/IP link.
class RenderTest : public QtConsoleTest {
protected:
    RenderTest() : QtConsoleTest("gw_console_qt") {}
    // Saves the form's current rendering as a PNG at the path ScreenshotPath gives for name; a
    // failed save is recorded without stopping the test, and the path is returned so callers can
    // load the image back.
    fs::path Screenshot(gwf::Form& form, const std::string& name)
    {
        const fs::path png = ScreenshotPath(name);
        EXPECT_TRUE(app.view(form).savePng(QString::fromStdString(png.string())));
        return png;
    }
    // The shipped station folder with its sample bank, its simulated drives installed (null on failure).
    std::shared_ptr<gw::sim::SimStation> ShippedStation()
    {
        // The shipped files are copied into the test's own folder first, so Load works on that
        // copy rather than on the source tree.
        CopyShippedStation(folder);
        std::string error;
        // Load is given the system clock and sleeper, so the tests that use this station run in
        // real time; error carries the reason printed when loading fails.
        auto station = gw::sim::SimStation::Load(folder, gw::io::systemClock(), gw::io::systemSleeper(), error);
        EXPECT_TRUE(station) << error;
        // Install runs only on a loaded station; on failure the caller still receives null and
        // must stop with its own assertion.
        if (station)
            station->Install();
        return station;
    }
    // The TCP/IP link chosen and listening on 127.0.0.1 at port for the robot at 127.0.0.2.
    void ListenForRobot(TvclMainForm& form, int port)
    {
        // The bind address and the allowed peer go into the test folder's Configuration.ini before
        // the TCP/IP window is opened and the link connected.
        gw::ini::IniFile config(folder / "Configuration Files" / "Configuration.ini");
        config.WriteString("TCPIP", "BindAddress", "127.0.0.1");
        config.WriteString("TCPIP", "AllowedPeers", "127.0.0.2");
        form.vclMItemTCPIP.click();
        form.vclFormTCPIP->vcledtPort.setText(std::to_string(port));
        // An ASSERT inside a void helper only returns from the helper, which is why callers wrap
        // ListenForRobot in ASSERT_NO_FATAL_FAILURE to stop the test.
        ASSERT_TRUE(ConnectLink(*form.vclFormTCPIP));
    }
};

// The problems whose line names a control the filter keeps ("  name: ...").
template <class Keep> std::vector<std::string> ProblemsNaming(const std::vector<std::string>& problems, Keep keep)
{
    std::vector<std::string> kept;
    for (const std::string& line : problems) {
        // For "  vclBtnStart: text cut", start is 2 and the colon is at 13, so the name handed to
        // keep is the 11 characters "vclBtnStart".
        const std::size_t start = line.find_first_not_of(' ');
        const std::size_t colon = line.find(':', start);
        // A blank line, or one with no colon after its first non-space character, is kept whatever
        // the filter says, so a problem line the filter cannot read is still reported.
        if (start == std::string::npos || colon == std::string::npos || keep(line.substr(start, colon - start)))
            kept.push_back(line);
    }
    return kept;
}

// Brings a control into view as the operator would (scrolling its window where the window scrolls)
// and tells whether it then shows whole, inside the screen.
bool ReachableOnScreen(QWidget* control, const QRect& screen)
{
    // Only the nearest enclosing scroll area is scrolled and checked; the loop breaks after it, so
    // any outer scroll area is not consulted.
    for (QWidget* p = control->parentWidget(); p; p = p->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(p)) {
            // Zero margins scroll just far enough to bring the control in; if it still does not
            // lie wholly inside the viewport, it cannot be shown whole, and the answer is false.
            area->ensureWidgetVisible(control, 0, 0);
            QWidget* viewport = area->viewport();
            if (!viewport->rect().contains(QRect(control->mapTo(viewport, QPoint()), control->size())))
                return false;
            break;
        }
    QWidget* window = control->window();
    const QRect inWindow(control->mapTo(window, QPoint()), control->size());
    const QRect onScreen(window->geometry().topLeft() + inWindow.topLeft(), control->size());
    // Three conditions must hold: the control lies inside its window's client area, the window's
    // frame lies inside the screen, and the control's screen rectangle, the client origin plus its
    // offset, fits too. With the client at y 30 and the control at y 700 with height 40, it spans
    // 730 to 770 and fails on a 768-high screen.
    return window->rect().contains(inWindow) && screen.contains(window->frameGeometry()) && screen.contains(onScreen);
}

// The controls an operator works with (buttons, boxes, edits, lists, sliders).
bool OperatorControl(gwf::Kind kind)
{
    using gwf::Kind;
    // Any kind not in this list returns false and is left out of the reachability check.
    for (Kind k : {Kind::Button, Kind::Edit, Kind::CheckBox, Kind::RadioButton, Kind::RadioGroup, Kind::ComboBox,
                   Kind::ListBox, Kind::UpDown, Kind::TrackBar, Kind::StringGrid, Kind::TreeView})
        if (kind == k)
            return true;
    return false;
}

// The port panels are laid out by the panel arrangement, and the grid is kept at height 0.
bool OutsidePortPanels(const std::string& name)
{
    // rfind at position 0 tests for a prefix, so every numbered vclFormUFDDut panel is excluded,
    // along with the panel caption and the grid.
    return name.rfind("vclFormUFDDut", 0) != 0 && name != "vclpnlUFDDut" && name != "vclSGDevInfo";
}

// Whether load succeeded is not checked here; the caller's check that the language section has
// keys catches a file that yielded nothing.
gw::ini::IniDocument LanguageDocument(const fs::path& file)
{
    gw::ini::IniDocument doc;
    doc.load(file);
    return doc;
}

} // namespace

TEST_F(RenderTest, MainWindowRendersOffscreen)
{
    app.setScreenSize(1024, 768);
    TvclMainForm form(std::make_unique<NullSystemSetup>());
    form.show();
    app.processMessages();
    QWidget* window = app.view(form).widget();
    ASSERT_NE(window, nullptr);
    for (const char* name : {"vclBtnStart", "vclBtnScan", "vclBtnSetup", "vclGbMPInfo", "vclGbSettingInfo",
                             "vclDevicePanel", "vclChkSpaceStar", "vclStateBar"})
        EXPECT_NE(window->findChild<QWidget*>(name), nullptr) << name;
    // On an idle station only Start is shown, and Stop is hidden.
    EXPECT_EQ(window->findChild<QWidget*>("vclBtnStop")->isVisible(), false);
    const fs::path png = Screenshot(form, "main_window.png");
    const QImage image(QString::fromStdString(png.string()));
    ASSERT_FALSE(image.isNull());
    // The window takes the screen's whole width (its frame included) and the form's height.
    EXPECT_EQ(window->frameGeometry().width(), app.view(form).availableArea().width());
    // The saved image has the window's client width, while its frame width is compared with the
    // screen's available area above.
    EXPECT_EQ(image.width(), window->width());
    EXPECT_GE(image.height(), 738);

    // The logs window is a separate form held by the main form; a line is added so its screenshot
    // shows text.
    TvclFormMPLogs& logs = *form.vclFormMPLogs;
    logs.vclMemoLogsData.addLine("Port 1: card information");
    logs.show();
    app.processMessages();
    EXPECT_FALSE(QImage(QString::fromStdString(Screenshot(logs, "logs_window.png").string())).isNull());
    logs.hide();
    form.hide();
}

// Every window of the station at the two smallest screens it runs on: it fits the screen, every
// control can be reached, and the window reads well. Screenshots: screen_<size>_<window>.png.
TEST_F(RenderTest, EveryWindowFitsTheScreenAndReadsWellX11)
{
    // The error-code list startup dialog is among the windows checked below, so its file is copied
    // into the test folder first.
    fs::copy_file(fs::path(GW_SOURCE_DIR) / "station" / "Configuration Files" / "ErrorCodeList.txt",
                  folder / "Configuration Files" / "ErrorCodeList.txt");
    // A fresh form for each size, together with ResetConsoleGlobals at the end of each pass, keeps
    // one screen size's state out of the next.
    for (const auto& [width, height] : {std::pair{1024, 768}, std::pair{1366, 768}}) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        SCOPED_TRACE(size);
        app.setScreenSize(width, height);
        TvclMainForm form(std::make_unique<NullSystemSetup>());
        // Creates the password, error-code list and report dialogs, which are checked below
        // through the startup members.
        form.CreateStartupDialogs();
        form.show();
        // The TCP/IP menu item is clicked so that the main window is also checked with the link's
        // controls open.
        form.vclMItemTCPIP.click();
        app.processMessages();
        // The driver-INF window is owned by this pass; the list below holds raw pointers, so this
        // unique_ptr must outlive the loop.
        std::unique_ptr<gwf::Form> driverInf = MakeStationDriverInfWindow(form);
        const std::vector<gwf::Form*> windows = {
            &form, form.vclFormParameter.get(), form.vclFormDirWindow.get(), form.vclFormUSBMapping.get(),
            form.vclFormMPLogs.get(), form.vclFormDebugTool.get(), form.startupFormPassWord.get(),
            form.startupFormErrCodeList.get(), form.startupFormMPReport.get(), driverInf.get()};
        for (gwf::Form* window : windows) {
            ASSERT_NE(window, nullptr);
            SCOPED_TRACE(window->name());
            // The USB Disk Info viewer's reason why a drive shows no records is read whole.
            if (window == form.vclFormMPLogs.get())
                form.vclFormMPLogs->vclMemoLogsData.setLines(
                    {"USB Disk Info : ",
                     "Port 3: the drive runs its boot code, not its firmware, so it holds no records to show: it is "
                     "not produced yet, or a scan outside QC mode switched it to its boot code. Produce it in MP "
                     "mode, or plug it in again and Scan in QC mode."});
            // The main form is already shown; every other window is shown only for its own check
            // and hidden again at the end of the iteration.
            if (window != &form)
                window->show();
            app.processMessages();
            Screenshot(*window, "screen_" + size + "_" + window->name() + ".png");
            if (window == form.vclFormMPLogs.get()) {
                auto* memo = app.view(*window).widget()->findChild<QPlainTextEdit*>("vclMemoLogsData");
                ASSERT_NE(memo, nullptr);
                // A horizontal range of 0 means no line runs past the memo's width, so the long
                // reason wraps instead of being cut.
                EXPECT_EQ(memo->horizontalScrollBar()->maximum(), 0) << "a line is cut at the window's edge";
            }
            // The serial-number file's edit holds the temporary station folder's long path (an edit
            // scrolls its text).
            const auto problems = ProblemsNaming(gw::qt::CheckLayout(app.view(*window)), [](const std::string& name) {
                return OutsidePortPanels(name) && name != "SNPathEdit";
            });
            EXPECT_TRUE(problems.empty()) << gw::qt::LayoutReport(problems);
            QWidget* shown = app.view(*window).widget();
            const QRect screen(0, 0, width, height);
            // The window's frame, not just its client area, must fit inside the screen.
            EXPECT_TRUE(screen.contains(shown->frameGeometry()));
            // Each child widget is matched to a form component by its object name. Widgets without
            // a component, of a non-operator kind, hidden, of zero size or belonging to the port
            // panels are skipped.
            for (QWidget* control : shown->findChildren<QWidget*>()) {
                gwf::Component* component = window->findComponent(control->objectName().toStdString());
                const bool isControl = component && OperatorControl(component->kind());
                // isVisibleTo(shown) tells whether the control would show with its window, which
                // leaves out controls on hidden tabs or under hidden parents.
                if (isControl && control->isVisibleTo(shown) && control->width() > 0 && control->height() > 0 &&
                    OutsidePortPanels(component->name())) {
                    EXPECT_TRUE(ReachableOnScreen(control, screen)) << component->name();
                }
            }
            if (window != &form)
                window->hide();
        }
        form.hide();
        ResetConsoleGlobals();
    }
}

// The Setup button's window on a 1024 x 768 and a 1366 x 768 screen: Save, Save as, Edit and Exit can
// be reached, and Exit leaves the window.
TEST_F(RenderTest, SetupWindowButtonsCanBeReachedAndExitLeavesItX11)
{
    // QtDialogs puts real windows on the offscreen screen; the fixture's own dialogs are set back
    // after the Setup click returns.
    gw::qt::QtDialogs onScreen(app);
    for (const auto& size : {std::pair{1024, 768}, std::pair{1366, 768}}) {
        const int width = size.first, height = size.second;
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        app.setScreenSize(width, height);
        TvclMainForm form(std::make_unique<NullSystemSetup>());
        form.show();
        app.processMessages();
        TvclFormParameter& setup = *form.vclFormParameter;
        bool exited = false;
        // The checks run from a zero-delay single-shot timer started just before the Setup click,
        // so they fire while the click is still inside the window's event loop; exited is read
        // after the click returns.
        QTimer operatorAtScreen;
        operatorAtScreen.setSingleShot(true);
        QObject::connect(&operatorAtScreen, &QTimer::timeout, [&] {
            QWidget* window = app.view(setup).widget();
            ASSERT_TRUE(window->isVisible());
            for (const char* name : {"vclBtnSave", "vclBtnSaveas", "vclBtnEdit", "vclBtnExit"}) {
                auto* button = window->findChild<QPushButton*>(name);
                ASSERT_NE(button, nullptr) << name;
                EXPECT_TRUE(ReachableOnScreen(button, QRect(0, 0, width, height))) << name;
            }
            auto* exit = window->findChild<QPushButton*>("vclBtnExit");
            // Exit is clicked only when it can be reached, and exited becomes true only if that
            // click actually hid the window.
            if (ReachableOnScreen(exit, QRect(0, 0, width, height))) {
                QTest::mouseClick(exit, Qt::LeftButton);
                exited = !setup.visible();
            }
            // The window must not stay on the screen after the test, whatever the fault.
            if (setup.visible())
                setup.hide();
        });
        app.setDialogs(&onScreen);
        operatorAtScreen.start(0);
        form.vclBtnSetup.click();
        // Restores the fixture's own dialogs once the Setup window is gone.
        app.setDialogs(&dialogs);
        EXPECT_TRUE(exited);
        form.hide();
        ResetConsoleGlobals();
    }
}

TEST_F(RenderTest, SpaceReachesStartBeforeTheFocusedButton)
{
    TvclMainForm form(std::make_unique<NullSystemSetup>());
    // The click handlers are replaced with counters, so the test sees which button a Space press
    // reaches without starting a real run or scan.
    int starts = 0, scans = 0;
    form.vclBtnStart.OnClick = [&](gwf::Component*) { ++starts; };
    form.vclBtnScan.OnClick = [&](gwf::Component*) { ++scans; };
    form.show();
    app.processMessages();
    QWidget* window = app.view(form).widget();
    auto* scan = window->findChild<QPushButton*>("vclBtnScan");
    ASSERT_NE(scan, nullptr);

    QTest::keyClick(scan, Qt::Key_Space);   // unticked: the focused button takes its key
    EXPECT_EQ(starts, 0);
    EXPECT_EQ(scans, 1);

    // With the space-start box ticked, Space sent to the focused Scan button goes to Start
    // instead.
    form.vclChkSpaceStar.setChecked(true);
    app.processMessages();
    QTest::keyClick(scan, Qt::Key_Space);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(scans, 1);

    form.SetUIState(uiScanning);
    app.processMessages();
    // Space is sent to the tick box itself while scanning: Start must not fire, and the box must
    // not untick.
    QTest::keyClick(window->findChild<QWidget*>("vclChkSpaceStar"), Qt::Key_Space);
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(form.vclChkSpaceStar.checked());   // the key went to nobody

    // Space in the parameter window starts nothing.
    form.SetUIState(uiScanFinished);
    TvclFormParameter& parameter = *form.vclFormParameter;
    parameter.show();
    app.processMessages();
    QWidget* pw = app.view(parameter).widget();
    // Space on the parameter window's Save button, with the station idle after a scan, must leave
    // the start count at 1.
    QTest::keyClick(pw->findChild<QWidget*>("vclBtnSave"), Qt::Key_Space);
    EXPECT_EQ(starts, 1);
    parameter.hide();
    form.hide();
}

TEST_F(RenderTest, MainWindowInEveryPanelLayout)
{
    app.setScreenSize(1024, 768);
    TvclMainForm form(std::make_unique<NullSystemSetup>());
    // Capacities cycle through four values by port, 0 among them, and every port whose number
    // divides by 3 gets an empty column 6, so the panels show differing texts.
    const char* const capacities[] = {"7800", "0", "15200", "3900"};
    for (int port = 0; port < 16; ++port) {
        // Grid row 0 is the header, so port n sits in row n plus one.
        const int row = port + 1;
        form.vclSGDevInfo.setCell(3, row, capacities[port % 4]);
        form.vclSGDevInfo.setCell(5, row, "4D8F/7405");
        form.vclSGDevInfo.setCell(6, row, port % 3 ? "98 3A 98 B3 76 72 " : "");
    }
    form.show();
    MapPortsWithoutDrives(form);
    // Each DutLayout value from 0 to 3 is set directly and FormResize is called to redo the panel
    // arrangement for it.
    for (int layout = 0; layout < 4; ++layout) {
        form.DutLayout = static_cast<std::uint8_t>(layout);
        form.FormResize(&form);
        for (int port = 0; port < 16; ++port) {
            // States cycle by port % 5, so port 6 gets FlashIdFail and port 9 Cleared; progress
            // positions run 10, 16, and so on up to 100 for ports 0 to 15.
            const int state[] = {Ready, FlashIdFail, CECountFail, Ready, Cleared};
            form.SetPortDisplay(port, state[port % 5]);
            form.DutPanel[static_cast<size_t>(port)]->vclPgsBarUFDDut.setPosition(port * 6 + 10);
        }
        app.processMessages();
        for (int port = 0; port < 16; ++port) {
            TvclFormUFDDut& panel = *form.DutPanel[static_cast<size_t>(port)];
            // A panel of zero width has no place in this layout and is skipped.
            if (panel.width() == 0)
                continue;
            // Qt object names number the panels from 1, so port 0's widget is vclFormUFDDut1.
            QWidget* bar = app.view(form).widget()->findChild<QWidget*>("vclFormUFDDut" + QString::number(port + 1));
            ASSERT_NE(bar, nullptr);
            QWidget* progress = bar->findChild<QWidget*>("vclPgsBarUFDDut");
            ASSERT_NE(progress, nullptr);
            EXPECT_TRUE(progress->isVisible()) << layout << " " << port;
            // The progress bar's bottom edge must stay within the group box's height.
            EXPECT_LE(panel.vclPgsBarUFDDut.top() + panel.vclPgsBarUFDDut.height(), panel.vclgbxUFDDut.height());
        }
        const fs::path png = Screenshot(form, "main_layout_" + std::to_string(layout) + ".png");
        EXPECT_FALSE(QImage(QString::fromStdString(png.string())).isNull());
    }
    form.hide();
}

// Ready ports keep captions that fit their labels when the operator picks another panel layout: the
// one-row layout's captions are stacked lines, the others' one line.
TEST_F(RenderTest, ReadyCaptionsFitTheNewPanelLayoutX11)
{
    app.setScreenSize(1366, 768);
    TvclMainForm form(std::make_unique<NullSystemSetup>());
    form.show();
    // This folder maps no drive: the scan that follows the start (DeviceChangeTimer, in real time)
    // would clear the ports made ready here, whenever a slow run reaches it.
    form.DeviceChangeTimer.setEnabled(false);
    for (int port = 0; port < 16; ++port) {
        form.vclSGDevInfo.setCell(3, port + 1, "7800");
        form.vclSGDevInfo.setCell(5, port + 1, "4D8F/7405");
        form.vclSGDevInfo.setCell(6, port + 1, "98 3A 98 B3 76 72 ");
    }
    form.vclDutLayoutType3.click();   // (1*8)
    for (int port = 0; port < 16; ++port)
        form.SetPortDisplay(port, Ready);
    app.processMessages();
    // Before any switch, the one-row layout's Ready captions must already hold a line break, or
    // the checks below would prove nothing.
    ASSERT_NE(form.DutPanel[0]->vclpnlUFDDut.caption().find('\n'), std::string::npos);
    // The menu items switch away from the one-row layout, back to it and away again, so captions
    // are rebuilt in both directions.
    for (gwf::MenuItem* layout : {&form.vclDutLayoutType2, &form.vclDutLayoutType1, &form.vclDutLayoutType3,
                                  &form.vclDutLayoutType2}) {
        SCOPED_TRACE(layout->caption());
        layout->click();
        app.processMessages();
        // The captions' texts fit their labels.
        std::vector<std::string> cut;
        // Only the caption problems are collected here: their lines start with the caption's name
        // followed by a quoted text.
        for (const std::string& line : gw::qt::CheckLayout(app.view(form)))
            if (line.rfind("vclpnlUFDDut: \"", 0) == 0)
                cut.push_back(line);
        EXPECT_TRUE(cut.empty()) << gw::qt::LayoutReport(cut);
        for (int port = 0; port < 16; ++port) {
            const TvclFormUFDDut& panel = *form.DutPanel[static_cast<std::size_t>(port)];
            if (panel.width() > 0) {
                // Only the one-row layout, DutLayout 2, keeps stacked captions; every other layout
                // must show none.
                EXPECT_EQ(panel.vclpnlUFDDut.caption().find('\n') != std::string::npos, form.DutLayout == 2) << port;
            }
        }
        // Screenshots are named by layout number, so the second visit of a layout overwrites the
        // first visit's image.
        Screenshot(form, "main_ready_after_layout_" + std::to_string(form.DutLayout) + ".png");
    }
    form.hide();
}

TEST_F(RenderTest, MainWindowInEachLanguage)
{
    // Chinese captions need a CJK font, else they draw as boxes.
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::TraditionalChinese).isEmpty());
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty());
    // The whole Lang folder is copied recursively into the test folder before any language is
    // chosen.
    fs::copy(fs::path(GW_SOURCE_DIR) / "station" / "Configuration Files" / "Lang",
             folder / "Configuration Files" / "Lang", fs::copy_options::recursive);
    app.setScreenSize(1024, 768);
    TvclMainForm form(std::make_unique<NullSystemSetup>());
    form.show();
    // Each entry pairs a menu item with its screenshot tag and the language number handed to
    // LanguageFilePath.
    const std::tuple<gwf::MenuItem*, const char*, int> languages[] = {
        {&form.vclLanguageENG, "ENG", 0}, {&form.vclLanguageCT, "CHT", 1}, {&form.vclLanguageCS, "CHS", 2}};
    QImage english;
    for (const auto& [item, tag, language] : languages) {
        SCOPED_TRACE(tag);
        item->click();
        app.processMessages();
        const fs::path png = Screenshot(form, std::string("main_lang_") + tag + ".png");
        const QImage image(QString::fromStdString(png.string()));
        ASSERT_FALSE(image.isNull());
        // The first screenshot, in English, becomes the reference; each later language must render
        // differently, which catches a switch that changed nothing.
        if (english.isNull())
            english = image;
        else
            EXPECT_NE(image, english);
        // The port panels and the zero-height grid are laid out by the panel arrangement, not here.
        const auto problems = ProblemsNaming(gw::qt::CheckLayout(app.view(form)), [](const std::string& name) {
            return name.rfind("vclFormUFDDut", 0) != 0 && name != "vclpnlUFDDut" && name != "vclSGDevInfo";
        });
        EXPECT_TRUE(problems.empty()) << gw::qt::LayoutReport(problems);
        // The windows the language also rewrites: every caption the language file sets reads well.
        const gw::ini::IniDocument file = LanguageDocument(LanguageFilePath(language));
        const std::pair<gwf::Form*, const char*> others[] = {{form.vclFormParameter.get(), "Parameter"},
                                                             {form.vclFormUSBMapping.get(), "PortMapping"}};
        for (const auto& [other, section] : others) {
            other->show();
            const auto keys = file.ReadSection(section);
            ASSERT_FALSE(keys.empty()) << section;
            // Every page of the parameter window (hidden tabs too) in MP and in QC mode; the editor has one.
            std::vector<std::pair<gwf::TabSheet*, bool>> pages{{nullptr, false}};
            gwf::PageControl& book = form.vclFormParameter->vclPageCTLParameter;
            if (other == form.vclFormParameter.get()) {
                pages.clear();
                // Both passes walk the same pages, so the list holds every page twice, once for MP
                // and once for QC.
                for (bool qc : {false, true})
                    for (gwf::TabSheet* page : book.pages()) {
                        pages.emplace_back(page, qc);
                        book.setActivePage(page);
                    }
            }
            for (const auto& [page, qc] : pages) {
                // Only parameter-window entries carry a page. For those the QC box is set, and a
                // hidden tab is forced visible for the check, then set back to its earlier
                // visibility afterwards.
                if (page)
                    form.vclFormParameter->vclcbxQC.setChecked(qc);
                const bool wasVisible = page && page->tabVisible();
                if (page) {
                    page->setTabVisible(true);
                    book.setActivePage(page);
                }
                app.processMessages();
                Screenshot(*other, std::string("lang_") + tag + "_" + other->name() + (page ? page->name() : "") +
                                       (qc ? "_QC" : "") + ".png");
                // Only controls named as keys in the language section are judged here; unparsable
                // problem lines still count.
                const auto otherProblems = ProblemsNaming(gw::qt::CheckLayout(app.view(*other)), [&](const std::string& name) {
                    return std::find(keys.begin(), keys.end(), name) != keys.end();
                });
                EXPECT_TRUE(otherProblems.empty()) << other->name() << gw::qt::LayoutReport(otherProblems);
                if (page)
                    page->setTabVisible(wasVisible);
            }
            // Leaves the parameter window in MP mode on its MP tab, so the next language starts
            // from the same state.
            if (other == form.vclFormParameter.get()) {
                form.vclFormParameter->vclcbxQC.setChecked(false);
                book.setActivePage(&form.vclFormParameter->vclTabSHMP);
            }
            other->hide();
        }
    }
    // English is chosen again and g_Language set back to 0, the English entry's number, before the
    // form goes.
    form.vclLanguageENG.click();
    form.hide();
    g_Language = 0;
}

// The shipped station with its sample bank: after the first scan all 16 drives show Ready.
TEST_F(RenderTest, ShippedStationShowsSixteenReadyPortsAfterItsFirstScan)
{
    // The simulated drives are uninstalled only after the form's scope closes, so the form never
    // runs without them.
    auto station = ShippedStation();
    ASSERT_TRUE(station);
    app.setScreenSize(1280, 1024);
    {
        TvclMainForm form(std::make_unique<NullSystemSetup>());
        form.show();
        app.processMessages();
        // The stored Sequence mode maps the ports at the showing; the scan follows at the next tick.
        for (int waited = 0; waited < 20000 && form.vcllblPortCnt2.caption() != "16"; waited += 100)
            app.delayMs(100);
        // rfind at position 0 checks that the caption starts with "Ports :".
        EXPECT_EQ(form.vcllblPortCnt1.caption().rfind("Ports :", 0), 0u);
        EXPECT_EQ(form.vcllblPortCnt2.caption(), "16");
        for (int port = 0; port < 16; ++port) {
            EXPECT_EQ(form.vclSGDevInfo.cell(2, port + 1), "Ready") << port;
            // A Ready port's panel is painted blue.
            EXPECT_EQ(form.DutPanel[static_cast<std::size_t>(port)]->vclpnlUFDDut.color(), gwf::clBlue) << port;
        }
        Screenshot(form, "main_scan_16_ready.png");
        const auto problems = ProblemsNaming(gw::qt::CheckLayout(app.view(form)), [](const std::string& name) {
            return name.rfind("vclFormUFDDut", 0) != 0 && name != "vclpnlUFDDut" && name != "vclSGDevInfo";
        });
        EXPECT_TRUE(problems.empty()) << gw::qt::LayoutReport(problems);
    }
    station->Uninstall();
}

// The report viewer after a run, the error-code list and the settings-lock dialog, drawn offscreen.
TEST_F(RenderTest, SmallDialogsRenderOffscreenAndReadWell)
{
    app.setScreenSize(1024, 768);
    fs::copy_file(fs::path(GW_SOURCE_DIR) / "station" / "Configuration Files" / "ErrorCodeList.txt",
                  folder / "Configuration Files" / "ErrorCodeList.txt");
    TvclMainForm form(std::make_unique<NullSystemSetup>());
    form.vclFormParameter->vclIniFilePathEdit.setText("Default.ini");
    CaptureReportHeader(form);
    // Known pass and fail counts and two histogram entries give the report written below a fixed
    // yield and error list. The globals are cleared right after, so only the written report
    // carries them.
    g_PassCount = 14;
    g_FailCount = 2;
    g_ErrorHistogram[0x2A] = 1;
    g_ErrorHistogram[0x51] = 1;
    UpdateYield(form);
    {
        std::lock_guard<std::mutex> lock(threadMPFlow::CloseLock);
        WriteDataOutput(form, "2026/12/14 12:00:00", threadMPFlow::ErrorHistogramText());
    }
    g_PassCount = 0;
    g_FailCount = 0;
    ClearErrorHistogram();
    g_ReportPath.clear();

    // The dialogs are built after the report is written, and the report viewer already holds its
    // 32 lines once constructed.
    TvclFormMPReport report;
    TvclFormErrCodeList list;
    TvclFormPassWord password(SettingsPasswordMatches);
    ASSERT_EQ(report.vclMemoMPReport.lines().size(), 32u);
    // The totals line adds the two counts: 14 passes and 2 failures give Total 16.
    EXPECT_EQ(report.vclMemoMPReport.lines()[25], "Total : 16     Pass : 14     Fail : 2");
    // More than 90 lines shows that the copied error-code file was read.
    EXPECT_GT(list.vclMemoErrCodeList.lines().size(), 90u);
    const std::pair<gwf::Form*, const char*> windows[] = {
        {&report, "MPReport.png"}, {&list, "ErrCodeList.png"}, {&password, "PassWord.png"}};
    for (const auto& [window, png] : windows) {
        window->show();
        app.processMessages();
        const auto problems = gw::qt::CheckLayout(app.view(*window));
        EXPECT_TRUE(problems.empty()) << window->name() << "\n" << gw::qt::LayoutReport(problems);
        const fs::path shot = Screenshot(*window, png);
        QImage image(QString::fromStdString(shot.string()));
        EXPECT_FALSE(image.isNull()) << png;
        EXPECT_GE(image.width(), window->width()) << png;
        window->hide();
    }
}

// A robot's run on the TCP/IP link of the shipped station, on the window as the operator sees it: the
// link's log keeps every line inside the panel (wrapped, none cut), scrolls by arrow key, wheel and
// scroll bar, the Delay countdown is gone, and the window's layout holds.
TEST_F(RenderTest, TcpLinkLogAfterARobotRunX11)
{
    auto station = ShippedStation();
    ASSERT_TRUE(station);
    // FreeLoopbackPort gives 0 when no free port was found.
    const int port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    app.setScreenSize(1366, 768);
    {
        TvclMainForm form(std::make_unique<NullSystemSetup>());
        // The production stages on the simulated drives.
        FlowStageSet production;
        BindProductionStages(production);
        // The form's existing prepare hook is kept and called first, and the wrapper then puts the
        // production stages on each worker's flow. The lambda holds production by reference, and
        // this block outlasts every run.
        auto prepare = form.workerSetup.prepare;
        form.workerSetup.prepare = [&](threadMPFlow& worker) {
            if (prepare)
                prepare(worker);
            worker.Flow().SetStages(production);
        };
        form.show();
        app.processMessages();
        for (int waited = 0; waited < 20000 && form.vcllblPortCnt2.caption() != "16"; waited += 100)
            app.delayMs(100);
        ASSERT_EQ(form.vcllblPortCnt2.caption(), "16");
        ASSERT_NO_FATAL_FAILURE(ListenForRobot(form, port));
        TvclFormTCPIP& link = *form.vclFormTCPIP;

        const TcpRobot robot("127.0.0.2", port);
        // The robot loads its recipe first.
        fs::create_directories(folder / "RCM");
        fs::copy_file(folder / "Default.ini", folder / "RCM" / "Robot.ini");
        // DOWNLOADINI is sent once Robot.ini is in place, and the link's log answers with "R :
        // DOWNLOADINIOK".
        ASSERT_TRUE(robot.Send(port, "DOWNLOADINI"));
        for (int waited = 0; waited < 10000 && !HasLine(link.vclMemoMSG.lines(), "R : DOWNLOADINIOK"); waited += 50)
            app.delayMs(50);
        ASSERT_TRUE(HasLine(link.vclMemoMSG.lines(), "R : DOWNLOADINIOK"));
        ASSERT_TRUE(robot.Send(port, "@START_TEST 1+"));
        // The run must begin within 5 s, after the robot's START_TEST, and end within 120 s, when
        // g_Running falls back.
        for (int waited = 0; waited < 5000 && !g_Running; waited += 50)
            app.delayMs(50);
        ASSERT_TRUE(g_Running);
        for (int waited = 0; waited < 120000 && g_Running; waited += 100)
            app.delayMs(100);
        ASSERT_FALSE(g_Running);
        EXPECT_EQ(robot.Receive(), "@TEST_DONE 00 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF");
        // The Delay countdown caption is empty once the run is over.
        EXPECT_EQ(form.vcllblDelaySec.caption(), "");
        // More of the robot's messages than the log shows at once.
        for (int n = 0; n < 12; ++n) {
            const std::size_t lines = link.vclMemoMSG.lines().size();
            ASSERT_TRUE(robot.Send(port, "@LANTEST+"));
            // Each send waits up to 4 s for the log to grow, so all 12 replies are in before the
            // scroll checks.
            for (int waited = 0; waited < 4000 && link.vclMemoMSG.lines().size() == lines; waited += 20)
                app.delayMs(20);
        }
        app.processMessages();

        auto* memo = app.view(form).widget()->findChild<QPlainTextEdit*>("vclMemoMSG");
        ASSERT_NE(memo, nullptr);
        EXPECT_TRUE(memo->isVisible());
        EXPECT_EQ(memo->horizontalScrollBar()->maximum(), 0) << "lines are cut";
        QScrollBar* bar = memo->verticalScrollBar();
        // The log must be long enough to scroll, or the scroll checks below would prove nothing.
        ASSERT_GT(bar->maximum(), 0);
        // Each way of scrolling starts from the top and must move the bar down.
        const std::pair<const char*, std::function<void()>> scrolls[] = {
            {"arrow key", [&] { QTest::keyClick(memo->viewport(), Qt::Key_Down); }},
            {"wheel", [&] {
                 const QPointF at = memo->viewport()->rect().center();
                 // A vertical angle delta of -120 is one wheel notch turned towards the user,
                 // which scrolls down.
                 QWheelEvent wheel(at, memo->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                                   Qt::NoModifier, Qt::NoScrollPhase, false);
                 QApplication::sendEvent(memo->viewport(), &wheel);
             }},
            // The scroll bar's down arrow, at its foot.
            {"scroll bar", [&] { QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(bar->width() / 2, bar->height() - bar->width() / 2)); }},
        };
        for (const auto& [name, scroll] : scrolls) {
            bar->setValue(0);
            scroll();
            app.processMessages();
            EXPECT_GT(bar->value(), 0) << name;
        }
        // The screenshot is taken scrolled to the end, where the run's last lines sit.
        bar->setValue(bar->maximum());
        app.processMessages();
        Screenshot(form, "main_tcpip_after_robot_run.png");
        const auto problems = ProblemsNaming(gw::qt::CheckLayout(app.view(form)), [](const std::string& name) {
            return name.rfind("vclFormUFDDut", 0) != 0 && name != "vclpnlUFDDut" && name != "vclSGDevInfo";
        });
        EXPECT_TRUE(problems.empty()) << gw::qt::LayoutReport(problems);
        link.vclbtnDisconnect.click();
        form.hide();
    }
    // The drives are uninstalled, and the console and run globals reset, only once the form is
    // gone.
    station->Uninstall();
    ResetConsoleGlobals();
    ResetRunGlobals();
}

// The exit question on the screen (Exit, or the robot's close) while the robot's START_TEST starts a
// run: OK then leaves the station open with its run.
TEST_F(RenderTest, CloseQuestionAnsweredAfterARobotStartX11)
{
    const int port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    app.setScreenSize(1366, 768);
    TvclMainForm form(std::make_unique<NullSystemSetup>());
    form.show();
    app.processMessages();
    ASSERT_NO_FATAL_FAILURE(ListenForRobot(form, port));
    TvclFormTCPIP& link = *form.vclFormTCPIP;
    // RunMP is replaced, so the robot's START_TEST only sets g_Running instead of running a flow.
    form.autoMachineRun.RunMP = [](const std::string&, RunOrigin) { g_Running = 1; };
    const TcpRobot robot("127.0.0.2", port);
    gw::qt::QtDialogs onScreen(app);   // the real message box
    app.setDialogs(&onScreen);

    const std::pair<const char*, std::function<void()>> closes[] = {
        {"Exit", [&] { form.vclExit.click(); }},
        {"@CLOSE_AP+", [&] { EXPECT_TRUE(robot.Send(port, "@CLOSE_AP+")); }},
    };
    for (const auto& [name, close] : closes) {
        SCOPED_TRACE(name);
        // While the question is open: the robot's start, then OK once the run is on.
        QString asked;
        bool started = false, answered = false;
        QTimer operatorAtScreen;
        // The timer is not single-shot, so it fires every 50 ms while the question is open; each
        // tick looks for the visible message box among the top-level widgets.
        QObject::connect(&operatorAtScreen, &QTimer::timeout, [&] {
            QMessageBox* box = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
                    box = b;
            if (!box)
                return;
            asked = box->text();
            // The first tick with the box open sends START_TEST; a later tick presses OK once
            // g_Running shows that the run began, and does so only once.
            if (!started)
                started = robot.Send(port, "@START_TEST 1+");
            else if (g_Running && !answered)
                answered = true, box->button(QMessageBox::Ok)->click();
        });
        // Connect's scan is over first: a close during a scan is refused without the question.
        for (int waited = 0; waited < 10000 && form.StationBusy(); waited += 50)
            app.delayMs(50);
        operatorAtScreen.start(50);
        close();
        for (int waited = 0; waited < 10000 && !answered; waited += 50)
            app.delayMs(50);
        // A short extra wait lets whatever the OK click set off finish before the checks.
        app.delayMs(200);
        operatorAtScreen.stop();
        // Answering OK while a run is on must keep the program open: no closing flag, no
        // termination, the window still shown and the link still listening.
        EXPECT_EQ(asked, "Exit This Program ?");
        EXPECT_TRUE(answered);
        EXPECT_EQ(g_Running, 1);
        EXPECT_EQ(g_Closing, 0);
        EXPECT_FALSE(app.terminated());
        EXPECT_TRUE(app.view(form).widget()->isVisible());
        EXPECT_TRUE(link.Listening());
        // g_Running is cleared by hand, since the replaced RunMP never ends a run, so the second
        // close starts from an idle station.
        g_Running = 0;
    }
    app.setDialogs(&dialogs);
    link.vclbtnDisconnect.click();
    form.hide();
    ResetConsoleGlobals();
    ResetRunGlobals();
}
