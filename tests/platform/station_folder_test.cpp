/*
 * Checks that stationFolder follows GANGWRIGHT_HOME while it is set and falls back to the
 * executable's folder once it is unset. Also checks that ensureStationFolders creates the four
 * working subfolders under it, and that any earlier value of the variable is put back.
 */
#include "platform/os/StationFolder.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <string>

namespace fs = std::filesystem;

TEST(StationFolder, HomeVariableWinsAndFoldersAreCreated) {
    const fs::path tmp = fs::temp_directory_path() / ("gw_station_" + std::to_string(::getpid()));
    fs::remove_all(tmp);
    fs::create_directories(tmp);
    const char* before = std::getenv("GANGWRIGHT_HOME");
    // The value is copied into a string because setenv may invalidate the pointer getenv returned.
    const std::string home = before ? before : "";
    ::setenv("GANGWRIGHT_HOME", tmp.c_str(), 1);
    EXPECT_EQ(gw::os::stationFolder(), tmp);
    ASSERT_TRUE(gw::os::ensureStationFolders());
    for (const char* name : {"Configuration Files", "Reference", "log", "Driver"})
        EXPECT_TRUE(fs::is_directory(tmp / name)) << name;
    ::unsetenv("GANGWRIGHT_HOME");
    EXPECT_EQ(gw::os::stationFolder(), gw::os::executableFolder());
    if (before) ::setenv("GANGWRIGHT_HOME", home.c_str(), 1);   // the test program's own station folder
    fs::remove_all(tmp);
}
