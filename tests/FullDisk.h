// A real full disk for tests of failed writes: a 64 KiB tmpfs mounted on a folder, which Fill() fills
// to the last block; and a folder mounted read-only (ReadOnlyFolder). The mount is made in a mount namespace of the calling thread's own, whose mounts
// propagate nowhere: the machine's mount table never lists it, and it goes with the test program
// however the program ends (a time-out's kill included). Threads and processes the calling thread
// starts afterwards see it too. Mounting needs root (CAP_SYS_ADMIN); without it mounted() is false and
// reason() says why: FULL_DISK_OR_SKIP skips the test then, and fails it under CI=true.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace fulldisk {

// Whether the tests run for continuous integration (CI=true), where a test that cannot set up what it
// checks fails instead of skipping.
inline bool UnderCI()
{
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

// A mount namespace of the calling thread's own, its mounts private: nothing reaches the machine's.
// Empty, or why it could not be had.
inline std::string PrivateMounts()
{
    if (::unshare(CLONE_NEWNS) != 0)
        return std::string("cannot take a mount namespace of the test's own: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("cannot make the test's mounts private: ") + std::strerror(errno);
    return {};
}

class FullDisk {
public:
    explicit FullDisk(std::filesystem::path at) : m_at(std::move(at))
    {
        std::error_code ec;
        m_created = !std::filesystem::exists(m_at, ec);
        std::filesystem::create_directories(m_at, ec);
        m_reason = PrivateMounts();
        if (!m_reason.empty())
            return;
        m_mounted = ::mount("tmpfs", m_at.c_str(), "tmpfs", 0, "size=64k,mode=0755") == 0;
        if (!m_mounted)
            m_reason = "cannot mount a tmpfs on " + m_at.string() + ": " + std::strerror(errno);
    }
    ~FullDisk()
    {
        if (m_mounted)
            ::umount2(m_at.c_str(), MNT_DETACH);
        if (m_created) {
            std::error_code ec;
            std::filesystem::remove(m_at, ec);
        }
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& reason() const { return m_reason; }
    const std::filesystem::path& path() const { return m_at; }

    // Takes every free block: a write of one more byte fails with ENOSPC.
    void Fill() const
    {
        const int fd = ::open((m_at / ".fill").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        const std::vector<char> block(4096, 'x');
        for (std::size_t size = block.size(); size > 0;) {
            if (::write(fd, block.data(), size) <= 0)
                size /= 2;
        }
        ::close(fd);
    }
    // Gives the room back.
    void Free() const { ::unlink((m_at / ".fill").c_str()); }

private:
    std::filesystem::path m_at;
    bool m_created = false;
    bool m_mounted = false;
    std::string m_reason;
};

// A folder made read-only as a disk mounted read-only is (writes fail with EROFS, for every account):
// the folder bound over itself, read-only, in a mount namespace of the calling thread's own, until
// this object goes. Needs root as FullDisk does; without it mounted() is false and reason() says why.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(std::filesystem::path at) : m_at(std::move(at))
    {
        if (!(m_reason = PrivateMounts()).empty())
            return;
        if (::mount(m_at.c_str(), m_at.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            m_reason = "cannot bind " + m_at.string() + " over itself: " + std::strerror(errno);
            return;
        }
        m_mounted = ::mount(nullptr, m_at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
        if (!m_mounted) {
            m_reason = "cannot make " + m_at.string() + " read-only: " + std::strerror(errno);
            ::umount2(m_at.c_str(), MNT_DETACH);
        }
    }
    ~ReadOnlyFolder()
    {
        if (m_mounted)
            ::umount2(m_at.c_str(), MNT_DETACH);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& reason() const { return m_reason; }

private:
    std::filesystem::path m_at;
    bool m_mounted = false;
    std::string m_reason;
};

} // namespace fulldisk

// In a test body: a disk that could not be mounted skips the test, and fails it under CI=true.
#define FULL_DISK_OR_SKIP(disk)                                                  \
    if (!(disk).mounted()) {                                                     \
        if (fulldisk::UnderCI())                                                 \
            FAIL() << "CI=true and no full disk: " << (disk).reason();          \
        GTEST_SKIP() << (disk).reason();                                         \
    }
