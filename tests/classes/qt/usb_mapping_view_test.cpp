#include "Classes/FormUSBMapping.h"
#include "platform/os/StationFolder.h"
#include "platform/qt/LayoutCheck.h"
#include "platform/qt/QtApplication.h"
#include "platform/sim/SampleCodeBank.h"
#include "platform/sim/SimStation.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTest>
#include <QTimer>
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
#include "XTestInput.h"

namespace fs = std::filesystem;

namespace {

// The editor on the default simulated station, drawn by Qt.
class PortMapEditorView : public ::testing::Test {
protected:
    void SetUp() override
    {
        app.setDialogs(&dialogs);
        fs::remove_all(folder);
        fs::create_directories(folder / "Configuration Files" / "Cfile");
        gw::sim::SampleCodeBank().WriteFile((folder / "Configuration Files" / "Cfile" / gw::sim::kSampleBankFileName).string());
        fs::copy_file(fs::path(GW_SOURCE_DIR) / "station" / "Configuration Files" / gw::sim::kSimulationIni,
                      folder / "Configuration Files" / gw::sim::kSimulationIni);
        gw::os::setStationFolder(folder);
        std::string error;
        station = gw::sim::SimStation::Load(folder, clock, clock, error);
        ASSERT_TRUE(station) << error;
        station->Install(table);
        editor = std::make_unique<TvclFormUSBMapping>(station);
        UFDEnvironment env;
        env.handles = &table;
        env.sleeper = &clock;
        editor->DriveFunction().SetEnvironment(env);
    }
    void TearDown() override
    {
        if (editor)
            editor->hide();
        editor.reset();
        if (station)
            station->Uninstall(table);
        gw::os::setStationFolder({});
        fs::remove_all(folder);
    }
    // The editor's own widgets.
    QTreeWidget* Tree() { return app.view(*editor).widget()->findChild<QTreeWidget*>("vclTVUSBInfo"); }
    QPushButton* Button(int port) { return qobject_cast<QPushButton*>(app.view(*editor).widgetFor(*editor->PortButton(port))); }

    OffscreenPlatform offscreen;
    gw::qt::QtApplication app;
    gw::forms::ScriptedDialogs dialogs;
    const fs::path folder = fs::temp_directory_path() / ("gw-view-" + std::to_string(::getpid()));
    gw::io::FakeClock clock;
    gw::io::HandleTable table;
    std::shared_ptr<gw::sim::SimStation> station;
    std::unique_ptr<TvclFormUSBMapping> editor;
};

// Notes the drags that reach a widget, before the view's own handling.
class DragWatch : public QObject {
public:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::DragEnter || e->type() == QEvent::DragMove)
            reached = true;
        return false;
    }
    bool reached = false;
};

} // namespace

// A tree item dragged onto a port button maps it through the same drop handler, and the window is
// saved as a PNG in the build folder.
TEST_F(PortMapEditorView, DropAndScreenshot) {
    editor->show();
    gw::qt::FormView& view = app.view(*editor);
    editor->vclBtnManual.click();

    auto* tree = Tree();
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "HCD-1");
    // The operator picks the second drive of the first hub and drops it on port 3.
    editor->vclTVUSBInfo.userSelect(editor->vclTVUSBInfo.topItem(0)->item(0)->item(1));
    auto* target = qobject_cast<QPushButton*>(view.widgetFor(*editor->PortButton(2)));
    ASSERT_NE(target, nullptr);
    QMimeData mime;
    mime.setData("application/x-gangwright-component", "vclTVUSBInfo");
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    EXPECT_EQ(editor->PortButton(2)->caption(), "[1102]\n[3]");
    EXPECT_EQ(editor->PortMapping()[2].PortNode, "[1102]");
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
}

// The operator's own mouse on an X display: in Manual mode a tree row pressed, dragged past the drag
// distance and released over a port button maps that port, through Qt's drag and drop (the mouse
// goes through the X server, which starts the drag, grabs the pointer and finds the drop target).
TEST_F(PortMapEditorView, TreeRowDraggedWithTheMouseMapsThePortX11) {
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs an X server (runs under Xvfb)";
    XTestInput mouse;
    ASSERT_TRUE(mouse) << "no X test extension on the display";
    editor->show();
    QWidget* window = app.view(*editor).widget();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // The activation's scan has drawn the tree.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Tree() && Tree()->topLevelItemCount() == 1 && editor->vclTVUSBInfo.topCount() == 1; }));
    editor->vclBtnManual.click();
    app.processMessages();

    QTreeWidget* tree = Tree();
    gw::forms::TreeNode* node = editor->vclTVUSBInfo.topItem(0)->item(0)->item(1);
    QTreeWidgetItem* row = tree->topLevelItem(0)->child(0)->child(1);
    ASSERT_EQ(row->text(0).left(6), "[1102]");
    tree->scrollToItem(row);
    const QRect rowRect = tree->visualItemRect(row);
    ASSERT_FALSE(rowRect.isEmpty());
    const QPoint from = tree->viewport()->mapToGlobal(QPoint(rowRect.left() + 40, rowRect.center().y()));
    QPushButton* target = Button(2);
    ASSERT_NE(target, nullptr);
    const QPoint to = target->mapToGlobal(target->rect().center());
    DragWatch watch;
    target->installEventFilter(&watch);

    // The gesture runs from a timer: once the drag starts, Qt's drag loop holds the test's call.
    enum class Step { Press, Pressed, Moving, Hovering, Done } step = Step::Press;
    constexpr int kMoves = 8;
    int moves = 0;
    QElapsedTimer hovering;
    QTimer hand;
    QObject::connect(&hand, &QTimer::timeout, [&] {
        switch (step) {
        case Step::Press:
            mouse.MoveTo(from.x(), from.y());
            mouse.Press();
            step = Step::Pressed;
            break;
        case Step::Pressed:   // Qt took the press: the row is the tree's selection
            if (editor->vclTVUSBInfo.selected() == node)
                step = Step::Moving;
            break;
        case Step::Moving: {
            ++moves;
            const QPoint at = from + (to - from) * moves / kMoves;
            mouse.MoveTo(at.x(), at.y());
            if (moves == kMoves) {
                step = Step::Hovering;
                hovering.start();
            }
            break;
        }
        case Step::Hovering:   // over the button until the drag reaches it (a pointer at rest sends nothing)
            if (watch.reached || hovering.elapsed() > 10000) {
                mouse.Release();
                step = Step::Done;
                hand.stop();
            } else {
                mouse.MoveTo(to.x() + (moves++ % 2), to.y());
            }
            break;
        case Step::Done:
            break;
        }
    });
    hand.start(10);
    EXPECT_TRUE(QTest::qWaitFor([&] { return step == Step::Done; }, 20000));
    hand.stop();
    EXPECT_TRUE(watch.reached) << "no drag reached the port button";
    EXPECT_TRUE(QTest::qWaitFor([&] { return editor->PortButton(2)->caption() == "[1102]\n[3]"; }, 5000))
        << editor->PortButton(2)->caption();
    EXPECT_EQ(editor->PortMapping()[2].PortNode, "[1102]");
    EXPECT_EQ(target->text(), "[1102]\n[3]");
}
