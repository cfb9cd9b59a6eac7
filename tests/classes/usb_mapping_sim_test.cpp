#include "Classes/FormUSBMapping.h"
#include "EditorFixture.h"
#include "platform/sim/SampleCodeBank.h"
#include "platform/sim/SimStation.h"

#include <gtest/gtest.h>

using editorfixture::StationEnv;
namespace fs = std::filesystem;

namespace {

// The default station folder's simulation, with the sample code bank, in a temporary folder.
struct SimEnv {
    StationEnv env;
    gw::io::HandleTable table;
    std::shared_ptr<gw::sim::SimStation> station;

    SimEnv() {
        const fs::path cfg = env.folder / "Configuration Files";
        fs::create_directories(cfg / "Cfile");
        gw::sim::SampleCodeBank().WriteFile((cfg / "Cfile" / gw::sim::kSampleBankFileName).string());
        fs::copy_file(fs::path(GW_SOURCE_DIR) / "station" / "Configuration Files" / gw::sim::kSimulationIni,
                      cfg / gw::sim::kSimulationIni);
        std::string error;
        station = gw::sim::SimStation::Load(env.folder, env.clock, env.clock, error);
        EXPECT_TRUE(station) << error;
        if (station) station->Install(table);
    }
    ~SimEnv() {
        if (station) station->Uninstall(table);
    }
};

} // namespace

TEST(PortMapEditorSim, DefaultStationShowsSixteenQuorinDrives) {
    SimEnv sim;
    ASSERT_TRUE(sim.station);
    TvclFormUSBMapping editor(sim.station);
    UFDEnvironment env;
    env.handles = &sim.table;
    env.sleeper = &sim.env.clock;
    editor.DriveFunction().SetEnvironment(env);
    editor.show();
    std::vector<std::string> quorin;
    for (auto* n : editor.vclTVUSBInfo.allNodes())
        if (n->text().size() > 7 && n->text().compare(n->text().size() - 7, 7, "-Quorin") == 0) quorin.push_back(n->text());
    EXPECT_EQ(quorin.size(), 16u);
    EXPECT_EQ(sim.table.openCount(), 0u);

    // Map the first hub by one drop and re-query a mapped port as the console does.
    editor.vclBtnManual.click();
    editor.vclTVUSBInfo.userSelect(editor.vclTVUSBInfo.topItem(0)->item(0));
    ASSERT_TRUE(editor.PortButton(0)->userDragDrop(editor.vclTVUSBInfo));
    const auto& entry = editor.PortMapping()[0];
    ASSERT_FALSE(entry.PortNode.empty());
    uint16_t pid = 0, vid = 0;
    std::string iface, id, volume;
    ASSERT_TRUE(GetPortDeviceInfo(*sim.station, false, entry.HUBName, entry.PortNode, 0, pid, vid, iface, id, volume));
    EXPECT_EQ(volume, sim.station->Port(0).volumePath);
    ASSERT_TRUE(GetPortDeviceInfo(*sim.station, true, entry.HUBName, entry.PortNode, 0, pid, vid, iface, id, volume));
    EXPECT_EQ(iface, sim.station->Port(0).interfacePath);
}
