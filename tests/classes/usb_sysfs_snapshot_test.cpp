/*
 * Checks the Linux sysfs topology source against the in-memory one. A fake sysfs tree built from
 * the shared tree spec must give the same snapshot as a memory topology built from that spec, and
 * the fixture station's dumps for selected root hubs; re-queries through sysfs are checked too. A
 * second test only walks the host's real /sys, checks bounds and prints the root hub count.
 * FullDump flattens every field of a snapshot, and SysfsTempDir gives each test its own directory,
 * cleared on entry and removed on exit.
 */
#include "UsbFixture.h"
#include "UsbTreeLayout.h"
#include "platform/linux/SysfsUsbTopology.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Every field of every port, so two sources can be compared whole.
std::vector<std::string> FullDump(const HCD_DEVICE& hcd) {
    std::vector<std::string> out;
    // One header line per root hub, with its instance ID and its 2.0 and 3.0 flags, then one
    // pipe-joined line per port in walk order.
    for (int h = 0; h < hcd.TotalHCD; ++h) {
        const HUB20_Device& hub = hcd.hubs[h];
        out.push_back("HCD " + std::to_string(h) + " " + hub.InstanceID + " " + std::to_string(hub.IsHub20) +
                      std::to_string(hub.IsHub30));
        for (int i = 0; i < hub.TotalPort; ++i) {
            const PORT_STATUS& p = hub.Port[i];
            out.push_back(p.Str_Node + "|" + std::to_string(p.IsExists) + std::to_string(p.IsHubExists) +
                          std::to_string(p.HUBCount) + "|" + std::to_string(p.ChildPortCount) + "|" +
                          p.ConnectedHubName + "|" + p.RootDeviceID + "|" + p.DeviceID + "|" + p.DriverKeyName + "|" +
                          p.DeviceDesc + "|" + p.DriverLetter);
        }
    }
    return out;
}

struct SysfsTempDir {
    fs::path path;
    SysfsTempDir() {
        // The process id and test name keep parallel runs and tests apart. remove_all first clears
        // anything left by an earlier run that never reached the destructor.
        path = fs::temp_directory_path() / ("gw-sysfs-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~SysfsTempDir() { fs::remove_all(path); }
};

} // namespace

TEST(SysfsTopology, FakeTreeGivesTheFixtureSnapshot) {
    SysfsTempDir dir;
    const auto tree = treespec::stationTree();
    treespec::buildSysfs(dir.path, tree);
    gw::linux_io::SysfsUsbTopology sysfs(dir.path);
    gw::io::MemoryUsbTopology memory;
    treespec::buildMemory(memory, tree);

    auto fromSysfs = NewHCDDevice();
    auto fromMemory = NewHCDDevice();
    GetUSBDeviceInfo(*fromSysfs, sysfs);
    GetUSBDeviceInfo(*fromMemory, memory);
    // Every field must match, not just the subset fixture::Dump prints.
    EXPECT_EQ(FullDump(*fromSysfs), FullDump(*fromMemory));

    fixture::Station st;
    auto fromStation = NewHCDDevice();
    GetUSBDeviceInfo(*fromStation, st.topo);
    // Root hubs 1, 2, 3 and 10 of the sysfs snapshot must match the fixture station's.
    for (int h : {0, 1, 2, 9}) EXPECT_EQ(fixture::Dump(fromSysfs->hubs[h]), fixture::Dump(fromStation->hubs[h])) << h;
    EXPECT_EQ(fromSysfs->hubs[1].IsHub30, 1);
    EXPECT_STREQ(fromSysfs->hubs[1].Port[6].DeviceID, "USBSTOR\\CDROM&VEN_QUORIN&PROD_UFD_3.0&REV_1.00\\2-5.2&0");

    // Re-query in both modes through sysfs.
    uint16_t pid = 0, vid = 0;
    std::string iface, id, volume;
    // The hub name is the "\\.\" prefix followed by the spec's connection name for hub 2-5.
    const std::string hub = "\\\\.\\" + treespec::hubConnectionName("2-5");
    ASSERT_TRUE(GetPortDeviceInfo(sysfs, false, hub, "[2501]", 0, pid, vid, iface, id, volume));
    EXPECT_EQ(volume, "/dev/sdb");
    EXPECT_EQ(vid, 0x1234);
    EXPECT_EQ(id, "USB\\VID_1234&PID_5678\\2-5.1");
    ASSERT_TRUE(GetPortDeviceInfo(sysfs, true, hub, "[2501]", 0, pid, vid, iface, id, volume));
    EXPECT_EQ(iface, "\\\\?\\USB#VID_1234&PID_5678#2-5.1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
    EXPECT_TRUE(IsUsbMassStorageVolume(sysfs, "/dev/sdb"));
    EXPECT_FALSE(IsUsbMassStorageVolume(sysfs, "/dev/sda"));
}

TEST(SysfsTopology, ThisMachineGivesASnapshot) {
    gw::linux_io::SysfsUsbTopology sysfs;
    auto hcd = NewHCDDevice();
    GetUSBDeviceInfo(*hcd, sysfs);
    // The host may have no USB at all, so zero root hubs passes; only the array bounds and
    // non-empty port texts are required.
    EXPECT_GE(hcd->TotalHCD, 0);
    EXPECT_LE(hcd->TotalHCD, USB_DEVICE_HCD_MAX);
    for (int h = 0; h < hcd->TotalHCD; ++h) {
        EXPECT_LE(hcd->hubs[h].TotalPort, USB_DEVICE_PORT_MAX);
        for (int i = 0; i < hcd->hubs[h].TotalPort; ++i) EXPECT_FALSE(hcd->hubs[h].Port[i].Str_Node.empty());
    }
    // The volume list must be available unless the host has no /sys/class/block at all.
    EXPECT_TRUE(sysfs.volumes().has_value() || !fs::exists("/sys/class/block"));
    std::cout << "root hubs on this machine: " << hcd->TotalHCD << "\n";
}
