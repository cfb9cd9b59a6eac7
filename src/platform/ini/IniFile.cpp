// Stands in for the Windows private-profile functions and the VCL TIniFile / TMemIniFile classes.
#include "IniFile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include "TempFile.h"
#include "platform/os/DebugLog.h"
#include "platform/os/FileLock.h"
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace gw::ini {
namespace {

// These marks are compared against the start of the bytes by parse and written back by serialize.
// Both UTF-16 marks are two bytes long, a fact parse relies on.
constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kBomUtf16Le = "\xFF\xFE";
constexpr std::string_view kBomUtf16Be = "\xFE\xFF";

// Lowers ASCII letters only. Bytes of multi-byte UTF-8 characters pass unchanged, so names compare
// case-blind only in their ASCII letters.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Section and key names match ignoring ASCII case: "Port" equals "PORT", but accented letters must
// match exactly.
bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// A stray CR (a last line cut before its LF) counts as a blank.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// A line's role in the file.
enum class Kind { Other, Section, Comment, Entry };

// Both views point into the line that was classified and are valid only while that text lives and
// is unchanged.
struct Parsed {
    Kind kind = Kind::Other;
    std::string_view name;  // section name or key
    std::string_view value; // raw value text after '=' (entries)
};

// Rules, in order: a blank line is Other; '[' starts a Section named up to the first ']' (or to
// the line's end when there is none); ';' is a Comment; otherwise the line needs '=' with a
// non-empty key. So "  [Port 1] x" is section "Port 1", and "=5" is Other.
Parsed classify(std::string_view line) {
    std::string_view t = trim(line);
    if (t.empty()) return {};
    if (t.front() == '[') {
        t.remove_prefix(1);
        if (auto close = t.find(']'); close != std::string_view::npos) t = t.substr(0, close);
        return {Kind::Section, trim(t), {}};
    }
    if (t.front() == ';') return {Kind::Comment, {}, {}};
    const auto eq = t.find('=');
    if (eq == std::string_view::npos) return {};
    const std::string_view key = trim(t.substr(0, eq));
    if (key.empty()) return {};
    // The value is cut from the untrimmed line after its first '='. Trimming removes only blanks,
    // so this is the same '=' as in t. Blanks around the value stay in the raw text until
    // cookValue.
    return {Kind::Entry, key, line.substr(line.find('=') + 1)};
}

// Trims, then removes one pair of matching outer quotes: ` "a b" ` reads as `a b`, while `"a b'`
// keeps its quotes.
std::string cookValue(std::string_view raw) {
    std::string_view v = trim(raw);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return std::string(v);
}

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// A ']' in the name would end the header early, and a line break would split it, so neither would
// read back as the same section.
bool validSection(std::string_view s) {
    s = trim(s);
    return !s.empty() && !hasLineBreak(s) && s.find(']') == std::string_view::npos;
}

// A key with '=' would be cut at it, and a leading '[' or ';' would read back as a section or
// comment, so these keys are refused.
bool validKey(std::string_view k) {
    k = trim(k);
    return !k.empty() && !hasLineBreak(k) && k.find('=') == std::string_view::npos && k.front() != '['
        && k.front() != ';';
}

// Strict UTF-8 check. Lead bytes C0, C1 and above F4 are refused, as are truncated sequences,
// continuation bytes outside 10xxxxxx, overlong three- and four-byte forms, surrogates and code
// points above 10FFFF. ASCII always passes.
bool validUtf8(std::string_view s) {
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) { ++i; continue; }
        size_t len;
        uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
        else return false;
        // A sequence cut short by the end of the text makes the whole text invalid.
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Two-byte overlong forms are already excluded by the lead-byte range from C2. Here, for
        // example, E0 80 80 decodes to 0, below 0x800, and is refused.
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += len;
    }
    return true;
}

// The iconv names of the encodings. Utf8 falls through to "UTF-8".
const char* iconvName(Encoding e) {
    switch (e) {
    case Encoding::Cp1252: return "CP1252";
    case Encoding::Big5: return "BIG5";
    case Encoding::Gbk: return "GBK";
    case Encoding::Latin1: return "ISO-8859-1";
    case Encoding::Utf16Le: return "UTF-16LE";
    case Encoding::Utf16Be: return "UTF-16BE";
    case Encoding::Utf8: break;
    }
    return "UTF-8";
}

// Only the three legacy code pages map here. Any other value falls to Cp1252.
Encoding encodingOf(CodePage cp) {
    switch (cp) {
    case CodePage::Big5: return Encoding::Big5;
    case CodePage::Gbk: return Encoding::Gbk;
    case CodePage::Cp1252: break;
    }
    return Encoding::Cp1252;
}

// Opening a converter loads its code page's module: each thread keeps the ones it opened.
class Converters {
public:
    // Each converter this thread opened is closed when the thread ends. Failed opens hold kNone
    // and are skipped.
    ~Converters() {
        for (auto& [names, cd] : open_)
            if (cd != kNone) iconv_close(cd);
    }
    // The converter from `from` to `to` in its initial state; kNone when there is none.
    iconv_t get(const char* from, const char* to) {
        // A pair that failed to open stays cached as kNone, so iconv_open is not retried on every
        // call.
        auto [it, fresh] = open_.try_emplace({from, to}, kNone);
        if (fresh) it->second = iconv_open(to, from);
        // The call with null buffers resets the converter's shift state, so a conversion that
        // stopped midway cannot affect the next one.
        if (it->second != kNone) iconv(it->second, nullptr, nullptr, nullptr, nullptr);
        return it->second;
    }
    // The value iconv_open returns on failure.
    static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);

