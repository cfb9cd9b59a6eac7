#include "StationFixture.h"

#include "Classes/USBPortMapping.h"
#include "flow/engine/FlowStages.h"
#include "flow/engine/threadMPFlow.h"
#include "flow/stages/ProductionStages.h"
#include "platform/io/MemoryUsbTopology.h"
#include "platform/ini/IniFile.h"
#include "platform/sim/SimStation.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <numeric>
#include <set>
#include <thread>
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
    CopyShippedStation(folder);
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
        if (port > 0 && port % 4 != 0) {
            EXPECT_LT(f.PortMap[static_cast<std::size_t>(port - 1)].PortNode, entry.PortNode);
        }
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

// ---------------- scan and identification on the simulated station ----------------

TEST_F(ScanTest, ScanButtonScansAtTheNextDeviceChangeTick)
{
    TvclMainForm& f = Station();
    MapAll(f);
    f.vclBtnScan.click();
    EXPECT_FALSE(f.vclBtnScan.enabled());
    EXPECT_EQ(Detected(f), 0);   // the button clears all ports; the scan follows at the tick
    EXPECT_TRUE(f.DeviceChangeTimer.enabled());
    Run(2000);
    EXPECT_EQ(Detected(f), 0);
    Run(1000);
    EXPECT_EQ(Detected(f), 16);
    EXPECT_EQ(s32_DeviceCnt, 16);
    EXPECT_EQ(f.vcllblPortCnt2.caption(), "16");
    EXPECT_TRUE(f.vclBtnScan.enabled());
    EXPECT_FALSE(f.DeviceChangeTimer.enabled());
    for (int port = 0; port < 16; ++port) {
        EXPECT_EQ(Status(f, port), "Ready") << port;
        EXPECT_EQ(Panel(f, port).vclpnlUFDDut.color(), gwf::clBlue) << port;
        EXPECT_EQ(f.GridInfo[static_cast<std::size_t>(port)].strVidPid, "4E51/6140") << port;
    }
}

TEST_F(ScanTest, DeviceChangesFollowTheDebounceAndAutoMachineRules)
{
    TvclMainForm& f = Station();
    MapAll(f);
    g_AutoScanDevice = 1;   // as the station starts; a run in an earlier test of the process may have turned it off
    const gw::io::UsbDeviceChange change{gw::io::UsbDeviceChange::Kind::Arrival, true, "/dev/sdz"};

    // A change outside a scan scans at once; one that arrives during that scan (processed inside its
    // first wait) leads to exactly one rescan, after one quiet tick of DeviceChangeTimer.
    f.ResetPortInfo();
    app.post([&] { f.OnWMDeviceChange(change); });
    f.OnWMDeviceChange(change);
    EXPECT_EQ(Detected(f), 16);
    EXPECT_EQ(f.portScan.DevChangeCount(), 1);
    EXPECT_TRUE(f.DeviceChangeTimer.enabled());
    f.ResetPortInfo();
    Run(3000);   // the first tick takes the count
    EXPECT_EQ(Detected(f), 0);
    Run(3000);   // the quiet tick scans
    EXPECT_EQ(Detected(f), 16);
    EXPECT_FALSE(f.DeviceChangeTimer.enabled());
    f.ResetPortInfo();
    Run(9000);
    EXPECT_EQ(Detected(f), 0);   // and only once

    // Auto Scan Device off: a change neither traces nor scans.
    g_AutoScanDevice = 0;
    f.OnWMDeviceChange(change);
    EXPECT_EQ(Detected(f), 0);
    EXPECT_FALSE(f.DeviceChangeTimer.enabled());
    EXPECT_FALSE(f.vclChangeDevTimer.enabled());
    g_AutoScanDevice = 1;

    // During a run both timers stop at their next tick and nothing scans; the scan they had due is not
    // dropped: it follows the run's end, at the next tick.
    g_Running = 1;
    f.DeviceChangeTimer.setEnabled(true);
    f.vclChangeDevTimer.setEnabled(true);
    f.OnWMDeviceChange(change);
    Run(3000);
    EXPECT_FALSE(f.DeviceChangeTimer.enabled());
    EXPECT_FALSE(f.vclChangeDevTimer.enabled());
    EXPECT_EQ(Detected(f), 0);
    f.vclTimerTestingStatusTimer(&f.vclTimerTestingStatus);
    EXPECT_EQ(g_Running, 0);
    EXPECT_TRUE(f.DeviceChangeTimer.enabled());
    Run(3000);
    EXPECT_EQ(Detected(f), 16);
    EXPECT_FALSE(f.DeviceChangeTimer.enabled());
    f.ResetPortInfo();

    // An auto-machine link chosen: the WatchDogTime countdown, then one scan.
    f.vclMItemTCPIP.setChecked(true);
    f.WatchDogTime = 10;
    f.OnWMDeviceChange(change);
    EXPECT_TRUE(f.vclChangeDevTimer.enabled());
    EXPECT_FALSE(f.DeviceChangeTimer.enabled());
    EXPECT_EQ(f.portScan.RescanCountdown(), 10);
    Run(9000);
    EXPECT_EQ(Detected(f), 0);
    Run(1000);
    EXPECT_EQ(Detected(f), 16);
    EXPECT_FALSE(f.vclChangeDevTimer.enabled());
    Run(5000);
    f.vclMItemTCPIP.setChecked(false);
}

// A device change during a scan, whoever started the scan (Scan, a change of the mapping mode, the
// robot link's countdown), makes one more scan due after it, once a tick has seen no further change:
// port 1's drive, off the bus as the scan passed it and back during it, shows on its panel then.
TEST_F(ScanTest, AChangeDuringAnyScanIsScannedOnceAfterIt)
{
    TvclMainForm& f = Station();
    MapAll(f);
    g_AutoScanDevice = 1;   // as the station starts; a run in an earlier test of the process may have turned it off
    const gw::io::UsbDeviceChange removal{gw::io::UsbDeviceChange::Kind::Removal, true, "/dev/sda"};
    const struct {
        const char* what;
        std::function<void()> scanDueInOneSecond;
    } starters[] = {
        {"Scan", [&] {
             f.vclBtnScan.click();
             Run(2000);
         }},
        {"a change of the mapping mode", [&] {
             f.vclMItemEEPROMMapping.click();
             Run(2000);
         }},
        {"the robot link's countdown", [&] {
             f.vclMItemTCPIP.setChecked(true);
             f.WatchDogTime = 10;
             f.OnWMDeviceChange(removal);
             Run(9000);
         }},
    };
    // Port 1's drive leaves as a scan begins (it comes back 1500 ms later), and its change arrives
    // inside the scan's first wait.
    bool pulled = false;
    for (gwf::Timer* timer : {&f.DeviceChangeTimer, &f.vclChangeDevTimer}) {
        timer->OnTimer = [&, tick = timer->OnTimer](gwf::Component* sender) {
            app.post([&] {
                if (pulled || !f.portScan.Scanning())
                    return;
                pulled = true;
                station->Drive(0)->Unplug();
                f.OnWMDeviceChange(removal);
            });
            tick(sender);
        };
    }
    for (const auto& starter : starters) {
        SCOPED_TRACE(starter.what);
        starter.scanDueInOneSecond();
        ASSERT_TRUE(f.ScanComing());
        pulled = false;
        Run(1000);
        ASSERT_TRUE(pulled);
        ASSERT_FALSE(f.portScan.Scanning());
        EXPECT_EQ(Detected(f), 15);
        EXPECT_NE(Status(f, 0), "Ready");
        EXPECT_TRUE(f.DeviceChangeTimer.enabled());
        Run(6000);
        EXPECT_EQ(Detected(f), 16);
        EXPECT_EQ(Status(f, 0), "Ready");
        f.vclMItemTCPIP.setChecked(false);
        // The drive's return, seen during the rescan, is scanned once more; then nothing is due.
        Run(6000);
        EXPECT_FALSE(f.ScanComing());
    }
}

