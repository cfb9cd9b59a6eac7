// The user mark-bad-block file and the file preload checks, on real files.
#include "PreloadCheck.h"
#include "UserBadBlock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

using Blocks = std::vector<std::uint16_t>;

// Each test gets its own scratch folder under the system temp directory, created in SetUp and
// removed in TearDown, so file names can repeat from test to test.
class FileFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name keep folders apart across runs and tests; for example,
        // pid 4242 and test ReadsTheSection give gw_p2_4242_ReadsTheSection.
        dir_ = std::filesystem::temp_directory_path() /
               ("gw_p2_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override
    {
        std::error_code ec;
        // Owner rights are added back to the folder before removal, and the error_code overloads
        // keep cleanup from throwing if removal fails.
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(dir_, ec);
    }
    std::filesystem::path Write(const std::string& name, const std::string& text)
    {
        // The temporary stream is flushed and closed at the end of this statement, so the text is
        // on disk before the path is handed to a reader.
        std::ofstream(dir_ / name) << text;
        return dir_ / name;
    }
    // Makes a file of an exact byte size without writing its contents, so a 60 MiB file is cheap;
    // parent folders are created first so nested paths work.
    std::filesystem::path SparseFile(const std::filesystem::path& path, std::uintmax_t bytes)
    {
        std::filesystem::create_directories(path.parent_path());
        { std::ofstream(path, std::ios::binary); }
        std::filesystem::resize_file(path, bytes);
        return path;
    }
    std::filesystem::path dir_;
};

// Table test of the text parser: each row gives the input, whether it is read as hex, whether it
// must succeed and the list it must yield.
TEST(UserBadBlockText, Cases)
{
    struct Case {
        const char* text;
        bool hex;
        bool ok;
        Blocks blocks;
    };
    // The rows fix the parser's rules. Items are split by ';' and blanks, and the result is sorted
    // with duplicates dropped ("5;3;5" gives 3,5). Hex mode takes digits with or without a leading
    // 0x/0X, and every value must fit 16 bits (65535 passes, 65536 fails). An empty text is a
    // valid empty list.
    const Case cases[] = {
        {"0x10;0X20; 30", true, true, {16, 32, 48}},
        {"5;3;5", false, true, {3, 5}},
        {"5;3;5", true, true, {3, 5}},
        {"ffff", true, true, {0xFFFF}},
        {"65535", false, true, {65535}},
        {"  ;; 7\t8 ", false, true, {7, 8}},
        {"\"9\"", false, true, {9}},
        {"", true, true, {}},
        {"0x10;0X20; 30", false, false, {}},   // "0x10" is no decimal number
        {"0x12345", true, false, {}},          // above 16 bits
        {"65536", false, false, {}},
        {"12G", true, false, {}},
        {"1 0X2", true, true, {1, 2}},
        {"10X2", true, false, {}},             // "0X" only at the start
        {"\"1 2\"", false, false, {}},         // a quoted item is one item
    };
    for (const Case& c : cases) {
        // The list starts with the sentinel 999. A success must replace it outright rather than
        // append to it.
        Blocks blocks{999};
        std::string error;
        EXPECT_EQ(ParseUserMarkOBB(c.text, c.hex, blocks, error), c.ok) << c.text;
        if (c.ok)
            EXPECT_EQ(blocks, c.blocks) << c.text;
        else {
            EXPECT_EQ(blocks, Blocks{999}) << c.text;   // nothing changes on a refusal
            EXPECT_FALSE(error.empty()) << c.text;
        }
    }
}

using UserBadBlockFile = FileFixture;

TEST_F(UserBadBlockFile, ReadsTheSection)
{
    Blocks blocks;
    std::string error;
    // No HexEnable key is given, yet "30" reads as 48, so the values are taken as hex by default.
    EXPECT_TRUE(ReadUserMarkOBB(Write("a.txt", "[UserMarkOBB]\nOBB=0x10;0X20; 30\n"), blocks, error));
    EXPECT_EQ(blocks, (Blocks{16, 32, 48}));
    // HexEnable=0 switches to decimal, and the list still comes back sorted (30;10 gives 10,30).
    EXPECT_TRUE(ReadUserMarkOBB(Write("b.txt", "[UserMarkOBB]\nHexEnable=0\nOBB=30;10\n"), blocks, error));
    EXPECT_EQ(blocks, (Blocks{10, 30}));
    EXPECT_TRUE(ReadUserMarkOBB(Write("c.txt", "[UserMarkOBB]\nHexEnable=1\n"), blocks, error));
    // A list left from an earlier read does not survive a successful read of a file without OBB.
    EXPECT_TRUE(blocks.empty());   // no OBB key empties the list
}

