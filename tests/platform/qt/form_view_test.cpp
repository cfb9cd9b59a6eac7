// The Qt renderer, offscreen: operator actions reach the model once, model changes reach the widgets,
// the loop drives timers and synchronised calls, and a form renders into a PNG.
#include "platform/qt/LayoutCheck.h"
#include "platform/qt/QtApplication.h"
#include "OffscreenPlatform.h"
#include "../MemoFlood.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>

#include <chrono>
#include <cmath>
#include <functional>
#include <set>
#include <thread>

using namespace gw::forms;
using gw::qt::FormView;
using gw::qt::QtApplication;

namespace {

// A small window with one control of each kind the tests drive.
class TvclFormSample : public Form {
public:
    TvclFormSample() : Form("TvclFormSample", "Sample") {
        setBounds(0, 0, 420, 320);
        vclBtnStart.setBounds(10, 10, 90, 28);
        vclcbxQC.setBounds(110, 10, 120, 24);
        vclVIDEdit.setBounds(10, 50, 100, 24);
        vclCbDiskType.setBounds(120, 50, 120, 24);
        vclCbDiskType.setItems({"Removble", "Fixed"});
        vclSGDevInfo.setBounds(10, 90, 300, 120);
        vclSGDevInfo.setColCount(3);
        vclSGDevInfo.setRowCount(4);
        vclTVUSBInfo.setBounds(10, 220, 200, 90);
        vclPgsBar.setBounds(220, 220, 150, 20);
        vcllblInfo.setBounds(220, 250, 150, 20);
        vclVIDEdit.OnKeyPress = [](Component*, char& k) {
            if (k >= 'a' && k <= 'f') k = static_cast<char>(k - 32);
            else if (!((k >= '0' && k <= '9') || (k >= 'A' && k <= 'F') || k == 8)) k = 0;
        };
    }
    Button vclBtnStart{this, "vclBtnStart", "Start"};
    CheckBox vclcbxQC{this, "vclcbxQC", "QC Enable"};
    Edit vclVIDEdit{this, "vclVIDEdit"};
    ComboBox vclCbDiskType{this, "vclCbDiskType"};
    StringGrid vclSGDevInfo{this, "vclSGDevInfo"};
    TreeView vclTVUSBInfo{this, "vclTVUSBInfo"};
    ProgressBar vclPgsBar{this, "vclPgsBar"};
    Label vcllblInfo{this, "vcllblInfo", "Ready"};
};

template <class W> W* widget(FormView& v, Component& c) { return qobject_cast<W*>(v.widgetFor(c)); }

// The operator types text into a widget, one key event per character.
void typeInto(QWidget* w, const QString& text) {
    for (QChar ch : text) {
        int key = ch.toUpper().unicode();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(w, &release);
    }
}


struct Offscreen : ::testing::Test, OffscreenPlatform {
    QtApplication app;
    TvclFormSample form;
    FormView* view = nullptr;
    Offscreen() {
        form.show();
        view = &app.view(form);
    }
};

} // namespace

TEST_F(Offscreen, WidgetsCarryTheComponentNames) {
    ASSERT_NE(view->widget(), nullptr);
    EXPECT_EQ(view->widget()->objectName(), "TvclFormSample");
    EXPECT_NE(view->widget()->findChild<QPushButton*>("vclBtnStart"), nullptr);
    EXPECT_NE(view->widget()->findChild<QTableWidget*>("vclSGDevInfo"), nullptr);
    EXPECT_EQ(view->widget()->windowTitle(), "Sample");
}

TEST_F(Offscreen, UserActionsReachTheModelOnce) {
    int clicks = 0, checks = 0, changes = 0, combos = 0;
    form.vclBtnStart.OnClick = [&](Component*) { ++clicks; };
    form.vclcbxQC.OnClick = [&](Component*) { ++checks; };
    form.vclVIDEdit.OnChange = [&](Component*) { ++changes; };
    form.vclCbDiskType.OnChange = [&](Component*) { ++combos; };

    widget<QPushButton>(*view, form.vclBtnStart)->click();
    EXPECT_EQ(clicks, 1);
    widget<QCheckBox>(*view, form.vclcbxQC)->click();
    EXPECT_EQ(checks, 1);
    EXPECT_TRUE(form.vclcbxQC.checked());

    auto* vid = widget<QLineEdit>(*view, form.vclVIDEdit);
    typeInto(vid, "ag1");   // a becomes A, g is dropped
    EXPECT_EQ(form.vclVIDEdit.text(), "A1");
    EXPECT_EQ(vid->text(), "A1");
    EXPECT_EQ(changes, 2);

    auto* combo = widget<QComboBox>(*view, form.vclCbDiskType);
    typeInto(combo->lineEdit(), "Fixed");
    EXPECT_EQ(form.vclCbDiskType.text(), "Fixed");
    EXPECT_EQ(combos, 5);
}

