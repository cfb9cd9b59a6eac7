#include "FormUFDDut.h"

TvclFormUFDDut::TvclFormUFDDut(gw::forms::Component* parent, std::string name, TvclFormMPLogs* logs,
                               gw::forms::StringGrid* grid)
    : gw::forms::Form(parent, std::move(name)), pSGDevInfo(grid), pFormMPLogs(logs)
{
    vclbtnUFDDut.setVisible(false);
}
