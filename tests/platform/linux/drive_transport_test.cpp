// Request packing, time-outs and error mapping of the real drive transports (no hardware needed).
#include "platform/linux/LinuxDeviceOpener.h"
#include "platform/linux/SgTransport.h"
#include "platform/linux/UsbBulkPipe.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include <cerrno>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace gw::linux_io;
using gw::io::DataDirection;

// Each case pairs a transfer direction and length with the sg direction and length the packed
// header must carry. The fixed fields must come through unchanged whatever the direction:
// interface id, command pointer and length, time-out, and sense buffer with its size of 32.
TEST(SgRequest, PackingByDirection) {
    const uint8_t cdb[16] = {0xCA, 0x04, 0x02};
    uint8_t data[512], sense[32];
    struct Case {
        DataDirection dir;
        uint32_t length;
        int sgDir;
        uint32_t sgLength;
    };
    for (const Case& c : {Case{DataDirection::In, 512, SG_DXFER_FROM_DEV, 512}, Case{DataDirection::Out, 512, SG_DXFER_TO_DEV, 512},
                          Case{DataDirection::None, 0, SG_DXFER_NONE, 0}, Case{DataDirection::In, 0, SG_DXFER_NONE, 0}}) {
        const sg_io_hdr_t h = packSgRequest(cdb, 16, c.dir, data, c.length, 20000, sense);
        EXPECT_EQ(h.interface_id, 'S');
        EXPECT_EQ(h.dxfer_direction, c.sgDir);
        EXPECT_EQ(h.dxfer_len, c.sgLength);
        EXPECT_EQ(h.dxferp, c.sgLength ? data : nullptr);
        EXPECT_EQ(h.cmd_len, 16);
        EXPECT_EQ(h.cmdp, cdb);
        EXPECT_EQ(h.timeout, 20000u);
        EXPECT_EQ(h.sbp, sense);
        EXPECT_EQ(h.mx_sb_len, 32);
    }
    // A zero time-out is packed as 1 ms, because the sg driver would otherwise have no bound on
    // the wait.
    EXPECT_EQ(packSgRequest(cdb, 10, DataDirection::In, data, 8, 0, sense).timeout, 1u) << "never an endless wait";
    // A 10-byte command keeps cmd_len 10, so the packer does not force the 16 that the buffer size
    // would suggest.
    EXPECT_EQ(packSgRequest(cdb, 10, DataDirection::In, data, 8, 3000, sense).cmd_len, 10);
}

// Each row feeds one ioctl return code and set of sg header statuses, then states whether the
// request succeeded, whether it timed out and how many bytes moved.
TEST(SgRequest, ResultMapping) {
    struct Case {
        const char* name;
        int rc;
        uint8_t status;
        uint16_t host, driver;
        int resid;
        bool ok, timedOut;
        uint32_t moved;
    };
    // The short-read row shows that transferred is dxfer_len minus resid: 512 − 100 = 412. The
    // driver-error row has resid 0 and so reports all 512 bytes moved even though ok is false.
    const Case cases[] = {
        {"good", 0, 0, 0, 0, 0, true, false, 512},
        {"short read", 0, 0, 0, 0, 100, true, false, 412},
        {"check condition fails with its sense", 0, 0x02, 0, 0x08, 512, false, false, 0},
        {"busy fails", 0, 0x08, 0, 0, 512, false, false, 0},
        {"host time-out", 0, 0, 0x03, 0, 512, false, true, 0},
        {"driver time-out", 0, 0, 0, 0x06, 512, false, true, 0},
        {"no connection", 0, 0, 0x01, 0, 512, false, false, 0},
        {"driver error", 0, 0, 0, 0x04, 0, false, false, 512},
        {"ioctl failed", -1, 0, 0, 0, 0, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The caller's sense bytes carry sense key 0x05 at byte 2 so the check-condition row can
        // confirm they reach the result.
        uint8_t sense[32] = {0x70, 0, 0x05};
        sg_io_hdr_t h{};
        h.dxfer_len = 512;
        h.status = c.status;
        h.host_status = c.host;
        h.driver_status = c.driver;
        h.resid = c.resid;
        // A sense length is reported only for rows with a non-zero SCSI status, matching what the
        // driver writes back.
        h.sb_len_wr = c.status ? 18 : 0;
        const gw::io::ScsiResult r = mapSgResult(h, c.rc, sense);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.timedOut, c.timedOut);
        // The byte count is only checked when the ioctl itself succeeded; for rc −1 nothing about
        // the header is meaningful.
        if (c.rc == 0) {
            EXPECT_EQ(r.transferred, c.moved);
        }
        if (c.status == 2) {
            EXPECT_EQ(r.scsiStatus, 2);
            EXPECT_EQ(r.senseLength, 18);
            EXPECT_EQ(r.sense[2], 0x05);
        }
    }
}

