#include "FileLock.h"

#include <cerrno>

#include <fcntl.h>

namespace gw::os {

FileLockResult LockWholeFile(int fd, const std::function<bool()>& pause)
{
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 0;   // to the end of the file, however it grows
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &range) == 0) return FileLockResult::Locked;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EACCES) return FileLockResult::Failed;
        if (!pause()) return FileLockResult::GaveUp;
    }
}

} // namespace gw::os
