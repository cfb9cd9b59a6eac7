// A headless application with scripted dialogs and a station folder in a temporary folder.
#pragma once
#include "platform/forms/Forms.h"
#include "platform/os/StationFolder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace editorfixture {

namespace fs = std::filesystem;

struct StationEnv {
    gw::io::FakeClock clock;
    // Declared after clock, so the clock already exists when the application takes it for both
    // arguments.
    gw::forms::Application application{clock, clock};
    gw::forms::ScriptedDialogs dialogs;
    fs::path folder;

    StationEnv() {
        application.setDialogs(&dialogs);
        // The process id and the running test's name keep the folders of parallel runs and tests
        // apart. This needs a running test, because current_test_info() is null outside one.
        folder = fs::temp_directory_path() / ("gw-station-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder / "Configuration Files");
        gw::os::setStationFolder(folder);
    }
    ~StationEnv() {
        // The station folder is reset before the folder is deleted.
        gw::os::setStationFolder({});
        fs::remove_all(folder);
    }
    // Returns the whole file as bytes. A file that can't be opened gives an empty string.
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

} // namespace editorfixture
