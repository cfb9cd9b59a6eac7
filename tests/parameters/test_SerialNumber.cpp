/*
 * Tests the serial-number helpers and the settings window's serial-number handling. The helpers
 * fit text to a width, order and add hexadecimal serials, build prefixes from an adapter address,
 * PC number, station code and time, and read the station's pcnum.ini, pc.ini and adapter folders.
 * The fixture tests drive the form: a change of type rebuilds the mask and sets the begin and end
 * field lengths, and draws from g_CurrentSN show in the fields. Threads and child processes draw
 * from a counting file while the window writes it, and each such run checks that no number repeats
 * and that BeginSN ends at the largest drawn.
 */
#include "SettingsFixture.h"

#include "platform/os/NetworkAdapter.h"

#include "../stages/ChildProcess.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <set>
#include <thread>
#include <vector>

TEST(SerialNumber, FittingAndOrder)
{
    // FitSerialText keeps the rightmost width characters when the text is too long, so "123456789"
    // at 8 loses its leading "1". Short text is left-padded with '0', so an empty text becomes all
    // zeros.
    EXPECT_EQ(FitSerialText("123456789", 8), "23456789");
    EXPECT_EQ(FitSerialText("12", 8), "00000012");
    EXPECT_EQ(FitSerialText("", 3), "000");
    // CompareSerial is true when begin does not exceed end by value: equal serials are in order,
    // and a shorter text can sort first ("FF" before "0100") although it would sort after as text.
    struct Case { const char* begin; const char* end; bool inOrder; };
    for (const Case& c : {Case{"00FF", "0100", true}, Case{"FF", "0100", true}, Case{"0101", "0100", false},
                          Case{"0100", "0100", true}, Case{"0100", "FF", false}, Case{"", "0", true}})
        EXPECT_EQ(CompareSerial(c.begin, c.end), c.inOrder) << c.begin << " " << c.end;
    EXPECT_TRUE(CheckSerialOrder("AB", "ABC"));   // a proper prefix sorts first
    EXPECT_FALSE(CheckSerialOrder("ABC", "AB"));
    // Hexadecimal serials are numbers: letter case does not order them ("a" sorts after "B" as text).
    EXPECT_TRUE(CompareSerial("00000000000a", "00000000000B"));
    EXPECT_FALSE(CompareSerial("0000000000c0", "0000000000B0"));
    EXPECT_TRUE(CheckSerialOrder("SN-1", "SN-2"));   // other texts keep the byte order
    // SerialPlus adds n to a hexadecimal counter and gives upper-case digits at the counter's
    // width ("00ff" + 1 is "0100"). A carry past the width lengthens the text ("FFFF" + 1 is
    // "10000"), and an empty counter plus 0 stays empty.
    const struct {
        const char* counter;
        unsigned n;
        const char* sum;
    } sums[] = {{"0009", 1, "000A"}, {"00ff", 1, "0100"}, {"FFFF", 1, "10000"}, {"00F0", 16, "0100"}, {"", 0, ""}};
    for (const auto& c : sums)
        EXPECT_EQ(SerialPlus(c.counter, c.n), c.sum) << c.counter << " + " << c.n;
    // CompareSerialValues is a three-way compare by value, so leading zeros and letter case do not
    // count ("00a" equals "A"), and "FF" is below "100".
    EXPECT_EQ(CompareSerialValues("00a", "A"), 0);
    EXPECT_LT(CompareSerialValues("FF", "100"), 0);
    // Only '#' counts as a placeholder: four plus two gives 6, and digits and letters count for
    // nothing.
    EXPECT_EQ(CountMaskPlaceholders("2026####AB##"), 6);
}

TEST(SerialNumber, PrefixesOfEachType)
{
    // Fixed inputs make every prefix deterministic; now is year, month, day, hour, minute, second,
    // as the PCNumDateTime result "1F" + "20261105" + "130709" shows.
    SNPrefixInputs in;
    in.adapterAddress = "001A2B3C4D5E";
    in.pcNumber = "1F";
    in.stationCode = "A01";
    in.now = {2026, 11, 5, 13, 7, 9};
    EXPECT_EQ(SNTypePrefix(kSNTypeDate, in), "20261105");
    // The MAC prefix is the adapter address followed by characters derived from the date: the
    // change of now below changes "D1AB" into "DEC".
    EXPECT_EQ(SNTypePrefix(kSNTypeMAC, in), "001A2B3C4D5ED1AB");
    EXPECT_EQ(SNTypePrefix(kSNTypePCNumDateTime, in), "1F20261105130709");
    in.now = {2026, 3, 5, 0, 0, 0};
    // The MACDatePCNum prefix also starts with the adapter address and ends with the station code
    // "A01".
    EXPECT_EQ(SNTypePrefix(kSNTypeMACDatePCNum, in), "001A2B3C4D5E1A305A01");
    in.now = {2014, 12, 31, 0, 0, 0};
    EXPECT_EQ(SNTypePrefix(kSNTypeMAC, in), "001A2B3C4D5EDEC");
    EXPECT_EQ(SNTypePrefix(kSNTypeMACDatePCNum, in), "001A2B3C4D5E1EC1FA01");
    EXPECT_EQ(SNTypePrefix(kSNTypeDefault, in), "");
}

