/*
 * Holds the parameter window's rules that need no window. The key filters map each typed character
 * to the one an edit keeps, or to 0 to drop it. NormalizeNumberText reads edit text through
 * ParseNumberText and rewrites it as an unsigned decimal. DefaultPercentCaption rebuilds the
 * Default radio caption from the language text. The remaining constants are the combo item lists,
 * the caption keys, the edit limits and the RD presets.
 */
#include "ParameterWindowRules.h"

#include "ParameterRecords.h"

#include <cmath>
#include <limits>

// Result 0 means the key is dropped. Lower-case hex letters are shifted to upper case, so a hex
// edit only ever holds 0-9 and A-F.
char FilterHexKey(char key)
{
    // Backspace must pass, or the operator could not delete anything in a hex-only edit.
    if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'F') || key == '\b')
        return key;
    // The letter keeps its offset from 'a', so 'c' becomes 'C'.
    if (key >= 'a' && key <= 'f')
        return static_cast<char>(key - 'a' + 'A');
    return 0;
}

char FilterDecimalKey(char key)
{
    return ((key >= '0' && key <= '9') || key == '\b') ? key : 0;
}

char FilterDecimalPointKey(char key)
{
    return key == '.' ? key : FilterDecimalKey(key);
}

// A worked trace: "7.9" parses to 7.9, is cut to 7 and gives "7"; "-1" parses but is negative and
// gives nullopt; "" never reaches the parser and gives "0".
std::optional<std::string> NormalizeNumberText(std::string_view text)
{
    // Empty text counts as zero rather than as an error, so a cleared edit shows "0" instead of
    // being refused.
    if (text.empty())
        return std::string("0");
    double v = 0.0;
    if (!ParseNumberText(text, v) || v < 0.0)
        return std::nullopt;
    const double cut = std::trunc(v);
    // max() becomes 2^64 when turned into a double, so this test catches every value the unsigned
    // cast below could not hold. Casting such a value would be undefined behaviour.
    if (cut >= static_cast<double>(std::numeric_limits<unsigned long long>::max()))
        return std::nullopt;
    return std::to_string(static_cast<unsigned long long>(cut));
}

const std::vector<std::string> g_EraseModeItems = {"Full Erase (Erase Good)", "Force Erase (Erase All)", "Erase After MP"};
const std::vector<std::string> g_FormatTypeItems = {"Default", "FAT", "FAT32"};
const std::vector<std::string> g_DiskTypeItems = {"Removble", "Fixed"};
const std::vector<std::string> g_LEDItems = {"On", "Off", "1/2 Hz", "1 Hz", "2 Hz", "4 Hz"};

// Example: languageText "Default --- (92.3%)" with percentText "95.50" gives "Default ---
// (95.50%)". Text without the trailing "%)" is kept whole, so "Default ---" gives the same result.
std::string DefaultPercentCaption(std::string_view languageText, std::string_view percentText)
{
    std::string_view base = languageText;
    // Only a caption that ends in "%)" is cut, and rfind takes its last '('. Any earlier
    // parentheses in the text stay.
    if (base.size() >= 2 && base.substr(base.size() - 2) == "%)") {
        const auto open = base.rfind('(');
        if (open != std::string_view::npos) {
            base = base.substr(0, open);
            // Trailing blanks are trimmed so the " (" added below never doubles the space.
            // Applying the function to its own output gives the same caption.
            while (!base.empty() && base.back() == ' ')
                base.remove_suffix(1);
        }
    }
    std::string caption(base);
    caption += " (";
    caption += percentText;
    caption += "%)";
    return caption;
}

