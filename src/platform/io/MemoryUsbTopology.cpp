#include "platform/io/MemoryUsbTopology.h"

#include <algorithm>
#include <cstdio>

namespace gw::io {

MemoryUsbTopology::Device MemoryUsbTopology::massStorageDrive(uint16_t vid, uint16_t pid, const std::string& serial,
                                                              const std::string& volumePath, const std::string& sgNode,
                                                              int32_t diskNumber, bool cdrom) {
    char ids[64];
    std::snprintf(ids, sizeof ids, "VID_%04X&PID_%04X", vid, pid);
    Device d;
    d.vendorId = vid;
    d.productId = pid;
    d.deviceDesc = "USB Mass Storage Device";
    d.driverKeyName = "{36fc9e60-c465-11cf-8056-444553540000}\\" + serial;
    d.deviceInstanceId = std::string("USB\\") + ids + "\\" + serial;
    d.childInstanceId = std::string("USBSTOR\\") + (cdrom ? "CDROM" : "DISK") + "&VEN_QUORIN&PROD_UFD&REV_1.00\\" +
                        serial + "&0";
    d.storageNumber = {cdrom ? StorageDeviceType::CdRom : StorageDeviceType::Disk, diskNumber};
    d.volume.path = volumePath;
    d.volume.sgNode = sgNode;
    d.volume.storageInstanceId = d.childInstanceId;
    d.volume.number = d.storageNumber;
    d.volume.usbMassStorage = true;
    return d;
}

std::string MemoryUsbTopology::addRootHub(const std::string& instanceId, int portCount, uint16_t bcdUSB) {
    std::lock_guard lock(mutex_);
    usbClass_.push_back(instanceId);
    const std::string path = rootHubPath(instanceId);
    hubs_[path] = Hub{portCount, bcdUSB, false, {}};
    return path;
}

void MemoryUsbTopology::addUsbClassDevice(const std::string& instanceId) {
    std::lock_guard lock(mutex_);
    usbClass_.push_back(instanceId);
}

MemoryUsbTopology::Port& MemoryUsbTopology::port(const std::string& hubPath, int number) {
    return hubs_[hubPath].ports[number];
}

std::string MemoryUsbTopology::plugHub(const std::string& hubPath, int number, int portCount,
                                       const std::string& connectionName, uint16_t bcdUSB) {
    std::lock_guard lock(mutex_);
    const std::string child = "\\\\.\\" + connectionName;
    hubs_[child] = Hub{portCount, bcdUSB, false, {}};
    Port& p = port(hubPath, number);
    p.status = UsbConnectionStatus::DeviceConnected;
    p.isHub = true;
    p.childHubPath = child;
    p.device = Device{};
    p.device.bcdUSB = bcdUSB;
    p.plugOrder = ++plugCounter_;
    return child;
}

void MemoryUsbTopology::plugDevice(const std::string& hubPath, int number, Device device) {
    std::lock_guard lock(mutex_);
    Port& p = port(hubPath, number);
    p.status = UsbConnectionStatus::DeviceConnected;
    p.isHub = false;
    p.childHubPath.clear();
    p.device = std::move(device);
    p.plugOrder = ++plugCounter_;
}

void MemoryUsbTopology::unplug(const std::string& hubPath, int number) {
    std::lock_guard lock(mutex_);
    Port& p = port(hubPath, number);
    if (p.isHub) hubs_.erase(p.childHubPath);
    const bool fail = p.fail;
    const int cycles = p.cycles;
    p = Port{};
    p.fail = fail;
    p.cycles = cycles;
}

void MemoryUsbTopology::setPortStatus(const std::string& hubPath, int number, UsbConnectionStatus status) {
    std::lock_guard lock(mutex_);
    port(hubPath, number).status = status;
}

void MemoryUsbTopology::addFixedVolume(const UsbVolume& volume) {
    std::lock_guard lock(mutex_);
    fixedVolumes_.push_back(volume);
}

void MemoryUsbTopology::failHub(const std::string& hubPath, bool fail) {
    std::lock_guard lock(mutex_);
    hubs_[hubPath].fail = fail;
}
void MemoryUsbTopology::failPort(const std::string& hubPath, int number, bool fail) {
    std::lock_guard lock(mutex_);
    port(hubPath, number).fail = fail;
}
void MemoryUsbTopology::failCycle(bool fail) { std::lock_guard lock(mutex_); failCycle_ = fail; }
void MemoryUsbTopology::failUsbClass(bool fail) { std::lock_guard lock(mutex_); failUsbClass_ = fail; }
void MemoryUsbTopology::failVolumeClass(bool fail) { std::lock_guard lock(mutex_); failVolumeClass_ = fail; }

int MemoryUsbTopology::cycleCount(const std::string& hubPath, int number) const {
    std::lock_guard lock(mutex_);
    auto h = hubs_.find(hubPath);
    if (h == hubs_.end()) return 0;
    auto p = h->second.ports.find(number);
    return p == h->second.ports.end() ? 0 : p->second.cycles;
}

void MemoryUsbTopology::notify(const UsbDeviceChange& change) {
    std::vector<ChangeHandler> handlers;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, h] : handlers_) handlers.push_back(h);
    }
    for (auto& h : handlers) h(change);
}

