// Stands in for CreateFile on "\\.\X:" and on the vendor driver's pipe names: opens real drives,
// volumes through SG_IO on their sg node and pipes through libusb.
#pragma once
#include "platform/io/HandleTable.h"
#include "platform/linux/UsbBulkPipe.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

struct libusb_context;

namespace gw::linux_io {

// The USB interface the vendor pipes of an interface path belong to, read from sysfs. The path is
// the one the topology hands out ("\\?\USB#VID_xxxx&PID_yyyy#1-1.4#{a5dcbf10-...}": the mass-storage
// interface of device 1-1.4, which must still carry that VID and PID) or an interface directory
// ("/sys/bus/usb/devices/1-1.4:1.0"). nullopt when the path names no present interface.
std::optional<UsbInterfaceAddress> resolveInterfaceAddress(const std::string& interfacePath,
                                                           const std::filesystem::path& sysRoot);

class LinuxDeviceOpener final : public io::DeviceOpener {
public:
    // Opens one pipe of the interface at a bus address; the default claims it through libusb. Tests
    // hand their own to see which device the opener resolved. On failure it sets `why`.
    using PipeOpener = std::function<std::shared_ptr<io::BulkPipe>(const UsbInterfaceAddress& where, bool inbound,
                                                                   io::OpenFailure& why)>;

    // `sysRoot` and `devRoot` are where sysfs and the sg nodes are; tests point them at temporary folders.
    explicit LinuxDeviceOpener(std::filesystem::path sysRoot = "/sys", PipeOpener pipeOpener = {},
                               std::filesystem::path devRoot = "/dev");
    ~LinuxDeviceOpener() override;

    // "/dev/sgN" directly, "/dev/sdX" (or a partition of it) through its sg node.
    std::shared_ptr<io::ScsiTransport> openVolume(const std::string& path) override;
    // An interface path (see resolveInterfaceAddress) + "\PIPE00" or "\PIPE01"; both pipes of one
    // interface share one claim.
    std::shared_ptr<io::BulkPipe> openPipe(const std::string& path) override;
    std::shared_ptr<io::ScsiTransport> tryOpenVolume(const std::string& path, io::OpenFailure& why) override;
    std::shared_ptr<io::BulkPipe> tryOpenPipe(const std::string& path, io::OpenFailure& why) override;
    // The volume lock of a block device ("/dev/sdX"): an exclusive open, refused while the kernel has
    // it mounted or another program holds it exclusively. The unlock flushes the device's buffers and
    // has the kernel read its partition table again (what was written beneath the cache becomes
    // visible), then closes it. Any other path is refused.
    bool lockVolume(const std::string& path) override;
    void unlockVolume(const std::string& path) override;

private:
    std::shared_ptr<io::BulkPipe> openLibusbPipe(const UsbInterfaceAddress& where, bool inbound, io::OpenFailure& why);

    std::filesystem::path sysRoot_;
    PipeOpener pipeOpener_;
    std::filesystem::path devRoot_;
    std::mutex mutex_;
    std::shared_ptr<libusb_context> usb_;
    bool usbTried_ = false;
    std::map<std::tuple<uint8_t, uint8_t, uint8_t>, std::weak_ptr<UsbInterface>> interfaces_;
    std::map<std::string, int> locks_;   // volume path -> the exclusive descriptor
};

// Adds a LinuxDeviceOpener to the table (the station's table by default) and returns it.
std::shared_ptr<LinuxDeviceOpener> registerLinuxDevices(io::HandleTable& table = io::HandleTable::instance());

} // namespace gw::linux_io
