// The settings INI: saving the working set with the window's options, and loading a file back into
// the window, then collecting and applying it.
#include "Formparameter.h"

#include "ParameterWindowRules.h"
#include "SerialNumber.h"
#include "PartitionControls.h"
#include "Partitions.h"
#include "counter/SaveKeepingCounter.h"
#include "counter/SerialDrawRecord.h"
#include "SettingsFiles.h"

#include "platform/forms/Application.h"
#include "platform/forms/Dialogs.h"
#include "platform/ini/FileWriteLock.h"
#include "platform/ini/IniFile.h"
#include "platform/os/DebugLog.h"
#include "platform/os/StationFolder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using gw::ini::IniDocument;

namespace {

constexpr const char* kTag = "QuorinINI";
const std::string kZeros24(24, '0');
const std::string kEffs24(24, 'F');
const std::string kMask24(24, '#');

// Sets a combo's item without running its change handler (the loader runs the handlers itself).
void SetComboSilently(gwf::ComboBox& combo, const std::string& text)
{
    auto handler = std::move(combo.OnChange);
    combo.OnChange = nullptr;
    combo.setText(text);
    combo.OnChange = std::move(handler);
}

// A stored combo index: -1 and every value that is no item fall back to the first item.
std::string ComboItem(const gwf::ComboBox& combo, int index)
{
    const auto& items = combo.items();
    if (items.empty())
        return {};
    if (index < 0 || index >= static_cast<int>(items.size()))
        index = 0;
    return items[static_cast<std::size_t>(index)];
}

// A settings file a save could not write, unless a note of the save says why already: its name, the
// cause and what to do go under the Save's message and into the debug log.
void NoteNotWritten(std::vector<std::string>& notes, const std::string& file, int error)
{
    const std::string text = NotWrittenText(file, error);
    if (std::find(notes.begin(), notes.end(), text) != notes.end())
        return;
    notes.push_back(text);
    gw::os::writeDebugInfo(text);
}

// Why the counter wrote nothing to its file when it gave no reason: the file's write lock, tried once
// (another program holds it, or the file system takes none); else the errno the save left.
int CounterFileError(const std::string& path, int left)
{
    const gw::ini::FileWriteLock lock(path, false, [] { return false; });
    if (lock.state() == gw::ini::FileWriteLock::State::GaveUp)
        return ETIMEDOUT;
    if (lock.state() == gw::ini::FileWriteLock::State::Failed)
        return lock.error();
    return left;
}

} // namespace

// ---------------- saving ----------------

