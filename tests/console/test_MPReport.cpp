// The yield labels, the report header and file, the Reset button's counters, the settings-lock
// dialog, the error-code list and the report viewer.
#include "ConsoleFixture.h"

#include "DutPanelConsole.h"
#include "MPReport.h"
#include "SettingsPassword.h"
#include "SmallDialogs.h"

#include "flow/engine/FlowStages.h"
#include "flow/engine/threadMPFlow.h"
#include "platform/io/HandleTable.h"
#include "platform/ini/IniFile.h"
#include "platform/os/TraceChannel.h"

#include "../FullDisk.h"
#include "../support/HeldWriteLock.h"

#include <barrier>
#include <cstring>
#include <regex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The station's error-code list from the source tree. Tests copy it into the folder so histogram
// lines get their texts.
const fs::path kStationErrorList = fs::path(GW_SOURCE_DIR) / "station" / "Configuration Files" / "ErrorCodeList.txt";

class ReportTest : public ConsoleTest {
protected:
    // Counters, histogram and report path are globals that outlive a test. They are cleared in
    // both the constructor and the destructor so no test sees values left by another.
    ReportTest()
    {
        g_PassCount = 0;
        g_FailCount = 0;
        ClearErrorHistogram();
        g_ReportPath.clear();
    }
    ~ReportTest() override
    {
        g_PassCount = 0;
        g_FailCount = 0;
        ClearErrorHistogram();
        g_ReportPath.clear();
    }
    // overwrite_existing replaces any list already in the fixture's folder.
    void UseStationErrorList()
    {
        fs::copy_file(kStationErrorList, folder / "Configuration Files" / "ErrorCodeList.txt",
                      fs::copy_options::overwrite_existing);
    }
    // What a worker's closing section does with the report.
    void CloseRun(TvclMainForm& f, const std::string& endTime)
    {
        // Holds the same lock as a worker closing a run, so this write is serialised with any
        // worker doing the same.
        std::lock_guard<std::mutex> lock(threadMPFlow::CloseLock);
        WriteDataOutput(f, endTime, threadMPFlow::ErrorHistogramText());
    }
    // With no LogPath setting, the report is written under Reference, as these tests show.
    fs::path Report() const { return folder / "Reference" / "Data_output.txt"; }
    // Runs the Help menu item and hands the modal window it shows to `look`.
    template <class Window> void ShowFromMenu(gwf::MenuItem& item, std::function<void(Window&)> look)
    {
        // The handler is registered before the click so it answers the modal window the item
        // opens. A window of the wrong type fails the expectation and is not dereferenced.
        dialogs.answerModal([look](gwf::Form& shown) {
            auto* window = dynamic_cast<Window*>(&shown);
            EXPECT_NE(window, nullptr);
            if (window) look(*window);
            return gwf::mrOk;
        });
        item.userClick();
    }
};

TEST_F(ReportTest, YieldShowsTheCountersWithTwoDecimals)
{
    TvclMainForm& f = Make();
    struct Case {
        std::uint32_t pass, fail;
        const char* yield;
        const char* total;
    };
    // Yield is pass divided by total, times 100, with two decimals. For example, 2/3 gives 66.67
    // and 1/3 gives 33.33. A total of 0 gives 0.00.
    for (const Case& c : {Case{3, 1, "75.00", "4"}, Case{2, 1, "66.67", "3"}, Case{1, 2, "33.33", "3"},
                          Case{0, 0, "0.00", "0"}, Case{0, 5, "0.00", "5"}, Case{7, 0, "100.00", "7"}}) {
        g_PassCount = c.pass;
        g_FailCount = c.fail;
        UpdateYield(f);
        EXPECT_EQ(f.vclLbMPInfoYield.caption(), c.yield) << c.pass << "/" << c.fail;
        EXPECT_EQ(f.vclLbMPInfoTotalCnts.caption(), c.total);
        EXPECT_EQ(f.vclLbMPInfoPass.caption(), std::to_string(c.pass));
        EXPECT_EQ(f.vclLbMPInfoFail.caption(), std::to_string(c.fail));
    }
}