TEST(SerialNumber, PCNumberAndStationCodeFiles)
{
    TempStation station;
    // With no pcnum.ini the PC number is "00", and the read writes that default into [Num]
    // PCNumber, as the next check reads back.
    EXPECT_EQ(GetPCNumber(), "00");
    EXPECT_EQ(gw::ini::IniFile(station.root / "pcnum.ini").ReadString("Num", "PCNumber", "-"), "00");
    // Lower case is raised, a longer value keeps its last two characters, non-hex text falls back
    // to "00", and one digit is zero-padded; g_PCNumber holds the latest result.
    for (auto [stored, expected] : {std::pair{"1f", "1F"}, {"123", "23"}, {"zz", "00"}, {"7", "07"}}) {
        WriteText(station.root / "pcnum.ini", std::string("[Num]\nPCNumber=") + stored + "\n");
        EXPECT_EQ(GetPCNumber(), expected) << stored;
        EXPECT_EQ(g_PCNumber.get(), expected);
    }
    // Unlike FitSerialText, the station code is padded on the right ("A0" gives "A00") and cut to
    // the first three characters; a missing pc.ini gives "000".
    EXPECT_EQ(StationCode(), "000");
    WriteText(station.root / "pc.ini", "A0");
    EXPECT_EQ(StationCode(), "A00");
    WriteText(station.root / "pc.ini", "A01XYZ");
    EXPECT_EQ(StationCode(), "A01");
}

TEST(SerialNumber, FirstAdapterByNameSkipsLoopbackAndEmptyAddresses)
{
    TempStation station;
    const fs::path net = station.root / "net";
    // Each fake adapter is a folder holding a flags file and an address file, each ending in a
    // newline.
    auto adapter = [&](const char* name, const char* flags, const char* address) {
        WriteText(net / name / "flags", std::string(flags) + "\n");
        WriteText(net / name / "address", std::string(address) + "\n");
    };
    // "lo" and "a0" carry bit 0x8 and are skipped, and "b1" has an all-zero address. Of the rest,
    // "c2" wins by name over "d3", although "d3" was written first. The address comes back without
    // colons and in upper case.
    adapter("lo", "0x9", "00:00:00:00:00:00");
    adapter("a0", "0x1009", "02:00:00:00:00:01");   // loopback flag
    adapter("b1", "0x1003", "00:00:00:00:00:00");
    adapter("d3", "0x1003", "aa:bb:cc:dd:ee:ff");
    adapter("c2", "0x1003", "00:1a:2b:3c:4d:5e");
    EXPECT_EQ(gw::os::firstAdapterAddress(net), "001A2B3C4D5E");
    // A missing folder gives an empty address rather than a failure.
    EXPECT_EQ(gw::os::firstAdapterAddress(station.root / "none"), "");
}