std::optional<std::vector<std::string>> MemoryUsbTopology::usbClassDevices() {
    std::lock_guard lock(mutex_);
    if (failUsbClass_) return std::nullopt;
    return usbClass_;
}

std::optional<UsbHubNode> MemoryUsbTopology::hubNode(const std::string& hubPath) {
    std::lock_guard lock(mutex_);
    auto h = hubs_.find(hubPath);
    if (h == hubs_.end() || h->second.fail) return std::nullopt;
    return UsbHubNode{h->second.portCount, h->second.bcdUSB};
}

std::optional<UsbPortConnection> MemoryUsbTopology::portConnection(const std::string& hubPath, int number) {
    std::lock_guard lock(mutex_);
    auto h = hubs_.find(hubPath);
    if (h == hubs_.end() || h->second.fail || number < 1 || number > h->second.portCount) return std::nullopt;
    UsbPortConnection c;
    auto it = h->second.ports.find(number);
    if (it == h->second.ports.end()) return c;
    const Port& p = it->second;
    if (p.fail) return std::nullopt;
    c.status = p.status;
    if (p.status != UsbConnectionStatus::DeviceConnected) return c;
    c.deviceIsHub = p.isHub;
    c.bcdUSB = p.device.bcdUSB;
    if (p.isHub) {
        c.childHubName = p.childHubPath.substr(4);
        auto child = hubs_.find(p.childHubPath);
        c.childPortCount = child == hubs_.end() ? 0 : child->second.portCount;
        return c;
    }
    const Device& d = p.device;
    c.vendorId = d.vendorId;
    c.productId = d.productId;
    c.driverKeyName = d.driverKeyName;
    c.deviceDesc = d.deviceDesc;
    c.deviceInstanceId = d.deviceInstanceId;
    c.childInstanceId = d.childInstanceId;
    c.grandchildInstanceId = d.grandchildInstanceId;
    c.storageNumber = d.storageNumber;
    c.interfacePath = d.interfacePath;
    return c;
}

bool MemoryUsbTopology::cyclePort(const std::string& hubPath, int number) {
    std::lock_guard lock(mutex_);
    if (!hubs_.count(hubPath)) return false;
    port(hubPath, number).cycles += 1;
    return !failCycle_;
}

std::optional<std::vector<UsbVolume>> MemoryUsbTopology::volumes() {
    std::lock_guard lock(mutex_);
    if (failVolumeClass_) return std::nullopt;
    std::vector<std::pair<uint64_t, UsbVolume>> plugged;
    for (auto& [path, hub] : hubs_)
        for (auto& [n, p] : hub.ports)
            if (p.status == UsbConnectionStatus::DeviceConnected && !p.isHub && !p.device.volume.path.empty())
                plugged.emplace_back(p.plugOrder, p.device.volume);
    std::sort(plugged.begin(), plugged.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<UsbVolume> out = fixedVolumes_;
    for (auto& [order, v] : plugged) out.push_back(v);
    return out;
}

uint64_t MemoryUsbTopology::subscribe(ChangeHandler handler) {
    std::lock_guard lock(mutex_);
    const uint64_t id = nextHandler_++;
    handlers_[id] = std::move(handler);
    return id;
}

void MemoryUsbTopology::unsubscribe(uint64_t id) {
    std::lock_guard lock(mutex_);
    handlers_.erase(id);
}

} // namespace gw::io
