/*
 * Keeps in memory what the port workers would show on screen, and writes the report file. Each
 * call picks the port's panel through PanelOf, which uses at(), so a port of 16 or above throws
 * std::out_of_range. The yield and total texts are built from the global pass and fail counters.
 */
#include "HeadlessPortConsole.h"

#include "RunState.h"

#include "platform/ini/IniFile.h"

#include <algorithm>
#include <sstream>

void HeadlessPortConsole::SetProgressPosition(uint8_t port, int position)
{
    Panel& panel = PanelOf(port);
    // Kept within 0 to progressMax: with a maximum of 100, a position of 105 is stored as 100 and
    // -3 as 0.
    panel.progressPosition = std::clamp(position, 0, panel.progressMax);
}

int HeadlessPortConsole::StepProgress(uint8_t port)
{
    Panel& panel = PanelOf(port);
    // Steps through SetProgressPosition so the bar stops at the maximum: at 95 with a step of 10
    // it gives 100.
    SetProgressPosition(port, panel.progressPosition + panel.progressStep);
    return panel.progressPosition;
}

void HeadlessPortConsole::SetGridRow(uint8_t port, const stMainGridInfo& info)
{
    auto& row = PanelOf(port).gridRow;
    // Only columns 3 to 7 come from the grid info; column 2 is written by SetGridStatus.
    row[3] = info.strCapacity;
    row[4] = info.strSerial;
    row[5] = info.strVidPid;
    row[6] = info.strFlashID;
    row[7] = info.strToolVer;
}

void HeadlessPortConsole::UpdateYield()
{
    const uint32_t pass = g_PassCount.load(), fail = g_FailCount.load(), total = pass + fail;
    yieldText = YieldText(pass, fail);
    totalText = std::to_string(total);
}

void HeadlessPortConsole::ShowLogLines(uint8_t port, const std::vector<std::string>& lines)
{
    Panel& panel = PanelOf(port);
    panel.logLines = lines;
    ++panel.logsShown;
}

bool HeadlessPortConsole::WriteDataOutput(const std::string& time, const std::string& histogram)
{
    ++reportWrites;
    endTime = time;
    const uint32_t pass = g_PassCount.load(), fail = g_FailCount.load();
    std::ostringstream report;
    report << std::string(78, '>') << "\r\n"
           << "End Time : " << time << "\r\n"
           << std::string(78, '=') << "\r\n"
           << "Total : " << pass + fail << "     Pass : " << pass << "     Fail : " << fail << "\r\n"
           << std::string(78, '=') << "\r\n"
           << histogram;
    // The whole report replaces the file in one write; the result of that write is the return
    // value.
    return gw::ini::writeFileAtomically(ReportFilePath(), report.str());
}

void HeadlessPortConsole::ShowWriteFailure(const std::string& text)
{
    // Failures can be reported from any thread, so the list is only touched under its mutex.
    std::lock_guard<std::mutex> lock(writeFailuresMutex);
    writeFailures.push_back(text);
}
