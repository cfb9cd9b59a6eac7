// The code-bank header and section readers of UFDFunction (the source DownloadCode can take an image from).
#include "UFDFunction.h"

#include <cstring>
#include <fstream>
#include <ios>

namespace {
constexpr uint32_t kHeaderSize = 1088;
constexpr uint32_t kDirectoryOffset = 64;
constexpr uint32_t kEntrySize = 32;
constexpr uint32_t kEntries = 32;
constexpr uint64_t kMaxBankSize = 2098240;

uint32_t ReadBE32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]; }
void StoreHost32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t LoadHost32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
} // namespace

bool UFDFunction::ReadCodeBankHeader(const std::string& path, uint8_t* header1088) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::ios_base::failure("cannot open code bank " + path);
    if (!file.read(reinterpret_cast<char*>(header1088), kHeaderSize))
        throw std::ios_base::failure("code bank header too short: " + path);
    StoreHost32(header1088, ReadBE32(header1088));
    for (uint32_t i = 0; i < kEntries; ++i) {
        uint8_t* e = header1088 + kDirectoryOffset + i * kEntrySize;
        const uint32_t length = ReadBE32(e + 20);
        if (length == 0) break;
        StoreHost32(e + 16, ReadBE32(e + 16));
        StoreHost32(e + 20, length);
    }
    return true;
}

bool UFDFunction::ReadCodeBankSection(const std::string& path, std::vector<uint8_t>& out, int entryIndex) {
    out.clear();
    if (entryIndex < 0 || entryIndex >= static_cast<int>(kEntries)) return false;
    uint8_t header[kHeaderSize];
    ReadCodeBankHeader(path, header);
    for (int i = 0; i < entryIndex; ++i)
        if (LoadHost32(header + kDirectoryOffset + i * kEntrySize + 20) == 0) return false;   // past the directory's end
    const uint8_t* e = header + kDirectoryOffset + entryIndex * kEntrySize;
    const uint64_t offset = LoadHost32(e + 16);
    const uint64_t length = LoadHost32(e + 20);
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) throw std::ios_base::failure("cannot open code bank " + path);
    const std::streamoff size = file.tellg();
    if (size < 0 || static_cast<uint64_t>(size) > kMaxBankSize) return false;
    if (length < 16 || kHeaderSize + offset + length > static_cast<uint64_t>(size)) return false;
    out.resize(length);
    file.seekg(static_cast<std::streamoff>(kHeaderSize + offset));
    if (!file.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(length)))
        throw std::ios_base::failure("cannot read code bank " + path);
    return std::memcmp(out.data() + length - 16, e, 16) == 0;
}
