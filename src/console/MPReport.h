// The yield display, the report header record and the report file "Data_output.txt": its place, its
// header block with the totals line, and what the console shows of it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

class TvclMainForm;

// The report's header record, as the main window keeps it (tBuildInfo).
using BuildInfo = std::array<std::string, 20>;

// The counters as the yield labels last showed them: the report's totals line. Written on the GUI
// thread by UpdateYield, read by the report writer on a worker's thread.
struct ReportTotals {
    std::uint32_t pass = 0, fail = 0;
};
class ShownTotals {
public:
    void Set(ReportTotals totals)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Totals = totals;
    }
    ReportTotals Get() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Totals;
    }

private:
    mutable std::mutex m_Mutex;
    ReportTotals m_Totals;
};

// The version text of the report header's "Test AP Ver" line.
inline constexpr const char* kTestApVersion = "UFD_Kivmar_V003T011_00";
// What the report viewer shows before any report was written.
inline constexpr const char* kNoReportText = "尚未產生報表，請先執行開卡作業。";

// The pass, fail, yield and total labels of the MP Info group from g_PassCount and g_FailCount, and
// the totals the next report carries. GUI thread.
void UpdateYield(TvclMainForm& form);
// Fills the header entries that a run start gives (all but the end time) from the parameter window's
// controls and the local time. Called at every run start (operator, auto machine or run request) once
// the parameters are applied; GUI thread, while no worker runs.
void CaptureReportHeader(TvclMainForm& form);

// The report file: "Data_output.txt" in the folder that MPSetting.ini [CONFIG] LogPath of the station
// folder names, else in the station's "Reference" folder. logFolder tells whether LogPath named it.
std::filesystem::path ReportFileFromSettings(bool& logFolder);

// The header block's 30 lines (without line ends).
std::vector<std::string> ReportHeaderLines(const BuildInfo& info, ReportTotals totals);

// Stores the end time in entry 13 and rewrites the report with the header block followed by the
// histogram lines, CR LF line ends, as a whole: written beside the old report and renamed over it, so
// a failed write (a full disk) leaves the old report as it was. Creates "Reference" when missing,
// never the LogPath folder; g_ReportPath becomes the report when LogPath names its folder, else
// empty. A report that cannot be written gives the trace line "not Data_Path error code:" with the
// error number, a status-bar message and false. Runs on a worker's thread under
// threadMPFlow::CloseLock.
bool WriteDataOutput(TvclMainForm& form, const std::string& endTime, const std::string& histogram = {});
