// The user mark-bad-block file: an INI file whose [UserMarkOBB] OBB value lists block numbers that the
// production flow treats as bad besides the factory marks; HexEnable (default 1) says whether they are
// hexadecimal. Every item must be a whole 16-bit block number: a file with any other item is refused
// with a message and changes nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The items of a delimited text: separated by ";" and by blanks and control characters; a quoted
// item ("...", "" for a quote) may hold blanks and ";".
std::vector<std::string> SplitDelimitedText(std::string_view text, char delimiter = ';');

// Parses an OBB text into sorted, unique block numbers. Hexadecimal items may start with "0x".
// False, with a message, when an item is not a number of that base or is above 0xFFFF.
bool ParseUserMarkOBB(std::string_view text, bool hex, std::vector<std::uint16_t>& blocks, std::string& error);

// Reads the file into `blocks`. False, with a message and `blocks` unchanged, when the file does not
// exist, cannot be read or holds an item that is no block number. A file without OBB gives no blocks.
bool ReadUserMarkOBB(const std::filesystem::path& path, std::vector<std::uint16_t>& blocks, std::string& error);

// The user blocks a run takes: none while the option is unticked.
inline std::vector<std::uint16_t> EffectiveUserMarkOBB(bool optionTicked, const std::vector<std::uint16_t>& blocks)
{
    return optionTicked ? blocks : std::vector<std::uint16_t>{};
}
