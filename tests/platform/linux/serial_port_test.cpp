// The serial port stand-in on pseudo-terminals: the station opens the slave, the test is the peer on
// the master.
#include "PtyPeer.h"
#include "platform/linux/SerialPort.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using gw::linux_io::SerialPort;

using Pty = PtyPeer;

// Open must replace settings that differ from its own, so the test first puts the slave at 38400
// baud in canonical mode with echo; the checks after Close then show those settings come back.
TEST(SerialPort, OpensRawAt9600EightNOneWithTheHundredMillisecondRead)
{
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    cfsetospeed(&before, B38400);
    cfsetispeed(&before, B38400);
    before.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &before), 0);

    SerialPort port;
    std::string error;
    ASSERT_TRUE(port.Open(pty.path, error)) << error;
    termios t{};
    ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | ICRNL), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    // With VMIN 0 and VTIME 1, a read waits at most one tenth of a second and returns whatever has
    // arrived, which can be nothing.
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 1);

    // Bytes both ways, carriage returns and line feeds untouched.
    ASSERT_TRUE(port.Write("TEST_DONE 00\r\n"));
    EXPECT_EQ(pty.Receive(), "TEST_DONE 00\r\n");
    ASSERT_EQ(write(pty.master, "START_TEST\r\n", 12), 12);
    char buf[64] = {};
    // All 12 bytes arrive in one read, and the \r is not turned into \n because ICRNL is cleared.
    EXPECT_EQ(port.Read(buf, sizeof buf), 12);
    EXPECT_EQ(std::string(buf, 12), "START_TEST\r\n");
    // Nothing sent: the read comes back empty.
    EXPECT_EQ(port.Read(buf, sizeof buf), 0);

    // The close gives the device its own settings back.
    EXPECT_TRUE(port.Close());
    EXPECT_FALSE(port.IsOpen());
    ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
    // 38400 and ICANON are the values set before Open, so seeing them again shows Close restored
    // the saved settings rather than some defaults.
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
    EXPECT_NE(t.c_lflag & ICANON, 0u);
    // Once the port is closed, Write fails instead of reaching the old descriptor.
    EXPECT_FALSE(port.Write("x"));
}

TEST(SerialPort, ASecondOpenOfTheSameDeviceIsRefusedUntilTheFirstCloses)
{
    Pty pty;
    SerialPort first, second;
    std::string error;
    ASSERT_TRUE(first.Open(pty.path, error)) << error;
    // The second Open fails and fills the error text while the first port still holds the device.
    EXPECT_FALSE(second.Open(pty.path, error));
    EXPECT_FALSE(second.IsOpen());
    EXPECT_FALSE(error.empty());
    // The refused open left the first one working.
    ASSERT_TRUE(first.Write("A"));
    EXPECT_EQ(pty.Receive(), "A");
    EXPECT_TRUE(first.Close());
    // After the first port closes, the same device opens again, so the refusal depends only on
    // another open port.
    EXPECT_TRUE(second.Open(pty.path, error)) << error;
}

TEST(SerialPort, MissingDevicesAndFilesThatAreNoTerminalAreRefused)
{
    SerialPort port;
    std::string error;
    EXPECT_FALSE(port.Open("/dev/gangwright-no-such-tty", error));
    // For a path that does not exist, the error carries the system's text for a missing file.
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "gw_serial_not_a_tty";
    std::ofstream(file) << "x";
    error.clear();
    // A regular file opens like any file but is not a terminal, so Open refuses it with its own
    // message.
    EXPECT_FALSE(port.Open(file.string(), error));
    EXPECT_NE(error.find("not a serial device"), std::string::npos) << error;
    EXPECT_FALSE(port.IsOpen());
    std::filesystem::remove(file);
    char buf[4];
    // A port that was never opened returns -1 from Read instead of 0, so callers can tell it apart
    // from a read with no data.
    EXPECT_EQ(port.Read(buf, sizeof buf), -1);
}

TEST(SerialPort, AHungUpLineIsAFailedReadNotSilence)
{
    Pty pty;
    SerialPort port;
    std::string error;
    ASSERT_TRUE(port.Open(pty.path, error)) << error;
    ASSERT_EQ(write(pty.master, "AB", 2), 2);
    pty.Hangup();
    char buf[8];
    // What arrived before the hang-up may still be read; then every read fails.
    ssize_t n = port.Read(buf, sizeof buf);
    // If the two bytes sent before the hang-up are still buffered, this read returns them, and the
    // next read must fail.
    if (n > 0)
        n = port.Read(buf, sizeof buf);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(port.Read(buf, sizeof buf), -1);
}