private:
    std::map<std::pair<std::string, std::string>, iconv_t> open_;
};

// Converts the whole text; nullopt when a byte sequence is invalid or unrepresentable.
std::optional<std::string> convert(std::string_view in, const char* from, const char* to) {
    // An iconv_t carries conversion state, so each thread keeps its own converters instead of
    // sharing them.
    thread_local Converters converters;
    iconv_t cd = converters.get(from, to);
    if (cd == Converters::kNone) return std::nullopt;
    std::string out;
    // First guess at the output size: 10 input bytes get 56 output bytes. E2BIG doubles the size
    // until everything fits.
    out.resize(in.size() * 4 + 16);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    size_t done = 0;
    bool ok = true;
    while (srcLeft > 0) {
        char* dst = out.data() + done;
        size_t dstLeft = out.size() - done;
        // iconv advances src, srcLeft and dst as it goes. done is recomputed from what is left of
        // the output, so a resize keeps the bytes already written.
        const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        done = out.size() - dstLeft;
        // Any result other than -1 means all input was consumed.
        if (r != static_cast<size_t>(-1)) break;
        // The output buffer was too small. src already points past what was converted, so the loop
        // resumes there in a buffer twice the size.
        if (errno == E2BIG) { out.resize(out.size() * 2); continue; }
        // Any other error, an invalid or incomplete sequence, fails the whole conversion rather
        // than returning part of it.
        ok = false;
        break;
    }
    if (ok) { // flush any shift state
        char* dst = out.data() + done;
        size_t dstLeft = out.size() - done;
        if (iconv(cd, nullptr, nullptr, &dst, &dstLeft) == static_cast<size_t>(-1)) ok = false;
        done = out.size() - dstLeft;
    }
    if (!ok) return std::nullopt;
    // The buffer was sized generously, so it is cut back to the bytes actually produced.
    out.resize(done);
    return out;
}

// The longest wait for a file's write lock, in milliseconds. It is atomic because
// setFolderLockLimit may change it from any thread.
std::atomic<int64_t> g_folderLockLimitMs{10000};

// A std::function cannot be swapped atomically, so readers copy it under this mutex and call the
// copy outside it.
std::mutex g_pauseMutex;
LockWaitPause g_lockWaitPause;

// Null means no file needs its lock on a file system without locks.
std::atomic<LockNeed> g_lockNeed{nullptr};

// The rule of the file written: whether its write needs the lock even where the file system takes none.
bool NeedsItsLock(const std::filesystem::path& file)
{
    const LockNeed need = g_lockNeed.load();
    return need && need(file);
}

// The first write that goes ahead without a lock says so in the debug log, once.
void NoteNoLocks(const std::filesystem::path& file, int error) {
    // Once per process, whichever file comes first, so the log is not flooded by every later
    // write.
    static std::once_flag once;
    std::call_once(once, [&] {
        gw::os::writeDebugInfo(file.string() + ": its file system takes no locks (" + std::strerror(error) +
                               "). The station writes its files there without them; the serial counter's "
                               "files need their lock and are not written there.");
    });
}

// The write lock of one INI file (FileWriteLock), waited for at most the lock limit with the
// process-wide pause between tries, held for the lifetime of the object.
class WriteLock {
public:
    // Waits for the lock at most `limit` (the folder lock limit unless the caller gives its own);
    // goAhead() tells whether the write may go on.
    explicit WriteLock(const std::filesystem::path& file,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(g_folderLockLimitMs.load())) {
        // Copied once, so a concurrent setLockWaitPause cannot change the pause in the middle of
        // this wait.
        LockWaitPause pause;
        {
            std::lock_guard<std::mutex> lock(g_pauseMutex);
            pause = g_lockWaitPause;
        }
        // The deadline is fixed before the first try. The closure below checks it between tries,
        // and returning false makes the lock GaveUp, which error() reports as ETIMEDOUT.
        const auto end = std::chrono::steady_clock::now() + limit;
        bool paused = false;
        // create is true, so a missing file is locked through its lock file and can then be
        // created.
        m_lock.emplace(file, true, [&] {
            if (std::chrono::steady_clock::now() >= end) return false;
            // With no pause installed, retries come every millisecond until the deadline.
            if (!pause) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return true;
            }
            // Recorded so that the pause, once called with the file, is called again with an empty
            // path when the wait is over.
            paused = true;
            return pause(file);
        });
        if (paused) pause({});
        // A file system without locks: a write that does not need one goes ahead as the file's only
        // writer would. The file decides, whichever thread writes it.
        m_unlocked = m_lock->state() == FileWriteLock::State::Failed && !m_lock->notWritable() &&
                     gw::os::NoLocksHere(m_lock->error()) && !NeedsItsLock(file);
        if (m_unlocked) NoteNoLocks(file, m_lock->error());
    }
    // The lock was had in time, or the file system takes no locks and the write needs none.
    bool goAhead() const { return m_unlocked || m_lock->held(); }
    // Why the write cannot go ahead, as an errno: ETIMEDOUT when another writer held the lock past the
    // limit; the cause when the file or its lock file could not be opened for writing or not locked;
    // 0 for something that is no regular file (its read refuses it).
    int error() const {
        // GaveUp means the deadline passed. Failed carries its errno. The other states give 0,
        // which reportNotLocked treats as not a regular file.
        switch (m_lock->state()) {
        case FileWriteLock::State::GaveUp: return ETIMEDOUT;
        case FileWriteLock::State::Failed: return m_lock->error();
        default: return 0;
        }
    }

