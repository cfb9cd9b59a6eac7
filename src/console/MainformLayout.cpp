// The main window's layout: screen scaling, the window's resize and the arrangements of the port panels.
#include "Mainform.h"

#include "FormUFDDut.h"

#include <algorithm>
#include <array>
#include <vector>

namespace gwf = gw::forms;

namespace {

bool IsScaledKind(gwf::Kind kind)
{
    switch (kind) {
    case gwf::Kind::Label:
    case gwf::Kind::Button:
    case gwf::Kind::Panel:
    case gwf::Kind::StatusBar:
    case gwf::Kind::GroupBox:
    case gwf::Kind::ProgressBar:
    case gwf::Kind::ComboBox:
    case gwf::Kind::StringGrid:
    case gwf::Kind::CheckBox:
    case gwf::Kind::RadioGroup:
    case gwf::Kind::Edit:
        return true;
    default:
        return false;
    }
}

void ScaleTree(gwf::Component& parent, double factor, const gwf::Component& keep)
{
    for (gwf::Component* c : parent.children()) {
        if (c->kind() == gwf::Kind::Form)
            continue;   // an embedded window's components are its own
        if (c != &keep && IsScaledKind(c->kind()) && c->hasBounds())
            c->setBounds(static_cast<int>(c->left() * factor), static_cast<int>(c->top() * factor),
                         static_cast<int>(c->width() * factor), static_cast<int>(c->height() * factor));
        ScaleTree(*c, factor, keep);
    }
}

} // namespace

double TvclMainForm::ApplyScreenScaling()
{
    const int screenWidth = app_->screenWidth();
    const int screenHeight = app_->screenHeight();
    const bool large = screenWidth >= 1024 && screenHeight >= 768;
    const int panelWidth = large ? 920 : 720;
    const double factor = large ? 1.12 : 0.875;
    vclSGDevInfo.setFontSize(large ? 10 : 9);
    vclPanelBG.setBounds(vclPanelBG.left(), vclPanelBG.top(), panelWidth, screenHeight - 20);
    setBounds(static_cast<int>((screenWidth - panelWidth) * 0.5),
              static_cast<int>((screenHeight - vclPanelBG.height()) * 0.5), width(), height());
    ScaleControls(factor, *this);
    return factor;
}

void TvclMainForm::ScaleControls(double factor, gwf::Component& window)
{
    ScaleTree(window, factor, vclPanelBG);
}

void TvclMainForm::FormResize(gwf::Component*)
{
    setBounds(left(), 10, width(), app_->screenHeight() - 30);
    const int w = width();
    const int h = height();
    vclSGDevInfo.setHeight(0);
    vclPanelBG.setBounds(5, 5, w - 20, h - 50);
    const int bgWidth = vclPanelBG.width();
    const int bgHeight = vclPanelBG.height();
    const int contentWidth = bgWidth - vclRightPanel.width() - 15;
    vclTopPanel.setBounds(5, vclTopPanel.top(), contentWidth, 170);
    vclStateBar.setBounds(0, bgHeight - vclStateBar.height(), bgWidth, vclStateBar.height());
    vclSGDevInfo.setBounds(5, vclTopPanel.height() + 5, contentWidth, vclSGDevInfo.height());
    vclDevicePanel.setBounds(5, vclSGDevInfo.top() + vclSGDevInfo.height() + 5, contentWidth,
                             bgHeight - vclTopPanel.height() - vclSGDevInfo.height() - vclStateBar.height() - 20);
    vclRightPanel.setBounds(bgWidth - vclRightPanel.width() - 5, vclRightPanel.top(), vclRightPanel.width(),
                            bgHeight - vclStateBar.height() - 10);
    vclGbSettingInfo.setBounds(vclGbMPInfo.width() + 10, vclGbSettingInfo.top(),
                               vclTopPanel.width() - vclGbMPInfo.width() - 15, vclGbSettingInfo.height());
    // The summary's two columns share the group's width, the second (the longer texts) taking more
    // (a window narrower than the screen, inside the window system's frame, still shows them whole).
    const std::array<gwf::Label*, 8> summary = {&vclLblModeSettingInfo,   &vclLblFlashSettingInfo,
                                                &vclLblDiskSizeSettingInfo, &vclLblEraseModeSettingInfo,
                                                &vclLblFormatSettingInfo, &vclLblRWSettingInfo,
                                                &vclLblVIDPIDSettingInfo, &vclLblVenProdSettingInfo};
    const int columnsWidth = vclGbSettingInfo.width() - 3 * summary[0]->left();
    const int firstWidth = columnsWidth * 9 / 20;
    for (std::size_t i = 0; i < summary.size(); ++i) {
        gwf::Label& label = *summary[i];
        if (i < 4)
            label.setBounds(summary[0]->left(), label.top(), firstWidth, label.height());
        else
            label.setBounds(2 * summary[0]->left() + firstWidth, label.top(), columnsWidth - firstWidth, label.height());
    }
    LayoutRightPanel();
    LayoutDutPanels();
}

