// Stands in for CreateFile on drive volumes and vendor-driver pipes.
#include "platform/linux/LinuxDeviceOpener.h"

#include "platform/linux/SgTransport.h"
#include "platform/linux/UsbBulkPipe.h"

#include <libusb.h>

namespace gw::linux_io {

LinuxDeviceOpener::LinuxDeviceOpener(std::filesystem::path sysRoot) : sysRoot_(std::move(sysRoot)) {}

LinuxDeviceOpener::~LinuxDeviceOpener() = default;

std::shared_ptr<io::ScsiTransport> LinuxDeviceOpener::openVolume(const std::string& path) {
    std::string node = path;
    if (path.rfind("/dev/sg", 0) != 0) {
        const auto sg = sgNodeForBlockDevice(path, sysRoot_);
        if (!sg) return nullptr;
        node = *sg;
    }
    return SgTransport::open(node);
}

std::shared_ptr<io::BulkPipe> LinuxDeviceOpener::openPipe(const std::string& path) {
    const auto pipe = parsePipePath(path);
    if (!pipe) return nullptr;
    std::lock_guard lock(mutex_);
    std::shared_ptr<UsbInterface> iface = interfaces_[pipe->interfacePath].lock();
    if (!iface) {
        const auto where = readInterfaceAddress(pipe->interfacePath);
        if (!where) return nullptr;
        if (!usbTried_) {
            usbTried_ = true;
            libusb_context* ctx = nullptr;
            if (libusb_init(&ctx) == 0) usb_ = std::shared_ptr<libusb_context>(ctx, libusb_exit);
        }
        if (!usb_) return nullptr;
        iface = UsbInterface::open(usb_, *where);
        if (!iface) return nullptr;
        interfaces_[pipe->interfacePath] = iface;
    }
    return std::make_shared<UsbBulkPipe>(iface, pipe->inbound);
}

std::shared_ptr<LinuxDeviceOpener> registerLinuxDevices(io::HandleTable& table) {
    auto opener = std::make_shared<LinuxDeviceOpener>();
    table.addOpener(opener);
    return opener;
}

} // namespace gw::linux_io
