// Writes code-bank files: the station's sample bank at build time, and the banks the tests read.
#pragma once
#include "Classes/CodeBank.h"

#include <string_view>

namespace codebank {

// A 16-byte entry or record name from text (cut at 16 bytes, zero-padded).
EntryName MakeName(std::string_view text);

class CodeBankWriter {
public:
    // A section stored exactly as given.
    void AddSection(const EntryName& name, std::vector<uint8_t> data);
    // A firmware image: the body followed by its 16-byte entry name, as the controller expects.
    void AddImage(const EntryName& name, std::vector<uint8_t> body);
    // An 'A' or 'G' style section: a 32-byte zero head, then the records (each `recordSize` bytes,
    // shorter ones zero-padded) in order.
    void AddRecords(const EntryName& name, uint32_t recordSize, const std::vector<std::vector<uint8_t>>& records);
    // Unused bytes put in front of the first section, so sections start at a non-zero offset.
    void SetLeadingGap(uint32_t bytes) { gap_ = bytes; }
    // The header's first word.
    void SetFirstWord(uint32_t word) { firstWord_ = word; }

    // The whole file. Throws std::length_error for more than 32 sections or a file past 2,098,240 bytes.
    std::vector<uint8_t> Build() const;
    // Writes Build() to `path`; throws std::runtime_error when the file cannot be written.
    void WriteFile(const std::string& path) const;

private:
    struct Section {
        EntryName name;
        std::vector<uint8_t> data;
    };
    std::vector<Section> sections_;
    uint32_t gap_ = 0;
    uint32_t firstWord_ = 0x74051000;
};

} // namespace codebank
