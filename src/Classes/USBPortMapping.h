// The mapping of the 16 production ports to hub ports, and its files: "HUB.ini", "EEPROM.ini" and
// "Sequence.ini" (sections Port0 to Port15, keys HUBName and PortNode).
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

inline constexpr int USB_PORT_MAPPING_COUNT = 16;

struct stUSBPortMapping {
    std::string Reserved;
    std::string HUBName;            // path of the hub that owns the mapped port
    std::string PortNode;           // "[" + node text + "]"
    std::string VolumePath;         // filled by the console's scan and the port workers
    std::string DeviceInstanceID;
    std::string InterfacePath;      // vendor pipes: + "\PIPE00" / "\PIPE01"
    uint16_t VendorID = 0;
    uint16_t ProductID = 0;

    bool IsMapped() const { return !PortNode.empty(); }
    // Empties the six strings (the IDs are meaningful only after a re-query anyway).
    void ClearStrings();
};

using USBPortMappingTable = std::array<stUSBPortMapping, USB_PORT_MAPPING_COUNT>;

// Where the fixed folder "C:\QRMP_UFD\" lives: "QRMP_UFD" below the station folder.
std::filesystem::path FixedMappingFolder();
// "Configuration Files\HUB.ini" of the station folder.
std::filesystem::path StationHubIniPath();
// The "HUB.ini" in use: the fixed folder's as soon as it exists (even empty), else the station's.
std::filesystem::path HubIniPath();
// The "EEPROM.ini" in use, by the same rule.
std::filesystem::path EEPROMIniPath();
// "Configuration Files\Sequence.ini".
std::filesystem::path SequenceIniPath();

namespace gw::ini { class IniDocument; }

// Reads HUBName and PortNode of every production port from a parsed document (missing keys: empty).
void ReadPortMapping(const gw::ini::IniDocument& doc, USBPortMappingTable& table);

// Reads HUBName and PortNode of every production port (empty when missing, also for a missing or
// unreadable file); the other fields are left as they are.
void ReadPortMappingFile(const std::filesystem::path& file, USBPortMappingTable& table);

// Two production ports mapped to one hub port (the same HUBName and PortNode): "Production ports 3
// and 7 are both mapped to hub port [1302] of <hub>." for the first such pair (ports as shown, from 1);
// empty when every mapped hub port is named once. Ports not marked in `mapped` (when given) count as
// unmapped.
std::string DuplicateHubPortText(const USBPortMappingTable& table,
                                 const std::array<bool, USB_PORT_MAPPING_COUNT>* mapped = nullptr);

// Writes all sixteen sections with both keys; a port not marked in `mapped` gets empty values.
// Every other line of an existing file stays. False when the file could not be written, or when two
// mapped ports name one hub port (nothing is written then; `error`, when given, says which).
bool WritePortMappingFile(const std::filesystem::path& file, const USBPortMappingTable& table,
                          const std::array<bool, USB_PORT_MAPPING_COUNT>& mapped, std::string* error = nullptr);

// Captions of a production port button (index 0..15).
std::string BarePortCaption(int port);                                   // "1" .. "16"
std::string LoadedPortCaption(int port, const std::string& portNode);    // "[25][3]", or bare when empty
std::string DroppedPortCaption(int port, const std::string& node);       // "[25]\n[3]"

// The name Export writes: ".ini" appended unless the name contains ".ini" somewhere.
std::string ExportFileName(const std::string& chosen);
