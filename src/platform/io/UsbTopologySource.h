// Stands in for the Windows USB hub control codes (node information, connection information,
// driver key and connection names, port cycling), the device set-up API (USB and volume classes,
// device nodes and their instance IDs) and WM_DEVICECHANGE.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace gw::io {

// The hub interface class appended to a hub's device path, and the USB device interface class of the
// vendor pipes' interface path.
inline constexpr const char* kHubInterfaceClass = "{f18a0e88-c30c-11d0-8815-00a0c906bed8}";
inline constexpr const char* kUsbDeviceInterfaceClass = "{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

// USB allows at most five tiers of hubs below the root hub (the host refuses a hub deeper down).
inline constexpr int kMaxHubTiers = 5;

// The path a root hub is opened by: "\\.\" + its instance ID with "#" for every "\" + "#" + the
// hub interface class.
inline std::string rootHubPath(const std::string& instanceId) {
    std::string path = "\\\\.\\" + instanceId + "\\" + kHubInterfaceClass;
    for (size_t i = 4; i < path.size(); ++i)
        if (path[i] == '\\') path[i] = '#';
    return path;
}

// Connection status of a hub port, with the values of USB_CONNECTION_STATUS.
enum class UsbConnectionStatus : uint8_t {
    NoDeviceConnected = 0,
    DeviceConnected = 1,
    DeviceFailedEnumeration = 2,
    DeviceGeneralFailure = 3,
    DeviceCausedOvercurrent = 4,
    DeviceNotEnoughPower = 5,
};

// Node information of an open hub.
struct UsbHubNode {
    int portCount = 0;          // bNumberOfPorts of the hub descriptor
    uint16_t bcdUSB = 0;        // USB version of the hub (0x0200, 0x0300, ...)
};

// Kind of a storage device number (DEVICE_TYPE of IOCTL_STORAGE_GET_DEVICE_NUMBER).
enum class StorageDeviceType : uint8_t { None = 0, Disk = 1, CdRom = 2 };

// Storage device number: type and number together identify one storage device.
struct StorageDeviceNumber {
    StorageDeviceType type = StorageDeviceType::None;
    int32_t number = -1;
    bool operator==(const StorageDeviceNumber&) const = default;
};

// Connection information of one hub port, with what the device nodes below it tell.
// Instance IDs use the Windows shapes the topology code parses:
//   USB device:      USB\VID_0781&PID_5567\<instance>
//   storage node:    USBSTOR\DISK&VEN_<v>&PROD_<p>&REV_<r>\<instance>&0  (USBSTOR\CDROM&... for a CD-ROM)
//   root hub:        USB\ROOT_HUB20\<instance> (ROOT_HUB30 for USB 3, ROOT_HUB for 1.x)
struct UsbPortConnection {
    UsbConnectionStatus status = UsbConnectionStatus::NoDeviceConnected;
    bool deviceIsHub = false;
    uint16_t vendorId = 0;              // idVendor of the device descriptor
    uint16_t productId = 0;             // idProduct
    uint16_t bcdUSB = 0;                // bcdUSB of the device descriptor
    // Connected hub only: the hub's connection name (its device path without the leading "\\.\")
    // and its port count.
    std::string childHubName;
    int childPortCount = 0;
    // Connected device only (empty when the source cannot read it):
    std::string driverKeyName;          // "{36fc9e60-c465-11cf-8056-444553540000}\0007" shape
    std::string deviceDesc;             // description of the device node
    std::string deviceInstanceId;       // the USB device node
    std::string childInstanceId;        // its child node (composite function or the storage node)
    std::string grandchildInstanceId;   // the child's child (storage node below a composite function)
    // The storage node's device number (what its disk or CD-ROM interface answers).
    StorageDeviceNumber storageNumber;
    // Interface path that opens the vendor pipes ("\PIPE00" and "\PIPE01" are appended). Empty: the
    // topology code builds "\\?\" + instance ID with "#" for "\" + "#" + kUsbDeviceInterfaceClass.
    std::string interfacePath;
};

// One present volume: the volume class entry together with what its path answers.
struct UsbVolume {
    std::string path;                   // "/dev/sdb" in place of "\\.\E:"
    std::string sgNode;                 // "/dev/sg2": the node vendor pass-through commands go to
    // Instance ID of the storage node the volume belongs to; empty when it cannot be read.
    std::string storageInstanceId;
    StorageDeviceNumber number;         // type and number; number -1 when they cannot be read
    bool usbMassStorage = false;        // the volume sits on a USB mass-storage device
};

// A device arrival or removal.
struct UsbDeviceChange {
    enum class Kind : uint8_t { Arrival, Removal } kind = Kind::Arrival;
    bool isVolume = false;              // a volume came or went (DBT_DEVTYP_VOLUME)
    std::string volumePath;             // its path when isVolume ("/dev/sdb")
};

// A source of USB topology: the Linux sysfs tree, the simulated station or a fixture in tests.
// Hubs are addressed by the path the topology walk opens: "\\.\" + the hub's device path, that is
// "\\.\" + root-hub instance ID with "#" for "\" + "#" + kHubInterfaceClass, or "\\.\" + a
// connection name. Calls may come from the GUI thread and from port workers at the same time.
class UsbTopologySource {
public:
    virtual ~UsbTopologySource() = default;

    // Instance IDs of the present devices of the USB set-up class, in enumeration order (root hubs
    // first, in bus order); nullopt when the class cannot be enumerated.
    virtual std::optional<std::vector<std::string>> usbClassDevices() = 0;

    // Node information of the hub at `hubPath`; nullopt when it cannot be opened or does not answer.
    virtual std::optional<UsbHubNode> hubNode(const std::string& hubPath) = 0;

    // Connection information of port `port` (1-based) of the hub; nullopt when the request fails.
    virtual std::optional<UsbPortConnection> portConnection(const std::string& hubPath, int port) = 0;

    // Power-cycles the port (IOCTL_USB_HUB_CYCLE_PORT); false when the request failed.
    virtual bool cyclePort(const std::string& hubPath, int port) = 0;

    // The present volumes in the order the volume class lists them; nullopt when the class cannot
    // be enumerated.
    virtual std::optional<std::vector<UsbVolume>> volumes() = 0;

    // Device-change notifications. The callback may run on any thread (a monitor thread for udev);
    // receivers post to their own loop. Returns an id for unsubscribe (0 = not supported).
    using ChangeHandler = std::function<void(const UsbDeviceChange&)>;
    virtual uint64_t subscribe(ChangeHandler handler) = 0;
    virtual void unsubscribe(uint64_t id) = 0;
};

// The source the station uses: set by start-up (sysfs on Linux, the simulated station in
// simulation); null until then.
namespace detail {
struct SourceSlot {
    std::mutex mutex;
    std::shared_ptr<UsbTopologySource> source;
};
inline SourceSlot& sourceSlot() { static SourceSlot slot; return slot; }
} // namespace detail

inline std::shared_ptr<UsbTopologySource> usbTopologySource() {
    auto& slot = detail::sourceSlot();
    std::lock_guard lock(slot.mutex);
    return slot.source;
}
inline void setUsbTopologySource(std::shared_ptr<UsbTopologySource> source) {
    auto& slot = detail::sourceSlot();
    std::lock_guard lock(slot.mutex);
    slot.source = std::move(source);
}

} // namespace gw::io
