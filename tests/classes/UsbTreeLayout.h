// One USB tree described once and built two ways: as an in-memory source and as a fake sysfs tree
// in a folder, with the names the sysfs reader gives.
#pragma once
#include "platform/io/MemoryUsbTopology.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace treespec {

namespace fs = std::filesystem;

// A node is a hub when hubPorts is above 0, and then only port and children are read. Otherwise it
// is a device: its drive fields are read and its children are ignored by both builders.
struct Node {
    int port = 0;
    int hubPorts = 0;           // > 0: a hub
    std::vector<Node> children;
    std::string volume;         // a drive: its block device ("sdb"); "-" for a drive without a volume
    bool cdrom = false;
    bool composite = false;     // the storage function is interface 1 of two
    bool portDisable = true;    // the port offers "disable"
};

// Leaves hubPorts at 0 and children empty, so both builders take the node as a device. An empty
// volume gives a device with no storage function; "-" gives a storage function with no block
// device.
inline Node drive(int port, const std::string& volume, bool cdrom = false, bool composite = false,
                  bool portDisable = true) {
    Node n;
    n.port = port;
    n.volume = volume;
    n.cdrom = cdrom;
    n.composite = composite;
    n.portDisable = portDisable;
    return n;
}

// Ports without a child still exist in sysfs, where every port from 1 to ports gets a folder;
// hub(4, 2) in stationTree has nothing plugged.
inline Node hub(int port, int ports, std::vector<Node> children = {}) {
    Node n;
    n.port = port;
    n.hubPorts = ports;
    n.children = std::move(children);
    return n;
}

// Each root becomes one bus, numbered by its place in the vector plus one in both builders, so the
// names of the two builds agree.
struct Root {
    int ports = 0;
    uint16_t version = 0x0200;
    std::vector<Node> children;
};

// Names starting with "sr" take the number after the prefix, so "sr0" gives 0. Any other name
// gives 16 per letter step of its last character from 'a': "sdb" gives 16, "sdd" gives 48. Callers
// pass only block names, never empty or "-".
inline int minorOf(const std::string& volume) {
    if (volume.rfind("sr", 0) == 0) return std::stoi(volume.substr(2));
    return (volume.back() - 'a') * 16;
}
// Pairs with minorOf: "sdb" becomes "8:16" in sysfs and (8 << 20) | 16 in memory.
inline int majorOf(const std::string& volume) { return volume.rfind("sr", 0) == 0 ? 11 : 8; }
inline std::string scsiVendor() { return "QUORIN"; }

// Only the DISK or CDROM word and the USB name vary, so two drives differ by name alone, e.g.
// "...\2-5.1&0" for the drive on port 1 of hub 2-5.
inline std::string storageId(const std::string& usbName, bool cdrom) {
    return std::string("USBSTOR\\") + (cdrom ? "CDROM" : "DISK") + "&VEN_QUORIN&PROD_UFD_3.0&REV_1.00\\" + usbName + "&0";
}

inline std::string hubConnectionName(const std::string& name) {
    return "USB#VID_05E3&PID_0608#" + name + "#" + gw::io::kHubInterfaceClass;
}

inline std::string rootInstanceId(int bus, uint16_t version) {
    return std::string("USB\\") + (version >= 0x0300 ? "ROOT_HUB30" : version >= 0x0200 ? "ROOT_HUB20" : "ROOT_HUB") +
           "\\usb" + std::to_string(bus);
}

// ---- in memory ----

inline void addMemory(gw::io::MemoryUsbTopology& topo, const std::string& hubPath, const std::string& hubName,
                      bool root, int bus, const std::vector<Node>& nodes) {
    // Names follow the sysfs reader. A root's child is "<bus>-<port>", and a deeper one appends
    // ".<port>" to its hub's name, so bus 2 with a hub on port 5 and a drive on its port 1 gives
    // "2-5" and "2-5.1".
    for (const auto& n : nodes) {
        const std::string name = root ? std::to_string(bus) + "-" + std::to_string(n.port)
                                      : hubName + "." + std::to_string(n.port);
        if (n.hubPorts > 0) {
            // The children must go under the path plugHub returns, so the recursion runs only
            // after the plug.
            const std::string child = topo.plugHub(hubPath, n.port, n.hubPorts, hubConnectionName(name));
            addMemory(topo, child, name, false, bus, n.children);
            continue;
        }
        gw::io::MemoryUsbTopology::Device d;
        d.vendorId = 0x1234;
        d.productId = 0x5678;
        d.driverKeyName = "{36fc9e60-c465-11cf-8056-444553540000}\\" + name;
        d.deviceDesc = "UFD";
        d.deviceInstanceId = "USB\\VID_1234&PID_5678\\" + name;
        d.interfacePath = "\\\\?\\USB#VID_1234&PID_5678#" + name + "#" + gw::io::kUsbDeviceInterfaceClass;
        if (!n.volume.empty()) {
            const std::string sid = storageId(name, n.cdrom);
            // A composite drive puts the storage id one level deeper, under an interface child
            // "<name>:1.1" that matches the sysfs interface folder of that name.
            if (n.composite) {
                d.childInstanceId = "USB\\VID_1234&PID_5678&MI_01\\" + name + ":1.1";
                d.grandchildInstanceId = sid;
            } else {
                d.childInstanceId = sid;
            }
            // With "-", the ids are set but storageNumber and volume keep their defaults.
            if (n.volume != "-") {
                // The major takes the bits from 20 up and the minor sits below: "sr0" gives (11 <<
                // 20) | 0.
                d.storageNumber = {n.cdrom ? gw::io::StorageDeviceType::CdRom : gw::io::StorageDeviceType::Disk,
                                   (majorOf(n.volume) << 20) | minorOf(n.volume)};
                d.volume.path = "/dev/" + n.volume;
                // Uses the same formula as the sysfs build, so both name the same sg node: "sdb"
                // gives sg2 and "sr0" gives sg1. The +1 means sg0, which is the ATA disk's, is
                // never produced.
                d.volume.sgNode = "/dev/sg" + std::to_string(minorOf(n.volume) / 16 + 1);
                d.volume.storageInstanceId = sid;
                d.volume.number = d.storageNumber;
                d.volume.usbMassStorage = true;
            }
        }
        topo.plugDevice(hubPath, n.port, d);
    }
}

