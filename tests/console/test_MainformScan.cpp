#include "ConsoleFixture.h"

#include "Classes/USBPortMapping.h"
#include "platform/io/MemoryUsbTopology.h"
#include "platform/ini/IniFile.h"
#include "platform/sim/SimStation.h"

#include <array>
#include <set>
#include <tuple>

namespace {

std::string IniValue(const fs::path& path, const std::string& section, const char* key)
{
    return gw::ini::IniFile(path).ReadString(section, key, "<missing>");
}

// Restores the station's topology source when a test replaced it.
struct TopologyScope {
    explicit TopologyScope(std::shared_ptr<gw::io::UsbTopologySource> source) { gw::io::setUsbTopologySource(std::move(source)); }
    ~TopologyScope() { gw::io::setUsbTopologySource(nullptr); }
};

} // namespace

TEST(ScanHelpers, VidPidAndSerialComeFromTheInstanceId)
{
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"USB\\VID_4D8F&PID_7405\\000000000123", "4D8F/7405", "000000000123"},
        {"USB\\VID_1234&PID_", "1234/", ""},
        {"no identity", "/", ""},
    };
    for (const auto& [id, vidPid, serial] : cases) {
        stMainGridInfo info;
        ParseVidPid(id, info);
        EXPECT_EQ(info.strVidPid, vidPid) << id;
        EXPECT_EQ(info.strSerial, serial) << id;
    }
}

TEST(ScanHelpers, ChipEnablesCountTheLeadingSlotsEqualToTheFirst)
{
    const std::uint8_t id[8] = {0x98, 0x3A, 0x98, 0xB3, 0x76, 0x72, 0x08, 0x01};
    const std::uint8_t other[8] = {0x98, 0x3A, 0x98, 0xB3, 0x76, 0x72, 0x08, 0x02};
    auto table = [&](std::initializer_list<bool> sameAsFirst) {
        std::array<std::uint8_t, 64> t{};
        int slot = 0;
        for (bool same : sameAsFirst)
            std::copy(std::begin(same ? id : other), std::end(same ? id : other), t.begin() + 8 * slot++);
        return t;
    };
    const std::pair<std::array<std::uint8_t, 64>, int> cases[] = {
        {table({true, true, true, false, true, false, false, false}), 3},
        {table({true, true, true, true, true, true, true, true}), 8},
        {table({true, false, true, true, true, true, true, true}), 1},
    };
    for (const auto& [t, expected] : cases) {
        std::uint8_t raw[64];
        std::copy(t.begin(), t.end(), raw);
        EXPECT_EQ(CountChipEnables(raw), expected);
    }
}

TEST_F(ConsoleTest, ResetPortInfoForgetsTheDrivesButKeepsTheToolVersion)
{
    TvclMainForm& f = Make();
    f.b1PortDetected[3] = true;
    f.GridInfo[3] = {"7400", "4D8F/7405", "123", "98 3A ", "V1.2"};
    f.ResetPortInfo();
    EXPECT_FALSE(f.b1PortDetected[3]);
    EXPECT_EQ(f.GridInfo[3].strCapacity, "");
    EXPECT_EQ(f.GridInfo[3].strVidPid, "");
    EXPECT_EQ(f.GridInfo[3].strSerial, "");
    EXPECT_EQ(f.GridInfo[3].strFlashID, "");
    EXPECT_EQ(f.GridInfo[3].strToolVer, "V1.2");
}

