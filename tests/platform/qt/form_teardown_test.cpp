// Tearing windows down: a tabbed form destroyed inside the running loop (by its own button) or left for
// the application's exit to clean up never lets a widget that is deleted late reach a view or a
// component that is gone. Run under AddressSanitizer, a fault here is a heap-use-after-free.
#include "platform/forms/Dialogs.h"
#include "platform/qt/QtApplication.h"
#include "OffscreenPlatform.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <memory>

using namespace gw::forms;
using gw::qt::FormView;
using gw::qt::QtApplication;

namespace {

// A window with pages, the last one active, and a button on a page.
class TvclFormTabs : public Form {
public:
    explicit TvclFormTabs(int* pageChanges) : Form("TvclFormTabs", "Tabs") {
        setBounds(0, 0, 400, 300);
        vclPageControl.setBounds(0, 0, 400, 300);
        vclPageControl.setActivePage(&vclTabSheet3);
        vclPageControl.OnChange = [pageChanges](Component*) { ++*pageChanges; };
        vclBtnClose.setBounds(10, 10, 90, 28);
    }
    PageControl vclPageControl{this, "vclPageControl"};
    TabSheet vclTabSheet1{&vclPageControl, "vclTabSheet1", "Flash"};
    TabSheet vclTabSheet2{&vclPageControl, "vclTabSheet2", "Format"};
    TabSheet vclTabSheet3{&vclPageControl, "vclTabSheet3", "Test"};
    Button vclBtnClose{&vclTabSheet3, "vclBtnClose", "Close"};
    PageControl vclInnerPages{&vclTabSheet2, "vclInnerPages"};
    TabSheet vclInner1{&vclInnerPages, "vclInner1", "A"};
    TabSheet vclInner2{&vclInnerPages, "vclInner2", "B"};
};

} // namespace

TEST(FormTeardown, FormDestroyedByItsOwnButtonInsideTheRunningLoop) {
    OffscreenPlatform platform;
    QtApplication app;
    int pageChanges = 0;
    auto form = std::make_unique<TvclFormTabs>(&pageChanges);
    form->show();
    QPointer<QWidget> window = app.view(*form).widget();
    ASSERT_NE(window, nullptr);
    QPointer<QTabWidget> tabs = window->findChild<QTabWidget*>("vclPageControl");
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->currentIndex(), 2);

    // The button's handler has the form destroyed by the loop right after it (as a window releases
    // itself); the next window shown drops the view of the gone form before the deferred deletes run.
    ScriptedDialogs dialogs;   // a handler's exception would end as a message box: none may come
    app.setDialogs(&dialogs);
    Form next("TvclFormNext", "Next");
    form->vclBtnClose.OnClick = [&](Component*) {
        app.post([&] {
            form.reset();
            next.show();
            QTimer::singleShot(20, [&] { app.terminate(); });
        });
    };
    QTimer::singleShot(0, [&] { window->findChild<QPushButton*>("vclBtnClose")->click(); });
    app.run();
    app.setDialogs(nullptr);

    EXPECT_TRUE(dialogs.shown().empty());
    EXPECT_EQ(form, nullptr);
    EXPECT_TRUE(window.isNull());   // deleted by the loop, not leaked
    EXPECT_TRUE(tabs.isNull());
    EXPECT_EQ(pageChanges, 0);
}

TEST(FormTeardown, FormsDestroyedBeforeTheApplicationExits) {
    OffscreenPlatform platform;
    int pageChanges = 0;
    QPointer<QWidget> shown, embedded;
    {
        QtApplication app;
        auto form = std::make_unique<TvclFormTabs>(&pageChanges);
        form->show();
        shown = app.view(*form).widget();
        auto other = std::make_unique<TvclFormTabs>(&pageChanges);   // viewed, never shown
        embedded = app.view(*other).widget();
        other->vclPageControl.setActivePage(&other->vclTabSheet1);
        pageChanges = 0;
        form.reset();    // widgets deleted late: the application's exit runs the deletes
        other.reset();
        ASSERT_FALSE(shown.isNull());
    }
    EXPECT_TRUE(shown.isNull());
    EXPECT_TRUE(embedded.isNull());
    EXPECT_EQ(pageChanges, 0);
}

TEST(FormTeardown, ApplicationExitsWhileTheFormStillLives) {
    OffscreenPlatform platform;
    int pageChanges = 0;
    TvclFormTabs form(&pageChanges);
    {
        QtApplication app;
        form.show();
        ASSERT_NE(app.view(form).widget(), nullptr);
    }
    form.vclPageControl.setActivePage(&form.vclTabSheet1);   // the model no longer reaches a view
    form.vclBtnClose.setCaption("Done");
    EXPECT_EQ(form.vclPageControl.activePage(), &form.vclTabSheet1);
}
