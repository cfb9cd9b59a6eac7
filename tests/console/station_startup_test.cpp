// Start-up of the program gangwright on temporary station folders: the station folder and mode it
// names, and the refusal of a Simulation.ini that cannot be used.
#include "StationStartup.h"
#include "platform/io/UsbTopologySource.h"
#include "platform/os/StationFolder.h"
#include "platform/sim/SampleCodeBank.h"
#include "platform/sim/SimStation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct ProgramRun {
    int status = -1;   // exit status
    std::string out, err;
    double seconds = 0;
};

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

#ifdef GW_GANGWRIGHT
// Runs the built program with GANGWRIGHT_HOME = `home`, its output captured in files.
ProgramRun RunGangwright(const fs::path& home) {
    const fs::path out = home.string() + ".out", err = home.string() + ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> env = {"GANGWRIGHT_HOME=" + home.string(), "QT_QPA_PLATFORM=offscreen"};
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("GANGWRIGHT_HOME=", 0) != 0 && std::string(*e).rfind("QT_QPA_PLATFORM=", 0) != 0)
            env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = GW_GANGWRIGHT;
    char* argv[] = {program.data(), nullptr};
    ProgramRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return run;
    // A station that starts says which folder and mode it runs in, opens its window and runs until
    // it is told to end: once it said so (it takes SIGTERM from then on), and a second after its
    // start at the earliest, it gets SIGTERM, which closes it as Exit would. A slow start (a
    // sanitizer build on a busy machine) is waited for.
    int status = 0;
    bool terminated = false;
    const auto said = [&] {
        std::error_code ec;
        return fs::file_size(out, ec) > 0 || fs::file_size(err, ec) > 0;
    };
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) break;
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!terminated && elapsed > 1.0 && said()) {
            run.seconds = elapsed;
            ::kill(pid, SIGTERM);
            terminated = true;
        } else if (elapsed > 60.0) {
            ::kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!terminated) run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = ReadAll(out);
    run.err = ReadAll(err);
    fs::remove(out);
    fs::remove(err);
    return run;
}
#endif

