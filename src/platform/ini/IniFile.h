// Stands in for the Windows private-profile functions and the VCL TIniFile / TMemIniFile classes.
//
// Reading rules (those of the Windows profile reader):
// - Section and key names compare without regard to ASCII case; the first section of a name and the
//   first key of a name inside it are the ones read (a later duplicate is kept in the file, unread).
// - A line "[name]" opens a section (blanks around the name ignored); a line whose first non-blank
//   character is ';' is a comment; a line "key=value" is an entry, split at its first '='.
//   Every other line (blank, text without '=', entries before the first section) is kept untouched.
// - A value is read raw (backslashes and inner quotes kept); blanks (space, tab, a stray CR) around it
//   are stripped, then one pair of matching quotes ("..." or '...') around the whole value.
// - ReadInteger, as the VCL reader over the profile functions: the whole value must be an integer,
//   else the default is read. Decimal with an optional sign ("-5", "+7"; " 7 " is trimmed first), or
//   hexadecimal after "0x", "0X" or "$" with up to eight digits ("0x1F" reads 31, "$FFFFFFFF" reads -1).
//   "12abc", "abc", "", "-", "1.5" and decimal values outside the 32-bit range read the default.
// - ReadBool: ReadInteger(default as 0/1) != 0 (so "true" reads the default); WriteBool writes "1"/"0".
// - ReadFloat: the whole value must be a decimal number ("1.5", "-2", "3e-2"), else the default.
//   WriteFloat writes the shortest of 15 significant digits with a '.' point: "0", "2.5", "0.1",
//   "1E20", "1.5E-7" (fixed notation from 1E-5 up to below 1E15).
//
// Writing rules:
// - A write rewrites the existing entry in place as key=value (no blanks around '=', the key spelt as
//   in the file); a new key goes right after the last entry of its section (after the header when it
//   has none); a new section goes to the end of the file. Every other line, comment and unknown key stays.
// - Each line keeps its own end (CR LF or LF); new lines use the file's first line end (CR LF for a new
//   or one-line file without a line end).
// - Names and values holding CR or LF, names with '=' or starting with '[' or ';', section names with
//   ']', and empty names are refused (the write returns false and changes nothing).
//
// Encoding: the document holds UTF-8 text. A file that is valid UTF-8 (a BOM is kept) is read as is;
// a file that starts with a UTF-16 byte-order mark (FF FE little-endian, FE FF big-endian, as Windows
// tools write INF files) is UTF-16 text; any other file is decoded from the legacy code page the
// caller names (Big5, GBK, cp1252) through iconv, falling back to ISO-8859-1 when the bytes are not
// valid in that code page. Every file is written back in the encoding it was read in, its BOM kept.
// A value that cannot be represented in a legacy code page turns the whole file into UTF-8 on save
// (nothing is lost; the next read finds valid UTF-8). A UTF-16 file that does not decode (an odd
// length, a broken surrogate pair) is undecodable: the document is empty and never replaces the file.
//
// Saving writes a temporary file in the same folder (TempFile.h), flushes it and renames it over the
// target, so a crash leaves the old or the new file, never half of one. Saves and write-through updates
// take the file's write lock (FileWriteLock: a byte-range lock on the file itself, which network file
// systems carry), so two objects (threads, processes or machines) writing the same file never
// interleave and a write-through update never loses another object's update; a write under a lock its
// thread holds already (a serial-number draw's) goes ahead in it. A lock that cannot be had fails the
// write, but where the file system takes no locks at all (os::NoLocksHere) a write of a file that needs
// none (setLockNeed) goes ahead without it, and the debug log says so once.
// A document object itself is not shared between threads.
#pragma once

#include "FileWriteLock.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace gw::ini {

// The legacy code page of a file that is not valid UTF-8.
enum class CodePage { Cp1252, Big5, Gbk };

// The encoding a document was read in and is written back in.
enum class Encoding { Utf8, Cp1252, Big5, Gbk, Latin1, Utf16Le, Utf16Be };

// The code page of a station language: 0 English, 1 Traditional Chinese, 2 Simplified Chinese.
CodePage codePageForLanguage(int language);

// The code page named by a hint: "big5", "cht", "zh_TW", "gbk", "gb2312", "cp936", "chs", "zh_CN"
// (any case; a language file name such as "CHT.ini" works too); anything else gives cp1252.
CodePage codePageFromHint(std::string_view hint);

// The name of a code page as the station shows it: "cp1252", "Big5", "GBK".
const char* codePageName(CodePage cp);

// UTF-8 text in a legacy code page: nullopt when the text is not valid UTF-8 or holds a character
// the code page lacks.
std::optional<std::string> encodeText(std::string_view utf8, CodePage cp);

