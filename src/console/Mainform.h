// The main window: the station's spine from start-up to close, its menus, hot keys and messages, and
// the port grid and panels that scan and run control fill.
#pragma once

#include "AutoHandlerCMD.h"
#include "ConfigurationSnapshot.h"
#include "DutPanelConsole.h"
#include "FormSerialPort.h"
#include "FormTCPIP.h"
#include "FormMPLogs.h"
#include "MPReport.h"
#include "PortScanState.h"
#include "OperatorGuidance.h"
#include "SmallDialogs.h"
#include "flow/engine/MainGridInfo.h"
#include "SingleInstance.h"
#include "SystemSetup.h"
#include "WindowLockWait.h"

#include "Classes/FormUSBMapping.h"
#include "Classes/PortMappingModes.h"
#include "Classes/UFDFunction.h"
#include "Classes/USBPortMapping.h"
#include "flow/engine/RunState.h"
#include "flow/engine/threadMPFlow.h"
#include "mgb/FormDebugTool.h"
#include "parameters/Formdir.h"
#include "parameters/Formparameter.h"
#include "parameters/ParameterServices.h"
#include "parameters/SettingsFiles.h"

#include "platform/forms/Forms.h"
#include "platform/io/Clock.h"
#include "platform/io/Sinks.h"
#include "platform/io/UsbTopologySource.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

class TvclFormUFDDut;
class TvclMainForm;

// The lines each log window keeps (the link panels' logs, the Logs Data window): the newest ones.
inline constexpr std::size_t kLogWindowLines = 5000;

// The main window (set from the moment its construction starts).
extern TvclMainForm* vclMainForm;
extern std::string g_SettingsPassword;
extern std::uint8_t g_Closing;
extern std::uint8_t g_Running;
extern std::uint8_t g_AutoScanDevice;
extern std::uint16_t g_DelayTime;
extern std::int32_t s32_DeviceCnt;
// Ports listed in the TCP/IP end-of-run reply ([SerialPort] TestDut of Configuration.ini).
extern std::uint8_t g_TestDut;
// Hub-restart bookkeeping of the TCP/IP auto machine (RunMP sets b1RunMP).
extern bool b1InsertDev;
extern bool b1RestartPort;
extern bool b1RunMP;

// Writes the default range (BeginSN 24 × "0", EndSN 24 × "F", SNMask 24 × "#") into an existing
// serial-number file; false, writing nothing, when the file does not exist or cannot be written.
bool WriteDefaultSNFile(const std::string& path);
// [TCPIP] MaxDelayTime of Configuration.ini (default 240): the longest auto-machine start wait, in s.
int ReadMaxDelayTime();
// "Configuration Files/Lang/" + "ENG.ini", "CHT.ini" or "CHS.ini" of the station folder.
std::filesystem::path LanguageFilePath(int language);
// The VID/PID text ("VID/PID", from the 4 characters after "\VID_" and "&PID_") and the USB serial
// number (everything after "&PID_xxxx\") of a device instance ID.
void ParseVidPid(const std::string& instanceId, stMainGridInfo& info);
// Chip enables of a flash-ID table of 8 slots of 8 bytes: 1 plus the slots from slot 1 on equal to
// slot 0, up to the first that differs.
int CountChipEnables(const std::uint8_t (&table)[64]);
// The port grid's title of a column in a language; a title set by the Language menu (languageMenu)
// keeps Capacity, Serial Number and Flash ID in English for Simplified Chinese.
const char* DevInfoGridTitle(int language, int col, bool languageMenu);

// The default settings password.
inline constexpr const char* kDefaultSettingsPassword = "5836";

// The main window's caption, which is also the application title once the window exists.
inline constexpr const char* kMainWindowCaption = "Quorin USB Kivmar";
// The application title before the main window exists.
inline constexpr const char* kApplicationTitle = "Quorin USB Ravlon";

// A text for one production port: the progress of a long vendor command ("...(37%)", selector 2) or
// a port mask (selector 100). Carried by value.
struct PortTextMessage {
    std::string text;
    std::int32_t port = -1;
};

// SetUIState's states.
enum UIState : int { uiRunning = 0, uiIdle = 1, uiScanning = 2, uiScanFinished = 3 };

// Display states of a port drawn by SetPortDisplay.
enum PortDisplayState : int { Cleared = 0, Ready = 2, FlashIdFail = 3, CECountFail = 4 };

// The Space start key's identifier.
inline constexpr int kSpaceHotKeyId = 0xB33F;

class TvclMainForm : public gw::forms::Form, public AutoMachineMenu, public gw::io::ProgressSink {
public:
    // instance: the single-instance lock taken by the program before drive access came up (null: the
    // window takes it itself). The constructor runs the window's creation (FormCreate) too.
    explicit TvclMainForm(std::unique_ptr<SystemSetup> setup = MakeSystemSetup(),
                          std::unique_ptr<SingleInstance> instance = nullptr);
    ~TvclMainForm() override;

    // False when another instance runs this station: the window must not be shown.
    bool ShowOnStart() const { return showOnStart_; }
    // The pause of the close (2000 ms) goes through this sleeper.
    void SetSleeper(gw::io::Sleeper& sleeper) { sleeper_ = &sleeper; }
    SystemSetup& Setup() { return *setup_; }

