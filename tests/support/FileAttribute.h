// Sets or clears an attribute of a file or folder that the file system keeps (chattr: FS_IMMUTABLE_FL
// +i, FS_APPEND_FL +a). Setting one takes root (CAP_LINUX_IMMUTABLE) and a file system that keeps it.
#pragma once

#include <filesystem>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

// False when the attribute could not be set or cleared.
inline bool SetFileAttribute(const std::filesystem::path& path, int attribute, bool on)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int flags = 0;
    bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | attribute : flags & ~attribute;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0)
        ::close(fd);
    return done;
}
