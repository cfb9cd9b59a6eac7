// The main window with the serial link panel connected to a pseudo-terminal, drawn offscreen.
#include "ConsoleFixture.h"
#include "../platform/linux/PtyPeer.h"

#include "FormSerialPort.h"

#include "platform/ini/IniFile.h"
#include "platform/qt/FormView.h"
#include "platform/qt/LayoutCheck.h"
#include "platform/qt/QtApplication.h"

#include <QImage>
#include <QWidget>


namespace {

class SerialRenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "Qt rendering is not checked under ThreadSanitizer";
#endif
    }
    SerialRenderTest() : folder(MakeTempFolder("gw_serial_qt"))
    {
        gw::os::setStationFolder(folder);
        app.setDialogs(&dialogs);
    }
    ~SerialRenderTest() override
    {
        g_AutoMachineMode = 0;
        app.setDialogs(nullptr);
        gw::os::setStationFolder({});
        fs::remove_all(folder);
    }
    fs::path folder;
    gw::qt::QtApplication app;
    gwf::ScriptedDialogs dialogs;
};

} // namespace

TEST_F(SerialRenderTest, MainWindowWithTheSerialPanelConnected)
{
    PtyPeer robot;
    ASSERT_FALSE(robot.path.empty());
    gw::ini::IniFile(folder / "Configuration Files" / "Configuration.ini").WriteString("SerialPort", "COM1", robot.path);
    app.setScreenSize(1024, 768);
    {
        TvclMainForm form(std::make_unique<NullSystemSetup>());
        form.show();
        app.processMessages();
        form.vclMItemSerialPort.click();
        ASSERT_TRUE(form.vclMItemSerialPort.checked());
        TvclFormSerialPort& panel = *form.vclFormSerialPort;
        panel.vclbtnConnect.click();
        ASSERT_TRUE(panel.Connected());
        robot.Send("@LOT 12345");
        for (int waited = 0; waited < 3000 && panel.vclSerialPortMemo.lines().size() < 2; waited += 20)
            app.delayMs(20);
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
        EXPECT_FALSE(window->findChild<QWidget*>("vclbtnSend")->isVisibleTo(window));
        // The port panels are laid out by their arrangement and the grid is kept at height 0.
        std::vector<std::string> problems;
        for (const std::string& line : gw::qt::CheckLayout(app.view(form)))
            if (line.find("vclFormUFDDut") == std::string::npos && line.find("vclpnlUFDDut") == std::string::npos &&
                line.find("vclSGDevInfo") == std::string::npos)
                problems.push_back(line);
        EXPECT_TRUE(problems.empty()) << gw::qt::LayoutReport(problems);

        const fs::path dir = fs::path(GW_BINARY_DIR) / "screenshots";
        fs::create_directories(dir);
        const fs::path png = dir / "main_serial_connected.png";
        fs::remove(png);
        ASSERT_TRUE(app.view(form).savePng(QString::fromStdString(png.string())));
        const QImage image(QString::fromStdString(png.string()));
        ASSERT_FALSE(image.isNull());
        EXPECT_GE(image.width(), 1024);
        panel.vclbtnDisConnect.click();
        form.hide();
    }
}
