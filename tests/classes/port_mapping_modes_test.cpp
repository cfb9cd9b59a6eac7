/*
 * Checks that applying a mapping mode fills every table it is given from that mode's file.
 * TreeView runs the editor modally so the operator can map ports and save HUB.ini; EEPROM and
 * Sequence read EEPROM.ini and Sequence.ini. Each load replaces the whole table, so a port absent
 * from the new file ends up unmapped.
 */
#include "Classes/PortMappingModes.h"
#include "EditorFixture.h"
#include "UsbFixture.h"

#include <gtest/gtest.h>


using editorfixture::StationEnv;
namespace fs = std::filesystem;

TEST(PortMappingModes, EachModeLoadsItsFileAndCopiesTheTable) {
    StationEnv env;
    fixture::Station st;
    // The no-op deleter lets the editor share the fixture's topology without ever freeing it.
    TvclFormUSBMapping editor(std::shared_ptr<gw::io::UsbTopologySource>(&st.topo, [](auto*) {}));
    const fs::path cfg = env.folder / "Configuration Files";
    // Port 0 names the fixture's real hub so the editor's scan keeps it; the other two files use
    // hub names that need not exist.
    std::ofstream(cfg / "HUB.ini") << "[Port0]\nHUBName=" << st.hub25 << "\nPortNode=[2501]\n";
    std::ofstream(cfg / "EEPROM.ini") << "[Port1]\nHUBName=e\nPortNode=[22]\n";
    std::ofstream(cfg / "Sequence.ini") << "[Port2]\nHUBName=s\nPortNode=[23]\n";

    USBPortMappingTable main, parameter;
    // Tree view: the operator maps port 4 in the editor and saves; the tables get the saved file.
    env.dialogs.answerModal([&](gw::forms::Form&) {
        // A mapped caption is the node followed by the one-based port number in brackets.
        EXPECT_EQ(editor.PortButton(0)->caption(), "[2501][1]");   // the loaded map, kept by the scan
        editor.vclBtnManual.click();
        // The second child of the fifth item under the second top-level node becomes node [2502]
        // on hub 25, as the saved table shows.
        editor.vclTVUSBInfo.userSelect(editor.vclTVUSBInfo.topItem(1)->item(4)->item(1));
        editor.PortButton(3)->userDragDrop(editor.vclTVUSBInfo);
        editor.vclBtnOK.click();
        editor.vclBtnSave.click();
        return gw::forms::mrNone;
    });
    // Both tables receive the same saved mapping.
    ApplyPortMappingMode(editor, TPortMappingMode::TreeView, {&main, &parameter});
    EXPECT_EQ(main[3].PortNode, "[2502]");
    EXPECT_EQ(main[3].HUBName, st.hub25);
    EXPECT_EQ(main[0].PortNode, "");   // cleared by Manual, so saved unmapped
    EXPECT_EQ(parameter[3].PortNode, "[2502]");

    ApplyPortMappingMode(editor, TPortMappingMode::EEPROM, {&main});
    EXPECT_EQ(main[1].PortNode, "[22]");
    // Port 3 is emptied because the EEPROM file maps only port 1.
    EXPECT_EQ(main[3].PortNode, "");
    ApplyPortMappingMode(editor, TPortMappingMode::Sequence, {&main});
    EXPECT_EQ(main[2].PortNode, "[23]");
    EXPECT_EQ(main[1].PortNode, "");
}
