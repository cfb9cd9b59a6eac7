// The station's settings for the controller firmware in use: the guard letters every vendor command
// carries and the media-mode guard value, read at start from "Configuration Files/Firmware.ini":
//   [Firmware]
//   GuardLetters=GW          two printable ASCII characters (CDB bytes 14 and 15)
//   MediaModeGuard=5A3C      four hexadecimal digits
// A missing file or key keeps today's value. The values are never logged, not even in an error.
#pragma once
#include "VendorCommands.h"

#include <filesystem>
#include <string>

inline constexpr char kFirmwareSettingsFile[] = "Firmware.ini";

// What the station says when a drive's firmware refused the vendor commands (ILLEGAL REQUEST to the
// code-information command every firmware answers): a short state and the full message.
inline constexpr char kFirmwareRefusedState[] = "Firmware refused the vendor commands";
inline constexpr char kFirmwareRefusedText[] =
    "The drive's firmware refused the vendor commands: the guard letters this station sends are not the "
    "ones of this firmware. Set GuardLetters in \"Configuration Files/Firmware.ini\" to this firmware's letters.";

namespace gw::ini {
class IniDocument;
}

// Reads the two keys from `section` of an INI document into `out` (keys that are missing keep the
// value `out` has). False with a message naming the key when a value is not of its form.
bool ReadFirmwareGuard(const gw::ini::IniDocument& doc, const std::string& section, UFDVendor::FirmwareGuard& out,
                       std::string& error);

// Loads "Configuration Files/Firmware.ini" of the station folder and makes it the station's values.
// False with a message when the file cannot be read or holds a bad value; the station keeps its values.
bool LoadStationFirmwareGuard(const std::filesystem::path& stationFolder, std::string& error);

// The values the station's commands use (the defaults until loaded).
UFDVendor::FirmwareGuard StationFirmwareGuard();
void SetStationFirmwareGuard(const UFDVendor::FirmwareGuard& guard);
