/*
 * Runs the port-mapping editor over a simulated station loaded from the shipped station
 * configuration, with a sample code bank written into a temporary folder. It checks the drive
 * suffix, mapping and re-query through the simulated hubs, and the guard letters that decide
 * whether the drives' firmware answers the vendor commands. SimEnv builds the folder, loads the
 * SimStation, installs it into its own HandleTable and uninstalls it on destruction; Show points
 * the editor's drive commands at that table before showing. A last test covers
 * LoadStationFirmwareGuard's defaults, partial files and refused values, and resets the
 * process-wide guard at the end.
 */
#include "Classes/FirmwareSettings.h"
#include "Classes/FormUSBMapping.h"
#include "EditorFixture.h"
#include "platform/sim/SampleCodeBank.h"
#include "platform/sim/SimStation.h"

#include <gtest/gtest.h>

#include <fstream>

using editorfixture::StationEnv;
namespace fs = std::filesystem;

namespace {

// The default station folder's simulation, with the sample code bank, in a temporary folder.
struct SimEnv {
    StationEnv env;
    // A table of its own, so the simulated drives are reached only through this environment.
    gw::io::HandleTable table;
    std::shared_ptr<gw::sim::SimStation> station;

    // `simulationKeys`: lines added to the [Simulation] section of the shipped file.
    explicit SimEnv(const std::string& simulationKeys = {}) {
        const fs::path cfg = env.folder / "Configuration Files";
        fs::create_directories(cfg / "Cfile");
        gw::sim::SampleCodeBank().WriteFile((cfg / "Cfile" / gw::sim::kSampleBankFileName).string());
        // The ini is read from the source tree, and the extra keys go right after the
        // "[Simulation]" header line. "GuardLetters=QX\n" thus becomes the section's first key;
        // with no keys, the file is written back unchanged.
        std::string ini = StationEnv::read(fs::path(GW_SOURCE_DIR) / "station" / "Configuration Files" / gw::sim::kSimulationIni);
        const size_t section = ini.find("[Simulation]");
        ini.insert(ini.find('\n', section) + 1, simulationKeys);
        // Binary mode writes the text's line endings exactly as they were read.
        std::ofstream(cfg / gw::sim::kSimulationIni, std::ios::binary) << ini;
        std::string error;
        // On failure, station is null, the error text is reported, and nothing is installed or
        // uninstalled.
        station = gw::sim::SimStation::Load(env.folder, env.clock, env.clock, error);
        EXPECT_TRUE(station) << error;
        if (station) station->Install(table);
    }
    ~SimEnv() {
        if (station) station->Uninstall(table);
    }
    // Shows the editor with its drive commands going to this station's drives.
    void Show(TvclFormUSBMapping& editor) {
        // The environment's handles point at this table, so the editor's drive commands reach this
        // station's simulated drives.
        UFDEnvironment drives;
        drives.handles = &table;
        drives.sleeper = &env.clock;
        editor.DriveFunction().SetEnvironment(drives);
        editor.show();
    }
};

} // namespace

TEST(PortMapEditorSim, DefaultStationShowsSixteenQuorinDrives) {
    SimEnv sim;
    ASSERT_TRUE(sim.station);
    TvclFormUSBMapping editor(sim.station);
    sim.Show(editor);
    std::vector<std::string> quorin;
    for (auto* n : editor.vclTVUSBInfo.allNodes())
        if (n->text().size() > 7 && n->text().compare(n->text().size() - 7, 7, "-Quorin") == 0) quorin.push_back(n->text());
    EXPECT_EQ(quorin.size(), 16u);
    // No handle stays open once identification during show is done.
    EXPECT_EQ(sim.table.openCount(), 0u);

    // Map the first hub by one drop and re-query a mapped port as the console does.
    editor.vclBtnManual.click();
    // The first port of the first root hub goes onto button 0, giving the entry a HUBName and
    // PortNode to re-query.
    editor.vclTVUSBInfo.userSelect(editor.vclTVUSBInfo.topItem(0)->item(0));
    ASSERT_TRUE(editor.PortButton(0)->userDragDrop(editor.vclTVUSBInfo));
    const auto& entry = editor.PortMapping()[0];
    ASSERT_FALSE(entry.PortNode.empty());
    uint16_t pid = 0, vid = 0;
    std::string iface, id, volume;
    // false asks in mass-storage mode and yields the volume path. true asks in vendor mode and
    // yields the interface path, both matching the simulated Port(0).
    ASSERT_TRUE(GetPortDeviceInfo(*sim.station, false, entry.HUBName, entry.PortNode, 0, pid, vid, iface, id, volume));
    EXPECT_EQ(volume, sim.station->Port(0).volumePath);
    ASSERT_TRUE(GetPortDeviceInfo(*sim.station, true, entry.HUBName, entry.PortNode, 0, pid, vid, iface, id, volume));
    EXPECT_EQ(iface, sim.station->Port(0).interfacePath);
}