private:
    // An optional, because FileWriteLock can be neither copied nor moved and is built in the body,
    // after the pause has been copied.
    std::optional<FileWriteLock> m_lock;
    bool m_unlocked = false;
};

enum class ReadResult { Ok, Missing, Failed };

ReadResult readFile(const std::filesystem::path& path, std::string& out) {
    out.clear();
    // Without waiting for a FIFO's writer; only a regular file is read (a FIFO or /dev/zero never ends).
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // Only ENOENT means absent. Any other open error, permission for instance, is a failed read,
    // which load marks unreadable.
    if (fd < 0) return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ReadResult::Failed;
    }
    // Reads in 64 KiB pieces until end of file, retrying reads interrupted by a signal.
    char buf[65536];
    for (;;) {
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) { ::close(fd); return ReadResult::Failed; }
        if (r == 0) break;
        out.append(buf, static_cast<size_t>(r));
    }
    ::close(fd);
    return ReadResult::Ok;
}

} // namespace

// Accepts an optional sign, then decimal, "0x" hex or "$" hex of at most eight digits. Examples:
// "$FF" is 255, "0xFFFFFFFF" is -1, "-0x10" is -16, "2147483648" is nullopt and "1,000" is
// nullopt.
std::optional<int> parseInteger(std::string_view text) {
    std::string_view s = trim(text);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    } else if (!s.empty() && s[0] == '$') {
        base = 16;
        s.remove_prefix(1);
    }
    // A sign or prefix with no digits after it, such as "-" or "0x", is refused, as are nine or
    // more hex digits.
    if (s.empty() || (base == 16 && s.size() > 8)) return std::nullopt;
    int64_t result = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        result = result * base + d;
        // The decimal bound is INT_MAX + 1 so "-2147483648" can still be read. A positive value
        // that size is refused further down.
        if (base == 10 && result > int64_t(INT_MAX) + 1) return std::nullopt;
    }
    // Eight hexadecimal digits spell any 32-bit pattern (0xFFFFFFFF reads -1).
    if (base == 16) result = static_cast<int32_t>(static_cast<uint32_t>(result));
    if (negative) result = -result;
    if (result < INT_MIN || result > INT_MAX) return std::nullopt;
    return static_cast<int>(result);
}

// Checks the syntax itself before from_chars. That way "inf", "nan" and hex floats are refused,
// and a leading '+' can be allowed. ".5", "5." and " +2.5 " read; "1e" and "1.2.3" do not.
std::optional<double> parseFloat(std::string_view text) {
    const std::string_view s = trim(text);
    // Sign, digits with at most one '.', at least one digit, then an optional exponent.
    size_t i = 0, digits = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    bool point = false;
    for (; i < s.size(); ++i) {
        if (s[i] >= '0' && s[i] <= '9') ++digits;
        else if (s[i] == '.' && !point) point = true;
        else break;
    }
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        const size_t expDigits = j;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
        // An 'e' must be followed by at least one digit, after an optional sign.
        if (j == expDigits) return std::nullopt;
        i = j;
    }
    if (i != s.size()) return std::nullopt;
    double value = 0;
    // from_chars takes no leading '+', so it is stripped; the check above has already ensured a
    // digit or '.' follows.
    std::string_view number = s.substr(s[0] == '+' ? 1 : 0);
    const auto r = std::from_chars(number.data(), number.data() + number.size(), value);
    // Out-of-range text such as "1e400" fails here, either by the from_chars error or by the
    // finiteness test, instead of reading as infinity.
    if (r.ec != std::errc() || r.ptr != number.data() + number.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

namespace {
// Takes the significant digits and decimal exponent from %e, drops trailing zeros, then lays them
// out. 1234.5 gives digits "12345", exponent 3, "1234.5"; 0.0001 gives "0.0001"; 100 gives "100";
// 1e-7 gives "1E-7"; 1.5e20 gives "1.5E20".
std::string formatFloatDigits(double value, int significant) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*e", significant - 1, value); // d.ddd…e±x
    std::string_view e = buf;
    const bool negative = e.front() == '-';
    if (negative) e.remove_prefix(1);
    const size_t ePos = e.find('e');
    // The leading digit plus the digits between the '.' and the 'e'. This expects a '.' at e[1],
    // which %e prints for the 15 and 17 significant digits used here.
    std::string digits = std::string(1, e[0]) + std::string(e.substr(2, ePos - 2));
    const int exponent = std::atoi(std::string(e.substr(ePos + 1)).c_str());
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::string out = negative ? "-" : "";
    if (exponent >= 15 || exponent < -5) { // scientific: 1.5E20, 1E-7
        out += digits[0];
        if (digits.size() > 1) out += "." + digits.substr(1);
        out += "E" + std::string(exponent < 0 ? "-" : "") + std::to_string(std::abs(exponent));
    } else if (exponent < 0) {
        // A negative exponent above -6 puts zeros after the point: digits "25" with exponent -3
        // give "0.0025".
        out += "0." + std::string(size_t(-exponent - 1), '0') + digits;
    } else if (digits.size() <= size_t(exponent) + 1) {
        // An integer value is padded with zeros up to its exponent: digits "15" with exponent 3
        // give "1500".
        out += digits + std::string(size_t(exponent) + 1 - digits.size(), '0');
    } else {
        out += digits.substr(0, size_t(exponent) + 1) + "." + digits.substr(size_t(exponent) + 1);
    }
    return out;
}
} // namespace

