// Stands in for the Windows adapter list (GetAdaptersInfo) where the station only needs one network
// adapter's hardware address: the first non-loopback interface, by name, that has one.
#pragma once

#include <filesystem>
#include <string>

namespace gw::os {

// Twelve upper-case hexadecimal digits of the hardware address of the first interface (names in
// byte order) below netClassFolder that is not a loopback and has a non-zero six-byte address;
// empty when there is none.
std::string firstAdapterAddress(const std::filesystem::path& netClassFolder = "/sys/class/net");

} // namespace gw::os
