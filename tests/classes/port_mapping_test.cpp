#include "Classes/FormUSBMapping.h"
#include "EditorFixture.h"
#include "UsbFixture.h"

#include <gtest/gtest.h>

using editorfixture::StationEnv;
namespace fs = std::filesystem;

namespace {

// The file text of a mapping: sixteen sections with both keys, a blank line between sections.
std::string Expected(const std::vector<std::pair<std::string, std::string>>& ports) {
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i > 0) out += "\r\n";
        out += "[Port" + std::to_string(i) + "]\r\n";
        out += "HUBName=" + (i < int(ports.size()) ? ports[i].first : "") + "\r\n";
        out += "PortNode=" + (i < int(ports.size()) ? ports[i].second : "") + "\r\n";
    }
    return out;
}

} // namespace

TEST(PortMapFile, RoundTripAndEmptyValues) {
    StationEnv env;
    USBPortMappingTable table;
    table[0].HUBName = "\\\\.\\USB#ROOT_HUB20#usb1#{f18a0e88-c30c-11d0-8815-00a0c906bed8}";
    table[0].PortNode = "[13]";
    table[2].HUBName = "\\\\.\\USB#VID_05E3&PID_0608#1-3#{f18a0e88-c30c-11d0-8815-00a0c906bed8}";
    table[2].PortNode = "[1302]";
    const fs::path file = env.folder / "map.ini";
    std::array<bool, 16> mapped{};
    mapped[0] = mapped[2] = true;
    ASSERT_TRUE(WritePortMappingFile(file, table, mapped));
    EXPECT_EQ(StationEnv::read(file), Expected({{table[0].HUBName, "[13]"}, {"", ""}, {table[2].HUBName, "[1302]"}}));

    USBPortMappingTable back;
    back[5].VolumePath = "/dev/sdq";
    back[1].HUBName = "stale";
    ReadPortMappingFile(file, back);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(back[i].HUBName, table[i].HUBName) << i;
        EXPECT_EQ(back[i].PortNode, table[i].PortNode) << i;
    }
    EXPECT_EQ(back[5].VolumePath, "/dev/sdq");   // only the two keys are read

    // Nothing mapped: every value empty.
    ASSERT_TRUE(WritePortMappingFile(file, table, {}));
    EXPECT_EQ(StationEnv::read(file), Expected({}));
    // A missing file reads as unmapped.
    ReadPortMappingFile(env.folder / "none.ini", back);
    for (auto& e : back) EXPECT_FALSE(e.IsMapped());
}

TEST(PortMapFile, ExportNameAndLocationRule) {
    struct Case { std::string chosen, written; };
    for (auto c : {Case{"map", "map.ini"}, Case{"map.ini", "map.ini"}, Case{"map.ini.bak", "map.ini.bak"},
                   Case{"MAP.INI", "MAP.INI.ini"}, Case{"/x/my.ini/map", "/x/my.ini/map"}})
        EXPECT_EQ(ExportFileName(c.chosen), c.written) << c.chosen;

    StationEnv env;
    EXPECT_EQ(HubIniPath(), env.folder / "Configuration Files" / "HUB.ini");
    EXPECT_EQ(EEPROMIniPath(), env.folder / "Configuration Files" / "EEPROM.ini");
    EXPECT_EQ(SequenceIniPath(), env.folder / "Configuration Files" / "Sequence.ini");
    fs::create_directories(env.folder / "QRMP_UFD");
    std::ofstream(env.folder / "QRMP_UFD" / "HUB.ini");   // empty, and still wins
    EXPECT_EQ(HubIniPath(), env.folder / "QRMP_UFD" / "HUB.ini");
    EXPECT_EQ(EEPROMIniPath(), env.folder / "Configuration Files" / "EEPROM.ini");
    std::ofstream(env.folder / "QRMP_UFD" / "EEPROM.ini");
    EXPECT_EQ(EEPROMIniPath(), env.folder / "QRMP_UFD" / "EEPROM.ini");
}