fs::path NewHome(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / ("gw_start_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(dir);
    return dir;
}

// A station folder with the sample code bank; `write` puts something at Simulation.ini.
template <class Write> fs::path StationWith(const std::string& name, Write write) {
    const fs::path dir = NewHome(name);
    fs::create_directories(dir / "Configuration Files" / "Cfile");
    gw::sim::SampleCodeBank().WriteFile((dir / "Configuration Files" / "Cfile" / gw::sim::kSampleBankFileName).string());
    write(gw::sim::SimStation::ConfigPath(dir));
    return dir;
}

void WriteBytes(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::string ShippedIni() {
    return ReadAll(fs::path(GW_SOURCE_DIR) / "station" / "Configuration Files" / gw::sim::kSimulationIni);
}

struct Broken {
    const char* name;
    std::function<void(const fs::path&)> write;
    const char* message;
};

// The same start-up in this process: the result the main window reads, and its status line.
TEST(StationStartup, ResultAndStatusLine) {
    const fs::path shipped = StationWith("inproc", [](const fs::path& p) { WriteBytes(p, ShippedIni()); });
    gw::os::setStationFolder(shipped);
    gw::console::StationStartup s = gw::console::StartStation();
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(s.mode, gw::console::StationMode::Simulated);
    EXPECT_EQ(s.drives, 16);
    EXPECT_FALSE(s.folderCreated);
    EXPECT_EQ(gw::console::StationStatusText(s), "Station folder " + shipped.string() + ": simulated station, 16 drives");
    s.simulation->Uninstall();
    // A folder where the file belongs: simulation was asked for and cannot start.
    fs::remove(gw::sim::SimStation::ConfigPath(shipped));
    fs::create_directory(gw::sim::SimStation::ConfigPath(shipped));
    s = gw::console::StartStation();
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.mode, gw::console::StationMode::Simulated);
    EXPECT_FALSE(s.simulation);
    EXPECT_EQ(s.error, gw::sim::SimStation::ConfigPath(shipped).string() + ": is a folder, not a file");
    EXPECT_FALSE(gw::io::usbTopologySource());
    gw::os::setStationFolder({});
    fs::remove_all(shipped);
}

#ifdef GW_GANGWRIGHT
// The shipped file up to (not including) `marker`'s first appearance after `from`, plus `keep` characters.
std::string CutAt(const std::string& marker, size_t keep = 0, const std::string& from = "[Port9]") {
    const std::string ini = ShippedIni();
    const size_t at = ini.find(marker, ini.find(from));
    return ini.substr(0, at + keep);
}

std::string Utf16(const std::string& text, bool bom) {
    std::string out = bom ? "\xFF\xFE" : "";
    for (char c : text) {
        out += c;
        out += '\0';
    }
    return out;
}

// A chain of `tiers` hubs from the root hub with a drive on the last one.
std::string HubChain(int tiers) {
    std::string ini = "[Simulation]\nCodeBank=" + std::string(gw::sim::kSampleBankFileName) + "\n";
    for (int t = 1; t <= tiers; ++t)
        ini += "[Hub" + std::to_string(t) + "]\nParent=" + (t == 1 ? std::string("Root") : "Hub" + std::to_string(t - 1)) +
               "\nParentPort=1\nPorts=1\n";
    return ini + "[Port0]\nHub=Hub" + std::to_string(tiers) + "\nHubPort=1\nPart=SIM-M8K-1CE\n";
}

TEST(StationStartup, BrokenSimulationFileStopsTheProgramAndNamesTheFile) {
    const std::vector<Broken> cases = {
        {"empty", [](const fs::path& p) { WriteBytes(p, ""); }, "is empty"},
        {"blank", [](const fs::path& p) { WriteBytes(p, "\r\n  \n"); }, "is empty"},
        {"random bytes",
         [](const fs::path& p) {
             std::mt19937 random(42);
             std::string bytes(4096, '\0');
             for (char& c : bytes) c = char(random());
             WriteBytes(p, bytes);
         },
         "is not text: byte 0x"},
        {"UTF-16 with BOM", [](const fs::path& p) { WriteBytes(p, Utf16(ShippedIni(), true)); }, "is UTF-16 text"},
        {"UTF-16 without BOM", [](const fs::path& p) { WriteBytes(p, Utf16(ShippedIni(), false)); },
         "is not text: byte 0x00 at offset 1 (UTF-16"},
        {"cut inside a section", [](const fs::path& p) { WriteBytes(p, CutAt("Part=")); }, "[Port9] has no Part= line"},
        {"cut inside a line", [](const fs::path& p) { WriteBytes(p, CutAt("ChipEnables", 4)); },
         "\"Chip\" is no [section], key=value or ;comment"},
        {"cut inside a header", [](const fs::path& p) { WriteBytes(p, CutAt("[Port10]", 4)); },
         "[Por] (line 98) is none of [Simulation], [HubN] and [PortN]"},
        {"cut between sections", [](const fs::path& p) { WriteBytes(p, CutAt("[Port10]")); },
         "port 3 of [Hub3] has no [PortN]"},
        {"no drive", [](const fs::path& p) { WriteBytes(p, "; simulated station\n[Simulation]\nRootHubPorts=4\n"); },
         "names no drive"},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "is a folder, not a file"},
        {"a broken link", [](const fs::path& p) { fs::create_symlink("Gone.ini", p); },
         "is a broken link: \"Gone.ini\" does not exist"},
        {"six tiers of hubs", [](const fs::path& p) { WriteBytes(p, HubChain(6)); },
         "[Hub6] hangs on [Hub5], hub tier 5 below the root hub; USB allows at most 5 tiers of hubs"},
        {"2000 hubs", [](const fs::path& p) { WriteBytes(p, HubChain(2000)); },
         "[Hub6] hangs on [Hub5], hub tier 5 below the root hub; USB allows at most 5 tiers of hubs"},
    };
    for (const Broken& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path home = StationWith(c.name, c.write);
        const ProgramRun run = RunGangwright(home);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("gangwright: " + gw::sim::SimStation::ConfigPath(home).string() + ": "), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // Neither real drives nor a station with fewer drives.
        EXPECT_EQ(run.out.find("real drives"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("simulated station"), std::string::npos) << run.out;
        // Guards against a walk over the hubs that grows faster than their number (it took 52 s
        // for 2,000 hubs); the figure itself is measured outside the tests.
        EXPECT_LT(run.seconds, 10.0);
        fs::remove_all(home);
    }
}

TEST(StationStartup, SaysWhichFolderAndModeItRunsIn) {
    const fs::path shipped = StationWith("shipped", [](const fs::path& p) { WriteBytes(p, ShippedIni()); });
    ProgramRun run = RunGangwright(shipped);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Station folder " + shipped.string() + ": simulated station, 16 drives\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("did not exist"), std::string::npos);
    // A link to a good file is a good file.
    const fs::path linked = StationWith("linked", [&](const fs::path& p) {
        fs::create_symlink(gw::sim::SimStation::ConfigPath(shipped), p);
    });
    run = RunGangwright(linked);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("simulated station, 16 drives"), std::string::npos) << run.out;
    // A station folder that does not exist is created, and said so; without a Simulation.ini the
    // station runs on real drives.
    const fs::path fresh = NewHome("fresh") / "station";
    fs::create_directories(fresh.parent_path());
    run = RunGangwright(fresh);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Station folder " + fresh.string() + " did not exist: created it\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Station folder " + fresh.string() + ": real drives"), std::string::npos) << run.out;
    EXPECT_TRUE(fs::is_directory(fresh / "Configuration Files"));
    // A station folder that is a file.
    const fs::path file = NewHome("file");
    WriteBytes(file, "x");
    run = RunGangwright(file);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("the station folder " + file.string() + " is not a folder"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("real drives"), std::string::npos) << run.out;
    for (const fs::path& dir : {shipped, linked, fresh.parent_path(), file}) fs::remove_all(dir);
}
#endif

} // namespace
