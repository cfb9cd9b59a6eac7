// The settings INI's companion files and the station-wide values the settings routines share with
// the operator console.
#pragma once

#include "counter/SerialCounter.h"
#include "SerialNumber.h"

#include "platform/ini/IniFile.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// Auto-machine link mode: 0 none, 1 serial port, 2 TCP/IP ([Configuration] ProtocolType).
extern std::uint8_t g_AutoMachineMode;
// The TCP/IP link's port as text ([TCPIP] TCPIP_PORT, default "7000").
extern std::string g_TCPIPPortText;
// External serial-number file: on/off and its path.
extern std::uint8_t g_ExternalSN;
// The path of the serial-number file, as a copy: SetSNFilePath may change it while the caller uses it.
std::string SNFilePath();
// The one way to name the serial-number file: SNFilePath, and the copy the counter's lock rule reads
// on any thread (IsCountingFile).
void SetSNFilePath(const std::string& path);
// The station's serial-number counter under its older name.
inline SerialCounter& g_CurrentSerialNumber = g_CurrentSN;
// The settings INI committed last (start-up, Exit).
extern std::string g_CurrentIniPath;
// The station language: 0 English, 1 Traditional Chinese, 2 Simplified Chinese.
extern std::uint8_t g_Language;

// The legacy code page of the station language (cp1252, Big5, GBK): settings files that are not
// UTF-8 are read in it, and the drive's identity strings are written in it.
gw::ini::CodePage StationCodePage();

// "Default.ini", "MPSetting.ini" and "Configuration Files/Configuration.ini" in the station folder.
std::filesystem::path DefaultIniPath();
std::filesystem::path MPSettingIniPath();
std::filesystem::path ConfigurationIniPath();
// Folder of the code banks: "Configuration Files/Cfile".
std::filesystem::path CodeFileFolder();
// The code bank a recipe's CodePath names: the file as given (a relative name in the station folder,
// never in the process's current folder), else in the Cfile folder under the same relative name, else
// the name's last part (after its last "\", "/" or ":", so a path written by a Windows station works)
// in the Cfile folder, matched without regard to letter case. `cfileOnly` (a recipe that came over a
// robot link) takes only that last lookup. nullopt when there is no such file.
std::optional<std::filesystem::path> FindCodeBankFile(const std::string& name, bool cfileOnly = false);
// The last part of a CodePath: after its last "\", "/" or ":".
std::string CodeBankFileName(const std::string& name);
// The regular file of a folder with that name, the name matched exactly first and then without
// regard to letter case (the first such name in order wins). nullopt when there is none.
std::optional<std::filesystem::path> FindFileIgnoringCase(const std::filesystem::path& folder,
                                                          const std::string& name);

// A path inside the station folder as a path relative to it, so that a copy of the station folder
// uses its own files; any other path as it is.
std::string StationRelativePath(const std::string& path);
// A path a station file names: a relative one lies in the station folder.
std::filesystem::path StationFilePath(const std::string& path);

// The settings INI in use: "Default.ini" [Path] INIFile (at most 511 characters) when a file of
// that name exists, else "Default.ini" itself.
std::filesystem::path SettingsIniInUse();
// Single keys other subsystems read from the settings INI in use.
int ReadSettingsInteger(const char* section, const char* key, int def);
std::string ReadSettingsString(const char* section, const char* key, const std::string& def);
// [UserDef] WaitRCount (default 40) and [StandardSetting] FlashCECnt (default 1) of that file: the
// reconnect wait's attempts and the chip enables a run expects, taken into the run snapshot.
int ReadWaitRCount();
int ReadFlashCECnt();

// A regular file of that name exists.
bool IsExistingFile(const std::filesystem::path& path);
// Why an existing file cannot be opened for reading (" cannot be read: Permission denied"); empty when
// it can, or when it does not exist.
std::string UnreadableFileProblem(const std::filesystem::path& path);
// What keeps a named settings file from being read as one, as the end of a sentence that starts with
// its name: " does not exist", " is a folder, not a regular file", " is a FIFO, not a regular file",
// " is a character device, not a regular file", " cannot be read: <reason>", " is empty",
// " is not a text file"; empty when it is a readable text file. Only a regular file is ever opened.
std::string SettingsFileProblem(const std::filesystem::path& path);

// What kind of thing that is not a regular file `path` names, as the end of a sentence that starts
// with its name: " is a folder, not a regular file", " is a socket, not a regular file", ...; empty for
// a regular file and for a path that names nothing. The one wording of every such message.
std::string NotRegularFileProblem(const std::filesystem::path& path);

// What to do about a write of `file` that failed with `error`, as its cause asks (" Free space on its
// disk.", the chattr that removes an attribute refusing it, ...); empty where the cause asks nothing.
std::string WriteFailureAdvice(const std::string& file, int error);

// How a message names a file the station writes: "Settings file <file> ", the serial record's own
// name (SerialRecordName), or, for a serial-number file (IsSerialNumberFile), SerialFileName's.
std::string WrittenFileName(const std::string& file);

// What the operator reads of a settings file the station could not write: "Settings file <file> not
// written: <cause>." and, where there is one, what to do. `error` is the errno the write failed with;
// 0 when the file could not be read, so nothing was written (the cause then says what it is).
std::string NotWrittenText(const std::string& file, int error);

// A name chosen in a save dialog: ".ini" appended when it does not contain ".ini".
std::string WithIniExtension(const std::string& name);
