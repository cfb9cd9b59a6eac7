// Run control: the start of a run (operator and auto machine), the serial-number range check, the stop,
// the end-of-run reply and the run clock's text.
#include "RunControl.h"

#include "FormUFDDut.h"
#include "MPReport.h"
#include "Mainform.h"

#include "Classes/GetUSBDevice.h"
#include "Classes/Trace.h"
#include "flow/engine/threadMPFlow.h"
#include "flow/stages/StageSupport.h"
#include "parameters/SerialNumber.h"
#include "parameters/SettingsFiles.h"
#include "parameters/counter/SerialFile.h"
#include "parameters/counter/SerialRecordCheck.h"
#include "platform/ini/IniFile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <optional>

namespace gwf = gw::forms;

std::int32_t g_RunSeconds = 0;
std::uint16_t g_FirstAutoStartDone = 0;

namespace {

constexpr std::size_t kSNDigits = 24;

std::string PadSerial(std::string text)
{
    if (text.size() < kSNDigits)
        text.insert(0, kSNDigits - text.size(), '0');
    return text;
}

void ShowPortError(TvclFormUFDDut& panel, const std::string& text)
{
    panel.vclpnlUFDDut.setColor(gwf::clRed);
    panel.vclpnlUFDDut.setCaption(text);
}

void ClearPanelLabel(TvclFormUFDDut& panel)
{
    panel.vclPgsBarUFDDut.setPosition(0);
    panel.vclpnlUFDDut.setCaption({});
    panel.vclpnlUFDDut.setColor(gwf::clBtnFace);
}

// One port of a starting run: result code "2F"; an idle ready port gets its mapping and is started
// through its hidden button. Ports wait 500 ms each before their start, except port 0.
void StartPortOfRun(TvclMainForm& form, int port, bool operatorStart)
{
    TvclFormUFDDut* panel = form.DutPanel[static_cast<std::size_t>(port)];
    if (!panel)
        return;
    char line[96];
    if (!operatorStart) {
        std::snprintf(line, sizeof line, "TCPIP Device :%d Port StartFlag:%d Enabled:%d", port,
                      panel->b1Running.load(std::memory_order_acquire) ? 1 : 0, panel->vclgbxUFDDut.enabled() ? 1 : 0);
        WriteDebugInfo(line);
    }
    // A busy port's result code belongs to its worker until the worker clears the busy flag.
    if (panel->b1Running.load(std::memory_order_acquire))
        return;
    panel->strResultCode = "2F";
    ClearPanelLabel(*panel);
    if (!panel->vclgbxUFDDut.enabled())
        return;
    const stUSBPortMapping& entry = form.PortMap[static_cast<std::size_t>(port)];
    stUSBPortMapping& mapping = panel->stPortMapping;
    mapping.Reserved = entry.Reserved;
    mapping.HUBName = entry.HUBName;
    mapping.PortNode = entry.PortNode;
    if (entry.VolumePath.empty()) {
        if (operatorStart)
            SendTrace("Start disk name is empty");
        // The panel's previous volume may by now be another drive: a mass-storage port needs its own.
        if (!g_UseVendorDriver) {
            form.vclSGDevInfo.setCell(TvclMainForm::kStatusCol, port + 1, "E2F Open Device Fail.");
            ShowPortError(*panel, "E2F Open Device Fail.");
            return;
        }
    } else {
        mapping.VolumePath = entry.VolumePath;
    }
    if (!entry.DeviceInstanceID.empty())
        mapping.DeviceInstanceID = entry.DeviceInstanceID;
    panel->vclpnlUFDDut.setCaption("Start ");
    panel->vclpnlUFDDut.setColor(gwf::clYellow);
    if (operatorStart)
        b1RunMP = true;
    // The pause spaces out the drives' start; a port started after a stop ends at once.
    if (port > 0 && g_StopRequest.load() == 0)
        form.App().delayMs(500);
    panel->vclbtnUFDDut.click();
}

// Clears the start-pending mark however the start ends, and shows Start and Setup as that leaves them.
struct PendingStart {
    explicit PendingStart(TvclMainForm& f) : form(f) { form.portScan.PortWaitBegins(); }
    ~PendingStart()
    {
        form.portScan.PortWaitEnds();
        form.ShowStartAndSetupEnabled();
    }
    TvclMainForm& form;
};

// The Delay countdown shows only while a start waits for its ports.
struct DelayCountdown {
    explicit DelayCountdown(TvclMainForm& f) : form(f) {}
    ~DelayCountdown() { form.vcllblDelaySec.setCaption({}); }
    TvclMainForm& form;
};

// Waits (once a second, up to limit seconds) until every port whose mask character is "1" has been
// identified, or a stop was asked for; false when the serial-number check refused the run meanwhile.
bool WaitForMaskedPorts(TvclMainForm& form, const std::string& mask, int limit)
{
    DelayCountdown countdown(form);
    for (int n = 0; n < limit;) {
        form.App().delayMs(1000);
        form.vcllblDelaySec.setCaption(std::to_string(limit - n - 1));
        std::string present(16, '0');
        for (int port = 0; port < 16; ++port) {
            if (form.b1PortDetected[static_cast<std::size_t>(port)]) {
                present[static_cast<std::size_t>(port)] = '1';
                continue;
            }
            if (TvclFormUFDDut* panel = form.DutPanel[static_cast<std::size_t>(port)]) {
                panel->vclpnlUFDDut.setCaption({});
                panel->vclgbxUFDDut.setEnabled(false);
                panel->vclpnlUFDDut.setColor(gwf::clBtnFace);
                panel->vclPgsBarUFDDut.setPosition(0);
            }
        }
        char line[128];
        std::snprintf(line, sizeof line, "TCPIP Count:%d handler command:%s MP command:%s", n, mask.c_str(),
                      present.c_str());
        WriteDebugInfo(line);
        if (!CheckUSBSN(form)) {
            g_Running = 0;
            g_StopRequest.store(0);
            SendTrace("CheckUSBSN fail!");
            return false;
        }
        bool all = true;
        for (std::size_t i = 0; i < mask.size(); ++i)
            all = all && (mask[i] != '1' || present[i] == '1');
        // A stop (the robot's time-out, Stop, a signal to end) ends the wait: the run then begins
        // and ends at once, and its reply goes out.
        if (all || g_StopRequest.load() != 0)
            break;
        ++n;
    }
    return true;
}

} // namespace

