// What the path of a settings file may hold that is no settings file, each with the cause the station
// gives for it (the end of a sentence that starts with the file's name).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

struct NoSettingsFile {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;   // makes it at a path where nothing is
    const char* cause;
};

inline const std::vector<NoSettingsFile>& NoSettingsFiles()
{
    static const std::vector<NoSettingsFile> kinds = {
        {"a folder", [](const std::filesystem::path& p) { std::filesystem::create_directories(p); },
         " is a folder, not a regular file"},
        {"a socket",
         [](const std::filesystem::path& p) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::strncpy(address.sun_path, p.c_str(), sizeof address.sun_path - 1);
             EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << p;
             ::close(fd);
         },
         " is a socket, not a regular file"},
        {"a text without [Tag]", [](const std::filesystem::path& p) { std::ofstream(p) << "[ManufactureSetting]\nVID=2222\n"; },
         " has no [Tag] INITag, so it is no settings file"},
        {"an empty file", [](const std::filesystem::path& p) { std::ofstream{p}; }, " is empty"},
    };
    return kinds;
}
