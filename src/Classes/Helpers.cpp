/*
 * Answers small host questions without running other programs: the system name from uname and
 * os-release, the value of a hexadecimal text, and folder totals from a walk over open directory
 * descriptors. GetFolderSize opens the top folder and hands its descriptor to countFolder, which
 * recurses by descriptor and takes ownership of each descriptor it is given.
 */
#include "Helpers.h"

#include <cerrno>
#include <dirent.h>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

// PRETTY_NAME of os-release, quotes removed; empty when there is none.
std::string distributionName() {
    // The first file that holds a PRETTY_NAME line wins; a file that cannot be opened yields no
    // lines, so the next path is tried.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
            std::string value = line.substr(12);
            // Only a matching pair of double or single quotes is removed, so PRETTY_NAME="X Y"
            // gives X Y while a lone quote stays.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            return value;
        }
    }
    return {};
}

} // namespace

std::string GetOSName() {
    utsname u {};
    std::string kernel;
    if (::uname(&u) == 0) kernel = std::string(u.sysname) + " " + u.release + " " + u.machine;
    const std::string distribution = distributionName();
    if (distribution.empty()) return kernel;
    return kernel.empty() ? distribution : distribution + " [" + kernel + "]";
}

int32_t HexStrToInt(const std::string& text) {
    uint32_t result = 0;
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        uint32_t digit = 0;
        if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
        // For example, "1A" shifts '1' by 4 and 'A' by 0, giving 16 + 10 = 26.
        result += digit << ((4 * (n - 1 - i)) % 32);
    }
    return static_cast<int32_t>(result);
}

namespace {

// Walks the open folder dirFd (and closes it). Children are opened relative to their parent, so no
// path is ever built and the depth of the tree is not limited by a path length.
void countFolder(int dirFd, uint32_t& folders, uint32_t& files, uint64_t& bytes) {
    DIR* dir = ::fdopendir(dirFd);
    // fdopendir takes over the descriptor only on success, so on failure it is closed here.
    if (!dir) {
        ::close(dirFd);
        return;
    }
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW examines a link itself, so a link lands in the file branch with no
        // bytes added; an entry that cannot be examined, for example one removed meanwhile, is not
        // counted at all.
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            ++folders;
            // O_NOFOLLOW makes the open fail if the entry has become a link since fstatat; the
            // folder stays counted but is not entered.
            const int child = ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) countFolder(child, folders, files, bytes);
        } else {
            ++files;
            if (S_ISREG(st.st_mode)) bytes += static_cast<uint64_t>(st.st_size);
        }
    }
    ::closedir(dir);
}

} // namespace

void GetFolderSize(const std::filesystem::path& folder, uint32_t& folders, uint32_t& files, uint64_t& bytes) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) countFolder(fd, folders, files, bytes);
}
