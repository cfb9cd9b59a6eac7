// A station's USB tree for the topology, port-map and editor tests.
#pragma once
#include "Classes/GetUSBDevice.h"
#include "platform/io/MemoryUsbTopology.h"

#include <sstream>
#include <string>
#include <vector>

namespace fixture {

using gw::io::MemoryUsbTopology;

// Root hub 1 (USB 2, 17 ports): a 2-port hub on port 12 with a drive on its port 1, a drive without
//   a volume on port 17.
// Root hub 2 (USB 3, 6 ports): a 4-port hub on port 5 with a drive on port 1, a CD-ROM function of a
//   composite device on port 2 and a 2-port hub on port 4.
// Root hub 3 (no version word, 2 ports): a 17-port hub on port 1 with a drive on port 17.
// Root hub 4: an ID holding both HUB30 and HUB20. Root hub 5: a device whose ID merely holds "HUB".
// Root hubs 6 to 9: one empty port each. Root hub 10 (2 ports): a drive on port 2.
// A mouse (no "HUB") is listed between them and skipped. Volumes: the operator's own disk, and a
// volume whose storage node's name extends the first drive's, listed before it.
struct Station {
    MemoryUsbTopology topo;
    std::vector<std::string> roots;
    std::string hub25, hub2504, hub1C, hub31;

    Station() {
        roots.push_back(topo.addRootHub("USB\\ROOT_HUB20\\4&11AA&0", 17, 0x0200));
        roots.push_back(topo.addRootHub("USB\\ROOT_HUB30\\4&22BB&0", 6, 0x0300));
        topo.addUsbClassDevice("USB\\VID_046D&PID_C52B\\5&MOUSE&0&3");
        roots.push_back(topo.addRootHub("USB\\ROOT_HUB\\4&33CC&0", 2, 0x0110));
        roots.push_back(topo.addRootHub("USB\\ROOT_HUB30\\HUB20&44", 1, 0x0300));
        roots.push_back(topo.addRootHub("USB\\VID_0B95&PID_1790\\HUB5", 0, 0));
        topo.failHub(roots.back());
        for (int n = 6; n <= 9; ++n) roots.push_back(topo.addRootHub("USB\\ROOT_HUB20\\4&" + std::to_string(n) + "&0", 1));
        roots.push_back(topo.addRootHub("USB\\ROOT_HUB30\\4&AA10&0", 2, 0x0300));

        gw::io::UsbVolume own;
        own.path = "/dev/sda";
        own.sgNode = "/dev/sg0";
        own.storageInstanceId = "SCSI\\DISK&VEN_ATA&PROD_SSD\\4&0&0&000000";
        own.number = {gw::io::StorageDeviceType::Disk, 0};
        topo.addFixedVolume(own);

        hub1C = topo.plugHub(roots[0], 12, 2, "USB#VID_05E3&PID_0608#5&1C&0&12#{f18a0e88-c30c-11d0-8815-00a0c906bed8}");
        auto d3 = drive(0x1234, 0x5678, "CC03", "/dev/sdd", "/dev/sg3", 3);
        d3.volume.storageInstanceId.clear();   // identity of this volume cannot be read
        topo.plugDevice(hub1C, 1, d3);
        auto d4 = drive(0x1234, 0x5678, "DD04", "", "", 4);
        topo.plugDevice(roots[0], 17, d4);

        hub25 = topo.plugHub(roots[1], 5, 4, "USB#VID_2109&PID_2812#5&25&0&5#{f18a0e88-c30c-11d0-8815-00a0c906bed8}", 0x0300);
        auto d1 = drive(0x1234, 0x5678, "AA01", "/dev/sdb", "/dev/sg1", 1);
        gw::io::UsbVolume trap = d1.volume;
        trap.path = "/dev/sdz";
        trap.storageInstanceId += "1";
        trap.number.number = 25;
        trap.usbMassStorage = false;
        topo.addFixedVolume(trap);
        topo.plugDevice(hub25, 1, d1);
        auto d2 = drive(0x1234, 0x5679, "BB02", "/dev/sr0", "/dev/sg2", 0, true);
        d2.grandchildInstanceId = d2.childInstanceId;
        d2.childInstanceId = "USB\\VID_1234&PID_5679&MI_00\\6&BB02&0&0000";
        topo.plugDevice(hub25, 2, d2);
        hub2504 = topo.plugHub(hub25, 4, 2, "USB#VID_2109&PID_2812#6&2504&0&4#{f18a0e88-c30c-11d0-8815-00a0c906bed8}");

        hub31 = topo.plugHub(roots[2], 1, 17, "USB#VID_1A40&PID_0201#5&31&0&1#{f18a0e88-c30c-11d0-8815-00a0c906bed8}");
        topo.plugDevice(hub31, 17, drive(0x1234, 0x5678, "EE05", "/dev/sde", "/dev/sg4", 5));
        topo.plugDevice(roots[9], 2, drive(0x1234, 0x5678, "FF06", "/dev/sdf", "/dev/sg5", 6));
    }

    static MemoryUsbTopology::Device drive(uint16_t vid, uint16_t pid, const std::string& serial, const std::string& volume,
                                           const std::string& sg, int number, bool cdrom = false) {
        auto d = MemoryUsbTopology::massStorageDrive(vid, pid, serial, volume, sg, number, cdrom);
        d.driverKeyName = "{36fc9e60-c465-11cf-8056-444553540000}\\" + serial;
        return d;
    }
};

// One line per port: node, then E (device), H (hub) or - (empty), the depth, the child port count of
// a hub and the volume.
inline std::vector<std::string> Dump(const HUB20_Device& hub) {
    std::vector<std::string> out;
    for (int i = 0; i < hub.TotalPort; ++i) {
        const PORT_STATUS& p = hub.Port[i];
        std::ostringstream s;
        s << p.Str_Node << ' ' << (p.IsHubExists ? 'H' : p.IsExists ? 'E' : '-') << int(p.HUBCount);
        if (p.IsHubExists) s << " ports=" << int(p.ChildPortCount);
        if (p.DriverLetter[0]) s << ' ' << p.DriverLetter;
        out.push_back(s.str());
    }
    return out;
}

} // namespace fixture
