#include "Formparameter.h"

#include "platform/forms/Dialogs.h"
#include "platform/qt/FormView.h"
#include "platform/qt/QtApplication.h"

#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

// Renders every page of the window offscreen into the build folder (screenshots/).
TEST(FormParameterRender, EveryPageRendersOffscreen)
{
    gw::qt::QtApplication app;
    // Creation reads the station's settings files and may report them missing: answered here, not
    // by a modal box nobody closes.
    gwf::ScriptedDialogs dialogs;
    app.setDialogs(&dialogs);
    TvclFormParameter form;
    gw::qt::FormView& view = app.view(form);
    const fs::path dir = fs::path(GW_BINARY_DIR) / "screenshots";
    fs::create_directories(dir);

    ASSERT_NE(view.widget(), nullptr);
    for (const char* name : {"vclcbxMP", "vclgbxQC", "vclCbErase", "vclTabSHRD", "vclcbxAddrSysBlk4"})
        EXPECT_NE(view.widget()->findChild<QWidget*>(name), nullptr) << name;

    // Visit every page once so that only the active page's widget shows (a tab made visible again
    // can leave its page widget shown over the active one).
    for (gwf::TabSheet* page : form.vclPageCTLParameter.pages())
        form.vclPageCTLParameter.setActivePage(page);

    for (gwf::TabSheet* page : form.vclPageCTLParameter.pages()) {
        const bool wasVisible = page->tabVisible();
        page->setTabVisible(true);
        form.vclPageCTLParameter.setActivePage(page);
        app.processMessages();
        const fs::path png = dir / ("Parameter_" + page->name() + ".png");
        fs::remove(png);
        ASSERT_TRUE(view.savePng(QString::fromStdString(png.string()))) << png;
        const QImage image(QString::fromStdString(png.string()));
        ASSERT_FALSE(image.isNull()) << png;
        EXPECT_GE(image.width(), 800) << png;
        EXPECT_GE(image.height(), 600) << png;
        page->setTabVisible(wasVisible);
    }

    // QC mode shows the QC group beside the shrunken MP group.
    form.vclPageCTLParameter.setActivePage(&form.vclTabSHMP);
    form.vclcbxQC.setChecked(true);
    app.processMessages();
    EXPECT_TRUE(view.savePng(QString::fromStdString((dir / "Parameter_vclTabSHMP_QCMode.png").string())));
    app.setDialogs(nullptr);
}
