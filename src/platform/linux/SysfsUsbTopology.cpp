/*
 * Builds a Windows-shaped view of the USB tree from sysfs: root hubs and devices, port
 * connections, and volumes with their storage ids. It can also cycle ports by writing sysfs
 * attributes. Hub paths arrive as strings, and sysNameOfHubPath turns them into sysfs names. Every
 * query reads attributes below root_/bus/usb/devices or root_/class/block afresh, so nothing is
 * cached between calls. Change notices come from a udev monitor thread that the first subscribe
 * starts on the real /sys. That thread copies handlers_ under mutex_ and calls the copies outside
 * the lock. The destructor stops it by writing to the eventfd stopFd_ and joining.
 */
#include "platform/linux/SysfsUsbTopology.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>

namespace fs = std::filesystem;

namespace gw::linux_io {

namespace {

// Reads only the first line, trimmed of blanks; a missing file or an all-blank line gives "".
std::string readAttr(const fs::path& p) {
    std::ifstream in(p);
    if (!in) return {};
    std::string s;
    std::getline(in, s);
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool writeAttr(const fs::path& p, const char* value) {
    std::ofstream out(p);
    if (!out) return false;
    out << value;
    out.flush();
    return static_cast<bool>(out);
}

// The whole trimmed text must be hex: "1a2b" gives 0x1A2B, while trailing junk, a missing file or
// an empty line gives -1.
long hexAttr(const fs::path& p) {
    const std::string s = readAttr(p);
    if (s.empty()) return -1;
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 16);
    return end && *end == '\0' ? v : -1;
}

// Decimal counterpart of hexAttr; any unparsable or missing value yields `fallback`.
int intAttr(const fs::path& p, int fallback) {
    const std::string s = readAttr(p);
    if (s.empty()) return fallback;
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    return end && *end == '\0' ? static_cast<int>(v) : fallback;
}

// " 2.00" -> 0x0200
uint16_t versionAttr(const fs::path& p) {
    // The minor part is read as hex, so "1.10" gives 0x0110; "3" alone converts one field and
    // gives 0x0300; no leading number gives 0.
    unsigned major = 0, minor = 0;
    if (std::sscanf(readAttr(p).c_str(), "%u.%x", &major, &minor) < 1) return 0;
    return static_cast<uint16_t>((major << 8) | (minor & 0xFF));
}

// usbN root hubs, "bus-port[.port...]" devices such as 1-1.4.2, and SCSI h:c:t:l names with the
// LUN captured; each regex is built once as a function static.
const std::regex& rootName() { static const std::regex r("usb([0-9]+)"); return r; }
const std::regex& deviceName() { static const std::regex r("([0-9]+)-[0-9]+(\\.[0-9]+)*"); return r; }
const std::regex& scsiName() { static const std::regex r("[0-9]+:[0-9]+:[0-9]+:([0-9]+)"); return r; }

std::string hex4(long v) {
    char b[8];
    // Masks to 16 bits, so the -1 of a missing attribute prints as FFFF.
    std::snprintf(b, sizeof b, "%04X", static_cast<unsigned>(v & 0xFFFF));
    return b;
}

std::string vidPid(const fs::path& dev) {
    return "VID_" + hex4(hexAttr(dev / "idVendor")) + "&PID_" + hex4(hexAttr(dev / "idProduct"));
}

// "ROOT_HUB20" etc. by the root hub's version.
std::string rootHubId(const fs::path& dev, const std::string& name) {
    const uint16_t v = versionAttr(dev / "version");
    const char* kind = v >= 0x0300 ? "ROOT_HUB30" : v >= 0x0200 ? "ROOT_HUB20" : "ROOT_HUB";
    return std::string("USB\\") + kind + "\\" + name;
}

std::string idWord(std::string s) {
    // Spaces, backslashes, '#' and control characters would clash with the separators of instance
    // ids and interface paths, so they become '_'.
    for (char& c : s)
        if (c == ' ' || c == '\\' || c == '#' || c < 0x20) c = '_';
    return s;
}

struct ScsiUnit {
    fs::path dir;
    int lun = 0;
};

// The logical units below a mass-storage interface, lowest LUN first.
std::vector<ScsiUnit> scsiUnits(const fs::path& iface) {
    std::vector<ScsiUnit> out;
    std::error_code ec;
    // Symlinks are not entered, nothing deeper than depth 3 is descended into, and each SCSI unit
    // found ends descent below it; an iteration error stops the search with the units found so
    // far.
    for (auto it = fs::recursive_directory_iterator(iface, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it.depth() > 3) { it.disable_recursion_pending(); continue; }
        if (it->is_symlink(ec)) { it.disable_recursion_pending(); continue; }
        std::smatch m;
        const std::string name = it->path().filename().string();
        if (it->is_directory(ec) && std::regex_match(name, m, scsiName())) {
            out.push_back({it->path(), std::stoi(m[1])});
            it.disable_recursion_pending();
        }
    }
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.lun < b.lun; });
    return out;
}