TEST_F(Offscreen, ComboTypedTextStaysInStepWithTheModel) {
    auto* combo = widget<QComboBox>(*view, form.vclCbDiskType);
    QLineEdit* line = combo->lineEdit();
    combo->setFocus();
    for (QString key : {"F", "i"}) {   // the start of an item: the box must not complete it on its own
        typeInto(line, key);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(line->text(), "Fi");
    EXPECT_EQ(form.vclCbDiskType.text(), "Fi");
    line->setCursorPosition(1);
    typeInto(line, "X");
    EXPECT_EQ(form.vclCbDiskType.text(), "FXi");
    EXPECT_EQ(line->cursorPosition(), 2);   // typing goes on where the operator is
}

TEST_F(Offscreen, HandlerExceptionEndsAsAnErrorMessage) {
    ScriptedDialogs dialogs;
    app.setDialogs(&dialogs);
    int after = 0;
    form.vclBtnStart.OnClick = [](Component*) { throw std::runtime_error("'' is not a valid integer value"); };
    form.vclcbxQC.OnClick = [&](Component*) { ++after; };
    EXPECT_NO_THROW(widget<QPushButton>(*view, form.vclBtnStart)->click());
    EXPECT_EQ(dialogs.messageTexts(), std::vector<std::string>{"'' is not a valid integer value"});
    EXPECT_EQ(dialogs.shown()[0].type, MsgType::Error);
    widget<QCheckBox>(*view, form.vclcbxQC)->click();   // the window goes on answering
    EXPECT_EQ(after, 1);
    app.setDialogs(nullptr);
}

TEST_F(Offscreen, ModelChangesUpdateTheWidgets) {
    int checks = 0;
    form.vclcbxQC.OnClick = [&](Component*) { ++checks; };
    form.vclcbxQC.setChecked(true);
    EXPECT_TRUE(widget<QCheckBox>(*view, form.vclcbxQC)->isChecked());
    EXPECT_EQ(checks, 1);   // no second run from the widget's echo

    form.vclVIDEdit.setMaxLength(4);
    form.vclVIDEdit.setText("4D8F0");   // longer than the typing limit: shown whole, as the model keeps it
    EXPECT_EQ(widget<QLineEdit>(*view, form.vclVIDEdit)->text(), "4D8F0");
    form.vclVIDEdit.setText("4D8F");
    EXPECT_EQ(widget<QLineEdit>(*view, form.vclVIDEdit)->text(), "4D8F");
    form.vclCbDiskType.setItemIndex(1);
    EXPECT_EQ(widget<QComboBox>(*view, form.vclCbDiskType)->currentText(), "Fixed");
    form.vclBtnStart.setEnabled(false);
    EXPECT_FALSE(widget<QPushButton>(*view, form.vclBtnStart)->isEnabled());
    form.vcllblInfo.setCaption("PASS");
    EXPECT_EQ(widget<QLabel>(*view, form.vcllblInfo)->text(), "PASS");
    form.vclPgsBar.setPosition(40);
    EXPECT_EQ(widget<QProgressBar>(*view, form.vclPgsBar)->value(), 40);

    form.vclSGDevInfo.setCell(2, 1, "E10 Read Flash ID Fail ");
    form.vclSGDevInfo.setRowColor(1, clRed, 1);
    auto* grid = widget<QTableWidget>(*view, form.vclSGDevInfo);
    ASSERT_NE(grid->item(1, 2), nullptr);
    EXPECT_EQ(grid->item(1, 2)->text(), "E10 Read Flash ID Fail ");
    EXPECT_EQ(grid->item(1, 2)->foreground().color(), QColor(255, 0, 0));

    TreeNode* hcd = form.vclTVUSBInfo.addChild(nullptr, "HCD-1");
    form.vclTVUSBInfo.addChild(hcd, "[1-1]-HUB");
    auto* tree = widget<QTreeWidget>(*view, form.vclTVUSBInfo);
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->child(0)->text(0), "[1-1]-HUB");
    hcd->setText("HCD-2");
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "HCD-2");
    form.vclTVUSBInfo.clear();
    EXPECT_EQ(tree->topLevelItemCount(), 0);
    // Dragging turned on and off on a shown tree (the mapping editor's Manual and OK).
    for (bool drag : {true, false}) {
        form.vclTVUSBInfo.setDragEnabled(drag);
        EXPECT_EQ(tree->dragEnabled(), drag);
        EXPECT_EQ(tree->dragDropMode(), drag ? QAbstractItemView::DragOnly : QAbstractItemView::NoDragDrop);
    }

    auto& extra = form.create<Button>("btn0", "1");   // made at run time, as the port buttons are
    extra.setBounds(300, 10, 60, 28);
    ASSERT_NE(view->widget()->findChild<QPushButton*>("btn0"), nullptr);
    form.destroyOwned(extra);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view->widget()->findChild<QPushButton*>("btn0"), nullptr);
}

