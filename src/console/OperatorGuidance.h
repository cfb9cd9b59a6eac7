// What the main window tells the operator to do when no port is mapped, when no drive is ready, and
// while a scan keeps its buttons greyed, in the station's language (0 English, 1 Traditional
// Chinese, 2 Simplified Chinese; any other value English). Each text names the menus and buttons by
// the captions the window shows, which the caller hands over, so it reads as the window does.
#pragma once

#include <string>

// The captions of the controls the texts name.
struct GuidanceNames {
    std::string portsLabel;                                 // the main window's "Ports :"
    std::string start, scan, setup;                         // its buttons
    std::string mappingMenu;                                // "PortMapping"
    std::string sequence, treeView, eeprom, autoDetectHub;  // its four items
    std::string manual, autoDetect, ok, save, exportMap;    // the port-mapping editor's buttons
};

// A text whole, and the short form that the status bar's line holds.
struct GuidanceText {
    std::string whole, brief;
};

// No port is mapped in the mapping mode `mode` (0 1.Sequence, 16 2.TreeView, 32 4.AutoDetectHUB,
// 64 3.EEPROM; another value as 0); `file` is the mapping file 2.TreeView and 3.EEPROM read.
GuidanceText NoPortMappedText(int language, int mode, const std::string& file, const GuidanceNames& names);

// Ports are mapped but none holds a drive that is ready.
std::string NoDriveReadyText(int language, const GuidanceNames& names);

// Start found no drive ready while the station's own scan of the mapped ports is due or under way.
std::string ScanComingText(int language, const GuidanceNames& names);

// A start is held while a scan of the mapped ports runs or is due, and the run begins once that scan has
// ended: the operator's Start, or a robot's start (robot); afterChangeSeconds > 0: the scan follows that
// many seconds after the last device change (the auto machine's countdown).
std::string StartHeldText(int language, const GuidanceNames& names, bool robot, int afterChangeSeconds);

// Why Start, Scan and Setup are greyed while a scan that the window started runs.
std::string ScanningHint(int language, const GuidanceNames& names);

// Why no settings file is loaded: the file (`path`; its name only in brief) and its cause, the end of a
// sentence that starts with the file's name as the settings loader gives it (in English; the causes it
// knows are said in the language); `mendable`: the file is there to be mended; `another`: another
// file is to be loaded in its place.
GuidanceText SettingsRefusedText(int language, const std::string& path, const std::string& cause, bool mendable,
                                 bool another, const GuidanceNames& names);

// A start with no settings file in use (none was loaded, or the one the window named is gone from it).
std::string NoSettingsFileInUseText(int language, const GuidanceNames& names);