// Alphabetically smallest name in `dir`; empty when the directory is missing or empty.
std::string firstEntry(const fs::path& dir) {
    std::error_code ec;
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names.empty() ? std::string() : names.front();
}

io::StorageDeviceNumber numberOf(const fs::path& block, int scsiType) {
    unsigned major = 0, minor = 0;
    // Packs "major:minor" as major << 20 | minor: "8:16" gives 8388624, typed CdRom only for SCSI
    // type 5; anything other than two numbers returns a default StorageDeviceNumber.
    if (std::sscanf(readAttr(block / "dev").c_str(), "%u:%u", &major, &minor) != 2) return {};
    return {scsiType == 5 ? io::StorageDeviceType::CdRom : io::StorageDeviceType::Disk,
            static_cast<int32_t>((major << 20) | minor)};
}

std::string storageId(const std::string& usbName, const ScsiUnit& unit) {
    const int type = intAttr(unit.dir / "type", 0);
    // readAttr trims the padding of vendor, model and rev, and idWord turns inner spaces into '_';
    // the LUN follows '&' after the USB sysfs name.
    return std::string("USBSTOR\\") + (type == 5 ? "CDROM" : "DISK") + "&VEN_" + idWord(readAttr(unit.dir / "vendor")) +
           "&PROD_" + idWord(readAttr(unit.dir / "model")) + "&REV_" + idWord(readAttr(unit.dir / "rev")) + "\\" +
           usbName + "&" + std::to_string(unit.lun);
}

std::vector<fs::path> interfacesOf(const fs::path& dev, const std::string& name) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dev, ec)) {
        const std::string n = e.path().filename().string();
        // Interface directories are the device's children named "<name>:config.interface", sorted
        // by path.
        if (n.rfind(name + ":", 0) == 0) out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Sort key of a sysfs USB name: bus, then the port path numerically.
std::vector<int> nameKey(const std::string& name) {
    std::vector<int> key;
    std::string digits;
    for (char c : name) {
        if (c >= '0' && c <= '9') digits += c;
        else if (!digits.empty()) { key.push_back(std::stoi(digits)); digits.clear(); }
    }
    if (!digits.empty()) key.push_back(std::stoi(digits));
    return key;
}

} // namespace

SysfsUsbTopology::SysfsUsbTopology(fs::path sysRoot) : root_(std::move(sysRoot)) {}

SysfsUsbTopology::~SysfsUsbTopology() {
    if (monitor_.joinable()) {
        uint64_t one = 1;
        // Wakes the monitor's poll through the eventfd; the join comes before close so the thread
        // never polls a closed descriptor.
        [[maybe_unused]] auto n = ::write(stopFd_, &one, sizeof one);
        monitor_.join();
    }
    if (stopFd_ >= 0) ::close(stopFd_);
}