std::string formatFloat(double value) {
    // Non-finite values get fixed words. Both zeros print "0", because the general path cannot lay
    // out an exponent of zero digits.
    if (!std::isfinite(value)) return value != value ? "NAN" : (value > 0 ? "INF" : "-INF");
    if (value == 0) return "0";
    std::string text = formatFloatDigits(value, 15);
    // Next to the largest double, 15 digits round beyond the range: keep 17 so the text reads back.
    if (!parseFloat(text)) text = formatFloatDigits(value, 17);
    return text;
}

// 1 is Big5, 2 is GBK, and any other number, negative included, is cp1252.
CodePage codePageForLanguage(int language) {
    switch (language) {
    case 1: return CodePage::Big5;
    case 2: return CodePage::Gbk;
    default: return CodePage::Cp1252;
    }
}

// Compares the lowered hint up to its first dot: "CHT.ini" gives "cht", Big5; "zh-CN.lang" gives
// "zh-cn", GBK; anything unlisted is cp1252.
CodePage codePageFromHint(std::string_view hint) {
    std::string h;
    for (char c : hint) h += lower(c);
    if (auto dot = h.find('.'); dot != std::string::npos) h.resize(dot);
    for (const char* n : {"big5", "cht", "zh_tw", "zh-tw", "zh_hk", "zh-hk", "cp950"})
        if (h == n) return CodePage::Big5;
    for (const char* n : {"gbk", "gb2312", "gb18030", "cp936", "chs", "zh_cn", "zh-cn"})
        if (h == n) return CodePage::Gbk;
    return CodePage::Cp1252;
}

const char* codePageName(CodePage cp) {
    switch (cp) {
    case CodePage::Big5: return "Big5";
    case CodePage::Gbk: return "GBK";
    case CodePage::Cp1252: break;
    }
    return "cp1252";
}

// Text that is not valid UTF-8 is refused before conversion. nullopt also comes back when a
// character has no form in the code page.
std::optional<std::string> encodeText(std::string_view utf8, CodePage cp) {
    if (!validUtf8(utf8)) return std::nullopt;
    return convert(utf8, "UTF-8", iconvName(encodingOf(cp)));
}

// ---- IniDocument --------------------------------------------------------------------------------

IniDocument IniDocument::parse(std::string_view bytes, CodePage legacy) {
    IniDocument doc;
    doc.m_legacy = legacy;
    std::string text;
    // The decoding order is: a UTF-16 mark, a UTF-8 mark with valid text after it, plain valid
    // UTF-8, the legacy code page, and finally Latin-1. m_encoding records which one was used, so
    // serialize writes the same form back.
    const bool utf16le = bytes.substr(0, kBomUtf16Le.size()) == kBomUtf16Le;
    if (utf16le || bytes.substr(0, kBomUtf16Be.size()) == kBomUtf16Be) {
        // The mark is not part of the text; it is written back in front of it.
        doc.m_encoding = utf16le ? Encoding::Utf16Le : Encoding::Utf16Be;
        doc.m_bom = true;
        auto decoded = convert(bytes.substr(kBomUtf16Le.size()), iconvName(doc.m_encoding), "UTF-8");
        if (!decoded) {
            // The document stays empty and marked undecodable. load then reports it unreadable and
            // UpdateFileWithin refuses to write it, so the file is not overwritten by an empty
            // text.
            doc.m_undecodable = true;
            return doc;
        }
        text = std::move(*decoded);
    } else if (bytes.substr(0, kBom.size()) == kBom && validUtf8(bytes.substr(kBom.size()))) {
        doc.m_bom = true;
        text.assign(bytes.substr(kBom.size()));
    } else if (validUtf8(bytes)) {
        text.assign(bytes);
    } else if (auto decoded = convert(bytes, iconvName(encodingOf(legacy)), "UTF-8")) {
        doc.m_encoding = encodingOf(legacy);
        text = std::move(*decoded);
    } else {
        doc.m_encoding = Encoding::Latin1; // every byte is a character: nothing is lost
        text = convert(bytes, "ISO-8859-1", "UTF-8").value_or(std::string());
    }
    // Each line keeps its own ending, so serialize rebuilds the text exactly. "a\r\nb\nc" gives
    // ("a", CRLF), ("b", LF), ("c", none). A text that ends in "\n" gets no empty last line.
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) {
            doc.m_lines.push_back({text.substr(pos), ""});
            break;
        }
        // nl > pos keeps an empty line from reading a character before its own start.
        const bool crlf = nl > pos && text[nl - 1] == '\r';
        doc.m_lines.push_back({text.substr(pos, nl - pos - (crlf ? 1 : 0)), crlf ? "\r\n" : "\n"});
        pos = nl + 1;
    }
    return doc;
}

