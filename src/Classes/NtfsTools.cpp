/*
 * Drives the ntfs-3g command-line tools against one device as child processes and parses their
 * text output into volume facts, folder entries, file bytes and free sector runs. Every tool call
 * goes through Run, which captures stdout and stderr in temporary files that TempFile deletes at
 * scope exit. Run turns a start failure, a timeout or a failed exit into a message stored by Fail.
 * ListTree and ReadFile build on List, and FreeRuns builds on ReadFacts and ClusterBitmap.
 */
#include "NtfsTools.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "HostFolder.h"
#include "UpCaseTable.h"
#include "platform/os/ChildProcess.h"

namespace {

// ListTree stops with an error instead of descending once this many listings are open on its
// stack.
constexpr int kMaxListDepth = 64;

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}


// The value after "key: " on its line of ntfsinfo's report.
bool Field(const std::string& text, const std::string& key, std::string& value)
{
    const std::string marker = key + ": ";
    size_t at = 0;
    while ((at = text.find(marker, at)) != std::string::npos) {
        // The key must start the text or follow a tab, newline or blank; a match after any other
        // character belongs to a longer key and is skipped.
        if (at == 0 || text[at - 1] == '\t' || text[at - 1] == '\n' || text[at - 1] == ' ') {
            const size_t from = at + marker.size();
            // On the last line find returns npos, and npos - from acts as a length past the end,
            // so the value runs to the end of the text.
            value = text.substr(from, text.find('\n', from) - from);
            return true;
        }
        at += marker.size();
    }
    return false;
}

// Reads the leading decimal digits and stops at the first other character, so "4096 bytes" gives
// 4096; false when there is no digit or a further digit could carry the value past UINT64_MAX.
bool Number(const std::string& text, uint64_t& value)
{
    size_t i = 0;
    value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        if (value > (UINT64_MAX - 9) / 10) return false;
        value = value * 10 + static_cast<uint64_t>(text[i++] - '0');
    }
    return i > 0;
}

}  // namespace

// mkstemp creates a file with a unique name under TMPDIR or /tmp; the file is sized, its
// descriptor closed, and only the path kept for a child process to write to. On any failure the
// path stays empty, which Run checks.
NtfsTools::TempFile::TempFile(uint64_t bytes)
{
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/gw_ntfs_XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) return;
    const bool sized = ftruncate(fd, static_cast<off_t>(bytes)) == 0;
    close(fd);
    if (sized) m_path = pattern;
    else std::remove(pattern.c_str());
}

NtfsTools::TempFile::~TempFile()
{
    if (!m_path.empty()) std::remove(m_path.c_str());
}

NtfsTools::NtfsTools(std::string device, std::chrono::milliseconds timeout) : m_device(std::move(device)), m_timeout(timeout)
{
}

bool NtfsTools::Fail(const std::string& text)
{
    m_error = text;
    return false;
}

bool NtfsTools::Run(const std::vector<std::string>& argv, std::string& output, std::chrono::milliseconds timeout)
{
    TempFile out, err;
    if (out.Path().empty() || err.Path().empty()) return Fail("cannot create a temporary file for " + argv[0]);
    gw::os::ChildProcess::Options options;
    options.outputPath = out.Path();
    options.errorPath = err.Path();
    options.env = {"LC_ALL=C.UTF-8"};  // names in UTF-8 whatever the station's locale
    const auto result = gw::os::ChildProcess::run(argv, timeout, options);
    using State = gw::os::ChildProcess::State;
    // A start failure or timeout is reported before the exit state is read; on other failures the
    // captured stderr, trimmed and cut to 400 characters, is added to the message.
    if (result.state == State::StartFailed) {
        return Fail("the NTFS tool " + argv[0] + " cannot be started (is the ntfs-3g package installed?): " + result.error);
    }
    if (result.state == State::TimedOut) return Fail(argv[0] + " did not finish in time");
    if (!result.succeeded()) {
        std::string said = ReadText(err.Path());
        while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
        if (said.size() > 400) said.resize(400);
        const std::string how = result.state == State::Exited ? "exit code " + std::to_string(result.exitCode)
                                                               : "signal " + std::to_string(result.signal);
        return Fail(argv[0] + " failed (" + how + ")" + (said.empty() ? "" : ": " + said));
    }
    output = ReadText(out.Path());
    return true;
}

// Searches PATH as a shell does: an empty element means the current folder, and the <= condition
// also tries the empty element after a trailing colon, so an unset PATH tries only "./mkntfs".
std::string NtfsTools::FindFormatter()
{
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    size_t from = 0;
    while (from <= folders.size()) {
        size_t end = folders.find(':', from);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = folders.substr(from, end - from);
        const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/mkntfs";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        from = end + 1;
    }
    return {};
}

bool NtfsTools::Format(const std::string& label, bool quick, std::chrono::milliseconds timeout)
{
    std::vector<std::string> argv{"mkntfs", "-F", "-q", "-c", "4096", "-L", label};
    if (quick) argv.push_back("-f");
    argv.push_back(m_device);
    std::string output;
    return Run(argv, output, timeout);
}

bool NtfsTools::ReadFacts(Facts& facts)
{
    std::string text;
    if (!Run({"ntfsinfo", "-m", m_device}, text, m_timeout)) return false;
    std::string value;
    uint64_t clusterBytes = 0;
    // All four fields must be present and numeric. A cluster size of 0 or above 2 MiB, or more
    // free than total clusters, rejects the report; the bound also keeps the 32-bit narrowing
    // below exact.
    if (!Field(text, "Volume Name", facts.label) || !Field(text, "Cluster Size", value) || !Number(value, clusterBytes) ||
        !Field(text, "Volume Size in Clusters", value) || !Number(value, facts.totalClusters) ||
        !Field(text, "Free Clusters", value) || !Number(value, facts.freeClusters) || clusterBytes == 0 ||
        clusterBytes > (1u << 21) || facts.freeClusters > facts.totalClusters) {
        return Fail("ntfsinfo gave no usable volume facts for " + m_device);
    }
    facts.clusterBytes = static_cast<uint32_t>(clusterBytes);
    return true;
}