bool SNRangeHolds(const std::string& beginSN, const std::string& endSN, int ports)
{
    const std::string begin = PadSerial(beginSN);
    const std::string end = PadSerial(endSN);
    if (IsHexText(begin) && IsHexText(end))
        return CompareSerialValues(end, SerialPlus(begin, static_cast<unsigned>(std::max(ports, 0)))) >= 0;
    if (begin.compare(0, 22, end, 0, 22) != 0)
        return true;
    const std::string beginTail = begin.substr(begin.size() - 2);
    const std::string endTail = end.substr(end.size() - 2);
    // Two characters that are no number: no range can be told, the run does not start.
    if (!IsHexText(beginTail) || !IsHexText(endTail))
        return false;
    return std::stoi(endTail, nullptr, 16) >= std::stoi(beginTail, nullptr, 16) + ports;
}

namespace {

// A start refused for its serial numbers: the debug log, the status bar and a message say why.
void RefuseStart(TvclMainForm& form, const std::string& why)
{
    WriteDebugInfo(why.c_str());
    form.vclStateBar.setPanelText(0, why);
    form.SetUIState(uiIdle);
    form.SetUIState(uiScanFinished);
    gwf::messageBox(why, form.App().title());
}

} // namespace

bool CheckUSBSN(TvclMainForm& form)
{
    if (form.RefuseStartWithoutSettings())
        return false;
    const std::string path = form.vclFormParameter ? StationFilePath(form.vclFormParameter->SNPathEdit.text()).string() : std::string();
    // The counter file must be there and sound before a port draws (nothing falls back to another
    // file); a serial-number file that is empty, not text or out of order stops the run too.
    std::optional<std::string> fault = g_CurrentSerialNumber.StartFault();
    if (!fault)
        fault = SerialFileFault(path);
    // The record each draw writes before its counter file, then the counter file: proved writable
    // before any drive is touched.
    if (!fault)
        fault = SerialRecordStartFault();
    if (!fault)
        fault = g_CurrentSerialNumber.WriteFault();
    if (fault) {
        RefuseStart(form, *fault);
        return false;
    }
    // The range is the one the ports draw from: what the counter says the next draws of the applied
    // counter file can give (its keys, the applied end, the type's step and the values the station's
    // record holds). Without one, the serial-number file the window names.
    const SerialCounterState counter = g_CurrentSerialNumber.State();
    const unsigned ports = static_cast<unsigned>(std::max(s32_DeviceCnt, 0));
    std::optional<std::string> shortBy;
    if (IsExistingFile(counter.filePath)) {
        const TvclFormParameter* parameter = form.vclFormParameter.get();
        const int type = parameter ? parameter->vclCbSNSetting.itemIndex() : kSNTypeDefault;
        const std::string mask = parameter ? parameter->vclSerialMaskEdit.text() : std::string(kSNDigits, '#');
        shortBy = g_CurrentSerialNumber.WhyTooFewSerials(ports, stages::SerialCounterStep(type, mask));
        if (!shortBy)
            return true;
    } else {
        if (!IsExistingFile(path))
            return true;
        gw::ini::IniFile sn(path, StationCodePage());
        const std::string zeros(kSNDigits, '0');
        if (SNRangeHolds(sn.ReadString("ManufactureSetting", "BeginSN", zeros),
                         sn.ReadString("ManufactureSetting", "EndSN", zeros), s32_DeviceCnt))
            return true;
    }
    for (int port = 0; port < 16; ++port) {
        const std::string status = form.vclSGDevInfo.cell(TvclMainForm::kStatusCol, port + 1);
        if (status != "Ready" && status.find("PASS") == std::string::npos)
            continue;
        form.vclSGDevInfo.setCell(TvclMainForm::kStatusCol, port + 1, "Err SN Overflow");
        if (TvclFormUFDDut* panel = form.DutPanel[static_cast<std::size_t>(port)])
            ShowPortError(*panel, "Err SN Overflow");
    }
    // The count and the why are too long for the status bar: the message shows them whole.
    if (shortBy) {
        RefuseStart(form, *shortBy);
    } else {
        form.SetUIState(uiIdle);
        form.SetUIState(uiScanFinished);
    }
    return false;
}