    // ---- start-up (MainformStartup.cpp) ----
    void FormCreate(gw::forms::Component* sender);
    void FormShow(gw::forms::Component* sender);
    bool CheckSingleInstance();
    void CreateConfigFiles();
    // The first of `files` that exists and cannot be read ends the station: the message and the debug
    // log name it and the cause. True when one did.
    bool EndOnUnreadableStationFile(std::initializer_list<std::string> files);
    void CreateChildForms();
    // The settings-lock dialog, error-code list and report viewer the program makes hidden once the
    // window exists.
    void CreateStartupDialogs();
    // An Erase Count Tool window reading the parameter window's selected part through this window's loop.
    std::unique_ptr<TvclFormDebugTool> MakeDebugTool();

    // ---- close (MainformClose.cpp) ----
    void FormClose(gw::forms::Component* sender, bool& canClose);
    // SIGINT / SIGTERM: close as if Exit was confirmed; during a run or scan, request the stop first
    // and close once the station is idle. The window's waits for locks give up at once (a wait under
    // way is over before the close goes on), and what the close could not write goes to standard
    // error and the debug log, never into a box. A run whose ports have not all stopped
    // kSignalReplyAfterMs after the signal sends its end-of-run reply then, each port still running
    // counted stopped ("FC"), so the robot has it before the process ends.
    // A signal during the start-up closes the window too: Configuration.ini is written only once the
    // window has read it (the station's settings, never the window's defaults), and what the start-up
    // does after reading it is left out. No scan starts from then on, and one under way stops after
    // the drive it is identifying; the close does not pause.
    void CloseBySignal();
    static constexpr std::uint64_t kSignalReplyAfterMs = 5000;
    // A scan, a run or any port's worker (card-information runs included) is active.
    bool StationBusy() const;

    // ---- menus, keys and small handlers (MainformMenus.cpp) ----
    void SetUIState(int state);
    void ShowAutoMachinePanels();
    // The auto-machine link the station's settings chose (Auto Machine > Serial Port or TCP/IP) is
    // connected as its Connect button does; false when neither is chosen.
    bool ConnectAutoMachineLink();
    void vclBtnSetupClick(gw::forms::Component* sender);
    void vclExitClick(gw::forms::Component* sender);
    void vclMItemSerialPortClick(gw::forms::Component* sender);
    void vclMItemTCPIPClick(gw::forms::Component* sender);
    void vclInfUpdateClick(gw::forms::Component* sender);
    void vclAutoUnInstallDriverClick(gw::forms::Component* sender);
    void vclErrCodeListClick(gw::forms::Component* sender);
    void vclMPReportClick(gw::forms::Component* sender);
    void vclMenuItDebugToolClick(gw::forms::Component* sender);
    void vclAutoScanDevOnClick(gw::forms::Component* sender);
    void vclAutoScanDevOFFClick(gw::forms::Component* sender);
    void vclChkSpaceStarClick(gw::forms::Component* sender);
    void vcledtDelayTimeKeyPress(gw::forms::Component* sender, char& key);
    void vcledtDelayTimeChange(gw::forms::Component* sender);
    void vclBtnScanHotKeyExecute(gw::forms::Component* sender);
    void vclBtnSetupHotKeyExecute(gw::forms::Component* sender);
    void vclMenuItemCombineClick(gw::forms::Component*) {}
    void vclcbxVirtualDutClick(gw::forms::Component*) {}
    void OnWMHotKey(int id);
    static char FilterDigitKey(char key);

    // ---- messages (MainformMessages.cpp) ----
    // 1: copy the port map into the parameter window; 2: merge a progress text into the port's
    // Status cell; 100: a run request by port mask.
    void OnWMUser(unsigned selector, const PortTextMessage& message = {});
    // ProgressSink: a worker's progress text, handed to the GUI thread by value.
    void portText(std::uint32_t portIndex, const std::string& text) override;
    // AutoMachineMenu, for the parameter window's radio group.
    void SetSerialPortChecked(bool checked) override;
    void SetTCPIPChecked(bool checked) override;
    void SerialPortClick() override;
    void TCPIPClick() override;

    // ---- layout (MainformLayout.cpp) ----
    // Screen scaling of the creation: the background panel's width, the grid font and the window's
    // place from the screen size, then ScaleControls; returns the factor.
    double ApplyScreenScaling();
    // Scales the bounds of the window's components of the scaled kinds by the factor (truncated);
    // the background panel and components of embedded forms are left alone.
    void ScaleControls(double factor, gw::forms::Component& window);
    void LayoutDutPanels();
    // The right-hand column below its buttons: the run clock and the controls under it at the
    // column's foot (rows of hidden controls take no room), the link panels above them.
    void LayoutRightPanel();
    // The Ready ports' captions again, in the shape the panel layout now in use gives them.
    void ShowReadyCaptionsAgain();
    // Where a link panel of the right panel starts: at its own unscaled top, or lower when the scaled
    // button column, or the "Driver" label under it, reaches down there.
    int LinkPanelTop(int top) const;
    // Stop in Start's place (a run is active), or Start back.
    void ShowStop(bool on);
    void FormResize(gw::forms::Component* sender);
    void vclDutLayoutType1Click(gw::forms::Component* sender);
    void vclDutLayoutType2Click(gw::forms::Component* sender);
    void vclDutLayoutType3Click(gw::forms::Component* sender);

    // ---- port grid and panels (MainformGrid.cpp) ----
    void InitDevInfoGrid();
    void CreateDutPanels();
    void SetPortDisplay(int port, int state);
    void SetGridRow(int port, stMainGridInfo info);
    void ClearGridRow(int port);
    void ClearGridInfo(stMainGridInfo& info);
    void ShowPortCount();
    // Colours a row's text by its Status cell: red for an error ("E..."), green for "PASS...", the
    // grid's own colour otherwise.
    void ColorGridRow(int row);

