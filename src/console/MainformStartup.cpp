// The main window's start-up: single instance, station files, companion windows, first showing.
#include "Mainform.h"
#include "RunControl.h"
#include "SettingsPassword.h"
#include "StationStartup.h"

#include "Classes/Trace.h"
#include "parameters/SettingsFiles.h"
#include "parameters/counter/CountingFiles.h"
#include "platform/os/StationFolder.h"
#include "platform/sim/SimStation.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
namespace gwf = gw::forms;

namespace {

constexpr const char* kConfigFolder = "Configuration Files";
constexpr const char* kReferenceFolder = "Reference";
constexpr const char* kConfigFiles[] = {"IniDevLayout.ini", "parameter.ini", "language.ini", "HUB.ini",
                                        "Sequence.ini",     "Debug.txt",     "Configuration.ini"};
constexpr const char* kInitFailure = "Kivmar Initialization Failure";

std::string ConfigurationIni()
{
    return (gw::os::stationFolder() / kConfigFolder / "Configuration.ini").string();
}

} // namespace

void TvclMainForm::FormCreate(gwf::Component*)
{
    gw::console::StopAtStartupStepForTest("window");
    if (!CheckSingleInstance()) {
        // Another instance runs this station and was asked to come to the front: this one shows
        // nothing and ends as soon as its loop starts.
        showOnStart_ = false;
        app_->terminate(0);
        return;
    }
    CreateConfigFiles();
    // A station file that names the counter and the station's settings and cannot be read: the station
    // does not run on defaults in its place (another counter, another driver set-up); it ends, naming it.
    if (EndOnUnreadableStationFile({ConfigurationIni(), MPSettingIniPath().string()}))
        return;
    if (!LoadSNSettings(ConfigurationIni())) {
        gwf::messageBox(kInitFailure, app_->title());
        app_->terminate(0);
    }
    CreateChildForms();
    InitDevInfoGrid();
    CreateDutPanels();
    // Maximised: the window takes the screen.
    setBounds(0, 0, app_->screenWidth(), app_->screenHeight());
    FormResize(this);
    ClearErrorHistogram();
    vclFormDebugTool = MakeDebugTool();
    SubscribeDeviceChanges();
}

bool TvclMainForm::EndOnUnreadableStationFile(std::initializer_list<std::string> files)
{
    for (const std::string& file : files) {
        const std::string problem = UnreadableFileProblem(file);
        if (problem.empty())
            continue;
        const std::string text = std::string(kInitFailure) + "\n" + file + problem + ".";
        WriteDebugInfo(text.c_str());
        gwf::messageBox(text, app_->title());
        showOnStart_ = false;
        app_->terminate(0);
        return true;
    }
    return false;
}

bool TvclMainForm::CheckSingleInstance()
{
    app_->setTitle(caption());
    if (!instance_) {
        const fs::path folder = gw::os::stationFolder();
        SingleInstance::Outcome outcome = SingleInstance::Outcome::Failed;
        std::string error;
        instance_ = SingleInstance::Acquire(folder, !gw::sim::SimStation::Enabled(folder), nullptr, outcome, error);
        if (outcome == SingleInstance::Outcome::Second || outcome == SingleInstance::Outcome::MachineBusy)
            return false;
        if (!instance_)
            WriteDebugInfo(("Single instance: " + error).c_str());
    }
    if (instance_) {
        gwf::Application* app = app_;
        std::weak_ptr<int> alive = aliveWeak_;
        instance_->SetRaiseHandler([this, app, alive] {
            app->post([this, alive] {
                if (alive.lock())
                    bringToFront();
            });
        });
    }
    return true;
}

void TvclMainForm::CreateConfigFiles()
{
    const fs::path station = gw::os::stationFolder();
    std::error_code ec;
    for (const char* folder : {kConfigFolder, kReferenceFolder})
        if (!fs::is_directory(station / folder, ec))
            fs::create_directory(station / folder, ec);
    for (const char* file : kConfigFiles) {
        const fs::path path = station / kConfigFolder / file;
        if (!fs::exists(path, ec))
            std::ofstream(path, std::ios::binary | std::ios::app).close();
    }
}

std::unique_ptr<TvclFormDebugTool> TvclMainForm::MakeDebugTool()
{
    auto tool = std::make_unique<TvclFormDebugTool>(ScanEnvironment());
    tool->SelectedAFMI = [this] {
        std::array<std::uint8_t, 128> record{};
        if (vclFormParameter && vclFormParameter->pAFMIRecord)
            std::copy_n(vclFormParameter->pAFMIRecord, record.size(), record.begin());
        return record;
    };
    return tool;
}

