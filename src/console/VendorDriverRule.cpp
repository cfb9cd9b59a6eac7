/*
 * Turns the vendor driver INF into drive identities and then into udev text. ReadInfDeviceIds
 * keeps the numbered [DeviceSession] keys up to DeviceCount, in numeric order, and cuts a VID and
 * a PID out of each value. VendorUdevRule writes three udev lines for each distinct identity and a
 * group that IsValidGroupName has accepted. VendorIdsForUdev reduces the identities to their
 * distinct vendor IDs. Identities are upper-cased before the markers are searched and are stored
 * that way, then lowered where udev compares them with sysfs.
 */
#include "VendorDriverRule.h"

#include "platform/os/StationFolder.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace {

// The cast to unsigned char keeps bytes above 0x7F from reaching toupper as negative values, which
// the C library leaves undefined. Lower does the same.
std::string Upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The (up to) four characters after the marker, or empty when the marker is missing.
std::string After(const std::string& text, std::string_view marker)
{
    const size_t at = text.find(marker);
    // substr stops at the text's end, so a marker near the end gives fewer than four characters.
    // For example, "...VID_12" gives "12", which IsHex4 then rejects.
    return at == std::string::npos ? std::string() : text.substr(at + marker.size(), 4);
}

} // namespace

bool IsHex4(std::string_view text)
{
    return text.size() == 4 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// A leading zero is refused, so "01" cannot stand for entry 1. At most nine digits keep stoi
// inside int. "12" gives 12, while "012", "1a" and "" give 0.
int DeviceSessionNumber(std::string_view key)
{
    if (key.empty() || key.size() > 9 || key[0] == '0' ||
        !std::all_of(key.begin(), key.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
        return 0;
    return std::stoi(std::string(key));
}

std::filesystem::path DriverInfPath() { return gw::os::stationFolder() / "Driver" / "Tethwind.inf"; }

std::vector<InfDeviceId> ReadInfDeviceIds(const gw::ini::IniDocument& inf)
{
    const int count = inf.ReadInteger("DeviceSession", "DeviceCount", 0);
    // The keys "1" to DeviceCount that the section holds, first spelling of each; a missing key
    // reads "0", which names no identity. Walking the section keeps a huge DeviceCount cheap.
    std::map<int, std::string> entries;
    for (const auto& [key, value] : inf.ReadSectionValues("DeviceSession")) {
        const int number = DeviceSessionNumber(key);
        if (number > 0 && number <= count)
            entries.emplace(number, value);
    }
    std::vector<InfDeviceId> ids;
    // The map walks its keys numerically, so key "10" comes after "2" whatever order the section
    // holds.
    for (const auto& [number, value] : entries) {
        // Only the first 256 characters are searched; a marker further on is not found and the
        // entry is skipped.
        const std::string text = Upper(value.substr(0, 256));
        // For "usb\vid_0a1b&pid_00f2", the upper-cased text gives vid "0A1B" and pid "00F2".
        InfDeviceId id{After(text, "VID_"), After(text, "PID_")};
        if (IsHex4(id.vid) && IsHex4(id.pid))
            ids.push_back(std::move(id));
    }
    return ids;
}

bool IsValidGroupName(std::string_view group)
{
    if (group.empty() || group.size() > 32)
        return false;
    if (!(std::isalpha(static_cast<unsigned char>(group[0])) || group[0] == '_'))
        return false;
    return std::all_of(group.begin(), group.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '-';
    });
}

std::string VendorUdevRule(const std::vector<InfDeviceId>& ids, const std::string& group)
{
    std::string rule =
        "# Written by Gangwright from Driver/Tethwind.inf ([DeviceSession]); replaced at every install.\n"
        "# The drives listed there: read-write for the group \"" + group + "\" on the USB device and\n"
        "# SCSI generic nodes, kept awake, and never mounted by the desktop while they are produced.\n";
    std::vector<InfDeviceId> seen;
    for (const InfDeviceId& id : ids) {
        if (std::find(seen.begin(), seen.end(), id) != seen.end())
            continue;
        seen.push_back(id);
        // udev compares against the sysfs idVendor and idProduct values in lower case, while the
        // comment line keeps the INF's upper case.
        const std::string vid = Lower(id.vid), pid = Lower(id.pid);
        const std::string match = "ATTR{idVendor}==\"" + vid + "\", ATTR{idProduct}==\"" + pid + "\"";
        // ATTRS also matches parent devices, which the scsi_generic and block nodes need because
        // the USB IDs sit on their USB ancestor.
        const std::string parentMatch = "ATTRS{idVendor}==\"" + vid + "\", ATTRS{idProduct}==\"" + pid + "\"";
        const std::string access = "GROUP=\"" + group + "\", MODE=\"0660\"";
        rule += "\n# USB\\VID_" + id.vid + "&PID_" + id.pid + "\n";
        rule += "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", " + match + ", " + access +
                ", ATTR{power/control}=\"on\"\n";
        rule += "SUBSYSTEM==\"scsi_generic\", SUBSYSTEMS==\"usb\", " + parentMatch + ", " + access + "\n";
        rule += "SUBSYSTEM==\"block\", SUBSYSTEMS==\"usb\", " + parentMatch + ", ENV{UDISKS_IGNORE}=\"1\"\n";
    }
    return rule;
}

// The order is that of first appearance, so two identities of one vendor with different PIDs give
// one entry.
std::vector<std::string> VendorIdsForUdev(const std::vector<InfDeviceId>& ids)
{
    std::vector<std::string> vids;
    for (const InfDeviceId& id : ids) {
        std::string vid = Lower(id.vid);
        if (std::find(vids.begin(), vids.end(), vid) == vids.end())
            vids.push_back(std::move(vid));
    }
    return vids;
}
