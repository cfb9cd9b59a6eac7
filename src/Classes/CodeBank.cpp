/*
 * Reads code-bank files in two ways. The codebank functions read only the directory from disk
 * (ReadHeader) and then reread one section (ReadSection), while clMergeCodeBank loads the whole
 * file once and serves every lookup from that image. Both check each entry they use against the
 * file size before touching section bytes. ReadHeader rewrites offsets and lengths in place to
 * host order, so its output is read with ConvertedEntryAt; the loaded image stays big-endian and
 * is read with FileEntryAt. The class lookups need a prior successful LoadCodeFile and report
 * failures through lastError_.
 */
#include "Classes/CodeBank.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace codebank {

// Upper-casing lets a lower-case letter in byte 5 still match the upper-case letter FindTyped is
// given.
char Entry::type() const {
    return static_cast<char>(std::toupper(name[kTypeLetterIndex]));
}

uint32_t ReadBE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void WriteBE32(uint8_t* p, uint32_t value) {
    p[0] = uint8_t(value >> 24);
    p[1] = uint8_t(value >> 16);
    p[2] = uint8_t(value >> 8);
    p[3] = uint8_t(value);
}

// Embedded NULs are dropped too, so the name bytes 'A','B',0,'C' compare equal to "ABC".
std::string RecordName(const uint8_t* name16) {
    std::string name;
    for (uint32_t i = 0; i < kNameSize; ++i)
        if (name16[i] != 0) name += static_cast<char>(name16[i]);
    return name;
}

std::string PrintableName(const uint8_t* name16) {
    uint32_t end = kNameSize;
    while (end > 0 && name16[end - 1] == 0) --end;
    std::string text;
    for (uint32_t i = 0; i < end; ++i) {
        const uint8_t c = name16[i];
        if (c >= 0x20 && c < 0x7F) {
            text += static_cast<char>(c);
        } else {
            char hex[8];
            // "\xNN" plus its terminator needs 5 bytes, within the 8-byte buffer.
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            text += hex;
        }
    }
    return text;
}