void TvclMainForm::CreateChildForms()
{
    vclcbxVirtualDut.setVisible(false);

    vclFormParameter = std::make_unique<TvclFormParameter>(this);
    vclFormParameter->setBorderIcons(false);
    vclFormParameter->vclGbSepcialRDOption.setVisible(false);
    vclFormParameter->vclCBDataOutput.setVisible(false);
    vclFormParameter->SetAutoMachineMenu(this);
    vclFormParameter->partHooks.WriteDefaultSNFile = [](const std::string& path) { WriteDefaultSNFile(path); };
    // A wait for a lock keeps the loop running; the status bar says what it waits for.
    lockWait_ = std::make_unique<WindowLockWait>(*app_, vclStateBar);
    lockWait_->Install(g_CurrentSerialNumber);
    vclFormParameter->RequestPortMapping = [this] {
        OnWMUser(1);
        return true;
    };
    vclFormDirWindow = std::make_unique<TvclFormDir>(vclFormParameter.get());

    vclFormUSBMapping = std::make_unique<TvclFormUSBMapping>();
    serialPortPanel_ = std::make_unique<TvclFormSerialPort>(&vclRightPanel, *this);
    vclFormSerialPort = serialPortPanel_.get();
    // The links start and stop runs through run control; a run they started replies on them.
    autoMachineRun.RunMP = [this](const std::string& mask, RunOrigin origin) {
        RunMP(*this, mask, static_cast<std::uint8_t>(origin));
    };
    autoMachineRun.StopRun = [this] { RequestRunStop(*this); };
    SetRunReplySender(kSerialLink, [this](const std::string& reply, const RunReplyDone& done) {
        if (!vclFormSerialPort->Connected())
            done("no serial port is open");
        else
            done(vclFormSerialPort->SendSerial(reply) ? std::string() : "the serial port did not take all of it");
    });
    tcpipPanel_ = std::make_unique<TvclFormTCPIP>(&vclRightPanel, *this);
    vclFormTCPIP = tcpipPanel_.get();
    SetRunReplySender(kTCPIPLink, [this](const std::string& reply, RunReplyDone done) {
        vclFormTCPIP->SendTCPIP(reply, std::move(done));
    });
    vclFormParameter->partHooks.TCPIPPortEditText = [this] { return vclFormTCPIP->vcledtPort.text(); };
    vclFormTCPIP->setVisible(vclMItemTCPIP.checked());
    vclFormSerialPort->vclSerialPortMemo.setVisible(false);
    vclFormSerialPort->vclgbxSerialPort.setVisible(vclMItemSerialPort.checked());
    vcllblDelayTime.setVisible(vclMItemSerialPort.checked());
    vcledtDelayTime.setVisible(vclMItemSerialPort.checked());
    ApplyScreenScaling();
    // The link panels: serial at top 200, TCP/IP at 197 of the right panel (or below the buttons), as
    // wide as the panel, down to the run clock.
    LayoutRightPanel();
    vclFormMPLogs = std::make_unique<TvclFormMPLogs>();
    // Every log window keeps its newest lines only: a flood of logged events costs each its line.
    for (gwf::Memo* log : {&vclFormSerialPort->vclSerialPortMemo, &vclFormTCPIP->vclMemoMSG,
                           &vclFormMPLogs->vclMemoLogsData})
        log->setMaxLines(kLogWindowLines);
    vclFormParameter->SetPasswordService(&passWordService_);
}

void TvclMainForm::CreateStartupDialogs()
{
    startupFormPassWord = std::make_unique<TvclFormPassWord>(SettingsPasswordMatches);
    startupFormErrCodeList = std::make_unique<TvclFormErrCodeList>();
    startupFormMPReport = std::make_unique<TvclFormMPReport>();
}

void TvclMainForm::FormShow(gwf::Component*)
{
    if (shown_)
        return;
    shown_ = true;
    const int screenWidth = app_->screenWidth();
    setBounds(width() < screenWidth ? (screenWidth - width()) / 2 : 0, 0, width(), height());
    UpdateSettingInfo(g_Language);
    ResetPortInfo();
    gw::console::StopAtStartupStepForTest("show");
    if (EndOnUnreadableStationFile({ConfigurationIni()}))
        return;
    if (!LoadConfiguration(ConfigurationIni())) {
        gwf::messageBox(kInitFailure, app_->title());
        app_->terminate(0);
    }
    // A signal closed the window while it applied the file: nothing more starts.
    if (closed_)
        return;
    if (vclInstallDriver.checked())
        vclBtnDrvInstClick(this);
    OnWMUser(1);
}
