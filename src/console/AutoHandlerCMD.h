// The auto machine's command table and what both links (serial port, TCP/IP) share: the pure parsing
// of a received text, the handlers that act on the station, and the hooks to run control.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class TvclMainForm;

// The 15 command names; the index is the command's number.
inline constexpr std::array<const char*, 15> stAutoHandlerCMD = {
    "DOWNLOADINI",     "START_TEST",   "TIME_OUT",       "DOWNLOADINIOK",  "DOWNLOADINIFAIL",
    "TEST_DONE",       "@LOT",         "@RESET_HUB+",    "@SWITCH_MPMODE+", "@SWITCH_QCMODE+",
    "AUTO_DOWNLOAD",   "@LANTEST+",    "@CLOSE_AP+",     "@OPEN_AP_OK+",    "@TIME_OUT+"};

enum AutoHandlerCommand : int {
    cmdDownloadIni = 0, cmdStartTest, cmdTimeOut, cmdDownloadIniOk, cmdDownloadIniFail, cmdTestDone, cmdLot,
    cmdResetHub, cmdSwitchMPMode, cmdSwitchQCMode, cmdAutoDownload, cmdLanTest, cmdCloseAp, cmdOpenApOk,
    cmdTimeOutPlus
};

// The number of the first name equal to text (byte-exact), -1 when none is.
int FindAutoHandlerCommand(std::string_view text);

// One received serial message split as the link does: the command is the text before the first blank
// and the parameter the text after it (both empty without a blank); a START_TEST parameter is padded
// with "0" to 16 characters (a longer one stays as it is).
struct AutoHandlerMessage {
    std::string text;
    std::string command;
    std::string parameter;
    bool hasBlank = false;
};
AutoHandlerMessage ParseSerialMessage(std::string text);
// One TCP/IP message split as that link does: the text is upper-cased; with a blank, the command is
// the text from its second character (the "@" is dropped) up to the blank and the parameter the text
// after it, which (except for AUTO_DOWNLOAD's path) is cut at its first "+", limited to 16 characters
// and padded with "0" to 16.
AutoHandlerMessage ParseTCPIPMessage(std::string text);

// A port mask padded on the right with "0" to 16 characters; a longer one is returned unchanged.
std::string PadPortMask(std::string mask);
// One to sixteen characters, each "0" or "1".
bool IsPortMask(std::string_view mask);
// The reply to a text that names no command the link handles.
std::string UnknownCommandReply(const std::string& text);

// The longest message a link takes; a longer one is refused whole.
inline constexpr std::size_t kMaxAutoMachineMessage = 4096;

// The folder the robot drops settings files into (D:\RCM\ of the first stations): "RCM" of the
// station folder.
std::filesystem::path RCMFolder();
// The file of the RCM folder a robot's path names: "D:\RCM\" and a name, or a bare name, the name
// matched without regard to letter case. nullopt for any other folder, "." or "..", a missing file
// and a link that leads out of the folder.
std::optional<std::filesystem::path> ResolveRCMFile(const std::string& remotePath);

// Which link started a run (or the operator): the end-of-run reply goes back on that link.
enum class RunOrigin : std::uint8_t { Operator = 0, Serial = 1, TCPIP = 2 };

// Run control as the links reach it; the main window connects both.
struct AutoMachineRunHooks {
    // Starts a run on the ports of the mask (16 characters of "0"/"1"; empty: every ready port), as
    // RunMP does; its end-of-run reply goes back on the link of origin.
    std::function<void(const std::string& mask, RunOrigin origin)> RunMP;
    // A time-out command: stops the run in progress (or the start that waits for its ports).
    std::function<void()> StopRun;
};

// What a link gives the shared handlers.
class AutoMachineLink {
public:
    virtual ~AutoMachineLink() = default;
    // A line of the link's log memo.
    virtual void LogLine(const std::string& line) = 0;
    // A reply of a command handler, sent on the link.
    virtual void Reply(const std::string& text) = 0;
};

// ---- the handlers (GUI thread) ----

// Runs one received message: logs it, finds its command and acts; rejected texts get the
// "(Unknow Command)" reply.
void DispatchSerialCommand(TvclMainForm& main, AutoMachineLink& link, const AutoHandlerMessage& message);
// DOWNLOADINI: loads the one settings file of the RCM folder; replies "DOWNLOADINIOK" only when the
// loaded set applied, else "DOWNLOADINIFAIL" (with " (No INI)" or " (Too much INI)").
void OnSerialDownloadIni(TvclMainForm& main, AutoMachineLink& link);
// What DOWNLOADINI does on either link, and the text that tells its outcome.
std::string DownloadIniFromRCM(TvclMainForm& main);
// A settings download while a run is active (or a start waits for its ports) is refused: true after
// logging why on the link; the caller gives its failed-load reply.
bool RefuseLoadDuringRun(TvclMainForm& main, AutoMachineLink& link);
// START_TEST with its (padded) parameter; with a blank the mask must be 1 to 16 of "0"/"1".
void OnSerialStartTest(TvclMainForm& main, AutoMachineLink& link, const AutoHandlerMessage& message);
void OnSerialTimeOut(TvclMainForm& main);
void OnSerialLot(AutoMachineLink& link, const std::string& text);

// The "*.ini" entries of a folder (any letter case, any kind of entry, as the Windows pattern
// matches them): how many, and the name of the last one found.
struct IniSearch {
    int count = 0;
    std::string lastName;
};
IniSearch FindIniFiles(const std::filesystem::path& folder);
// Puts path into the parameter window's path edit and loads it; true only when the file loaded and
// the loaded set was applied (the summary is then refreshed).
bool LoadAndApplySettings(TvclMainForm& main, const std::string& path);
// "@SWITCH_MPMODE+" (qc false) and "@SWITCH_QCMODE+" (qc true). Refused while a run is active (or a
// start waits for its ports), with a line on the link's log saying why.
void SwitchProductionMode(TvclMainForm& main, AutoMachineLink& link, bool qc);