TEST_F(SettingsTest, TypeHandlerFillsMaskAndLimitsTheRange)
{
    TvclFormParameter& f = MakeForm();
    // A nine-digit begin serial is entered first, so the type change has to shrink it.
    f.vclBeginSerialEdit.setText("123456789");
    f.vclCbSNSetting.setItemIndex(kSNTypeMAC);
    // The 16-character MAC prefix leaves 8 placeholders in the 24-character mask. The begin
    // field's length follows, and its text is cut to the last 8 digits; u32SNType stores the combo
    // index.
    EXPECT_EQ(f.vclSerialMaskEdit.text(), "001A2B3C4D5ED1AB########");
    EXPECT_EQ(f.vclBeginSerialEdit.maxLength(), 8);
    EXPECT_EQ(f.vclBeginSerialEdit.text(), "23456789");
    EXPECT_EQ(f.stParameterWork.u32SNType, 2u);

    // pcnum.ini is reread at each type change, so the new PC number appears at once, with the same
    // moment the prefix test used.
    WriteText(station.root / "pcnum.ini", "[Num]\nPCNumber=1f\n");
    f.vclCbSNSetting.setItemIndex(kSNTypePCNumDateTime);
    EXPECT_EQ(f.vclSerialMaskEdit.text(), "1F20261105130709########");

    WriteText(station.root / "pc.ini", "A01");
    f.vclCbSNSetting.setItemIndex(kSNTypeMACDatePCNum);
    // A 20-character prefix leaves 4 placeholders, so the end field is limited to 4 as well.
    EXPECT_EQ(f.vclSerialMaskEdit.text(), "001A2B3C4D5E1AB05A01####");
    EXPECT_EQ(f.vclEndSerialEdit.maxLength(), 4);

    // User Default: the first six mask characters stay; the length combo gives 16, 24 or 30.
    f.vclCbSNSetting.setItemIndex(kSNTypeDefault);
    // The mask is typed while the type is Default, so User Default keeps its first six characters;
    // index 1 of the length combo gives 24, that is 18 placeholders.
    f.vclSerialMaskEdit.setText("ABC123##################");
    f.vclCbxSNLen.setItemIndex(1);
    f.vclCbSNSetting.setItemIndex(kSNTypeUserDefault);
    EXPECT_EQ(f.vclSerialMaskEdit.text(), "ABC123" + std::string(18, '#'));
    // Setting the length text rebuilds the mask at once: 16 leaves 10 placeholders, and the begin
    // field's length follows.
    f.vclCbxSNLen.setText("16");
    EXPECT_EQ(f.vclSerialMaskEdit.text(), "ABC123" + std::string(10, '#'));
    EXPECT_EQ(f.vclBeginSerialEdit.maxLength(), 10);
    f.vclCbxSNLen.setText("30");
    EXPECT_EQ(f.vclSerialMaskEdit.text(), "ABC123" + std::string(24, '#'));

    // Text that is no item falls back to Default.
    f.vclCbSNSetting.setText("nonsense");
    // An unknown text resets both the combo's text and the stored type to Default, index 0.
    EXPECT_EQ(f.vclCbSNSetting.text(), "Default");
    EXPECT_EQ(f.stParameterWork.u32SNType, 0u);
}

TEST_F(SettingsTest, MACTypeWithoutAdapterMakesTheSetInvalid)
{
    TvclFormParameter& f = MakeForm();
    // The adapter source gives an empty address, so no MAC prefix can be built.
    SetAdapterAddressSource([] { return std::string(); });
    f.vclcbxMP.setChecked(true);
    f.vclCbSNSetting.setItemIndex(kSNTypeMAC);
    // Earlier messages are cleared, so the last one must come from this collection.
    dialogs.clear();
    f.GetParameterFromUI();
    EXPECT_EQ(f.u8ParameterStatus, 0);
    ASSERT_FALSE(Messages().empty());
    EXPECT_NE(Messages().back().find("No network adapter address"), std::string::npos);
    // With status 0 CopyParameter refuses to apply the set.
    EXPECT_FALSE(f.CopyParameter());
}

TEST_F(SettingsTest, SerialNumberFileButton)
{
    TvclFormParameter& f = MakeForm();
    std::string written;
    // The hook records the path it is given and writes a BeginSN, so the test can see the form
    // read the file back.
    f.partHooks.WriteDefaultSNFile = [&](const std::string& path) {
        written = path;
        WriteText(path, "[ManufactureSetting]\nBeginSN=000000000000000000000001\n");
    };
    const std::string chosen = (station.root / "Range").string();
    // The chosen name has no extension: ".ini" is added both to the field and to the hook's path.
    dialogs.answerFile(chosen);
    f.SNPathBtn.userClick();
    EXPECT_EQ(f.SNPathEdit.text(), chosen + ".ini");
    EXPECT_EQ(written, chosen + ".ini");
    // Kept relative to the station folder, shown whole.
    EXPECT_EQ(gw::ini::IniFile(ConfigurationIniPath()).ReadString("Configuration", "SNPath", ""), "Range.ini");
    EXPECT_EQ(f.vclBeginSerialEdit.text(), "000000000000000000000001");
    // The file names no EndSN, yet the end field shows the 24-character maximum.
    EXPECT_EQ(f.vclEndSerialEdit.text(), std::string(24, 'F'));
}

