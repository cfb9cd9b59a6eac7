#pragma once
// Helpers of the formatter and copier tests: temporary folders, and the outside checkers run as
// child programs with their output captured.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "FileSystem.h"

namespace voltest {

// The system environment with the clock fixed at a number of seconds since 1970.
FormatEnvironment FixedClock(int64_t seconds);

struct ToolResult {
    int exitCode = -1;
    std::string output;
};

// Runs argv[0] (searched in PATH, /sbin and /usr/sbin) with extra environment entries; stdout and stderr are captured.
ToolResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

// n bytes of a pattern that differs with the seed.
std::string Pattern(size_t n, int seed);
// The fixture tree: 8.3 and long names (13 and 16 characters), an empty file, files of 65,536 and
// 65,537 bytes, nested and empty folders, non-ASCII names, and folders of many entries.
void MakeFixture(const std::string& root, int manyFiles);

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// mtools command on a FAT volume at a byte offset of an image.
ToolResult Mtools(const std::string& tool, const std::string& image, uint64_t offsetBytes,
                  const std::vector<std::string>& args);

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
uint64_t AllocatedBytes(const std::string& path);
// Copies bytes [offset, offset + length) of a sparse image into a new sparse file (data extents only),
// for checkers that take no offset.
// Every file and folder under root by relative path, with the file bytes ("<dir>" for folders).
std::map<std::string, std::string> Tree(const std::string& root);

bool CopyWindow(const std::string& from, const std::string& to, uint64_t offset, uint64_t length);

}  // namespace voltest
