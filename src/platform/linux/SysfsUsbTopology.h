// Stands in for the Windows hub control codes and set-up API on Linux: reads the USB tree from sysfs
// (/sys/bus/usb/devices, /sys/class/block), cycles ports through sysfs and hears device changes from udev.
#pragma once
#include "platform/io/UsbTopologySource.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

namespace gw::linux_io {

// Names it gives, in the Windows shapes the topology code parses:
//   root hub usbN:          USB\ROOT_HUB20\usbN (ROOT_HUB30 for USB 3, ROOT_HUB below USB 2)
//   device 1-1.4.2:         USB\VID_xxxx&PID_yyyy\1-1.4.2, hub connection name USB#VID_xxxx&PID_yyyy#1-1.4.2#{hub class}
//   function of a composite: USB\VID_xxxx&PID_yyyy&MI_nn\1-1.4.2:1.n
//   storage node:           USBSTOR\DISK&VEN_v&PROD_p&REV_r\1-1.4.2&lun (CDROM for SCSI type 5)
//   volume:                 /dev/<block device>, its sg node /dev/sgN; device number major << 20 | minor
//   vendor pipes:           \\?\USB#VID_xxxx&PID_yyyy#1-1.4.2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}
class SysfsUsbTopology final : public io::UsbTopologySource {
public:
    // `sysRoot` is the sysfs mount ("/sys"); tests point it at a tree in a temporary folder. Device
    // changes come from udev only for the real "/sys".
    explicit SysfsUsbTopology(std::filesystem::path sysRoot = "/sys");
    ~SysfsUsbTopology() override;

    std::optional<std::vector<std::string>> usbClassDevices() override;
    std::optional<io::UsbHubNode> hubNode(const std::string& hubPath) override;
    std::optional<io::UsbPortConnection> portConnection(const std::string& hubPath, int port) override;
    bool cyclePort(const std::string& hubPath, int port) override;
    std::optional<std::vector<io::UsbVolume>> volumes() override;
    uint64_t subscribe(ChangeHandler handler) override;
    void unsubscribe(uint64_t id) override;

    // The sysfs name ("usb1", "1-1.4") of a hub path, or empty when the path names no USB device
    // in the shapes above (nothing else is ever looked up).
    static std::string sysNameOfHubPath(const std::string& hubPath);

    // The vendor pipes' interface path of USB device `sysName` ("1-1.4") with its IDs, and back: the
    // device's sysfs name, VID and PID, or nullopt when the path is not of that shape.
    struct InterfacePathParts {
        std::string sysName;
        uint16_t vendorId = 0, productId = 0;
    };
    static std::string interfacePathOf(uint16_t vendorId, uint16_t productId, const std::string& sysName);
    static std::optional<InterfacePathParts> parseInterfacePath(const std::string& path);

    // The tier of a USB device below its root hub by its sysfs name: "usb1" 0, "1-4" 1, "1-4.2" 2.
    static int tierOf(const std::string& sysName);
    // Hubs that hang deeper than USB allows (tier above io::kMaxHubTiers), by sysfs name. The topology
    // refuses them: their port reads as failed enumeration and their ports are not offered.
    std::vector<std::string> hubsTooDeep();

private:
    std::filesystem::path devices() const { return root_ / "bus/usb/devices"; }
    void monitorLoop();

    std::filesystem::path root_;
    std::mutex mutex_;
    std::map<uint64_t, ChangeHandler> handlers_;
    uint64_t nextId_ = 1;
    std::thread monitor_;
    int stopFd_ = -1;
    std::atomic<bool> monitorFailed_{false};
};

} // namespace gw::linux_io