namespace {
// "<prefix>USB#<ids>#<name>#<class>" split at "#" after the prefix; empty when the shape differs.
std::vector<std::string> devicePathParts(const std::string& path, const std::string& prefix, const char* interfaceClass) {
    // Example: "\\.\USB#VID_1234&PID_5678#1-1.4#<class>" splits into {"USB", "VID_1234&PID_5678",
    // "1-1.4", "<class>"}; any other count or first or last part gives {}.
    if (path.rfind(prefix, 0) != 0) return {};
    std::vector<std::string> parts;
    std::string part;
    for (char c : path.substr(prefix.size())) {
        if (c == '#') { parts.push_back(part); part.clear(); }
        else part += c;
    }
    parts.push_back(part);
    if (parts.size() != 4 || parts[0] != "USB" || parts[3] != interfaceClass) return {};
    return parts;
}
} // namespace

std::string SysfsUsbTopology::sysNameOfHubPath(const std::string& hubPath) {
    const auto parts = devicePathParts(hubPath, "\\\\.\\", io::kHubInterfaceClass);
    if (parts.empty()) return {};
    const std::string& name = parts[2];
    // Only names shaped like a root hub or a device pass, so no other string is ever joined onto a
    // sysfs path.
    if (std::regex_match(name, rootName()) || std::regex_match(name, deviceName())) return name;
    return {};
}

std::string SysfsUsbTopology::interfacePathOf(uint16_t vendorId, uint16_t productId, const std::string& sysName) {
    return "\\\\?\\USB#VID_" + hex4(vendorId) + "&PID_" + hex4(productId) + "#" + sysName + "#" +
           io::kUsbDeviceInterfaceClass;
}

std::optional<SysfsUsbTopology::InterfacePathParts> SysfsUsbTopology::parseInterfacePath(const std::string& path) {
    const auto parts = devicePathParts(path, "\\\\?\\", io::kUsbDeviceInterfaceClass);
    if (parts.empty() || !std::regex_match(parts[2], deviceName())) return std::nullopt;
    unsigned vid = 0, pid = 0;
    char tail = 0;
    // The ids part must be exactly 17 characters and yield just two fields, e.g.
    // "VID_1234&PID_ABCD"; a third conversion into `tail` would mean trailing text.
    if (parts[1].size() != 17 || std::sscanf(parts[1].c_str(), "VID_%4x&PID_%4x%c", &vid, &pid, &tail) != 2)
        return std::nullopt;
    return InterfacePathParts{parts[2], static_cast<uint16_t>(vid), static_cast<uint16_t>(pid)};
}

int SysfsUsbTopology::tierOf(const std::string& sysName) {
    if (std::regex_match(sysName, rootName())) return 0;
    // Each '.' in the port path is one more hub below the first: "1-4.2.1" gives 3.
    return 1 + static_cast<int>(std::count(sysName.begin(), sysName.end(), '.'));
}

std::vector<std::string> SysfsUsbTopology::hubsTooDeep() {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(devices(), ec)) {
        const std::string name = e.path().filename().string();
        // A name counts only if it is a device, lies deeper than kMaxHubTiers and reports device
        // class 09 (hub); the result is sorted numerically by nameKey.
        if (std::regex_match(name, deviceName()) && tierOf(name) > io::kMaxHubTiers &&
            readAttr(e.path() / "bDeviceClass") == "09")
            out.push_back(name);
    }
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) { return nameKey(a) < nameKey(b); });
    return out;
}

