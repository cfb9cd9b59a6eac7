// The driver-INF window: adds or deletes one VID/PID pair of the vendor driver INF ("Tethwind.inf")
// and sets the matching UsbFlags value. It runs in the station (Driver > Inf Update, on
// "Driver/Tethwind.inf", reinstalling the vendor driver after Add) or as the program Tethwind (on the
// "Tethwind.inf" of its own folder, nothing reinstalled).
#pragma once

#include "SystemSetup.h"

#include "platform/forms/Forms.h"
#include "platform/ini/IniFile.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class TvclMainForm;

// Where the window runs; chosen when it is made.
struct TethwindHost {
    enum class Kind { Station, Program };
    Kind kind = Kind::Station;
    std::filesystem::path inf;        // the INF it edits
    std::filesystem::path registry;   // the registry file of the UsbFlags values
    // Station only: the vendor driver's Uninstall, then Install; the Install's outcome.
    std::function<SetupOutcome()> reinstall;

    // The station's: "Driver/Tethwind.inf" and "Registry.ini" of the station folder.
    static TethwindHost Station(std::function<SetupOutcome()> reinstall);
    // The program's: "Tethwind.inf" and "Registry.ini" of its folder (the station-folder rule).
    static TethwindHost Program();
};

class TvclFormTethwind : public gw::forms::Form {
public:
    explicit TvclFormTethwind(TethwindHost host);

    const TethwindHost& Host() const { return host_; }

    void FormCreate(gw::forms::Component* sender);
    void vcledtVIDKeyPress(gw::forms::Component* sender, char& key);
    void vcledtPIDKeyPress(gw::forms::Component* sender, char& key);
    void vclbtnAddClick(gw::forms::Component* sender);
    void vclbtnDelClick(gw::forms::Component* sender);

    // The key to use for a typed key: digits, "A" to "F" and Backspace unchanged, "a" to "f" as
    // capitals, 0 (swallowed) for any other key. Enter is handled by the key handlers.
    static char FilterHexKey(char key);

    // Edit the INF for the pair; false (and the reason logged) when the INF was not changed because
    // it is missing or cannot be read or written.
    bool AddInfVidPid(const std::string& vid, const std::string& pid);
    bool DeleteInfVidPid(const std::string& vid, const std::string& pid);
    // "IgnoreHWSerNum" + vid + pid = value in the registry file.
    void SetIgnoreHWSerNumValue(std::uint8_t value, const std::string& vidPid);

    gw::forms::Label vcllblVID{this, "vcllblVID", "VID : "};
    gw::forms::Edit vcledtVID{this, "vcledtVID", "4D8F"};
    gw::forms::Label vcllblPID{this, "vcllblPID", "PID : "};
    gw::forms::Edit vcledtPID{this, "vcledtPID", "1003"};
    gw::forms::Button vclbtnAdd{this, "vclbtnAdd", "Add"};
    gw::forms::Button vclbtnDel{this, "vclbtnDel", "Delete"};
    gw::forms::Memo vclMemoInfo{this, "vclMemoInfo"};

private:
    void Log(const std::string& line) { vclMemoInfo.addLine(line); }
    // The two edits hold four hexadecimal digits each; otherwise logged.
    bool PairTyped(std::string& vid, std::string& pid);
    // The INF, loaded; false (logged) when missing or unreadable.
    bool LoadInf(gw::ini::IniDocument& inf);
    bool SaveInf(gw::ini::IniDocument& inf);

    TethwindHost host_;
};

// Sets the Add and Delete captions from section "InfUpdate" of the language file, when it exists.
void ApplyInfUpdateLanguage(TvclFormTethwind& window, const std::filesystem::path& languageFile);

// The window for the station's Driver > Inf Update: after Add it runs the main window's Uninstall and
// Install and reports the Install's outcome.
std::unique_ptr<gw::forms::Form> MakeStationDriverInfWindow(TvclMainForm& main);