TEST(OffscreenMenu, MenuItemsActBothWays) {
    OffscreenPlatform platform;
    QtApplication app;
    Form form("TvclMainForm", "Main");
    auto& menu = form.create<MainMenu>("vclMainMenu");
    form.setMenu(&menu);
    auto& layout = menu.create<MenuItem>("vclDutLayout", "DutLayout");
    auto& t1 = layout.create<MenuItem>("vclDutLayoutType1", "(2*4)");
    auto& t2 = layout.create<MenuItem>("vclDutLayoutType2", "(2*8)", "Ctrl+E");
    for (MenuItem* m : layout.items()) { m->setRadioItem(true); m->setAutoCheck(true); }
    t1.setChecked(true);
    int clicks = 0;
    t2.OnClick = [&](Component*) { ++clicks; };
    form.show();
    FormView& view = app.view(form);
    auto* a1 = view.widget()->findChild<QAction*>("vclDutLayoutType1");
    auto* a2 = view.widget()->findChild<QAction*>("vclDutLayoutType2");
    ASSERT_NE(a2, nullptr);
    EXPECT_TRUE(a1->isChecked());
    EXPECT_EQ(a2->shortcut().toString(), "Ctrl+E");
    a2->trigger();
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(t2.checked());
    EXPECT_TRUE(a2->isChecked());
    EXPECT_FALSE(a1->isChecked());
    t2.setEnabled(false);
    EXPECT_FALSE(a2->isEnabled());
}

// A menu whose items are all hidden opens no empty popup: it is a plain entry of the menu bar until
// an item shows again.
TEST(OffscreenMenu, MenuWithEveryItemHiddenOpensNothing) {
    OffscreenPlatform platform;
    QtApplication app;
    Form form("TvclMainForm", "Main");
    auto& menu = form.create<MainMenu>("vclMainMenu");
    form.setMenu(&menu);
    auto& file = menu.create<MenuItem>("vclFile", "File");
    auto& combine = file.create<MenuItem>("vclMenuItemCombinecode", "Combine code");
    combine.setVisible(false);
    form.show();
    FormView& view = app.view(form);
    app.processMessages();
    auto entry = [&] { return view.widget()->findChild<QMenuBar*>()->actions().value(0); };
    ASSERT_NE(entry(), nullptr);
    EXPECT_EQ(entry()->text(), "File");
    EXPECT_TRUE(entry()->isVisible());
    EXPECT_EQ(entry()->menu(), nullptr);
    combine.setVisible(true);
    app.processMessages();
    ASSERT_NE(entry()->menu(), nullptr);
    EXPECT_TRUE(entry()->menu()->actions().value(0)->isVisible());
}

TEST_F(Offscreen, KeysNoControlTookReachTheFormsShortCuts) {
    std::string seen;
    form.OnShortCut = [&](Component*, std::string_view sc, bool& handled) { seen = sc; handled = true; };
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QCoreApplication::sendEvent(view->widget(), &space);
    EXPECT_EQ(seen, "Space");
    QKeyEvent ctrlS(QEvent::KeyPress, Qt::Key_S, Qt::ControlModifier, "");
    QCoreApplication::sendEvent(view->widget(), &ctrlS);
    EXPECT_EQ(seen, "Ctrl+S");
}

