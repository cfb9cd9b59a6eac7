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

bool WritePortMappingFile(const fs::path& file, const USBPortMappingTable& table,
                          const std::array<bool, USB_PORT_MAPPING_COUNT>& mapped) {
    gw::ini::IniDocument doc;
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
    return portNode.empty() ? BarePortCaption(port) : portNode + "[" + std::to_string(port + 1) + "]";
}

std::string DroppedPortCaption(int port, const std::string& node) {
    return "[" + node + "]\n[" + std::to_string(port + 1) + "]";
}

std::string ExportFileName(const std::string& chosen) {
    return chosen.find(".ini") == std::string::npos ? chosen + ".ini" : chosen;
}