TEST(PortMapEditorFiles, LoadCaptionsSaveDecidesByCaption) {
    StationEnv env;
    fixture::Station st;
    TvclFormUSBMapping editor(std::shared_ptr<gw::io::UsbTopologySource>(&st.topo, [](auto*) {}));
    const fs::path file = env.folder / "in.ini";
    std::ofstream(file) << "[Port4]\nHUBName=" << st.hub25 << "\nPortNode=[2502]\n[Port7]\nHUBName=h\nPortNode=[21]\n";
    EXPECT_TRUE(editor.LoadPortMapping(file.string()));
    EXPECT_EQ(editor.PortButton(4)->caption(), "[2502][5]");
    EXPECT_EQ(editor.PortButton(7)->caption(), "[21][8]");
    EXPECT_EQ(editor.PortButton(0)->caption(), "1");
    EXPECT_EQ(editor.PortMapping()[4].HUBName, st.hub25);

    // Port 8 cleared by a click: saved unmapped although its entry still holds the values.
    editor.PortButton(7)->userClick();
    EXPECT_EQ(editor.PortButton(7)->caption(), "8");
    EXPECT_EQ(editor.PortMapping()[7].PortNode, "[21]");
    ASSERT_TRUE(editor.SavePortMapping((env.folder / "out.ini").string()));
    USBPortMappingTable back;
    ReadPortMappingFile(env.folder / "out.ini", back);
    EXPECT_EQ(back[4].PortNode, "[2502]");
    EXPECT_EQ(back[7].PortNode, "");
    EXPECT_EQ(back[7].HUBName, "");
}

TEST(PortMapEditorFiles, SaveExportImportFollowTheLocationRule) {
    StationEnv env;
    fixture::Station st;
    TvclFormUSBMapping editor(std::shared_ptr<gw::io::UsbTopologySource>(&st.topo, [](auto*) {}));
    const fs::path source = env.folder / "import.ini";
    std::ofstream(source) << "[Port0]\nHUBName=" << st.hub25 << "\nPortNode=[2501]\n";

    // Import writes the file in use: the fixed folder's once it exists.
    fs::create_directories(env.folder / "QRMP_UFD");
    std::ofstream(env.folder / "QRMP_UFD" / "HUB.ini");
    env.dialogs.answerFile(source.string());
    editor.vclBtnInport.click();
    EXPECT_EQ(env.dialogs.shown().back().caption, "Ini files (*.ini)|*.ini");
    EXPECT_EQ(env.dialogs.shown().back().file.initialDir, (env.folder / "Configuration Files").string());
    USBPortMappingTable back;
    ReadPortMappingFile(env.folder / "QRMP_UFD" / "HUB.ini", back);
    EXPECT_EQ(back[0].PortNode, "[2501]");
    EXPECT_FALSE(fs::exists(env.folder / "Configuration Files" / "HUB.ini"));
    env.dialogs.answerFile(std::nullopt);
    editor.vclBtnInport.click();
    EXPECT_EQ(env.dialogs.messageTexts().back(), "Load File Fail!!");

    // Export: cancelled, then to a name without ".ini".
    editor.vclBtnManual.click();
    env.dialogs.answerFile(std::nullopt);
    editor.vclBtnExport.click();
    EXPECT_EQ(env.dialogs.messageTexts().back(), "Save File Fail!!");
    EXPECT_FALSE(editor.Saved());
    env.dialogs.answerFile((env.folder / "exported").string());
    editor.vclBtnExport.click();
    EXPECT_EQ(env.dialogs.messageTexts().back(), "Save File OK!!");
    EXPECT_TRUE(editor.Saved());
    EXPECT_TRUE(fs::exists(env.folder / "exported.ini"));

    // Save to a place that cannot be written: failure, mapping stays unsaved.
    editor.vclBtnManual.click();
    fs::remove_all(env.folder / "QRMP_UFD");
    fs::remove_all(env.folder / "Configuration Files");
    std::ofstream(env.folder / "Configuration Files");   // a file where the folder should be
    editor.vclBtnSaveClick(&editor.vclBtnSave);
    EXPECT_EQ(env.dialogs.messageTexts().back(), "Save File Fail!!");
    EXPECT_FALSE(editor.Saved());
}