TEST_F(Offscreen, TreeNodeDropReachesTheButtonsHandler) {
    form.vclTVUSBInfo.setDragEnabled(true);
    TreeNode* node = form.vclTVUSBInfo.addChild(nullptr, "[1-2]-Is USB exists");
    form.vclTVUSBInfo.userSelect(node);
    std::string dropped;
    form.vclBtnStart.OnDragOver = [](Component*, Component* src, int, int, bool& accept) { accept = src->kind() == Kind::TreeView; };
    form.vclBtnStart.OnDragDrop = [&](Component*, Component* src, int, int) {
        dropped = static_cast<TreeView*>(src)->selected()->text();
    };
    auto* target = widget<QPushButton>(*view, form.vclBtnStart);
    QMimeData mime;
    mime.setData("application/x-gangwright-component", "vclTVUSBInfo");
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    EXPECT_EQ(dropped, "[1-2]-Is USB exists");
}

TEST_F(Offscreen, SavedPngIsNotBlank) {
    form.vclSGDevInfo.setCell(1, 1, "Ready");
    const QString path = QString(GW_BINARY_DIR) + "/form_view_test.png";
    QFile::remove(path);
    ASSERT_TRUE(view->savePng(path));
    QImage image(path);
    ASSERT_FALSE(image.isNull());
    EXPECT_GE(image.width(), 400);
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 4u);
}

TEST_F(Offscreen, LoopRunsTimersAndSynchronisedCalls) {
    auto& timer = form.create<Timer>("vclStartRuningTime", 10u, true);
    int ticks = 0, synced = 0;
    timer.OnTimer = [&](Component*) { ++ticks; };
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i) app.synchronize([&] { ++synced; });
        while (app.synchronize([&] { if (ticks >= 3) app.terminate(); }) && !app.terminated())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    app.run();
    worker.join();
    EXPECT_EQ(synced, 50);
    EXPECT_GE(ticks, 3);
}

TEST_F(Offscreen, DelayMsKeepsTheWindowAnswering) {
    int clicks = 0;
    form.vclBtnStart.OnClick = [&](Component*) { ++clicks; };
    // The click is due at once; the wait is long enough for a loaded machine to deliver it.
    QTimer::singleShot(0, [&] { widget<QPushButton>(*view, form.vclBtnStart)->click(); });
    const auto start = std::chrono::steady_clock::now();
    app.delayMs(500);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(clicks, 1);
}

TEST_F(Offscreen, ModalFormEndsWithTheClickedButtonsResult) {
    Form dlg("TvclFormPassWord", "Password");
    auto& ok = dlg.create<Button>("vclBtnOK", "OK");
    ok.setModalResult(mrOk);
    QTimer::singleShot(0, [&] {
        app.view(dlg).widget()->findChild<QPushButton*>("vclBtnOK")->click();
    });
    EXPECT_EQ(dlg.showModal(), mrOk);
    EXPECT_FALSE(app.view(dlg).widget()->isVisible());
}

