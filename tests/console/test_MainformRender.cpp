#include "ConsoleFixture.h"

#include "platform/qt/FormView.h"
#include "platform/qt/QtApplication.h"

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QTest>

namespace {

class RenderTest : public ::testing::Test {
protected:
    RenderTest() : folder(MakeTempFolder("gw_console_qt"))
    {
        gw::os::setStationFolder(folder);
        app.setDialogs(&dialogs);
    }
    ~RenderTest() override
    {
        app.setDialogs(nullptr);
        gw::os::setStationFolder({});
        fs::remove_all(folder);
    }
    fs::path Screenshot(gwf::Form& form, const std::string& name)
    {
        const fs::path dir = fs::path(GW_BINARY_DIR) / "screenshots";
        fs::create_directories(dir);
        const fs::path png = dir / name;
        fs::remove(png);
        EXPECT_TRUE(app.view(form).savePng(QString::fromStdString(png.string())));
        return png;
    }
    fs::path folder;
    gw::qt::QtApplication app;
    gwf::ScriptedDialogs dialogs;
};

} // namespace

TEST_F(RenderTest, MainWindowRendersOffscreen)
{
    TvclMainForm form(std::make_unique<NullSystemSetup>());
    form.show();
    app.processMessages();
    QWidget* window = app.view(form).widget();
    ASSERT_NE(window, nullptr);
    for (const char* name : {"vclBtnStart", "vclBtnScan", "vclBtnSetup", "vclGbMPInfo", "vclGbSettingInfo",
                             "vclDevicePanel", "vclChkSpaceStar", "vclStateBar"})
        EXPECT_NE(window->findChild<QWidget*>(name), nullptr) << name;
    EXPECT_EQ(window->findChild<QWidget*>("vclBtnStop")->isVisible(), false);
    const fs::path png = Screenshot(form, "main_window.png");
    const QImage image(QString::fromStdString(png.string()));
    ASSERT_FALSE(image.isNull());
    EXPECT_GE(image.width(), 990);
    EXPECT_GE(image.height(), 650);

    TvclFormMPLogs& logs = *form.vclFormMPLogs;
    logs.vclMemoLogsData.addLine("Port 1: card information");
    logs.show();
    app.processMessages();
    EXPECT_FALSE(QImage(QString::fromStdString(Screenshot(logs, "logs_window.png").string())).isNull());
    logs.hide();
    form.hide();
}

TEST_F(RenderTest, SpaceReachesStartBeforeTheFocusedButton)
{
    TvclMainForm form(std::make_unique<NullSystemSetup>());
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

    form.vclChkSpaceStar.setChecked(true);
    app.processMessages();
    QTest::keyClick(scan, Qt::Key_Space);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(scans, 1);

    form.SetUIState(uiScanning);
    app.processMessages();
    QTest::keyClick(window->findChild<QWidget*>("vclChkSpaceStar"), Qt::Key_Space);
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(form.vclChkSpaceStar.checked());   // the key went to nobody

    // Space in the parameter window starts nothing.
    form.SetUIState(uiScanFinished);
    TvclFormParameter& parameter = *form.vclFormParameter;
    parameter.show();
    app.processMessages();
    QWidget* pw = app.view(parameter).widget();
    QTest::keyClick(pw->findChild<QWidget*>("vclBtnSave"), Qt::Key_Space);
    EXPECT_EQ(starts, 1);
    parameter.hide();
    form.hide();
}