bool IniDocument::load(const std::filesystem::path& path, CodePage legacy) {
    std::string bytes;
    const ReadResult r = readFile(path, bytes);
    *this = parse(r == ReadResult::Ok ? bytes : std::string(), legacy);
    m_path = path;
    m_unreadable = r == ReadResult::Failed || m_undecodable;
    return !m_unreadable;
}

// Joins each line with its own ending, then encodes in the form the file was read in.
std::string IniDocument::serialize() const {
    std::string text;
    for (const auto& l : m_lines) {
        text += l.text;
        text += l.eol;
    }
    if (m_encoding == Encoding::Utf16Le || m_encoding == Encoding::Utf16Be) {
        if (auto encoded = convert(text, "UTF-8", iconvName(m_encoding)))
            return std::string(m_encoding == Encoding::Utf16Le ? kBomUtf16Le : kBomUtf16Be) + *encoded;
        // Bytes a caller wrote that are not UTF-8 text: the file becomes UTF-8 (with its mark) rather
        // than lose them.
    } else if (m_encoding != Encoding::Utf8) {
        if (auto encoded = convert(text, "UTF-8", iconvName(m_encoding))) return *encoded;
        // A character the legacy code page lacks: the file becomes UTF-8 rather than lose it.
    }
    return m_bom ? std::string(kBom) + text : text;
}

bool IniDocument::save(const std::filesystem::path& path, const Merge& merge) {
    // Saving under another path clears the unreadable mark, so a document from an unreadable file
    // can be written elsewhere. The same path keeps the refusal.
    if (path != m_path) m_unreadable = false;
    m_path = path;
    return UpdateFile(merge);
}

namespace {

std::mutex g_reporterMutex;
WriteFailureReporter g_reporter;

// Tells the reporter that a write of the file failed with the error; false, errno kept.
bool reportWriteFailure(const std::filesystem::path& path, int error) {
    // The reporter is copied under the mutex and called outside it, so a reporter that installs
    // another reporter does not deadlock.
    WriteFailureReporter reporter;
    {
        std::lock_guard<std::mutex> lock(g_reporterMutex);
        reporter = g_reporter;
    }
    if (reporter) reporter(path, error);
    // Set after the reporter runs, so the caller sees the write's error even if the reporter
    // changed errno.
    errno = error;
    return false;
}

// Writes an INI file atomically and tells the reporter when that failed.
bool writeIniFile(const std::filesystem::path& path, std::string_view bytes) {
    if (writeFileAtomically(path, bytes)) return true;
    return reportWriteFailure(path, errno);
}

// The write lock was not had: the write fails, and is reported unless the file is no regular file.
bool reportNotLocked(const std::filesystem::path& path, const WriteLock& lock) {
    // Something that is not a regular file fails quietly; its read refuses it anyway.
    if (lock.error() == 0) return false;
    return reportWriteFailure(path, lock.error());
}

} // namespace

// Returns the previous limit. Locks started after this call use the new one.
std::chrono::milliseconds setFolderLockLimit(std::chrono::milliseconds limit) {
    return std::chrono::milliseconds(g_folderLockLimitMs.exchange(limit.count()));
}

LockWaitPause setLockWaitPause(LockWaitPause pause) {
    std::lock_guard<std::mutex> lock(g_pauseMutex);
    // Returns the previous pause. Waits already under way keep the copy they took.
    std::swap(pause, g_lockWaitPause);
    return pause;
}

void setWriteFailureReporter(WriteFailureReporter reporter) {
    std::lock_guard<std::mutex> lock(g_reporterMutex);
    g_reporter = std::move(reporter);
}

bool IniDocument::UpdateFile(const Merge& merge) {
    return UpdateFileWithin(std::chrono::milliseconds(g_folderLockLimitMs.load()), merge);
}

bool IniDocument::UpdateFileWithin(std::chrono::milliseconds lockLimit, const Merge& merge) {
    // No path, an unreadable file or undecodable bytes: nothing is written, so what is in memory
    // never replaces a file that could not be read.
    if (m_path.empty() || m_unreadable || m_undecodable) return false;
    // The lock is held from before the reread until after the rename, so no other writer can
    // change the file between merge and write.
    WriteLock lock(m_path, lockLimit);
    if (!lock.goAhead()) return reportNotLocked(m_path, lock);
    // merge sees this document and a fresh copy of the file. The load result is not checked, so a
    // missing file merges as an empty document.
    if (merge) {
        IniDocument onDisk;
        onDisk.load(m_path, m_legacy);
        merge(*this, onDisk);
    }
    // Serialized after merge, so whatever merge changed in *this is what gets written. The
    // modified flag stays set when the write fails.
    if (!writeIniFile(m_path, serialize())) return false;
    m_modified = false;
    return true;
}

