// The main window's layout: screen scaling, the window's resize and the arrangements of the port panels.
#include "Mainform.h"

namespace gwf = gw::forms;

void TvclMainForm::FormResize(gwf::Component*) {}
void TvclMainForm::vclDutLayoutType1Click(gwf::Component*) {}
void TvclMainForm::vclDutLayoutType2Click(gwf::Component*) {}
void TvclMainForm::vclDutLayoutType3Click(gwf::Component*) {}