void BeginRun(TvclMainForm& form)
{
    g_RunSeconds = 0;
    form.vclStartRuningLab.setCaption(RunClockText(0));
    form.vclStartRuningTime.setEnabled(true);
    form.ShowPortCount();
    if (form.vclFormParameter) {
        // A card-information worker may be writing the report from the header record.
        std::lock_guard<std::mutex> lock(threadMPFlow::CloseLock);
        CaptureReportHeader(form);
    }
    // From here to the end of the run only the ports' draws move the serial counter.
    g_CurrentSerialNumber.HoldForRun(true);
    g_Running = 1;
}

namespace {

// RunMP from the checks of the ports on: the start once no scan is under way.
void StartRunOnScannedPorts(TvclMainForm& form, const std::string& portMask, std::uint8_t replyLink)
{
    if (s32_DeviceCnt == 0 && portMask.empty()) {
        g_Running = 0;
        return;
    }
    if (!CheckUSBSN(form)) {
        g_Running = 0;
        return;
    }
    form.SetUIState(uiRunning);
    form.SetUIState(uiScanning);
    form.strPortMask = portMask.empty() ? std::string() : PadPortMask(portMask);
    form.u8RunReplyLink = replyLink;

    if (portMask.empty()) {
        BeginRun(form);
        for (int port = 0; port < 16; ++port)
            StartPortOfRun(form, port, true);
        form.vclTimerTestingStatus.setEnabled(true);
        return;
    }

    if (!form.vclMItemSerialPort.checked() && !form.vclMItemTCPIP.checked()) {
        form.SetUIState(uiIdle);
        form.SetUIState(uiScanFinished);
        return;
    }
    WriteDebugInfo("TCPIP ========================================");
    // The wait is local: the Delay setting itself never changes through a start.
    int limit = 0;
    if (g_FirstAutoStartDone == 0) {
        g_FirstAutoStartDone = 1;
        limit = g_DelayTime + 20;
    } else {
        limit = gw::ini::parseInteger(form.vcledtDelayTime.text()).value_or(g_DelayTime);
    }
    limit = std::min(limit, ReadMaxDelayTime());
    WriteDebugInfo(("TCPIP handler command :" + portMask).c_str());
    {
        PendingStart pending(form);
        if (!WaitForMaskedPorts(form, portMask, limit))
            return;
    }
    // A stop while the start waited for its ports ends it unrun: no port began, so none is counted.
    if (g_StopRequest.load() != 0) {
        WriteDebugInfo("Start ended unrun: a stop was asked for while it waited for its ports");
        g_StopRequest.store(0);
        form.SetUIState(uiIdle);
        form.SetUIState(uiScanFinished);
        form.SendUnrunReply(portMask, replyLink);
        return;
    }
    form.SetUIState(uiRunning);
    form.SetUIState(uiScanning);
    BeginRun(form);
    for (std::size_t i = 0; i < portMask.size(); ++i)
        if (portMask[i] == '1')
            StartPortOfRun(form, static_cast<int>(i), false);
    form.vclTimerTestingStatus.setEnabled(true);
}

} // namespace