std::optional<std::vector<std::string>> SysfsUsbTopology::usbClassDevices() {
    std::error_code ec;
    std::vector<std::string> roots, others;
    fs::directory_iterator it(devices(), ec);
    // nullopt only when the devices directory cannot be opened; interface entries such as
    // "1-1:1.0" match neither regex and are skipped.
    if (ec) return std::nullopt;
    for (auto& e : it) {
        const std::string name = e.path().filename().string();
        if (std::regex_match(name, rootName())) roots.push_back(name);
        else if (std::regex_match(name, deviceName())) others.push_back(name);
    }
    auto byKey = [](const std::string& a, const std::string& b) { return nameKey(a) < nameKey(b); };
    std::sort(roots.begin(), roots.end(), byKey);
    std::sort(others.begin(), others.end(), byKey);
    std::vector<std::string> out;
    // Root hubs come first, then devices, each group in numeric order.
    for (auto& r : roots) out.push_back(rootHubId(devices() / r, r));
    for (auto& o : others) out.push_back("USB\\" + vidPid(devices() / o) + "\\" + o);
    return out;
}

std::optional<io::UsbHubNode> SysfsUsbTopology::hubNode(const std::string& hubPath) {
    const std::string name = sysNameOfHubPath(hubPath);
    if (name.empty() || tierOf(name) > io::kMaxHubTiers) return std::nullopt;
    const fs::path dev = devices() / name;
    const int ports = intAttr(dev / "maxchild", -1);
    // A device counts as a hub if it reports children or class 09; a missing maxchild with class
    // 09 reports 0 ports.
    if (ports <= 0 && readAttr(dev / "bDeviceClass") != "09") return std::nullopt;
    return io::UsbHubNode{std::max(ports, 0), versionAttr(dev / "version")};
}

std::optional<io::UsbPortConnection> SysfsUsbTopology::portConnection(const std::string& hubPath, int port) {
    auto node = hubNode(hubPath);
    if (!node || port < 1 || port > node->portCount) return std::nullopt;
    const std::string hub = sysNameOfHubPath(hubPath);
    std::smatch m;
    // The child's sysfs name comes from the port: root hub usb1 port 3 gives "1-3", and hub
    // "1-1.4" port 2 gives "1-1.4.2".
    const std::string name = std::regex_match(hub, m, rootName()) ? m[1].str() + "-" + std::to_string(port)
                                                                   : hub + "." + std::to_string(port);
    const fs::path dev = devices() / name;
    io::UsbPortConnection c;
    std::error_code ec;
    // No idVendor means nothing is enumerated at that port, and the connection keeps its default
    // status.
    if (!fs::exists(dev / "idVendor", ec)) return c;
    c.status = io::UsbConnectionStatus::DeviceConnected;
    c.vendorId = static_cast<uint16_t>(hexAttr(dev / "idVendor"));
    c.productId = static_cast<uint16_t>(hexAttr(dev / "idProduct"));
    c.bcdUSB = versionAttr(dev / "version");
    const std::string ids = vidPid(dev);
    if (readAttr(dev / "bDeviceClass") == "09") {
        // A hub deeper than USB allows: the host refuses to enumerate it.
        if (tierOf(name) > io::kMaxHubTiers) {
            c.status = io::UsbConnectionStatus::DeviceFailedEnumeration;
            return c;
        }
        c.deviceIsHub = true;
        // A hub's child name uses the hub interface-class shape that sysNameOfHubPath reads back,
        // so the caller can descend into it.
        c.childHubName = "USB#" + ids + "#" + name + "#" + io::kHubInterfaceClass;
        c.childPortCount = std::max(intAttr(dev / "maxchild", 0), 0);
        return c;
    }
    // Fixed class prefix followed by the device's sysfs name.
    c.driverKeyName = std::string("{36fc9e60-c465-11cf-8056-444553540000}\\") + name;
    c.deviceDesc = readAttr(dev / "product");
    if (c.deviceDesc.empty()) c.deviceDesc = "USB Device";
    c.deviceInstanceId = "USB\\" + ids + "\\" + name;
    c.interfacePath = interfacePathOf(c.vendorId, c.productId, name);
    const auto ifaces = interfacesOf(dev, name);
    // The first mass-storage interface (class 08) holding a SCSI unit fills the storage fields and
    // ends the loop; only its lowest LUN is described.
    for (const auto& iface : ifaces) {
        if (readAttr(iface / "bInterfaceClass") != "08") continue;
        const auto units = scsiUnits(iface);
        if (units.empty()) continue;
        const ScsiUnit& unit = units.front();
        const std::string sid = storageId(name, unit);
        // On a composite device, the interface becomes the child with MI_ from bInterfaceNumber
        // (e.g. "01" gives MI_01, a missing value clamps to 00), and the storage node drops to
        // grandchild.
        if (ifaces.size() > 1) {
            const std::string ifName = iface.filename().string();
            const long number = hexAttr(iface / "bInterfaceNumber");
            char mi[8];
            std::snprintf(mi, sizeof mi, "%02X", static_cast<unsigned>(std::max(number, 0L)));
            c.childInstanceId = "USB\\" + ids + "&MI_" + mi + "\\" + ifName;
            c.grandchildInstanceId = sid;
        } else {
            c.childInstanceId = sid;
        }
        const std::string block = firstEntry(unit.dir / "block");
        // The storage number is left unset when the unit has no block device yet.
        if (!block.empty()) c.storageNumber = numberOf(unit.dir / "block" / block, intAttr(unit.dir / "type", 0));
        break;
    }
    return c;
}

