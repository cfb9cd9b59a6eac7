// Stands in for a machine's USB hubs and drives: an in-memory topology that tests (and the
// simulated station) build, plug and unplug at will.
#pragma once
#include "platform/io/UsbTopologySource.h"

#include <map>
#include <mutex>

namespace gw::io {

class MemoryUsbTopology : public UsbTopologySource {
public:
    // What sits on a port: a device (a drive when storageInstanceId is set) or a hub.
    struct Device {
        uint16_t vendorId = 0;
        uint16_t productId = 0;
        uint16_t bcdUSB = 0x0200;
        std::string driverKeyName;
        std::string deviceDesc;
        std::string deviceInstanceId;
        std::string childInstanceId;
        std::string grandchildInstanceId;
        std::string interfacePath;
        StorageDeviceNumber storageNumber;
        // The drive's volume (empty path: none); listed by volumes() while the device is attached.
        UsbVolume volume;
    };

    // A drive with the usual shapes: USB\VID_x&PID_y\<serial>, USBSTOR\DISK&VEN_...\<serial>&0,
    // volume `volumePath` with sg node `sgNode`, disk number `diskNumber`.
    static Device massStorageDrive(uint16_t vid, uint16_t pid, const std::string& serial,
                                   const std::string& volumePath, const std::string& sgNode,
                                   int32_t diskNumber, bool cdrom = false);

    // Adds a device of the USB class (a root hub when its ID names one); returns the root hub's path.
    std::string addRootHub(const std::string& instanceId, int portCount, uint16_t bcdUSB = 0x0200);
    // Lists an instance ID in the USB class without any hub behind it.
    void addUsbClassDevice(const std::string& instanceId);
    // Plugs a hub of `portCount` ports into a port; returns the hub's path ("\\.\" + connection name).
    std::string plugHub(const std::string& hubPath, int port, int portCount,
                        const std::string& connectionName, uint16_t bcdUSB = 0x0200);
    void plugDevice(const std::string& hubPath, int port, Device device);
    void unplug(const std::string& hubPath, int port);
    // A port's connection status (connected only through plugDevice/plugHub).
    void setPortStatus(const std::string& hubPath, int port, UsbConnectionStatus status);
    // A volume that sits on no USB port (the operator's own disk).
    void addFixedVolume(const UsbVolume& volume);

    // Faults.
    void failHub(const std::string& hubPath, bool fail = true);
    void failPort(const std::string& hubPath, int port, bool fail = true);
    void failCycle(bool fail = true);
    void failUsbClass(bool fail = true);
    void failVolumeClass(bool fail = true);

    int cycleCount(const std::string& hubPath, int port) const;
    // Sends a change to every subscriber (on the caller's thread).
    void notify(const UsbDeviceChange& change);

    std::optional<std::vector<std::string>> usbClassDevices() override;
    std::optional<UsbHubNode> hubNode(const std::string& hubPath) override;
    std::optional<UsbPortConnection> portConnection(const std::string& hubPath, int port) override;
    bool cyclePort(const std::string& hubPath, int port) override;
    std::optional<std::vector<UsbVolume>> volumes() override;
    uint64_t subscribe(ChangeHandler handler) override;
    void unsubscribe(uint64_t id) override;

private:
    struct Port {
        UsbConnectionStatus status = UsbConnectionStatus::NoDeviceConnected;
        bool isHub = false;
        std::string childHubPath;
        Device device;
        bool fail = false;
        int cycles = 0;
        uint64_t plugOrder = 0;
    };
    struct Hub {
        int portCount = 0;
        uint16_t bcdUSB = 0;
        bool fail = false;
        std::map<int, Port> ports;
    };
    Port& port(const std::string& hubPath, int port);

    mutable std::recursive_mutex mutex_;
    std::vector<std::string> usbClass_;
    std::map<std::string, Hub> hubs_;
    std::vector<UsbVolume> fixedVolumes_;
    std::map<uint64_t, ChangeHandler> handlers_;
    uint64_t nextHandler_ = 1;
    uint64_t plugCounter_ = 0;
    bool failCycle_ = false;
    bool failUsbClass_ = false;
    bool failVolumeClass_ = false;
};

} // namespace gw::io