void TvclMainForm::LayoutRightPanel()
{
    // From the foot of the column up: one row each, a row whose controls are all hidden taking no room.
    // Without the Delay edit (no serial link) the countdown shows beside the run clock.
    const bool delayRow = vcledtDelayTime.visible() || vcllblDelayTime.visible();
    std::vector<std::vector<gwf::Component*>> rows = {
        {&vclStartRuningLab},
        {&vcllblDelayTime, &vcledtDelayTime},
        {&vclcbxHoldMsg},
        {&vclChkSpaceStar},
        {&cbResetPort},
        {&vclcbxVirtualDut, &vclCKUSEview},
        {&vcllblPortCnt1, &vcllblPortCnt2, &vclEdtScanCnt, &vcllblShowMode}};
    rows[delayRow ? 1 : 0].push_back(&vcllblDelaySec);
    int bottom = vclRightPanel.height() - 4;
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        int height = 0;
        for (gwf::Component* c : *row)
            if (c->visible())
                height = std::max(height, c->height());
        if (height == 0)
            continue;
        bottom -= height;
        for (gwf::Component* c : *row)
            c->setBounds(c->left(), bottom + (height - c->height()) / 2, c->width(), c->height());
    }
    // The "Driver" label right under the buttons, where it takes none of the link log's rows.
    vclDriverStatus.setBounds(vclDriverStatus.left(), vclBtnSetup.top() + vclBtnSetup.height() + 2, vclDriverStatus.width(),
                              vclDriverStatus.height());
    // The link panels take the column from below the buttons down to the run clock.
    const int clockTop = vclStartRuningLab.top();
    if (vclFormSerialPort) {
        const int top = LinkPanelTop(200);
        vclFormSerialPort->Place(0, top, vclRightPanel.width(), std::max(100, clockTop - top - 5));
    }
    if (vclFormTCPIP) {
        const int top = LinkPanelTop(197);
        vclFormTCPIP->Place(0, top, vclRightPanel.width(), std::max(100, clockTop - top - 5));
    }
}

void TvclMainForm::LayoutDutPanels()
{
    const int W = vclDevicePanel.width();
    const int H = vclDevicePanel.height();
    vcllblPortHint.setBounds(20, 20, std::max(0, W - 40), std::max(0, H - 40));
    for (int i = 0; i < 16; ++i) {
        TvclFormUFDDut* panel = DutPanel[static_cast<std::size_t>(i)];
        if (!panel)
            continue;
        int left = 0, top = 0, w = 0, h = 0;
        switch (DutLayout) {
        case 0:   // (2*4): ports 1 to 8 in two columns
            // Four rows of h + 5 from top 5 need H - 20 (a height of (H - 5) / 4 would put the last
            // row's foot past the device panel).
            w = (W - 50) / 2;
            h = (H - 20) / 4;
            if (i < 4) {
                left = 10;
                top = (h + 5) * i + 5;
            } else if (i < 8) {
                left = w + 20;
                top = (h + 5) * (i - 4) + 5;
            } else {
                w = h = 0;
            }
            break;
        case 1:   // (2*8): all 16 in two columns
            w = (W - 50) / 2;
            h = H / 8;
            left = i < 8 ? 10 : w + 20;
            top = h * (i % 8) + 1;
            break;
        case 2:   // (1*8): ports 1 to 8 in one row
            w = (W - 50) / 8;
            h = H - 5;
            if (i < 8) {
                top = 5;
                left = (w + 5) * i + 10;
            } else {
                w = h = 0;
            }
            break;
        default:   // two rows of eight
            w = (W - 50) / 8;
            h = (H - 5) / 2;
            top = (h + 5) * (i / 8) + 5;
            left = (w + 5) * (i % 8) + 10;
            break;
        }
        panel->setBounds(left, top, w, h);
        panel->FormResize(panel);
    }
}

void TvclMainForm::ShowReadyCaptionsAgain()
{
    // A Ready caption is one line, or stacked lines in the one-row layout (SetPortDisplay).
    for (int port = 0; port < 16; ++port)
        if (vclSGDevInfo.cell(kStatusCol, port + 1) == "Ready")
            SetPortDisplay(port, Ready);
}

int TvclMainForm::LinkPanelTop(int top) const
{
    top = std::max(top, vclBtnSetup.top() + vclBtnSetup.height() + 4);
    if (vclDriverStatus.visible())
        top = std::max(top, vclDriverStatus.top() + vclDriverStatus.height() + 2);
    return top;
}

void TvclMainForm::vclDutLayoutType1Click(gwf::Component*)
{
    vclDutLayoutType1.setChecked(true);
    DutLayout = 0;
    FormResize(this);
    ShowReadyCaptionsAgain();
}

void TvclMainForm::vclDutLayoutType2Click(gwf::Component*)
{
    vclDutLayoutType2.setChecked(true);
    DutLayout = 1;
    FormResize(this);
    ShowReadyCaptionsAgain();
}

void TvclMainForm::vclDutLayoutType3Click(gwf::Component*)
{
    vclDutLayoutType3.setChecked(true);
    DutLayout = 2;
    FormResize(this);
    ShowReadyCaptionsAgain();
}