    // ---- device scan (MainformScan.cpp) ----
    void vclBtnScanClick(gw::forms::Component* sender);
    // What the Scan button does once the station is idle: every port cleared and its identification
    // forgotten, the port map taken from the editor, and a scan at the next device-change tick; until
    // it ends, the greyed Start, Scan and Setup say why in their hints.
    void RescanAllPorts();
    // No mapped port, no drive ready, or a scan under way: the status bar and log/DebugInfo.txt say what is wrong
    // and what to do (nothing when a drive is identified). The text is returned. With no port mapped
    // the status bar holds the short form, and the port panels' area the whole text.
    std::string ExplainNoDrive();
    // A scan or a mapping change found ports mapped (or drives): what ExplainNoDrive said goes.
    void WithdrawNoDriveExplanation();
    // Why no settings file is loaded, in the window's language, naming Setup as its button reads
    // (both texts empty while one is loaded).
    GuidanceText SettingsRefusalShown() const;
    // The start of Scan and of every start: while no settings file is loaded the refused one is read
    // again (a mended file loads without a restart); ports identified under other settings than
    // those in use now (a file loaded since, a refusal for another cause) are scanned again, and a
    // start then waits for that scan. True when that scan is due.
    bool IdentifyWithSettingsInUse();
    // A start with no settings file in use (none loaded, or the window names none) is refused before
    // any drive is touched: the status bar and the debug log say which and what to do. True when refused.
    bool RefuseStartWithoutSettings();
    // A port panel shows a drive ready for a run (enabled, idle).
    bool AnyPortReady() const;
    // A scan is under way, or due from a timer (a mapping change, Scan, a device change), or deferred
    // by a run to its end.
    bool ScanComing() const { return portScan.ScanComing(); }
    // The two device-change timers run as the due scan asks (DeviceChangeTimer for a scan at the tick,
    // vclChangeDevTimer for the auto machine's countdown).
    void FollowScanState();
    void OnWMDeviceChange(const gw::io::UsbDeviceChange& change);
    void ResetPortInfo();
    void DeviceChangeTimerTimer(gw::forms::Component* sender);
    void vclChangeDevTimerTimer(gw::forms::Component* sender);
    // One scan with the hub-restart check; a request during a scan only marks a change pending, and
    // one more scan follows it.
    void ScanDevices();
    // Identifies the 16 ports; returns how many hold an identified drive.
    int IdentifyDevices();
    // Reads the flash ID into info (three tries) and compares it with the selected part's.
    bool ShowFlashID(UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut, stMainGridInfo& info);
    // Zeroes `length` bytes of buffer, then reads a stored record (0 system, 2 card, 3 device information).
    bool ReadDeviceCode(UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut, std::uint8_t* buffer, std::uint32_t length,
                        std::uint8_t selector);
    // The flash part of the drive behind the handles becomes the selected one: its flash ID is read and
    // matched, the first matching part selected, the settings checked, saved and applied; then the ID
    // is shown into info (ShowFlashID's result) and the summary refreshed.
    bool SelectFlashPartOfDrive(UFDHandle hVolume, UFDHandle hIn, UFDHandle hOut, stMainGridInfo& info);
    // The "USB Disk Info" viewer of a panel's drive, into the logs window.
    void ShowUSBDiskInfo(TvclFormUFDDut& panel);
    // The run snapshot of one port: the applied snapshot with this port's own upgrade user size.
    stRunSnapshot PortRunSnapshot(int port) const;

