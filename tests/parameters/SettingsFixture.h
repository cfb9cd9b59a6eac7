// A parameter window in a temporary station folder, with scripted dialogs, a fixed clock and adapter
// address, and neutral flash-part hooks the tests can replace.
#pragma once

#include "Formdir.h"
#include "Formparameter.h"
#include "SerialNumber.h"
#include "SettingsFiles.h"

#include "platform/forms/Application.h"
#include "platform/forms/Dialogs.h"
#include "platform/ini/IniFile.h"
#include "platform/os/StationFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

inline void WriteText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The tag line a settings file needs to be taken as one.
inline const std::string kTagged = "[Tag]\nINITag=QuorinINI\n";

// One key of an INI file as the station reads it, "<none>" (or `def`) where it is missing.
inline std::string Key(const fs::path& file, const char* section, const char* key, const char* def = "<none>")
{
    return gw::ini::IniFile(file).ReadString(section, key, def);
}

class TempStation {
public:
    TempStation()
    {
        char pattern[] = "/tmp/gw_params3_XXXXXX";
        root = fs::path(mkdtemp(pattern));
        fs::create_directories(root / "Configuration Files" / "Cfile");
        gw::os::setStationFolder(root);
    }
    ~TempStation()
    {
        gw::os::setStationFolder({});
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
};

class SettingsTest : public ::testing::Test {
protected:
    SettingsTest()
    {
        app.setDialogs(&dialogs);
        // Neutral flash-part routines: no code bank or part is needed unless a test sets one.
        SetPartHooksFactory([](TvclFormParameter&) { return ParameterPartHooks{}; });
        SetSNClock([] { return SNDateTime{2026, 11, 5, 13, 7, 9}; });
        SetAdapterAddressSource([] { return std::string("001A2B3C4D5E"); });
        g_ParameterChanged = 0;
        g_ParameterSaved = 0;
        g_ExternalSN = 0;
        SetSNFilePath({});
        // The counter of a station that just started.
        g_CurrentSN.Reset();
        g_CurrentIniPath.clear();
        g_AutoMachineMode = 0;
        g_TCPIPPortText = "7000";
        g_QCRecheckCount = 0;
        g_Language = 0;
    }
    ~SettingsTest() override
    {
        form.reset();
        app.setDialogs(nullptr);
        SetPartHooksFactory({});
        SetSNClock({});
        SetAdapterAddressSource({});
        g_QCRecheckCount = 0;
        g_Language = 0;
    }
    // Makes the window (its creation reads the station's settings files).
    TvclFormParameter& MakeForm()
    {
        form = std::make_unique<TvclFormParameter>();
        return *form;
    }
    std::vector<std::string> Messages() const { return dialogs.messageTexts(); }
    bool Shown(const std::string& text) const
    {
        for (const auto& m : dialogs.messageTexts())
            if (m == text)
                return true;
        return false;
    }

    TempStation station;
    gwf::Application app;
    gwf::ScriptedDialogs dialogs;
    std::unique_ptr<TvclFormParameter> form;
};
