/*
 * Checks that gw::ini::Registry edits a registry-style INI file in place. Values land in their
 * section with a dword: or hex: type prefix, and existing lines and CRLF line ends stay as they
 * were. Reads return nullopt for a missing name, a value of the other type, or text of the wrong
 * shape.
 */
#include "platform/ini/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

// Reads in binary mode so the CRLF line ends are compared byte for byte rather than translated.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(Registry, ValuesAreWrittenWithTheirTypeAndKeepOtherLines)
{
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array; a null
    // result means no folder was made.
    char dir[] = "/tmp/gw_registry_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const fs::path folder = dir;
    const fs::path file = folder / "Registry.ini";
    std::ofstream(file, std::ios::binary) << "; kept\r\n[HKLM\\Other]\r\n\"x\"=dword:00000002\r\n";
    gw::ini::Registry registry(file);
    EXPECT_TRUE(gw::ini::SetIgnoreHWSerNum(registry, 1, "4E516140"));
    EXPECT_TRUE(registry.WriteBinary("HKLM\\Other", "b", {0xff, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(gw::ini::SetIgnoreHWSerNum(registry, 0, "4E516140"));
    // The second SetIgnoreHWSerNum call replaced the value of the first, so only one hex:00 entry
    // appears. "b" is appended under the existing [HKLM\Other] after "x", and the new UsbFlags
    // section follows after a blank line.
    EXPECT_EQ(ReadAll(file), "; kept\r\n[HKLM\\Other]\r\n\"x\"=dword:00000002\r\n\"b\"=hex:ff,00,00,00\r\n\r\n"
                              "[HKLM\\SYSTEM\\CurrentControlSet\\Control\\UsbFlags]\r\n"
                              "\"IgnoreHWSerNum4E516140\"=hex:00\r\n");
    EXPECT_EQ(registry.ReadDword("HKLM\\Other", "x"), 2u);
    EXPECT_EQ(registry.ReadBinary("HKLM\\Other", "b"), (std::vector<std::uint8_t>{0xff, 0, 0, 0}));
    // "x" is stored as a dword, so reading it as binary gives nullopt rather than its bytes.
    EXPECT_EQ(registry.ReadBinary("HKLM\\Other", "x"), std::nullopt);
    EXPECT_EQ(registry.ReadDword("HKLM\\Other", "missing"), std::nullopt);
    // Values of the wrong shape read as missing.
    std::ofstream(file, std::ios::binary) << "[K]\n\"a\"=hex:0\n\"b\"=hex:zz\n\"c\"=hex:01;02\n\"d\"=dword:1\n"
                                             "\"e\"=dword:0000000g\n\"f\"=hex:\n";
    for (const char* name : {"a", "b", "c"})
        EXPECT_EQ(registry.ReadBinary("K", name), std::nullopt) << name;
    for (const char* name : {"d", "e"})
        EXPECT_EQ(registry.ReadDword("K", name), std::nullopt) << name;
    // An empty hex: value is not missing: it reads as a present, empty byte vector.
    EXPECT_EQ(registry.ReadBinary("K", "f"), std::vector<std::uint8_t>{});
    fs::remove_all(folder);
}
