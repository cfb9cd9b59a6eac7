// A main window's tests on the Qt renderer: a temporary station folder, a Qt application with scripted
// dialogs, and the screenshot folder of the build.
#pragma once

#include "ConsoleFixture.h"

#include "platform/qt/LayoutCheck.h"
#include "platform/qt/QtApplication.h"

#include <fstream>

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
    // What the layout check finds on the main window, apart from the port panels (laid out by their
    // arrangement) and the zero-height grid.
    std::vector<std::string> LayoutProblems(TvclMainForm& form)
    {
        std::vector<std::string> problems;
        for (const std::string& line : gw::qt::CheckLayout(app.view(form)))
            if (line.find("vclFormUFDDut") == std::string::npos && line.find("vclpnlUFDDut") == std::string::npos &&
                line.find("vclSGDevInfo") == std::string::npos)
                problems.push_back(line);
        return problems;
    }
    // Every port mapped in the port-mapping editor, to hub ports without a drive (a scan clears them),
    // and a scan: the window shows its port panels (with no port mapped it shows what to do instead).
    void MapPortsWithoutDrives(TvclMainForm& form)
    {
        const fs::path file = folder / "Configuration Files" / "NoDrives.ini";
        {
            std::ofstream map(file);
            for (int port = 0; port < 16; ++port)
                map << "[Port" << port << "]\nHUBName=USB#HUB\nPortNode=[" << port + 1 << "]\n";
        }
        ASSERT_TRUE(form.vclFormUSBMapping->LoadPortMapping(file.string()));
        form.ScanDevices();
    }
    fs::path folder;
    gw::qt::QtApplication app;
    gwf::ScriptedDialogs dialogs;
};