// A station whose guard letters are not its drives' firmware's says so, not "Is USB exists"; with
// the firmware's letters in its Firmware.ini, read at start, the drives are recognised.
TEST(PortMapEditorSim, FirmwareRefusingTheVendorCommandsIsSaidSo) {
    SimEnv sim("GuardLetters=QX\n");
    ASSERT_TRUE(sim.station);
    // The log folder must exist before show, because the refusal is written to log/DebugInfo.txt.
    fs::create_directories(sim.env.folder / "log");
    TvclFormUSBMapping editor(sim.station);
    sim.Show(editor);
    // Counts nodes whose text ends with tail and is strictly longer than it.
    auto endingWith = [&](const std::string& tail) {
        size_t n = 0;
        for (auto* node : editor.vclTVUSBInfo.allNodes())
            n += node->text().size() > tail.size() &&
                 node->text().compare(node->text().size() - tail.size(), tail.size(), tail) == 0;
        return n;
    };
    EXPECT_EQ(endingWith(std::string("-") + kFirmwareRefusedState), 16u);
    EXPECT_EQ(endingWith("-Is USB exists"), 0u);
    const std::string log = StationEnv::read(sim.env.folder / "log" / "DebugInfo.txt");
    EXPECT_NE(log.find(kFirmwareRefusedText), std::string::npos);
    EXPECT_EQ(log.find("QX"), std::string::npos) << "guard letters are never logged";

    // The firmware file uses CRLF line ends. Loading it sets the station-wide guard, so the rescan
    // below sends the matching letters and all 16 drives are recognised.
    std::ofstream(sim.env.folder / "Configuration Files" / kFirmwareSettingsFile) << "[Firmware]\r\nGuardLetters=QX\r\n";
    std::string error;
    ASSERT_TRUE(LoadStationFirmwareGuard(sim.env.folder, error)) << error;
    editor.ScanTopology();
    EXPECT_EQ(endingWith("-Is USB exists -Quorin"), 16u);
    // Clears the guard loaded here so later tests in the process do not inherit the QX letters.
    SetStationFirmwareGuard({});
}

TEST(FirmwareSettings, DefaultsAndBadValues) {
    StationEnv env;
    std::string error;
    // With no file present, loading succeeds and leaves the vendor defaults.
    ASSERT_TRUE(LoadStationFirmwareGuard(env.folder, error)) << "no file: today's values";
    EXPECT_EQ(StationFirmwareGuard().letter14, UFDVendor::kGuardLetter14);
    EXPECT_EQ(StationFirmwareGuard().mediaModeGuard, UFDVendor::kMediaModeGuard);
    const fs::path file = env.folder / "Configuration Files" / kFirmwareSettingsFile;
    // A file holding only MediaModeGuard sets that value and leaves both letters at their
    // defaults.
    std::ofstream(file) << "[Firmware]\nMediaModeGuard=71c0\n";
    ASSERT_TRUE(LoadStationFirmwareGuard(env.folder, error)) << error;
    EXPECT_EQ(StationFirmwareGuard().letter15, UFDVendor::kGuardLetter15) << "a missing key keeps its default";
    EXPECT_EQ(StationFirmwareGuard().mediaModeGuard, "71c0");
    struct Case {
        const char* text;
        const char* key;
    };
    // GuardLetters of three or of one character is refused, as is one holding a control byte.
    // MediaModeGuard of three characters, or with a non-hex "G", is refused, while the four-digit
    // "71c0" above was accepted.
    for (const Case& c : {Case{"GuardLetters=ABC", "GuardLetters"}, Case{"GuardLetters=A", "GuardLetters"},
                          Case{"GuardLetters=A\x01", "GuardLetters"}, Case{"MediaModeGuard=5A3", "MediaModeGuard"},
                          Case{"MediaModeGuard=5A3G", "MediaModeGuard"}}) {
        SCOPED_TRACE(c.text);
        std::ofstream(file) << "[Firmware]\n" << c.text << "\n";
        error.clear();
        EXPECT_FALSE(LoadStationFirmwareGuard(env.folder, error));
        EXPECT_NE(error.find(c.key), std::string::npos) << error;
        // The value is the text after the key and "=", so "MediaModeGuard=5A3G" gives "5A3G".
        // Values under three characters are skipped because text that short could appear in the
        // message by chance.
        const std::string value = std::string(c.text).substr(std::string(c.key).size() + 1);
        if (value.size() >= 3) {
            EXPECT_EQ(error.find(value), std::string::npos) << "the value is never repeated: " << error;
        }
        // A refused file keeps "71c0" from the last good load.
        EXPECT_EQ(StationFirmwareGuard().mediaModeGuard, "71c0") << "a bad file changes nothing";
    }
    SetStationFirmwareGuard({});
}