bool SysfsUsbTopology::cyclePort(const std::string& hubPath, int port) {
    if (!hubNode(hubPath) || port < 1) return false;
    const std::string hub = sysNameOfHubPath(hubPath);
    const fs::path dev = devices() / hub;
    std::smatch m;
    const bool root = std::regex_match(hub, m, rootName());
    const std::string portName = hub + "-port" + std::to_string(port);
    // A root hub usbN exposes its ports on interface "N-0:1.0"; other hubs use "<name>:1.0".
    const std::string hubIface = (root ? m[1].str() + "-0" : hub) + ":1.0";
    const fs::path portDir = dev / hubIface / portName;
    std::error_code ec;
    // Preferred path is writing 1 then 0 to the port's disable attribute; the pair succeeds only
    // if both writes do.
    if (fs::exists(portDir / "disable", ec)) return writeAttr(portDir / "disable", "1") && writeAttr(portDir / "disable", "0");
    const std::string child = root ? m[1].str() + "-" + std::to_string(port) : hub + "." + std::to_string(port);
    const fs::path authorized = devices() / child / "authorized";
    if (!fs::exists(authorized, ec)) return false;
    // Otherwise the attached device is deauthorized and reauthorized; false when neither attribute
    // exists or a write fails.
    return writeAttr(authorized, "0") && writeAttr(authorized, "1");
}

std::optional<std::vector<io::UsbVolume>> SysfsUsbTopology::volumes() {
    std::error_code ec;
    const fs::path classBlock = root_ / "class/block";
    fs::directory_iterator it(classBlock, ec);
    // nullopt only when class/block cannot be read; names are sorted, so volumes come out in name
    // order.
    if (ec) return std::nullopt;
    std::vector<std::string> names;
    for (auto& e : it) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    const fs::path devicesRoot = fs::weakly_canonical(root_ / "devices", ec);
    std::vector<io::UsbVolume> out;
    for (const auto& name : names) {
        const fs::path block = fs::canonical(classBlock / name, ec);
        // Partitions and names that fail to resolve are skipped, so only whole disks are reported.
        if (ec || fs::exists(block / "partition", ec)) continue;
        io::UsbVolume v;
        v.path = "/dev/" + name;
        // A disk's canonical path ends in .../<h:c:t:l>/block/<name>, so two parents up is the
        // SCSI unit.
        const fs::path scsi = block.parent_path().parent_path();
        const int type = intAttr(scsi / "type", 0);
        v.number = numberOf(block, type);
        const std::string sg = firstEntry(scsi / "scsi_generic");
        if (!sg.empty()) v.sgNode = "/dev/" + sg;
        std::smatch m;
        const std::string scsiBase = scsi.filename().string();
        if (std::regex_match(scsiBase, m, scsiName())) {
            // Climb to the USB interface the unit hangs from, if any.
            for (fs::path p = scsi.parent_path(); !p.empty() && p != devicesRoot && p != p.root_path(); p = p.parent_path()) {
                if (readAttr(p / "bInterfaceClass").empty()) continue;
                if (readAttr(p / "bInterfaceClass") == "08") {
                    const std::string usbName = p.parent_path().filename().string();
                    v.storageInstanceId = storageId(usbName, ScsiUnit{scsi, std::stoi(m[1])});
                    v.usbMassStorage = true;
                }
                break;
            }
        }
        out.push_back(v);
    }
    return out;
}

