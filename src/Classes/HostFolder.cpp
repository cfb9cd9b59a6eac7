/*
 * Supplies host-side services for building a Windows-style volume from a Linux folder. It converts
 * names between UTF-8 and UTF-16, lists a folder into HostItems sorted by upper-cased UTF-16 name,
 * derives unique 8.3 name fields, and turns POSIX times into DOS date and time with an exFAT UTC
 * offset. ListFolder fills wide from the stored name, then upper from wide through UpCaseTable. A
 * ShortNameGenerator keeps the taken fields and the next tails of one folder, so every item of
 * that folder goes through the same instance.
 */
#include "HostFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "UpCaseTable.h"

namespace gw::classes {

// Decodes one sequence per step; a lead byte without enough continuation bytes, or a stray
// continuation byte, becomes U+FFFD and consumes one byte, so decoding resumes at the next byte.
std::u16string Utf8ToUtf16(const std::string& s)
{
    std::u16string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const uint8_t c = static_cast<uint8_t>(s[i]);
        uint32_t cp = 0xFFFD;
        size_t n = 1;
        auto cont = [&](size_t k) { return i + k < s.size() && (static_cast<uint8_t>(s[i + k]) & 0xC0) == 0x80; };
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0 && cont(1)) {
            cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3F);
            n = 2;
        } else if ((c & 0xF0) == 0xE0 && cont(1) && cont(2)) {
            cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3F);
            n = 3;
        } else if ((c & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
            cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3F);
            n = 4;
        }
        // A code point above U+FFFF becomes a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
        // giving 0xD83D and then 0xDE00.
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 | (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp > 0xFFFF ? 0xFFFD : cp));
        }
        i += n;
    }
    return out;
}

std::string Utf16ToUtf8(const std::u16string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t cp = s[i];
        // Only a high surrogate followed by a low one is joined; any other surrogate unit is
        // written as its own three-byte sequence.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

bool ListFolder(const std::string& folder, std::vector<HostItem>& items, std::string& error)
{
    items.clear();
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        error = "cannot list folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    bool ok = true;
    // readdir returns null both at the end and on error, so errno is cleared before each call and
    // checked after the loop to tell the two apart.
    errno = 0;
    while (dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        HostItem item;
        item.name = e->d_name;
        item.wide = Utf8ToUtf16(item.name);
        item.path = folder + (folder.empty() || folder.back() == '/' ? "" : "/") + item.name;
        // One call gives the type, size, times and birth time (where the file system keeps one).
        struct statx sx {};
        // With flags 0 symbolic links are followed, so a link to a file or folder is listed with
        // its target's type, size and times.
        if (statx(dirfd(dir), e->d_name, 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
            error = "cannot read " + item.path + ": " + std::strerror(errno);
            ok = false;
            break;
        }
        if (!S_ISDIR(sx.stx_mode) && !S_ISREG(sx.stx_mode)) {
            error = "not a file or folder: " + item.path;
            ok = false;
            break;
        }
        auto time = [](const statx_timestamp& t) { return timespec{static_cast<time_t>(t.tv_sec), static_cast<long>(t.tv_nsec)}; };
        item.isDirectory = S_ISDIR(sx.stx_mode);
        item.size = item.isDirectory ? 0 : sx.stx_size;
        // Read-only is set when the owner's write bit is missing; folders carry only the directory
        // bit.
        item.attributes = item.isDirectory ? 0x10 : static_cast<uint8_t>(0x20 | ((sx.stx_mode & S_IWUSR) ? 0 : 0x01));
        item.modified = time(sx.stx_mtime);
        item.accessed = time(sx.stx_atime);
        item.created = (sx.stx_mask & STATX_BTIME) ? time(sx.stx_btime) : item.modified;
        item.device = (static_cast<uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
        item.inode = sx.stx_ino;
        items.push_back(std::move(item));
        errno = 0;
    }
    if (ok && errno != 0) {
        error = "cannot list folder " + folder + ": " + std::strerror(errno);
        ok = false;
    }
    closedir(dir);
    if (!ok) return false;
    for (auto& item : items) item.upper = UpCaseTable::ToUpper(item.wide);
    // Sorting pointer and index pairs instead of whole HostItems avoids moving items during the
    // sort. The index breaks ties, so equal keys keep listing order, and each item is then moved
    // once into its sorted place.
    std::vector<std::pair<const std::u16string*, size_t>> keys;
    for (size_t i = 0; i < items.size(); ++i) keys.emplace_back(&items[i].upper, i);
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        return *a.first != *b.first ? *a.first < *b.first : a.second < b.second;
    });
    std::vector<HostItem> sorted;
    sorted.reserve(items.size());
    for (const auto& k : keys) sorted.push_back(std::move(items[k.second]));
    items = std::move(sorted);
    return true;
}

static bool ShortNameChar(char16_t c)
{
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= '0' && c <= '9') return true;
    return c < 0x80 && c > 0x20 && std::strchr("!#$%&'()-@^_`{}~", static_cast<char>(c)) != nullptr;
}

