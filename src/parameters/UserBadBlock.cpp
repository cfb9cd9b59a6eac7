// User mark-bad-block file.
#include "UserBadBlock.h"

#include "platform/ini/IniFile.h"

#include <algorithm>
#include <cctype>
#include <system_error>

// Splits on the delimiter and on any blank, so 1 2;;3 gives "1", "2", "", "3". A quoted item keeps
// its blanks and delimiters, and a quote left open takes the rest of the text.
std::vector<std::string> SplitDelimitedText(std::string_view text, char delimiter)
{
    std::vector<std::string> items;
    std::size_t i = 0;
    // Every byte up to the space counts as blank, control characters included. The cast keeps
    // bytes above 0x7F from counting as blank.
    const auto blank = [&](std::size_t at) { return static_cast<unsigned char>(text[at]) <= ' '; };
    while (i < text.size()) {
        while (i < text.size() && blank(i))
            ++i;
        if (i >= text.size())
            break;
        std::string item;
        if (text[i] == '"') {
            ++i;
            while (i < text.size()) {
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        item += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text[i++];
            }
        } else {
            while (i < text.size() && text[i] != delimiter && !blank(i))
                item += text[i++];
        }
        items.push_back(std::move(item));
        while (i < text.size() && blank(i))
            ++i;
        // Only one delimiter is taken after each item, so two delimiters in a row yield an empty
        // item.
        if (i < text.size() && text[i] == delimiter)
            ++i;
    }
    return items;
}

namespace {

std::string Trim(std::string s)
{
    const auto notBlank = [](unsigned char c) { return c > ' '; };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notBlank));
    s.erase(std::find_if(s.rbegin(), s.rend(), notBlank).base(), s.end());
    return s;
}

} // namespace

// Items are gathered in a local vector and moved into blocks only once all of them parse, so a
// refused text leaves blocks as it was. Empty items are skipped.
bool ParseUserMarkOBB(std::string_view text, bool hex, std::vector<std::uint16_t>& blocks, std::string& error)
{
    std::vector<std::uint16_t> parsed;
    for (const std::string& raw : SplitDelimitedText(text)) {
        std::string item = Trim(raw);
        if (item.empty())
            continue;
        // Upper-casing lets a 0x prefix and lower-case hex digits match the checks below.
        std::transform(item.begin(), item.end(), item.begin(), [](unsigned char c) { return std::toupper(c); });
        std::string_view digits = item;
        if (hex && digits.substr(0, 2) == "0X")
            digits.remove_prefix(2);
        const int base = hex ? 16 : 10;
        std::uint32_t value = 0;
        // An item that is only 0x leaves no digits, so it is refused as no number.
        bool ok = !digits.empty();
        for (char c : digits) {
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (hex && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else {
                ok = false;
                break;
            }
            value = value * base + static_cast<std::uint32_t>(d);
            // Stopping once the value passes 0xFFFF keeps it from overflowing but leaves later
            // characters unchecked. Decimal 99999Z stops at 99999 and is reported as above 0xFFFF,
            // not as no number.
            if (value > 0xFFFF)
                break;
        }
        if (!ok) {
            error = "\"" + raw + "\" is not a " + (hex ? "hexadecimal" : "decimal") + " block number.";
            return false;
        }
        if (value > 0xFFFF) {
            error = "Block number \"" + raw + "\" is above 0xFFFF.";
            return false;
        }
        parsed.push_back(static_cast<std::uint16_t>(value));
    }
    // Sorting and then erasing duplicates turns 3;1;3 into 1, 3.
    std::sort(parsed.begin(), parsed.end());
    parsed.erase(std::unique(parsed.begin(), parsed.end()), parsed.end());
    blocks = std::move(parsed);
    return true;
}

bool ReadUserMarkOBB(const std::filesystem::path& path, std::vector<std::uint16_t>& blocks, std::string& error)
{
    std::error_code ec;
    // The error_code form makes a path that cannot be examined count as not found instead of
    // throwing.
    if (!std::filesystem::is_regular_file(path, ec)) {
        error = "Mark-bad-block file not found: " + path.string();
        return false;
    }
    gw::ini::IniDocument doc;
    if (!doc.load(path)) {
        error = "Mark-bad-block file cannot be read: " + path.string();
        return false;
    }
    const std::string obb = doc.ReadString("UserMarkOBB", "OBB", "");
    // Any HexEnable other than 1 selects decimal, and a missing key reads as 1.
    const bool hex = doc.ReadInteger("UserMarkOBB", "HexEnable", 1) == 1;
    std::string why;
    if (!ParseUserMarkOBB(obb, hex, blocks, why)) {
        error = "Mark-bad-block file " + path.string() + ": " + why;
        return false;
    }
    return true;
}