bool TvclFormParameter::SaveParameterIni(const std::string& path, const std::string& from)
{
    saveNotes_.clear();
    if (!GetParameterFromUI())
        return false;
    IniDocument ini;
    IniDocument def;
    if (!from.empty() && !ini.load(from, StationCodePage())) {
        const std::string problem = SettingsFileProblem(from);
        saveNotes_.push_back("Settings file " + path + " not written: " + from +
                             (problem.empty() ? std::string(" could not be read") : problem) + ".");
        return false;
    }
    if (path.empty() || (from.empty() && !ini.load(path, StationCodePage())) ||
        !def.load(DefaultIniPath(), StationCodePage()))
        return false;
    stUIParameterMP& p = stParameterWork;

    ini.WriteString("Tag", "INITag", kTag);
    // After a start-up fallback, "Default.ini" keeps naming the operator's recipe.
    std::error_code ec;
    const bool isDefaultIni = fs::equivalent(path, DefaultIniPath(), ec);
    if (!keepDefaultIniLink_)
        def.WriteString("Path", "INIFile", StationRelativePath(vclIniFilePathEdit.text()));
    if (!keepDefaultIniLink_ || !isDefaultIni)
        ini.WriteString("Path", "INIFile", StationRelativePath(vclIniFilePathEdit.text()));

    const char* ms = "ManufactureSetting";
    ini.WriteInteger(ms, "MPEnable", p.u8MPEnable);
    ini.WriteInteger(ms, "OpenShortTest", vclCBOpenShortTest.checked());
    ini.WriteString(ms, "VID", p.strVID);
    ini.WriteString(ms, "PID", p.strPID);
    ini.WriteString(ms, "BCD", p.strBCD);
    ini.WriteString(ms, "VendorName", p.strVendorName);
    ini.WriteString(ms, "ProductName", p.strProductName);
    ini.WriteString(ms, "InqVendorName", p.strInqVendorName);
    ini.WriteString(ms, "InqProductName", p.strInqProductName);
    ini.WriteInteger(ms, "SNType", static_cast<int>(p.u32SNType));
    ini.WriteInteger(ms, "UserDefineSNLen", vclCbxSNLen.itemIndex());
    // The serial keys go into the counter file only: the serial-number file while ExternalSN is set
    // (the settings INI then keeps its own), else this file.
    const bool external = g_ExternalSN != 0;
    const bool snSaved = !external || SaveSNSettings(SNFilePath());

    const char* ss = "StandardSetting";
    ini.WriteString(ss, "FlashID", p.strFlashID);
    ini.WriteInteger(ss, "FlashCECnt", u16FlashCECnt);
    ini.WriteString(ss, "CodePath", p.strCodePath);
    ini.WriteInteger(ss, "EraseMode", static_cast<int>(p.u32EraseMode));
    ini.WriteInteger(ss, "DiskType", static_cast<int>(p.u32DiskType));
    ini.WriteInteger(ss, "RWEnable", p.u8RWEnable);
    ini.WriteInteger(ss, "RWType", p.u8RWType);
    ini.WriteInteger(ss, "RWSize", static_cast<int>(p.u32RWSize));
    ini.WriteInteger(ss, "RWPercentage", p.u16RWPercentage);
    ini.WriteInteger(ss, "FullRW", p.u8FullRW);
    ini.WriteInteger(ss, "FormatEnable", p.u8FormatEnable);
    ini.WriteInteger(ss, "FormatType", static_cast<int>(p.u32FormatType));
    ini.WriteInteger(ss, "MBR", p.u8MBR);
    ini.WriteString(ss, "FormatLabel", p.strFormatLabel);
    ini.WriteInteger(ss, "LEDEnable", p.u8LEDEnable);
    ini.WriteInteger(ss, "LEDIdle", p.u8LEDIdle);
    ini.WriteInteger(ss, "LEDRead", p.u8LEDRead);
    ini.WriteInteger(ss, "LEDWrite", p.u8LEDWrite);

    ini.WriteInteger("SpecialOption", "SpecialSTBEnable", p.u8SpecialSTBEnable);

    ini.WriteInteger("DiskSize", "SizeType", static_cast<int>(p.u32SizeType));
    ini.WriteInteger("DiskSize", "CardSize", static_cast<int>(p.u32CardSize));
    if (p.dblPercentage > 100.0)
        p.dblPercentage *= 0.1;
    ini.WriteString("DiskSize", "Percentage", PercentText(p.dblPercentage));

    ini.WriteInteger("Partition", "PartitionEnable", p.u8PartitionEnable);
    struct PartitionOut {
        const char* section;
        const stPublicPartition& part;
        int position;
        bool always;
    };
    for (const PartitionOut& out : {PartitionOut{"Partition1", p.stPartition1, vclUDPartition1Percentage.position(), false},
                                    PartitionOut{"Partition2", p.stPartition2, vclUDP2Percentage.position(), true}}) {
        const stPublicPartition& part = out.part;
        ini.WriteInteger(out.section, "Enable", part.Enable);
        ini.WriteInteger(out.section, "DiskSize", static_cast<int>(part.DiskSize));
        if (out.always || out.position > 100)
            ini.WriteString(out.section, "Percentage", PercentText(out.position * 0.1));
        ini.WriteInteger(out.section, "ReadOnly", part.ReadOnly);
        ini.WriteInteger(out.section, "CDROMEnable", part.CDROMEnable);
        ini.WriteInteger(out.section, "FilePreloadEnable", part.FilePreloadEnable);
        ini.WriteInteger(out.section, "FormatType", static_cast<int>(part.FormatType));
        ini.WriteString(out.section, "VolumeLabel", part.VolumeLabel);
        ini.WriteString(out.section, "ISOPath", part.ISOPath);
        ini.WriteString(out.section, "PreloadPath", part.PreloadPath);
        ini.WriteInteger(out.section, "MBR", part.MBR);
        ini.WriteString(out.section, "IMGPreloadPath", part.IMGPreloadPath);
        ini.WriteInteger(out.section, "IMGFilePreloadEnable", part.IMGFilePreloadEnable);
    }

    // The security partition's password is never written in clear; while the station does not
    // support the partition it is not written at all.
    ini.WriteInteger("Security", "Enable", p.stSecurity.Enable);
    ini.WriteString("Security", "DiskSize", std::to_string(p.stSecurity.DiskSize));
    ini.WriteInteger("Security", "FormatType", static_cast<int>(p.stSecurity.FormatType));
    ini.WriteString("Security", "VolumeLabel", FieldText(p.stSecurity.VolumeLabel));

    const char* qs = "QCSetting";
    const stQCSetting& qc = p.stQC;
    ini.WriteInteger(qs, "QCEnable", qc.u8QCEnable);
    ini.WriteInteger(qs, "ChkVID", qc.u8ChkVID);
    ini.WriteInteger(qs, "ChkPID", qc.u8ChkPID);
    ini.WriteInteger(qs, "ChkVendorStr", qc.u8ChkVendorStr);
    ini.WriteInteger(qs, "ChkProuctStr", qc.u8ChkProductStr);
    ini.WriteInteger(qs, "ChkCodeVer", qc.u8ChkCodeVer);
    ini.WriteInteger(qs, "ChkDiskFormat", qc.u8ChkDiskFormat);
    ini.WriteInteger(qs, "ChkDiskLabel", qc.u8ChkDiskLabel);
    ini.WriteInteger(qs, "ChkCapacity", qc.u8ChkCapacity);
    ini.WriteInteger(qs, "ChkCapacityMB", static_cast<int>(qc.u32ChkCapacityMB));
    ini.WriteInteger(qs, "ChkUsedSize", qc.u8ChkUsedSize);
    ini.WriteInteger(qs, "ChkUsedKB", static_cast<int>(qc.u32ChkUsedKB));
    ini.WriteFloat(qs, "ChkUsedMB", qc.dblChkUsedMB);
    ini.WriteInteger(qs, "ChkUsedSizeMB", qc.u8ChkUsedSizeMB);
    ini.WriteString(qs, "QCVID", vclEdtQCVID.text());
    ini.WriteString(qs, "QCPID", vclEdtQCPID.text());
    ini.WriteString(qs, "QCVendor", vclEdtQCVendor.text());
    ini.WriteString(qs, "QCProduct", vclEdtQCProductor.text());
    ini.WriteInteger(qs, "QCInqVendorEnable", vclcbxCheckInqVendorStr.checked());
    ini.WriteString(qs, "QCInqVendor", vclEdtQCInqVendor.text());
    ini.WriteInteger(qs, "QCInqProductEnable", vclcbxCheckInqProuctStr.checked());
    ini.WriteString(qs, "QCInqProduct", vclEdtQCInqProductor.text());
    ini.WriteString(qs, "QCFMTLabel", vclEdtQCFMTLabel.text());
    ini.WriteInteger(qs, "Check FW Version", vclcbxChkFWBinVer.checked());
    ini.WriteString(qs, "QCComparePath", edSrcPath.text());
    ini.WriteInteger(qs, "QCComparePathEnable", chkCompareFile.checked());
    ini.WriteString(qs, "QCCompareIMGPath", edIMGPath.text());
    ini.WriteInteger(qs, "QCCompareIMGPathEnable", chkCompareIMGFile.checked());
    ini.WriteInteger(qs, "RWQComparePercentage", vclTKRWPercentage.position());
    if (vclTKRWPercentage.position() == 0)
        vclChkRWQCompare.setChecked(false);
    ini.WriteInteger(qs, "RWQCompareEnable", vclChkRWQCompare.checked());

    ini.WriteInteger("Configuration", "ProtocolType", g_AutoMachineMode);
    ini.WriteString("TCPIP", "TCPIP_PORT",
                    partHooks.TCPIPPortEditText ? partHooks.TCPIPPortEditText() : g_TCPIPPortText);

    // While ExternalSN is set the settings file keeps the serial keys it holds (no serial key goes into
    // it), and the serial-number file keeps its range, which SaveSNSettings wrote as the operator edited
    // it; "Default.ini" keeps a BeginSN a draw moved since it was read.
    // The file is written once, whole (a Save as's copy with it), or not at all; "Default.ini" only
    // after it (when it is the file saved, the file carries its link already).
    // A lock given up is said once, in the save's own message.
    std::string note, stuck;
    const bool saved = external ? SaveKeepingCounter(ini, from.empty() ? std::string() : path, &stuck)
                                : g_CurrentSN.SaveKeys(ini, path, {p.strBeginSN, p.strEndSN, p.strSNMask}, false, &note);
    const int error = saved ? 0 : !stuck.empty() ? ETIMEDOUT : external ? errno : CounterFileError(path, errno);
    const bool defSaved = !saved || isDefaultIni || SaveKeepingCounter(def);
    const int defError = defSaved ? 0 : errno;
    if (!defSaved)
        NoteNotWritten(saveNotes_, DefaultIniPath().string(), defError);
    if (!note.empty())
        saveNotes_.push_back(note);
    else if (!saved)
        NoteNotWritten(saveNotes_, path, error);
    if (saved)
        settingsLeft_ = SettingsFileStamp(path);
    return saved && defSaved && snSaved;
}