// The array size must equal the initialiser count. Extra entries fail to compile, while missing
// ones would be value-initialised with empty names and texts.
const std::array<CaptionKey, 106> g_ParameterCaptionKeys = {{
    {"vclCBOpenShortTest", "Open Short Test"},
    {"vclTabSHMP", "Manufacture"},
    {"vclTabSHPatition", "Partition"},
    {"vclTabSHQC", "QC Mode"},
    {"vclTabSHRD", "RD Mode"},
    {"vclgbxQC", "QC Mode"},
    {"vclgbxRD", "RD Mode"},
    {"vclIniFilePathLabel", "Path : "},
    {"vclcbxMP", "MP Flow"},
    {"vclgbxMP", "MP Mode"},
    {"vclVendorSrtingLabel", "Vendor String:"},
    {"vclProductStringLabel", "Product Srting:"},
    {"vclGbCardSerialNum", "SN"},
    {"vclSNSettingLabel", "SN Type:"},
    {"vclBeginSerialLabel", "Begin Serial:"},
    {"vclEndSerialLabel", "End Serial:"},
    {"vclSerialMaskLabel", "Serial Mask:"},
    {"vclGbCardSizePercent", "Disk Size Verification "},
    {"vclRbtnDefault", "Default ---"},
    {"vclRbtnPercentage", "Percentage"},
    {"vclGbFlashPartNumber", "Flash Part Number "},
    {"vclBtnScanFlash", "Scan"},
    {"vcllblCodePath", "Code Path : "},
    {"vclEraseGroupBox", "Erase Mode"},
    {"vclReadWriteCompareGroupBox", "Read Write Compare"},
    {"vclReadWriteCompareCheckBox", "R/W Compare"},
    {"vclFullRWCheckBox", "Full R/W Test"},
    {"vclFATFormatGroupBox", "FAT Format"},
    {"vclFormatCheckBox", "Format"},
    {"vcllblFormatLabel", "Label:"},
    {"vclGbLEDSetting", "LED Setting"},
    {"vclLEDCheckBox", "LED Enable"},
    {"vcllblLEDIdle1", "Idle : "},
    {"vcllblLEDRead1", "Read : "},
    {"vcllblLEDWrite1", "Write : "},
    {"vclBtnSave", "Save"},
    {"vclBtnSaveas", "Save as"},
    {"vclBtnExit", "Exit"},
    {"vclcbxPartition", "Partition Enable"},
    {"vclgbxPartition", "Partition"},
    {"vclLabelTotalMBSize1", "Total Size (MB)"},
    {"vclcbxPartition1", "Partition1"},
    {"vcllblPartition1DiskSize", "Disk Size"},
    {"vcllblPartition1Volume", "Volume Label"},
    {"vcllblPartition1Format", "File System"},
    {"vcllblPartition1PreloadPath", "Preload Path"},
    {"vcllblPartition1ISOPath", "ISO Path"},
    {"vclcbxPartition1ReadOnly", "Read Only"},
    {"vclcbxPartition1CDROM", "CD-ROM"},
    {"vclcbxPartition1MBR", "MBR"},
    {"vclcbxPartition1FilePreload", "File Preload"},
    {"vclBtnPartition1PreloadPath", "PATH"},
    {"vclBtnPartition1ISOPath", "PATH"},
    {"vclBtnPartition1BuildISO", "BuildISO"},
    {"vclcbxPartition2", "Partition2"},
    {"vcllblPartition2DiskSize", "Disk Size"},
    {"vcllblPartition2Volume", "Volume Label"},
    {"vcllblPartition2Format", "File System"},
    {"vcllblPartition2PreloadPath", "Preload Path"},
    {"vcllblPartition2ISOPath", "ISO Path"},
    {"vclcbxPartition2ReadOnly", "Read Only"},
    {"vclcbxPartition2CDROM", "CD-ROM"},
    {"vclcbxPartition2MBR", "MBR"},
    {"vclcbxPartition2FilePreload", "File Preload"},
    {"vclBtnPartition2PreloadPath", "PATH"},
    {"vclBtnPartition2ISOPath", "PATH"},
    {"vclBtnPartition2BuildISO", "BuildISO"},
    {"vclcbxSecurity", "Security"},
    {"vcllblSecurityDiskSize", "Disk Size"},
    {"vcllblSecurityFormat", "File System"},
    {"vcllblSecurityVolume", "Volume Label"},
    {"vcllblSecurityPSW", "Pass Word"},
    {"vclcbxQC", "QC Enable"},
    {"vclcbxRD", "RD Eable"},
    {"vclBtnLoad", "Load ini"},
    {"vclBtnEdit", "Edit"},
    {"GroupBox3", "Disk Type"},
    {"vclbtDiskSize", "Disk Size"},
    {"vclCheckFMTSize", "Check"},
    {"vclInqVendorSrtingLabel", "Inquiry Vendor"},
    {"vclInqProductStringLabel", "Inquiry Product"},
    {"SNPathLabel", "SN Path:"},
    {"vclcbxCheckVID", "Check VID"},
    {"vclcbxCheckPID", "Check PID"},
    {"vclcbxCheckVendorStr", "Check Vendor Str."},
    {"vclcbxCheckProuctStr", "Check Product Str."},
    {"vclcbxCheckInqVendorStr", "Check Inquiry Vendor Str."},
    {"vclcbxCheckInqProuctStr", "Check Inquiry Product Str."},
    {"vclcbxCheckDiskFormat", "Check Disk Format"},
    {"vclcbxCheckDiskLabel", "Check Disk Label"},
    {"vclcbxCheckCodeVer", "Check Code Ver."},
    {"chkCompareFile", "Check File"},
    {"SourcePathLabel", "Source Path:"},
    {"btSrcPath", "Path..."},
    {"vclcbxCheckUsedSize", "Check Used Size (Not NTFS)"},
    {"vclChkUseMB", "Check Used Size (NTFS)"},
    {"vclcbxCheckCapacity", "Check Disk Capacity"},
    {"vclcbxChkFWBinVer", "Check FW Version"},
    {"vclChkRWQCompare", "RW Compare"},
    {"chkCompareIMGFile", "Check IMG File"},
    {"SourceIMGPathLabel", "IMG Path:"},
    {"btIMGPath", "Load IMG"},
    {"vclcbxPartition1IMGPreload", "IMG Preload"},
    {"vclBtnPartition1BuildIMG", "BuildIMG"},
    {"vcllblPartition1IMGPath", "IMG Path"},
    {"vcllblPartition2IMGPath", "IMG Path"},
}};

