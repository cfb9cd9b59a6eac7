// Small helpers used across the station: the operating-system name, hexadecimal texts, folder sizes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// The running system's name: the distribution's name from os-release (PRETTY_NAME) followed by the
// kernel in brackets, e.g. "Debian GNU/Linux 12 (bookworm) [Linux 6.1.0-18-amd64 x86_64]"; the kernel
// alone when there is no os-release. Never names a Windows version, so a check for "Microsoft Windows 7" or "Microsoft Windows XP" is
// false. Empty when the system does not answer.
std::string GetOSName();

// The value of a text of hexadecimal digits: each character at position i (1-based) of n adds its
// digit value shifted left by 4 x (n - i) bits, the shift taken modulo 32; a character that is not a
// hexadecimal digit adds 0. Up to eight digits this is the ordinary value; an empty text gives 0.
int32_t HexStrToInt(const std::string& text);

// Adds the folders (all levels), files and file bytes below a folder (UTF-8 path) to the counters,
// which only grow (the caller zeroes them). "." and ".." are skipped; a symbolic link is counted as a
// file of 0 bytes and never followed; files of 4 GiB and more add their full size. A folder that
// cannot be listed (missing, no access) adds nothing.
void GetFolderSize(const std::filesystem::path& folder, uint32_t& folders, uint32_t& files, uint64_t& bytes);