bool TvclFormParameter::SaveSNSettings(const std::string& path)
{
    if (!IsExistingFile(path)) {
        saveNotes_.push_back(SerialFileName(path) + "is missing.");
        return false;
    }
    // A file with a fault stays as the operator left it, but for a range the counter passed, which a
    // wider End Serial mends (SaveKeys judges that under the file's lock).
    IniDocument sn;
    if (!sn.load(path, StationCodePage())) {
        saveNotes_.push_back(SerialFileName(path) + "could not be read.");
        return false;
    }
    // The range of a shared file is the operator's: what a serial type derives from it (a refitted
    // End Serial, a mask with this station's prefix) limits this recipe's draws and is never written.
    SerialKeys keys{stParameterWork.strBeginSN, {}, {}};
    if (endSerialEdited_)
        keys.end = stParameterWork.strEndSN;
    if (serialMaskEdited_)
        keys.mask = vclSerialMaskEdit.text();
    std::string note;
    const bool saved = g_CurrentSN.SaveKeys(sn, path, keys, true, &note);
    const int error = saved ? 0 : CounterFileError(path, errno);
    if (!note.empty())
        saveNotes_.push_back(note);
    else if (!saved)
        NoteNotWritten(saveNotes_, path, error);
    if (!saved)
        return false;
    endSerialEdited_ = false;
    serialMaskEdited_ = false;
    return true;
}

