// The code-bank container: one file that carries the production firmware (mCode), the runtime
// firmware images (sCode), the flash part records (AFMI) and the SLC tables of one controller project.
//
// File layout (numbers big-endian): a 1,088-byte header (a 32-bit word, 60 unused bytes, then 32
// directory entries of 32 bytes: 16-byte name, section offset counted from byte 1,088, section length,
// 8 unused bytes), then the section data. Every reader here checks each offset and length against the
// file before it touches a byte, so a corrupt bank is refused with a clear message.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// Raised when a code-bank file cannot be opened or read, or when its directory does not fit the file
// (the file-stream error of the readers).
class CodeBankFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised when a readable code-bank file is corrupt: an entry outside the file, a section that does
// not fit the buffer, an empty or missing entry.
class CodeBankFormatError : public CodeBankFileError {
public:
    using CodeBankFileError::CodeBankFileError;
};

namespace codebank {

inline constexpr uint32_t kHeaderSize = 1088;
inline constexpr uint32_t kDirectoryOffset = 64;
inline constexpr uint32_t kEntryCount = 32;
inline constexpr uint32_t kEntrySize = 32;
inline constexpr uint32_t kNameSize = 16;
inline constexpr uint32_t kMaxFileSize = 2098240;   // the header and 2 MiB of sections
inline constexpr uint32_t kTypedSectionHead = 32;   // head of the 'A' and 'G' sections, not read
inline constexpr uint32_t kAFMIRecordSize = 128;
inline constexpr uint32_t kSlcRecordSize = 256;
inline constexpr uint32_t kSlcTableSize = 240;
inline constexpr uint32_t kSCodeNameLength = 13;
inline constexpr unsigned kTypeLetterIndex = 5;

using EntryName = std::array<uint8_t, kNameSize>;

struct Entry {
    EntryName name{};
    uint32_t offset = 0;
    uint32_t length = 0;
    // The type letter (byte 5 of the name), upper-cased.
    char type() const;
};

uint32_t ReadBE32(const uint8_t* p);
void WriteBE32(uint8_t* p, uint32_t value);

// A record's name: its 16 name bytes with every NUL byte left out.
std::string RecordName(const uint8_t* name16);
// A name for messages: printable bytes as they are, others as \xNN, trailing NULs dropped.
std::string PrintableName(const uint8_t* name16);

// Entry `index` of a header as stored in the file (big-endian numbers).
Entry FileEntryAt(const uint8_t* header, unsigned index);
// Entry `index` of a header converted by ReadHeader (host-order numbers).
Entry ConvertedEntryAt(const uint8_t* header, unsigned index);

// Why a non-empty entry does not fit a file of `fileSize` bytes, or an empty text when it does
// (1,088 + offset + length must not pass the end of the file).
std::string EntryFitError(const Entry& entry, unsigned index, uint64_t fileSize);

// Reads the 1,088-byte header of a code-bank file into `header` and converts the first word and the
// offset and length of each entry up to the first empty one to host order. Throws CodeBankFileError
// when the file cannot be opened or read or is shorter than the header, and CodeBankFormatError when
// it is larger than 2,098,240 bytes or names a section that does not lie inside it.
void ReadHeader(const std::string& path, uint8_t* header);

// Reads the section of directory entry `index` into `out` (room for `capacity` bytes) and gives its
// length. True when the section's last 16 bytes equal the entry's name. Throws as ReadHeader does,
// and CodeBankFormatError when the index is not a filled entry or the section does not fit the buffer.
bool ReadSection(const std::string& path, unsigned index, uint8_t* out, size_t capacity, uint32_t& length);

} // namespace codebank

// The parameter window's view of a loaded code bank: the file image and the lookups that pick the
// records and images of one flash part.
class clMergeCodeBank {
public:
    // Reads the whole file into the image. Throws CodeBankFileError when the file cannot be opened or
    // read; false (see LastError) when it is shorter than the header, larger than 2,098,240 bytes, or
    // when a filled directory entry names a section outside the file. A failed load empties the image.
    bool LoadCodeFile(const std::string& path);

    // The part names of the 'A' section, each preceded by ",", and one final ",".
    bool GetAFMINameList(std::string& names);
    // Copies the 128-byte record named `name` into `out`.
    bool FindAFMI(const std::string& name, uint8_t* out);
    // Copies the 240 bytes of SLC table behind the record named `name` into `out`.
    bool FindSlcTable(const std::string& name, uint8_t* out);
    // Copies the 'M' section (at most `capacity` bytes) and gives its length (0 when false).
    bool GetMCode(uint8_t* out, size_t capacity, uint32_t& length);
    // Copies the section of the first entry whose name starts with the 13-character `sCodeName`.
    bool FindSCode(const std::string& sCodeName, uint8_t* out, size_t capacity, uint32_t& length);

    // The 16-byte entry names kept by the last successful FindAFMI, GetMCode and FindSCode.
    const codebank::EntryName& AFMIEntryName() const { return afmiEntryName_; }
    const codebank::EntryName& MCodeEntryName() const { return mCodeEntryName_; }
    const codebank::EntryName& SCodeEntryName() const { return sCodeEntryName_; }

    // Why the last load or lookup failed (empty after a success).
    const std::string& LastError() const { return lastError_; }
    bool IsLoaded() const { return !image_.empty(); }

private:
    bool FindTyped(char type, codebank::Entry& entry, unsigned& index);
    template <class Visit> bool WalkRecords(char type, uint32_t recordSize, Visit&& visit);
    bool CopySection(const codebank::Entry& entry, const char* what, uint8_t* out, size_t capacity,
                     uint32_t& length);

    std::vector<uint8_t> image_;
    codebank::EntryName afmiEntryName_{};
    codebank::EntryName mCodeEntryName_{};
    codebank::EntryName sCodeEntryName_{};
    std::string lastError_;
};
