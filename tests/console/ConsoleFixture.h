// A main window in a temporary station folder, on a fake clock, with scripted dialogs and a system
// set-up that records its calls.
#pragma once

#include "FormUFDDut.h"
#include "Mainform.h"
#include "RunControl.h"

#include "parameters/Formparameter.h"
#include "parameters/SettingsFiles.h"
#include "platform/forms/Forms.h"
#include "platform/io/Clock.h"
#include "platform/os/StationFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace gwf = gw::forms;

// A temporary station folder of a simulated station (real-drive stations take a machine-wide lock,
// which tests running side by side must not).
inline fs::path MakeTempFolder(const char* stem)
{
    std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "_XXXXXX")).string();
    const fs::path folder(mkdtemp(pattern.data()));
    fs::create_directories(folder / "Configuration Files");
    std::ofstream(folder / "Configuration Files" / "Simulation.ini").close();
    return folder;
}

// What the operator does in Setup (shown modally, as Setup shows it): Load `file`, then Exit, answering
// Cancel at "Save Parameter ?".
inline std::function<int(gwf::Form&)> LoadThenExitWithCancel(gwf::ScriptedDialogs& dialogs, const fs::path& file)
{
    return [&dialogs, file](gwf::Form& w) {
        auto& p = static_cast<TvclFormParameter&>(w);
        dialogs.answerFile(file.string());
        p.vclBtnLoad.userClick();
        dialogs.answerMessage(gwf::mrCancel);
        p.vclBtnExit.userClick();
        return gwf::mrOk;
    };
}

