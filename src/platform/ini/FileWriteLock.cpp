#include "FileWriteLock.h"

#include "TempFile.h"

#include "platform/os/FileLock.h"

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gw::ini {

// What one thread holds of one file: the file itself (fd) or, while it is created, its lock file.
struct FileWriteLock::Hold {
    int fd = -1;
    int lockFd = -1;
    dev_t dev = 0;   // of fd, else of lockFd
    ino_t ino = 0;

    ~Hold()
    {
        for (int held : {fd, lockFd})
            if (held >= 0) ::close(held);   // closing lets go of the lock
    }
    void Identify(int of)
    {
        struct stat st {};
        if (::fstat(of, &st) == 0) {
            dev = st.st_dev;
            ino = st.st_ino;
        }
    }
};

namespace {

thread_local std::vector<FileWriteLock::Hold*> t_holds;

// This thread's hold on the file `file` names, or on its lock file while it is missing.
FileWriteLock::Hold* HeldHere(const std::filesystem::path& file)
{
    if (t_holds.empty()) return nullptr;
    struct stat st {};
    const bool exists = ::stat(file.c_str(), &st) == 0;
    if (!exists && ::stat(lockFilePath(file).c_str(), &st) != 0) return nullptr;
    for (FileWriteLock::Hold* h : t_holds)
        if ((h->fd >= 0) == exists && h->dev == st.st_dev && h->ino == st.st_ino) return h;
    return nullptr;
}

} // namespace

std::filesystem::path realTarget(const std::filesystem::path& path)
{
    std::error_code ec;
    if (!std::filesystem::is_symlink(path, ec)) return path;
    auto target = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : target;
}

std::filesystem::path lockFilePath(const std::filesystem::path& file)
{
    return file.parent_path() / ("." + file.filename().string() + ".lock");
}

FileWriteLock::FileWriteLock(const std::filesystem::path& given, bool create, const std::function<bool()>& pause)
{
    const std::filesystem::path file = realTarget(given);
    if (HeldHere(file)) {
        state_ = State::Locked;
        return;
    }
    SweepStaleTemps(file);
    const auto fail = [this](const std::filesystem::path& which, bool notWritable) {
        error_ = errno;
        failedFile_ = which;
        notWritable_ = notWritable;
        state_ = State::Failed;
    };
    for (;;) {
        auto hold = std::make_unique<Hold>();
        struct stat st {};
        const bool exists = ::stat(file.c_str(), &st) == 0;
        if (exists && !S_ISREG(st.st_mode)) {
            state_ = State::NotRegular;
            return;
        }
        if (!exists && !create) {
            state_ = State::Missing;
            return;
        }
        int& fd = exists ? hold->fd : hold->lockFd;
        const std::filesystem::path& opened = exists ? file : lockFilePath(file);
        // For writing: a network file system places a write lock only on a file open for writing.
        fd = exists ? ::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK)
                    : ::open(opened.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == ENOENT && exists) continue;   // removed meanwhile
            fail(opened, exists);
            return;
        }
        switch (gw::os::LockWholeFile(fd, pause)) {
        case gw::os::FileLockResult::GaveUp: state_ = State::GaveUp; return;
        case gw::os::FileLockResult::Failed: fail(opened, false); return;
        case gw::os::FileLockResult::Locked: break;
        }
        // Had on the file under its name, or on the lock file while the file is still missing.
        if (exists ? gw::os::StillNamed(fd, file.c_str()) : ::stat(file.c_str(), &st) != 0) {
            hold->Identify(fd);
            t_holds.push_back(hold.get());
            hold_ = std::move(hold);
            state_ = State::Locked;
            return;
        }
    }
}

FileWriteLock::~FileWriteLock()
{
    if (!hold_) return;
    t_holds.erase(std::remove(t_holds.begin(), t_holds.end(), hold_.get()), t_holds.end());
}

LockedReplacement::LockedReplacement(const std::filesystem::path& file) : hold_(HeldHere(realTarget(file))) {}

LockedReplacement::~LockedReplacement()
{
    if (fd_ >= 0) ::close(fd_);
}

bool LockedReplacement::Keep(int fd)
{
    if (!hold_) return false;
    // A new file of a random name: nobody else can hold it, so the lock is had at once.
    if (gw::os::LockWholeFile(fd, [] { return false; }) != gw::os::FileLockResult::Locked) return false;
    fd_ = fd;
    return true;
}

void LockedReplacement::Moved()
{
    if (!hold_ || fd_ < 0) return;
    if (hold_->fd >= 0) ::close(hold_->fd);   // the replaced file: its waiters find it no longer named
    hold_->fd = std::exchange(fd_, -1);
    hold_->Identify(hold_->fd);
}

} // namespace gw::ini
