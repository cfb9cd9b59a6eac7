// Feeds arbitrary files to the code-bank readers: every lookup must stay inside the file and the buffers.
#include "Classes/CodeBank.h"

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

// The input starts at the directory (the 64 bytes before it are never read), and the file is at
// least a header long, so that short inputs already reach the directory and section lookups.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/gw_fuzz_codebank_" + std::to_string(::getpid()) + ".bin";
    std::vector<uint8_t> file(codebank::kDirectoryOffset, 0);
    file.insert(file.end(), data, data + size);
    if (file.size() < codebank::kHeaderSize) file.resize(codebank::kHeaderSize, 0);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);

    static std::vector<uint8_t> out(codebank::kMaxFileSize);
    uint32_t length = 0;
    try {
        clMergeCodeBank bank;
        if (bank.LoadCodeFile(path)) {
            std::string names;
            if (bank.GetAFMINameList(names)) {
                uint8_t record[codebank::kAFMIRecordSize];
                uint8_t table[codebank::kSlcTableSize];
                for (size_t start = 1; start < names.size();) {
                    const size_t end = names.find(',', start);
                    if (end == std::string::npos) break;
                    const std::string name = names.substr(start, end - start);
                    bank.FindAFMI(name, record);
                    bank.FindSlcTable(name, table);
                    start = end + 1;
                }
            }
            bank.GetMCode(out.data(), 8192, length);
            bank.FindSCode("74051S031_201", out.data(), 131072, length);
        }
    } catch (const CodeBankFileError&) {
    }
    for (unsigned index : {0u, 1u, 2u, 31u}) {
        try {
            codebank::ReadSection(path, index, out.data(), 65536, length);
        } catch (const CodeBankFileError&) {
        }
    }
    return 0;
}