TEST_F(ConsoleTest, SequenceModeMapsTheDefaultSimulatedStationInHubOrder)
{
    fs::copy(fs::path(GW_SOURCE_DIR) / "station", folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::copy(fs::path(GW_BINARY_DIR) / "station", folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    std::string error;
    auto station = gw::sim::SimStation::Load(folder, clock, clock, error);
    ASSERT_TRUE(station) << error;
    station->Install();
    TvclMainForm& f = Make();
    f.vclMItemSequenceMapping.click();
    EXPECT_TRUE(f.vclMItemSequenceMapping.checked());
    EXPECT_EQ(f.PortMappingMode, 0);
    EXPECT_TRUE(f.DeviceChangeTimer.enabled());
    EXPECT_FALSE(f.vclChangeDevTimer.enabled());
    const fs::path sequence = folder / "Configuration Files" / "Sequence.ini";
    std::vector<std::string> hubs;
    for (int port = 0; port < 16; ++port) {
        const stUSBPortMapping& entry = f.PortMap[static_cast<std::size_t>(port)];
        ASSERT_FALSE(entry.PortNode.empty()) << port;
        EXPECT_EQ(IniValue(sequence, "Port" + std::to_string(port), "PortNode"), entry.PortNode);
        EXPECT_EQ(f.vclFormUSBMapping->PortMapping()[static_cast<std::size_t>(port)].PortNode, entry.PortNode);
        EXPECT_EQ(f.vclFormParameter->stPortMapping[static_cast<std::size_t>(port)].PortNode, entry.PortNode);
        if (port % 4 == 0)
            hubs.push_back(entry.HUBName);
        else
            EXPECT_EQ(entry.HUBName, hubs.back()) << port;
        if (port > 0 && port % 4 != 0)
            EXPECT_LT(f.PortMap[static_cast<std::size_t>(port - 1)].PortNode, entry.PortNode);
    }
    // Four hubs of four ports, one after the other.
    EXPECT_EQ(std::set<std::string>(hubs.begin(), hubs.end()).size(), 4u);
    form.reset();
    station->Uninstall();
}

TEST_F(ConsoleTest, AutoDetectHubTakesFourPortHubsByTheCounterRules)
{
    auto topo = std::make_shared<gw::io::MemoryUsbTopology>();
    // Both first roots: a 4-port hub A on port 1 with a 4-port hub C on its port 1, and a plain port 2.
    // The USB 2.0 root takes C's four ports, A's other three and its own port 2; the USB 3.0 root
    // takes none (two hubs counted). The last root, USB 3.0 with one 4-port hub, takes its four ports.
    std::vector<std::string> hubPaths;
    const std::tuple<const char*, std::uint16_t, bool> roots[] = {
        {"USB\\ROOT_HUB20\\4&A&0", 0x0200, true}, {"USB\\ROOT_HUB30\\4&B&0", 0x0300, true},
        {"USB\\ROOT_HUB30\\4&C&0", 0x0300, false}};
    int n = 0;
    for (const auto& [id, bcd, nested] : roots) {
        const std::string root = topo->addRootHub(id, 2, bcd);
        const std::string tag = std::to_string(n++);
        const std::string hubA = topo->plugHub(root, 1, 4, "USB#HUBA" + tag, bcd);
        std::string hubC;
        if (nested)
            hubC = topo->plugHub(hubA, 1, 4, "USB#HUBC" + tag, bcd);
        hubPaths.insert(hubPaths.end(), {root, hubA, hubC});
    }
    TopologyScope scope(topo);
    TvclMainForm& f = Make();
    f.vclMItemAutoDetectMapping.click();
    EXPECT_TRUE(f.vclMItemAutoDetectMapping.checked());
    EXPECT_EQ(f.PortMappingMode, 32);
    const std::string expectedHubs[12] = {hubPaths[2], hubPaths[2], hubPaths[2], hubPaths[2], hubPaths[1],
                                          hubPaths[1], hubPaths[1], hubPaths[0], hubPaths[7], hubPaths[7],
                                          hubPaths[7], hubPaths[7]};
    const fs::path sequence = folder / "Configuration Files" / "Sequence.ini";
    for (int port = 0; port < 16; ++port) {
        const std::string section = "Port" + std::to_string(port);
        const std::string hub = port < 12 ? expectedHubs[port] : "";
        EXPECT_EQ(f.PortMap[static_cast<std::size_t>(port)].HUBName, hub) << port;
        EXPECT_EQ(IniValue(sequence, section, "HUBName"), hub) << port;
        EXPECT_EQ(IniValue(sequence, section, "PortNode").empty(), port >= 12) << port;
    }
    form.reset();
}

TEST_F(ConsoleTest, FileMappingModesTakeTheMapFromTheirFile)
{
    std::ofstream(folder / "Configuration Files" / "HUB.ini") << "[Port1]\nHUBName=tree-hub\nPortNode=[21]\n";
    std::ofstream(folder / "Configuration Files" / "EEPROM.ini") << "[Port1]\nHUBName=eeprom-hub\nPortNode=[22]\n";
    TvclMainForm& f = Make();
    struct Case {
        gwf::MenuItem* item;
        int mode;
        const char* hub;
        bool shown;   // the editor is shown to the operator
    };
    const Case cases[] = {{&f.vclMItemDetectDevice, 16, "tree-hub", true}, {&f.vclMItemEEPROMMapping, 64, "eeprom-hub", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        dialogs.clear();
        if (c.shown)
            dialogs.answerModal([](gwf::Form&) { return gwf::mrOk; });
        f.b1PortDetected[1] = true;
        f.DeviceChangeTimer.setEnabled(false);
        f.vclChangeDevTimer.setEnabled(true);
        c.item->click();
        EXPECT_TRUE(c.item->checked());
        EXPECT_EQ(f.PortMappingMode, c.mode);
        EXPECT_EQ(f.PortMap[1].HUBName, c.hub);
        EXPECT_EQ(dialogs.shown().size(), c.shown ? 1u : 0u);
        EXPECT_FALSE(f.b1PortDetected[1]);
        EXPECT_TRUE(f.DeviceChangeTimer.enabled());
        EXPECT_FALSE(f.vclChangeDevTimer.enabled());
        EXPECT_TRUE(f.vclBtnStart.enabled());
    }
}

TEST_F(ConsoleTest, ControllerMatchesWhenBothVersionWordsAgree)
{
    TvclMainForm& f = Make();
    TvclFormParameter& p = *f.vclFormParameter;
    stCodeInfo info{};
    info.szCodeName[6] = 0x12;
    info.szCodeName[7] = 0x34;
    EXPECT_FALSE(f.MatchControllerID(info));   // no mCode loaded
    std::vector<std::uint8_t> mcode(4096, 0);
    std::uint8_t* const savedImage = p.pMCodeImage;
    const std::uint32_t savedSize = p.u32MCodeSize;
    const auto savedSCode = g_SCodeCodeInfo;
    p.pMCodeImage = mcode.data();
    p.u32MCodeSize = static_cast<std::uint32_t>(mcode.size());
    const std::tuple<std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, bool> cases[] = {
        {0x12, 0x34, 0x12, 0x34, true}, {0x12, 0x35, 0x12, 0x34, false}, {0x12, 0x34, 0x13, 0x34, false}};
    for (const auto& [s6, s7, m6, m7, match] : cases) {
        g_SCodeCodeInfo[6] = s6;
        g_SCodeCodeInfo[7] = s7;
        mcode[4064 + 6] = m6;
        mcode[4064 + 7] = m7;
        EXPECT_EQ(f.MatchControllerID(info), match) << int(s7) << " " << int(m6);
    }
    p.pMCodeImage = savedImage;
    p.u32MCodeSize = savedSize;
    g_SCodeCodeInfo = savedSCode;
}
