#include "FormUFDDut.h"

#include "FormMPLogs.h"
#include "Mainform.h"

#include <algorithm>

namespace gwf = gw::forms;

namespace {

constexpr int kProgressBarHeight = 12;

} // namespace

TvclFormUFDDut::TvclFormUFDDut(gwf::Component* parent, std::string name, TvclFormMPLogs* logs,
                               gwf::StringGrid* grid)
    : gwf::Form(parent, std::move(name)), pSGDevInfo(grid), pFormMPLogs(logs)
{
    vclgbxUFDDut.setFontBold(true);
    vclgbxUFDDut.setFontSize(9);
    vclbtnUFDDut.setVisible(false);
    vclbtnUFDDut.setFlat(true);
    vclpnlUFDDut.setAlignment(gwf::Label::Align::Center);
    vclpnlUFDDut.setWordWrap(true);
    vclpnlUFDDut.setVerticalCenter(true);
    vclPgsBarUFDDut.setRange(0, 100);
    OnResize = [this](gwf::Component* s) { FormResize(s); };
    vclbtnUFDDut.OnClick = [this](gwf::Component* s) { vclbtnUFDDutClick(s); };
    vclpnlUFDDut.OnDblClick = [this](gwf::Component* s) { vclpnlUFDDutDblClick(s); };
}

void TvclFormUFDDut::FormResize(gwf::Component*)
{
    vclgbxUFDDut.setBounds(0, 0, width() - 10, height() - 10);
    const int w = vclgbxUFDDut.width() - 12;
    const int h = vclgbxUFDDut.height() - 15;
    // The progress bar stays visible under the label, inside the panel.
    const int labelHeight = std::max(0, h - kProgressBarHeight - 2);
    vclbtnUFDDut.setBounds(4, 12, w, labelHeight);
    vclpnlUFDDut.setBounds(4, 12, w, labelHeight);
    vclPgsBarUFDDut.setBounds(4, 12 + labelHeight + 1, w, std::min(kProgressBarHeight, std::max(0, h - 1)));
}

// Run control starts the port through this hidden button.
void TvclFormUFDDut::vclbtnUFDDutClick(gwf::Component*) {}

// The USB Disk Info viewer (QC mode) or the card-information run (with run control).
void TvclFormUFDDut::vclpnlUFDDutDblClick(gwf::Component*)
{
    if (b1Running.load(std::memory_order_acquire) || !vclMainForm || !vclMainForm->vclFormParameter)
        return;
    if (vclMainForm->vclFormParameter->vclcbxQC.checked()) {
        vclMainForm->ShowUSBDiskInfo(*this);
        if (pFormMPLogs)
            pFormMPLogs->show();
    }
}
