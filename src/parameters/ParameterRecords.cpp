/*
 * Holds the parameter tables and text conversions: LED code and text lookups, the VID text rule,
 * and fallbacks for too-short vendor and product strings. It also lists the four drive identity
 * string fields that CopyParameter re-encodes. Strict decimal parsing and the read/write
 * percentage built on it complete the set. The record constructor seeds the working set's action
 * flow from the default flow.
 */
#include "ParameterRecords.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

std::string g_DefaultPercentageText = "92.3";

ParameterRecords::ParameterRecords()
{
    tstDefaultActionFlow().ApplyTo(stParameterWork.vecFlowAction);
}

// Codes and texts are both unique, so each entry round-trips through the two lookups below.
const std::array<LEDCode, 8> g_LEDCodes = {{
    {0, "On"},
    {12, "4 Hz"},
    {25, "2 Hz"},
    {50, "1 Hz"},
    {100, "1/2 Hz"},
    {150, "PWM"},
    {200, "1/4 Hz"},
    {255, "Off"},
}};

// An unknown code, e.g. 30, gives Off, which maps back to 255.
std::string LEDCodeToText(std::uint8_t code)
{
    for (const LEDCode& led : g_LEDCodes)
        if (led.code == code)
            return std::string(led.text);
    return "Off";
}

std::uint8_t LEDTextToCode(std::string_view text)
{
    for (const LEDCode& led : g_LEDCodes)
        if (led.text == text)
            return led.code;
    return 255;
}

const std::array<DriveStringField, 4> g_DriveStringFields{{
    {"Vendor String", &stUIParameterMP::strVendorName},
    {"Product String", &stUIParameterMP::strProductName},
    {"Inquiry Vendor", &stUIParameterMP::strInqVendorName},
    {"Inquiry Product", &stUIParameterMP::strInqProductName},
}};

// Only the exact text 0951 is replaced; anything else is returned as given.
std::string ApplyVIDRuleText(std::string_view vid)
{
    return vid == "0951" ? std::string("4D8F") : std::string(vid);
}

namespace {

// Characters of a UTF-8 text, as the edits count them (continuation bytes do not count).
std::size_t CharacterCount(std::string_view text)
{
    // Bytes of the form 10xxxxxx are skipped, so a two-byte character such as é counts as one.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

} // namespace

std::string VendorStringFallback(std::string_view text)
{
    // Empty or one-character text gets the fallback.
    return CharacterCount(text) < 2 ? std::string("Dorv") : std::string(text);
}

std::string ProductStringFallback(std::string_view text)
{
    return CharacterCount(text) < 2 ? std::string("USB Flash Disk") : std::string(text);
}

// Spaces and tabs around the number are allowed. Empty text, overflow, non-finite values and
// trailing characters fail, and value is written only on success. E.g. " 12.5" gives 12.5, while
// 1e3 and 0x10 parse but fail the letter check.
bool ParseNumberText(std::string_view text, double& value)
{
    const std::string s(text);
    const char* begin = s.c_str();
    while (*begin == ' ' || *begin == '\t')
        ++begin;
    if (*begin == '\0')
        return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(begin, &end);
    if (end == begin || errno == ERANGE || !std::isfinite(v))
        return false;
    while (*end == ' ' || *end == '\t')
        ++end;
    if (*end != '\0')
        return false;
    // Hexadecimal and exponent forms are not what a decimal edit means.
    for (const char* p = begin; p != end; ++p)
        if (*p == 'x' || *p == 'X' || *p == 'e' || *p == 'E' || *p == 'n' || *p == 'N' || *p == 'i' || *p == 'I')
            return false;
    value = v;
    return true;
}

std::uint16_t RWPercentageFromText(std::string_view text)
{
    double v = 0.0;
    if (!ParseNumberText(text, v) || v < 0.0)
        v = 0.0;
    if (v > 100.0)
        v = 100.0;
    // The result is in tenths of a percent: 45.67 gives 456, -3 or unparsable text gives 0, and
    // 150 clamps to 1000.
    return static_cast<std::uint16_t>(std::trunc(v * 10.0));
}