uint64_t SysfsUsbTopology::subscribe(ChangeHandler handler) {
    std::lock_guard lock(mutex_);
    // Returns 0, never a valid id since nextId_ starts at 1, for a non-/sys root or after the
    // monitor failed; the thread starts once, on the first successful call.
    if (root_ != "/sys" || monitorFailed_) return 0;
    if (!monitor_.joinable()) {
        stopFd_ = ::eventfd(0, EFD_CLOEXEC);
        if (stopFd_ < 0) { monitorFailed_ = true; return 0; }
        monitor_ = std::thread([this] { monitorLoop(); });
    }
    const uint64_t id = nextId_++;
    handlers_[id] = std::move(handler);
    return id;
}

void SysfsUsbTopology::unsubscribe(uint64_t id) {
    std::lock_guard lock(mutex_);
    // Erasing an unknown id does nothing; a handler the monitor copied just before may still be
    // called once more.
    handlers_.erase(id);
}

void SysfsUsbTopology::monitorLoop() {
    udev* u = udev_new();
    udev_monitor* mon = u ? udev_monitor_new_from_netlink(u, "udev") : nullptr;
    // Filters keep whole disks of the block subsystem and USB devices; any set-up failure marks
    // the monitor failed so later subscribes return 0.
    if (!mon || udev_monitor_filter_add_match_subsystem_devtype(mon, "block", "disk") < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(mon, "usb", "usb_device") < 0 ||
        udev_monitor_enable_receiving(mon) < 0) {
        monitorFailed_ = true;
        if (mon) udev_monitor_unref(mon);
        if (u) udev_unref(u);
        return;
    }
    pollfd fds[2] = {{udev_monitor_get_fd(mon), POLLIN, 0}, {stopFd_, POLLIN, 0}};
    for (;;) {
        // A poll error such as EINTR simply polls again; the stop descriptor is checked before
        // udev so stopping wins over pending events.
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) break;
        if (!(fds[0].revents & POLLIN)) continue;
        udev_device* d = udev_monitor_receive_device(mon);
        if (!d) continue;
        const char* action = udev_device_get_action(d);
        const char* subsystem = udev_device_get_subsystem(d);
        const char* node = udev_device_get_devnode(d);
        io::UsbDeviceChange change;
        const std::string a = action ? action : "";
        // Only add and remove are reported; other actions are received and dropped, and volumePath
        // is filled only for block devices with a node.
        if (a == "add" || a == "remove") {
            change.kind = a == "add" ? io::UsbDeviceChange::Kind::Arrival : io::UsbDeviceChange::Kind::Removal;
            change.isVolume = subsystem && std::string(subsystem) == "block";
            if (change.isVolume && node) change.volumePath = node;
            // Handlers are copied under the lock and run outside it, so a handler may call
            // subscribe or unsubscribe without deadlocking on mutex_.
            std::vector<ChangeHandler> handlers;
            {
                std::lock_guard lock(mutex_);
                for (auto& [id, h] : handlers_) handlers.push_back(h);
            }
            for (auto& h : handlers) h(change);
        }
        udev_device_unref(d);
    }
    udev_monitor_unref(mon);
    udev_unref(u);
}

} // namespace gw::linux_io
