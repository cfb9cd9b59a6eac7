// The Language menu.
#include "Mainform.h"

namespace gwf = gw::forms;

void TvclMainForm::vclLanguageENGClick(gwf::Component*) {}
void TvclMainForm::vclLanguageCTClick(gwf::Component*) {}
void TvclMainForm::vclLanguageCSClick(gwf::Component*) {}