TEST_F(UserBadBlockFile, RefusalsKeepThePreviousList)
{
    Blocks blocks{1, 2};
    std::string error;
    // A missing file is a refusal whose error text contains "not found".
    EXPECT_FALSE(ReadUserMarkOBB(dir_ / "missing.txt", blocks, error));
    EXPECT_EQ(blocks, (Blocks{1, 2}));
    EXPECT_NE(error.find("not found"), std::string::npos);
    // The error text names the item that was refused, here the value past 16 bits.
    EXPECT_FALSE(ReadUserMarkOBB(Write("d.txt", "[UserMarkOBB]\nOBB=0x12345\n"), blocks, error));
    EXPECT_EQ(blocks, (Blocks{1, 2}));
    EXPECT_NE(error.find("0x12345"), std::string::npos);
    // With HexEnable=0 a 0x item is no decimal number, so the whole file is refused.
    EXPECT_FALSE(ReadUserMarkOBB(Write("e.txt", "[UserMarkOBB]\nHexEnable=0\nOBB=0x10\n"), blocks, error));
    EXPECT_EQ(blocks, (Blocks{1, 2}));
}

TEST(UserBadBlockText, UntickedOptionMarksNothing)
{
    // With the option off, the effective list is empty whatever was read; with it on, the read
    // list passes through unchanged.
    EXPECT_TRUE(EffectiveUserMarkOBB(false, {3, 5}).empty());
    EXPECT_EQ(EffectiveUserMarkOBB(true, {3, 5}), (Blocks{3, 5}));
}

using PreloadFolder = FileFixture;

TEST_F(PreloadFolder, ExactlyTheAllocatedSizeFits)
{
    const auto folder = dir_ / "content";
    // A 60 MiB file plus a 40 MiB file in a subfolder sum to 100 MiB, so the size includes
    // subfolders, and equal to the allocation counts as fitting.
    SparseFile(folder / "a.bin", 60ull * 1048576);
    SparseFile(folder / "sub" / "b.bin", 40ull * 1048576);
    EXPECT_EQ(PreloadFolderSizeMiB(folder), 100u);
    stPreloadCheck c = CheckPreloadFolder(0, true, folder, "100");
    EXPECT_EQ(c.result, stPreloadCheck::Fits);
    EXPECT_EQ(c.u32FolderMiB, 100u);

    // One more byte makes 100 MiB + 1 byte, which is reported as 101 MiB. Sizes round up to whole
    // MiB, so any spill past the allocation is too large.
    SparseFile(folder / "one.byte", 1);   // 101 MiB
    c = CheckPreloadFolder(1, true, folder, "100");
    EXPECT_EQ(c.result, stPreloadCheck::TooLarge);
    // Partition indexes are 0-based in the call but 1-based in the message: index 1 reads
    // "Partition 2".
    EXPECT_EQ(c.strMessage, "Partition 2 - Preload file large than allocate Partition size!!");
    // An allocation text with an "MB" suffix is accepted, and an empty allocation text makes this
    // folder too large.
    EXPECT_EQ(CheckPreloadFolder(0, true, folder, "101MB").result, stPreloadCheck::Fits);
    EXPECT_EQ(CheckPreloadFolder(0, true, folder, "").result, stPreloadCheck::TooLarge);
}

TEST_F(PreloadFolder, NothingToCheckAndUnreadableFolders)
{
    // The check is skipped when the option is off or when no folder path is given.
    EXPECT_EQ(CheckPreloadFolder(0, false, dir_, "1").result, stPreloadCheck::NotChecked);
    EXPECT_EQ(CheckPreloadFolder(0, true, "", "1").result, stPreloadCheck::NotChecked);

    // A folder that does not exist is Unreadable, and the message carries the 1-based partition
    // number.
    stPreloadCheck c = CheckPreloadFolder(0, true, dir_ / "missing", "100");
    EXPECT_EQ(c.result, stPreloadCheck::Unreadable);
    EXPECT_NE(c.strMessage.find("Partition 1"), std::string::npos);

    // A path naming a regular file is Unreadable too.
    EXPECT_EQ(CheckPreloadFolder(0, true, Write("file.txt", "x"), "100").result, stPreloadCheck::Unreadable);
    if (::geteuid() != 0) {   // root reads any folder
        const auto locked = dir_ / "locked";
        std::filesystem::create_directories(locked);
        // Removing all permissions makes the folder unlistable; they are restored afterwards so
        // TearDown can delete it.
        std::filesystem::permissions(locked, std::filesystem::perms::none);
        EXPECT_EQ(CheckPreloadFolder(0, true, locked, "100").result, stPreloadCheck::Unreadable);
        std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    }

    // A deep path past 255 characters is measured like any other.
    auto deep = dir_;
    // Eight names of 40 characters each push the path well past 255 characters.
    for (int i = 0; i < 8; ++i)
        deep /= std::string(40, char('a' + i));
    SparseFile(deep / "f.bin", 3 * 1048576 + 5);
    EXPECT_GT(deep.string().size(), 255u);
    // 3 MiB plus 5 bytes rounds up to 4 MiB.
    EXPECT_EQ(PreloadFolderSizeMiB(deep), 4u);
}

} // namespace