bool TvclFormParameter::LoadSNRange(const std::string& path)
{
    if (!IsExistingFile(path))
        return false;
    IniDocument sn;
    if (!sn.load(path, StationCodePage()))
        return false;
    const SerialKeysFromCode fromFile(*this);
    const std::string begin = sn.ReadString("ManufactureSetting", "BeginSN", kZeros24);
    vclBeginSerialEdit.setText(SerialCounter::GoesOnFrom(begin));
    vclEndSerialEdit.setText(sn.ReadString("ManufactureSetting", "EndSN", kEffs24));
    vclSerialMaskEdit.setText(sn.ReadString("ManufactureSetting", "SNMask", kMask24));
    if (stParameterWork.u32SNType == kSNTypeDate16) {
        const std::string mask = vclSerialMaskEdit.text();
        vclSerialMaskEdit.setText(FormatSNDate(SNNow()) + (mask.size() > 8 ? mask.substr(8) : std::string{}));
    }
    NoteSerialKeysRead(begin);
    return true;
}

void TvclFormParameter::NoteSerialKeysRead(const std::string& begin)
{
    // What the file holds is no new start: applying it leaves the file's value (and any later one
    // another station on the file draws meanwhile) in place. The counter holds that value as read;
    // where the draws go on from above it is only the window's text, which no run's end may store.
    g_CurrentSN.set(begin);
    serialBeginRead_ = begin;
    serialBeginShown_ = vclBeginSerialEdit.text();
    serialRangeAsRead_ = true;
    endSerialEdited_ = false;
    serialMaskEdited_ = false;
}

