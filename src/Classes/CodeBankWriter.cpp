/*
 * Assembles a code-bank file in memory from named sections, then lays them out behind a fixed
 * header. Callers add sections in order: stored as given, as an image with its name appended, or
 * as a table of fixed-size records. Build fills one directory entry per section with the 16-byte
 * name and a big-endian offset and length. Offsets count from the end of the header, start at the
 * leading gap, and each section follows the one before with no padding. WriteFile builds first and
 * only then opens the path, so a length error leaves any existing file untouched.
 */
#include "Classes/CodeBankWriter.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace codebank {

EntryName MakeName(std::string_view text) {
    EntryName name{};
    // At most kNameSize bytes are copied and the rest stays zero from value-initialisation, so
    // short text is zero-padded and long text is cut with no terminator.
    std::memcpy(name.data(), text.data(), std::min<size_t>(text.size(), kNameSize));
    return name;
}

void CodeBankWriter::AddSection(const EntryName& name, std::vector<uint8_t> data) {
    sections_.push_back({name, std::move(data)});
}

void CodeBankWriter::AddImage(const EntryName& name, std::vector<uint8_t> body) {
    // The name goes after the body, so the stored section length includes these name bytes.
    body.insert(body.end(), name.begin(), name.end());
    AddSection(name, std::move(body));
}

void CodeBankWriter::AddRecords(const EntryName& name, uint32_t recordSize,
                                const std::vector<std::vector<uint8_t>>& records) {
    // The head and every record slot start as zeros; with recordSize 8, record 2 lands at
    // kTypedSectionHead + 16.
    std::vector<uint8_t> data(kTypedSectionHead + size_t(recordSize) * records.size(), 0);
    for (size_t i = 0; i < records.size(); ++i)
        std::memcpy(data.data() + kTypedSectionHead + i * recordSize, records[i].data(),
                    std::min<size_t>(records[i].size(), recordSize));
    AddSection(name, std::move(data));
}

std::vector<uint8_t> CodeBankWriter::Build() const {
    if (sections_.size() > kEntryCount) throw std::length_error("A code bank holds at most 32 sections");
    // The sum is kept in 64 bits so that many large sections cannot wrap before the size check.
    uint64_t total = uint64_t(kHeaderSize) + gap_;
    for (const Section& s : sections_) total += s.data.size();
    if (total > kMaxFileSize) throw std::length_error("The code bank would be larger than 2098240 bytes");
    std::vector<uint8_t> file(total, 0);
    // The header starts all zero from the vector, so only this word and the used directory entries
    // are ever set.
    WriteBE32(file.data(), firstWord_);
    // Example: a gap of 16 with sections of 100 and 40 bytes gives offsets 16 and 116.
    uint32_t offset = gap_;
    for (size_t i = 0; i < sections_.size(); ++i) {
        uint8_t* e = file.data() + kDirectoryOffset + i * kEntrySize;
        std::memcpy(e, sections_[i].name.data(), kNameSize);
        // Each entry holds the name at bytes 0-15, the big-endian offset at 16 and the length at
        // 20.
        WriteBE32(e + 16, offset);
        WriteBE32(e + 20, static_cast<uint32_t>(sections_[i].data.size()));
        std::copy(sections_[i].data.begin(), sections_[i].data.end(), file.begin() + kHeaderSize + offset);
        // This fits 32 bits because the total was limited by the size check above.
        offset += static_cast<uint32_t>(sections_[i].data.size());
    }
    return file;
}

void CodeBankWriter::WriteFile(const std::string& path) const {
    const std::vector<uint8_t> file = Build();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    out.close();
    // Stream state is tested after close, so a failure to open, write or flush ends up as this one
    // error.
    if (!out) throw std::runtime_error("Cannot write code bank \"" + path + "\"");
}

} // namespace codebank