// What identification shows for each fault of a drive or of the station. A recipe the start-up refused
// (ExternalSN=0: nothing is loaded in its place) leaves no firmware to compare with: every port, and the
// Start pressed then, name the refused file, its cause and what to do, not a version error of good
// drives or a lack of ready drives.
TEST_F(ScanTest, IdentificationOutcomesOfInjectedFaults)
{
    const std::string otherId = "98 3A 98 B3 76 72 08 01";
    const fs::path recipe = folder / "Recipe.ini";
    const auto refused = [&](const std::string& cause) {
        return "No settings file: Recipe.ini" + cause + ". Mend it, or load another settings file in Setup.";
    };
    const std::string refusedFolder = refused(" is a folder, not a regular file");
    const std::string refusedText = refused(" has no [Tag] INITag, so it is no settings file");
    // In the two Chinese languages, naming Setup as its button reads.
    const std::string refusedFolderCHT = "沒有設定檔：Recipe.ini 是資料夾，不是一般檔案。請修正此檔，或在「設定」中載入另一個設定檔。";
    const std::string refusedFolderCHS = "没有设置文件：Recipe.ini 是文件夹，不是普通文件。请修正此文件，或在“设置”中加载另一个设置文件。";
    struct Case {
        const char* name;
        std::vector<SimChange> sim;
        bool unmapped, qc, versionMismatch;
        const char* status;   // port 1's grid Status
        const char* label;    // port 1's panel text (nullptr: not checked)
        gwf::Color color;
        bool counted;
        int total;            // ports counted
        std::function<void()> makeRecipe = {};   // what Default.ini names as the recipe, counting in it
        gwf::MenuItem TvclMainForm::*language = nullptr;   // chosen before the scan; none: English
    };
    const Case cases[] = {
        {"unmapped port", {}, true, false, false, "", "", gwf::clBtnFace, false, 15},
        {"empty hub port", {{"Port1", "Part", ""}}, false, false, false, "", "", gwf::clBtnFace, false, 15},
        {"wrong project", {{"Port1", "ProjectCode", "12345"}}, false, false, false, "E0D CTL type is not support",
         "E0D CTL type is not support", gwf::clRed, false, 15},
        {"version mismatch", {}, false, false, true, "E0E sCode/mCode Version Error!", "E0E sCode/mCode Version Error!",
         gwf::clRed, false, 0},
        {"wrong flash ID", {{"Port1", "FlashID", otherId}}, false, false, false, "E10 Read Flash ID Fail ",
         "E10 Read Flash ID Fail [ID:98 3A 98 B3 76 72 ]", gwf::clRed, true, 16},
        {"no flash ID", {{"Port1", "FailCommands", "FlashID x100"}}, false, false, false, "E10 Read Flash ID Fail ",
         "E10 Read Flash ID Fail [ID:No Flash ID.]", gwf::clRed, true, 16},
        {"two chip enables", {{"Port1", "ChipEnables", "2"}}, false, false, false, "EB2 Flash CE Count Fail",
         "EB2 Flash CE Count Fail", gwf::clRed, true, 16},
        {"QC mode, any ID", {{"Port1", "FlashID", otherId}}, false, true, false, "Ready", "[4E51/6140]", gwf::clBlue,
         true, 16},
        {"refused recipe: a folder", {}, false, false, false, refusedFolder.c_str(), refusedFolder.c_str(), gwf::clRed,
         false, 0, [&] { fs::create_directories(recipe); }},
        {"refused recipe: a text without its tag", {}, false, false, false, refusedText.c_str(), refusedText.c_str(),
         gwf::clRed, false, 0, [&] { WriteText(recipe, "[ManufactureSetting]\nVID=2222\n"); }},
        {"refused recipe: a folder, Traditional Chinese", {}, false, false, false, refusedFolderCHT.c_str(),
         refusedFolderCHT.c_str(), gwf::clRed, false, 0, [&] { fs::create_directories(recipe); }, &TvclMainForm::vclLanguageCT},
        {"refused recipe: a folder, Simplified Chinese", {}, false, false, false, refusedFolderCHS.c_str(),
         refusedFolderCHS.c_str(), gwf::clRed, false, 0, [&] { fs::create_directories(recipe); }, &TvclMainForm::vclLanguageCS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TvclMainForm& f = Station(c.sim, [&] {
            if (!c.makeRecipe)
                return;
            c.makeRecipe();
            gw::ini::IniFile(folder / "Default.ini").WriteString("Path", "INIFile", recipe.filename().string());
            gw::ini::IniFile(folder / "Configuration Files" / "Configuration.ini").WriteString("Configuration", "ExternalSN", "0");
        });
        f.vclcbxHoldMsg.setChecked(false);
        if (c.language)
            (f.*c.language).click();
        if (c.qc)
            f.vclFormParameter->vclcbxQC.setChecked(true);
        if (c.versionMismatch)
            f.vclFormParameter->pMCodeImage[4064 + 7] ^= 0xFF;
        MapAll(f, c.unmapped ? 1 : -1);
        Scan(f);
        EXPECT_EQ(Status(f, 1), c.status);
        EXPECT_EQ(Panel(f, 1).vclpnlUFDDut.caption(), c.label);
        EXPECT_EQ(Panel(f, 1).vclpnlUFDDut.color(), c.color);
        EXPECT_EQ(f.b1PortDetected[1], c.counted);
        EXPECT_EQ(s32_DeviceCnt, c.total);
        EXPECT_EQ(Status(f, 0), c.makeRecipe       ? std::string(c.status)
                                : c.versionMismatch ? "E0E sCode/mCode Version Error!"
                                                    : "Ready");
        if (c.makeRecipe) {
            // The Start names it too, the whole path in the status bar's tool tip.
            f.vclBtnStart.click();
            EXPECT_EQ(f.vclStateBar.panelText(0), c.status);
            const std::string whole = f.vclStateBar.panelHint(0);
            const char* head = g_Language == 1 ? "未載入設定檔：" : g_Language == 2 ? "未加载设置文件：" : "No settings file is loaded: ";
            EXPECT_EQ(whole.rfind(head + recipe.string(), 0), 0u) << whole;
            EXPECT_FALSE(g_Running);
        }
        if (c.language)
            f.vclLanguageENG.click();
        fs::remove_all(recipe);
    }
}

TEST_F(ScanTest, SequenceModeMovesAFoundDriveToTheLowestFreePort)
{
    std::vector<SimChange> empty;
    for (int port : {0, 1, 2, 3, 4, 7})
        empty.emplace_back("Port" + std::to_string(port), "Part", "");
    TvclMainForm& f = Station(empty);
    f.vclMItemSequenceMapping.click();
    const USBPortMappingTable before = f.PortMap;
    Run(3000);
    // Drives of ports 5, 6, 8 ... 15 fill ports 0 to 9 in the order found.
    const int from[10] = {5, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int port = 0; port < 10; ++port) {
        const std::string& node = before[static_cast<std::size_t>(from[port])].PortNode;
        EXPECT_EQ(f.PortMap[static_cast<std::size_t>(port)].PortNode, node) << port;
        EXPECT_EQ(f.vclFormParameter->stPortMapping[static_cast<std::size_t>(port)].PortNode, node) << port;
        EXPECT_EQ(f.vclFormUSBMapping->PortMapping()[static_cast<std::size_t>(port)].PortNode, node) << port;
        EXPECT_EQ(Panel(f, port).stPortMapping.PortNode, node) << port;
        EXPECT_EQ(Status(f, port), "Ready") << port;
    }
    // The exchanges only reorder the map.
    std::multiset<std::string> nodesBefore, nodesAfter;
    for (int port = 0; port < 16; ++port) {
        nodesBefore.insert(before[static_cast<std::size_t>(port)].PortNode);
        nodesAfter.insert(f.vclFormUSBMapping->PortMapping()[static_cast<std::size_t>(port)].PortNode);
    }
    EXPECT_EQ(nodesAfter, nodesBefore);
    EXPECT_EQ(Detected(f), 10);
    EXPECT_EQ(s32_DeviceCnt, 10);
    for (int port = 10; port < 16; ++port)
        EXPECT_EQ(Status(f, port), "") << port;
}

TEST_F(ScanTest, ADetectedPortKeepsItsRowUnlessAnotherDriveIsOnIt)
{
    TvclMainForm& f = Station();
    MapAll(f);
    ASSERT_TRUE(f.b1PortDetected[3]);
    const std::string identified = f.strIdentifiedInstanceID[3];
    ASSERT_FALSE(identified.empty());
    // A rescan counts a port it knows and leaves its row alone.
    f.vclSGDevInfo.setCell(6, 4, "kept");
    f.OnWMDeviceChange({});
    EXPECT_EQ(f.vclSGDevInfo.cell(6, 4), "kept");
    EXPECT_EQ(s32_DeviceCnt, 16);
    // The port was identified with another drive (another USB serial) than the one it holds now.
    f.strIdentifiedInstanceID[3] = "USB\\VID_4E51&PID_6140\\OTHERDRIVE";
    f.OnWMDeviceChange({});
    EXPECT_EQ(f.vclSGDevInfo.cell(6, 4), f.vclFormParameter->strFlashIDText);
    EXPECT_EQ(f.strIdentifiedInstanceID[3], identified);
    EXPECT_EQ(Status(f, 3), "Ready");
    EXPECT_EQ(s32_DeviceCnt, 16);
}

TEST_F(ScanTest, UpgradeSizeColoursTheLabelAndStaysWithItsPort)
{
    TvclMainForm& f = Station({{"Port0", "Produced", "1"}, {"Port0", "CapacityMB", "7000"},
                               {"Port1", "Produced", "1"}, {"Port1", "CapacityMB", "3000"}});
    stUIParameterMP& p = f.vclFormParameter->stParameterWork;
    p.u8UpgradeSizeCheck = 1;
    p.u32UpgradeSizeLow = 4000;
    p.u32UpgradeSizeHigh = 8000;
    MapAll(f);
    // Whole megabytes of what READ CAPACITY reports (its last block address).
    const std::uint32_t big = static_cast<std::uint32_t>(std::stoul(f.GridInfo[0].strCapacity));
    const std::uint32_t small = static_cast<std::uint32_t>(std::stoul(f.GridInfo[1].strCapacity));
    EXPECT_NEAR(big, 7000, 1);
    EXPECT_NEAR(small, 3000, 1);
    EXPECT_EQ(Status(f, 0), "Ready");
    EXPECT_EQ(Status(f, 1), "Ready");
    EXPECT_EQ(Panel(f, 0).vclpnlUFDDut.color(), gwf::clBlue);
    EXPECT_EQ(Panel(f, 1).vclpnlUFDDut.color(), gwf::clRed);
    // Each port's run takes its own drive's size, not the last one drawn.
    EXPECT_EQ(f.PortRunSnapshot(0).u32UserSize, big);
    EXPECT_EQ(f.PortRunSnapshot(1).u32UserSize, small);
    EXPECT_EQ(f.PortRunSnapshot(2).u32UserSize, 0u);   // no capacity read: not a produced drive
}

TEST_F(ScanTest, UsbDiskInfoListsAProducedDrivesRecords)
{
    TvclMainForm& f = Station({{"Port2", "Produced", "1"}, {"Port2", "CapacityMB", "7400"}});
    std::vector<std::uint8_t> ci(2337, 0);
    auto put = [&](std::size_t at, const std::string& text) { std::copy(text.begin(), text.end(), ci.begin() + static_cast<long>(at)); };
    put(1, "2026/12/14 09:30:00");
    put(25, "QR6140");
    put(41, "74051C00_SIM.bin");
    put(58, "AFMI V1.00");
    put(74, "MP1.00");
    put(90, "RT1.00");
    ci[106] = 7;
    put(107, "UFD");
    put(115, "MP");
    put(131, "SIM-M8K-1CE");
    const std::uint8_t id[8] = {0x98, 0xDE, 0x94, 0x93, 0x76, 0x50, 0x00, 0x01};
    std::copy(std::begin(id), std::end(id), ci.begin() + 147);
    put(155, "000000000123");
    ci[195] = 0xE8;   // 7400 = 0x1CE8
    ci[196] = 0x1C;
    put(328, "Kivmar V2.0");
    put(378, "QRX01");
    station->Drive(2)->StoreCardInformation(ci);
    // QC mode: identification leaves the produced drive in its firmware.
    f.vclFormParameter->vclcbxQC.setChecked(true);
    MapAll(f);
    EXPECT_EQ(f.GridInfo[2].strFlashID, "98 DE 94 93 76 50");   // from the card information
    f.vclFormParameter->vclCbSNSetting.setText("Default");
    f.DutPanel[2]->vclpnlUFDDut.OnDblClick(&f.DutPanel[2]->vclpnlUFDDut);
    EXPECT_TRUE(f.vclFormMPLogs->visible());
    const std::vector<std::string> golden = {
        "USB Disk Info : ",
        "       Kivmar Version : Kivmar V2.0",
        "            VID / PID : 4E51 / 6140",
        "       Inquiry Vendor : QR6140ET",
        "      Inquiry Product : Flash Drive     ",
        "               Vendor : ",
        "              Product : ",
        "         Manufacturer : QRX01",
        "      ManufactureDate : 2026/12/14 09:30:00",
        "         ControllerID : QR6140",
        "      FirmwareVersion : 74051C00_SIM.bin",
        "          AFMIVersion : AFMI V1.00",
        "         mCodeVersion : MP1.00",
        "         sCodeVersion : RT1.00",
        "             ChipType : 7",
        "             CardType : UFD",
        "     TestFunctionType : MP",
        "            FlashName : SIM-M8K-1CE",
        "              FlashID : 98 DE 94 93 76 50 00 01",
        "  ProductSerialNumber : 123",
        "             CardSize : 7400 MB",
    };
    EXPECT_EQ(f.vclFormMPLogs->vclMemoLogsData.lines(), golden);

    // Another serial-number type keeps the zeros; a drive without its firmware shows nothing.
    f.vclFormParameter->vclCbSNSetting.setText("MAC SN");
    f.ShowUSBDiskInfo(*f.DutPanel[2]);
    EXPECT_EQ(f.vclFormMPLogs->vclMemoLogsData.lines()[19], "  ProductSerialNumber : 000000000123");
    f.ShowUSBDiskInfo(*f.DutPanel[3]);
    EXPECT_EQ(f.vclFormMPLogs->vclMemoLogsData.lines().size(), 2u);
    // Outside QC mode the double click does not open the viewer.
    f.vclFormParameter->vclcbxQC.setChecked(false);
    f.vclFormMPLogs->hide();
    f.DutPanel[2]->vclpnlUFDDut.OnDblClick(&f.DutPanel[2]->vclpnlUFDDut);
    EXPECT_FALSE(f.vclFormMPLogs->visible());
}

// QC mode: a double click on a port whose drive holds no records to show opens the window with the
// reason and what to do, never an empty window or the last drive's list.
TEST_F(ScanTest, UsbDiskInfoSaysWhyADriveShowsNoRecords)
{
    // Port 2 produced, but the scan outside QC mode switched it to its boot code; port 3 never
    // produced; port 5 not mapped.
    TvclMainForm& f = Station({{"Port2", "Produced", "1"}});
    MapAll(f, 5);
    f.vclFormParameter->vclcbxQC.setChecked(true);
    const std::string bootCode =
        ": the drive runs its boot code, not its firmware, so it holds no records to show: it is not produced yet, "
        "or a scan outside QC mode switched it to its boot code. Produce it in MP mode, or plug it in again and "
        "Scan in QC mode.";
    const std::pair<int, std::string> cases[] = {
        {2, "Port 3" + bootCode},
        {3, "Port 4" + bootCode},
        {5, "Port 6: no drive is identified on this port. Scan, then double-click the port again."},
    };
    for (const auto& [port, why] : cases) {
        SCOPED_TRACE(port);
        f.vclFormMPLogs->hide();
        f.vclFormMPLogs->vclMemoLogsData.setLines({"the last drive's list"});
        f.DutPanel[static_cast<std::size_t>(port)]->vclpnlUFDDut.OnDblClick(&f.DutPanel[static_cast<std::size_t>(port)]->vclpnlUFDDut);
        EXPECT_TRUE(f.vclFormMPLogs->visible());
        EXPECT_EQ(f.vclFormMPLogs->vclMemoLogsData.lines(), (std::vector<std::string>{"USB Disk Info : ", why}));
    }
}

// An empty HUB.ini (the station creates it empty) chosen through 2.TreeView maps no port: the window
// shows it at once (no port counted, the ports' last texts gone, what to do whole in the port panels'
// place), and the scan, Start and Scan say it again: the status bar in short, with the whole text in
// its tool tip and in the debug log. Mapped again, the ports show and the no-port text goes.
TEST_F(ScanTest, TreeViewWithAnEmptyHubIniSaysThatNoPortIsMappedAndHowToMapThem)
{
    TvclMainForm& f = Station();
    MapAll(f);
    ASSERT_EQ(Detected(f), 16);
    ASSERT_EQ(f.vcllblPortCnt2.caption(), "16");
    ASSERT_TRUE(f.vclcbxHoldMsg.checked());
    ASSERT_EQ(ReadFile(HubIniPath()), "");
    const std::string whole = "No port is mapped: " + HubIniPath().string() +
                              " maps none. Map them in the editor (PortMapping > 2.TreeView): Manual, drag each "
                              "drive's row of the tree onto its port button (or Auto Detect, then plug the drives in "
                              "one by one), OK, Save.";
    const std::string brief = "No port is mapped: HUB.ini maps none. Map them in PortMapping > 2.TreeView (the steps are above).";
    auto expectNoPortShown = [&] {
        EXPECT_EQ(f.vcllblPortCnt2.caption(), "0");
        EXPECT_EQ(f.vclStateBar.panelText(0), brief);
        EXPECT_EQ(f.vclStateBar.panelHint(0), whole);
        EXPECT_TRUE(f.vcllblPortHint.visible());
        EXPECT_EQ(f.vcllblPortHint.caption(), whole);
        for (int port = 0; port < 16; ++port) {
            SCOPED_TRACE(port);
            EXPECT_FALSE(Panel(f, port).visible());
            EXPECT_FALSE(Panel(f, port).vclgbxUFDDut.enabled());
            EXPECT_EQ(Panel(f, port).vclpnlUFDDut.caption(), "");
            EXPECT_EQ(Panel(f, port).vclpnlUFDDut.color(), gwf::clBtnFace);
        }
    };
    // The operator closes the editor without mapping.
    dialogs.answerModal([](gwf::Form&) { return gwf::mrOk; });
    f.vclMItemDetectDevice.click();
    {
        SCOPED_TRACE("at once");
        expectNoPortShown();
    }
    Run(3000);
    {
        SCOPED_TRACE("after the scan");
        expectNoPortShown();
    }
    EXPECT_NE(ReadFile(folder / "log" / "DebugInfo.txt").find(whole), std::string::npos);
    for (gwf::Button* button : {&f.vclBtnStart, &f.vclBtnScan}) {
        f.vclStateBar.setPanelText(0, "");
        button->click();
        Run(3000);
        EXPECT_EQ(f.vclStateBar.panelText(0), brief) << button->name();
        EXPECT_EQ(f.vclStateBar.panelHint(0), whole) << button->name();
    }
    // Back to 1.Sequence: the ports show again, Ready, and the no-port text is gone.
    f.vclMItemSequenceMapping.click();
    Run(3000);
    EXPECT_EQ(Detected(f), 16);
    EXPECT_EQ(f.vcllblPortCnt2.caption(), "16");
    EXPECT_FALSE(f.vcllblPortHint.visible());
    EXPECT_TRUE(Panel(f, 0).visible());
    EXPECT_EQ(f.vclStateBar.panelText(0).find("No port is mapped"), std::string::npos) << f.vclStateBar.panelText(0);
    EXPECT_EQ(f.vclStateBar.panelHint(0), "");
    // Mapped ports without a drive say so too.
    f.vclMItemEEPROMMapping.click();
    Run(3000);
    station->Uninstall();
    Scan(f);
    f.vclBtnStart.click();
    EXPECT_EQ(f.vclStateBar.panelText(0), "No drive is ready (Ports : 0): plug the drives into the mapped ports, then Scan.");
    EXPECT_TRUE(Panel(f, 0).visible());
}

// Hold Message ticked (as shipped): a change of the mapping mode forgets every drive, so no panel keeps a
// text of the old map and "Ports :" counts none until the scan shows each drive again, on one panel
// only. A drive that a Sequence scan moves to a lower port leaves no text on the panel it left either,
// also its result of a run that gave it another identity.
TEST_F(ScanTest, NoPanelKeepsADriveTheMappingChangeOrTheScanTookAway)
{
    using Item = gwf::MenuItem TvclMainForm::*;
    const Item sequence = &TvclMainForm::vclMItemSequenceMapping, autoDetect = &TvclMainForm::vclMItemAutoDetectMapping;
    std::vector<SimChange> lastDriveOnly;
    for (int port = 0; port < 15; ++port)
        lastDriveOnly.emplace_back("Port" + std::to_string(port), "Part", "");
    std::vector<int> all(16), allButLast(15);
    std::iota(all.begin(), all.end(), 0);
    std::iota(allButLast.begin(), allButLast.end(), 0);
    struct Case {
        const char* name;
        std::vector<SimChange> sim;
        Item from;
        int before;             // the drives shown before the change
        int unplugged;          // the port whose drive leaves before the change (-1: none)
        bool run;               // a production run before the change
        Item to;                // nullptr: Scan
        std::vector<int> shown; // the ports that show a drive after the scan
    };
    const Case cases[] = {
        {"one drive, 4.AutoDetectHUB to 1.Sequence", lastDriveOnly, autoDetect, 1, -1, false, sequence, {0}},
        {"16 drives, 1.Sequence to 4.AutoDetectHUB", {}, sequence, 16, -1, false, autoDetect, all},
        {"16 drives, 4.AutoDetectHUB to 1.Sequence", {}, autoDetect, 16, -1, false, sequence, all},
        {"1.Sequence, port 4's drive gone, Scan", {{"Port3", "NeverReturns", "1"}}, sequence, 16, 3, false, nullptr, allButLast},
        // The run gives every drive it produces another identity (VID, PID, serial number).
        {"1.Sequence, a run in which port 5's drive does not come back from its reboot, Scan",
         {{"Port4", "NeverReturns", "1"}}, sequence, 16, -1, true, nullptr, allButLast},
    };
    FlowStageSet production;
    BindProductionStages(production);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TvclMainForm& f = Station(c.sim);
        ASSERT_TRUE(f.vclcbxHoldMsg.checked());
        (f.*c.from).click();
        Run(3000);
        ASSERT_EQ(s32_DeviceCnt, c.before);
        ASSERT_EQ(Status(f, c.before == 1 ? 15 : 0), "Ready");
        if (c.unplugged >= 0) {
            station->Drive(c.unplugged)->Unplug();
            Run(3000);
        }
        if (c.run) {
            f.workerSetup.prepare = [&](threadMPFlow& worker) { worker.Flow().SetStages(production); };
            ResetRunGlobals();
            f.vclBtnStart.click();
            for (int round = 0; round < 100000 && g_Running; ++round) {
                app.delayMs(100);
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            ASSERT_FALSE(g_Running);
            ASSERT_EQ(g_PassCount.load(), 15u);
            ASSERT_EQ(g_FailCount.load(), 1u);
            ResetRunGlobals();
        }
        if (c.to) {
            (f.*c.to).click();
            SCOPED_TRACE("at once");
            EXPECT_EQ(f.vcllblPortCnt2.caption(), "0");
            for (int port = 0; port < 16; ++port) {
                EXPECT_EQ(Panel(f, port).vclpnlUFDDut.caption(), "") << port;
                EXPECT_EQ(Panel(f, port).vclpnlUFDDut.color(), gwf::clBtnFace) << port;
            }
        } else {
            f.vclBtnScan.click();
        }
        Run(3000);
        SCOPED_TRACE("after the scan");
        EXPECT_EQ(f.vcllblPortCnt2.caption(), std::to_string(c.shown.size()));
        for (int port = 0; port < 16; ++port) {
            const bool shown = std::find(c.shown.begin(), c.shown.end(), port) != c.shown.end();
            EXPECT_EQ(Status(f, port), shown ? "Ready" : "") << port;
            EXPECT_EQ(Panel(f, port).vclpnlUFDDut.caption().empty(), !shown) << port;
        }
    }
}

// A drive pulled or moved to another hub port while 2.TreeView's editor shows (device changes then
// refresh the editor's tree, no scan): after the editor's OK its port is cleared, its paths taken from
// the station's USB tree rather than from the last scan, so a Start before the re-scan never opens a
// path that may lead to another drive by now. The ports whose drive stayed keep it.
TEST_F(ScanTest, ADriveMovedWhileTheMapEditorShowsIsLeftForTheRescan)
{
    const struct {
        const char* what;
        std::vector<SimChange> sim;
        int port;   // the drive's port before
    } cases[] = {
        {"port 15's drive moved to the empty port 16", {{"Port15", "Part", ""}, {"Port14", "ReturnPort", "15"}}, 14},
        {"port 16's drive pulled", {{"Port15", "NeverReturns", "1"}}, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TvclMainForm& f = Station(c.sim);
        MapAll(f);
        ASSERT_EQ(Status(f, c.port), "Ready");
        fs::copy_file(SequenceIniPath(), HubIniPath(), fs::copy_options::overwrite_existing);
        dialogs.answerModal([&](gwf::Form&) {
            station->Drive(c.port)->Unplug();
            clock.advance(5000);
            station->Poll();
            return gwf::mrOk;
        });
        f.vclMItemDetectDevice.click();
        EXPECT_FALSE(Panel(f, c.port).vclgbxUFDDut.enabled());
        EXPECT_EQ(f.PortMap[static_cast<std::size_t>(c.port)].VolumePath, "");
        EXPECT_TRUE(Panel(f, 0).vclgbxUFDDut.enabled());
        EXPECT_NE(f.PortMap[0].VolumePath, "");
    }
}

// A Start at once after a change of the mapping mode, the drives plugged in: the change forgot them
// and its scan is due, so the Start is held for it and says so in the window's language (not that no
// drive is ready), and Start greys. A stop drops the held start; once the scan shows the drives the
// text goes.
TEST_F(ScanTest, AStartRightAfterAMappingChangeIsHeldForTheScanAndSaysSo)
{
    TvclMainForm& f = Station();
    MapAll(f);
    const std::pair<gwf::MenuItem TvclMainForm::*, gwf::MenuItem TvclMainForm::*> cases[] = {
        {&TvclMainForm::vclMItemSequenceMapping, &TvclMainForm::vclLanguageENG},
        {&TvclMainForm::vclMItemEEPROMMapping, &TvclMainForm::vclLanguageCT},
        {&TvclMainForm::vclMItemAutoDetectMapping, &TvclMainForm::vclLanguageCS},
    };
    for (const auto& [mode, language] : cases) {
        SCOPED_TRACE((f.*language).caption());
        (f.*language).click();
        (f.*mode).click();
        ASSERT_EQ(f.vcllblPortCnt2.caption(), "0");
        f.vclBtnStart.click();
        EXPECT_TRUE(f.StartHeld());
        EXPECT_FALSE(f.vclBtnStart.enabled());
        // It names Start as the window shows it, and no count of ports.
        const std::string said = f.vclStateBar.panelText(0);
        if (g_Language == 0) {
            EXPECT_EQ(said, "Start was pressed: the run begins once the ports have been scanned.");
        }
        EXPECT_NE(said.find(f.vclBtnStart.caption()), std::string::npos) << said;
        EXPECT_EQ(said.find(f.vcllblPortCnt1.caption()), std::string::npos) << said;
        EXPECT_FALSE(g_Running);
        f.vclBtnStop.click();
        EXPECT_FALSE(f.StartHeld());
        Run(3000);
        EXPECT_EQ(f.vcllblPortCnt2.caption(), "16");
        EXPECT_EQ(f.vclStateBar.panelText(0), "");
        EXPECT_FALSE(g_Running);
    }
}

// A start while a scan is due though the panels still show their drives Ready (2.TreeView's editor
// closed with OK keeps the ports whose hub port stayed; a device change on a robot station counts down
// to its scan): what they show may be stale, so the start is held for the scan, the status bar says so
// and what it waits for, and Setup greys with it. A stop drops it, and Setup comes back.
TEST_F(ScanTest, AStartWhileAScanIsDueIsHeldThoughDrivesShowReady)
{
    TvclMainForm& f = Station();
    MapAll(f);
    g_AutoScanDevice = 1;
    fs::copy_file(SequenceIniPath(), HubIniPath(), fs::copy_options::overwrite_existing);
    dialogs.answerModal([](gwf::Form&) { return gwf::mrOk; });
    const struct {
        const char* what;
        std::function<void()> makeDue, start;
        const char* said;
        std::uint64_t scanAfterMs;
    } rows[] = {
        {"Start after 2.TreeView's editor", [&] { f.vclMItemDetectDevice.click(); }, [&] { f.vclBtnStart.click(); },
         "Start was pressed: the run begins once the ports have been scanned.", 3000},
        {"a robot's START_TEST during the countdown after a device change",
         [&] {
             f.vclMItemSerialPort.setChecked(true);
             f.WatchDogTime = 10;
             f.OnWMDeviceChange({gw::io::UsbDeviceChange::Kind::Arrival, true, "/dev/sdz"});
         },
         [&] { RunMP(f, std::string(16, '1'), kSerialLink); },
         "A robot's start is held: the run begins once the ports have been scanned, 10 s after the last device "
         "change.",
         10000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        row.makeDue();
        ASSERT_TRUE(f.AnyPortReady());
        ASSERT_TRUE(f.ScanComing());
        ASSERT_TRUE(f.vclBtnSetup.enabled());
        row.start();
        EXPECT_TRUE(f.StartHeld());
        EXPECT_FALSE(g_Running);
        EXPECT_FALSE(f.vclBtnStart.enabled());
        EXPECT_FALSE(f.vclBtnSetup.enabled());
        EXPECT_EQ(f.vclStateBar.panelText(0), row.said);
        f.vclBtnStop.click();
        EXPECT_FALSE(f.StartHeld());
        EXPECT_TRUE(f.vclBtnSetup.enabled());
        Run(row.scanAfterMs);
        EXPECT_FALSE(g_Running);
        EXPECT_EQ(Detected(f), 16);
        f.vclMItemSerialPort.setChecked(false);
    }
}

// What the window says to do with no port mapped, and why Scan greys Start, Scan and Setup, it says in
// its language, naming the menus and buttons as it shows them; a language chosen while the text shows
// says it again at once.
TEST_F(ScanTest, GuidanceSpeaksTheWindowsLanguageAndNamesItsMenusAndButtonsAsShown)
{
    TvclMainForm& f = Station();
    ASSERT_EQ(ReadFile(HubIniPath()), "");
    ASSERT_FALSE(fs::exists(EEPROMIniPath()));
    dialogs.answerModal([](gwf::Form&) { return gwf::mrOk; });
    using Names = std::vector<std::string>;
    // What each text must name, as the window (and its port-mapping editor) shows it in the language
    // chosen: the mapping file, the menu path to 2.TreeView, and the controls the text sends the
    // operator to.
    const TvclFormUSBMapping& editor = *f.vclFormUSBMapping;
    const auto treeViewPath = [&] { return f.vclDevice.caption() + " > " + f.vclMItemDetectDevice.caption(); };
    const auto treeViewWhole = [&] {
        return Names{HubIniPath().string(),         treeViewPath(),          editor.vclBtnManual.caption(),
                     editor.vclBtnAutoDetect.caption(), editor.vclBtnOK.caption(), editor.vclBtnSave.caption()};
    };
    const auto treeViewBrief = [&] { return Names{treeViewPath()}; };
    const auto eepromWhole = [&] {
        return Names{EEPROMIniPath().string(), treeViewPath(), editor.vclBtnExport.caption(),
                     f.vclMItemEEPROMMapping.caption()};
    };
    const auto eepromBrief = [] { return Names{"EEPROM.ini", "HUB.ini"}; };
    struct Case {
        gwf::MenuItem TvclMainForm::*mode;
        gwf::MenuItem TvclMainForm::*language;
        std::function<Names()> whole, brief;   // what each holds
    };
    const Case cases[] = {
        {&TvclMainForm::vclMItemDetectDevice, &TvclMainForm::vclLanguageCT, treeViewWhole, treeViewBrief},
        {&TvclMainForm::vclMItemDetectDevice, &TvclMainForm::vclLanguageCS, treeViewWhole, treeViewBrief},
        {&TvclMainForm::vclMItemEEPROMMapping, &TvclMainForm::vclLanguageCT, eepromWhole, eepromBrief},
        {&TvclMainForm::vclMItemEEPROMMapping, &TvclMainForm::vclLanguageENG, eepromWhole, eepromBrief},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((f.*c.mode).caption() + ", " + (f.*c.language).caption());
        if (!(f.*c.mode).checked()) {
            (f.*c.mode).click();
            Run(3000);
        }
        (f.*c.language).click();
        const std::string whole = f.vcllblPortHint.caption();
        EXPECT_EQ(f.vclStateBar.panelHint(0), whole);
        for (const std::string& part : c.whole())
            EXPECT_NE(whole.find(part), std::string::npos) << whole << "\n lacks " << part;
        for (const std::string& part : c.brief())
            EXPECT_NE(f.vclStateBar.panelText(0).find(part), std::string::npos) << f.vclStateBar.panelText(0);
        if (g_Language != 0) {
            EXPECT_EQ(whole.find("PortMapping"), std::string::npos) << whole;
        }

        f.vclBtnScan.click();
        for (gwf::Button* button : {&f.vclBtnStart, &f.vclBtnScan, &f.vclBtnSetup}) {
            EXPECT_FALSE(button->enabled());
            for (const gwf::Button* named : {&f.vclBtnStart, &f.vclBtnScan, &f.vclBtnSetup})
                EXPECT_NE(button->hint().find(named->caption()), std::string::npos)
                    << button->name() << ": " << button->hint() << "\n lacks " << named->caption();
        }
        Run(3000);
        EXPECT_TRUE(f.vclBtnStart.enabled());
        EXPECT_EQ(f.vclBtnStart.hint(), "");
        EXPECT_EQ(f.vclBtnScan.hint(), "Crtl + S");
        EXPECT_EQ(f.vclBtnSetup.hint(), "Crtl + A");
    }
}

// Driver > Install switches the drives to the vendor driver: what the mass-storage scan found (volume
// paths, no pipe paths) is forgotten and the ports are scanned again, and so after Uninstall.
TEST_F(ScanTest, AChangeOfTheDriveAccessForgetsTheIdentifiedPortsAndScansAgain)
{
    TvclMainForm& f = Station();
    MapAll(f);
    ASSERT_EQ(Detected(f), 16);
    ASSERT_TRUE(f.PortMap[0].InterfacePath.empty());
    const std::pair<gwf::MenuItem*, std::uint8_t> cases[] = {{&f.vclInstallDriver, 1}, {&f.vclUnInstallDriver, 0}};
    for (const auto& [item, vendor] : cases) {
        SCOPED_TRACE(item->name());
        item->click();
        EXPECT_EQ(g_UseVendorDriver, vendor);
        EXPECT_EQ(Detected(f), 0);
        EXPECT_NE(Status(f, 0), "Ready");
        EXPECT_FALSE(f.vclBtnStart.enabled());
        const std::string said = f.vclStateBar.panelText(0);
        // Each sentence ends with its full stop.
        EXPECT_NE(said.find(". The ports are scanned again."), std::string::npos) << said;
        Run(3000);
        EXPECT_EQ(Detected(f), 16);
        EXPECT_TRUE(f.vclBtnStart.enabled());
        for (int port = 0; port < 16; ++port) {
            EXPECT_EQ(Status(f, port), "Ready") << port;
            EXPECT_EQ(f.PortMap[static_cast<std::size_t>(port)].InterfacePath.empty(), vendor == 0) << port;
        }
    }
    // Inf Update's Add reinstalls the vendor driver (Uninstall, then Install): the status bar ends
    // as the install's does, and the ports are scanned again through the driver.
    f.vclInstallDriver.click();
    Run(3000);
    ASSERT_EQ(Detected(f), 16);
    f.vclBtnDrvUnInstClick(&f);
    f.vclBtnDrvInstClick(&f);
    {
        const std::string said = f.vclStateBar.panelText(0);
        EXPECT_EQ(said.rfind("installed", 0), 0u) << said;
        const std::string end = ". The ports are scanned again.";
        EXPECT_TRUE(said.size() > end.size() && said.compare(said.size() - end.size(), end.size(), end) == 0) << said;
    }
    Run(3000);
    EXPECT_EQ(Detected(f), 16);
    EXPECT_FALSE(f.PortMap[0].InterfacePath.empty());
    f.vclUnInstallDriver.click();
    Run(3000);
    // During a run its drives stay reached as they were when it began: each change asked for only
    // says that it follows the run's end, menu ticks and driver label unchanged; at the end the last
    // one asked for is carried out. Install, then Uninstall: the mass storage way stays, nothing to
    // scan again.
    g_Running = 1;
    f.vclInstallDriver.click();
    EXPECT_EQ(f.vclStateBar.panelText(0), "Install follows the run's end.");
    f.vclUnInstallDriver.click();
    EXPECT_EQ(f.vclStateBar.panelText(0), "Uninstall follows the run's end.");
    EXPECT_EQ(g_UseVendorDriver, 0);
    f.vclTimerTestingStatusTimer(&f.vclTimerTestingStatus);
    EXPECT_EQ(g_Running, 0);
    EXPECT_EQ(g_UseVendorDriver, 0);
    EXPECT_TRUE(f.vclUnInstallDriver.checked());
    EXPECT_EQ(Detected(f), 16);
    // Install, then Inf Update's Add: the vendor driver's way once the run has ended, and the ports
    // are scanned again.
    g_Running = 1;
    f.vclInstallDriver.click();
    const SetupOutcome asked = f.ReinstallVendorDriver();
    EXPECT_FALSE(asked.done);
    EXPECT_EQ(asked.text.rfind("Inf Update's reinstall follows the run's end: ", 0), 0u) << asked.text;
    EXPECT_EQ(f.vclStateBar.panelText(0), "Inf Update's reinstall follows the run's end.");
    EXPECT_EQ(f.vclStateBar.panelHint(0), asked.text);
    EXPECT_EQ(g_UseVendorDriver, 0);
    EXPECT_FALSE(f.vclDriverStatus.visible());
    EXPECT_FALSE(f.vclInstallDriver.checked());
    EXPECT_TRUE(f.vclUnInstallDriver.checked());
    EXPECT_EQ(Detected(f), 16);
    f.vclTimerTestingStatusTimer(&f.vclTimerTestingStatus);
    EXPECT_EQ(g_Running, 0);
    EXPECT_EQ(g_UseVendorDriver, 1);
    EXPECT_TRUE(f.vclDriverStatus.visible());
    EXPECT_TRUE(f.vclInstallDriver.checked());
    EXPECT_FALSE(f.vclUnInstallDriver.checked());
    EXPECT_EQ(Detected(f), 0);
    EXPECT_NE(f.vclStateBar.panelText(0).find(". The ports are scanned again."), std::string::npos);
    Run(3000);
    EXPECT_EQ(Detected(f), 16);
    EXPECT_FALSE(f.PortMap[0].InterfacePath.empty());
    // The next run's end has nothing left to carry out.
    g_Running = 1;
    f.vclTimerTestingStatusTimer(&f.vclTimerTestingStatus);
    EXPECT_EQ(Detected(f), 16);
    // A start that waits (held for a scan, or for its ports) has not begun: the ports are scanned again
    // at once, before it runs, and no rescan is left for the end of a run it may never start.
    f.portScan.PortWaitBegins();
    f.vclUnInstallDriver.click();
    EXPECT_EQ(Detected(f), 0);
    const std::string said = f.vclStateBar.panelText(0);
    EXPECT_NE(said.find(". The ports are scanned again."), std::string::npos) << said;
    EXPECT_EQ(said.find("run's end"), std::string::npos) << said;
    Run(3000);
    EXPECT_EQ(Detected(f), 16);
    EXPECT_TRUE(f.PortMap[0].InterfacePath.empty());
    f.portScan.PortWaitEnds();
    g_UseVendorDriver = 0;
}

TEST_F(ScanTest, TcpIpStationRestartsItsHubsOnceItsDrivesAreGone)
{
    std::vector<SimChange> changes;
    for (int port = 0; port < 16; ++port)
        changes.emplace_back("Port" + std::to_string(port), "NeverReturns", "1");
    TvclMainForm& f = Station(changes);
    MapAll(f);
    // Drives present while the link listens.
    ChooseListeningTcpLink(f);
    Scan(f);
    EXPECT_EQ(s32_DeviceCnt, 16);
    EXPECT_TRUE(b1InsertDev);
    // The robot starts a run since (run control itself is not under test here).
    std::vector<std::string> runs;
    f.autoMachineRun.RunMP = [&](const std::string& mask, RunOrigin) { runs.push_back(mask); };
    ASSERT_TRUE(SendFromTcpRobot("@START_TEST 1111+", [&] { return !runs.empty(); }));
    EXPECT_TRUE(b1RunMP);
    for (int port = 0; port < 16; ++port)
        station->Drive(port)->Unplug();
    calls.clear();
    f.ScanDevices();
    EXPECT_EQ(s32_DeviceCnt, 0);
    EXPECT_EQ(calls, std::vector<std::string>{"RunHubRestart"});
    EXPECT_FALSE(b1InsertDev);
    EXPECT_FALSE(b1RestartPort);
    EXPECT_FALSE(b1RunMP);
    // Without a new drive nothing is restarted again.
    calls.clear();
    f.ScanDevices();
    EXPECT_TRUE(calls.empty());
}

TEST_F(ScanTest, AnNtfsDriveGoesBackToItsFirmwareAfterItsFlashIdIsRead)
{
    TvclMainForm& f = Station({{"Port0", "Produced", "1"}, {"Port1", "Produced", "1"}});
    // Port 0 holds an NTFS boot sector; port 1 one whose name bytes only add up as "NTFS" does.
    const std::pair<int, const char*> names[] = {{0, "NTFS"}, {1, "SFTN"}};
    for (const auto& [port, name] : names) {
        stDriveHandles h;
        OpenDevice(station->Port(port).volumePath, h, false);
        std::uint8_t sector[512] = {0xEB, 0x52, 0x90};
        std::memcpy(sector + 3, name, 4);
        sector[510] = 0x55;
        sector[511] = 0xAA;
        UFDFunction writer;
        EXPECT_TRUE(writer.WriteSectors(sector, 0, 1, h.hVolume, h.hPipeIn, h.hPipeOut)) << port;
        CloseDevice(h.hVolume, h.hPipeIn, h.hPipeOut, false);
    }
    MapAll(f);
    EXPECT_EQ(Status(f, 0), "Ready");
    EXPECT_EQ(station->Drive(0)->RebootCount(), 1u);
    EXPECT_EQ(station->Drive(1)->RebootCount(), 0u);
}

TEST_F(ScanTest, TheShowingEditorFollowsDeviceChangesInsteadOfAScan)
{
    TvclMainForm& f = Station({{"Port5", "NeverReturns", "1"}});
    MapAll(f);
    const std::string node = f.PortMap[5].PortNode.substr(1, f.PortMap[5].PortNode.size() - 2);
    // Whether the editor's own tree shows a device on port 5's hub port.
    auto editorSeesPort5 = [&] {
        const HCD_DEVICE* tree = f.vclFormUSBMapping->Snapshot();
        if (!tree)
            return false;
        for (int h = 0; h < tree->TotalHCD; ++h)
            for (int i = 0; i < tree->hubs[h].TotalPort; ++i)
                if (tree->hubs[h].Port[i].Str_Node == node)
                    return tree->hubs[h].Port[i].IsExists != 0;
        return false;
    };
    f.vclFormUSBMapping->setVisible(true);
    f.vclFormUSBMapping->ScanTopology();
    EXPECT_TRUE(editorSeesPort5());
    f.ResetPortInfo();
    station->Drive(5)->Unplug();
    f.OnWMDeviceChange({gw::io::UsbDeviceChange::Kind::Removal, true, "/dev/sdf"});
    EXPECT_FALSE(editorSeesPort5());
    EXPECT_EQ(Detected(f), 0);   // no scan while the editor shows
    EXPECT_FALSE(f.DeviceChangeTimer.enabled());
    EXPECT_FALSE(f.vclChangeDevTimer.enabled());
    f.vclFormUSBMapping->setVisible(false);
}

TEST_F(ScanTest, HubsAreNotRestartedWhenTheExtraPassesFindADrive)
{
    TvclMainForm& f = Station();
    MapAll(f);
    ChooseListeningTcpLink(f);
    Scan(f);
    ASSERT_TRUE(b1InsertDev);
    f.autoMachineRun.RunMP = [](const std::string&, RunOrigin) {};
    ASSERT_TRUE(SendFromTcpRobot("@START_TEST 1+", [] { return b1RunMP; }));
    // The drives leave and come back 1500 ms later: the first pass finds none, a later extra pass
    // (100 ms each) finds them.
    for (int port = 0; port < 16; ++port)
        station->Drive(port)->Unplug();
    f.ResetPortInfo();
    f.vclEdtScanCnt.setText("40");
    calls.clear();
    f.ScanDevices();
    EXPECT_GT(s32_DeviceCnt, 0);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(b1InsertDev);
    EXPECT_FALSE(b1RestartPort);
}
