// The Help menu's error-code list and report viewer.
#include "Mainform.h"

namespace gwf = gw::forms;

void TvclMainForm::vclErrCodeListClick(gwf::Component*) {}
void TvclMainForm::vclMPReportClick(gwf::Component*) {}