std::string ShortNameGenerator::Generate(const std::u16string& longName)
{
    const std::u16string upper = UpCaseTable::ToUpper(longName);
    // Split at the last dot that is not leading.
    size_t dot = upper.find_last_of(u'.');
    const size_t firstUseful = upper.find_first_not_of(u'.');
    // A dot before the first non-dot character means the name has only leading dots, so it gets no
    // extension: ".PROFILE" stays whole as the base.
    if (dot != std::u16string::npos && (firstUseful == std::u16string::npos || dot < firstUseful)) dot = std::u16string::npos;
    const std::u16string base = upper.substr(0, dot);
    const std::u16string ext = dot == std::u16string::npos ? u"" : upper.substr(dot + 1);
    bool lossy = false;
    // Spaces and dots are dropped and any other unusable character becomes '_', each marking the
    // name lossy; for example, "MY FILE+1" gives "MYFILE_1".
    auto clean = [&lossy](const std::u16string& s, bool skipLeadingDots) {
        std::string out;
        bool leading = true;
        for (char16_t c : s) {
            if (c == u' ' || (c == u'.' && (skipLeadingDots || leading))) {
                lossy = true;
                continue;
            }
            leading = false;
            if (c == u'.') {
                lossy = true;
                continue;
            }
            if (ShortNameChar(c)) {
                out.push_back(static_cast<char>(c));
            } else {
                out.push_back('_');
                lossy = true;
            }
        }
        return out;
    };
    // For example, "My Document.docx" gives base "MYDOCUMENT" with the space dropped, and its
    // extension "DOCX" is longer than three, so the name is lossy.
    std::string b = clean(base, true);
    std::string e = clean(ext, false);
    if (b.size() > 8 || e.size() > 3) lossy = true;
    if (b.empty()) {
        b = "_";
        lossy = true;
    }
    auto field = [](const std::string& n, const std::string& x) {
        std::string f = n.substr(0, 8);
        f.resize(8, ' ');
        std::string y = x.substr(0, 3);
        y.resize(3, ' ');
        return f + y;
    };
    if (!lossy) {
        const std::string f = field(b, e);
        // A lossless name keeps its own field only if no earlier item took it; otherwise it falls
        // through and gets a tail like a lossy name.
        if (m_used.insert(f).second) return f;
    }
    // The stem key is the field of the first six base characters and the extension, for example
    // "MYDOCU  DOC"; the reference stays valid because std::map entries do not move.
    uint32_t& next = m_nextTail[field(b.substr(0, 6), e)];
    for (uint32_t n = std::max(next, 1u); n < 1000000; ++n) {
        const std::string tail = "~" + std::to_string(n);
        // The tail takes the end of the eight name characters: "~1" leaves six ("MYDOCU~1DOC"),
        // while "~10" leaves five.
        const std::string f = field(b.substr(0, 8 - tail.size()) + tail, e);
        if (m_used.insert(f).second) {
            next = n + 1;
            return f;
        }
    }
    return field("_", e);  // a folder of a million clashing names; never met in practice
}

DosTime ToDosTime(const timespec& t)
{
    DosTime d;
    tm local {};
    time_t seconds = t.tv_sec;
    if (!localtime_r(&seconds, &local)) return d;
    // tm_gmtoff is the offset east of UTC in seconds, and masking to seven bits stores a negative
    // step count in two's complement: +120 minutes gives 8 (0x88), and -300 gives -20 (0xEC).
    const int minutes = static_cast<int>(local.tm_gmtoff / 60);
    d.utcOffset = static_cast<uint8_t>(0x80 | ((minutes / 15) & 0x7F));
    // A year before 1980 clamps to year field 0, month 1, day 1, time 0.
    if (local.tm_year < 80) {
        d.date = (1 << 5) | 1;
        return d;
    }
    if (local.tm_year > 207) {
        d.date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
        d.time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
        d.centiseconds = 199;
        return d;
    }
    d.date = static_cast<uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    const int sec = std::min(local.tm_sec, 59);  // a leap second counts as the 59th
    // DOS time counts seconds in two-second steps, so the odd second moves into centiseconds:
    // 14:31:07.25 gives time (14 << 11) | (31 << 5) | 3 and centiseconds 100 + 25 = 125.
    d.time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (sec / 2));
    d.centiseconds = static_cast<uint8_t>((sec % 2) * 100 + t.tv_nsec / 10000000);
    return d;
}

}  // namespace gw::classes