    // ---- run control (MainformRun.cpp) ----
    void vclBtnStartClick(gw::forms::Component* sender);
    void vclBtnStopClick(gw::forms::Component* sender);
    void vclbtnResetClick(gw::forms::Component* sender);
    void vclTimerTestingStatusTimer(gw::forms::Component* sender);
    void vclStartRuningTimeTimer(gw::forms::Component* sender);
    // The run request of WM_USER 100: after a rescan, RunMP with the mask; dropped while a run is
    // active or a start waits for its ports.
    void RunRequest(const std::string& portMask);
    // A start of any kind (Start, the Space key, a robot's START_TEST, a run request) asks portScan
    // whether it may run (PortScanState::AskToStart: portMask is a robot's mask, empty for the
    // operator's). Held while a scan runs or is due (one it made due included): true, and `start` runs
    // once the scan has ended and no other is due, as a call of its own from the loop (never inside the
    // scan), on the ports the scan found; the status bar says what it waits for. Until then the start
    // counts as waiting (RunActive) and Start is greyed. A stop asked for meanwhile drops it unrun
    // (DropHeldStart), and `dropped` answers for it. False, holding nothing, when it may run now.
    bool HoldStartUntilScanEnds(const std::string& portMask, PortScanState::Origin origin, std::function<void()> start,
                                std::function<void()> dropped);
    // A start is held by HoldStartUntilScanEnds.
    bool StartHeld() const { return portScan.StartHeld(); }
    // A stop asked for while a start is held (Stop, the robot's time-out, a signal's close): the start
    // ends unrun, no port of it began; its `dropped` call answers for it.
    void DropHeldStart();
    // Start and Setup are enabled when the last control state allows them and no start is under way:
    // from an operator's click to the run's start or refusal, a held start, a start waiting for its
    // ports, a run. A held start is a start: the parameter window does not open beneath it.
    void ShowStartAndSetupEnabled();
    // A start is under way: from an operator's click to the run's start or refusal, held for a scan,
    // waiting for its ports, or running.
    bool StartUnderWay() const;
    // What became of one end-of-run reply: an empty error once the robot has it, else why it has not.
    // Told once, on any thread (a reply may still be on its way when the window goes).
    using RunReplyDone = std::function<void(const std::string& error)>;
    // How an auto-machine link sends the end-of-run reply (link kSerialLink or kTCPIPLink of
    // RunControl.h) and tells `done` what became of it; the link sets it when it exists and an empty
    // function when it goes. Without one the reply is only written to the debug log.
    using RunReplySender = std::function<void(const std::string& reply, RunReplyDone done)>;
    void SetRunReplySender(std::uint8_t link, RunReplySender sender);
    // Sends the run's end-of-run reply on its link, once per run: each port's result code, "FC" for a
    // port whose worker still runs (it was asked to stop). A reply that does not reach its robot is
    // written to the debug log with the cause; `done` is told as the link's sender tells it (it must
    // not use the window). False for a run without a link (an operator's), one that had its reply, or
    // a link without a sender.
    bool SendRunReply(RunReplyDone done = {});
    // The reply to a robot's start that ended unrun, sent on its link as SendRunReply sends: "FC"
    // (stopped) on the ports of its mask, except those the last scan went through and left without a
    // drive, which keep "2F" as in a run. The ports keep their identification: no drive was touched.
    void SendUnrunReply(const std::string& portMask, std::uint8_t replyLink);
    // The loop this window runs on.
    gw::forms::Application& App() const { return *app_; }
    // The window's side of the waits for locks on its thread.
    WindowLockWait& LockWait() const { return *lockWait_; }
    // What the port workers this window starts run on beyond the station's own: a sleeper other than
    // the window's, and a call on each new worker before it resumes (tests give their stages there).
    struct PortWorkerSetup {
        gw::io::Sleeper* sleeper = nullptr;
        std::function<void(threadMPFlow&)> prepare;
    };
    PortWorkerSetup workerSetup;
    // A new port worker's links: this window's console, loop and clock, the station's drive handles and
    // port map, and the given topology.
    PortWorkerLinks WorkerLinks(gw::io::UsbTopologySource* topology);

    // ---- station configuration (MainformConfig.cpp) ----
    bool LoadSNSettings(const std::string& path);
    bool LoadConfiguration(const std::string& path);
    // False when the file was not written, with the errno of the failure in `error` when given.
    bool SaveConfiguration(const std::string& path, int* error = nullptr);
    // What SaveConfiguration writes, as the window holds it now.
    stConfigurationValues ConfigurationValues();
    // A signal's close waits for a run: the values are kept for the time limit's end (main.cpp).
    void KeepConfigurationForTheTimeLimit();
    void UpdateSettingInfo(int language);
    // The TCP/IP panel's "Restart Hub" box (null while that panel does not exist).
    gw::forms::CheckBox* RestartHubBox() const;
    // A stored port-mapping mode applied at start-up: ticks its item and runs its handler; TreeView
    // loads the mapping file without showing the editor.
    void ApplyStoredPortMappingMode(std::uint8_t mode);
    void LoadTreeViewMapping();

    // ---- driver set-up (MainformDriver.cpp) ----
    void vclBtnDrvInstClick(gw::forms::Component* sender);
    void vclBtnDrvUnInstClick(gw::forms::Component* sender);
    // The install's or uninstall's text in the status bar and the debug log, with `sentence` after it
    // when one is given.
    void ShowSetupOutcome(const SetupOutcome& outcome, const std::string& sentence = {});
    // The drives are now reached the other way (vendor driver or mass storage): what the station knows
    // of its ports was found the old way, whatever is identified at this moment, so the ports are
    // forgotten and scanned again (not for the close); a scan that is due and has found nothing yet
    // (the start-up's first) takes the new way by itself. During a run the change waits for its end
    // (ApplyDriveAccessAskedDuringRun). The status bar says so.
    void DriveAccessChanged(const SetupOutcome& outcome);
    // Inf Update's Add: Uninstall, then Install (kept for the run's end during a run, as one change);
    // what it did, or that it follows the run.
    const SetupOutcome& ReinstallVendorDriver();
    // The end of a run: the driver change last asked for during it, carried out as on an idle station
    // (nothing when none was asked for, or when a close was asked for meanwhile).
    void ApplyDriveAccessAskedDuringRun();
    // The drives are reached through the vendor driver (or as mass storage) from now on; the "Driver"
    // label shows which, and the outcome's text goes to the status bar.
    void SetDriveAccess(bool vendor, const SetupOutcome& outcome);

    // ---- language (MainformLanguage.cpp) ----
    void vclLanguageENGClick(gw::forms::Component* sender);
    void vclLanguageCTClick(gw::forms::Component* sender);
    void vclLanguageCSClick(gw::forms::Component* sender);
    // The main window's captions ("Main", "MainMenu") and the grid titles; nothing when the file is
    // missing.
    void ApplyMainLanguage(const std::string& languageFile);
    // Ticks the item, sets g_Language, applies the language file to every window and the summary.
    void SelectLanguage(std::uint8_t language, gw::forms::MenuItem& item);

