// The auto-machine command handlers both links share, and the serial link's dispatcher.
#include "AutoHandlerCMD.h"
#include "RunControl.h"

#include "Mainform.h"

#include "parameters/SettingsFiles.h"
#include "platform/os/StationFolder.h"

#include <algorithm>
#include <cctype>

namespace fs = std::filesystem;

namespace {

// Logs and sends the rejection of a text.
void Reject(AutoMachineLink& link, const std::string& text)
{
    const std::string reply = UnknownCommandReply(text);
    link.LogLine("R : " + reply);
    link.Reply(reply);
}

} // namespace

fs::path RCMFolder() { return gw::os::stationFolder() / "RCM"; }

std::optional<fs::path> ResolveRCMFile(const std::string& remotePath)
{
    // The robot names the folder as the first stations had it; the text arrives upper-cased.
    std::string name = remotePath;
    for (const char* prefix : {"D:\\RCM\\", "D:/RCM/"}) {
        const std::string p = prefix;
        if (name.size() > p.size() && std::equal(p.begin(), p.end(), name.begin(), [](char a, char b) {
                return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
            })) {
            name.erase(0, p.size());
            break;
        }
    }
    if (name.empty() || name == "." || name == ".." || name.find_first_of("\\/:") != std::string::npos)
        return std::nullopt;
    const std::optional<fs::path> found = FindFileIgnoringCase(RCMFolder(), name);
    if (!found)
        return std::nullopt;
    // A link may point anywhere: only a file that really lies in the folder is taken.
    std::error_code ec;
    const fs::path folder = fs::canonical(RCMFolder(), ec);
    const fs::path target = ec ? fs::path() : fs::canonical(*found, ec);
    if (ec || target.parent_path() != folder)
        return std::nullopt;
    return found;
}

IniSearch FindIniFiles(const fs::path& folder)
{
    IniSearch found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.size() < 4)
            continue;
        std::string ext = name.substr(name.size() - 4);
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext != ".ini")
            continue;
        ++found.count;
        found.lastName = std::move(name);
    }
    return found;
}

bool LoadAndApplySettings(TvclMainForm& main, const std::string& path)
{
    if (!main.vclFormParameter)
        return false;
    TvclFormParameter& p = *main.vclFormParameter;
    p.vclIniFilePathEdit.setText(path);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return false;
    // A robot's recipe takes its code bank from Cfile by file name only.
    p.b1RecipeFromLink = true;
    const bool loaded = p.LoadParameterIni(path, 1);
    p.b1RecipeFromLink = false;
    if (!loaded)
        return false;
    main.UpdateSettingInfo(g_Language);
    // The loader takes a file whose set is invalid and keeps the last valid set applied: the robot
    // must not be told its recipe is in force then.
    return p.u8ParameterStatus == 1;
}

void SwitchProductionMode(TvclMainForm& main, AutoMachineLink& link, bool qc)
{
    if (!main.vclFormParameter)
        return;
    // The ports of a run (and those a waiting start is about to start) take the mode in force at their
    // start: a switch now would run the rest of the run in the other mode.
    if (RunActive(main)) {
        link.LogLine("Mode not switched: a run is in progress.");
        return;
    }
    TvclFormParameter& p = *main.vclFormParameter;
    if (qc) {
        p.vclcbxQC.setChecked(true);
        p.vclcbxMP.setChecked(false);
    } else {
        p.vclcbxQC.setChecked(false);
        p.vclcbxMP.setChecked(true);
    }
    p.BuildMPFlowRemote();
    p.CopyParameter();
    main.UpdateSettingInfo(g_Language);
}

std::string DownloadIniFromRCM(TvclMainForm& main)
{
    std::string reply = "DOWNLOADINIFAIL";
    const IniSearch found = FindIniFiles(RCMFolder());
    if (found.count > 1)
        reply += " (Too much INI)";
    else if (found.count == 0)
        reply += " (No INI)";
    else if (LoadAndApplySettings(main, (RCMFolder() / found.lastName).string()))
        reply = "DOWNLOADINIOK";
    return reply;
}

bool RefuseLoadDuringRun(TvclMainForm& main, AutoMachineLink& link)
{
    if (!RunActive(main))
        return false;
    link.LogLine("Settings not loaded: a run is in progress.");
    return true;
}

void OnSerialDownloadIni(TvclMainForm& main, AutoMachineLink& link)
{
    link.Reply(RefuseLoadDuringRun(main, link) ? "DOWNLOADINIFAIL" : DownloadIniFromRCM(main));
}

void OnSerialStartTest(TvclMainForm& main, AutoMachineLink& link, const AutoHandlerMessage& message)
{
    // A mask that is no mask never reaches run control.
    if (message.hasBlank && !IsPortMask(message.parameter)) {
        Reject(link, message.text);
        return;
    }
    if (RobotStartIgnored(main, message.text) || !main.autoMachineRun.RunMP)
        return;
    main.autoMachineRun.RunMP(message.hasBlank ? message.parameter : std::string(), RunOrigin::Serial);
}

void OnSerialTimeOut(TvclMainForm& main)
{
    if (main.autoMachineRun.StopRun)
        main.autoMachineRun.StopRun();
    else if (g_Running)
        g_StopRequest.store(1);
}

void OnSerialLot(AutoMachineLink& link, const std::string& text) { link.Reply(text); }

void DispatchSerialCommand(TvclMainForm& main, AutoMachineLink& link, const AutoHandlerMessage& message)
{
    // Inside a wait for a lock the last command is still being handled: this one follows it.
    if (main.LockWait().Busy()) {
        link.LogLine("R : " + message.text + " (held until the station's wait for a lock is over)");
        main.LockWait().Defer([&main, &link, message] { DispatchSerialCommand(main, link, message); });
        return;
    }
    if (!message.command.empty())
        link.LogLine("R : " + message.command + " " + message.parameter);
    switch (FindAutoHandlerCommand(message.hasBlank ? message.command : message.text)) {
    case cmdDownloadIni:
        OnSerialDownloadIni(main, link);
        break;
    case cmdStartTest:
        OnSerialStartTest(main, link, message);
        break;
    case cmdTimeOut:
        OnSerialTimeOut(main);
        break;
    case cmdLot:
        OnSerialLot(link, message.command + " " + message.parameter);
        break;
    case cmdResetHub:
        main.Setup().RunHubRestart();
        break;
    case cmdSwitchMPMode:
        SwitchProductionMode(main, link, false);
        break;
    case cmdSwitchQCMode:
        SwitchProductionMode(main, link, true);
        break;
    default:
        Reject(link, message.text);
        break;
    }
}
