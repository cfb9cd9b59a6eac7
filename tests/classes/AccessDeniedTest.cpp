// A drive node that refuses this user: one clear message naming the node, once, and no retries.
#include "Classes/UFDCommand.h"
#include "UFDTestSupport.h"
#include "platform/linux/LinuxDeviceOpener.h"
#include "platform/linux/SgTransport.h"
#include "platform/linux/UsbBulkPipe.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <libusb.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
// Runs `body` as a user the node's permissions refuse (root passes every permission check).
template <class Body> void AsUnprivileged(Body body) {
    // Only root changes its effective user: root passes every permission check, so it takes user
    // 65534 for the body. Its real user stays 0, which is what lets seteuid(0) below switch back.
    const uid_t was = ::geteuid();
    if (was == 0) {
        ASSERT_EQ(::seteuid(65534), 0);
    }
    // The ASSERTs here are inside a template returning void, so a failed switch returns before the
    // body runs.
    body();
    if (was == 0) {
        ASSERT_EQ(::seteuid(0), 0);
    }
}
} // namespace

TEST(AccessDenied, OneMessageNamingTheNodeAndNoRetries) {
    // The process id in the folder name keeps concurrent test programs apart, and remove_all
    // clears leftovers of an earlier run.
    const fs::path root = fs::temp_directory_path() / ("gw-access-" + std::to_string(::getpid()));
    fs::remove_all(root);
    // Block device sdb with its sg node sg3 in sysfs; the node itself readable by nobody.
    fs::create_directories(root / "sys/block/sdb/device/scsi_generic/sg3");
    fs::create_directories(root / "dev");
    std::ofstream(root / "dev/sg3") << "";
    // Group and others get search permission on both folders, so the unprivileged user reaches the
    // node itself and the refusal names the node.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(root / "dev", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(root / "dev/sg3", fs::perms::none);
    const std::string node = (root / "dev/sg3").string();

    gw::io::HandleTable table;
    table.addOpener(std::make_shared<gw::linux_io::LinuxDeviceOpener>(
        root / "sys", gw::linux_io::LinuxDeviceOpener::PipeOpener{}, root / "dev"));
    std::vector<std::string> shown;
    // Collects every access-denied message shown, so the count below can prove each node is
    // reported once.
    SetAccessDeniedHandler([&](const std::string& text) { shown.push_back(text); });
    gw::io::FakeClock clock;
    UFDEnvironment env;
    env.handles = &table;
    env.sleeper = &clock;

    AsUnprivileged([&] {
        int error = 0;
        EXPECT_FALSE(gw::linux_io::SgTransport::open(node, &error));
        EXPECT_EQ(error, EACCES) << "the open keeps its errno";
        // Three opens of the same drive; the handler must still fire only once, and no try may
        // sleep on the fake clock.
        for (int i = 0; i < 3; ++i) {
            stDriveHandles h;
            OpenDevice("/dev/sdb", h, false, table);
            EXPECT_FALSE(gw::io::isOpenHandle(h.hVolume));
            UFDCommand cmd(nullptr, env);
            EXPECT_FALSE(cmd.ScsiTestUnitReady(h.hVolume, h.hPipeIn, h.hPipeOut));
        }
    });
    // The handler captures `shown` by reference, so it is cleared before that vector leaves scope.
    SetAccessDeniedHandler({});
    ASSERT_EQ(shown.size(), 1u) << "once per node";
    EXPECT_NE(shown[0].find("Permission denied on " + node), std::string::npos) << shown[0];
    EXPECT_NE(shown[0].find("udev rule"), std::string::npos);
    EXPECT_NE(shown[0].find("README.md"), std::string::npos);
    EXPECT_EQ(clock.sleepCount(), 0u) << "no tries, no waits";
    fs::remove_all(root);
}

TEST(AccessDenied, UsbOpenErrorsKeepTheirErrno) {
    // libusb's error codes map onto the errno values the device layer reports; success maps to 0.
    EXPECT_EQ(gw::linux_io::errnoOfUsbResult(LIBUSB_ERROR_ACCESS), EACCES);
    EXPECT_EQ(gw::linux_io::errnoOfUsbResult(LIBUSB_ERROR_NO_DEVICE), ENODEV);
    EXPECT_EQ(gw::linux_io::errnoOfUsbResult(LIBUSB_ERROR_BUSY), EBUSY);
    EXPECT_EQ(gw::linux_io::errnoOfUsbResult(LIBUSB_SUCCESS), 0);
}