// The layout check on a window that reads well, and on one with each kind of fault it looks for.
TEST(OffscreenLayout, CheckFindsClippedTextsAndOverlaps) {
    OffscreenPlatform offscreen;
    QtApplication app;
    TvclFormSample good;
    EXPECT_EQ(gw::qt::LayoutReport(gw::qt::CheckLayout(app.view(good))), "");

    TvclFormSample bad;
    bad.vcllblInfo.setCaption("A caption far too long for the label it is in");   // clipped text
    bad.vclBtnStart.setBounds(10, 10, 110, 28);                                     // over QC Enable
    bad.vclCbDiskType.setListOnly(true);
    bad.vclCbDiskType.setText("Select");                                            // no item: shows nothing
    auto& group = bad.create<GroupBox>("vclgbxQC", "QC Mode");
    group.setBounds(250, 250, 160, 60);
    auto& onTitle = group.create<CheckBox>("vclcbxCheckVID", "VID");
    onTitle.setBounds(8, 2, 60, 20);                                                // on the group's title
    auto& outside = group.create<Edit>("vclEdtQCVID", "1234");
    outside.setBounds(80, 30, 100, 22);                                             // past the group's edge
    auto& below = group.create<Label>("vclQCRWLabel", "30 %");
    below.setBounds(8, 80, 60, 20);                                                 // wholly below: not drawn
    auto& flat = bad.create<Label>("vclLblFlat", "A caption far too long for a label of no height");
    flat.setBounds(250, 40, 60, 0);                                                 // no height: not drawn
    bad.setBounds(0, 0, 420, 350);
    auto& bar = bad.create<StatusBar>("vclStateBar");
    bar.setBounds(0, 320, 420, 22);
    bar.setPanelText(0, "Vendor driver installed: /home/operator/station/Driver/70-gangwright-vendor.rules (udev not told)");
    bar.setPanelText(1, "Gangwright station");                                  // message cut
    const std::vector<std::string> problems = gw::qt::CheckLayout(app.view(bad));
    const std::string report = gw::qt::LayoutReport(problems);
    for (const char* expected : {"vcllblInfo: \"A caption far too long", "vclBtnStart (10,10 110x28) overlaps vclcbxQC",
                                 "vclCbDiskType: shows \"\" where the form holds \"Select\"",
                                 "vclcbxCheckVID: lies on the title of vclgbxQC", "vclEdtQCVID: reaches outside its parent",
                                 "vcllblInfo (220,250 150x20) overlaps vclgbxQC", "vclStateBar: \"Vendor driver installed"})
        EXPECT_NE(report.find(expected), std::string::npos) << expected << report;
    EXPECT_EQ(problems.size(), 7u) << report;
}

// A form larger than the screen's available area: its window fits the area and the form scrolls
// inside it, a sizeable form that lays itself out again takes the window's size instead, and the
// layout check reports a window that no longer fits.
TEST(OffscreenLayout, FormLargerThanTheScreenScrollsInAWindowThatFits) {
    OffscreenPlatform offscreen;
    QtApplication app;
    app.setScreenSize(400, 300);
    const QRect area(0, 0, 400, 300);
    for (bool adapts : {false, true}) {
        SCOPED_TRACE(adapts ? "lays itself out" : "fixed layout");
        TvclFormSample form;
        int resized = 0;
        if (adapts)
            form.OnResize = [&](Component*) { ++resized; };
        else
            form.setSizeable(false);
        form.show();
        app.processMessages();
        FormView& view = app.view(form);
        QWidget* window = view.widget();
        EXPECT_TRUE(area.contains(window->frameGeometry())) << window->frameGeometry().width() << "x" << window->frameGeometry().height();
        if (adapts) {
            // Told the client area it has, as after the operator's resize (its controls are its own
            // to lay out).
            EXPECT_GT(resized, 0);
            EXPECT_EQ(form.width(), window->width());
            EXPECT_LE(form.height(), area.height());
            continue;
        }
        EXPECT_EQ(gw::qt::LayoutReport(gw::qt::CheckLayout(view)), "");
        EXPECT_EQ(form.width(), 420);
        EXPECT_EQ(form.height(), 320);
        // The label at the far corner scrolls into view.
        QWidget* corner = view.widgetFor(form.vcllblInfo);
        view.scrollArea()->ensureWidgetVisible(corner, 0, 0);
        const QRect inWindow(corner->mapTo(window, QPoint()), corner->size());
        EXPECT_TRUE(window->rect().contains(inWindow));
        // A smaller screen, and a window not fitted again: the check says so.
        app.setScreenSize(300, 200);
        const std::string report = gw::qt::LayoutReport(gw::qt::CheckLayout(view));
        EXPECT_NE(report.find("TvclFormSample: the window"), std::string::npos) << report;
        EXPECT_NE(report.find("is larger than the screen's available area (0,0 300x200)"), std::string::npos) << report;
        app.setScreenSize(400, 300);
        form.hide();
    }
    app.setScreenSize(0, 0);
}

TEST_F(Offscreen, ScreenSizeIsThePrimaryScreens) {
    const QSize size = QGuiApplication::primaryScreen()->size();
    EXPECT_EQ(app.screenWidth(), size.width());
    EXPECT_EQ(app.screenHeight(), size.height());
    app.setScreenSize(1024, 768);
    EXPECT_EQ(app.screenWidth(), 1024);
    app.setScreenSize(0, 0);
}

