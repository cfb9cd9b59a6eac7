// Stands in for CreateFile on "\\.\X:" and on the vendor driver's pipe names: opens real drives,
// volumes through SG_IO on their sg node and pipes through libusb.
#pragma once
#include "platform/io/HandleTable.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

struct libusb_context;

namespace gw::linux_io {

class UsbInterface;

class LinuxDeviceOpener final : public io::DeviceOpener {
public:
    explicit LinuxDeviceOpener(std::filesystem::path sysRoot = "/sys");
    ~LinuxDeviceOpener() override;

    // "/dev/sgN" directly, "/dev/sdX" (or a partition of it) through its sg node.
    std::shared_ptr<io::ScsiTransport> openVolume(const std::string& path) override;
    // "<interface sysfs path>\PIPE00" or "\PIPE01"; both pipes of one interface share one claim.
    std::shared_ptr<io::BulkPipe> openPipe(const std::string& path) override;

private:
    std::filesystem::path sysRoot_;
    std::mutex mutex_;
    std::shared_ptr<libusb_context> usb_;
    bool usbTried_ = false;
    std::map<std::string, std::weak_ptr<UsbInterface>> interfaces_;
};

// Adds a LinuxDeviceOpener to the table (the station's table by default) and returns it.
std::shared_ptr<LinuxDeviceOpener> registerLinuxDevices(io::HandleTable& table = io::HandleTable::instance());

} // namespace gw::linux_io
