// Stands in for CreateFile on drive volumes and vendor-driver pipes.
#include "platform/linux/LinuxDeviceOpener.h"

#include "platform/linux/SgTransport.h"
#include "platform/linux/SysfsUsbTopology.h"

#include <fcntl.h>
#include <libusb.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace gw::linux_io {

namespace {
// A missing file gives an empty string. getline already drops the newline, and the loop strips
// trailing carriage returns and spaces.
std::string firstLine(const fs::path& p) {
    std::ifstream in(p);
    std::string s;
    std::getline(in, s);
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

// Reads a sysfs hex attribute, so "0781" gives 0x781. An empty file or trailing non-hex text gives
// -1, which never matches a real ID.
long hexValue(const fs::path& p) {
    const std::string s = firstLine(p);
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 16);
    return !s.empty() && end && *end == '\0' ? v : -1;
}

// For bus 1, address 4 this gives "/dev/bus/usb/001/004". It is used only to name the node in an
// open failure.
std::string usbNode(const UsbInterfaceAddress& where) {
    char node[32];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", unsigned(where.bus), unsigned(where.address));
    return node;
}
} // namespace

std::optional<UsbInterfaceAddress> resolveInterfaceAddress(const std::string& interfacePath, const fs::path& sysRoot) {
    const auto parts = SysfsUsbTopology::parseInterfacePath(interfacePath);
    // A path that does not parse as a topology interface path is taken as an interface directory.
    if (!parts) return readInterfaceAddress(interfacePath);
    const fs::path dev = sysRoot / "bus/usb/devices" / parts->sysName;
    // Another device on that port since the topology was read is not the device the path named.
    if (hexValue(dev / "idVendor") != parts->vendorId || hexValue(dev / "idProduct") != parts->productId)
        return std::nullopt;
    std::vector<fs::path> interfaces;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dev, ec))
        if (e.path().filename().string().rfind(parts->sysName + ":", 0) == 0) interfaces.push_back(e.path());
    // Directory order is not fixed. Sorting makes the lowest-named mass-storage interface win, so
    // "1-1.4:1.0" is chosen before "1-1.4:1.1".
    std::sort(interfaces.begin(), interfaces.end());
    // The pipes are the bulk endpoints of the mass-storage interface.
    for (const fs::path& iface : interfaces)
        if (firstLine(iface / "bInterfaceClass") == "08") return readInterfaceAddress(iface, dev);
    return std::nullopt;
}

LinuxDeviceOpener::LinuxDeviceOpener(fs::path sysRoot, PipeOpener pipeOpener, fs::path devRoot)
    : sysRoot_(std::move(sysRoot)), pipeOpener_(std::move(pipeOpener)), devRoot_(std::move(devRoot)) {}

// Locks still held are closed here without the flush and partition re-read that unlockVolume does.
LinuxDeviceOpener::~LinuxDeviceOpener() {
    for (const auto& [path, fd] : locks_) ::close(fd);
}

bool LinuxDeviceOpener::lockVolume(const std::string& path) {
    std::string node = path;
    // Under a test devRoot only the file name is kept: "/dev/sdb" becomes devRoot/"sdb". The lock
    // is still keyed by the caller's path.
    if (devRoot_ != "/dev") node = (devRoot_ / fs::path(path).filename()).string();
    struct stat st {};
    if (::stat(node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
    std::lock_guard lock(mutex_);
    // A second lock on the same path is refused rather than stacked.
    if (locks_.count(path)) return false;
    // O_EXCL on a block device fails while it is mounted or held exclusively elsewhere.
    const int fd = ::open(node.c_str(), O_RDWR | O_EXCL | O_CLOEXEC);
    if (fd < 0) return false;
    locks_.emplace(path, fd);
    return true;
}

void LinuxDeviceOpener::unlockVolume(const std::string& path) {
    int fd = -1;
    {
        std::lock_guard lock(mutex_);
        const auto it = locks_.find(path);
        // Unlocking a path that was never locked does nothing.
        if (it == locks_.end()) return;
        fd = it->second;
        locks_.erase(it);
    }
    ::ioctl(fd, BLKFLSBUF, 0);
    ::ioctl(fd, BLKRRPART, 0);
    ::close(fd);
}

std::shared_ptr<io::ScsiTransport> LinuxDeviceOpener::openVolume(const std::string& path) {
    io::OpenFailure ignored;
    return tryOpenVolume(path, ignored);
}

std::shared_ptr<io::BulkPipe> LinuxDeviceOpener::openPipe(const std::string& path) {
    io::OpenFailure ignored;
    return tryOpenPipe(path, ignored);
}

std::shared_ptr<io::ScsiTransport> LinuxDeviceOpener::tryOpenVolume(const std::string& path, io::OpenFailure& why) {
    std::string node = path;
    // Any path other than an sg node is mapped to its sg node through sysfs. If none is found,
    // nullptr comes back and `why` is left untouched.
    if (path.rfind("/dev/sg", 0) != 0) {
        const auto sg = sgNodeForBlockDevice(path, sysRoot_);
        if (!sg) return nullptr;
        node = *sg;
    }
    if (devRoot_ != "/dev") node = (devRoot_ / fs::path(node).filename()).string();
    int error = 0;
    auto transport = SgTransport::open(node, &error);
    // `why` is filled only when the sg open itself fails.
    if (!transport) why = io::OpenFailure{error, node};
    return transport;
}

std::shared_ptr<io::BulkPipe> LinuxDeviceOpener::tryOpenPipe(const std::string& path, io::OpenFailure& why) {
    const auto pipe = parsePipePath(path);
    // Both early returns leave `why` untouched.
    if (!pipe) return nullptr;
    const auto where = resolveInterfaceAddress(pipe->interfacePath, sysRoot_);
    if (!where) return nullptr;
    if (pipeOpener_) return pipeOpener_(*where, pipe->inbound, why);
    return openLibusbPipe(*where, pipe->inbound, why);
}

std::shared_ptr<io::BulkPipe> LinuxDeviceOpener::openLibusbPipe(const UsbInterfaceAddress& where, bool inbound,
                                                                io::OpenFailure& why) {
    std::lock_guard lock(mutex_);
    // Claims are keyed by bus, address and interface number. The weak_ptr keeps a claim alive only
    // while some pipe holds it, so PIPE00 and PIPE01 of one interface share it.
    auto& slot = interfaces_[std::make_tuple(where.bus, where.address, where.interfaceNumber)];
    std::shared_ptr<UsbInterface> iface = slot.lock();
    if (!iface) {
        // libusb is initialised at most once. If that fails, every later libusb open returns
        // nullptr without setting `why`.
        if (!usbTried_) {
            usbTried_ = true;
            libusb_context* ctx = nullptr;
            if (libusb_init(&ctx) == 0) usb_ = std::shared_ptr<libusb_context>(ctx, libusb_exit);
        }
        if (!usb_) return nullptr;
        int error = 0;
        iface = UsbInterface::open(usb_, where, &error);
        if (!iface) {
            why = io::OpenFailure{error, usbNode(where)};
            return nullptr;
        }
        slot = iface;
    }
    // Each call returns a new pipe object over the shared claim.
    return std::make_shared<UsbBulkPipe>(iface, inbound);
}

std::shared_ptr<LinuxDeviceOpener> registerLinuxDevices(io::HandleTable& table) {
    auto opener = std::make_shared<LinuxDeviceOpener>();
    table.addOpener(opener);
    return opener;
}

} // namespace gw::linux_io
