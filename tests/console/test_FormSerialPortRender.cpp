// The main window with each auto-machine link panel at work, drawn offscreen: the serial panel connected
// to a pseudo-terminal, the TCP/IP panel listening on loopback.
#include "QtConsoleFixture.h"
#include "../platform/linux/PtyPeer.h"
#include "TcpRobot.h"

#include "FormSerialPort.h"
#include "FormTCPIP.h"

#include "platform/ini/IniFile.h"
#include "platform/qt/FormView.h"
#include "platform/qt/LayoutCheck.h"
#include "platform/qt/QtApplication.h"

#include <QImage>
#include <QWidget>


namespace {

class LinkRenderTest : public QtConsoleTest {
protected:
    LinkRenderTest() : QtConsoleTest("gw_link_qt") {}
    // Saves the window as build/screenshots/<name> and reads it back.
    void Screenshot(TvclMainForm& form, const char* name)
    {
        // The saved PNG is loaded back so that an unreadable or empty file fails through isNull,
        // not only through the save call's result.
        const fs::path png = ScreenshotPath(name);
        ASSERT_TRUE(app.view(form).savePng(QString::fromStdString(png.string())));
        const QImage image(QString::fromStdString(png.string()));
        ASSERT_FALSE(image.isNull());
        // The window takes the screen's whole width, its frame included.
        const QWidget* window = app.view(form).widget();
        // The frame's width must match the available screen width, while the image matches the
        // widget's own width, so the screenshot holds the window without its frame.
        EXPECT_EQ(window->frameGeometry().width(), app.view(form).availableArea().width());
        EXPECT_EQ(image.width(), window->width());
    }
};

} // namespace

TEST_F(LinkRenderTest, MainWindowWithTheSerialPanelConnected)
{
    // The test plays the robot on the master side; an empty path means no terminal was opened, so
    // the test stops before writing any configuration.
    PtyPeer robot;
    ASSERT_FALSE(robot.path.empty());
    // Written before the form is built, so COM1 resolves to this pseudo-terminal when the panel
    // reads its settings.
    gw::ini::IniFile(folder / "Configuration Files" / "Configuration.ini").WriteString("SerialPort", "COM1", robot.path);
    app.setScreenSize(1024, 768);
    {
        // The form lives in an inner scope so it is destroyed while the robot's terminal still
        // exists.
        TvclMainForm form(std::make_unique<NullSystemSetup>());
        form.show();
        app.processMessages();
        form.PortMappingMode = 16;   // a robot station's fixed map: the link's log holds only its exchange
        form.vclMItemSerialPort.click();
        ASSERT_TRUE(form.vclMItemSerialPort.checked());
        TvclFormSerialPort& panel = *form.vclFormSerialPort;
        panel.vclbtnConnect.click();
        ASSERT_TRUE(panel.Connected());
        robot.Send("@LOT 12345");
        // Waits up to 3000 ms in 20 ms steps for two log lines: the received "@LOT 12345" and its
        // echoed reply.
        for (int waited = 0; waited < 3000 && panel.vclSerialPortMemo.lines().size() < 2; waited += 20)
            app.delayMs(20);
        // Exactly two lines; any extra log line, such as a mapping warning, would make this fail.
        ASSERT_EQ(panel.vclSerialPortMemo.lines().size(), 2u);
        app.processMessages();
        QWidget* window = app.view(form).widget();
        ASSERT_NE(window, nullptr);
        for (const char* control : {"vclFormSerialPort", "vclgbxSerialPort", "vclCbCOMPort", "vclbtnConnect",
                                    "vclbtnDisConnect", "vclLEDPanel", "vclSerialPortMemo"}) {
            QWidget* w = window->findChild<QWidget*>(control);
            ASSERT_NE(w, nullptr) << control;
            EXPECT_TRUE(w->isVisibleTo(window)) << control;
        }
        // In this layout the send button stays hidden while every control listed above is shown.
        EXPECT_FALSE(window->findChild<QWidget*>("vclbtnSend")->isVisibleTo(window));
        const std::vector<std::string> problems = LayoutProblems(form);
        EXPECT_TRUE(problems.empty()) << gw::qt::LayoutReport(problems);
        Screenshot(form, "main_serial_connected.png");
        // Disconnecting before the scope ends stops the link's reader while the terminal is still
        // open.
        panel.vclbtnDisConnect.click();
        form.hide();
    }
}

TEST_F(LinkRenderTest, MainWindowWithTheTcpPanelListening)
{
    // A result of 0 means no free loopback port was found.
    const int port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    gw::ini::IniFile config(folder / "Configuration Files" / "Configuration.ini");
    config.WriteString("TCPIP", "BindAddress", "127.0.0.1");
    config.WriteString("TCPIP", "AllowedPeers", "127.0.0.2");
    app.setScreenSize(1024, 768);
    {
        TvclMainForm form(std::make_unique<NullSystemSetup>());
        form.show();
        app.processMessages();
        form.vclMItemTCPIP.click();
        ASSERT_TRUE(form.vclMItemTCPIP.checked());
        TvclFormTCPIP& panel = *form.vclFormTCPIP;
        // A no-op run hook, so a start request arriving on the link cannot begin a real run.
        form.autoMachineRun.RunMP = [](const std::string&, RunOrigin) {};
        panel.vcledtPort.setText(std::to_string(port));
        ASSERT_TRUE(ConnectLink(panel));
        ASSERT_TRUE(TcpRobot("127.0.0.2", 0).Send(port, "@LANTEST+"));
        // A single "@LANTEST+" exchange adds one log line, which is what the wait and the check
        // below expect.
        for (int waited = 0; waited < 3000 && panel.vclMemoMSG.lines().empty(); waited += 20)
            app.delayMs(20);
        ASSERT_EQ(panel.vclMemoMSG.lines().size(), 1u);
        app.processMessages();
        QWidget* window = app.view(form).widget();
        ASSERT_NE(window, nullptr);
        QWidget* tcp = window->findChild<QWidget*>("vclFormTCPIP");
        ASSERT_NE(tcp, nullptr);
        EXPECT_TRUE(tcp->isVisibleTo(window));
        // (The serial panel has controls of the same names.)
        for (const char* control : {"vclgbxTCPIP", "vcllblPort", "vcledtPort", "vclbtnConnect", "vclbtnDisconnect",
                                    "vclCbxReset_Hub", "vclMemoMSG"}) {
            QWidget* w = tcp->findChild<QWidget*>(control);
            ASSERT_NE(w, nullptr) << control;
            EXPECT_TRUE(w->isVisibleTo(window)) << control;
        }
        // With the TCP/IP mode chosen, the serial panel must be hidden.
        EXPECT_FALSE(window->findChild<QWidget*>("vclFormSerialPort")->isVisibleTo(window));
        const std::vector<std::string> problems = LayoutProblems(form);
        EXPECT_TRUE(problems.empty()) << gw::qt::LayoutReport(problems);
        Screenshot(form, "main_tcpip_listening.png");
        panel.vclbtnDisconnect.click();
        form.hide();
    }
}
