#include "FormMPLogs.h"

namespace gwf = gw::forms;

TvclFormMPLogs::TvclFormMPLogs() : gwf::Form("vclFormMPLogs", "Logs Data")
{
    setBounds(0, 0, 786, 551);
    vclMemoLogsData.setReadOnly(true);
    vclMemoLogsData.setScrollBars(true);
    // A long line (the USB Disk Info viewer's reason why a drive shows no records) wraps at the
    // window's edge instead of running past it.
    vclMemoLogsData.setWordWrap(true);
    vclPageCTLLogsData.setActivePage(&vclTabSHLogsData);
    OnResize = [this](gwf::Component* s) { FormResize(s); };
    FormCreate(this);
    FormResize(this);
}

void TvclFormMPLogs::FormCreate(gwf::Component*) { vclMemoLogsData.clear(); }

void TvclFormMPLogs::FormResize(gwf::Component*)
{
    vclPageCTLLogsData.setBounds(vclPageCTLLogsData.left(), vclPageCTLLogsData.top(), width() - 50, height() - 50);
    vclMemoLogsData.setBounds(vclMemoLogsData.left(), vclMemoLogsData.top(), width() - 70, height() - 90);
}

void TvclFormMPLogs::vclbtnReadClick(gwf::Component*) {}