// Changing a shown window's title-bar buttons or border makes Qt re-create its native window, which
// hides it (on an X server too): it stays shown, where it was, in its state and modality.
TEST_F(Offscreen, X11ShownWindowStaysShownWhenItsTitleBarChanges) {
    QWidget* window = view->widget();
    form.setBounds(120, 90, form.width(), form.height());
    app.processMessages();
    const struct {
        const char* what;
        std::function<void()> change;
    } changes[] = {
        {"border icons off", [&] { form.setBorderIcons(false); }},
        {"border icons on", [&] { form.setBorderIcons(true); }},
        {"no minimise and maximise", [&] { form.setMinMaxButtons(false); }},
        {"single border", [&] { form.setSizeable(false); }},
    };
    for (Qt::WindowModality modality : {Qt::NonModal, Qt::ApplicationModal}) {
        window->hide();
        window->setWindowModality(modality);
        window->show();
        app.processMessages();
        ASSERT_TRUE(window->isVisible());
        const QRect geometry = window->geometry();
        for (const auto& c : changes) {
            c.change();
            app.processMessages();
            EXPECT_TRUE(window->isVisible()) << c.what;
            EXPECT_EQ(window->geometry(), geometry) << c.what;
            EXPECT_EQ(window->windowModality(), modality) << c.what;
            EXPECT_EQ(window->windowState(), Qt::WindowNoState) << c.what;
        }
        form.setBorderIcons(true);
        form.setMinMaxButtons(true);
        form.setSizeable(true);
    }
}

// A top-level form opens at the left and top its code gives, moved inside the screen where it would
// stick out of it.
TEST(X11FormPosition, WindowOpensAtItsLeftAndTopInsideTheScreen) {
    OffscreenPlatform platform;
    QtApplication app;
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const struct {
        int left, top;
        bool inside;
    } cases[] = {{250, 200, true}, {screen.right() + 400, screen.bottom() + 300, false}, {-300, -80, false}};
    for (const auto& c : cases) {
        TvclFormSample form;
        form.setBounds(c.left, c.top, form.width(), form.height());
        form.show();
        app.processMessages();
        const QRect frame = app.view(form).widget()->frameGeometry();
        if (c.inside) {
            EXPECT_EQ(frame.topLeft(), QPoint(c.left, c.top));
        } else {
            EXPECT_TRUE(screen.contains(frame)) << c.left << "," << c.top << " ends at " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height() << " screen " << screen.width() << "x" << screen.height();
        }
        form.hide();
    }
}

TEST_F(Offscreen, KeyPreviewTakesAKeyBeforeTheFocusedButton) {
    int previewed = 0, clicks = 0;
    form.setKeyPreview(true);
    form.OnKeyDown = [&](Component*, std::string_view key, bool& handled) {
        handled = key == "Space";
        previewed += handled;
    };
    Button& start = *form.find<Button>("vclBtnStart");
    start.OnClick = [&](Component*) { ++clicks; };
    QTest::keyClick(view->widget()->findChild<QPushButton*>("vclBtnStart"), Qt::Key_Space);
    EXPECT_EQ(previewed, 1);
    EXPECT_EQ(clicks, 0);
    form.setKeyPreview(false);
    QTest::keyClick(view->widget()->findChild<QPushButton*>("vclBtnStart"), Qt::Key_Space);
    EXPECT_EQ(clicks, 1);
}

