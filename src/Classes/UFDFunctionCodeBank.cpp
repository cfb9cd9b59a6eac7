// The code-bank header and section readers of UFDFunction (the source DownloadCode can take an image
// from); the checked reading itself lives with the code-bank container.
#include "UFDFunction.h"

#include "Classes/CodeBank.h"

bool UFDFunction::ReadCodeBankHeader(const std::string& path, uint8_t* header1088) {
    codebank::ReadHeader(path, header1088);
    return true;
}

bool UFDFunction::ReadCodeBankSection(const std::string& path, std::vector<uint8_t>& out, int entryIndex) {
    out.clear();
    if (entryIndex < 0 || entryIndex >= static_cast<int>(codebank::kEntryCount))
        throw CodeBankFileError("Code bank \"" + path + "\" has no directory entry " + std::to_string(entryIndex));
    // The image buffer holds a whole bank's sections at most.
    out.resize(codebank::kMaxFileSize - codebank::kHeaderSize);
    uint32_t length = 0;
    bool matches = false;
    try {
        matches = codebank::ReadSection(path, static_cast<unsigned>(entryIndex), out.data(), out.size(), length);
    } catch (...) {
        out.clear();
        throw;
    }
    out.resize(length);
    return matches;
}
