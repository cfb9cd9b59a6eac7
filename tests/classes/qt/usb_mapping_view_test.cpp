#include "Classes/FormUSBMapping.h"
#include "platform/os/StationFolder.h"
#include "platform/qt/LayoutCheck.h"
#include "platform/qt/QtApplication.h"
#include "platform/sim/SampleCodeBank.h"
#include "platform/sim/SimStation.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "../../platform/qt/OffscreenPlatform.h"

namespace fs = std::filesystem;

// The editor on the default simulated station, drawn by Qt: a tree item dragged onto a port button
// maps it through the same drop handler, and the window is saved as a PNG in the build folder.
TEST(PortMapEditorView, DropAndScreenshot) {
    OffscreenPlatform offscreen;
    gw::qt::QtApplication app;
    gw::forms::ScriptedDialogs dialogs;
    app.setDialogs(&dialogs);

    const fs::path folder = fs::temp_directory_path() / ("gw-view-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "Configuration Files" / "Cfile");
    gw::sim::SampleCodeBank().WriteFile((folder / "Configuration Files" / "Cfile" / gw::sim::kSampleBankFileName).string());
    fs::copy_file(fs::path(GW_SOURCE_DIR) / "station" / "Configuration Files" / gw::sim::kSimulationIni,
                  folder / "Configuration Files" / gw::sim::kSimulationIni);
    gw::os::setStationFolder(folder);
    gw::io::FakeClock clock;
    gw::io::HandleTable table;
    std::string error;
    auto station = gw::sim::SimStation::Load(folder, clock, clock, error);
    ASSERT_TRUE(station) << error;
    station->Install(table);
    {
        TvclFormUSBMapping editor(station);
        UFDEnvironment env;
        env.handles = &table;
        env.sleeper = &clock;
        editor.DriveFunction().SetEnvironment(env);
        editor.show();
        gw::qt::FormView& view = app.view(editor);
        editor.vclBtnManual.click();

        auto* tree = view.widget()->findChild<QTreeWidget*>("vclTVUSBInfo");
        ASSERT_NE(tree, nullptr);
        ASSERT_EQ(tree->topLevelItemCount(), 1);
        EXPECT_EQ(tree->topLevelItem(0)->text(0), "HCD-1");
        // The operator picks the second drive of the first hub and drops it on port 3.
        editor.vclTVUSBInfo.userSelect(editor.vclTVUSBInfo.topItem(0)->item(0)->item(1));
        auto* target = qobject_cast<QPushButton*>(view.widgetFor(*editor.PortButton(2)));
        ASSERT_NE(target, nullptr);
        QMimeData mime;
        mime.setData("application/x-gangwright-component", "vclTVUSBInfo");
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &drop);
        EXPECT_EQ(editor.PortButton(2)->caption(), "[1102]\n[3]");
        EXPECT_EQ(editor.PortMapping()[2].PortNode, "[1102]");
        EXPECT_EQ(target->text(), "[1102]\n[3]");

        const QString path = QString(GW_BINARY_DIR) + "/port_mapping_editor.png";
        QFile::remove(path);
        ASSERT_TRUE(view.savePng(path));
        QImage image(path);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), 685);
        std::set<QRgb> colours;
        for (int y = 0; y < image.height(); y += 3)
            for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
        EXPECT_GT(colours.size(), 4u);
        const auto problems = gw::qt::CheckLayout(view);
        EXPECT_TRUE(problems.empty()) << gw::qt::LayoutReport(problems);
        editor.hide();
    }
    station->Uninstall(table);
    gw::os::setStationFolder({});
    fs::remove_all(folder);
}
