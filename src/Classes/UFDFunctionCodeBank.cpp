// The code-bank header and section readers of UFDFunction (the source DownloadCode can take an image
// from); the checked reading itself lives with the code-bank container. A file that cannot be opened
// or read raises CodeBankFileError; a corrupt one (an entry outside the file, an empty entry) gives false.
#include "UFDFunction.h"

#include "Classes/CodeBank.h"

bool UFDFunction::ReadCodeBankHeader(const std::string& path, uint8_t* header1088) {
    try {
        codebank::ReadHeader(path, header1088);
    } catch (const CodeBankFormatError&) {
        return false;
    }
    return true;
}

bool UFDFunction::ReadCodeBankSection(const std::string& path, std::vector<uint8_t>& out, int entryIndex) {
    out.clear();
    if (entryIndex < 0 || entryIndex >= static_cast<int>(codebank::kEntryCount)) return false;
    // The image buffer holds a whole bank's sections at most.
    out.resize(codebank::kMaxFileSize - codebank::kHeaderSize);
    uint32_t length = 0;
    try {
        const bool matches = codebank::ReadSection(path, static_cast<unsigned>(entryIndex), out.data(), out.size(), length);
        out.resize(length);
        return matches;
    } catch (const CodeBankFormatError&) {
        out.clear();
        return false;
    } catch (...) {
        out.clear();
        throw;
    }
}
