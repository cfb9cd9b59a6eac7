// USB topology: snapshot of root hubs, hubs and ports, node texts, drive lookup and the re-query
// of one mapped hub port.
#pragma once
#include "platform/io/UsbTopologySource.h"

#include <cstdint>
#include <memory>
#include <string>

#define USB_DEVICE_HCD_MAX 20
#define USB_DEVICE_PORT_MAX 128

struct PORT_STATUS {
    uint8_t IsExists = 0;
    uint8_t IsHubExists = 0;
    // Depth of the hub that owns this port (0 = a root-hub port); set for every entry.
    uint8_t HUBCount = 0;
    std::string Str_Node;
    std::string SymbolicLink;
    char ConnectedHubName[128] = {};
    char RootDeviceID[128] = {};
    char DriverLetter[32] = {};   // room for a block device path
    char DriverKeyName[128] = {};
    char DeviceDesc[128] = {};
    char DeviceID[128] = {};
    char PDONAME[128] = {};
    uint8_t ChildPortCount = 0;
};

struct HUB20_Device {
    char InstanceID[260] = {};
    uint8_t IsHub20 = 0;
    uint8_t IsHub30 = 0;
    int32_t TotalPort = 0;
    PORT_STATUS Port[USB_DEVICE_PORT_MAX];
};

struct HCD_DEVICE {
    int32_t TotalHCD = 0;
    HUB20_Device hubs[USB_DEVICE_HCD_MAX];
};

// A freshly allocated, empty snapshot (about 2 MB; keep it off the stack).
std::unique_ptr<HCD_DEVICE> NewHCDDevice();

// Characters 9 to 13 of the storage node's instance ID of the drive last re-queried on a production
// port ("CDROM" for a CD-ROM function), kept per production port (0..15; any other index shares one
// slot). Written by every mass-storage re-query of that port; empty at start.
std::string GetUSBStorType(int portIndex);
void SetUSBStorType(int portIndex, const std::string& value);

// Copies `value` into a fixed text field, cut to the field's width and NUL-terminated.
template <size_t N> void SetField(char (&field)[N], const std::string& value) {
    const size_t n = value.size() < N - 1 ? value.size() : N - 1;
    value.copy(field, n);
    field[n] = '\0';
}

// The next node text of the walk: `text` is the node text so far (the previous port's, or the
// owner's on a hub's first port), `depth` the owning hub's depth, `portIndex` the port number.
// `rootTextLength` is the length of the root hub's own text; root hubs 10 and up have "0" + their
// number (010, 011, ...), kept whole, so their ports never take the texts of another root hub's ports.
std::string NextNodeText(const std::string& text, int depth, int portIndex, size_t rootTextLength = 1);

// The snapshot of every root hub and port the source shows (the station's source when none given).
void GetUSBDeviceInfo(HCD_DEVICE& hcd);
void GetUSBDeviceInfo(HCD_DEVICE& hcd, gw::io::UsbTopologySource& source);
void EnumRootHubs(HCD_DEVICE& hcd, gw::io::UsbTopologySource& source);
void EnumHubPorts(gw::io::UsbTopologySource& source, int portCount, std::string node, const std::string& hubPath,
                  HUB20_Device& hub, int depth, size_t rootTextLength = 1);

// The driver key name of the device on a port, "0" when it cannot be read.
std::string GetDriverKeyName(gw::io::UsbTopologySource& source, const std::string& hubPath, int port);

// Fills PDONAME and DriverLetter of `port` (whose DeviceID is set) with the drive's volume: the
// volume whose storage node is exactly DeviceID, else the volume with the storage node's device
// type and number. Volumes whose identity cannot be read are skipped.
void FindDiskDriveLetter(gw::io::UsbTopologySource& source, PORT_STATUS& port,
                         gw::io::StorageDeviceNumber number = {});

// Whether `volumePath` is a present volume on a USB mass-storage device.
bool IsUsbMassStorageVolume(gw::io::UsbTopologySource& source, const std::string& volumePath);

// The hub port number a stored mapping names: `hubPath` and the bracketed node text. A root hub's
// port number is everything after the root hub's own text; a hub's port number is the last two
// hexadecimal digits. 0 when the text does not name a port of that hub.
int PortNumberOfNode(gw::io::UsbTopologySource& source, const std::string& hubPath, const std::string& portNode);

// Re-query of one mapped port. True when the port holds an enumerated device whose identity could be
// read; in mass-storage mode also when no volume was found (the volume path is then empty).
bool GetPortDeviceInfo(const std::string& hubName, const std::string& portNode, int portIndex, uint16_t& productId,
                       uint16_t& vendorId, std::string& interfacePath, std::string& deviceInstanceId,
                       std::string& volumePath);
bool GetPortDeviceInfo(gw::io::UsbTopologySource& source, bool useVendorDriver, const std::string& hubName,
                       const std::string& portNode, int portIndex, uint16_t& productId, uint16_t& vendorId,
                       std::string& interfacePath, std::string& deviceInstanceId, std::string& volumePath);

// As GetPortDeviceInfo, power-cycling the port first.
bool CycleHubPort(const std::string& hubName, const std::string& portNode, int portIndex, uint16_t& productId,
                  uint16_t& vendorId, std::string& interfacePath, std::string& deviceInstanceId,
                  std::string& volumePath);
bool CycleHubPort(gw::io::UsbTopologySource& source, bool useVendorDriver, const std::string& hubName,
                  const std::string& portNode, int portIndex, uint16_t& productId, uint16_t& vendorId, std::string& interfacePath,
                  std::string& deviceInstanceId, std::string& volumePath);

// The station's driver mode: 1 when drives are reached through the vendor driver's bulk pipes.
extern uint8_t g_UseVendorDriver;