TEST_F(ReportTest, ResetClearsCountersAndHistogramUntilAPortFailsAgain)
{
    TvclMainForm& f = Make();
    UseStationErrorList();
    g_PassCount = 3;
    g_FailCount = 1;
    // One failure recorded in bucket 0x2A, which the station list reports as code E2A.
    g_ErrorHistogram[0x2A] = 1;
    UpdateYield(f);
    // Reset zeroes the counters, every label and every histogram bucket.
    f.vclbtnReset.userClick();
    EXPECT_EQ(f.vclLbMPInfoYield.caption(), "0.00");
    EXPECT_EQ(f.vclLbMPInfoPass.caption(), "0");
    EXPECT_EQ(f.vclLbMPInfoFail.caption(), "0");
    EXPECT_EQ(f.vclLbMPInfoTotalCnts.caption(), "0");
    EXPECT_EQ(g_PassCount.load() + g_FailCount.load(), 0u);
    for (const auto& count : g_ErrorHistogram)
        ASSERT_EQ(count.load(), 0u);

    // With every bucket at 0, the report shows zero totals and no histogram line at all.
    CloseRun(f, "2026/12/14 10:00:00");
    std::string report = ReadFile(Report());
    EXPECT_NE(report.find("Total : 0     Pass : 0     Fail : 0\r\n"), std::string::npos);
    EXPECT_EQ(report.find("Total = "), std::string::npos) << report;

    // Once a bucket is non-zero again, its line returns.
    g_ErrorHistogram[0x2A] = 1;
    CloseRun(f, "2026/12/14 10:00:01");
    report = ReadFile(Report());
    EXPECT_NE(report.find(": : Total = 1\r\n"), std::string::npos) << report;
}

TEST_F(ReportTest, HeaderBlockAndHistogramAsALineManagerReadsThem)
{
    TvclMainForm& f = Make();
    UseStationErrorList();
    TvclFormParameter& p = *f.vclFormParameter;
    p.vclIniFilePathEdit.setText("Recipe_A.ini");   // no folder separator: the whole text
    p.vcledtCodePath.setText("/codes/QR6140");
    p.vclProductStringEdit.setText("USB Flash Disk");
    {
        // The part's own handler (which loads the part from the station's list) is not under test.
        const auto loadPart = std::exchange(p.vclCbFlashList.OnChange, {});
        // The exchange above emptied OnChange, so this setText only sets the text. The handler is
        // put back right after.
        p.vclCbFlashList.setText("SIM-M8K-1CE");
        p.vclCbFlashList.OnChange = loadPart;
    }
    p.vclRlblSize0.setCaption("7633");
    // Leading zeros are dropped in the report: "000000000000000ABCDEF012" is shown as "ABCDEF012",
    // and the end serial as "1234567".
    p.vclBeginSerialEdit.setText("000000000000000ABCDEF012");
    p.vclEndSerialEdit.setText("0000000000000001234567");
    p.vclVIDEdit.setText("1234");
    p.vclPIDEdit.setText("5678");
    // Fills tBuildInfo. Index 12 gets the current time in yyyy/mm/dd hh:mm:ss form, which is then
    // replaced by a fixed value so the whole report can be compared.
    CaptureReportHeader(f);
    EXPECT_TRUE(std::regex_match(f.tBuildInfo[12], std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d)")))
        << f.tBuildInfo[12];
    f.tBuildInfo[12] = "2026/12/14 09:00:00";

    g_PassCount = 3;
    g_FailCount = 3;
    UpdateYield(f);   // the worker's synchronised result step
    g_ErrorHistogram[0x2A] = 3;
    g_ErrorHistogram[0x36] = 2;   // no line of the list names E36
    // E36 is not in the list, so only the E2A bucket gets a line.
    CloseRun(f, "2026/12/14 09:05:07");

    // A rule of 78 '>' opens the header block. Rules of 78 '=' separate the header, the totals and
    // the histogram.
    const std::string eq(78, '='), gt(78, '>');
    // Fields never set come out empty. VID and PID print as "1234 /5678", the size gets " MB", and
    // the total 6 is 3 passes plus 3 failures.
    const std::string expected = gt + "\r\n"
                                 "Program Name : Recipe_A.ini\r\n"
                                 "Test AP Ver : UFD_Kivmar_V003T011_00\r\n"
                                 "OP NUM : \r\n"
                                 "SUB_Lot : \r\n"
                                 "PC NUM : \r\n"
                                 "Handler NUM : \r\n"
                                 "MID/OID(VID/PID) : 1234 /5678\r\n"
                                 "ROOT(H/W ver) :\r\n"
                                 "F/W : /codes/QR6140\r\n"
                                 "FLASH SETTING DATABASE :\r\n"
                                 "ISP1 :\r\n"
                                 "ISP2 :\r\n"
                                 "ISP3 :\r\n"
                                 "ISP4 :\r\n"
                                 "Card ISP : \r\n"
                                 "Controller type : USB Flash Disk\r\n"
                                 "Flash type : SIM-M8K-1CE\r\n"
                                 "Card Size : 7633 MB\r\n"
                                 "Start Time : 2026/12/14 09:00:00\r\n"
                                 "End Time : 2026/12/14 09:05:07\r\n"
                                 "Serial Number(Start) : ABCDEF012\r\n"
                                 "Serial Number(End) : 1234567\r\n"
                                 "Lock Password :\r\n" +
                                 eq + "\r\n"
                                 "Total : 6     Pass : 3     Fail : 3\r\n"
                                 "\r\n"
                                 "\r\n"
                                 "\r\n" +
                                 eq + "\r\n"
                                 "E2A OBB Detection Failed.                           : : Total = 3\r\n";
    EXPECT_EQ(ReadFile(Report()), expected);
    // Writing the report does not set g_ReportPath; opening the viewer does, as a later test
    // shows.
    EXPECT_TRUE(g_ReportPath.empty());
    // The end time given to the close step is kept in index 13.
    EXPECT_EQ(f.tBuildInfo[13], "2026/12/14 09:05:07");
}

TEST_F(ReportTest, SettingsPathWithFoldersGivesTheFileNameAfterTheLastSeparator)
{
    TvclMainForm& f = Make();
    f.vclFormParameter->vclBeginSerialEdit.setText("12345");
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\MP\\Recipes\\B.ini", "B.ini"},
        // The station's own paths.
        {"/srv/station/RCM/Robot.ini", "Robot.ini"},
        {"/srv/station\\Old.ini", "Old.ini"},
    };
    // The program name is the text after the last separator, whether '\' or '/'.
    // "/srv/station\\Old.ini" gives "Old.ini".
    for (const auto& [path, name] : cases) {
        f.vclFormParameter->vclIniFilePathEdit.setText(path);
        CaptureReportHeader(f);
        EXPECT_EQ(f.tBuildInfo[2], name) << path;
    }
    EXPECT_EQ(f.tBuildInfo[14], "");
}

