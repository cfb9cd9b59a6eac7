/*
 * Checks three helpers by their results: hex text parsed into a signed 32-bit value, the reported
 * OS name, and a recursive tally of folders, files and bytes that adds onto counters the caller
 * passes in.
 */
#include "Helpers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(Helpers, HexStrToInt) {
    const std::pair<const char*, int32_t> cases[] = {
        {"1A2f", 0x1A2F}, {"FFFF", 65535}, {"", 0},         {"0000", 0},
        {"7fffffff", 0x7FFFFFFF}, {"FFFFFFFF", -1}, {"1G", 0x10}, // a non-digit adds nothing
        {"100000000", 1},                                          // a ninth digit wraps onto bit 0
    };
    // The text is streamed after a failure so the failing case is named; "FFFFFFFF" gives -1
    // because the result is a signed 32-bit value.
    for (const auto& [text, value] : cases) EXPECT_EQ(HexStrToInt(text), value) << text;
}

TEST(Helpers, OsNameIsNeitherWindowsSevenNorXp) {
    const std::string name = GetOSName();
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name.find("Microsoft Windows 7"), std::string::npos);
    EXPECT_EQ(name.find("Microsoft Windows XP"), std::string::npos);
}

TEST(Helpers, FolderSizeCountsFoldersFilesAndBytes) {
    // The process id keeps parallel runs apart, and the UTF-8 leaf name checks that non-ASCII
    // paths are walked.
    const fs::path root = fs::temp_directory_path() / ("gw_size_" + std::to_string(::getpid())) / "Preload \xE6\x96\x87";
    fs::remove_all(root.parent_path());
    fs::create_directories(root / "empty");
    fs::create_directories(root / "sub" / "deeper");
    std::ofstream(root / "ten.bin") << std::string(10, '1');
    std::ofstream(root / "sub" / "twenty.bin") << std::string(20, '2');
    std::ofstream(root / "sub" / "deeper" / "\xE5\xAD\x97.txt") << std::string(5, '3');
    fs::create_directory_symlink(root / "sub", root / "loop"); // counted as a file, never followed
    std::ofstream(root / "empty" / "big.img").close();
    fs::resize_file(root / "empty" / "big.img", (uint64_t(5) << 30)); // sparse 5 GiB file

    uint32_t folders = 1, files = 2;
    uint64_t bytes = 3; // counters only grow
    GetFolderSize(root, folders, files, bytes);
    // Expected: three folders (empty, sub, deeper, root not counted); five files (ten.bin,
    // twenty.bin, the 5-byte text, the symlink, big.img); bytes 10 + 20 + 5 = 35 plus the sparse
    // file's apparent size, so the symlink adds no bytes.
    EXPECT_EQ(folders, 1u + 3u);
    EXPECT_EQ(files, 2u + 5u);
    EXPECT_EQ(bytes, 3u + 35u + (uint64_t(5) << 30));

    // A folder that does not exist leaves every counter as it was.
    GetFolderSize(root / "missing", folders, files, bytes);
    EXPECT_EQ(folders, 4u);
    EXPECT_EQ(files, 7u);
    fs::remove_all(root.parent_path());
}
