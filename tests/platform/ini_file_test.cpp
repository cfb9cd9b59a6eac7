#include "platform/ini/IniFile.h"
#include "platform/os/StationFolder.h"

#include "../support/HeldWriteLock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <fstream>
#include <sstream>
#include <csignal>
#include <sys/resource.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <cerrno>
#include <chrono>
#include <sys/wait.h>
#include <thread>
#include <vector>
#include <unistd.h>

namespace fs = std::filesystem;
using gw::ini::CodePage;
using gw::ini::Encoding;
using gw::ini::IniDocument;
using gw::ini::IniFile;

namespace {

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeAll(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class IniOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("gw_ini_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

const char* const kSample =
    "; station settings\r\n"
    "[Configuration]\r\n"
    "Language = 1 \r\n"
    "Path=C:\\QRMP_UFD\\bin\\\r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Single='x'\r\n"
    "Half=\"open\r\n"
    "Inner=a \"b\" c\r\n"
    "Empty=\r\n"
    "Num1=12abc\r\n"
    "Num2=-5\r\n"
    "Num3=0x1F\r\n"
    "Num4=abc\r\n"
    "Num5=99999999999\r\n"
    "Num6= +7 \r\n"
    "Eq=a=b\r\n"
    "Dup=first\r\n"
    "dup=second\r\n"
    "\r\n"
    "[configuration]\r\n"
    "Hidden=yes\r\n"
    "[ Spaced Name ]\r\n"
    "Key=v\r\n";

} // namespace

struct ReadCase {
    const char* section;
    const char* key;
    const char* expected; // nullptr: missing (default returned)
};

TEST(IniDocument, ReadsTheProfileWay) {
    const IniDocument d = IniDocument::parse(kSample);
    const ReadCase cases[] = {
        {"Configuration", "Language", "1"},
        {"CONFIGURATION", "language", "1"},
        {"Configuration", "Path", "C:\\QRMP_UFD\\bin\\"},
        {"Configuration", "Quoted", "  spaced  "},
        {"Configuration", "Single", "x"},
        {"Configuration", "Half", "\"open"},
        {"Configuration", "Inner", "a \"b\" c"},
        {"Configuration", "Empty", ""},
        {"Configuration", "Eq", "a=b"},
        {"Configuration", "Dup", "first"},
        {"Configuration", "Hidden", nullptr}, // a second section of the same name is not read
        {"Spaced Name", "Key", "v"},
        {"Configuration", "Missing", nullptr},
        {"Nowhere", "Language", nullptr},
        {"Configuration", "; station settings", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(d.ValueExists(c.section, c.key), c.expected != nullptr);
        EXPECT_EQ(d.ReadString(c.section, c.key, "<def>"), c.expected ? c.expected : "<def>");
    }
}

TEST(IniDocument, ReadsIntegersAndBooleans) {
    const IniDocument d = IniDocument::parse(kSample);
    const std::pair<const char*, int> keys[] = {
        {"Language", 1}, {"Num1", 42}, {"Num2", -5}, {"Num3", 31}, {"Num4", 42},
        {"Num5", 42},    {"Num6", 7},  {"Empty", 42}, {"Missing", 42}, {"Half", 42},
    };
    for (const auto& [key, expected] : keys) EXPECT_EQ(d.ReadInteger("Configuration", key, 42), expected) << key;
    const std::pair<const char*, std::optional<int>> texts[] = {
        {"2147483647", INT_MAX}, {"-2147483648", INT_MIN}, {"2147483648", std::nullopt},
        {"$FFFFFFFF", -1},       {"0x100000000", std::nullopt}, {"-$10", -16},
        {"1.5", std::nullopt},   {"0x", std::nullopt},          {"- 5", std::nullopt},
    };
    for (const auto& [text, expected] : texts) EXPECT_EQ(gw::ini::parseInteger(text), expected) << text;
    EXPECT_TRUE(d.ReadBool("Configuration", "Language", false));
    EXPECT_FALSE(d.ReadBool("Configuration", "Empty", false));
    EXPECT_TRUE(d.ReadBool("Configuration", "Num4", true));
}

TEST(IniDocument, ReadsAndWritesFloats) {
    const std::pair<const char*, std::optional<double>> texts[] = {
        {"1.5", 1.5}, {" -2 ", -2.0}, {"3e-2", 0.03}, {"+.5", 0.5}, {"5.", 5.0},
        {"1,5", std::nullopt}, {"abc", std::nullopt}, {"1e", std::nullopt}, {"inf", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [text, expected] : texts) EXPECT_EQ(gw::ini::parseFloat(text), expected) << text;
    const std::pair<double, const char*> values[] = {
        {0.0, "0"}, {2.5, "2.5"}, {0.1, "0.1"}, {-7.0, "-7"}, {1e20, "1E20"}, {1.5e-7, "1.5E-7"},
        {123456789012345.0, "123456789012345"}, {1e15, "1E15"}, {0.00001, "0.00001"}, {1.7976931348623157e308, "1.7976931348623157E308"}, // 15 digits would read back out of range
        {1.0 / 3, "0.333333333333333"},
    };
    IniDocument d;
    for (const auto& [value, text] : values) {
        EXPECT_EQ(gw::ini::formatFloat(value), text);
        d.WriteFloat("F", "v", value);
        EXPECT_EQ(d.ReadString("F", "v"), text);
    }
    EXPECT_EQ(d.ReadFloat("F", "v", 9.0), 0.333333333333333); // 15 digits written, 15 read back
    EXPECT_EQ(d.ReadFloat("F", "missing", 9.0), 9.0);
}

TEST(IniDocument, ListsSectionsAndKeysInOrder) {
    const IniDocument d = IniDocument::parse(kSample);
    EXPECT_EQ(d.ReadSections(), (std::vector<std::string>{"Configuration", "Spaced Name"}));
    const auto keys = d.ReadSection("configuration");
    ASSERT_EQ(keys.size(), 15u);
    EXPECT_EQ(keys.front(), "Language");
    EXPECT_EQ(keys.back(), "Dup");
    const auto values = d.ReadSectionValues("Configuration");
    EXPECT_EQ(values[3], (std::pair<std::string, std::string>{"Single", "x"}));
    EXPECT_TRUE(d.ReadSection("Nowhere").empty());
}

// The whole document in one pass reads as the per-section reads do, and names what they pass over:
// stray lines, and entries whose key the section gave before.
TEST(IniDocument, OutlineGivesEverySectionAndStrayLine) {
    const auto d = IniDocument::parse("Orphan=1\n[A]\n key = \" v \" \nKEY=second\njunk\n; note\n\n[B\nx=1\n[a]\ny=2\r\n");
    const auto outline = d.outline();
    ASSERT_EQ(outline.sections.size(), 3u);
    EXPECT_EQ(outline.sections[0].name, "A");
    EXPECT_EQ(outline.sections[0].line, 2u);
    EXPECT_EQ(outline.sections[0].values, d.ReadSectionValues("A"));
    EXPECT_EQ(outline.sections[0].values, (std::vector<std::pair<std::string, std::string>>{{"key", " v "}}));
    // Each entry read, with its line as it stands.
    ASSERT_EQ(outline.sections[0].valueLines.size(), 1u);
    EXPECT_EQ(outline.sections[0].valueLines[0].line, 3u);
    EXPECT_EQ(outline.sections[0].valueLines[0].text, " key = \" v \" ");
    // The entry the per-section reads pass over (its key given before, in another case) is named with its line.
    ASSERT_EQ(outline.sections[0].repeatedKeys.size(), 1u);
    EXPECT_EQ(outline.sections[0].repeatedKeys[0].line, 4u);
    EXPECT_EQ(outline.sections[0].repeatedKeys[0].text, "KEY=second");
    EXPECT_TRUE(outline.sections[1].repeatedKeys.empty());
    EXPECT_EQ(outline.sections[1].name, "B");
    EXPECT_EQ(outline.sections[1].values, d.ReadSectionValues("B"));
    EXPECT_EQ(outline.sections[2].name, "a");   // a repeated name is listed, at its own line
    EXPECT_EQ(outline.sections[2].line, 10u);
    ASSERT_EQ(outline.strayLines.size(), 2u);
    EXPECT_EQ(outline.strayLines[0].line, 1u);
    EXPECT_EQ(outline.strayLines[0].text, "Orphan=1");
    EXPECT_EQ(outline.strayLines[1].line, 5u);
    EXPECT_EQ(outline.strayLines[1].text, "junk");
}

// A line a message quotes stays whole up to 80 characters; a longer one keeps its first 80 and never
// half of a character.
TEST(IniDocument, AQuotedLineIsClippedBetweenCharacters) {
    const std::string eighty(80, 'a');
    const struct {
        std::string line, quoted;
    } cases[] = {
        {"", ""},
        {eighty, eighty},
        {eighty + "b", eighty + "..."},
        {std::string(79, 'a') + "\xc3\xa9" + "b", std::string(79, 'a') + "..."},   // an e-acute across the cut
        {std::string(1 << 20, 'a'), eighty + "..."},
    };
    for (const auto& c : cases) EXPECT_EQ(gw::ini::ClippedLine(c.line), c.quoted) << c.line.size();
}

TEST(IniDocument, WritesInPlaceAppendsAndKeepsEverythingElse) {
    IniDocument d = IniDocument::parse(
        "[A]\n"
        "; keep me\n"
        "x = 1\n"
        "Foreign=keep\n"
        "\n"
        "; about B\n"
        "[B]\n"
        "y=2");
    EXPECT_TRUE(d.WriteString("a", "X", "10"));  // in place, the file's spelling of the key kept
    EXPECT_TRUE(d.WriteInteger("A", "new", -3)); // after the last entry of A
    EXPECT_TRUE(d.WriteString("B", "z", "3"));   // after a last line without a line end
    EXPECT_TRUE(d.WriteBool("C", "on", true));   // new section at the end
    EXPECT_EQ(d.serialize(),
              "[A]\n"
              "; keep me\n"
              "x=10\n"
              "Foreign=keep\n"
              "new=-3\n"
              "\n"
              "; about B\n"
              "[B]\n"
              "y=2\n"
              "z=3\n"
              "\n"
              "[C]\n"
              "on=1\n");
    EXPECT_FALSE(d.WriteString("A", "bad", "two\nlines"));
    EXPECT_FALSE(d.WriteString("A", "k=v", "x"));
    EXPECT_FALSE(d.WriteString("A]", "k", "x"));
    EXPECT_FALSE(d.WriteString("", "k", "x"));
    EXPECT_FALSE(d.ValueExists("A", "bad"));
}

TEST(IniDocument, ErasesSectionsAndKeys) {
    IniDocument d = IniDocument::parse("[A]\r\nk=1\r\nK=2\r\n; c\r\n[B]\r\nk=3\r\n[a]\r\nk=4\r\n");
    EXPECT_TRUE(d.DeleteKey("A", "k"));
    EXPECT_EQ(d.serialize(), "[A]\r\n; c\r\n[B]\r\nk=3\r\n[a]\r\nk=4\r\n");
    EXPECT_TRUE(d.EraseSection("a"));
    EXPECT_EQ(d.serialize(), "[B]\r\nk=3\r\n");
    EXPECT_FALSE(d.EraseSection("A"));
    EXPECT_FALSE(d.DeleteKey("B", "missing"));
    EXPECT_TRUE(d.SectionExists("b"));
}

TEST(IniDocument, KeepsLineEndsAsFound) {
    IniDocument crlf = IniDocument::parse("[S]\r\na=1\r\n");
    crlf.WriteString("S", "b", "2");
    crlf.WriteString("T", "c", "3");
    EXPECT_EQ(crlf.serialize(), "[S]\r\na=1\r\nb=2\r\n\r\n[T]\r\nc=3\r\n");
    IniDocument lf = IniDocument::parse("[S]\na=1\n");
    lf.WriteString("S", "a", "9");
    EXPECT_EQ(lf.serialize(), "[S]\na=9\n");
    IniDocument fresh;
    fresh.WriteString("S", "a", "1");
    EXPECT_EQ(fresh.serialize(), "[S]\r\na=1\r\n");
}

TEST(IniDocument, UnchangedDocumentSerializesToTheSameBytes) {
    for (const std::string& bytes : {std::string(kSample), std::string("\xEF\xBB\xBF[S]\nk=\xC3\xA9\n"),
                                    std::string("no section\r\nx"), std::string()}) {
        EXPECT_EQ(IniDocument::parse(bytes).serialize(), bytes);
    }
}

TEST(IniDocument, ReadsLegacyCodePagesAndWritesThemBack) {
    // "預設" in Big5, "默认" in GBK, "café" in cp1252.
    const std::string big5 = "[Parameter]\r\nvclRbtnDefault=\xB9\x77\xB3\x5D\r\n";
    IniDocument b = IniDocument::parse(big5, gw::ini::codePageFromHint("CHT.ini"));
    EXPECT_EQ(b.encoding(), Encoding::Big5);
    EXPECT_EQ(b.ReadString("Parameter", "vclRbtnDefault"), "\xE9\xA0\x90\xE8\xA8\xAD");
    EXPECT_EQ(b.serialize(), big5);
    b.WriteString("Parameter", "Other", "\xE9\xA0\x90"); // 預
    EXPECT_EQ(b.serialize(), big5 + "Other=\xB9\x77\r\n");

    const std::string gbk = "[S]\nk=\xC4\xAC\xC8\xCF\n";
    IniDocument g = IniDocument::parse(gbk, gw::ini::codePageForLanguage(2));
    EXPECT_EQ(g.ReadString("S", "k"), "\xE9\xBB\x98\xE8\xAE\xA4");
    EXPECT_EQ(g.serialize(), gbk);

    const std::string latin = "[S]\nk=caf\xE9\n";
    IniDocument c = IniDocument::parse(latin);
    EXPECT_EQ(c.encoding(), Encoding::Cp1252);
    EXPECT_EQ(c.ReadString("S", "k"), "caf\xC3\xA9");
    EXPECT_EQ(c.serialize(), latin);
    // A character cp1252 lacks turns the file into UTF-8 instead of being lost.
    c.WriteString("S", "cn", "\xE9\xA0\x90");
    EXPECT_EQ(c.serialize(), "[S]\nk=caf\xC3\xA9\ncn=\xE9\xA0\x90\n");

    // Bytes invalid in the named code page are still kept byte for byte.
    const std::string odd = "[S]\nk=\x81\x8D\xFF\n";
    EXPECT_EQ(IniDocument::parse(odd).serialize(), odd);
}

// UTF-16 bytes of a text, with the byte-order mark of its byte order.
std::string utf16(std::u16string_view text, bool littleEndian) {
    std::string out = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t c : text) {
        const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
        out += littleEndian ? std::string{lo, hi} : std::string{hi, lo};
    }
    return out;
}

TEST(IniDocument, ReadsTextWithAByteOrderMarkAndWritesItBackInItsOwnEncoding) {
    const std::u16string text = u"; driver package\r\n[Strings]\r\nName=\"Caf\u00E9 \u9810\u8A2D \U0001F600\"\r\n";
    const std::u16string added = u"\r\n[DeviceSession]\r\nDeviceCount=1\r\n";
    const auto utf8 = [](std::u16string_view t) {
        std::string out = "\xEF\xBB\xBF";
        for (size_t i = 0; i < t.size(); ++i) {   // BMP and one surrogate pair, as the text above holds
            char32_t c = t[i];
            if (c >= 0xD800 && c < 0xDC00) c = 0x10000 + ((c - 0xD800) << 10) + (t[++i] - 0xDC00);
            if (c < 0x80) out += static_cast<char>(c);
            else if (c < 0x800) out += {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
            else if (c < 0x10000)
                out += {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                        static_cast<char>(0x80 | (c & 0x3F))};
            else
                out += {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                        static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
        }
        return out;
    };
    struct Case {
        const char* what;
        std::string bytes, edited;
    };
    const Case cases[] = {
        {"UTF-16LE", utf16(text, true), utf16(text + added, true)},
        {"UTF-16BE", utf16(text, false), utf16(text + added, false)},
        {"UTF-8 with a BOM", utf8(text), utf8(text + added)},
    };
    for (const Case& c : cases) {
        IniDocument d = IniDocument::parse(c.bytes);
        EXPECT_EQ(d.ReadString("Strings", "Name"), "Caf\xC3\xA9 \xE9\xA0\x90\xE8\xA8\xAD \xF0\x9F\x98\x80") << c.what;
        EXPECT_EQ(d.serialize(), c.bytes) << c.what;
        EXPECT_TRUE(d.WriteInteger("DeviceSession", "DeviceCount", 1)) << c.what;
        EXPECT_EQ(d.serialize(), c.edited) << c.what;
        EXPECT_EQ(IniDocument::parse(c.edited).ReadInteger("DeviceSession", "DeviceCount", 0), 1) << c.what;
    }
}

TEST_F(IniOnDisk, UndecodableUtf16FileIsLeftUntouched) {
    const std::string cases[] = {
        utf16(u"[S]\r\nk=1\r\n", true) + "\x41",   // an odd length
        utf16(u"[S]\r\nk=\xD800x\r\n", true),      // half a surrogate pair
        utf16(u"[S]\r\nk=\xDC00\r\n", false),
    };
    for (const std::string& bytes : cases) {
        const fs::path file = dir / "Broken.inf";
        writeAll(file, bytes);
        IniDocument d;
        EXPECT_FALSE(d.load(file));
        EXPECT_TRUE(d.undecodable());
        EXPECT_FALSE(d.SectionExists("S"));
        d.WriteString("S", "k", "2");
        EXPECT_FALSE(d.UpdateFile());
        IniFile f(file);
        EXPECT_FALSE(f.WriteString("S", "k", "2"));
        EXPECT_FALSE(f.DeleteKey("S", "k"));
        EXPECT_EQ(readAll(file), bytes);
    }
}

TEST_F(IniOnDisk, RoundTripKeepsForeignKeysAndComments) {
    const fs::path file = dir / "Setting.ini";
    const std::string original = "; written by hand\r\n[Run]\r\nForeign=kept\r\nCount=1\r\n[Other]\r\nx=y\r\n";
    writeAll(file, original);
    ::chmod(file.c_str(), 0640);
    IniDocument d;
    ASSERT_TRUE(d.load(file));
    d.WriteInteger("Run", "Count", 2);
    d.WriteString("Run", "Added", "z");
    ASSERT_TRUE(d.UpdateFile());
    EXPECT_EQ(readAll(file), "; written by hand\r\n[Run]\r\nForeign=kept\r\nCount=2\r\nAdded=z\r\n[Other]\r\nx=y\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Nothing but the file is left in the folder (no temporary file; the lock is on the file itself).
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(IniOnDisk, WriteThroughSeesOtherWritersAndLosesNothing) {
    const fs::path file = dir / "Shared.ini";
    IniFile a(file), b(file);
    EXPECT_EQ(a.ReadString("S", "k", "none"), "none");
    EXPECT_TRUE(a.WriteString("S", "k", "1"));
    EXPECT_EQ(b.ReadString("S", "k"), "1");
    EXPECT_TRUE(b.WriteString("S", "j", "2"));
    EXPECT_EQ(a.ReadString("S", "j"), "2");

    constexpr int kThreads = 8, kWrites = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            IniFile own(file);
            for (int i = 0; i < kWrites; ++i) own.WriteInteger("T" + std::to_string(t), "n" + std::to_string(i), i);
        });
    for (auto& th : threads) th.join();
    IniDocument check;
    ASSERT_TRUE(check.load(file));
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(check.ReadSection("T" + std::to_string(t)).size(), size_t(kWrites));
    EXPECT_TRUE(a.EraseSection("T0"));
    EXPECT_TRUE(a.DeleteKey("S", "k"));
    EXPECT_FALSE(b.SectionExists("T0"));
    EXPECT_FALSE(b.ValueExists("S", "k"));
}

TEST_F(IniOnDisk, FailedSaveLeavesTheOldFile) {
    const fs::path file = dir / "Full.ini";
    writeAll(file, "[S]\nk=old\n");
    IniFile f(file);
    // The disk "fills up" after 16 bytes: the new content cannot be written completely.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = f.WriteString("S", "k", std::string(100, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_FALSE(written);
    EXPECT_EQ(readAll(file), "[S]\nk=old\n");
    EXPECT_EQ(f.ReadString("S", "k"), "old");
    // No temporary file is left beside the file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(IniOnDisk, KilledWriterLeavesTheOldOrTheNewFile) {
    const fs::path file = dir / "Big.ini";
    const std::string a = "[S]\nk=" + std::string(1 << 20, 'a') + "\n";
    const std::string b = "[S]\nk=" + std::string(1 << 20, 'b') + "\n";
    ASSERT_TRUE(gw::ini::writeFileAtomically(file, a));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int i = 0;; ++i) gw::ini::writeFileAtomically(file, i % 2 ? a : b);
    }
    ::usleep(30000);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const std::string now = readAll(file);
    EXPECT_TRUE(now == a || now == b) << "size " << now.size();
}

TEST_F(IniOnDisk, ReadOnlyFilesAreRefusedAndLinksKept) {
    const fs::path real = dir / "real.ini", link = dir / "link.ini", locked = dir / "locked.ini";
    writeAll(real, "[S]\nk=1\n");
    fs::create_symlink(real, link);
    IniFile viaLink(link);
    EXPECT_TRUE(viaLink.WriteString("S", "k", "2"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readAll(real), "[S]\nk=2\n");

    writeAll(locked, "[S]\nk=1\n");
    fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read);
    IniFile readOnly(locked);
    EXPECT_FALSE(readOnly.WriteString("S", "k", "2"));
    EXPECT_EQ(readOnly.ReadString("S", "k"), "1");
}

TEST_F(IniOnDisk, UnreadableFileIsNeverReplaced) {
    const fs::path file = dir / "Unreadable.ini";
    fs::create_directory(file); // exists, but cannot be read as a file
    IniDocument d;
    EXPECT_FALSE(d.load(file));
    d.WriteString("S", "k", "v");
    EXPECT_FALSE(d.UpdateFile());
    IniFile f(file);
    EXPECT_FALSE(f.WriteString("S", "k", "v"));
    EXPECT_TRUE(fs::is_directory(file));
}

#include "../FullDisk.h"

// A settings file on a full disk: the write fails, the reporter hears of it with ENOSPC, and the file
// holds its old content whole.
TEST(IniFile, AWriteOnAFullDiskIsReportedAndKeepsTheOldFile) {
    fulldisk::FullDisk disk(fs::temp_directory_path() / ("gw-ini-full-" + std::to_string(::getpid())));
    FULL_DISK_OR_SKIP(disk);
    const fs::path file = disk.path() / "settings.ini";
    writeAll(file, "[A]\nkey=old\n");
    std::vector<std::pair<fs::path, int>> reported;
    gw::ini::setWriteFailureReporter([&](const fs::path& p, int error) { reported.emplace_back(p, error); });
    disk.Fill();
    IniFile ini(file);
    EXPECT_FALSE(ini.WriteString("A", "key", std::string(2048, 'n')));
    IniDocument doc;
    ASSERT_TRUE(doc.load(file));
    doc.WriteString("B", "more", std::string(2048, 'm'));
    EXPECT_FALSE(doc.UpdateFile());
    gw::ini::setWriteFailureReporter({});
    EXPECT_EQ(readAll(file), "[A]\nkey=old\n");
    ASSERT_EQ(reported.size(), 2u);
    for (const auto& [path, error] : reported) {
        EXPECT_EQ(path, file);
        EXPECT_EQ(error, ENOSPC);
    }
    disk.Free();
    EXPECT_TRUE(ini.WriteString("A", "key", "new"));
    EXPECT_EQ(reported.size(), 2u);
}

// A FIFO or a device named as an INI file is not one: it reads as unreadable at once (never waiting
// for a FIFO's writer, never reading /dev/zero forever), and is never replaced by a save.
TEST(IniFile, AFifoOrADeviceIsUnreadableAndNeverWaitedFor) {
    const fs::path fifo = fs::temp_directory_path() / ("gw-ini-fifo-" + std::to_string(::getpid()));
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& path : {fifo, fs::path("/dev/zero")}) {
        SCOPED_TRACE(path.string());
        IniDocument doc;
        EXPECT_FALSE(doc.load(path));
        EXPECT_FALSE(doc.WriteString("A", "k", "v") && doc.UpdateFile());
        EXPECT_EQ(IniFile(path).ReadString("A", "k", "none"), "none");
    }
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
    fs::remove(fifo);
}

// A writer waits a limited time for the file's write lock: held by another writer past the limit, the
// write fails (ETIMEDOUT) and leaves the file as it was; once the lock is free it goes through. The lock
// is a byte-range lock on the INI itself, as a serial-number draw and another machine's writer over
// NFS hold it.
TEST(IniFile, AWriteWaitsForTheFilesLockOnlyUpToTheLimit) {
    const fs::path dir = fs::temp_directory_path() / ("gw-ini-folder-lock-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path file = dir / "settings.ini";
    writeAll(file, "[A]\nkey=old\n");
    // Restored however the test ends: later tests write with the usual limit.
    struct Restore {
        std::chrono::milliseconds limit;
        fs::path dir;
        ~Restore()
        {
            gw::ini::setFolderLockLimit(limit);
            gw::ini::setWriteFailureReporter({});
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } const restore{gw::ini::setFolderLockLimit(std::chrono::milliseconds(50)), dir};
    HeldWriteLock holder(file);
    ASSERT_TRUE(holder.Held());
    std::vector<std::pair<fs::path, int>> reported;
    gw::ini::setWriteFailureReporter([&](const fs::path& p, int error) { reported.emplace_back(p, error); });
    IniFile ini(file);
    EXPECT_FALSE(ini.WriteString("A", "key", "new"));
    EXPECT_EQ(errno, ETIMEDOUT);
    IniDocument doc;
    ASSERT_TRUE(doc.load(file));
    doc.WriteString("A", "key", "newer");
    EXPECT_FALSE(doc.UpdateFile());
    gw::ini::setWriteFailureReporter({});
    EXPECT_EQ(readAll(file), "[A]\nkey=old\n");
    EXPECT_EQ(reported, (std::vector<std::pair<fs::path, int>>{{file, ETIMEDOUT}, {file, ETIMEDOUT}}));
    holder.Release();
    EXPECT_TRUE(ini.WriteString("A", "key", "new"));
    EXPECT_EQ(readAll(file), "[A]\nkey=new\n");
}

// The thread that holds a file's write lock (a serial-number draw) writes the file under it without
// waiting for itself, and the lock stays on the file under its name: another writer finds the new
// file locked until the holder lets go.
TEST_F(IniOnDisk, AWriteUnderItsThreadsLockKeepsTheFileLocked) {
    const fs::path file = dir / "Counter.ini";
    writeAll(file, "[S]\nk=1\n");
    const auto lockedElsewhere = [&] {
        const int fd = ::open(file.c_str(), O_RDWR);
        struct flock whole {};
        whole.l_type = F_WRLCK;
        const bool locked = ::fcntl(fd, F_OFD_SETLK, &whole) != 0 && errno == EAGAIN;
        ::close(fd);
        return locked;
    };
    {
        gw::ini::FileWriteLock held(file, false, [] { return false; });
        ASSERT_TRUE(held.held());
        EXPECT_TRUE(IniFile(file).WriteString("S", "k", "2"));
        IniDocument doc;
        ASSERT_TRUE(doc.load(file));
        doc.WriteString("S", "k", "3");
        EXPECT_TRUE(doc.UpdateFile());
        EXPECT_TRUE(lockedElsewhere());
    }
    EXPECT_FALSE(lockedElsewhere());
    EXPECT_EQ(readAll(file), "[S]\nk=3\n");
}

// A write whose lock cannot be had fails, names the cause to the reporter and leaves everything as it
// was; a lock file in the way matters only while the file is created.
TEST_F(IniOnDisk, AWriteWhoseLockCannotBeHadFailsAndSaysWhy) {
    const fs::path file = dir / "x.ini";
    const struct {
        const char* name;
        bool exists;
        int error;   // 0: written
    } cases[] = {
        {"a new file whose lock file cannot be opened", false, EISDIR},
        {"an existing file, locked itself", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(gw::ini::lockFilePath(file));   // a folder: no lock file can be opened there
        if (c.exists) writeAll(file, "[S]\nk=old\n");
        std::vector<std::pair<fs::path, int>> reported;
        gw::ini::setWriteFailureReporter([&](const fs::path& p, int error) { reported.emplace_back(p, error); });
        const bool written = IniFile(file).WriteString("S", "k", "new");
        gw::ini::setWriteFailureReporter({});
        EXPECT_EQ(written, c.error == 0);
        if (c.error) {
            EXPECT_EQ(reported, (std::vector<std::pair<fs::path, int>>{{file, c.error}}));
            EXPECT_FALSE(fs::exists(file));
        } else {
            EXPECT_EQ(readAll(file), "[S]\nk=new\n");
        }
    }
}

// Writes the file from a new process: a process sweeps the stale temporary files of a file once, at
// its first write of it.
bool writtenByANewProcess(const fs::path& file, std::string_view bytes) {
    const pid_t writer = ::fork();
    if (writer == 0) ::_exit(gw::ini::writeFileAtomically(file, bytes) ? 0 : 1);
    int status = 0;
    return writer > 0 && ::waitpid(writer, &status, 0) == writer && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A write killed before its rename leaves its temporary file: the next process that writes the file
// removes it once its writer is gone, never while it lives (it may be writing still).
TEST_F(IniOnDisk, AKilledWritersTemporaryFileIsRemovedByTheNextWrite) {
    const fs::path file = dir / "SN.ini";
    const std::string big = "[S]\nk=" + std::string(1 << 22, 'a') + "\n";
    const auto temps = [&] {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path() != file) found.push_back(e.path());
        return found;
    };
    // Whether a writer holds its lock on the temporary file, as a sweep tells it: the shared lock the
    // sweep takes is asked for (F_OFD_GETLK), not taken.
    const auto held = [](const fs::path& temp) {
        const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
        struct flock whole {};
        whole.l_type = F_RDLCK;
        whole.l_whence = SEEK_SET;
        const bool locked = fd >= 0 && ::fcntl(fd, F_OFD_GETLK, &whole) == 0 && whole.l_type != F_UNLCK;
        if (fd >= 0) ::close(fd);
        return locked;
    };
    const auto heldTemps = [&] {
        std::vector<fs::path> found = temps();
        return !found.empty() && std::all_of(found.begin(), found.end(), held);
    };
    pid_t child = -1;
    std::vector<fs::path> left;
    for (int attempt = 0; attempt < 200 && left.empty(); ++attempt) {
        child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;) gw::ini::writeFileAtomically(file, big);
        }
        // Stopped while a temporary file of its is there, locked (one it has not renamed yet): between
        // its creation and its lock a sweep rightly removes it.
        while (!heldTemps()) std::this_thread::yield();
        ::kill(child, SIGSTOP);
        ::waitpid(child, nullptr, WUNTRACED);
        if (heldTemps()) left = temps();
        else {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }
    ASSERT_EQ(left.size(), 1u);
    ASSERT_TRUE(writtenByANewProcess(file, "[S]\nk=1\n"));
    EXPECT_EQ(temps(), left);   // its writer lives (stopped)
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(writtenByANewProcess(file, "[S]\nk=2\n"));
    EXPECT_TRUE(temps().empty());
    EXPECT_EQ(readAll(file), "[S]\nk=2\n");
}

// Whether a temporary file's writer lives is told by the lock the writer holds on it, not by the pid in
// its name, which a writer in another pid namespace (a container sharing the folder) does not show to
// this one, and which another process may have taken since the writer was killed.
TEST_F(IniOnDisk, ATemporaryFileIsSweptOnlyWhenNoWriterHoldsIt) {
    const fs::path file = dir / "SN.ini";
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    const struct {
        const char* name;
        pid_t pid;    // in the file's name
        bool held;    // its writer holds its lock
    } cases[] = {
        {"a live writer whose pid is nobody's here", gone, true},
        {"a killed writer whose pid another process has now", ::getpid(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path temp = dir / ("." + file.filename().string() + "." + host + "." + std::to_string(c.pid) + ".Ab3xYz");
        writeAll(temp, "[S]\nk=half");
        std::optional<HeldWriteLock> writer;
        if (c.held) {
            ASSERT_TRUE(writer.emplace(temp).Held());
        }
        ASSERT_TRUE(writtenByANewProcess(file, "[S]\nk=1\n"));
        EXPECT_EQ(fs::exists(temp), c.held);
        writer.reset();
        fs::remove(temp);
    }
}

extern "C" void gw_no_locks_below(const char* folder);

namespace {
// The files whose writes need their lock, as the serial counter names its own.
std::vector<fs::path> g_counting;
bool Counts(const fs::path& file) {
    for (const fs::path& counting : g_counting)
        if (file == counting) return true;
    return false;
}
} // namespace

// On a file system that takes no locks a write that needs none goes ahead without one, and the debug
// log says so once; a write of a file whose writes need their lock (setLockNeed: the serial counter's)
// fails with that cause and leaves the file as it was. The file decides: not the thread that writes it,
// nor a lock of another file that thread holds.
TEST_F(IniOnDisk, OnAFileSystemWithoutLocksOnlyTheWritesThatNeedTheirLockFail) {
    const fs::path file = dir / "x.ini";
    fs::create_directories(dir / "log");
    gw::os::setStationFolder(dir);
    gw_no_locks_below(dir.c_str());
    // Another counter, on a file system that takes locks.
    const fs::path elsewhere = dir.string() + "_locks";
    fs::create_directories(elsewhere);
    const fs::path counter = elsewhere / "SN.ini";
    writeAll(counter, "[ManufactureSetting]\nBeginSN=1\n");
    std::vector<std::pair<fs::path, int>> reported;
    gw::ini::setWriteFailureReporter([&](const fs::path& p, int error) { reported.emplace_back(p, error); });
    const gw::ini::LockNeed before = gw::ini::setLockNeed(&Counts);
    struct Restore {
        gw::ini::LockNeed before;
        fs::path elsewhere;
        ~Restore() {
            gw_no_locks_below(nullptr);
            gw::ini::setWriteFailureReporter({});
            gw::ini::setLockNeed(before);
            g_counting.clear();
            gw::os::setStationFolder({});
            fs::remove_all(elsewhere);
        }
    } const restore{before, elsewhere};
    // How the file is written: an IniFile write-through; the same on another thread; a write-through
    // while this thread holds the other counter's lock (inside its draw); a document read earlier and
    // saved over the file (Setup's Save, the load's write-back into Default.ini); a document of another
    // file saved as this one (Save as).
    enum class Write { Through, OnAnotherThread, InsideACountersDraw, Save, SaveAs };
    const struct {
        const char* name;
        bool exists;
        bool counts;   // the file is a counter now
        Write how;
    } cases[] = {
        {"a new file", false, false, Write::Through},
        {"an existing file", true, false, Write::Through},
        {"a new counter file", false, true, Write::Through},
        {"a counting settings INI's write-through", true, true, Write::Through},
        {"a counter file's write posted to another thread", true, true, Write::OnAnotherThread},
        {"a file that does not count, written inside a counter's draw", true, false, Write::InsideACountersDraw},
        {"a settings INI that does not count, saved (Save; Default.ini's write-back)", true, false, Write::Save},
        {"a settings INI that does not count, saved as", false, false, Write::SaveAs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        reported.clear();
        if (c.exists) writeAll(file, "[S]\nk=old\n");
        g_counting = {counter};
        if (c.counts) g_counting.push_back(file);
        bool written = false;
        switch (c.how) {
        case Write::Through: written = IniFile(file).WriteString("S", "k", "new"); break;
        case Write::OnAnotherThread:
            std::thread([&] { written = IniFile(file).WriteString("S", "k", "new"); }).join();
            break;
        case Write::InsideACountersDraw: {
            gw::ini::FileWriteLock drawing(counter, false, [] { return false; });
            ASSERT_TRUE(drawing.held());
            written = IniFile(file).WriteString("S", "k", "new");
            break;
        }
        case Write::Save: {
            IniDocument doc;
            ASSERT_TRUE(doc.load(file));
            doc.WriteString("S", "k", "new");
            written = doc.UpdateFile();
            break;
        }
        case Write::SaveAs: {
            IniDocument doc = IniDocument::parse("[S]\nk=new\n");
            written = doc.save(file);
            break;
        }
        }
        EXPECT_EQ(written, !c.counts);
        if (c.counts) {
            EXPECT_EQ(reported, (std::vector<std::pair<fs::path, int>>{{file, ENOLCK}}));
            EXPECT_EQ(fs::exists(file) ? readAll(file) : "missing", c.exists ? "[S]\nk=old\n" : "missing");
        } else {
            EXPECT_EQ(reported, (std::vector<std::pair<fs::path, int>>{}));
            EXPECT_EQ(IniFile(file).ReadString("S", "k"), "new");
        }
    }
    const std::string log = readAll(dir / "log" / "DebugInfo.txt");
    const std::string note = "x.ini: its file system takes no locks (No locks available)";
    EXPECT_NE(log.find(note), std::string::npos) << log;
    EXPECT_EQ(log.find(note), log.rfind(note)) << log;
}
