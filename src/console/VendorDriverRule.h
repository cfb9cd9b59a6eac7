// The vendor driver on this system: the drive identities listed in the driver INF
// ("Driver/Tethwind.inf", section [DeviceSession]) and the udev rule made from them, which gives the
// plant group access to those drives, keeps them awake and keeps the desktop from mounting them.
#pragma once

#include "platform/ini/IniFile.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// One identity: four upper-case hexadecimal digits each.
struct InfDeviceId {
    std::string vid;
    std::string pid;
    bool operator==(const InfDeviceId&) const = default;
};

// Four hexadecimal digits (a VID or a PID).
bool IsHex4(std::string_view text);

// The number of a [DeviceSession] key naming a listed device ("1", "2", ...); 0 for any other key.
int DeviceSessionNumber(std::string_view key);

// "Driver/Tethwind.inf" of the station folder.
std::filesystem::path DriverInfPath();

// The identities of [DeviceSession]: DeviceCount (default 0), then the keys "1" to DeviceCount (a
// missing key reads "0"); each value in upper case, the four characters after "VID_" and the four
// after "PID_". An entry where these are not eight hexadecimal digits is skipped. In key order,
// repeats included.
std::vector<InfDeviceId> ReadInfDeviceIds(const gw::ini::IniDocument& inf);

// The file name of the rule.
inline constexpr char kVendorRuleName[] = "70-gangwright-vendor.rules";

// A group name udev can be given: a letter or '_', then letters, digits, '_' or '-' (at most 32).
bool IsValidGroupName(std::string_view group);

// The rule text for the identities (each listed once) and the group: read-write access for the group
// to the USB device node and the SCSI generic node, ENV{UDISKS_IGNORE}="1" on the block devices and
// ATTR{power/control}="on" on the USB device. The group must be valid.
std::string VendorUdevRule(const std::vector<InfDeviceId>& ids, const std::string& group);

// The vendor IDs of the identities, each once, in lower case as sysfs spells them.
std::vector<std::string> VendorIdsForUdev(const std::vector<InfDeviceId>& ids);
