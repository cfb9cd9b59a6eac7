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

// Two production ports on one hub port would produce that drive twice and report the other row for a
// drive it never touched: every way a map comes in or goes out refuses it, naming both ports.
TEST(PortMapFile, TwoPortsOnOneHubPortAreRefused) {
    StationEnv env;
    const std::string hub = "\\\\.\\USB#VID_05E3&PID_0608#1-3#{f18a0e88-c30c-11d0-8815-00a0c906bed8}";
    const std::string twice = "[Port2]\nHUBName=" + hub + "\nPortNode=[1302]\n[Port4]\nHUBName=" + hub +
                              "\nPortNode=[1303]\n[Port6]\nHUBName=" + hub + "\nPortNode=[1302]\n";
    TvclFormUSBMapping editor;
    fs::create_directories(FixedMappingFolder());
    for (const fs::path& file : {HubIniPath(), EEPROMIniPath(), SequenceIniPath()}) {
        std::ofstream(file, std::ios::binary) << twice;
        const size_t before = env.dialogs.shown().size();
        EXPECT_FALSE(editor.LoadPortMapping(file.string())) << file;
        for (int i = 0; i < 16; ++i) {   // nothing of the map is used
            EXPECT_FALSE(editor.PortMapping()[i].IsMapped()) << file << " " << i;
            EXPECT_EQ(editor.PortButton(i)->caption(), std::to_string(i + 1));
        }
        ASSERT_EQ(env.dialogs.shown().size(), before + 1) << file;
        const std::string text = env.dialogs.shown().back().text;
        EXPECT_NE(text.find(file.string()), std::string::npos) << text;
        EXPECT_NE(text.find("ports 3 and 7"), std::string::npos) << text;
        EXPECT_NE(text.find("[1302]"), std::string::npos) << text;
    }

    // Import: the map in use stays as it was.
    fs::remove_all(FixedMappingFolder());
    USBPortMappingTable good;
    good[0].HUBName = hub;
    good[0].PortNode = "[1301]";
    std::array<bool, 16> one{};
    one[0] = true;
    ASSERT_TRUE(WritePortMappingFile(StationHubIniPath(), good, one));
    const std::string inUse = StationEnv::read(StationHubIniPath());
    std::ofstream(env.folder / "twice.ini", std::ios::binary) << twice;
    env.dialogs.answerFile((env.folder / "twice.ini").string());
    editor.vclBtnInport.click();
    EXPECT_EQ(StationEnv::read(StationHubIniPath()), inUse);
    EXPECT_NE(env.dialogs.messageTexts().back().find("ports 3 and 7"), std::string::npos);

    // Writing (the editor's Save, the sequence map): refused, the old file kept, both ports named.
    USBPortMappingTable table;
    for (int i : {2, 6}) {
        table[i].HUBName = hub;
        table[i].PortNode = "[1302]";
    }
    std::array<bool, 16> mapped{};
    mapped[2] = mapped[6] = true;
    std::string error;
    EXPECT_FALSE(WritePortMappingFile(StationHubIniPath(), table, mapped, &error));
    EXPECT_NE(error.find("ports 3 and 7"), std::string::npos) << error;
    EXPECT_EQ(StationEnv::read(StationHubIniPath()), inUse);
    // The same node under another hub is another hub port; a port saved as unmapped names none.
    table[6].HUBName = "other hub";
    EXPECT_TRUE(WritePortMappingFile(env.folder / "a.ini", table, mapped));
    table[6].HUBName = hub;
    mapped[6] = false;
    EXPECT_TRUE(WritePortMappingFile(env.folder / "b.ini", table, mapped));
}