// Two workers whose runs end together, on their own threads, through the main window's console.
TEST_F(ReportTest, TwoWorkersEndingTogetherLeaveOneBlockCountingBoth)
{
    TvclMainForm& f = Make();
    UseStationErrorList();
    PortConsole& console = f.portConsole;
    gw::io::HandleTable table;
    PortMapStore portMap;
    stRunSnapshot run;
    run.spFlashPart = std::make_shared<stFlashPartData>();
    run.stParameter.vecFlowAction.push_back(static_cast<enFlowAction>(4));   // ReturnToBCode
    // A barrier of two holds each worker's stage until both arrive, so the two runs end together.
    std::barrier together(2);
    FlowStageSet stages;
    stages.Bind(enFlowStage::ReturnToBCode, [&together](MPFlowAction74051& flow) {
        together.arrive_and_wait();
        // Port 0 returns false and passes with code 00. Port 1 records E2A and returns true, which
        // fails it with code 2A, as the checks below show.
        if (flow.u8Port == 0) return false;
        flow.SetErrorInfo("E2A", "");
        return true;
    });
    std::vector<std::unique_ptr<threadMPFlow>> workers;
    for (uint8_t port = 0; port < 2; ++port) {
        PortWorkerLinks links;
        links.env.handles = &table;
        links.env.sleeper = &clock;
        links.clock = &clock;
        links.portMap = &portMap;
        links.console = &console;
        links.app = &app;
        // Each panel starts busy with a result of 2F. The wait loop below ends only when both
        // workers have cleared busy.
        console.PanelBusy(port) = true;
        console.PanelResultCode(port) = "2F";
        workers.push_back(std::make_unique<threadMPFlow>(true, run, (folder / "log" / ("Port" + std::to_string(port) + "Log.txt")).string(), port,
                                                         &console.PanelResultCode(port), &console.PanelBusy(port), 0,
                                                         nullptr, links));
        workers.back()->Flow().SetStages(stages);
    }
    for (auto& worker : workers)
        worker->Resume();
    // Messages are pumped on this thread while waiting, so the updates the workers hand to the
    // main window can run.
    while (console.PanelBusy(0).load(std::memory_order_acquire) || console.PanelBusy(1).load(std::memory_order_acquire))
        app.processMessages();
    // Destroying the workers happens only after both have finished.
    workers.clear();

    EXPECT_EQ(f.DutPanel[0]->strResultCode, "00");
    EXPECT_EQ(f.DutPanel[1]->strResultCode, "2A");
    EXPECT_EQ(f.vclLbMPInfoYield.caption(), "50.00");
    EXPECT_EQ(f.DutPanel[0]->vclpnlUFDDut.color(), gwf::clGreen);
    EXPECT_EQ(f.DutPanel[1]->vclpnlUFDDut.color(), gwf::clRed);
    EXPECT_EQ(f.vclSGDevInfo.cell(2, 2).rfind("E2A OBB Detection Failed.", 0), 0u) << f.vclSGDevInfo.cell(2, 2);
    const std::string report = ReadFile(Report());
    const std::string eq(78, '=');
    // The totals count both runs, and the histogram has one E2A line for port 1.
    const std::string tail = eq + "\r\nTotal : 2     Pass : 1     Fail : 1\r\n\r\n\r\n\r\n" + eq + "\r\n" +
                             "E2A OBB Detection Failed.                           : : Total = 1\r\n";
    ASSERT_GE(report.size(), tail.size());
    EXPECT_EQ(report.substr(report.size() - tail.size()), tail) << report;
    EXPECT_EQ(report.find(std::string(78, '>')), 0u);
    // Two runs closed at the same moment, yet the report holds a single header block at its start.
    EXPECT_EQ(report.find(std::string(78, '>'), 1), std::string::npos) << "one header block";
    EXPECT_EQ(report.find("End Time : " + f.tBuildInfo[13] + "\r\n") != std::string::npos, true);
}