    // ---- port mapping modes (MainformScan.cpp) ----
    void vclMItemSequenceMappingClick(gw::forms::Component* sender);
    // A robot link is being connected: with Sequence mapping selected (rows filled in the order drives
    // are found) log/DebugInfo.txt gets a warning, which is returned for the link's own log, and the
    // status bar its short form; empty otherwise.
    std::string WarnRobotLinkOnSequenceMapping();
    // A text for the operator: the status bar and log/DebugInfo.txt (written once while it stays shown).
    // A whole form that the status bar cannot show whole (given as whole) goes to the status bar's tool
    // tip and the log instead of text.
    void ShowStatus(const std::string& text, const std::string& whole = {});
    // The port panels' area shows the text in their place (empty: the port panels again).
    void ShowPortHint(const std::string& text);
    // A file the station could not write (the report, a port log, a settings file): the text goes to
    // the status bar. Any thread (a worker's call shows once the window's loop runs it).
    void ShowWriteFailure(const std::string& text);
    void vclMItemDetectDeviceClick(gw::forms::Component* sender);
    void vclMItemEEPROMMappingClick(gw::forms::Component* sender);
    void vclMItemAutoDetectMappingClick(gw::forms::Component* sender);
    void vclMItemSPDetectClick(gw::forms::Component* sender);
    // Fills PortMap from the current USB tree (Sequence: every port without a hub; AutoDetectHUB:
    // the ports of 4-port hubs by the USB 2.0 and 3.0 counter rules) and writes it to the file.
    // False when there is no USB tree to read.
    bool LoadSequenceMapping(const std::string& path);
    // The drive's code-information block names the version word (bytes 6 and 7) of both the selected
    // sCode and the mCode image (its version block at byte 4064); false while no mCode is loaded.
    bool MatchControllerID(stCodeInfo info) const;

    // ================= components =================
    gw::forms::MainMenu vclMainMenu{this, "vclMainMenu"};
    gw::forms::MenuItem vclFile{&vclMainMenu, "vclFile", "File"};
    gw::forms::MenuItem vclMenuItemCombinecode{&vclFile, "vclMenuItemCombinecode", "Combine code"};
    gw::forms::MenuItem vclMenuItemCombine{&vclMenuItemCombinecode, "vclMenuItemCombine", "Combine", "Ctrl+F1"};
    gw::forms::MenuItem vclMenuItemCombineSep{&vclMenuItemCombinecode, "vclMenuItemCombineSep", "-"};
    gw::forms::MenuItem vclDevice{&vclMainMenu, "vclDevice", "PortMapping"};
    gw::forms::MenuItem vclMItemSequenceMapping{&vclDevice, "vclMItemSequenceMapping", "1.Sequence", "Shift+F1"};
    gw::forms::MenuItem vclMItemDetectDevice{&vclDevice, "vclMItemDetectDevice", "2.TreeView", "Shift+F2"};
    gw::forms::MenuItem vclMItemEEPROMMapping{&vclDevice, "vclMItemEEPROMMapping", "3.EEPROM", "Shift+F3"};
    gw::forms::MenuItem vclMItemAutoDetectMapping{&vclDevice, "vclMItemAutoDetectMapping", "4.AutoDetectHUB"};
    gw::forms::MenuItem vclMItemSPDetect{&vclDevice, "vclMItemSPDetect", "SP_Detect"};
    gw::forms::MenuItem vclAutoMachine{&vclMainMenu, "vclAutoMachine", "Auto Machine"};
    gw::forms::MenuItem vclMItemSerialPort{&vclAutoMachine, "vclMItemSerialPort", "Serial Port", "Ctrl+F2"};
    gw::forms::MenuItem vclMItemTCPIP{&vclAutoMachine, "vclMItemTCPIP", "TCP/IP"};
    gw::forms::MenuItem vclDriver{&vclMainMenu, "vclDriver", "Driver"};
    gw::forms::MenuItem vclInfUpdate{&vclDriver, "vclInfUpdate", "Inf Update"};
    gw::forms::MenuItem vclInstallDriver{&vclDriver, "vclInstallDriver", "Install", "Ctrl+Alt+I"};
    gw::forms::MenuItem vclUnInstallDriver{&vclDriver, "vclUnInstallDriver", "Uninstall", "Ctrl+Alt+U"};
    gw::forms::MenuItem vclAutoUnInstallDriver{&vclDriver, "vclAutoUnInstallDriver", "Auto Uninstall"};
    gw::forms::MenuItem vclLanguage{&vclMainMenu, "vclLanguage", "Language"};
    gw::forms::MenuItem vclLanguageENG{&vclLanguage, "vclLanguageENG", "English"};
    gw::forms::MenuItem vclLanguageCT{&vclLanguage, "vclLanguageCT", "Traditional Chinese"};
    gw::forms::MenuItem vclLanguageCS{&vclLanguage, "vclLanguageCS", "Simplified Chinese"};
    gw::forms::MenuItem vclDutLayout{&vclMainMenu, "vclDutLayout", "DutLayout", "Ctrl+E"};
    gw::forms::MenuItem vclDutLayoutType1{&vclDutLayout, "vclDutLayoutType1", "(2*4)"};
    gw::forms::MenuItem vclDutLayoutType2{&vclDutLayout, "vclDutLayoutType2", "(2*8)"};
    gw::forms::MenuItem vclDutLayoutType3{&vclDutLayout, "vclDutLayoutType3", "(1*8)"};
    gw::forms::MenuItem vclAutoScanDev{&vclMainMenu, "vclAutoScanDev", "Auto Scan Device"};
    gw::forms::MenuItem vclAutoScanDevOn{&vclAutoScanDev, "vclAutoScanDevOn", "ON"};
    gw::forms::MenuItem vclAutoScanDevOFF{&vclAutoScanDev, "vclAutoScanDevOFF", "OFF"};
    gw::forms::MenuItem vclHelp{&vclMainMenu, "vclHelp", "Help"};
    gw::forms::MenuItem vclErrCodeList{&vclHelp, "vclErrCodeList", "ErrCodeList"};
    gw::forms::MenuItem vclMPReport{&vclHelp, "vclMPReport", "MP Report"};
    gw::forms::MenuItem vclMenuItDebugTool{&vclHelp, "vclMenuItDebugTool", "Erase Count Tool"};
    gw::forms::MenuItem vclExit{&vclMainMenu, "vclExit", "Exit"};

