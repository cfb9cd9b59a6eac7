// A real full disk for tests of failed writes: a 64 KiB tmpfs mounted on a folder, which Fill() fills
// to the last block. Mounting needs root (CAP_SYS_ADMIN); without it mounted() is false and reason()
// says why, for the test to skip with.
#pragma once

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace fulldisk {

class FullDisk {
public:
    explicit FullDisk(std::filesystem::path at) : m_at(std::move(at))
    {
        std::error_code ec;
        std::filesystem::create_directories(m_at, ec);
        if (::mount("tmpfs", m_at.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
            m_reason = "cannot mount a tmpfs on " + m_at.string() + ": " + std::strerror(errno);
        else
            m_mounted = true;
    }
    ~FullDisk()
    {
        if (m_mounted)
            ::umount2(m_at.c_str(), MNT_DETACH);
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
    bool m_mounted = false;
    std::string m_reason;
};

} // namespace fulldisk