TEST_F(ReportTest, MissingLogFolderTracesUntilTheViewerCreatesIt)
{
    TvclMainForm& f = Make();
    const fs::path logs = folder / "line" / "reports";
    // LogPath names a folder that does not exist.
    std::ofstream(folder / "MPSetting.ini") << "[CONFIG]\r\nLogPath=" << logs.string() << "\r\n";
    // The process id makes the trace channel unique to this run.
    const std::string channel = "gw-report-test-" + std::to_string(getpid());
    gw::os::setTraceSocketName(channel);
    gw::os::TraceViewerSocket viewer(channel);
    ASSERT_TRUE(viewer.listening());

    // The write fails with ENOENT, sends that code as a trace line, and creates no folder.
    EXPECT_FALSE(WriteDataOutput(f, "2026/12/14 11:00:00"));
    const auto trace = viewer.receive(std::chrono::milliseconds(2000));
    gw::os::setTraceSocketName({});
    ASSERT_TRUE(trace.has_value());
    // The trace text is read up to its first NUL.
    EXPECT_EQ(trace->substr(0, trace->find('\0')), "not Data_Path error code:" + std::to_string(ENOENT));
    EXPECT_FALSE(fs::exists(logs));
    EXPECT_FALSE(fs::exists(Report()));

    // Opening the viewer creates the log folder and points g_ReportPath at the report in it. The
    // next write then succeeds.
    ShowFromMenu<TvclFormMPReport>(f.vclMPReport, [](TvclFormMPReport& viewer) {
        EXPECT_EQ(viewer.vclMemoMPReport.lines(), std::vector<std::string>{kNoReportText});
    });
    EXPECT_TRUE(fs::is_directory(logs));
    EXPECT_EQ(g_ReportPath, (logs / "Data_output.txt").string());
    EXPECT_TRUE(WriteDataOutput(f, "2026/12/14 11:00:01"));
    EXPECT_NE(ReadFile(logs / "Data_output.txt").find("End Time : 2026/12/14 11:00:01\r\n"), std::string::npos);
}

