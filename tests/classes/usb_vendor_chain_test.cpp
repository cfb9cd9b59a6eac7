// The vendor-driver way whole, over a fake /sys tree: the topology hands out a drive's interface
// path, the port look-up returns it, OpenDevice opens the two pipes, and the Linux opener resolves
// the bus and address of that very device.
#include "Classes/GetUSBDevice.h"
#include "Classes/UFDCommand.h"
#include "UsbTreeLayout.h"
#include "platform/linux/LinuxDeviceOpener.h"
#include "platform/linux/SysfsUsbTopology.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;
using gw::linux_io::UsbInterfaceAddress;

namespace {

struct NullPipe : gw::io::BulkPipe {
    bool write(const uint8_t*, uint32_t, uint32_t, uint32_t& n) override { return n = 0, false; }
    bool read(uint8_t*, uint32_t, uint32_t, uint32_t& n) override { return n = 0, false; }
};

struct ChainRig {
    fs::path root = fs::temp_directory_path() / ("gw-chain-" + std::to_string(::getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    gw::io::HandleTable table;
    std::vector<std::pair<UsbInterfaceAddress, bool>> opened;   // what the opener was asked to claim
    ChainRig() {
        fs::remove_all(root);
        treespec::buildSysfs(root, treespec::stationTree());
        // Bus 2; the two drives below hub 2-5 have addresses of their own.
        for (auto [name, address] : {std::pair{"2-5", "4"}, {"2-5.1", "7"}, {"2-5.2", "9"}}) {
            treespec::put(root / "bus/usb/devices" / name / "busnum", "2");
            treespec::put(root / "bus/usb/devices" / name / "devnum", address);
        }
        table.addOpener(std::make_shared<gw::linux_io::LinuxDeviceOpener>(
            root, [this](const UsbInterfaceAddress& where, bool inbound, gw::io::OpenFailure&) {
                opened.emplace_back(where, inbound);
                return std::make_shared<NullPipe>();
            }));
    }
    ~ChainRig() { fs::remove_all(root); }
};

const std::string kHub25 = "\\\\.\\" + treespec::hubConnectionName("2-5");

} // namespace

TEST(VendorDriverChain, TopologyLookupOpenResolvesThatVeryDevice) {
    ChainRig rig;
    gw::linux_io::SysfsUsbTopology sysfs(rig.root);
    struct Case {
        const char* node;
        uint8_t address, interfaceNumber;
    };
    // 2-5.1 is a plain drive; 2-5.2 a composite device whose mass-storage function is interface 1.
    for (const Case& c : {Case{"[2501]", 7, 0}, Case{"[2502]", 9, 1}}) {
        SCOPED_TRACE(c.node);
        rig.opened.clear();
        uint16_t pid = 0, vid = 0;
        std::string iface, id, volume;
        ASSERT_TRUE(GetPortDeviceInfo(sysfs, true, kHub25, c.node, 0, pid, vid, iface, id, volume));
        stDriveHandles h;
        OpenDevice(iface, h, true, rig.table);
        EXPECT_FALSE(gw::io::isOpenHandle(h.hVolume));
        EXPECT_TRUE(gw::io::isOpenHandle(h.hPipeIn));
        EXPECT_TRUE(gw::io::isOpenHandle(h.hPipeOut));
        ASSERT_EQ(rig.opened.size(), 2u);
        for (const auto& [where, inbound] : rig.opened) {
            EXPECT_EQ(where.bus, 2);
            EXPECT_EQ(where.address, c.address);
            EXPECT_EQ(where.interfaceNumber, c.interfaceNumber);
        }
        EXPECT_FALSE(rig.opened[0].second) << "PIPE01, the outbound pipe, opens first";
        EXPECT_TRUE(rig.opened[1].second);
        CloseDevice(h.hVolume, h.hPipeIn, h.hPipeOut, true, rig.table);
    }
}

// The path names a device by port and IDs: another device on that port since the look-up is not it.
TEST(VendorDriverChain, AnotherDeviceOnThePortIsNotOpened) {
    ChainRig rig;
    gw::linux_io::SysfsUsbTopology sysfs(rig.root);
    uint16_t pid = 0, vid = 0;
    std::string iface, id, volume;
    ASSERT_TRUE(GetPortDeviceInfo(sysfs, true, kHub25, "[2501]", 0, pid, vid, iface, id, volume));
    treespec::put(rig.root / "bus/usb/devices/2-5.1/idProduct", "9999");
    stDriveHandles h;
    OpenDevice(iface, h, true, rig.table);
    EXPECT_FALSE(gw::io::isOpenHandle(h.hPipeIn));
    EXPECT_FALSE(gw::io::isOpenHandle(h.hPipeOut));
    EXPECT_TRUE(rig.opened.empty());

    // Paths that only look like one, and a hub's path, resolve to nothing.
    for (const std::string& bad : {iface.substr(0, iface.size() - 1), std::string("\\\\?\\USB#VID_1234&PID_5678#../2-5.1#") +
                                                                          gw::io::kUsbDeviceInterfaceClass,
                                   gw::linux_io::SysfsUsbTopology::interfacePathOf(0x05E3, 0x0608, "2-5")})
        EXPECT_FALSE(gw::linux_io::resolveInterfaceAddress(bad, rig.root)) << bad;
}
