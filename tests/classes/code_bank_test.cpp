/*
 * Tests the code bank loader clMergeCodeBank, the free ReadHeader and ReadSection readers and
 * UFDFunction against banks that CodeBankWriter builds in memory and Save writes into a
 * per-process temporary folder. TwoParts gives the usual bank: an image, a section of two named
 * records, and a second image, in that order. Tests look up records and images by name, check
 * lengths that include a trailing 16-byte name, and check refusals for buffers that are too small.
 * A table of corruptions patches bytes of a built bank and expects the loader and header reader to
 * refuse it with a given message. SetUp creates the folder and TearDown removes it with its
 * contents.
 */
#include "Classes/CodeBank.h"
#include "Classes/CodeBankWriter.h"
#include "Classes/UFDFunction.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace codebank;
namespace fs = std::filesystem;

namespace {

class CodeBankTest : public ::testing::Test {
protected:
    // The process id in the folder name keeps test processes that run at the same time apart.
    fs::path dir = fs::temp_directory_path() / ("gw_codebank_" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }

    std::string Save(const std::vector<uint8_t>& bytes, const std::string& name = "bank.bin") {
        const fs::path p = dir / name;
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return p.string();
    }
    static std::vector<uint8_t> Record(std::string_view name, uint32_t size, uint8_t fill) {
        std::vector<uint8_t> r(size, fill);
        // The first kNameSize bytes are cleared before the name is copied in, so the name is
        // NUL-padded; the remaining bytes all hold fill.
        std::memset(r.data(), 0, kNameSize);
        std::memcpy(r.data(), name.data(), name.size());
        return r;
    }
    static CodeBankWriter TwoParts() {
        CodeBankWriter w;
        w.AddImage(MakeName("\x02\x01QR6MCODE"), std::vector<uint8_t>(100, 0x5A));
        w.AddRecords(MakeName("74051A_FLASH"), kAFMIRecordSize,
                     {Record("PART1", kAFMIRecordSize, 0x11), Record("PART2", kAFMIRecordSize, 0x22)});
        w.AddImage(MakeName("74051S031_201V1"), std::vector<uint8_t>(64, 0x33));
        return w;
    }
};

TEST_F(CodeBankTest, NameListInRecordOrderFromANonZeroOffset) {
    clMergeCodeBank bank;
    ASSERT_TRUE(bank.LoadCodeFile(Save(TwoParts().Build())));   // the 'A' section follows the mCode
    std::string names;
    ASSERT_TRUE(bank.GetAFMINameList(names));
    // Names come in record order, each framed by commas, with a leading and a trailing one.
    EXPECT_EQ(names, ",PART1,PART2,");
    uint8_t record[kAFMIRecordSize];
    ASSERT_TRUE(bank.FindAFMI("PART2", record));
    // Byte 100 lies past the name, so it holds PART2's fill byte 0x22.
    EXPECT_EQ(record[100], 0x22);
    EXPECT_EQ(RecordName(bank.AFMIEntryName().data()), "74051A_FLASH");
    // "PART" is a prefix of both names but matches neither: only whole names match.
    EXPECT_FALSE(bank.FindAFMI("PART", record));
}

TEST_F(CodeBankTest, NulInsideANameIsLeftOutAndLowerCaseTypeLetterCounts) {
    CodeBankWriter w;
    // The record's name "PA\0RT9" has a NUL inside; it is dropped, so the record is found as
    // "PART9". The section's type letter is lower-case 'a' and is still accepted.
    w.AddRecords(MakeName("74051a_FLASH"), kAFMIRecordSize, {Record(std::string_view("PA\0RT9", 6), 128, 7)});
    w.AddRecords(MakeName("74051g_SLC"), kSlcRecordSize, {Record("PART9", kSlcRecordSize, 9)});
    clMergeCodeBank bank;
    ASSERT_TRUE(bank.LoadCodeFile(Save(w.Build())));
    uint8_t record[kAFMIRecordSize];
    EXPECT_TRUE(bank.FindAFMI("PART9", record));
    uint8_t table[kSlcTableSize];
    ASSERT_TRUE(bank.FindSlcTable("PART9", table));
    EXPECT_EQ(table[0], 9);
    EXPECT_FALSE(bank.FindSlcTable("part9", table));   // case counts
}

TEST_F(CodeBankTest, NoMCodeEntryGivesFalseAndLengthZero) {
    CodeBankWriter w;
    w.AddRecords(MakeName("74051A_FLASH"), kAFMIRecordSize, {Record("PART1", 128, 1)});
    clMergeCodeBank bank;
    ASSERT_TRUE(bank.LoadCodeFile(Save(w.Build())));
    std::vector<uint8_t> out(8192);
    uint32_t length = 99;
    EXPECT_FALSE(bank.GetMCode(out.data(), out.size(), length));
    // On failure length is reset to 0 rather than left at 99.
    EXPECT_EQ(length, 0u);
    EXPECT_NE(bank.LastError().find("'M'"), std::string::npos);
}

TEST_F(CodeBankTest, SCodeFoundByItsFirst13CharactersAndImagesEndWithTheirName) {
    clMergeCodeBank bank;
    const std::string path = Save(TwoParts().Build());
    ASSERT_TRUE(bank.LoadCodeFile(path));
    std::vector<uint8_t> out(131072);
    uint32_t length = 0;
    ASSERT_TRUE(bank.FindSCode("74051S031_201", out.data(), out.size(), length));
    // 64 bytes of image plus the 16-byte name that ends it.
    EXPECT_EQ(length, 64u + 16u);
    EXPECT_EQ(std::memcmp(out.data() + length - 16, bank.SCodeEntryName().data(), 16), 0);
    // "74051S031_20" has only 12 characters, one short of the 13 that are compared, so it does not
    // match.
    EXPECT_FALSE(bank.FindSCode("74051S031_20", out.data(), out.size(), length));
    ASSERT_TRUE(bank.GetMCode(out.data(), out.size(), length));
    // The first image: 100 bytes plus its 16-byte name.
    EXPECT_EQ(length, 116u);
    EXPECT_FALSE(bank.GetMCode(out.data(), 115, length));   // the buffer is too small: refused, not overrun
    EXPECT_NE(bank.LastError().find("does not fit"), std::string::npos);
}

TEST_F(CodeBankTest, HeaderIsConvertedAndSectionChecksItsTrailingName) {
    CodeBankWriter w = TwoParts();
    std::vector<uint8_t> body(40, 0x44);
    w.AddSection(MakeName("74051S031_999"), body);   // does not end with its name
    const std::string path = Save(w.Build());
    UFDFunction function;
    uint8_t header[kHeaderSize];
    ASSERT_TRUE(function.ReadCodeBankHeader(path, header));
    const Entry second = ConvertedEntryAt(header, 1);
    // 116 is the first image's 100 bytes plus its 16-byte name.
    EXPECT_EQ(second.offset, 116u);
    // A 32-byte section head followed by two 128-byte records.
    EXPECT_EQ(second.length, 32u + 2 * 128u);

    std::vector<uint8_t> out;
    // Index 2 is the second image, 64 bytes plus its 16-byte name; index 3 is the section that
    // does not end with its name.
    EXPECT_TRUE(function.ReadCodeBankSection(path, out, 2));
    EXPECT_EQ(out.size(), 80u);
    EXPECT_FALSE(function.ReadCodeBankSection(path, out, 3));
    ASSERT_EQ(out.size(), 40u);   // read, but the check failed
    EXPECT_EQ(out[0], 0x44);
    EXPECT_FALSE(function.ReadCodeBankSection(path, out, 32));
    EXPECT_FALSE(function.ReadCodeBankSection(path, out, 4));   // behind the last entry
    // A missing file throws rather than returning false.
    EXPECT_THROW(function.ReadCodeBankSection((dir / "missing.bin").string(), out, 0), CodeBankFileError);
}

// A corrupt bank: a clear error, never a read outside the file or the buffer.
struct Corruption {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* message;   // expected in the error text
    // True when ReadHeader itself reports the damage; false when it only shows once the bad entry
    // is read.
    bool headerReaderNotices;
};

TEST_F(CodeBankTest, CorruptBanksAreRefusedWithAClearError) {
    // Directory entries start at byte 64 and take 32 bytes each, with the offset at +16 and the
    // length at +20. In the wrap case, 0xFFFFFFF0 + 0x20 is 0x100000010, which is 0x10 in 32 bits,
    // so the range must be checked without that overflow. The size limit 2098240 is the 1088-byte
    // header plus 2 MiB.
    const std::vector<Corruption> cases = {
        {"shorter than its header", [](auto& f) { f.resize(1000); }, "shorter than its 1088-byte header", true},
        {"larger than the image", [](auto& f) { f.resize(kMaxFileSize + 1); }, "larger than 2098240", true},
        {"offset past the end", [](auto& f) { WriteBE32(f.data() + 64 + 32 + 16, 0x00100000); }, "past the end", true},
        {"length past the end", [](auto& f) { WriteBE32(f.data() + 64 + 20, 0x7FFFFFFF); }, "past the end", true},
        {"offset and length wrap 32 bits",
         [](auto& f) { WriteBE32(f.data() + 64 + 16, 0xFFFFFFF0); WriteBE32(f.data() + 64 + 20, 0x20); },
         "past the end", true},
        {"entry behind an empty one",
         [](auto& f) {
             WriteBE32(f.data() + 64 + 3 * 32 + 20, 0);            // entry 3 empty
             std::memcpy(f.data() + 64 + 5 * 32, "74051S000_000", 13);
             WriteBE32(f.data() + 64 + 5 * 32 + 16, 0x01000000);   // entry 5 outside the file
             WriteBE32(f.data() + 64 + 5 * 32 + 20, 16);
         },
         "directory entry 5", false},
    };
    for (const Corruption& c : cases) {
        SCOPED_TRACE(c.what);
        CodeBankWriter w = TwoParts();
        // A fourth image gives every case four entries, 0 to 3, so entry 3 exists to be emptied.
        w.AddImage(MakeName("74051S031_202V1"), std::vector<uint8_t>(32, 1));
        std::vector<uint8_t> file = w.Build();
        c.damage(file);
        const std::string path = Save(file);
        clMergeCodeBank bank;
        EXPECT_FALSE(bank.LoadCodeFile(path));
        EXPECT_NE(bank.LastError().find(c.message), std::string::npos) << bank.LastError();
        std::string names;
        EXPECT_FALSE(bank.GetAFMINameList(names));
        uint8_t header[kHeaderSize];
        if (c.headerReaderNotices) {
            try {
                ReadHeader(path, header);
                ADD_FAILURE() << "no error";
            } catch (const CodeBankFileError& e) {
                EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            }
            std::vector<uint8_t> out;
            // The 1000-byte file is shorter than the header, so only longer files are read as a
            // section.
            if (file.size() >= kHeaderSize) {
                EXPECT_FALSE(UFDFunction().ReadCodeBankSection(path, out, 0));
            }
        } else {
            std::vector<uint8_t> out(64);
            uint32_t length = 0;
            // ReadSection checks entry 5 on its own, even though the empty entry 3 comes before
            // it.
            EXPECT_THROW(ReadSection(path, 5, out.data(), out.size(), length), CodeBankFormatError);
        }
    }
}

// A bank path that names a folder is refused for what it is, by the loader and the readers.
TEST_F(CodeBankTest, AFolderIsNamedAsAFolder) {
    const fs::path folder = dir / "74051C00_SIM.bin";
    fs::create_directories(folder);
    clMergeCodeBank bank;
    EXPECT_FALSE(bank.LoadCodeFile(folder.string()));
    // A folder is refused with false and this exact text, while a missing file throws.
    EXPECT_EQ(bank.LastError(), "Code bank \"" + folder.string() + "\" is a folder, not a code bank file");
    uint8_t header[kHeaderSize];
    try {
        ReadHeader(folder.string(), header);
        ADD_FAILURE() << "no error";
    } catch (const CodeBankFileError& e) {
        EXPECT_NE(std::string(e.what()).find("is a folder"), std::string::npos) << e.what();
    }
}

TEST_F(CodeBankTest, OnlyWholeRecordsAreReadAndSectionsMustFitTheBuffer) {
    CodeBankWriter w;
    // 32 head bytes, one whole 128-byte record at byte 32, and 100 bytes of a second record
    // starting at byte 160.
    std::vector<uint8_t> section(32 + 128 + 100, 0);   // one whole record and a torn one
    std::memcpy(section.data() + 32, "WHOLE", 5);
    std::memcpy(section.data() + 160, "TORN", 4);
    w.AddSection(MakeName("74051A_FLASH"), section);
    w.AddImage(MakeName("74051S031_201V1"), std::vector<uint8_t>(64, 0x33));
    const std::string path = Save(w.Build());
    clMergeCodeBank bank;
    ASSERT_TRUE(bank.LoadCodeFile(path));
    std::string names;
    ASSERT_TRUE(bank.GetAFMINameList(names));
    // The torn record is left out of the list.
    EXPECT_EQ(names, ",WHOLE,");
    std::vector<uint8_t> out(79);
    uint32_t length = 0;
    // Section 1 needs 80 bytes (64 plus the 16-byte name), one more than this 79-byte buffer.
    EXPECT_THROW(ReadSection(path, 1, out.data(), out.size(), length), CodeBankFileError);
    EXPECT_THROW(ReadSection(path, 2, out.data(), out.size(), length), CodeBankFileError);   // empty entry
    EXPECT_THROW(ReadSection((dir / "missing.bin").string(), 0, out.data(), out.size(), length), CodeBankFileError);
    EXPECT_THROW(bank.LoadCodeFile((dir / "missing.bin").string()), CodeBankFileError);
}

} // namespace
