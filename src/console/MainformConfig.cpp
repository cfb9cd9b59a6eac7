// The station configuration: Configuration.ini, the serial-number settings and the settings summary.
#include "Mainform.h"

bool TvclMainForm::LoadSNSettings(const std::string&) { return true; }
bool TvclMainForm::LoadConfiguration(const std::string&) { return true; }
bool TvclMainForm::SaveConfiguration(const std::string&) { return true; }
void TvclMainForm::UpdateSettingInfo(int) {}