TEST_F(SettingsTest, DateSixteenKeepsAnEditedMaskOnlyInsideACollection)
{
    TvclFormParameter& f = MakeForm();
    f.vclCbSNSetting.setItemIndex(kSNTypeDate16);
    EXPECT_EQ(f.vclSerialMaskEdit.text(), "20261105" + std::string(16, '#'));
    f.vclSerialMaskEdit.setText("20261105XY##############");
    // The edited mask keeps 10 fixed characters, so 14 placeholders set the begin length.
    EXPECT_EQ(f.vclBeginSerialEdit.maxLength(), 14);
    // A collection keeps the operator's mask while the type stays; a direct change rebuilds it.
    f.GetParameterFromUI();
    EXPECT_EQ(f.stParameterWork.strSNMask, "20261105XY##############");
    // After a collection g_SNSettingFromCollect is 0 again, so a direct call to the change handler
    // rebuilds the mask.
    EXPECT_EQ(g_SNSettingFromCollect, 0);
    f.vclCbSNSettingChange(&f.vclCbSNSetting);
    EXPECT_EQ(f.vclSerialMaskEdit.text(), "20261105" + std::string(16, '#'));
}

TEST_F(SettingsTest, EveryDrawReachesTheBeginFieldAndARewrittenMaskTheMaskField)
{
    TvclFormParameter& f = MakeForm();
    const fs::path sn = station.root / "QRSN.ini";
    const std::string mask = "20261106" + std::string(16, '#');
    WriteText(sn, "[ManufactureSetting]\nBeginSN=0000000000000009\nEndSN=FFFFFFFFFFFFFFFF\n");
    f.vclCbSNSetting.setItemIndex(kSNTypeDate16);
    // With g_ExternalSN set the counter lives in the SN file; Seed gives g_CurrentSN its begin,
    // end and file.
    g_ExternalSN = 1;
    SetSNFilePath(sn.string());
    g_CurrentSN.Seed("0000000000000009", "FFFFFFFFFFFFFFFF", sn.string());
    // A port's draw of type 3 on the next day: the counter and the mask with that day's date.
    ASSERT_EQ(g_CurrentSN.Draw([&](SerialCounterState& s) {
        s.current = "000000000000000A";
        s.mask = mask;
        return true;
    }), SerialCounter::DrawResult::Drawn);
    // The form learns of the draw through its message queue, so messages must be processed before
    // its fields change.
    app.processMessages();
    EXPECT_EQ(f.vclSerialMaskEdit.text(), mask);
    EXPECT_EQ(f.vclBeginSerialEdit.text(), "000000000000000A");
    // Applying the window then keeps the counter where the draw left it.
    f.GetParameterFromUI();
    EXPECT_EQ(g_CurrentSN.get(), "000000000000000A");
    EXPECT_EQ(gw::ini::IniFile(sn).ReadString("ManufactureSetting", "BeginSN", ""), "000000000000000A");
}

TEST_F(SettingsTest, SavingTheSettingsWhilePortsDrawLosesNoDraw)
{
    TvclFormParameter& f = MakeForm();
    const fs::path sn = station.root / "QRSN.ini";
    WriteText(sn, "[ManufactureSetting]\nBeginSN=000000000000000000000000\nEndSN=" + std::string(24, 'F') + "\n");
    g_ExternalSN = 1;
    SetSNFilePath(sn.string());
    f.vclIniFilePathEdit.setText((station.root / "Default.ini").string());
    WriteText(station.root / "Default.ini", "[ManufactureSetting]\n");
    g_CurrentSN.Seed(std::string(24, '0'), std::string(24, 'F'), sn.string());
    // 4 threads of 200 draws each add one from zero, so 800 distinct values are expected and the
    // last is 800, "...320" in hex.
    constexpr int kPorts = 4, kDraws = 200;
    std::vector<std::vector<unsigned long long>> drawn(kPorts);
    std::atomic<int> done{0};
    std::vector<std::thread> ports;
    for (int p = 0; p < kPorts; ++p)
        ports.emplace_back([&, p] {
            for (int i = 0; i < kDraws; ++i) {
                unsigned long long value = 0;
                const auto result = g_CurrentSN.Draw([&](SerialCounterState& s) {
                    value = std::stoull(s.current, nullptr, 16) + 1;
                    char next[32];
                    // The counter is rewritten as 24 upper-case hex digits, so it keeps the file's
                    // width.
                    std::snprintf(next, sizeof next, "%024llX", value);
                    s.current = next;
                    return true;
                });
                // Only draws that went through are recorded.
                if (result == SerialCounter::DrawResult::Drawn)
                    drawn[static_cast<std::size_t>(p)].push_back(value);
            }
            ++done;
        });
    // The window saves over the file meanwhile, its begin field behind the draws.
    while (done.load() < kPorts)
        ASSERT_TRUE(f.SaveSNSettings(sn.string()));
    for (std::thread& t : ports)
        t.join();
    std::set<unsigned long long> values;
    for (const auto& list : drawn)
        values.insert(list.begin(), list.end());
    EXPECT_EQ(values.size(), std::size_t{kPorts * kDraws});
    EXPECT_EQ(gw::ini::IniFile(sn).ReadString("ManufactureSetting", "BeginSN", ""), "000000000000000000000320");
}