// The shipped station folder, with the sample code bank the build made, copied into `folder`.
inline void CopyShippedStation(const fs::path& folder)
{
    for (const fs::path& from : {fs::path(GW_SOURCE_DIR) / "station", fs::path(GW_BINARY_DIR) / "station"})
        if (fs::exists(from))
            fs::copy(from, folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

inline std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether the station program on `home` identified `drives` drives (its debug log has a line for each)
// within a minute; false as soon as `ended` says that the program ended.
inline bool ProgramIdentifies(const fs::path& home, int drives, const std::function<bool()>& ended)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        const std::string log = ReadFile(home / "log" / "DebugInfo.txt");
        int lines = 0;
        for (std::size_t at = log.find("UpgreadeUFDDut Device:"); at != std::string::npos;
             at = log.find("UpgreadeUFDDut Device:", at + 1))
            ++lines;
        if (lines >= drives)
            return true;
        if (std::chrono::steady_clock::now() > end || ended())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// The last `lines` lines of a file (all of a shorter one).
inline std::string FileTail(const fs::path& path, std::size_t lines)
{
    const std::string text = ReadFile(path);
    std::size_t from = text.size();
    if (from > 0 && text[from - 1] == '\n')
        --from;   // the last line's end
    for (std::size_t seen = 0; from > 0; --from)
        if (text[from - 1] == '\n' && ++seen == lines)
            break;
    return text.substr(from);
}

// The built program.
inline const fs::path kProgram = fs::path(GW_BINARY_DIR) / "bin" / "gangwright";

// A test of the built program on a copy of the shipped station folder of its own (`home`). At its end
// the program it left running (`running`) is killed and the folder removed; a test that failed first
// prints what the station said there: the end of each log/DebugInfo.txt and of each stderr.txt below
// the folder (where the tests send the program's standard error).
class ProgramStationTest : public ::testing::Test {
protected:
    explicit ProgramStationTest(const char* stem) : stem_(stem) {}
    void SetUp() override
    {
        if (!fs::exists(kProgram))
            GTEST_SKIP() << "the program is not built in this tree";
        home = MakeTempFolder(stem_);
        CopyShippedStation(home);
    }
    void TearDown() override
    {
        if (running > 0 && ::waitpid(running, nullptr, WNOHANG) == 0) {
            ::kill(running, SIGKILL);
            ::waitpid(running, nullptr, 0);
        }
        if (home.empty())
            return;
        if (HasFailure()) {
            std::error_code ec;
            bool logged = false;
            for (fs::recursive_directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec)) {
                const fs::path& file = it->path();
                const bool log = file.filename() == "DebugInfo.txt" && file.parent_path().filename() == "log";
                logged = logged || log;
                if (log || file.filename() == "stderr.txt")
                    std::cout << "---- the end of " << file.string() << " ----\n" << FileTail(file, 100) << "\n----\n";
            }
            if (!logged)
                std::cout << "---- the station wrote no log/DebugInfo.txt below " << home.string() << " ----\n";
        }
        fs::remove_all(home);
    }

    fs::path home;
    pid_t running = -1;

private:
    const char* stem_;
};

// Writes the text as the whole file, making its folder when missing.
inline void WriteText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Runs the loop in real time (peers on real sockets and terminals answer in real time) until done()
// holds or limit has passed; whether it held.
inline bool PumpUntil(gwf::Application& app, const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(4))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        app.processMessages();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

inline bool HasLine(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class RecordingSetup final : public SystemSetup {
public:
    // onHubRestart, when given, also runs at each hub reset.
    explicit RecordingSetup(std::vector<std::string>& calls, bool vendorInstalled = false,
                            const std::function<void()>* onHubRestart = nullptr)
        : calls_(calls), vendorInstalled_(vendorInstalled), onHubRestart_(onHubRestart) {}
    void RemoveStaleOemInf() override { calls_.push_back("RemoveStaleOemInf"); }
    void SetNoDriveTypeAutoRun() override { calls_.push_back("SetNoDriveTypeAutoRun"); }
    void SetDriverSearchingPolicy() override { calls_.push_back("SetDriverSearchingPolicy"); }
    void SetSelectiveSuspend(std::uint32_t disable) override
    {
        calls_.push_back("SetSelectiveSuspend(" + std::to_string(disable) + ")");
    }
    void ApplyUsbFlagsFromInf() override { calls_.push_back("ApplyUsbFlagsFromInf"); }
    bool IsFilterDriverMode() override
    {
        calls_.push_back("IsFilterDriverMode");
        return false;
    }
    void InstallFilterDriver(std::uint8_t install) override
    {
        calls_.push_back("InstallFilterDriver(" + std::to_string(install) + ")");
    }
    bool IsVendorDriverInstalled() override
    {
        calls_.push_back("IsVendorDriverInstalled");
        return vendorInstalled_;
    }
    SetupOutcome InstallVendorDriver() override
    {
        calls_.push_back("InstallVendorDriver");
        return {true, "installed"};
    }
    SetupOutcome UninstallVendorDriver() override
    {
        calls_.push_back("UninstallVendorDriver");
        return {true, "removed"};
    }
    void RunHubRestart() override
    {
        calls_.push_back("RunHubRestart");
        if (onHubRestart_ && *onHubRestart_)
            (*onHubRestart_)();
    }

private:
    std::vector<std::string>& calls_;
    bool vendorInstalled_;
    const std::function<void()>* onHubRestart_;
};

// The station-wide flags a window and its configuration set, back to their values at program start.
inline void ResetConsoleGlobals()
{
    g_Running = 0;
    g_Closing = 0;
    g_AutoMachineMode = 0;
    g_ParameterChanged = 0;
    g_StopRequest.store(0);
    // What the station configuration sets.
    g_Language = 0;
    g_TestDut = 16;
    g_AutoScanDevice = 1;
    g_ExternalSN = 0;
    SetSNFilePath({});
    g_SettingsPassword = kDefaultSettingsPassword;
}

// What runs change: the run clock, the auto-machine start state, the counters and the serial number.
inline void ResetRunGlobals()
{
    g_RunSeconds = 0;
    g_FirstAutoStartDone = 0;
    g_DelayTime = 0;
    g_PassCount.store(0);
    g_FailCount.store(0);
    // The counter of a station that just started: no run holds it and it knows no number.
    g_CurrentSerialNumber.Reset();
}

class ConsoleTest : public ::testing::Test {
protected:
    ConsoleTest() : folder(MakeTempFolder("gw_console"))
    {
        gw::os::setStationFolder(folder);
        app.setDialogs(&dialogs);
    }
    ~ConsoleTest() override
    {
        form.reset();
        ResetConsoleGlobals();
        app.setDialogs(nullptr);
        gw::os::setStationFolder({});
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    TvclMainForm& Make(bool vendorInstalled = false)
    {
        form = std::make_unique<TvclMainForm>(std::make_unique<RecordingSetup>(calls, vendorInstalled, &onHubRestart));
        form->SetSleeper(clock);
        // What the parameter window says about the empty station's settings is not under test here.
        dialogs.clear();
        return *form;
    }

    fs::path folder;
    gw::io::FakeClock clock;
    gwf::Application app{clock, clock};
    gwf::ScriptedDialogs dialogs;
    std::vector<std::string> calls;
    std::function<void()> onHubRestart;
    std::unique_ptr<TvclMainForm> form;
};

// Makes `file` 0600 of another account (root) and runs `body` as an account that file refuses: root
// reads every file, so a root test runs it with the effective user 65534, the station folder open to
// it; any other user is refused a file of its own whose mode is 0.
template <class Body> void AsAnAccountTheFileRefuses(const fs::path& folder, const fs::path& file, Body body)
{
    const bool root = ::geteuid() == 0;
    if (root) {
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
            fs::permissions(entry.path(), entry.is_directory() ? fs::perms::all : fs::perms(0666));
        fs::permissions(folder, fs::perms::all);
    }
    fs::permissions(file, root ? fs::perms::owner_read | fs::perms::owner_write : fs::perms::none);
    struct Back {
        bool root;
        ~Back()
        {
            if (root && ::seteuid(0) != 0)
                std::abort();
        }
    } const back{root};
    if (root) {
        ASSERT_EQ(::seteuid(65534), 0);
    }
    body();
}