// A narrow log whose lines wrap to two rows: once it is full, each new line shows whole at the foot of
// the view after it arrives (the rows a wrapped line takes are known only once it is laid out), and a
// view the operator scrolled up stays where he put it.
TEST_F(Offscreen, AWrappedLogShowsEachNewLineWhole) {
    const std::string line = "S Recv IP:127.0.0.2 Port:40100 @LANTEST+";
    auto& memo = form.create<Memo>("vclMemoLog");
    memo.setScrollBars(true);
    memo.setWordWrap(true);
    memo.setBounds(220, 150, 150, 120);
    auto* edit = widget<QPlainTextEdit>(*view, memo);
    ASSERT_NE(edit, nullptr);
    // A width at which a line takes two rows until the log is full and its scroll bar shows, three
    // after: the rows of the lines shown change once more after the view went to the end.
    const auto rows = [&](int textWidth) {
        return edit->fontMetrics().boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, QString::fromStdString(line)).height() /
               edit->fontMetrics().lineSpacing();
    };
    const int chrome = 2 * edit->frameWidth() + 2 * static_cast<int>(std::ceil(edit->document()->documentMargin())) + 2;
    const int barWidth = edit->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, edit);
    int width = 60;
    while (width < 400 && !(rows(width - chrome) == 2 && rows(width - chrome - barWidth) == 3))
        ++width;
    ASSERT_LT(width, 400);
    memo.setBounds(220, 150, width + 2, 120);
    const auto settle = [&] {
        for (int i = 0; i < 400 && edit->toPlainText().toStdString() != memo.text(); ++i) app.delayMs(5);
        app.processMessages();
    };
    // The newest line's first and last rows inside the view.
    const auto newestShownWhole = [&] {
        const QTextBlock last = edit->document()->lastBlock();
        QTextCursor first(last), end(last);
        end.movePosition(QTextCursor::EndOfBlock);
        return edit->cursorRect(first).top() >= 0 && edit->cursorRect(end).bottom() < edit->viewport()->height();
    };
    for (int n = 0; n < 14; ++n) {
        memo.addLine(line);
        settle();
        ASSERT_GT(edit->document()->lastBlock().layout()->lineCount(), 1) << "the line does not wrap";
        EXPECT_TRUE(newestShownWhole()) << "after line " << n + 1;
    }
    QScrollBar* bar = edit->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 2);
    bar->setValue(1);
    memo.addLine("one more line, long enough to wrap in the narrow log");
    settle();
    EXPECT_EQ(bar->value(), 1);
    EXPECT_FALSE(newestShownWhole());
    bar->setValue(bar->maximum());
    memo.addLine("the last line, long enough to wrap in the narrow log");
    settle();
    EXPECT_TRUE(newestShownWhole());
}

// A log memo's widget takes the appended lines a turn of the loop later, together: 100,000 lines cost
// well under a second of the GUI thread, the widget keeps the newest lines as the model does, and the
// view follows new lines only while it shows the end.
TEST_F(Offscreen, MemoWidgetAppendsEachLineAndKeepsItsScrollPosition) {
    auto& memo = form.create<Memo>("vclMemoLog");
    memo.setBounds(220, 276, 190, 40);
    memo.setMaxLines(kFloodMemoLines);
    auto* edit = widget<QPlainTextEdit>(*view, memo);
    ASSERT_NE(edit, nullptr);
    // Runs the loop until the widget has taken the memo's lines (it takes them at most every 40 ms).
    const auto settle = [&] {
        for (int i = 0; i < 400 && edit->toPlainText().toStdString() != memo.text(); ++i) app.delayMs(5);
    };
    const double start = ThreadSeconds();
    const int added = FloodMemo(memo, 100000);
    settle();
    const double spent = ThreadSeconds() - start;
    ASSERT_EQ(added, 100000) << "in " << spent << " s";
    EXPECT_LT(spent, kFloodSeconds);
    EXPECT_EQ(edit->document()->blockCount(), static_cast<int>(kFloodMemoLines));
    EXPECT_EQ(edit->toPlainText().toStdString(), memo.text());

    QScrollBar* bar = edit->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());   // at the end: the view follows
    bar->setValue(10);
    memo.addLine("one more");
    settle();
    EXPECT_EQ(bar->value(), 10);   // the operator reads older lines: the view stays
    bar->setValue(bar->maximum());
    memo.addLine("the last");
    settle();
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(edit->toPlainText().toStdString(), memo.text());

    // Whole texts and appends after them keep the widget and the model alike.
    memo.setText("a\nb");
    memo.addLine("c");
    settle();
    EXPECT_EQ(edit->toPlainText().toStdString(), "a\nb\nc");
    memo.addLine("d");
    memo.setText("x");   // a whole text replaces lines the widget has not taken yet
    app.delayMs(100);
    EXPECT_EQ(edit->toPlainText().toStdString(), "x");
    memo.clear();
    memo.addLine("first");
    memo.addLine("");
    memo.addLine("third");
    settle();
    EXPECT_EQ(edit->toPlainText().toStdString(), memo.text());
    EXPECT_EQ(memo.text(), "first\n\nthird");
}
