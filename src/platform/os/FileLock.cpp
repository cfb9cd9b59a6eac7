/*
 * Takes a whole-file record lock through open file description locks: the exclusive and the shared
 * entry points share one loop that retries while the lock is busy, running the caller's pause
 * between tries, and sorts each outcome into locked, gave up or failed by errno. StillNamed
 * compares device and inode, so a caller can check that the file it locked is still the one its
 * path names.
 */
#include "FileLock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

namespace gw::os {

namespace {

FileLockResult LockWhole(int fd, short type, const std::function<bool()>& pause)
{
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 0;   // to the end of the file, however it grows
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &range) == 0) return FileLockResult::Locked;
        if (errno == EINTR) continue;
        // EAGAIN and EACCES mean another holds a conflicting lock and lead to pause; any other
        // errno, ENOLCK among them, is Failed with errno left for the caller.
        if (errno != EAGAIN && errno != EACCES) return FileLockResult::Failed;
        if (!pause()) return FileLockResult::GaveUp;
    }
}

} // namespace

FileLockResult LockWholeFile(int fd, const std::function<bool()>& pause) { return LockWhole(fd, F_WRLCK, pause); }

FileLockResult ShareWholeFile(int fd)
{
    // The pause always answers false, so a busy file gives GaveUp after a single try.
    return LockWhole(fd, F_RDLCK, [] { return false; });
}

bool NoLocksHere(int error) { return error == ENOLCK; }

bool StillNamed(int fd, const char* path)
{
    struct stat held {}, named {};
    if (::stat(path, &named) != 0 || ::fstat(fd, &held) != 0) return false;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

} // namespace gw::os
