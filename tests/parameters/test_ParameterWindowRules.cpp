/*
 * Tests the pure rules behind the parameter window's edits: key filters for hex, decimal and
 * decimal-point fields, number-text normalising, and the default-percentage caption. It also
 * checks that the shipped English language file matches the caption key table entry for entry.
 * Each key filter returns the accepted character, upper-cased for hex, or 0 to drop the key;
 * backspace passes all three.
 */
#include "ParameterWindowRules.h"

#include <gtest/gtest.h>

#include "platform/ini/IniFile.h"

#include <map>
#include <set>

TEST(ParameterWindowRules, KeyFilters)
{
    struct Case { char key; char hex; char dec; char point; };
    const Case cases[] = {
        {'0', '0', '0', '0'}, {'9', '9', '9', '9'}, {'A', 'A', 0, 0},    {'F', 'F', 0, 0},
        {'a', 'A', 0, 0},     {'f', 'F', 0, 0},     {'g', 0, 0, 0},      {'G', 0, 0, 0},
        {'.', 0, 0, '.'},     {'\b', '\b', '\b', '\b'}, {'\r', 0, 0, 0}, {'#', 0, 0, 0},
        {'-', 0, 0, 0},       {' ', 0, 0, 0},       {'\x7f', 0, 0, 0},
    };
    // Enter, '-', space and DEL are dropped by every filter, and only the point filter lets '.'
    // through.
    for (const Case& c : cases) {
        EXPECT_EQ(FilterHexKey(c.key), c.hex) << int(c.key);
        EXPECT_EQ(FilterDecimalKey(c.key), c.dec) << int(c.key);
        EXPECT_EQ(FilterDecimalPointKey(c.key), c.point) << int(c.key);
    }
}

TEST(ParameterWindowRules, NormalizeNumberText)
{
    // Normalising trims spaces, drops leading zeros and cuts everything from the decimal point on;
    // empty text becomes "0".
    const std::map<std::string, std::string> ok = {
        {"", "0"}, {"0", "0"}, {"012", "12"}, {"7.9", "7"}, {"100", "100"}, {"0.5", "0"}, {" 3 ", "3"},
    };
    for (const auto& [in, out] : ok)
        EXPECT_EQ(NormalizeNumberText(in), out) << in;
    // A sign, a second point, a trailing letter, a hex prefix or an exponent gives no value at
    // all.
    for (const char* bad : {"abc", "1.2.3", "-5", "12a", "0x10", "1e3"})
        EXPECT_FALSE(NormalizeNumberText(bad).has_value()) << bad;
}

TEST(ParameterWindowRules, DefaultPercentCaption)
{
    EXPECT_EQ(DefaultPercentCaption("Default ---", "92.3"), "Default --- (92.3%)");
    EXPECT_EQ(DefaultPercentCaption("Default ---", "95.50"), "Default --- (95.50%)");
    // A language text that still carries a percentage gets it replaced, never doubled.
    EXPECT_EQ(DefaultPercentCaption("Default --- (92.3%)", "93"), "Default --- (93%)");
    // An empty caption still gets the space before the bracketed percentage.
    EXPECT_EQ(DefaultPercentCaption("", "93"), " (93%)");
}

TEST(ParameterWindowRules, ShippedEnglishFileHasEveryCaptionKey)
{
    gw::ini::IniDocument doc;
    ASSERT_TRUE(doc.load(std::string(GW_SOURCE_DIR) + "/station/Configuration Files/Lang/ENG.ini"));
    // The section must hold as many values as the table has keys. Every key must be present with
    // its English text, and the names must be distinct, so no key is missing, extra or listed
    // twice.
    const auto values = doc.ReadSectionValues(kParameterSection);
    EXPECT_EQ(values.size(), g_ParameterCaptionKeys.size());
    std::set<std::string_view> names;
    for (const CaptionKey& k : g_ParameterCaptionKeys) {
        names.insert(k.name);
        ASSERT_TRUE(doc.ValueExists(kParameterSection, k.name)) << k.name;
        EXPECT_EQ(doc.ReadString(kParameterSection, k.name), k.english) << k.name;
    }
    EXPECT_EQ(names.size(), g_ParameterCaptionKeys.size());
}
