// Stands in for a Windows COM port (CreateFile on "COMn", SetCommTimeouts, SetCommState "9600,N,8,1",
// PurgeComm, ReadFile, WriteFile, CloseHandle): a termios device opened by its path.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <sys/types.h>
#include <termios.h>

namespace gw::linux_io {

class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens the device for this program alone (O_NOCTTY, TIOCEXCL and an exclusive lock, so a second
    // open, even by root, is refused), raw 9600 baud, 8 data bits, no parity, 1 stop bit, no flow
    // control, reads returning after at most 100 ms without data (VMIN 0, VTIME 1). False with the
    // reason in `error` when the device is missing, busy or no terminal.
    bool Open(const std::string& path, std::string& error);
    bool IsOpen() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }

    // Up to `size` bytes; 0 when none arrived within 100 ms, -1 on a failed read or a hung-up line
    // (errno kept; EIO for the hang-up).
    ssize_t Read(void* buffer, std::size_t size);
    // Writes every byte (false when the device refused part of them or no port is open).
    bool Write(std::string_view bytes);
    // Drops what was received and not read yet and what was written and not sent yet.
    void Purge();
    // Restores the settings the device had before Open and closes it; false when the close failed
    // (the port then counts as closed all the same: its descriptor is gone).
    bool Close();

private:
    int fd_ = -1;
    std::string path_;
    termios saved_{};
};

} // namespace gw::linux_io