// /dev/null opens as a file, but an sg request on it must fail straight away and not wait for the
// 1000 ms time-out.
TEST(SgTransport, RequestOnANodeThatIsNoSgDeviceFailsAtOnce) {
    auto t = SgTransport::open("/dev/null");
    ASSERT_TRUE(t);
    uint8_t cdb[6] = {0}, buf[8];
    EXPECT_FALSE(t->execute(cdb, 6, DataDirection::In, buf, 8, 1000).ok);
    int error = 0;
    EXPECT_FALSE(SgTransport::open("/nonexistent/sg9", &error));
    EXPECT_EQ(error, ENOENT) << "a failed open keeps its errno";
}

namespace {
struct FakeDriveSys {
    // The process id in the directory name keeps test processes that run at the same time from
    // sharing or deleting each other's tree.
    fs::path root = fs::temp_directory_path() / ("gw_sys_" + std::to_string(::getpid()));
    FakeDriveSys() {
        // Leftovers from an earlier crashed run are cleared first, so each test starts from the
        // same tree.
        fs::remove_all(root);
        // disk sdb with sg3 and partition sdb1; usb device 1-1.4 with interface 1-1.4:1.0
        fs::create_directories(root / "devices/pci0/host2/block/sdb/sdb1");
        std::ofstream(root / "devices/pci0/host2/block/sdb/sdb1/partition") << "1\n";
        fs::create_directories(root / "block/sdb/device/scsi_generic/sg3");
        fs::create_directories(root / "class/block");
        // The class/block entry links sdb1 into its parent disk's directory; sdb1 is expected to
        // resolve to sg3 along this link.
        fs::create_directory_symlink(root / "devices/pci0/host2/block/sdb/sdb1", root / "class/block/sdb1");
        fs::create_directories(root / "bus/usb/devices/1-1.4:1.0");
        fs::create_directories(root / "bus/usb/devices/1-1.4");
        std::ofstream(root / "bus/usb/devices/1-1.4/busnum") << "1\n";
        std::ofstream(root / "bus/usb/devices/1-1.4/devnum") << "23\n";
        // sysfs writes interface numbers in hex, so "0a" must read as 10.
        std::ofstream(root / "bus/usb/devices/1-1.4:1.0/bInterfaceNumber") << "0a\n";
    }
    ~FakeDriveSys() { fs::remove_all(root); }
};
} // namespace

TEST(SgNode, FoundFromTheBlockDeviceThroughSysfs) {
    FakeDriveSys sys;
    EXPECT_EQ(sgNodeForBlockDevice("/dev/sdb", sys.root), "/dev/sg3");
    EXPECT_EQ(sgNodeForBlockDevice("/dev/sdb1", sys.root), "/dev/sg3");
    EXPECT_EQ(sgNodeForBlockDevice("/dev/sdc", sys.root), std::nullopt);
    // A path that climbs out of /dev with ".." must not resolve.
    EXPECT_EQ(sgNodeForBlockDevice("/dev/../etc", sys.root), std::nullopt);
    EXPECT_EQ(sgNodeForBlockDevice("\\\\.\\E:", sys.root), std::nullopt);
}

