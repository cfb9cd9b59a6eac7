// Stands in for LockFileEx: an exclusive lock on a whole file that other processes and other machines
// see. It is an open file description lock on a byte range (the kind NFS with its lock service and
// SMB 3 carry between clients), so it is taken on a descriptor opened for writing, conflicts with
// every other process's POSIX record lock on the file, and is held until the descriptor is closed.
// A shared lock of the same kind, on a descriptor opened for reading, tells that nobody holds the
// exclusive one.
#pragma once

#include <functional>

namespace gw::os {

enum class FileLockResult { Locked, GaveUp, Failed };

// Locks the whole of the file open on `fd` (opened for writing). While another holds a lock on it,
// `pause` runs between tries; when it returns false the wait gives up (GaveUp). Failed when the file
// system takes no locks at all; errno then says why.
FileLockResult LockWholeFile(int fd, const std::function<bool()>& pause);

// One try for a shared lock of the whole file open on `fd` (opened for reading): GaveUp while another
// holds an exclusive one, Failed as LockWholeFile.
FileLockResult ShareWholeFile(int fd);

// The errno of a Failed lock says the file system takes no locks (ENOLCK: an NFS mount whose lock
// service does not answer, a lock table that is full), not that the file is at fault.
bool NoLocksHere(int error);

// Whether `fd` is the file `path` names now (another may have replaced or removed it meanwhile).
bool StillNamed(int fd, const char* path);

} // namespace gw::os
