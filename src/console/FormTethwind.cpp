/*
 * Edits the device list of a driver INF file for a typed VID/PID pair, and sets the registry's
 * ignore-hardware-serial-number value for that pair. A TethwindHost picks the INF and registry
 * file. Station uses DriverInfPath and can reinstall the driver after an Add. Program uses
 * Tethwind.inf in the station folder and has no reinstall. Add and Delete each load the INF again,
 * change its Microsoft, Strings and DeviceSession sections, save it and log each step in the memo.
 */
#include "FormTethwind.h"

#include "Mainform.h"
#include "VendorDriverRule.h"

#include "platform/forms/Language.h"

#include "platform/ini/Registry.h"
#include "platform/os/StationFolder.h"

#include <algorithm>
#include <cctype>

namespace gwf = gw::forms;
namespace fs = std::filesystem;

namespace {

bool SameTextIgnoringCase(std::string_view a, std::string_view b)
{
    // Lengths are compared first; bytes go through unsigned char so toupper is defined for bytes
    // above 127.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::toupper(x) == std::toupper(y);
           });
}

// vid "1234" and pid "ABCD" give USB\VID_1234&PID_ABCD.
std::string Entry(const std::string& vid, const std::string& pid) { return "USB\\VID_" + vid + "&PID_" + pid; }

} // namespace

TethwindHost TethwindHost::Station(std::function<SetupOutcome()> reinstall)
{
    return {Kind::Station, DriverInfPath(), gw::ini::Registry::stationFile(), std::move(reinstall)};
}

TethwindHost TethwindHost::Program()
{
    return {Kind::Program, gw::os::stationFolder() / "Tethwind.inf", gw::ini::Registry::stationFile(), {}};
}

TvclFormTethwind::TvclFormTethwind(TethwindHost host)
    : gwf::Form("vclFormTethwind", host.kind == TethwindHost::Kind::Station ? "Quorin Driver Update" : "vclFormTethwind"),
      host_(std::move(host))
{
    setBounds(0, 0, 330, 300);
    vcllblVID.setBounds(16, 20, 50, 20);
    vcledtVID.setBounds(70, 16, 70, 24);
    vcllblPID.setBounds(16, 56, 50, 20);
    vcledtPID.setBounds(70, 52, 70, 24);
    vclbtnAdd.setBounds(180, 14, 110, 28);
    vclbtnDel.setBounds(180, 50, 110, 28);
    vclMemoInfo.setBounds(16, 92, 290, 190);
    // The length limit and the key filter shape what is typed; PairTyped still checks for exactly
    // four hex digits.
    vcledtVID.setMaxLength(4);
    vcledtPID.setMaxLength(4);
    vclMemoInfo.setReadOnly(true);
    vclMemoInfo.setScrollBars(true);
    if (host_.kind == TethwindHost::Kind::Station) {
        // Single border, system menu only.
        setSizeable(false);
        setMinMaxButtons(false);
    } else {
        setTabOrder({&vcledtVID, &vcledtPID, &vclbtnDel, &vclbtnAdd});
    }
    vcledtVID.OnKeyPress = [this](gwf::Component* s, char& key) { vcledtVIDKeyPress(s, key); };
    vcledtPID.OnKeyPress = [this](gwf::Component* s, char& key) { vcledtPIDKeyPress(s, key); };
    vclbtnAdd.OnClick = [this](gwf::Component* s) { vclbtnAddClick(s); };
    vclbtnDel.OnClick = [this](gwf::Component* s) { vclbtnDelClick(s); };
    FormCreate(this);
}

void TvclFormTethwind::FormCreate(gwf::Component*) { vclMemoInfo.clear(); }

char TvclFormTethwind::FilterHexKey(char key)
{
    // Digits, A–F and backspace pass; a–f become upper case ('c' gives 'C'); any other key becomes
    // 0.
    if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'F') || key == '\b')
        return key;
    if (key >= 'a' && key <= 'f')
        return static_cast<char>(key - 'a' + 'A');
    return 0;
}

void TvclFormTethwind::vcledtVIDKeyPress(gwf::Component*, char& key)
{
    // Enter moves the focus to the next control, and the key is consumed.
    if (key == '\r') {
        selectNext();
        key = 0;
        return;
    }
    key = FilterHexKey(key);
}

// PID follows the same key rules as VID.
void TvclFormTethwind::vcledtPIDKeyPress(gwf::Component* sender, char& key) { vcledtVIDKeyPress(sender, key); }

bool TvclFormTethwind::PairTyped(std::string& vid, std::string& pid)
{
    vid = vcledtVID.text();
    pid = vcledtPID.text();
    if (IsHex4(vid) && IsHex4(pid))
        return true;
    Log("VID/PID must have 4 digits");
    return false;
}

bool TvclFormTethwind::LoadInf(gw::ini::IniDocument& inf)
{
    std::error_code ec;
    // A missing file is reported apart from one that exists but cannot be read or decoded.
    if (!fs::is_regular_file(host_.inf, ec)) {
        Log("Cann't find Tethwind.inf !");
        return false;
    }
    if (!inf.load(host_.inf)) {
        Log(inf.undecodable() ? "Tethwind.inf is not valid UTF-16 text: left unchanged" : "Cann't read Tethwind.inf !");
        return false;
    }
    return true;
}

bool TvclFormTethwind::SaveInf(gw::ini::IniDocument& inf)
{
    if (inf.UpdateFile())
        return true;
    Log("Cann't write Tethwind.inf !");
    return false;
}

