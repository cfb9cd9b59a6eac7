#include "TempFile.h"

#include "platform/os/FileLock.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <random>
#include <set>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace gw::ini {

namespace {

constexpr size_t kRandomLength = 6;
constexpr int kCreateTries = 100;

// This host's name, as the temporary files of its writers carry it.
const std::string& HostName()
{
    static const std::string name = [] {
        char buf[256] = {};
        std::string n = ::gethostname(buf, sizeof buf - 1) == 0 && buf[0] ? buf : "localhost";
        std::replace(n.begin(), n.end(), '/', '_');
        return n;
    }();
    return name;
}

std::string RandomCharacters()
{
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::string text(kRandomLength, ' ');
    for (char& c : text) c = kAlphabet[random() % kAlphabet.size()];
    return text;
}

// Whether `entry` names a temporary file of the file `name`: "." + name + "." + host + "." + pid + "."
// + six characters, written by this version or an earlier one (on any host).
bool IsTempOf(std::string_view entry, const std::string& name)
{
    if (entry.size() <= name.size() + 2 || entry[0] != '.' || entry.substr(1, name.size()) != name ||
        entry[name.size() + 1] != '.')
        return false;
    std::string_view rest = entry.substr(name.size() + 2);   // host + "." + pid + "." + XXXXXX
    if (rest.size() < kRandomLength + 4 || rest[rest.size() - kRandomLength - 1] != '.') return false;
    rest.remove_suffix(kRandomLength + 1);
    const size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == rest.size()) return false;
    const std::string_view pid = rest.substr(dot + 1);
    return std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

bool CreateTempFile(const fs::path& file, TempFile& temp)
{
    fs::path dir = file.parent_path();
    if (dir.empty()) dir = ".";
    const std::string stem = "." + file.filename().string() + "." + HostName() + "." + std::to_string(::getpid()) + ".";
    for (int tries = 0; tries < kCreateTries; ++tries) {
        std::string path = (dir / (stem + RandomCharacters())).string();
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return false;
        switch (gw::os::LockWholeFile(fd, [] { return false; })) {
        case gw::os::FileLockResult::Locked:
            if (!gw::os::StillNamed(fd, path.c_str())) break;   // swept before it was locked
            [[fallthrough]];
        case gw::os::FileLockResult::Failed:   // no locks here: nothing sweeps it either
            temp = {fd, std::move(path)};
            return true;
        case gw::os::FileLockResult::GaveUp: break;   // a sweep holds it and removes it
        }
        ::close(fd);
    }
    errno = EEXIST;
    return false;
}

void SweepStaleTemps(const fs::path& file)
{
    static std::mutex mutex;
    static std::set<std::string> swept;
    static pid_t sweeper = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A forked process sweeps afresh.
        if (sweeper != ::getpid()) {
            swept.clear();
            sweeper = ::getpid();
        }
        if (!swept.insert(file.string()).second) return;
    }
    fs::path dir = file.parent_path();
    if (dir.empty()) dir = ".";
    const std::string name = file.filename().string();
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!IsTempOf(it->path().filename().string(), name)) continue;
        const std::string path = it->path().string();
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        // Held by nobody, and still under that name while this lock keeps writers off it.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && gw::os::ShareWholeFile(fd) == gw::os::FileLockResult::Locked &&
            gw::os::StillNamed(fd, path.c_str()))
            ::unlink(path.c_str());
        ::close(fd);
    }
}

} // namespace gw::ini
