// The one write lock of a file that its writers replace by a new file under the same name (an INI
// save, a serial-number draw): an exclusive byte-range lock (os::LockWholeFile) on the file itself, so
// writers in other processes and on other machines (NFS, SMB) and a POSIX lock of another program on
// the file all hold it. Held from the constructor until the object goes.
// - A lock had on a file that another writer replaced meanwhile is let go and taken on the new one.
// - A missing file is locked through its lock file beside it (lockFilePath) while it is created; once
//   it exists every writer locks the file itself.
// - A file replaced (writeFileAtomically) by the thread that holds its lock stays locked: the new file
//   is locked before it takes the name, and the lock moves to it.
// - The thread that holds a file's lock has it again at once: two locks of one process on one file
//   conflict, so a writer under a caller's lock never waits for that caller.
// - Before the first lock of a file in a process, and outside it, the temporary files that killed
//   writers left beside it are swept (TempFile.h).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

namespace gw::ini {

class FileWriteLock {
public:
    enum class State { Locked, Missing, NotRegular, GaveUp, Failed };

    // Locks `file` (a symbolic link is followed). While another holds it `pause` runs between tries;
    // false from it gives up (GaveUp). A missing file is Missing, or with `create` locked through its
    // lock file. Failed when the file (or its lock file) cannot be opened for writing or the file
    // system takes no locks: error() and failedFile() say why and which.
    FileWriteLock(const std::filesystem::path& file, bool create, const std::function<bool()>& pause);
    ~FileWriteLock();
    FileWriteLock(const FileWriteLock&) = delete;
    FileWriteLock& operator=(const FileWriteLock&) = delete;

    State state() const { return state_; }
    bool held() const { return state_ == State::Locked; }
    int error() const { return error_; }
    const std::filesystem::path& failedFile() const { return failedFile_; }
    // Failed because the file itself could not be opened for writing (read-only, immutable, a
    // read-only file system): a write fault, not a lock fault.
    bool notWritable() const { return notWritable_; }

    struct Hold;

private:
    std::unique_ptr<Hold> hold_;   // empty when not held, or held already by this thread
    State state_ = State::Failed;
    int error_ = 0;
    bool notWritable_ = false;
    std::filesystem::path failedFile_;
};

// Keeps the lock of the thread that holds `file` on the new file that replaces it: Keep(fd) before the
// rename locks the new file open on `fd` (and takes `fd` over), Moved() after the rename hands it the
// lock. Nothing happens when this thread holds no lock of `file`.
class LockedReplacement {
public:
    explicit LockedReplacement(const std::filesystem::path& file);
    ~LockedReplacement();
    LockedReplacement(const LockedReplacement&) = delete;
    LockedReplacement& operator=(const LockedReplacement&) = delete;

    // True when `fd` is locked and now owned here (the caller no longer closes it).
    bool Keep(int fd);
    void Moved();

private:
    FileWriteLock::Hold* hold_;
    int fd_ = -1;
};

// The file a path names: a symbolic link is followed, so a save replaces the file it points to (the
// link stays) and the lock is on that file.
std::filesystem::path realTarget(const std::filesystem::path& path);

// The lock file of a file while it is created: beside it, named "." + its name + ".lock". Never
// removed (a writer may be waiting on it).
std::filesystem::path lockFilePath(const std::filesystem::path& file);

} // namespace gw::ini