// A full disk: the report is never emptied; the last whole report stays, and the trace line and the
// status bar say so. A settings file that cannot be written is said on the status bar as well, with
// what to do, and the serial-number file by that name.
TEST_F(ReportTest, AFullDiskKeepsTheLastReportAndSaysSo)
{
    fulldisk::FullDisk disk(folder / "full");
    // Skips the test when a full disk cannot be set up here.
    FULL_DISK_OR_SKIP(disk);
    TvclMainForm& f = Make();
    std::ofstream(folder / "MPSetting.ini") << "[CONFIG]\r\nLogPath=" << disk.path().string() << "\r\n";
    const fs::path report = disk.path() / "Data_output.txt";
    const std::string histogram = "E2A OBB Detection Failed.                           : : Total = 1\r\n";
    // The first write succeeds while there is space, giving the whole report that must survive.
    ASSERT_TRUE(WriteDataOutput(f, "2026/12/14 11:00:00", histogram));
    const std::string before = ReadFile(report);
    ASSERT_EQ(before.substr(before.size() - histogram.size()), histogram);
    const std::string channel = "gw-report-full-" + std::to_string(getpid());
    gw::os::setTraceSocketName(channel);
    gw::os::TraceViewerSocket viewer(channel);
    ASSERT_TRUE(viewer.listening());

    disk.Fill();
    // The counters change so that a successful rewrite would differ from before.
    g_PassCount = 14;
    UpdateYield(f);
    EXPECT_FALSE(WriteDataOutput(f, "2026/12/14 12:00:00", histogram));
    const auto trace = viewer.receive(std::chrono::milliseconds(2000));
    ASSERT_TRUE(trace.has_value());
    EXPECT_EQ(trace->substr(0, trace->find('\0')), "not Data_Path error code:" + std::to_string(ENOSPC));
    // The failed write leaves the earlier report byte for byte, and the status bar names the file
    // and the ENOSPC text.
    EXPECT_EQ(ReadFile(report), before);
    EXPECT_EQ(f.vclStateBar.panelText(0), "Report " + report.string() + " not written: " + std::strerror(ENOSPC));

    const fs::path settings = disk.path() / "settings.ini";
    // Space is freed only long enough to create the file with its old contents, then filled again.
    disk.Free();
    std::ofstream(settings) << "[A]\nkey=old\n";
    disk.Fill();
    // A 4096-byte value cannot be written, and the file keeps its old text. The trace line and the
    // status bar carry the same message.
    EXPECT_FALSE(gw::ini::IniFile(settings).WriteString("A", "key", std::string(4096, 'n')));
    const std::string text =
        "Settings file " + settings.string() + " not written: " + std::strerror(ENOSPC) + ". Free space on its disk.";
    const auto settingsTrace = viewer.receive(std::chrono::milliseconds(2000));
    gw::os::setTraceSocketName({});
    ASSERT_TRUE(settingsTrace.has_value());
    EXPECT_EQ(settingsTrace->substr(0, settingsTrace->find('\0')), text);
    EXPECT_EQ(f.vclStateBar.panelText(0), text);
    EXPECT_EQ(ReadFile(settings), "[A]\nkey=old\n");

    const fs::path sn = disk.path() / "QRSN.ini";
    // The current serial-number file path is saved and put back after the write, so only this
    // write sees the test file.
    const std::string named = SNFilePath();
    disk.Free();
    std::ofstream(sn) << "[ManufactureSetting]\nBeginSN=1\n";
    disk.Fill();
    SetSNFilePath(sn.string());
    EXPECT_FALSE(gw::ini::IniFile(sn).WriteString("ManufactureSetting", "BeginSN", std::string(4096, '2')));
    SetSNFilePath(named);
    EXPECT_EQ(f.vclStateBar.panelText(0), "Serial number file \"" + sn.string() + "\" not written: " +
                                              std::strerror(ENOSPC) + ". Free space on its disk.");
    EXPECT_EQ(ReadFile(sn), "[ManufactureSetting]\nBeginSN=1\n");
}

// A settings file that another program held through the whole wait for its lock: the status bar says
// so, not the errno's text of a network time-out, and what to do.
TEST_F(ReportTest, ASettingsFileHeldThroughTheWaitSaysItsLockWasNotHad)
{
    TvclMainForm& f = Make();
    const fs::path settings = folder / "held.ini";
    std::ofstream(settings) << "[A]\nkey=old\n";
    // Another holder keeps the file's write lock throughout the write below.
    HeldWriteLock holder(settings);
    ASSERT_TRUE(holder.Held());
    // The lock wait is cut to 50 ms. The call returns the previous limit, which is restored right
    // after.
    const auto limit = gw::ini::setFolderLockLimit(std::chrono::milliseconds(50));
    EXPECT_FALSE(gw::ini::IniFile(settings).WriteString("A", "key", "new"));
    gw::ini::setFolderLockLimit(limit);
    holder.Release();
    // The message names the lock, not an errno text, and says what to do.
    EXPECT_EQ(f.vclStateBar.panelText(0), "Settings file " + settings.string() +
                                              " not written: its lock was not had within the time allowed "
                                              "(another program holds the file). Let the other program "
                                              "finish with it, then try again.");
    EXPECT_EQ(ReadFile(settings), "[A]\nkey=old\n");
}

