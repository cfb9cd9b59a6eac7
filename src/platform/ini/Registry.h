// Stands in for the Windows registry values the station writes: one key/value file, "Registry.ini" in
// the station folder, with one section per root and key ("HKLM\SYSTEM\CurrentControlSet\Control\UsbFlags")
// and one entry per value, its name in quotes and its data with its type, as a .reg file spells them:
//   "GlobalDisableSerNumGen"=hex:01
//   "DontSearchWindowsUpdate"=dword:00000001
// Written through the INI layer, so every other line of the file stays.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gw::ini {

class Registry {
public:
    // The registry file of the station folder.
    static std::filesystem::path stationFile();

    explicit Registry(std::filesystem::path file = stationFile());
    const std::filesystem::path& file() const { return file_; }

    // REG_BINARY and REG_DWORD values; false when the file could not be written or a name is refused.
    bool WriteBinary(std::string_view key, std::string_view name, const std::vector<std::uint8_t>& data);
    bool WriteDword(std::string_view key, std::string_view name, std::uint32_t value);
    // nullopt when the value is missing or not of that type.
    std::optional<std::vector<std::uint8_t>> ReadBinary(std::string_view key, std::string_view name) const;
    std::optional<std::uint32_t> ReadDword(std::string_view key, std::string_view name) const;

private:
    std::optional<std::string> ReadRaw(std::string_view key, std::string_view name) const;
    std::filesystem::path file_;
};

// The UsbFlags key and its values.
inline constexpr char kUsbFlagsKey[] = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\UsbFlags";

// "IgnoreHWSerNum" followed by the 8 characters of VID and PID ("4E516140") = the one byte.
bool SetIgnoreHWSerNum(Registry& registry, std::uint8_t value, std::string_view vidPid);
// The named 1-byte value under the UsbFlags key (used for "GlobalDisableSerNumGen").
bool SetGlobalDisableSerNumGen(Registry& registry, std::uint8_t value, std::string_view name);

} // namespace gw::ini