// Two other stations draw from the settings file that counts (ExternalSN off) while this station
// writes it with each of its own writers: every write takes the lock the draws take and keeps the
// larger BeginSN, so no number is given twice and the file ends at the last one drawn.
TEST_F(SettingsTest, TheStationsOwnWritersOfACountingSettingsFileSetNoDrawBack)
{
    TvclFormParameter& f = MakeForm();
    // Draws fsync the file: on tmpfs where there is one.
    const fs::path dir = fs::exists("/dev/shm") ? fs::path("/dev/shm") / station.root.filename() : station.root / "shared";
    fs::create_directories(dir);
    const fs::path counter = dir / "Counter.ini", link = dir / "Link.ini", go = dir / "go";
    // The link and the file are one file, so writes through either name reach the counter.
    fs::create_symlink(counter, link);
    f.vclIniFilePathEdit.setText(counter.string());
    // written numbers each writer call; its parity alternates between the link and the file for
    // the path writer.
    int written = 0;
    const struct {
        const char* name;
        std::function<void()> write;
    } writers[] = {
        {"a key written through", [&] { gw::ini::IniFile(counter).WriteInteger("UserDef", "Written", ++written); }},
        // Through the file and a link to it in turn, so each call changes [Path] INIFile.
        {"the path written into it", [&] { f.WriteIniPathToDefaultIni((++written % 2 ? link : counter).string()); }},
        {"a save", [&] { EXPECT_TRUE(f.SaveParameterIni(counter.string())); }},
        {"a load's write-back", [&] {
             // INIFile is pointed elsewhere first, so that each load has a changed key to write
             // back.
             gw::ini::IniFile(counter).WriteString("Path", "INIFile", "elsewhere.ini");
             EXPECT_TRUE(f.LoadParameterIni(counter.string(), 1));
         }},
    };
    // 2 stations × 4 ports × 100 draws give 800 lines for each writer.
    constexpr int kStations = 2, kPorts = 4, kDraws = 100;
    for (const auto& w : writers) {
        SCOPED_TRACE(w.name);
        fs::remove(go);
        // Each writer starts from a fresh tagged counter at zero and loads it before any station
        // is spawned; the go file is removed above and written only once both are running.
        WriteText(counter, kTagged + "[ManufactureSetting]\nBeginSN=" + std::string(24, '0') + "\nEndSN=" +
                               std::string(24, 'F') + "\n");
        ASSERT_TRUE(f.LoadParameterIni(counter.string(), 1));
        std::vector<pid_t> stations;
        std::vector<fs::path> outputs;
        for (int i = 0; i < kStations; ++i) {
            outputs.push_back(dir / ("drawn" + std::to_string(i) + ".txt"));
            stations.push_back(SpawnChild({GW_SERIAL_DRAW_HELPER, counter.string(), std::to_string(kPorts),
                                           std::to_string(kDraws), outputs.back().string(), go.string()}));
            // A pid that is not positive means the helper could not be started.
            ASSERT_GT(stations.back(), 0);
        }
        WriteText(go, "go");
        std::vector<int> exits;
        // The writer keeps writing while each station is polled with WNOHANG. A reaped pid is set
        // to 0 so it is not waited for again, and a station that did not exit normally counts as
        // -1.
        while (exits.size() < stations.size()) {
            w.write();
            for (pid_t& pid : stations) {
                int status = 0;
                if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
                    exits.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
                    pid = 0;
                }
            }
        }
        EXPECT_EQ(exits, std::vector<int>(kStations, 0));
        std::set<unsigned long long> values;
        std::size_t lines = 0;
        for (const fs::path& out : outputs) {
            std::ifstream in(out);
            for (std::string serial; std::getline(in, serial); ++lines)
                values.insert(std::stoull(serial, nullptr, 16));
        }
        EXPECT_EQ(lines, std::size_t{kStations * kPorts * kDraws});
        // The gap between lines and distinct values is the count of numbers given twice.
        EXPECT_EQ(values.size(), lines) << lines - values.size() << " numbers given twice";
        // BeginSN must equal the largest value drawn, so no writer left the counter behind the
        // draws.
        EXPECT_EQ(std::stoull(Key(counter, "ManufactureSetting", "BeginSN", "0"), nullptr, 16), *values.rbegin());
    }
    fs::remove_all(dir);
}