namespace {

// With index below kEntryCount, the entry lies inside the header: entry 31 starts at 64 + 31 * 32
// = 1056 and ends at 1088.
const uint8_t* EntryBytes(const uint8_t* header, unsigned index) {
    return header + kDirectoryOffset + index * kEntrySize;
}

// memcpy reads in native order at any alignment; it pairs with StoreHost32 for the entries
// ReadHeader converts.
uint32_t LoadHost32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void StoreHost32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// A folder opens as a stream on Linux and reports an absurd size: it is named for what it is.
bool IsFolder(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

std::string FolderMessage(const std::string& path) {
    return "Code bank \"" + path + "\" is a folder, not a code bank file";
}

// Opens a code-bank file and gives its size; throws when it cannot be opened or is out of range.
std::ifstream OpenBank(const std::string& path, uint64_t& size) {
    if (IsFolder(path)) throw CodeBankFileError(FolderMessage(path));
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CodeBankFileError("Cannot open code bank \"" + path + "\"");
    // Seeks to the end to measure the size, then rewinds so the caller reads from byte 0.
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    in.seekg(0, std::ios::beg);
    if (end < 0 || !in) throw CodeBankFileError("Cannot read code bank \"" + path + "\"");
    size = static_cast<uint64_t>(end);
    // A short file raises CodeBankFileError and an oversized one CodeBankFormatError. Since the
    // latter derives from the former, a single catch of CodeBankFileError handles both.
    if (size < kHeaderSize)
        throw CodeBankFileError("Code bank \"" + path + "\" is shorter than its 1088-byte header");
    if (size > kMaxFileSize)
        throw CodeBankFormatError("Code bank \"" + path + "\" is larger than 2098240 bytes");
    return in;
}

void ReadExactly(std::ifstream& in, uint64_t offset, uint8_t* out, uint32_t length, const std::string& path) {
    in.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
    in.read(reinterpret_cast<char*>(out), length);
    // A short read counts as a failure, so the buffer is either fully filled or the call throws.
    if (!in || static_cast<uint32_t>(in.gcount()) != length)
        throw CodeBankFileError("Cannot read code bank \"" + path + "\"");
}

} // namespace

namespace {
// Offset sits at byte 16 and length at byte 20 of the 32-byte entry. The loader chooses big-endian
// file order or host order.
Entry EntryWith(const uint8_t* header, unsigned index, uint32_t (*load)(const uint8_t*)) {
    const uint8_t* e = EntryBytes(header, index);
    Entry entry;
    std::memcpy(entry.name.data(), e, kNameSize);
    entry.offset = load(e + 16);
    entry.length = load(e + 20);
    return entry;
}
} // namespace

Entry FileEntryAt(const uint8_t* header, unsigned index) { return EntryWith(header, index, ReadBE32); }
Entry ConvertedEntryAt(const uint8_t* header, unsigned index) { return EntryWith(header, index, LoadHost32); }

std::string EntryFitError(const Entry& entry, unsigned index, uint64_t fileSize) {
    // The sum is taken in 64 bits so large offsets cannot wrap. Example: offset 4096 and length
    // 512 end at 1088 + 4096 + 512 = 5696, which a 5000-byte file refuses. A zero-length entry
    // passes whatever its offset.
    const uint64_t end = uint64_t(kHeaderSize) + entry.offset + entry.length;
    if (entry.length == 0 || end <= fileSize) return {};
    return "directory entry " + std::to_string(index) + " (\"" + PrintableName(entry.name.data()) +
           "\") names bytes " + std::to_string(uint64_t(kHeaderSize) + entry.offset) + " to " +
           std::to_string(end) + ", past the end of the " + std::to_string(fileSize) + "-byte file";
}

void ReadHeader(const std::string& path, uint8_t* header) {
    uint64_t size = 0;
    std::ifstream in = OpenBank(path, size);
    ReadExactly(in, 0, header, kHeaderSize, path);
    // The first word is converted in place; readers of this buffer see it in host order.
    StoreHost32(header, ReadBE32(header));
    for (unsigned i = 0; i < kEntryCount; ++i) {
        const Entry entry = FileEntryAt(header, i);
        // Entries after the first empty one are neither checked nor converted and stay big-endian.
        // ReadSection relies on this when it refuses any index past a gap.
        if (entry.length == 0) break;
        const std::string error = EntryFitError(entry, i, size);
        if (!error.empty()) throw CodeBankFormatError("Code bank \"" + path + "\": " + error);
        // The header buffer is writable (the caller passed it non-const), so each checked entry's
        // offset and length are rewritten in place as host-order words.
        uint8_t* e = const_cast<uint8_t*>(EntryBytes(header, i));
        StoreHost32(e + 16, entry.offset);
        StoreHost32(e + 20, entry.length);
    }
}

bool ReadSection(const std::string& path, unsigned index, uint8_t* out, size_t capacity, uint32_t& length) {
    length = 0;
    std::vector<uint8_t> header(kHeaderSize);
    ReadHeader(path, header.data());
    if (index >= kEntryCount)
        throw CodeBankFormatError("Code bank \"" + path + "\" has no directory entry " + std::to_string(index));
    // Every entry up to index must be filled, because only those were checked and converted by
    // ReadHeader.
    for (unsigned i = 0; i <= index; ++i)
        if (ConvertedEntryAt(header.data(), i).length == 0)
            throw CodeBankFormatError("Code bank \"" + path + "\": directory entry " + std::to_string(index) +
                                    " is empty");
    const Entry entry = ConvertedEntryAt(header.data(), index);
    if (entry.length > capacity)
        throw CodeBankFormatError("Code bank \"" + path + "\": section \"" + PrintableName(entry.name.data()) +
                                "\" of " + std::to_string(entry.length) + " bytes does not fit a buffer of " +
                                std::to_string(capacity) + " bytes");
    uint64_t size = 0;
    // The file is opened a second time for the section; the bounds come from the converted header
    // read above.
    std::ifstream in = OpenBank(path, size);
    ReadExactly(in, uint64_t(kHeaderSize) + entry.offset, out, entry.length, path);
    length = entry.length;
    // The data has been read and length set either way. The result only reports whether the
    // section ends with its own 16-byte name, so a section shorter than 16 bytes gives false.
    return entry.length >= kNameSize &&
           std::memcmp(out + entry.length - kNameSize, entry.name.data(), kNameSize) == 0;
}

} // namespace codebank