// Every section of a document at once (IniDocument::outline), for readers that take the whole file.
struct IniLine {
    size_t line = 0;   // 1-based
    std::string text;
};
struct IniSection {
    std::string name;
    size_t line = 0;   // 1-based line of its header
    std::vector<std::pair<std::string, std::string>> values{};   // as ReadSectionValues gives them
    std::vector<IniLine> valueLines{};                           // the line of each of `values`, as it stands
    // The entries the profile reader passes over: their key (compared without case) was given
    // earlier in the section.
    std::vector<IniLine> repeatedKeys{};
};
struct IniOutline {
    std::vector<IniSection> sections;   // every header in file order, a repeated name included
    using Stray = IniLine;
    // Lines that are neither blank, a comment, a header nor an entry, and entries above the first
    // header: lines the profile reader passes over.
    std::vector<Stray> strayLines;
};

// A line of a file as a message quotes it: whole up to 80 characters, else its first 80 (never half
// of one) and "...", so that a line of any length gives a short message.
std::string ClippedLine(std::string_view line);

// One INI document held in memory (the TMemIniFile counterpart): edits stay in memory until
// UpdateFile() or save().
class IniDocument {
public:
    IniDocument() = default;

    // Parses raw file bytes (decoding them as described above).
    static IniDocument parse(std::string_view bytes, CodePage legacy = CodePage::Cp1252);

    // A document bound to a file: the file's content, or an empty document when the file does not
    // exist. Returns false when the file exists but cannot be read or decoded (undecodable()): the
    // document is then empty and UpdateFile() refuses to replace that file.
    bool load(const std::filesystem::path& path, CodePage legacy = CodePage::Cp1252);

    // The file bytes of the document, in the encoding it was read in.
    std::string serialize() const;

    // Writes the document atomically to its bound file / to the given file (binding it).
    // Returns false when the file could not be written (the old file is then untouched).
    // `merge`, when given, first sees the document and what the file holds now, read under the file's
    // write lock (empty when missing or unreadable): a writer of a whole document read earlier keeps
    // there what others wrote since.
    using Merge = std::function<void(IniDocument& doc, const IniDocument& onDisk)>;
    bool UpdateFile(const Merge& merge = {});
    bool save(const std::filesystem::path& path, const Merge& merge = {});
    // UpdateFile for a writer with a deadline of its own: it waits at most `lockLimit` for the write
    // lock (0: one try) instead of the folder lock limit (setFolderLockLimit).
    bool UpdateFileWithin(std::chrono::milliseconds lockLimit, const Merge& merge = {});

    const std::filesystem::path& path() const { return m_path; }
    Encoding encoding() const { return m_encoding; }
    CodePage legacyCodePage() const { return m_legacy; }

    // Reads.
    std::string ReadString(std::string_view section, std::string_view key, std::string_view def = {}) const;
    int ReadInteger(std::string_view section, std::string_view key, int def) const;
    bool ReadBool(std::string_view section, std::string_view key, bool def) const;
    double ReadFloat(std::string_view section, std::string_view key, double def) const;
    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    // True when a header of that name is present, even one without keys.
    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;
    // Key names of a section, in file order (first spelling of each name).
    std::vector<std::string> ReadSection(std::string_view section) const;
    // Keys and values of a section, in file order.
    std::vector<std::pair<std::string, std::string>> ReadSectionValues(std::string_view section) const;
    // Section names, in file order.
    std::vector<std::string> ReadSections() const;
    // The whole document in one pass (time linear in its size, unlike a read per section).
    IniOutline outline() const;

    // Edits (in memory). Return false when refused (see above).
    bool WriteString(std::string_view section, std::string_view key, std::string_view value);
    bool WriteInteger(std::string_view section, std::string_view key, int value);
    bool WriteBool(std::string_view section, std::string_view key, bool value);
    bool WriteFloat(std::string_view section, std::string_view key, double value);
    // Removes every section of that name with all its lines. Returns whether one existed.
    bool EraseSection(std::string_view section);
    // Removes the key's entries from the section. Returns whether one existed.
    bool DeleteKey(std::string_view section, std::string_view key);

    bool modified() const { return m_modified; }
    // The bytes read are UTF-16 text with a broken character: nothing was read, nothing will be written.
    bool undecodable() const { return m_undecodable; }

private:
    struct Line {
        std::string text; // without its line end
        std::string eol;  // "\r\n", "\n" or "" (last line without an end)
    };
    struct Range {
        size_t header; // index of the section header line
        size_t end;    // one past the section's last line
    };
    std::optional<Range> findSection(std::string_view section) const;
    std::optional<size_t> findKey(const Range& r, std::string_view key) const;
    std::string newLineEnd() const;
    void ensureLastLineEnded();

