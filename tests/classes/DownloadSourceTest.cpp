// DownloadCode's file and code-bank sources, and the bounds of the code-bank section reader.
#include "UFDTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace ufdtest;
namespace fs = std::filesystem;

namespace {
// Sixteen name bytes plus the terminator. Only the 16 name bytes are copied: into each directory
// entry, into the sections of entries 0 and 1, and into the image's tail. Its digits match the
// code that AnswerMCode reports.
const char kName[17] = "MCODE_74051_TEST";

// A bank whose directory entry 2 holds `image` (ending with its entry name unless `badTail`).
fs::path WriteBank(const std::string& tag, size_t imageLength, bool badTail, uint32_t lengthSkew = 0) {
    const fs::path p = fs::temp_directory_path() / ("gw_bank_" + tag + std::to_string(::getpid()) + ".bin");
    // The first 1088 bytes are the head. Entries sit 32 bytes apart from byte 64. Sections are
    // appended after byte 1088, and each entry's offset counts from there.
    std::vector<uint8_t> file(1088, 0);
    std::vector<uint8_t> image(imageLength, 0x3C);
    // The name fills the image's last 16 bytes, so imageLength must be at least 16.
    std::memcpy(image.data() + imageLength - 16, kName, 16);
    // Flipping the lowest bit of the last byte makes the tail differ from the entry name.
    if (badTail) image.back() ^= 1;
    uint32_t offset = 0;
    for (int e = 0; e < 3; ++e) {
        uint8_t* d = file.data() + 64 + 32 * e;
        std::memcpy(d, kName, 16);
        // Only entry 2 carries the image length, shifted by lengthSkew. With a skew of 1 the
        // section claims one byte more than the file holds.
        const uint32_t len = e == 2 ? static_cast<uint32_t>(imageLength) + lengthSkew : 16;
        // Offset and length are written big-endian, most significant byte first. Entry 2's offset
        // 32 becomes 00 00 00 20, and a length of 3000 becomes 00 00 0B B8.
        for (int i = 0; i < 4; ++i) d[16 + i] = uint8_t(offset >> (24 - 8 * i)), d[20 + i] = uint8_t(len >> (24 - 8 * i));
        if (e < 2) {
            file.insert(file.end(), kName, kName + 16);
            // Entries 0 and 1 each get a 16-byte section, so entry 2's image starts at offset 32,
            // which is byte 1120 of the file.
            offset += 16;
        }
    }
    file.insert(file.end(), image.begin(), image.end());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    return p;
}

void AnswerMCode(Station& st) {
    st.drive->respond = [](const Call& c, uint8_t* b, uint32_t) {
        // Only the vendor query with 0x00 in byte 2 gets data: bytes 0 and 1, and the code digits
        // at byte 16.
        if (IsVendor(c, 0x00) && c.cdb[2] == 0x00) {
            b[0] = 0x02, b[1] = 0x01;
            std::memcpy(b + 16, "74051", 5);
        }
        // Every other command succeeds with no data, the download included.
        return true;
    };
}
size_t Downloads(Station& st) {
    return std::count_if(st.calls().begin(), st.calls().end(), [](const Call& c) { return IsVendor(c, 0x03); });
}
} // namespace

TEST(DownloadSource, CodeBankEntryTwo) {
    const fs::path bank = WriteBank("good", 3000, false);
    Station st;
    AnswerMCode(st);
    UFDFunction f(st.env);
    ASSERT_TRUE(f.DownloadCode(DOWNLOAD_FROM_CODEBANK, nullptr, 0, bank.string(), st.hVolume, -1, -1));
    ASSERT_EQ(Downloads(st), 1u);
    EXPECT_EQ(st.calls()[0].dataOut.size(), 3000u);
    // 2984 is 3000 minus 16, so the sent image ends with the entry name that WriteBank placed
    // there.
    EXPECT_EQ(0, std::memcmp(st.calls()[0].dataOut.data() + 2984, kName, 16));
    fs::remove(bank);
}

TEST(DownloadSource, BadSectionsSendNothing) {
    struct Case {
        const char* name;
        size_t length;
        bool badTail;
        uint32_t skew;
    };
    // Each bad bank must make DownloadCode fail before any download command is issued.
    for (const Case& c : {Case{"trailing name differs", 3000, true, 0}, Case{"section past the end of the file", 3000, false, 1},
                          Case{"image too long for the length field", 70000, false, 0}}) {
        SCOPED_TRACE(c.name);
        const fs::path bank = WriteBank("bad", c.length, c.badTail, c.skew);
        Station st;
        AnswerMCode(st);
        EXPECT_FALSE(UFDFunction(st.env).DownloadCode(DOWNLOAD_FROM_CODEBANK, nullptr, 0, bank.string(), st.hVolume, -1, -1));
        EXPECT_EQ(Downloads(st), 0u);
        fs::remove(bank);
    }
}

TEST(DownloadSource, WholeFileAndMissingFile) {
    const fs::path p = fs::temp_directory_path() / ("gw_image_" + std::to_string(::getpid()) + ".bin");
    std::ofstream(p, std::ios::binary) << std::string(1234, 'x');
    Station st;
    AnswerMCode(st);
    UFDFunction f(st.env);
    ASSERT_TRUE(f.DownloadCode(DOWNLOAD_FROM_FILE, nullptr, 0, p.string(), st.hVolume, -1, -1));
    EXPECT_EQ(st.calls()[0].dataOut, std::vector<uint8_t>(1234, 'x'));
    fs::remove(p);
    // Once the image file is removed, DownloadCode raises the stream failure instead of returning
    // false.
    EXPECT_THROW(f.DownloadCode(DOWNLOAD_FROM_FILE, nullptr, 0, p.string(), st.hVolume, -1, -1), std::ios_base::failure);
}