TEST_F(ReportTest, ReportViewerShowsTheReportOrSaysNoneYet)
{
    TvclMainForm& f = Make();
    ShowFromMenu<TvclFormMPReport>(f.vclMPReport, [](TvclFormMPReport& viewer) {
        // While shown, the viewer is the one named by the global, and the global is null again
        // once it closes.
        EXPECT_EQ(vclFormMPReport, &viewer);
        EXPECT_EQ(viewer.caption(), "vclFormMPReport");
        EXPECT_EQ(viewer.left(), 2);
        EXPECT_EQ(viewer.top(), 2);
        EXPECT_EQ(viewer.vclMemoMPReport.lines(), std::vector<std::string>{kNoReportText});
    });
    EXPECT_EQ(vclFormMPReport, nullptr);

    // Bucket 0x2D with one failure gives the E2D line.
    UseStationErrorList();
    g_FailCount = 1;
    g_ErrorHistogram[0x2D] = 1;
    UpdateYield(f);
    CloseRun(f, "2026/12/14 12:00:00");
    ShowFromMenu<TvclFormMPReport>(f.vclMPReport, [](TvclFormMPReport& viewer) {
        const std::vector<std::string> lines = viewer.vclMemoMPReport.lines();
        // 31 lines: the '>' rule, 23 header fields, an '=' rule, the totals at index 25, three
        // blank lines, another rule, and the histogram line at index 30.
        ASSERT_EQ(lines.size(), 31u);
        EXPECT_EQ(lines[0], std::string(78, '>'));
        EXPECT_EQ(lines[25], "Total : 1     Pass : 0     Fail : 1");
        EXPECT_EQ(lines[30], "E2D Block Erase Failed.                             : : Total = 1");
    });
}

TEST_F(ReportTest, ErrorCodeListShowsTheFileOrOneErrorWhenMissing)
{
    TvclMainForm& f = Make();
    UseStationErrorList();
    std::vector<std::string> expected;
    {
        std::ifstream in(kStationErrorList, std::ios::binary);
        // The expected lines are the file's lines with their CR removed.
        for (std::string line; std::getline(in, line);)
            expected.push_back(line.substr(0, line.find('\r')));
    }
    ShowFromMenu<TvclFormErrCodeList>(f.vclErrCodeList, [&expected](TvclFormErrCodeList& list) {
        EXPECT_EQ(list.caption(), "Quorin Error Code List");
        EXPECT_EQ(vclFormErrCodeList, &list);
        EXPECT_EQ(list.vclMemoErrCodeList.lines(), expected);
    });
    // Showing the list raises no message.
    EXPECT_TRUE(dialogs.messageTexts().empty());

    // With the file gone, the window opens empty and exactly one message names the file.
    fs::remove(folder / "Configuration Files" / "ErrorCodeList.txt");
    ShowFromMenu<TvclFormErrCodeList>(f.vclErrCodeList, [](TvclFormErrCodeList& list) {
        EXPECT_TRUE(list.vclMemoErrCodeList.text().empty());
    });
    const std::vector<std::string> messages = dialogs.messageTexts();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("ErrorCodeList.txt"), std::string::npos) << messages[0];
    EXPECT_EQ(vclFormErrCodeList, nullptr);
}

TEST_F(ReportTest, StartupInstancesAreNamedUntilFreed)
{
    TvclMainForm& f = Make();
    UseStationErrorList();
    // Creates the three startup instances, which the globals name, and leaves the error list
    // hidden.
    f.CreateStartupDialogs();
    EXPECT_EQ(vclFormPassWord, f.startupFormPassWord.get());
    EXPECT_EQ(vclFormErrCodeList, f.startupFormErrCodeList.get());
    EXPECT_EQ(vclFormMPReport, f.startupFormMPReport.get());
    EXPECT_FALSE(f.startupFormErrCodeList->visible());
    // The menu shows a new instance, not the startup one. The global names it while it is shown
    // and is null afterwards, even though the startup instance still exists.
    ShowFromMenu<TvclFormErrCodeList>(f.vclErrCodeList, [&f](TvclFormErrCodeList& list) {
        EXPECT_NE(&list, f.startupFormErrCodeList.get());
        EXPECT_EQ(vclFormErrCodeList, &list);
    });
    EXPECT_EQ(vclFormErrCodeList, nullptr);
    // Freeing the startup password window clears its global.
    f.startupFormPassWord.reset();
    EXPECT_EQ(vclFormPassWord, nullptr);
}