// Finds the first header matching the trimmed name, ignoring case. Its range runs to the next
// header of any name: with "[A]", "x=1", "[B]", looking up "a" gives {0, 2}. A later header with
// the same name is not seen.
std::optional<IniDocument::Range> IniDocument::findSection(std::string_view section) const {
    section = trim(section);
    for (size_t i = 0; i < m_lines.size(); ++i) {
        const Parsed p = classify(m_lines[i].text);
        if (p.kind != Kind::Section || !equalNoCase(p.name, section)) continue;
        size_t end = i + 1;
        while (end < m_lines.size() && classify(m_lines[end].text).kind != Kind::Section) ++end;
        return Range{i, end};
    }
    return std::nullopt;
}

// Returns the first matching entry in the range, so a repeated key reads as its first value.
std::optional<size_t> IniDocument::findKey(const Range& r, std::string_view key) const {
    key = trim(key);
    for (size_t i = r.header + 1; i < r.end; ++i) {
        const Parsed p = classify(m_lines[i].text);
        if (p.kind == Kind::Entry && equalNoCase(p.name, key)) return i;
    }
    return std::nullopt;
}

std::optional<std::string> IniDocument::value(std::string_view section, std::string_view key) const {
    const auto r = findSection(section);
    if (!r) return std::nullopt;
    const auto k = findKey(*r, key);
    if (!k) return std::nullopt;
    return cookValue(classify(m_lines[*k].text).value);
}

std::string IniDocument::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
    auto v = value(section, key);
    return v ? std::move(*v) : std::string(def);
}

int IniDocument::ReadInteger(std::string_view section, std::string_view key, int def) const {
    const auto v = value(section, key);
    if (!v) return def;
    // A value that is present but not an integer, such as "abc" or "1.5", reads as def.
    return parseInteger(*v).value_or(def);
}

double IniDocument::ReadFloat(std::string_view section, std::string_view key, double def) const {
    const auto v = value(section, key);
    if (!v) return def;
    return parseFloat(*v).value_or(def);
}

bool IniDocument::ReadBool(std::string_view section, std::string_view key, bool def) const {
    // Any non-zero integer is true. Text such as "yes" is no integer and reads as def.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool IniDocument::SectionExists(std::string_view section) const { return findSection(section).has_value(); }

bool IniDocument::ValueExists(std::string_view section, std::string_view key) const {
    return value(section, key).has_value();
}

// Only the first section of that name is read. For each key, ignoring case, its first occurrence
// wins, matching what value() returns.
std::vector<std::pair<std::string, std::string>> IniDocument::ReadSectionValues(std::string_view section) const {
    std::vector<std::pair<std::string, std::string>> out;
    const auto r = findSection(section);
    if (!r) return out;
    for (size_t i = r->header + 1; i < r->end; ++i) {
        const Parsed p = classify(m_lines[i].text);
        if (p.kind != Kind::Entry) continue;
        const bool seen = std::any_of(out.begin(), out.end(), [&](const auto& kv) { return equalNoCase(kv.first, p.name); });
        if (!seen) out.emplace_back(std::string(p.name), cookValue(p.value));
    }
    return out;
}

std::vector<std::string> IniDocument::ReadSection(std::string_view section) const {
    std::vector<std::string> keys;
    for (auto& kv : ReadSectionValues(section)) keys.push_back(std::move(kv.first));
    return keys;
}

// Each name appears once, ignoring case, spelt as at its first header.
std::vector<std::string> IniDocument::ReadSections() const {
    std::vector<std::string> out;
    for (const auto& l : m_lines) {
        const Parsed p = classify(l.text);
        if (p.kind != Kind::Section) continue;
        if (std::none_of(out.begin(), out.end(), [&](const std::string& s) { return equalNoCase(s, p.name); }))
            out.emplace_back(p.name);
    }
    return out;
}

// Clips to 80 bytes plus "...". A two-byte character at bytes 79 and 80 finds line[80] a
// continuation byte, so the cut moves back to 79 rather than splitting the character.
std::string ClippedLine(std::string_view line) {
    constexpr size_t kShown = 80;
    if (line.size() <= kShown) return std::string(line);
    size_t end = kShown;
    // Back to the start of the character the cut falls in (UTF-8 continuation bytes are 10xxxxxx).
    while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
    return std::string(line.substr(0, end)) + "...";
}

// Line numbers are 1-based. A repeated header starts a new outline section with a fresh key set.
// Comments and blank lines are left out.
IniOutline IniDocument::outline() const {
    IniOutline out;
    std::unordered_set<std::string> keys;   // lower-case keys of the current section
    for (size_t i = 0; i < m_lines.size(); ++i) {
        const Parsed p = classify(m_lines[i].text);
        if (p.kind == Kind::Section) {
            out.sections.push_back({.name = std::string(p.name), .line = i + 1});
            keys.clear();
        } else if (p.kind == Kind::Entry && !out.sections.empty()) {
            std::string key;
            for (char c : p.name) key += lower(c);
            // A key seen before in this section, ignoring case, is listed as repeated instead of
            // as a value, like the lookup that reads only its first occurrence.
            if (keys.insert(std::move(key)).second) {
                out.sections.back().values.emplace_back(std::string(p.name), cookValue(p.value));
                out.sections.back().valueLines.push_back({i + 1, m_lines[i].text});
            } else
                out.sections.back().repeatedKeys.push_back({i + 1, m_lines[i].text});
        } else if (p.kind == Kind::Entry || (p.kind == Kind::Other && !trim(m_lines[i].text).empty())) {
            // Entries before any header, and non-blank lines that are neither header, entry nor
            // comment, are stray.
            out.strayLines.push_back({i + 1, m_lines[i].text});
        }
    }
    return out;
}

// New lines copy the first ending the file uses. An empty document, or one whose only line is
// unended, gets CRLF.
std::string IniDocument::newLineEnd() const {
    for (const auto& l : m_lines)
        if (!l.eol.empty()) return l.eol;
    return "\r\n";
}

void IniDocument::ensureLastLineEnded() {
    // Without this, a line appended after an unended last line would join it: "x=1" followed by
    // "[S]" would become "x=1[S]".
    if (!m_lines.empty() && m_lines.back().eol.empty()) m_lines.back().eol = newLineEnd();
}

bool IniDocument::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    // Names and values that would not read back the same way are refused, and the document is left
    // unchanged.
    if (!validSection(section) || !validKey(key) || hasLineBreak(value)) return false;
    section = trim(section);
    key = trim(key);
    const std::string eol = newLineEnd();
    const auto r = findSection(section);
    if (!r) {
        ensureLastLineEnded();
        // A new section is set off by a blank line unless the document is empty or already ends in
        // a blank line.
        if (!m_lines.empty() && !trim(m_lines.back().text).empty()) m_lines.push_back({"", eol});
        m_lines.push_back({"[" + std::string(section) + "]", eol});
        m_lines.push_back({std::string(key) + "=" + std::string(value), eol});
        m_modified = true;
        return true;
    }
    if (const auto k = findKey(*r, key)) {
        // The line becomes key=value where it stands, the key spelt as in the file.
        std::string& text = m_lines[*k].text;
        // The whole line is rewritten, so spacing and quotes around the old value are dropped.
        // Writing the same value again leaves the line as it is and the document unmodified.
        const std::string updated = std::string(classify(text).name) + "=" + std::string(value);
        if (updated != text) {
            text = updated;
            m_modified = true;
        }
        return true;
    }
    // A new key goes after the section's last entry, so comments and blank lines before the next
    // header stay below it. In a section with no entries, it goes right after the header.
    size_t after = r->header;
    for (size_t i = r->header + 1; i < r->end; ++i)
        if (classify(m_lines[i].text).kind == Kind::Entry) after = i;
    if (after + 1 == m_lines.size()) ensureLastLineEnded();
    m_lines.insert(m_lines.begin() + static_cast<ptrdiff_t>(after + 1), Line{std::string(key) + "=" + std::string(value), eol});
    m_modified = true;
    return true;
}