// ---------------- loading ----------------

bool TvclFormParameter::LoadParameterIni(const std::string& path, int updatePath)
{
    // The window is the GUI thread's: a link thread's load runs there and is waited for.
    if (gwf::Application& a = gwf::app(); !a.isGuiThread()) {
        bool loaded = false;
        a.synchronize([&] { loaded = LoadParameterIni(path, updatePath); });
        return loaded;
    }
    if (!IsExistingFile(path))
        return false;
    IniDocument ini;
    const std::string tag = ini.load(path, StationCodePage()) ? ini.ReadString("Tag", "INITag", "FAIL") : "FAIL";
    if (tag == "FAIL")
        return false;

    // What the file holds that cannot be taken as it stands: one message at the end of the load,
    // each line naming the key, the value found and the value used.
    std::vector<std::string> notes;
    auto note = [&](const std::string& section, const std::string& key, const std::string& found,
                    const std::string& problem) {
        notes.push_back("[" + section + "] " + key + " '" + found + "' " + problem);
    };
    // The station writes whole lines: a file that ends inside one was cut short while it was written.
    if (const std::string bytes = ini.serialize(); !bytes.empty() && bytes.back() != '\n') {
        const std::size_t last = bytes.find_last_of('\n');
        notes.push_back("The file is cut short: it ends inside the line '" +
                        bytes.substr(last == std::string::npos ? 0 : last + 1) +
                        "'; that value may be incomplete, and every key after it takes its default.");
    }
    if (tag.empty())
        note("Tag", "INITag", tag, "is empty; the file is loaded, and Save writes " + std::string(kTag) + ".");

    // Everything that can refuse the file is settled before the first control changes, so a
    // refused load leaves the window as it was. A bank that is not on this station refuses nothing:
    // the rest of the recipe loads and the set stays invalid until a bank is chosen.
    const std::string codeName = ini.ReadString("StandardSetting", "CodePath", "");
    bool bankLoaded = false;
    std::string missingBank;
    if (!codeName.empty()) {
        if (const std::optional<fs::path> bank = FindCodeBankFile(codeName, b1RecipeFromLink)) {
            std::string error;
            if (partHooks.LoadCodeFile && !partHooks.LoadCodeFile(bank->string(), error)) {
                u8ParameterStatus = 0;
                gwf::messageBox(error.empty() ? "DownLoad Code Fail" : "DownLoad Code Fail\n" + error, caption());
                return false;
            }
            bankLoaded = static_cast<bool>(partHooks.LoadCodeFile);
        } else {
            missingBank = codeName;
            std::error_code ec;
            const fs::path given(codeName);
            const bool folder =
                !b1RecipeFromLink && (fs::is_directory(given.is_absolute() ? given : gw::os::stationFolder() / given, ec) ||
                                      fs::is_directory(CodeFileFolder() / codeName, ec));
            note("StandardSetting", "CodePath", codeName,
                 (folder ? "names a folder, not a code bank file" : "names a code bank that is not on this station") +
                     std::string(" (looked in ") + CodeFileFolder().string() +
                     "); the set stays invalid until a code bank is chosen.");
        }
    }
    // Percentages that are no number take their defaults; only partition 1 gives an empty one a
    // meaning (the disk's own percentage).
    auto percentText = [&](const char* section, const char* def, bool emptyMeansDisk = false) {
        std::string text = ini.ReadString(section, "Percentage", def);
        if (!(text.empty() && emptyMeansDisk) && !PercentTextToTenths(text)) {
            note(section, "Percentage", text, "is not a number; " + std::string(def) + " is used.");
            text = def;
        }
        return text;
    };
    const std::string diskPercent = percentText("DiskSize", "94.0");
    const std::string p1Percent = percentText("Partition1", "50.0", true);
    const std::string p2Percent = percentText("Partition2", "40.0");
    // A stored combo index: -1 means the first item; any other index that is no item is reported.
    auto comboIndex = [&](const char* section, const char* key, const gwf::ComboBox& combo) {
        const int v = ini.ReadInteger(section, key, 0);
        if (v != -1 && (v < 0 || v >= static_cast<int>(combo.items().size())))
            note(section, key, std::to_string(v), "is out of range; 0 (" + ComboItem(combo, 0) + ") is used.");
        return ComboItem(combo, v);
    };
    // A number with a range: out of it, the value used is reported.
    auto rangedInteger = [&](const char* section, const char* key, int def, int low, int high, int used) {
        const int v = ini.ReadInteger(section, key, def);
        if (v >= low && v <= high)
            return v;
        note(section, key, std::to_string(v),
             "is outside " + std::to_string(low) + " to " + std::to_string(high) + "; " + std::to_string(used) +
                 " is used.");
        return used;
    };
    auto tenths = [](const std::string& text) { return PercentTextToTenths(text).value_or(0); };
    stUIParameterMP& p = stParameterWork;

    // [ManufactureSetting]
    const char* ms = "ManufactureSetting";
    vclcbxMP.setChecked(ini.ReadInteger(ms, "MPEnable", 1) != 0);
    vclCBOpenShortTest.setChecked(ini.ReadInteger(ms, "OpenShortTest", 0) != 0);
    vclVIDEdit.setText(ini.ReadString(ms, "VID", "0000"));
    ApplyVIDRule();
    vclPIDEdit.setText(ini.ReadString(ms, "PID", "FFFF"));
    vclbcdDeviceEdit.setText(ini.ReadString(ms, "BCD", ""));
    vclVendorStringEdit.setText(VendorStringFallback(ini.ReadString(ms, "VendorName", "Quorin")));
    vclProductStringEdit.setText(ProductStringFallback(ini.ReadString(ms, "Productname", "USB Flash Disk")));
    vclInqVendorStringEdit.setText(ini.ReadString(ms, "InqVendorName", "Quorin"));
    vclInqProductStringEdit.setText(ini.ReadString(ms, "InqProductname", "USB Flash Disk"));
    const std::string snType = comboIndex(ms, "SNType", vclCbSNSetting);
    SetComboSilently(vclCbxSNLen, comboIndex(ms, "UserDefineSNLen", vclCbxSNLen));
    SetComboSilently(vclCbSNSetting, snType);
    vclCbSNSettingChange(&vclCbSNSetting);
    // While ExternalSN is set the range is the serial-number file's alone (a missing one stops the
    // start); the settings INI's keys are not the counter then.
    if (g_ExternalSN) {
        LoadSNRange(SNFilePath());
    } else {
        const SerialKeysFromCode fromFile(*this);
        const std::string begin = ini.ReadString(ms, "BeginSN", kZeros24);
        vclBeginSerialEdit.setText(SerialCounter::GoesOnFrom(begin));
        vclEndSerialEdit.setText(ini.ReadString(ms, "EndSN", kEffs24));
        vclSerialMaskEdit.setText(ini.ReadString(ms, "SNMask", kMask24));
        NoteSerialKeysRead(begin);
    }

    // [StandardSetting]
    const char* ss = "StandardSetting";
    const std::string keep = ini.ReadString(ss, "FlashID", "");
    SetComboSilently(vclCbFlashList, keep);
    u16FlashCECnt = static_cast<std::uint16_t>(rangedInteger(ss, "FlashCECnt", 1, 1, 8, 1));
    const std::string folder = CodeFileFolder().string();
    // A robot's recipe names its bank in Cfile by file name: the edit never keeps a path elsewhere.
    if (b1RecipeFromLink || (!folder.empty() && vclOpenDialog.fileName().find(folder) != std::string::npos))
        vcledtCodePath.setText(CodeBankFileName(codeName));
    else
        vcledtCodePath.setText(codeName);
    if (bankLoaded) {
        u8CodeFileLoaded = 1;
        const int index = vclCbFlashList.indexOf(keep);
        if (index >= 0) {
            SetComboSilently(vclCbFlashList, vclCbFlashList.items()[static_cast<std::size_t>(index)]);
        } else {
            if (!keep.empty())
                gwf::messageBox("Flash ID  No Support", caption());
            u8ParameterStatus = 0;
            SetComboSilently(vclCbFlashList, "");
        }
        if (partHooks.FlashListChange)
            partHooks.FlashListChange();
    }
    SetComboSilently(vclCbErase, comboIndex(ss, "EraseMode", vclCbErase));
    vclCbEraseChange(&vclCbErase);
    vclReadWriteCompareCheckBox.setChecked(ini.ReadInteger(ss, "RWEnable", 0) != 0);
    SetComboSilently(vclCbDiskType, comboIndex(ss, "DiskType", vclCbDiskType));
    vclCbDiskTypeChange(&vclCbDiskType);
    if (ini.ReadString(ss, "RWType", "0") == "0")
        vclRbtnRWCmpSize.setChecked(true);
    else
        vclRbtnRWCmpPercent.setChecked(true);
    vclReadWriteCompareEdit.setText(ini.ReadString(ss, "RWSize", "10"));
    const int rwPercentage = ini.ReadInteger(ss, "RWPercentage", 10);
    vclEdtRWCmpPercent.setText(
        PercentText(rangedInteger(ss, "RWPercentage", 10, 0, 1000, std::clamp(rwPercentage, 0, 1000)) * 0.1));
    std::string factory = ini.ReadString(ss, "FactoryCode", "");
    if (fs::exists(MPSettingIniPath()))
        factory = gw::ini::IniFile(MPSettingIniPath()).ReadString("CONFIG", "FactoryCode", "5");
    CopyToField(szFactoryCode, factory);
    vclFullRWCheckBox.setChecked(ini.ReadInteger(ss, "FullRW", 0) != 0);
    vclFormatCheckBox.setChecked(ini.ReadInteger(ss, "FormatEnable", 0) != 0);
    vclcbxMBR.setChecked(ini.ReadInteger(ss, "MBR", 0) != 0);
    SetComboSilently(vclCbFormatType, comboIndex(ss, "FormatType", vclCbFormatType));
    vclCbFormatTypeChange(&vclCbFormatType);
    vcledtFormatLabel.setText(ini.ReadString(ss, "FormatLabel", ""));
    vclLEDCheckBox.setChecked(ini.ReadInteger(ss, "LEDEnable", 1) != 0);
    const int ledIdle = ini.ReadInteger(ss, "LEDIdle", 0);
    const int ledRead = ini.ReadInteger(ss, "LEDRead", 12);
    const int ledWrite = ini.ReadInteger(ss, "LEDWrite", 12);
    SetComboSilently(vclCbLEDIdle, LEDCodeToText(static_cast<std::uint8_t>(ledIdle)));
    SetComboSilently(vclCbLEDRead, LEDCodeToText(static_cast<std::uint8_t>(ledRead)));
    SetComboSilently(vclCbLEDWrite, LEDCodeToText(static_cast<std::uint8_t>(ledWrite)));

    // [DiskSize]
    vclEdCardSizePercent.setText(diskPercent);
    p.u32CardSize = static_cast<std::uint32_t>(ini.ReadInteger("DiskSize", "CardSize", 0));
    if (partHooks.ClampDiskSizeMB)
        partHooks.ClampDiskSizeMB();
    {
        // The position only: its click handler re-selects the flash part, which the loader does itself.
        auto handler = std::move(vclUpDnCardSizePercent.OnChange);
        vclUpDnCardSizePercent.OnChange = nullptr;
        vclUpDnCardSizePercent.setPosition(tenths(diskPercent));
        vclUpDnCardSizePercent.OnChange = std::move(handler);
    }
    switch (ini.ReadInteger("DiskSize", "SizeType", 0)) {
    case 1:
        vclRbtnPercentage.setChecked(true);
        break;
    case 2:
        vclbtDiskSize.setChecked(true);
        break;
    default:
        vclRbtnDefault.setChecked(true);
        break;
    }

    LoadPartitionAndQCSections(ini, p1Percent, p2Percent, tenths);
    // A CD-ROM partition holds its ISO image whole. A stored size smaller than the image (a file
    // without the key reads 0) would start the next partition inside the image, whose tail the
    // format would then overwrite: the image's size is used, as choosing the image sets it.
    for (int n : {1, 2}) {
        const PartitionControls c = PartitionControlsOf(*this, n);
        stPublicPartition& part = n == 1 ? p.stPartition1 : p.stPartition2;
        if (!c.cdrom.checked() || c.iso.text().empty())
            continue;
        const std::uint32_t image = GetISOFileSize(c.iso.text());
        if (image > part.DiskSize) {
            note(n == 1 ? "Partition1" : "Partition2", "DiskSize", std::to_string(part.DiskSize),
                 "is smaller than its ISO image (" + std::to_string(image) + " MB); " + std::to_string(image) +
                     " is used.");
            part.DiskSize = image;
        }
    }

    g_AutoMachineMode = static_cast<std::uint8_t>(ini.ReadInteger("Configuration", "ProtocolType", 0));
    g_TCPIPPortText = ini.ReadString("TCPIP", "TCPIP_PORT", "7000");
    if (const std::optional<int> port = gw::ini::parseInteger(g_TCPIPPortText); !port || *port < 1 || *port > 65535) {
        note("TCPIP", "TCPIP_PORT", g_TCPIPPortText, "is not a port number from 1 to 65535; 7000 is used.");
        g_TCPIPPortText = "7000";
    }
    g_QCRecheckCount = static_cast<std::uint8_t>(ini.ReadInteger("QCSetting", "ChkFATCnt", 0));

    // The collection's own objections join the load's message.
    strMissingCodeBank = missingBank;
    // The set applied is this file's: its serial keys count in it, never in the file loaded before.
    vclIniFilePathEdit.setText(path);
    loaderNotes_ = &notes;
    GetParameterFromUI();
    loaderNotes_ = nullptr;
    if (!notes.empty()) {
        std::string text = "Settings file " + path + ":";
        for (const std::string& line : notes)
            text += "\n" + line;
        gwf::messageBox(text, caption());
    }
    if (partHooks.RecalcPartitionSizes)
        partHooks.RecalcPartitionSizes();
    CopyParameter();
    // The load is complete and applied: record the file as the one in use (a file that counts now is
    // written under the counter's locks); after a start-up fallback, reloading "Default.ini" itself
    // leaves its link to the operator's recipe alone.
    std::error_code ec;
    if (!keepDefaultIniLink_ || !fs::equivalent(path, DefaultIniPath(), ec)) {
        keepDefaultIniLink_ = false;
        IniDocument def;
        def.load(DefaultIniPath(), StationCodePage());
        const std::string named = StationRelativePath(path);
        if (ini.ReadString("Path", "INIFile", "") != named && updatePath == 1)
            ini.WriteString("Path", "INIFile", named);
        ini.WriteString("Path", "IniMode", "Default");
        def.WriteString("Path", "IniMode", "Default");
        def.WriteString("Path", "INIFile", named);
        // Both were read earlier: a draw on either since (it may count) keeps its BeginSN.
        if (ini.modified())
            SaveKeepingCounter(ini);
        SaveKeepingCounter(def);
    }
    UpdateQCEditStates();
    vclcbxMPClick(&vclcbxMP);
    if (partHooks.ApplyDiskSizeMode)
        partHooks.ApplyDiskSizeMode();
    settingsLeft_ = SettingsFileStamp(path);
    refused_.reset();
    return true;
}

std::optional<TvclFormParameter::FileStamp> TvclFormParameter::SettingsFileStamp(const std::string& path)
{
    IniDocument doc;
    if (!IsExistingFile(path) || !doc.load(path, StationCodePage()))
        return std::nullopt;
    // The counter's draws move BeginSN of a settings INI that counts: that is no edit.
    doc.WriteString("ManufactureSetting", "BeginSN", "");
    return FileStamp{path, doc.serialize()};
}

bool TvclFormParameter::SettingsFileAsLeft(const std::string& path) const
{
    const std::optional<FileStamp> now = SettingsFileStamp(path);
    return now && settingsLeft_ && now->path == settingsLeft_->path && now->text == settingsLeft_->text;
}
