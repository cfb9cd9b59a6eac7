// Run control: Start, Stop, Reset, the run clock and the run request by port mask.
#include "Mainform.h"

namespace gwf = gw::forms;

void TvclMainForm::vclBtnStartClick(gwf::Component*) {}
void TvclMainForm::vclBtnStopClick(gwf::Component*) {}
void TvclMainForm::vclbtnResetClick(gwf::Component*)
{
    ClearErrorHistogram();
    g_PassCount.store(0);
    g_FailCount.store(0);
    UpdateYield(*this);
}
void TvclMainForm::vclTimerTestingStatusTimer(gwf::Component*) {}
void TvclMainForm::vclStartRuningTimeTimer(gwf::Component*) {}
void TvclMainForm::RunRequest(const std::string&) {}
