/*
 * Reads and writes the mapping of production ports to hub ports, kept in INI sections Port0 to
 * Port15, finds the configuration files below the station folder, and builds the captions of the
 * port buttons. Writing first checks that no two mapped ports name one hub port, then edits the
 * loaded document in place so that other keys survive.
 */
#include "USBPortMapping.h"

#include "platform/ini/IniFile.h"
#include "platform/os/StationFolder.h"

namespace fs = std::filesystem;

void stUSBPortMapping::ClearStrings() {
    Reserved.clear();
    HUBName.clear();
    PortNode.clear();
    VolumePath.clear();
    DeviceInstanceID.clear();
    InterfacePath.clear();
}

fs::path FixedMappingFolder() { return gw::os::stationFolder() / "QRMP_UFD"; }

fs::path StationHubIniPath() { return gw::os::stationFolder() / "Configuration Files" / "HUB.ini"; }

// The fixed mapping folder's copy wins whenever it exists, even when the station folder also has
// one; an error from exists counts as absent.
static fs::path ByLocationRule(const char* name) {
    const fs::path fixed = FixedMappingFolder() / name;
    std::error_code ec;
    if (fs::exists(fixed, ec)) return fixed;
    return gw::os::stationFolder() / "Configuration Files" / name;
}

fs::path HubIniPath() { return ByLocationRule("HUB.ini"); }
fs::path EEPROMIniPath() { return ByLocationRule("EEPROM.ini"); }
fs::path SequenceIniPath() { return gw::os::stationFolder() / "Configuration Files" / "Sequence.ini"; }

static std::string SectionOf(int port) { return "Port" + std::to_string(port); }

void ReadPortMapping(const gw::ini::IniDocument& doc, USBPortMappingTable& table) {
    for (int i = 0; i < USB_PORT_MAPPING_COUNT; ++i) {
        table[i].HUBName = doc.ReadString(SectionOf(i), "HUBName", "");
        table[i].PortNode = doc.ReadString(SectionOf(i), "PortNode", "");
    }
}

void ReadPortMappingFile(const fs::path& file, USBPortMappingTable& table) {
    gw::ini::IniDocument doc;
    if (!doc.load(file)) doc = gw::ini::IniDocument{};
    ReadPortMapping(doc, table);
}

std::string DuplicateHubPortText(const USBPortMappingTable& table,
                                 const std::array<bool, USB_PORT_MAPPING_COUNT>* mapped) {
    // A port counts only when it has a PortNode and, when a mask is given, is marked in it.
    auto used = [&](int i) { return table[i].IsMapped() && (!mapped || (*mapped)[i]); };
    // Pairs are tried in index order, so when indices 2, 6 and 9 share one hub port the text names
    // production ports 3 and 7.
    for (int a = 0; a < USB_PORT_MAPPING_COUNT; ++a) {
        if (!used(a)) continue;
        for (int b = a + 1; b < USB_PORT_MAPPING_COUNT; ++b)
            if (used(b) && table[b].PortNode == table[a].PortNode && table[b].HUBName == table[a].HUBName)
                return "Production ports " + std::to_string(a + 1) + " and " + std::to_string(b + 1) +
                       " are both mapped to hub port " + table[a].PortNode + " of " + table[a].HUBName + ".";
    }
    return {};
}

bool WritePortMappingFile(const fs::path& file, const USBPortMappingTable& table,
                          const std::array<bool, USB_PORT_MAPPING_COUNT>& mapped, std::string* error) {
    if (std::string twice = DuplicateHubPortText(table, &mapped); !twice.empty()) {
        if (error) *error = std::move(twice);
        return false;
    }
    gw::ini::IniDocument doc;
    // Loading first keeps the other sections and keys of the existing file; a failed load returns
    // false without saving anything.
    if (!doc.load(file)) return false;
    for (int i = 0; i < USB_PORT_MAPPING_COUNT; ++i) {
        const bool m = mapped[i];
        if (!doc.WriteString(SectionOf(i), "HUBName", m ? table[i].HUBName : std::string()) ||
            !doc.WriteString(SectionOf(i), "PortNode", m ? table[i].PortNode : std::string()))
            return false;
    }
    return doc.save(file);
}

std::string BarePortCaption(int port) { return std::to_string(port + 1); }

std::string LoadedPortCaption(int port, const std::string& portNode) {
    // Example: port 2 with node "[25]" gives "[25][3]".
    return portNode.empty() ? BarePortCaption(port) : portNode + "[" + std::to_string(port + 1) + "]";
}

std::string DroppedPortCaption(int port, const std::string& node) {
    return "[" + node + "]\n[" + std::to_string(port + 1) + "]";
}

std::string ExportFileName(const std::string& chosen) {
    // Any occurrence counts, so "a.ini.bak" stays as it is while "a.txt" becomes "a.txt.ini".
    return chosen.find(".ini") == std::string::npos ? chosen + ".ini" : chosen;
}
