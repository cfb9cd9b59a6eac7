/*
 * Tests the sysfs USB topology source against a fake /sys tree written to a temporary directory by
 * the treespec helpers. Each test builds a tree, points SysfsUsbTopology at its root, and checks
 * the results the source reads from it: hub path parsing, the USB device list, hub and port
 * queries, block volumes, port cycling, change subscriptions, and the limit on hub depth.
 */
#include "../../classes/UsbTreeLayout.h"
#include "platform/linux/SysfsUsbTopology.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;
using gw::linux_io::SysfsUsbTopology;

namespace {
// The tree has a root hub with 4 ports and bcdUSB 0x0200: port 1 holds drive sdb, port 2 holds
// drive sdc, port 3 holds a 2-port hub with drive sdd on its port 2, and port 4 is empty. The root
// directory is named after the process id and the test name, and it is removed both before the
// build and in the destructor.
struct FakeTopologySys {
    fs::path root;
    FakeTopologySys() {
        root = fs::temp_directory_path() / ("gw-sys-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        std::vector<treespec::Root> tree;
        tree.push_back({4, 0x0200, {treespec::drive(1, "sdb"), treespec::drive(2, "sdc", false, false, false),
                                    treespec::hub(3, 2, {treespec::drive(2, "sdd")})}});
        treespec::buildSysfs(root, tree);
    }
    ~FakeTopologySys() { fs::remove_all(root); }
    // Returns only the file's first line, and an empty string when the file cannot be read.
    std::string read(const fs::path& p) {
        std::ifstream in(root / p);
        std::string s;
        std::getline(in, s);
        return s;
    }
};
const std::string kRoot = gw::io::rootHubPath("USB\\ROOT_HUB20\\usb1");
} // namespace

TEST(SysfsSource, HubPathsNameOnlyUsbDevices) {
    struct Case { std::string path; std::string name; };
    const Case cases[] = {
        {kRoot, "usb1"},
        {"\\\\.\\USB#VID_05E3&PID_0608#1-3#{f18a0e88-c30c-11d0-8815-00a0c906bed8}", "1-3"},
        {"\\\\.\\USB#VID_05E3&PID_0608#1-3.4.2#{f18a0e88-c30c-11d0-8815-00a0c906bed8}", "1-3.4.2"},
        {"\\\\.\\USB#VID_05E3&PID_0608#../../etc#{f18a0e88-c30c-11d0-8815-00a0c906bed8}", ""},
        {"\\\\.\\USB#VID_05E3&PID_0608#1-3/..#{f18a0e88-c30c-11d0-8815-00a0c906bed8}", ""},
        {"\\\\.\\USB#ROOT_HUB20#usb1", ""},
        {"USB#ROOT_HUB20#usb1#{f18a0e88-c30c-11d0-8815-00a0c906bed8}", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(SysfsUsbTopology::sysNameOfHubPath(c.path), c.name) << c.path;
}

TEST(SysfsSource, PortsVolumesAndClassList) {
    FakeTopologySys sys;
    SysfsUsbTopology src(sys.root);
    auto ids = src.usbClassDevices();
    ASSERT_TRUE(ids);
    // The root hub comes first, followed by each device under its sysfs name, including the drive
    // 1-3.2 behind the hub.
    EXPECT_EQ(*ids, (std::vector<std::string>{"USB\\ROOT_HUB20\\usb1", "USB\\VID_1234&PID_5678\\1-1",
                                              "USB\\VID_1234&PID_5678\\1-2", "USB\\VID_05E3&PID_0608\\1-3",
                                              "USB\\VID_1234&PID_5678\\1-3.2"}));
    auto node = src.hubNode(kRoot);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->portCount, 4);
    EXPECT_EQ(node->bcdUSB, 0x0200);
    auto c = src.portConnection(kRoot, 3);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->deviceIsHub);
    EXPECT_EQ(c->childPortCount, 2);
    EXPECT_EQ(src.portConnection(kRoot, 4)->status, gw::io::UsbConnectionStatus::NoDeviceConnected);
    // Port 5 is past the root hub's 4 ports, so there is no connection at all, whereas the empty
    // port 4 still reports one.
    EXPECT_FALSE(src.portConnection(kRoot, 5));
    // 1-1 is a drive, not a hub, so its device path has no hub node.
    EXPECT_FALSE(src.hubNode("\\\\.\\USB#VID_1234&PID_5678#1-1#{f18a0e88-c30c-11d0-8815-00a0c906bed8}"));

    auto vols = src.volumes();
    ASSERT_TRUE(vols);
    // sda is in the fake tree but not on the USB tree, so it is listed and its usbMassStorage flag
    // is false.
    ASSERT_EQ(vols->size(), 4u);   // sda, sdb, sdc, sdd; partitions left out
    EXPECT_EQ((*vols)[0].path, "/dev/sda");
    EXPECT_FALSE((*vols)[0].usbMassStorage);
    EXPECT_EQ((*vols)[1].path, "/dev/sdb");
    EXPECT_EQ((*vols)[1].sgNode, "/dev/sg2");
    EXPECT_TRUE((*vols)[1].usbMassStorage);
    EXPECT_EQ((*vols)[1].storageInstanceId, "USBSTOR\\DISK&VEN_QUORIN&PROD_UFD_3.0&REV_1.00\\1-1&0");
    // The number packs major 8 above bit 20 and minor 16 below it: 8 << 20 is 8388608, plus 16
    // gives 8388624.
    EXPECT_EQ((*vols)[1].number, (gw::io::StorageDeviceNumber{gw::io::StorageDeviceType::Disk, (8 << 20) | 16}));
}

TEST(SysfsSource, CyclingUsesDisableElseAuthorized) {
    FakeTopologySys sys;
    SysfsUsbTopology src(sys.root);
    const fs::path port1 = "bus/usb/devices/usb1/1-0:1.0/usb1-port1/disable";
    // Removing authorized shows that port 1 is cycled through its disable attribute alone.
    fs::remove(sys.root / "bus/usb/devices/1-1/authorized");
    EXPECT_TRUE(src.cyclePort(kRoot, 1));
    EXPECT_EQ(sys.read(port1), "0");            // written 1 then 0
    EXPECT_FALSE(fs::exists(sys.root / "bus/usb/devices/1-1/authorized"));
    // Port 2 has no disable attribute: the device is deauthorized and authorized again.
    std::ofstream(sys.root / "bus/usb/devices/1-2/authorized") << "7";
    EXPECT_TRUE(src.cyclePort(kRoot, 2));
    EXPECT_EQ(sys.read("bus/usb/devices/1-2/authorized"), "1");
    // A hub's port.
    const std::string hub = "\\\\.\\USB#VID_05E3&PID_0608#1-3#{f18a0e88-c30c-11d0-8815-00a0c906bed8}";
    std::ofstream(sys.root / "bus/usb/devices/1-3/1-3:1.0/1-3-port2/disable") << "x";
    EXPECT_TRUE(src.cyclePort(hub, 2));
    EXPECT_EQ(sys.read("bus/usb/devices/1-3/1-3:1.0/1-3-port2/disable"), "0");
    // Nothing to cycle with, or no such hub.
    fs::remove(sys.root / "bus/usb/devices/usb1/1-0:1.0/usb1-port4/disable");
    // Port 4 has no disable attribute and no device to deauthorize, so cycling fails.
    EXPECT_FALSE(src.cyclePort(kRoot, 4));
    // A hub name containing .. is refused, so nothing outside the sysfs root is written.
    EXPECT_FALSE(src.cyclePort("\\\\.\\USB#X#../..#{f18a0e88-c30c-11d0-8815-00a0c906bed8}", 1));
}

TEST(SysfsSource, FakeRootHearsNoDeviceChanges) {
    FakeTopologySys sys;
    SysfsUsbTopology src(sys.root);
    // The fake root gives a subscription id of 0, so no change events are expected.
    EXPECT_EQ(src.subscribe([](const gw::io::UsbDeviceChange&) {}), 0u);
    SysfsUsbTopology real;
    const uint64_t id = real.subscribe([](const gw::io::UsbDeviceChange&) {});
    real.unsubscribe(id);   // subscribing and leaving must not hang or crash, with or without udev
}

// USB allows five tiers of hubs below the root hub: a sixth hub is refused as the host refuses it,
// and named so start-up can say so.
TEST(SysfsSource, HubBelowFiveTiersIsRefused) {
    const fs::path root = fs::temp_directory_path() / ("gw-sys-deep-" + std::to_string(::getpid()));
    fs::remove_all(root);
    treespec::Node chain = treespec::hub(1, 2, {treespec::drive(2, "sdc")});   // the sixth tier
    // Each loop pass puts the chain so far on port 1 of a new hub, ending with sysfs names 1-1
    // (tier 1) through 1-1.1.1.1.1 (tier 5), with the sixth hub on port 1 of that last one; only
    // tier 5 also gets a drive (sdb) on port 2.
    for (int tier = 5; tier >= 1; --tier) chain = treespec::hub(1, 2, {chain, treespec::drive(2, tier == 5 ? "sdb" : "-")});
    treespec::buildSysfs(root, {{4, 0x0200, {chain}}});
    SysfsUsbTopology src(root);
    EXPECT_EQ(SysfsUsbTopology::tierOf("usb1"), 0);
    EXPECT_EQ(SysfsUsbTopology::tierOf("1-1.1.1.1.1"), 5);
    // tierOf adds one per dot after the first hub, so 1-1.1.1.1.1.1 is tier 6 and is the only name
    // reported.
    EXPECT_EQ(src.hubsTooDeep(), (std::vector<std::string>{"1-1.1.1.1.1.1"}));
    const auto hubPath = [](const std::string& name) {
        return "\\\\.\\USB#VID_05E3&PID_0608#" + name + "#" + gw::io::kHubInterfaceClass;
    };
    // The fifth-tier hub works: its drive on port 2 is there; its port 1 holds the refused hub.
    ASSERT_TRUE(src.hubNode(hubPath("1-1.1.1.1.1")));
    EXPECT_EQ(src.portConnection(hubPath("1-1.1.1.1.1"), 2)->status, gw::io::UsbConnectionStatus::DeviceConnected);
    const auto refused = src.portConnection(hubPath("1-1.1.1.1.1"), 1);
    ASSERT_TRUE(refused);
    // The refused hub's port reads as a failed enumeration and is not reported as a hub, so
    // nothing below it is walked.
    EXPECT_EQ(refused->status, gw::io::UsbConnectionStatus::DeviceFailedEnumeration);
    EXPECT_FALSE(refused->deviceIsHub);
    EXPECT_FALSE(src.hubNode(hubPath("1-1.1.1.1.1.1")));
    fs::remove_all(root);
}