    gw::forms::Panel vclPanelBG{this, "vclPanelBG"};
    gw::forms::Panel vclTopPanel{&vclPanelBG, "vclTopPanel"};
    gw::forms::GroupBox vclGbMPInfo{&vclTopPanel, "vclGbMPInfo", " MP Info "};
    gw::forms::Label vclLblYield{&vclGbMPInfo, "vclLblYield", "Yield :"};
    gw::forms::Label vclLbMPInfoYield{&vclGbMPInfo, "vclLbMPInfoYield", "0.00"};
    gw::forms::Label vclLblPass{&vclGbMPInfo, "vclLblPass", "Pass :"};
    gw::forms::Label vclLbMPInfoPass{&vclGbMPInfo, "vclLbMPInfoPass", "0"};
    gw::forms::Label vclLblFail{&vclGbMPInfo, "vclLblFail", "Fail :"};
    gw::forms::Label vclLbMPInfoFail{&vclGbMPInfo, "vclLbMPInfoFail", "0"};
    gw::forms::Label vclLblTotalCnts{&vclGbMPInfo, "vclLblTotalCnts", "Total :"};
    gw::forms::Label vclLbMPInfoTotalCnts{&vclGbMPInfo, "vclLbMPInfoTotalCnts", "0"};
    gw::forms::Button vclbtnReset{&vclGbMPInfo, "vclbtnReset", "Reset"};
    gw::forms::GroupBox vclGbSettingInfo{&vclTopPanel, "vclGbSettingInfo", "Setting Info"};
    gw::forms::Label vclLblModeSettingInfo{&vclGbSettingInfo, "vclLblModeSettingInfo"};
    gw::forms::Label vclLblFlashSettingInfo{&vclGbSettingInfo, "vclLblFlashSettingInfo"};
    gw::forms::Label vclLblDiskSizeSettingInfo{&vclGbSettingInfo, "vclLblDiskSizeSettingInfo"};
    gw::forms::Label vclLblEraseModeSettingInfo{&vclGbSettingInfo, "vclLblEraseModeSettingInfo"};
    gw::forms::Label vclLblFormatSettingInfo{&vclGbSettingInfo, "vclLblFormatSettingInfo"};
    gw::forms::Label vclLblRWSettingInfo{&vclGbSettingInfo, "vclLblRWSettingInfo"};
    gw::forms::Label vclLblVIDPIDSettingInfo{&vclGbSettingInfo, "vclLblVIDPIDSettingInfo"};
    gw::forms::Label vclLblVenProdSettingInfo{&vclGbSettingInfo, "vclLblVenProdSettingInfo"};
    gw::forms::Label vcllblShowINI{&vclTopPanel, "vcllblShowINI", "INIPath"};
    gw::forms::StringGrid vclSGDevInfo{&vclPanelBG, "vclSGDevInfo"};
    static constexpr int kStatusCol = 2;   // the port grid's status column
    gw::forms::Panel vclDevicePanel{&vclPanelBG, "vclDevicePanel"};
    // In the port panels' place while no port is mapped: what to do, whole.
    gw::forms::Label vcllblPortHint{&vclDevicePanel, "vcllblPortHint"};
    gw::forms::Panel vclRightPanel{&vclPanelBG, "vclRightPanel"};
    gw::forms::Button vclBtnStart{&vclRightPanel, "vclBtnStart", "Start"};
    gw::forms::Button vclBtnScan{&vclRightPanel, "vclBtnScan", "Scan"};
    gw::forms::Button vclBtnSetup{&vclRightPanel, "vclBtnSetup", "Setup"};
    gw::forms::Button vclBtnStop{&vclRightPanel, "vclBtnStop", "Stop"};
    gw::forms::Button vclBtnDrvInst{&vclRightPanel, "vclBtnDrvInst", "Install Driver"};
    gw::forms::Label vclStartRuningLab{&vclRightPanel, "vclStartRuningLab", "00:00:00"};
    gw::forms::Label vcllblDelayTime{&vclRightPanel, "vcllblDelayTime", "Delay : "};
    gw::forms::Label vcllblDelaySec{&vclRightPanel, "vcllblDelaySec"};
    gw::forms::Edit vcledtDelayTime{&vclRightPanel, "vcledtDelayTime"};
    gw::forms::CheckBox vclcbxHoldMsg{&vclRightPanel, "vclcbxHoldMsg", "Hold Message"};
    gw::forms::CheckBox vclChkSpaceStar{&vclRightPanel, "vclChkSpaceStar", "Space Start"};
    gw::forms::CheckBox cbResetPort{&vclRightPanel, "cbResetPort", "Reset Port"};
    gw::forms::CheckBox vclcbxVirtualDut{&vclRightPanel, "vclcbxVirtualDut", "Virtual Dut"};
    gw::forms::CheckBox vclCKUSEview{&vclRightPanel, "vclCKUSEview", "USER"};
    gw::forms::Edit vclEdtScanCnt{&vclRightPanel, "vclEdtScanCnt", "1"};
    gw::forms::Label vcllblPortCnt1{&vclRightPanel, "vcllblPortCnt1", "Ports : "};
    gw::forms::Label vcllblPortCnt2{&vclRightPanel, "vcllblPortCnt2", "0"};
    gw::forms::Label vcllblShowMode{&vclRightPanel, "vcllblShowMode", "MP MODE"};
    gw::forms::Label vclDriverStatus{&vclRightPanel, "vclDriverStatus", "Driver"};
    gw::forms::StatusBar vclStateBar{&vclPanelBG, "vclStateBar"};

