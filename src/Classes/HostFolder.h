#pragma once
// Stands in for the Windows host services the folder copier uses: wide-character folder listing in
// the order NTFS gives, 8.3 short names, file attributes and local DOS date and time.
#include <cstdint>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace gw::classes {

std::u16string Utf8ToUtf16(const std::string& s);
std::string Utf16ToUtf8(const std::u16string& s);

struct HostItem {
    std::string name;      // as the host file system stores it (UTF-8)
    std::u16string wide;   // the same in UTF-16
    std::u16string upper;  // wide upper-cased: the sort key
    std::string path;      // folder + "/" + name
    bool isDirectory = false;
    uint64_t size = 0;
    uint8_t attributes = 0;  // 0x10 directory, 0x20 archive, 0x01 read-only
    timespec created{}, modified{}, accessed{};
    uint64_t device = 0, inode = 0;
    std::vector<HostItem> children;  // a folder's items, when its caller lists them
};

// Lists a folder without "." and "..", sorted by the upper-cased UTF-16 name. Items that are neither
// regular files nor folders (after following links), and items that cannot be examined, are errors.
bool ListFolder(const std::string& folder, std::vector<HostItem>& items, std::string& error);

// Generates the short names of one folder: an item whose upper-cased name is a valid 8.3 name keeps
// it; others get the first six usable characters, a "~N" tail unique in the folder and up to three
// extension characters. The result is the 11-byte name field (name blank-padded to 8, then extension).
class ShortNameGenerator {
public:
    std::string Generate(const std::u16string& longName);
    // Marks a name field as taken (entries already in a directory).
    void Reserve(const std::string& field) { m_used.insert(field); }

private:
    std::set<std::string> m_used;
    // The "~N" tail to try first for each name stem (six name and three extension characters, which
    // make every tailed field): all smaller tails of the stem are taken, so a folder of many similar
    // names does not try them all again for every name.
    std::map<std::string, uint32_t> m_nextTail;
};

struct DosTime {
    uint16_t date = 0;
    uint16_t time = 0;
    uint8_t centiseconds = 0;  // 0 to 199: the odd second and the hundredths
    uint8_t utcOffset = 0;     // exFAT offset byte: 0x80 | 15-minute steps (7-bit two's complement)
};
// Converts a UTC time to local DOS date and time (clamped to 1980..2107).
DosTime ToDosTime(const timespec& t);

}  // namespace gw::classes
