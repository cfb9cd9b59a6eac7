#include "Classes/PortMappingModes.h"
#include "EditorFixture.h"
#include "UsbFixture.h"

#include <gtest/gtest.h>

#include <thread>

using editorfixture::StationEnv;
namespace fs = std::filesystem;

TEST(PortMappingModes, EachModeLoadsItsFileAndCopiesTheTable) {
    StationEnv env;
    fixture::Station st;
    TvclFormUSBMapping editor(std::shared_ptr<gw::io::UsbTopologySource>(&st.topo, [](auto*) {}));
    const fs::path cfg = env.folder / "Configuration Files";
    std::ofstream(cfg / "HUB.ini") << "[Port0]\nHUBName=" << st.hub25 << "\nPortNode=[2501]\n";
    std::ofstream(cfg / "EEPROM.ini") << "[Port1]\nHUBName=e\nPortNode=[22]\n";
    std::ofstream(cfg / "Sequence.ini") << "[Port2]\nHUBName=s\nPortNode=[23]\n";

    USBPortMappingTable main, parameter;
    // Tree view: the operator maps port 4 in the editor and saves; the tables get the saved file.
    env.dialogs.answerModal([&](gw::forms::Form&) {
        EXPECT_EQ(editor.PortButton(0)->caption(), "[2501][1]");   // the loaded map, kept by the scan
        editor.vclBtnManual.click();
        editor.vclTVUSBInfo.userSelect(editor.vclTVUSBInfo.topItem(1)->item(4)->item(1));
        editor.PortButton(3)->userDragDrop(editor.vclTVUSBInfo);
        editor.vclBtnOK.click();
        editor.vclBtnSave.click();
        return gw::forms::mrNone;
    });
    ApplyPortMappingMode(editor, TPortMappingMode::TreeView, {&main, &parameter});
    EXPECT_EQ(main[3].PortNode, "[2502]");
    EXPECT_EQ(main[3].HUBName, st.hub25);
    EXPECT_EQ(main[0].PortNode, "");   // cleared by Manual, so saved unmapped
    EXPECT_EQ(parameter[3].PortNode, "[2502]");

    ApplyPortMappingMode(editor, TPortMappingMode::EEPROM, {&main});
    EXPECT_EQ(main[1].PortNode, "[22]");
    EXPECT_EQ(main[3].PortNode, "");
    ApplyPortMappingMode(editor, TPortMappingMode::Sequence, {&main});
    EXPECT_EQ(main[2].PortNode, "[23]");
    EXPECT_EQ(main[1].PortNode, "");
}

TEST(PortMappingModes, DeviceChangesRescanTheVisibleEditor) {
    StationEnv env;
    fixture::Station st;
    TvclFormUSBMapping editor(std::shared_ptr<gw::io::UsbTopologySource>(&st.topo, [](auto*) {}));
    editor.SetIdentify([](const std::string&) { return false; });
    const uint64_t id = WatchDeviceChanges(editor, st.topo, false);
    ASSERT_NE(id, 0u);
    auto count = [&] {
        int n = 0;
        for (auto* node : editor.vclTVUSBInfo.allNodes()) n += node->text().find("Is USB exists") != std::string::npos;
        return n;
    };
    editor.show();
    EXPECT_EQ(count(), 6);
    st.topo.plugDevice(st.roots[1], 1, fixture::Station::drive(0x1234, 0x5678, "N1", "/dev/sdg", "/dev/sg7", 7));
    // A non-volume change is ignored in mass-storage mode; a volume arrival from another thread rescans.
    st.topo.notify({gw::io::UsbDeviceChange::Kind::Arrival, false, ""});
    env.application.processMessages();
    EXPECT_EQ(count(), 6);
    std::thread([&] { st.topo.notify({gw::io::UsbDeviceChange::Kind::Arrival, true, "/dev/sdg"}); }).join();
    env.application.processMessages();
    EXPECT_EQ(count(), 7);
    // Hidden: no rescan.
    editor.hide();
    st.topo.unplug(st.roots[1], 1);
    st.topo.notify({gw::io::UsbDeviceChange::Kind::Removal, true, "/dev/sdg"});
    env.application.processMessages();
    EXPECT_EQ(count(), 7);
    st.topo.unsubscribe(id);
}