TEST(UsbPipes, PipePathsAndInterfaceAddress) {
    FakeDriveSys sys;
    const std::string iface = (sys.root / "bus/usb/devices/1-1.4:1.0").string();
    // The pipe number after the backslash sets the direction: 00 is inbound and 01 outbound. The
    // part before the backslash is kept as the interface path.
    auto in = parsePipePath(iface + "\\PIPE00");
    auto out = parsePipePath(iface + "\\PIPE01");
    ASSERT_TRUE(in && out);
    EXPECT_TRUE(in->inbound);
    EXPECT_FALSE(out->inbound);
    EXPECT_EQ(in->interfacePath, iface);
    EXPECT_FALSE(parsePipePath(iface));
    EXPECT_FALSE(parsePipePath("\\PIPE00"));

    const auto where = readInterfaceAddress(iface);
    ASSERT_TRUE(where);
    EXPECT_EQ(where->bus, 1);
    EXPECT_EQ(where->address, 23);
    EXPECT_EQ(where->interfaceNumber, 10);
    // A device directory has no bInterfaceNumber file, so no interface address can be read from
    // it.
    EXPECT_FALSE(readInterfaceAddress(sys.root / "bus/usb/devices/1-1.4"));
}

TEST(UsbPipes, ResultMappingTimeoutAndReset) {
    EXPECT_TRUE(mapUsbResult(LIBUSB_SUCCESS).ok);
    const UsbOutcome t = mapUsbResult(LIBUSB_ERROR_TIMEOUT);
    EXPECT_FALSE(t.ok);
    EXPECT_TRUE(t.timedOut);
    EXPECT_TRUE(mapUsbResult(LIBUSB_ERROR_PIPE).stalled);
    EXPECT_FALSE(mapUsbResult(LIBUSB_ERROR_NO_DEVICE).ok);
    EXPECT_EQ(usbTimeout(0), 1u) << "libusb's 0 would wait forever";
    EXPECT_EQ(usbTimeout(30000), 30000u);
    // The setup packet is a class request to an interface, with the interface number in index and
    // no data stage.
    const ControlSetup s = bulkOnlyResetSetup(2);
    EXPECT_EQ(s.requestType, 0x21);
    EXPECT_EQ(s.request, 0xFF);
    EXPECT_EQ(s.value, 0);
    EXPECT_EQ(s.index, 2);
    EXPECT_EQ(s.length, 0);
}

TEST(LinuxDeviceOpener, UnknownPathsOpenNothing) {
    FakeDriveSys sys;
    gw::io::HandleTable table;
    table.addOpener(std::make_shared<LinuxDeviceOpener>(sys.root));
    EXPECT_EQ(table.openVolume("/dev/sdq"), gw::io::kInvalidHandle);
    EXPECT_EQ(table.openPipe("/nowhere:1.0\\PIPE00"), gw::io::kInvalidHandle);
    // An interface whose device is not on any bus of this machine.
    EXPECT_EQ(table.openPipe((sys.root / "bus/usb/devices/1-1.4:1.0").string() + "\\PIPE01"), gw::io::kInvalidHandle);
    // No failed open may leave an entry behind in the table.
    EXPECT_EQ(table.openCount(), 0u);
}

TEST(LinuxDeviceOpener, VolumeLockNeedsABlockDevice) {
    FakeDriveSys sys;
    const fs::path devRoot = sys.root / "dev";
    fs::create_directories(devRoot);
    std::ofstream(devRoot / "sdq") << "not a block device";
    gw::io::HandleTable table;
    // The device root is redirected, so /dev/sdq resolves to the regular file just written there.
    table.addOpener(std::make_shared<LinuxDeviceOpener>(sys.root, LinuxDeviceOpener::PipeOpener{}, devRoot));
    EXPECT_FALSE(table.lockVolume("/dev/sdq")) << "a regular file has no exclusive block open";
    EXPECT_FALSE(table.lockVolume("/dev/sdz")) << "no such node";
    // Unlocking a volume that was never locked must be harmless.
    table.unlockVolume("/dev/sdq");   // nothing held: nothing happens
}
