/*
 * Builds and inspects the inputs and outputs of the volume formatter and copier tests: a fixture
 * tree of files with patterned bytes, runs of outside checker programs, and reads of folder trees
 * and sparse image windows. Run starts a child under a fixed PATH, sends its stdout and stderr to
 * one temporary file and returns that file's text with the exit code; Mtools builds on it by
 * addressing a FAT volume inside an image as "image@@offset". TempDir makes a unique folder on
 * construction and removes it with its contents on destruction; an empty path means creation
 * failed.
 */
#include "VolumeTools.h"

#include "platform/os/ChildProcess.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace voltest {

FormatEnvironment FixedClock(int64_t seconds)
{
    FormatEnvironment env = FormatEnvironment::System();
    // Only the clock is replaced; every other field keeps its System() value. The lambda captures
    // seconds by value, so it stays valid after return, and with seconds 0 it reports the 1970
    // epoch.
    env.now = [seconds] { return std::chrono::system_clock::time_point(std::chrono::seconds(seconds)); };
    return env;
}

ToolResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
    ToolResult result;
    std::string out = (std::filesystem::temp_directory_path() / "gwtoolXXXXXX").string();
    // mkstemp rewrites the XXXXXX in place and creates the file. It is closed at once because the
    // child opens it again by path; if creation fails, the result keeps exitCode -1 and empty
    // output.
    const int fd = mkstemp(out.data());
    if (fd < 0) return result;
    close(fd);
    gw::os::ChildProcess::Options options;
    options.outputPath = out;
    // stdout and stderr share one file, so the captured text holds both streams in the order the
    // child wrote them.
    options.errorPath = out;
    // MTOOLSRC=/dev/null keeps mtools from reading any user or system configuration. The caller's
    // entries are appended after these two.
    options.env = {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "MTOOLSRC=/dev/null"};
    options.env.insert(options.env.end(), env.begin(), env.end());
    const auto r = gw::os::ChildProcess::run(argv, std::chrono::minutes(10), options);
    result.output = r.state == gw::os::ChildProcess::State::StartFailed ? "cannot start " + argv[0] : ReadFile(out);
    // Only a normal exit yields the child's code; a failed start, the ten-minute timeout or any
    // other end state gives -1.
    result.exitCode = r.state == gw::os::ChildProcess::State::Exited ? r.exitCode : -1;
    std::remove(out.c_str());
    return result;
}

std::string Pattern(size_t n, int seed)
{
    std::string s(n, '\0');
    // Byte i is (i*131 + seed*7 + i/512) mod 256. With seed 1, byte 0 is 7 and byte 1 is 138; the
    // i>>9 term shifts the values by one every 512 bytes, so the sequence does not repeat every
    // 256 bytes.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    return s;
}

void MakeFixture(const std::string& root, int manyFiles)
{
    std::filesystem::create_directories(root + "/Folder A/Sub/Deep");
    std::filesystem::create_directories(root + "/Empty");
    std::filesystem::create_directories(root + "/Many");
    WriteFile(root + "/Readme.txt", "read me\r\n");
    WriteFile(root + "/HELLO.TXT", "hello");
    WriteFile(root + "/ThirteenChars", Pattern(700, 1));
    WriteFile(root + "/SixteenCharsName", Pattern(5000, 2));
    WriteFile(root + "/empty.dat", "");
    // A file of exactly 64 KiB and one of a single byte more.
    WriteFile(root + "/exact64k.bin", Pattern(65536, 3));
    WriteFile(root + "/over64k.bin", Pattern(65537, 4));
    WriteFile(root + "/Grüße.txt", "umlaut");
    WriteFile(root + "/Folder A/Sub/Deep/日本語のファイル名.txt", Pattern(1234, 5));
    WriteFile(root + "/Folder A/a.b.c.d", Pattern(100, 6));
    WriteFile(root + "/Folder A/Sub/big.bin", Pattern(300000, 7));
    for (int i = 0; i < manyFiles; ++i) WriteFile(root + "/Many/entry number " + std::to_string(i) + ".txt", std::to_string(i));
    // The root itself outgrows one 4 KiB cluster of entries.
    for (int i = 0; i < 45; ++i) WriteFile(root + "/root file " + std::to_string(i) + ".txt", Pattern(10 + i, i));
}

TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "gwvolXXXXXX").string();
    // If mkdtemp fails, m_path stays empty: the destructor then removes nothing and File() yields
    // "/name".
    m_path = mkdtemp(tmpl.data()) ? tmpl : std::string();
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
}

ToolResult Mtools(const std::string& tool, const std::string& image, uint64_t offsetBytes,
                  const std::vector<std::string>& args)
{
    // The "@@" suffix makes mtools treat the volume as starting at that byte offset of the image
    // file.
    std::vector<std::string> argv{tool, "-i", image + "@@" + std::to_string(offsetBytes)};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv);
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    // A file that cannot be opened is skipped without an error.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // If the file cannot be opened, nothing is copied and the result is an empty string.
    s << in.rdbuf();
    return s.str();
}

uint64_t AllocatedBytes(const std::string& path)
{
    struct stat st {};
    // st_blocks counts 512-byte units, so this is allocated space, which stays below the size for
    // a sparse file; a failed stat gives 0.
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_blocks) * 512 : 0;
}

std::map<std::string, std::string> Tree(const std::string& root)
{
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        // Keys are relative paths such as "Folder A/Sub/big.bin", and the map is sorted, so two
        // trees compare equal only with the same paths and bytes.
        out[std::filesystem::relative(e.path(), root).string()] =
            e.is_directory() ? std::string("<dir>") : ReadFile(e.path().string());
    }
    return out;
}

bool CopyWindow(const std::string& from, const std::string& to, uint64_t offset, uint64_t length)
{
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(to.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // The output gets its full length first, so any range that is never written stays a hole; the
    // result is false if either open or the truncate fails.
    bool ok = in >= 0 && out >= 0 && ftruncate(out, static_cast<off_t>(length)) == 0;
    off_t at = static_cast<off_t>(offset);
    const off_t end = static_cast<off_t>(offset + length);
    std::vector<char> buf(1 << 20);
    while (ok && at < end) {
        // SEEK_DATA moves to the next data at or after at. A negative result (no more data) or
        // data beyond the window ends the copy, because the rest is already a hole.
        const off_t data = lseek(in, at, SEEK_DATA);
        if (data < 0 || data >= end) break;
        off_t hole = lseek(in, data, SEEK_HOLE);
        // The extent is clipped to the window's end.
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
