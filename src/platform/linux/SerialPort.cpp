/*
 * Wraps one termios device descriptor, with fd_ of -1 meaning closed for every method. Open claims
 * the device exclusively, switches it to raw 9600 8N1, returns it to blocking mode and keeps the
 * earlier settings in saved_. Read waits at most 100 ms through poll, Write loops until every byte
 * is out, and Close puts the saved settings back before closing.
 */
#include "platform/linux/SerialPort.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace gw::linux_io {

SerialPort::~SerialPort() { Close(); }

bool SerialPort::Open(const std::string& path, std::string& error)
{
    if (IsOpen()) {
        error = "a port is already open";
        return false;
    }
    // Non-blocking only for the open itself: a line without carrier must not hold it.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // Closing the descriptor also drops the flock. errno is read when fail is called, so the
    // message names the call that just failed.
    auto fail = [&](const char* what) {
        error = std::string(what) + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    };
    // TIOCEXCL keeps other programs out (root excepted); the lock refuses a second open by anyone.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return fail("in use");
    // Kept so that Close and the later failure paths can restore what the device had before.
    termios saved{};
    if (::tcgetattr(fd, &saved) != 0)
        return fail("not a serial device");
    if (::ioctl(fd, TIOCEXCL) != 0)
        return fail("exclusive use refused");
    termios t = saved;
    ::cfmakeraw(&t);
    ::cfsetispeed(&t, B9600);
    ::cfsetospeed(&t, B9600);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // VMIN 0 with VTIME 1 lets a read return after 0.1 s with no byte rather than block for good.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 1;
    // TIOCNXCL undoes the exclusive claim before fail closes the descriptor.
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        ::ioctl(fd, TIOCNXCL);
        return fail("settings refused");
    }
    // O_NONBLOCK was needed only for the open itself. Clearing it lets reads honour VTIME, and if
    // that is refused the saved settings are restored first.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::tcsetattr(fd, TCSANOW, &saved);
        ::ioctl(fd, TIOCNXCL);
        return fail("blocking mode refused");
    }
    // State is stored only after every step has succeeded, so a failed Open leaves the object
    // closed.
    fd_ = fd;
    path_ = path;
    saved_ = saved;
    return true;
}

ssize_t SerialPort::Read(void* buffer, std::size_t size)
{
    if (!IsOpen()) {
        errno = EBADF;
        return -1;
    }
    // A hung-up line (the peer gone, an adapter pulled out) answers every read at once with nothing:
    // the poll tells that apart from 100 ms of silence.
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, 100);
    // A time-out or EINTR counts as "nothing yet" (0); any other poll error gives -1.
    if (ready <= 0)
        return ready < 0 && errno != EINTR ? -1 : 0;
    const ssize_t n = ::read(fd_, buffer, size);
    if (n < 0 && errno == EINTR)
        return 0;
    // Poll reported the descriptor ready but read gave nothing: with HUP, ERR or NVAL set this is
    // a hang-up. Without those flags it is plain silence.
    if (n == 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        errno = EIO;
        return -1;
    }
    return n;
}

bool SerialPort::Write(std::string_view bytes)
{
    if (!IsOpen())
        return false;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as failure so the loop cannot spin forever. A short write
        // carries on with the rest.
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void SerialPort::Purge()
{
    if (IsOpen())
        ::tcflush(fd_, TCIOFLUSH);
}

bool SerialPort::Close()
{
    if (!IsOpen())
        return true;
    ::tcsetattr(fd_, TCSANOW, &saved_);
    ::ioctl(fd_, TIOCNXCL);
    // fd_ is cleared before close, so even a failed close leaves the port counted as closed.
    const int fd = fd_;
    fd_ = -1;
    path_.clear();
    return ::close(fd) == 0;
}

} // namespace gw::linux_io