    std::vector<Line> m_lines;
    Encoding m_encoding = Encoding::Utf8;
    CodePage m_legacy = CodePage::Cp1252;
    bool m_bom = false;
    bool m_modified = false;
    bool m_unreadable = false;
    bool m_undecodable = false;
    std::filesystem::path m_path;

    friend class IniFile;
};

// The TIniFile counterpart: every write goes through to the file at once (re-reading the file under
// the folder lock, applying the one change and saving atomically); reads see the file's current
// content (re-read when the file changed since the last read).
class IniFile {
public:
    explicit IniFile(std::filesystem::path path, CodePage legacy = CodePage::Cp1252);

    const std::filesystem::path& FileName() const { return m_path; }

    std::string ReadString(std::string_view section, std::string_view key, std::string_view def = {});
    int ReadInteger(std::string_view section, std::string_view key, int def);
    bool ReadBool(std::string_view section, std::string_view key, bool def);
    double ReadFloat(std::string_view section, std::string_view key, double def);
    bool SectionExists(std::string_view section);
    bool ValueExists(std::string_view section, std::string_view key);
    std::vector<std::string> ReadSection(std::string_view section);
    std::vector<std::pair<std::string, std::string>> ReadSectionValues(std::string_view section);
    std::vector<std::string> ReadSections();

    // Each returns false when refused or when the file could not be written.
    bool WriteString(std::string_view section, std::string_view key, std::string_view value);
    bool WriteInteger(std::string_view section, std::string_view key, int value);
    bool WriteBool(std::string_view section, std::string_view key, bool value);
    bool WriteFloat(std::string_view section, std::string_view key, double value);
    bool EraseSection(std::string_view section);
    bool DeleteKey(std::string_view section, std::string_view key);

    // Nothing to flush: kept for callers written against the VCL class.
    void UpdateFile() {}

private:
    struct Stamp {
        bool exists = false;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        int64_t mtimeNs = 0;
        bool operator==(const Stamp&) const = default;
    };
    static Stamp stampOf(const std::filesystem::path& path);
    const IniDocument& current();
    template <class Edit> bool update(Edit&& edit);

    std::filesystem::path m_path;
    CodePage m_legacy;
    IniDocument m_doc;
    std::optional<Stamp> m_stamp;
};

// The value rules of ReadInteger / ReadFloat and the text of WriteFloat, for other readers of
// INI-style text (nullopt: not a number).
std::optional<int> parseInteger(std::string_view text);
std::optional<double> parseFloat(std::string_view text);
std::string formatFloat(double value);

// Writes bytes to a file atomically (temporary file in the same folder, flush, rename), keeping the
// old file's permission bits and owner; a new file gets 0666 less the umask. A symbolic link is
// followed and stays a link. A file without any write permission bit is read-only: refused. Returns
// false (old file untouched, errno telling why: ENOSPC for a full disk, EACCES for a read-only file)
// on failure.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// Whether a write of `file` needs its lock even where the file system takes none: a file whose writes
// without the lock could set back what another station wrote there (the serial counter's files, which
// the counter module names). Asked at each such write, on the writing thread, with the file written:
// the file decides, never the thread or what else it is doing. One process-wide rule; nullptr (the
// start): no write needs it. Returns the previous one.
using LockNeed = bool (*)(const std::filesystem::path& file);
LockNeed setLockNeed(LockNeed need);

// Told of every INI file that could not be written (IniDocument::UpdateFile / save and the IniFile
// writes; the old file then stays whole), with the errno of the failure. One process-wide reporter
// (the operator console shows the failure); it is called on the writing thread. An empty function
// removes it.
using WriteFailureReporter = std::function<void(const std::filesystem::path& file, int error)>;
void setWriteFailureReporter(WriteFailureReporter reporter);

// A write takes the file's write lock (FileWriteLock; writers of other processes, on this machine or
// over NFS or SMB, take it too). It waits at most this long for it (default 10 s); past it the write
// fails with ETIMEDOUT and the file stays as it was. A file or lock file that cannot be opened for
// writing fails the write with that cause, and so does a file system without locks for a file whose
// writes need their lock (setLockNeed). Returns the previous limit.
std::chrono::milliseconds setFolderLockLimit(std::chrono::milliseconds limit);

// The cause of a failed write (the errno the reporter is told) as the operator reads it: for
// ETIMEDOUT, that the file's lock was not had within the time allowed; else the errno's text.
std::string writeFailureCause(int error);

// Runs between the tries of a write that waits for its lock, on the waiting thread, with the file
// written; false gives the wait up (the write then fails with ETIMEDOUT). Once a wait that paused is
// over it runs once more with an empty path. Without one the writer sleeps a millisecond between tries. One process-wide pause (the operator console runs its window's
// loop there); returns the previous one.
using LockWaitPause = std::function<bool(const std::filesystem::path& file)>;
LockWaitPause setLockWaitPause(LockWaitPause pause);

} // namespace gw::ini
