// The Language menu: the main window's captions and grid titles, then every other window's captions
// from the language file of the chosen language.
#include "Mainform.h"

#include "parameters/SettingsFiles.h"
#include "platform/forms/Language.h"
#include "platform/os/StationFolder.h"

#include <filesystem>

namespace fs = std::filesystem;
namespace gwf = gw::forms;

namespace {

// These are indexed by language 0 to 2.
const char* const kLanguageFiles[3] = {"ENG.ini", "CHT.ini", "CHS.ini"};

// Each entry names a main-window component and its default caption, used with the file's Main
// section.
const std::vector<gwf::CaptionDefault> kMainCaptions = {
    {"vclGbMPInfo", "MP Info"},       {"vclLblYield", "Yield :"},    {"vclLblPass", "Pass :"},
    {"vclLblFail", "Fail :"},         {"vclLblTotalCnts", "Total :"}, {"vclbtnReset", "Reset"},
    {"vclGbSettingInfo", "Setting Info"}, {"vcllblPortCnt1", "Ports :"}, {"vclBtnSetup", "Setup"},
    {"vclBtnStart", "Start"},         {"vclBtnScan", "Scan"},
};

const std::vector<gwf::CaptionDefault> kMainMenuCaptions = {
    {"vclFile", "File"},
    {"vclDevice", "PortMapping"},
    {"vclMItemSequenceMapping", "1.Sequence"},
    {"vclMItemDetectDevice", "2.TreeView"},
    {"vclMItemEEPROMMapping", "3.EEPROM"},
    {"vclAutoMachine", "Auto Machine"},
    {"vclMItemSerialPort", "Serial Port"},
    {"vclMItemTCPIP", "TCP/IP"},
    {"vclDriver", "Driver"},
    {"vclInfUpdate", "Inf Update"},
    {"vclInstallDriver", "Install"},
    {"vclUnInstallDriver", "Uninstall"},
    {"vclLanguage", "Language"},
    {"vclLanguageENG", "English"},
    {"vclLanguageCT", "Traditional Chinese"},
    {"vclLanguageCS", "Simplified Chinese"},
    {"vclDutLayout", "DutLayout"},
    {"vclExit", "Exit"},
};

// The captions of the driver-INF window.
const std::vector<gwf::CaptionDefault> kInfUpdateCaptions = {{"vclbtnAdd", "Add"}, {"vclbtnDel", "Delete"}};

} // namespace

fs::path LanguageFilePath(int language)
{
    // An out-of-range language falls back to ENG.ini.
    return gw::os::stationFolder() / "Configuration Files" / "Lang" /
           kLanguageFiles[language >= 0 && language <= 2 ? language : 0];
}

void TvclMainForm::ApplyMainLanguage(const std::string& languageFile)
{
    std::error_code ec;
    // If the file is missing, nothing changes, not even the font size.
    if (!fs::is_regular_file(languageFile, ec))
        return;
    setFontSize(10);
    // If the Main section fails to apply, the menus and grid titles keep their current texts.
    if (!gwf::applyLanguage(*this, languageFile, "Main", kMainCaptions, g_Language))
        return;
    gwf::applyLanguage(*this, languageFile, "MainMenu", kMainMenuCaptions, g_Language);
    // Passing true makes Simplified Chinese keep English titles for the capacity, serial and flash
    // ID columns.
    for (int col = 0; col < 7; ++col)
        vclSGDevInfo.setCell(col, 0, DevInfoGridTitle(g_Language, col, true));
}

void TvclMainForm::SelectLanguage(std::uint8_t language, gwf::MenuItem& item)
{
    item.setChecked(true);
    g_Language = language;
    const fs::path file = LanguageFilePath(language);
    ApplyMainLanguage(file.string());
    if (vclFormParameter)
        ApplyLanguageParameter(*vclFormParameter, file);
    // English puts the port-mapping editor right after the parameter window, the others last.
    if (language == 0 && vclFormUSBMapping)
        vclFormUSBMapping->ApplyLanguage(file.string());
    if (vclFormTethwind)
        gwf::applyLanguage(*vclFormTethwind, file, "InfUpdate", kInfUpdateCaptions, language);
    if (vclFormTCPIP)
        vclFormTCPIP->ApplyTCPIPLanguage(file.string());
    if (vclFormSerialPort)
        vclFormSerialPort->ApplySerialLanguage(file.string());
    if (language != 0 && vclFormUSBMapping)
        vclFormUSBMapping->ApplyLanguage(file.string());
    // The setting summary is rebuilt in the new language.
    UpdateSettingInfo(language);
    // What the window is saying in its own words, it says again in the new language at once.
    if (hintsBeforeScan_)
        HintWhyGreyedByScan(true);
    // The no-drive explanation is redone only while its hint is visible or the status bar still
    // shows exactly that text. This keeps a newer status message from being overwritten.
    if (vcllblPortHint.visible() || (!explainedText_.empty() && vclStateBar.panelText(0) == explainedText_))
        ExplainNoDrive();
}

void TvclMainForm::vclLanguageENGClick(gwf::Component*) { SelectLanguage(0, vclLanguageENG); }
void TvclMainForm::vclLanguageCTClick(gwf::Component*) { SelectLanguage(1, vclLanguageCT); }
void TvclMainForm::vclLanguageCSClick(gwf::Component*) { SelectLanguage(2, vclLanguageCS); }