bool TvclFormTethwind::AddInfVidPid(const std::string& vid, const std::string& pid)
{
    gw::ini::IniDocument inf;
    if (!LoadInf(inf))
        return false;
    const std::string entry = Entry(vid, pid);
    inf.WriteString("Microsoft", "%" + entry + ".DeviceDesc%", "BULKUSB.Dev, " + entry);
    inf.WriteString("Strings", entry + ".DeviceDesc", "\"Tethwind\"");
    // The count, or the highest numbered key when that is higher (a missing DeviceCount never makes
    // the new pair overwrite key 1); a pair counts as listed only when a value is exactly its entry.
    int count = std::max(inf.ReadInteger("DeviceSession", "DeviceCount", 0), 0);
    bool listed = false;
    for (const auto& [key, value] : inf.ReadSectionValues("DeviceSession")) {
        if (SameTextIgnoringCase(key, "DeviceCount"))
            continue;
        // When DeviceCount is 2 and DeviceSessionNumber gives 5 for the highest key, the new pair
        // goes under key 6, and DeviceCount becomes 6.
        count = std::max(count, DeviceSessionNumber(key));
        listed = listed || SameTextIgnoringCase(value, entry);
    }
    // A pair already listed is not added again, though its Microsoft and Strings values are
    // rewritten and the file is saved.
    if (!listed) {
        inf.WriteInteger("DeviceSession", "DeviceCount", count + 1);
        inf.WriteString("DeviceSession", std::to_string(count + 1), entry);
    }
    if (!SaveInf(inf))
        return false;
    if (!listed)
        Log("Add VID/PID : " + vid + "/" + pid);
    Log("Completed !!!");
    return true;
}

bool TvclFormTethwind::DeleteInfVidPid(const std::string& vid, const std::string& pid)
{
    gw::ini::IniDocument inf;
    if (!LoadInf(inf))
        return false;
    const std::string entry = Entry(vid, pid);
    inf.DeleteKey("Microsoft", "%" + entry + ".DeviceDesc%");
    inf.DeleteKey("Strings", entry + ".DeviceDesc");
    int deleted = 0;
    // A negative DeviceCount leaves DeviceSession untouched; only the two description keys are
    // removed.
    if (inf.ReadInteger("DeviceSession", "DeviceCount", 0) >= 0) {
        // The other devices keep their order under the numbers 1, 2, ...; DeviceCount stays where it
        // is and the section where it is.
        std::vector<std::string> kept;
        for (const auto& [key, value] : inf.ReadSectionValues("DeviceSession")) {
            if (SameTextIgnoringCase(key, "DeviceCount"))
                continue;
            // Every numbered key is removed and the kept values are rewritten. Keys 1 A, 2 B, 3 C
            // with B deleted become 1 A, 2 C, and DeviceCount becomes 2.
            inf.DeleteKey("DeviceSession", key);
            if (SameTextIgnoringCase(value, entry))
                ++deleted;
            else
                kept.push_back(value);
        }
        inf.WriteInteger("DeviceSession", "DeviceCount", static_cast<int>(kept.size()));
        for (size_t i = 0; i < kept.size(); ++i)
            inf.WriteString("DeviceSession", std::to_string(i + 1), kept[i]);
    }
    if (!SaveInf(inf))
        return false;
    // One line for each matching value removed; none when the pair was not listed.
    for (int i = 0; i < deleted; ++i)
        Log("Delete VID/PID : " + vid + "/" + pid);
    Log("Completed !!!");
    return true;
}

void TvclFormTethwind::SetIgnoreHWSerNumValue(std::uint8_t value, const std::string& vidPid)
{
    gw::ini::Registry registry(host_.registry);
    gw::ini::SetIgnoreHWSerNum(registry, value, vidPid);
}

void TvclFormTethwind::vclbtnAddClick(gwf::Component*)
{
    // The title bar cannot close the window while Add runs; afterwards it keeps the system menu alone.
    setBorderIcons(false);
    vclMemoInfo.clear();
    std::string vid, pid;
    if (PairTyped(vid, pid)) {
        const bool edited = AddInfVidPid(vid, pid);
        // The registry value is set even when the INF edit failed, under vid and pid joined, such
        // as "1234ABCD".
        SetIgnoreHWSerNumValue(1, vid + pid);
        // Reinstall only after a successful edit, and only on a Station host that has a reinstall
        // function.
        if (edited && host_.kind == TethwindHost::Kind::Station && host_.reinstall) {
            const SetupOutcome outcome = host_.reinstall();
            Log(outcome.done ? std::string("Completed !!!") : outcome.text);
        }
    }
    setMinMaxButtons(false);
    setBorderIcons(true);
}

void TvclFormTethwind::vclbtnDelClick(gwf::Component*)
{
    vclMemoInfo.clear();
    std::string vid, pid;
    if (!PairTyped(vid, pid))
        return;
    DeleteInfVidPid(vid, pid);
    // The registry value goes to 0 even when the INF step failed.
    SetIgnoreHWSerNumValue(0, vid + pid);
}

void ApplyInfUpdateLanguage(TvclFormTethwind& window, const fs::path& languageFile)
{
    // Captions come from the language file's section "InfUpdate", with these defaults.
    gwf::applyLanguage(window, languageFile, "InfUpdate", {{"vclbtnAdd", "Add"}, {"vclbtnDel", "Delete"}});
}

std::unique_ptr<gwf::Form> MakeStationDriverInfWindow(TvclMainForm& main)
{
    auto window = std::make_unique<TvclFormTethwind>(
        TethwindHost::Station([&main] { return main.ReinstallVendorDriver(); }));
    return window;
}