using namespace codebank;

bool clMergeCodeBank::LoadCodeFile(const std::string& path) {
    // Clearing first means any failed load leaves IsLoaded false.
    image_.clear();
    lastError_.clear();
    // A folder is reported through lastError_ rather than thrown, unlike OpenBank.
    if (IsFolder(path)) {
        lastError_ = FolderMessage(path);
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CodeBankFileError("Cannot open code bank \"" + path + "\"");
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    if (end < 0) throw CodeBankFileError("Cannot read code bank \"" + path + "\"");
    const uint64_t size = static_cast<uint64_t>(end);
    if (size < kHeaderSize) {
        lastError_ = "Code bank \"" + path + "\" is shorter than its 1088-byte header";
        return false;
    }
    if (size > kMaxFileSize) {
        lastError_ = "Code bank \"" + path + "\" is larger than 2098240 bytes";
        return false;
    }
    std::vector<uint8_t> image(size);
    in.seekg(0, std::ios::beg);
    in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(size));
    if (!in) throw CodeBankFileError("Cannot read code bank \"" + path + "\"");
    // The lookups scan all 32 entries, so every filled one must lie inside the file.
    for (unsigned i = 0; i < kEntryCount; ++i) {
        // Unlike ReadHeader, this does not stop at the first empty entry; zero-length entries pass
        // EntryFitError.
        const std::string error = EntryFitError(FileEntryAt(image.data(), i), i, size);
        if (!error.empty()) {
            lastError_ = "Code bank \"" + path + "\": " + error;
            return false;
        }
    }
    // The image is replaced only after every entry has passed.
    image_ = std::move(image);
    return true;
}

bool clMergeCodeBank::FindTyped(char type, Entry& entry, unsigned& index) {
    if (image_.empty()) {
        lastError_ = "No code bank loaded";
        return false;
    }
    // The first entry whose type letter matches wins, even an empty one. Callers reject length 0
    // afterwards. On failure, entry holds the last entry scanned.
    for (unsigned i = 0; i < kEntryCount; ++i) {
        entry = FileEntryAt(image_.data(), i);
        if (entry.type() == type) {
            index = i;
            return true;
        }
    }
    lastError_ = std::string("The code bank has no '") + type + "' section";
    return false;
}

// Calls visit(record) for each whole record of the first section of `type`; stops when it returns true.
template <class Visit>
bool clMergeCodeBank::WalkRecords(char type, uint32_t recordSize, Visit&& visit) {
    Entry entry;
    unsigned index = 0;
    if (!FindTyped(type, entry, index)) return false;
    if (entry.length == 0) {
        lastError_ = std::string("The '") + type + "' section of the code bank is empty";
        return false;
    }
    // Set as soon as the 'A' section is found, before any record is visited.
    if (type == 'A') afmiEntryName_ = entry.name;
    const uint64_t start = uint64_t(kHeaderSize) + entry.offset;
    const uint64_t end = start + entry.length;   // checked against the image at load
    // Skips the 32-byte head and visits only whole records. Example: length 332 with 128-byte
    // records visits offsets 32 and 160 and ignores the last 44 bytes.
    for (uint64_t at = start + kTypedSectionHead; at + recordSize <= end; at += recordSize)
        if (visit(image_.data() + at)) return true;
    return false;
}

