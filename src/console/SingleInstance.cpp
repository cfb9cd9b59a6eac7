/*
 * Keeps one station per folder, and optionally one per machine, and lets a later start bring the
 * first one's window forward. Acquire opens the folder's lock file and tries a non-blocking
 * exclusive flock. With realDrives it also binds the machine-wide abstract socket, and then it
 * binds the station's socket. A bind fails while another process holds that name, so each socket
 * doubles as a lock. A listener thread polls a stop pipe and both sockets and runs onRaise_ under
 * mutex_ for each "raise" request. The destructor stops and joins that thread before closing every
 * descriptor, which frees the lock and both names.
 */
#include "SingleInstance.h"

#include "platform/os/FileLock.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cstddef>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Two stations driving one USB tree would fight over the same drives.
std::mutex g_machineNameMutex;
// Read and replaced only under g_machineNameMutex, through MachineSocketName and
// SetMachineSocketName.
std::string g_machineSocketName = "gangwright:real-drives";
// The only request the listener acts on; it is matched as a prefix of what the client sends.
constexpr const char* kRaiseRequest = "raise\n";

// Abstract names are not NUL-terminated, so the length counts only the leading zero byte and the
// name's bytes; any further byte would become part of the name. A longer name is cut to fit
// sun_path, which is why SocketName keeps station names to 100 characters.
sockaddr_un AbstractAddress(const std::string& name, socklen_t& length)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::size_t n = std::min(name.size(), sizeof(addr.sun_path) - 1);
    std::memcpy(addr.sun_path + 1, name.data(), n);   // sun_path[0] == 0: the abstract namespace
    // For example, the 22-character default machine name gives a length of offsetof(sun_path) +
    // 23.
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
    return addr;
}

// A listening socket of that name; -1 when the name is taken (or sockets fail).
int ListenOn(const std::string& name)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    socklen_t length = 0;
    const sockaddr_un addr = AbstractAddress(name, length);
    // Binding a name that another process already listens on fails, so a -1 here means the name is
    // taken.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), length) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::string SingleInstance::SocketName(const fs::path& stationFolder)
{
    std::error_code ec;
    // Canonical form makes different spellings of one folder (relative, through a symlink, with
    // "..") give one socket name.
    fs::path folder = fs::weakly_canonical(stationFolder, ec);
    if (ec)
        folder = fs::absolute(stationFolder);
    const std::string path = (folder / kLockFileName).string();
    const std::string name = "gangwright:" + path;
    if (name.size() <= 100)
        return name;
    // A long folder: a 64-bit FNV-1a digest of the path keeps the name within the socket's limit.
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : path) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return std::string("gangwright:") + hex;
}

bool SingleInstance::SendRaise(const std::string& socketName)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    socklen_t length = 0;
    const sockaddr_un addr = AbstractAddress(socketName, length);
    bool sent = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), length) == 0) {
        const std::size_t n = std::strlen(kRaiseRequest);
        sent = ::send(fd, kRaiseRequest, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
    }
    ::close(fd);
    return sent;
}

