// The main window's side of the port workers.
#include "DutPanelConsole.h"

#include "FormUFDDut.h"
#include "MPReport.h"
#include "Mainform.h"

#include <algorithm>

// A reference into the port's panel, so the worker reads and writes the result code in place.
std::string& DutPanelConsole::PanelResultCode(uint8_t port) { return form_.DutPanel.at(port)->strResultCode; }

// The panel's own atomic flag, shared by the worker and the main window.
std::atomic<bool>& DutPanelConsole::PanelBusy(uint8_t port) { return form_.DutPanel.at(port)->b1Running; }

void DutPanelConsole::SetPanelCaption(uint8_t port, const std::string& caption)
{
    form_.DutPanel.at(port)->vclpnlUFDDut.setCaption(caption);
}

void DutPanelConsole::SetPanelColor(uint8_t port, Color color) { form_.DutPanel.at(port)->vclpnlUFDDut.setColor(color); }

void DutPanelConsole::SetPanelVolumePath(uint8_t port, const std::string& path)
{
    form_.DutPanel.at(port)->stPortMapping.VolumePath = path;
}

int DutPanelConsole::ProgressMax(uint8_t port) { return form_.DutPanel.at(port)->vclPgsBarUFDDut.max(); }

void DutPanelConsole::SetProgressPosition(uint8_t port, int position)
{
    form_.DutPanel.at(port)->vclPgsBarUFDDut.setPosition(position);
}

// step_ is a std::array indexed with at(). A port of 16 or more throws std::out_of_range.
void DutPanelConsole::SetProgressStep(uint8_t port, int step) { step_.at(port) = step; }

int DutPanelConsole::StepProgress(uint8_t port)
{
    gw::forms::ProgressBar& bar = form_.DutPanel.at(port)->vclPgsBarUFDDut;
    // The position is capped at the bar's maximum. For example, position 95 with step 10 and
    // maximum 100 ends at 100. The bar's actual position is returned.
    bar.setPosition(std::min(bar.position() + step_.at(port), bar.max()));
    return bar.position();
}

void DutPanelConsole::SetGridStatus(uint8_t port, const std::string& text)
{
    // Grid rows are offset by one from ports: port 0 writes row 1.
    form_.vclSGDevInfo.setCell(TvclMainForm::kStatusCol, port + 1, text);
}

stMainGridInfo& DutPanelConsole::GridInfo(uint8_t port) { return form_.GridInfo.at(port); }

void DutPanelConsole::SetGridRow(uint8_t port, const stMainGridInfo& info) { form_.SetGridRow(port, info); }

// The grid redraws itself whenever a cell changes.
void DutPanelConsole::RepaintGrid() {}

// The global qualifier calls the free UpdateYield. The unqualified name would find this member and
// recurse.
void DutPanelConsole::UpdateYield() { ::UpdateYield(form_); }

void DutPanelConsole::ShowLogLines(uint8_t port, const std::vector<std::string>& lines)
{
    TvclFormMPLogs* logs = form_.DutPanel.at(port)->pFormMPLogs;
    // A port without a logs window shows nothing. No window is created here.
    if (!logs) return;
    logs->vclMemoLogsData.setLines(lines);
    logs->show();
}

bool DutPanelConsole::WriteDataOutput(const std::string& endTime, const std::string& histogram)
{
    // The free function is called, not this member. It takes the whole main window.
    return ::WriteDataOutput(form_, endTime, histogram);
}

void DutPanelConsole::ShowWriteFailure(const std::string& text) { form_.ShowWriteFailure(text); }