// ---- settings lock through the parameter window's Edit button ----

struct LockCase {
    const char* name;
    std::vector<std::string> attempts;   // each typed and ended with Enter
    // When true, Cancel is clicked after the attempts.
    bool cancelAfter;
    // Whether the Edit button is expected to unlock the settings.
    bool unlocked;
};

TEST_F(ReportTest, SettingsLockDialogUnlocksOnlyOnTheExactPassword)
{
    // Only the exact stored password unlocks. A trailing blank or a wrong attempt clears the field
    // and keeps the dialog open, and only Cancel closes it.
    const LockCase cases[] = {
        {"default password", {"5836"}, false, true},
        {"trailing blank", {"5836 "}, true, false},
        {"two wrong then cancel", {"1234", "58360"}, true, false},
        {"wrong then right", {"0000", "5836"}, false, true},
    };
    for (const LockCase& c : cases) {
        form.reset();
        TvclMainForm& f = Make();
        g_SettingsPassword = SettingsPasswordFromStored(nullptr);   // the default, held as a hash
        ASSERT_TRUE(IsSettingsPasswordHash(g_SettingsPassword));
        TvclFormParameter& p = *f.vclFormParameter;
        // Both start disabled, so being enabled afterwards shows the unlock happened.
        p.vclPageCTLParameter.setEnabled(false);
        p.vclBtnSave.setEnabled(false);
        dialogs.answerModal([&c](gwf::Form& shown) {
            auto& dialog = dynamic_cast<TvclFormPassWord&>(shown);
            EXPECT_EQ(dialog.caption(), "Pass Word");
            EXPECT_TRUE(dialog.vcledtPassWord.passwordChar());
            EXPECT_EQ(dialog.activeControl(), &dialog.vcledtPassWord);
            for (const std::string& attempt : c.attempts) {
                dialog.vcledtPassWord.userType(attempt);
                dialog.vcledtPassWord.userKey('\r');
            }
            if (!c.unlocked) {
                EXPECT_EQ(dialog.modalResult(), gwf::mrNone) << c.name << ": the dialog stays open";
                EXPECT_TRUE(dialog.vcledtPassWord.text().empty()) << c.name;
                EXPECT_EQ(dialog.activeControl(), &dialog.vcledtPassWord);
            }
            if (c.cancelAfter) dialog.vclbtnCancel.userClick();
            // The handler returns mrNone. Whether the dialog closes is decided by Enter or Cancel
            // within it.
            return gwf::mrNone;
        });
        p.vclBtnEdit.userClick();
        EXPECT_EQ(p.vclPageCTLParameter.enabled(), c.unlocked) << c.name;
        EXPECT_EQ(p.vclBtnSave.enabled(), c.unlocked) << c.name;
        // No modal answer is left waiting, and the dialog's global is cleared once it closes.
        EXPECT_EQ(dialogs.pending(), 0u);
        EXPECT_EQ(vclFormPassWord, nullptr);
    }
}

TEST_F(ReportTest, SettingsLockDialogIsCentredAndClosedByItsBoxAsByCancel)
{
    app.setScreenSize(1024, 768);
    TvclFormPassWord dialog(SettingsPasswordMatches);
    dialogs.answerModal([](gwf::Form& shown) {
        // The dialog is centred across the screen and placed one third down it: for 1024x768, left
        // is (1024-337)/2 = 343 and top is (768-138)/3 = 210.
        EXPECT_EQ(shown.left(), (1024 - 337) / 2);
        EXPECT_EQ(shown.top(), (768 - 138) / 3);
        static_cast<TvclFormPassWord&>(shown).vcledtPassWord.userType("5836");
        // The text is typed but Enter is never pressed. Closing by the box leaves a result of 0,
        // as Cancel does.
        shown.userClose();
        return gwf::mrNone;
    });
    dialog.showModal();
    EXPECT_EQ(dialog.u8Result, 0);
}

} // namespace
