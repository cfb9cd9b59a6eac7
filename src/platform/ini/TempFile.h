// The temporary file a writer replaces a file with (writeFileAtomically), and the sweep of those that
// killed writers left beside their files.
// - It lies beside the file it replaces, named "." + the file's name + "." + host + "." + pid + "." +
//   six random characters, is created with the mode 0666 less the umask, and its writer holds an
//   exclusive lock on it (os::LockWholeFile) from the moment it is named until after the rename: the
//   lock, not the pid in its name, tells that its writer lives, in whatever pid namespace or on
//   whatever host that shares the lock it runs.
// - The sweep removes such a file only while it holds a lock on it itself: no writer holds one then,
//   and none can take one until it is gone. A writer whose new file a sweep had first takes another.
// - The sweep of a file runs once in each process, at the first lock or write of the file there,
//   before the file's lock is taken: no draw lists the folder. Where the file system takes no locks
//   it removes nothing, as a live writer cannot be told from a killed one there.
#pragma once

#include <filesystem>
#include <string>

namespace gw::ini {

struct TempFile {
    int fd = -1;   // open for reading and writing; closing it lets go of its lock
    std::string path;
};

// A new temporary file for `file` (named as it really is, a link followed), locked unless the file
// system takes no locks. False (errno says why) when none could be created.
bool CreateTempFile(const std::filesystem::path& file, TempFile& temp);

// Removes the temporary files of `file` that no writer holds, the first time it runs for that file in
// this process.
void SweepStaleTemps(const std::filesystem::path& file);

} // namespace gw::ini