bool clMergeCodeBank::GetAFMINameList(std::string& names) {
    lastError_.clear();
    std::string list;
    // The lambda never stops the walk, so WalkRecords returns false here; success is judged from
    // lastError_ alone. Two records give ",P1,P2,", and a section with no whole record gives ",".
    WalkRecords('A', kAFMIRecordSize, [&](const uint8_t* record) {
        list += ",";
        list += RecordName(record);
        return false;
    });
    if (!lastError_.empty()) return false;
    list += ",";
    names = list;
    return true;
}

bool clMergeCodeBank::FindAFMI(const std::string& name, uint8_t* out) {
    lastError_.clear();
    const bool found = WalkRecords('A', kAFMIRecordSize, [&](const uint8_t* record) {
        if (RecordName(record) != name) return false;
        std::memcpy(out, record, kAFMIRecordSize);
        return true;
    });
    // An empty lastError_ means the section was walked but no name matched, so that message is
    // added here.
    if (!found && lastError_.empty()) lastError_ = "No flash part record named \"" + name + "\"";
    return found;
}

bool clMergeCodeBank::FindSlcTable(const std::string& name, uint8_t* out) {
    lastError_.clear();
    const bool found = WalkRecords('G', kSlcRecordSize, [&](const uint8_t* record) {
        if (RecordName(record) != name) return false;
        // Skips the 16-byte name; 16 + 240 fills the 256-byte record.
        std::memcpy(out, record + kNameSize, kSlcTableSize);
        return true;
    });
    if (!found && lastError_.empty()) lastError_ = "No SLC table named \"" + name + "\"";
    return found;
}

bool clMergeCodeBank::CopySection(const Entry& entry, const char* what, uint8_t* out, size_t capacity,
                                  uint32_t& length) {
    length = 0;
    if (entry.length == 0) {
        lastError_ = std::string("The ") + what + " section of the code bank is empty";
        return false;
    }
    if (entry.length > capacity) {
        lastError_ = std::string("The ") + what + " section of " + std::to_string(entry.length) +
                     " bytes does not fit a buffer of " + std::to_string(capacity) + " bytes";
        return false;
    }
    // The entry's bounds were checked against the image at load.
    std::memcpy(out, image_.data() + kHeaderSize + entry.offset, entry.length);
    length = entry.length;
    return true;
}

bool clMergeCodeBank::GetMCode(uint8_t* out, size_t capacity, uint32_t& length) {
    lastError_.clear();
    length = 0;
    Entry entry;
    unsigned index = 0;
    if (!FindTyped('M', entry, index)) return false;
    if (!CopySection(entry, "mCode", out, capacity, length)) return false;
    // The name is kept only after the copy succeeds.
    mCodeEntryName_ = entry.name;
    return true;
}

bool clMergeCodeBank::FindSCode(const std::string& sCodeName, uint8_t* out, size_t capacity, uint32_t& length) {
    lastError_.clear();
    length = 0;
    if (image_.empty()) {
        lastError_ = "No code bank loaded";
        return false;
    }
    // Only a name of exactly 13 characters is looked up; any other length falls through to the
    // not-found message.
    if (sCodeName.size() == kSCodeNameLength) {
        for (unsigned i = 0; i < kEntryCount; ++i) {
            const Entry entry = FileEntryAt(image_.data(), i);
            // Compares the first 13 name bytes regardless of type letter. The first matching entry
            // in directory order is used.
            if (std::memcmp(entry.name.data(), sCodeName.data(), kSCodeNameLength) != 0) continue;
            // An empty or oversized match ends the search with CopySection's error; later entries
            // are not tried.
            if (!CopySection(entry, "sCode", out, capacity, length)) return false;
            sCodeEntryName_ = entry.name;
            return true;
        }
    }
    lastError_ = "No sCode named \"" + sCodeName + "\"";
    return false;
}
