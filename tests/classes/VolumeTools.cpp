#include "VolumeTools.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace voltest {

FormatEnvironment FixedClock(int64_t seconds)
{
    FormatEnvironment env = FormatEnvironment::System();
    env.now = [seconds] { return std::chrono::system_clock::time_point(std::chrono::seconds(seconds)); };
    return env;
}

ToolResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
    ToolResult result;
    int fds[2];
    if (pipe(fds) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
    envStrings.emplace_back("PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
    envStrings.emplace_back("MTOOLSRC=/dev/null");
    for (const auto& e : env) envStrings.push_back(e);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        result.output = "cannot start " + argv[0];
        return result;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0) result.output.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "gwvolXXXXXX").string();
    m_path = mkdtemp(tmpl.data()) ? tmpl : std::string();
}

TempDir::~TempDir()
{
    std::error_code ec;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
}

ToolResult Mtools(const std::string& tool, const std::string& image, uint64_t offsetBytes,
                  const std::vector<std::string>& args)
{
    std::vector<std::string> argv{tool, "-i", image + "@@" + std::to_string(offsetBytes)};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv);
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

uint64_t AllocatedBytes(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_blocks) * 512 : 0;
}

std::map<std::string, std::string> Tree(const std::string& root)
{
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        out[std::filesystem::relative(e.path(), root).string()] =
            e.is_directory() ? std::string("<dir>") : ReadFile(e.path().string());
    }
    return out;
}

bool CopyWindow(const std::string& from, const std::string& to, uint64_t offset, uint64_t length)
{
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(to.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = in >= 0 && out >= 0 && ftruncate(out, static_cast<off_t>(length)) == 0;
    off_t at = static_cast<off_t>(offset);
    const off_t end = static_cast<off_t>(offset + length);
    std::vector<char> buf(1 << 20);
    while (ok && at < end) {
        const off_t data = lseek(in, at, SEEK_DATA);
        if (data < 0 || data >= end) break;
        off_t hole = lseek(in, data, SEEK_HOLE);
        if (hole < 0 || hole > end) hole = end;
        for (off_t p = data; ok && p < hole;) {
            const size_t n = static_cast<size_t>(std::min<off_t>(hole - p, static_cast<off_t>(buf.size())));
            ok = pread(in, buf.data(), n, p) == static_cast<ssize_t>(n) &&
                 pwrite(out, buf.data(), n, p - static_cast<off_t>(offset)) == static_cast<ssize_t>(n);
            p += static_cast<off_t>(n);
        }
        at = hole;
    }
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    return ok;
}

}  // namespace voltest