inline void buildMemory(gw::io::MemoryUsbTopology& topo, const std::vector<Root>& roots) {
    for (size_t i = 0; i < roots.size(); ++i) {
        const int bus = static_cast<int>(i) + 1;
        const std::string path = topo.addRootHub(rootInstanceId(bus, roots[i].version), roots[i].ports, roots[i].version);
        addMemory(topo, path, "usb" + std::to_string(bus), true, bus, roots[i].children);
    }
}

// ---- as a sysfs tree ----

inline void put(const fs::path& p, const std::string& value) {
    // Parent folders are made first, so one call writes a value at any depth. Each value ends with
    // a newline.
    fs::create_directories(p.parent_path());
    std::ofstream(p) << value << "\n";
}

// create_directory_symlink throws if something already exists at `at`, so each device and block
// name may be linked only once. Two nodes on one port of one hub would throw here.
inline void link(const fs::path& target, const fs::path& at) {
    fs::create_directories(at.parent_path());
    fs::create_directory_symlink(target, at);
}

// The high byte goes through "%2x" and the low byte through "%02x": 0x0200 gives " 2.00", 0x0300
// gives " 3.00" and 0x0110 gives " 1.10".
inline std::string versionText(uint16_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%2x.%02x", v >> 8, v & 0xFF);
    return b;
}

// The "disable" file holding 0 is written unless the child on that port has portDisable false, and
// the last node listed on a port wins. On stationTree's bus 10, "usb10-port2" gets no disable file
// and "usb10-port1" gets one.
inline void hubPorts(const fs::path& iface, const std::string& hubName, int ports, const std::vector<Node>& nodes) {
    for (int p = 1; p <= ports; ++p) {
        bool disable = true;
        for (auto& n : nodes)
            if (n.port == p) disable = n.portDisable;
        const fs::path dir = iface / (hubName + "-port" + std::to_string(p));
        fs::create_directories(dir);
        if (disable) put(dir / "disable", "0");
    }
}

