#include "SettingsFixture.h"

#include "platform/forms/Dialogs.h"
#include "platform/os/StationFolder.h"
#include "platform/qt/FormView.h"
#include "platform/qt/LayoutCheck.h"
#include "platform/qt/QtApplication.h"
#include "platform/sim/SampleCodeBank.h"

#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

fs::path ScreenshotFolder()
{
    const fs::path dir = fs::path(GW_BINARY_DIR) / "screenshots";
    fs::create_directories(dir);
    return dir;
}

// Saves the window as "<name>.png" in the screenshot folder and checks that it reads well.
void SaveAndCheck(gw::qt::FormView& view, const std::string& name)
{
    const fs::path png = ScreenshotFolder() / (name + ".png");
    fs::remove(png);
    ASSERT_TRUE(view.savePng(QString::fromStdString(png.string()))) << png;
    const QImage image(QString::fromStdString(png.string()));
    ASSERT_FALSE(image.isNull()) << png;
    const auto problems = gw::qt::CheckLayout(view);
    EXPECT_TRUE(problems.empty()) << png.filename() << gw::qt::LayoutReport(problems);
}

// Shows every page of the window in turn (hidden tabs too), saves each as "Parameter_<tag><page>.png"
// and checks that it reads well.
void RenderEveryPage(gw::qt::QtApplication& app, TvclFormParameter& form, const std::string& tag)
{
    gw::qt::FormView& view = app.view(form);
    // Visit every page once so that only the active page's widget shows (a tab made visible again
    // can leave its page widget shown over the active one).
    for (gwf::TabSheet* page : form.vclPageCTLParameter.pages())
        form.vclPageCTLParameter.setActivePage(page);
    for (gwf::TabSheet* page : form.vclPageCTLParameter.pages()) {
        const bool wasVisible = page->tabVisible();
        page->setTabVisible(true);
        form.vclPageCTLParameter.setActivePage(page);
        app.processMessages();
        SaveAndCheck(view, "Parameter_" + tag + page->name());
        const QImage image(QString::fromStdString((ScreenshotFolder() / ("Parameter_" + tag + page->name() + ".png")).string()));
        EXPECT_GE(image.width(), 800) << page->name();
        EXPECT_GE(image.height(), 600) << page->name();
        page->setTabVisible(wasVisible);
    }
    form.vclPageCTLParameter.setActivePage(&form.vclTabSHMP);
    app.processMessages();
}

// A station folder of its own with the simulated code bank in "Configuration Files/Cfile", and a
// fixed date for dated serial numbers.
class RenderStation : public TempStation {
public:
    RenderStation()
    {
        gw::sim::SampleCodeBank().WriteFile((CodeFileFolder() / gw::sim::kSampleBankFileName).string());
        SetSNClock([] { return SNDateTime{2026, 11, 5, 13, 7, 9}; });
    }
    ~RenderStation() { SetSNClock({}); }
};

} // namespace

// Renders every page of the window offscreen into the build folder (screenshots/), in MP and in QC
// mode, and checks each for clipped texts and controls drawn over each other.
TEST(FormParameterRender, EveryPageRendersOffscreen)
{
    gw::qt::QtApplication app;
    // Creation reads the station's settings files and may report them missing: answered here, not
    // by a modal box nobody closes.
    gwf::ScriptedDialogs dialogs;
    app.setDialogs(&dialogs);
    TvclFormParameter form;
    gw::qt::FormView& view = app.view(form);

    ASSERT_NE(view.widget(), nullptr);
    for (const char* name : {"vclcbxMP", "vclgbxQC", "vclCbErase", "vclTabSHRD", "vclcbxAddrSysBlk4"})
        EXPECT_NE(view.widget()->findChild<QWidget*>(name), nullptr) << name;

    // The fresh window as it first shows, then every page.
    SaveAndCheck(view, "Parameter_Fresh");
    RenderEveryPage(app, form, "");

    // QC mode shows the QC group beside the shrunken MP group.
    form.vclcbxQC.setChecked(true);
    app.processMessages();
    SaveAndCheck(view, "Parameter_vclTabSHMP_QCMode");
    RenderEveryPage(app, form, "QCMode_");
    app.setDialogs(nullptr);
}