std::unique_ptr<SingleInstance> SingleInstance::Acquire(const fs::path& stationFolder, bool realDrives,
                                                        std::function<void()> onRaise, Outcome& outcome,
                                                        std::string& error)
{
    std::unique_ptr<SingleInstance> self(new SingleInstance);
    const std::string lockPath = (stationFolder / kLockFileName).string();
    self->lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (self->lockFd_ < 0) {
        error = "cannot open " + lockPath + ": " + std::strerror(errno);
        outcome = Outcome::Failed;
        return nullptr;
    }
    const std::string stationName = SocketName(stationFolder);
    // On a file system that takes no locks the station's socket, named after the folder, keeps a
    // second start on this machine away instead.
    const bool locked = ::flock(self->lockFd_, LOCK_EX | LOCK_NB) == 0;
    // The lock is held elsewhere, unless errno says this file system takes no locks; then the
    // socket check below decides.
    if (!locked && !gw::os::NoLocksHere(errno)) {
        SendRaise(stationName);
        outcome = Outcome::Second;
        // Dropping self closes lockFd_ through the destructor; no listener exists yet.
        return nullptr;
    }
    // On MachineBusy, dropping self also releases the folder lock taken above.
    if (realDrives) {
        self->machineSocket_ = ListenOn(MachineSocketName());
        if (self->machineSocket_ < 0) {
            SendRaise(MachineSocketName());
            error = "another station already drives this machine's USB drives";
            outcome = Outcome::MachineBusy;
            return nullptr;
        }
    }
    // Holding the lock, the name is ours; a failed listen only costs the raise requests.
    self->stationSocket_ = ListenOn(stationName);
    // Without a file lock the station socket is the only guard, so a taken name means another
    // station of this folder runs here.
    if (!locked && self->stationSocket_ < 0) {
        SendRaise(stationName);
        outcome = Outcome::Second;
        return nullptr;
    }
    // Without a stop pipe no listener starts, so onRaise is never run, but the sockets are still
    // held and keep other starts away.
    if (::pipe2(self->stopPipe_, O_CLOEXEC) != 0) {
        self->stopPipe_[0] = self->stopPipe_[1] = -1;
    } else {
        self->onRaise_ = std::move(onRaise);
        // The thread uses the raw pointer; the destructor joins it before any member is destroyed.
        self->listener_ = std::thread([p = self.get()] { p->Listen(); });
    }
    outcome = Outcome::First;
    return self;
}

void SingleInstance::SetRaiseHandler(std::function<void()> onRaise)
{
    std::lock_guard lock(mutex_);
    onRaise_ = std::move(onRaise);
}

void SingleInstance::Listen()
{
    for (;;) {
        // A descriptor of -1 (a socket not opened) is ignored by poll.
        pollfd fds[3] = {{stopPipe_[0], POLLIN, 0}, {stationSocket_, POLLIN, 0}, {machineSocket_, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents)
            return;
        for (int i = 1; i < 3; ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            const int client = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            // One short request; a client that sends nothing within a second is dropped.
            char buffer[16] = {};
            pollfd in{client, POLLIN, 0};
            ssize_t n = 0;
            // Waits at most 1000 ms. The buffer keeps its last byte zero, so strncmp reads at most
            // 15 received bytes.
            if (::poll(&in, 1, 1000) > 0)
                n = ::recv(client, buffer, sizeof buffer - 1, 0);
            ::close(client);
            if (n > 0 && std::strncmp(buffer, kRaiseRequest, std::strlen(kRaiseRequest)) == 0) {
                // Holding mutex_ keeps SetRaiseHandler from swapping the handler mid-call; the
                // handler runs on this thread.
                std::lock_guard lock(mutex_);
                if (onRaise_)
                    onRaise_();
            }
        }
    }
}

SingleInstance::~SingleInstance()
{
    // The thread is joinable only when the pipe was made; one byte on it wakes poll and ends
    // Listen.
    if (listener_.joinable()) {
        const char stop = 1;
        [[maybe_unused]] const ssize_t n = ::write(stopPipe_[1], &stop, 1);
        listener_.join();
    }
    // Closing lockFd_ releases the flock, and closing the sockets frees their abstract names.
    for (int fd : {stopPipe_[0], stopPipe_[1], stationSocket_, machineSocket_, lockFd_})
        if (fd >= 0)
            ::close(fd);
}

std::string SingleInstance::MachineSocketName()
{
    std::lock_guard<std::mutex> lock(g_machineNameMutex);
    return g_machineSocketName;
}

void SingleInstance::SetMachineSocketName(std::string name)
{
    std::lock_guard<std::mutex> lock(g_machineNameMutex);
    g_machineSocketName = std::move(name);
}
