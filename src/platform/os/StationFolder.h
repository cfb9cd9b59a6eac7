// Stands in for the program folder: every file the station reads or writes lives below one
// station folder (GANGWRIGHT_HOME when set, else the executable's folder).
#pragma once
#include <filesystem>
#include <string>

namespace gw::os {

// The station folder, resolved once (tests may override it).
std::filesystem::path stationFolder();

// Points the station at another folder (tests; an empty path returns to the default rule).
void setStationFolder(const std::filesystem::path& folder);

// Creates "Configuration Files", "Reference", "log", "Driver" and "RCM" (the folder the auto machine
// drops settings files into) below the station folder where missing.
// Returns false when one of them could not be created.
bool ensureStationFolders();

// The folder of the running executable.
std::filesystem::path executableFolder();

} // namespace gw::os