    // The hot-key actions (the action manager vclALHotKey's entries).
    gw::forms::Action vclBtnSetupHotKey{this, "vclBtnSetupHotKey", "Ctrl+A"};
    gw::forms::Action vclBtnScanHotKey{this, "vclBtnScanHotKey", "Ctrl+S"};
    gw::forms::Action vclKingMode{this, "vclKingMode", "Alt+Shift+Backspace"};
    gw::forms::OpenDialog vclOpenDialog{this, "vclOpenDialog"};

    gw::forms::Timer vclTimerTestingStatus{this, "vclTimerTestingStatus", 1000, false};
    gw::forms::Timer vclStartRuningTime{this, "vclStartRuningTime", 1000, false};
    gw::forms::Timer DeviceChangeTimer{this, "DeviceChangeTimer", 3000, false};
    gw::forms::Timer vclChangeDevTimer{this, "vclChangeDevTimer", 1000, false};
    // Closes the window once a stop asked for by a signal has let the station become idle.
    gw::forms::Timer SignalCloseTimer{this, "SignalCloseTimer", 200, false};

    // ================= members =================
    USBPortMappingTable PortMap{};
    stUSBPortMapping SparePortMap;
    std::array<stMainGridInfo, 16> GridInfo{};
    std::array<TvclFormUFDDut*, 16> DutPanel{};
    std::array<bool, 16> b1PortDetected{};
    // The device instance ID (its last part the USB serial) each detected port was identified with.
    std::array<std::string, 16> strIdentifiedInstanceID{};
    // What the station knows of its ports (fresh or stale: a scan runs, is due or deferred) and the start
    // that waits for a scan or for its ports.
    PortScanState portScan;
    // The settings refusal the last identification met (none: a settings file was loaded).
    std::optional<TvclFormParameter::SettingsRefusalFacts> identifiedRefusal_;
    // Chip enables counted by the last ShowFlashID.
    std::uint16_t u16ScanCECnt = 0;
    // The Scan button is clearing all ports.
    bool b1BulkClear = false;
    std::uint8_t PortMappingMode = 16;
    std::uint8_t SPDetectFlag = 1;
    std::uint8_t DutLayout = 0;
    std::uint8_t WatchDogTime = 10;
    // [Configuration] CmpareMPVer: the port display compares the firmware version when set.
    std::uint8_t CmpareMPVer = 0;
    UFDFunction MainUFDFunction;
    std::string strPortMask;
    // The link whose command started the run in progress (0: reply by g_AutoMachineMode at its end).
    std::uint8_t u8RunReplyLink = 0;
    // An operator's Start is being handled: from the click to the run's start or its refusal.
    bool b1StartClicked = false;
    // The run in progress has sent its end-of-run reply already (a signal's close did).
    bool b1RunReplySent = false;
    // The report header record: written by CaptureReportHeader (GUI thread, while no worker runs) and,
    // entry 13, by the report writer under threadMPFlow::CloseLock.
    BuildInfo tBuildInfo{};
    // The counters as the MP Info group last showed them.
    ShownTotals reportTotals;
    // What the port workers this window starts show on it.
    DutPanelConsole portConsole{*this};

    // The companion windows (made by CreateChildForms).
    std::unique_ptr<TvclFormParameter> vclFormParameter;
    std::unique_ptr<TvclFormDir> vclFormDirWindow;
    std::unique_ptr<TvclFormUSBMapping> vclFormUSBMapping;
    std::unique_ptr<TvclFormMPLogs> vclFormMPLogs;
    // The Erase Count Tool window: one made at start-up, replaced by the one each Help > Erase Count
    // Tool shows.
    std::unique_ptr<TvclFormDebugTool> vclFormDebugTool;
    // The hidden instances of start-up (CreateStartupDialogs).
    std::unique_ptr<TvclFormPassWord> startupFormPassWord;
    std::unique_ptr<TvclFormErrCodeList> startupFormErrCodeList;
    std::unique_ptr<TvclFormMPReport> startupFormMPReport;
    // The auto-machine link panels, placed by their own code (null until then).
    TvclFormSerialPort* vclFormSerialPort = nullptr;
    TvclFormTCPIP* vclFormTCPIP = nullptr;
    // Run control as the auto-machine links start and stop runs.
    AutoMachineRunHooks autoMachineRun;
    // What makes the driver-INF window for Driver > Inf Update; the item is disabled until one is set.
    using DriverInfWindowFactory = std::function<std::unique_ptr<gw::forms::Form>(TvclMainForm&)>;
    void SetDriverInfWindowFactory(DriverInfWindowFactory factory);
    // The driver-INF window while Inf Update shows it (null otherwise).
    gw::forms::Form* vclFormTethwind = nullptr;

private:
    void BuildDesign();
    void BindHandlers();
    void SubscribeDeviceChanges();
    // Runs on the GUI thread of this window's loop, unless the window is gone by then.
    void PostToWindow(std::function<void()> call);
    // The confirmed part of the close.
    void CloseConfirmed();
    void SetAutoMachineRadio(int index);
    // Sequence (0) and AutoDetectHUB (32): the map from the USB tree through "Sequence.ini".
    void SelectSequenceMapping(std::uint8_t mode, gw::forms::MenuItem& item);
    // TreeView (16, through the editor) and EEPROM (64): the map from the mode's file.
    void SelectFileMapping(std::uint8_t mode, gw::forms::MenuItem& item, TPortMappingMode source);
    // The end of a mapping change: all ports cleared (when asked), those no longer mapped or mapped
    // elsewhere wiped, port information reset, the port count and the no-port text shown as the map now
    // is, and a scan at the next device-change tick.
    void FinishMappingChange(bool clearPorts, const USBPortMappingTable& before);
    // A click on one Auto Machine item: toggles it, keeps the two exclusive, sets the radio group.
    void ToggleAutoMachineItem(gw::forms::MenuItem& item, gw::forms::MenuItem& other, int radioIndex);

