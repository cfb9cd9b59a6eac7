// Adapter address from sysfs: /sys/class/net/<name>/address and flags.
#include "NetworkAdapter.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <system_error>
#include <vector>

namespace gw::os {

namespace {
constexpr unsigned long kLoopbackFlag = 0x8;  // IFF_LOOPBACK

std::string firstLine(const std::filesystem::path& file)
{
    // A missing or unreadable file leaves the stream failed and the line empty, and getline drops
    // the newline sysfs ends each file with.
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// "00:1a:2b:3c:4d:5e" -> "001A2B3C4D5E"; empty unless six bytes, not all zero.
std::string addressDigits(const std::string& text)
{
    std::string digits;
    bool nonZero = false;
    // Any character other than a hex digit or ':' empties the result at once, so a trailing space
    // would too.
    for (char c : text) {
        if (c == ':')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return {};
        digits.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        nonZero = nonZero || c != '0';
    }
    // Both tests must hold: a text of four bytes gives eight digits and so an empty result, as
    // does an address whose digits are all '0'.
    return digits.size() == 12 && nonZero ? digits : std::string{};
}
} // namespace

// Names are sorted first, since directory order is unspecified, so the same adapter wins on each
// call; when the folder cannot be read, ec is set, the iterator is empty and the result is empty.
std::string firstAdapterAddress(const std::filesystem::path& netClassFolder)
{
    std::error_code ec;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(netClassFolder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const auto folder = netClassFolder / name;
        const std::string flags = firstLine(folder / "flags");
        unsigned long value = 0;
        try {
            // Base 0 lets stoul read the flags as hex with "0x" or as decimal; text it cannot
            // parse throws and counts as no flags.
            value = flags.empty() ? 0 : std::stoul(flags, nullptr, 0);
        } catch (...) {
            value = 0;
        }
        // The name "lo" is skipped even when its flags could not be read.
        if (name == "lo" || (value & kLoopbackFlag))
            continue;
        std::string digits = addressDigits(firstLine(folder / "address"));
        if (!digits.empty())
            return digits;
    }
    return {};
}

} // namespace gw::os
