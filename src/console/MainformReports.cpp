// The Help menu's error-code list and report viewer.
#include "Mainform.h"

namespace gwf = gw::forms;

void TvclMainForm::vclErrCodeListClick(gwf::Component*)
{
    TvclFormErrCodeList list;
    list.showModal();
}

void TvclMainForm::vclMPReportClick(gwf::Component*)
{
    TvclFormMPReport report;
    report.setBounds(2, 2, report.width(), report.height());
    report.showModal();
}