void RunMP(TvclMainForm& form, const std::string& portMask, std::uint8_t replyLink)
{
    if (!portMask.empty() && !IsPortMask(portMask)) {
        WriteDebugInfo(("Port mask refused: " + portMask).c_str());
        return;
    }
    if (g_Running || form.portScan.StartPending()) {
        gwf::messageBox("Process is running.", form.App().title());
        return;
    }
    g_StopRequest.store(0);
    form.IdentifyWithSettingsInUse();
    // Every start passes here. One during a scan (a robot's command is handled inside the scan's waits)
    // or while a scan is due (a mapping change, Scan, a change of drive access or a device change made
    // what the panels show stale) runs once that scan has ended, on what it found: its wait for the
    // ports never runs inside the scan, which could not go on meanwhile, nor on ports the scan is about
    // to clear. A stop asked for while it is held drops it: the robot hears "stopped" for its ports.
    const PortScanState::Origin origin = portMask.empty() ? PortScanState::Origin::Operator : PortScanState::Origin::Robot;
    if (form.HoldStartUntilScanEnds(portMask, origin,
                                    [&form, portMask, replyLink] { StartRunOnScannedPorts(form, portMask, replyLink); },
                                    [&form, portMask, replyLink] { form.SendUnrunReply(portMask, replyLink); }))
        return;
    StartRunOnScannedPorts(form, portMask, replyLink);
}

bool RunActive(const TvclMainForm& form) { return g_Running != 0 || form.portScan.StartPending(); }

bool RobotStartIgnored(const TvclMainForm& form, const std::string& command)
{
    if (!RunActive(form))
        return false;
    const char* why = g_Running != 0   ? "a run is in progress"
                      : form.StartHeld() ? "a start is held until the scan ends"
                                         : "a start waits for its ports";
    WriteDebugInfo((command + " ignored: " + why).c_str());
    return true;
}

void RequestRunStop(TvclMainForm& form)
{
    if (!RunActive(form))
        return;
    g_StopRequest.store(1);
    form.DropHeldStart();
}

std::string ComposeRunReply(std::uint8_t link, std::string_view portMask,
                            const std::array<std::string, 16>& resultCodes, int testDut)
{
    // A port without its two-character code (its panel gone) reads as started and not finished.
    auto field = [](const std::string& code) { return code.size() == 2 ? code : std::string("2F"); };
    if (link != kSerialLink && link != kTCPIPLink)
        return {};
    const int ports = link == kSerialLink ? 16 : std::clamp(testDut, 0, 16);
    std::string reply = link == kSerialLink ? "TEST_DONE" : "@TEST_DONE";
    for (int port = 0; port < ports; ++port) {
        const std::size_t i = static_cast<std::size_t>(port);
        const bool outside = !portMask.empty() && (i >= portMask.size() || portMask[i] == '0');
        reply += ' ';
        reply += outside ? std::string("FF") : field(resultCodes[i]);
    }
    return reply;
}

std::string RunClockText(std::int32_t seconds)
{
    const std::int32_t s = std::max(seconds, 0);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", s / 3600, (s / 60) % 60, s % 60);
    return text;
}