bool IniDocument::WriteInteger(std::string_view section, std::string_view key, int value) {
    return WriteString(section, key, std::to_string(value));
}

bool IniDocument::WriteBool(std::string_view section, std::string_view key, bool value) {
    return WriteString(section, key, value ? "1" : "0");
}

bool IniDocument::WriteFloat(std::string_view section, std::string_view key, double value) {
    return WriteString(section, key, formatFloat(value));
}

bool IniDocument::EraseSection(std::string_view section) {
    bool found = false;
    // Repeats until no header of that name is left, so every duplicate section goes, with each
    // one's comments up to the next header.
    while (const auto r = findSection(section)) {
        m_lines.erase(m_lines.begin() + static_cast<ptrdiff_t>(r->header), m_lines.begin() + static_cast<ptrdiff_t>(r->end));
        found = true;
    }
    if (found) m_modified = true;
    return found;
}

bool IniDocument::DeleteKey(std::string_view section, std::string_view key) {
    bool found = false;
    // Repeats while the first section of that name still holds the key, so every copy there goes.
    // A copy in a later section of the same name stays.
    for (;;) {
        const auto r = findSection(section);
        if (!r) break;
        const auto k = findKey(*r, key);
        if (!k) break;
        m_lines.erase(m_lines.begin() + static_cast<ptrdiff_t>(*k));
        found = true;
    }
    if (found) m_modified = true;
    return found;
}

// ---- IniFile ------------------------------------------------------------------------------------

IniFile::IniFile(std::filesystem::path path, CodePage legacy) : m_path(std::move(path)), m_legacy(legacy) {}

