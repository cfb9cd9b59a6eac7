// The port grid and the port panels: their creation and the display states of a port.
#include "Mainform.h"

void TvclMainForm::InitDevInfoGrid() {}
void TvclMainForm::CreateDutPanels() {}
void TvclMainForm::SetPortDisplay(int, int) {}
