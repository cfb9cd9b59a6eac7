// The yield display, the report header record and the report file.
#include "MPReport.h"

#include "Mainform.h"

#include "Classes/Trace.h"
#include "flow/engine/RunState.h"
#include "platform/ini/IniFile.h"
#include "platform/os/StationFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace fs = std::filesystem;

namespace {

// The file name, under whichever folder ReportFileFromSettings picks.
constexpr const char* kReportFileName = "Data_output.txt";

// A serial-number edit's text from its 16th character on, at most 24 characters.
std::string SerialTail(const std::string& text) { return text.size() > 15 ? text.substr(15, 24) : std::string(); }

} // namespace

void UpdateYield(TvclMainForm& form)
{
    // Each counter is read once, so the labels and the stored totals agree even if a worker counts
    // meanwhile. Example: pass 95 and fail 5 show 95, 5, YieldText(95, 5) and a total of 100.
    const ReportTotals totals{g_PassCount.load(), g_FailCount.load()};
    form.vclLbMPInfoPass.setCaption(std::to_string(totals.pass));
    form.vclLbMPInfoFail.setCaption(std::to_string(totals.fail));
    form.vclLbMPInfoYield.setCaption(YieldText(totals.pass, totals.fail));
    form.vclLbMPInfoTotalCnts.setCaption(std::to_string(totals.pass + totals.fail));
    form.reportTotals.Set(totals);
}

void CaptureReportHeader(TvclMainForm& form)
{
    TvclFormParameter& parameter = *form.vclFormParameter;
    BuildInfo& info = form.tBuildInfo;
    const std::string& iniPath = parameter.vclIniFilePathEdit.text();
    // The file name: after the last folder separator of either form.
    const std::size_t slash = iniPath.find_last_of("/\\");
    // Example: "D:\cfg\a.ini" and "D:/cfg/a.ini" both give "a.ini"; a path without a separator is
    // kept whole.
    info[2] = slash == std::string::npos ? iniPath : iniPath.substr(slash + 1);
    info[3] = kTestApVersion;
    // Entries 4 to 7 are emptied at every run start. Entry 13, the end time, is left to
    // WriteDataOutput.
    for (int entry = 4; entry <= 7; ++entry)
        info[entry].clear();
    info[8] = parameter.vcledtCodePath.text();
    info[9] = parameter.vclProductStringEdit.text();
    info[10] = parameter.vclCbFlashList.text();
    info[11] = parameter.vclRlblSize0.caption() + " MB";
    info[12] = ReportTimeText(std::time(nullptr));
    // Example: a 30-character serial gives its characters 16 to 30; a serial of 15 characters or
    // fewer gives an empty entry.
    info[14] = SerialTail(parameter.vclBeginSerialEdit.text());
    info[15] = SerialTail(parameter.vclEndSerialEdit.text());
    info[16] = parameter.vclVIDEdit.text() + " /" + parameter.vclPIDEdit.text();
}

fs::path ReportFileFromSettings(bool& logFolder)
{
    const fs::path station = gw::os::stationFolder();
    std::string logPath;
    std::error_code ec;
    // A missing or unloadable MPSetting.ini, like an empty LogPath, falls back to Reference.
    if (fs::is_regular_file(station / "MPSetting.ini", ec)) {
        gw::ini::IniDocument settings;
        if (settings.load(station / "MPSetting.ini"))
            logPath = settings.ReadString("CONFIG", "LogPath");
    }
    logFolder = !logPath.empty();
    return (logFolder ? fs::path(logPath) : station / "Reference") / kReportFileName;
}

std::vector<std::string> ReportHeaderLines(const BuildInfo& info, ReportTotals totals)
{
    const std::string rule(78, '=');
    // The totals line follows the first '=' rule, and three empty lines follow it before the
    // closing rule.
    return {
        std::string(78, '>'),
        "Program Name : " + info[2],
        "Test AP Ver : " + info[3],
        "OP NUM : ",
        "SUB_Lot : ",
        "PC NUM : ",
        "Handler NUM : ",
        "MID/OID(VID/PID) : " + info[16],
        "ROOT(H/W ver) :",
        "F/W : " + info[8],
        "FLASH SETTING DATABASE :",
        "ISP1 :",
        "ISP2 :",
        "ISP3 :",
        "ISP4 :",
        "Card ISP : ",
        "Controller type : " + info[9],
        "Flash type : " + info[10],
        "Card Size : " + info[11],
        "Start Time : " + info[12],
        "End Time : " + info[13],
        "Serial Number(Start) : " + info[14],
        "Serial Number(End) : " + info[15],
        "Lock Password :",
        rule,
        "Total : " + std::to_string(totals.pass + totals.fail) + "     Pass : " + std::to_string(totals.pass) +
            "     Fail : " + std::to_string(totals.fail),
        "",
        "",
        "",
        rule,
    };
}

bool WriteDataOutput(TvclMainForm& form, const std::string& endTime, const std::string& histogram)
{
    // Entry 13 is set before the header lines are built, so this report carries the end time.
    form.tBuildInfo[13] = endTime;
    std::error_code ec;
    // Made even when LogPath names the report's folder; a failure here shows up only as a failed
    // write.
    fs::create_directories(gw::os::stationFolder() / "Reference", ec);
    bool logFolder = false;
    const fs::path path = ReportFileFromSettings(logFolder);
    // Set before the write, so g_ReportPath names the file even when the write fails.
    g_ReportPath = logFolder ? path.string() : std::string();
    std::string text;
    for (const std::string& line : ReportHeaderLines(form.tBuildInfo, form.reportTotals.Get()))
        text += line + "\r\n";
    // Written whole beside the old report and renamed over it: a full disk keeps the last report.
    if (gw::ini::writeFileAtomically(path, text + histogram))
        return true;
    // errno is read at once, before the trace and the status text can change it.
    const int error = errno;
    SendTrace("not Data_Path error code:" + std::to_string(error));
    form.ShowWriteFailure("Report " + path.string() + " not written: " + std::strerror(error));
    return false;
}