// maxLength is in characters. upperCase is set for the hex-only and serial-number edits, such as
// VID and PID, which take 4 characters each.
const std::array<EditLimit, 15> g_EditLimits = {{
    {"vclVIDEdit", 4, true},
    {"vclPIDEdit", 4, true},
    {"vclbcdDeviceEdit", 4, false},
    {"vclVendorStringEdit", 30, false},
    {"vclProductStringEdit", 30, false},
    {"vclInqVendorStringEdit", 8, false},
    {"vclInqProductStringEdit", 16, false},
    {"vclEdtQCInqVendor", 8, false},
    {"vclEdtQCInqProductor", 16, false},
    {"vclBeginSerialEdit", 24, true},
    {"vclEndSerialEdit", 24, true},
    {"vclSerialMaskEdit", 24, true},
    {"vclEdCardSizePercent", 4, true},
    {"vclReadWriteCompareEdit", 3, false},
    {"vclEdtRWCmpPercent", 4, false},
}};

// Fields follow RDPreset's order. Only the "default" entry sets jumpSlcPage to "0" and leaves
// sysBlk1Addr empty, so that control is kept. The entries whose jumpSlcPage is "" keep the Jump
// SLC Page control unchanged.
const std::array<RDPreset, 13> g_RDPresets = {{
    {"RadioButton1", "default", "FFFFFFFF", "FFFFFFFF", "FFFFFFFF", "FFFFFFFF", "", "00000000", false, "0"},
    {"RadioButton2", "2K", "00000000", "00000004", "00000000", "00000004", "0x0001F800", "00000010", true, ""},
    {"RadioButton3", "4K", "00000000", "00000020", "00000000", "00000020", "0x0001F800", "00000010", true, ""},
    {"RadioButton4", "8K", "00000000", "00001000", "00000000", "00001000", "0x0001F800", "00000010", true, ""},
    {"RadioButton5", "16K", "00000000", "00008000", "00000000", "00008000", "0x0001F800", "00000010", true, ""},
    {"RadioButton6", "2K -1", "00000004", "00000000", "00000000", "00000004", "0x0001F800", "00000010", true, ""},
    {"RadioButton7", "4K -1", "00000020", "00000000", "00000000", "00000020", "0x0001F800", "00000010", true, ""},
    {"RadioButton8", "8K -1", "00001000", "00000000", "00000000", "00001000", "0x0001F800", "00000010", true, ""},
    {"RadioButton9", "16K -1", "00008000", "00000000", "00000000", "00008000", "0x0001F800", "00000010", true, ""},
    {"RadioButton10", "2K-2", "00000000", "00000004", "00000000", "00000004", "0x00012D00", "00000010", true, "5"},
    {"RadioButton11", "4K-2", "00000000", "00000020", "00000000", "00000020", "0x00012D00", "00000010", true, "5"},
    {"RadioButton12", "8K-2", "00000000", "00001000", "00000000", "00001000", "0x00012D00", "00000010", true, "5"},
    {"RadioButton13", "16K-2", "00000000", "00008000", "00000000", "00008000", "0x00012D00", "00000010", true, "5"},
}};