bool NtfsTools::List(const std::string& folder, std::vector<Entry>& entries)
{
    entries.clear();
    std::string text;
    if (!Run({"ntfsls", "-a", "-F", "-l", "-p", "/" + folder, m_device}, text, m_timeout)) return false;
    // Each line: the size right-aligned in 8 columns, a blank, the 17-character date ("Mmm dd hh:mm yyyy"),
    // a blank and the name; -F marks a folder with a trailing '/'.
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        size_t i = line.find_first_not_of(' ');
        uint64_t size = 0;
        if (i == std::string::npos || !Number(line.substr(i), size)) return Fail("ntfsls printed an unexpected line: " + line);
        i = line.find(' ', i);
        // The name starts after the size, one blank, 17 date characters and one more blank; the
        // length check leaves at least one name character, so name.back() is valid.
        if (i == std::string::npos || line.size() < i + 1 + 17 + 2) return Fail("ntfsls printed an unexpected line: " + line);
        std::string name = line.substr(i + 1 + 17 + 1);
        Entry entry;
        entry.directory = name.back() == '/';
        if (entry.directory) name.pop_back();
        if (name.empty() || name == "." || name == "..") continue;
        entry.size = entry.directory ? 0 : size;
        entry.path = folder.empty() ? name : folder + "/" + name;
        entries.push_back(std::move(entry));
    }
    return true;
}

// Uses an explicit stack of listings, each with a read position, instead of recursion; for
// example, a root holding "A/" and "b" gives A, then A's subtree, then b.
bool NtfsTools::ListTree(std::vector<Entry>& entries)
{
    entries.clear();
    std::vector<Entry> found;
    // Depth first, in listing order: a folder's entries follow it.
    std::vector<std::vector<Entry>> stack;
    std::vector<size_t> next;
    if (!List("", found)) return false;
    stack.push_back(std::move(found));
    next.push_back(0);
    while (!stack.empty()) {
        if (next.back() == stack.back().size()) {
            stack.pop_back();
            next.pop_back();
            continue;
        }
        const Entry entry = stack.back()[next.back()++];
        entries.push_back(entry);
        if (!entry.directory) continue;
        if (stack.size() >= static_cast<size_t>(kMaxListDepth)) return Fail("folders nested too deep: " + entry.path);
        // found was moved into the stack; List clears it before filling, so it can be reused.
        if (!List(entry.path, found)) return false;
        stack.push_back(std::move(found));
        next.push_back(0);
    }
    return true;
}

bool NtfsTools::ReadFile(const std::string& path, std::string& bytes)
{
    // Names are matched without regard to case, as the volume's own file system does.
    std::string exact;
    // Each component is found by listing the exact path built so far, since ntfscat needs the
    // stored spelling; "docs/readme.txt" takes two listings, and the last matching entry wins.
    const std::vector<std::string> parts = VolumeReader::SplitPath(path);
    if (parts.empty()) return Fail("no file named");
    for (size_t p = 0; p < parts.size(); ++p) {
        std::vector<Entry> entries;
        if (!List(exact, entries)) return false;
        const std::u16string want = UpCaseTable::ToUpper(gw::classes::Utf8ToUtf16(parts[p]));
        const Entry* match = nullptr;
        for (const auto& e : entries) {
            const std::string name = e.path.substr(e.path.rfind('/') == std::string::npos ? 0 : e.path.rfind('/') + 1);
            if (UpCaseTable::ToUpper(gw::classes::Utf8ToUtf16(name)) == want) match = &e;
        }
        // Every component but the last must be a folder, and the last must not be one.
        if (!match || (p + 1 < parts.size()) != match->directory) return Fail("no such file: " + path);
        exact = match->path;
    }
    return Run({"ntfscat", m_device, "/" + exact}, bytes, m_timeout);
}

bool NtfsTools::ClusterBitmap(std::vector<uint8_t>& bitmap)
{
    std::string bytes;
    if (!Run({"ntfscat", "-i", "6", m_device}, bytes, m_timeout)) return false;  // inode 6 is $Bitmap
    bitmap.assign(bytes.begin(), bytes.end());
    return true;
}

bool NtfsTools::FreeRuns(uint64_t volumeStart, std::vector<VolumeReader::SectorRun>& runs)
{
    runs.clear();
    Facts facts;
    std::vector<uint8_t> bitmap;
    if (!ReadFacts(facts) || !ClusterBitmap(bitmap)) return false;
    if (bitmap.size() * 8 < facts.totalClusters) return Fail("the cluster bitmap is shorter than the volume");
    const uint64_t perCluster = facts.clusterBytes / SectorDevice::kSectorBytes;
    for (uint64_t c = 0; c < facts.totalClusters; ++c) {
        // Cluster c is bit c % 8 of byte c / 8, least significant first; a set bit marks a used
        // cluster.
        if (bitmap[c / 8] & (1u << (c % 8))) continue;
        const uint64_t sector = volumeStart + c * perCluster;
        // Adjacent free clusters extend the last run: with perCluster 8, free clusters 10 and 11
        // give one run of 16 sectors at volumeStart + 80.
        if (!runs.empty() && runs.back().first + runs.back().count == sector) runs.back().count += perCluster;
        else runs.push_back({sector, perCluster});
    }
    return true;
}