IniFile::Stamp IniFile::stampOf(const std::filesystem::path& path) {
    struct stat st {};
    // A path that cannot be stat'ed gives the empty stamp, so a file that disappears also counts
    // as changed.
    if (::stat(path.c_str(), &st) != 0) return {};
    return {true, st.st_dev, st.st_ino, st.st_size, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

const IniDocument& IniFile::current() {
    const Stamp now = stampOf(m_path);
    // The first read always loads. After that, any change of device, inode, size or modification
    // time reloads. A replace by rename gives a new inode, so it is seen even when the size and
    // time match.
    if (!m_stamp || !(*m_stamp == now)) {
        m_doc.load(m_path, m_legacy);
        m_stamp = now;
    }
    return m_doc;
}

template <class Edit> bool IniFile::update(Edit&& edit) {
    // Lock, fresh reread, edit, write only if changed, then restamp. All of it is under the lock,
    // so edits by other writers made since the last read are kept.
    WriteLock lock(m_path);
    if (!lock.goAhead()) return reportNotLocked(m_path, lock);
    if (!m_doc.load(m_path, m_legacy)) { // an unreadable file is never replaced by a near-empty one
        // Cleared, so the next read reloads instead of trusting a document that failed to load.
        m_stamp.reset();
        return false;
    }
    if (!edit(m_doc)) {
        // The edit was refused and nothing was written. The fresh reread matches the file, so its
        // stamp is kept.
        m_stamp = stampOf(m_path);
        return false;
    }
    bool ok = true;
    if (m_doc.modified()) {
        ok = writeIniFile(m_path, m_doc.serialize());
        if (ok) m_doc.m_modified = false;
    }
    // After a failed write the stamp is cleared, so the next read reloads from disk and drops the
    // edit that was not saved.
    m_stamp = ok ? std::optional<Stamp>(stampOf(m_path)) : std::nullopt;
    return ok;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) {
    return current().ReadString(section, key, def);
}
int IniFile::ReadInteger(std::string_view section, std::string_view key, int def) {
    return current().ReadInteger(section, key, def);
}
bool IniFile::ReadBool(std::string_view section, std::string_view key, bool def) {
    return current().ReadBool(section, key, def);
}
double IniFile::ReadFloat(std::string_view section, std::string_view key, double def) {
    return current().ReadFloat(section, key, def);
}
bool IniFile::SectionExists(std::string_view section) { return current().SectionExists(section); }
bool IniFile::ValueExists(std::string_view section, std::string_view key) { return current().ValueExists(section, key); }
std::vector<std::string> IniFile::ReadSection(std::string_view section) { return current().ReadSection(section); }
std::vector<std::pair<std::string, std::string>> IniFile::ReadSectionValues(std::string_view section) {
    return current().ReadSectionValues(section);
}
std::vector<std::string> IniFile::ReadSections() { return current().ReadSections(); }

bool IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    return update([&](IniDocument& d) { return d.WriteString(section, key, value); });
}
bool IniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
    return WriteString(section, key, std::to_string(value));
}
bool IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    return WriteString(section, key, value ? "1" : "0");
}
bool IniFile::WriteFloat(std::string_view section, std::string_view key, double value) {
    return WriteString(section, key, formatFloat(value));
}
bool IniFile::EraseSection(std::string_view section) {
    // Returns whether the file could be updated, not whether the section existed.
    return update([&](IniDocument& d) {
        d.EraseSection(section);
        return true;
    });
}
bool IniFile::DeleteKey(std::string_view section, std::string_view key) {
    return update([&](IniDocument& d) {
        d.DeleteKey(section, key);
        return true;
    });
}

// ---- atomic write -------------------------------------------------------------------------------

bool writeFileAtomically(const std::filesystem::path& where, std::string_view bytes) {
    // Links are followed, so the link stays and the file it names is replaced.
    const std::filesystem::path path = realTarget(where);
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    // A file without any write permission is read-only, for root too (as the read-only attribute).
    if (exists && (st.st_mode & 0222) == 0) {
        errno = EACCES;
        return false;
    }
    // Stale temporaries are swept before a new one is made.
    SweepStaleTemps(path);
    TempFile temp;
    if (!CreateTempFile(path, temp)) return false;
    // A new file keeps the mode it was created with (0666 less the umask); a replaced one's stays.
    bool ok = !exists || ::fchmod(temp.fd, st.st_mode & 07777) == 0;
    if (ok && exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()))
        (void)!::fchown(temp.fd, st.st_uid, st.st_gid); // keep the owner where we may (root)
    size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t w = ::write(temp.fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w == 0) errno = ENOSPC; // nothing taken: the disk has no room
        if (w <= 0) ok = false;
        else done += static_cast<size_t>(w);
    }
    // Synced before the rename, so the name never points at content that is not yet on disk.
    if (ok && ::fsync(temp.fd) != 0) ok = false;
    // The writer holding the file's lock holds the new file from the moment it takes the name; the
    // temporary file's own lock stays until the rename is done.
    LockedReplacement locked(path);
    // On success the temporary file's fd now belongs to locked, and kept decides who closes it on
    // every path below.
    const bool kept = ok && locked.Keep(temp.fd);
    if (ok && ::rename(temp.path.c_str(), path.c_str()) != 0) ok = false;
    // On failure the temporary file is removed. errno is saved across unlink and close so the
    // caller sees the cause.
    if (!ok) {
        const int error = errno;
        ::unlink(temp.path.c_str());
        if (!kept) ::close(temp.fd);
        errno = error;
        return false;
    }
    // The lock passes to the new file only after it has taken the name.
    locked.Moved();
    if (!kept) ::close(temp.fd);
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    // The directory is synced so the rename itself survives a crash. A directory that cannot be
    // opened is skipped and the write still counts.
    if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

// Returns the previous rule.
LockNeed setLockNeed(LockNeed need) { return g_lockNeed.exchange(need); }

std::string writeFailureCause(int error) {
    // ETIMEDOUT gets a sentence about the lock. Any other error gets the system's own text.
    return error == ETIMEDOUT ? "its lock was not had within the time allowed (another program holds the file)"
                              : std::strerror(error);
}

} // namespace gw::ini
