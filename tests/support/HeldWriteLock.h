// Another program's write lock on a whole file, as the station's own and a station's on another machine
// are: an open file description lock on a descriptor opened for writing. It is held from construction
// (when the file could be opened and locked) until Release or the end of the object's scope, so a test
// that fails while holding it leaves no file locked behind.
#pragma once

#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

class HeldWriteLock {
public:
    explicit HeldWriteLock(const std::filesystem::path& file) : fd_(::open(file.c_str(), O_RDWR | O_CLOEXEC))
    {
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &whole) != 0)
            Release();
    }
    ~HeldWriteLock() { Release(); }
    HeldWriteLock(const HeldWriteLock&) = delete;
    HeldWriteLock& operator=(const HeldWriteLock&) = delete;

    // Whether the lock is held.
    bool Held() const { return fd_ >= 0; }
    // Lets the file go.
    void Release()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};
