// A main window's tests on the Qt renderer: a temporary station folder, a Qt application with scripted
// dialogs, and the screenshot folder of the build.
#pragma once

#include "ConsoleFixture.h"

#include "platform/qt/QtApplication.h"

class QtConsoleTest : public ::testing::Test {
protected:
    explicit QtConsoleTest(const char* stem) : folder(MakeTempFolder(stem))
    {
        gw::os::setStationFolder(folder);
        app.setDialogs(&dialogs);
    }
    ~QtConsoleTest() override
    {
        g_AutoMachineMode = 0;
        app.setDialogs(nullptr);
        gw::os::setStationFolder({});
        fs::remove_all(folder);
    }
    void SetUp() override
    {
#if defined(__SANITIZE_THREAD__)
        // Qt's own painting threads are not instrumented and are reported as races.
        GTEST_SKIP() << "Qt rendering is not checked under ThreadSanitizer";
#endif
    }
    // build/screenshots/<name>, any older file of that name removed.
    static fs::path ScreenshotPath(const std::string& name)
    {
        const fs::path dir = fs::path(GW_BINARY_DIR) / "screenshots";
        fs::create_directories(dir);
        fs::remove(dir / name);
        return dir / name;
    }
    fs::path folder;
    gw::qt::QtApplication app;
    gwf::ScriptedDialogs dialogs;
};