// A recipe with a code bank, a chosen part, dated serial numbers of 24 characters and partitions, in
// MP and in QC mode; and a recipe that starts in QC mode.
TEST(FormParameterRender, LoadedRecipeReadsWell)
{
    RenderStation station;
    const std::string recipe =
        std::string("VID=1234\nPID=5678\nBCD=0100\n"
                    "VendorName=Quorin Electronics\nProductName=USB Flash Disk 3.0\n"
                    "InqVendorName=Quorin\nInqProductName=USB Flash Disk\nSNType=1\nUserDefineSNLen=1\n"
                    "BeginSN=000000000000000000000001\nEndSN=0000000000000000FFFFFFFF\n"
                    "[StandardSetting]\nCodePath=") +
        gw::sim::kSampleBankFileName +
        "\nFlashID=SIM-T8K-4CE\nEraseMode=2\nFormatEnable=1\nRWEnable=1\nLEDEnable=1\n"
        "[QCSetting]\nChkVID=1\nQCVID=1234\nChkVendorStr=1\nQCVendorStr=Quorin Electronics\n";
    gw::qt::QtApplication app;
    gwf::ScriptedDialogs dialogs;
    app.setDialogs(&dialogs);
    for (const char* mode : {"MPEnable=1", "MPEnable=0"}) {
        std::ofstream(station.root / "Default.ini") << "[Tag]\nINITag=QuorinINI\n[ManufactureSetting]\n" << mode << "\n"
                                                    << recipe << "QCEnable=" << (std::string(mode) == "MPEnable=1" ? 0 : 1) << "\n";
        TvclFormParameter form;
        EXPECT_TRUE(dialogs.messageTexts().empty()) << dialogs.messageTexts().front();
        EXPECT_EQ(form.vclCbFlashList.text(), "SIM-T8K-4CE");
        EXPECT_EQ(form.vclCbSNSetting.text(), "Date + Sequence SN");
        EXPECT_EQ(form.vclSerialMaskEdit.text().size(), 24u);
        const bool mp = std::string(mode) == "MPEnable=1";
        EXPECT_EQ(form.vclcbxQC.checked(), !mp);
        gw::qt::FormView& view = app.view(form);
        if (mp) {
            SaveAndCheck(view, "Parameter_Loaded");
            form.vclcbxPartition.setChecked(true);
            RenderEveryPage(app, form, "Loaded_");
            form.vclcbxQC.setChecked(true);
            RenderEveryPage(app, form, "Loaded_QCMode_");
        } else {
            // The window as it first shows a recipe in QC mode.
            SaveAndCheck(view, "Parameter_LoadedInQCMode");
        }
    }
    app.setDialogs(nullptr);
}

// The image builder in both of its layouts: "Dir Select" (a build) and "Load IMG File" (progress of
// the unpack jobs).
TEST(FormParameterRender, ImageBuilderReadsWell)
{
    gw::qt::QtApplication app;
    gwf::ScriptedDialogs dialogs;
    app.setDialogs(&dialogs);
    {
        TvclFormDir dir(nullptr);
        gw::qt::FormView& view = app.view(dir);
        dir.ShowDirSelect(0);
        dir.Et_SourceDir.setText("/home/station/Preload/Partition 1");
        dir.Et_TargetDir.setText("/home/station/Images/P1.iso");
        app.processMessages();
        SaveAndCheck(view, "ImageBuilder_DirSelect");
        dir.ShowDirSelect(1);
        app.processMessages();
        SaveAndCheck(view, "ImageBuilder_LoadIMG");
    }
    app.setDialogs(nullptr);
}
