// Rules of the parameter window that need no window: key filters, number normalising, combo lookup,
// caption keys, edit limits and the RD regression presets.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Key filters of the window's edits: the character to keep, possibly changed, or 0.
char FilterHexKey(char key);            // 0-9, A-F, Backspace; a-f become A-F
char FilterDecimalKey(char key);        // 0-9, Backspace
char FilterDecimalPointKey(char key);   // 0-9, Backspace, "."

// Canonical text of a numeric edit: empty is "0"; otherwise the number cut toward zero in unsigned
// decimal ("012" -> "12", "7.9" -> "7"). Nothing when the text is no number or is negative.
std::optional<std::string> NormalizeNumberText(std::string_view text);

// Item lists of the combos; a combo that writes the working set stores 0 and shows its fallback
// text when its text is no item.
extern const std::vector<std::string> g_EraseModeItems;
extern const std::vector<std::string> g_FormatTypeItems;
extern const std::vector<std::string> g_DiskTypeItems;
extern const std::vector<std::string> g_LEDItems;
inline constexpr std::string_view kEraseFallbackText = "Full Erase";
inline constexpr std::string_view kFormatFallbackText = "Default";
inline constexpr std::string_view kDiskTypeFallbackText = "Removble";

// Captions of the language file's section "Parameter", in the order they are applied, with the
// English texts missing keys fall back to.
struct CaptionKey {
    std::string_view name;
    std::string_view english;
};
extern const std::array<CaptionKey, 106> g_ParameterCaptionKeys;
inline constexpr std::string_view kParameterSection = "Parameter";

// Caption of the Default radio button: the language's text (any trailing "(...%)" that an older
// language file carries is dropped) followed by the default percentage in parentheses.
std::string DefaultPercentCaption(std::string_view languageText, std::string_view percentText);

// Run-time length limits and letter case of the window's edits.
struct EditLimit {
    std::string_view name;
    int maxLength;
    bool upperCase;
};
extern const std::array<EditLimit, 15> g_EditLimits;

// RD regression presets. An empty value leaves the control as it is.
struct RDPreset {
    std::string_view button;
    std::string_view caption;
    std::string_view sCode0Ignore, sCode1Ignore, safeInfo0Ignore, safeInfo1Ignore;
    std::string_view sysBlk1Addr;
    std::string_view lnFlag1;
    bool modifySysBlk;   // both Modify Sys Blk 0 and 1
    std::string_view jumpSlcPage;
};
extern const std::array<RDPreset, 13> g_RDPresets;