    DriverInfWindowFactory makeDriverInfWindow_;
    std::array<RunReplySender, 3> runReplySenders_;
    // Asks running workers to stop, keeps the loop going until they have ended, and joins them.
    void StopPortWorkers();
    SetupOutcome lastDriverOutcome_;
    // A driver change asked for during a run, carried out at its end.
    enum class DriveAccessAsk { None, Install, Uninstall, Reinstall };
    DriveAccessAsk driveAccessAsked_ = DriveAccessAsk::None;
    // During a run: keeps `ask` for the run's end, says so on the status bar and returns true.
    bool KeptForTheRunsEnd(DriveAccessAsk ask);
    // The outcome in the debug log and on the status bar: `brief` there when given, the whole text
    // then in its tool tip.
    void ShowDriverText(const SetupOutcome& outcome, const std::string& brief = {});
    PassWordService passWordService_;
    // Recolours a grid row whenever its Status cell changes, whoever wrote it.
    class StatusColorer final : public gw::forms::Observer {
    public:
        explicit StatusColorer(TvclMainForm& form) : form_(form) {}
        void changed(gw::forms::Component& component, gw::forms::Prop what) override;

    private:
        TvclMainForm& form_;
        bool coloring_ = false;
    };
    std::unique_ptr<StatusColorer> statusColorer_;
    std::unique_ptr<SystemSetup> setup_;
    std::unique_ptr<SingleInstance> instance_;
    std::unique_ptr<WindowLockWait> lockWait_;
    // The serial link panel (embedded in vclRightPanel; released before the window's controls).
    std::unique_ptr<TvclFormSerialPort> serialPortPanel_;
    // The TCP/IP link panel (embedded in vclRightPanel; released before the window's controls).
    std::unique_ptr<TvclFormTCPIP> tcpipPanel_;
    gw::forms::Application* app_;
    gw::io::Sleeper* sleeper_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    const std::weak_ptr<int> aliveWeak_ = alive_;   // read by other threads; never changed
    std::shared_ptr<gw::io::UsbTopologySource> changeSource_;
    std::uint64_t changeSubscription_ = 0;
    TvclMainForm* previousMainForm_;
    std::string lastDelayText_ = "0";
    bool showOnStart_ = true;
    bool closeAfterStop_ = false;
    bool closed_ = false;
    bool signalClose_ = false;   // a signal asked for the close: nothing waits for an answer from then on
    std::uint64_t signalAtMs_ = 0;   // when a signal asked for the close (loop clock)
    bool shown_ = false;
    bool configurationRead_ = false;   // LoadConfiguration has applied Configuration.ini
    bool syncingRadio_ = false;
    // Scan internals (MainformScan.cpp).
    // The TCP/IP auto machine's hub restart once its drives are all gone after a run (part of a scan).
    void RestartHubsOnceDrivesAreGone();
    // Composes the end-of-run reply of `link` from the ports' codes and the mask and sends it, as
    // SendRunReply and SendUnrunReply do; false without a sender for the link.
    bool SendReplyOnLink(std::uint8_t link, const std::string& portMask, const std::array<std::string, 16>& codes,
                         RunReplyDone done);
    // Whether the last control state allows Start and Setup.
    bool startAllowed_ = true;
    bool setupAllowed_ = true;
    // Posts the held start, to run once no scan is under way.
    void RunStartHeldByScan();
    void IdentifyPort(int& port, int& count);
    void ClearPort(int port);
    // A port that no longer maps to a hub port: cleared, its panel's last text and colour too.
    void UnmapPort(int port);
    void FailPort(int port, const char* text);
    bool TcpLinkListening() const;
    UFDEnvironment ScanEnvironment();
    // The status text ExplainNoDrive showed last, and whether it said that no port is mapped.
    std::string explainedText_;
    bool explainedNoPort_ = false;
    bool explainedScanComing_ = false;   // it said that the ports are being scanned
    // While RescanAllPorts keeps Start, Scan and Setup greyed (greyed true) their hints say why, in the
    // window's language; the hints they had before come back with SetUIState's next other state.
    void HintWhyGreyedByScan(bool greyed);
    std::optional<std::array<std::string, 3>> hintsBeforeScan_;
    // The NTFS mark of sector 0 per port, set by identification.
    std::array<bool, 16> ntfsMark_{};
};