// host is shared by reference over all buses and rises once per storage function, "-" ones
// included, in depth-first order. stationTree gives sdd host 6, the "-" drive 7, sdb 8, sr0 9, sde
// 10 and sdf 11.
inline void addSysfs(const fs::path& root, const fs::path& hubDir, const std::string& hubName, bool isRoot, int bus,
                     const std::vector<Node>& nodes, int& host) {
    for (const auto& n : nodes) {
        const std::string name = isRoot ? std::to_string(bus) + "-" + std::to_string(n.port)
                                        : hubName + "." + std::to_string(n.port);
        const fs::path dev = hubDir / name;
        link(dev, root / "bus/usb/devices" / name);
        // Every non-root device reports " 2.00"; only root hubs carry their own version.
        put(dev / "version", versionText(0x0200));
        put(dev / "authorized", "1");
        if (n.hubPorts > 0) {
            put(dev / "idVendor", "05e3");
            put(dev / "idProduct", "0608");
            put(dev / "bDeviceClass", "09");
            put(dev / "maxchild", std::to_string(n.hubPorts));
            // Port folders go in the hub's interface folder, while child devices go in the hub's
            // own folder.
            const fs::path iface = dev / (name + ":1.0");
            put(iface / "bInterfaceClass", "09");
            hubPorts(iface, name, n.hubPorts, n.children);
            addSysfs(root, dev, name, false, bus, n.children, host);
            continue;
        }
        put(dev / "idVendor", "1234");
        put(dev / "idProduct", "5678");
        put(dev / "bDeviceClass", "00");
        put(dev / "maxchild", "0");
        put(dev / "product", "UFD");
        // A composite device gets a class 03 interface at ":1.0" and its storage interface at
        // ":1.1", numbered 01.
        const std::string ifName = name + (n.composite ? ":1.1" : ":1.0");
        if (n.composite) {
            put(dev / (name + ":1.0") / "bInterfaceClass", "03");
            put(dev / (name + ":1.0") / "bInterfaceNumber", "00");
        }
        const fs::path iface = dev / ifName;
        // A device with no volume gets class ff and stops here, with no SCSI unit.
        put(iface / "bInterfaceClass", n.volume.empty() ? "ff" : "08");
        put(iface / "bInterfaceNumber", n.composite ? "01" : "00");
        if (n.volume.empty()) continue;
        // For h = 8 this is host8/target8:0:0/8:0:0:0 below the interface.
        const int h = host++;
        const std::string hs = std::to_string(h);
        const fs::path unit = iface / ("host" + hs) / ("target" + hs + ":0:0") / (hs + ":0:0:0");
        put(unit / "type", n.cdrom ? "5" : "0");
        put(unit / "vendor", "QUORIN  ");
        put(unit / "model", "UFD 3.0         ");
        put(unit / "rev", "1.00");
        // A "-" drive stops after its unit: no block folder, no scsi_generic folder and no
        // class/block link.
        if (n.volume == "-") continue;
        const fs::path block = unit / "block" / n.volume;
        put(block / "dev", std::to_string(majorOf(n.volume)) + ":" + std::to_string(minorOf(n.volume)));
        fs::create_directories(unit / "scsi_generic" / ("sg" + std::to_string(minorOf(n.volume) / 16 + 1)));
        link(block, root / "class/block" / n.volume);
        // Each disk gets one partition "<volume>1" whose minor is one higher, e.g. "sdb1" as
        // "8:17". CD-ROM units get none.
        if (!n.cdrom) {
            put(block / (n.volume + "1") / "partition", "1");
            put(block / (n.volume + "1") / "dev", std::to_string(majorOf(n.volume)) + ":" + std::to_string(minorOf(n.volume) + 1));
            link(block / (n.volume + "1"), root / "class/block" / (n.volume + "1"));
        }
    }
}

// Writes the tree below `root` (a fresh folder): devices/, bus/usb/devices/ and class/block/, with
// the operator's own SATA disk "sda" as well.
inline void buildSysfs(const fs::path& root, const std::vector<Root>& roots) {
    // The disk sits under a PCI function other than the USB controller's, so only class/block/sda
    // reaches it, not bus/usb/devices.
    const fs::path pci = root / "devices/pci0000:00";
    const fs::path ata = pci / "0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
    put(ata / "type", "0");
    put(ata / "vendor", "ATA");
    put(ata / "model", "SSD");
    put(ata / "block/sda/dev", "8:0");
    fs::create_directories(ata / "scsi_generic/sg0");
    link(ata / "block/sda", root / "class/block/sda");
    // USB storage hosts start at 6, clear of the ATA disk's host0.
    int host = 6;
    for (size_t i = 0; i < roots.size(); ++i) {
        const int bus = static_cast<int>(i) + 1;
        const std::string name = "usb" + std::to_string(bus);
        const fs::path dev = pci / "0000:00:14.0" / name;
        link(dev, root / "bus/usb/devices" / name);
        put(dev / "version", versionText(roots[i].version));
        put(dev / "idVendor", "1d6b");
        put(dev / "idProduct", roots[i].version >= 0x0300 ? "0003" : "0002");
        put(dev / "bDeviceClass", "09");
        put(dev / "maxchild", std::to_string(roots[i].ports));
        put(dev / "authorized", "1");
        // Root interfaces are named "<bus>-0:1.0", while their ports take the "usb<bus>" name,
        // e.g. "usb1-port1".
        const fs::path iface = dev / (std::to_string(bus) + "-0:1.0");
        put(iface / "bInterfaceClass", "09");
        hubPorts(iface, name, roots[i].ports, roots[i].children);
        addSysfs(root, dev, name, true, bus, roots[i].children, host);
    }
}

// The station of the topology tests, as far as a sysfs tree can show it.
inline std::vector<Root> stationTree() {
    // There are ten roots, so ten buses. Bus 2 holds hub "2-5" with sdb at "2-5.1", the composite
    // sr0 at "2-5.2" and an empty hub at "2-5.4". Buses 4 to 9 have nothing plugged, and bus 10
    // holds sdf at "10-2".
    std::vector<Root> roots;
    roots.push_back({17, 0x0200, {hub(12, 2, {drive(1, "sdd")}), drive(17, "-")}});
    roots.push_back({6, 0x0300, {hub(5, 4, {drive(1, "sdb"), drive(2, "sr0", true, true), hub(4, 2)})}});
    roots.push_back({2, 0x0110, {hub(1, 17, {drive(17, "sde")})}});
    for (int i = 4; i <= 9; ++i) roots.push_back({1, 0x0200, {}});
    roots.push_back({2, 0x0300, {drive(2, "sdf", false, false, false)}});
    return roots;
}

} // namespace treespec
